// Where the speech engine's three files are: the whisper.cpp command-line tool, the FFmpeg tool
// and the English speech model.
//
// An Engine is a small value, copied freely; the application keeps the current one under its
// lock and every user works on its own copy. findEngine derives the paths from the engine folder
// (the data folder's "engine" subfolder, where the installer puts the files) and the environment
// variables TAVRUNE_WHISPER, TAVRUNE_FFMPEG and TAVRUNE_MODEL, which win whenever they are set
// and not empty. On Linux and macOS, where the tools come from the system rather than from the
// installer, a tool missing from the engine folder is looked up on PATH ("whisper-cli",
// "ffmpeg"); the model has no such fallback. ready tells whether all three are in place.
// Both functions are safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tv {

struct Engine {
  std::filesystem::path whisper;  // the whisper.cpp command-line tool
  std::filesystem::path ffmpeg;   // the FFmpeg tool
  std::filesystem::path model;    // the speech model file

  // True when all three paths are non-empty and the file system reports a status for each
  // (a folder of that name counts; the content is not looked at). Relative paths are taken
  // from the working folder.
  bool ready() const;

  friend bool operator==(const Engine&, const Engine&) = default;
};

// The engine for the engine folder. Never fails; reads the environment and, for the PATH
// fallback, tests whether files exist, but writes nothing.
Engine findEngine(const std::filesystem::path& engineDir);

// Why e is not ready, as sentences for the user naming what is missing and how to provide it,
// for example "The speech model is ready, but whisper-cli was not found. Install whisper.cpp's
// whisper-cli and put it on PATH, or set TAVRUNE_WHISPER to it." On Windows, where the engine
// comes from the control page's Download button: "The speech engine is not installed yet
// (whisper-cli.exe and the speech model were not found). Click Download on the control page to
// install it." Empty when e is ready.
std::string notReadyText(const Engine& e);

}  // namespace tv
