/*
 * Keeps a table of debug references and reads or writes the variables they lead to. The
 * DebugRef_Create functions build either a root, with a weakly held object, or a step from another
 * entry, then register it. DebugRef_Get and DebugRef_Set recurse from a reference back to its
 * root, reading the value of each base on the way, and may evaluate a second reference for an
 * index. No value is cached, so a read sees the variables as they stand at that moment.
 * DebugRef_Serialise and DebugRef_Deserialise move one such value to and from JSON under the
 * reference's name.
 */
#include "overlay/debug_refs.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/json.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "value/weak_ref.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

struct Table {
  std::vector<DebugRef*> entries;  // size = capacity
  int32_t count = 0;
  int32_t holders = 0;  // hidden globals that keep the holders alive
};
Table& T() {
  static Table table;
  return table;
}

bool IsKind(const RValue& v, uint32_t kind) { return (v.kind & KIND_MASK) == kind; }

// The holder lives for the run: a hidden global variable keeps it reachable.
CWeakRef* MakeHolder(CScriptObject* object) {
  // The holder refers to the object weakly, so a reference does not keep its target alive. The
  // holder itself needs a strong link, which the numbered global below gives it: the first is
  // @@DbgHolder0@@, the next @@DbgHolder1@@.
  CWeakRef* holder = WeakRef_Create(object);
  CScriptObject* global = Value_GlobalObject();
  if (holder != nullptr && global != nullptr) {
    char name[48];
    std::snprintf(name, sizeof name, "@@DbgHolder%d@@", T().holders++);
    RValue v;
    RValue_SetObject(&v, holder);
    GC_WriteBarrier(global, holder);
    Variable_SetByIndex(global, Variable_SlotIdFromName(name), ARRAY_INDEX_NONE, &v);
  }
  return holder;
}

// How many references one read may go through (bases and index references
// together): a script can make a chain of any length, and each step is a
// nested call.
constexpr int32_t kMaxPathDepth = 1024;

// Declared ahead because Get and IndexOf call each other: an index may itself be a reference with
// its own base and index.
bool Get(const DebugRef* r, RValue* out, int32_t depth);

bool IndexOf(const DebugRef* index_ref, int32_t* out, int32_t depth) {
  RValue v;
  RValue_SetUndefined(&v);
  if (!Get(index_ref, &v, depth)) return false;
  // A number with no int32 value (NaN, infinite, out of range) is an index
  // that does not evaluate.
  bool ok = true;
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // The bounds are exclusive because the cast truncates toward zero: 2147483647.9 still gives
      // 2147483647 and -2147483648.5 gives INT32_MIN. NaN fails both comparisons, so it never
      // reaches the cast, which would be undefined for it.
      ok = v.val > -2147483649.0 && v.val < 2147483648.0;
      if (ok) *out = static_cast<int32_t>(v.val);
      break;
    case VALUE_INT32: *out = v.v32; break;
    case VALUE_INT64:
      ok = v.v64 >= INT32_MIN && v.v64 <= INT32_MAX;
      if (ok) *out = static_cast<int32_t>(v.v64);
      break;
    default: ok = false;
  }
  RValue_Free(&v);
  return ok;
}

int32_t Register(DebugRef* r) { return DebugOverlay_RegisterRef(r); }

// A root reference's object while it lives (null once it is gone) and the
// element to use (the index reference's value when it reads).
CScriptObject* RootTarget(const DebugRef* r, int32_t* index, int32_t depth) {
  *index = r->array_index;
  if (r->index_ref != nullptr) {
    int32_t i = 0;
    // A failed index reference leaves array_index in use here, whereas Get and DebugRef_Set fail
    // outright when the index of a reference with a base does not evaluate.
    if (IndexOf(r->index_ref, &i, depth + 1)) *index = i;
  }
  return r->holder != nullptr ? r->holder->Target() : nullptr;
}

}  // namespace

// The returned handle is a position in the table. Growing the vector moves only the pointers, so a
// DebugRef keeps its address and the base and index_ref links to it stay valid.
int32_t DebugOverlay_RegisterRef(DebugRef* ref) {
  Table& t = T();
  for (int32_t i = 0; i < t.count; ++i) {
    if (t.entries[static_cast<size_t>(i)] == nullptr) {
      t.entries[static_cast<size_t>(i)] = ref;
      return i;
    }
  }
  if (t.count >= static_cast<int32_t>(t.entries.size())) {
    const int32_t base = t.count <= 10 ? 10 : t.count;
    // From empty, 10 x 3 / 2 gives 15 entries; when those are full, 15 x 3 / 2 gives 22. The new
    // entries are null and lie at or past count, where DebugRef_At does not look.
    t.entries.resize(static_cast<size_t>(base * 3 / 2), nullptr);
  }
  t.entries[static_cast<size_t>(t.count)] = ref;
  return t.count++;
}

int32_t DebugRef_Count() { return T().count; }
int32_t DebugRef_Capacity() { return static_cast<int32_t>(T().entries.size()); }
DebugRef* DebugRef_At(int32_t handle) {
  return handle >= 0 && handle < T().count ? T().entries[static_cast<size_t>(handle)] : nullptr;
}

int32_t DebugRef_Create(const char* name, CScriptObject* object, int32_t slot, int32_t array_index) {
  auto* r = new DebugRef;
  r->holder = MakeHolder(object);
  r->slot = slot;
  r->array_index = array_index;
  r->name = name != nullptr ? name : "";
  return Register(r);
}

