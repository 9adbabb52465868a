// Books for tests: a Book record with sensible defaults, and its pair folder laid on disk with
// files true to the record (sizes as recorded, words.json for a synced book), so that the
// library and the program take it as one that Add and the sync job made. Each title gets its
// own digests and pair id. A plain value, used on one thread.
//
//   Book b = test::TestBook("Tones").audioName("audio.flac").audio(makeTones).fileIn(*lib);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "library/book.h"
#include "library/library.h"

namespace tv::test {

class TestBook {
 public:
  using MakeFile = std::function<void(const std::filesystem::path&)>;

  // A book of that title: "book.epub" holding "epub bytes", "audio.mp3" holding "mp3 bytes",
  // 60 seconds long, not synced, not failed.
  explicit TestBook(std::string title);

  TestBook& audioName(std::string name);
  TestBook& durationSec(double seconds);
  TestBook& ebook(std::string bytes);
  TestBook& audio(std::string bytes);
  // The audio file is written by make at the path it is given (tone bursts by FFmpeg, say).
  TestBook& audio(MakeFile make);
  // Synced, with words as its words.json, at testSyncedAt().
  TestBook& synced(std::string words = "[]");
  // The text of a failed sync.
  TestBook& error(std::string text);

  // The record alone, no file written: digests made from the title ("book TITLE" and
  // "audio TITLE"), the pair id from them, byte counts of the given bytes.
  Book record() const;
  // Writes the pair folder under root (root/PAIRID: the ebook, the audio, words.json when
  // synced) and returns the record, its byte counts those of the files written. Saves nothing.
  Book layIn(const std::filesystem::path& root) const;
  // layIn the library's folder, then saves the record; a failed save fails the test.
  Book fileIn(Library& lib) const;

 private:
  std::string title_;
  std::string audioName_ = "audio.mp3";
  double durationSec_ = 60;
  std::string ebook_ = "epub bytes";
  std::string audio_ = "mp3 bytes";
  MakeFile makeAudio_;                // when set, writes the audio in place of audio_
  std::optional<std::string> words_;  // set when synced
  std::string error_;
};

// The time a synced test book records for its sync.
Time testSyncedAt();

}  // namespace tv::test
