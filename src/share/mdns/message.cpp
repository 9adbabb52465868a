/*
 * Reads and writes the DNS messages of multicast DNS and compares, keys and prints their names.
 * Parsing sends one Reader forward through the header, the questions and the three record
 * sections; its first fault sticks, makes every later read fail and leaves the caller with an
 * error instead of a message. Encoding appends to a byte vector and writes names in full, without
 * compression pointers. The encoders write label and string lengths as single bytes, so they rely
 * on labels of 1 to 63 bytes, as nameFromText and the Reader produce them.
 */
#include "share/mdns/message.h"

namespace tv::mdns {

namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 text in instance labels
// stay as they are.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLabel(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Six 16-bit fields: id, flags and the four section counts.
constexpr std::size_t kHeader = 12;

// Reads within one packet. Every read checks the bytes it needs against a limit and records
// the first fault; after a fault every read fails.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> p) : p_(p) {}

  bool failed() const { return !error_.empty(); }
  std::string_view error() const { return error_; }
  std::size_t at() const { return at_; }
  // Returns false so that a read can end with return fail(...). Only a view of why is kept, so it
  // must outlive the Reader; the callers pass string literals.
  bool fail(std::string_view why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Like the other reads, checks limit alone, so limit must not exceed the packet's size. It is
  // either that size or the end of a record's data that readRecord has checked.
  bool u8(std::uint8_t& v, std::size_t limit) {
    if (failed() || at_ + 1 > limit) return fail("packet ends inside a field");
    v = p_[at_++];
    return true;
  }
  bool u16(std::uint16_t& v, std::size_t limit) {
    if (failed() || at_ + 2 > limit) return fail("packet ends inside a field");
    // Numbers are in network byte order, high byte first: 0x84 0x00 reads as 0x8400.
    v = static_cast<std::uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v, std::size_t limit) {
    if (failed() || at_ + 4 > limit) return fail("packet ends inside a field");
    // The casts come before the shifts because a byte promotes to int, where a shift by 24 could
    // reach the sign bit.
    v = static_cast<std::uint32_t>(p_[at_]) << 24 | static_cast<std::uint32_t>(p_[at_ + 1]) << 16 |
        static_cast<std::uint32_t>(p_[at_ + 2]) << 8 | p_[at_ + 3];
    at_ += 4;
    return true;
  }
  bool bytes(std::uint8_t* out, std::size_t n, std::size_t limit) {
    if (failed() || at_ + n > limit) return fail("packet ends inside a field");
    for (std::size_t i = 0; i < n; ++i) out[i] = p_[at_ + i];
    at_ += n;
    return true;
  }
  bool string(std::string& out, std::size_t n, std::size_t limit) {
    if (failed() || at_ + n > limit) return fail("packet ends inside a field");
    out.assign(reinterpret_cast<const char*>(p_.data() + at_), n);
    at_ += n;
    return true;
  }

  // A name starting here whose own bytes (up to its end or its first pointer) lie before
  // limit. A pointer must point before the run of labels that holds it, so every jump goes
  // strictly backwards and no loop is possible; the number of jumps is bounded as well.
  bool name(Name& out, std::size_t limit) {
    out.clear();
    if (failed()) return false;
    // wire counts the name's length as if written without pointers; it starts at 1 for the closing
    // zero byte.
    std::size_t pos = at_, runStart = at_, wire = 1;
    std::size_t end = limit;
    bool jumped = false;
    int hops = 0;
    for (;;) {
      if (pos >= end) return fail("packet ends inside a name");
      const std::uint8_t len = p_[pos];
      // A zero byte ends the name; one right at the start gives the root name, with no labels.
      if (len == 0) {
        // After a jump at_ already stands behind the first pointer, where the next field begins,
        // and must not follow pos.
        if (!jumped) at_ = pos + 1;
        return true;
      }
      // Both top bits set mark a pointer, whose other 14 bits are an offset from the packet's
      // start: 0xc0 0x0c points to 12, the first byte after the header.
      if ((len & 0xc0) == 0xc0) {
        if (pos + 2 > end) return fail("packet ends inside a name");
        const std::size_t target = static_cast<std::size_t>(len & 0x3f) << 8 | p_[pos + 1];
        // For a run of labels that begins at 40, a pointer to 39 passes and one to 40 or later
        // fails. Each jump lowers runStart, which is why the loop ends.
        if (target >= runStart) return fail("compression pointer does not point backwards");
        if (target < kHeader) return fail("compression pointer into the header");
        if (++hops > kMaxPointerHops) return fail("too many compression pointers");
        if (!jumped) at_ = pos + 2;
        jumped = true;
        pos = runStart = target;
        // The target lies outside the field being read, so from here the packet's end is the bound
        // instead of limit.
        end = p_.size();
        continue;
      }
      // Just one of the two top bits is set here, which is neither a plain length nor a pointer.
      if (len & 0xc0) return fail("label longer than 63 bytes");
      // The label and its length byte: "local" adds 6. Labels reached through pointers count as
      // well, so a short packet cannot unfold into a longer name than allowed.
      wire += 1 + len;
      if (wire > kMaxName) return fail("name longer than 255 bytes");
      if (pos + 1 + len > end) return fail("packet ends inside a name");
      out.emplace_back(reinterpret_cast<const char*>(p_.data() + pos + 1), len);
      pos += 1 + len;
    }
  }

  std::size_t size() const { return p_.size(); }
  // Only called with end checked against the packet's size.
  void skipTo(std::size_t end) { at_ = end; }

 private:
  std::span<const std::uint8_t> p_;
  std::size_t at_ = 0;
  std::string_view error_;
};

bool readQuestion(Reader& r, Question& q) {
  std::uint16_t klass = 0;
  if (!r.name(q.name, r.size()) || !r.u16(q.type, r.size()) || !r.u16(klass, r.size())) return false;
  // Multicast DNS uses the top bit of a question's class to ask for a unicast answer: 0x8001 is
  // class 1 with that wish.
  q.unicastResponse = klass & 0x8000;
  q.klass = klass & 0x7fff;
  return true;
}

bool readData(Reader& r, Record& rec, std::size_t end) {
  // end must not lie before the reading position or beyond the packet; readRecord sees to both.
  const std::size_t length = end - r.at();
  if (rec.klass != kClassIn) {
    rec.data = Opaque{};  // the data of other classes may have other forms: not looked at
    r.skipTo(end);
  } else if (rec.type == rrtype::kA) {
    A a;
    if (length != 4) return r.fail("A record of the wrong length");
    if (!r.bytes(a.address.data(), 4, end)) return false;
    rec.data = a;
  } else if (rec.type == rrtype::kAaaa) {
    Aaaa a;
    if (length != 16) return r.fail("AAAA record of the wrong length");
    if (!r.bytes(a.address.data(), 16, end)) return false;
    rec.data = a;
  } else if (rec.type == rrtype::kPtr) {
    Ptr p;
    // The name's own bytes must stay before end, though its pointers may lead back to earlier
    // parts of the packet.
    if (!r.name(p.target, end)) return false;
    rec.data = std::move(p);
  } else if (rec.type == rrtype::kSrv) {
    Srv s;
    if (!r.u16(s.priority, end) || !r.u16(s.weight, end) || !r.u16(s.port, end) || !r.name(s.target, end)) {
      return false;
    }
    rec.data = std::move(s);
  } else if (rec.type == rrtype::kTxt) {
    Txt t;
    // Each string is a length byte and that many bytes. Empty data gives no strings, while a
    // single zero byte gives one empty string.
    while (r.at() < end) {
      std::uint8_t n = 0;
      if (!r.u8(n, end) || !r.string(t.strings.emplace_back(), n, end)) return false;
    }
    rec.data = std::move(t);
  } else {
    rec.data = Opaque{};
    r.skipTo(end);
  }
  // No read passes end, so a difference means bytes left over, such as a PTR of length 10 whose
  // name takes only 8.
  if (r.at() != end) return r.fail("record data longer than its contents");
  return true;
}

bool readRecord(Reader& r, Record& rec) {
  std::uint16_t klass = 0, length = 0;
  if (!r.name(rec.name, r.size()) || !r.u16(rec.type, r.size()) || !r.u16(klass, r.size()) ||
      !r.u32(rec.ttl, r.size()) || !r.u16(length, r.size())) {
    return false;
  }
  // In a record the top bit of the class is the cache-flush bit, not part of the class number.
  rec.cacheFlush = klass & 0x8000;
  rec.klass = klass & 0x7fff;
  const std::size_t start = r.at();
  // Must precede readData, whose reads and skipTo take the end as lying within the packet.
  if (start + length > r.size()) return r.fail("record data beyond the packet");
  return readData(r, rec, start + length);
}

bool readRecords(Reader& r, std::uint16_t count, std::vector<Record>& out) {
  // Nothing is reserved from count, so a header that claims 65535 records in a short packet fails
  // at the first one it lacks.
  for (std::uint16_t i = 0; i < count; ++i) {
    Record rec;
    if (!readRecord(r, rec)) return false;
    out.push_back(std::move(rec));
  }
  return true;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putName(std::vector<std::uint8_t>& out, const Name& name) {
  for (const auto& label : name) {
    // {"_tcp", "local"} becomes 4 _tcp 5 local 0, which is 12 bytes.
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

void putRecord(std::vector<std::uint8_t>& out, const Record& rec) {
  putName(out, rec.name);
  put16(out, rec.type);
  put16(out, static_cast<std::uint16_t>(rec.klass | (rec.cacheFlush ? 0x8000 : 0)));
  put16(out, static_cast<std::uint16_t>(rec.ttl >> 16));
  put16(out, static_cast<std::uint16_t>(rec.ttl));
  // The length is known only after the data is written, so two bytes are held here and filled in
  // at the end. An index is kept because the vector may move its storage as it grows.
  const std::size_t lengthAt = out.size();
  put16(out, 0);
  // Opaque data matches no branch and is written with length 0.
  if (const auto* p = std::get_if<Ptr>(&rec.data)) {
    putName(out, p->target);
  } else if (const auto* s = std::get_if<Srv>(&rec.data)) {
    put16(out, s->priority);
    put16(out, s->weight);
    put16(out, s->port);
    putName(out, s->target);
  } else if (const auto* t = std::get_if<Txt>(&rec.data)) {
    for (const auto& str : t->strings) {
      out.push_back(static_cast<std::uint8_t>(str.size()));
      out.insert(out.end(), str.begin(), str.end());
    }
  } else if (const auto* a = std::get_if<A>(&rec.data)) {
    out.insert(out.end(), a->address.begin(), a->address.end());
  } else if (const auto* a6 = std::get_if<Aaaa>(&rec.data)) {
    out.insert(out.end(), a6->address.begin(), a6->address.end());
  }
  // The 2 takes off the length field itself.
  const std::size_t length = out.size() - lengthAt - 2;
  out[lengthAt] = static_cast<std::uint8_t>(length >> 8);
  out[lengthAt + 1] = static_cast<std::uint8_t>(length);
}

std::vector<std::uint8_t> header(std::uint16_t flags, std::size_t qd, std::size_t an, std::size_t ar) {
  std::vector<std::uint8_t> out;
  put16(out, 0);  // multicast DNS queries and responses carry id 0
  put16(out, flags);
  put16(out, static_cast<std::uint16_t>(qd));
  put16(out, static_cast<std::uint16_t>(an));
  // The authority count is fixed at 0, as neither encoder writes that section.
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(ar));
  return out;
}

}  // namespace

bool sameName(const Name& a, const Name& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameLabel(a[i], b[i])) return false;
  }
  return true;
}

