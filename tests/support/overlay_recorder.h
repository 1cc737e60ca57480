// Records what the debug overlay's bitmap-font panels draw: while a
// recorder lives, the overlay's outlined text and rectangles are recorded
// instead of drawn (every other overlay step stays the engine's).
#pragma once

#include <string>
#include <vector>

#include "debug/debug_overlay.h"

struct DebugOverlayTextRecord {
  float x = 0.0f, y = 0.0f;
  uint32_t outline = 0, colour = 0;
  std::string text;
};
struct DebugOverlayRectRecord {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  uint32_t colour = 0;
};

class OverlayRecorder {
 public:
  OverlayRecorder() : previous_(DebugOverlay_Hooks()) {
    DebugOverlayHooks hooks = previous_;
    hooks.draw_text_outlined = [](float x, float y, uint32_t outline, uint32_t colour, const char* text) {
      Text().push_back({x, y, outline, colour, text != nullptr ? text : ""});
      return 0;
    };
    hooks.draw_rect = [](float x, float y, float w, float h, uint32_t colour) { Rects().push_back({x, y, w, h, colour}); };
    DebugOverlay_InstallHooks(hooks);
    Clear();
  }
  ~OverlayRecorder() { DebugOverlay_InstallHooks(previous_); }
  OverlayRecorder(const OverlayRecorder&) = delete;
  OverlayRecorder& operator=(const OverlayRecorder&) = delete;

  static std::vector<DebugOverlayTextRecord>& Text() {
    static std::vector<DebugOverlayTextRecord> text;
    return text;
  }
  static std::vector<DebugOverlayRectRecord>& Rects() {
    static std::vector<DebugOverlayRectRecord> rects;
    return rects;
  }
  static void Clear() {
    Text().clear();
    Rects().clear();
  }

 private:
  DebugOverlayHooks previous_;
};
