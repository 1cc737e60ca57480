// The libepoxy EGL entry points the off-screen context calls, libepoxy opened at the
// first call (see system_library.h). libepoxy exports one variable per GL
// and EGL function; binding those thousands of symbols at start was most of
// what the dynamic loader still did before main, for runs that never make a
// GL device. The calls go through this table by epoxy_egl_calls.h.
#pragma once

#include <epoxy/egl.h>

#include "pal/system_library.h"

// clang-format off
#define PAL_EPOXY_EGL_ENTRIES(X) \
  X(epoxy_eglBindAPI) \
  X(epoxy_eglChooseConfig) \
  X(epoxy_eglCreateContext) \
  X(epoxy_eglDestroyContext) \
  X(epoxy_eglGetPlatformDisplayEXT) \
  X(epoxy_eglInitialize) \
  X(epoxy_eglMakeCurrent) \
  X(epoxy_has_egl_extension)
// clang-format on

namespace pal {

struct EpoxyEglEntries {
  PAL_EPOXY_EGL_ENTRIES(PAL_SYSTEM_ENTRY)
};

const EpoxyEglEntries& EpoxyEgl();

}  // namespace pal
