// libcurl for the units that make HTTP requests (engine downloads, the hello to a phone): its
// start, once per process, and owners that give its handles back.
// initCurl is safe from any thread; a handle belongs to one thread at a time, as in libcurl.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace tv::platform {

// Starts libcurl the first time it is called; every later call returns at once. OpenSSL is
// started first without its exit-time clean-up, so that libcurl does not register one that runs
// while other threads still use it.
void initCurl();

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;
using CurlList = std::unique_ptr<curl_slist, CurlFree>;

}  // namespace tv::platform
