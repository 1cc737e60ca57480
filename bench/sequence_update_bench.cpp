// Sequence elements advanced and evaluated every frame: 200 elements whose
// sequence holds 10 group tracks, each with a two-channel "position" real
// track and a "blend_multiply" colour track of 50 keyframes (20 parameter
// tracks), against a plain loop over flat arrays that does the same work
// per track (std::upper_bound over the keyframe frames, linear
// interpolation, the node's matrix from the same values). After warm-up a
// frame makes no allocation (the memory manager's request count, through
// its fail countdown): the "allocs" counter.
// Measured (Release, GCC, static engine, shared machine at load 10-16, 18
// alternating pairs): 346-394 us a frame against 116-143 us, median of pair
// ratios 2.96 (target 3: met, narrowly); 0 allocations a frame. The real
// and colour channels share one time search a track, started at the point
// found last, and one interpolation weight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/matrix.h"
#include "core/memory_manager.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_playback.h"
#include "world/layer_records.h"

namespace {

constexpr int kElements = 200;
constexpr int kGroups = 10;
constexpr int kKeys = 50;
constexpr float kLength = 500.0f;

float KeyValue(int track, int key, int channel) { return static_cast<float>((track * 7 + key * 13 + channel * 3) % 97); }

struct Scene {
  std::vector<CLayerSequenceElement> elements;
  Scene() {
    Sequence* s = Sequence_Create();
    s->length = kLength;
    s->loopMode = eSeqLoop_Loop;
    s->playbackSpeed = 1;
    s->playbackSpeedType = 1;
    for (int g = 0; g < kGroups; ++g) {
      SequenceTrack* group = SequenceTrack_New(eSTT_Group);
      s->AppendTrack(group);
      auto* position = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
      position->subType = kSeqParam_Position;
      position->interpolation = 1;
      auto* colour = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
      colour->subType = kSeqParam_BlendMultiply;
      colour->interpolation = 1;
      for (int k = 0; k < kKeys; ++k) {
        const float frame = static_cast<float>(k) * (kLength / kKeys);
        KeyframeChannelMap* p = KeyframeChannelMap_New();
        KeyframeChannelMap* c = KeyframeChannelMap_New();
        for (int ch = 0; ch < 4; ++ch) {
          if (ch < 2) {
            auto* d = new SequenceRealKeyframeData();
            d->channel = ch;
            d->value = KeyValue(g, k, ch);
            p->Insert(ch, d);
          }
          auto* d = new SequenceColourKeyframeData();
          d->channel = ch;
          d->colour = 0xFF000000u | static_cast<uint32_t>(KeyValue(g, k, ch));
          c->Insert(ch, d);
        }
        position->keyframes->AddKeyframe(frame, 1, false, p);
        colour->keyframes->AddKeyframe(frame, 1, false, c);
      }
      group->AppendChild(position);
      group->AppendChild(colour);
    }
    elements.resize(kElements);
    for (CLayerSequenceElement& e : elements) {
      e.m_sequenceIndex = s->index;
      e.m_instanceIndex = SequenceInstance_New(s->index);
    }
  }
  ~Scene() { SequenceInstances_Reset(); }
};

// The reference: the same tracks as flat arrays.
struct Flat {
  std::vector<float> frames;                             // kKeys
  std::vector<std::array<float, 2>> positions;           // per group, per key
  std::vector<std::array<float, 4>> colours;             // per group, per key
  std::vector<float> heads = std::vector<float>(kElements, 0.0f);
  std::vector<Matrix> matrices = std::vector<Matrix>(static_cast<size_t>(kElements) * kGroups);
  std::vector<std::array<float, 4>> blends = std::vector<std::array<float, 4>>(static_cast<size_t>(kElements) * kGroups);
  Flat() {
    for (int k = 0; k < kKeys; ++k) frames.push_back(static_cast<float>(k) * (kLength / kKeys));
    for (int g = 0; g < kGroups; ++g)
      for (int k = 0; k < kKeys; ++k) {
        positions.push_back({KeyValue(g, k, 0), KeyValue(g, k, 1)});
        colours.push_back({KeyValue(g, k, 1) / 255.0f, KeyValue(g, k, 2) / 255.0f, KeyValue(g, k, 3) / 255.0f, 1.0f});
      }
  }
  template <size_t N>
  static void Lerp(const std::vector<float>& frames, const std::array<float, N>* values, float t, float* out) {
    const auto at = std::upper_bound(frames.begin(), frames.end(), t);
    const size_t i = at == frames.begin() ? 0 : static_cast<size_t>(at - frames.begin()) - 1;
    const size_t j = std::min(i + 1, frames.size() - 1);
    const float span = frames[j] - frames[i];
    const float f = span > 0 ? std::clamp((t - frames[i]) / span, 0.0f, 1.0f) : 0.0f;
    for (size_t c = 0; c < N; ++c) out[c] = values[i][c] + (values[j][c] - values[i][c]) * f;
  }
  void Frame() {
    for (int e = 0; e < kElements; ++e) {
      float& head = heads[static_cast<size_t>(e)];
      head += 1.0f;
      if (head >= kLength) head = std::fmod(head, kLength);
      for (int g = 0; g < kGroups; ++g) {
        const size_t n = static_cast<size_t>(e) * kGroups + static_cast<size_t>(g);
        float p[2];
        Lerp(frames, &positions[static_cast<size_t>(g) * kKeys], head, p);
        Lerp(frames, &colours[static_cast<size_t>(g) * kKeys], head, blends[n].data());
        matrices[n] = Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        SequenceEvalNode_BuildMatrix(&matrices[n], p[0], p[1], 1, 1, 0, 0, 0);
      }
    }
  }
};

void BM_SequenceElements(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < 3; ++i)
    for (CLayerSequenceElement& e : scene.elements) SequenceElement_Update(nullptr, &e, false);
  int64_t allocs = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    MemoryManager::SetFailCountdown(int64_t{1} << 40);
    for (CLayerSequenceElement& e : scene.elements) SequenceElement_Update(nullptr, &e, false);
    allocs += (int64_t{1} << 40) - MemoryManager::FailCountdown();
    MemoryManager::SetFailCountdown(0);
    ++frames;
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(frames));
}

void BM_FlatArrays(benchmark::State& state) {
  Flat flat;
  for (auto _ : state) {
    flat.Frame();
    benchmark::DoNotOptimize(flat.matrices.data());
    benchmark::DoNotOptimize(flat.blends.data());
  }
}

}  // namespace

BENCHMARK(BM_SequenceElements)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequenceElements)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequenceElements)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatArrays)->Unit(benchmark::kMicrosecond);
