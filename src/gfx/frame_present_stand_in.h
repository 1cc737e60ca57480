// What the main loop asks of the renderer around each game frame: begin a
// graphics frame, end it (presenting it or only waiting for the vertical
// blank), reset the device after a window re-fit, apply a requested window
// size, and the drawing-enabled switch (draw_enable_drawevent).
//
// stand-in: the renderer and the game window are not built yet; every
// operation only counts its calls (and what it was asked), so the loop's
// order can be checked. Reset by FramePresent_Reset.
#pragma once

#include <cstdint>

void GR_D3D_StartFrame();
// present false: the renderer waits for the vertical blank instead.
void GR_D3D_EndFrame(bool present);
void GR_D3D_Reset();
void GR_Window_ApplyRequestedSize();

// draw_enable_drawevent (on at start).
bool Render_DrawEnabled();
void Render_SetDrawEnabled(bool enabled);

struct FramePresentCounts {
  uint32_t start_frames = 0;
  uint32_t end_frames = 0;
  uint32_t presents = 0;  // end_frames with present true
  uint32_t resets = 0;
  uint32_t size_applies = 0;
};
const FramePresentCounts& FramePresent_Counts();
void FramePresent_Reset();
