// Fuzzes the multicast DNS packet parser, the one reader of bytes from strangers, and the
// browse state those bytes feed. Beyond the sanitizers' checks it traps when a parsed message
// does not survive being written and read back, or when the queries built from what a stranger
// sent cannot be read back as they were built.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "share/mdns/collector.h"
#include "share/mdns/message.h"

using namespace tv::mdns;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Parsed parsed = parseMessage(std::span(data, size));
  check(parsed.message.has_value() == parsed.error.empty());
  if (!parsed.message) return 0;
  const Message& m = *parsed.message;

  const Parsed again = parseMessage(encodeResponse(m.answers, m.additionals));
  check(again.message && again.message->answers == m.answers && again.message->additionals == m.additionals);

  // Fed in as it is and, to reach the records of queries too, once more as a clean response.
  Collector c(Name{"_tavrune", "_tcp", "local"});
  const auto t = Collector::Clock::time_point{} + std::chrono::hours(1);
  c.add(m, t);
  Message response = m;
  response.flags = 0x8400;
  c.add(response, t + std::chrono::seconds(2));
  for (const auto& e : c.takeChanged()) {
    check(!e.instance.empty() && (!e.ipv4.empty() || !e.ipv6.empty()));
    check(e.ipv4.size() <= Collector::kMaxAddresses && e.ipv6.size() <= Collector::kMaxAddresses);
  }
  const auto questions = c.questions(t + std::chrono::seconds(3), true);
  const auto known = c.knownAnswers(t + std::chrono::seconds(3));
  const Parsed query = parseMessage(encodeQuery(questions, known));
  check(query.message && query.message->questions == questions && query.message->answers == known);
  return 0;
}
