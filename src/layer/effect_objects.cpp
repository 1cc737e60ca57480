/*
 * Builds the two garbage-collected objects that stand for a layer effect at run time: a
 * FilterHost, which holds a shader's uniform handles and native callbacks, and an FXObject, which
 * pairs an inner object with an effect description. FXObject stores no parameter values itself:
 * the description says which names and kinds exist, and the values live as script members of the
 * inner object. The host's callbacks are members too, and share its timing and temporary surface
 * state. Both types register with the collector in their constructors and keep the description
 * without owning it, so it must outlive their use of it.
 */
#include "layer/effect_objects.h"

#include <cstring>
#include <iterator>
#include <string>

#include "core/timing.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/variable_names.h"

namespace {

constexpr uint32_t kAttributesHidden = RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE;  // 6

int32_t g_lastFxId = 0;
CScriptObject* g_filterHostPrototype = nullptr;

// Ids start at 1 unless FXObject_SetLastId moved the counter, and restart at 0 after 0x7FFFFFFF,
// which avoids signed overflow.
int32_t NextFxId() {
  g_lastFxId = g_lastFxId == 0x7FFFFFFF ? 0 : g_lastFxId + 1;
  return g_lastFxId;
}

bool IsStructValue(const RValue* v) { return v != nullptr && RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr; }

// The object's own cell of a member (created when absent).
RValue* OwnSlot(CScriptObject* obj, const char* name) {
  const int32_t id = Variable_FindOrAddName(name);
  return id >= 0 ? obj->GetOwnSlot(id) : nullptr;
}

// The own member's value, or null when the object has no such member.
const RValue* OwnMember(CScriptObject* obj, const char* name) {
  if (obj == nullptr || !obj->HasMember(name)) return nullptr;
  return obj->GetMemberSlot(name);
}

void ClearMember(CScriptObject* obj, const char* name) {
  RValue* slot = OwnSlot(obj, name);
  if (slot == nullptr) return;
  if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
  RValue_SetUndefined(slot);
}

// One parameter value as a script value: a float widened, an int and a
// bool as int32, a sampler as the named sprite's index (-1 for none).
void ValueOf(RValue* out, int32_t kind, const void* values, int32_t i) {
  const auto* bytes = static_cast<const uint8_t*>(values);
  switch (kind) {
    case kEffectParamFloat: {
      float f = 0.0f;
      std::memcpy(&f, bytes + static_cast<size_t>(i) * 4, 4);
      RValue_SetReal(out, static_cast<double>(f));
      return;
    }
    case kEffectParamInt: {
      int32_t n = 0;
      std::memcpy(&n, bytes + static_cast<size_t>(i) * 4, 4);
      RValue_SetInt32(out, n);
      return;
    }
    case kEffectParamBool: RValue_SetInt32(out, bytes[i] != 0 ? 1 : 0); return;
    case kEffectParamSampler: {
      const char* name = nullptr;
      std::memcpy(&name, bytes + static_cast<size_t>(i) * sizeof name, sizeof name);
      // The sprite is looked up by name at each call, so resetting a parameter follows the sprites
      // present at that moment.
      RValue_SetInt32(out, name != nullptr ? Sprite_Find(name) : -1);
      return;
    }
    default: RValue_SetUndefined(out); return;
  }
}

// Clears the member, then sets it from `count` values (an array from 2 on).
void SetFromValues(CScriptObject* obj, const char* name, int32_t kind, int64_t count, const void* values) {
  ClearMember(obj, name);
  RValue value;
  RValue_SetUndefined(&value);
  if (count >= 2) {
    RValue_SetArray(&value, Array_Create());
    // Runs from the last index down, so the first write already gives the array its full length:
    // count 3 writes 2, 1, 0. The elements are only numbers or undefined and need no freeing.
    for (int64_t i = count; i-- > 0;) {
      RValue element;
      ValueOf(&element, kind, values, static_cast<int32_t>(i));
      Array_SetElement(&value, &element, nullptr, static_cast<int32_t>(i));
    }
  } else {
    ValueOf(&value, kind, values, 0);
  }
  obj->SetMemberValue(name, &value, 0);
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
}

const EffectParameter* FindParameter(const EffectDescription* d, const char* name) {
  if (d == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0; i < d->parameterCount; ++i) {
    const EffectParameter& p = d->parameters[i];
    if (p.name != nullptr && std::strcmp(p.name.get(), name) == 0) return &p;
  }
  return nullptr;
}

// ---- The filter host's native methods -----------------------------------------------

FilterHost* HostOf(CScriptObject* self) {
  // self may be an object of another kind, so the kind is checked before the downcast; on null the
  // native methods do nothing.
  return self != nullptr && self->m_objectKind == kObjectKindFilterHost ? static_cast<FilterHost*>(self) : nullptr;
}

void F_HostCleanup(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  if (FilterHost* host = HostOf(self)) host->temporarySurface = -1;
}

void F_HostStep(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  FilterHost* host = HostOf(self);
  if (host == nullptr) return;
  const int64_t now = Timing_Microseconds();
  // A negative startTime means the clock has not started, so the first step only records the time.
  // If it ran at 5000000 and the next at 5016000, elapsedTime becomes 16000 microseconds.
  if (host->startTime < 0) host->startTime = now;
  else host->elapsedTime = now - host->startTime;
}

void F_HostLayerBegin(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  FilterHost* host = HostOf(self);
  if (host == nullptr) return;
  host->LayerBegin(argc >= 1 && args != nullptr ? ZZGetInt32(args, 0) : -1);
}

void F_HostLayerEnd(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  FilterHost* host = HostOf(self);
  if (host == nullptr) return;
  host->LayerEnd(argc >= 1 && args != nullptr ? ZZGetInt32(args, 0) : -1);
}

void F_HostRoomStart(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

void F_HostRoomEnd(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  FilterHost* host = HostOf(self);
  if (host == nullptr) return;
  // The temporary surface may be the application surface, which must not be deleted here; a
  // negative index means none is held.
  if (host->temporarySurface != GR_ApplicationSurface && host->temporarySurface >= 0) {
    // The flush comes first because queued drawing may still use the texture being released.
    Graphics::Flush();
    GR_Surface_ReleaseTexture(host->temporarySurface);
    GR_Surface_Delete(host->temporarySurface);
  }
  host->temporarySurface = -1;
}

void SetNativeMethod(CScriptObject* obj, const char* name, BuiltinHandler routine, int32_t argc) {
  RValue method;
  RValue_SetObject(&method, JS_NewCppFunction(routine, argc));
  obj->SetMemberValue(name, &method, 0);
}

}  // namespace

void Struct_CallMethodByName(CScriptObject* obj, const char* name, int32_t argc, RValue* args) {
  const RValue* member = OwnMember(obj, name);
  // An absent member, or one that is not a method, is skipped without an error, so an object may
  // define only the callbacks it needs.
  if (!IsStructValue(member) || member->pObj->m_objectKind != OBJECT_KIND_METHOD) return;
  RValue result;
  RValue_SetUndefined(&result);
  JS_Call(obj, obj, &result, member->pObj, argc, args);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

// ------------------------------------------------------------------ FilterHost

FilterHost::FilterHost(Shader* shader_record, const EffectDescription* desc)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), shader(shader_record), description(desc) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = kObjectKindFilterHost;
  CScriptObject::BindClass(this, &g_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
  SetNativeMethod(this, "cleanup", F_HostCleanup, 0);
  SetNativeMethod(this, "step", F_HostStep, 0);
  SetNativeMethod(this, "layer_begin", F_HostLayerBegin, 1);
  SetNativeMethod(this, "layer_end", F_HostLayerEnd, 1);
  SetNativeMethod(this, "room_start", F_HostRoomStart, 0);
  SetNativeMethod(this, "room_end", F_HostRoomEnd, 0);
  SetNativeMethod(this, "@@Dispose@@", F_HostCleanup, 0);
  // Without a shader the host keeps its callbacks but looks up no handles, and the parameter
  // arrays below are not made, so readers must allow for that.
  if (shader == nullptr) return;
  static const char* const kUniformNames[] = {"kz_vTime",       "kz_pTime",      "kz_pSurfaceDimensions",
                                              "kz_pSurfaceTexelSize", "kz_pCamOffset", "kz_pPreMultiplyAlpha"};
  for (size_t i = 0; i < std::size(kUniformNames); ++i) uniforms[i] = Graphics::GetShaderUniform(shader, kUniformNames[i]);
  if (description == nullptr) return;
  const int32_t n = description->parameterCount;
  // The three arrays run parallel to description->parameters. A sampler named "mask" also looks up
  // "maskDimensions" and "maskTexelSize"; other kinds have no such uniforms and store -1.
  parameterUniforms = std::make_unique<int32_t[]>(static_cast<size_t>(n > 0 ? n : 0));
  parameterDimensionUniforms = std::make_unique<int32_t[]>(static_cast<size_t>(n > 0 ? n : 0));
  parameterTexelSizeUniforms = std::make_unique<int32_t[]>(static_cast<size_t>(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) {
    const EffectParameter& p = description->parameters[i];
    // An unnamed parameter is looked up as empty text so that its slot still gets a value.
    const char* name = p.name != nullptr ? p.name.get() : "";
    if (p.kind == kEffectParamSampler) {
      parameterUniforms[i] = Graphics::GetShaderSampler(shader, name);
      parameterDimensionUniforms[i] = Graphics::GetShaderUniform(shader, (std::string(name) + "Dimensions").c_str());
      parameterTexelSizeUniforms[i] = Graphics::GetShaderUniform(shader, (std::string(name) + "TexelSize").c_str());
    } else {
      parameterUniforms[i] = Graphics::GetShaderUniform(shader, name);
      parameterDimensionUniforms[i] = -1;
      parameterTexelSizeUniforms[i] = -1;
    }
  }
}

void FilterHost::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

void FilterHost::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

// FilterHost::LayerBegin and LayerEnd: layer/effect_render.cpp.

// -------------------------------------------------------------------- FXObject

FXObject::FXObject(CScriptObject* inner_object, const EffectDescription* desc)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), description(desc) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = kObjectKindFX;
  inner = inner_object;
  // inner is a plain C++ field, so storing it must be reported to the collector by hand.
  if (inner != nullptr) GC_WriteBarrier(this, inner);
  id = NextFxId();
  lastStepFrame = -1;
}

