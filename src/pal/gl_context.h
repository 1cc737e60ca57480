// A GL 4.5 core context the GPU device draws with: an off-screen one (EGL
// surfaceless, for headless runs and tests) or the game window's.
#pragma once

#include <memory>

class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes the context current on the calling thread; false when it fails.
  virtual bool MakeCurrent() = 0;
  // Shows the default framebuffer (a window's); off-screen contexts do nothing.
  virtual void SwapBuffers() = 0;
  // The default framebuffer's size in pixels (0 x 0 off-screen).
  virtual void DrawableSize(int* width, int* height) const = 0;
  // The swap interval (0 immediate, 1 wait for the vertical blank); false
  // when the context cannot honour it.
  virtual bool SetSwapInterval(int interval) = 0;
  // True for a context whose default framebuffer is a window's.
  virtual bool HasWindow() const = 0;
};

// An off-screen GL 4.5 core context through EGL (surfaceless, Mesa's
// llvmpipe when there is no GPU); null when EGL or the context fails.
std::unique_ptr<GlContext> GlContext_CreateOffscreen();
