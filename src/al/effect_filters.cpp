// The biquad filters (direct form I, coefficients of the Audio EQ Cookbook,
// all in float) and the EQ that chains eight of them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "al/effect_kinds.h"

namespace {

// Tells which shapes have a row 3; the pass filters' tables stop at row 2, so row 3 must not be
// read for them.
bool HasGain(BiquadFilterEffect::Shape shape) {
  return shape == BiquadFilterEffect::Shape::kPeak || shape == BiquadFilterEffect::Shape::kLowShelf ||
         shape == BiquadFilterEffect::Shape::kHighShelf;
}

// Returns the value unclamped, unlike AudioEffect_Initial, because the setters clamp it,
// SetFrequency also against the sample rate.
float ValueAt(const double* values, int32_t kind, int32_t index) {
  return values != nullptr ? static_cast<float>(values[index]) : AudioEffect_Row(kind, index).fallback;
}

}  // namespace

BiquadFilterEffect::BiquadFilterEffect(int32_t kind, Shape shape, const double* values,
                                       const DeviceSettings& settings)
    : shape_(shape), kind_(kind), sampleRate_(settings.frequency) {
  // Each setter recomputes the coefficients from all three values, so each needs a usable value
  // before the first setter runs.
  frequency_ = AudioEffect_Row(kind, 1).fallback;
  q_ = AudioEffect_Row(kind, 2).fallback;
  gain_ = HasGain(shape) ? AudioEffect_Row(kind, 3).fallback : 1.0f;
  UpdateCoefficients();
  SetBypass(values != nullptr ? values[0] : 0.0);
  SetFrequency(ValueAt(values, kind, 1));
  SetQ(ValueAt(values, kind, 2));
  if (HasGain(shape)) SetGain(ValueAt(values, kind, 3));
}

void BiquadFilterEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: SetFrequency(value); break;
    case 2: SetQ(value); break;
    case 3:
      if (HasGain(shape_)) SetGain(value);
      break;
    default: break;
  }
}

// The upper limit is half the sample rate or 20000, whichever is lower: 48000 allows 20000, 22050
// allows 11025. The lower bound is applied last, so it wins when the limit is under 10, as with
// rate 0, and it turns NaN into 10.
void BiquadFilterEffect::SetFrequency(float hz) {
  float limit = static_cast<float>(sampleRate_) * 0.5f;
  if (limit > 20000.0f) limit = 20000.0f;
  if (hz > limit) hz = limit;
  if (!(hz > 10.0f)) hz = 10.0f;
  frequency_ = hz;
  UpdateCoefficients();
}

void BiquadFilterEffect::SetQ(float q) {
  q_ = AudioEffect_Clamp(AudioEffect_Row(kind_, 2), q);
  UpdateCoefficients();
}

void BiquadFilterEffect::SetGain(float gain) {
  gain_ = AudioEffect_Clamp(AudioEffect_Row(kind_, 3), gain);
  UpdateCoefficients();
}

void BiquadFilterEffect::SetSampleRate(int32_t rate) {
  sampleRate_ = rate;
  UpdateCoefficients();
}

BiquadCoefficients BiquadFilterEffect::GetCoefficients() const {
  return {b0_.load(std::memory_order_relaxed), b1_.load(std::memory_order_relaxed),
          b2_.load(std::memory_order_relaxed), a1_.load(std::memory_order_relaxed),
          a2_.load(std::memory_order_relaxed)};
}

