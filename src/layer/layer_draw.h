// Drawing the running room's layers for the current view, and the Draw-type
// events of instances dispatched through the same layers. Layers are walked
// from the greatest depth to the smallest; each visible layer is drawn in a
// fixed frame: its effect's "layer_begin", its shader, its begin script, its
// elements, its end script, the shader reset and its effect's "layer_end".
//
// Invariants:
// - The event globals (event_type, event_number, event_object), the layer
//   scripts' instance (its on-layer flag and layer id) and the instance
//   being drawn are held by scoped guards: however a script, an event, an
//   effect hook or a shader error ends, they are what they were before.
// - A layer's frame is balanced: when an exception passes out of a layer's
//   drawing, the shader the layer selected is reset and the effect that got
//   "layer_begin" gets "layer_end" before the exception goes on (a second
//   exception raised by that "layer_end" is dropped, the first one wins).
//
// Main thread, during the room drawing.
#pragma once

#include <cstdint>

struct CullRect;
struct RValue;
class CInstance;
class CLayer;

// Draws every visible layer of the running room; ends with a batch flush.
void Layer_Draw();
// Dispatches (Draw, subtype) through the layers: 72 draw begin, 73 draw end,
// 77 post-draw, 74 GUI begin, 64 GUI, 75 GUI end.
void Layer_DispatchDrawEvent(const CullRect& rect, int32_t subtype);
// Dispatches (Draw, 76), the pre-draw event; with `clear` the window is
// cleared just before the first event runs. True when it cleared.
bool Layer_DispatchPreDrawEvent(const CullRect& rect, bool clear);

// The steps of a layer's frame.
// Selects the shader (-1: leaves the current one); an id that names no
// shader raises "Illegal shader handle" and changes nothing.
void Layer_SetShader(int32_t shader_id);
// -1 does nothing; otherwise flushes and selects no shader.
void Layer_ResetShader(int32_t shader_id);
// Calls the method `method` of the layer's effect (its FX object's inner
// object) with the layer id, while the layer's effect is enabled; the event
// globals are (Draw, subtype, layer id) during the call.
void Layer_FireEffectEvent(CLayer* layer, const char* method, int32_t subtype);
// Runs a layer's begin or end script value: a method with the camera
// manager's script instance, a script index with the layer scripts'
// instance; -1 runs nothing.
void Layer_RunScript(int32_t layer_id, const RValue* script, int32_t subtype);

