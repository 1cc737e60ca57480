// The buffer built-ins and their registrar (42 rows, in registration order;
// the five asynchronous ones are in buffer_async.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/convert.h"
#include "io/buffer_graphics.h"
#include "io/buffer_range.h"
#include "io/buffer_builtins_internal.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "vm/push_pop_internal.h"  // vm::IsTargetKind: the kinds that read as an index

namespace io {

IBuffer* BufferArgument(const RValue* args, int32_t n, const char* illegal, int32_t* index_out) {
  int32_t index = -1;
  if (RValue_GetKind(&args[n]) == VALUE_REF) {
    if (RValue_RefTag(&args[n]) != kBufferRefTag) {
      if (index_out != nullptr) *index_out = -1;
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), n + 1,
                  Ref_TypeName(RValue_RefTag(&args[n])), "buffer");
      return nullptr;
    }
    index = RValue_RefIndex(&args[n]);
  } else {
    index = ZZGetInt32Saturated(args, n);
  }
  if (index_out != nullptr) *index_out = index;
  int32_t capacity = 0;
  IBuffer* b = Buffer_Lookup(index, &capacity);
  if (index < 0 || index >= capacity) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), n + 1,
                "buffer", index, capacity);
    return nullptr;
  }
  if (b == nullptr && illegal != nullptr) Error_Raise(illegal, index);
  return b;
}

}  // namespace io

namespace {

using io::BufferArgument;
using io::BufferArgumentInline;

constexpr const char kIllegal[] = "Illegal Buffer Index %d";

void SetBufferRef(RValue* result, int32_t index) {
  if (index >= 0) {
    RValue_SetRef(result, kBufferRefTag, index);
  } else {
    RValue_SetReal(result, -1.0);
  }
}

// Whether reading one of the arguments [first, last] as a text or a number
// may have run script code (a struct's toString or valueOf).
bool AnyArgRanCode(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (DS_TextMayHaveRunCode(&args[i])) return true;
  }
  return false;
}

// The buffer of argument 0 again after the arguments [first, last] were read
// as texts or numbers: a struct's toString or valueOf is script code, which
// may have deleted the buffer found before or thrown to a handler outside.
// Gives b when no code ran; otherwise nullptr when a handler waits, else the
// buffer looked up again (nullptr after the usual message when it is gone).
IBuffer* BufferAfterArgs(IBuffer* b, const RValue* args, int32_t first, int32_t last) {
  if (!AnyArgRanCode(args, first, last)) return b;
  if (Exception_HandlerFound()) return nullptr;
  return BufferArgument(args, 0, kIllegal);
}

// The buffer of argument 0 again after the text of argument n was read: the
// toString of a struct (or of one inside an array) is script code, which may
// have deleted the buffer found before or thrown to a handler outside. Gives
// b when no code ran; otherwise nullptr when a handler waits, else the buffer
// looked up again (nullptr after the usual message when it is gone).
IBuffer* BufferAfterText(IBuffer* b, const RValue* args, int32_t n) { return BufferAfterArgs(b, args, n, n); }

bool ArgsAtLeast(int32_t argc, int32_t n) {
  if (argc >= n) return true;
  Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  return false;
}

// A buffer size: a number is truncated toward zero in 64 bits, so that one
// past the 32-bit range stays past the size limit rather than keeping its
// low word (2^32 + 4 is no 4-byte size); NaN reads as -1. An int64 is
// itself; other kinds are read as ZZGetInt32Saturated reads them.
int64_t SizeArgument(const RValue* args, int32_t n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (std::isnan(v->val)) return -1;
      if (v->val >= 9223372036854775808.0) return INT64_MAX;
      if (v->val <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<int64_t>(v->val);
    case VALUE_INT64:
      return v->v64;
    default:
      return ZZGetInt32Saturated(args, n);
  }
}

void F_BufferCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 3)) return;
  const int64_t size = SizeArgument(args, 0);
  const int32_t kind = ZZGetInt32(args, 1);
  const int32_t alignment = ZZGetInt32Saturated(args, 2);
  if (size < 0 || size > kBufferMaxSize) {
    return Error_Raise("buffer_create: Illegal size %lld", static_cast<long long>(size));
  }
  if (alignment < 1 || alignment > 1024) return Error_Raise("buffer_create: Illegal alignment size %d", alignment);
  if (kind < BUFFER_KIND_FIXED || kind > BUFFER_KIND_VBUFFER) {
    return Error_Raise(
        "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
  }
  // A wrap buffer of size 0 could never wrap a position.
  if (kind == BUFFER_KIND_WRAP && size == 0) return Error_Raise("buffer_create: Illegal size 0");
  SetBufferRef(result, Buffer_Create(size, kind, alignment));
}

void F_BufferDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 1)) return;
  std::lock_guard<std::recursive_mutex> guard(Buffer_Lock());
  int32_t index = -1;
  IBuffer* b = BufferArgument(args, 0, nullptr, &index);
  if (b == nullptr) return;
  if (b->m_pendingLoads > 0) return Error_Raise("Cannot delete buffer, it's in use by %d others", b->m_pendingLoads);
  if (b->m_useCount > 0) return Error_Raise("Cannot delete buffer, it's in use by %d others", b->m_useCount);
  Buffer_Delete(index);
}

