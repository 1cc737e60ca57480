// The SDL window system's window destroyed by another X client, in process,
// under a private X server: the errors that every later request naming the
// window draws stop at the window system's handler, errors about anything
// else still reach the handler that was installed before SDL, the pump
// passes the disappearance on as one close, and drawing, swapping and
// changing the gone window neither crash nor hang. The window's part runs in
// a child process that ends with _exit (the desktop GL library's
// allocations, as in the window smoke test), with an alarm in case it hangs.
//
// This file includes the X headers, whose macros (None, Bool, Status, ...)
// would reach the files after it in a unity batch: it is compiled on its own.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "pal/system_library.h"
#include "pal/window_system.h"
#include "support/child_checks.h"
#include "support/test_needs.h"
#include "support/xvfb_server.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace {

#define WINDOW_GONE_X11_ENTRIES(X) \
  X(XOpenDisplay) X(XCloseDisplay) X(XSetErrorHandler) X(XSync) X(XDestroyWindow) X(XMapWindow) \
  X(XDefaultRootWindow) X(XCreateSimpleWindow) X(XReparentWindow)
struct WindowGoneX11 {
  WINDOW_GONE_X11_ENTRIES(PAL_SYSTEM_ENTRY)
};
#define WINDOW_GONE_SDL_ENTRIES(X) X(SDL_GetWindowFromID) X(SDL_GetWindowWMInfo)
struct WindowGoneSdl {
  WINDOW_GONE_SDL_ENTRIES(PAL_SYSTEM_ENTRY)
};

const WindowGoneX11& X11() {
  static const WindowGoneX11 table = PAL_SYSTEM_LOAD(WindowGoneX11, WINDOW_GONE_X11_ENTRIES, "libX11.so.6");
  return table;
}
const WindowGoneSdl& SdlCalls() {
  static const WindowGoneSdl table = PAL_SYSTEM_LOAD(WindowGoneSdl, WINDOW_GONE_SDL_ENTRIES, "libSDL2-2.0.so.0");
  return table;
}

// What the handler installed before SDL received.
struct SeenError {
  Display* display;
  XID resource;
  int code;
};
std::vector<SeenError> g_seen;
int RecordError(Display* display, XErrorEvent* error) {
  g_seen.push_back({display, error->resourceid, error->error_code});
  return 0;
}
bool Seen(Display* display, XID resource) {
  for (const SeenError& e : g_seen) {
    if (e.display == display && e.resource == resource) return true;
  }
  return false;
}

int g_closes = 0;
pal::win::LResult CountCloses(uint32_t message, pal::win::WParam, pal::win::LParam) {
  if (message == pal::win::WM_CLOSE) ++g_closes;
  return 0;
}
void IgnoreThreadMessage(uint32_t, pal::win::WParam, pal::win::LParam) {}

void DrawAndSwap(GlContext* gl) {
  glViewport(0, 0, 64, 48);
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  gl->SwapBuffers();
}

// Pumps until a close came or about five seconds passed.
void PumpForAClose(pal::WindowSystem* windows) {
  for (int i = 0; i < 500 && g_closes == 0; ++i) {
    windows->PumpPending();
    usleep(10 * 1000);
  }
}

void DestroyFromOutside();

TEST(WindowGoneTest, DestroyedByAnotherClientClosesOnceAndTheOtherErrorsStillReachTheHandlerBefore) {
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  ExpectChildChecksPass([] { DestroyFromOutside(); }, 30);
}

void DestroyFromOutside() {
  // The test's handler goes in before SDL's, which passes on to it what it
  // is given; the window system's goes in after SDL's.
  X11().XSetErrorHandler(RecordError);
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr);
  windows->SetProcedures(CountCloses, IgnoreThreadMessage);

  // How the other client makes the window go. One after the other: a window
  // made after a gone one is watched afresh.
  struct Case {
    const char* what;
    bool reparented;  // moved into a window of the other client's, which it destroys
    bool pumped;      // false: the window system destroys the window before a pump
  };
  const Case cases[] = {
      {"destroyed", false, true},
      {"destroyed with the window it was moved into", true, true},
      {"destroyed with the window it was moved into, then at once by the game", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_closes = 0;
    g_seen.clear();
    pal::WindowDesc desc;
    desc.client_width = 64;
    desc.client_height = 48;
    desc.hidden = false;
    desc.title = "gone";
    ASSERT_TRUE(windows->CreateWindow(desc));
    SDL_Window* sdl_window = SdlCalls().SDL_GetWindowFromID(static_cast<Uint32>(windows->WindowHandle()));
    ASSERT_NE(sdl_window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SdlCalls().SDL_GetWindowWMInfo(sdl_window, &info), SDL_TRUE);
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* display = info.info.x11.display;
    const Window window = info.info.x11.window;

    std::unique_ptr<GlContext> gl = windows->CreateGlContext();
    ASSERT_NE(gl, nullptr);
    ASSERT_TRUE(gl->MakeCurrent());
    gl->SetSwapInterval(0);
    DrawAndSwap(gl.get());
    for (int i = 0; i < 5; ++i) windows->PumpPending();
    EXPECT_EQ(g_closes, 0) << "a window that is there does not close";

    // An error on the window system's own connection about some other
    // window, while ours is there.
    const Window unknown = window + 0x1000;
    X11().XMapWindow(display, unknown);
    X11().XSync(display, False);
    EXPECT_TRUE(Seen(display, unknown)) << "an error about another window goes to the handler before";

    // Another client destroys the window; frames go on being drawn while
    // the pump has not yet said so.
    Display* other = X11().XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    if (c.reparented) {
      const Window parent =
          X11().XCreateSimpleWindow(other, X11().XDefaultRootWindow(other), 0, 0, 200, 200, 0, 0, 0);
      X11().XMapWindow(other, parent);
      X11().XReparentWindow(other, window, parent, 10, 10);
      X11().XSync(other, False);
      DrawAndSwap(gl.get());
      windows->PumpPending();
      X11().XDestroyWindow(other, parent);
    } else {
      X11().XDestroyWindow(other, window);
    }
    X11().XSync(other, False);
    if (!c.pumped) {
      X11().XCloseDisplay(other);
      gl.reset();
      windows->DestroyWindow();
      EXPECT_FALSE(Seen(display, window)) << "an error about the gone window reached the handler before";
      continue;
    }
    DrawAndSwap(gl.get());
    gl->MakeCurrent();
    DrawAndSwap(gl.get());
    PumpForAClose(windows.get());
    EXPECT_EQ(g_closes, 1);

    // The gone window is changed and drawn to; the pump closes it no more.
    windows->SetTitle("still gone");
    windows->SetClientSize(80, 60);
    windows->SetClientPosition(5, 5);
    windows->Show();
    windows->Raise();
    gl->MakeCurrent();
    DrawAndSwap(gl.get());
    for (int i = 0; i < 5; ++i) windows->PumpPending();
    EXPECT_EQ(g_closes, 1);

    // Another client's error naming the gone window is that client's own.
    X11().XMapWindow(other, window);
    X11().XSync(other, False);
    EXPECT_TRUE(Seen(other, window)) << "another connection's error about the window goes to the handler before";
    X11().XCloseDisplay(other);

    gl.reset();
    windows->DestroyWindow();
    EXPECT_FALSE(windows->HasWindow());
    EXPECT_FALSE(Seen(display, window)) << "an error about the gone window reached the handler before";
  }
  windows.reset();
}

}  // namespace
