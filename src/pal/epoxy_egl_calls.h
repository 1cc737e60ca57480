// Makes the EGL calls of the source file that includes it go through
// EpoxyEgl()'s entries: epoxy's header turns each call into its variable
// (eglFoo into epoxy_eglFoo), and each of those names here the variable through
// the table, so the calls still read as plain EGL. Included by source files
// only.
#pragma once

#include "pal/epoxy_egl.h"

// clang-format off
#define epoxy_eglBindAPI (*::pal::EpoxyEgl().epoxy_eglBindAPI)
#define epoxy_eglChooseConfig (*::pal::EpoxyEgl().epoxy_eglChooseConfig)
#define epoxy_eglCreateContext (*::pal::EpoxyEgl().epoxy_eglCreateContext)
#define epoxy_eglDestroyContext (*::pal::EpoxyEgl().epoxy_eglDestroyContext)
#define epoxy_eglGetPlatformDisplayEXT (*::pal::EpoxyEgl().epoxy_eglGetPlatformDisplayEXT)
#define epoxy_eglInitialize (*::pal::EpoxyEgl().epoxy_eglInitialize)
#define epoxy_eglMakeCurrent (*::pal::EpoxyEgl().epoxy_eglMakeCurrent)
#define epoxy_has_egl_extension (::pal::EpoxyEgl().epoxy_has_egl_extension)
// clang-format on