// A data type argument: a number read as ZZGetInt32 reads it, without the
// call.
int32_t TypeArgument(const RValue* args, int32_t n) {
  return RValue_GetKind(&args[n]) == VALUE_REAL ? Real_ToInt32Wrapped(args[n].val) : ZZGetInt32(args, n);
}

// The value argument n of a write, poke or fill, when reading it runs script
// code: the text of a string or text write, the number of a struct for the
// number types (what the write would take of it; 0 when it gives no number),
// read into *value before the buffer is looked up or touched. Other values
// (and bools, which run no code) stay for the write to read: *value is left
// undefined. False when a handler outside waits (the write must not go on).
bool ValueFirst(int32_t type, const RValue* args, int32_t n, RValue* value) {
  if (type == BUFFER_TYPE_STRING || type == BUFFER_TYPE_TEXT) {
    if (!DS_TextMayHaveRunCode(&args[n])) return true;
    RValue_SetString(value, ZZGetString(args, n));
  } else {
    if (type < BUFFER_TYPE_U8 || type > BUFFER_TYPE_U64 || type == BUFFER_TYPE_BOOL ||
        RValue_GetKind(&args[n]) != VALUE_OBJECT) {
      return true;
    }
    RValue number;
    RValue_SetReal(&number, 0.0);
    if (F_JS_ToNumber(&number, &args[n], false) != JS_STATUS_DONE ||
        (RValue_GetKind(&number) != VALUE_REAL && RValue_GetKind(&number) != VALUE_INT64)) {
      RValue_Free(&number);
      RValue_SetReal(&number, 0.0);
    }
    *value = number;
  }
  return !Exception_HandlerFound();
}

// The value a write, poke or fill takes: the one ValueFirst read, else the
// argument.
const RValue* ValueToWrite(const RValue* read, const RValue* args, int32_t n) {
  return RValue_GetKind(read) == VALUE_UNDEFINED ? &args[n] : read;
}

// buffer_write with its argument checks and messages, for every call the
// straight path below does not finish.
[[gnu::noinline]] void BufferWriteChecked(RValue* result, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 3)) return;
  // The type and the value are read first: a struct's valueOf or toString
  // among them may delete the buffer or throw to a handler outside.
  const int32_t type = TypeArgument(args, 1);
  if (DS_TextMayHaveRunCode(&args[1]) && Exception_HandlerFound()) return;
  RValue value;
  RValue_SetUndefined(&value);
  if (ValueFirst(type, args, 2, &value)) {
    if (IBuffer* b = BufferArgumentInline(args, 0, kIllegal)) {
      RValue_SetReal(result, b->WriteValue(type, ValueToWrite(&value, args, 2)));
    }
  }
  RValue_Free(&value);
}

// The common call in one straight path: a reference to a live buffer (its
// slot read as one load: an empty slot's buffer refuses), a number type and
// a number value, its bytes written in line (IBuffer::WriteNumberInLine, u8
// and f64 without its switch); the type truncated as TypeArgument reads it
// (the low 32 bits). Everything else, and every write that does not fit,
// takes the checked path.
void F_BufferWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  static_assert(VALUE_REAL == 0, "the three kinds are tested together");
  if (argc >= 3 && (((args[0].kind ^ VALUE_REF) | args[1].kind | args[2].kind) & KIND_MASK) == 0) {
    // The reference less the buffer tag: below 32 for a buffer of the first
    // segment, which is then one load.
    const uint64_t first = static_cast<uint64_t>(args[0].v64) - (uint64_t{kBufferRefTag} << 32);
    IBuffer* b = nullptr;
    if (first < static_cast<uint64_t>(buffer_table_detail::kFirstSegment)) [[likely]] {
      b = buffer_table_detail::g_firstSegment[first].load(std::memory_order_acquire);
    } else if (RValue_RefTag(&args[0]) == kBufferRefTag) {
      b = Buffer_GetOrRefusing(RValue_RefIndex(&args[0]));
    } else {
      return BufferWriteChecked(result, argc, args);
    }
    const auto type = static_cast<int32_t>(Buffer_TruncatedBits(args[1].val));
    const double d = args[2].val;
    bool done;
    if (type == BUFFER_TYPE_U8) {
      done = b->WriteByteInLine(d);
    } else if (type == BUFFER_TYPE_F64) {
      done = b->WriteDoubleInLine(d);
    } else {
      done = b->WriteNumberInLine(type, d);
    }
    if (done) {
      RValue_SetReal(result, 0.0);
      return;
    }
  }
  BufferWriteChecked(result, argc, args);
}