bool endsWith(const Name& name, const Name& suffix) {
  if (suffix.size() > name.size()) return false;
  // Whole labels are compared from the right: for a._tcp.local and _tcp.local, skip is 1. An empty
  // suffix fits every name.
  const std::size_t skip = name.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (!sameLabel(name[skip + i], suffix[i])) return false;
  }
  return true;
}

std::string nameKey(const Name& name) {
  std::string key;
  for (const auto& label : name) {
    // The length byte keeps label borders apart: the single label "a.b" gives 3 a.b, while "a" and
    // "b" give 1 a 1 b. With letters folded, two names share a key just when sameName holds for
    // them.
    key.push_back(static_cast<char>(label.size()));
    for (char c : label) key.push_back(lowerAscii(c));
  }
  return key;
}

std::optional<Name> nameFromText(std::string_view text) {
  // One final dot is optional, so "" and "." both give the root name. Each other dot separates
  // labels; backslash escapes are not understood, so this does not reverse presentationLabel.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  Name name;
  std::size_t wire = 1;
  while (!text.empty()) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
    wire += 1 + label.size();
    name.emplace_back(label);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    if (text.empty()) return std::nullopt;  // "a..": an empty label before the final dot
  }
  if (wire > kMaxName) return std::nullopt;
  return name;
}

