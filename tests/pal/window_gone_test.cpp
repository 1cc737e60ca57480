// The SDL window system's window destroyed by another X client, in process,
// under a private X server: the errors that every later request naming the
// window draws stop at the window system's handler, errors about anything
// else still reach the handler that was installed before SDL, the pump
// passes the disappearance on as one close, and drawing, swapping and
// changing the gone window neither crash nor hang. The window's part runs in
// a child process that ends with _exit (the desktop GL library's
// allocations, as in the window smoke test), with an alarm in case it hangs.
//
// A drag whose source window is not there (it quit mid-drag, or the client
// that sent the drag messages made its id up) draws errors from SDL's
// drag-and-drop code on the window system's connection: they stop at the
// window system's handler, the game goes on, and a live source's drag is
// answered as before.
//
// This file includes the X headers, whose macros (None, Bool, Status, ...)
// would reach the files after it in a unity batch: it is compiled on its own.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "pal/system_library.h"
#include "pal/window_system.h"
#include "support/child_checks.h"
#include "support/test_needs.h"
#include "support/xvfb_server.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace {

#define WINDOW_GONE_X11_ENTRIES(X) \
  X(XOpenDisplay) X(XCloseDisplay) X(XSetErrorHandler) X(XSync) X(XDestroyWindow) X(XMapWindow) \
  X(XDefaultRootWindow) X(XCreateSimpleWindow) X(XReparentWindow) X(XSendEvent) X(XInternAtom) \
  X(XChangeProperty) X(XCheckTypedWindowEvent) X(XFreePixmap) X(XGrabServer) X(XUngrabServer) X(XFlush)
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
void DragFromSourcesNotThere(bool recorded);

// Shows a 64 x 48 window titled TITLE and gives its X connection and window.
void ShowX11Window(pal::WindowSystem* windows, const char* title, Display** display, Window* window) {
  pal::WindowDesc desc;
  desc.client_width = 64;
  desc.client_height = 48;
  desc.hidden = false;
  desc.title = title;
  ASSERT_TRUE(windows->CreateWindow(desc));
  SDL_Window* sdl_window = SdlCalls().SDL_GetWindowFromID(static_cast<Uint32>(windows->WindowHandle()));
  ASSERT_NE(sdl_window, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SdlCalls().SDL_GetWindowWMInfo(sdl_window, &info), SDL_TRUE);
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  *display = info.info.x11.display;
  *window = info.info.x11.window;
}

