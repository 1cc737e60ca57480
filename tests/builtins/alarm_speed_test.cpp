// alarm_set / alarm_get on an instance and on a struct, and game_set_speed /
// game_get_speed in both units over the frame clock under a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "builtins/alarm_speed_functions.h"
#include "core/timing.h"
#include "pal/clock.h"
#include "value/convert_test_support.h"
#include "value/value_fixture.h"
#include "world/instance.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// Each test gets freshly initialised timing state and its own instance. The fake clock is a
// member, so it is in place before SetUp runs and stays until after TearDown: Timing_Init and both
// Timing_Shutdown calls run under it.
class AlarmSpeedTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // Shutting down first means that Timing_Init does not build on state left by an earlier test.
    Timing_Shutdown();
    Timing_Init();
    instance_ = new CInstance(100001, nullptr);
  }
  void TearDown() override {
    delete instance_;
    Timing_Shutdown();
    ValueTest::TearDown();
  }

  // Runs a handler directly, with every argument as a real and no other object. The result starts
  // as undefined, so a handler that writes nothing gives undefined back. An empty list is passed
  // as a null pointer with count 0.
  RValue CallOn(CScriptObject* self, BuiltinHandler handler, std::vector<double> numbers) {
    std::vector<RValue> args;
    for (double d : numbers) args.push_back(Real(d));
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, self, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
  double Speed(double type) {
    const RValue r = CallOn(nullptr, F_GameGetSpeed, {type, 0});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
    return r.val;
  }

  // The order matters: scoped_ takes the address of clock_, so clock_ must be built before it and
  // destroyed after it.
  pal::FakeClock clock_{5000000};
  pal::ScopedClock scoped_{&clock_};
  CInstance* instance_ = nullptr;
};

TEST_F(AlarmSpeedTest, AlarmNumbersOutsideZeroToElevenDoNothing) {
  // Both numbers are truncated toward zero: alarm 4.9 is slot 4 and value -2.7 is stored as -2.
  // For the same reason -0.5 reaches slot 0, while -1 is refused.
  struct Case {
    double n, value;
    int32_t slot;    // -1: nothing changes
    int32_t stored;
  } cases[] = {{0, 30, 0, 30},  {11, 7, 11, 7},  {5, 2.7, 5, 2},   {5, -2.7, 5, -2},
               {4.9, 9, 4, 9},  {12, 5, -1, 0},  {-1, 5, -1, 0},   {1e10, 5, -1, 0},
               {-0.5, 8, 0, 8}};
  for (const Case& c : cases) {
    // Filling all slots with -1 makes a stray write visible. A case with slot -1 matches no i, so
    // it expects -1 everywhere.
    for (int32_t& a : instance_->alarm) a = -1;
    CallOn(instance_, F_AlarmSet, {c.n, c.value});
    for (int32_t i = 0; i < CInstance::kAlarmCount; ++i) {
      EXPECT_EQ(instance_->alarm[i], i == c.slot ? c.stored : -1) << "alarm_set(" << c.n << ", " << c.value << ") slot " << i;
    }
  }
}

TEST_F(AlarmSpeedTest, AlarmGetReadsTheSlotOrMinusOne) {
  // A different value in each slot shows which one was read: 6.8 truncates to slot 6 and gives
  // 106.
  for (int32_t i = 0; i < CInstance::kAlarmCount; ++i) instance_->alarm[i] = 100 + i;
  const struct {
    double n, expected;
  } cases[] = {{0, 100}, {11, 111}, {6.8, 106}, {12, -1}, {-1, -1}, {-13, -1}};
  for (const auto& c : cases) {
    const RValue r = CallOn(instance_, F_AlarmGet, {c.n});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, c.expected) << c.n;
  }
}

TEST_F(AlarmSpeedTest, AStructHasNoAlarms) {
  CScriptObject* plain = Plain();
  CallOn(plain, F_AlarmSet, {0, 5});
  EXPECT_EQ(CallOn(plain, F_AlarmGet, {0}).val, -1);
  EXPECT_EQ(CallOn(nullptr, F_AlarmGet, {0}).val, -1);
  // Nothing is compared here; the call has only to return without touching an instance.
  CallOn(nullptr, F_AlarmSet, {0, 5});
}

