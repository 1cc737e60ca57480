// The window system: the game window, its events, cursors and the displays.
//
// One interface, two implementations. The SDL one makes a real window with a
// GL 4.5 core context and translates SDL's events into the window messages
// of window_messages.h, which it hands to the installed window procedure; the
// null one has no window, a fixed 1920 x 1080 display at 60 Hz, and delivers
// the messages a test scripts. Both keep the engine's window procedure and
// the thread messages separate, as the engine's message pump expects.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pal/gl_context.h"
#include "pal/message_box.h"
#include "pal/message_pump.h"
#include "pal/window_messages.h"

namespace pal {

struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

// A display (monitor) attached to the desktop.
struct DisplayInfo {
  WindowRect bounds;
  int32_t refresh_hz = 60;  // 60 when the system does not say
  bool primary = false;
};

// How a window is made.
struct WindowDesc {
  int32_t x = 0, y = 0;  // the client area's top-left corner on the screen
  int32_t client_width = 640, client_height = 480;
  bool fullscreen = false;  // a borderless window covering the display
  bool borderless = false;
  bool resizable = false;
  bool hidden = true;  // shown by the first present
  std::string title;
};

// The window procedure the pump calls for messages to the window; thread
// messages (no window) go to the thread procedure.
using WindowProc = win::LResult (*)(uint32_t message, win::WParam wparam, win::LParam lparam);
using ThreadProc = void (*)(uint32_t message, win::WParam wparam, win::LParam lparam);

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The window (one at a time). DestroyWindow drops the messages still
  // queued, thread messages included.
  virtual bool CreateWindow(const WindowDesc& desc) = 0;
  virtual void DestroyWindow() = 0;
  virtual bool HasWindow() const = 0;
  // A number that names the window to other processes (0 without one).
  virtual uint64_t WindowHandle() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual void Show() = 0;
  // Brings the window to the front (nothing where there is no window).
  virtual void Raise() {}
  // Client area and outer window in screen coordinates; 0 x 0 when minimised
  // or without a window.
  virtual WindowRect ClientRect() const = 0;
  virtual WindowRect OuterRect() const = 0;
  // Moves the window so that its client area starts at x, y / resizes the
  // client area.
  virtual void SetClientPosition(int32_t x, int32_t y) = 0;
  virtual void SetClientSize(int32_t width, int32_t height) = 0;
  virtual void SetFullscreen(bool on) = 0;
  // Gives the window the framed or the borderless style.
  virtual void SetBordered(bool on) = 0;
  // The index in Displays() of the display the window is on (the nearest
  // one when it is on none); -1 without a window.
  virtual int32_t WindowDisplay() const = 0;
  // The frame around the client area (left, top, right, bottom thickness)
  // for a window of that style.
  virtual WindowRect FrameBorder(bool borderless) const = 0;

  // Input helpers of the window: mouse capture, the cursor shown in the
  // client area (slot of the cursor table, -1 none), cursor position in
  // screen coordinates.
  virtual void SetCapture(bool on) = 0;
  virtual bool HasCapture() const = 0;
  virtual void SetCursor(int32_t slot) = 0;
  virtual void CursorPosition(int32_t* x, int32_t* y) const = 0;
  virtual void SetCursorPosition(int32_t x, int32_t y) = 0;
  // The pointer anywhere on the desktop: its screen position and the buttons
  // held (bit 0 left, bit 1 middle, bit 2 right, bits 3 and 4 the side
  // buttons). Without a source of the buttons: the position and none.
  virtual uint32_t GlobalMouseState(int32_t* x, int32_t* y) const {
    CursorPosition(x, y);
    return 0;
  }
  // Shift 1, Alt 2, Control 4 of the keys held now.
  virtual int32_t ModifierBits() const = 0;
  // Screen to client coordinates.
  virtual void ScreenToClient(int32_t* x, int32_t* y) const = 0;

  // Displays attached to the desktop (the first primary one first).
  virtual std::vector<DisplayInfo> Displays() const = 0;

  // The window's GL 4.5 core context; null without a window or when it fails.
  virtual std::unique_ptr<GlContext> CreateGlContext() = 0;

  // Messages. The pump delivers every pending event as window messages to
  // the window procedure and every posted thread message to the thread
  // procedure. PostQuit posts WM_QUIT, which the pump hands to the thread
  // procedure too.
  virtual void SetProcedures(WindowProc window_proc, ThreadProc thread_proc) = 0;
  virtual void PumpPending() = 0;
  virtual void PostThreadMessage(uint32_t message, win::WParam wparam, win::LParam lparam) = 0;
  // What the desktop does with a message the window procedure leaves alone.
  virtual win::LResult DefaultProc(uint32_t message, win::WParam wparam, win::LParam lparam) = 0;
};

// The null window system: no real window (CreateWindow records the request
// and makes a pretend client area), one 1920 x 1080 display at 60 Hz, no GL
// context, and the messages a test posts with Post.
class NullWindowSystem final : public WindowSystem {
 public:
  struct Message {
    uint32_t message = 0;
    win::WParam wparam = 0;
    win::LParam lparam = 0;
    bool to_window = true;  // false: a thread message
  };

