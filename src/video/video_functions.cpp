/*
 * Script functions that set a default result and pass the work to the video player. Only the draw
 * function does more: it keeps a surface and a transfer buffer between calls, copies the newest
 * decoded frame into the buffer under the frame lock, and uploads it to the surface. Play, pause
 * and close calls are requests that the player carries out later, so a status read straight
 * afterwards can still show the old state.
 */
#include "video/video_functions.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/memory_manager.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "io/buffer_table.h"
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "video/video_player.h"

namespace {

// The pixel format of the video surface: 8-bit RGBA.
constexpr int32_t kVideoSurfaceFormat = 6;

// Flushes before the texture is released, so that batched drawing does not refer to it afterwards.
// The id in d stays as it was; the caller has to replace it.
void DeleteSurface(VideoDrawState& d) {
  if (GR_Surface_Exists(d.surface)) {
    Graphics::Flush();
    GR_Surface_ReleaseTexture(d.surface);
    GR_Surface_Delete(d.surface);
  }
}

void DeleteBuffer(VideoDrawState& d) {
  // The negative ids, -4 before the first draw and -1 after a release, are not looked up.
  if (d.buffer >= 0 && Buffer_Get(d.buffer) != nullptr) Buffer_Delete(d.buffer);
}

// Replaces the result with three times -1; a successful draw returns 0, the surface id and -1.
void Failed(RValue* result) { Array_CreateReals(result, 3, -1.0, -1.0, -1.0); }

}  // namespace

VideoDrawState& Video_DrawState() {
  static VideoDrawState state;
  return state;
}

void Video_ForgetDrawState() { Video_DrawState() = VideoDrawState{}; }

void F_VideoOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("video_open", argc, args, 1)) return;
  const char* name = ZZGetString(args, 0);
  if (name == nullptr) return;
  std::string path = name;
  char* bundled = LoadSave_MapToBundle(name);
  if (bundled != nullptr) {
    // The mapped path is used only if it names an existing file; otherwise the name is opened as
    // given. It is copied into path before the mapped string is freed.
    if (bundled[0] != '\0' && LoadSave_FileExists(bundled)) path = bundled;
    MemoryManager::Free(bundled);
  }
  VideoPlayer_Open(path);
}

void F_VideoClose(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  // Acts only while the video is playing or paused; the session itself is ended by later player
  // updates.
  VideoPlayer_Close();
}

void F_VideoDraw(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  VideoDrawState& d = Video_DrawState();
  const int32_t state = VideoPlayer_State();
  // Deletion comes before the ids are overwritten, as both helpers find their object through them.
  if (!VideoPlayer_Exists() || state == kVideoShutDown) {
    DeleteSurface(d);
    d.surface = -1;
    DeleteBuffer(d);
    d.buffer = d.width = d.height = -1;
    Failed(result);
    return;
  }
  // While paused no frame is copied; the surface keeps the last picture.
  if (state == kVideoPaused) {
    if (GR_Surface_Exists(d.surface)) {
      Array_CreateReals(result, 3, 0.0, static_cast<double>(d.surface), -1.0);
    } else {
      Failed(result);
    }
    return;
  }
  if (!GR_Surface_Exists(d.surface)) {
    // A 1 x 1 surface with a 4-byte buffer stands in until the frame size is known. Recording the
    // size as 1 makes the comparison below replace it when the real size differs.
    d.width = d.height = 1;
    d.surface = GR_Surface_Create(1, 1, -1, kVideoSurfaceFormat);
    DeleteBuffer(d);
    d.buffer = Buffer_AllocSlot();
    if (d.buffer >= 0) Buffer_SetSlot(d.buffer, new IBuffer(4, 0, 1));
  }
  const int32_t fw = VideoPlayer_FrameWidth();
  const int32_t fh = VideoPlayer_FrameHeight();
  if (fw != 0 && fh != 0 && (fw != d.width || fh != d.height)) {
    d.width = fw;
    d.height = fh;
    DeleteSurface(d);
    DeleteBuffer(d);
    // Depth creation is a global switch: it is off for this surface only and then restored, so
    // surfaces created later are not affected.
    const bool depth = GR_Surface_DepthEnabled;
    GR_Surface_DepthEnabled = false;
    d.surface = GR_Surface_Create(fw, fh, -1, kVideoSurfaceFormat);
    GR_Surface_DepthEnabled = depth;
    // Widening before the product avoids 32-bit overflow; 1280 x 720 needs 3686400 bytes.
    d.buffer = Buffer_Create(static_cast<int64_t>(fw) * fh * 4, 0, 1);
  }
  // Remembered as a flag because the grabber pointer may not be used once the lock is released.
  bool has_grabber = false;
  IBuffer* buffer = Buffer_Get(d.buffer);
  {
    // The decode thread writes the frame under this same lock, and the player frees the grabber
    // under it. Only the copy happens inside, so the upload does not hold up decoding.
    std::lock_guard<std::mutex> hold(Video_FrameLock());
    const VideoFrameGrabber* g = VideoPlayer_GrabberLocked();
    has_grabber = g != nullptr;
    if (g != nullptr && buffer != nullptr) {
      const size_t want = static_cast<size_t>(std::max(d.width, 0)) * static_cast<size_t>(std::max(d.height, 0)) * 4;
      // The smallest of the four sizes bounds the copy, since the frame and the buffer can differ
      // in size for a while after a change. An empty frame copies nothing.
      const size_t n =
          std::min({want, static_cast<size_t>(std::max(g->frame_size, 0)), g->frame.size(), buffer->Size()});
      if (n > 0) std::memcpy(buffer->DataPtr(), g->frame.data(), n);
    }
  }
  if (!has_grabber || buffer == nullptr || !GR_Surface_Exists(d.surface)) {
    Failed(result);
    return;
  }
  buffer->SetSurface(d.surface, 0);
  Array_CreateReals(result, 3, 0.0, static_cast<double>(d.surface), -1.0);
}

// Queues a command for the decode thread; the status becomes paused once that thread has handled
// it.
void F_VideoPause(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  VideoPlayer_Pause();
}

void F_VideoResume(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
  VideoPlayer_Resume();
}

void F_VideoEnableLoop(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("video_enable_loop", argc, args, 1)) return;
  VideoPlayer_EnableLoop(ZZGetReal(args, 0) > 0.5);
}

void F_VideoIsLooping(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VideoPlayer_IsLooping() ? 1.0 : 0.0);
}

// Takes milliseconds. A negative or not-a-number position means the start, and seeking while
// paused starts playback again.
void F_VideoSeekTo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("video_seek_to", argc, args, 1)) return;
  VideoPlayer_SeekTo(ZZGetReal(args, 0));
}

void F_VideoGetDuration(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VideoPlayer_DurationMs());
}

void F_VideoGetPosition(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VideoPlayer_PositionMs());
}

// Gives 1 while starting, 2 while playing, 3 while paused and 0 in every other state, also without
// a player.
void F_VideoGetStatus(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(VideoPlayer_Status()));
}

void F_VideoGetFormat(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) { RValue_SetReal(result, 0.0); }

// Has no effect without a player, and opening a video resets the volume to 1. Before the sound
// source exists the value is only remembered, and the player's update applies it later.
void F_VideoSetVolume(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("video_set_volume", argc, args, 1)) return;
  Video_SetVolume(ZZGetReal(args, 0));
}

// Reads the gain of the sound source and gives 1 while there is none, so a volume that is still
// waiting to be applied is not reported.
void F_VideoGetVolume(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VideoPlayer_Volume());
}