bool FXObject::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  // inner is not a script member, so the base marking does not reach it; without this push it
  // could be collected while the effect still uses it.
  if (inner != nullptr) GC_PushMark(inner, false);
  return true;
}

void FXObject::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

void FXObject::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void FXObject::ClearWeakRefs() {
  // With inner null, the parameter methods below return early instead of reaching an object that
  // may be going away.
  inner = nullptr;
  CScriptObject::ClearWeakRefs();
}

// Returns the live cell in inner, not a copy, so writing through it changes the effect. A
// described parameter with no value yet gets a cell created; an unknown name gives null.
RValue* FXObject::GetParameter(const char* name) {
  if (inner == nullptr || description == nullptr || description->parameterCount < 1) return nullptr;
  const EffectParameter* p = FindParameter(description, name);
  return p != nullptr ? OwnSlot(inner, p->name.get()) : nullptr;
}

bool FXObject::SetParameter(const char* name, const RValue* value) {
  if (inner == nullptr || description == nullptr || value == nullptr) return false;
  const EffectParameter* p = FindParameter(description, name);
  if (p == nullptr) return false;
  // The value is stored as given, without conversion to the parameter's kind or a check against
  // its minimum and maximum.
  inner->SetMemberValue(p->name.get(), value, 0);
  return true;
}