// The setters of frequency, q, gain and rate all end here. A rate of 0 or less keeps the unity
// set, which also avoids dividing by it.
void BiquadFilterEffect::UpdateCoefficients() {
  BiquadCoefficients k;  // unity: the filter passes its input
  if (sampleRate_ > 0) {
    const float w0 = frequency_ * 6.2831855f / static_cast<float>(sampleRate_);
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    const float alpha = s / (2.0f * q_);
    // The peak and shelf formulas apply A twice, hence the root: gain 4 gives A = 2 and a level of
    // 2 * 2 = 4 at the peak's centre. The gain row's minimum above 0 keeps alpha / A finite.
    const float A = std::sqrt(gain_);
    const float beta = 2.0f * std::sqrt(A) * alpha;
    float a0 = 1.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    switch (shape_) {
      // At a quarter of the sample rate c is 0 and s is 1; with q = 1, alpha is 0.5 and a0 is 1.5,
      // so the b terms become 1/3, 2/3, 1/3 and a2 becomes 1/3. A constant input keeps its level:
      // (4/3) / (1 + 1/3) = 1.
      case Shape::kLowPass:
        a0 = 1.0f + alpha;
        b0 = (1.0f - c) * 0.5f;
        b1 = 1.0f - c;
        b2 = (1.0f - c) * 0.5f;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
      // The three b terms sum to 0, so a constant input fades to nothing.
      case Shape::kHighPass:
        a0 = 1.0f + alpha;
        b0 = (1.0f + c) * 0.5f;
        b1 = -1.0f - c;
        b2 = (1.0f + c) * 0.5f;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
      case Shape::kPeak:
        a0 = 1.0f + alpha / A;
        b0 = 1.0f + alpha * A;
        b1 = -2.0f * c;
        b2 = 1.0f - alpha * A;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha / A;
        break;
      // For a constant input the terms reduce to A * A, the full gain, and at half the sample rate
      // to 1.
      case Shape::kLowShelf:
        a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
        b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta);
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
        a2 = (A + 1.0f) + (A - 1.0f) * c - beta;
        break;
      // The mirror of the low shelf: level 1 for a constant input, A * A at half the sample rate.
      case Shape::kHighShelf:
        a0 = (A + 1.0f) - (A - 1.0f) * c + beta;
        b0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta);
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
        a2 = (A + 1.0f) - (A - 1.0f) * c - beta;
        break;
    }
    k = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  }
  b0_.store(k.b0, std::memory_order_relaxed);
  b1_.store(k.b1, std::memory_order_relaxed);
  b2_.store(k.b2, std::memory_order_relaxed);
  a1_.store(k.a1, std::memory_order_relaxed);
  a2_.store(k.a2, std::memory_order_relaxed);
}

void BiquadFilterEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0) return;
  const BiquadCoefficients k = GetCoefficients();
  const bool bypass = GetBypass();
  const int32_t n = std::min(channels, 8);
  // Channel by channel: the histories stay in registers for the whole pass.
  for (int32_t ch = 0; ch < n; ++ch) {
    float x1 = state_.x1[ch], x2 = state_.x2[ch], y1 = state_.y1[ch], y2 = state_.y2[ch];
    float* p = samples + ch;
    for (int32_t f = 0; f < frames; ++f, p += channels) {
      const float x = *p;
      const float y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      // Only the output is held back under bypass; the histories advance either way, so the filter
      // is up to date when it is switched back in.
      if (!bypass) *p = y;
    }
    state_.x1[ch] = x1;
    state_.x2[ch] = x2;
    state_.y1[ch] = y1;
    state_.y2[ch] = y2;
  }
}

// ---- EQ ---------------------------------------------------------------------------

EQEffect::EQEffect(const double* values) { SetBypass(values != nullptr ? values[0] : 0.0); }

void EQEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
}

// Keeps a weak reference, so the EQ does not keep a band alive and someone else must own it; an
// empty pointer clears the slot. The mutex is not recursive, so this must not be called with it
// held.
void EQEffect::SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect) {
  if (band < 0 || band > 7) return;
  // The bands are read by the mix pass, which holds the audio mutex.
  std::lock_guard<std::mutex> hold(g_AudioMutex);
  bands_[band] = effect;
}

std::shared_ptr<AudioEffect> EQEffect::GetBand(int32_t band) const {
  if (band < 0 || band > 7) return {};
  return bands_[band].lock();
}

// Runs the bands in series, 0 to 7, each on the output of the one before. When bypassed it still
// runs them, so their state moves on, and then puts the saved input back.
void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0 || frames <= 0) return;
  const int32_t n = std::min(channels, 8);
  const bool bypass = GetBypass();
  // The dry copy only serves a bypassed EQ (the bands run either way).
  const bool keepDry = bypass && dry_.Resize(n, frames);
  // Without storage for the dry copy a bypassed EQ leaves the samples and
  // its bands alone for this pass.
  if (bypass && !keepDry) return;
  if (keepDry) {
    float* dry = dry_.GetData();
    for (int32_t f = 0; f < frames; ++f) {
      std::memcpy(dry + static_cast<size_t>(f) * n, samples + static_cast<size_t>(f) * channels,
                  sizeof(float) * static_cast<size_t>(n));
    }
  }
  for (const std::weak_ptr<AudioEffect>& band : bands_) {
    // The strong reference keeps the effect alive for the length of the call; an empty slot or one
    // whose effect is gone is skipped.
    if (std::shared_ptr<AudioEffect> effect = band.lock()) effect->Process(samples, channels, frames);
  }
  if (keepDry) {
    const float* dry = dry_.GetData();
    for (int32_t f = 0; f < frames; ++f) {
      std::memcpy(samples + static_cast<size_t>(f) * channels, dry + static_cast<size_t>(f) * n,
                  sizeof(float) * static_cast<size_t>(n));
    }
  }
}
