// The bitcrusher, the compressor with its envelope follower, and the
// tremolo with its oscillators and their five shared shape tables.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "al/audio_alloc.h"
#include "al/effect_kinds.h"

namespace {

// The kind number picks the parameter rows that the constructors and SetParam pass to
// AudioEffect_Row and AudioEffect_Initial. Parameter 0 of each kind here is the bypass and goes to
// SetBypass without a row.
constexpr int32_t kKindBitcrusher = 0;
constexpr int32_t kKindTremolo = 6;
constexpr int32_t kKindCompressor = 11;

// An amplitude of 0.5 gives about -6.02 dB and 0 gives minus infinity, so the compressor tests its
// peak for zero before calling this.
float LinToDb(float lin) { return static_cast<float>(20.0 * std::log10(static_cast<double>(lin))); }
float DbToLin(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }

}  // namespace

// ---- Bitcrusher -----------------------------------------------------------------

BitcrusherEffect::BitcrusherEffect(const double* values) {
  // A null value list means not bypassed; the other parameters leave the null case to
  // AudioEffect_Initial.
  SetBypass(values != nullptr ? values[0] : 0.0);
  gain_.Reset(AudioEffect_Initial(values, kKindBitcrusher, 1));
  factor_.store(static_cast<int32_t>(AudioEffect_Initial(values, kKindBitcrusher, 2)), std::memory_order_relaxed);
  resolution_.store(static_cast<int32_t>(AudioEffect_Initial(values, kKindBitcrusher, 3)), std::memory_order_relaxed);
  mix_.Reset(AudioEffect_Initial(values, kKindBitcrusher, 4));
}

void BitcrusherEffect::SetParam(int32_t index, float value) {
  // Evaluated inside the cases that have a row, so an unknown index falls to the default without
  // looking one up.
  const auto clamped = [&] { return AudioEffect_Clamp(AudioEffect_Row(kKindBitcrusher, index), value); };
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: gain_.Set(clamped()); break;
    case 2: factor_.store(static_cast<int32_t>(clamped()), std::memory_order_relaxed); break;
    case 3: resolution_.store(static_cast<int32_t>(clamped()), std::memory_order_relaxed); break;
    case 4: mix_.Request(clamped()); break;
    default: break;
  }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0) return;
  mix_.Poll();
  const bool bypass = GetBypass();
  // At least 1, because the frame counter is taken modulo the factor below.
  const int32_t factor = std::max(factor_.load(std::memory_order_relaxed), 1);
  const int32_t resolution = resolution_.load(std::memory_order_relaxed);
  // A resolution of 8 gives 128 levels: 127 steps above zero and 128 below, as in a signed
  // integer, so both 1.0 and -1.0 come out exact.
  const int32_t levels = static_cast<int32_t>(1u << (std::clamp(resolution, 2, 16) - 1));
  const float positive = static_cast<float>(levels - 1);
  const float negative = static_cast<float>(levels);
  const int32_t n = std::min(channels, 8);
  if (counter_ >= factor) counter_ = 0;  // the factor shrank since the last pass
  for (int32_t f = 0; f < frames; ++f) {
    const float gain = gain_.Next();
    const float m = mix_.Next();
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t k = 0; k < n; ++k) {
      const float x = frame[k];
      // A new sample is taken once every factor frames and held in between; a factor of 20 samples
      // frames 0, 20 and 40. The counter moves per frame, so all channels sample together, and it
      // carries over from pass to pass, so a buffer boundary does not restart the hold.
      if (counter_ == 0) {
        float h = gain * x;
        if (h > 1.0f) h = 1.0f;
        // The negated test also catches NaN, which becomes -1 instead of being held.
        if (!(h > -1.0f)) h = -1.0f;
        held_[k] = h;
      }
      if (!bypass) {
        const float q = held_[k] > 0.0f ? positive : negative;
        // At 8 bits a held 0.3 becomes round(38.1) / 127, about 0.2992. The rounded value is
        // written back; rounding it again on the next held frame gives the same step.
        held_[k] = std::round(q * held_[k]) / q;
        // The dry part is the input before the gain, so the gain acts on the crushed part alone
        // and a mix of 0 returns the input.
        frame[k] = (1.0f - m) * x + m * held_[k];
      }
    }
    counter_ = (counter_ + 1) % factor;
  }
}

// ---- Envelope follower and compressor ---------------------------------------------

namespace {
// The share of the distance to the target that remains after one frame; after the given seconds
// about 1/e (37%) is left. At 48000 Hz and 0.05 s that is exp(-1/2400), about 0.99958.
float Coefficient(int32_t rate, float seconds) {
  return std::exp(-1.0f / (static_cast<float>(rate) * seconds));
}
}  // namespace

