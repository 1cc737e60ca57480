// Audio buffers, buses, the bus manager and the effect base: ids, the clamp
// rule, smoothing and ramps, the gain effect.
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "al_world.h"

namespace {

// Makes distinct, aligned addresses with no object behind them. Start n at 1, since 0 gives null.
// Bus code reached with these may compare and store the pointers but must not follow them.
CAudioEmitter* FakeEmitter(uintptr_t n) { return reinterpret_cast<CAudioEmitter*>(n * 16); }

// Storage grows when a shape needs more room and is kept when a smaller one fits, yet every Resize
// leaves the visible samples at zero.
TEST(AudioBufferShape, ResizeKeepsLargeEnoughStorageAndClears) {
  AudioBuffer buffer;
  EXPECT_EQ(buffer.GetData(), nullptr);
  // Zero sizes are raised to one channel of one frame, so there is storage after any successful
  // Resize.
  ASSERT_TRUE(buffer.Resize(0, 0));
  EXPECT_EQ(buffer.GetChannels(), 1);
  EXPECT_EQ(buffer.GetFrames(), 1);
  EXPECT_EQ(buffer.Get(0, 0), 0.0f);
  ASSERT_TRUE(buffer.Resize(2, 512));
  buffer.Set(1, 511, 3.0f);
  EXPECT_EQ(buffer.Get(1, 511), 3.0f);
  buffer.Set(2, 0, 5.0f);   // outside: nothing
  buffer.Set(0, 512, 5.0f);
  // Reads outside the shape give 0, just as writes there are dropped.
  EXPECT_EQ(buffer.Get(2, 0), 0.0f);
  EXPECT_EQ(buffer.Get(-1, 0), 0.0f);
  ASSERT_TRUE(buffer.Resize(2, 1024));
  float* grown = buffer.GetData();
  grown[2047] = 7.0f;  // the whole grown shape is there (the sanitizer tree checks)
  // 1024 samples fit in the 2048 already held, so the pointer must not change.
  ASSERT_TRUE(buffer.Resize(1, 1024));
  EXPECT_EQ(buffer.GetData(), grown);
  for (int f = 0; f < 1024; ++f) ASSERT_EQ(buffer.Get(0, f), 0.0f);
}

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = std::make_unique<AudioBusManager>(); }
  // Sizes the bus to 2 channels of 4 frames and sets every sample to v. Mixing changes the
  // buffers, so the tests fill them again before each pass.
  void Fill(CAudioBus* bus, float v) {
    bus->GetBuffer().Resize(2, 4);
    for (int f = 0; f < 4; ++f) {
      for (int c = 0; c < 2; ++c) bus->GetBuffer().Set(c, f, v);
    }
  }
  std::unique_ptr<AudioBusManager> manager_;
};

TEST_F(BusTest, BusesSumIntoTheMainBus) {
  CAudioBus* main = manager_->GetMainBus();
  EXPECT_EQ(main->GetId(), 0);
  CAudioBus* a = manager_->FindBus(manager_->CreateBus());
  CAudioBus* b = manager_->FindBus(manager_->CreateBus());
  EXPECT_EQ(a->GetId(), 1);
  EXPECT_EQ(b->GetId(), 2);
  a->GetEmitters().Add(FakeEmitter(1));
  b->GetEmitters().Add(FakeEmitter(2));
  // Stays at 0.5 through all the cases; only the bypass flag of this bus changes.
  a->SetGain(0.5f);
  struct Case {
    const char* name;
    float mainGain;
    bool bypassA;
    bool emitterOnB;
    float want;
  };
  // Both buses hold 1.0. The sum is 1.0 * 0.5 + 1.0 = 1.5, a main gain of 2 makes it 3.0, and
  // bypassing a gives 1.0 + 1.0 = 2.0.
  const Case cases[] = {
      {"sum", 1.0f, false, true, 1.5f},
      {"main gain 2", 2.0f, false, true, 3.0f},
      {"bypass lets a through whole", 1.0f, true, true, 2.0f},
      // Without emitters a bus runs neither its effects nor its gain.
      {"b without emitters", 1.0f, false, false, 1.5f},
  };
  for (const Case& c : cases) {
    manager_->PrepareBuffers(1, 2, 4);
    Fill(main, 0.0f);
    Fill(a, 1.0f);
    Fill(b, 1.0f);
    main->SetGain(c.mainGain);
    a->SetBypass(c.bypassA);
    // The emitter list outlives a case, so it is rebuilt for each one.
    b->GetEmitters().Clear();
    if (c.emitterOnB) b->GetEmitters().Add(FakeEmitter(2));
    // The 0.25 must have no effect: without emitters b still adds its 1.0, for 1.5 in all. Had the
    // gain been applied, the sum would be 0.75.
    b->SetGain(c.emitterOnB ? 1.0f : 0.25f);
    float out[8] = {};
    manager_->Mix(out, 2, 4);
    for (float v : out) ASSERT_EQ(v, c.want) << c.name;
  }
  // A bypassed main bus skips its gain.
  Fill(main, 1.0f);
  Fill(a, 0.0f);
  Fill(b, 0.0f);
  // With the gain applied the output would be 0.25; 1.0 shows that it was skipped.
  main->SetGain(0.25f);
  main->SetBypass(true);
  float out[8] = {};
  manager_->Mix(out, 2, 4);
  EXPECT_EQ(out[0], 1.0f);
}

