// A stand-in for a program planted beside tavrune-pc.exe (a rundll32.exe in a Downloads
// folder, say): when anything starts it, it leaves planted-ran.txt beside itself, so a test
// can tell that it ran.
#include <windows.h>

#include <string>

int main() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring marker = self.substr(0, self.find_last_of(L'\\') + 1) + L"planted-ran.txt";
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(h, "ran\r\n", 5, &written, nullptr);
  CloseHandle(h);
  return 0;
}
