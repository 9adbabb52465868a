#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/sentence_breaks.h"
#include "platform/windows_text.h"

// MinGW ships no icu.h: the few functions of ICU's C API used here, as Windows' icu.dll exports
// them (plain C names without ICU's version suffix, the platform's one x64 calling convention).
namespace {

struct UBreakIterator;
constexpr int kUbrkSentence = 3;        // UBRK_SENTENCE
constexpr std::int32_t kUbrkDone = -1;  // UBRK_DONE
using UErrorCode = int;                 // an enum of ICU's; values above zero are failures

using UbrkOpen = UBreakIterator* (*)(int type, const char* locale, const char16_t* text, std::int32_t length,
                                     UErrorCode* status);
using UbrkClose = void (*)(UBreakIterator*);
using UbrkMove = std::int32_t (*)(UBreakIterator*);
using UErrorName = const char* (*)(UErrorCode);

struct Icu {
  std::string error;  // why icu.dll could not be used; empty when it can
  UbrkOpen open = nullptr;
  UbrkClose close = nullptr;
  UbrkMove first = nullptr;
  UbrkMove next = nullptr;
  UErrorName errorName = nullptr;
};

template <typename F>
bool bind(HMODULE dll, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return out != nullptr;
}

// Loaded once, from the system folder only (a copy planted beside the program or in the current
// folder is never taken), and kept for the life of the process.
const Icu& icu() {
  static const Icu loaded = [] {
    Icu i;
    constexpr std::string_view kNeed =
        "sentence breaks need ICU, which Windows 10 version 1903 and later ship as icu.dll: ";
    HMODULE dll = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) {
      i.error = std::string(kNeed) + "load icu.dll: " + tv::platform::systemMessage(GetLastError());
      return i;
    }
    if (!bind(dll, "ubrk_open", i.open) || !bind(dll, "ubrk_close", i.close) || !bind(dll, "ubrk_first", i.first) ||
        !bind(dll, "ubrk_next", i.next) || !bind(dll, "u_errorName", i.errorName)) {
      i.error = std::string(kNeed) + "icu.dll lacks the break iterator's functions";
    }
    return i;
  }();
  return loaded;
}

}  // namespace

namespace tv::platform::detail {

Result<std::vector<std::size_t>> utf16SentenceBreaks(std::u16string_view text, const char* locale) {
  const Icu& i = icu();
  if (!i.error.empty()) return fail(i.error);
  if (text.size() > INT32_MAX) return fail("sentence breaks: the text is too long");
  UErrorCode status = 0;
  UBreakIterator* it = i.open(kUbrkSentence, locale, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (status > 0 || it == nullptr) {
    if (it != nullptr) i.close(it);
    return fail(std::string("sentence breaks: ") + i.errorName(status));
  }
  std::vector<std::size_t> out;
  i.first(it);
  for (std::int32_t at = i.next(it); at != kUbrkDone; at = i.next(it)) out.push_back(static_cast<std::size_t>(at));
  i.close(it);
  return out;
}

}  // namespace tv::platform::detail
