/*
 * Runs ICU's sentence iterator over UTF-16 text and collects each boundary after the start as a
 * unit offset. The unique_ptr closes the iterator on every return path.
 */
#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <climits>
#include <memory>

#include "platform/sentence_breaks.h"

namespace tv::platform::detail {

Result<std::vector<std::size_t>> utf16SentenceBreaks(std::u16string_view text, const char* locale) {
  if (text.size() > INT32_MAX) return fail("sentence breaks: the text is too long");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_SENTENCE, locale, text.data(), static_cast<int32_t>(text.size()), &status), &ubrk_close);
  if (U_FAILURE(status) || !it) return fail(std::string("sentence breaks: ") + u_errorName(status));
  std::vector<std::size_t> out;
  // This moves to offset 0, which ends no sentence, so its result is dropped and collecting starts
  // with ubrk_next.
  ubrk_first(it.get());
  for (int32_t at = ubrk_next(it.get()); at != UBRK_DONE; at = ubrk_next(it.get())) {
    out.push_back(static_cast<std::size_t>(at));
  }
  return out;
}

}  // namespace tv::platform::detail
