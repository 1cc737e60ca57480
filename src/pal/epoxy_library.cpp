/*
 * Hands out the GL and EGL entry tables, both loaded from the same libepoxy soname, each on the
 * first call of its function.
 */
#include "pal/epoxy_egl.h"
#include "pal/epoxy_gl.h"

namespace pal {

namespace {

constexpr const char* kSoname = "libepoxy.so.0";

}  // namespace

const EpoxyGlEntries& EpoxyGl() {
  static const EpoxyGlEntries table = PAL_SYSTEM_LOAD(EpoxyGlEntries, PAL_EPOXY_GL_ENTRIES, kSoname);
  return table;
}

const EpoxyEglEntries& EpoxyEgl() {
  static const EpoxyEglEntries table = PAL_SYSTEM_LOAD(EpoxyEglEntries, PAL_EPOXY_EGL_ENTRIES, kSoname);
  return table;
}

}  // namespace pal
