#include <windows.h>

#include "platform/console.h"

namespace tv::platform {

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

bool consoleOwnedAlone() {
  // Room for two is enough: the count says whether anyone else is there.
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2) == 1;
}

}  // namespace tv::platform
