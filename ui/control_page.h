// The control page (index.html beside this file), as the bytes compiled into the program.
#pragma once
#include <string_view>

namespace tv::ui {
std::string_view controlPage();
}
