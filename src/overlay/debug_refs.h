// Debug references: paths to a variable of an instance or struct (the
// object weakly held), optionally an element of it, or an element or member
// of the value another reference gives. Scripts hold them as ref values of
// the debug-reference tag whose index is the table index. Never freed.
#pragma once

#include <cstdint>
#include <string>

#include "value/rvalue.h"

class CScriptObject;
class CWeakRef;
struct json_object;

constexpr uint32_t kRefTagDebugRef = 0x04000002u;

struct DebugRef {
  DebugRef* base = nullptr;
  DebugRef* index_ref = nullptr;
  CWeakRef* holder = nullptr;
  int32_t slot = -1;
  int32_t array_index = ARRAY_INDEX_NONE;
  std::string name;
};

// The first empty entry below the count, else the next at the count (the
// capacity grows to (10 when the count is at most 10, else the count) x 3 / 2).
int32_t DebugOverlay_RegisterRef(DebugRef* ref);
int32_t DebugRef_Count();
int32_t DebugRef_Capacity();
DebugRef* DebugRef_At(int32_t handle);

int32_t DebugRef_Create(const char* name, CScriptObject* object, int32_t slot, int32_t array_index);
int32_t DebugRef_CreateWithIndexRef(const char* name, CScriptObject* object, int32_t slot, int32_t index_handle);
int32_t DebugRef_CreateElement(int32_t handle, int32_t array_index);
int32_t DebugRef_CreateMember(int32_t handle, int32_t slot, int32_t array_index);
int32_t DebugRef_CreateIndexed(int32_t handle, int32_t index_handle);

// The value (the caller frees it); false when the path does not evaluate.
bool DebugRef_Get(const DebugRef* ref, RValue* out);
bool DebugRef_Set(const DebugRef* ref, RValue* value);
bool DebugRef_Serialise(const DebugRef* ref, json_object* object);
bool DebugRef_Deserialise(const DebugRef* ref, const char* key, json_object* value);

// Forgets every reference (tests, restart).
void DebugRef_Reset();
