/*
 * Opens libcurl on first use and shares one function table.
 */
#include "pal/curl_library.h"

namespace pal {

const CurlEntries& Curl() {
  static const CurlEntries table = PAL_SYSTEM_LOAD(CurlEntries, PAL_CURL_ENTRIES, "libcurl.so.4");
  return table;
}

}  // namespace pal
