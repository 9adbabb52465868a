/*
 * Starts OpenSSL before libcurl, once per process; threads that call meanwhile wait until both are
 * up.
 */
#include "platform/curl/curl_easy.h"

#include <mutex>

#include "platform/sha256.h"

namespace tv::platform {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    initCrypto();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace tv::platform
