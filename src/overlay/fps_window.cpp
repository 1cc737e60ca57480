// The "FPS" window: the frame's timing markers as coloured bars across the
// title bar (scaled to the frame budget) and a scrolling plot of the frame
// time over the last seconds, optionally stacked by marker.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "overlay/fps_window.h"
#include "overlay/overlay_windows.h"
#include "overlay/plot.h"
#include "overlay/ui_backend.h"

namespace {

ImU32 Colour(float r, float g, float b, float a) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a)); }

// Lives in an unnamed namespace, so other code reaches its state through FpsWindow_State.
class FpsWindow : public DebugWindow {
 public:
  FpsWindow() : DebugWindow("FPS", kDebugOverlayFps) {}
  void Draw() override;
  FpsWindowState state;
};

void FpsWindow::Draw() {
  FpsWindowState& s = state;
  // Skipped frames are not sampled either, so the plot's time stands still with them.
  if (s.frames_to_skip > 0) {
    --s.frames_to_skip;
    return;
  }
  const TimingMarker* markers = DebugOverlay_Markers();
  const int32_t count = DebugOverlay_MarkerCount();
  FpsWindow_Sample(&s, markers, count, ImGui::GetIO().DeltaTime);

  ImGui::SetNextWindowSize(ImVec2(0.8f * static_cast<float>(Overlay_WindowWidth()), 0.0f), ImGuiCond_FirstUseEver);
  char title[256];
  // ImGui takes the window's identity from the part after ###, so the changing counts do not make
  // a new window each frame.
  std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s",
                static_cast<int>(Graphics::TextureSwaps()), static_cast<int>(Graphics::Batch().batches_this_frame),
                static_cast<int>(DebugOverlay_FrameRate), name().c_str());
  ImGui::Begin(title, &open);
  {
    // The bars across the title bar.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 wpos = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    // The window's normal clip area leaves out the title bar; passing false replaces that area
    // instead of intersecting with it.
    dl->PushClipRect(wpos, ImVec2(wpos.x + wsize.x, wpos.y + wsize.y), false);
    const ImVec2 text = ImGui::CalcTextSize(title, nullptr, true);
    const auto w = static_cast<int32_t>(std::ceil(text.x));
    const auto h = static_cast<float>(static_cast<int32_t>(text.y));
    const FpsBars bars = FpsWindow_Bars(w, wsize.x, wpos.x);
    const float y0 = wpos.y + ImGui::GetStyle().FramePadding.y;
    const float y1 = y0 + h;
    // Starts at 1 because marker 0 is the frame time, plotted below as a line of its own.
    for (int32_t i = 1; i < count; ++i) {
      float x0 = 0.0f, x1 = 0.0f;
      FpsWindow_MarkerSpan(markers[i], DebugOverlay_FrameStart(), DebugOverlay_FrameBudget(), bars, &x0, &x1);
      dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), markers[i].colour);
    }
    // Five lines mark 0, 1/4, 1/2, 3/4 and all of the budget. The quarter is a whole number of
    // pixels: a width of 700 puts them 175 apart.
    for (int32_t k = 0; k <= 4; ++k) {
      const float x = bars.x0 + static_cast<float>(k * (bars.width / 4));
      dl->AddLine(ImVec2(x, y0), ImVec2(x, y1), 0xFFFFFFFFu, 1.0f);
    }
    dl->PopClipRect();
  }
  if (open && !ImGui::IsWindowCollapsed()) {
    ImGui::Checkbox("Stacked", &s.stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    ImGui::SliderFloat("History", &s.history, 1.0f, 30.0f, "%.1f s");
    const float alpha = DebugOverlay_State().alpha;
    const ImU32 bg = Colour(0.2f, 0.2f, 0.2f, alpha);
    if (Plot_Begin("##Scrolling", -1.0f, 200.0f, s.time - s.history, s.time, 0.0, s.y_max, bg, bg)) {
      // The buffers already hold running sums, so plain lines drawn over each other look stacked.
      if (s.stacked) {
        for (int32_t i = 1; i < count && i < static_cast<int32_t>(s.buffers.size()); ++i) {
          const ScrollingBuffer& b = s.buffers[static_cast<size_t>(i)];
          Plot_Line(markers[i].name != nullptr ? markers[i].name : "", b.data.data(),
                    static_cast<int32_t>(b.data.size()), b.offset, s.colormap[static_cast<size_t>(i)], 0.5f);
        }
      }
      if (!s.buffers.empty()) {
        const ScrollingBuffer& b = s.buffers[0];
        Plot_Line("FrameTime", b.data.data(), static_cast<int32_t>(b.data.size()), b.offset, Plot_AutoColour(0),
                  0.5f);
      }
      Plot_End();
    }
  }
  StoreCollapsed();
  ImGui::End();
}

}  // namespace

