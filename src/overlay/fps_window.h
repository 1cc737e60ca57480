// The FPS window's state and the arithmetic of its plot and bars (the
// window itself is made by the overlay's initialisation).
#pragma once

#include <cstdint>
#include <vector>

#include "debug/debug_overlay.h"
#include "overlay/plot.h"

class DebugWindow;

struct FpsWindowState {
  std::vector<ScrollingBuffer> buffers;  // one per marker of the frame they were made for
  double y_max = 0.0;
  float time = 0.0f;       // the UI frame times added up
  float history = 10.0f;   // seconds shown
  bool stacked = false;
  int32_t frames_to_skip = 5;
  int32_t buffer_markers = 0;
  std::vector<uint32_t> colormap;  // "FPS": made once
};

// One frame's points: buffer 0 gets marker 0's seconds, buffer i the sum of
// markers 1..i; a change of the marker count makes the buffers anew.
void FpsWindow_Sample(FpsWindowState* state, const TimingMarker* markers, int32_t count, float delta_seconds);

struct FpsBars {
  float x0 = 0.0f;    // where the bars begin
  int32_t width = 0;  // the width that spans the frame budget
};
FpsBars FpsWindow_Bars(int32_t title_width, float window_width, float window_x);
void FpsWindow_MarkerSpan(const TimingMarker& marker, int64_t frame_start, double budget, const FpsBars& bars,
                          float* x0, float* x1);
// The FPS window's state (null for another window).
FpsWindowState* FpsWindow_State(DebugWindow* window);
