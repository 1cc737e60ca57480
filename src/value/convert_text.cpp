// The engine's own text form of values (RValue_ToString) and its text buffer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
// Prototype chains are followed at most this far (a cycle must not hang).
constexpr int kMaxChain = 1024;
// An array or struct met below this many arrays and structs being written
// is not entered (the writer recurses once per level and must not run out
// of stack): it writes the text Warning: array nested too deeply, or
// Warning: struct nested too deeply, in quotes.
constexpr int kTextNesting = 512;

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }

// The writer state: main thread only, owned here.
struct WriterState {
  int depth = 0;    // nesting of RValue_ToString calls
  int nesting = 0;  // arrays and structs being written (strings are quoted inside)
  // The arrays and structs on the current path, sorted by address.
  std::vector<const void*> visited;
};

WriterState& Writer() {
  static WriterState state;
  return state;
}

// One RValue_ToString call; the outermost one starts with an empty visited set.
class CallScope {
 public:
  CallScope() {
    WriterState& w = Writer();
    if (w.depth == 0) {
      w.visited.clear();
      w.nesting = 0;
    }
    ++w.depth;
  }
  ~CallScope() { --Writer().depth; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// An array or struct entered on the current path for as long as it is
// written (also when an error unwinds through it).
class VisitScope {
 public:
  // False from Enter when the item is already on the path.
  bool Enter(const void* item) {
    WriterState& w = Writer();
    auto it = std::lower_bound(w.visited.begin(), w.visited.end(), item);
    if (it != w.visited.end() && *it == item) return false;
    position_ = static_cast<size_t>(it - w.visited.begin());
    w.visited.insert(it, item);
    item_ = item;
    ++w.nesting;
    return true;
  }
  ~VisitScope() {
    if (item_ == nullptr) return;
    WriterState& w = Writer();
    --w.nesting;
    // Items are left in the reverse order of entry, so each is found where it
    // went in.
    if (position_ < w.visited.size() && w.visited[position_] == item_) {
      w.visited.erase(w.visited.begin() + static_cast<std::ptrdiff_t>(position_));
      return;
    }
    DebugOutputConsole.Output("This should not happen\n");
    auto it = std::lower_bound(w.visited.begin(), w.visited.end(), item_);
    if (it != w.visited.end() && *it == item_) w.visited.erase(it);
  }

 private:
  const void* item_ = nullptr;
  size_t position_ = 0;
};

void Append(char** cursor, char** start, size_t* capacity, const char* text, size_t n) {
  size_t used = (*start != nullptr) ? static_cast<size_t>(*cursor - *start) : 0;
  if (*start == nullptr || used + n + 1 > *capacity) {
    size_t grown = *capacity * 2;
    if (grown < used + n + 2) grown = used + n + 2;
    char* block = static_cast<char*>(MemoryManager::Realloc(*start, grown));
    if (block == nullptr) return;  // out of memory: the text stays as it was
    if (*start == nullptr) {
      block[0] = '\0';
      used = 0;
    }
    *start = block;
    *capacity = grown;
    *cursor = block + used;
  }
  std::memcpy(*cursor, text, n);
  *cursor += n;
  **cursor = '\0';
}

void AppendText(char** cursor, char** start, size_t* capacity, const char* text) {
  if (text != nullptr) Append(cursor, start, capacity, text, std::strlen(text));
}

// A member found along the prototype chain without creating one.
const RValue* FindMember(const CScriptObject* obj, int32_t id) {
  int depth = 0;
  for (const CScriptObject* o = obj; o != nullptr && depth < kMaxChain; o = o->m_prototype, ++depth) {
    const RValue* cell = o->FindSlot(id);
    if (cell != nullptr && KindOf(cell) != VALUE_UNSET) return cell;
  }
  return nullptr;
}

void AppendStruct(char** cursor, char** start, size_t* capacity, const RValue* v) {
  CScriptObject* obj = v->pObj;
  if (obj == nullptr) {
    AppendText(cursor, start, capacity, "null");
    return;
  }
  if (Writer().nesting >= kTextNesting) {
    AppendText(cursor, start, capacity, "\"Warning: struct nested too deeply\"");
    return;
  }
  VisitScope visit;
  if (!visit.Enter(obj)) {
    AppendText(cursor, start, capacity, "\"Warning: recursive struct found\"");
    return;
  }
  const int32_t id = Value_FindByName("toString");
  if (id < 0) return;
  const RValue* member = FindMember(obj, id);
  // A member of a kind that cannot be a function (array, ptr, vectors, ...)
  // is reported by the callable test.
  if (member == nullptr || !JS_IsCallable(member)) return;
  CScriptObject* method = member->pObj;
  RValue result;
  RValue_SetUndefined(&result);
  const int status = JS_Call(obj, obj, &result, method, 0, nullptr);
  if (status == 0 && KindOf(&result) == VALUE_STRING) {
    AppendText(cursor, start, capacity, RefString_Text(result.pRefString));
  }
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

void AppendArray(char** cursor, char** start, size_t* capacity, const RValue* v) {
  RefArray* array = v->pRefArray;
  if (Writer().nesting >= kTextNesting) {
    AppendText(cursor, start, capacity, "\"Warning: array nested too deeply\"");
    return;
  }
  VisitScope visit;
  // An array value without a record is written as a recursive one.
  if (array == nullptr || !visit.Enter(array)) {
    AppendText(cursor, start, capacity, "\"Warning: recursive array found\"");
    return;
  }
  AppendText(cursor, start, capacity, "[ ");
  RValue self = *v;  // RValue_GetElement may stamp the creator; the record is the same
  for (int32_t i = 0; i < array->length; ++i) {
    if (i > 0) AppendText(cursor, start, capacity, ",");
    RValue element;
    RValue_SetUndefined(&element);
    RValue_GetElement(&element, &self, nullptr, i, false, false);
    RValue_ToString(cursor, start, capacity, &element);
    if (RValue_IsRefKind(element.kind)) RValue_Free(&element);
    // An element's "toString" threw to a handler outside: no more script
    // code runs for the rest.
    if (Exception_HandlerFound()) break;
  }
  AppendText(cursor, start, capacity, " ]");
}

}  // namespace

size_t Real_ToEngineText(double d, char* out, size_t size) {
  if (size == 0) return 0;
  const char* constant = nullptr;
  if (std::isnan(d)) constant = "NaN";
  else if (std::isinf(d)) constant = d < 0 ? "-inf" : "inf";
  if (constant != nullptr) {
    const int n = std::snprintf(out, size, "%s", constant);
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
  }
  std::to_chars_result r;
  if (d >= -kTwo63 && d < kTwo63 && d == std::trunc(d)) {
    r = std::to_chars(out, out + size - 1, static_cast<long long>(d));
  } else {
    // Fixed with two decimals ("%.2f"), independent of the locale.
    r = std::to_chars(out, out + size - 1, d, std::chars_format::fixed, 2);
  }
  if (r.ec != std::errc()) {
    out[0] = '\0';
    return 0;
  }
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - out);
}

void TextBuffer_Append(char** cursor, char** start, size_t* capacity, const char* text) {
  AppendText(cursor, start, capacity, text);
}

void RValue_ToString(char** cursor, char** start, size_t* capacity, const RValue* v) {
  CallScope call;
  char text[kRealTextSize];
  switch (KindOf(v)) {
    case VALUE_REAL:
      Real_ToEngineText(v->val, text, sizeof(text));
      AppendText(cursor, start, capacity, text);
      break;
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      if (record == nullptr || record->text == nullptr) break;
      const bool quoted = Writer().nesting > 0;
      if (quoted) AppendText(cursor, start, capacity, "\"");
      AppendText(cursor, start, capacity, record->text);
      if (quoted) AppendText(cursor, start, capacity, "\"");
      break;
    }
    case VALUE_ARRAY:
      AppendArray(cursor, start, capacity, v);
      break;
    case VALUE_PTR:
      if (v->ptr == nullptr) {
        AppendText(cursor, start, capacity, "null");
      } else {
        std::snprintf(text, sizeof(text), "%p", v->ptr);
        AppendText(cursor, start, capacity, text);
      }
      break;
    case VALUE_UNDEFINED:
      AppendText(cursor, start, capacity, "undefined");
      break;
    case VALUE_OBJECT:
      AppendStruct(cursor, start, capacity, v);
      break;
    case VALUE_INT32:
      std::snprintf(text, sizeof(text), "%d", v->v32);
      AppendText(cursor, start, capacity, text);
      break;
    case VALUE_INT64:
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(v->v64));
      AppendText(cursor, start, capacity, text);
      break;
    case VALUE_BOOL:
      // NaN counts as nonzero.
      AppendText(cursor, start, capacity, v->val != 0.0 ? "1" : "0");
      break;
    case VALUE_REF:
      std::snprintf(text, sizeof(text), "ref %s %d", Ref_TypeName(RValue_RefTag(v)), RValue_RefIndex(v));
      AppendText(cursor, start, capacity, text);
      break;
    case VALUE_UNSET:
      Error_Raise("STRING argument is unset");
      break;
    default:
      // null, vec kinds, accessors and iterators have no text.
      break;
  }
}

char* RValue_ToNewText(const RValue* v) {
  size_t capacity = 16;
  char* start = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
  if (start == nullptr) {
    capacity = 0;
  } else {
    start[0] = '\0';
  }
  char* cursor = start;
  try {
    RValue_ToString(&cursor, &start, &capacity, v);
  } catch (...) {
    MemoryManager::Free(start);
    throw;
  }
  if (start == nullptr) {
    start = static_cast<char*>(MemoryManager::Alloc(1, __FILE__, __LINE__, true));
  }
  return start;
}

void Convert_ResetWriterState() {
  WriterState& w = Writer();
  w.depth = 0;
  w.nesting = 0;
  w.visited.clear();
  w.visited.shrink_to_fit();
}

bool Convert_IsBeingWritten(const void* recordOrObject) {
  const WriterState& w = Writer();
  return std::binary_search(w.visited.begin(), w.visited.end(), recordOrObject);
}