void F_BufferRead(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!ArgsAtLeast(argc, 2)) return;
  // The type before the buffer is looked up (see BufferAfterArgs).
  const int32_t type = TypeArgument(args, 1);
  if (DS_TextMayHaveRunCode(&args[1]) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgumentInline(args, 0, kIllegal);
  if (b == nullptr || (DS_TextMayHaveRunCode(&args[0]) && Exception_HandlerFound())) return;
  if (b->ReadValue(type, result) != 0 && RValue_GetKind(result) == VALUE_REAL && result->val == -3.0) {
    RValue_SetReal(result, 0.0);
    Error_Raise("Attempting to read from outside the buffer, returning 0");
  }
}

void F_BufferPoke(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 4)) return;
  // Every argument is read before the buffer is looked up (see ValueFirst).
  const int32_t offset = ZZGetInt32Saturated(args, 1);
  const int32_t type = ZZGetInt32(args, 2);
  if (AnyArgRanCode(args, 1, 2) && Exception_HandlerFound()) return;
  RValue value;
  RValue_SetUndefined(&value);
  if (ValueFirst(type, args, 3, &value)) {
    if (IBuffer* b = BufferArgument(args, 0, kIllegal)) b->Poke(offset, type, ValueToWrite(&value, args, 3));
  }
  RValue_Free(&value);
}

void F_BufferPeek(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!ArgsAtLeast(argc, 3)) return;
  const int32_t offset = ZZGetInt32Saturated(args, 1);
  const int32_t type = ZZGetInt32(args, 2);
  if (AnyArgRanCode(args, 1, 2) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b != nullptr) b->Peek(offset, type, result);
}

void F_BufferSeek(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 3)) return;
  const int32_t base = ZZGetInt32(args, 1);
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  if (AnyArgRanCode(args, 1, 2) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b != nullptr) RValue_SetReal(result, static_cast<double>(b->Seek(base, offset)));
}

// buffer_save reports a failed write: the result is 0 when the file was
// written, -1 when it was not (and a line on the debug console).
void F_BufferSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!ArgsAtLeast(argc, 2)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const char* name = ZZGetString(args, 1);
  b = BufferAfterText(b, args, 1);
  if (b == nullptr) return;
  if (!b->Save(name, 0, -1)) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to write file: %s for buffer_save()\n", name);
    RValue_SetReal(result, -1.0);
  }
}

void F_BufferSaveExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 4)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const std::string name = ZZGetString(args, 1);
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  const int32_t size = ZZGetInt32Saturated(args, 3);
  b = BufferAfterArgs(b, args, 1, 3);
  if (b == nullptr) return;
  if (!b->Save(name.c_str(), offset, size)) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to write file: %s for buffer_save_ext()\n", name.c_str());
    RValue_SetReal(result, -1.0);
  }
}

void F_BufferLoad(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 1)) return;
  const char* name = ZZGetString(args, 0);
  auto* b = new IBuffer(0, BUFFER_KIND_GROW, 1);
  if (!b->Load(name, 0, -1, 0)) {
    delete b;
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
    return;
  }
  SetBufferRef(result, Buffer_AddToTable(b));
}

void F_BufferLoadExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 3)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const std::string name = ZZGetString(args, 1);
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  b = BufferAfterArgs(b, args, 1, 2);
  if (b != nullptr) b->Load(name.c_str(), 0, -1, offset);
}

void F_BufferLoadPartial(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 5)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const std::string name = ZZGetString(args, 1);
  const int32_t from = ZZGetInt32Saturated(args, 2);
  const int32_t size = ZZGetInt32Saturated(args, 3);
  const int32_t offset = ZZGetInt32Saturated(args, 4);
  b = BufferAfterArgs(b, args, 1, 4);
  if (b != nullptr) b->Load(name.c_str(), from, size, offset);
}

void F_BufferCopy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!ArgsAtLeast(argc, 5)) return;
  const int32_t from = ZZGetInt32Saturated(args, 1);
  const int32_t size = ZZGetInt32Saturated(args, 2);
  const int32_t to = ZZGetInt32Saturated(args, 4);
  if ((AnyArgRanCode(args, 1, 2) || AnyArgRanCode(args, 4, 4)) && Exception_HandlerFound()) return;
  int32_t si = -1;
  int32_t di = -1;
  IBuffer* src = BufferArgument(args, 0, "Illegal Source Buffer Index %d", &si);
  if (src == nullptr) return;
  IBuffer* dst = BufferArgument(args, 3, "Illegal Destination Buffer Index %d", &di);
  if (dst == nullptr) return;
  if (si == di) return Error_Raise("Source and Destination buffers can't be the same");
  src->Copy(from, size, dst, to);
}