void EnvelopeFollower::Init(int32_t rate, float attack, float release) {
  attackRate = releaseRate = rate;
  attackTime = attack;
  releaseTime = release;
  attackCoefficient = Coefficient(rate, attack);
  releaseCoefficient = Coefficient(rate, release);
}

// Process calls this on every pass, so an unchanged time returns before the exponential. For the
// same reason a new sample rate has to go through Init: setting the same time again would keep the
// old coefficient.
void EnvelopeFollower::SetAttack(float t) {
  if (t == attackTime) return;
  attackCoefficient = Coefficient(attackRate, t);
  attackTime = t;
}

void EnvelopeFollower::SetRelease(float t) {
  if (t == releaseTime) return;
  releaseCoefficient = Coefficient(releaseRate, t);
  releaseTime = t;
}

CompressorEffect::CompressorEffect(const double* values, const DeviceSettings& settings) {
  // The follower starts from these times; the attack and release stored below reach it at the next
  // Process.
  follower_.Init(settings.frequency, 0.05f, 0.25f);
  passThrough_.store(settings.frequency <= 0, std::memory_order_relaxed);
  SetBypass(values != nullptr ? values[0] : 0.0);
  ingain_.Reset(AudioEffect_Initial(values, kKindCompressor, 1));
  threshold_.store(AudioEffect_Initial(values, kKindCompressor, 2), std::memory_order_relaxed);
  ratio_.store(AudioEffect_Initial(values, kKindCompressor, 3), std::memory_order_relaxed);
  attack_.store(AudioEffect_Initial(values, kKindCompressor, 4), std::memory_order_relaxed);
  release_.store(AudioEffect_Initial(values, kKindCompressor, 5), std::memory_order_relaxed);
  outgain_.Reset(AudioEffect_Initial(values, kKindCompressor, 6));
}

void CompressorEffect::OnDeviceReset(const DeviceSettings& settings) {
  // The envelope keeps the rate it was made with; only a compressor made
  // without one takes the device's.
  if (!passThrough_.load(std::memory_order_relaxed) || settings.frequency <= 0) return;
  // Uses the times the follower already holds; newer requests in attack_ and release_ are applied
  // by Process.
  follower_.Init(settings.frequency, follower_.attackTime, follower_.releaseTime);
  passThrough_.store(false, std::memory_order_relaxed);
}

void CompressorEffect::SetParam(int32_t index, float value) {
  const auto clamped = [&] { return AudioEffect_Clamp(AudioEffect_Row(kKindCompressor, index), value); };
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: ingain_.Set(clamped()); break;
    // The old value is dropped, so the exchange serves as a store. Process reads these four once
    // per pass, so a change takes effect at a pass boundary, while the two gains are stepped per
    // frame.
    case 2: threshold_.exchange(clamped()); break;
    case 3: ratio_.exchange(clamped()); break;
    case 4: attack_.exchange(clamped()); break;
    case 5: release_.exchange(clamped()); break;
    case 6: outgain_.Set(clamped()); break;
    default: break;
  }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0 || passThrough_.load(std::memory_order_relaxed)) return;
  const bool bypass = GetBypass();
  const float thresholdDb = LinToDb(threshold_.load(std::memory_order_relaxed));
  const float ratio = ratio_.load(std::memory_order_relaxed);
  follower_.SetAttack(attack_.load(std::memory_order_relaxed));
  follower_.SetRelease(release_.load(std::memory_order_relaxed));
  const int32_t n = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    const float ingain = ingain_.Next();
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    float s[8];
    float peak = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
      s[k] = ingain * frame[k];
      // One peak over the channels drives one envelope, so every channel gets the same reduction
      // and the balance between them holds.
      peak = std::max(peak, std::fabs(s[k]));
    }
    float over = peak > 0.0f ? LinToDb(peak) - thresholdDb : 0.0f;
    // Below the threshold the target is 0 dB. The negated test also turns NaN into 0; a NaN let
    // into level_ would stay there, since each step starts from the previous level.
    if (!(over > 0.0f)) over = 0.0f;
    level_ = follower_.Step(over, level_);
    // The envelope has already been stepped, so the compressor does not resume from a stale level
    // when the bypass is lifted.
    if (bypass) continue;
    // level_ is the smoothed excess in dB, and the ratio leaves 1/ratio of it. At 12 dB over with
    // a ratio of 4 the gain is 3 - 12 = -9 dB, a factor of about 0.355.
    const float r = DbToLin(level_ / ratio - level_);
    const float out = outgain_.Next();
    for (int32_t k = 0; k < n; ++k) frame[k] = s[k] * r * out;
  }
}

