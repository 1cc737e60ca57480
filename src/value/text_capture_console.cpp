/*
 * Collects console output in one heap text. Formatted lines and plain texts both pass through the
 * shared scratch buffer, and AppendFormatted then copies them to the end of the text, growing it
 * first when needed.
 */
#include "value/text_capture_console.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"

namespace {
// The one formatting buffer of every capture console (main thread only).
char g_scratch[TextCaptureConsole::kScratchSize];
}  // namespace

TextCaptureConsole::TextCaptureConsole() {
  text_ = static_cast<char*>(MemoryManager::Alloc(kInitialCapacity, __FILE__, __LINE__, false));
  if (text_ != nullptr) {
    capacity_ = kInitialCapacity;
    text_[0] = '\0';
  }
}

TextCaptureConsole::~TextCaptureConsole() { MemoryManager::Free(text_); }

void TextCaptureConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputV(format, args);
  va_end(args);
}

const char* TextCaptureConsole::OutputV(const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  const int n = std::vsnprintf(g_scratch, sizeof(g_scratch), format, args);
  if (n < 0) return nullptr;
  // vsnprintf returns the length the whole line would have had, so a result of 20,000 counts as
  // the 16,383 bytes really stored.
  const uint32_t added =
      static_cast<uint32_t>(n) < kScratchSize ? static_cast<uint32_t>(n) : kScratchSize - 1;
  return AppendFormatted(added);
}

const char* TextCaptureConsole::Append(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  const uint32_t added = n < kScratchSize ? static_cast<uint32_t>(n) : kScratchSize - 1;
  // Copying to the scratch buffer first lets the text be part of this console's own text, which
  // the Realloc in AppendFormatted may move.
  std::memmove(g_scratch, text, added);
  g_scratch[added] = '\0';
  return AppendFormatted(added);
}

const char* TextCaptureConsole::AppendFormatted(uint32_t added) {
  if (text_ == nullptr) return nullptr;
  // With capacity 102,400 and length 102,000, a line of 397 bytes still fits, while 398 grows the
  // capacity to 103,822. The 64-bit sum cannot wrap.
  if (uint64_t{length_} + added + 2 >= capacity_) {
    const uint32_t grown = capacity_ + added + 1024;
    char* bigger = static_cast<char*>(MemoryManager::Realloc(text_, grown));
    if (bigger == nullptr) return nullptr;  // the line is dropped; the text stays
    text_ = bigger;
    capacity_ = grown;
  }
  char* at = text_ + length_;
  std::memcpy(at, g_scratch, added);
  at[added] = '\0';
  length_ += added;
  return at;
}

void TextCaptureConsole::Reset() {
  if (text_ != nullptr) text_[0] = '\0';
  length_ = 0;
}

// Nothing allocates a new text afterwards, so later lines are dropped.
char* TextCaptureConsole::Release() {
  char* text = text_;
  text_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return text;
}
