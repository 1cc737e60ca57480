// The off-screen GL 4.5 core context: EGL on Mesa's surfaceless platform
// (no display server, no window), entry points through libepoxy.
#include <mutex>

#include "pal/epoxy_egl_calls.h"
#include "pal/gl_context.h"

namespace {

// The surfaceless display is initialised once and shared by every
// off-screen context. It is never terminated: terminating unloads the GL
// driver, and contexts made later would pay its start-up again (and leak
// checkers could no longer name the driver's own start-up allocations).
std::mutex s_display_lock;
EGLDisplay s_display = EGL_NO_DISPLAY;
int s_display_users = 0;

EGLDisplay AcquireDisplay() {
  std::lock_guard<std::mutex> hold(s_display_lock);
  if (s_display == EGL_NO_DISPLAY) {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return EGL_NO_DISPLAY;
    s_display = display;
  }
  ++s_display_users;
  return s_display;
}

void ReleaseDisplay() {
  std::lock_guard<std::mutex> hold(s_display_lock);
  if (s_display_users > 0) --s_display_users;
}

class EglOffscreenContext final : public GlContext {
 public:
  EglOffscreenContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
  ~EglOffscreenContext() override {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    ReleaseDisplay();
  }
  bool MakeCurrent() override {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  void SwapBuffers() override {}
  void DrawableSize(int* width, int* height) const override {
    *width = 0;
    *height = 0;
  }
  bool SetSwapInterval(int) override { return false; }
  bool HasWindow() const override { return false; }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

}  // namespace

std::unique_ptr<GlContext> GlContext_CreateOffscreen() {
  EGLDisplay display = AcquireDisplay();
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_API)) {
    ReleaseDisplay();
    return nullptr;
  }
  const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, config_attribs, &config, 1, &count) || count < 1) config = nullptr;
  const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) {
    ReleaseDisplay();
    return nullptr;
  }
  auto result = std::make_unique<EglOffscreenContext>(display, context);
  if (!result->MakeCurrent()) return nullptr;
  return result;
}