int64_t Mod(int64_t a, int64_t n) {
  const int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// A set of the bytes 0..n-1, all in it at first, from which bytes are taken
// one by one: a bit a byte, with three summary levels of the words that
// still hold one, so the next byte still in it at or after x is found in a
// few word steps however many bytes before it are gone (the top level of
// 2^31 bytes is 128 words).
class UntakenBytes {
 public:
  explicit UntakenBytes(int64_t n) : n_(n) {
    // Level k + 1 has a bit for each word of level k.
    int64_t bits = n;
    for (auto& level : levels_) {
      const int64_t words = (bits + 63) / 64;
      level.assign(static_cast<size_t>(words), ~uint64_t{0});
      // The bits past the end of the level name nothing.
      if (bits % 64 != 0) level.back() = (uint64_t{1} << (bits % 64)) - 1;
      bits = words;
    }
  }
  // The first byte at or after x still in the set, or n.
  int64_t Next(int64_t x) const {
    if (x >= n_) return n_;
    int64_t at = x;
    int level = 0;
    // Up: the first set bit at or after `at` in this level, else go on at
    // the next word in the level above.
    for (;;) {
      const auto& bits = levels_[static_cast<size_t>(level)];
      const int64_t w = at >> 6;
      if (w >= static_cast<int64_t>(bits.size())) return n_;
      const uint64_t m = bits[static_cast<size_t>(w)] & (~uint64_t{0} << (at & 63));
      if (m != 0) {
        at = (w << 6) + __builtin_ctzll(m);
        break;
      }
      if (level == kLevels - 1) {
        // The top level is short: its words are walked.
        int64_t v = w + 1;
        while (v < static_cast<int64_t>(bits.size()) && bits[static_cast<size_t>(v)] == 0) ++v;
        if (v >= static_cast<int64_t>(bits.size())) return n_;
        at = (v << 6) + __builtin_ctzll(bits[static_cast<size_t>(v)]);
        break;
      }
      at = w + 1;
      ++level;
    }
    // Down: the first set bit of the word each level's bit names.
    while (level > 0) {
      --level;
      at = (at << 6) + __builtin_ctzll(levels_[static_cast<size_t>(level)][static_cast<size_t>(at)]);
    }
    return at;
  }
  void Take(int64_t x) {
    for (auto& bits : levels_) {
      uint64_t& word = bits[static_cast<size_t>(x >> 6)];
      word &= ~(uint64_t{1} << (x & 63));
      if (word != 0) return;
      x >>= 6;
    }
  }

 private:
  static constexpr int kLevels = 4;
  int64_t n_;
  std::vector<uint64_t> levels_[kLevels];
};

// The first pass of a strided copy that does not fit a side that does not
// wrap: its range at pass i is base + i * stride .. + size (base >= 0).
// INT64_MAX when every pass fits.
int64_t FirstPassOutside(int64_t base, int64_t stride, int64_t size, int64_t length) {
  if (base + size > length) return 0;
  if (stride > 0) return (length - size - base) / stride + 1;
  if (stride < 0) return base / -stride + 1;
  return INT64_MAX;
}

void F_BufferCopyStride(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!ArgsAtLeast(argc, 8)) return;
  // Every argument is read before the buffers are looked up: a struct's
  // valueOf among them may delete either or throw to a handler outside.
  const int32_t si = ZZGetInt32Saturated(args, 0);
  int64_t so = ZZGetInt32Saturated(args, 1);
  const int64_t size = ZZGetInt32Saturated(args, 2);
  const int64_t sstride = ZZGetInt32Saturated(args, 3);
  const int64_t count = ZZGetInt32Saturated(args, 4);
  const int32_t di = ZZGetInt32Saturated(args, 5);
  int64_t dof = ZZGetInt32Saturated(args, 6);
  const int64_t dstride = ZZGetInt32Saturated(args, 7);
  if (AnyArgRanCode(args, 0, 7) && Exception_HandlerFound()) return;
  IBuffer* src = Buffer_Get(si);
  if (src == nullptr) return Error_Raise("Illegal Source Buffer Index %d", si);
  const auto ssize = static_cast<int64_t>(src->Size());
  if (so < 0) {
    if (ssize <= 0) return;
    so = Mod(so, ssize);
  }
  if (size < 0) return Error_Raise("Size cannot be a negative number");
  if (count < 0) return Error_Raise("Count cannot be a negative number");
  IBuffer* dst = Buffer_Get(di);
  if (dst == nullptr) return Error_Raise("Illegal Destination Buffer Index %d", di);
  if (si == di) return Error_Raise("Source and Destination buffers can't be the same");
  if (size == 0 || count == 0) return;
  if (dof < 0) {
    if (dst->Size() == 0) return;
    dof = Mod(dof, static_cast<int64_t>(dst->Size()));
  }
  if (dst->Kind() == BUFFER_KIND_GROW) {
    const int64_t needed = std::max(dof, dof + dstride * (count - 1)) + size;
    if (needed > static_cast<int64_t>(dst->Size()) && !dst->Resize(needed)) return;
  }
  const auto dsize = static_cast<int64_t>(dst->Size());
  const bool swrap = src->Kind() == BUFFER_KIND_WRAP;
  const bool dwrap = dst->Kind() == BUFFER_KIND_WRAP;
  const uint8_t* in = src->DataPtr();
  uint8_t* out = dst->DataPtr();
  // Only the last writes to each destination byte are kept, so passes and
  // bytes that a later write of the same copy covers are skipped: the
  // result is that of the whole walk, in time of the order of the
  // destination's size (at most its square for a wrap destination) rather
  // than of count x size. The passes before `full` fit both sides.
  int64_t full = count;
  if (!swrap || ssize <= 0) full = std::min(full, FirstPassOutside(so, sstride, size, ssize));
  if (!dwrap || dsize <= 0) full = std::min(full, FirstPassOutside(dof, dstride, size, dsize));
  // Pass i + period writes the bytes pass i writes.
  int64_t period = INT64_MAX;
  if (dwrap && dsize > 0) {
    period = dsize / std::gcd(Mod(dstride, dsize), dsize);
  } else if (dstride == 0) {
    period = 1;
  }
  const int64_t first = full > period ? full - period : 0;
  // Within a pass that fits, a wrap destination's bytes j and j + size of
  // the destination are the same byte.
  const int64_t skip = dwrap && dsize > 0 && size > dsize ? size - dsize : 0;
  // Pass i + 1 starts `shift` bytes on (modulo a wrap destination: the
  // nearer way round), so when it runs whole it writes again every byte of
  // pass i but those before the shift (after the shift going back).
  int64_t shift = dstride;
  if (dwrap && dsize > 0) {
    shift = Mod(dstride, dsize);
    if (shift > dsize / 2) shift -= dsize;
  }
  // The bytes j of pass i that no later write of a pass that fits covers.
  auto passBytes = [&](int64_t i, int64_t* from, int64_t* to) {
    *from = i < full ? skip : 0;
    *to = size;
    if (i + 1 < full) {
      if (shift > 0) *to = std::min(*to, shift);
      if (shift < 0) *from = std::max(*from, size + shift);
    }
  };
  // A wrap destination whose passes still leave much more to copy than it
  // holds is filled from the last write back instead: each byte takes the
  // latest write that reaches it, and a set of the bytes not yet taken
  // passes over those taken, so the work is of the order of the destination
  // and of the passes (the set takes a bit a byte).
  if (dwrap && dsize > 0) {
    int64_t from = 0, to = 0;
    passBytes(first, &from, &to);
    if ((count - first) * std::max<int64_t>(to - from, 1) > 4 * dsize) {
      UntakenBytes untaken(dsize);
      int64_t left = dsize, top = -1;
      // Bytes j in [from, to) of pass i, at most a lap of the destination.
      auto take = [&](int64_t i, int64_t lo, int64_t hi) {
        const int64_t n = hi - lo;
        if (n <= 0) return;
        const int64_t a = Mod(dof + i * dstride + lo, dsize);
        const int64_t ranges[2][2] = {{a, std::min(a + n, dsize)}, {0, a + n - dsize}};
        for (const auto& r : ranges) {
          for (int64_t x = untaken.Next(r[0]); x < r[1]; x = untaken.Next(x + 1)) {
            int64_t sp = so + i * sstride + lo + Mod(x - a, dsize);
            if (swrap) sp = Mod(sp, ssize);
            out[x] = in[sp];
            untaken.Take(x);
            --left;
            top = std::max(top, x);
          }
        }
      };
      if (full < count) {
        // The pass that runs out of source bytes (the destination wraps):
        // its bytes before the first one outside the source.
        const int64_t base = so + full * sstride;
        const int64_t stop = base < 0 ? 0 : std::clamp<int64_t>(ssize - base, 0, size);
        take(full, std::max<int64_t>(stop - dsize, 0), stop);
      }
      for (int64_t i = full - 1; i >= first && left > 0; --i) {
        passBytes(i, &from, &to);
        take(i, from, to);
      }
      if (top >= 0) dst->RaiseUsedSize(top + 1);
      return;
    }
  }
  for (int64_t i = first; i < count; ++i) {
    int64_t from = 0, to = 0;
    passBytes(i, &from, &to);
    for (int64_t j = from; j < to; ++j) {
      int64_t s = so + i * sstride + j;
      int64_t d = dof + i * dstride + j;
      if (s < 0 || s >= ssize) {
        if (!swrap || ssize <= 0) return;
        s = Mod(s, ssize);
      }
      if (d < 0 || d >= dsize) {
        if (!dwrap || dsize <= 0) return;
        d = Mod(d, dsize);
      }
      out[d] = in[s];
      dst->RaiseUsedSize(d + 1);
    }
  }
}

