// XHTML's named entities, from both ends of the table and between, and their resolution in a
// document: XML's own five and numeric references stay for the parser.
#include "library/xhtml_entities.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tv {
namespace {

TEST(XhtmlEntities, Names) {
  const struct {
    const char* name;
    std::optional<char32_t> code;
  } cases[] = {
      {"AElig", 0xC6}, {"zwnj", 0x200C}, {"nbsp", 0xA0},     {"shy", 0xAD},  {"yuml", 0xFF},
      {"Yuml", 0x178}, {"euro", 0x20AC}, {"hellip", 0x2026}, {"apos", 0x27}, {"amp", 0x26},
      {"NBSP", {}},    {"nbs", {}},      {"", {}},           {"nbspx", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(xhtmlEntity(c.name), c.code) << c.name;
}

TEST(XhtmlEntities, Resolve) {
  const struct {
    const char* name;
    const char* doc;
    const char* want;
  } cases[] = {
      {"XHTML names", "a&nbsp;b&eacute;", "a\u00A0b\u00E9"},
      {"XML's own stay", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
      {"numeric references stay", "&#160;&#xA0;", "&#160;&#xA0;"},
      {"unknown names read as nothing", "x&bogus;y&my-ent.1;z", "x\u2060y\u2060z"},
      {"an unknown name never makes markup", "<&x;?pi?>-&x;->&&x;amp;", "<\u2060?pi?>-\u2060->&\u2060amp;"},
      {"not references", "AT&T & &; &nbsp &1x;", "AT&T & &; &nbsp &1x;"},
      {"at the end", "end&hellip;", "end\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveXhtmlEntities(c.doc), c.want) << c.name;
}

// Where the resolved text differs from the document, for mapping offsets back.
TEST(XhtmlEntities, ResolveTellsTheChanges) {
  std::vector<EntityChange> changes;
  EXPECT_EQ(resolveXhtmlEntities("a&nbsp;b&bogus;c&amp;&hellip;", &changes), "a\u00A0b\u2060c&amp;\u2026");
  const std::vector<std::array<std::size_t, 4>> want = {{1, 2, 1, 6}, {4, 3, 8, 7}, {13, 3, 21, 8}};
  ASSERT_EQ(changes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((std::array{changes[i].resolvedAt, changes[i].resolvedSize, changes[i].sourceAt, changes[i].sourceSize}),
              want[i])
        << i;
  }
}

}  // namespace
}  // namespace tv
