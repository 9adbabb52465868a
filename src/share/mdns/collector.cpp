/*
 * Keeps a graph of instances and the hosts their SRV records point at, and reads it back as
 * entries, questions and known answers. add takes PTR, then SRV, then address records, because an
 * SRV counts only for an instance already in instances_ and an address only for a host already in
 * hosts_. New SRV and address data just mark instance keys in changed_, which takeChanged checks
 * and empties. places_ mirrors instances_ in the order of giving way, so an instance's place must
 * be taken out before its srv changes and put back after.
 */
#include "share/mdns/collector.h"

#include <algorithm>

namespace tv::mdns {

namespace {

using namespace std::chrono_literals;

template <class List, class Bytes>
void forget(List& list, const Bytes& bytes) {
  std::erase_if(list, [&](const auto& a) { return a.bytes == bytes; });
}

template <class List, class Bytes>
void remember(List& list, const Bytes& bytes, bool cacheFlush, Collector::Clock::time_point now) {
  // The addresses of one response share the same now, so a flush by one of them does not drop the
  // others. With now at 10.0 s, an address seen at 8.9 s goes and one seen at 9.0 s stays.
  if (cacheFlush) std::erase_if(list, [&](const auto& a) { return a.at < now - 1s; });
  for (auto& a : list) {
    if (a.bytes == bytes) {
      // A repeated address takes no second slot; its newer time lets it outlast the next flush.
      a.at = now;
      return;
    }
  }
  // A full list ignores further addresses rather than dropping one it has.
  if (list.size() < Collector::kMaxAddresses) list.push_back({bytes, now});
}

bool dueToAsk(const std::optional<Collector::Clock::time_point>& asked, Collector::Clock::time_point now, bool round) {
  return round || !asked || now - *asked >= 1s;
}

// The key of a name as one sender announced it; sender keys hold no NUL, so the first one ends
// the sender.
std::string keyOf(const std::string& sender, const Name& name) {
  std::string key = sender;
  key.push_back('\0');
  return key + nameKey(name);
}

}  // namespace

Collector::Collector(Name service, const std::vector<std::string>& keep, CollectorLimits limits)
    : service_(std::move(service)), limits_(limits) {
  // emplace leaves an existing label alone, so a label given twice keeps its earlier, better rank:
  // {a, b, a} gives a rank 0 and b rank 1.
  for (std::uint64_t i = 0; i < keep.size(); ++i) keep_.emplace(keep[i], i);
}

void Collector::add(const Message& m, Clock::time_point now, const std::string& sender) {
  if (!m.isResponse() || m.opcode() != 0 || m.rcode() != 0) return;
  // Three passes, so that the records of one response resolve each other whatever their order.
  auto each = [&](auto&& f) {
    for (const auto& r : m.answers) {
      if (r.klass == kClassIn) f(r);
    }
    for (const auto& r : m.additionals) {
      if (r.klass == kClassIn) f(r);
    }
  };
  each([&](const Record& r) {
    if (const auto* p = std::get_if<Ptr>(&r.data)) addPtr(r, *p, now, sender);
  });
  each([&](const Record& r) {
    if (const auto* s = std::get_if<Srv>(&r.data)) addSrv(r, *s, sender);
  });
  each([&](const Record& r) {
    if (r.type == rrtype::kA || r.type == rrtype::kAaaa) addAddress(r, now, sender);
  });
}

void Collector::addPtr(const Record& r, const Ptr& p, Clock::time_point now, const std::string& sender) {
  // A service instance is named <Instance>.<Service>.<Domain>: exactly one label in front.
  if (!sameName(r.name, service_) || p.target.size() != service_.size() + 1 || !endsWith(p.target, service_)) {
    return;
  }
  std::string key = keyOf(sender, p.target);
  auto it = instances_.find(key);
  if (r.ttl == 0) {
    if (it != instances_.end()) erase(it);
    return;
  }
  if (it == instances_.end()) {
    auto count = perSender_.find(sender);
    // Tested before makeRoom, so a sender that has used up its share cannot push out anyone else's
    // instance.
    if (count != perSender_.end() && count->second >= limits_.perSender) return;
    std::uint64_t rank = kStranger;
    if (!keep_.empty()) {
      // This lookup is by exact text, unlike the keys from keyOf, which ignore ASCII case.
      if (auto k = keep_.find(presentationLabel(p.target.front())); k != keep_.end()) rank = k->second;
    }
    if (instances_.size() >= limits_.instances && !makeRoom(rank)) return;
    Instance inst;
    inst.name = p.target;
    inst.sender = sender;
    inst.rank = rank;
    it = instances_.emplace(key, std::move(inst)).first;
    // Looked up afresh, because makeRoom may have erased the element count points to, when the
    // instance it removed was this sender's last.
    ++perSender_[sender];
    places_.insert(placeOf(key, it->second));
  }
  // A repeated PTR renews only its lifetime, which knownAnswers counts from; it does not mark the
  // instance as changed.
  it->second.ptrTtl = r.ttl;
  it->second.ptrAt = now;
}

bool Collector::makeRoom(std::uint64_t rank) {
  // The newcomer counts as a name alone: its SRV record, if any, is read after its PTR.
  const auto last = places_.rbegin();
  // The last place gives way when it is equal or greater. A stranger replaces another stranger
  // without SRV but not one with SRV; a newcomer of rank 2 replaces any stranger, and also a rank
  // 3 instance with SRV. places_ is empty here only when the limit is 0.
  if (last == places_.rend() || std::pair(std::get<0>(*last), std::get<1>(*last)) < std::pair(rank, true)) {
    return false;
  }
  erase(instances_.find(std::get<2>(*last)));
  return true;
}

void Collector::erase(Instances::iterator it) {
  // Must come first: the place is computed from srv, which the next step clears. The map element
  // goes last, since its key is used until then.
  places_.erase(placeOf(it->first, it->second));
  it->second.srv.reset();
  linkHost(it->first, it->second, it->second.sender);
  auto count = perSender_.find(it->second.sender);
  if (count != perSender_.end() && --count->second == 0) perSender_.erase(count);
  changed_.erase(it->first);
  instances_.erase(it);
}

void Collector::linkHost(const std::string& key, Instance& inst, const std::string& sender) {
  // keyOf always puts in a NUL, so a real host key is never empty, even for sender "", and "" can
  // stand for no host.
  const std::string hostKey = inst.srv ? keyOf(sender, inst.srv->target) : std::string();
  if (hostKey == inst.hostKey) return;
  if (!inst.hostKey.empty()) {
    auto old = hosts_.find(inst.hostKey);
    if (old != hosts_.end()) {
      old->second.users.erase(key);
      // The host's addresses and its time of asking go with it; an instance that points there
      // later starts from nothing.
      if (old->second.users.empty()) hosts_.erase(old);
    }
  }
  inst.hostKey = hostKey;
  if (hostKey.empty()) return;
  auto h = hosts_.try_emplace(hostKey).first;
  if (h->second.name.empty()) h->second.name = inst.srv->target;
  h->second.users.insert(key);
}

void Collector::addSrv(const Record& r, const Srv& s, const std::string& sender) {
  const std::string key = keyOf(sender, r.name);
  auto it = instances_.find(key);
  if (it == instances_.end()) return;
  Instance& inst = it->second;
  // A goodbye for an SRV not held, or a repeat of the one held, changes nothing and marks nothing.
  if (r.ttl == 0 ? !inst.srv : inst.srv == s) return;
  places_.erase(placeOf(key, inst));
  if (r.ttl == 0) {
    inst.srv.reset();
  } else {
    inst.srv = s;
  }
  places_.insert(placeOf(key, inst));
  linkHost(key, inst, sender);
  changed_.insert(key);
}

void Collector::addAddress(const Record& r, Clock::time_point now, const std::string& sender) {
  auto it = hosts_.find(keyOf(sender, r.name));
  // Addresses of hosts that no SRV points at are dropped, so hosts_ never has more entries than
  // there are instances with an SRV.
  if (it == hosts_.end()) return;
  Host& h = it->second;
  if (const auto* a = std::get_if<A>(&r.data)) {
    if (r.ttl == 0) {
      forget(h.v4, a->address);
    } else {
      remember(h.v4, a->address, r.cacheFlush, now);
    }
  } else if (const auto* a6 = std::get_if<Aaaa>(&r.data)) {
    if (r.ttl == 0) {
      forget(h.v6, a6->address);
    } else {
      remember(h.v6, a6->address, r.cacheFlush, now);
    }
  }
  // A host is shared only by instances of its own sender, so this is at most kMaxPerSender.
  changed_.insert(h.users.begin(), h.users.end());
}

std::vector<ServiceEntry> Collector::takeChanged() {
  std::vector<std::pair<std::uint64_t, ServiceEntry>> out;  // rank, entry
  for (const std::string& key : changed_) {
    auto it = instances_.find(key);
    // Skipping an incomplete instance loses nothing: the SRV or address that completes it puts its
    // key into changed_ again.
    if (it == instances_.end() || !it->second.srv) continue;
    Instance& inst = it->second;
    auto h = hosts_.find(inst.hostKey);
    if (h == hosts_.end() || (h->second.v4.empty() && h->second.v6.empty())) continue;
    ServiceEntry e;
    e.instance = presentationLabel(inst.name.front());
    e.port = inst.srv->port;
    for (const auto& a : h->second.v4) e.ipv4.push_back(a.bytes);
    for (const auto& a : h->second.v6) e.ipv6.push_back(a.bytes);
    // A refreshed address marks its instances too; this comparison keeps an unchanged entry from
    // being handed out again.
    if (inst.handedOut == e) continue;
    inst.handedOut = e;
    out.emplace_back(inst.rank, std::move(e));
  }
  changed_.clear();
  // The phones to keep first: a flood handed out before them would make them wait.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ServiceEntry> entries;
  entries.reserve(out.size());
  for (auto& [rank, e] : out) entries.push_back(std::move(e));
  return entries;
}

std::vector<Question> Collector::questions(Clock::time_point now, bool round) {
  std::vector<Question> out;
  std::set<std::string> asked;  // nameKeys already in out
  auto ask = [&](const Name& name, std::uint16_t type) {
    // The type is part of the key, as the A and AAAA questions for one host share a name.
    if (asked.insert(std::to_string(type) + nameKey(name)).second) out.push_back({name, type, kClassIn, false});
  };
  if (round) ask(service_, rrtype::kPtr);
  for (auto& [key, inst] : instances_) {
    if (inst.srv || !dueToAsk(inst.srvAsked, now, round)) continue;
    // Set even when ask drops the question as a duplicate, since the one question serves every
    // sender's instance of that name.
    inst.srvAsked = now;
    ask(inst.name, rrtype::kSrv);
  }
  for (auto& [key, host] : hosts_) {
    // One address of either family is enough; a host with only IPv4 is not asked for IPv6.
    if (!host.v4.empty() || !host.v6.empty() || !dueToAsk(host.asked, now, round)) continue;
    host.asked = now;
    ask(host.name, rrtype::kA);
    ask(host.name, rrtype::kAaaa);
  }
  return out;
}

std::vector<Record> Collector::knownAnswers(Clock::time_point now) const {
  std::vector<Record> out;
  std::set<std::string> named;  // one known answer per name, whichever sender came first
  for (const auto& [key, inst] : instances_) {
    if (!inst.handedOut) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - inst.ptrAt).count();
    // With a TTL of 120, an age of 59 s is listed with 61 s left and an age of 60 s is omitted.
    // The 64-bit product cannot overflow for a TTL of 32 bits.
    if (age < 0 || static_cast<std::uint64_t>(age) * 2 >= inst.ptrTtl) continue;
    // Comes after the age test, so that one sender's old record does not hide a fresher one of the
    // same name.
    if (!named.insert(nameKey(inst.name)).second) continue;
    const auto left = static_cast<std::uint32_t>(inst.ptrTtl - static_cast<std::uint32_t>(age));
    out.push_back({service_, rrtype::kPtr, kClassIn, false, left, Ptr{inst.name}});
  }
  return out;
}

}  // namespace tv::mdns
