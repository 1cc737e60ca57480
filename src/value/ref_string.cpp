#include "value/ref_string.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "core/mutex.h"
#include "value/convert.h"
#include "value/error.h"

namespace {

// The string lock: one critical section for every release, created on first
// use and never destroyed (releases may come late in the process's exit).
Mutex& StringLock() {
  static Mutex* lock = Mutex_NewLasting();
  return *lock;
}

// The text of constant empty strings; never written, never freed.
char s_emptyText[1] = {'\0'};

char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

RefString* NewRecord() {
  return static_cast<RefString*>(MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, true));
}

}  // namespace

namespace {

// A record holds at most INT32_MAX - 1 bytes: a longer length would be stored
// negative, and the record would pass for a constant that never frees its
// text.
bool FitsRecord(size_t length) { return length < static_cast<size_t>(INT32_MAX); }

// Fills a record with a copy of the text's `length` bytes; a text too long
// for a record, or one that could not be copied (the memory manager has
// already reported that), reads as absent.
void FillRecord(RefString* record, const char* text, size_t length) {
  record->count = 1;
  record->text = FitsRecord(length) ? CopyText(text, length) : nullptr;
  record->length = record->text != nullptr ? static_cast<int32_t>(length) : 0;
}

}  // namespace

void RefString_Create(RefString* record, const char* text) {
  if (text == nullptr) {
    record->count = 1;
    record->text = nullptr;
    record->length = 0;
    return;
  }
  FillRecord(record, text, std::strlen(text));
}

void RefString_Alloc(RefString* record, int32_t length) {
  // A negative length would turn the record into a constant that leaks its
  // text: it gives an empty text instead.
  if (length < 0) length = 0;
  record->count = 1;
  record->text = static_cast<char*>(
      MemoryManager::Alloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__, false));
  if (record->text == nullptr) {
    record->length = 0;
    return;
  }
  record->text[length] = '\0';
  record->length = length;
}

RefString* RefString_AddRef(RefString* record) {
  if (record != nullptr) ++record->count;
  return record;
}

void RefString_Release(RefString* record) {
  if (record == nullptr) return;
  MutexGuard guard(StringLock());
  if (--record->count == 0) {
    if (record->length >= 0 && record->text != nullptr) MemoryManager::Free(record->text);
    record->text = nullptr;
    record->length = 0;
    MemoryManager::Free(record);
  }
}

RefString* RefString_New(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // Raised before anything is made, so an error that unwinds leaks nothing;
  // when it returns, the string's text is absent.
  if (!FitsRecord(length)) Error_Raise("a string of %zu bytes is too long", length);
  RefString* record = NewRecord();
  if (record == nullptr) return nullptr;
  if (text == nullptr) {
    RefString_Create(record, nullptr);
  } else {
    FillRecord(record, text, length);
  }
  return record;
}

void RValue_SetString(RValue* v, const char* text) {
  // The text may belong to the value's own record: copy before releasing.
  RefString* record = RefString_New(text);
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  v->pRefString = record;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

void RValue_InitString(RValue* v, const char* text) {
  v->pRefString = RefString_New(text);
  v->kind = VALUE_STRING;
}

void RValue_InitEmptyConstString(RValue* v) {
  RefString* record = NewRecord();
  if (record != nullptr) {
    record->text = s_emptyText;
    record->count = 1;
    record->length = INT32_MIN;
  }
  v->pRefString = record;
  v->kind = VALUE_STRING;
}

namespace {

// A new record for a value from a given one. A constant record's text is
// shared; a counted record's text is copied, because its last release frees it
// while this record would still point at it. The new record has one holder
// (the value), so its own last release frees it.
RefString* RecordFrom(const RefString* record) {
  if (record == nullptr) return nullptr;
  if (record->length >= 0) return RefString_New(record->text);
  RefString* copy = NewRecord();
  if (copy == nullptr) return nullptr;
  copy->text = record->text;
  copy->count = 1;
  copy->length = record->length;
  return copy;
}

}  // namespace

void RValue_SetStringRecord(RValue* v, const RefString* record) {
  RefString* copy = RecordFrom(record);
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  v->pRefString = copy;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

void RValue_InitStringRecord(RValue* v, const RefString* record) {
  v->pRefString = RecordFrom(record);
  v->kind = VALUE_STRING;
}

const char* RValue_GetStringOrEmpty(const RValue* v) {
  if ((v->kind & KIND_MASK) != VALUE_STRING) return "";
  return RefString_Text(v->pRefString);
}

char* String_Duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  return CopyText(text, std::strlen(text));
}

char* String_Concat(const char* first, const char* second) {
  if (first == nullptr && second == nullptr) return nullptr;
  const size_t a = first != nullptr ? std::strlen(first) : 0;
  const size_t b = second != nullptr ? std::strlen(second) : 0;
  char* text = static_cast<char*>(MemoryManager::Alloc(a + b + 1, __FILE__, __LINE__, false));
  if (text == nullptr) return nullptr;
  if (a != 0) std::memcpy(text, first, a);
  if (b != 0) std::memcpy(text + a, second, b);
  text[a + b] = '\0';
  return text;
}

size_t String_BoundedLength(const char* bytes, size_t n) {
  if (bytes == nullptr) return 0;
  const void* zero = std::memchr(bytes, 0, n);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : n;
}

void RValue_RepeatString(RValue* countAndResult, const RValue* str) {
  const int32_t count = RValue_ToInt32(countAndResult);
  const char* text = nullptr;
  if ((str->kind & KIND_MASK) == VALUE_STRING && str->pRefString != nullptr) {
    text = str->pRefString->text;
  }
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  if (count <= 0 || text == nullptr) {
    RValue_SetString(countAndResult, "");
    return;
  }
  if (length != 0 && static_cast<uint64_t>(length) * static_cast<uint64_t>(count) >= 0x7FFFFFFFull) {
    Error_Raise("string_repeat: resulting string is too long");
    RValue_SetString(countAndResult, "");
    return;
  }
  const size_t total = length * static_cast<size_t>(count);
  RefString* record = NewRecord();
  if (record != nullptr) {
    RefString_Alloc(record, static_cast<int32_t>(total));
    if (record->text != nullptr) {
      for (int32_t i = 0; i < count && length != 0; ++i) std::memcpy(record->text + length * i, text, length);
    }
  }
  if (RValue_IsRefKind(countAndResult->kind)) RValue_Free(countAndResult);
  countAndResult->pRefString = record;
  countAndResult->flags = 0;
  countAndResult->kind = VALUE_STRING;
}

uint32_t Utf8_Decode(const char* text, const char* end, int* used) {
  if (text == nullptr || text >= end) {
    *used = 0;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = p[0];
  int extra;
  uint32_t cp;
  if (lead < 0x80) {
    *used = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    // A continuation byte or 0xF8..0xFF as lead: one byte.
    *used = 1;
    return lead;
  }
  if (end - text <= extra) {
    *used = 1;
    return lead;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *used = 1;
      return lead;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *used = extra + 1;
  return cp;
}
