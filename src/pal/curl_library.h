// The HTTP transfer library's entry points the engine calls, opened at the
// first HTTP request (see system_library.h). The library brings the TLS
// library with it, so a run that makes no request loads neither.
//
// curl_easy_setopt, curl_easy_getinfo and curl_share_setopt take their value
// as a variadic argument: callers pass a long, a pointer, a curl_off_t or a
// function pointer exactly as the option names it.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "pal/system_library.h"

// clang-format off
#define PAL_CURL_ENTRIES(X) \
  X(curl_global_init) \
  X(curl_global_cleanup) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_setopt) \
  X(curl_easy_perform) \
  X(curl_easy_getinfo) \
  X(curl_easy_strerror) \
  X(curl_share_init) \
  X(curl_share_setopt) \
  X(curl_share_cleanup) \
  X(curl_share_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_url) \
  X(curl_url_cleanup) \
  X(curl_url_set) \
  X(curl_url_get) \
  X(curl_url_strerror) \
  X(curl_free)
// clang-format on

namespace pal {

struct CurlEntries {
  PAL_CURL_ENTRIES(PAL_SYSTEM_ENTRY)
};

// The table, the library opened and the table filled on the first call.
const CurlEntries& Curl();

}  // namespace pal
