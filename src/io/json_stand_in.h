// JSON values of the files subsystem, which the JSON form of script values
// builds.
// stand-in: the JSON library binding and the files subsystem's conversions
// are not built yet: this is a small tree of JSON values of our own (objects
// keep their keys in insertion order), and Json_FromValue writes int64
// values as numbers, NaN and infinities as null, and knows no data-structure
// references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CScriptObject;
struct RValue;

enum JsonKind : int32_t {
  JSON_NULL = 0,
  JSON_BOOL = 1,
  JSON_NUMBER = 2,
  JSON_STRING = 3,
  JSON_ARRAY = 4,
  JSON_OBJECT = 5,
};

struct JsonValue;

JsonValue* Json_NewObject();
JsonValue* Json_NewArray();
JsonValue* Json_NewNull();
JsonValue* Json_NewBool(bool b);
JsonValue* Json_NewNumber(double d);
JsonValue* Json_NewString(const char* text);
// Frees the value and everything it holds (null does nothing).
void Json_Free(JsonValue* value);

JsonKind Json_Kind(const JsonValue* value);
bool Json_Bool(const JsonValue* value);
double Json_Number(const JsonValue* value);
// The text of a string value ("" for other kinds).
const char* Json_String(const JsonValue* value);

// Objects: whether the key is there; the value under a key (null when
// absent); adds a key (the object takes the value; an existing key keeps its
// first value and the new one is freed). Number of keys and the n-th key.
bool Json_ObjectHas(const JsonValue* object, const char* key);
const JsonValue* Json_ObjectGet(const JsonValue* object, const char* key);
void Json_ObjectAdd(JsonValue* object, const char* key, JsonValue* value);
size_t Json_ObjectCount(const JsonValue* object);
const char* Json_ObjectKey(const JsonValue* object, size_t n);

// Arrays: appends (the array takes the value), count, element n.
void Json_ArrayAdd(JsonValue* array, JsonValue* value);
size_t Json_ArrayCount(const JsonValue* array);
const JsonValue* Json_ArrayAt(const JsonValue* array, size_t n);

// Compact JSON text of the value.
std::string Json_ToText(const JsonValue* value);

// A new JSON value for a script value: numbers, int32, int64 and bool as
// numbers (bool as true/false), strings, arrays element by element, structs
// through Json_FromStruct; everything else null.
JsonValue* Json_FromValue(const RValue* value);
// A new JSON object of the struct's members and those of its prototype chain
// (the nearer object wins a name; methods, unset members and the static
// marker left out). The caller frees it (Json_Free).
JsonValue* Json_FromStruct(CScriptObject* obj);
