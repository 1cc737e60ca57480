/*
 * Parses response headers piece by piece and cuts request headers into lines. Feed gathers bytes
 * into a partial line and passes each finished line to TakeLine, which restarts the kept text at a
 * status line and gets the code from Http_StatusOfLine. The partial line survives between calls,
 * so one object must see a response's pieces in order.
 */
#include "net/http_headers.h"

#include <cstring>

int32_t Http_StatusOfLine(const char* line, size_t size) {
  if (size < 5 || std::memcmp(line, "HTTP/", 5) != 0) return 0;
  size_t i = 5;
  while (i < size && line[i] != ' ') ++i;  // the version
  while (i < size && line[i] == ' ') ++i;
  int32_t code = 0;
  size_t digits = 0;
  // Up to four digits are read: "2000" counts four and fails the test for three below.
  while (i < size && digits < 4 && line[i] >= '0' && line[i] <= '9') {
    code = code * 10 + (line[i] - '0');
    ++digits;
    ++i;
  }
  if (digits != 3 || code < 100) return 0;
  if (i < size && line[i] != ' ' && line[i] != '\r' && line[i] != '\n') return 0;
  return code;
}

void HttpHeaderBlock::TakeLine() {
  if (line_.size() >= 5 && line_.compare(0, 5, "HTTP/") == 0) {
    text_.clear();
    status_line_ = true;
    status_ = Http_StatusOfLine(line_.data(), line_.size());
  }
  text_ += line_;
  line_.clear();
}

HttpHeaderBlock::Result HttpHeaderBlock::Feed(const char* data, size_t size, size_t* consumed) {
  *consumed = 0;
  if (too_large_) return Result::kTooLarge;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    line_.push_back(c);
    // The cap counts the unfinished line too, so a line that never ends cannot grow past it.
    if (text_.size() + line_.size() > cap_) {
      too_large_ = true;
      *consumed = i + 1;
      return Result::kTooLarge;
    }
    if (c != '\n') continue;
    // Tested before TakeLine, which empties line_.
    const bool blank = line_ == "\n" || line_ == "\r\n";
    TakeLine();
    if (blank) {
      *consumed = i + 1;
      return Result::kBlockEnd;
    }
  }
  *consumed = size;
  return Result::kMore;
}

std::vector<std::string> Http_SplitHeaderLines(const char* text) {
  std::vector<std::string> lines;
  if (text == nullptr) return lines;
  const char* p = text;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    if (end != p) lines.emplace_back(p, end);
    p = end;
    while (*p == '\r' || *p == '\n') ++p;
  }
  return lines;
}
