// SayHello: the POST that tells a phone where to fetch an offer.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/json_writer.h"
#include "http/message.h"
#include "share/local_ip.h"
#include "share/sharer.h"

namespace tv {

namespace {

// The whole exchange (connect, send, the answer's head) must end within this time.
constexpr long kHelloTimeoutMs = 10000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the header callback learns: whether the head of the final answer (not a 1xx) has ended,
// after which the body is refused unread.
struct Exchange {
  int lastStatus = 0;
  bool headDone = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos && blank + 4 <= line.size()) {
      int code = 0;
      for (char c : line.substr(blank + 1, 3)) code = code * 10 + (c - '0');
      ex.lastStatus = code;
    }
  } else if ((line == "\r\n" || line == "\n") && ex.lastStatus >= 200) {
    ex.headDone = true;
  }
  return size * n;
}

// The answer's body is never read: refusing the first piece ends the transfer at once.
size_t onBody(char*, size_t, size_t, void*) { return 0; }

std::string hostPort(std::string_view host, int port) {
  const std::string p = std::to_string(port);
  return host.find(':') == std::string_view::npos ? std::string(host) + ":" + p : "[" + std::string(host) + "]:" + p;
}

}  // namespace

Status Sharer::SayHello(std::string_view name, std::string_view host, int port, std::string_view code) const {
  std::string local = localIPFor(host);
  if (local.empty()) local = BestLocalIP();

  JsonWriter w;
  w.beginObject();
  w.key("computer").string(computer_);
  w.key("url").string(URL(code, local));
  w.key("version").integer(1);
  w.endObject();
  const std::string body = w.take();
  const std::string target = "http://" + hostPort(host, port) + "/hello";

  initCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  // The name goes into the text as it is, not through a format: a phone may be called "100%wifi".
  const std::string unreachable = "couldn't reach " + std::string(name) + ": ";
  if (!curl) return fail(unreachable + "curl_easy_init failed");
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  char errbuf[CURL_ERROR_SIZE] = {};
  Exchange ex;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kHelloTimeoutMs);
  // The phone is on the LAN: a proxy from the environment would carry its address elsewhere.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Signals cannot be used for time limits on a thread of a multi-threaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);

  const CURLcode rc = curl_easy_perform(c);
  // A refused body after a complete head is the normal end of an answer that has one.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.headDone)) {
    const std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail(unreachable + reason);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 202) return {};
  const int s = static_cast<int>(status);
  return fail(std::string(name) + " answered " + std::to_string(s) + " " + http::statusText(s));
}

}  // namespace tv
