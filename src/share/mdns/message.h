// DNS messages as multicast DNS carries them: the parser of received packets and the encoder
// of the queries we send.
//
// The parser is the one place where bytes from strangers on the network are read. It reads
// within the packet only, bounds every length and offset, follows compression pointers only
// backwards and at most kMaxPointerHops times per name, keeps names to 255 bytes and labels to
// 63, and never trusts a count: records are read one by one until the count is met or the
// packet ends, and a packet that ends early is refused whole. Records of types it does not know
// are kept with their header and no data.
//
// Names are kept as their raw labels, so a label may hold any byte (blanks, dots, backslashes,
// UTF-8); presentationLabel gives the escaped text form. Comparison of names is
// case-insensitive for ASCII letters only, as DNS has it.
//
// Pure functions on values; safe from any thread. Depends on the standard library alone, so
// that the fuzz build can compile it on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tv::mdns {

namespace rrtype {
inline constexpr std::uint16_t kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33;
}
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::size_t kMaxLabel = 63;
inline constexpr std::size_t kMaxName = 255;  // wire length: length bytes, labels, final zero
inline constexpr int kMaxPointerHops = 32;

using Name = std::vector<std::string>;

// True when the names have the same labels, ASCII letters compared without regard to case.
bool sameName(const Name& a, const Name& b);
// True when name ends with the labels of suffix (compared as sameName does).
bool endsWith(const Name& name, const Name& suffix);
// A key equal for names that sameName finds equal, and different otherwise.
std::string nameKey(const Name& name);
// The name from dot-separated text without escapes ("_tavrune._tcp.local."), or nullopt when
// a label is empty or too long or the whole is too long. A final dot is optional.
std::optional<Name> nameFromText(std::string_view text);
// One label in DNS presentation form: a blank as "\ ", a dot as "\.", a backslash as "\\",
// bytes below 0x20 and 0x7f as "\DDD" (three decimal digits); all other bytes, UTF-8
// included, as they are.
std::string presentationLabel(std::string_view label);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;
  bool unicastResponse = false;  // the top bit of the class ("QU")
  friend bool operator==(const Question&, const Question&) = default;
};

struct Ptr {
  Name target;
  friend bool operator==(const Ptr&, const Ptr&) = default;
};
struct Srv {
  std::uint16_t priority = 0, weight = 0, port = 0;
  Name target;
  friend bool operator==(const Srv&, const Srv&) = default;
};
struct Txt {
  std::vector<std::string> strings;
  friend bool operator==(const Txt&, const Txt&) = default;
};
struct A {
  std::array<std::uint8_t, 4> address{};
  friend bool operator==(const A&, const A&) = default;
};
struct Aaaa {
  std::array<std::uint8_t, 16> address{};
  friend bool operator==(const Aaaa&, const Aaaa&) = default;
};
// The data of a record of another type: not kept.
struct Opaque {
  friend bool operator==(const Opaque&, const Opaque&) = default;
};
using RecordData = std::variant<Opaque, Ptr, Srv, Txt, A, Aaaa>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;
  bool cacheFlush = false;  // the top bit of the class
  std::uint32_t ttl = 0;
  RecordData data;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers, authorities, additionals;

  bool isResponse() const { return flags & 0x8000; }
  unsigned opcode() const { return (flags >> 11) & 0xf; }
  unsigned rcode() const { return flags & 0xf; }
};

// The message, or the reason it was refused (error names the first fault found).
struct Parsed {
  std::optional<Message> message;
  std::string_view error;
};
Parsed parseMessage(std::span<const std::uint8_t> packet);

// A query with the questions and, as known answers, the records (whose data must be of a type
// this file knows). Names are written without compression.
std::vector<std::uint8_t> encodeQuery(std::span<const Question> questions, std::span<const Record> knownAnswers);
// A response holding the records as answers (for tests and tools that craft packets).
std::vector<std::uint8_t> encodeResponse(std::span<const Record> answers, std::span<const Record> additionals = {});

}  // namespace tv::mdns
