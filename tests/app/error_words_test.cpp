// The sentence a person reads first for each error a user meets, made from the program's own
// texts as they come from intake, the preparation, the sync and the send.
#include <gtest/gtest.h>

#include <string>

#include "app/control_hint.h"
#include "app/error_words.h"

namespace tv {
namespace {

// Chooses the function that words a row's error, since the same raw text calls for different
// advice by stage. A full disk ends in "then add the book again" under kRefusal and kPreparation,
// but in "then press Try again" under kSync. Likewise "ffmpeg failed:" means a failed join in
// preparation and unreadable audio in the sync.
enum class Path { kRefusal, kPreparation, kSync, kSend };

// One raw program text and the exact sentence expected for it. The table fills the fields by
// position, so a new or moved field means changing every row.
struct Row {
  const char* name;
  Path path;
  std::string error;
  // Handed on for kRefusal and kSend only. Preparation and sync rows leave it empty, so a file
  // name in their sentence has to be found in the error text itself.
  std::string subject;  // the file or the phone the error is about
  // Empty means no replacement sentence is expected: the error already reads as one ("Stopped.",
  // "Pick an EPUB ebook.") or there is no error at all.
  std::string words;
};

// Sends the row down its path, passing the subject only to the two functions that take one.
std::string wordsFor(const Row& r) {
  switch (r.path) {
    case Path::kRefusal: return refusalWords(r.error, r.subject);
    case Path::kPreparation: return preparationWords(r.error);
    case Path::kSync: return syncWords(r.error);
    case Path::kSend: return sendWords(r.error, r.subject);
  }
  // Reached only if the path matches no case. No row expects "?", so a path added without its case
  // fails the comparison, where an empty string could pass for "no replacement sentence".
  return "?";
}

// Shared ending of the rows where a picked file isn't readable audio, in refusals and in
// preparation alike. It is a std::string so that a plain literal can be joined to it with +.
const std::string kPick = "Pick the audiobook's MP3, M4A/M4B, OGG, Opus, FLAC or WAV files.";
// Expected both when the engine stopped and when it left no transcript: the two faults call for
// the same action, and the paths in the raw texts must not show up in the sentence.
const std::string kEngineCouldnt =
    "The speech engine couldn't read this audiobook. Try again, or add the audio again if the file is damaged.";
// Begins with a blank because the phone's name is put straight before it: "Old iPad" gives "Old
// iPad didn't answer. Open Receive on it, ...".
const std::string kDidntAnswer =
    " didn't answer. Open Receive on it, check that it is on the same Wi-Fi, or use the address to type on the phone.";

// Some rows guard the places where picking the text apart can go wrong. "chapter 2: the end.mp3"
// and the phone "Anna: iPhone" hold a colon and a blank themselves, so a cut at the first colon
// would name only "chapter 2" or "Anna". A full disk must be recognised before the general
// fallback, in both the Linux and the Windows wording, or the user would read "Tavrune couldn't
// take part2.mp3".
TEST(ErrorWords, EachErrorPathGivesItsSentence) {
  // The refusal, preparation and sync groups each end with a fault that no specific sentence
  // covers, which pins that path's fallback. A new specific sentence needs its own row, and must
  // leave these fallbacks as they are.
  const Row rows[] = {
      // Upload and add refusals: the ebook's name as the user picked it.
      {"not an EPUB", Path::kRefusal, "That isn't an EPUB ebook.", "Zoë's notes.pdf.epub",
       "Zoë's notes.pdf.epub isn't an EPUB ebook. Pick the book's .epub file."},
      {"DRM", Path::kRefusal, "This ebook is DRM-protected, so Tavrune can't read it.", "keeper.epub",
       "keeper.epub is DRM-protected, so Tavrune can't read it. Pick a copy of the ebook without DRM."},
      {"not an EPUB, name unknown", Path::kRefusal, "That isn't an EPUB ebook.", "",
       "The picked ebook isn't an EPUB ebook. Pick the book's .epub file."},
      {"no audio among the files", Path::kRefusal, "Pick the audiobook's audio file (or all its parts).", "",
       "None of the picked files is audio Tavrune can read. " + kPick},
      {"disk full while uploading", Path::kRefusal, "write /d/incoming/b1/part2.mp3: No space left on device",
       "part2.mp3", "The disk is full. Free some space on this PC, then add the book again."},
      {"Windows disk full", Path::kRefusal, "write C:\\d\\part2.mp3: There is not enough space on the disk.",
       "part2.mp3", "The disk is full. Free some space on this PC, then add the book again."},
      {"files missing at add", Path::kRefusal, "the files didn't arrive", "",
       "The files didn't all arrive. Add the book again."},
      {"a refusal that is a sentence already", Path::kRefusal, "Pick an EPUB ebook.", "", ""},
      {"cancelled", Path::kRefusal, "The upload was cancelled.", "", ""},
      {"an unknown upload fault", Path::kRefusal, "open /d/incoming/b1/a.mp3: Permission denied", "a.mp3",
       "Tavrune couldn't take a.mp3. Add the book again; Details tell what went wrong."},
      // Preparation: the audio file by its name, one part or one of several.
      {"one part unreadable", Path::kPreparation, "couldn't read the audio: chapter1.mp3: Invalid argument", "",
       "chapter1.mp3 isn't audio Tavrune can read. " + kPick},
      {"one of several unreadable", Path::kPreparation,
       "chapter 2: the end.mp3: couldn't read the audio: chapter 2: the end.mp3: Invalid data found when "
       "processing input",
       "", "chapter 2: the end.mp3 isn't audio Tavrune can read. " + kPick},
      {"the join failed", Path::kPreparation, "ffmpeg failed: Conversion failed!", "",
       "The audio parts couldn't be joined into one file. Check that each part plays, then add the audio again."},
      {"engine missing at preparation", Path::kPreparation, "Download the speech engine first.", "", ""},
      {"disk full at preparation", Path::kPreparation, "copy /d/x to /d/library/y: No space left on device", "",
       "The disk is full. Free some space on this PC, then add the book again."},
      {"an unknown preparation fault", Path::kPreparation, "the preparation failed: bad_alloc", "",
       "Tavrune couldn't add this book. Add it again; if it fails again, Details tell what went wrong."},
      // Sync.
      {"the engine stopped", Path::kSync, "the speech engine stopped: /e/whisper-cli: failed to process audio", "",
       kEngineCouldnt},
      {"no transcript", Path::kSync, "the speech engine wrote no transcript: open /w/chunk0.json: No such file", "",
       kEngineCouldnt},
      {"the engine gone", Path::kSync, "couldn't start the speech engine: start whisper-cli: No such file or directory",
       "",
       "The speech engine couldn't be started. Download the speech engine again if its files are gone, then "
       "press Try again."},
      {"the model's path", Path::kSync,
       "the speech engine cannot read the path of the speech model (C:\\Zoë\\m.bin), as it holds letters outside "
       "A-Z; set TAVRUNE_PC_DATA to a data folder whose path has only plain letters",
       "",
       "The speech engine can't open its model in a folder whose path has letters outside A-Z. Details say "
       "which setting to change; then start the program again."},
      {"the audio unreadable at sync", Path::kSync, "couldn't read the audio: audio.mp3: Invalid data", "",
       "Tavrune couldn't read this book's audio. Try again, or add the audio again if the file is damaged."},
      {"the cutting failed", Path::kSync, "ffmpeg failed: Error while decoding stream", "",
       "Tavrune couldn't read this book's audio. Try again, or add the audio again if the file is damaged."},
      {"disk full at sync", Path::kSync, "write /d/library/p/words.json: No space left on device", "",
       "The disk is full. Free some space on this PC, then press Try again."},
      {"a refused removal", Path::kSync, "couldn't remove the book: remove /d/library/p: Permission denied", "",
       "Tavrune couldn't delete this book's folder. Close any program that has its files open, then press Remove "
       "again."},
      {"the user's Stop", Path::kSync, "Stopped.", "", ""},
      {"no error", Path::kSync, "", "", ""},
      {"an unknown sync fault", Path::kSync, "the sync failed: std::bad_alloc", "",
       "The sync of this book failed. Press Try again; if it fails again, Details tell what went wrong."},
      // Send: the phone by its name, whatever it holds.
      {"the phone didn't answer", Path::kSend,
       "couldn't reach Old iPad: Failed to connect to 127.0.0.1 port 47002 after 0 ms: Couldn't connect to server",
       "Old iPad", "Old iPad" + kDidntAnswer},
      {"a name with a colon", Path::kSend, "couldn't reach Anna: iPhone: Operation timed out after 10000 ms",
       "Anna: iPhone", "Anna: iPhone" + kDidntAnswer},
      {"the phone refused", Path::kSend, "Old iPad answered 404 Not Found", "Old iPad",
       "Old iPad turned the books down (404 Not Found). Open Receive on it and send again, or use the address to "
       "type on the phone."},
      {"the phone gone", Path::kSend,
       "Old iPad isn't showing Receive any more. Open Receive on the phone and try again.", "Old iPad", ""},
      {"the offer failed", Path::kSend, "the system's random source failed", "Old iPad",
       "The books couldn't be offered to Old iPad. Send them again; if it fails again, Details tell what went "
       "wrong."},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const Row& r : rows) EXPECT_EQ(wordsFor(r), r.words) << r.name;
}

// The encoded text has to be plain ASCII to travel in a header field, so every byte outside
// letters, digits and a few marks becomes % and two uppercase hex digits.
TEST(ErrorWords, HintHeaderIsPercentEncodedUtf8) {
  // Encoding goes byte by byte, not letter by letter: ë is the two UTF-8 bytes C3 AB and gives
  // %C3%AB. A blank becomes %20, not +, and the apostrophe is escaped too.
  EXPECT_EQ(percentEncode("Zoë's book.epub isn't"), "Zo%C3%AB%27s%20book.epub%20isn%27t");
  // These four marks stay as they are, along with letters.
  EXPECT_EQ(percentEncode("a-b_c.d~e"), "a-b_c.d~e");
  // A raw CR or LF would end the header field early. The percent sign is escaped as well, or
  // decoding could not tell it from the start of an escape.
  EXPECT_EQ(percentEncode("\r\n%"), "%0D%0A%25");
}

}  // namespace
}  // namespace tv
