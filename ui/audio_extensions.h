// The extensions (lower case, with the dot) of the audio parts a book may be made of: the intake
// takes a batch's files by them, and the page's file picker names the first kPickerNamed of
// them beside "audio/*". The ui build step reads this list and refuses a page whose picker names
// another list (ui/check_accept.cmake), so the page offers what the intake takes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tv::ui {

inline constexpr std::size_t kPickerNamed = 8;
inline constexpr std::array<std::string_view, 13> kAudioExtensions = {
    ".m4b", ".m4a", ".mp3", ".flac", ".wav", ".ogg", ".opus", ".wma",  // named by the picker
    ".aac", ".aif", ".aiff", ".mp4", ".oga"};

}  // namespace tv::ui