// A gain ends up finite and not negative: NaN and negative values become 0, and infinity becomes
// the largest float.
TEST_F(BusTest, GainClampAndSlots) {
  CAudioBus* main = manager_->GetMainBus();
  main->SetGain(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(main->GetGain(), 0.0f);
  main->SetGain(std::numeric_limits<float>::infinity());
  EXPECT_EQ(main->GetGain(), FLT_MAX);
  main->SetGain(-3.0f);
  EXPECT_EQ(main->GetGain(), 0.0f);
  auto probe = std::make_shared<ProbeEffect>();
  main->SetEffect(3, probe);
  // Slots run from 0 to 7; a write to 8 is ignored and a read outside gives null.
  main->SetEffect(8, probe);
  EXPECT_EQ(main->GetEffect(3), probe);
  EXPECT_EQ(main->GetEffect(8), nullptr);
  EXPECT_EQ(main->GetEffect(-1), nullptr);
  manager_->PrepareBuffers(1, 2, 4);
  // A null output is allowed, and the effects still run.
  manager_->Mix(nullptr, 2, 4);
  EXPECT_EQ(probe->passes.load(), 1);  // the main bus runs without emitters
  main->SetEffect(3, nullptr);
  // Only the local pointer is left, so neither the cleared slot 3 nor the refused slot 8 holds a
  // reference.
  EXPECT_EQ(probe.use_count(), 1);
}

TEST_F(BusTest, EffectIdsAndTheMap) {
  // Every effect takes the next id, the gain a bus embeds too.
  const int32_t first = manager_->CreateEffect(2, nullptr);
  manager_->CreateBus();
  const int32_t second = manager_->CreateEffect(2, nullptr);
  // The gain inside the new bus took first + 1, so the second effect gets first + 2.
  EXPECT_EQ(second, first + 2);
  // Kinds end at 11; creating any other returns -1.
  EXPECT_EQ(manager_->CreateEffect(12, nullptr), -1);
  std::shared_ptr<AudioEffect> effect = manager_->FindEffect(first);
  ASSERT_NE(effect, nullptr);
  manager_->GetMainBus()->SetEffect(0, effect);
  // This drops the manager's own reference only: the id can no longer be found, while the effect
  // lives on through the slot.
  manager_->DestroyEffect(first);
  EXPECT_EQ(manager_->FindEffect(first), nullptr);
  EXPECT_EQ(manager_->GetMainBus()->GetEffect(0), effect);  // the slot keeps it alive
  manager_->DestroyEffect(12345);

  // Many effects: the map grows and finds each.
  std::vector<int32_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(manager_->CreateEffect(2, nullptr));
  for (int32_t id : ids) ASSERT_NE(manager_->FindEffect(id), nullptr);

  auto probe = std::make_shared<ProbeEffect>();
  manager_->AddEffect(probe);
  // The packed value carries the channel count in the upper 32 bits and the rate in the lower 32,
  // here 6 and 44100. Effects in the manager's map are told of the reset.
  manager_->OnDeviceReset(DeviceSettings::FromPacked((6ull << 32) | 44100));
  ASSERT_EQ(probe->resets.size(), 1u);
  EXPECT_EQ(probe->resets[0].frequency, 44100);
  EXPECT_EQ(probe->resets[0].channels, 6);
}

TEST(AudioBusIds, TheMainBusGainTakesTheFirstEffectIdOfItsProcess) {
  // Run alone, the first manager's main-bus gain is effect 0; in a shared
  // process the counter only ever moves on.
  const int32_t next = AudioEffect::PeekNextId();
  AudioBusManager manager;
  EXPECT_EQ(manager.GetMainBus()->GetGainEffect().GetId(), next);
  EXPECT_EQ(manager.CreateEffect(2, nullptr), next + 1);
}

TEST_F(BusTest, EmittersMoveBetweenBuses) {
  CAudioBus* main = manager_->GetMainBus();
  CAudioBus* a = manager_->FindBus(manager_->CreateBus());
  CAudioEmitter* e1 = FakeEmitter(1);
  CAudioEmitter* e2 = FakeEmitter(2);
  main->GetEmitters().Add(e1);
  main->GetEmitters().Add(e2);
  manager_->SetEmitterBus(e1, a);
  manager_->SetEmitterBus(e2, a);
  manager_->SetEmitterBus(e2, a);  // already there: nothing
  EXPECT_TRUE(main->GetEmitters().Empty());
  EXPECT_EQ(a->GetEmitters().InOrder(), (std::vector<CAudioEmitter*>{e1, e2}));
  // The emitters of a destroyed bus go back to the main bus in their order.
  manager_->DestroyBus(a);
  EXPECT_EQ(manager_->FindBus(1), nullptr);
  EXPECT_EQ(main->GetEmitters().InOrder(), (std::vector<CAudioEmitter*>{e1, e2}));
  manager_->DestroyBus(main);  // the main bus is never destroyed
  EXPECT_EQ(manager_->GetMainBus(), main);
  // A null emitter has to be put up with; there is no state to compare afterwards.
  manager_->SetEmitterBus(nullptr, main);
}

// A bus holds its emitters in the order they came, however many: moving
// very many between buses and destroying a bus each take constant time per
// emitter.
TEST_F(BusTest, VeryManyEmittersKeepTheOrderTheyCameIn) {
  // Even, and so is its half: kMany, 2 and kMany / 2 all go to a first and can then be moved back.
  constexpr uintptr_t kMany = 100000;
  CAudioBus* main = manager_->GetMainBus();
  CAudioBus* a = manager_->FindBus(manager_->CreateBus());
  std::vector<CAudioEmitter*> onMain, onA;
  for (uintptr_t n = 1; n <= kMany; ++n) main->GetEmitters().Add(FakeEmitter(n));
  main->GetEmitters().Add(FakeEmitter(1));  // held already: nothing
  // From the last, every other one to a; a's first and last and one of the
  // middle back to the main bus's end.
  for (uintptr_t n = kMany; n >= 1; --n) {
    if (n % 2 == 0) manager_->SetEmitterBus(FakeEmitter(n), a);
  }
  for (uintptr_t n : {kMany, uintptr_t{2}, kMany / 2}) manager_->SetEmitterBus(FakeEmitter(n), main);
  // The expected order on the main bus is the odd numbers, which never left, followed by the three
  // that came back, in the order of their return.
  for (uintptr_t n = 1; n <= kMany; n += 2) onMain.push_back(FakeEmitter(n));
  for (uintptr_t n : {kMany, uintptr_t{2}, kMany / 2}) onMain.push_back(FakeEmitter(n));
  // Bus a received the even numbers from the highest down. Without its first, its last and 50000
  // it holds 99998 down to 4, which is 49997 emitters.
  for (uintptr_t n = kMany - 2; n > 2; n -= 2) {
    if (n != kMany / 2) onA.push_back(FakeEmitter(n));
  }
  EXPECT_EQ(main->GetEmitters().InOrder(), onMain);
  EXPECT_EQ(a->GetEmitters().InOrder(), onA);
  EXPECT_EQ(a->GetEmitters().Count(), onA.size());
  manager_->DestroyBus(a);
  // Destroying a appends its whole list behind what the main bus already holds.
  onMain.insert(onMain.end(), onA.begin(), onA.end());
  EXPECT_EQ(main->GetEmitters().InOrder(), onMain);
  for (CAudioEmitter* e : onMain) main->GetEmitters().Remove(e);
  main->GetEmitters().Remove(FakeEmitter(1));  // not held: nothing
  EXPECT_TRUE(main->GetEmitters().Empty());
  // A list emptied one by one must still take new emitters.
  main->GetEmitters().Add(FakeEmitter(3));
  EXPECT_EQ(main->GetEmitters().InOrder(), std::vector<CAudioEmitter*>{FakeEmitter(3)});
}

// Each parameter row has its own range, and a value outside comes back at the nearer bound: 7 as
// 5, or 5 as 10. Infinity becomes the largest float where the range sets no smaller limit, and the
// NaN case gives 0.
TEST(EffectParams, ClampRuleAndDescriptors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int32_t kind;
    int32_t index;
    float value;
    float want;
  };
  const Case cases[] = {
      {1, 1, 7.0f, 5.0f},    {1, 2, -1.0f, 0.0f},  {1, 3, nan, 0.0f},
      {0, 2, 3.7f, 3.0f},    {6, 4, 9.0f, 4.0f},   {0, 3, 1.0f, 2.0f},
      {7, 3, 0.0f, 0.000001f}, {11, 2, -std::numeric_limits<float>::infinity(), 0.001f},
      {3, 1, 5.0f, 10.0f},   {2, 1, std::numeric_limits<float>::infinity(), FLT_MAX},
  };
  for (const Case& c : cases) {
    int32_t count = 0;
    const AudioEffectParamDesc* rows = AudioEffect_Params(c.kind, &count);
    ASSERT_NE(rows, nullptr);
    // Keeps the row lookup below inside the table if the number of parameters changes.
    ASSERT_LT(c.index, count);
    EXPECT_EQ(AudioEffect_Clamp(rows[c.index], c.value), c.want) << c.kind << " " << rows[c.index].name;
  }
  int32_t count = 0;
  EXPECT_EQ(AudioEffect_Params(12, &count), nullptr);
  EXPECT_EQ(count, 0);
  const AudioEffectParamDesc* comp = AudioEffect_Params(11, &count);
  EXPECT_EQ(count, 7);
  EXPECT_STREQ(comp[0].name, "bypass");
  EXPECT_STREQ(comp[6].name, "outgain");
  // The names are C strings; comparing through std::string compares the text and not the
  // addresses.
  EXPECT_EQ(AudioEffect_Params(10, &count)[0].name, std::string("bypass"));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(AudioEffect_Create(12, nullptr, {}), nullptr);
}

