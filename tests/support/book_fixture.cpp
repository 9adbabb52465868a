/*
 * Builds Book records for tests and, on request, their folders on disk. The setters store a value
 * and return the same object for chaining; record() then turns the fields into a Book, layIn()
 * starts from that record and writes its files, and fileIn() adds the save. These three are const,
 * so one TestBook can be used again.
 */
#include "support/book_fixture.h"

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "support/temp_dir.h"

namespace tv::test {

namespace fs = std::filesystem;

Time testSyncedAt() { return *parseRfc3339("2025-03-14T09:26:53Z"); }

TestBook::TestBook(std::string title) : title_(std::move(title)) {}

TestBook& TestBook::audioName(std::string name) {
  audioName_ = std::move(name);
  return *this;
}
TestBook& TestBook::durationSec(double seconds) {
  durationSec_ = seconds;
  return *this;
}
TestBook& TestBook::ebook(std::string bytes) {
  ebook_ = std::move(bytes);
  return *this;
}
TestBook& TestBook::audio(std::string bytes) {
  audio_ = std::move(bytes);
  // Drops a maker set earlier, since layIn prefers the maker whenever there is one; the last
  // audio() call wins.
  makeAudio_ = nullptr;
  return *this;
}
TestBook& TestBook::audio(MakeFile make) {
  makeAudio_ = std::move(make);
  return *this;
}
TestBook& TestBook::synced(std::string words) {
  words_ = std::move(words);
  return *this;
}
TestBook& TestBook::error(std::string text) {
  error_ = std::move(text);
  return *this;
}

Book TestBook::record() const {
  Book b;
  b.title = title_;
  // The prefixes keep a title's two digests apart. Equal titles give equal digests, so two books
  // of one title share a pair folder.
  b.bookSha = sha256Hex("book " + title_);
  b.audioSha = sha256Hex("audio " + title_);
  b.pairId = pairId(b.bookSha, b.audioSha);
  b.bookName = "book.epub";
  b.bookBytes = static_cast<std::int64_t>(ebook_.size());
  b.audioName = audioName_;
  b.audioBytes = static_cast<std::int64_t>(audio_.size());
  b.durationSec = durationSec_;
  // Tests for presence, not content: synced("") still counts as synced, with 0 bytes.
  if (words_) {
    b.wordsSha = sha256Hex(*words_);
    b.wordsBytes = static_cast<std::int64_t>(words_->size());
    b.syncedAt = testSyncedAt();
  }
  b.error = error_;
  return b;
}

Book TestBook::layIn(const fs::path& root) const {
  Book b = record();
  const fs::path dir = root / b.pairId;
  writeFile(dir / b.bookName, ebook_);
  if (makeAudio_) {
    // Runs after the ebook is written, because that write creates the folder the maker needs.
    makeAudio_(dir / b.audioName);
    std::error_code ec;
    const auto size = fs::file_size(dir / b.audioName, ec);
    EXPECT_FALSE(ec) << "the audio of " << title_ << " was not made: " << ec.message();
    b.audioBytes = ec ? 0 : static_cast<std::int64_t>(size);
  } else {
    writeFile(dir / b.audioName, audio_);
  }
  if (words_) writeFile(dir / "words.json", *words_);
  return b;
}

Book TestBook::fileIn(Library& lib) const {
  const Book b = layIn(lib.root());
  const Status saved = lib.save(b);
  EXPECT_TRUE(saved) << "saving " << title_ << ": " << (saved ? "" : saved.error().text());
  return b;
}

}  // namespace tv::test
