// Hold points: named places in the program where a crash would be most harmful (between
// writing a record's temporary file and renaming it, between taking a pair folder out of the
// library and deleting it). Crash tests set TAVRUNE_PC_HOLD_AT to one name; a thread that
// reaches that point prints "held at NAME" on standard error and stops there for good, so
// that the test can kill the process exactly at that moment. Without the variable a hold
// point does nothing.
//
// Thread-safe; the variable is read once, on the first call.
#pragma once

#include <string_view>

namespace tv {

void holdPoint(std::string_view name);

}  // namespace tv
