/*
 * Loads the Xlib entries it needs at run time and keeps them beside one display connection until
 * the program ends. X11Pointer_Query gets both from Connection, makes its request and rewrites the
 * core button mask into SDL's bit order.
 */
#include "pal/x11_pointer.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "pal/system_library.h"

namespace pal {

namespace {

#define PAL_X11_ENTRIES(X) X(XOpenDisplay) X(XCloseDisplay) X(XDefaultRootWindow) X(XQueryPointer)
struct X11Entries {
  PAL_X11_ENTRIES(PAL_SYSTEM_ENTRY)
};

struct PointerConnection {
  const X11Entries* x11 = nullptr;
  Display* display = nullptr;
  ~PointerConnection() {
    if (display != nullptr) x11->XCloseDisplay(display);
  }
};

PointerConnection* Connection() {
  static PointerConnection connection;
  static std::once_flag once;
  // Runs once even if several threads ask together, so a failed open is final and later queries
  // return false at once.
  std::call_once(once, [] {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    static const X11Entries table = PAL_SYSTEM_LOAD(X11Entries, PAL_X11_ENTRIES, "libX11.so.6");
    connection.x11 = &table;
    connection.display = table.XOpenDisplay(nullptr);
  });
  return connection.display != nullptr ? &connection : nullptr;
}

}  // namespace

bool X11Pointer_Query(int32_t* x, int32_t* y, uint32_t* buttons) {
  PointerConnection* c = Connection();
  if (c == nullptr) return false;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  // XQueryPointer also returns false when the pointer is on another X screen; the caller's values
  // are then left untouched.
  if (!c->x11->XQueryPointer(c->display, c->x11->XDefaultRootWindow(c->display), &root, &child, &root_x, &root_y,
                             &window_x, &window_y, &mask)) {
    return false;
  }
  *x = root_x;
  *y = root_y;
  uint32_t b = 0;
  if ((mask & Button1Mask) != 0) b |= 0x1u;
  if ((mask & Button2Mask) != 0) b |= 0x2u;
  if ((mask & Button3Mask) != 0) b |= 0x4u;
  *buttons = b;
  return true;
}

}  // namespace pal