// Adds one point per marker at the same moment. A changed marker count drops the history, since
// the old buffers would no longer match their markers. With no markers nothing is added and the
// time does not advance.
void FpsWindow_Sample(FpsWindowState* s, const TimingMarker* markers, int32_t count, float delta_seconds) {
  if (s->buffers.empty() || count != s->buffer_markers) {
    s->buffers.assign(static_cast<size_t>(count > 0 ? count : 0), ScrollingBuffer{});
    s->buffer_markers = count;
    if (s->colormap.empty()) {
      // Entry 0 and the last used one white, the markers' colours between.
      s->colormap.assign(1024, 0xFFFFFFFFu);
      for (int32_t i = 1; i <= count - 2 && i < 1024; ++i) s->colormap[static_cast<size_t>(i)] = markers[i].colour;
    }
  }
  if (count <= 0) return;
  s->time += delta_seconds;
  // Marker times are in microseconds.
  const auto seconds = [](const TimingMarker& m) { return static_cast<double>(m.end - m.start) / 1000000.0; };
  s->buffers[0].AddPoint(s->time, static_cast<float>(seconds(markers[0])));
  double sum = 0.0;
  for (int32_t i = 1; i < count; ++i) {
    // Stores the sum so far: markers of 2, 3 and 4 ms are kept as 2, 5 and 9 ms.
    sum += seconds(markers[i]);
    s->buffers[static_cast<size_t>(i)].AddPoint(s->time, static_cast<float>(sum));
  }
  // Only a frame with some time in its markers below 1/30 s raises the top.
  if (sum > 0.0 && sum < 1.0 / 30.0) {
    // Rounds up to a power of ten: 0.004 s gives 0.01 and 0.02 s gives 0.1. The test for a
    // positive sum keeps zero out of the logarithm. The top does not come down again here.
    const double c = std::pow(10.0, std::ceil(std::log10(sum)));
    if (c > s->y_max) s->y_max = c;
  }
}

FpsBars FpsWindow_Bars(int32_t title_width, float window_width, float window_x) {
  FpsBars b;
  // Rounds up to the next multiple of 50 beyond the title: 230 gives 250, and exactly 200 also
  // gives 250, so some gap remains. In a window 1000 wide the bars then get 1000 - 50 - 250 = 700.
  const int32_t start = ((title_width + 50) / 50) * 50;
  b.width = static_cast<int32_t>(window_width - 50.0f - static_cast<float>(start));
  b.x0 = static_cast<float>(static_cast<int32_t>(window_x + static_cast<float>(start)));
  return b;
}

// Maps times to pixels, with the budget in the same unit as the markers. For a frame start of
// 1000, a budget of 16000 and bars 700 wide from 250, a marker from 5000 to 9000 spans 425 to 600.
// Nothing is clamped: a marker past the budget runs on to the right until the window's clip area
// cuts it.
void FpsWindow_MarkerSpan(const TimingMarker& m, int64_t frame_start, double budget, const FpsBars& bars, float* x0,
                          float* x1) {
  const double w = static_cast<double>(bars.width);
  *x0 = static_cast<float>(static_cast<double>(m.start - frame_start) / budget * w + bars.x0);
  *x1 = static_cast<float>(static_cast<double>(m.end - frame_start) / budget * w + bars.x0);
}

// Gives null for another kind of window or a null pointer. The result points into the window and
// lasts as long as it does.
FpsWindowState* FpsWindow_State(DebugWindow* window) {
  auto* fps = dynamic_cast<FpsWindow*>(window);
  return fps != nullptr ? &fps->state : nullptr;
}

std::unique_ptr<DebugWindow> FpsWindow_Create() { return std::make_unique<FpsWindow>(); }