// ---- Tremolo ----------------------------------------------------------------------

namespace {

// Each table is filled before its pointer is stored with release order, and readers load it with
// acquire order, so a non-null pointer leads to finished entries. Nothing here frees the tables,
// so the pointers handed out stay good.
std::atomic<float*> g_shapeTables[5];
std::atomic<bool> g_shapeTablesBuilt{false};
std::mutex g_shapeTablesLock;

// One cycle over x from 0 to 1, with results between 0 and 1: 0 falls, 1 rises, 2 is a raised sine
// that starts at 0 and peaks at x = 0.5, 3 is low and then high, and any other value is a
// triangle.
float ShapeValue(int32_t shape, float x) {
  switch (shape) {
    case 0: return 1.0f - x;
    case 1: return x;
    case 2: return (std::sin(x * 6.2831855f - 1.5707964f) + 1.0f) * 0.5f;
    case 3: return x < 0.5f ? 0.0f : 1.0f;
    default: return x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
  }
}

void BuildShapeTables() {
  if (g_shapeTablesBuilt.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_shapeTablesLock);
  for (int32_t shape = 0; shape < 5; ++shape) {
    // A thread that waited for the lock finds the tables already made and skips them. After a
    // failed allocation the finished ones are kept as well, and the next call goes on from the
    // gap.
    if (g_shapeTables[shape].load(std::memory_order_relaxed) != nullptr) continue;
    auto* table = static_cast<float*>(Audio_AlignedCalloc(512 * sizeof(float), 0));
    if (table == nullptr) return;  // tried again by the next oscillator
    // Entry i holds the shape at i / 512. The point x = 1 has no entry; Next wraps to entry 0
    // there.
    for (int32_t i = 0; i < 512; ++i) table[i] = ShapeValue(shape, static_cast<float>(i) * 0.001953125f);
    g_shapeTables[shape].store(table, std::memory_order_release);
  }
  g_shapeTablesBuilt.store(true, std::memory_order_release);
}

}  // namespace

const float* Tremolo_ShapeTable(int32_t shape) {
  if (shape < 0 || shape > 4) return nullptr;
  return g_shapeTables[shape].load(std::memory_order_acquire);
}

TremoloLFO::TremoloLFO() {
  BuildShapeTables();
  step = rate / static_cast<float>(sampleRate);
}

void TremoloLFO::SetSampleRate(int32_t r) {
  sampleRate = r;
  step = r > 0 ? rate / static_cast<float>(r) : 0.0f;
}

void TremoloLFO::SetRate(float x) {
  // The negated test sends NaN to 0 as well. The step is in cycles per frame: a rate of 5 at 48000
  // Hz takes 9600 frames for one cycle.
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > 20.0f) x = 20.0f;
  rate = x;
  step = sampleRate > 0 ? x / static_cast<float>(sampleRate) : 0.0f;
}

void TremoloLFO::SetShape(int32_t s) { shape = s <= 0 ? 0 : (s > 4 ? 4 : s); }

void TremoloLFO::SetOffset(float o) {
  if (!(o >= 0.0f)) o = 0.0f;
  if (o > 1.0f) o = 1.0f;
  // Moves the phase by the change alone, so the oscillator keeps its running position: phase 0.9
  // with the offset going from 0.25 to 0.75 becomes 1.4 and wraps to 0.4.
  phase += o - offset;
  offset = o;
  while (phase >= 1.0f) phase -= 1.0f;
  while (phase < 0.0f) phase += 1.0f;
}

void TremoloLFO::SetPhase(float p, bool addOffset) {
  if (addOffset) p += offset;
  float whole = 0.0f;
  float frac = std::modf(p, &whole);
  if (!std::isfinite(frac)) frac = 0.0f;
  // modf keeps the sign, so -0.25 becomes 0.75. A tiny negative fraction can round up to exactly
  // 1.0 here, which Next accepts.
  if (frac < 0.0f) frac += 1.0f;
  phase = frac;
}