TEST(EffectParams, GainEffectBypassAndParameters) {
  // The values come in parameter order: bypass off, then a gain of 2.
  const double values[] = {0.0, 2.0};
  GainEffect gain(values);
  float samples[] = {0.25f, -0.5f, 1.0f};
  gain.Process(samples, 3, 1);
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1], -1.0f);
  // Any value other than 0 turns the bypass on. NaN does too, as it never equals 0.
  gain.SetParam(0, 0.5f);
  EXPECT_TRUE(gain.GetBypass());
  gain.SetParam(0, 0.0f);
  EXPECT_FALSE(gain.GetBypass());
  gain.SetParam(0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(gain.GetBypass());
  // Bypassed, so the sample keeps the 0.5 from the first pass; Process works in place.
  gain.Process(samples, 3, 1);
  EXPECT_EQ(samples[0], 0.5f);
  gain.SetParam(0, 0.0f);
  gain.SetParam(9, 100.0f);  // no such parameter
  gain.SetParam(1, 0.0f);
  EXPECT_EQ(gain.GetGain(), 0.0f);
  gain.Process(samples, 3, 1);
  EXPECT_EQ(samples[2], 0.0f);
  // Without values the effect takes its default gain.
  GainEffect defaults(nullptr);
  EXPECT_EQ(defaults.GetGain(), 0.5f);
}

