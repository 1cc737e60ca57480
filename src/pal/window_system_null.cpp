/*
 * Plays the part of a window system with plain data: a client rectangle, state flags, a cursor
 * position and a message queue, with no desktop behind them. CreateWindow fills that state from
 * the description, and later calls change it or answer from it. Window and thread messages share
 * one queue, which PumpPending empties in posting order into the two procedures from
 * SetProcedures. The display search and the environment check at the end are free functions that
 * the SDL window system uses too.
 */
#include <algorithm>
#include <cstdlib>

#include "pal/window_system.h"

namespace pal {

namespace {
// The pretend frame of a framed window: 8-pixel sides, a 31-pixel top.
constexpr WindowRect kFramedBorder{8, 31, 8, 8};
}  // namespace

bool NullWindowSystem::CreateWindow(const WindowDesc& desc) {
  desc_ = desc;
  has_window_ = true;
  fullscreen_ = desc.fullscreen;
  shown_ = !desc.hidden;
  title_ = desc.title;
  client_.left = desc.x;
  client_.top = desc.y;
  client_.right = client_.left + desc.client_width;
  client_.bottom = client_.top + desc.client_height;
  return true;
}

void NullWindowSystem::DestroyWindow() {
  has_window_ = false;
  shown_ = false;
  capture_ = false;
  // The messages still queued go with the window (a quit posted to it too).
  queue_.clear();
}

WindowRect NullWindowSystem::ClientRect() const {
  // Minimised, the rectangle shrinks to a point at the stored corner while client_ keeps its size:
  // a 640x480 client at 100,100 is reported as 100,100 to 100,100.
  if (!has_window_ || minimised_) return WindowRect{client_.left, client_.top, client_.left, client_.top};
  return client_;
}

WindowRect NullWindowSystem::OuterRect() const {
  if (!has_window_) return WindowRect{};
  // Works from client_ and not from ClientRect, so minimising leaves the outer size alone. A
  // framed client of 100,100 to 740,580 gives 92,69 to 748,588.
  const WindowRect border = FrameBorder(desc_.borderless || fullscreen_);
  return WindowRect{client_.left - border.left, client_.top - border.top,
                    client_.right + border.right, client_.bottom + border.bottom};
}

void NullWindowSystem::SetClientPosition(int32_t x, int32_t y) {
  // Taken before client_ is replaced, so that a move keeps the size.
  const int32_t w = client_.Width(), h = client_.Height();
  client_ = WindowRect{x, y, x + w, y + h};
}

void NullWindowSystem::SetClientSize(int32_t width, int32_t height) {
  client_.right = client_.left + width;
  client_.bottom = client_.top + height;
}

WindowRect NullWindowSystem::FrameBorder(bool borderless) const {
  return borderless ? WindowRect{} : kFramedBorder;
}

void NullWindowSystem::SetCapture(bool on) {
  capture_ = on;
  if (on) {
    ++capture_calls_;
  } else {
    ++release_calls_;
  }
}

void NullWindowSystem::CursorPosition(int32_t* x, int32_t* y) const {
  if (x != nullptr) *x = cursor_x_;
  if (y != nullptr) *y = cursor_y_;
}

void NullWindowSystem::SetCursorPosition(int32_t x, int32_t y) {
  cursor_x_ = x;
  cursor_y_ = y;
}

void NullWindowSystem::ScreenToClient(int32_t* x, int32_t* y) const {
  if (x != nullptr) *x -= client_.left;
  if (y != nullptr) *y -= client_.top;
}

void NullWindowSystem::SetProcedures(WindowProc window_proc, ThreadProc thread_proc) {
  window_proc_ = window_proc;
  thread_proc_ = thread_proc;
}

void NullWindowSystem::Post(uint32_t message, win::WParam wparam, win::LParam lparam) {
  queue_.push_back(Message{message, wparam, lparam, true});
}

void NullWindowSystem::PostThreadMessage(uint32_t message, win::WParam wparam, win::LParam lparam) {
  queue_.push_back(Message{message, wparam, lparam, false});
}

void NullWindowSystem::PumpPending() {
  // Only what is queued now; messages the handlers post wait for the next
  // pump, as a real queue hands them out after the current ones.
  size_t pending = queue_.size();
  // A handler may call DestroyWindow, which empties the queue while pending still counts; the
  // second test ends the loop then.
  while (pending-- > 0 && !queue_.empty()) {
    const Message m = queue_.front();
    queue_.pop_front();
    if (m.to_window) {
      if (window_proc_ != nullptr) window_proc_(m.message, m.wparam, m.lparam);
    } else if (thread_proc_ != nullptr) {
      thread_proc_(m.message, m.wparam, m.lparam);
    }
  }
}

win::LResult NullWindowSystem::DefaultProc(uint32_t message, win::WParam wparam, win::LParam lparam) {
  defaulted_.push_back(Message{message, wparam, lparam, true});
  // Alt+F4 asks the window to close.
  if (message == win::WM_SYSKEYDOWN && wparam == win::VK_F4) Post(win::WM_CLOSE);
  return 0;
}

int32_t NullWindowSystem::WindowDisplay() const {
  if (!has_window_) return -1;
  return WindowSystem_DisplayOf(client_, displays_);
}

int32_t WindowSystem_DisplayOf(const WindowRect& rect, const std::vector<DisplayInfo>& displays) {
  int32_t best = -1;
  int64_t best_area = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const WindowRect& d = displays[i].bounds;
    // The span shared on this axis, zero or negative without overlap: 1800 to 2200 shares 120 with
    // a display of 0 to 1920 and 280 with one of 1920 to 3840.
    const int64_t w = std::min(rect.right, d.right) - std::max(rect.left, d.left);
    const int64_t h = std::min(rect.bottom, d.bottom) - std::max(rect.top, d.top);
    // Both spans are tested, as two negative ones would multiply into a positive area. An equal
    // area keeps the earlier display.
    if (w > 0 && h > 0 && w * h > best_area) best_area = w * h, best = static_cast<int32_t>(i);
  }
  if (best >= 0) return best;
  // On none: the nearest to the rectangle's centre.
  const int64_t cx = (static_cast<int64_t>(rect.left) + rect.right) / 2;
  const int64_t cy = (static_cast<int64_t>(rect.top) + rect.bottom) / 2;
  int64_t best_distance = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const WindowRect& d = displays[i].bounds;
    const int64_t dx = std::max({d.left - cx, int64_t{0}, cx - d.right});
    const int64_t dy = std::max({d.top - cy, int64_t{0}, cy - d.bottom});
    const int64_t distance = dx * dx + dy * dy;
    // The first display is taken whatever its distance, so -1 comes back just for an empty list.
    if (best < 0 || distance < best_distance) best_distance = distance, best = static_cast<int32_t>(i);
  }
  return best;
}

bool WindowSystem_DisplayNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace pal
