// stand-in: see render_state_stand_in.h.
#include "gfx/render_state_stand_in.h"

int32_t Render_ApplicationSurface = 0;
// A variable of its own here: raising it changes nothing else by itself.
bool Render_ViewChanged = false;
int32_t Render_CurrentView = 0;

void RenderState_Reset() {
  Render_ApplicationSurface = 0;
  Render_ViewChanged = false;
  Render_CurrentView = 0;
}
