/*
 * Holds the parameter table of each effect kind, the clamp for parameter values, and the factory
 * that turns a kind number into an effect. The kind number links them: it indexes kKinds and
 * selects the class in AudioEffect_Create, so both must keep the same order. The gain effect, also
 * implemented here, takes its start value through its table row and later changes through
 * SetParam, and scales the samples in place in Process.
 */
#include "al/effect.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

#include "al/effect_kinds.h"

namespace {

std::atomic<int32_t> g_nextEffectId{0};

constexpr AudioEffectParamDesc kBypass{"bypass", 0.0f, 1.0f, 0.0f, true};

constexpr AudioEffectParamDesc kBitcrusher[] = {
    kBypass, {"gain", 0.0f, FLT_MAX, 1.0f, false}, {"factor", 1.0f, 100.0f, 20.0f, true},
    {"resolution", 2.0f, 16.0f, 8.0f, true}, {"mix", 0.0f, 1.0f, 0.8f, false}};
constexpr AudioEffectParamDesc kDelay[] = {
    kBypass, {"time", 0.0f, 5.0f, 0.2f, false}, {"feedback", 0.0f, 1.0f, 0.5f, false},
    {"mix", 0.0f, 1.0f, 0.35f, false}};
constexpr AudioEffectParamDesc kGain[] = {kBypass, {"gain", 0.0f, FLT_MAX, 0.5f, false}};
constexpr AudioEffectParamDesc kHpf2[] = {
    kBypass, {"cutoff", 10.0f, 20000.0f, 1500.0f, false}, {"q", 1.0f, 100.0f, 1.5f, false}};
constexpr AudioEffectParamDesc kLpf2[] = {
    kBypass, {"cutoff", 10.0f, 20000.0f, 500.0f, false}, {"q", 1.0f, 100.0f, 1.5f, false}};
constexpr AudioEffectParamDesc kReverb1[] = {
    kBypass, {"size", 0.0f, 1.0f, 0.7f, false}, {"damp", 0.0f, 1.0f, 0.1f, false},
    {"mix", 0.0f, 1.0f, 0.35f, false}};
constexpr AudioEffectParamDesc kTremolo[] = {
    kBypass, {"rate", 0.0f, 20.0f, 5.0f, false}, {"intensity", 0.0f, 1.0f, 1.0f, false},
    {"offset", 0.0f, 1.0f, 0.0f, false}, {"shape", 0.0f, 4.0f, 0.0f, true}};
constexpr AudioEffectParamDesc kPeakEq[] = {
    kBypass, {"freq", 10.0f, 20000.0f, 1500.0f, false}, {"q", 1.0f, 100.0f, 1.0f, false},
    {"gain", 0.000001f, FLT_MAX, 0.01f, false}};
constexpr AudioEffectParamDesc kHiShelf[] = {
    kBypass, {"freq", 10.0f, 20000.0f, 5000.0f, false}, {"q", 1.0f, 100.0f, 1.0f, false},
    {"gain", 0.000001f, FLT_MAX, 0.01f, false}};
constexpr AudioEffectParamDesc kLoShelf[] = {
    kBypass, {"freq", 10.0f, 20000.0f, 500.0f, false}, {"q", 1.0f, 100.0f, 1.0f, false},
    {"gain", 0.000001f, FLT_MAX, 0.01f, false}};
constexpr AudioEffectParamDesc kEq[] = {kBypass};
constexpr AudioEffectParamDesc kCompressor[] = {
    kBypass, {"ingain", 0.0f, FLT_MAX, 1.0f, false}, {"threshold", 0.001f, 1.0f, 0.125f, false},
    {"ratio", 1.0f, FLT_MAX, 4.0f, false}, {"attack", 0.001f, 0.1f, 0.05f, false},
    {"release", 0.01f, 1.0f, 0.25f, false}, {"outgain", 0.0f, FLT_MAX, 1.0f, false}};

struct KindTable {
  const AudioEffectParamDesc* rows;
  int32_t count;
};

template <size_t N>
constexpr KindTable Table(const AudioEffectParamDesc (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}

// Indexed by kind, so a new kind goes at the end, together with the bound in AudioEffect_Params
// and a case in AudioEffect_Create.
constexpr KindTable kKinds[] = {Table(kBitcrusher), Table(kDelay),   Table(kGain),    Table(kHpf2),
                                Table(kLpf2),       Table(kReverb1), Table(kTremolo), Table(kPeakEq),
                                Table(kHiShelf),    Table(kLoShelf), Table(kEq),      Table(kCompressor)};

}  // namespace

const AudioEffectParamDesc* AudioEffect_Params(int32_t kind, int32_t* count) {
  if (kind < 0 || kind > 11) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  if (count != nullptr) *count = kKinds[kind].count;
  return kKinds[kind].rows;
}

// Neither index is checked; kind 3 has rows 0 to 2, so asking for its row 3 would read past the
// table.
const AudioEffectParamDesc& AudioEffect_Row(int32_t kind, int32_t index) { return kKinds[kind].rows[index]; }

float AudioEffect_Initial(const double* values, int32_t kind, int32_t index) {
  const AudioEffectParamDesc& row = AudioEffect_Row(kind, index);
  const float v = values != nullptr ? static_cast<float>(values[index]) : row.fallback;
  return AudioEffect_Clamp(row, v);
}

// With the bitcrusher's factor row (1 to 100, integer), 150 gives 100, 20.7 gives 20 and NaN gives
// 1.
float AudioEffect_Clamp(const AudioEffectParamDesc& desc, float value) {
  if (value > desc.maximum) value = desc.maximum;
  if (!(value > desc.minimum)) value = desc.minimum;
  // Truncation comes last, when the value is within the row's bounds and so fits an int32_t; the
  // integer rows have whole minimums, so it can't drop below them.
  if (desc.integer) value = static_cast<float>(static_cast<int32_t>(value));
  return value;
}

// The id is used up even when the factory then drops the effect for lack of storage, so ids may
// have gaps.
AudioEffect::AudioEffect() : id_(g_nextEffectId.fetch_add(1)) {}

int32_t AudioEffect::PeekNextId() { return g_nextEffectId.load(); }

SmoothedValue::SmoothedValue() {
  coefficient = std::exp(-0.0261799376f);
  // The two weights sum to 1, so the value settles on the target: going from 0 toward 1, the first
  // frame gives about 0.026.
  oneMinusCoefficient = 1.0f - coefficient;
}

GainEffect::GainEffect(const double* values) {
  // Bypass skips the table's clamp: 0.5 would truncate to 0 there, but SetBypass takes it as on.
  SetBypass(values != nullptr ? values[0] : 0.0);
  gain_.Reset(AudioEffect_Initial(values, 2, 1));
}

void GainEffect::SetGain(float value) { gain_.Reset(AudioEffect_Clamp(kGain[1], value)); }

void GainEffect::SetParam(int32_t index, float value) {
  if (index == 0) {
    SetBypass(value);
  } else if (index == 1) {
    SetGain(value);
  }
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const bool bypass = GetBypass();
  for (int32_t f = 0; f < frames; ++f) {
    // Drawn even when bypassed, so the smoother keeps pace with the frames.
    const float g = gain_.Next();
    if (bypass) continue;
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t c = 0; c < channels; ++c) frame[c] *= g;
  }
}

