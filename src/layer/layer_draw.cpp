#include "layer/layer_draw.h"

#include "gfx/view_area.h"

void Layer_Draw() {}
void Layer_DispatchDrawEvent(const CullRect&, int32_t) {}
bool Layer_DispatchPreDrawEvent(const CullRect&, bool) { return false; }
void Layer_SetShader(int32_t) {}
void Layer_ResetShader(int32_t) {}
void Layer_FireEffectEvent(CLayer*, const char*, int32_t) {}
void Layer_RunScript(int32_t, const RValue*, int32_t) {}
