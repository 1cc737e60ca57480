// libFuzzer target of the buffer built-ins over bytes a script loaded: four
// buffers (grow, fixed with alignment 4, wrap with alignment 8, fast) hold
// the input's bytes, and a run of buffer_* calls reads, peeks, seeks,
// copies, fills, digests and encodes them with arguments from a pool of
// extreme numbers, every buffer type, texts, buffer references (made and
// never made) and other values. Input: bytes 0 and 1 the length of the
// loaded bytes (little-endian, cut to what follows), those bytes, then the
// calls: each a built-in (one byte) and its arguments (one byte each). The
// built-ins that reach files, surfaces or vertex buffers, and inflation
// (archive_fuzz's part), are left out. Runtime errors end a call as they end
// a built-in; nothing may crash, hang or touch memory it does not own.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "engine/static_init.h"
#include "fuzz/fuzz_support.h"
#include "io/buffer_table.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

using fuzz::Release;


std::vector<int32_t>& Rows() {
  static std::vector<int32_t> rows;
  return rows;
}

// The digest rows: a digest of a wrap buffer laps it for as many bytes as
// its size asks, its time the size's, so sizes past 1 MiB are cut there.
std::vector<int32_t>& DigestRows() {
  static std::vector<int32_t> rows;
  return rows;
}
constexpr double kDigestSizeCap = 1 << 20;

// Argument n of the pool (a new reference the caller releases); `loaded` is
// the length of the loaded bytes, so offsets at and around their end come up.
RValue PoolValue(uint8_t n, int64_t loaded) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const double kNumbers[] = {-1, 2.5, 2147483648.0, 1e300, std::nan(""), kInf, -kInf, -2147483648.0,
                                    9007199254740992.0, 64, 65536, 2147483647.0, -7, 1 << 20};
  static const char* const kTexts[] = {"", "abc", "QUJDRA==", "Zm9v\nYmFy", "\xc3\xa9t\xc3\xa9"};
  const uint8_t k = n % 40;
  RValue v;
  if (k < 14) return Real(k);  // buffer indices, types 1..13 and small offsets
  if (k < 28) return Real(kNumbers[k - 14]);
  if (k < 31) return Real(static_cast<double>(loaded + (k - 29)));
  if (k < 36) {
    v.flags = 0;
    RValue_InitString(&v, kTexts[k - 31]);
    return v;
  }
  switch (k) {
    case 36: RValue_SetRef(&v, kBufferRefTag, 1); return v;
    case 37: RValue_SetRef(&v, kBufferRefTag, 1000001); return v;
    case 38: RValue_SetBool(&v, true); return v;
    default: {
      RValue_SetArray(&v, Array_Create());
      return v;
    }
  }
}

// The loaded bytes in a new buffer of the kind (its index, or -1).
int32_t Loaded(const uint8_t* bytes, size_t length, int32_t kind, int32_t alignment) {
  const int32_t index = Buffer_Create(static_cast<int64_t>(length > 0 ? length : 1), kind, alignment);
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return -1;
  if (length > 0) std::memcpy(b->DataPtr(), bytes, length);
  b->RaiseUsedSize(static_cast<int64_t>(length));
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  Thread_InitMainThread();
  if (!fuzz::QuietConsoles()) return 1;
  Error_SetShowDialogs(false);
  BuiltinFunction_Clear();
  Buffer_InitFunctions();
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const BuiltinFunction* record = BuiltinFunction_Record(i);
    if (record == nullptr || record->name == nullptr) continue;
    const std::string name = record->name;
    const bool excluded = name.find("save") != std::string::npos || name.find("load") != std::string::npos ||
                          name.find("async") != std::string::npos || name.find("surface") != std::string::npos ||
                          name.find("vertex") != std::string::npos || name == "buffer_decompress";
    if (name.rfind("buffer_", 0) == 0 && !excluded) Rows().push_back(i);
    if (name == "buffer_md5" || name == "buffer_sha1" || name == "buffer_crc32") DigestRows().push_back(i);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const size_t length = std::min<size_t>(data[0] | (size_t{data[1]} << 8), size - 2);
  const uint8_t* loaded = data + 2;
  Loaded(loaded, length, BUFFER_KIND_GROW, 1);
  Loaded(loaded, length, BUFFER_KIND_FIXED, 4);
  Loaded(loaded, length, BUFFER_KIND_WRAP, 8);
  Loaded(loaded, length, BUFFER_KIND_FAST, 1);
  size_t pos = 2 + length;
  int calls = 0;
  while (pos < size && calls++ < 64) {
    const int32_t row = Rows()[data[pos++] % Rows().size()];
    // The interpreter calls a row of a fixed count with exactly that many.
    const int32_t argc = BuiltinFunction_Record(row)->argCount;
    std::vector<RValue> args;
    for (int32_t i = 0; i < argc; ++i) {
      args.push_back(PoolValue(pos < size ? data[pos++] : 0, static_cast<int64_t>(length)));
    }
    const bool digest = std::find(DigestRows().begin(), DigestRows().end(), row) != DigestRows().end();
    if (digest && RValue_GetKind(&args[2]) == VALUE_REAL && !(std::fabs(args[2].val) <= kDigestSizeCap)) {
      args[2].val = kDigestSizeCap;
    }
    fuzz::CallRow(row, args);
  }
  Buffer_ResetTable();
  Array_ResetState();
  GC_ResetState();
  return 0;
}
