// What the sequence and animation-curve built-ins share, and the handlers
// that have the built-in signature but no row in the built-in table (the
// keyframe-store constructor and six curve queries by plain index). The
// registered handlers are declared in asset/sequence_rows.h.
#pragma once

#include <cstdint>

#include "asset/resource_handlers.h"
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
