// The effect kinds: impulse, step and sine responses against values worked
// out here from the filter and delay formulas, the clamps, bypass with live
// state, device resets, the effect made without a device, the EQ's bands,
// the chain on the mixer path of the offline output, and sox running the
// same biquads over the same noise.
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include "al/effect_kinds.h"
#include "al_world.h"
#include "support/test_needs.h"

namespace {

constexpr double kPi = 3.141592653589793;
const DeviceSettings k48{48000, 2};

// An empty list asks for the kind's defaults. No count is passed on, so a list that is not empty
// must hold all the values the kind reads, with bypass first.
std::shared_ptr<AudioEffect> Make(int32_t kind, std::vector<double> values, DeviceSettings settings = k48) {
  return AudioEffect_Create(kind, values.empty() ? nullptr : values.data(), settings);
}

template <typename T>
T* As(const std::shared_ptr<AudioEffect>& e) {
  // Null when the effect is of another class. The pointer does not own, so the shared pointer has
  // to outlive it.
  return dynamic_cast<T*>(e.get());
}

// Runs `frames` frames of one channel value per frame through the effect,
// in passes of 480 frames; `channels` interleaved, the others silent.
std::vector<float> RunMono(AudioEffect* e, const std::vector<float>& in, int32_t channels = 1, int32_t channel = 0) {
  // The effect keeps its state between passes and between calls, so a second call carries on where
  // the first stopped. 1200 frames run as 480, 480 and 240.
  std::vector<float> out;
  std::vector<float> block;
  for (size_t start = 0; start < in.size(); start += 480) {
    const size_t n = std::min<size_t>(480, in.size() - start);
    // Process works in place, so the block is cleared again before a pass; otherwise the last
    // output would reach the other channels as input.
    block.assign(n * channels, 0.0f);
    for (size_t f = 0; f < n; ++f) block[f * channels + channel] = in[start + f];
    e->Process(block.data(), channels, static_cast<int32_t>(n));
    for (size_t f = 0; f < n; ++f) out.push_back(block[f * channels + channel]);
  }
  return out;
}

std::vector<float> Impulse(size_t frames) {
  std::vector<float> v(frames, 0.0f);
  // Needs at least one frame.
  v[0] = 1.0f;
  return v;
}

std::vector<float> Sine(size_t frames, double hz, double rate = 48000, double amplitude = 0.5) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
  return v;
}

