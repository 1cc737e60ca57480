// The sound output the audio engine plays through: a back end opens a stream
// of interleaved frames and calls the engine's fill routine from its own
// thread whenever it wants more. The program installs the back end it uses
// (SDL2 audio); tests install the offline one, which they pump by hand, or
// none, in which case every open fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pal {

// The sample layout of an opened stream.
struct PlaybackFormat {
  int rate = 0;
  int channels = 0;
  int bits = 0;         // bits per sample: 8, 16, 24, 32
  bool is_float = false;  // IEEE float samples (bits 32)
  int FrameBytes() const { return channels * ((bits + 7) / 8); }
};

// Writes `frames` frames in the opened format at `out`; called on the back
// end's thread.
using PlaybackFill = void (*)(void* user, void* out, int frames);

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // The format the stream was opened with.
  virtual PlaybackFormat Format() const = 0;
  // Starts and stops the calls of the fill routine. Stop returns only once
  // no call is running.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Whether the output stopped by itself (its device went away): a cheap
  // query the audio tick makes.
  virtual bool Lost() = 0;
};

class PlaybackBackend {
 public:
  virtual ~PlaybackBackend() = default;
  // Opens the default output; null on failure (the reason on the standard
  // error). The fill routine is called only between Start and Stop.
  virtual std::unique_ptr<PlaybackStream> Open(PlaybackFill fill, void* user) = 0;
};

// The installed back end, null when none is. The caller keeps ownership.
PlaybackBackend* Playback_Backend();
void Playback_Install(PlaybackBackend* backend);

// SDL2 audio: float32 stereo at 48000 Hz, or the default output's channel
// count when SDL reports one the engine serves (1, 2, 4, 6, 7 or 8).
std::unique_ptr<PlaybackBackend> Playback_CreateSdl();
// The window's event pump saw SDL remove the output device of that id: its
// stream reports itself lost.
void Playback_NoteSdlDeviceRemoved(uint32_t device_id);

// A back end whose streams produce samples only when a test asks for them.
class OfflinePlayback final : public PlaybackBackend {
 public:
  explicit OfflinePlayback(PlaybackFormat format = {48000, 2, 32, true}) : format_(format) {}
  std::unique_ptr<PlaybackStream> Open(PlaybackFill fill, void* user) override;

  // The format the next open gives; a failing open when `fail` is set.
  void SetFormat(const PlaybackFormat& format) { format_ = format; }
  void SetFailOpen(bool fail) { fail_open_ = fail; }
  // Calls the fill routine of the stream opened last for `frames` frames
  // (when it is started) and appends the bytes to Output(). Returns false
  // when no started stream exists.
  bool Render(int frames);
  const std::vector<uint8_t>& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  // Marks the open stream as lost (its device went away).
  void LoseDevice();
  int Opens() const { return opens_; }

 private:
  friend class OfflineStream;
  PlaybackFormat format_;
  bool fail_open_ = false;
  int opens_ = 0;
  class OfflineStream* current_ = nullptr;
  std::vector<uint8_t> output_;
};

}  // namespace pal