TEST(WindowGoneTest, DestroyedByAnotherClientClosesOnceAndTheOtherErrorsStillReachTheHandlerBefore) {
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  // A hang ends the child by its alarm, and an X error that reaches Xlib's
  // own handler with exit status 1.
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
    Display* display = nullptr;
    Window window = 0;
    ShowX11Window(windows.get(), "gone", &display, &window);
    if (::testing::Test::HasFatalFailure()) return;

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

TEST(WindowGoneTest, ADragFromASourceThatIsNotThereEndsNothingAndALiveSourceIsAnsweredAsBefore) {
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  {
    SCOPED_TRACE("Xlib's own handler before SDL's: an error reaching it ends the process");
    ExpectChildChecksPass([] { DragFromSourcesNotThere(false); }, 30);
  }
  {
    SCOPED_TRACE("the test's handler before SDL's: it sees what would have ended the process");
    ExpectChildChecksPass([] { DragFromSourcesNotThere(true); }, 30);
  }
}

struct DragAtoms {
  Atom enter, position, status, drop, finished, type_list, uri_list, copy;
};

// One drag message from the other client to the game's window.
void SendDrag(Display* other, Window to, Atom type, Window source, long l1, long l2 = 0, long l3 = 0,
              long l4 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = other;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  X11().XSendEvent(other, to, False, NoEventMask, &e);
}

// The types of the drag answers the source window received so far.
void TakeAnswers(Display* other, Window source, std::vector<Atom>* answers) {
  X11().XSync(other, False);
  XEvent e;
  while (X11().XCheckTypedWindowEvent(other, source, ClientMessage, &e)) answers->push_back(e.xclient.message_type);
}

bool Has(const std::vector<Atom>& atoms, Atom atom) {
  for (Atom a : atoms) {
    if (a == atom) return true;
  }
  return false;
}

void DragFromSourcesNotThere(bool recorded) {
  // Xlib's own handler (whatever the test process had before) or the test's.
  X11().XSetErrorHandler(recorded ? RecordError : nullptr);
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr);
  windows->SetProcedures(CountCloses, IgnoreThreadMessage);
  g_closes = 0;
  Display* display = nullptr;
  Window window = 0;
  ShowX11Window(windows.get(), "drag", &display, &window);
  if (::testing::Test::HasFatalFailure()) return;

  Display* other = X11().XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  auto atom = [other](const char* name) { return X11().XInternAtom(other, name, False); };
  const DragAtoms a{atom("XdndEnter"),  atom("XdndPosition"), atom("XdndStatus"), atom("XdndDrop"),
                    atom("XdndFinished"), atom("XdndTypeList"), atom("text/uri-list"), atom("XdndActionCopy")};
  const long version = 5L << 24;
  const long with_type_list = 1;

  // The source of each drag: a window of the other client's, which it
  // destroys at the point the row says, or an id no window ever had.
  enum class Source { kNeverThere, kTwoNeverThere, kGoneBeforeTheDrag, kGoneBeforeTheDrop, kLive };
  struct Case {
    const char* what;
    Source source;
    bool type_list;  // the enter says "read my type list" instead of naming the type
  };
  const Case cases[] = {
      {"an id no window had, with a type list to read", Source::kNeverThere, true},
      {"an id no window had, its types in the enter", Source::kNeverThere, false},
      // The answer to the first one's position fails while the second one's
      // type list is read (the server is held until then).
      {"two ids no window had, one drag after the other before the game reads them", Source::kTwoNeverThere,
       true},
      {"a window gone before its messages are read", Source::kGoneBeforeTheDrag, true},
      {"a window gone between its position and its drop", Source::kGoneBeforeTheDrop, true},
      {"a window that stays", Source::kLive, true},
  };
  std::vector<Window> not_there;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    Window source = 0;
    if (c.source == Source::kTwoNeverThere) {
      const Window first = XAllocID(other);
      SendDrag(other, window, a.enter, first, version);  // no types: nothing to ask the server
      SendDrag(other, window, a.position, first, 0, (10 << 16) | 10, CurrentTime, static_cast<long>(a.copy));
      not_there.push_back(first);
    }
    if (c.source == Source::kNeverThere || c.source == Source::kTwoNeverThere) {
      source = XAllocID(other);
    } else {
      source = X11().XCreateSimpleWindow(other, X11().XDefaultRootWindow(other), 0, 0, 20, 20, 0, 0, 0);
      X11().XChangeProperty(other, source, a.type_list, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&a.uri_list), 1);
    }
    SendDrag(other, window, a.enter, source, version | (c.type_list ? with_type_list : 0),
             c.type_list ? 0 : static_cast<long>(a.uri_list));
    SendDrag(other, window, a.position, source, 0, (10 << 16) | 10, CurrentTime, static_cast<long>(a.copy));
    if (c.source == Source::kGoneBeforeTheDrag) X11().XDestroyWindow(other, source);
    X11().XSync(other, False);
    // A third client holds the server: the game's answer to the first
    // source's position and its read of the second source's type list wait
    // until it lets go, and both errors come back during that read.
    Display* holder = nullptr;
    std::thread let_go;
    if (c.source == Source::kTwoNeverThere) {
      holder = X11().XOpenDisplay(nullptr);
      ASSERT_NE(holder, nullptr);
      X11().XGrabServer(holder);
      X11().XSync(holder, False);
      let_go = std::thread([holder] {
        usleep(300 * 1000);
        X11().XUngrabServer(holder);
        X11().XFlush(holder);
      });
    }
    std::vector<Atom> answers;
    // Pumps until the source has the answer awaited (about five seconds at
    // most) or, with none awaited, twenty times.
    auto pump = [&](Atom awaited) {
      for (int i = 0; i < 500; ++i) {
        windows->PumpPending();
        if (awaited == 0) {
          if (i >= 20) break;
        } else {
          TakeAnswers(other, source, &answers);
          if (Has(answers, awaited)) break;
        }
        usleep(10 * 1000);
      }
    };
    // The game reads the enter and the position and answers the position.
    const bool there_for_the_position = c.source == Source::kGoneBeforeTheDrop || c.source == Source::kLive;
    pump(there_for_the_position ? a.status : 0);
    if (let_go.joinable()) {
      let_go.join();
      X11().XCloseDisplay(holder);
    }
    if (c.source == Source::kGoneBeforeTheDrop) {
      EXPECT_TRUE(Has(answers, a.status)) << "the position of a source still there is answered";
      X11().XDestroyWindow(other, source);
    }
    SendDrag(other, window, a.drop, source, 0, CurrentTime);
    X11().XSync(other, False);
    pump(c.source == Source::kLive ? a.finished : 0);
    X11().XSync(display, False);
    if (c.source == Source::kLive) {
      EXPECT_TRUE(Has(answers, a.status)) << "the position is answered";
      EXPECT_TRUE(Has(answers, a.finished)) << "the drop is answered";
      X11().XDestroyWindow(other, source);
      X11().XSync(other, False);
    } else {
      not_there.push_back(source);
    }
    EXPECT_TRUE(g_seen.empty()) << g_seen.size() << " errors reached the handler before, the first with code "
                                << (g_seen.empty() ? 0 : g_seen.front().code);
  }
  EXPECT_EQ(g_closes, 0) << "a drag does not close the game's window";
  EXPECT_TRUE(windows->HasWindow());

  if (recorded) {
    // Errors about anything else, or of another kind, or on another
    // connection still reach the handler before.
    const Window unknown = window + 0x1000;
    X11().XMapWindow(display, unknown);
    X11().XSync(display, False);
    EXPECT_TRUE(Seen(display, unknown)) << "an error about a window that was no drag source";
    X11().XFreePixmap(display, not_there.front());
    X11().XSync(display, False);
    EXPECT_TRUE(Seen(display, not_there.front())) << "an error of another kind about a drag source";
    X11().XMapWindow(other, not_there.front());
    X11().XSync(other, False);
    EXPECT_TRUE(Seen(other, not_there.front())) << "another connection's error about a drag source";
    // The drag sources go with the window.
    g_seen.clear();
    windows->DestroyWindow();
    Display* next_display = nullptr;
    Window next_window = 0;
    ShowX11Window(windows.get(), "drag", &next_display, &next_window);
    if (::testing::Test::HasFatalFailure()) return;
    X11().XMapWindow(next_display, not_there.front());
    X11().XSync(next_display, False);
    EXPECT_TRUE(Seen(next_display, not_there.front())) << "a drag source of the window before";
  }
  X11().XCloseDisplay(other);
  windows->DestroyWindow();
  windows.reset();
}

}  // namespace
