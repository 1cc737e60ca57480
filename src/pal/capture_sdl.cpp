// SDL2 capture devices behind the capture interface.
#include <cstdio>
#include <cstring>

#include "pal/capture.h"
#include "pal/sdl_library.h"

namespace pal {

namespace {

// Not owned: whoever installs a back end keeps it alive until another, or null, replaces it.
CaptureBackend* g_installed = nullptr;

// Owns the opened device and the audio subsystem reference that Open took; the destructor gives
// both back, closing the device before leaving the subsystem.
class SdlCaptureStream : public CaptureStream {
 public:
  SdlCaptureStream(SDL_AudioDeviceID id, const SDL_AudioSpec& spec) : id_(id) {
    format_.rate = spec.freq;
    format_.channels = spec.channels;
    format_.bits = SDL_AUDIO_BITSIZE(spec.format);
    // SDL opens a device paused, so recording starts only here.
    Sdl().SDL_PauseAudioDevice(id_, 0);
  }
  ~SdlCaptureStream() override {
    Stop();
    Sdl().SDL_CloseAudioDevice(id_);
    Sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  CaptureFormat Format() const override { return format_; }
  int32_t NextPacket(void* out, int32_t capacity, int32_t* copiedFrames, bool* silent) override {
    *silent = false;
    // Requests are rounded down to whole frames: mono float is 4 bytes a frame, so a capacity of
    // 4098 asks for 1024 frames, 4096 bytes. What does not fit stays in SDL's queue for the next
    // call.
    const int32_t frameBytes = format_.channels * (format_.bits / 8);
    if (frameBytes <= 0) return 0;
    const int32_t frames = capacity / frameBytes;
    const uint32_t got = Sdl().SDL_DequeueAudio(id_, out, static_cast<uint32_t>(frames * frameBytes));
    *copiedFrames = static_cast<int32_t>(got) / frameBytes;
    return *copiedFrames;
  }
  void Stop() override {
    // The flag makes a repeated call harmless, since the destructor stops the stream again.
    if (!stopped_) Sdl().SDL_PauseAudioDevice(id_, 1);
    stopped_ = true;
  }

 private:
  SDL_AudioDeviceID id_;
  CaptureFormat format_;
  bool stopped_ = false;
};

class SdlCapture : public CaptureBackend {
 public:
  std::vector<std::string> DeviceNames() override {
    std::vector<std::string> names;
    const SdlEntries& sdl = Sdl();
    // SDL counts subsystem starts, so the matching quit below leave an open stream's audio
    // running.
    if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int n = sdl.SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
      const char* name = sdl.SDL_GetAudioDeviceName(i, 1);
      if (name != nullptr) names.emplace_back(name);
    }
    sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
  }
  std::unique_ptr<CaptureStream> Open(const std::string& name) override {
    const SdlEntries& sdl = Sdl();
    if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    // The callback stays null, which puts SDL in queue mode; SDL_DequeueAudio depends on that.
    SDL_AudioSpec wanted{};
    wanted.freq = 16000;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    // Rate and channel count may come back different, but the sample format may not, so SDL
    // converts to float itself. The stream must therefore take its format from `obtained`, not
    // `wanted`.
    const SDL_AudioDeviceID id = sdl.SDL_OpenAudioDevice(
        name.c_str(), 1, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0) {
      std::fprintf(stderr, "SDL capture: %s\n", sdl.SDL_GetError());
      sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return nullptr;
    }
    return std::make_unique<SdlCaptureStream>(id, obtained);
  }
};

}  // namespace

CaptureBackend* Capture_Backend() {
  if (g_installed != nullptr) return g_installed;
  // Created on the first call that finds nothing installed, then reused.
  static CaptureBackend* sdl = Capture_CreateSdl().release();  // lives to the process's end
  return sdl;
}

void Capture_Install(CaptureBackend* backend) { g_installed = backend; }

std::unique_ptr<CaptureBackend> Capture_CreateSdl() { return std::make_unique<SdlCapture>(); }

}  // namespace pal
