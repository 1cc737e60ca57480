// What the sequence and animation-curve built-ins share, and the handlers
// that have the built-in signature but no row in the built-in table (the
// keyframe-store constructor and six curve queries by plain index). The
// registered handlers are declared in asset/sequence_rows.h.
#pragma once

#include <cstdint>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"
#include "value/script_object.h"

class AnimationCurve;

// The object of a struct value when it has the object kind, else null.
template <typename T>
T* SequenceBuiltin_ObjectOfKind(const RValue* v, int32_t kind) {
  if (RValue_GetKind(v) != VALUE_OBJECT || v->pObj == nullptr) return nullptr;
  return v->pObj->m_objectKind == kind ? static_cast<T*>(v->pObj) : nullptr;
}

// True when argc is the wanted count; else raises "<name>() - wrong number
// of arguments".
bool SequenceBuiltin_CountIs(int32_t argc, const RValue* args, int32_t wanted, const char* name);

// The asset functions the sequence and curve tables share: create, get,
// destroy and exists. The messages are the table's own.
template <typename T>
void TableAsset_Create(RValue* result, T* (*create)(), const char* failure) {
  RValue_SetReal(result, -1.0);
  T* made = create();
  if (made == nullptr) {
    Error_Raise("%s", failure);
    return;
  }
  RValue_SetObject(result, made);
}

// A wrong count is reported and the handler goes on with the first
// argument; none names nothing.
template <typename T>
T* TableAsset_Find(int32_t argc, RValue* args, T* (*from_argument)(const RValue*), const char* count,
                   const char* invalid) {
  if (argc != 1) Error_Raise("%s", count);
  if (argc < 1 || args == nullptr) return nullptr;
  T* found = from_argument(&args[0]);
  if (found == nullptr) Error_Raise("%s", invalid);
  return found;
}

template <typename T>
void TableAsset_Get(RValue* result, int32_t argc, RValue* args, T* (*from_argument)(const RValue*),
                    const char* count, const char* invalid) {
  RValue_SetReal(result, -1.0);
  if (T* found = TableAsset_Find(argc, args, from_argument, count, invalid)) RValue_SetObject(result, found);
}

// What the data file made is refused with the `ide` message.
template <typename T>
void TableAsset_Destroy(RValue* result, int32_t argc, RValue* args, T* (*from_argument)(const RValue*),
                        void (*destroy)(T*), const char* count, const char* invalid, const char* ide) {
  RValue_SetReal(result, -1.0);
  T* found = TableAsset_Find(argc, args, from_argument, count, invalid);
  if (found == nullptr) return;
  if (found->fromDataFile != 0) {
    Error_Raise("%s", ide);
    return;
  }
  destroy(found);
}

// 1 for a struct of the kind that its table holds, a reference of the
// asset type or a number naming a filled slot; 0 otherwise. A text is not
// looked up by name: only one that reads as a number names a slot (no
// message for any other text).
template <typename T>
void TableAsset_Exists(RValue* result, int32_t argc, const RValue* args, int32_t object_kind, int32_t asset_type,
                       T* (*get)(int32_t), const char* count) {
  RValue_SetReal(result, -1.0);
  if (argc != 1 || args == nullptr) {
    Error_Raise("%s", count);
    return;
  }
  const RValue* v = &args[0];
  bool exists = false;
  switch (RValue_GetKind(v)) {
    case VALUE_OBJECT: {
      const T* obj = SequenceBuiltin_ObjectOfKind<T>(v, object_kind);
      exists = obj != nullptr && get(obj->index) == obj;
      break;
    }
    case VALUE_REF:
      exists = RValue_RefTag(v) == AssetRef_Tag(asset_type) && get(RValue_RefIndex(v)) != nullptr;
      break;
    case VALUE_STRING: {
      const char* text = ZZGetString(v, 0);
      exists = text[0] >= '0' && text[0] <= '9' && get(ZZGetInt32(v, 0)) != nullptr;
      break;
    }
    default:
      exists = get(ZZGetInt32(v, 0)) != nullptr;
      break;
  }
  RValue_SetReal(result, exists ? 1.0 : 0.0);
}

// The curve an argument names: a struct whose object is a curve; a curve
// asset reference (another tag reports the incorrect-type message and reads
// as -1); anything else read as an integer. An index outside the curve
// table reports the invalid-reference message; an empty slot or a bad
// index gives null.
AnimationCurve* AnimCurve_FromArgument(const RValue* arg);

ASSET_HANDLER(F_SequenceKeyframeStoreNew);
ASSET_HANDLER(F_AnimcurveGetName);
ASSET_HANDLER(F_AnimcurveGetNumChannels);
ASSET_HANDLER(F_AnimcurveGetChannelDescription);
ASSET_HANDLER(F_AnimcurveGetChannelNumPoints);
ASSET_HANDLER(F_AnimcurveGetChannelPointX);
ASSET_HANDLER(F_AnimcurveGetChannelPointValue);
