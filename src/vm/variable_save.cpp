// The saved form of the global variables and the debug text of a value.
//
// Saved form (every number a buffer item of data type 6, s32):
//   count          the global variable count
//   values         count serialised values: the global object's slots 0 .. count-1
//   marks length   length of the global-mark array
//   marks          marks length items, each mark byte (0 or 1)
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/serialise.h"
#include "value/value_links.h"
#include "vm/variable_access.h"
#include "vm/variables.h"

namespace {

// Every saved item is at least 4 bytes, so a count of items above the
// remaining bytes / 4 cannot be genuine.
constexpr size_t kSmallestItemBytes = 4;
// Arrays that hold themselves must not print forever.
constexpr int kMaxPrintNesting = 16;
constexpr int32_t kPrintedElements = 30;

// The integer of a number item read back, taken as the argument getter takes
// it. Anything but a number is damaged data (a read past the end gives the
// error value).
bool ItemToInt32(const RValue* value, int32_t* out) {
  if (RValue_GetKind(value) != VALUE_REAL && RValue_GetKind(value) != VALUE_INT32) return false;
  *out = ZZGetInt32(value, 0);
  return true;
}

// A mark byte read back: the bool reading of the item.
bool ItemToBool(const RValue* value, bool* out) {
  if (RValue_GetKind(value) != VALUE_REAL && RValue_GetKind(value) != VALUE_INT32) return false;
  *out = ZZGetBool(value, 0);
  return true;
}

void WriteInt(IBuffer* buffer, int32_t n) { buffer->WriteNumber(BUFFER_TYPE_S32, n); }

bool ReadInt(IBuffer* buffer, int32_t* out) {
  RValue item;
  RValue_SetUndefined(&item);
  if (buffer->Read(BUFFER_TYPE_S32, &item) != 0) return false;
  return ItemToInt32(&item, out);
}

bool ReadBool(IBuffer* buffer, bool* out) {
  RValue item;
  RValue_SetUndefined(&item);
  if (buffer->Read(BUFFER_TYPE_S32, &item) != 0) return false;
  return ItemToBool(&item, out);
}

size_t Remaining(const IBuffer* buffer) {
  return buffer->Tell() <= buffer->Size() ? buffer->Size() - buffer->Tell() : 0;
}

}  // namespace

void Variable_Global_Save(IBuffer* buffer) {
  if (!buffer) return;
  const int32_t count = Variable_GetGlobalCount();
  CScriptObject* global = Value_GlobalObject();
  WriteInt(buffer, count);
  RValue absent;
  RValue_SetUnset(&absent);
  for (int32_t id = 0; id < count; ++id) {
    const RValue* slot = global ? vm::Variable_OwnSlot(global, id, false) : nullptr;
    RValue_Serialise(slot ? slot : &absent, buffer);
  }
  const int32_t marks = Variable_Global_MarkCount();
  const uint8_t* bytes = vm::Variable_Global_MarkBytes();
  WriteInt(buffer, marks);
  for (int32_t i = 0; i < marks; ++i) WriteInt(buffer, bytes[i]);
}

bool Variable_Global_Load(IBuffer* buffer) {
  if (!buffer) return false;
  const size_t start = buffer->Tell();
  int32_t count = 0;
  if (!ReadInt(buffer, &count) || count != Variable_GetGlobalCount() || count < 0 ||
      static_cast<size_t>(count) > Remaining(buffer) / kSmallestItemBytes) {
    buffer->Seek(start);
    Error_Raise("Save game format has changed");
    return false;
  }
  // Everything is read before anything changes, so damaged data leaves the
  // running game (and the buffer's position) as it was.
  std::vector<RValue> values(static_cast<size_t>(count));
  std::vector<uint8_t> marks;
  bool ok = true;
  int32_t read = 0;
  for (; ok && read < count; ++read) {
    RValue_SetUndefined(&values[read]);
    ok = RValue_Deserialise(&values[read], buffer);
  }
  int32_t mark_count = 0;
  if (ok) ok = ReadInt(buffer, &mark_count) && mark_count >= 0 &&
               static_cast<size_t>(mark_count) <= Remaining(buffer) / kSmallestItemBytes;
  if (ok) marks.reserve(static_cast<size_t>(mark_count));
  for (int32_t i = 0; ok && i < mark_count; ++i) {
    bool mark = false;
    ok = ReadBool(buffer, &mark);
    marks.push_back(mark ? 1 : 0);
  }
  if (!ok) {
    for (int32_t i = 0; i < read; ++i) RValue_Free(&values[i]);
    buffer->Seek(start);
    Error_Raise("Save game format has changed");
    return false;
  }

  CScriptObject* global = Value_GlobalObject();
  for (int32_t id = 0; id < count; ++id) {
    RValue* slot = global ? vm::Variable_OwnSlot(global, id, true) : nullptr;
    if (!slot) {
      RValue_Free(&values[id]);
      continue;
    }
    const uint32_t flags = slot->flags;
    RValue_Free(slot);
    *slot = values[id];
    slot->flags = flags;
    if (RValue_GetKind(slot) == VALUE_ARRAY && slot->pRefArray) {
      GC_WriteBarrier(global, slot->pRefArray->pOwner);
    }
  }
  vm::Variable_Global_SetMarks(marks.data(), static_cast<uint32_t>(marks.size()));
  return true;
}

namespace {

void PrintValue(ConsoleBase* console, const RValue* value, int depth) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: {
      const double d = value->val;
      const double nearest = std::nearbyint(d);
      if (nearest >= -2147483648.0 && nearest <= 2147483647.0 && nearest == d) {
        console->Output("%d", static_cast<int32_t>(nearest));
      } else {
        console->Output("%f", d);
      }
      break;
    }
    case VALUE_STRING: {
      const RefString* record = value->pRefString;
      const char* text = record ? record->text : nullptr;
      console->Output("\"%s\"", text ? text : "(null)");
      break;
    }
    case VALUE_ARRAY: {
      const RefArray* array = value->pRefArray;
      const int32_t length = array ? array->length : 0;
      console->Output("{ ");
      if (depth >= kMaxPrintNesting) {
        console->Output(" ... ");
      } else {
        const int32_t shown = length < kPrintedElements ? length : kPrintedElements;
        for (int32_t i = 0; i < shown; ++i) {
          if (i > 0) console->Output(" ,");
          PrintValue(console, &array->pElements[i], depth + 1);
        }
        if (length > kPrintedElements) console->Output(" ... ");
      }
      console->Output(" }");
      break;
    }
    case VALUE_PTR:
      console->Output("%p", value->ptr);
      break;
    case VALUE_UNDEFINED:
      console->Output("undefined");
      break;
    case VALUE_OBJECT:
      console->Output("[[Object %p]]", static_cast<void*>(value->pObj));
      break;
    case VALUE_INT32:
    case VALUE_REF:
      console->Output("%d", static_cast<int32_t>(static_cast<uint32_t>(value->v64)));
      break;
    case VALUE_INT64:
      console->Output("%" PRId64, value->v64);
      break;
    case VALUE_BOOL:
      console->Output(value->val == 0.0 ? "false" : "true");
      break;
    case VALUE_ITERATOR:
      console->Output("iterator");
      break;
    case VALUE_UNSET:
      console->Output("unset");
      break;
    default:
      console->Output("UNKNOWN TYPE!!!");
      break;
  }
}

}  // namespace

void RValue_PrintDebug(ConsoleBase* console, const RValue* value) {
  if (!console || !value) return;
  PrintValue(console, value, 0);
}
