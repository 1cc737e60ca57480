// stand-in: see json_stand_in.h.
#include "io/json_stand_in.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "value/object_prototype.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"

// One node of the tree. The kind decides which of the other fields means anything; the rest keep
// their defaults. Members sit in a vector, not a map, which is what keeps keys in insertion order.
struct JsonValue {
  JsonKind kind = JSON_NULL;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue*> elements;
  std::vector<std::pair<std::string, JsonValue*>> members;

  // A node owns its children, so deleting the root frees the whole tree. A node must therefore
  // have only one parent, or it would be deleted twice.
  ~JsonValue() {
    for (JsonValue* e : elements) delete e;
    for (auto& m : members) delete m.second;
  }
};

namespace {

JsonValue* Make(JsonKind kind) {
  auto* v = new JsonValue();
  v->kind = kind;
  return v;
}

// Works byte by byte: quotes, backslashes and control bytes are escaped, while bytes from 0x20 up,
// including those of UTF-8 sequences, pass unchanged. The cast to unsigned matters, since a byte
// such as 0xC3 may be negative as a plain char and would then look like a control byte.
void AppendQuoted(std::string* out, const std::string& text) {
  out->push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          *out += escaped;
        } else {
          out->push_back(ch);
        }
    }
  }
  out->push_back('"');
}

void Write(std::string* out, const JsonValue* v) {
  if (v == nullptr) {
    *out += "null";
    return;
  }
  switch (v->kind) {
    case JSON_NULL: *out += "null"; return;
    case JSON_BOOL: *out += v->boolean ? "true" : "false"; return;
    case JSON_NUMBER: {
      char buffer[64];
      // Seventeen significant digits are enough to read the same double back: 0.1 is written as
      // 0.10000000000000001, and 3.0 as just 3.
      std::snprintf(buffer, sizeof(buffer), "%.17g", v->number);
      *out += buffer;
      return;
    }
    case JSON_STRING: AppendQuoted(out, v->text); return;
    case JSON_ARRAY:
      out->push_back('[');
      for (size_t i = 0; i < v->elements.size(); ++i) {
        if (i > 0) out->push_back(',');
        Write(out, v->elements[i]);
      }
      out->push_back(']');
      return;
    case JSON_OBJECT:
      out->push_back('{');
      for (size_t i = 0; i < v->members.size(); ++i) {
        if (i > 0) out->push_back(',');
        AppendQuoted(out, v->members[i].first);
        out->push_back(':');
        Write(out, v->members[i].second);
      }
      out->push_back('}');
      return;
  }
}

// Json_NewNumber stores what it is given, so values that JSON cannot express are turned to null
// here.
JsonValue* Number(double d) { return std::isfinite(d) ? Json_NewNumber(d) : Json_NewNull(); }

}  // namespace

JsonValue* Json_NewObject() { return Make(JSON_OBJECT); }
JsonValue* Json_NewArray() { return Make(JSON_ARRAY); }
JsonValue* Json_NewNull() { return Make(JSON_NULL); }

JsonValue* Json_NewBool(bool b) {
  JsonValue* v = Make(JSON_BOOL);
  v->boolean = b;
  return v;
}

JsonValue* Json_NewNumber(double d) {
  JsonValue* v = Make(JSON_NUMBER);
  v->number = d;
  return v;
}

JsonValue* Json_NewString(const char* text) {
  JsonValue* v = Make(JSON_STRING);
  // Assigning a null pointer to a std::string is undefined, so null text becomes an empty string.
  v->text = text != nullptr ? text : "";
  return v;
}

void Json_Free(JsonValue* value) { delete value; }

JsonKind Json_Kind(const JsonValue* value) { return value != nullptr ? value->kind : JSON_NULL; }
bool Json_Bool(const JsonValue* value) { return value != nullptr && value->boolean; }
double Json_Number(const JsonValue* value) { return value != nullptr ? value->number : 0.0; }

const char* Json_String(const JsonValue* value) {
  return value != nullptr && value->kind == JSON_STRING ? value->text.c_str() : "";
}

// A key stored with a null pointer counts as absent; a JSON null is a node of its own and counts
// as present.
bool Json_ObjectHas(const JsonValue* object, const char* key) {
  return Json_ObjectGet(object, key) != nullptr;
}

const JsonValue* Json_ObjectGet(const JsonValue* object, const char* key) {
  if (object == nullptr || object->kind != JSON_OBJECT || key == nullptr) return nullptr;
  for (const auto& m : object->members) {
    if (m.first == key) return m.second;
  }
  return nullptr;
}

// The object takes the value even when it refuses it, so the caller must not touch or free the
// value after the call. The key is copied.
void Json_ObjectAdd(JsonValue* object, const char* key, JsonValue* value) {
  if (object == nullptr || object->kind != JSON_OBJECT || key == nullptr || Json_ObjectHas(object, key)) {
    delete value;
    return;
  }
  object->members.emplace_back(key, value);
}

size_t Json_ObjectCount(const JsonValue* object) {
  return object != nullptr ? object->members.size() : 0;
}

// The pointer refers to the stored key and may dangle once another member is added or the object
// is freed.
const char* Json_ObjectKey(const JsonValue* object, size_t n) {
  if (object == nullptr || n >= object->members.size()) return nullptr;
  return object->members[n].first.c_str();
}

// As with Json_ObjectAdd, a refused value is freed here.
void Json_ArrayAdd(JsonValue* array, JsonValue* value) {
  if (array == nullptr || array->kind != JSON_ARRAY) {
    delete value;
    return;
  }
  array->elements.push_back(value);
}

size_t Json_ArrayCount(const JsonValue* array) {
  return array != nullptr ? array->elements.size() : 0;
}

const JsonValue* Json_ArrayAt(const JsonValue* array, size_t n) {
  if (array == nullptr || n >= array->elements.size()) return nullptr;
  return array->elements[n];
}

std::string Json_ToText(const JsonValue* value) {
  std::string out;
  Write(&out, value);
  return out;
}

JsonValue* Json_FromValue(const RValue* value) {
  if (value == nullptr) return Json_NewNull();
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: return Number(value->val);
    case VALUE_INT32: return Json_NewNumber(value->v32);
    // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992.
    case VALUE_INT64: return Json_NewNumber(static_cast<double>(value->v64));
    case VALUE_BOOL: return Json_NewBool(value->val > 0.5);
    case VALUE_STRING: return Json_NewString(RValue_GetStringOrEmpty(value));
    case VALUE_ARRAY: {
      // The path is static so that nested calls of this function see the arrays their callers are
      // still converting.
      RefArray* a = value->pRefArray;
      // An array met again inside itself is written as null.
      static std::vector<const RefArray*> path;
      if (a == nullptr || std::find(path.begin(), path.end(), a) != path.end()) return Json_NewNull();
      path.push_back(a);
      // Leaving the case takes the array off the path again, so an array that appears twice side
      // by side is written out both times.
      struct Pop {
        ~Pop() { path.pop_back(); }
      } pop;
      // Holds the partly filled array so that it is freed if an exception passes through.
      std::unique_ptr<JsonValue> array(Json_NewArray());
      for (int32_t i = 0; i < a->length; ++i) Json_ArrayAdd(array.get(), Json_FromValue(&a->pElements[i]));
      return array.release();
    }
    case VALUE_OBJECT:
      if (value->pObj == nullptr) return Json_NewNull();
      return Json_FromStruct(value->pObj);
    default:
      return Json_NewNull();
  }
}
