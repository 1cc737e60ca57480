// Drawing the running room's layers for the current view, and the Draw-type
// events of instances dispatched through the same layers. Layers are walked
// from the greatest depth to the smallest; each visible layer is drawn in a
// fixed frame: its effect's "layer_begin", its shader, its begin script, its
// elements, its end script, the shader reset and its effect's "layer_end".
//
// Main thread, during the room drawing.
#pragma once

#include <cstdint>

struct CullRect;
struct RValue;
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
void Layer_SetShader(int32_t shader_id);
void Layer_ResetShader(int32_t shader_id);
void Layer_FireEffectEvent(CLayer* layer, const char* method, int32_t subtype);
void Layer_RunScript(int32_t layer_id, const RValue* script, int32_t subtype);
