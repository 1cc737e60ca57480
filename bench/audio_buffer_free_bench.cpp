// Buffer sounds made and freed through the audio front end while the game
// has many channels, as audio_channel_num with a large count leaves it: each
// round makes 500 buffer sounds (Audio_CreateBufferSound, the path of
// audio_create_buffer_sound) and frees them (Audio_FreeBufferSound), whose
// AL buffers are deleted. Against plain containers doing the same
// bookkeeping: a table of records taking its lowest free slot from a
// free-from hint, each record holding one block of its own.
//
// Rounds with 128, 4,096 and 65,536 channels (the sources made before the
// pairs), each timed on the thread's CPU clock in alternating pairs with the
// reference (bench/support/pairs.h).
//   round_ns_*  the engine's round, ns per buffer sound (median of the pairs)
//   plain_ns_*  the plain containers' round, ns per buffer sound
//   ratio_*     round / plain (median, min and max over the pairs)
//   scaling = round_ns_64k / round_ns_128: the cost of a buffer sound should
//             not grow with the channels.
// Measured in a Release tree (pinned to one core of a shared 15-core machine
// at load 14-17, 5 pairs): a buffer sound 193 / 177 / 183 ns at 128 / 4k /
// 64k channels, scaling 0.95, the plain containers 66-68 ns (ratio 2.6-2.7).
// Measured in the sanitizer tree (on a
// shared 15-core machine at load 20-30; one run each, the library before
// and after in the same run of the bench): a buffer sound 3.2 / 3.3 / 3.3 us
// at 128 / 4k / 64k channels, scaling 1.02, the plain containers 1.0-1.1 us
// (ratio 3.1-3.4). Before, when each AL buffer delete walked every source
// the context ever made, live and free, whether or not one named the
// buffer: 7.5 us / 125 us / 3.63 ms, scaling 486 (freeing 1,000 sounds with
// 65,536 channels took 3.6 s of the main thread, the context's lock held
// against the mixer all along).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "pal/playback.h"
#include "services/engine_settings.h"
#include "support/pairs.h"

namespace {

constexpr int32_t kPairs = 5;
constexpr int32_t kSounds = 500;
constexpr int32_t kBytes = 2048;

class FrontEnd {
 public:
  explicit FrontEnd(int32_t channels) : data_(kBytes, 0x80) {
    pal::Playback_Install(&offline_);
    EngineSettings_Reset();
    AudioStatic_Init();
    Audio_Startup();
    Audio_SetChannelCount(channels);
    Audio_EnsureSources();
  }
  ~FrontEnd() {
    AudioStatic_Init();
    pal::Playback_Install(nullptr);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // One round; false when a sound was not made or not freed.
  bool Round() {
    bool ok = true;
    ids_.clear();
    for (int32_t i = 0; i < kSounds; ++i) {
      const int32_t id = Audio_CreateBufferSound(data_.data(), 1, 1, 22050, 0, kBytes, 0);
      ok = id >= 0 && ok;
      ids_.push_back(id);
    }
    for (const int32_t id : ids_) ok = Audio_FreeBufferSound(id) == 1 && ok;
    return ok;
  }

 private:
  pal::OfflinePlayback offline_;
  std::vector<uint8_t> data_;
  std::vector<int32_t> ids_;
};

class Plain {
 public:
  bool Round() {
    ids_.clear();
    for (int32_t i = 0; i < kSounds; ++i) ids_.push_back(Create());
    for (const int32_t id : ids_) Free(id);
    return true;
  }

 private:
  struct Record {
    std::unique_ptr<uint8_t[]> block;
  };

  int32_t Create() {
    size_t i = std::min(freeFrom_, records_.size());
    while (i < records_.size() && records_[i] != nullptr) ++i;
    if (i == records_.size()) records_.emplace_back();
    freeFrom_ = i + 1;
    records_[i] = std::make_unique<Record>();
    records_[i]->block = std::make_unique<uint8_t[]>(64);
    return static_cast<int32_t>(i);
  }
  void Free(int32_t i) {
    records_[static_cast<size_t>(i)].reset();
    freeFrom_ = std::min(freeFrom_, static_cast<size_t>(i));
  }

  std::vector<std::unique_ptr<Record>> records_;
  size_t freeFrom_ = 0;
  std::vector<int32_t> ids_;
};

void BM_BufferSoundsWithManyChannels(benchmark::State& state) {
  struct Size {
    int32_t channels;
    const char* name;
  };
  const Size sizes[] = {{128, "128"}, {4096, "4k"}, {65536, "64k"}};
  double first = 0.0;
  double last = 0.0;
  for (auto _ : state) {
    for (const Size& size : sizes) {
      FrontEnd front(size.channels);
      Plain plain;
      if (Audio_SourceCount() != size.channels || !front.Round() || !plain.Round()) {
        state.SkipWithError("the channels or a buffer sound could not be made");
        return;
      }
      bench::Pairs pairs;
      bool ok = true;
      for (int32_t p = 0; p < kPairs; ++p) {
        bench::RunPair(
            pairs, kSounds, [&] { ok = front.Round() && ok; }, [&] { ok = plain.Round() && ok; });
      }
      if (!ok) {
        state.SkipWithError("a round did not make or free every sound");
        return;
      }
      const double round_ns = pairs.ReportSize(state, "round_ns", "plain_ns", size.name);
      if (size.channels == 128) first = round_ns;
      if (size.channels == 65536) last = round_ns;
    }
  }
  if (first > 0.0) state.counters["scaling"] = last / first;
}
BENCHMARK(BM_BufferSoundsWithManyChannels)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
