#include "value/serialise.h"

#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

// Every saved value starts with its 4-byte kind word, so an element count
// above the remaining bytes / 4 cannot be genuine.
constexpr size_t kSmallestValueBytes = 4;

// ---- Writer -----------------------------------------------------------------

struct WriteState {
  IBuffer* buffer;
  // The arrays enclosing the one being written, outermost first.
  const RefArray* path[kSerialMaxNesting];
  int32_t depth = 0;
  bool reportedCycle = false;
  bool reportedDepth = false;
};

void WriteNumberItem(IBuffer* buffer, int32_t type, double d) {
  RValue item;
  RValue_SetReal(&item, d);
  buffer->Write(type, &item);
}

// The string item of a string value; 0x04 stands for an absent text.
void WriteText(IBuffer* buffer, const RValue* value) {
  const RefString* record = value->pRefString;
  if (record != nullptr && record->text != nullptr) {
    buffer->Write(BUFFER_TYPE_STRING, value);
    return;
  }
  static char kAbsent[] = "\x04";
  RefString absent{kAbsent, 1, -1};  // a constant record: nothing to release
  RValue item;
  item.pRefString = &absent;
  item.flags = 0;
  item.kind = VALUE_STRING;
  buffer->Write(BUFFER_TYPE_STRING, &item);
}

bool OnPath(const WriteState& state, const RefArray* array) {
  for (int32_t i = 0; i < state.depth; ++i) {
    if (state.path[i] == array) return true;
  }
  return false;
}

void WriteValue(WriteState& state, const RValue* value);

void WriteArray(WriteState& state, const RefArray* array) {
  IBuffer* buffer = state.buffer;
  if (array != nullptr && array->length > 0 && OnPath(state, array)) {
    if (!state.reportedCycle) {
      DebugOutputConsole.Output(
          "Warning: a saved array holds itself; the repeated reference is saved as an empty "
          "array\n");
      state.reportedCycle = true;
    }
    array = nullptr;
  }
  if (array != nullptr && array->length > 0 && state.depth >= kSerialMaxNesting) {
    if (!state.reportedDepth) {
      DebugOutputConsole.Output(
          "Warning: arrays nested deeper than %d are saved as empty arrays\n", kSerialMaxNesting);
      state.reportedDepth = true;
    }
    array = nullptr;
  }
  const int32_t length = (array != nullptr && array->length > 0) ? array->length : 0;
  WriteNumberItem(buffer, BUFFER_TYPE_S32, static_cast<double>(length));
  if (length == 0) return;
  state.path[state.depth++] = array;
  for (int32_t i = 0; i < length; ++i) WriteValue(state, &array->pElements[i]);
  --state.depth;
}

void WriteValue(WriteState& state, const RValue* value) {
  IBuffer* buffer = state.buffer;
  const uint32_t kind = value->kind;
  WriteNumberItem(buffer, BUFFER_TYPE_U32, static_cast<double>(kind));
  switch (kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      WriteNumberItem(buffer, BUFFER_TYPE_F64, value->val);
      break;
    case VALUE_STRING:
      WriteText(buffer, value);
      break;
    case VALUE_ARRAY:
      WriteArray(state, value->pRefArray);
      break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
      RValue item;
      RValue_SetInt64(&item, value->v64);
      buffer->Write(BUFFER_TYPE_U64, &item);
      break;
    }
    case VALUE_INT32:
      WriteNumberItem(buffer, BUFFER_TYPE_S32, static_cast<double>(value->v32));
      break;
    default:
      break;
  }
}

// ---- Reader -----------------------------------------------------------------

struct ReadState {
  IBuffer* buffer;
  const char* fault = nullptr;  // what was wrong, once something was
};

size_t Remaining(const IBuffer* buffer) {
  return buffer->Tell() <= buffer->Size() ? buffer->Size() - buffer->Tell() : 0;
}

bool Fail(ReadState& state, const char* what) {
  if (state.fault == nullptr) state.fault = what;
  return false;
}

// One s32 item as the argument getter converts it.
bool ReadInt(ReadState& state, int32_t* out, const char* what) {
  RValue item;
  RValue_SetUndefined(&item);
  if (state.buffer->Read(BUFFER_TYPE_S32, &item) != 0 ||
      (RValue_GetKind(&item) != VALUE_REAL && RValue_GetKind(&item) != VALUE_INT32)) {
    return Fail(state, what);
  }
  *out = ZZGetInt32(&item, 0);
  return true;
}

