// sayHello: the POST that tells a phone where to fetch an offer.

#include <memory>

#include "base/json_writer.h"
#include "http/message.h"
#include "platform/curl/curl_easy.h"
#include "platform/digest.h"
#include "share/local_ip.h"
#include "share/sharer.h"

namespace tv {

namespace {

// Whether the head of the final answer (not a 1xx) has ended; the body is refused after it.
struct Exchange {
  CURL* curl = nullptr;
  bool headDone = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  long status = 0;
  if ((line == "\r\n" || line == "\n") && curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 200) {
    ex.headDone = true;
  }
  return size * n;
}

// The answer's body is never read: refusing the first piece ends the transfer at once.
size_t onBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Status Sharer::sayHello(std::string_view name, std::string_view host, int port, std::string_view code) const {
  std::string local = localIpFor(host);
  if (local.empty()) local = bestLocalIp();

  JsonWriter w;
  w.beginObject();
  w.key("computer").string(computer_);
  w.key("url").string(url(code, local));
  w.key("version").integer(1);
  w.endObject();
  const std::string body = w.take();
  const std::string target = "http://" + joinHostPort(host, port) + "/hello";

  platform::initCurl();
  platform::CurlHandle curl(curl_easy_init());
  // The name goes into the text as it is, not through a format: a phone may be called "100%wifi".
  const std::string unreachable = "couldn't reach " + std::string(name) + ": ";
  if (!curl) return fail(unreachable + "curl_easy_init failed");
  platform::CurlList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" for a long computer name: the phone owes no interim answer.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  Exchange ex{c};
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(helloTimeout_.count()));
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
