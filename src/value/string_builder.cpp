// The growable text buffer.
#include "value/string_builder.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"

// Returns the write position at the current length, with room for n bytes plus a terminator. The
// length and the terminator are left to the caller, and a later growth or free makes the pointer
// stale. On a failed allocation the old block stays intact.
char* StringBuilder_Reserve(StringBuilder* builder, size_t n) {
  if (builder == nullptr) return nullptr;
  const size_t c = builder->capacity;
  const size_t l = builder->length;
  // Room for the n bytes and the terminating zero that follows them.
  if (c < l + 1 || c - l - 1 < n) {
    // Grows by half: capacity 24, length 20 and n 10 give 36. With n 100, 36 is below the 121
    // needed, so the next step gives 180.
    size_t grown = (c != 0 ? c : n) * 3 / 2;
    if (grown < n + l + 1) grown = (n + l) * 3 / 2;
    // Rounding down can still fall short for tiny sizes: an empty builder with n 1 gets 1 twice,
    // but needs 2.
    if (grown < n + l + 1) grown = n + l + 1;
    auto* block = static_cast<char*>(MemoryManager::Alloc(grown, __FILE__, __LINE__, true));
    if (block == nullptr) return nullptr;
    if (builder->data != nullptr) std::memcpy(block, builder->data, c);
    MemoryManager::Free(builder->data);
    builder->data = block;
    builder->capacity = grown;
  }
  return builder->data + l;
}

void StringBuilder_AppendBytes(StringBuilder* builder, const char* bytes, size_t n) {
  char* at = StringBuilder_Reserve(builder, n);
  if (at == nullptr) return;
  if (n > 0) std::memcpy(at, bytes, n);
  builder->length += n;
  builder->data[builder->length] = '\0';
}

void StringBuilder_Append(StringBuilder* builder, const char* text) {
  if (text == nullptr) return;
  StringBuilder_AppendBytes(builder, text, std::strlen(text));
}

void StringBuilder_VPrintf(StringBuilder* builder, const char* format, va_list args) {
  if (builder == nullptr || format == nullptr) return;
  const size_t format_length = std::strlen(format);
  if (StringBuilder_Reserve(builder, format_length > 16 ? format_length : 16) == nullptr) return;
  builder->data[builder->length] = '\0';
  for (;;) {
    const size_t room = builder->capacity - builder->length;  // with the terminator
    va_list copy;
    // Formatting consumes the argument list, and a second pass may need it again.
    va_copy(copy, args);
    const int written = std::vsnprintf(builder->data + builder->length, room, format, copy);
    va_end(copy);
    if (written < 0) {
      // The formatter cannot format this at all: growing would not help.
      builder->data[builder->length] = '\0';
      return;
    }
    // The count excludes the terminator, so written equal to room means the text was cut.
    if (static_cast<size_t>(written) < room) {
      builder->length += static_cast<size_t>(written);
      return;
    }
    // The exact size is known: make room for it (and its terminator).
    builder->data[builder->length] = '\0';
    // If this fails, the length is unchanged and the partial output stays cut off.
    if (StringBuilder_Reserve(builder, static_cast<size_t>(written)) == nullptr) return;
  }
}

void StringBuilder_Printf(StringBuilder* builder, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StringBuilder_VPrintf(builder, format, args);
  va_end(args);
}

// The pointer is borrowed from the builder; without a block it is an empty text, not null.
const char* StringBuilder_Text(const StringBuilder* builder) {
  return builder != nullptr && builder->data != nullptr ? builder->data : "";
}

// The zeroed fields let the builder be filled again.
void StringBuilder_Free(StringBuilder* builder) {
  if (builder == nullptr) return;
  MemoryManager::Free(builder->data);
  builder->data = nullptr;
  builder->capacity = 0;
  builder->length = 0;
}
