// The tags of an XML document with where each lies in its text, for the edits the read-aloud
// package makes to the ebook's package and navigation documents: an attribute added to one
// start tag, elements put in before an end tag. Read with the library's strict reader, so
// names are local names and a document with a fault gives nothing. Pure functions; safe on
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

struct XmlTag {
  enum class Kind { kStart, kEnd, kEmpty };  // <a ...>, </a>, <a .../>
  Kind kind = Kind::kStart;
  int depth = 0;                                           // 1 for the root element
  std::string name;                                        // local name
  std::vector<std::pair<std::string, std::string>> attrs;  // by local name; start tags only
  std::vector<std::string> path;                           // local names of the open elements above it, root first
  std::size_t at = 0;                                      // offset of its "<" in the document
  std::size_t size = 0;                                    // bytes up to and including its ">"

  // The value of the attribute with this local name, if it has one.
  std::optional<std::string_view> attr(std::string_view local) const;
  bool under(std::initializer_list<std::string_view> above) const;
};

// Every start, end and empty-element tag in document order; nullopt when the document does not
// end its root element without a fault.
std::optional<std::vector<XmlTag>> xmlTags(std::string_view doc);

// Edits of a text by offsets into the original: each replaces [at, at + size) (size 0 inserts).
// Applied from the last to the first, so offsets stay those of the original; edits at the same
// offset keep the order they were added in.
class TextEdits {
 public:
  void replace(std::size_t at, std::size_t size, std::string text);
  void insert(std::size_t at, std::string text) { replace(at, 0, std::move(text)); }
  std::string apply(std::string_view original) const;

 private:
  struct Edit {
    std::size_t at, size;
    std::string text;
  };
  std::vector<Edit> edits_;
};

// The raw start tag with one attribute (given by its name as written, "version",
// "media-overlay") set to value: replaced where the tag has it, else added before the tag's end.
// value is escaped for a double-quoted attribute.
std::string setAttribute(std::string_view tag, std::string_view name, std::string_view value);
// The raw start tag without the attributes whose name (as written) matches the predicate.
std::string removeAttributes(std::string_view tag, bool (*drop)(std::string_view name));

// Text escaped for XML character data and double-quoted attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace tv
