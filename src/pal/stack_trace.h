// The calling thread's stack as return addresses and their symbols.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pal {

// Up to `max` return addresses of the caller's stack, innermost first
// (frames[0] is the caller of CaptureStackTrace). Returns how many.
int CaptureStackTrace(void** frames, int max);
// The same with frames[0] the caller of WalkStack; it loads nothing and
// allocates nothing, so a signal handler may call it.
int WalkStack(void** frames, int max);

struct FrameSymbol {
  char name[256];     // the symbol's name, or the module text when it has none
  uintptr_t address;  // the symbol's start, or the frame's address when unknown
};
// Resolves `count` frames; false when the symbols could not be read (out is
// then left unset).
bool ResolveStackTrace(void* const* frames, int count, FrameSymbol* out);

}  // namespace pal
