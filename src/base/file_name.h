// Whether a text can name one file or folder the same way on every platform the program runs
// on. Names from the network (upload names, batch ids) are checked with it before they reach
// the file system, and refused alike everywhere, so that what Linux takes Windows does too.
// A pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace tv {

inline constexpr std::size_t kMaxFileName = 200;  // bytes

// False for a name that is empty or longer than kMaxFileName bytes; that holds a control
// character (U+0000 to U+001F, U+007F: a NUL would cut the name short at the system call), a
// separator ("/", "\") or one of ":<>\"|?*" (":" opens an alternate data stream on Windows);
// that ends in a dot or a blank (Windows drops them, so two names would meet); or whose part
// before the first dot, trailing blanks dropped, is a device name that Windows reserves in
// every folder: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a
// superscript 1, 2 or 3, in any letter case.
bool portableFileName(std::string_view name);

// The extension of a file name: from its last "." on, the dot included; "" when there is none.
inline std::string_view fileExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace tv