int32_t DebugRef_CreateWithIndexRef(const char* name, CScriptObject* object, int32_t slot, int32_t index_handle) {
  auto* r = new DebugRef;
  r->holder = MakeHolder(object);
  r->slot = slot;
  r->index_ref = DebugRef_At(index_handle);
  r->name = name != nullptr ? name : "";
  return Register(r);
}

// An unknown handle still makes an entry: base is null, so it counts as a root, and with no holder
// it never evaluates.
int32_t DebugRef_CreateElement(int32_t handle, int32_t array_index) {
  DebugRef* base = DebugRef_At(handle);
  auto* r = new DebugRef;
  r->base = base;
  r->array_index = array_index;
  if (base != nullptr) r->name = base->name;
  return Register(r);
}

int32_t DebugRef_CreateMember(int32_t handle, int32_t slot, int32_t array_index) {
  DebugRef* base = DebugRef_At(handle);
  auto* r = new DebugRef;
  r->base = base;
  r->slot = slot;
  r->array_index = array_index;
  if (base != nullptr) r->name = base->name;
  return Register(r);
}

int32_t DebugRef_CreateIndexed(int32_t handle, int32_t index_handle) {
  DebugRef* base = DebugRef_At(handle);
  auto* r = new DebugRef;
  r->base = base;
  r->index_ref = DebugRef_At(index_handle);
  if (base != nullptr) r->name = base->name;
  return Register(r);
}

namespace {

// A path deeper than kMaxPathDepth does not evaluate.
bool Get(const DebugRef* r, RValue* out, int32_t depth) {
  // Each base or index step adds one to depth, so the limit bounds the nesting along one path, not
  // the total number of references visited.
  if (r == nullptr || depth > kMaxPathDepth) return false;
  if (r->base == nullptr) {
    int32_t index = 0;
    CScriptObject* target = RootTarget(r, &index, depth);
    return target != nullptr && Variable_GetByIndex(target, r->slot, index, out);
  }
  RValue base;
  RValue_SetUndefined(&base);
  if (!Get(r->base, &base, depth + 1)) return false;
  bool ok = false;
  if (r->index_ref != nullptr) {
    int32_t i = 0;
    // A computed index applies to arrays only; with a struct as the base value the read fails.
    if (IsKind(base, VALUE_ARRAY) && IndexOf(r->index_ref, &i, depth + 1))
      ok = RValue_GetElement(out, &base, nullptr, i, false, false);
  } else if (IsKind(base, VALUE_ARRAY) && r->slot < 0) {
    ok = RValue_GetElement(out, &base, nullptr, r->array_index, false, false);
  } else if (IsKind(base, VALUE_OBJECT) && base.pObj != nullptr) {
    ok = Variable_GetByIndex(base.pObj, r->slot, r->array_index, out);
  }
  RValue_Free(&base);
  return ok;
}

}  // namespace

bool DebugRef_Get(const DebugRef* r, RValue* out) { return Get(r, out, 0); }

bool DebugRef_Set(const DebugRef* r, RValue* value) {
  // The last step is a write and the steps before it are reads. The caller keeps ownership of
  // value: DebugRef_Deserialise frees its own after the call.
  if (r == nullptr) return false;
  if (r->base == nullptr) {
    int32_t index = 0;
    CScriptObject* target = RootTarget(r, &index, 0);
    return target != nullptr && Variable_SetByIndex(target, r->slot, index, value);
  }
  RValue base;
  RValue_SetUndefined(&base);
  if (!Get(r->base, &base, 1)) return false;
  bool ok = false;
  int32_t index = r->array_index;
  const bool indexed = r->index_ref != nullptr;
  if (indexed && !IndexOf(r->index_ref, &index, 1)) {
    RValue_Free(&base);
    return false;
  }
  if (IsKind(base, VALUE_ARRAY) && (indexed || r->slot < 0)) {
    if (index >= 0) {
      // The array the base holds is written in place (the base value is a
      // counted reference to it).
      Array_SetElement(&base, value, nullptr, index);
      ok = true;
    }
  } else if (!indexed && IsKind(base, VALUE_OBJECT) && base.pObj != nullptr) {
    ok = Variable_SetByIndex(base.pObj, r->slot, r->array_index, value);
  }
  RValue_Free(&base);
  return ok;
}

bool DebugRef_Serialise(const DebugRef* r, json_object* object) {
  RValue v;
  RValue_SetUndefined(&v);
  if (object == nullptr || !DebugRef_Get(r, &v)) return false;
  json_object* j = Json_FromValue(&v);
  RValue_Free(&v);
  // json_object_object_add takes over j when it succeeds, so j is not released here.
  return json_object_object_add(object, r->name.c_str(), j) == 0;
}

bool DebugRef_Deserialise(const DebugRef* r, const char* key, json_object* value) {
  // The key must equal the name exactly; otherwise the variable is left untouched.
  if (r == nullptr || key == nullptr || r->name != key) return false;
  RValue v;
  RValue_SetUndefined(&v);
  Json_ToValue(&v, value);
  const bool ok = DebugRef_Set(r, &v);
  RValue_Free(&v);
  return ok;
}

void DebugRef_Reset() {
  Table& t = T();
  // Pointers obtained from DebugRef_At, including those stored in widgets, must not be used after
  // this.
  for (DebugRef* r : t.entries) delete r;
  t.entries.clear();
  t.count = 0;
  // Numbering restarts, so new holders overwrite the hidden globals of the earlier ones.
  t.holders = 0;
}