// A ramp reaches its target in 720 equal steps, while a smoothed value closes in on it by a fixed
// ratio.
TEST(EffectParams, SmoothedValuesAndRamps) {
  LinearRamp ramp;
  ramp.Reset(0.35f);
  ramp.Set(1.0f);
  float v = 0.0f;
  for (int i = 0; i < 360; ++i) v = ramp.Next();
  // Half of the 720 steps lead halfway from 0.35 to 1.0, to 0.675.
  EXPECT_NEAR(v, 0.675f, 1e-5f);
  for (int i = 360; i < 720; ++i) v = ramp.Next();
  EXPECT_NEAR(v, 1.0f, 1e-5f);
  // Adding the step 720 times leaves a rounding error; the call after that must return the target
  // itself.
  EXPECT_EQ(ramp.Next(), 1.0f);  // exact from the 721st frame
  ramp.Set(0.0f);
  for (int i = 0; i < 100; ++i) ramp.Next();
  ramp.Set(1.0f);  // a new ramp from where the old one stood
  // After 100 steps down the value is near 0.861. The full 720 steps start over from there, with a
  // step of about 0.139 / 720, so the value does not jump.
  EXPECT_EQ(ramp.remaining, 720);
  EXPECT_NEAR(ramp.step, (1.0f - ramp.current) / 720.0f, 1e-9f);

  SmoothedValue smooth;
  EXPECT_NEAR(smooth.coefficient, 0.974160f, 1e-6f);
  smooth.Reset(0.0f);
  smooth.Set(1.0f);
  // The distance to the target shrinks by the coefficient at each step: 1 - 0.97416^37 is about
  // 0.620, and one more step gives about 0.630.
  for (int i = 0; i < 37; ++i) smooth.Next();
  EXPECT_LT(smooth.current, 0.632f);
  smooth.Next();
  EXPECT_GT(smooth.current, 0.62f);
  EXPECT_LT(smooth.current, 0.64f);
}

}  // namespace
