#include "installer/download.h"

#include <memory>
#include <optional>

#include "base/hex.h"
#include "base/reason_phrase.h"
#include "platform/curl/curl_easy.h"
#include "platform/digest.h"
#include "platform/file_writer.h"
#include "platform/sha256.h"

namespace tv {

namespace {

constexpr long kPieceBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;
// Left to us by the design, and chosen so that a dead network fails the job rather than
// keep it "downloading" for ever (a request is ignored while it is): a connection must be
// made within a minute, and a transfer that moves nothing for five minutes is given up.
constexpr long kConnectTimeoutSec = 60;
constexpr long kStallSec = 300;

struct Transfer {
  CURL* curl = nullptr;
  const std::filesystem::path* dest = nullptr;
  const FetchProgress* progress = nullptr;
  std::stop_token stop;
  platform::Sha256 md;
  std::optional<platform::FileWriter> out;
  std::int64_t received = 0;
  std::optional<Error> localError;  // creating or writing dest failed
  long refusedStatus = 0;           // the answer was not 200; its body was refused
  bool cancelled = false;
};

// The final answer's body, piece by piece (libcurl passes no bodies of redirects it follows).
// Its status is known by the first piece, so nothing is created for an answer other than 200.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.stop.stop_requested()) {
    t.cancelled = true;
    return n == 0 ? 1 : 0;  // anything but n fails the transfer
  }
  if (!t.out) {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      t.refusedStatus = code;
      return n == 0 ? 1 : 0;
    }
    auto created = platform::FileWriter::create(*t.dest);
    if (!created) {
      t.localError = created.error();
      return n == 0 ? 1 : 0;
    }
    t.out.emplace(std::move(*created));
  }
  if (n == 0) return 0;
  if (auto w = t.out->write(std::string_view(data, n)); !w) {
    t.localError = w.error();
    return 0;
  }
  t.md.update(std::string_view(data, n));
  t.received += static_cast<std::int64_t>(n);
  if (*t.progress) (*t.progress)(t.received);
  return n;
}

int onTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.stop.stop_requested()) return 0;
  t.cancelled = true;
  return 1;
}

std::string finishDigest(platform::Sha256& md) {
  const auto bytes = md.finish();
  return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string httpStatusText(long code) {
  std::string text = std::to_string(code);
  if (const std::string_view reason = reasonPhrase(code); !reason.empty()) text.append(" ").append(reason);
  return text;
}

Status fetch(std::stop_token stop, const std::string& url, const std::filesystem::path& dest, std::string_view sha256,
             const FetchProgress& progress) {
  if (stop.stop_requested()) return fail(Error::cancelled());
  platform::initCurl();
  platform::CurlHandle curl(curl_easy_init());
  if (!curl) return fail("curl_easy_init failed");
  CURL* c = curl.get();

  Transfer t;
  t.curl = c;
  t.dest = &dest;
  t.progress = &progress;
  t.stop = stop;

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "TavrunePC/1.0");
  // A file:// or other scheme, given or reached by a redirect, could read local files or talk
  // to things that are not web servers.
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85 replaced the bit masks by names
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kPieceBytes);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSec);
  // Signals cannot serve time limits on a thread of a multi-threaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
#ifdef _WIN32
  // Trust the certificates of the Windows store, whichever TLS library curl was built with.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);

  // Every way out below closes dest; a close error matters only when all else went well.
  if (t.localError) return fail(*t.localError);
  if (t.cancelled) return fail(Error::cancelled());
  if (t.refusedStatus != 0) return fail("the server answered " + httpStatusText(t.refusedStatus));
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  if (code != 200) return fail("the server answered " + httpStatusText(code));
  if (!t.out) {
    // An empty body: no piece arrived to create the file.
    auto created = platform::FileWriter::create(dest);
    if (!created) return fail(created.error());
    t.out.emplace(std::move(*created));
  }
  if (auto closed = t.out->close(); !closed) return closed;

  const std::string got = finishDigest(t.md);
  if (got != sha256) return fail("the file was damaged on the way (checksum " + got.substr(0, 12) + "\u2026)");
  return {};
}

}  // namespace tv
