/*
 * Draws simple line plots straight into the current ImGui window's draw list. Plot_Begin reserves
 * the space and stores the area and axis limits in one global state, the series calls map their
 * points through it and draw at once, and Plot_End adds the legend collected on the way. The
 * shared state means plots cannot nest. When Plot_Begin finds the plot out of view, the state
 * stays closed and the later calls draw nothing.
 */
#include "overlay/plot.h"

#include <imgui.h>

#include <string>

namespace {

struct PlotState {
  bool open = false;
  // The inner area in screen coordinates, inside the frame's padding.
  ImVec2 min, max;
  double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
  struct Entry {
    std::string name;
    uint32_t colour;
  };
  std::vector<Entry> legend;
};
PlotState g_plot;

// Maps a value to screen coordinates, flipping y because the screen counts downwards. With y
// limits 0 to 20 and an area from 50 to 150, y = 5 gives 150 - 0.25 * 100 = 125. Points beyond the
// limits are not clamped; the clip rectangle in DrawSeries cuts them.
ImVec2 Map(float x, float y) {
  const PlotState& p = g_plot;
  // Equal limits would divide by zero, so the span becomes 1.
  const double dx = p.x_max - p.x_min != 0.0 ? p.x_max - p.x_min : 1.0;
  const double dy = p.y_max - p.y_min != 0.0 ? p.y_max - p.y_min : 1.0;
  const double fx = (static_cast<double>(x) - p.x_min) / dx;
  const double fy = (static_cast<double>(y) - p.y_min) / dy;
  return ImVec2(p.min.x + static_cast<float>(fx) * (p.max.x - p.min.x),
                p.max.y - static_cast<float>(fy) * (p.max.y - p.min.y));
}

// Scales the alpha in the top byte: 0xFF at 0.25 gives 63. The factor must lie in 0 to 1, or the
// result no longer fits the byte.
uint32_t WithAlpha(uint32_t colour, float alpha) {
  const auto a = static_cast<uint32_t>(static_cast<float>((colour >> 24) & 0xFF) * alpha);
  return (colour & 0x00FFFFFFu) | (a << 24);
}

template <typename PointAt>
void DrawSeries(const char* name, int32_t count, uint32_t colour, float fill_alpha, PointAt point_at) {
  if (!g_plot.open) return;
  // Entered before the count check, so a series with too few points for a line still shows in the
  // legend.
  g_plot.legend.push_back({name, colour});
  if (count < 2) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(g_plot.min, g_plot.max, true);
  const ImVec2 zero = Map(0.0f, 0.0f);
  ImVec2 prev = Map(point_at(0).x, point_at(0).y);
  for (int32_t i = 1; i < count; ++i) {
    const PlotPoint p = point_at(i);
    const ImVec2 cur = Map(p.x, p.y);
    // The fill goes in before the line, which keeps the line visible on top.
    if (fill_alpha > 0.0f) {
      const float base = zero.y;
      dl->AddQuadFilled(prev, cur, ImVec2(cur.x, base), ImVec2(prev.x, base), WithAlpha(colour, fill_alpha));
    }
    dl->AddLine(prev, cur, colour, 1.0f);
    prev = cur;
  }
  dl->PopClipRect();
}

}  // namespace

// The offset stays 0 until the ring is full, so reading from it gives oldest first in both cases.
// With max_size 3, points 1 to 4 leave 4, 2, 3 and offset 1, read as 2, 3, 4. max_size must be
// above 0.
void ScrollingBuffer::AddPoint(float x, float y) {
  if (static_cast<int32_t>(data.size()) < max_size) {
    data.push_back({x, y});
  } else {
    data[static_cast<size_t>(offset)] = {x, y};
    offset = (offset + 1) % max_size;
  }
}

bool Plot_Begin(const char* id, float width, float height, double x_min, double x_max, double y_min, double y_max,
                uint32_t frame_bg, uint32_t plot_bg) {
  g_plot = PlotState{};
  if (width < 0.0f) width = ImGui::GetContentRegionAvail().x;
  if (width < 1.0f) width = 1.0f;
  ImGui::PushID(id);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Takes up the layout space even when the plot is out of view, so the window's content does not
  // jump.
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
  if (!ImGui::IsItemVisible()) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(start.x + width, start.y + height);
  dl->AddRectFilled(start, end, frame_bg);
  const float pad = 8.0f;
  g_plot.min = ImVec2(start.x + pad, start.y + pad);
  g_plot.max = ImVec2(end.x - pad, end.y - pad);
  dl->AddRectFilled(g_plot.min, g_plot.max, plot_bg);
  g_plot.x_min = x_min;
  g_plot.x_max = x_max;
  g_plot.y_min = y_min;
  g_plot.y_max = y_max;
  g_plot.open = true;
  return true;
}

void Plot_Line(const char* name, const PlotPoint* points, int32_t count, int32_t offset, uint32_t colour,
               float fill_alpha) {
  DrawSeries(name, count, colour, fill_alpha, [&](int32_t i) {
    return points[(offset + i) % (count > 0 ? count : 1)];
  });
}

void Plot_LineGetter(const char* name, PlotGetter getter, void* user, int32_t count, uint32_t colour,
                     float fill_alpha) {
  DrawSeries(name, count, colour, fill_alpha, [&](int32_t i) { return getter(i, user); });
}

void Plot_End() {
  if (!g_plot.open) return;
  // The legend: one row across the top right corner.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float line = ImGui::GetTextLineHeight();
  float width = 0.0f;
  // Each entry takes a text line's height, the text width and 12 more, which must match the steps
  // of x below. Line height 13 and text width 30 make 55.
  for (const auto& e : g_plot.legend) width += line + 4.0f + ImGui::CalcTextSize(e.name.c_str()).x + 8.0f;
  float x = g_plot.max.x - width - 4.0f;
  const float y = g_plot.min.y + 4.0f;
  for (const auto& e : g_plot.legend) {
    dl->AddRectFilled(ImVec2(x, y + 2.0f), ImVec2(x + line - 4.0f, y + line - 2.0f), e.colour);
    x += line;
    dl->AddText(ImVec2(x, y), 0xFFFFFFFFu, e.name.c_str());
    x += ImGui::CalcTextSize(e.name.c_str()).x + 12.0f;
  }
  g_plot.open = false;
}

uint32_t Plot_AutoColour(int32_t index) {
  static const uint32_t kColours[] = {0xFFB47F1Fu, 0xFF0E7FFFu, 0xFF2CA02Cu, 0xFF2827D6u, 0xFFBD6794u,
                                      0xFF4B568Cu, 0xFFC277E3u, 0xFF7F7F7Fu, 0xFF22BDBCu, 0xFFCFBE17u};
  // Starts over after ten colours: index 12 takes the third.
  return kColours[static_cast<size_t>(index) % (sizeof kColours / sizeof kColours[0])];
}
