// What the filter drawing tests share: a filter as a layer's effect holds
// it, its native methods called by name in the main Draw pass, and the reset
// of everything the drawing leaves in the renderer's tables.
#pragma once

#include <cstdint>

#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "pal/gpu_device.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"

namespace filter_draw_test {

// An FX object around a filter host of the shader (and description, when
// given, with its parameters at their defaults), single-layer or full.
inline FXObject* MakeFilter(Shader* shader, const EffectDescription* description, bool single) {
  auto* fx = new FXObject(new FilterHost(shader, description), description);
  if (description != nullptr) fx->ResetParameters();
  fx->SetSingleLayer(single);
  return fx;
}

// Calls a method of the filter's host with a layer id, as layer drawing does.
inline void CallFilter(FXObject* fx, const char* method) {
  RValue layer;
  RValue_SetInt32(&layer, 3);
  Struct_CallMethodByName(fx->inner, method, 1, &layer);
}

inline void EnterMainDrawPass() {
  Event_Current().type = EVENT_DRAW;
  Event_Current().number = 0;
}

// The surface stack emptied, no shader, the event, the pool, the cameras,
// the surfaces, the back end and its states as at start.
inline void ResetFilterDrawing() {
  while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
  Shader_Select(nullptr);
  Shader_Apply(nullptr);
  Event_ResetCurrent();
  g_EffectsManager.Reset();
  CameraManager_Reset();
  Surfaces_Reset();
  Graphics::ResetAll();
  RenderStates_Reset();
  pal::GpuDevice_InstallFactory(nullptr);
}

}  // namespace filter_draw_test