double Rms(const std::vector<float>& v, size_t from) {
  double sum = 0;
  // `from` skips the settling part and must be below the size, or the division is by zero.
  for (size_t i = from; i < v.size(); ++i) sum += double{v[i]} * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// |H| of the cookbook biquad at hz, computed in double from the formulas.
double CookbookMagnitude(int kind, double f0, double q, double gain, double hz, double rate) {
  // `gain` is a linear amplitude, and A its square root, as the formulas use it: gain 4 gives A =
  // 2, and the peaking filter reaches A x A = 4 at its centre. Kinds 4 and 3, low-pass and
  // high-pass, do not use it; kind 9 is the low shelf and the default branch the high shelf.
  const double w0 = 2 * kPi * f0 / rate, c = std::cos(w0), s = std::sin(w0), alpha = s / (2 * q);
  const double A = std::sqrt(gain), beta = 2 * std::sqrt(A) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (kind) {
    case 4: b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha; break;
    case 3: b0 = (1 + c) / 2, b1 = -1 - c, b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha; break;
    case 7: b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A; break;
    case 9:
      b0 = A * ((A + 1) - (A - 1) * c + beta), b1 = 2 * A * ((A - 1) - (A + 1) * c),
      b2 = A * ((A + 1) - (A - 1) * c - beta), a0 = (A + 1) + (A - 1) * c + beta,
      a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - beta;
      break;
    default:
      b0 = A * ((A + 1) + (A - 1) * c + beta), b1 = -2 * A * ((A - 1) + (A + 1) * c),
      b2 = A * ((A + 1) + (A - 1) * c - beta), a0 = (A + 1) - (A - 1) * c + beta,
      a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - beta;
      break;
  }
  // This is z to the power -1 on the unit circle, so b1 and a1 multiply it once and b2 and a2
  // twice. The coefficients need no division by a0, as the ratio cancels it.
  const std::complex<double> z = std::polar(1.0, -2 * kPi * hz / rate);
  return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}

// ---- Biquads ---------------------------------------------------------------------

TEST(BiquadEffects, SineResponsesMatchTheFormulas) {
  struct Case {
    int kind;
    // The first list goes to the effect; f0, q and gain repeat it for the reference formula, so
    // the two have to be kept in agreement.
    std::vector<double> values;  // bypass, freq, q[, gain]
    double f0, q, gain;
  };
  const Case cases[] = {
      {4, {0, 500, 1.5}, 500, 1.5, 1},       {3, {0, 1500, 1.5}, 1500, 1.5, 1},
      {7, {0, 1000, 2, 4}, 1000, 2, 4},      {7, {0, 1000, 1, 0.01}, 1000, 1, 0.01},
      {9, {0, 300, 1, 0.25}, 300, 1, 0.25},  {8, {0, 5000, 1, 3}, 5000, 1, 3},
  };
  for (const Case& c : cases) {
    for (double hz : {60.0, 500.0, 1000.0, 3000.0, 9000.0}) {
      auto e = Make(c.kind, c.values);
      const std::vector<float> out = RunMono(e.get(), Sine(48000, hz));
      // The last half second is measured, after the filter has settled. It holds whole cycles of
      // all five tones, 30 of them at 60 Hz, so the RMS is not skewed by a cut cycle. The small
      // absolute allowance covers tones that are almost filtered away.
      const double want = CookbookMagnitude(c.kind, c.f0, c.q, c.gain, hz, 48000) * 0.5 / std::sqrt(2.0);
      EXPECT_NEAR(Rms(out, 24000), want, want * 0.01 + 1e-5) << "kind " << c.kind << " at " << hz << " Hz";
    }
  }
}

TEST(BiquadEffects, StepResponsesAndIdentity) {
  auto lpf = Make(4, {0, 500, 1.5});
  EXPECT_NEAR(500 * 6.2831855f / 48000, 0.0654498f, 1e-6f);
  std::vector<float> out = RunMono(lpf.get(), std::vector<float>(9600, 1.0f));
  EXPECT_NEAR(out.back(), 1.0f, 1e-4f) << "a low-pass passes DC whole";
  const BiquadCoefficients k = As<BiquadFilterEffect>(lpf)->GetCoefficients();
  // The gain at DC is the sum of the numerator over the sum of the denominator. The stored
  // coefficients are already divided by a0, which is why a 1 stands in its place.
  EXPECT_NEAR((k.b0 + k.b1 + k.b2) / (1 + k.a1 + k.a2), 1.0f, 1e-4f);

  auto hpf = Make(3, {0, 1500, 1.5});
  out = RunMono(hpf.get(), std::vector<float>(9600, 1.0f));
  // The first output of a step is b0 alone, here about 0.93, since the histories are still empty.
  EXPECT_GT(out[0], 0.5f);
  EXPECT_NEAR(out.back(), 0.0f, 1e-5f) << "a high-pass lets a step decay";

  auto peak = Make(7, {0, 1500, 1, 1});
  const BiquadCoefficients p = As<BiquadFilterEffect>(peak)->GetCoefficients();
  // With gain 1, A is 1 and numerator and denominator are the same polynomial, so the filter is an
  // identity in its coefficients as well as in its output.
  EXPECT_FLOAT_EQ(p.b0, 1.0f);
  EXPECT_FLOAT_EQ(p.b1, p.a1);
  EXPECT_FLOAT_EQ(p.b2, p.a2);
  const std::vector<float> noise = Sine(4800, 777.0);
  out = RunMono(peak.get(), noise);
  for (size_t i = 0; i < noise.size(); ++i) ASSERT_NEAR(out[i], noise[i], 1e-5f) << i;
}

TEST(BiquadEffects, FrequencyClampsFollowTheRate) {
  struct Case {
    int kind;
    int rate;
    float set;
    float want;
  };
  // The upper limit is the lower of 20,000 Hz and half the rate: 20,000 at 44,100 but 11,025 at
  // 22,050. The lower limit is 10 Hz, where a NaN ends up too.
  const Case cases[] = {{3, 44100, 30000, 20000}, {3, 22050, 30000, 11025}, {3, 44100, 5, 10},
                        {8, 48000, 30000, 20000}, {4, 48000, std::numeric_limits<float>::quiet_NaN(), 10}};
  for (const Case& c : cases) {
    auto e = Make(c.kind, {}, {c.rate, 2});
    e->SetParam(1, c.set);
    EXPECT_EQ(As<BiquadFilterEffect>(e)->GetFrequency(), c.want) << c.kind << " " << c.rate << " " << c.set;
  }
  // A device reset keeps the stored frequency and recomputes with it.
  auto shelf = Make(8, {}, {48000, 2});
  shelf->SetParam(1, 30000.0f);
  // The stored 20,000 Hz now lies above half the new rate and is still kept. The fresh filter made
  // at that rate is held to 11,025 Hz, so their coefficients must differ.
  shelf->OnDeviceReset({22050, 2});
  auto* s = As<BiquadFilterEffect>(shelf);
  EXPECT_EQ(s->GetFrequency(), 20000.0f);
  EXPECT_EQ(s->GetSampleRate(), 22050);
  auto fresh = Make(8, {0, 20000, 1, 0.01}, {22050, 2});  // clamped to 11025 on the way in
  EXPECT_NE(s->GetCoefficients().b0, As<BiquadFilterEffect>(fresh)->GetCoefficients().b0);
  // Q stops at 100 and the gain at 0.000001, so neither reaches a value the formulas cannot divide
  // by.
  shelf->SetParam(2, 500.0f);
  EXPECT_EQ(s->GetQ(), 100.0f);
  shelf->SetParam(3, -1.0f);
  EXPECT_EQ(s->GetGain(), 0.000001f);
  shelf->SetParam(9, 5.0f);  // no such parameter
  EXPECT_EQ(s->GetQ(), 100.0f);
}

TEST(BiquadEffects, BypassKeepsTheHistoriesRunning) {
  auto lpf = Make(4, {1, 500, 1.5});
  const std::vector<float> ones(4800, 1.0f);
  std::vector<float> out = RunMono(lpf.get(), ones);
  for (float v : out) ASSERT_EQ(v, 1.0f);
  // The output was the untouched input, yet the filter ran behind it and its last output has
  // settled on the step.
  EXPECT_NEAR(As<BiquadFilterEffect>(lpf)->GetState().y1[0], 1.0f, 1e-4f);
  lpf->SetParam(0, 0.0f);
  out = RunMono(lpf.get(), std::vector<float>(10, 1.0f));
  // A filter starting from empty histories would give b0 here, about 0.001, so a value near 1
  // shows that the state was kept.
  EXPECT_NEAR(out[0], 1.0f, 1e-4f) << "resumes from the settled state, no restart";
  // Six channels use six histories, each frame six samples on.
  auto six = Make(4, {0, 500, 1.5}, {48000, 6});
  std::vector<float> block(6 * 480, 0.0f);
  // Only the last of six channels carries the step. Its neighbour must stay at exactly zero, which
  // a wrong stride between the histories would spoil.
  for (int f = 0; f < 480; ++f) block[f * 6 + 5] = 1.0f;
  six->Process(block.data(), 6, 480);
  EXPECT_EQ(block[6 * 479 + 4], 0.0f);
  EXPECT_NEAR(block[6 * 479 + 5], 1.0f, 0.05f);
}

TEST(EqEffect, BandsRunInOrderAndBypassRestores) {
  AudioBusManager manager;
  // Made at 48 kHz (the manager's own calls would find no device here).
  const int32_t eq = manager.AddEffect(Make(10, {}));
  auto* e = As<EQEffect>(manager.FindEffect(eq));
  ASSERT_NE(e, nullptr);
  const std::vector<float> tone = Sine(4800, 3000);
  std::vector<float> out = RunMono(e, tone);
  EXPECT_EQ(out, tone) << "no bands: the samples stay";
  const int32_t lpf = manager.AddEffect(Make(4, {0, 500, 1.5}));
  const int32_t peak = manager.AddEffect(Make(7, {0, 3000, 1, 4}));
  // Slots 2 and 7 are filled and the ones around them left empty, so the run also has to step over
  // gaps.
  e->SetBand(2, manager.FindEffect(peak));
  e->SetBand(7, manager.FindEffect(lpf));
  out = RunMono(e, Sine(48000, 3000));
  // Filters in series multiply: 4 at the peak's centre times about 0.028 from the low-pass gives
  // about 0.11.
  const double want = CookbookMagnitude(7, 3000, 1, 4, 3000, 48000) * CookbookMagnitude(4, 500, 1.5, 1, 3000, 48000);
  EXPECT_NEAR(Rms(out, 24000) / (0.5 / std::sqrt(2.0)), want, want * 0.02);
  e->SetParam(0, 1.0f);
  out = RunMono(e, tone);
  EXPECT_EQ(out, tone) << "bypassed: the bands run and the input comes back";
  // A destroyed band is passed over.
  e->SetParam(0, 0.0f);
  // The band does not keep the effect alive. Once the manager has destroyed it the slot reads as
  // null, and what remains is the peak's gain of 4.
  manager.DestroyEffect(lpf);
  EXPECT_EQ(e->GetBand(7), nullptr);
  out = RunMono(e, Sine(48000, 3000));
  const double peakOnly = CookbookMagnitude(7, 3000, 1, 4, 3000, 48000);
  EXPECT_NEAR(Rms(out, 24000) / (0.5 / std::sqrt(2.0)), peakOnly, peakOnly * 0.02);
}

// ---- Delay and reverb ------------------------------------------------------------

TEST(DelayEffect, EchoesLandWhereTheTimeSays) {
  // The values are bypass, time, feedback and mix. Half a second is 24,000 frames, and the line
  // adds one, so the echo falls on frame 24,001. With mix 1 nothing of the dry impulse is left at
  // frame 0.
  auto e = Make(1, {0, 0.5, 0, 1});
  std::vector<float> out = RunMono(e.get(), Impulse(60000));
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == 24001) {
      EXPECT_FLOAT_EQ(out[i], 1.0f);
    } else {
      ASSERT_EQ(out[i], 0.0f) << i;
    }
  }
  // An echo comes back every 24,001 frames and is halved on each return: 1, 0.5, 0.25.
  auto fb = Make(1, {0, 0.5, 0.5, 1});
  out = RunMono(fb.get(), Impulse(3 * 24001 + 10));
  EXPECT_FLOAT_EQ(out[24001], 1.0f);
  EXPECT_FLOAT_EQ(out[2 * 24001], 0.5f);
  EXPECT_FLOAT_EQ(out[3 * 24001], 0.25f);
  auto zero = Make(1, {0, 0, 0, 1});
  out = RunMono(zero.get(), {0.25f, 0.5f, 0.75f, 0.0f});
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f})) << "time 0 is one frame late";
  // The line: 5 s + 1 frame per channel.
  EXPECT_EQ(As<DelayEffect>(e)->GetLine().GetFrames(), 240001);
  // The line is sized by the device settings, two channels, although the passes above were mono.
  EXPECT_EQ(As<DelayEffect>(e)->GetLine().GetChannels(), 2);
}