void F_BufferExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (argc < 1 || !vm::IsTargetKind(args[0].kind)) return;
  int32_t index = 0;
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    if (RValue_RefTag(&args[0]) != kBufferRefTag) return;
    index = RValue_RefIndex(&args[0]);
  } else {
    index = ZZGetInt32Saturated(args, 0);
  }
  RValue_SetBool(result, Buffer_Get(index) != nullptr);
}

// buffer_get_type and buffer_get_alignment: quiet for other kinds of value.
IBuffer* QuietBuffer(int32_t argc, RValue* args) {
  if (argc < 1 || !vm::IsTargetKind(args[0].kind)) return nullptr;
  return BufferArgument(args, 0, nullptr);
}

void F_BufferGetType(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (IBuffer* b = QuietBuffer(argc, args)) RValue_SetReal(result, b->Kind());
}

void F_BufferGetAlignment(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (IBuffer* b = QuietBuffer(argc, args)) RValue_SetReal(result, b->Alignment());
}

void F_BufferFill(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 5)) return;
  // Every argument is read before the buffer is looked up (see ValueFirst).
  const int32_t offset = ZZGetInt32Saturated(args, 1);
  const int32_t type = ZZGetInt32(args, 2);
  const int32_t size = ZZGetInt32Saturated(args, 4);
  if ((AnyArgRanCode(args, 1, 2) || AnyArgRanCode(args, 4, 4)) && Exception_HandlerFound()) return;
  RValue value;
  RValue_SetUndefined(&value);
  if (ValueFirst(type, args, 3, &value)) {
    if (IBuffer* b = BufferArgument(args, 0, kIllegal)) b->Fill(offset, size, type, ValueToWrite(&value, args, 3), -1, true);
  }
  RValue_Free(&value);
}

