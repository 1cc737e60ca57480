// stand-in: see frame_present_stand_in.h.
#include "gfx/frame_present_stand_in.h"

namespace {
FramePresentCounts s_counts;
bool s_draw_enabled = true;
}  // namespace

void GR_D3D_StartFrame() { ++s_counts.start_frames; }

// Each call counts as an ended frame, and only those with present true count as presented too:
// three calls, one of them true, add 3 to end_frames and 1 to presents.
void GR_D3D_EndFrame(bool present) {
  ++s_counts.end_frames;
  if (present) ++s_counts.presents;
}

void GR_D3D_Reset() { ++s_counts.resets; }
void GR_Window_ApplyRequestedSize() { ++s_counts.size_applies; }

bool Render_DrawEnabled() { return s_draw_enabled; }
void Render_SetDrawEnabled(bool enabled) { s_draw_enabled = enabled; }

const FramePresentCounts& FramePresent_Counts() { return s_counts; }

void FramePresent_Reset() {
  s_counts = FramePresentCounts{};
  s_draw_enabled = true;
}