  bool CreateWindow(const WindowDesc& desc) override;
  void DestroyWindow() override;
  bool HasWindow() const override { return has_window_; }
  uint64_t WindowHandle() const override { return has_window_ ? 1 : 0; }
  void SetTitle(const std::string& title) override { title_ = title; }
  std::string Title() const override { return title_; }
  void Show() override { shown_ = true; }
  WindowRect ClientRect() const override;
  WindowRect OuterRect() const override;
  void SetClientPosition(int32_t x, int32_t y) override;
  void SetClientSize(int32_t width, int32_t height) override;
  void SetFullscreen(bool on) override { fullscreen_ = on; }
  void SetBordered(bool on) override { desc_.borderless = !on; }
  int32_t WindowDisplay() const override;
  WindowRect FrameBorder(bool borderless) const override;
  void SetCapture(bool on) override;
  bool HasCapture() const override { return capture_; }
  void SetCursor(int32_t slot) override { cursor_slot_ = slot; }
  void CursorPosition(int32_t* x, int32_t* y) const override;
  void SetCursorPosition(int32_t x, int32_t y) override;
  uint32_t GlobalMouseState(int32_t* x, int32_t* y) const override {
    CursorPosition(x, y);
    return global_buttons_;
  }
  int32_t ModifierBits() const override { return modifiers_; }
  void ScreenToClient(int32_t* x, int32_t* y) const override;
  std::vector<DisplayInfo> Displays() const override { return displays_; }
  std::unique_ptr<GlContext> CreateGlContext() override { return nullptr; }
  void SetProcedures(WindowProc window_proc, ThreadProc thread_proc) override;
  void PumpPending() override;
  void PostThreadMessage(uint32_t message, win::WParam wparam, win::LParam lparam) override;
  win::LResult DefaultProc(uint32_t message, win::WParam wparam, win::LParam lparam) override;

  // Scripting: a message to the window, delivered by the next pump.
  void Post(uint32_t message, win::WParam wparam = 0, win::LParam lparam = 0);
  // Sets what the next ClientRect reports (a minimised window: 0, 0).
  void SetMinimised(bool on) { minimised_ = on; }
  void SetModifierBits(int32_t bits) { modifiers_ = bits; }
  // The buttons GlobalMouseState reports (the position is the cursor's).
  void SetGlobalButtons(uint32_t buttons) { global_buttons_ = buttons; }
  void SetDisplays(std::vector<DisplayInfo> displays) { displays_ = std::move(displays); }

  // What the window was asked.
  const WindowDesc& LastDesc() const { return desc_; }
  bool Shown() const { return shown_; }
  bool Fullscreen() const { return fullscreen_; }
  int32_t CursorSlot() const { return cursor_slot_; }
  uint32_t CaptureCalls() const { return capture_calls_; }
  uint32_t ReleaseCalls() const { return release_calls_; }
  // Messages handed to DefaultProc, in order.
  const std::vector<Message>& Defaulted() const { return defaulted_; }

 private:
  bool has_window_ = false;
  bool shown_ = false;
  bool fullscreen_ = false;
  bool minimised_ = false;
  bool capture_ = false;
  uint32_t capture_calls_ = 0;
  uint32_t release_calls_ = 0;
  int32_t cursor_slot_ = 0;
  int32_t modifiers_ = 0;
  int32_t cursor_x_ = 0, cursor_y_ = 0;
  uint32_t global_buttons_ = 0;
  WindowDesc desc_;
  std::string title_;
  WindowRect client_;
  std::vector<DisplayInfo> displays_{DisplayInfo{{0, 0, 1920, 1080}, 60, true}};
  WindowProc window_proc_ = nullptr;
  ThreadProc thread_proc_ = nullptr;
  std::deque<Message> queue_;
  std::vector<Message> defaulted_;
};

// The SDL window system when a display can be opened (SDL's video starts),
// else null.
std::unique_ptr<WindowSystem> WindowSystem_CreateSdl();

// The index of the display that overlaps the rectangle most, else the one
// nearest to its centre; -1 for no displays.
int32_t WindowSystem_DisplayOf(const WindowRect& rect, const std::vector<DisplayInfo>& displays);

// A message box over the desktop (SDL's simple message box, the caption of
// the window system's window as its title); the caller keeps the window
// system alive while it is installed.
std::unique_ptr<MessageBox> WindowSystem_CreateMessageBox(const WindowSystem* system);

// True when a display server is named in the environment (DISPLAY or
// WAYLAND_DISPLAY).
bool WindowSystem_DisplayNamed();

// A pump over a window system: ProcessMessages pumps its events.
class WindowMessagePump final : public MessagePump {
 public:
  explicit WindowMessagePump(WindowSystem* system) : system_(system) {}
  void PumpPending() override {
    if (system_ != nullptr) system_->PumpPending();
  }
  // WM_QUIT as a thread message, as the desktop's quit post makes it.
  void PostQuit() override {
    if (system_ != nullptr) system_->PostThreadMessage(win::WM_QUIT, 0, 0);
  }

 private:
  WindowSystem* system_;
};

// The SDL-scancode-to-virtual-key table: the virtual key of an SDL scancode,
// 0 for none. (Scancodes are SDL's numbering; the input subsystem completes
// the table for the keys it names.)
uint32_t WindowSystem_VirtualKeyOfScancode(int32_t scancode);
// Installs the complete table (null: back to the window system's own).
using ScancodeTable = uint32_t (*)(int32_t scancode);
void WindowSystem_SetScancodeTable(ScancodeTable table);

}  // namespace pal