// Walks the description rather than the struct, so extra members are ignored and parameters the
// struct lacks keep their values.
void FXObject::SetParameters(CScriptObject* values) {
  if (values == nullptr || description == nullptr) return;
  for (int32_t i = 0; i < description->parameterCount; ++i) {
    const EffectParameter& p = description->parameters[i];
    if (p.name == nullptr) continue;
    if (const RValue* v = OwnMember(values, p.name.get())) {
      const RValue copy = *v;  // the struct keeps its own reference
      SetParameter(p.name.get(), &copy);
    }
  }
}

bool FXObject::GetParameterObject(RValue* out) {
  if (inner == nullptr || description == nullptr || description->parameterCount < 1) return false;
  CScriptObject* obj = JS_NewObject(out);
  obj->m_flags |= OBJFLAG_EXTENSIBLE;
  obj->m_className = "EffectParameterObject";
  obj->m_getOwnProperty = JS_GetOwnProperty;
  CScriptObject* proto = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PROTOTYPE);
  // With a null prototype of its own, this one ends the chain, so the object offers only toString
  // besides its parameters.
  proto->m_prototype = nullptr;
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_className = "[[EffectParameterObject]]";
  proto->m_getOwnProperty = JS_GetOwnProperty;
  RValue to_string;
  RValue_SetObject(&to_string, JS_NewCppFunction(JS_Object_ToString, 0));
  proto->SetMemberValue("toString", &to_string, kAttributesHidden);
  obj->m_prototype = proto;
  GC_WriteBarrier(obj, proto);
  for (int32_t i = 0; i < description->parameterCount; ++i) {
    const EffectParameter& p = description->parameters[i];
    if (p.name == nullptr) continue;
    if (const RValue* v = GetParameter(p.name.get())) {
      RValue copy;
      RValue_SetUndefined(&copy);
      // Arrays are copied by value so that changing one in the returned object does not change the
      // effect's own parameter.
      RValue_CopyArrayByValue(&copy, v);
      obj->SetMemberValue(p.name.get(), &copy, 0);
      if (RValue_IsRefKind(copy.kind)) RValue_Free(&copy);
    }
  }
  return true;
}