TEST_F(AlarmSpeedTest, SpeedInFramesPerSecondAndMicroseconds) {
  // Type 0 takes frames per second and type 1 microseconds per frame, each being 1000000 divided
  // by the other. So 30 with type 1 is stored as about 33333.3 frames per second.
  struct Case {
    double speed, type;
    double fps, micros;  // game_get_speed(0) and (1) afterwards
  } cases[] = {
      {60, 0, 60, 1000000.0 / 60},
      {30, 1, 1000000.0 / 30, 30},
      {1000000, 1, 1, 1000000},
      {0.5, 0, 0.5, 2000000},
      {0, 1, 0, 0},  // 0 clears whatever the type
      {0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game_set_speed(" << c.speed << ", " << c.type << ")");
    // Starting from 12 shows that the cases expecting 0 really stored it.
    Timing_SetTargetFPS(12.0);
    CallOn(nullptr, F_GameSetSpeed, {c.speed, c.type});
    EXPECT_DOUBLE_EQ(Speed(0), c.fps);
    EXPECT_DOUBLE_EQ(Speed(1), c.micros);
    EXPECT_DOUBLE_EQ(Speed(7), c.micros) << "every type but 0 reads microseconds";
  }
}

TEST_F(AlarmSpeedTest, UnknownTypeChangesNothingAndStoresRestartTheFrameClock) {
  CallOn(nullptr, F_GameSetSpeed, {40, 0});
  // Time has to pass before the update, or the delta would be 0 already and a reset could not be
  // told from no reset.
  clock_.Advance(123456);
  Timing_Update();
  CallOn(nullptr, F_GameSetSpeed, {60, 5});
  EXPECT_EQ(Timing_GetTargetFPS(), 40.0);
  EXPECT_NE(Timing_GetDelta(), 0) << "no store, no reset";
  CallOn(nullptr, F_GameSetSpeed, {50, 0});
  EXPECT_EQ(Timing_GetTargetFPS(), 50.0);
  EXPECT_EQ(Timing_GetDelta(), 0);
  EXPECT_EQ(Timing_GetLastStamp(), Timing_Microseconds());
}

TEST_F(AlarmSpeedTest, WithoutASpeedBothUnitsGiveZero) {
  Timing_SetTargetFPS(0.0);
  EXPECT_EQ(Speed(0), 0.0);
  EXPECT_EQ(Speed(1), 0.0);
  // A negative rate counts as no speed, so neither unit goes negative.
  Timing_SetTargetFPS(-3.0);
  EXPECT_EQ(Speed(0), 0.0);
  EXPECT_EQ(Speed(1), 0.0);
}

TEST_F(AlarmSpeedTest, RatesBeyondWholeFramesPerSecondAreHeldAtTheLargest) {
  // The main loop and the physics step take the rate as an int32 count of
  // frames per second: a larger rate must not reach them.
  const struct {
    // The type 1 cases overflow through the division: 1e-12 microseconds per frame is 1e18 frames
    // per second, and 4.9e-324 gives infinity. 2147483648 is just one above the limit.
    double speed, type;
  } cases[] = {{1e12, 0}, {1.7976931348623157e308, 0}, {2147483648.0, 0}, {1e-12, 1}, {4.9e-324, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "game_set_speed(" << c.speed << ", " << c.type << ")");
    CallOn(nullptr, F_GameSetSpeed, {c.speed, c.type});
    EXPECT_EQ(Speed(0), 2147483647.0);
    EXPECT_EQ(Timing_GetFPS(), 2147483647.0);
    Timing_Update();
    EXPECT_EQ(Timing_GetDelta(), 0) << "a frame shorter than a microsecond";
  }
  CallOn(nullptr, F_GameSetSpeed, {2147483647.0, 0});
  EXPECT_EQ(Speed(0), 2147483647.0) << "the largest itself is kept";
  // The limit also holds when the rate is set directly, without the built-in.
  Timing_SetTargetFPS(INFINITY);
  EXPECT_EQ(Timing_GetTargetFPS(), 2147483647.0);
}

TEST_F(AlarmSpeedTest, BadSpeedsRaiseAndChangeNothing) {
  // Any speed below zero is refused, however small: -1e-9 is not rounded to the 0 that clears the
  // speed.
  const struct {
    double speed;
    const char* message;
  } cases[] = {{-1, "game_set_speed() - game time can't run backwards"},
               {-1e-9, "game_set_speed() - game time can't run backwards"},
               {NAN, "game_set_speed() - speed is not a finite number"},
               {INFINITY, "game_set_speed() - speed is not a finite number"}};
  for (const auto& c : cases) {
    for (double type : {0.0, 1.0}) {
      // A known rate before each call would expose a store made ahead of the raise.
      Timing_SetTargetFPS(25.0);
      const std::string raised = RaisedBy([&] { CallOn(nullptr, F_GameSetSpeed, {c.speed, type}); });
      EXPECT_TRUE(Contains(raised, c.message)) << c.speed << ": " << raised;
      EXPECT_EQ(Timing_GetTargetFPS(), 25.0);
    }
  }
}

}  // namespace
