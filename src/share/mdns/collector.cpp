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
  if (cacheFlush) std::erase_if(list, [&](const auto& a) { return a.at < now - 1s; });
  for (auto& a : list) {
    if (a.bytes == bytes) {
      a.at = now;
      return;
    }
  }
  if (list.size() < Collector::kMaxAddresses) list.push_back({bytes, now});
}

bool dueToAsk(const std::optional<Collector::Clock::time_point>& asked, Collector::Clock::time_point now,
              bool round) {
  return round || !asked || now - *asked >= 1s;
}

}  // namespace

void Collector::add(const Message& m, Clock::time_point now) {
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
    if (const auto* p = std::get_if<Ptr>(&r.data)) addPtr(r, *p, now);
  });
  each([&](const Record& r) {
    if (const auto* s = std::get_if<Srv>(&r.data)) addSrv(r, *s);
  });
  dropUnusedHosts();
  each([&](const Record& r) {
    if (r.type == rrtype::kA || r.type == rrtype::kAaaa) addAddress(r, now);
  });
}

void Collector::addPtr(const Record& r, const Ptr& p, Clock::time_point now) {
  // A service instance is named <Instance>.<Service>.<Domain>: exactly one label in front.
  if (!sameName(r.name, service_) || p.target.size() != service_.size() + 1 ||
      !endsWith(p.target, service_)) {
    return;
  }
  const std::string key = nameKey(p.target);
  if (r.ttl == 0) {
    instances_.erase(key);
    return;
  }
  auto it = instances_.find(key);
  if (it == instances_.end()) {
    if (instances_.size() >= kMaxInstances) return;
    it = instances_.emplace(key, Instance{}).first;
    it->second.name = p.target;
  }
  it->second.ptrTtl = r.ttl;
  it->second.ptrAt = now;
}

void Collector::addSrv(const Record& r, const Srv& s) {
  auto it = instances_.find(nameKey(r.name));
  if (it == instances_.end()) return;
  if (r.ttl == 0) {
    it->second.srv.reset();
    return;
  }
  it->second.srv = s;
  const std::string hostKey = nameKey(s.target);
  if (!hosts_.contains(hostKey)) hosts_.emplace(hostKey, Host{s.target, {}, {}, {}});
}

void Collector::addAddress(const Record& r, Clock::time_point now) {
  auto it = hosts_.find(nameKey(r.name));
  if (it == hosts_.end()) return;
  Host& h = it->second;
  if (const auto* a = std::get_if<A>(&r.data)) {
    if (r.ttl == 0) return forget(h.v4, a->address);
    remember(h.v4, a->address, r.cacheFlush, now);
  } else if (const auto* a6 = std::get_if<Aaaa>(&r.data)) {
    if (r.ttl == 0) return forget(h.v6, a6->address);
    remember(h.v6, a6->address, r.cacheFlush, now);
  }
}

// Hosts are kept only while an instance points at them, which bounds their number by the
// number of instances.
void Collector::dropUnusedHosts() {
  std::erase_if(hosts_, [&](const auto& kv) {
    for (const auto& [key, inst] : instances_) {
      if (inst.srv && nameKey(inst.srv->target) == kv.first) return false;
    }
    return true;
  });
}

std::vector<ServiceEntry> Collector::takeChanged() {
  std::vector<ServiceEntry> out;
  for (auto& [key, inst] : instances_) {
    if (!inst.srv) continue;
    auto h = hosts_.find(nameKey(inst.srv->target));
    if (h == hosts_.end() || (h->second.v4.empty() && h->second.v6.empty())) continue;
    ServiceEntry e;
    e.instance = presentationLabel(inst.name.front());
    e.port = inst.srv->port;
    for (const auto& a : h->second.v4) e.ipv4.push_back(a.bytes);
    for (const auto& a : h->second.v6) e.ipv6.push_back(a.bytes);
    if (inst.handedOut == e) continue;
    inst.handedOut = e;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Question> Collector::questions(Clock::time_point now, bool round) {
  std::vector<Question> out;
  if (round) out.push_back({service_, rrtype::kPtr, kClassIn, false});
  for (auto& [key, inst] : instances_) {
    if (inst.srv || !dueToAsk(inst.srvAsked, now, round)) continue;
    inst.srvAsked = now;
    out.push_back({inst.name, rrtype::kSrv, kClassIn, false});
  }
  for (auto& [key, host] : hosts_) {
    if (!host.v4.empty() || !host.v6.empty() || !dueToAsk(host.asked, now, round)) continue;
    host.asked = now;
    out.push_back({host.name, rrtype::kA, kClassIn, false});
    out.push_back({host.name, rrtype::kAaaa, kClassIn, false});
  }
  return out;
}

std::vector<Record> Collector::knownAnswers(Clock::time_point now) const {
  std::vector<Record> out;
  for (const auto& [key, inst] : instances_) {
    if (!inst.handedOut) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - inst.ptrAt).count();
    if (age < 0 || static_cast<std::uint64_t>(age) * 2 >= inst.ptrTtl) continue;
    const auto left = static_cast<std::uint32_t>(inst.ptrTtl - static_cast<std::uint32_t>(age));
    out.push_back({service_, rrtype::kPtr, kClassIn, false, left, Ptr{inst.name}});
  }
  return out;
}

}  // namespace tv::mdns
