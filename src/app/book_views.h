// BookViews: the state document's books, each kept as the JSON of its view (one element of the
// document's "books" array) until something it shows changes: its record (by the library's
// generation of that record), its job on the board, its place in line, its delivery or its
// read-aloud export's job and that job's place in line. A build writes again only the views
// whose parts changed and splices the kept text of the rest, so that a progress report of one
// sync costs one view, not the whole library.
//
// Each view carries a version: the number of the build that last changed its text; the list
// (which pair ids, in which order) carries one too. changes(since) answers what a page that
// holds the document of build `since` lacks: the views changed after it, the whole list when
// that changed after it, and the rest of the document as it is now. A page that kept the views
// it was given and replaces them by pair id has the current document.
//
// The document is kept in pieces (SharedText): the text before "books", the views in chunks of
// a few hundred, and the rest. A chunk ends after a view whose pair id's hash has its low bits
// all set (or at a cap), so where chunks end depends on the books around them, not on their
// places: a book added or removed changes one chunk, not every one after it. A build writes
// again only the chunks holding a view that changed, and shares the others with the document
// before it, so that documents still being sent and the new one share all but a chunk.
//
// Owns: the last build's document (shared with whoever answers it) and, for each view, where
// its text is in that document's chunks and what it was written from (the records shared with
// the library); the list of that build, the rest of its document, and the answers of changes
// for it. A view's text is kept only once, in its chunk. It reads nothing else and takes no
// lock but its own.
//
// Threads: build and reset from one thread at a time (the state cache lets one build run);
// changes from any thread, beside a build. mu_ guards everything here; it is held through a
// build's splice and through the writing of a change answer, and never with another lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/deliveries.h"
#include "app/job_status.h"
#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/shared_text.h"
#include "library/library.h"

namespace tv {

class BookViews {
 public:
  // What one book's view shows.
  struct Shown {
    Library::Entry record;
    std::optional<JobStatus> status;
    std::size_t place = 0;  // 0 for a book not waiting in line
    std::optional<Deliveries::Delivery> delivery;
    std::optional<JobStatus> readAloud;  // the read-aloud export's job, while it runs or failed
    std::size_t readAloudPlace = 0;      // that job's place in line; 0 when it is not waiting

    friend bool operator==(const Shown&, const Shown&) = default;
  };
  // The state document around its "books": head is the text before the key "books" (from the
  // opening brace, ending with a comma), middle the members between "books" and where the
  // list of pair ids goes in a change answer (ending with a comma), tail the rest and the
  // closing brace.
  struct Frame {
    std::string head;
    std::string middle;
    std::string tail;
  };

  // Chunks end after a view whose pair id's hash has its low chunkBits bits all set (about
  // 2^chunkBits views a chunk), or after 4 times that many views; 0 puts each view in a chunk
  // of its own.
  explicit BookViews(unsigned chunkBits = 9);

  // The document of build `number` (numbers grow from one build to the next) and its line feed:
  // frame around the views of books, in books' order, each written again only when what it
  // shows is not what its kept text was written from.
  // book(i) gives the i-th of count books; each is asked for once, in order, so that no list of
  // every book's view is ever made.
  std::shared_ptr<const SharedText> build(std::uint64_t number, std::size_t count,
                                          const std::function<Shown(std::size_t)>& book, Frame frame) EXCLUDES(mu_);
  // The same for books held in a list.
  std::shared_ptr<const SharedText> build(std::uint64_t number, std::vector<Shown> books, Frame frame) EXCLUDES(mu_);
  // Forgets every kept view and version (after a build that failed half way): the next build
  // writes everything, and every change answer after it holds every book.
  void reset() EXCLUDES(mu_);

  // What changed after build `since` (0, or any number not of this cache's builds, for
  // everything), as of the last build: the document's form with "books" holding only the views
  // whose version is after since, "ids" (the pair ids of every book, in the document's order)
  // only when the list changed after since, and last "since" (the number, when not 0: the
  // views left out are those of that build); its line feed at the end. Without "since" it
  // holds every book. number is the build it brings the page to; nullopt body before the
  // first build.
  struct Changes {
    std::uint64_t number = 0;
    std::shared_ptr<const SharedText> body;
  };
  Changes changes(std::uint64_t since) const EXCLUDES(mu_);

 private:
  // What a view shows beside its record; kept only for the few views that show any of it.
  struct Extra {
    std::optional<JobStatus> status;
    std::size_t place = 0;
    std::optional<Deliveries::Delivery> delivery;
    std::optional<JobStatus> readAloud;
    std::size_t readAloudPlace = 0;
  };
  static bool sameExtra(const Extra& kept, const Shown& book);
  struct View {
    Library::Entry record;
    std::unique_ptr<const Extra> extra;  // null for a view that shows its record alone
    std::size_t hash = 0;                // of its pair id, for where chunks end
    const std::string* text = nullptr;   // its chunk, a piece of document_
    std::size_t at = 0, size = 0;        // its text in *text
    std::size_t chunk = 0, place = 0;    // its chunk's index in chunks_, its own in order_
    std::uint64_t version = 0;
    std::uint64_t seen = 0;  // the last build that listed it
  };
  struct Chunk {
    SharedText::Piece text;
    std::size_t first = 0, count = 0;  // its views: order_[first, first + count)
  };
  // A view of the chunk being made, and whether its text must be written again.
  struct Pending {
    View* view;
    bool changed;
    std::string json;  // its text written afresh, when changed
  };
  // Ends the chunk of group, the views that follow order: shares the old chunk when it held
  // exactly these views, unchanged, at the same end of the list; writes it otherwise.
  void endChunk(std::uint64_t number, std::vector<Pending>& group, const std::vector<Chunk>& old,
                std::vector<Chunk>& chunks, std::vector<const View*>& order) REQUIRES(mu_);

  const std::size_t chunkMask_;
  const std::size_t chunkCap_;
  mutable Mutex mu_;
  // The kept views by the generation of their record: a changed record is a new one with a
  // generation of its own, so its view is made afresh.
  std::unordered_map<std::uint64_t, View> views_ GUARDED_BY(mu_);
  std::vector<const View*> order_ GUARDED_BY(mu_);              // the last build's books, in its order
  std::vector<Chunk> chunks_ GUARDED_BY(mu_);                   // the last build's, in its order
  std::uint64_t number_ GUARDED_BY(mu_) = 0;                    // the last build
  std::uint64_t listVersion_ GUARDED_BY(mu_) = 0;               // the build that last changed the list
  std::shared_ptr<const SharedText> document_ GUARDED_BY(mu_);  // the last build's
  Frame frame_ GUARDED_BY(mu_);
  // The answers of changes for the last build, by since; emptied by each build.
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const SharedText>> answers_ GUARDED_BY(mu_);
};

// The one writer of a book's view: the record's members, then its job, its delivery and its
// place. Every key a view gains goes here, so that the document and the kept views agree.
void writeBookView(JsonWriter& w, const BookViews::Shown& book);

}  // namespace tv
