// libFuzzer target of the HTTP text readers: a response's header bytes cut
// into arbitrary pieces and fed to the header block (each ended block split
// into a request record's header map), and the same bytes as a request's
// header text cut into lines. A block never passes its cap, a status code
// is 0 or three digits, and no request line is empty or holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ds/ds_native.h"
#include "net/http_headers.h"
#include "services/async_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cap = 64 + static_cast<size_t>(data[0]) * 16;
  uint32_t seed = data[1] | 1u;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  // The record of the header map (no URL, no buffer), out of the list again.
  auto* record = new CAsyncEvent(nullptr, 0, nullptr, nullptr, nullptr, false);
  AsyncEvent_Unlink(record);
  HttpHeaderBlock block(cap);
  size_t at = 0;
  while (at < length) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(length - at, 1 + (seed >> 16) % 97);
    size_t taken = 0;
    while (taken < piece) {
      size_t used = 0;
      const HttpHeaderBlock::Result r = block.Feed(text + at + taken, piece - taken, &used);
      if (used == 0 && r != HttpHeaderBlock::Result::kTooLarge) abort();
      taken += used;
      if (block.Text().size() > cap) abort();
      const int32_t status = block.StatusCode();
      if (status != 0 && (status < 100 || status > 999)) abort();
      if (r == HttpHeaderBlock::Result::kBlockEnd) record->ParseResponseHeaders(block.Text().c_str());
      if (r == HttpHeaderBlock::Result::kTooLarge) break;
    }
    if (taken < piece) break;
    at += piece;
  }
  delete record;

  const std::string header_text(text, length);
  for (const std::string& line : Http_SplitHeaderLines(header_text.c_str())) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) abort();
  }
  (void)Http_StatusOfLine(text, length);
  return 0;
}
