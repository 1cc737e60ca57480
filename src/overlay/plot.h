// The overlay's small plot widget over the UI's draw list: fixed axis
// limits, line series (from a ring of points or from a getter, optionally
// filled down to 0), and a horizontal legend in the north-east corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PlotPoint {
  float x = 0.0f, y = 0.0f;
};

// A ring of at most `max_size` points; once full, the oldest is overwritten.
struct ScrollingBuffer {
  int32_t max_size = 2000;
  int32_t offset = 0;
  std::vector<PlotPoint> data;
  ScrollingBuffer() { data.reserve(static_cast<size_t>(max_size)); }
  void AddPoint(float x, float y);
};

// Begins a plot of the size (-1 width: the full width); false when it is
// clipped away (then no other call but none).
bool Plot_Begin(const char* id, float width, float height, double x_min, double x_max, double y_min, double y_max,
                uint32_t frame_bg, uint32_t plot_bg);
// A line series: `count` points read in ring order from `offset`; with a
// fill alpha above 0, the area down to 0 is filled in the colour at that alpha.
void Plot_Line(const char* name, const PlotPoint* points, int32_t count, int32_t offset, uint32_t colour,
               float fill_alpha);
using PlotGetter = PlotPoint (*)(int32_t index, void* user);
void Plot_LineGetter(const char* name, PlotGetter getter, void* user, int32_t count, uint32_t colour,
                     float fill_alpha);
void Plot_End();
// The default colours series take in turn.
uint32_t Plot_AutoColour(int32_t index);
