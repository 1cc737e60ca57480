// The serialised value form of the container records, the record's hex text
// and the cell operations of the grid built-ins.
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_value.h"
#include "value/convert.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// ---- Bounded reads ------------------------------------------------------------

void SkipToEnd(CStream* s) { s->SetPosition(s->GetSize()); }

// Reads width bytes into out, or zeros and moves to the end when the data
// ends inside the field.
void ReadField(CStream* s, void* out, int width) {
  if (DS_StreamRemaining(s) < width) {
    std::memset(out, 0, static_cast<size_t>(width));
    SkipToEnd(s);
    return;
  }
  std::memcpy(out, s->GetData() + s->GetPosition(), static_cast<size_t>(width));
  s->SetPosition(s->GetPosition() + width);
}

// ---- Writing ------------------------------------------------------------------

void WriteU32(CStream* s, uint32_t x) { s->WriteBytes(&x, 4); }

// The arrays being written on the current path, outermost first.
struct WritePath {
  const RefArray* arrays[kDsMaxValueDepth];
  int32_t depth = 0;
  bool Holds(const RefArray* a) const {
    for (int32_t i = 0; i < depth; ++i)
      if (arrays[i] == a) return true;
    return false;
  }
};

void WriteValueAt(CStream* s, const RValue* v, WritePath* path) {
  const uint32_t kind = v->kind & KIND_MASK;
  WriteU32(s, kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      s->WriteReal(v->val);
      break;
    case VALUE_STRING: {
      const char* text = (v->pRefString != nullptr) ? v->pRefString->text : nullptr;
      const size_t n = text != nullptr ? std::strlen(text) : 0;
      // Texts are far below 2 GB; a longer one would not fit the length field.
      const int32_t len = n > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(n);
      s->WriteInteger(len);
      if (len > 0) s->WriteBytes(text, len);
      break;
    }
    case VALUE_ARRAY: {
      RefArray* a = v->pRefArray;
      // An array that holds itself (directly or further down) is written
      // empty where it comes back, and so is one nested deeper than the
      // readers accept, so every write ends and every text written reads back.
      const bool cut = a == nullptr || path->depth >= kDsMaxValueDepth - 1 || path->Holds(a);
      const int32_t n = cut ? 0 : a->length;
      s->WriteInteger(n);
      if (n == 0) break;
      path->arrays[path->depth++] = a;
      for (int32_t i = 0; i < n; ++i) WriteValueAt(s, &a->pElements[i], path);
      --path->depth;
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      s->WriteInt64(v->v64);
      break;
    case VALUE_INT32:
      s->WriteInteger(v->v32);
      break;
    case VALUE_UNDEFINED:
      break;
    default:
      DebugOutputConsole.Output("Attempting to WriteValue for unsupported type %d\n",
                                static_cast<int>(v->kind));
      break;
  }
}

// ---- Reading ------------------------------------------------------------------

// A string field: int32 length, then the bytes. A length the data cannot
// hold reads as the empty string (and the rest of the data is skipped).
void ReadStringInto(RValue* v, CStream* s) {
  const int32_t n = DS_ReadInt32(s);
  v->flags = 0;
  if (n <= 0) {
    RValue_InitString(v, "");
    return;
  }
  if (DS_StreamRemaining(s) < n) {
    SkipToEnd(s);
    RValue_InitString(v, "");
    return;
  }
  char* text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(n) + 1, __FILE__, __LINE__, false));
  if (text == nullptr) {
    SkipToEnd(s);
    RValue_InitString(v, "");
    return;
  }
  std::memcpy(text, s->GetData() + s->GetPosition(), static_cast<size_t>(n));
  text[n] = 0;
  s->SetPosition(s->GetPosition() + n);
  RValue_InitString(v, text);
  MemoryManager::Free(text);
}

void ReadValueAt(RValue* v, CStream* s, int32_t mode, int32_t depth);

// Moves a freshly read value into a slot of an array whose owner is the
// pushed write target: arrays go through the write barrier, strings hand
// over their one reference.
void StoreRead(RValue* slot, RValue* read) {
  if ((read->kind & KIND_MASK) == VALUE_ARRAY) {
    slot->kind = read->kind;
    slot->flags = read->flags;
    RValue_CopyRef(slot, read);
  } else {
    *slot = *read;
  }
}

