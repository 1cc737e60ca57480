// The effect kinds the factory makes besides the gain: the biquad filters
// and the EQ, the delay and the reverb, the bitcrusher, the compressor and
// the tremolo. Every class processes interleaved float frames in place on
// the mixing thread; its setters run on the main thread and hand each value
// over in single atomic stores. A bypassed effect keeps its state running
// and leaves the samples as they came.
//
// An effect made without a playback device (sample rate 0) has unity
// coefficients and passes its input unchanged until a device reset gives it
// a rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "al/bus.h"
#include "al/effect.h"

// ---- Biquad filters (kinds 3, 4, 7, 8, 9) --------------------------------------

struct BiquadCoefficients {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Per-channel histories of a direct-form-I biquad, for 8 channels.
struct BiquadState {
  float x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};
};

class BiquadFilterEffect : public AudioEffect {
 public:
  enum class Shape { kLowPass, kHighPass, kPeak, kLowShelf, kHighShelf };

  void OnDeviceReset(const DeviceSettings& settings) override { SetSampleRate(settings.frequency); }
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

  // The frequency limit is half the sample rate, at most 20000.
  void SetFrequency(float hz);
  void SetQ(float q);
  void SetGain(float gain);  // the peak and shelf classes only
  void SetSampleRate(int32_t rate);
  float GetFrequency() const { return frequency_; }
  float GetQ() const { return q_; }
  float GetGain() const { return gain_; }
  int32_t GetSampleRate() const { return sampleRate_; }
  BiquadCoefficients GetCoefficients() const;
  const BiquadState& GetState() const { return state_; }

 protected:
  BiquadFilterEffect(int32_t kind, Shape shape, const double* values, const DeviceSettings& settings);

 private:
  void UpdateCoefficients();

  const Shape shape_;
  const int32_t kind_;
  int32_t sampleRate_;
  float frequency_ = 0.0f;
  float q_ = 1.0f;
  float gain_ = 1.0f;
  std::atomic<float> b0_{1.0f}, b1_{0.0f}, b2_{0.0f}, a1_{0.0f}, a2_{0.0f};
  BiquadState state_;
};

class HPF2Effect final : public BiquadFilterEffect {
 public:
  HPF2Effect(const double* values, const DeviceSettings& settings)
      : BiquadFilterEffect(3, Shape::kHighPass, values, settings) {}
};
class LPF2Effect final : public BiquadFilterEffect {
 public:
  LPF2Effect(const double* values, const DeviceSettings& settings)
      : BiquadFilterEffect(4, Shape::kLowPass, values, settings) {}
};
class PeakEQEffect final : public BiquadFilterEffect {
 public:
  PeakEQEffect(const double* values, const DeviceSettings& settings)
      : BiquadFilterEffect(7, Shape::kPeak, values, settings) {}
};
class HiShelfEffect final : public BiquadFilterEffect {
 public:
  HiShelfEffect(const double* values, const DeviceSettings& settings)
      : BiquadFilterEffect(8, Shape::kHighShelf, values, settings) {}
};
class LoShelfEffect final : public BiquadFilterEffect {
 public:
  LoShelfEffect(const double* values, const DeviceSettings& settings)
      : BiquadFilterEffect(9, Shape::kLowShelf, values, settings) {}
};

// Kind 10: eight band effects (weak references) run in band order over the
// same samples; a bypassed EQ runs them and then restores its dry copy.
class EQEffect final : public AudioEffect {
 public:
  explicit EQEffect(const double* values);
  void OnDeviceReset(const DeviceSettings&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  // Bands 0..7; an empty reference empties the band.
  void SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect);
  std::shared_ptr<AudioEffect> GetBand(int32_t band) const;

 private:
  std::weak_ptr<AudioEffect> bands_[8];
  AudioBuffer dry_;
};

// ---- Delay and reverb (kinds 1, 5) -----------------------------------------------

// One ring of samples per channel.
class DelayLine final : public AudioBuffer {
 public:
  DelayLine() = default;
  ~DelayLine();
  bool Resize(int32_t channels, int32_t frames) override;
  // The interpolated read d = rate x seconds frames behind the channel's
  // position (the delay's step 3).
  float ReadInterpolated(int32_t channel, float seconds) const;
  // Advances the channel's position and stores the value there.
  void Write(int32_t channel, float value);
  void SetSampleRate(int32_t rate) { sampleRate_ = rate; }
  int32_t GetSampleRate() const { return sampleRate_; }
  int32_t* Positions() { return positions_; }

 private:
  int32_t* positions_ = nullptr;
  int32_t positionCount_ = 0;
  int32_t sampleRate_ = 0;
};

class DelayEffect final : public AudioEffect {
 public:
  DelayEffect(const double* values, const DeviceSettings& settings);
  void OnDeviceReset(const DeviceSettings& settings) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  // The values the last sets asked for (the ramps' targets).
  float GetTime() const { return time_.Requested(); }
  float GetFeedback() const { return feedback_.Requested(); }
  float GetMix() const { return mix_.Requested(); }
  const DelayLine& GetLine() const { return line_; }
  bool Valid() const { return valid_; }

 private:
  void SizeLine(const DeviceSettings& settings);

  LinearRamp time_, feedback_, mix_;
  DelayLine line_;
  bool valid_ = false;
};

struct ReverbComb {
  float* buffer = nullptr;
  int32_t index = 0;
  int32_t size = 0;
  float store = 0.0f;
};
struct ReverbAllpass {
  float* buffer = nullptr;
  int32_t index = 0;
  int32_t size = 0;
};

