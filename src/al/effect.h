// Audio effects: the two base classes, the process-wide effect ids, the
// parameter descriptors with the engine's clamp rule, the smoothed value and
// the linear ramp the families share, the gain effect every bus embeds, and
// the factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The playback device's mixing settings as effects see them. As one 64-bit
// word: the frequency in the low 32 bits, the channel count in the high.
struct DeviceSettings {
  int32_t frequency = 0;
  int32_t channels = 0;
  static DeviceSettings FromPacked(uint64_t packed) {
    return {static_cast<int32_t>(packed & 0xFFFFFFFFu), static_cast<int32_t>(packed >> 32)};
  }
};

class DeviceDependent {
 public:
  virtual void OnDeviceReset(const DeviceSettings& settings) = 0;

 protected:
  ~DeviceDependent() = default;
};

// One row of a class's parameter table.
struct AudioEffectParamDesc {
  const char* name;
  float minimum;
  float maximum;
  float fallback;  // the default
  bool integer;
};

// The kind's rows in index order (index 0 is "bypass"); count 0 and null
// for a kind outside 0..11.
const AudioEffectParamDesc* AudioEffect_Params(int32_t kind, int32_t* count);
// The clamp rule: above the maximum becomes the maximum, then not above the
// minimum (NaN included) becomes the minimum; integer rows truncate.
float AudioEffect_Clamp(const AudioEffectParamDesc& desc, float value);
// Row `index` of a kind 0..11 (the caller keeps to the kind's rows).
const AudioEffectParamDesc& AudioEffect_Row(int32_t kind, int32_t index);
// The constructors' start value of row `index`: the value given (the
// row's default without values), clamped.
float AudioEffect_Initial(const double* values, int32_t kind, int32_t index);

class AudioEffect : public DeviceDependent {
 public:
  AudioEffect();
  virtual ~AudioEffect() = default;
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  virtual void SetParam(int32_t index, float value) = 0;

  int32_t GetId() const { return id_; }
  // Any value but exactly 0 (NaN too) bypasses.
  void SetBypass(double value) { bypass_.store(!(value == 0.0), std::memory_order_relaxed); }
  bool GetBypass() const { return bypass_.load(std::memory_order_relaxed); }

  // The next id the counter hands out (tests).
  static int32_t PeekNextId();

 private:
  int32_t id_;
  std::atomic<bool> bypass_{false};
};

// A parameter that follows its target with a one-pole smoother, once per
// frame.
struct SmoothedValue {
  std::atomic<float> target{0.0f};
  float oneMinusCoefficient;
  float coefficient;
  float current = 0.0f;

  SmoothedValue();
  void Reset(float value) {
    target.store(value, std::memory_order_relaxed);
    current = value;
  }
  void Set(float value) { target.store(value, std::memory_order_relaxed); }
  // A value at its target stays exactly there.
  float Next() {
    const float t = target.load(std::memory_order_relaxed);
    if (current != t) current = coefficient * current + oneMinusCoefficient * t;
    return current;
  }
};

// A parameter that reaches its target in a straight line of 720 frames.
struct LinearRamp {
  static constexpr int32_t kLength = 720;
  float target = 0.0f;
  float current = 0.0f;
  float step = 0.0f;
  int32_t remaining = 0;
  int32_t length = kLength;

 private:
  std::atomic<uint64_t> request_{0};  // (serial << 32) | the float's bits
  uint64_t seen_ = 0;

 public:
  void Reset(float value) {
    target = current = value;
    step = 0.0f;
    remaining = 0;
  }
  void Set(float value) {
    target = value;
    remaining = length;
    step = (target - current) / static_cast<float>(length);
  }
  // The main thread's side: the target is handed over in one atomic store
  // and the ramp toward it starts at the mixing thread's next Poll.
  void Request(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    const uint64_t serial = (request_.load(std::memory_order_relaxed) >> 32) + 1;
    request_.store((serial << 32) | bits, std::memory_order_relaxed);
  }
  // The mixing thread's side, once per pass: a new request starts a new ramp
  // from the current value.
  void Poll() {
    const uint64_t word = request_.load(std::memory_order_relaxed);
    if ((word >> 32) == seen_) return;
    seen_ = word >> 32;
    const uint32_t bits = static_cast<uint32_t>(word);
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    Set(value);
  }
  // The value the last request asked for (or the reset value).
  float Requested() const {
    const uint64_t word = request_.load(std::memory_order_relaxed);
    if ((word >> 32) == seen_) return target;
    const uint32_t bits = static_cast<uint32_t>(word);
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
  }
  float Next() {
    if (remaining <= 0) {
      current = target;
      step = 0.0f;
      remaining = 0;
    } else {
      --remaining;
      current += step;
    }
    return current;
  }
};

// Kind 2: multiplies every sample by its gain (taken at once, no ramp).
class GainEffect final : public AudioEffect {
 public:
  explicit GainEffect(const double* values);
  void OnDeviceReset(const DeviceSettings&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float GetGain() const { return gain_.target.load(std::memory_order_relaxed); }
  void SetGain(float value);

 private:
  SmoothedValue gain_;
};

// A strong reference to an effect of the kind's class made from the values
// (doubles in descriptor order; null takes the defaults); empty for a kind
// outside 0..11 and when the effect or its storage could not be had.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t kind, const double* values,
                                                const DeviceSettings& settings);