// Gives a value a new array and fills it with up to `count` values read in
// the mode. count was cut to what the data can hold; the storage grows as
// elements arrive, so a count the data ends short of never allocates more
// than the elements really read. Reading stops when the data ends.
// `rowsOf` > 0 reads each element as a row instead: an int32 count and that
// many values (the older forms' arrays of rows).
void ReadArrayInto(RValue* v, CStream* s, int32_t count, int32_t mode, int32_t depth, bool rows) {
  RefArray* a = Array_Create();
  if (a == nullptr) {
    SkipToEnd(s);
    return;  // v stays undefined
  }
  {
    WriteTargetScope scope(a->pOwner);
    int32_t used = 0;
    int32_t capacity = 0;
    while (used < count && DS_StreamRemaining(s) >= 4) {
      if (used == capacity) {
        int32_t grown = capacity == 0 ? 16 : (capacity > count / 2 ? count : capacity * 2);
        if (grown > count) grown = count;
        if (!Array_Resize(a, grown)) {
          SkipToEnd(s);
          break;
        }
        capacity = grown;
      }
      RValue read;
      RValue_SetUndefined(&read);
      if (rows) {
        const int32_t n = DS_ReadCount(s, 4);
        ReadArrayInto(&read, s, n, mode, depth + 1, false);
      } else {
        ReadValueAt(&read, s, mode, depth + 1);
      }
      StoreRead(Array_ElementAt(a, used), &read);
      ++used;
    }
    if (used < a->length) Array_Resize(a, used);
  }
  v->kind = VALUE_ARRAY;
  v->flags = 0;
  RValue tmp;
  RValue_SetArray(&tmp, a);
  RValue_CopyRef(v, &tmp);
}

// An array field at this depth is refused (the rest of the data skipped)
// when its elements would be nested deeper than the readers allow.
bool ArrayTooDeep(CStream* s, int32_t depth, int32_t levels) {
  if (depth + levels - 1 <= kDsMaxValueDepth) return false;
  SkipToEnd(s);
  return true;
}

void ReadCurrentKind(RValue* v, CStream* s, uint32_t kind, int32_t mode, int32_t depth) {
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      v->val = DS_ReadDouble(s);
      v->kind = kind;
      break;
    case VALUE_STRING:
      ReadStringInto(v, s);
      break;
    case VALUE_ARRAY: {
      if (mode == DS_READ_SECOND) {
        if (ArrayTooDeep(s, depth, 2)) break;
        const int32_t r = DS_ReadInt32(s);
        if (r == 1) {
          ReadArrayInto(v, s, DS_ReadCount(s, 4), mode, depth, false);
        } else {
          const int32_t rows = r <= 0 ? 0 : DS_ClampCount(s, r, 4);
          ReadArrayInto(v, s, rows, mode, depth, true);
        }
      } else {
        if (ArrayTooDeep(s, depth, 1)) break;
        ReadArrayInto(v, s, DS_ReadCount(s, 4), mode, depth, false);
      }
      break;
    }
    case VALUE_PTR:
      // A pointer from a text would point nowhere: the payload is skipped
      // and the value stays undefined.
      DS_ReadInt64(s);
      break;
    case VALUE_INT64:
    case VALUE_REF:
      v->v64 = DS_ReadInt64(s);
      v->kind = kind;
      break;
    case VALUE_INT32:
      v->v64 = 0;
      v->v32 = DS_ReadInt32(s);
      v->kind = kind;
      break;
    case VALUE_UNDEFINED:
      break;
    default:
      DebugOutputConsole.Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
      break;
  }
}

void ReadFirstKind(RValue* v, CStream* s, uint32_t kind, int32_t depth) {
  switch (kind) {
    case VALUE_REAL:
      v->val = DS_ReadDouble(s);
      v->kind = kind;
      break;
    case VALUE_STRING:
      ReadStringInto(v, s);
      break;
    case VALUE_ARRAY: {
      if (ArrayTooDeep(s, depth, 2)) break;
      const int32_t rows = DS_ReadCount(s, 4);
      ReadArrayInto(v, s, rows, DS_READ_FIRST, depth, true);
      break;
    }
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_NULL:
      // No payload in this form: plain kinds keep their kind with a zero
      // payload; everything else reads as undefined.
      v->v64 = 0;
      v->kind = kind;
      break;
    default:
      break;
  }
}

void ReadValueAt(RValue* v, CStream* s, int32_t mode, int32_t depth) {
  RValue_Free(v);
  RValue_SetUndefined(v);
  const uint32_t kind = DS_ReadUInt32(s) & KIND_MASK;
  switch (mode) {
    case DS_READ_LEGACY: {
      DS_ReadDouble(s);
      ReadStringInto(v, s);
      break;
    }
    case DS_READ_FIRST:
      ReadFirstKind(v, s, kind, depth);
      break;
    case DS_READ_SECOND:
    case DS_READ_CURRENT:
    default:
      ReadCurrentKind(v, s, kind, mode == DS_READ_SECOND ? DS_READ_SECOND : DS_READ_CURRENT, depth);
      break;
  }
}

}  // namespace

// ---- Bounded reads (public) ------------------------------------------------------

int64_t DS_StreamRemaining(const CStream* s) {
  const int64_t left = s->GetSize() - s->GetPosition();
  return left > 0 ? left : 0;
}

int32_t DS_ClampCount(const CStream* s, int32_t count, int32_t minBytesPerItem) {
  if (count <= 0) return 0;
  if (minBytesPerItem <= 0) minBytesPerItem = 1;
  const int64_t fit = DS_StreamRemaining(s) / minBytesPerItem;
  return count > fit ? static_cast<int32_t>(fit) : count;
}

