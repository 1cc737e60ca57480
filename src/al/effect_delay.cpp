// The feedback delay over its ring of 5 seconds per channel, and the
// reverberator of 8 lowpass-feedback combs and 4 allpasses per channel.
#include <algorithm>
#include <cmath>

#include "al/audio_alloc.h"
#include "al/effect_kinds.h"

namespace {

constexpr int32_t kKindDelay = 1;
constexpr int32_t kKindReverb = 5;

}  // namespace

// ---- DelayLine ------------------------------------------------------------------

DelayLine::~DelayLine() { Audio_AlignedFree(positions_); }

// The position array only grows: a smaller channel count keeps it, and with it each write
// position, which may then lie outside a shorter ring. If the array can't be had, positionCount_
// is 0, so ReadInterpolated returns 0 and Write does nothing.
bool DelayLine::Resize(int32_t channels, int32_t frames) {
  channels = std::max(channels, 1);
  if (positions_ == nullptr || positionCount_ < channels) {
    Audio_AlignedFree(positions_);
    positions_ = static_cast<int32_t*>(Audio_AlignedCalloc(sizeof(int32_t) * static_cast<size_t>(channels), 0));
    positionCount_ = positions_ != nullptr ? channels : 0;
    if (positions_ == nullptr) {
      AudioBuffer::Resize(1, 1);
      return false;
    }
  }
  return AudioBuffer::Resize(channels, std::max(frames, 1));
}

// Counts back from the newest sample and blends two neighbours. At rate 1000, 0.0025 seconds is
// 2.5 samples: with the position at 1 in a ring of 10, r0 wraps from -1 to 9 and r1 from -2 to 8,
// and the result lies midway between those two.
float DelayLine::ReadInterpolated(int32_t channel, float seconds) const {
  if (positions_ == nullptr || channel < 0 || channel >= positionCount_) return 0.0f;
  const int32_t length = GetFrames();
  const float d = static_cast<float>(sampleRate_) * seconds;
  const int32_t whole = static_cast<int32_t>(d);
  const float frac = d - static_cast<float>(whole);
  const int32_t p = positions_[channel];
  int32_t r0 = p - whole;
  int32_t r1 = p - whole - 1;
  while (r0 < 0) r0 += length;
  while (r1 < 0) r1 += length;
  const float a = Get(channel, r0);
  const float b = Get(channel, r1);
  return a + (b - a) * frac;
}

void DelayLine::Write(int32_t channel, float value) {
  if (positions_ == nullptr || channel < 0 || channel >= positionCount_) return;
  const int32_t length = GetFrames();
  positions_[channel] = (positions_[channel] + 1) % length;
  Set(channel, positions_[channel], value);
}

// ---- DelayEffect ----------------------------------------------------------------

DelayEffect::DelayEffect(const double* values, const DeviceSettings& settings) {
  SetBypass(values != nullptr ? values[0] : 0.0);
  time_.Reset(AudioEffect_Initial(values, kKindDelay, 1));
  feedback_.Reset(AudioEffect_Initial(values, kKindDelay, 2));
  mix_.Reset(AudioEffect_Initial(values, kKindDelay, 3));
  SizeLine(settings);
}

void DelayEffect::SizeLine(const DeviceSettings& settings) {
  const int32_t rate = std::max(settings.frequency, 0);
  const int32_t channels = std::max(settings.channels, 1);
  // The extra frame makes room for the longest time: at 48000 the ring has 240001 frames and a 5
  // second read goes 240000 back, to the oldest one. The size stays a double until the limit is
  // checked, because a huge rate would overflow the cast to int32_t.
  const double frames = static_cast<double>(static_cast<float>(rate) * 5.0f + 1.0f);
  // A rate no device has (a line past 2^28 samples) gets no line: the
  // effect is refused, or after a reset passes its input.
  valid_ = frames * channels <= static_cast<double>(1 << 28) && line_.Resize(channels, static_cast<int32_t>(frames));
  // A size over the limit never reached Resize, so the line would still have its old size; it
  // shrinks here, and rate 0 makes Process pass its input.
  if (!valid_) line_.Resize(1, 1);
  line_.SetSampleRate(valid_ ? rate : 0);
}

