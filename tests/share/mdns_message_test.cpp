// The packet parser on captured traffic (python3-zeroconf's probes, announcements, answers and
// goodbyes, and our own queries; tests/fuzz/corpus/mdns) and on crafted packets that break
// each of its bounds; the presentation form of labels; the query encoder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/mdns/message.h"

namespace tv::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds packets byte by byte.
struct Packet {
  // Its size is also the offset of the next byte written, which is what the compression pointers
  // in the tests are reckoned from.
  Bytes b;
  Packet& u8(unsigned v) { return b.push_back(static_cast<std::uint8_t>(v)), *this; }
  // Network byte order, high byte first: 0x8400 is written as 84 00.
  Packet& u16(unsigned v) { return u8(v >> 8).u8(v & 0xff); }
  Packet& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  // Writes 12 bytes, the ID being 0, so the first name after it stands at offset 12. The counts
  // are written as given and need not match what follows, which some bad cases rely on.
  Packet& header(unsigned flags, unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0) {
    return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // The length byte is not held to the limit of 63; the caller must keep to it where the packet is
  // to be valid.
  Packet& label(const std::string& s) {
    u8(static_cast<unsigned>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The closing zero byte is the root label: {"a"} becomes 01 61 00, three bytes.
  Packet& name(const std::vector<std::string>& labels) {
    for (const auto& l : labels) label(l);
    return u8(0);
  }
  // The two top bits mark a pointer and the other 14 hold the offset, so the offset may be at most
  // 0x3fff. Offset 12 becomes c0 0c.
  Packet& pointer(unsigned offset) { return u16(0xc000 | offset); }
  // type, class, TTL and the data length.
  Packet& rr(unsigned type, unsigned klass, std::uint32_t ttl, unsigned length) {
    // The record's name must be written before this and its data after. The length is only stated,
    // not checked, so a case can claim more or less data than it writes. These fields take 10
    // bytes.
    return u16(type).u16(klass).u32(ttl).u16(length);
  }
  Packet& raw(const Bytes& more) { return b.insert(b.end(), more.begin(), more.end()), *this; }
};

// The response bit (0x8000) and the authoritative bit (0x0400).
constexpr unsigned kResponse = 0x8400;
const std::vector<std::string> kService{"_tavrune", "_tcp", "local"};

// A file that cannot be opened gives an empty vector, which the parser refuses as shorter than a
// header.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path corpus() { return std::filesystem::path(TV_SOURCE_DIR) / "tests/fuzz/corpus/mdns"; }

// The corpus holds captured and crafted packets; those named bad-* are malformed on purpose.
TEST(MdnsParser, ReadsEveryCapturedPacketAndRefusesTheBadSeeds) {
  // Counted so that an almost empty corpus directory does not pass as a success: the loop alone
  // would check nothing.
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator(corpus())) {
    ++files;
    const auto name = f.path().filename().string();
    auto p = parseMessage(readFile(f.path()));
    EXPECT_EQ(p.message.has_value(), !name.starts_with("bad-")) << name << ": " << p.error;
  }
  EXPECT_GT(files, 10);
}

TEST(MdnsParser, ReadsZeroconfAnswerWithCompressionAndOtherTypes) {
  auto p = parseMessage(readFile(corpus() / "zeroconf-response-four-phones"));
  ASSERT_TRUE(p.message) << p.error;
  const Message& m = *p.message;
  EXPECT_TRUE(m.isResponse());
  ASSERT_EQ(m.answers.size(), 4u);
  EXPECT_EQ(m.additionals.size(), 16u);
  EXPECT_EQ(m.answers[0].name, Name(kService.begin(), kService.end()));
  EXPECT_EQ(m.answers[0].ttl, 4500u);

  // Both flags are needed because the checks inside the loop run only for records that are found.
  bool sawSrv = false, sawNsec = false;
  for (const auto& r : m.additionals) {
    if (const auto* s = std::get_if<Srv>(&r.data); s && r.name.front() == "Anna's iPhone") {
      sawSrv = true;
      EXPECT_EQ(s->port, 8080);
      EXPECT_EQ(s->target, (Name{"phone-1", "local"}));
      EXPECT_TRUE(r.cacheFlush);
      EXPECT_EQ(r.klass, kClassIn);
    }
    // Type 47 is NSEC. It is kept as Opaque, so a record type without a structure of its own does
    // not make the packet fail.
    if (r.type == 47) sawNsec = std::holds_alternative<Opaque>(r.data);
  }
  EXPECT_TRUE(sawSrv);
  EXPECT_TRUE(sawNsec);
}

struct BadCase {
  const char* row;
  Bytes packet;
  std::string_view error;
};

// Takes labels * (each + 1) + 1 bytes, the last being the root: 4 labels of 63 give 257 bytes, 3
// give 193, and 1 of 61 gives 63.
Bytes longName(int labels, std::size_t each) {
  Packet p;
  for (int i = 0; i < labels; ++i) p.label(std::string(each, 'x'));
  return p.u8(0).b;
}

// Each packet should break one bound and keep the rest, because the test compares the error text:
// a packet refused for another reason fails its row.
std::vector<BadCase> badCases() {
  std::vector<BadCase> v;
  v.push_back({"shorter than a header", Packet().u16(0).u16(0x8400).u8(0).b, "packet shorter than a header"});
  v.push_back({"a question count with no question", Packet().header(0, 1, 0).b, "packet ends inside a name"});
  // The first answer is complete; the second would begin at the very end of the packet, so reading
  // stops there whatever the count claims.
  v.push_back({"answer count far larger than the packet",
               Packet().header(kResponse, 0, 65535).name({"a"}).rr(1, 1, 120, 4).u32(0x7f000001).b,
               "packet ends inside a name"});
  v.push_back({"label of 64 bytes", Packet().header(0, 1, 0).u8(64).raw(Bytes(64, 'x')).u8(0).u16(12).u16(1).b,
               "label longer than 63 bytes"});
  v.push_back(
      {"extended label type", Packet().header(0, 1, 0).u8(0x80).u8(0).u16(12).u16(1).b, "label longer than 63 bytes"});
  // Each label has the permitted 63 bytes, so only the total of 257 is wrong.
  v.push_back({"name of 257 bytes", Packet().header(0, 1, 0).raw(longName(4, 63)).u16(12).u16(1).b,
               "name longer than 255 bytes"});
  v.push_back({"pointer to itself", Packet().header(0, 1, 0).pointer(12).u16(12).u16(1).b,
               "compression pointer does not point backwards"});
  // The pointer, type and class fill offsets 12 to 17, so offset 18 holds a well-formed name and
  // only the direction is wrong.
  v.push_back({"pointer forward", Packet().header(0, 1, 0).pointer(18).u16(12).u16(1).name({"a"}).b,
               "compression pointer does not point backwards"});
  v.push_back({"pointer beyond the packet", Packet().header(0, 1, 0).pointer(0x3fff).u16(12).u16(1).b,
               "compression pointer does not point backwards"});
  // The first question takes 7 bytes, so the pointer stands at 19. Offset 2 is behind it, which
  // passes the backwards rule, but lies within the 12 header bytes.
  v.push_back({"pointer into the header", Packet().header(0, 2, 0).name({"a"}).u16(1).u16(1).pointer(2).u16(1).u16(1).b,
               "compression pointer into the header"});
  // The pointer points backwards from where it stands, but into the run of labels that holds
  // it: followed, it would loop.
  v.push_back({"pointer into its own name", Packet().header(0, 1, 0).label("abcdefghij").pointer(12).u16(1).u16(1).b,
               "compression pointer does not point backwards"});
  {
    // A run of pointers, each to the one before it: 33 jumps for the last name.
    Packet p;
    p.header(0, 34, 0).name({"a"}).u16(1).u16(1);
    std::size_t prev = 12;
    for (int i = 0; i < 33; ++i) {
      // Taken before the pointer is written, as the next question must point at this one's start.
      // The pointers stand at 19, 25, 31 and so on, the first leading to the name at 12.
      const std::size_t at = p.b.size();
      p.pointer(static_cast<unsigned>(prev)).u16(1).u16(1);
      prev = at;
    }
    v.push_back({"too many pointers", p.b, "too many compression pointers"});
  }
  v.push_back({"packet ends inside a pointer", Packet().header(0, 1, 0).u8(0xc0).b, "packet ends inside a name"});
  v.push_back({"packet ends inside a record header",
               Packet().header(kResponse, 0, 1).name({"a"}).u16(1).u16(1).u16(0).b, "packet ends inside a field"});
  // The data claims 10 bytes and has 4. The text string in it is whole, so the claimed length is
  // what gets refused.
  v.push_back({"record data beyond the packet",
               Packet().header(kResponse, 0, 1).name({"a"}).rr(16, 1, 120, 10).u8(3).raw({'a', 'b', 'c'}).b,
               "record data beyond the packet"});
  v.push_back({"A record of five bytes",
               Packet().header(kResponse, 0, 1).name({"a"}).rr(1, 1, 120, 5).u32(0x7f000001).u8(0).b,
               "A record of the wrong length"});
  v.push_back({"AAAA record of four bytes", Packet().header(kResponse, 0, 1).name({"a"}).rr(28, 1, 120, 4).u32(1).b,
               "AAAA record of the wrong length"});
  // The name takes 8 bytes, all present in the packet, but the data is stated as 3. Names must
  // therefore be bounded by the record's data, not just by the packet.
  v.push_back({"PTR name running past its data",
               Packet().header(kResponse, 0, 1).name({"a"}).rr(12, 1, 120, 3).name({"abcdef"}).b,
               "packet ends inside a name"});
  // The three numbers and the name take 6 + 3 = 9 bytes; the stated 11 leave two over.
  v.push_back(
      {"SRV with bytes after its name",
       Packet().header(kResponse, 0, 1).name({"a"}).rr(33, 1, 120, 11).u16(0).u16(0).u16(80).name({"h"}).u16(0).b,
       "record data longer than its contents"});
  v.push_back({"SRV too short for its port",
               Packet().header(kResponse, 0, 1).name({"a"}).rr(33, 1, 120, 3).u16(0).u8(0).b,
               "packet ends inside a field"});
  v.push_back({"TXT string running past its data",
               Packet().header(kResponse, 0, 1).name({"a"}).rr(16, 1, 120, 2).u8(5).u8('x').b,
               "packet ends inside a field"});
  return v;
}

TEST(MdnsParser, RefusesPacketsThatBreakItsBounds) {
  for (const auto& c : badCases()) {
    auto p = parseMessage(c.packet);
    EXPECT_FALSE(p.message) << c.row;
    EXPECT_EQ(p.error, c.error) << c.row;
  }
}

TEST(MdnsParser, FollowsBackwardPointersAndKeepsOddNames) {
  Packet p;
  p.header(kResponse, 1, 3);
  p.name(kService).u16(12).u16(0x8001);  // QU question at offset 12
  // PTR whose target is "Mr. T" (one label holding a dot and a blank) + pointer to the service.
  const std::size_t ptrAt = p.b.size();
  // The data is 8 bytes: 6 for the label with its length byte and 2 for the pointer. The record's
  // own name and fields take 2 + 10 bytes, so the data begins at ptrAt + 12.
  p.pointer(12).rr(12, 1, 4500, 8).label("Mr. T").pointer(12);
  // SRV named by a pointer into the PTR's data, target a name of exactly 255 bytes.
  const Bytes target = longName(3, 63);
  Bytes last = longName(1, 61);
  // Drops the root byte so that the labels go on: 192 bytes, and 63 more with the last label and
  // its root, make 255, the longest name allowed.
  Bytes full(target.begin(), target.end() - 1);
  full.insert(full.end(), last.begin(), last.end());
  ASSERT_EQ(full.size(), 255u);
  // Reading this name takes two jumps, to the label in the PTR's data and from there to the
  // service at 12. The top bit of 0x8001 is the cache-flush bit, the rest class IN.
  p.pointer(static_cast<unsigned>(ptrAt + 12)).rr(33, 0x8001, 120, static_cast<unsigned>(6 + full.size()));
  p.u16(0).u16(0).u16(8080).raw(full);
  // A record of class CH: kept without data.
  p.name({"x"}).rr(1, 3, 120, 4).u32(0x7f000001);

  auto parsed = parseMessage(p.b);
  ASSERT_TRUE(parsed.message) << parsed.error;
  const Message& m = *parsed.message;
  ASSERT_EQ(m.questions.size(), 1u);
  EXPECT_TRUE(m.questions[0].unicastResponse);
  EXPECT_EQ(m.questions[0].klass, kClassIn);
  ASSERT_EQ(m.answers.size(), 3u);
  const Name mrT{"Mr. T", "_tavrune", "_tcp", "local"};
  EXPECT_EQ(std::get<Ptr>(m.answers[0].data).target, mrT);
  EXPECT_EQ(m.answers[1].name, mrT);
  EXPECT_TRUE(m.answers[1].cacheFlush);
  EXPECT_EQ(std::get<Srv>(m.answers[1].data).port, 8080);
  EXPECT_EQ(std::get<Srv>(m.answers[1].data).target.size(), 4u);
  EXPECT_EQ(m.answers[2].klass, 3);
  EXPECT_TRUE(std::holds_alternative<Opaque>(m.answers[2].data));
}

// Encoder and parser are checked against each other: the unicast bit, the TTL and the UTF-8 label
// must come back unchanged, and known answers must land in the answer section.
TEST(MdnsParser, ReadsBackTheQueriesWeEncode) {
  const Name service{"_tavrune", "_tcp", "local"};
  const std::vector<Question> qs{{service, rrtype::kPtr, kClassIn, true},
                                 {{"phone-1", "local"}, rrtype::kAaaa, kClassIn, false}};
  const std::vector<Record> known{
      {service, rrtype::kPtr, kClassIn, false, 4000, Ptr{{"Zoë's iPhone", "_tavrune", "_tcp", "local"}}}};
  auto p = parseMessage(encodeQuery(qs, known));
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_FALSE(p.message->isResponse());
  EXPECT_EQ(p.message->questions, qs);
  EXPECT_EQ(p.message->answers, known);
}

// Control bytes become a backslash and three decimal digits, so 0x7f is \127 and a tab \009. Bytes
// of UTF-8 letters stay as they are.
TEST(MdnsNames, PresentationFormEscapesBlankDotBackslashAndControls) {
  const struct {
    std::string label, text;
  } cases[] = {
      {"Anna's iPhone", "Anna's\\ iPhone"},
      {"Zoë's iPhone", "Zoë's\\ iPhone"},
      {"Mr. T", "Mr\\.\\ T"},
      {"back\\slash", "back\\\\slash"},
      {std::string("a\x01z\x7f", 4), "a\\001z\\127"},
      {"tab\there", "tab\\009here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(presentationLabel(c.label), c.text) << c.label;
}

TEST(MdnsNames, NamesFromTextAndComparison) {
  EXPECT_EQ(nameFromText("_tavrune._tcp.local."), (Name{"_tavrune", "_tcp", "local"}));
  EXPECT_EQ(nameFromText("_tavrune._tcp.local"), (Name{"_tavrune", "_tcp", "local"}));
  // An empty label is refused wherever it stands; just one dot at the end is allowed.
  for (const char* bad : {"a..b", "a.b..", ".a"}) EXPECT_EQ(nameFromText(bad), std::nullopt) << bad;
  EXPECT_EQ(nameFromText(std::string(64, 'x')), std::nullopt);
  // 3 * 64 + 63 bytes for the labels and 1 for the root make 256, one too many, though no label is
  // too long.
  EXPECT_EQ(nameFromText(std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x') + "." +
                         std::string(62, 'x')),
            std::nullopt);  // 256 bytes on the wire
  EXPECT_TRUE(sameName({"Phone", "LOCAL"}, {"phone", "local"}));
  EXPECT_FALSE(sameName({"Zoë"}, {"ZOË"}));  // only ASCII letters fold
  EXPECT_EQ(nameKey({"Ab"}), nameKey({"aB"}));
  // The key keeps the borders between labels, so a dot inside a label is not taken for a
  // separator.
  EXPECT_NE(nameKey({"a.b"}), nameKey({"a", "b"}));
}

}  // namespace
}  // namespace tv::mdns
