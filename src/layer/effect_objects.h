// Layer effect objects. An `FXObject` (object kind 22) is what a layer's
// effect value and the fx_* built-ins hold: it names the description it was
// made from and holds an inner object that does the work and carries the
// parameter values as ordinary members. A filter's inner object is a
// `FilterHost` (object kind 21), which owns the filter's shader, its uniform
// handles and timing; an effect's inner object is a struct made by the
// game's constructor script. The engine calls the inner object only through
// its named methods: "step", "layer_begin", "layer_end", "room_start",
// "room_end", "cleanup".
#pragma once

#include <cstdint>
#include <memory>

#include "layer/effect_descriptions.h"
#include "value/script_object.h"

struct Shader;
struct GCDeferredList;

constexpr int32_t kObjectKindFilterHost = 21;
constexpr int32_t kObjectKindFX = 22;

// Calls the object's own member `name` when it holds a method object (with
// the object as self and other; the result is dropped); anything else does
// nothing.
void Struct_CallMethodByName(CScriptObject* obj, const char* name, int32_t argc, RValue* args);

class FilterHost : public CScriptObject {
 public:
  // Entered in the object table in the allocation generation, object kind
  // 21, class "FilterHost"; its native methods set; the six uniform handles
  // and, with a description, the parameters' handles looked up in the shader.
  FilterHost(Shader* shader, const EffectDescription* description);
  ~FilterHost() override = default;

  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  // The draw-time work around a layer (layer effect rendering).
  void LayerBegin(int32_t layer_id);
  void LayerEnd(int32_t layer_id);

  Shader* shader = nullptr;
  const EffectDescription* description = nullptr;  // not owned
  int32_t temporarySurface = -1;
  int64_t startTime = -1;   // microseconds at the first "step"
  int64_t elapsedTime = 0;  // microseconds from the first to the latest "step"
  // "kz_vTime", "kz_pTime", "kz_pSurfaceDimensions", "kz_pSurfaceTexelSize",
  // "kz_pCamOffset", "kz_pPreMultiplyAlpha"; -1 when the shader lacks one.
  int32_t uniforms[6] = {-1, -1, -1, -1, -1, -1};
  // One per parameter when the host has a shader and a description: the
  // uniform handle (a sampler's texture stage), and for a sampler the
  // handles of name + "Dimensions" and name + "TexelSize" (else -1).
  std::unique_ptr<int32_t[]> parameterUniforms;
  std::unique_ptr<int32_t[]> parameterDimensionUniforms;
  std::unique_ptr<int32_t[]> parameterTexelSizeUniforms;
  float savedWorld[16] = {};
  float savedView[16] = {};
  float layerProjection[16] = {};
};

class FXObject : public CScriptObject {
 public:
  // Object kind 22 around an inner object (write barrier) and a description,
  // with the next id and last step frame -1.
  FXObject(CScriptObject* inner, const EffectDescription* description);
  ~FXObject() override = default;

  // Base marking; a newly marked FX object keeps its inner object alive.
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  // Forgets the inner object, then the base's weak references.
  void ClearWeakRefs() override;

  // The inner object's own cell of a parameter of the description (created
  // empty when absent); null for a name that is not a parameter.
  RValue* GetParameter(const char* name);
  // Sets a parameter of the description to a copy of the value; false for
  // a name that is not a parameter (nothing is added).
  bool SetParameter(const char* name, const RValue* value);
  // SetParameter for each parameter that the struct holds as an own member.
  void SetParameters(CScriptObject* values);
  // A new "EffectParameterObject" struct holding a copy of each parameter,
  // or false (nothing made) without an inner object or parameters.
  bool GetParameterObject(RValue* out);
  // A new array of the parameter names; false without an inner object or
  // parameters.
  bool GetParameterNames(RValue* out);
  // Every named parameter with defaults and a value count of at least 1
  // back to its defaults.
  void ResetParameters();
  // Sets one member from `count` values of a layer effect parameter's kind
  // (floats, int32s, bytes or sprite-name pointers).
  void SetParameterFromData(const char* name, int32_t kind, int32_t count, const void* values);

  // The inner object's "kzAffectsSingleLayerOnly" member.
  bool GetSingleLayer() const;
  void SetSingleLayer(bool on);

  CScriptObject* inner = nullptr;
  const EffectDescription* description = nullptr;  // not owned (the description map's)
  int32_t id = 0;
  int32_t lastStepFrame = -1;
};

// The FX object of a struct value, or null.
FXObject* FXObject_FromValue(const RValue* value);
// The id counter: the next FX object takes counter + 1 (0 after 0x7FFFFFFF).
void FXObject_SetLastId(int32_t id);