void F_BufferGetSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 1)) return;
  if (IBuffer* b = BufferArgument(args, 0, kIllegal)) RValue_SetReal(result, static_cast<double>(b->Size()));
}

void F_BufferTell(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 1)) return;
  if (IBuffer* b = BufferArgument(args, 0, kIllegal)) RValue_SetReal(result, static_cast<double>(b->Tell()));
}

void F_BufferResize(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 2)) return;
  const int64_t size = SizeArgument(args, 1);
  if (AnyArgRanCode(args, 1, 1) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  // A size that creation refuses is refused here too; so is 0 for a wrap
  // buffer.
  if (size < 0 || size > kBufferMaxSize || (size == 0 && b->Kind() == BUFFER_KIND_WRAP)) {
    return Error_Raise("buffer_resize: Illegal size %lld", static_cast<long long>(size));
  }
  if (b->m_useCount > 0) return Error_Raise("buffer_resize: buffer is in use by %d sounds", b->m_useCount);
  b->Resize(size);
}

using Digest = void (IBuffer::*)(RValue*, int64_t, int64_t);

void RunDigest(RValue* result, int32_t argc, RValue* args, Digest digest) {
  if (!ArgsAtLeast(argc, 3)) return;
  const int32_t offset = ZZGetInt32Saturated(args, 1);
  const int32_t size = ZZGetInt32Saturated(args, 2);
  if (AnyArgRanCode(args, 1, 2) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b != nullptr) (b->*digest)(result, offset, size);
}

void F_BufferMD5(RValue* r, CScriptObject*, CScriptObject*, int32_t c, RValue* a) { RunDigest(r, c, a, &IBuffer::MD5); }
void F_BufferSHA1(RValue* r, CScriptObject*, CScriptObject*, int32_t c, RValue* a) { RunDigest(r, c, a, &IBuffer::SHA1); }
void F_BufferCRC32(RValue* r, CScriptObject*, CScriptObject*, int32_t c, RValue* a) {
  RunDigest(r, c, a, &IBuffer::CRC32);
}
void F_BufferBase64Encode(RValue* r, CScriptObject*, CScriptObject*, int32_t c, RValue* a) {
  RunDigest(r, c, a, &IBuffer::Base64Encode);
}

void F_BufferBase64Decode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 1)) return;
  auto* b = new IBuffer(0, BUFFER_KIND_GROW, 1);
  if (!b->Base64Decode(ZZGetString(args, 0), 0, -1)) {
    delete b;
    return;
  }
  SetBufferRef(result, Buffer_AddToTable(b));
}

void F_BufferBase64DecodeExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 3)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const std::string text = ZZGetString(args, 1);
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  b = BufferAfterArgs(b, args, 1, 2);
  if (b != nullptr) b->Base64Decode(text.c_str(), offset, -1);
}

void F_BufferSizeof(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!ArgsAtLeast(argc, 1)) return;
  RValue_SetReal(result, Buffer_SizeOfType(ZZGetInt32(args, 0)));
}

void F_BufferGetAddress(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetPtr(result, nullptr);
  if (!ArgsAtLeast(argc, 1)) return;
  if (IBuffer* b = BufferArgument(args, 0, kIllegal)) RValue_SetPtr(result, b->DataPtr());
}

// The surface argument (args[1]); -1 after a message.
int32_t SurfaceArgument(const RValue* args) {
  int32_t id = -1;
  if (RValue_GetKind(&args[1]) == VALUE_REF) {
    if (RValue_RefTag(&args[1]) != kRefTagSurface) {
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), 2,
                  Ref_TypeName(RValue_RefTag(&args[1])), "surface");
      return -1;
    }
    id = RValue_RefIndex(&args[1]);
  } else {
    id = ZZGetInt32Saturated(args, 1);
  }
  if (!BufferGraphics_SurfaceExists(id)) {
    Error_Raise("surface does not exist %d", id);
    return -1;
  }
  return id;
}

void F_BufferGetSurface(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 3)) return;
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  if (AnyArgRanCode(args, 2, 2) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const int32_t surface = SurfaceArgument(args);
  if (surface < 0) return;
  b->Seek(BUFFER_SEEK_START, offset);
  b->GetSurface(surface);
}