int32_t DS_ReadCount(CStream* s, int32_t minBytesPerItem) {
  return DS_ClampCount(s, DS_ReadInt32(s), minBytesPerItem);
}

namespace {

template <class T>
T ReadAs(CStream* s) {
  T x;
  ReadField(s, &x, static_cast<int>(sizeof x));
  return x;
}

}  // namespace

int32_t DS_ReadInt32(CStream* s) { return ReadAs<int32_t>(s); }
uint32_t DS_ReadUInt32(CStream* s) { return ReadAs<uint32_t>(s); }
int64_t DS_ReadInt64(CStream* s) { return ReadAs<int64_t>(s); }
double DS_ReadDouble(CStream* s) { return ReadAs<double>(s); }

// ---- Values ------------------------------------------------------------------------

void WriteValue(CStream* s, const RValue* v) {
  WritePath path;
  WriteValueAt(s, v, &path);
}

void ReadValue(RValue* v, CStream* s, int32_t mode) { ReadValueAt(v, s, mode, 1); }

// ---- Record text -------------------------------------------------------------------

void DS_WriteRecordText(RValue* result, CStream* s) {
  char* text = nullptr;
  result->flags = 0;
  if (s != nullptr && s->ToHexString(&text)) {
    RValue_InitString(result, text);
    MemoryManager::Free(text);
  } else {
    RValue_InitString(result, "");
  }
}

bool DS_OpenRecordText(const char* text, int32_t family, bool legacy, CStream* out, int32_t* mode) {
  if (text == nullptr || text[0] == '\0' || out == nullptr) return false;
  out->FromHexString(text);
  out->SetPosition(0);
  if (out->GetSize() < 4) return false;
  const int32_t version = DS_ReadInt32(out);
  const int32_t base = family * 100;
  int32_t chosen;
  if (version == base + 1) {
    chosen = DS_READ_FIRST;
  } else if (version == base + 2) {
    chosen = DS_READ_SECOND;
  } else if (version == base + 3) {
    chosen = DS_READ_CURRENT;
  } else {
    return false;
  }
  if (legacy) chosen = DS_READ_LEGACY;
  if (mode != nullptr) *mode = chosen;
  return true;
}

// ---- Cell operations -----------------------------------------------------------------

namespace {

constexpr size_t kCellJoinLimit = 1023;

double CellNumber(const RValue* v) {
  if ((v->kind & KIND_MASK) == VALUE_REAL) return v->val;
  return RValue_ToReal(v);
}

void CellAssign(RValue* target, const RValue* operand) {
  if (target == operand) return;
  RValue_Free(target);
  RValue_Copy(target, operand);
}

void CellJoin(RValue* target, const RValue* operand) {
  const char* first = RValue_GetStringOrEmpty(target);
  const char* second = RValue_GetStringOrEmpty(operand);
  char joined[kCellJoinLimit + 1];
  size_t n1 = std::strlen(first);
  if (n1 > kCellJoinLimit) n1 = kCellJoinLimit;
  std::memcpy(joined, first, n1);
  size_t n2 = std::strlen(second);
  if (n1 + n2 > kCellJoinLimit) n2 = kCellJoinLimit - n1;
  std::memcpy(joined + n1, second, n2);
  size_t n = n1 + n2;
  // A cut text ends on a whole UTF-8 character: drop a dangling partial one.
  if (n == kCellJoinLimit) {
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(joined[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const unsigned char c = static_cast<unsigned char>(joined[lead - 1]);
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (n - (lead - 1) < need) n = lead - 1;
    }
  }
  joined[n] = 0;
  RValue_SetString(target, joined);  // releases the old text after copying
}

}  // namespace

void DS_CellOp(int32_t op, RValue* target, const RValue* operand) {
  const uint32_t tk = target->kind & KIND_MASK;
  const uint32_t ok = operand->kind & KIND_MASK;
  switch (op) {
    case DS_CELL_ASSIGN:
      CellAssign(target, operand);
      break;
    case DS_CELL_ADD:
      if (target->kind == VALUE_STRING && operand->kind == VALUE_STRING) {
        CellJoin(target, operand);
      } else if (tk != VALUE_STRING && ok != VALUE_STRING && tk != VALUE_OBJECT && ok != VALUE_OBJECT) {
        const double sum = CellNumber(target) + CellNumber(operand);
        RValue_Free(target);
        RValue_SetReal(target, sum);
      } else {
        CellAssign(target, operand);
      }
      break;
    case DS_CELL_MULTIPLY:
      if (tk != VALUE_STRING && ok != VALUE_STRING) {
        const double product = CellNumber(target) * CellNumber(operand);
        RValue_Free(target);
        RValue_SetReal(target, product);
      }
      break;
    default:
      break;
  }
}