class Reverb1Effect final : public AudioEffect {
 public:
  explicit Reverb1Effect(const double* values);
  ~Reverb1Effect() override;
  void OnDeviceReset(const DeviceSettings&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  void SetRoomSize(float size);
  void SetDamp(float damp);
  float GetRoom() const { return room_.load(std::memory_order_relaxed); }
  float GetDamping() const { return damping_.load(std::memory_order_relaxed); }
  float GetMix() const { return mix_.Requested(); }
  const std::vector<ReverbComb>& GetCombs() const { return combs_; }
  const std::vector<ReverbAllpass>& GetAllpasses() const { return allpasses_; }
  bool Valid() const { return valid_; }

 private:
  std::atomic<float> room_{0.7f};
  std::atomic<float> damping_{0.0f};
  LinearRamp mix_;
  std::vector<ReverbComb> combs_;          // 8 per channel, 8 channels
  std::vector<ReverbAllpass> allpasses_;   // 4 per channel, 8 channels
  bool valid_ = true;
};

// ---- Bitcrusher, compressor, tremolo (kinds 0, 11, 6) ------------------------

class BitcrusherEffect final : public AudioEffect {
 public:
  explicit BitcrusherEffect(const double* values);
  void OnDeviceReset(const DeviceSettings&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float GetGain() const { return gain_.target.load(std::memory_order_relaxed); }
  int32_t GetFactor() const { return factor_.load(std::memory_order_relaxed); }
  int32_t GetResolution() const { return resolution_.load(std::memory_order_relaxed); }
  float GetMix() const { return mix_.Requested(); }

 private:
  SmoothedValue gain_;
  std::atomic<int32_t> factor_{20};
  std::atomic<int32_t> resolution_{8};
  LinearRamp mix_;
  float held_[8] = {};
  int32_t counter_ = 0;
};

struct EnvelopeFollower {
  float attackCoefficient = 0.0f;
  int32_t attackRate = 0;
  float releaseCoefficient = 0.0f;
  int32_t releaseRate = 0;
  float attackTime = 0.0f;
  float releaseTime = 0.0f;

  void Init(int32_t rate, float attack, float release);
  void SetAttack(float t);
  void SetRelease(float t);
  float Step(float x, float previous) const {
    const float c = x > previous ? attackCoefficient : releaseCoefficient;
    return x + (previous - x) * c;
  }
};

class CompressorEffect final : public AudioEffect {
 public:
  CompressorEffect(const double* values, const DeviceSettings& settings);
  // A compressor made without a device takes the first real rate.
  void OnDeviceReset(const DeviceSettings& settings) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float GetInGain() const { return ingain_.target.load(std::memory_order_relaxed); }
  float GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
  float GetRatio() const { return ratio_.load(std::memory_order_relaxed); }
  float GetAttack() const { return attack_.load(std::memory_order_relaxed); }
  float GetRelease() const { return release_.load(std::memory_order_relaxed); }
  float GetOutGain() const { return outgain_.target.load(std::memory_order_relaxed); }
  float GetLevel() const { return level_; }
  const EnvelopeFollower& GetFollower() const { return follower_; }

 private:
  SmoothedValue ingain_;
  std::atomic<float> threshold_{0.125f};
  std::atomic<float> ratio_{4.0f};
  std::atomic<float> attack_{0.05f};
  std::atomic<float> release_{0.25f};
  SmoothedValue outgain_;
  float level_ = 0.0f;
  EnvelopeFollower follower_;
  // Set while the follower has no rate (made without a device).
  std::atomic<bool> passThrough_{false};
};

// The five shared 512-entry shape tables of the tremolo's oscillators
// (built by the first oscillator made in the process; null until then).
const float* Tremolo_ShapeTable(int32_t shape);

struct TremoloLFO {
  int32_t sampleRate = 48000;
  int32_t shape = 0;
  float rate = 1.0f;
  float phase = 0.0f;
  float step = 0.0f;
  float offset = 0.0f;

  TremoloLFO();
  void SetSampleRate(int32_t r);
  void SetRate(float x);
  void SetShape(int32_t s);
  void SetOffset(float o);
  void SetPhase(float p, bool addOffset);
  float GetPhase() const { return phase; }
  float Next();
};

class TremoloEffect final : public AudioEffect {
 public:
  TremoloEffect(const double* values, const DeviceSettings& settings);
  void OnDeviceReset(const DeviceSettings& settings) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  void SetRate(float x);
  void SetOffset(float x);
  void SetShape(float x);
  float GetRate() const { return rate_.load(std::memory_order_relaxed); }
  float GetIntensity() const { return intensity_.target.load(std::memory_order_relaxed); }
  float GetOffset() const { return offset_.load(std::memory_order_relaxed); }
  int32_t GetShape() const { return shape_.load(std::memory_order_relaxed); }
  const TremoloLFO& GetOscillator(int32_t k) const { return lfos_[k]; }

 private:
  // Applies the requested rate, offset and shape to the oscillators (the
  // mixing thread's side, once per pass).
  void ApplyRequests();
  void ResyncPhases();

  SmoothedValue intensity_;
  TremoloLFO lfos_[8];
  std::atomic<float> rate_{5.0f};
  std::atomic<float> offset_{0.0f};
  std::atomic<int32_t> shape_{0};
  float appliedRate_ = -1.0f;
  float appliedOffset_ = -1.0f;
  int32_t appliedShape_ = -1;
};
