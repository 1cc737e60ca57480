// The ds_map text record: the hex record (version 403 written, 401 .. 403
// read) and the legacy colon form.
//
// Hex record (little-endian): int32 version, int32 count, then count times
// the key and the value as serialised value records (ds/ds_value.h).
//
// Colon form: entries joined by ","; each entry is a flag digit "0" .. "3",
// ":", the key, ":", the value. Bit 0 of the flag: the key is a string, bit 1:
// the value is a string; otherwise a number. A string is two hex digits per
// byte of its text; a number is the bytes of its double, most significant
// first, as hex digit pairs (fewer than 16 digits leave the low bytes zero,
// digits past 16 are ignored). A hex run ends at the next ":" or "," or the
// end of the text; an odd last digit is ignored and a pair that is not hex
// ends the run's bytes. Entries are inserted without a presence test, so a
// key written twice is held twice (lookups find the first).
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "ds/ds_map.h"
#include "ds/ds_value.h"
#include "value/ref_string.h"

namespace {

// Serialised records need at least the 4-byte kind field each, so an entry
// takes at least 8 bytes: a count larger than the remaining bytes allow is
// cut to what the data can hold before anything is read.
constexpr int64_t kMinEntryBytes = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of the hex run text[begin, end).
std::vector<uint8_t> DecodeRun(const char* text, size_t begin, size_t end) {
  std::vector<uint8_t> bytes;
  for (size_t i = begin; i + 1 < end; i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>((hi << 4) | lo));
  }
  return bytes;
}

void RunToValue(RValue* out, const char* text, size_t begin, size_t end, bool isString) {
  std::vector<uint8_t> bytes = DecodeRun(text, begin, end);
  if (isString) {
    std::string s(bytes.begin(), bytes.end());
    RValue_InitString(out, s.c_str());
    out->flags = 0;
    return;
  }
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t b = i < bytes.size() ? bytes[i] : 0;
    bits |= b << (8 * (7 - i));
  }
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  RValue_SetReal(out, d);
}

size_t RunEnd(const char* text, size_t pos, size_t length) {
  while (pos < length && text[pos] != ':' && text[pos] != ',') ++pos;
  return pos;
}

}  // namespace

void CDsMap::Write(CStream* s) const {
  s->WriteInteger(DS_RecordVersion(kDsMapFamily));
  s->WriteInteger(m_hash->Count());
  for (CDsMapNode* node = m_hash->First(); node != nullptr; node = m_hash->Next(node)) {
    WriteValue(s, &node->entry.key);
    WriteValue(s, &node->entry.value);
  }
}

bool CDsMap::ReadColonText(const char* text) {
  const size_t length = std::strlen(text);
  size_t pos = 0;
  while (pos + 1 < length) {
    const char flag = text[pos];
    if (flag < '0' || flag > '3' || text[pos + 1] != ':') break;
    const bool keyIsString = ((flag - '0') & 1) != 0;
    const bool valueIsString = ((flag - '0') & 2) != 0;
    const size_t keyBegin = pos + 2;
    const size_t keyEnd = RunEnd(text, keyBegin, length);
    if (keyEnd >= length || text[keyEnd] != ':') break;
    const size_t valueBegin = keyEnd + 1;
    const size_t valueEnd = RunEnd(text, valueBegin, length);

    RValue key;
    RValue value;
    RunToValue(&key, text, keyBegin, keyEnd, keyIsString);
    RunToValue(&value, text, valueBegin, valueEnd, valueIsString);
    AppendCopy(HashKey(&key), &key, &value);
    RValue_Free(&key);
    RValue_Free(&value);

    if (valueEnd >= length || text[valueEnd] != ',') break;
    pos = valueEnd + 1;
  }
  return true;
}

bool CDsMap::Read(const char* text) {
  Clear();
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
  if (text[1] == ':') return ReadColonText(text);

  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  if (!DS_OpenRecordText(text, kDsMapFamily, false, &stream, &mode)) return false;
  int32_t count = stream.ReadInteger();
  if (count < 0) count = 0;
  const int64_t remaining = stream.GetSize() - stream.GetPosition();
  if (count > remaining / kMinEntryBytes) count = static_cast<int32_t>(remaining / kMinEntryBytes);

  RValue key;
  RValue value;
  RValue_SetUndefined(&key);
  RValue_SetUndefined(&value);
  for (int32_t i = 0; i < count; ++i) {
    if (stream.GetPosition() >= stream.GetSize()) break;
    ReadValue(&key, &stream, mode);
    ReadValue(&value, &stream, mode);
    Add(&key, &value);
  }
  RValue_Free(&key);
  RValue_Free(&value);
  return true;
}
