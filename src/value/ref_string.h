// Reference-counted strings: the immutable, shared text behind every string
// value, and the plain text helpers the value code uses.
//
// A string value (kind 1) holds exactly one reference to its record; a null
// record is a valid string value whose text is absent. A record whose length is
// negative is a constant: it does not own its text and never frees it.
// Taking a reference is a plain increment (main thread); releases are
// serialised by the string lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value/rvalue.h"

struct RefString {
  char* text;      // zero-terminated UTF-8, or null
  int32_t count;   // holders of the record
  int32_t length;  // bytes without the terminator; negative: constant text
};

// Fills a record: a new copy of the text, its length, count 1. A null text,
// and a text of INT32_MAX bytes or more, give a null text and length 0.
void RefString_Create(RefString* record, const char* text);
// Fills a record with an uninitialised owned text of length + 1 bytes (the
// terminator is written), the length and count 1.
void RefString_Alloc(RefString* record, int32_t length);
// Adds one to the count (null does nothing); returns the record.
RefString* RefString_AddRef(RefString* record);
// Drops one reference under the string lock; the last one frees the text
// (unless constant) and the record.
void RefString_Release(RefString* record);
// A new record from the memory manager made as by RefString_Create; null when
// it cannot be allocated. A text too long for a record raises "a string of
// %zu bytes is too long" first.
RefString* RefString_New(const char* text);
// The record's text, "" for a null record or a null text.
inline const char* RefString_Text(const RefString* record) {
  return (record != nullptr && record->text != nullptr) ? record->text : "";
}
// The length of RefString_Text(record): the stored length of an owned text
// (every record's bytes stop at its first zero), the text's own for a
// constant one.
inline size_t RefString_TextLength(const RefString* record) {
  if (record == nullptr || record->text == nullptr) return 0;
  return record->length >= 0 ? static_cast<size_t>(record->length) : std::strlen(record->text);
}

// Releases the old reference-kind content, then makes the value kind 1, flags
// 0, holding a new record of the text (null text: a record with a null text).
// When the record cannot be allocated the value is a string with a null record.
void RValue_SetString(RValue* v, const char* text);
// As RValue_SetString without the release; the flags are left as they were.
void RValue_InitString(RValue* v, const char* text);
// Kind 1 holding a new record {static empty text, count 1, length 0x80000000}.
void RValue_InitEmptyConstString(RValue* v);
// Releases the old content, then holds a new record that is a field-by-field
// copy of the given constant record (same text, count, length). Only for
// records whose length is negative.
void RValue_SetStringRecord(RValue* v, const RefString* record);
// As RValue_SetStringRecord without the release and without touching flags.
void RValue_InitStringRecord(RValue* v, const RefString* record);
// The text of a string value; "" for other kinds, a null record or null text.
const char* RValue_GetStringOrEmpty(const RValue* v);

// ---- Plain text helpers (new texts from the memory manager, freed by the
// caller with MemoryManager::Free) -------------------------------------------

// A new copy; null for null.
char* String_Duplicate(const char* text);
// first then second; a null side counts as empty; both null gives null.
char* String_Concat(const char* first, const char* second);
// Index of the first zero byte among the first n bytes, else n.
size_t String_BoundedLength(const char* bytes, size_t n);
// The count is the first value as an integer; the first value is released and
// becomes a string of the second value's text repeated count times. A count of
// 0 or less, or a second value that is no string or has no text, gives "".
void RValue_RepeatString(RValue* countAndResult, const RValue* str);

// Decodes one UTF-8 character of text[0, end): returns its code point and
// stores the bytes used in *used (at least 1 while text < end). Never reads at
// or past end; a truncated sequence or an invalid lead byte decodes as that
// one byte.
uint32_t Utf8_Decode(const char* text, const char* end, int* used);
