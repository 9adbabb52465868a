/*
 * Prints a fatal error and, when the console would close with the process, holds it open until
 * input arrives.
 */
#include <string>

#include "platform/console.h"

namespace tv::platform {

void showFatal(std::string_view line, bool ownedAlone, std::ostream& out, std::istream& in) {
  out << line << '\n';
  if (ownedAlone) {
    out << "Press Enter to close this window." << std::endl;
    std::string ignored;
    std::getline(in, ignored);
  }
  out.flush();
}

}  // namespace tv::platform
