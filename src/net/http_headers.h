// The text side of HTTP transfers: the header block of a response, gathered
// from the pieces the transfer library hands over, and the lines of a
// request's header text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One response's header block. Each status line ("HTTP/...") starts a new
// block, so interim (1xx) and redirect blocks are dropped and the block kept
// is the last one's. Pieces may end anywhere, also inside a line.
class HttpHeaderBlock {
 public:
  enum class Result {
    kMore,      // the block goes on
    kBlockEnd,  // its blank line arrived
    kTooLarge,  // the block passed the cap: nothing more is taken
  };

  explicit HttpHeaderBlock(size_t cap) : cap_(cap) {}

  // Takes bytes up to and including the first blank line that ends a block
  // (*consumed tells how many; the rest belongs to what follows).
  Result Feed(const char* data, size_t size, size_t* consumed);

  // The block's lines, status line first, each ending in CR LF as sent.
  const std::string& Text() const { return text_; }
  // The status line's code (0 when there is none or it is not a number of
  // three digits from 100).
  int32_t StatusCode() const { return status_; }
  // Whether a status line has arrived.
  bool HasStatusLine() const { return status_line_; }

 private:
  void TakeLine();

  std::string text_;
  std::string line_;
  size_t cap_;
  int32_t status_ = 0;
  bool status_line_ = false;
  bool too_large_ = false;
};

// The status code of a status line ("HTTP/1.1 404 Not Found" -> 404); 0 when
// the line is not one (its code three digits, 100 or more).
int32_t Http_StatusOfLine(const char* line, size_t size);

// A request's header text cut into its lines: at every CR and LF, empty
// lines left out. A lone CR or LF ends a line too, so no line holds one.
std::vector<std::string> Http_SplitHeaderLines(const char* text);
