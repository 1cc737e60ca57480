/*
 * Holds one shared table of SDL entry points, and can tell whether SDL is loaded without filling
 * it.
 */
#include "pal/sdl_library.h"

namespace pal {

namespace {

constexpr const char* kSoname = "libSDL2-2.0.so.0";

}  // namespace

const SdlEntries& Sdl() {
  static const SdlEntries table = PAL_SYSTEM_LOAD(SdlEntries, PAL_SDL_ENTRIES, kSoname);
  return table;
}

bool Sdl_InProcess() { return SystemLibrary_InProcess(kSoname); }

}  // namespace pal