void F_BufferSetSurface(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 3)) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  const int32_t surface = SurfaceArgument(args);
  if (surface < 0) return;
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  b = BufferAfterArgs(b, args, 2, 2);
  if (b != nullptr) b->SetSurface(surface, offset);
}

void F_BufferSetUsedSize(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 2)) return;
  const int64_t size = SizeArgument(args, 1);
  if (AnyArgRanCode(args, 1, 1) && Exception_HandlerFound()) return;
  IBuffer* b = BufferArgument(args, 0, kIllegal);
  if (b == nullptr) return;
  if (size < 0) return Error_Raise("Illegal size passed to buffer_set_used_size %lld", static_cast<long long>(size));
  b->RaiseUsedSize(size);
}

// The vertex buffer of argument 1 (a reference of another tag reports the
// type and names no buffer); null when there is none.
const BufferVertexView* VertexBufferArgument(const RValue* args, BufferVertexView* view) {
  const auto index = static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(ZZGetRef(args, 0, kRefTagVertexBuffer, false))));
  return BufferGraphics_VertexBuffer(index, view) ? view : nullptr;
}

// The contents format's stride of a vertex buffer, null when the format is unknown.
const BufferVertexView* ContentsFormat(const BufferVertexView& v) {
  return v.contents_format_id >= 0 && v.stride > 0 ? &v : nullptr;
}

// Bytes of the vertex buffer's contents (never past its CPU copy).
int64_t ContentsLength(const BufferVertexView& v, const BufferVertexView& f) {
  return std::min<int64_t>(v.vertex_count * f.stride, v.data_size);
}

// A new buffer of `length` bytes holding the vertex bytes from `offset`.
void BufferOfVertices(RValue* result, const BufferVertexView& v, const BufferVertexView& f, int64_t offset, int64_t length,
                      int32_t kind, int32_t alignment) {
  const int32_t index = Buffer_Create(length, kind, alignment);
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
  SetBufferRef(result, index);
  Buffer_CopyMemory(b, v.data, ContentsLength(v, f), offset, length, 0, false, false, false);
}

bool AlignmentInRange(int32_t alignment) { return alignment >= 1 && alignment <= 1024; }

void F_BufferCreateFromVertexBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 3)) return;
  BufferVertexView view;
  const BufferVertexView* v = VertexBufferArgument(args, &view);
  if (v == nullptr) return Error_Raise("buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
  if (v->frozen) return Error_Raise("buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
  if (v->vertex_count == 0 || v->contents_format_id == -1)
    return Error_Raise("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
  const int32_t alignment = ZZGetInt32Saturated(args, 2);
  if (!AlignmentInRange(alignment)) return Error_Raise("buffer_create_from_vertex_buffer: Illegal alignment size");
  const BufferVertexView* f = ContentsFormat(*v);
  if (f == nullptr) return Error_Raise("buffer_create_from_vertex_buffer: vertex format is invalid.");
  BufferOfVertices(result, *v, *f, 0, static_cast<int64_t>(v->vertex_count) * f->stride, ZZGetInt32Saturated(args, 1),
                   alignment);
}

void F_BufferCreateFromVertexBufferExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 5)) return;
  BufferVertexView view;
  const BufferVertexView* v = VertexBufferArgument(args, &view);
  if (v == nullptr) return Error_Raise("buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.");
  if (v->frozen)
    return Error_Raise("buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.");
  if (v->vertex_count == 0 || v->contents_format_id == -1)
    return Error_Raise("buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer.");
  const int32_t alignment = ZZGetInt32Saturated(args, 2);
  if (!AlignmentInRange(alignment)) return Error_Raise("buffer_create_from_vertex_buffer_ext: Illegal alignment size");
  const int64_t start = ZZGetInt32Saturated(args, 3);
  int64_t count = ZZGetInt32Saturated(args, 4);
  const auto vertices = static_cast<int64_t>(v->vertex_count);
  if (count <= 0) return Error_Raise("buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.");
  if (start < 0 || start >= vertices)
    return Error_Raise("buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
  count = std::min(count, vertices - start);
  const BufferVertexView* f = ContentsFormat(*v);
  if (f == nullptr) return Error_Raise("buffer_create_from_vertex_buffer_ext: vertex format is invalid.");
  BufferOfVertices(result, *v, *f, start * f->stride, count * f->stride, ZZGetInt32Saturated(args, 1), alignment);
}

