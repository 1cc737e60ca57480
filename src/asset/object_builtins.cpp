// The object built-ins: queries and settings of object definitions. They
// change the definition only; instances copy it when they are created.
#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "value/arg_getters.h"
#include "value/ref_string.h"
#include "world/object_def.h"

namespace {

// Answers scripts' questions about object definitions and changes their settings. ObjectArg turns
// an argument into a definition or null; Query and Change wrap it with the argument check, so most
// built-ins here are a short lambda over the definition found. Query writes its fallback first,
// which is what a script sees when the object is missing, while the setters write no result.
CObjectDef* ObjectArg(const RValue* args, int32_t arg = 0, AssetArgForm form = AssetArgForm::kFull) {
  return Object_FindByIndex(AssetArg_Read(args, arg, kAssetObject, form));
}

// A query of the object of argument 0: the value, else the fallback.
template <typename Get>
void Query(RValue* result, int32_t argc, const RValue* args, double fallback, Get get) {
  // Written before the checks, so too few arguments and a missing object both give the fallback.
  RValue_SetReal(result, fallback);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CObjectDef* object = ObjectArg(args)) RValue_SetReal(result, get(*object));
}

// A setting of the object of argument 0 from argument 1 (read only when the
// object exists).
template <typename Set>
void Change(int32_t argc, const RValue* args, Set set) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // The lambda converts argument 1 itself, so the conversion runs after the lookup has succeeded.
  if (CObjectDef* object = ObjectArg(args)) set(*object);
}

}  // namespace

// Tests argc and args directly instead of calling Builtin_HasArgs, and answers with a bool where
// the other queries here give a real.
void F_ObjectExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (argc < 1 || args == nullptr) return;
  RValue_SetBool(result, ObjectArg(args, 0, AssetArgForm::kQuiet) != nullptr);
}

// Three outcomes: the object's name, an empty text for an object without one, and "<undefined>"
// when no object is found. The type form is used, so an index outside the table gets that text and
// no range message.
void F_ObjectGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CObjectDef* object = ObjectArg(args, 0, AssetArgForm::kType);
  const char* name = object != nullptr ? Object_GetName(object->m_index) : nullptr;
  RValue_SetString(result, object == nullptr ? "<undefined>" : name != nullptr ? name : "");
}

// Returns the index as a plain number, not as a sprite reference.
void F_ObjectGetSprite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, -1.0, [](const CObjectDef& o) { return o.m_spriteIndex; });
}
void F_ObjectGetSolid(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 0.0, [](const CObjectDef& o) { return o.IsSolid() ? 1 : 0; });
}
void F_ObjectGetVisible(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 0.0, [](const CObjectDef& o) { return o.IsVisible() ? 1 : 0; });
}
void F_ObjectGetPersistent(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 0.0, [](const CObjectDef& o) { return o.IsPersistent() ? 1 : 0; });
}
void F_ObjectGetMask(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, -1.0, [](const CObjectDef& o) { return o.m_maskIndex; });
}
// A parent chain ends at -1, so -1 means either an object without a parent or a missing object;
// object_exists tells the two apart.
void F_ObjectGetParent(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, -1.0, [](const CObjectDef& o) { return o.m_parentIndex; });
}
void F_ObjectGetPhysics(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 0.0, [](const CObjectDef& o) { return o.m_usesPhysics ? 1 : 0; });
}

void F_ObjectIsAncestor(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const CObjectDef* object = ObjectArg(args);
  // Leaving here means argument 1 is not read, so a bad ancestor raises nothing when the object
  // itself is missing.
  if (object == nullptr) return;
  const int32_t ancestor = AssetArg_Read(args, 1, kAssetObject, AssetArgForm::kFull);
  // Every parent chain ends at -1, so -1 is an ancestor of every object.
  RValue_SetReal(result, ancestor == -1 || object->IsChildOf(ancestor) ? 1.0 : 0.0);
}

// The index is stored as given, -1 included. Being a change to the definition, it shows in
// instances created afterwards.
void F_ObjectSetSprite(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(argc, args, [args](CObjectDef& o) { o.m_spriteIndex = ZZGetInt32(args, 1); });
}
void F_ObjectSetMask(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(argc, args, [args](CObjectDef& o) { o.m_maskIndex = ZZGetInt32(args, 1); });
}
// The three flag settings go through the definition's setters, where the sprite and mask indices
// are written to their fields directly.
void F_ObjectSetSolid(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(argc, args, [args](CObjectDef& o) { o.SetSolid(ZZGetBool(args, 1)); });
}
void F_ObjectSetVisible(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(argc, args, [args](CObjectDef& o) { o.SetVisible(ZZGetBool(args, 1)); });
}
void F_ObjectSetPersistent(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(argc, args, [args](CObjectDef& o) { o.SetPersistent(ZZGetBool(args, 1)); });
}