bool FXObject::GetParameterNames(RValue* out) {
  if (inner == nullptr || description == nullptr || description->parameterCount < 1) return false;
  RValue_SetArray(out, Array_Create());
  int32_t n = 0;
  for (int32_t i = 0; i < description->parameterCount; ++i) {
    RValue name;
    RValue_SetUndefined(&name);
    const EffectParameter& p = description->parameters[i];
    // Unnamed parameters appear as "", which keeps array indexes equal to parameter indexes;
    // GetParameterObject leaves them out.
    RValue_SetString(&name, p.name != nullptr ? p.name.get() : "");
    Array_SetElement(out, &name, nullptr, n++);
    RValue_Free(&name);
  }
  return true;
}

void FXObject::ResetParameters() {
  if (inner == nullptr || description == nullptr) return;
  for (int32_t i = 0; i < description->parameterCount; ++i) {
    const EffectParameter& p = description->parameters[i];
    // Parameters without usable defaults keep their current value instead of being cleared.
    if (p.name == nullptr || p.defaults == nullptr || p.ValueCount() < 1) continue;
    SetFromValues(inner, p.name.get(), p.kind, p.ValueCount(), p.defaults.get());
  }
}

// Bypasses the description, so a name it does not list is accepted too. values must hold count
// packed values of the kind: 4 bytes for float and int, 1 for bool, a char pointer for a sampler.
void FXObject::SetParameterFromData(const char* name, int32_t kind, int32_t count, const void* values) {
  if (inner == nullptr || name == nullptr || values == nullptr || count < 1) return;
  SetFromValues(inner, name, kind, count, values);
}

// The flag lives as a member of inner, not in a field of FXObject; a missing inner or member reads
// as false.
bool FXObject::GetSingleLayer() const {
  const RValue* v = OwnMember(inner, "kzAffectsSingleLayerOnly");
  return v != nullptr && ZZGetBool(v, 0);
}

void FXObject::SetSingleLayer(bool on) {
  if (inner == nullptr) return;
  ClearMember(inner, "kzAffectsSingleLayerOnly");
  inner->SetMemberInt("kzAffectsSingleLayerOnly", on ? 1 : 0, 0);
}

FXObject* FXObject_FromValue(const RValue* value) {
  if (!IsStructValue(value) || value->pObj->m_objectKind != kObjectKindFX) return nullptr;
  return static_cast<FXObject*>(value->pObj);
}

// The counter is incremented before use: after FXObject_SetLastId(41) the next object gets 42.
void FXObject_SetLastId(int32_t id) { g_lastFxId = id; }