float TremoloLFO::Next() {
  const float* table = Tremolo_ShapeTable(shape);
  // Without a table or a rate the factor is 1, which leaves the sample unchanged at any intensity.
  if (table == nullptr || sampleRate <= 0) return 1.0f;
  const float a = std::clamp(phase, 0.0f, 1.0f);
  const float p = a * 512.0f;
  const int32_t i = static_cast<int32_t>(p);
  const float f = p - static_cast<float>(i);
  // Reads between two neighbouring entries, treating the table as a ring: phase 0.999 gives p =
  // 511.488 and blends entry 511 with entry 0. A phase of exactly 1.0 gives index 512 and reads as
  // the start of the cycle.
  const float t0 = i == 512 ? table[0] : table[i];
  const float t1 = i == 511 ? table[0] : (i == 512 ? table[1] : table[i + 1]);
  phase += step;
  while (phase >= 1.0f) phase -= 1.0f;
  return t0 + (t1 - t0) * f;
}

TremoloEffect::TremoloEffect(const double* values, const DeviceSettings& settings) {
  for (TremoloLFO& lfo : lfos_) {
    lfo.SetSampleRate(settings.frequency);
    lfo.SetPhase(lfos_[0].GetPhase(), true);
  }
  SetBypass(values != nullptr ? values[0] : 0.0);
  SetRate(values != nullptr ? static_cast<float>(values[1]) : AudioEffect_Row(kKindTremolo, 1).fallback);
  SetOffset(values != nullptr ? static_cast<float>(values[3]) : AudioEffect_Row(kKindTremolo, 3).fallback);
  SetShape(values != nullptr ? static_cast<float>(values[4]) : AudioEffect_Row(kKindTremolo, 4).fallback);
  intensity_.Reset(AudioEffect_Initial(values, kKindTremolo, 2));
  // The applied values start at -1, so the clamped requests stored above get into the oscillators
  // before the first pass.
  ApplyRequests();
}

void TremoloEffect::SetRate(float x) {
  rate_.store(AudioEffect_Clamp(AudioEffect_Row(kKindTremolo, 1), x), std::memory_order_relaxed);
}

void TremoloEffect::SetOffset(float x) {
  offset_.store(AudioEffect_Clamp(AudioEffect_Row(kKindTremolo, 3), x), std::memory_order_relaxed);
}

void TremoloEffect::SetShape(float x) {
  shape_.store(static_cast<int32_t>(AudioEffect_Clamp(AudioEffect_Row(kKindTremolo, 4), x)), std::memory_order_relaxed);
}

void TremoloEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: SetRate(value); break;
    case 2: intensity_.Set(AudioEffect_Clamp(AudioEffect_Row(kKindTremolo, 2), value)); break;
    case 3: SetOffset(value); break;
    case 4: SetShape(value); break;
    default: break;
  }
}

void TremoloEffect::ApplyRequests() {
  const float rate = rate_.load(std::memory_order_relaxed);
  // The applied copies are plain members, unlike the atomic requests; comparing against them
  // spares the eight oscillators an update when nothing changed.
  if (rate != appliedRate_) {
    for (TremoloLFO& lfo : lfos_) lfo.SetRate(rate);
    appliedRate_ = rate;
  }
  const float offset = offset_.load(std::memory_order_relaxed);
  if (offset != appliedOffset_) {
    // The odd channels run ahead by the offset; the even ones keep 0.
    for (int32_t k = 1; k < 8; k += 2) lfos_[k].SetOffset(offset);
    appliedOffset_ = offset;
  }
  const int32_t shape = shape_.load(std::memory_order_relaxed);
  if (shape != appliedShape_) {
    for (TremoloLFO& lfo : lfos_) lfo.SetShape(shape);
    appliedShape_ = shape;
  }
}

void TremoloEffect::ResyncPhases() {
  // Each oscillator adds its step separately and can drift by rounding; this sets them all to
  // oscillator 0's phase plus their own offset. Oscillator 0 has offset 0 and keeps its place.
  const float phase = lfos_[0].GetPhase();
  for (TremoloLFO& lfo : lfos_) lfo.SetPhase(phase, true);
}

void TremoloEffect::OnDeviceReset(const DeviceSettings& settings) {
  for (TremoloLFO& lfo : lfos_) lfo.SetSampleRate(settings.frequency);
  ResyncPhases();
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels <= 0) return;
  ApplyRequests();
  const bool bypass = GetBypass();
  const int32_t n = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    const float intensity = intensity_.Next();
    float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t k = 0; k < n; ++k) {
      // Stepped under bypass too, so the cycle goes on unheard. Channels past the eighth have no
      // oscillator and are left as they came.
      const float v = lfos_[k].Next();
      // The factor is 1 - intensity + v * intensity: at intensity 0.5 it swings between 0.5 (v =
      // 0) and 1 (v = 1).
      if (!bypass) frame[k] = (1.0f - intensity) * frame[k] + frame[k] * v * intensity;
    }
  }
}