void F_BufferCopyFromVertexBuffer(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!ArgsAtLeast(argc, 5)) return;
  BufferVertexView view;
  const BufferVertexView* v = VertexBufferArgument(args, &view);
  if (v == nullptr) return Error_Raise("buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
  if (v->frozen) return Error_Raise("buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
  if (v->vertex_count == 0 || v->contents_format_id == -1)
    return Error_Raise("buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.");
  const int64_t start = ZZGetInt32Saturated(args, 1);
  const int64_t count = ZZGetInt32Saturated(args, 2);
  const auto vertices = static_cast<int64_t>(v->vertex_count);
  if (count <= 0) return Error_Raise("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
  if (start < 0 || start >= vertices)
    return Error_Raise("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
  const BufferVertexView* f = ContentsFormat(*v);
  if (f == nullptr) return Error_Raise("buffer_copy_from_vertex_buffer: vertex format is invalid.");
  IBuffer* dst = BufferArgument(args, 3, "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
  if (dst == nullptr) return;
  const int64_t stride = f->stride;
  Buffer_CopyMemory(dst, v->data, ContentsLength(*v, *f), start * stride,
                    std::min(count, vertices - start) * stride, ZZGetInt32Saturated(args, 4),
                    dst->Kind() == BUFFER_KIND_GROW || dst->Size() == 0, dst->Kind() == BUFFER_KIND_WRAP, false);
}

// The new buffer of buffer_compress / buffer_decompress from a block.
void HandOver(RValue* result, const IBuffer& source, uint8_t* block, int64_t length) {
  if (block == nullptr || length <= 0) {
    MemoryManager::Free(block);
    return;
  }
  // A fast buffer copies the block; any other kind takes it over (and frees
  // it, also when no slot can be had).
  const bool fast = source.Kind() == BUFFER_KIND_FAST;
  const int32_t index = Buffer_CreateFromBlock(block, length, !fast, source.Kind(), source.Alignment());
  if (fast) MemoryManager::Free(block);
  SetBufferRef(result, index);
}

void F_BufferCompress(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 3)) return;
  IBuffer* b = BufferArgument(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
  if (b == nullptr) return;
  const int32_t offset = ZZGetInt32Saturated(args, 1);
  const int32_t size = ZZGetInt32Saturated(args, 2);
  b = BufferAfterArgs(b, args, 1, 2);
  if (b == nullptr) return;
  int64_t length = 0;
  uint8_t* block = b->Compress(offset, size, &length);
  HandOver(result, *b, block, length);
}

void F_BufferDecompress(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!ArgsAtLeast(argc, 1)) return;
  IBuffer* b = BufferArgument(args, 0, "Error in buffer_decompress(): Illegal Buffer Index");
  if (b == nullptr) return;
  int64_t length = 0;
  uint8_t* block = b->Decompress(&length);
  HandOver(result, *b, block, length);
}

constexpr BuiltinStandInRow kRows[] = {
    {"buffer_create", 3, F_BufferCreate},
    {"buffer_delete", 1, F_BufferDelete},
    {"buffer_write", 3, F_BufferWrite},
    {"buffer_read", 2, F_BufferRead},
    {"buffer_poke", 4, F_BufferPoke},
    {"buffer_peek", 3, F_BufferPeek},
    {"buffer_seek", 3, F_BufferSeek},
    {"buffer_save", 2, F_BufferSave},
    {"buffer_save_ext", 4, F_BufferSaveExt},
    {"buffer_load", 1, F_BufferLoad},
    {"buffer_load_ext", 3, F_BufferLoadExt},
    {"buffer_load_partial", 5, F_BufferLoadPartial},
    {"buffer_save_async", 4, F_BufferSaveAsync},
    {"buffer_load_async", 4, F_BufferLoadAsync},
    {"buffer_async_group_begin", 1, F_BufferAsyncGroupBegin},
    {"buffer_async_group_end", 0, F_BufferAsyncGroupEnd},
    {"buffer_async_group_option", 2, F_BufferAsyncGroupOption},
    {"buffer_copy", 5, F_BufferCopy},
    {"buffer_copy_stride", 8, F_BufferCopyStride},
    {"buffer_exists", 1, F_BufferExists},
    {"buffer_get_type", 1, F_BufferGetType},
    {"buffer_get_alignment", 1, F_BufferGetAlignment},
    {"buffer_fill", 5, F_BufferFill},
    {"buffer_get_size", 1, F_BufferGetSize},
    {"buffer_tell", 1, F_BufferTell},
    {"buffer_resize", 2, F_BufferResize},
    {"buffer_md5", 3, F_BufferMD5},
    {"buffer_sha1", 3, F_BufferSHA1},
    {"buffer_crc32", 3, F_BufferCRC32},
    {"buffer_base64_encode", 3, F_BufferBase64Encode},
    {"buffer_base64_decode", 1, F_BufferBase64Decode},
    {"buffer_base64_decode_ext", 3, F_BufferBase64DecodeExt},
    {"buffer_sizeof", 1, F_BufferSizeof},
    {"buffer_get_address", 1, F_BufferGetAddress},
    {"buffer_get_surface", 3, F_BufferGetSurface},
    {"buffer_set_surface", 3, F_BufferSetSurface},
    {"buffer_set_used_size", 2, F_BufferSetUsedSize},
    {"buffer_create_from_vertex_buffer", 3, F_BufferCreateFromVertexBuffer},
    {"buffer_create_from_vertex_buffer_ext", 5, F_BufferCreateFromVertexBufferExt},
    {"buffer_copy_from_vertex_buffer", 5, F_BufferCopyFromVertexBuffer},
    {"buffer_compress", 3, F_BufferCompress},
    {"buffer_decompress", 1, F_BufferDecompress},
};

}  // namespace

static_assert(std::size(kRows) == 42);

void Buffer_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
