/*
 * Turns the technical text of an error into words for the page, with a separate function for
 * refused files, preparation, sync and sending. Each one runs its tests in order and the first
 * match wins, so moving a test can change the answer. An empty result means the text is a sentence
 * already, or, for a sync, that there is no error. Matching relies on the literal wording of the
 * messages: if one is reworded where it is made, it drops to the general words at the end.
 */
#include "app/error_words.h"

#include <initializer_list>

namespace tv {

namespace {

constexpr std::string_view kAudioKinds = "MP3, M4A/M4B, OGG, Opus, FLAC or WAV";

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool hasAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (has(text, p)) return true;
  }
  return false;
}

// A sentence of its own already: the page shows it as it is.
bool isSentence(std::string_view text) {
  // Only an ASCII capital at the front and a full stop at the end count: "Stopped." passes, "the
  // files didn't arrive" doesn't.
  return !text.empty() && text.front() >= 'A' && text.front() <= 'Z' && text.back() == '.';
}

// The platform's words for a full disk, on Linux and on Windows.
bool diskFull(std::string_view text) {
  // Searched anywhere in the text, as these words usually come wrapped in a longer message; case
  // matters.
  return hasAny(text,
                {"No space left on device", "not enough space on the disk", "disk is full", "Disk quota exceeded"});
}

// The file that "couldn't read the audio: NAME: REASON" names, or "NAME: couldn't read the
// audio: ..." for one part of several, whose prefix names it whatever it holds ("" when the
// text names none).
std::string unreadableAudio(std::string_view text) {
  constexpr std::string_view kLead = "couldn't read the audio: ";
  const auto at = text.find(kLead);
  if (at == std::string_view::npos) return "";
  // In "Part 2.mp3: couldn't read the audio: bad header" the lead is at 12, so the first 10
  // characters, "Part 2.mp3", are the name. The at >= 2 test keeps the unsigned at - 2 from
  // wrapping.
  if (at >= 2 && text.substr(at - 2, 2) == ": ") return std::string(text.substr(0, at - 2));
  const std::string_view rest = text.substr(at + kLead.size());
  const auto colon = rest.find(": ");
  // For "couldn't read the audio: a.mp3: bad header" this gives "a.mp3"; with no further ": " the
  // whole rest is the name.
  return std::string(colon == std::string_view::npos ? rest : rest.substr(0, colon));
}

// The audio tool's own failures: its start ("start ffmpeg: ...") or its run ("ffmpeg failed: ...").
bool audioToolFailed(std::string_view text) {
  // Tested at the start only, so a mention of ffmpeg further on in a message doesn't count.
  return text.starts_with("start ffmpeg") || text.starts_with("ffmpeg failed") || text.starts_with("ffmpeg.exe failed");
}

std::string named(std::string_view fileName, std::string_view otherwise) {
  return fileName.empty() ? std::string(otherwise) : std::string(fileName);
}

}  // namespace

std::string refusalWords(std::string_view error, std::string_view fileName) {
  if (has(error, "isn't an EPUB ebook")) {
    return named(fileName, "The picked ebook") + " isn't an EPUB ebook. Pick the book's .epub file.";
  }
  if (has(error, "DRM-protected")) {
    return named(fileName, "The picked ebook") +
           " is DRM-protected, so Tavrune can't read it. Pick a copy of the ebook without DRM.";
  }
  // Has to come before the isSentence test: this text starts with a capital and ends with a full
  // stop, so it would otherwise return "" and lose the list of audio kinds.
  if (error == "Pick the audiobook's audio file (or all its parts).") {
    return "None of the picked files is audio Tavrune can read. Pick the audiobook's " + std::string(kAudioKinds) +
           " files.";
  }
  if (diskFull(error)) return "The disk is full. Free some space on this PC, then add the book again.";
  if (error == "the files didn't arrive") return "The files didn't all arrive. Add the book again.";
  if (isSentence(error)) return "";
  return "Tavrune couldn't take " + named(fileName, "the files") +
         ". Add the book again; Details tell what went wrong.";
}

std::string preparationWords(std::string_view error) {
  // Tested before isSentence, because a message that begins with a capitalised file name and ends
  // with a full stop would pass for a sentence.
  if (const std::string file = unreadableAudio(error); !file.empty()) {
    return file + " isn't audio Tavrune can read. Pick the audiobook's " + std::string(kAudioKinds) + " files.";
  }
  // Comes before the audio tool's test: "ffmpeg failed: No space left on device" matches both, and
  // freeing space is the advice that helps.
  if (diskFull(error)) return "The disk is full. Free some space on this PC, then add the book again.";
  if (audioToolFailed(error)) {
    return "The audio parts couldn't be joined into one file. Check that each part plays, then add the audio again.";
  }
  if (isSentence(error)) return "";
  return "Tavrune couldn't add this book. Add it again; if it fails again, Details tell what went wrong.";
}

std::string syncWords(std::string_view error) {
  if (error.empty() || isSentence(error)) return "";  // "Stopped." among them
  if (error.starts_with("couldn't remove the book")) {
    return "Tavrune couldn't delete this book's folder. Close any program that has its files open, then press Remove again.";
  }
  if (diskFull(error)) return "The disk is full. Free some space on this PC, then press Try again.";
  // Must stay above the "the speech engine" prefix test, which would otherwise answer a text that
  // matches both and send the user to the audio instead of the setting.
  if (has(error, "cannot read the path of the speech model")) {
    return "The speech engine can't open its model in a folder whose path has letters outside A-Z. Details say which "
           "setting to change; then start the program again.";
  }
  if (error.starts_with("couldn't start the speech engine")) {
    return "The speech engine couldn't be started. Download the speech engine again if its files are gone, then "
           "press Try again.";
  }
  if (error.starts_with("the speech engine")) {
    return "The speech engine couldn't read this audiobook. Try again, or add the audio again if the file is damaged.";
  }
  if (!unreadableAudio(error).empty() || audioToolFailed(error)) {
    return "Tavrune couldn't read this book's audio. Try again, or add the audio again if the file is damaged.";
  }
  return "The sync of this book failed. Press Try again; if it fails again, Details tell what went wrong.";
}

std::string sendWords(std::string_view error, std::string_view phone) {
  const std::string name(phone);
  if (error.starts_with("couldn't reach ")) {
    return name + " didn't answer. Open Receive on it, check that it is on the same Wi-Fi, or use the address to "
                  "type on the phone.";
  }
  // For the phone "Phone", the error "Phone answered 503" becomes "Phone turned the books down
  // (503)". This too precedes isSentence, as a phone's name may start with a capital.
  if (const std::string lead = name + " answered "; !name.empty() && error.starts_with(lead)) {
    return name + " turned the books down (" + std::string(error.substr(lead.size())) +
           "). Open Receive on it and send again, or use the address to type on the phone.";
  }
  if (isSentence(error)) return "";
  // The name can be empty here: handleSend makes the offer before it looks at whether a phone was
  // chosen.
  return "The books couldn't be offered" + (name.empty() ? std::string() : " to " + name) +
         ". Send them again; if it fails again, Details tell what went wrong.";
}

}  // namespace tv