// The kinds a writer produces; any other kind word is damaged data (a word
// with the upper 8 bits set, or one whose low 5 bits alias a reference kind,
// would break the invariants every value relies on).
bool IsSavedKind(int32_t kind) {
  return (kind >= static_cast<int32_t>(VALUE_REAL) && kind <= static_cast<int32_t>(VALUE_REF)) ||
         kind == static_cast<int32_t>(VALUE_UNSET);
}

bool ReadValue(ReadState& state, RValue* out, int32_t depth);

bool ReadArray(ReadState& state, RValue* out, int32_t depth) {
  int32_t count = 0;
  if (!ReadInt(state, &count, "array element count cut short")) return false;
  if (count < 0) return Fail(state, "negative array element count");
  if (static_cast<size_t>(count) > Remaining(state.buffer) / kSmallestValueBytes) {
    return Fail(state, "array element count beyond the end of the data");
  }
  if (count > 0 && depth >= kSerialMaxNesting) return Fail(state, "arrays nested too deeply");
  RefArray* array = Array_CreateSized(count);
  if (array == nullptr) return Fail(state, "no memory for an array");
  RValue_SetArray(out, array);
  for (int32_t i = 0; i < count; ++i) {
    // The element slot holds the number 0, nothing to release.
    RValue* element = &array->pElements[i];
    if (!ReadValue(state, element, depth + 1)) return false;
    if (RValue_GetKind(element) == VALUE_ARRAY && element->pRefArray != nullptr) {
      GC_WriteBarrier(array->pOwner, element->pRefArray->pOwner);
    }
  }
  return true;
}

// Reads into `out` (which holds nothing). On failure `out` may hold a partly
// read array, which the caller drops (the collector frees it).
bool ReadValue(ReadState& state, RValue* out, int32_t depth) {
  IBuffer* buffer = state.buffer;
  out->v64 = 0;
  out->flags = 0;
  int32_t kind = 0;
  if (!ReadInt(state, &kind, "kind word cut short")) return false;
  if (!IsSavedKind(kind)) return Fail(state, "unknown kind word");
  out->kind = static_cast<uint32_t>(kind);
  RValue item;
  RValue_SetUndefined(&item);
  switch (static_cast<uint32_t>(kind)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (buffer->Read(BUFFER_TYPE_F64, &item) != 0) return Fail(state, "number cut short");
      out->val = item.val;
      return true;
    case VALUE_STRING:
      // A text that runs to the end of the block leaves the position one
      // past the size: it had no NUL.
      if (buffer->Read(BUFFER_TYPE_STRING, &item) != 0 || RValue_GetKind(&item) != VALUE_STRING ||
          buffer->Tell() > buffer->Size()) {
        RValue_Free(&item);
        return Fail(state, "text without its terminating NUL");
      }
      out->pRefString = item.pRefString;  // the reference moves into out
      return true;
    case VALUE_ARRAY:
      out->kind = VALUE_UNDEFINED;  // until the array exists
      return ReadArray(state, out, depth);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      if (buffer->Read(BUFFER_TYPE_U64, &item) != 0) return Fail(state, "payload cut short");
      out->v64 = item.v64;
      return true;
    case VALUE_INT32: {
      int32_t i = 0;
      if (!ReadInt(state, &i, "int32 cut short")) return false;
      out->v32 = i;
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

void RValue_Serialise(const RValue* value, IBuffer* buffer) {
  if (value == nullptr || buffer == nullptr) return;
  WriteState state{buffer, {}};
  WriteValue(state, value);
}

bool RValue_Deserialise(RValue* value, IBuffer* buffer) {
  if (value == nullptr || buffer == nullptr) return false;
  const size_t start = buffer->Tell();
  ReadState state{buffer};
  RValue read;
  RValue_SetUndefined(&read);
  if (ReadValue(state, &read, 0)) {
    *value = read;
    return true;
  }
  // Only a string holds something to release; a partly read array belongs to
  // the collector.
  if (RValue_GetKind(&read) == VALUE_STRING) RValue_Free(&read);
  DebugOutputConsole.Output("Error: damaged saved value at byte %llu: %s\n",
                            static_cast<unsigned long long>(start), state.fault);
  buffer->Seek(start);
  return false;
}