void DelayEffect::OnDeviceReset(const DeviceSettings& settings) { SizeLine(settings); }

void DelayEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    // The mixing thread's next Poll starts a 720-frame ramp to the new time, so the read point
    // glides there and does not jump.
    case 1: time_.Request(AudioEffect_Clamp(AudioEffect_Row(kKindDelay, 1), value)); break;
    case 2: feedback_.Request(AudioEffect_Clamp(AudioEffect_Row(kKindDelay, 2), value)); break;
    case 3: mix_.Request(AudioEffect_Clamp(AudioEffect_Row(kKindDelay, 3), value)); break;
    default: break;
  }
}

// Each frame reads the delayed sample, writes the input plus feedback, then mixes. The read comes
// before the write, so even a time of 0 returns the previous frame and the loop never feeds on the
// sample being written.
void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0) return;
  time_.Poll();
  feedback_.Poll();
  mix_.Poll();
  float* line = line_.GetData();
  int32_t* positions = line_.Positions();
  const int32_t rate = line_.GetSampleRate();
  // Without a device rate the effect passes its input (its ramps still move).
  const bool live = line != nullptr && positions != nullptr && rate > 0;
  const bool bypass = GetBypass();
  const int32_t length = line_.GetFrames();
  const int32_t stride = line_.GetChannels();
  const int32_t rings = std::min(channels, stride);
  const float fs = static_cast<float>(rate);
  for (int32_t f = 0; f < frames; ++f) {
    const float t = time_.Next();
    const float g = feedback_.Next();
    float m = mix_.Next();
    if (!live) continue;
    // Bypass only sets the mix to 0: the line goes on filling, so the echoes are in place when
    // bypass ends.
    if (bypass) m = 0.0f;
    const float d = fs * t;
    const int32_t whole = static_cast<int32_t>(d);
    const float frac = d - static_cast<float>(whole);
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t k = 0; k < rings; ++k) {
      int32_t p = positions[k];
      int32_t r0 = p - whole;
      int32_t r1 = r0 - 1;
      while (r0 < 0) r0 += length;
      while (r1 < 0) r1 += length;
      // A position left beyond a shrunk ring reads 0 until it wraps back.
      const float a = r0 < length ? line[static_cast<size_t>(r0) * stride + k] : 0.0f;
      const float b = r1 < length ? line[static_cast<size_t>(r1) * stride + k] : 0.0f;
      p = (p + 1) % length;
      positions[k] = p;
      const float w = a + (b - a) * frac;
      const float x = frame[k];
      // With feedback 0.5 and a whole number of samples as delay, a single input of 1 comes back
      // as 1, then 0.5, then 0.25.
      line[static_cast<size_t>(p) * stride + k] = g * w + x;
      frame[k] = (1.0f - m) * x + m * w;
    }
  }
}

// ---- Reverb1Effect --------------------------------------------------------------

