// The sound output over SDL2 audio in callback mode: SDL's audio thread calls
// the engine's fill routine, which mixes straight into SDL's buffer.
#include <atomic>
#include <cstdio>

#include "pal/playback.h"
#include "pal/sdl_library.h"

namespace pal {

namespace {

constexpr int kRate = 48000;

std::atomic<uint32_t> g_removed{0};
constexpr int kPeriodFrames = 480;

bool ServedChannelCount(int channels) {
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 7 ||
         channels == 8;
}

class SdlStream final : public PlaybackStream {
 public:
  SdlStream(SDL_AudioDeviceID id, PlaybackFormat format, PlaybackFill fill, void* user)
      : id_(id), format_(format), fill_(fill), user_(user) {}
  ~SdlStream() override {
    if (id_ != 0) Sdl().SDL_CloseAudioDevice(id_);
    Sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  PlaybackFormat Format() const override { return format_; }
  // Pausing takes the device's lock, which SDL's thread holds while it runs
  // the callback: once it returns, no fill is running.
  void Start() override {
    started_ = true;
    Sdl().SDL_PauseAudioDevice(id_, 0);
  }
  void Stop() override {
    started_ = false;
    Sdl().SDL_PauseAudioDevice(id_, 1);
  }
  bool Lost() override {
    if (id_ != 0 && g_removed.load() == id_) return true;
    return started_ && Sdl().SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED;
  }

  static void Callback(void* self, Uint8* stream, int bytes) {
    auto* s = static_cast<SdlStream*>(self);
    const int frame_bytes = s->format_.FrameBytes();
    if (frame_bytes <= 0) return;
    s->fill_(s->user_, stream, bytes / frame_bytes);
  }

  void SetId(SDL_AudioDeviceID id) { id_ = id; }

 private:
  SDL_AudioDeviceID id_;
  PlaybackFormat format_;
  PlaybackFill fill_;
  void* user_;
  bool started_ = false;
};

class SdlPlayback final : public PlaybackBackend {
 public:
  std::unique_ptr<PlaybackStream> Open(PlaybackFill fill, void* user) override {
    if (fill == nullptr) return nullptr;
    const SdlEntries& sdl = Sdl();
    if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "SDL audio: %s\n", sdl.SDL_GetError());
      return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = kPeriodFrames;
    // The default output's own channel count, when SDL can tell it (many
    // drivers cannot: that is no failure).
    char* name = nullptr;
    SDL_AudioSpec info{};
    if (sdl.SDL_GetDefaultAudioInfo(&name, &info, 0) == 0) {
      if (ServedChannelCount(info.channels)) wanted.channels = info.channels;
      sdl.SDL_free(name);
    }
    // The stream object must exist before the device, since SDL's thread
    // may call back as soon as the device is unpaused.
    PlaybackFormat format{kRate, wanted.channels, 32, true};
    auto stream = std::make_unique<SdlStream>(0, format, fill, user);
    wanted.callback = &SdlStream::Callback;
    wanted.userdata = stream.get();
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID id = sdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
      std::fprintf(stderr, "SDL audio: %s\n", sdl.SDL_GetError());
      return nullptr;  // the stream's destructor leaves the audio subsystem

    }
    stream->SetId(id);
    return stream;
  }
};

}  // namespace

std::unique_ptr<PlaybackBackend> Playback_CreateSdl() { return std::make_unique<SdlPlayback>(); }

void Playback_NoteSdlDeviceRemoved(uint32_t device_id) { g_removed.store(device_id); }

}  // namespace pal
