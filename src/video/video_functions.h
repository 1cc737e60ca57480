// The video_* built-ins (registered in the platform family's rows).
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

#define VIDEO_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
VIDEO_BUILTIN(F_VideoOpen);
VIDEO_BUILTIN(F_VideoClose);
VIDEO_BUILTIN(F_VideoDraw);
VIDEO_BUILTIN(F_VideoPause);
VIDEO_BUILTIN(F_VideoResume);
VIDEO_BUILTIN(F_VideoEnableLoop);
VIDEO_BUILTIN(F_VideoIsLooping);
VIDEO_BUILTIN(F_VideoSeekTo);
VIDEO_BUILTIN(F_VideoGetDuration);
VIDEO_BUILTIN(F_VideoGetPosition);
VIDEO_BUILTIN(F_VideoGetStatus);
VIDEO_BUILTIN(F_VideoGetFormat);
VIDEO_BUILTIN(F_VideoSetVolume);
VIDEO_BUILTIN(F_VideoGetVolume);
#undef VIDEO_BUILTIN

// video_draw's surface and transfer buffer (-4 before the first draw, -1
// after a release): what the tests look at.
struct VideoDrawState {
  int32_t surface = -4;
  int32_t buffer = -4;
  int32_t width = -4;
  int32_t height = -4;
};
VideoDrawState& Video_DrawState();
// Forgets the surface and buffer ids (the engine's end frees every surface
// and buffer itself).
void Video_ForgetDrawState();