std::string presentationLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7f) {
      // Control characters become a backslash and three decimal digits: a tab gives \009 and 0x7f
      // gives \127.
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + b / 100));
      out.push_back(static_cast<char>('0' + b / 10 % 10));
      out.push_back(static_cast<char>('0' + b % 10));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Parsed parseMessage(std::span<const std::uint8_t> packet) {
  Reader r(packet);
  Message m;
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  // With 12 bytes present the six header reads cannot fail, so their results are not looked at.
  if (packet.size() < kHeader) return {std::nullopt, "packet shorter than a header"};
  r.u16(m.id, packet.size());
  r.u16(m.flags, packet.size());
  r.u16(qd, packet.size());
  r.u16(an, packet.size());
  r.u16(ns, packet.size());
  r.u16(ar, packet.size());
  for (std::uint16_t i = 0; i < qd && !r.failed(); ++i) {
    Question q;
    if (readQuestion(r, q)) m.questions.push_back(std::move(q));
  }
  if (!r.failed()) readRecords(r, an, m.answers);
  if (!r.failed()) readRecords(r, ns, m.authorities);
  if (!r.failed()) readRecords(r, ar, m.additionals);
  // One fault discards the whole message, including the records read before it. Bytes after the
  // last counted record are not looked at.
  if (r.failed()) return {std::nullopt, r.error()};
  return {std::move(m), {}};
}

std::vector<std::uint8_t> encodeQuery(std::span<const Question> questions, std::span<const Record> knownAnswers) {
  // Known answers travel in the answer section of the query, so their number goes into the answer
  // count.
  auto out = header(0, questions.size(), knownAnswers.size(), 0);
  for (const auto& q : questions) {
    putName(out, q.name);
    put16(out, q.type);
    put16(out, static_cast<std::uint16_t>(q.klass | (q.unicastResponse ? 0x8000 : 0)));
  }
  for (const auto& rec : knownAnswers) putRecord(out, rec);
  return out;
}

std::vector<std::uint8_t> encodeResponse(std::span<const Record> answers, std::span<const Record> additionals) {
  auto out = header(0x8400, 0, answers.size(), additionals.size());  // response, authoritative
  for (const auto& rec : answers) putRecord(out, rec);
  for (const auto& rec : additionals) putRecord(out, rec);
  return out;
}

}  // namespace tv::mdns