namespace {

constexpr int32_t kCombTuning[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                       {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr int32_t kAllpassTuning[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};

float* Samples(int32_t size) {
  return static_cast<float*>(Audio_AlignedCalloc(sizeof(float) * static_cast<size_t>(size), 0));
}

}  // namespace

// Builds four groups of two tuning rows, 64 combs and 32 allpasses in all. Channel k uses the 8
// combs from 8k and the 4 allpasses from 4k, so even channels get the first row and odd ones the
// second, 23 samples longer throughout. The lengths are fixed sample counts, whatever the device
// rate.
Reverb1Effect::Reverb1Effect(const double* values) {
  // Reserving first means no push_back has to allocate: if one threw, the destructor would not run
  // and the buffers obtained so far would be lost.
  combs_.reserve(64);
  allpasses_.reserve(32);
  for (int32_t group = 0; group < 4; ++group) {
    for (const auto& tuning : kCombTuning) {
      for (int32_t size : tuning) {
        ReverbComb comb;
        comb.size = size;
        comb.buffer = Samples(size);
        valid_ = valid_ && comb.buffer != nullptr;
        combs_.push_back(comb);
      }
    }
    for (const auto& tuning : kAllpassTuning) {
      for (int32_t size : tuning) {
        ReverbAllpass allpass;
        allpass.size = size;
        allpass.buffer = Samples(size);
        valid_ = valid_ && allpass.buffer != nullptr;
        allpasses_.push_back(allpass);
      }
    }
  }
  SetBypass(values != nullptr ? values[0] : 0.0);
  SetRoomSize(AudioEffect_Initial(values, kKindReverb, 1));
  SetDamp(AudioEffect_Initial(values, kKindReverb, 2));
  mix_.Reset(AudioEffect_Initial(values, kKindReverb, 3));
}

Reverb1Effect::~Reverb1Effect() {
  for (ReverbComb& comb : combs_) Audio_AlignedFree(comb.buffer);
  for (ReverbAllpass& allpass : allpasses_) Audio_AlignedFree(allpass.buffer);
}

void Reverb1Effect::SetRoomSize(float size) {
  size = AudioEffect_Clamp(AudioEffect_Row(kKindReverb, 1), size);
  // Maps 0 to 1 onto a comb feedback of 0.7 to 0.98, below 1 so that the tail dies away; the
  // default 0.7 gives 0.896.
  room_.store(std::clamp(size * 0.28f + 0.7f, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Reverb1Effect::SetDamp(float damp) {
  damp = AudioEffect_Clamp(AudioEffect_Row(kKindReverb, 2), damp);
  // Damp 0.1 becomes 0.04: each comb's filter then keeps 4 percent of its last value and takes 96
  // percent of the new sample.
  damping_.store(std::clamp(damp * 0.4f, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Reverb1Effect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: SetRoomSize(value); break;
    case 2: SetDamp(value); break;
    case 3: mix_.Request(AudioEffect_Clamp(AudioEffect_Row(kKindReverb, 3), value)); break;
    default: break;
  }
}

// The eight combs run side by side on the scaled input and are summed; the sum then goes through
// the four allpasses in series. Room size and damp are read once per pass and change in one step,
// while mix ramps.
void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0 || !valid_) return;
  mix_.Poll();
  const bool bypass = GetBypass();
  const float feedback = room_.load(std::memory_order_relaxed);
  const float damping = damping_.load(std::memory_order_relaxed);
  const float undamped = 1.0f - damping;
  const int32_t n = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    float m = mix_.Next();
    if (bypass) m = 0.0f;
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t k = 0; k < n; ++k) {
      const float x = frame[k];
      const float in = x * 0.015f;
      float s = 0.0f;
      ReverbComb* comb = combs_.data() + 8 * k;
      for (int32_t i = 0; i < 8; ++i) {
        ReverbComb& c = comb[i];
        const float out = c.buffer[c.index];
        // What is fed back is a low-passed copy of the output, so high frequencies fade faster
        // with each trip round the comb.
        c.store = out * undamped + c.store * damping;
        c.buffer[c.index] = c.store * feedback + in;
        if (++c.index >= c.size) c.index = 0;
        s += out;
      }
      ReverbAllpass* allpass = allpasses_.data() + 4 * k;
      for (int32_t i = 0; i < 4; ++i) {
        ReverbAllpass& a = allpass[i];
        const float b = a.buffer[a.index];
        // The buffer must take the incoming s before s is replaced by the output.
        a.buffer[a.index] = b * 0.5f + s;
        if (++a.index >= a.size) a.index = 0;
        s = b - s;
      }
      frame[k] = (1.0f - m) * x + m * s;
    }
  }
}
