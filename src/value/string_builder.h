// A growable text buffer: a memory-manager block, its capacity and the
// number of bytes written. Its writers keep a zero byte after the written
// bytes, so the data is always a terminated text once anything was written.
// The buffer belongs to its caller, which frees it (StringBuilder_Free), also
// on an exception path (StringBuilderScope).
#pragma once

#include <cstdarg>
#include <cstddef>

struct StringBuilder {
  char* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
};

// Makes room for n more bytes and their terminating zero; returns the write
// position (data + length), or null when the memory ran out (reported by the
// memory manager). The caller writes its bytes there and adds their count to
// the length. Growth: half again the capacity (or n when empty), raised to
// half again the needed size when that is not enough.
char* StringBuilder_Reserve(StringBuilder* builder, size_t n);
// Appends the text and keeps the terminating zero (null appends nothing).
void StringBuilder_Append(StringBuilder* builder, const char* text);
// Appends n bytes and keeps the terminating zero.
void StringBuilder_AppendBytes(StringBuilder* builder, const char* bytes, size_t n);
// Appends printf-style formatted text and keeps the terminating zero. The
// storage grows only when the formatted text and its zero do not fit the
// free part; a formatter failure (an encoding error) appends nothing.
void StringBuilder_Printf(StringBuilder* builder, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StringBuilder_VPrintf(StringBuilder* builder, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
// The text so far ("" when nothing was written).
const char* StringBuilder_Text(const StringBuilder* builder);
// Frees the data; data null, capacity and length 0.
void StringBuilder_Free(StringBuilder* builder);

// Frees the buffer when the scope ends.
class StringBuilderScope {
 public:
  explicit StringBuilderScope(StringBuilder* builder) : builder_(builder) {}
  ~StringBuilderScope() { StringBuilder_Free(builder_); }
  StringBuilderScope(const StringBuilderScope&) = delete;
  StringBuilderScope& operator=(const StringBuilderScope&) = delete;

 private:
  StringBuilder* builder_;
};