namespace {

template <typename T, typename... Args>
std::shared_ptr<AudioEffect> Make(Args&&... args) {
  // Only running out of memory becomes an empty pointer; another exception passes through to the
  // caller.
  try {
    return std::make_shared<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t kind, const double* values, const DeviceSettings& settings) {
  switch (kind) {
    case 0: return Make<BitcrusherEffect>(values);
    case 1: {
      std::shared_ptr<AudioEffect> delay = Make<DelayEffect>(values, settings);
      // A line that could not be had gives no effect.
      if (delay && !static_cast<DelayEffect*>(delay.get())->Valid()) return {};
      return delay;
    }
    case 2: return Make<GainEffect>(values);
    case 3: return Make<HPF2Effect>(values, settings);
    case 4: return Make<LPF2Effect>(values, settings);
    case 5: {
      std::shared_ptr<AudioEffect> reverb = Make<Reverb1Effect>(values);
      // The constructor reports a missing buffer through Valid() and not by throwing, so the check
      // is made here; the cast holds because Make has just built that class.
      if (reverb && !static_cast<Reverb1Effect*>(reverb.get())->Valid()) return {};
      return reverb;
    }
    case 6: return Make<TremoloEffect>(values, settings);
    case 7: return Make<PeakEQEffect>(values, settings);
    case 8: return Make<HiShelfEffect>(values, settings);
    case 9: return Make<LoShelfEffect>(values, settings);
    case 10: return Make<EQEffect>(values);
    case 11: return Make<CompressorEffect>(values, settings);
    default: return {};
  }
}
