// The SDL window system: one SDL window with a GL 4.5 core context, SDL's
// events translated into the window messages of window_messages.h.

#include <array>
#include <cstring>

#include "pal/input_translate.h"
#include "pal/playback.h"
#include "pal/sdl_library.h"
#include "pal/window_system.h"
#include "pal/x11_pointer.h"
#include "pal/x11_window_watch.h"

namespace pal {

namespace {

using namespace win;

// Owns the GL context but borrows the window: window_ dangles once SdlWindowSystem destroys its
// window, so the calls that pass it must stop before that.
class SdlGlContext final : public GlContext {
 public:
  SdlGlContext(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
  ~SdlGlContext() override { Sdl().SDL_GL_DeleteContext(context_); }
  bool MakeCurrent() override { return Sdl().SDL_GL_MakeCurrent(window_, context_) == 0; }
  // A window another X client destroyed has nothing left to show the frame
  // in: the swap is skipped (it would only draw errors).
  void SwapBuffers() override {
    if (!X11WindowWatch_Gone()) Sdl().SDL_GL_SwapWindow(window_);
  }
  void DrawableSize(int* width, int* height) const override {
    Sdl().SDL_GL_GetDrawableSize(window_, width, height);
  }
  bool SetSwapInterval(int interval) override { return Sdl().SDL_GL_SetSwapInterval(interval) == 0; }
  bool HasWindow() const override { return true; }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
};

// SDL's system cursor for each slot of the engine's cursor table; -1 none.
constexpr std::array<int, 16> kCursorSlots = {
    SDL_SYSTEM_CURSOR_ARROW,    -1,
    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_WAIT,  // no up-arrow cursor: the arrow
    SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,  // no help cursor: the arrow
    SDL_SYSTEM_CURSOR_SIZEALL,  -1};

// One pump carries an event all the way: PumpPending polls SDL, Translate sorts by type, input
// becomes an InputEvent that Emit hands to TranslateInputEvent, and ToWindow calls the window
// procedure with each resulting message. Window events skip the InputEvent step. Calls that change
// the window go through Usable first, because another X client can destroy it while window_ still
// points to SDL's object.
class SdlWindowSystem final : public WindowSystem {
 public:
  ~SdlWindowSystem() override {
    // The window goes first, while the X11 watch is still installed to absorb the errors of its
    // destruction. The cursors and the watch need SDL's video running, so the subsystem is quit
    // last.
    DestroyWindow();
    for (SDL_Cursor* c : cursors_) {
      if (c != nullptr) Sdl().SDL_FreeCursor(c);
    }
    X11WindowWatch_Uninstall();
    Sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool CreateWindow(const WindowDesc& desc) override {
    // A second call replaces the window and drops the messages queued for the old one. The GL
    // attributes below must be set before SDL_CreateWindow, since SDL picks the window's pixel
    // format from them.
    DestroyWindow();
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    Sdl().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Sdl().SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Sdl().SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (desc.hidden) flags |= SDL_WINDOW_HIDDEN;
    if (desc.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = Sdl().SDL_CreateWindow(desc.title.c_str(), desc.x, desc.y, desc.client_width,
                               desc.client_height, flags);
    if (window_ == nullptr) return false;
    X11WindowWatch_Begin(window_);
    // Cleared together with the watch's own flag, which Begin has just reset, so the new window
    // can report its own disappearance.
    gone_ = false;
    // SDL sends SDL_TEXTINPUT events only while text input is on, and Translate makes the kText
    // events from them.
    Sdl().SDL_StartTextInput();
    return true;
  }

  void DestroyWindow() override {
    if (window_ == nullptr) return;
    // Must come before SDL_DestroyWindow: for a window that is already gone it puts back an unmap
    // notice, which SDL would otherwise wait for while hiding the window.
    X11WindowWatch_BeforeDestroy();
    Sdl().SDL_DestroyWindow(window_);
    // The errors a gone window's destruction draws come back while the watch
    // still knows the window.
    X11WindowWatch_End();
    window_ = nullptr;
    // The messages still queued go with the window (a quit posted to it too).
    thread_queue_.clear();
  }

  bool HasWindow() const override { return window_ != nullptr; }
  // SDL numbers its windows from 1, so 0 is free to mean no window.
  uint64_t WindowHandle() const override { return window_ ? Sdl().SDL_GetWindowID(window_) : 0; }
  void SetTitle(const std::string& title) override {
    // Kept even when there is no usable window, because the message box takes its caption from
    // Title.
    title_ = title;
    if (Usable()) Sdl().SDL_SetWindowTitle(window_, title.c_str());
  }
  std::string Title() const override { return title_; }
  void Show() override {
    if (!Usable()) return;
    // Showing a hidden window waits for the server's notice that it is
    // mapped, which never comes for a window another client destroyed.
    if ((Sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) == 0 && !X11WindowWatch_StillThere()) return;
    Sdl().SDL_ShowWindow(window_);
  }
  void Raise() override {
    if (Usable()) Sdl().SDL_RaiseWindow(window_);
  }

  WindowRect ClientRect() const override {
    if (window_ == nullptr) return WindowRect{};
    int x = 0, y = 0, w = 0, h = 0;
    Sdl().SDL_GetWindowPosition(window_, &x, &y);
    Sdl().SDL_GetWindowSize(window_, &w, &h);
    // The position stays and the size becomes zero, so the WM_SIZE sent on minimising carries 0 by
    // 0.
    if ((Sdl().SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) w = h = 0;
    return WindowRect{x, y, x + w, y + h};
  }

  WindowRect OuterRect() const override {
    WindowRect r = ClientRect();
    const WindowRect b = Border();
    return WindowRect{r.left - b.left, r.top - b.top, r.right + b.right, r.bottom + b.bottom};
  }

  void SetClientPosition(int32_t x, int32_t y) override {
    if (Usable()) Sdl().SDL_SetWindowPosition(window_, x, y);
  }
  void SetClientSize(int32_t width, int32_t height) override {
    if (Usable()) Sdl().SDL_SetWindowSize(window_, width, height);
  }
  void SetFullscreen(bool on) override {
    // The desktop kind of fullscreen covers the display at its current mode, with no mode switch.
    if (Usable()) Sdl().SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void SetBordered(bool on) override {
    if (Usable()) Sdl().SDL_SetWindowBordered(window_, on ? SDL_TRUE : SDL_FALSE);
  }
  int32_t WindowDisplay() const override {
    if (window_ == nullptr) return -1;
    const int index = Sdl().SDL_GetWindowDisplayIndex(window_);
    if (index >= 0) return index;
    // SDL could not name a display, so it is worked out from the overlap, or failing that the
    // distance, between the client rectangle and the displays.
    return WindowSystem_DisplayOf(ClientRect(), Displays());
  }
  WindowRect FrameBorder(bool borderless) const override {
    return borderless ? WindowRect{} : Border();
  }

  void SetCapture(bool on) override {
    capture_ = on;
    Sdl().SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
  }
  bool HasCapture() const override { return capture_; }

  void SetCursor(int32_t slot) override {
    // A slot outside 0 to 15 and a slot whose entry is -1 both hide the cursor: 3 gives the
    // I-beam, while 1, 15 and 16 hide it.
    const int kind = slot >= 0 && slot < 16 ? kCursorSlots[static_cast<size_t>(slot)] : -1;
    if (kind < 0) {
      Sdl().SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    // A reference into the cache, so the cursor made on first use is stored there and freed in the
    // destructor. If creation fails the entry stays null: the previous shape is shown and the next
    // call tries again.
    SDL_Cursor*& cursor = cursors_[static_cast<size_t>(slot)];
    if (cursor == nullptr) cursor = Sdl().SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(kind));
    if (cursor != nullptr) Sdl().SDL_SetCursor(cursor);
    Sdl().SDL_ShowCursor(SDL_ENABLE);
  }

  void CursorPosition(int32_t* x, int32_t* y) const override {
    int cx = 0, cy = 0;
    Sdl().SDL_GetGlobalMouseState(&cx, &cy);
    if (x != nullptr) *x = cx;
    if (y != nullptr) *y = cy;
  }
  void SetCursorPosition(int32_t x, int32_t y) override { Sdl().SDL_WarpMouseGlobal(x, y); }
  uint32_t GlobalMouseState(int32_t* x, int32_t* y) const override {
    uint32_t held = 0;
    int32_t px = 0, py = 0;
    // The X server is asked first and SDL's own state is the fallback. The locals keep null x or y
    // away from X11Pointer_Query, which writes through its pointers unchecked.
    if (X11Pointer_Query(&px, &py, &held)) {
      if (x != nullptr) *x = px;
      if (y != nullptr) *y = py;
      return held;
    }
    int cx = 0, cy = 0;
    const uint32_t buttons = Sdl().SDL_GetGlobalMouseState(&cx, &cy);
    if (x != nullptr) *x = cx;
    if (y != nullptr) *y = cy;
    // Keeps SDL's five button bits, left, middle, right and the two extra ones. The X11 path above
    // can report just the first three.
    return buttons & 0x1Fu;
  }

  int32_t ModifierBits() const override {
    const SDL_Keymod mod = Sdl().SDL_GetModState();
    // Shift is 1, Alt 2 and Ctrl 4, with left and right keys alike: Shift and Ctrl together give
    // 5.
    return ((mod & KMOD_SHIFT) ? 1 : 0) | ((mod & KMOD_ALT) ? 2 : 0) | ((mod & KMOD_CTRL) ? 4 : 0);
  }

  void ScreenToClient(int32_t* x, int32_t* y) const override {
    const WindowRect r = ClientRect();
    if (x != nullptr) *x -= r.left;
    if (y != nullptr) *y -= r.top;
  }

  std::vector<DisplayInfo> Displays() const override {
    std::vector<DisplayInfo> out;
    const int count = Sdl().SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect r{};
      if (Sdl().SDL_GetDisplayBounds(i, &r) != 0) continue;
      DisplayInfo d;
      d.bounds = WindowRect{r.x, r.y, r.x + r.w, r.y + r.h};
      SDL_DisplayMode mode{};
      // SDL reports a rate of 0 when it does not know it; refresh_hz then keeps the value
      // DisplayInfo starts with.
      if (Sdl().SDL_GetCurrentDisplayMode(i, &mode) == 0 && mode.refresh_rate > 0) {
        d.refresh_hz = mode.refresh_rate;
      }
      d.primary = i == 0;
      out.push_back(d);
    }
    // Callers get at least one display: if SDL lists none, a 1920x1080 one at 60 Hz stands in, so
    // WindowSystem_DisplayOf has something to choose from.
    if (out.empty()) out.push_back(DisplayInfo{{0, 0, 1920, 1080}, 60, true});
    return out;
  }

  std::unique_ptr<GlContext> CreateGlContext() override {
    if (window_ == nullptr) return nullptr;
    // Uses the attributes set in CreateWindow. The caller owns the returned object and with it the
    // context.
    SDL_GLContext context = Sdl().SDL_GL_CreateContext(window_);
    if (context == nullptr) return nullptr;
    return std::make_unique<SdlGlContext>(window_, context);
  }

  void SetProcedures(WindowProc window_proc, ThreadProc thread_proc) override {
    window_proc_ = window_proc;
    thread_proc_ = thread_proc;
  }

  void PumpPending() override {
    SDL_Event e;
    while (Sdl().SDL_PollEvent(&e) != 0) Translate(e);
    // A window another X client destroyed closes as the close button closes
    // it, once.
    if (window_ != nullptr && !gone_ && X11WindowWatch_Gone()) {
      // The watch's flag stays set until the window is destroyed or replaced, so without gone_
      // every pump would send another close. It is set before the call because the handler may
      // create a new window, whose cleared flag must not be overwritten afterwards.
      gone_ = true;
      ToWindow(WM_CLOSE, 0, 0);
    }
    // Thread messages posted before this pump (those posted while they are
    // handled wait for the next one).
    size_t pending = thread_queue_.size();
    // The queue can shrink under the loop: a handler that calls DestroyWindow clears it, and the
    // second test then stops before front() is called on an empty queue.
    while (pending-- > 0 && !thread_queue_.empty()) {
      const Posted m = thread_queue_.front();
      thread_queue_.pop_front();
      if (m.to_window) {
        ToWindow(m.message, m.wparam, m.lparam);
      } else if (thread_proc_ != nullptr) {
        thread_proc_(m.message, m.wparam, m.lparam);
      }
    }
  }

  void PostThreadMessage(uint32_t message, WParam wparam, LParam lparam) override {
    thread_queue_.push_back(Posted{message, wparam, lparam, false});
  }

  LResult DefaultProc(uint32_t message, WParam wparam, LParam) override {
    // Queued and not called directly, so the close does not run inside the handling of the key. If
    // the key came from the event loop of PumpPending, the queue is counted after that loop and
    // WM_CLOSE follows in the same pump.
    if (message == WM_SYSKEYDOWN && wparam == VK_F4) thread_queue_.push_back(Posted{WM_CLOSE, 0, 0, true});
    return 0;
  }

 private:
  struct Posted {
    uint32_t message;
    WParam wparam;
    LParam lparam;
    bool to_window;
  };

  // A window to change: there is one and no other X client destroyed it
  // (SDL's changes of a gone window only draw errors, and some wait for
  // notices that never come).
  bool Usable() const { return window_ != nullptr && !X11WindowWatch_Gone(); }

  WindowRect Border() const {
    int top = 0, left = 0, bottom = 0, right = 0;
    // SDL takes the sides as top, left, bottom, right, while WindowRect is built as left, top,
    // right, bottom. Without a window the border is zero.
    if (window_ != nullptr) Sdl().SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    return WindowRect{left, top, right, bottom};
  }

  void ToWindow(uint32_t message, WParam wparam, LParam lparam) {
    if (window_proc_ != nullptr) window_proc_(message, wparam, lparam);
  }

  LParam ClientSizeParam() const {
    const WindowRect r = ClientRect();
    return MakePointParam(r.Width(), r.Height());
  }

  void Emit(const InputEvent& event) {
    // The client rectangle is read anew for each event, as the window may have moved or changed
    // size since the last one.
    TranslateInputEvent(event, ClientRect(), [this](uint32_t message, WParam wparam, LParam lparam) {
      ToWindow(message, wparam, lparam);
    });
  }

  void TranslateKey(const SDL_KeyboardEvent& k, bool down) {
    InputEvent event;
    event.kind = down ? InputEvent::kKeyDown : InputEvent::kKeyUp;
    event.scancode = k.keysym.scancode;
    event.repeat = k.repeat != 0;
    // Taken from the event and not from ModifierBits, which tells the state now: Alt may have been
    // released since this key was queued.
    event.alt = (k.keysym.mod & KMOD_ALT) != 0;
    Emit(event);
  }

  // SDL's button numbers are 1 left, 2 middle, 3 right, 4 and 5 the extra
  // buttons, as the neutral event's.
  void TranslateButton(const SDL_MouseButtonEvent& b, bool down) {
    InputEvent event;
    event.kind = down ? InputEvent::kButtonDown : InputEvent::kButtonUp;
    event.button = b.button;
    event.x = b.x;
    event.y = b.y;
    Emit(event);
  }

  void TranslateFinger(const SDL_TouchFingerEvent& f, InputEvent::Kind kind) {
    InputEvent event;
    event.kind = kind;
    event.finger = static_cast<int64_t>(f.fingerId);
    // SDL gives finger positions as fractions of the window, 0.5 being the middle, so they go into
    // fx and fy and not into the pixel fields.
    event.fx = f.x;
    event.fy = f.y;
    Emit(event);
  }

  void Translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN: TranslateKey(e.key, true); break;
      case SDL_KEYUP: TranslateKey(e.key, false); break;
      case SDL_TEXTINPUT: {
        InputEvent event;
        event.kind = InputEvent::kText;
        event.text = e.text.text;
        Emit(event);
        break;
      }
      case SDL_MOUSEMOTION: {
        InputEvent event;
        event.kind = InputEvent::kMouseMove;
        event.x = e.motion.x;
        event.y = e.motion.y;
        Emit(event);
        break;
      }
      case SDL_MOUSEBUTTONDOWN: TranslateButton(e.button, true); break;
      case SDL_MOUSEBUTTONUP: TranslateButton(e.button, false); break;
      case SDL_MOUSEWHEEL: {
        InputEvent event;
        event.kind = InputEvent::kWheel;
        // With a flipped wheel SDL reports the opposite sign; negating it makes a flipped -1 the
        // same 1 as an ordinary wheel gives.
        event.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        Emit(event);
        break;
      }
      case SDL_FINGERDOWN: TranslateFinger(e.tfinger, InputEvent::kFingerDown); break;
      case SDL_FINGERMOTION: TranslateFinger(e.tfinger, InputEvent::kFingerMove); break;
      case SDL_FINGERUP: TranslateFinger(e.tfinger, InputEvent::kFingerUp); break;
      // SDL raises both a joystick and a controller event for a pad it knows as a controller, so
      // one plugging in can send two device changes.
      case SDL_JOYDEVICEADDED: case SDL_JOYDEVICEREMOVED:
      case SDL_CONTROLLERDEVICEADDED: case SDL_CONTROLLERDEVICEREMOVED: {
        InputEvent event;
        event.kind = InputEvent::kDeviceChange;
        Emit(event);
        break;
      }
      case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
      // A DestroyNotify seen here sets the watch's flag, which PumpPending tests once the event
      // loop is done.
      case SDL_SYSWMEVENT: X11WindowWatch_NoteEvent(e); break;
      case SDL_AUDIODEVICEREMOVED:
        // Removed recording devices are ignored; playback has no use for them.
        if (e.adevice.iscapture == 0) Playback_NoteSdlDeviceRemoved(e.adevice.which);
        break;
      default: break;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_RESTORED:
        // The three events share one message with a zero wparam, so the size alone tells them
        // apart: 0 by 0 when minimised, the real size again when restored.
        ToWindow(WM_SIZE, 0, ClientSizeParam());
        break;
      // Lets the window procedure choose the cursor again when the pointer comes in.
      case SDL_WINDOWEVENT_ENTER: ToWindow(WM_SETCURSOR, 0, HTCLIENT); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        // WM_ACTIVATEAPP comes before WM_ACTIVATE here and after it on losing focus. The keyboard
        // focus message is last in both, so its handler finds the activation already dealt with.
        ToWindow(WM_NCACTIVATE, 1, 0);
        ToWindow(WM_ACTIVATEAPP, 1, 0);
        ToWindow(WM_ACTIVATE, 1, 0);
        ToWindow(WM_SETFOCUS, 0, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        ToWindow(WM_NCACTIVATE, 0, 0);
        ToWindow(WM_ACTIVATE, WA_INACTIVE, 0);
        ToWindow(WM_ACTIVATEAPP, 0, 0);
        ToWindow(WM_KILLFOCUS, 0, 0);
        break;
      case SDL_WINDOWEVENT_CLOSE: ToWindow(WM_CLOSE, 0, 0); break;
      default: break;
    }
  }

  SDL_Window* window_ = nullptr;
  // The window's disappearance has been passed on as a close.
  bool gone_ = false;
  std::string title_;
  bool capture_ = false;
  // Indexed by slot and not by shape, so slots 0, 8 and 13 each hold an arrow of their own and
  // each entry is freed once.
  std::array<SDL_Cursor*, 16> cursors_{};
  WindowProc window_proc_ = nullptr;
  ThreadProc thread_proc_ = nullptr;
  // Holds thread messages and the window closes from DefaultProc together, so they keep their
  // order.
  std::deque<Posted> thread_queue_;
};

}  // namespace

namespace {

// Borrows the window system, which must outlive the box unless it is null.
class SdlMessageBox final : public MessageBox {
 public:
  explicit SdlMessageBox(const WindowSystem* system) : system_(system) {}
  // No owner window: the box stays up even while the game window is gone.
  void Show(const char* text) override {
    // Read at each call, so the caption follows later title changes; without a window system it is
    // empty.
    const std::string title = system_ != nullptr ? system_->Title() : std::string();
    if (Sdl().SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text != nullptr ? text : "",
                                 nullptr) != 0) {
      // No box could be shown: the text goes where the null box puts it.
      GetNullMessageBox().Show(text);
    }
  }

 private:
  const WindowSystem* system_;
};

}  // namespace

std::unique_ptr<MessageBox> WindowSystem_CreateMessageBox(const WindowSystem* system) {
  return std::make_unique<SdlMessageBox>(system);
}

std::unique_ptr<WindowSystem> WindowSystem_CreateSdl() {
  // Checked before SDL is touched, so a run without a display leaves nothing to undo.
  if (!WindowSystem_DisplayNamed()) return nullptr;
  // The engine handles its own signals; SDL must not turn them into quits.
  Sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The hint has to be set by now, as SDL reads it while starting. A successful start is paired
  // with the SDL_QuitSubSystem in ~SdlWindowSystem.
  if (Sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  // After SDL's own X error handler, which the watch's passes other errors to.
  X11WindowWatch_Install();
  return std::make_unique<SdlWindowSystem>();
}

}  // namespace pal
