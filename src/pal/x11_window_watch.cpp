#include "pal/x11_window_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <array>
#include <atomic>
#include <cstring>

#include "pal/sdl_library.h"
#include "pal/system_library.h"

namespace pal {

namespace {

#define PAL_X11_WATCH_ENTRIES(X) \
  X(XSetErrorHandler) X(XSync) X(XQueryExtension) X(XGetWindowAttributes) X(XPutBackEvent) \
  X(XInternAtoms)
struct X11WatchEntries {
  PAL_X11_WATCH_ENTRIES(PAL_SYSTEM_ENTRY)
};

#define PAL_SDL_WM_ENTRIES(X) \
  X(SDL_GetWindowWMInfo) X(SDL_GetCurrentVideoDriver) X(SDL_AddEventWatch) X(SDL_DelEventWatch)
struct SdlWmEntries {
  PAL_SDL_WM_ENTRIES(PAL_SYSTEM_ENTRY)
};

const X11WatchEntries& X11() {
  static const X11WatchEntries table = PAL_SYSTEM_LOAD(X11WatchEntries, PAL_X11_WATCH_ENTRIES, "libX11.so.6");
  return table;
}

const SdlWmEntries& SdlWm() {
  static const SdlWmEntries table = PAL_SYSTEM_LOAD(SdlWmEntries, PAL_SDL_WM_ENTRIES, "libSDL2-2.0.so.0");
  return table;
}

// The handler in place before ours (Xlib never reports none: its default
// one stands for it). Errors come on whatever thread reads the connection.
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<Display*> g_display{nullptr};
std::atomic<Window> g_window{0};
std::atomic<bool> g_gone{false};
// The GLX extension's first error code on the watched display (0 none):
// its "bad drawable" and "bad window" errors say the same as the core ones.
std::atomic<int> g_glx_first_error{0};

// The drag sources named to the watched window, most recent last (a ring;
// one source is noted once however many of its messages come). SDL's
// drag-and-drop code reads the source's type list and sends the source its
// answers: a source that quit mid-drag, or a window id another client made
// up, makes those requests fail with BadWindow, and such an error may come
// back some requests after the message that named the source.
constexpr size_t kNotedSources = 16;
std::array<std::atomic<Window>, kNotedSources> g_sources{};
std::atomic<size_t> g_next_source{0};
// The atoms of the three messages that name a source, on the watched
// display (0 until a window is watched).
std::atomic<Atom> g_xdnd_enter{0};
std::atomic<Atom> g_xdnd_position{0};
std::atomic<Atom> g_xdnd_drop{0};

bool IsNotedSource(Window window) {
  if (window == 0) return false;
  for (const std::atomic<Window>& s : g_sources) {
    if (s.load() == window) return true;
  }
  return false;
}

void NoteSource(Window window) {
  if (window == 0 || IsNotedSource(window)) return;
  g_sources[g_next_source.fetch_add(1) % kNotedSources].store(window);
}

void ForgetSources() {
  for (std::atomic<Window>& s : g_sources) s.store(0);
  g_next_source.store(0);
}

constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadCurrentDrawable = 11;
constexpr int kGlxBadWindow = 12;

bool SaysWindowIsGone(int code) {
  if (code == BadWindow || code == BadDrawable) return true;
  const int glx = g_glx_first_error.load();
  return glx > 0 && (code == glx + kGlxBadDrawable || code == glx + kGlxBadCurrentDrawable ||
                     code == glx + kGlxBadWindow);
}

int OnXError(Display* display, XErrorEvent* error) {
  const Window window = g_window.load();
  if (window != 0 && display == g_display.load() && error->resourceid == window) {
    if (g_gone.load() || SaysWindowIsGone(error->error_code)) {
      g_gone.store(true);
      return 0;
    }
  }
  // A drag source that is not there: SDL's drag-and-drop code goes on
  // without it (its property read comes back empty, its answer is lost).
  if (window != 0 && display == g_display.load() && error->error_code == BadWindow &&
      IsNotedSource(error->resourceid)) {
    return 0;
  }
  const XErrorHandler previous = g_previous.load();
  return previous != nullptr ? previous(display, error) : 0;
}

// Called by SDL as it queues each event, so for an X event before SDL's own
// handling of it: the drag messages to the watched window name their source
// in their first value.
int WatchDragSources(void*, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT || event->syswm.msg == nullptr) return 0;
  const SDL_SysWMmsg& message = *event->syswm.msg;
  if (message.subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& x = message.msg.x11.event;
  const Window window = g_window.load();
  if (window == 0 || x.type != ClientMessage || x.xclient.window != window) return 0;
  const Atom type = x.xclient.message_type;
  if (type != 0 && (type == g_xdnd_enter.load() || type == g_xdnd_position.load() || type == g_xdnd_drop.load())) {
    NoteSource(static_cast<Window>(x.xclient.data.l[0]));
  }
  return 0;
}

bool DriverIsX11() {
  const char* driver = SdlWm().SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

}  // namespace

bool X11WindowWatch_Install() {
  if (!DriverIsX11()) return false;
  const XErrorHandler before = X11().XSetErrorHandler(OnXError);
  // Installed twice (a second window system) it chains to what the first
  // chained to, never to itself.
  if (before != OnXError) {
    g_previous.store(before);
    SdlWm().SDL_AddEventWatch(WatchDragSources, nullptr);
  }
  Sdl().SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

void X11WindowWatch_Uninstall() {
  const XErrorHandler previous = g_previous.load();
  if (previous == nullptr) return;
  const XErrorHandler current = X11().XSetErrorHandler(previous);
  // Someone installed a handler over ours: theirs stays.
  if (current != OnXError) X11().XSetErrorHandler(current);
  g_previous.store(nullptr);
  SdlWm().SDL_DelEventWatch(WatchDragSources, nullptr);
  Sdl().SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
}

void X11WindowWatch_Begin(SDL_Window* window) {
  g_gone.store(false);
  g_window.store(0);
  if (window == nullptr || g_previous.load() == nullptr) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SdlWm().SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  int opcode = 0, first_event = 0, first_error = 0;
  g_glx_first_error.store(X11().XQueryExtension(info.info.x11.display, "GLX", &opcode, &first_event, &first_error)
                              ? first_error
                              : 0);
  char enter[] = "XdndEnter", position[] = "XdndPosition", drop[] = "XdndDrop";
  char* names[] = {enter, position, drop};
  Atom atoms[3] = {0, 0, 0};
  if (X11().XInternAtoms(info.info.x11.display, names, 3, False, atoms) != 0) {
    g_xdnd_enter.store(atoms[0]);
    g_xdnd_position.store(atoms[1]);
    g_xdnd_drop.store(atoms[2]);
  }
  g_display.store(info.info.x11.display);
  g_window.store(info.info.x11.window);
}

void X11WindowWatch_BeforeDestroy() {
  const Window window = g_window.load();
  Display* display = g_display.load();
  // Asked first: a window gone since the last pump has not been seen to go.
  if (window == 0 || display == nullptr || X11WindowWatch_StillThere()) return;
  XEvent unmapped{};
  unmapped.xunmap.type = UnmapNotify;
  unmapped.xunmap.send_event = True;
  unmapped.xunmap.display = display;
  unmapped.xunmap.event = window;
  unmapped.xunmap.window = window;
  unmapped.xunmap.from_configure = False;
  X11().XPutBackEvent(display, &unmapped);
}

void X11WindowWatch_End() {
  Display* display = g_display.load();
  if (g_window.load() != 0 && display != nullptr) X11().XSync(display, False);
  g_window.store(0);
  g_display.store(nullptr);
  g_gone.store(false);
  ForgetSources();
}

bool X11WindowWatch_Gone() { return g_gone.load(); }

bool X11WindowWatch_StillThere() {
  if (g_gone.load()) return false;
  const Window window = g_window.load();
  Display* display = g_display.load();
  if (window == 0 || display == nullptr) return true;
  XWindowAttributes attributes;
  // A gone window's error comes back through the watch's handler.
  if (X11().XGetWindowAttributes(display, window, &attributes) == 0) g_gone.store(true);
  return !g_gone.load();
}

void X11WindowWatch_NoteEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return;
  const SDL_SysWMmsg& message = *event.syswm.msg;
  if (message.subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = message.msg.x11.event;
  const Window window = g_window.load();
  if (window != 0 && x.type == DestroyNotify && x.xdestroywindow.window == window) g_gone.store(true);
}

}  // namespace pal