TEST(DelayEffect, RampsClampsAndReset) {
  // Time 5 s: the wet path is silent for the test, so the output is (1 - mix) x.
  auto e = Make(1, {0, 5, 0, 0.35});
  e->SetParam(3, 1.0f);
  std::vector<float> out = RunMono(e.get(), std::vector<float>(800, 1.0f));
  // The mix runs from 0.35 to 1 in a straight line over 720 frames, 15 ms at 48 kHz. After 360 of
  // them it is 0.35 + 0.65 / 2 = 0.675.
  EXPECT_NEAR(1.0f - out[359], 0.675f, 1e-5f);
  EXPECT_NEAR(1.0f - out[719], 1.0f, 1e-5f);
  EXPECT_EQ(out[720], 0.0f) << "exactly the target from the 721st frame";
  auto* d = As<DelayEffect>(e);
  e->SetParam(1, 7.0f);
  EXPECT_EQ(d->GetTime(), 5.0f);
  e->SetParam(2, -1.0f);
  EXPECT_EQ(d->GetFeedback(), 0.0f);
  // A NaN falls to the lower limit rather than getting into the mix.
  e->SetParam(3, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(d->GetMix(), 0.0f);
  // Bypass keeps the line fed: the echo of an impulse sent while bypassed
  // comes out once the bypass is cleared.
  auto b = Make(1, {1, 0.01, 0, 1});
  out = RunMono(b.get(), Impulse(100));
  EXPECT_EQ(out, Impulse(100)) << "bypassed: the samples stay";
  b->SetParam(0, 0.0f);
  std::vector<float> in(900, 0.0f);
  out = RunMono(b.get(), in);
  // 0.01 s is 480 frames plus the one extra, so the echo is due 481 frames after the impulse. A
  // hundred of them passed during the bypass, which leaves index 381 of this run.
  EXPECT_FLOAT_EQ(out[481 - 100], 1.0f);
  // A device reset resizes the line for the new rate and silences it.
  e->OnDeviceReset({44100, 2});
  EXPECT_EQ(d->GetLine().GetFrames(), 44100 * 5 + 1);
  EXPECT_EQ(d->GetLine().GetSampleRate(), 44100);
  // Looks at a sample of channel 0, one frame in 997, rather than at all 220,501 frames.
  for (int32_t f = 0; f < d->GetLine().GetFrames(); f += 997) ASSERT_EQ(d->GetLine().Get(0, f), 0.0f);
}

TEST(ReverbEffect, FirstEchoAndParameters) {
  auto e = Make(5, {0, 0.7, 0.1, 1});
  const std::vector<float> out0 = RunMono(e.get(), Impulse(1200), 2, 0);
  // Nothing can come out before the shortest comb has gone round once, which on channel 0 is 1116
  // frames. With mix 1 the dry impulse is absent as well.
  for (size_t i = 0; i < 1116; ++i) ASSERT_EQ(out0[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(out0[1116], 0.015f);
  auto both = Make(5, {0, 0.7, 0.1, 1});
  std::vector<float> block(2 * 1200, 0.0f);
  block[0] = 1.0f;
  // The same passes of 480, 480 and 240 frames as in RunMono, done by hand here because the other
  // channel has to be looked at.
  for (int start = 0; start < 1200; start += 480) both->Process(block.data() + 2 * start, 2, std::min(480, 1200 - start));
  for (int f = 0; f < 1200; ++f) ASSERT_EQ(block[2 * f + 1], 0.0f) << "channel 1 stays silent";
  auto* r = As<Reverb1Effect>(e);
  e->SetParam(1, 1.0f);
  // The parameter is mapped, not stored as given: 0 to 1 becomes a room of 0.7 to 0.98, and a
  // damping of 1 becomes 0.4.
  EXPECT_FLOAT_EQ(r->GetRoom(), 0.98f);
  e->SetParam(1, 0.0f);
  EXPECT_FLOAT_EQ(r->GetRoom(), 0.7f);
  e->SetParam(2, 1.0f);
  EXPECT_FLOAT_EQ(r->GetDamping(), 0.4f);
  auto dry = Make(5, {0, 0.7, 0.1, 0});
  const std::vector<float> tone = Sine(4800, 440);
  EXPECT_EQ(RunMono(dry.get(), tone), tone) << "mix 0 is the input exactly";
  // Six channels: the even ones take the first tuning, the odd the second.
  ASSERT_EQ(r->GetCombs().size(), 64u);
  ASSERT_EQ(r->GetAllpasses().size(), 32u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(r->GetCombs()[8 * k].size, k % 2 == 0 ? 1116 : 1139) << k;
    EXPECT_EQ(r->GetAllpasses()[4 * k + 3].size, k % 2 == 0 ? 225 : 248) << k;
  }
}

// ---- Bitcrusher, compressor, tremolo -------------------------------------------------

TEST(BitcrusherEffect, StepsHoldAndLimits) {
  // At 16 bits a positive sample is rounded in steps of 1/32767: 0.5 is 16,383.5 steps and goes to
  // 16,384. The negative one returns as exactly -0.5, which that scale could not give.
  auto e = Make(0, {0, 1, 1, 16, 1});
  std::vector<float> out = RunMono(e.get(), {0.5f, -0.5f});
  EXPECT_EQ(out[0], 16384.0f / 32767.0f);
  EXPECT_EQ(out[1], -0.5f);
  // Factor 4 takes one sample and holds it for four frames, so 0.9, -0.9 and 0.1 are not heard. At
  // 8 bits 0.3 becomes 38/127, and the fifth frame takes a new sample, 89/127.
  auto hold = Make(0, {0, 1, 4, 8, 1});
  out = RunMono(hold.get(), {0.3f, 0.9f, -0.9f, 0.1f, 0.7f});
  const float q = std::round(127.0f * 0.3f) / 127.0f;
  EXPECT_EQ(out[0], q);
  EXPECT_EQ(out[1], q);
  EXPECT_EQ(out[3], q);
  EXPECT_EQ(out[4], std::round(127.0f * 0.7f) / 127.0f);
  auto loud = Make(0, {0, 4, 1, 16, 1});
  EXPECT_EQ(RunMono(loud.get(), {0.5f})[0], 1.0f) << "the drive is limited to 1";
  // The factor drops its fraction and the resolution stops at 16 bits.
  e->SetParam(2, 3.7f);
  EXPECT_EQ(As<BitcrusherEffect>(e)->GetFactor(), 3);
  e->SetParam(3, 40.0f);
  EXPECT_EQ(As<BitcrusherEffect>(e)->GetResolution(), 16);
  auto bypassed = Make(0, {1, 1, 1, 2, 1});
  EXPECT_EQ(RunMono(bypassed.get(), {0.3f})[0], 0.3f);
}

TEST(CompressorEffect, SettlesOnTheRatioOfTheOvershoot) {
  auto e = Make(11, {});  // threshold 0.125, ratio 4
  std::vector<float> out = RunMono(e.get(), std::vector<float>(48000, 1.0f));
  // The input is 18.06 dB over the threshold. Ratio 4 lets a quarter of that through, so the gain
  // is -13.55 dB, or 0.21.
  const double over = 20 * std::log10(1.0 / 0.125);
  const double want = std::pow(10.0, (over / 4 - over) / 20);
  EXPECT_NEAR(want, 0.21, 0.005);
  EXPECT_NEAR(out.back(), want, 1e-3);
  // On the way there the level follows the attack: u (1 - c^n) after n frames.
  const float c = std::exp(-1.0f / (48000.0f * 0.05f));
  const double level = over * (1.0 - std::pow(double{c}, 2401.0));
  EXPECT_NEAR(out[2400], std::pow(10.0, (level / 4 - level) / 20), 2e-3);
  // The input gain doubles 0.5 to 1, which is over the threshold, but ratio 1 takes nothing off,
  // and the outgain halves it back to 0.5.
  auto unity = Make(11, {0, 2, 0.125, 1, 0.05, 0.25, 0.5});
  out = RunMono(unity.get(), std::vector<float>(480, 0.5f));
  EXPECT_NEAR(out.back(), 0.5f, 1e-5f) << "ratio 1 passes the in-gained signal times the outgain";
  auto top = Make(11, {0, 1, 1, 4, 0.05, 0.25, 1});
  out = RunMono(top.get(), std::vector<float>(480, 1.0f));
  EXPECT_EQ(out.back(), 1.0f) << "threshold 1 never compresses";
  EXPECT_EQ(As<CompressorEffect>(top)->GetFollower().attackRate, 48000);
  // The follower goes on with the rate it was made with, even after the device has changed to
  // another.
  top->OnDeviceReset({22050, 2});
  EXPECT_EQ(As<CompressorEffect>(top)->GetFollower().attackRate, 48000) << "keeps its rate";
}

TEST(TremoloEffect, SquareEdgesAndOffset) {
  // One cycle a second at full intensity, in the square shape: silent for the first 24,000 frames
  // and open for the rest. The loops look at every seventh frame and stop short of the edges.
  auto e = Make(6, {0, 1, 1, 0, 3});
  std::vector<float> out = RunMono(e.get(), std::vector<float>(48000, 1.0f));
  const int edge = 48000 / 512;  // one table step
  for (int i = 0; i < 24000 - edge - 3; i += 7) ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
  // The float phase drifts by a few tens of frames over a cycle.
  for (int i = 24000 + 3; i < 48000 - edge - 100; i += 7) ASSERT_NEAR(out[i], 1.0f, 1e-6f) << i;
  // The rising edge is a straight line over the last step before the half.
  const int mid = 24000 - edge / 2;
  EXPECT_NEAR(out[mid], 0.5f, 0.05f);
  // Finds the first frame above one half and then the first one after it that is not, which is the
  // middle of the falling edge.
  int falling = 0;
  while (falling < 48000 && !(out[falling] > 0.5f)) ++falling;
  while (falling < 48000 && out[falling] > 0.5f) ++falling;
  EXPECT_NEAR(falling, 48000 - edge / 2, 60) << "the falling edge ends the cycle";
  EXPECT_GT(out[falling - 20], out[falling + 20]) << "a straight fall, not a step";
  EXPECT_GT(out[falling + 20], 0.0f);
  // Offset 0.5: the odd channel runs half a cycle ahead.
  auto offset = Make(6, {0, 1, 1, 0.5, 3});
  std::vector<float> block(2 * 480, 1.0f);
  offset->Process(block.data(), 2, 480);
  EXPECT_NEAR(block[2 * 100], 0.0f, 1e-6f);
  // At frame 100 channel 0 is still in the silent half, while its neighbour, half a cycle on, is
  // already in the open one.
  EXPECT_NEAR(block[2 * 100 + 1], 1.0f, 1e-6f);
  // Intensity 0 leaves the signal while the oscillators move.
  auto still = Make(6, {0, 5, 0, 0, 1});
  const float before = As<TremoloEffect>(still)->GetOscillator(0).GetPhase();
  EXPECT_EQ(RunMono(still.get(), std::vector<float>(100, 0.5f)), std::vector<float>(100, 0.5f));
  EXPECT_NE(As<TremoloEffect>(still)->GetOscillator(0).GetPhase(), before);
  e->SetParam(4, 9.0f);
  EXPECT_EQ(As<TremoloEffect>(e)->GetShape(), 4);
  // A device reset sets the rate and realigns the phases.
  offset->OnDeviceReset({24000, 2});
  auto* t = As<TremoloEffect>(offset);
  EXPECT_EQ(t->GetOscillator(1).sampleRate, 24000);
  // Adding 1 before the remainder keeps a wrapped difference positive: phases 0.2 and 0.7 give
  // -0.5, which becomes 0.5.
  EXPECT_NEAR(std::fmod(t->GetOscillator(1).GetPhase() - t->GetOscillator(0).GetPhase() + 1.0f, 1.0f), 0.5f, 1e-5f);
  const float* table = Tremolo_ShapeTable(2);
  ASSERT_NE(table, nullptr);
  // A cycle is 512 steps, so index 256 is its middle; this shape rises from 0 at the start to 1
  // there.
  EXPECT_NEAR(table[0], 0.0f, 1e-6f);
  EXPECT_NEAR(table[256], 1.0f, 1e-6f);
}

// ---- Without a device; ids; the factory -------------------------------------------

TEST(EffectKinds, MadeWithoutADevicePassUntilAReset) {
  const std::vector<float> tone = Sine(960, 1000);
  // Rate 0 stands for no device. With it these kinds must return their input bit for bit, and the
  // same object must begin to work after one reset.
  for (int kind : {1, 3, 4, 6, 7, 8, 9, 11}) {
    auto e = Make(kind, {}, {0, 0});
    ASSERT_NE(e, nullptr) << kind;
    const std::vector<float> out = RunMono(e.get(), tone);
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(out[i], tone[i]) << "kind " << kind << " frame " << i;
    e->OnDeviceReset(k48);
    const std::vector<float> after = RunMono(e.get(), tone);
    bool changed = false;
    for (size_t i = 0; i < tone.size(); ++i) changed = changed || after[i] != tone[i];
    EXPECT_TRUE(changed) << "kind " << kind << " works once it has a rate";
  }
}

TEST(EffectKinds, IdsAndTheFactory) {
  for (int kind = 0; kind < 12; ++kind) {
    // Read before the effect is made, so the id handed out can be compared with the one announced.
    const int32_t next = AudioEffect::PeekNextId();
    auto e = Make(kind, {});
    ASSERT_NE(e, nullptr) << kind;
    EXPECT_EQ(e->GetId(), next);
    e->SetParam(9, 123.0f);  // ignored by every class
    // The bypass flag is given as a number, and 0.5 already counts as set.
    e->SetParam(0, 0.5f);
    EXPECT_TRUE(e->GetBypass());
  }
  EXPECT_EQ(Make(12, {}), nullptr);
  EXPECT_EQ(Make(-1, {}), nullptr);
  // A delay line that cannot be had: no effect, and the manager answers -1.
  EXPECT_EQ(Make(1, {}, {INT32_MAX, 8}), nullptr);
  auto delay = Make(1, {0, 0, 0, 1});
  delay->OnDeviceReset({INT32_MAX, 8});
  const std::vector<float> tone = Sine(480, 440);
  // With time 0 and mix 1 a working line would hand the tone back one frame late, so equality
  // shows that the line is out of the path.
  EXPECT_EQ(RunMono(delay.get(), tone, 2), tone) << "after such a reset the delay passes its input";
}

TEST(EffectKinds, ResetsThatChangeNothing) {
  // Kinds whose device reset does nothing run on exactly like a twin that
  // had none; the compressor keeps the rate it was made with.
  const std::vector<float> tone = Sine(2400, 700);
  for (int kind : {0, 2, 5, 10, 11}) {
    auto reset = Make(kind, {});
    auto twin = Make(kind, {});
    // Both run first, so the reset meets state that is in use; a reset that cleared it would make
    // the second runs differ.
    RunMono(reset.get(), tone);
    RunMono(twin.get(), tone);
    reset->OnDeviceReset({22050, 6});
    EXPECT_EQ(RunMono(reset.get(), tone), RunMono(twin.get(), tone)) << "kind " << kind;
  }
}

// ---- The mixer path ----------------------------------------------------------------

class EffectMixTest : public AlWorld {};

TEST_F(EffectMixTest, MainBusSlotsShapeTheOutput) {
  Open();
  const int rate = offline_Rate();
  const std::vector<int16_t> high = SineMono16(rate, 6000.0, rate);
  const int32_t buffer = Buffer(AL_FORMAT_MONO16, high.data(), static_cast<int32_t>(high.size() * 2), rate);
  // Plays the same tone with or without the filter in slot 0 and returns the level of the left
  // channel. The second half of the 9600 frames is measured, when the filter has settled. The
  // source is deleted before returning, so the next call starts alone.
  auto play = [&](bool filtered) {
    const double values[] = {0, 500, 1.5};
    const int32_t id = manager_->CreateEffect(4, values);
    manager_->GetMainBus()->SetEffect(0, filtered ? manager_->FindEffect(id) : nullptr);
    const int32_t source = Source(buffer);
    alSourcePlay(source);
    offline_.ClearOutput();
    for (int i = 0; i < 20; ++i) Pump(480);
    alSourceStop(source);
    alDeleteSources(1, &source);
    const std::vector<float> out = OutputFloats();
    std::vector<float> left;
    const int channels = context_->GetDevice()->channelCount;
    for (size_t i = 0; i < out.size(); i += channels) left.push_back(out[i]);
    return Rms(left, left.size() / 2);
  };
  const double open = play(false);
  const double cut = play(true);
  // The open level divides below, so it must be well above silence. Taking the ratio cancels the
  // source's gain and panning and leaves the filter's own magnitude.
  ASSERT_GT(open, 0.01);
  const double want = CookbookMagnitude(4, 500, 1.5, 1, 6000, rate);
  EXPECT_NEAR(cut / open, want, want * 0.1) << open << " " << cut;
}

// ---- sox over the same noise --------------------------------------------------------

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/effect_sox_XXXXXX";
    // mkdtemp fills in the name inside `tmpl`. An empty path marks failure; the test asserts on
    // it, and the destructor then removes nothing.
    path = mkdtemp(tmpl) != nullptr ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

std::vector<float> ReadFloats(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> v;
  float f;
  while (in.read(reinterpret_cast<char*>(&f), sizeof f)) v.push_back(f);
  return v;
}

TEST(EffectKindsSox, BiquadsMatchSoxOnNoise) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "sox is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // A fixed seed, so repeated runs filter the same noise. Its limit of 0.4 leaves room for the 6
  // dB boost, which about doubles the level.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
  std::vector<float> in(48000);
  for (float& v : in) v = noise(random);
  {
    // The block closes the file, so that all samples are on disk before sox reads it.
    std::ofstream out(dir.path + "/in.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * sizeof(float)));
  }
  struct Case {
    int kind;
    std::vector<double> values;
    const char* sox;
  };
  const Case cases[] = {
      {4, {0, 500, 1.5}, "lowpass 500 1.5q"},
      {3, {0, 1500, 1.5}, "highpass 1500 1.5q"},
      {7, {0, 2000, 2, std::pow(10.0, 6.0 / 20)}, "equalizer 2000 2q 6"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.path + "/out.f32";
    // -D turns off sox's dither, which would add noise of its own to the comparison. The files are
    // bare floats, so the rate and channel count have to be given.
    const std::string command = "sox -D -t f32 -r 48000 -c 1 " + dir.path + "/in.f32 -t f32 " + out + " " + c.sox;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<float> want = ReadFloats(out);
    ASSERT_EQ(want.size(), in.size());
    auto e = Make(c.kind, c.values);
    const std::vector<float> got = RunMono(e.get(), in);
    double worst = 0;
    // The largest difference of a single sample is kept, so one bad frame is not averaged away as
    // it would be in an RMS.
    for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(double{got[i]} - want[i]));
    EXPECT_LT(worst, 1e-4) << c.sox;
  }
}

}  // namespace
