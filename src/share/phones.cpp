#include "share/phones.h"

#include <algorithm>
#include <set>
#include <thread>

#include "base/thread.h"
#include "log/log.h"
#include "platform/net.h"

namespace tv {

namespace {

constexpr std::string_view kService = "_tavrune._tcp";
constexpr std::string_view kDomain = "local.";
constexpr auto kFresh = std::chrono::seconds(20);

}  // namespace

std::string unescapeBlanks(std::string_view presentation) {
  std::string out;
  out.reserve(presentation.size());
  for (std::size_t i = 0; i < presentation.size(); ++i) {
    const char c = presentation[i];
    if (c == '\\' && i + 1 < presentation.size()) {
      // An escape is a pair: its second character never starts another escape.
      if (presentation[i + 1] != ' ') out.push_back(c);
      out.push_back(presentation[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Phones::Phones(Options options) : options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return Clock::now(); };
  if (!options_.makeResolver) {
    options_.makeResolver = []() -> Result<std::unique_ptr<mdns::Browser>> {
      auto r = mdns::Resolver::make();
      if (!r) return fail(r.error());
      return std::unique_ptr<mdns::Browser>(std::move(*r));
    };
  }
}

void Phones::browse(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // A fault of one window (a refused thread, an exception from the resolver) is logged and
    // the loop tries again after the pause, as when no resolver can be made.
    try {
      if (window(stop)) continue;
    } catch (...) {
      logError("phone discovery: " + currentExceptionText());
    }
    pauseUntil(stop, Clock::now() + options_.retryPause);
  }
}

bool Phones::window(std::stop_token stop) {
  auto resolver = options_.makeResolver();
  if (!resolver) {
    reportFault(resolver.error());
    return false;
  }
  std::uint64_t number = 0;
  std::vector<std::pair<Clock::time_point, std::string>> kept;  // first sighting, instance
  {
    MutexLock lock(mu_);
    number = ++windows_;
    for (const auto& [key, seen] : seen_) {
      if (seen.window + 1 >= number) kept.emplace_back(seen.since, seen.instance);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keep;
  std::set<std::string_view> named;  // a name at two addresses is kept once, at its first place
  for (const auto& [since, instance] : kept) {
    if (named.insert(instance).second) keep.push_back(instance);
  }
  (*resolver)->keepRoomFor(std::move(keep));
  mdns::EntryQueue queue;
  auto consumer = startThread([this, &queue, number] { consume(queue, number); });
  if (!consumer) {
    logError("phone discovery: " + consumer.error().text());
    return false;
  }
  const auto deadline = Clock::now() + options_.window;
  // Closes the queue on every way out, so that the consumer ends before the queue goes.
  struct Closer {
    mdns::EntryQueue& q;
    ~Closer() { q.close(); }
  } closer{queue};
  // A browse that fails is only logged: the window still lasts until its deadline.
  if (auto browsed = (*resolver)->browse(kService, kDomain, deadline, stop, queue); !browsed) {
    reportFault(browsed.error());
  } else {
    lastFault_.clear();
  }
  pauseUntil(stop, deadline);
  return true;
}

void Phones::reportFault(const Error& e) {
  std::string text = e.text();
  if (text == lastFault_) return;
  logEvent("discovery", "phone discovery: " + text);
  lastFault_ = std::move(text);
}

void Phones::consume(mdns::EntryQueue& queue, std::uint64_t window) {
  try {
    while (auto entry = queue.take()) {
      if (entry->ipv4.empty()) continue;
      Phone phone{unescapeBlanks(entry->instance), platform::formatIpv4(entry->ipv4.front()), entry->port};
      const auto now = options_.now();
      PhoneSeen seen{std::move(phone), now, now, window, std::move(entry->instance)};
      MutexLock lock(mu_);
      recordLocked(std::move(seen));
    }
  } catch (...) {
    // The browser's hand-outs wait at most until the window's deadline, so it goes on alone.
    logError("phone discovery: " + currentExceptionText());
  }
}

void Phones::recordLocked(PhoneSeen seen) {
  // Ageing here keeps the table small while nobody lists it; once a second is often enough.
  if (!agedAt_ || seen.at - *agedAt_ >= std::chrono::seconds(1) || seen.at < *agedAt_) {
    ageLocked(seen.at);
    agedAt_ = seen.at;
  }
  Key key{seen.phone.name, seen.phone.host};
  // The name at other addresses: each was left for this one unless it was seen in this window
  // or the one before, in which case two devices claim the name and both stay.
  for (auto it = seen_.lower_bound({key.first, ""}); it != seen_.end() && it->first.first == key.first;) {
    if (it->first.second != key.second && it->second.window + 1 < seen.window) {
      it = seen_.erase(it);
      ++generation_;
    } else {
      ++it;
    }
  }
  if (auto it = seen_.find(key); it != seen_.end()) {
    seen.since = it->second.since;
    it->second = std::move(seen);
    return;
  }
  if (seen_.size() >= options_.maxPhones) {
    auto oldest = std::min_element(seen_.begin(), seen_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    if (oldest != seen_.end()) seen_.erase(oldest);
  }
  seen_.emplace(std::move(key), std::move(seen));
  ++generation_;
}

void Phones::ageLocked(Clock::time_point now) {
  const auto before = seen_.size();
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.at > kFresh; });
  if (seen_.size() != before) ++generation_;
}

std::vector<Phone> Phones::list() {
  std::vector<Phone> out;
  MutexLock lock(mu_);
  ageLocked(options_.now());
  out.reserve(seen_.size());
  for (const auto& [key, seen] : seen_) out.push_back(seen.phone);  // the map orders by byte
  return out;
}

std::uint64_t Phones::generation() {
  MutexLock lock(mu_);
  ageLocked(options_.now());
  return generation_;
}

std::vector<Phone> Phones::named(std::string_view name, std::string_view host) {
  std::vector<Phone> out;
  for (auto& p : list()) {
    if (p.name == name && (host.empty() || p.host == host)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tv
