// A console with the interface of the debug consoles whose output is
// collected into one growing text instead of being written out. The runtime
// error reporter and the unhandled-exception report build their texts in one.
//
// Every line is formatted into one scratch buffer of 16,384 bytes shared by
// all capture consoles (a longer line is cut to 16,383 bytes), then appended.
// When the text and the line leave fewer than 2 free bytes, the capacity
// grows by the line's length + 1024 first.
//
// Main thread only (the scratch buffer is unguarded).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/console.h"

class TextCaptureConsole final : public ConsoleBase {
 public:
  static constexpr uint32_t kInitialCapacity = 102400;
  static constexpr uint32_t kScratchSize = 16384;

  // Capacity 102,400 bytes, the empty text. When the text cannot be
  // allocated the console stays empty and drops its lines.
  TextCaptureConsole();
  ~TextCaptureConsole() override;
  TextCaptureConsole(const TextCaptureConsole&) = delete;
  TextCaptureConsole& operator=(const TextCaptureConsole&) = delete;

  bool IsAvailable() override { return true; }
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // The same with a va_list; returns the appended part inside the text (null
  // when nothing could be appended). The pointer is valid until the next
  // append.
  const char* OutputV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // Appends one text as it is (no formatting; cut like a formatted line).
  const char* Append(const char* text);

  // The collected text (never null).
  const char* Text() const { return text_ != nullptr ? text_ : ""; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  // The text becomes empty; the capacity stays.
  void Reset();
  // Hands the collected text over (a memory-manager block the caller frees);
  // the console is empty with no storage afterwards.
  char* Release();

 private:
  const char* AppendFormatted(uint32_t added);

  uint32_t capacity_ = 0;
  char* text_ = nullptr;
  uint32_t length_ = 0;  // cached strlen(text_)
};
