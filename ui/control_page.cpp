/*
 * Gives the bytes of kControlPage as text without copying, sized by kControlPageSize alone.
 */
#include "control_page.h"

#include <cstddef>

extern const unsigned char kControlPage[];
extern const std::size_t kControlPageSize;

namespace tv::ui {
std::string_view controlPage() {
  return {reinterpret_cast<const char*>(kControlPage), kControlPageSize};
}
}  // namespace tv::ui
