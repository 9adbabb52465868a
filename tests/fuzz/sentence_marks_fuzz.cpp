// libFuzzer target for the sentence marks of content documents: whatever the input, taking the
// added spans out of a marked document gives the input back byte for byte, the marked document
// is as well-formed as the input, and every span reported is in it. A failure aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "library/strict_xml.h"
#include "overlay/marks.h"
#include "overlay/sentence_marks.h"

namespace {

bool wellFormed(std::string_view xhtml) {
  struct Check : tv::StrictXml {
    using StrictXml::StrictXml;
    void onStart(int, std::string_view, const Attrs&) override {}
    void onEnd(int) override {}
    void onText(int, std::string_view) override {}
  };
  return Check(xhtml, tv::XmlEntities::kXhtml).run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  const auto marked = tv::markSentences(doc);
  if (!marked) std::abort();  // ICU itself failed
  if (!*marked) return 0;
  std::set<std::string> ids;
  for (const auto& s : (*marked)->spans) {
    if (!ids.insert(s.id).second) std::abort();
  }
  const auto [without, spans] = tv::test::takeSpans((*marked)->xhtml, ids);
  if (without != doc || spans.size() != ids.size() || !wellFormed((*marked)->xhtml)) std::abort();
  return 0;
}
