// Gesture recognition on scripted touch timelines: taps and their counts,
// double taps in both tap modes, drags by holding and by fast movement, the
// flick threshold, pinches, rotations (one direction over the whole rotate
// time, the zero-angle crossing) and the track history. The screen counts
// 96 pixels per inch, so 0.1 inch is 9.6 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "interaction/gesture_events.h"
#include "interaction/gestures.h"
#include "input/gesture_test_support.h"

namespace gesture_test {
namespace {

class GestureRecognitionTest : public GestureTimeline {
 protected:
  // The base class sets up the world first; without gesture events in it the step would do nothing
  // and the tests would see no recognizers.
  void SetUp() override {
    GestureTimeline::SetUp();
    UseGestures();
  }
  // A press and release of device 0 at (x, y) over one frame each.
  std::vector<LoggedEvent> TapAt(int32_t x, int32_t y) {
    Press(0, x, y);
    std::vector<LoggedEvent> events = Step();
    Release(0);
    const auto& more = Step();
    events.insert(events.end(), more.begin(), more.end());
    return events;
  }
  // Looks at the recognizers alive right now, which shows states that raise no event, such as a
  // tap that has timed out.
  static int32_t CountKind(const std::vector<std::unique_ptr<GestureRecognizer>>& list, int32_t kind) {
    int32_t n = 0;
    for (const auto& r : list) n += r->kind == kind ? 1 : 0;
    return n;
  }
};

TEST_F(GestureRecognitionTest, StepDoesNothingWithoutGestureEventsOrBeforeFormatTwo) {
  // Each case meets one of the two conditions and lacks the other, so both are shown to be needed.
  struct Case {
    bool format2;
    bool used;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format2 " << c.format2 << " used " << c.used);
    Gesture_Reset();
    // SetUp has already added gesture events. They have to go before the case decides whether to
    // add them again, and the object lists are built after that.
    World_Reset();
    if (c.used) UseGestures();
    ObjectLists_Build();
    GameHeader().format2 = c.format2;
    Press(0, 10, 10);
    Step();
    Release(0);
    EXPECT_TRUE(Step().empty());
    EXPECT_TRUE(Gesture_Tracks().empty());
    EXPECT_TRUE(Gesture_Recognizers().empty());
  }
}

// The contact has been down for 100 ms when the release is seen, which is under the drag time of
// 160 ms, so it still counts as a tap.
TEST_F(GestureRecognitionTest, TapIsRaisedInTheFrameOfTheRelease) {
  Press(0, 100, 120);
  EXPECT_TRUE(Step().empty());
  EXPECT_TRUE(Step().empty());
  Release(0);
  const auto& events = Step();
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap}));
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
  EXPECT_EQ(events[0].At("rawposX"), 100.0);
  EXPECT_EQ(events[0].At("rawposY"), 120.0);
  EXPECT_EQ(events[0].At("touch"), 0.0);
}

// Touches are looked at once per step. A contact that goes down and up again in between is never
// seen as down, so neither a track nor a recognizer is made.
TEST_F(GestureRecognitionTest, PressAndReleaseBetweenTwoStepsMakesNoGesture) {
  Step();
  Press(0, 50, 50);
  Release(0);
  EXPECT_TRUE(Steps(4).empty());
  EXPECT_TRUE(Gesture_Tracks().empty());
  EXPECT_TRUE(Gesture_Recognizers().empty());
}

TEST_F(GestureRecognitionTest, TapCountModeCountsPressesNearTheFirstOne) {
  std::vector<LoggedEvent> first = TapAt(100, 100);
  ASSERT_EQ(Kinds(first), (KindList{kGestureTap}));
  EXPECT_EQ(first[0].At("tapcount"), 1.0);

  // 3 pixels from where the first press began, within the double-tap time.
  Press(0, 103, 100);
  EXPECT_TRUE(Step().empty());
  Release(0);
  const std::vector<LoggedEvent> second = Step();
  // In this mode the tap does not wait for a possible second press. The second release therefore
  // raises the tap again with a count of 2 and the double tap after it.
  ASSERT_EQ(Kinds(second), (KindList{kGestureTap, kGestureDoubleTap}));
  EXPECT_EQ(second[0].At("tapcount"), 2.0);
  EXPECT_EQ(second[0].At("gesture"), first[0].At("gesture"));  // the same tap recognizer
  EXPECT_NE(second[1].At("gesture"), second[0].At("gesture"));
  EXPECT_EQ(second[1].keys.count("tapcount"), 0u);

  std::vector<LoggedEvent> third = TapAt(101, 99);
  // The third press goes on counting on the same tap, but it raises no second double tap.
  ASSERT_EQ(Kinds(third), (KindList{kGestureTap}));
  EXPECT_EQ(third[0].At("tapcount"), 3.0);
  // The tap then times out silently.
  EXPECT_TRUE(Steps(4).empty());
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerTap), 0);
}

TEST_F(GestureRecognitionTest, TapCountModeSecondPressFarAwayStartsANewTouch) {
  ASSERT_EQ(Kinds(TapAt(100, 100)), (KindList{kGestureTap}));
  // 50 pixels are about 0.52 inch, well over the double-tap distance of 0.1 inch. The old tap is
  // dropped without an event and the count begins again at 1.
  Press(0, 150, 100);
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerTap), 0);
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerDoubleTap), 0);
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerTouch), 1);
  Release(0);
  const auto& events = Step();
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap}));
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
  EXPECT_EQ(events[0].At("rawposX"), 150.0);
}

TEST_F(GestureRecognitionTest, TapCountModeSecondPressAfterTheDoubleTapTimeIsANewTap) {
  ASSERT_EQ(Kinds(TapAt(100, 100)), (KindList{kGestureTap}));
  EXPECT_TRUE(Steps(3).empty());  // 150 ms > 100 ms: the tap is gone
  const std::vector<LoggedEvent> events = TapAt(100, 100);
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap}));
  // A count of 1 and no double tap show that nothing of the first tap was left.
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
}

// With the count mode off, a tap is held back until it is certain that no double tap follows.
// Gesture_Reset() restores the default, which is on, so a test of this class that calls it has to
// switch the mode off again.
class SingleTapModeTest : public GestureRecognitionTest {
 protected:
  void SetUp() override {
    GestureRecognitionTest::SetUp();
    Gesture_Settings().tap_count_mode = false;
  }
};

TEST_F(SingleTapModeTest, TapWaitsUntilTheDoubleTapTimeHasPassed) {
  EXPECT_TRUE(TapAt(100, 100).empty());
  EXPECT_TRUE(Step().empty());  // 50 ms after the release
  EXPECT_TRUE(Step().empty());  // 100 ms: not yet past
  const auto& events = Step();  // 150 ms
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap}));
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
  // The delayed tap comes once; the recognizer does not raise it again in later frames.
  EXPECT_TRUE(Steps(3).empty());
}

TEST_F(SingleTapModeTest, DoubleTapGivesOnlyTheDoubleTapEvent) {
  EXPECT_TRUE(TapAt(100, 100).empty());
  std::vector<LoggedEvent> events = TapAt(102, 101);
  // The extra 200 ms go past the double-tap time, so a tap still waiting from the first press
  // would show up here.
  const auto more = Steps(4);
  events.insert(events.end(), more.begin(), more.end());
  ASSERT_EQ(Kinds(events), (KindList{kGestureDoubleTap}));
  EXPECT_EQ(events[0].At("rawposX"), 102.0);
}

TEST_F(SingleTapModeTest, SecondPressFarAwayReportsTheTapThere) {
  EXPECT_TRUE(TapAt(100, 100).empty());
  Press(0, 150, 100);
  // The far press ends the wait for a double tap, and the tap is raised at once, in the press
  // frame. It carries the position of the new press, 150, and not that of the tap itself, 100.
  const auto& events = Step();
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap}));
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
  EXPECT_EQ(events[0].At("rawposX"), 150.0);
}

TEST_F(SingleTapModeTest, HeldSecondPressBecomesTapAndDrag) {
  EXPECT_TRUE(TapAt(100, 100).empty());
  Press(0, 101, 100);
  // The press frame counts as 0 ms, so four steps reach 150 ms and the fifth reaches 200 ms, the
  // first one past the drag time of 160 ms.
  EXPECT_TRUE(Steps(4).empty());  // the press frame and 150 ms held: not past the drag time
  const auto& events = Step();    // 200 ms
  // The double tap raises the first press's tap; the drag it appends runs
  // later in the same pass.
  ASSERT_EQ(Kinds(events), (KindList{kGestureTap, kGestureDragStart}));
  EXPECT_EQ(events[0].At("tapcount"), 1.0);
  // The tap is the one from the first press at 100, but it reports where the second press is.
  EXPECT_EQ(events[0].At("rawposX"), 101.0);
}

TEST_F(GestureRecognitionTest, HoldingStillPastTheDragTimeStartsADrag) {
  Press(0, 100, 100);
  EXPECT_TRUE(Steps(4).empty());  // 150 ms since the touch began
  const std::vector<LoggedEvent> start = Step();
  ASSERT_EQ(Kinds(start), (KindList{kGestureDragStart}));
  EXPECT_EQ(start[0].At("rawposX"), 100.0);
  // Holding starts the drag without any movement, so its differences are zero.
  EXPECT_EQ(start[0].At("rawdiffX"), 0.0);
  EXPECT_EQ(start[0].At("rawdiffY"), 0.0);
  EXPECT_TRUE(Step().empty());  // held still: no dragging
  Move(0, 110, 95);
  const std::vector<LoggedEvent> moved = Step();
  ASSERT_EQ(Kinds(moved), (KindList{kGestureDragging}));
  EXPECT_EQ(moved[0].At("rawdiffX"), 10.0);
  EXPECT_EQ(moved[0].At("rawdiffY"), -5.0);
  // The start position stays that of the press while the differences count from the frame before.
  EXPECT_EQ(moved[0].At("rawstartposX"), 100.0);
  // The contact rests for a frame before the release. Its last speed is therefore zero, and the
  // drag ends without a flick.
  EXPECT_TRUE(Step().empty());
  Release(0);
  const auto& end = Step();
  ASSERT_EQ(Kinds(end), (KindList{kGestureDragEnd}));
  EXPECT_EQ(end[0].At("isflick"), 0.0);
  EXPECT_EQ(end[0].At("rawposX"), 110.0);
}

TEST_F(GestureRecognitionTest, MovingFartherThanTheDragDistanceInOneFrameStartsADrag) {
  struct Case {
    int32_t dx;
    bool drag;
  } cases[] = {{9, false}, {10, true}, {-10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    Gesture_Reset();
    // The reset clears the gesture state, so gestures have to be switched on again for each case.
    UseGestures();
    Press(0, 100, 100);
    Step();
    Move(0, 100 + c.dx, 100);
    const auto& events = Step();
    EXPECT_EQ(Kinds(events), c.drag ? KindList{kGestureDragStart} : KindList{});
    if (c.drag) {
      EXPECT_EQ(events[0].At("rawposX"), 100.0);  // at the start position
    }
    // The contact has to be up before the next case presses the same device again.
    Release(0);
    Step();
  }
}

TEST_F(GestureRecognitionTest, FlickOnlyAboveTheFlickSpeed) {
  // 125 ms frames: the last held frame's movement dx over 0.125 s is 8 dx
  // pixels per second; 2 inches per second are 192 pixels per second.
  struct Case {
    int32_t dx;
    // 24 pixels are 0.25 inch, and over 0.125 s that is exactly 2 inches per second, which is not
    // above the limit. 25 pixels give 200 pixels per second and pass.
    bool flick;
  } cases[] = {{24, false}, {25, true}, {-25, true}, {0, false}};
  constexpr int64_t kSlow = 125000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    Gesture_Reset();
    UseGestures();
    Press(0, 200, 100);
    Step(kSlow);
    Step(kSlow);
    // The three steps see the contact at 0, 125 and 250 ms, and the third is the first past the
    // drag time. The drag thus runs before the move, and the move is left to set the speed alone.
    ASSERT_EQ(Kinds(Step(kSlow)), (KindList{kGestureDragStart}));
    Move(0, 200 + c.dx, 100);
    Step(kSlow);
    Release(0);
    const auto& events = Step(kSlow);
    ASSERT_EQ(Kinds(events), c.flick ? (KindList{kGestureDragEnd, kGestureFlick}) : KindList{kGestureDragEnd});
    EXPECT_EQ(events[0].At("isflick"), c.flick ? 1.0 : 0.0);
    if (c.flick) {
      // The flick reports the last held position, where the contact was let go.
      EXPECT_EQ(events[1].At("rawposX"), 200.0 + c.dx);
    }
  }
}

TEST_F(GestureRecognitionTest, TrackKeepsTheNewest63Samples) {
  Press(0, 5, 5);
  for (int32_t i = 0; i < 70; ++i) {
    // The first move keeps the contact at 5, so the 70 steps record x from 5 to 74, one pixel
    // apart.
    Move(0, 5 + i, 5);
    Step();
  }
  ASSERT_EQ(Gesture_Tracks().size(), 1u);
  const TouchTrack* track = Gesture_Tracks()[0].get();
  EXPECT_EQ(track->Count(), 63);
  const TouchSample* s = TouchTrack_Latest(track);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, 5 + 69);
  EXPECT_EQ(s->time, 70 * kFrame);
  EXPECT_NEAR(s->velocity_x, (1.0 / 96.0) / 0.05, 1e-5);  // one pixel a frame
  // Starts at 1 because the latest sample is already in hand; the walk back ends when there is no
  // earlier sample kept.
  int32_t walked = 1;
  const TouchSample* oldest = s;
  while (const TouchSample* before = TouchTrack_Previous(track, oldest)) {
    oldest = before;
    ++walked;
  }
  EXPECT_EQ(walked, 63);
  // 70 samples less the 63 kept leaves 7 dropped, so the oldest one left is that of i = 7, at x =
  // 12.
  EXPECT_EQ(oldest->x, 5 + 7);
  // The start sample is the first one ever, not the oldest kept.
  EXPECT_EQ(track->start.x, 5);
  Release(0);
  Step();
  EXPECT_TRUE(Gesture_Tracks()[0]->ended);  // kept for the frame it ended in
  Step();
  EXPECT_TRUE(Gesture_Tracks().empty());
}

TEST(GestureDistanceTest, InchesAtNinetySixPixelsPerInch) {
  struct Case {
    int32_t dx, dy;
    float inches;
  } cases[] = {{0, 0, 0.0f}, {96, 0, 1.0f}, {0, -192, 2.0f}, {288, 384, 5.0f}, {-48, 0, 0.5f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Gesture_DistanceInches(c.dx, c.dy), c.inches) << c.dx << "," << c.dy;
  }
}

// ---- Two contacts -------------------------------------------------------------------

std::vector<LoggedEvent> OfKinds(const std::vector<LoggedEvent>& events, int32_t first, int32_t last) {
  std::vector<LoggedEvent> out;
  for (const LoggedEvent& e : events) {
    if (e.kind >= first && e.kind <= last) out.push_back(e);
  }
  return out;
}

TEST_F(GestureRecognitionTest, OneContactStillAndTheOtherMovingTowardsItPinches) {
  Press(0, 100, 100);
  Press(1, 300, 100);
  Step();
  Move(1, 280, 100);
  EXPECT_TRUE(OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd).empty());  // detected, starts next frame
  const auto start = OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd);
  ASSERT_EQ(Kinds(start), (KindList{kGesturePinchStart}));
  // Halfway between the contacts at 100 and 280.
  EXPECT_EQ(start[0].At("rawmidpointX"), 190.0);
  EXPECT_EQ(start[0].At("rawposX2"), 280.0);
  EXPECT_EQ(start[0].At("touch1"), 0.0);
  EXPECT_EQ(start[0].At("touch2"), 1.0);
  EXPECT_EQ(start[0].At("relativescale"), 1.0);

  // The contacts are now 140 pixels apart, after 180 when the pinch started. Both scales agree,
  // because this is the first change since the start.
  Move(1, 240, 100);
  const auto in = OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd);
  ASSERT_EQ(Kinds(in), (KindList{kGesturePinchIn}));
  EXPECT_NEAR(in[0].At("relativescale"), 140.0 / 180.0, 1e-5);
  EXPECT_NEAR(in[0].At("absolutescale"), 140.0 / 180.0, 1e-5);
  EXPECT_TRUE(OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd).empty());  // nobody moved

  // The distance grows from 140 to 280. The relative scale is taken from the last distance, which
  // gives 2, and the absolute one from the distance at the start, 280 / 180, not from the 200
  // pixels of the first press.
  Move(1, 380, 100);
  const auto out = OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd);
  ASSERT_EQ(Kinds(out), (KindList{kGesturePinchOut}));
  EXPECT_NEAR(out[0].At("relativescale"), 280.0 / 140.0, 1e-5);
  EXPECT_NEAR(out[0].At("absolutescale"), 280.0 / 180.0, 1e-5);

  Release(1);
  const auto end = OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd);
  ASSERT_EQ(Kinds(end), (KindList{kGesturePinchEnd}));
  EXPECT_EQ(end[0].At("touch2"), 1.0);  // the ended track is still listed
  // The recognizer is gone in the same step that raises the end event.
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerPinch), 0);
}

TEST_F(GestureRecognitionTest, AContactInAPinchStartsNoSecondPinchWithAThirdContact) {
  Press(0, 100, 100);
  Press(1, 300, 100);
  Press(2, 400, 100);
  Step();
  // Contact 1 closes in on 0 and moves away from 2: both pairs would pinch.
  Move(1, 280, 100);
  Step();
  // The search below dereferences its result without a test, so the test has to stop here if there
  // is no pinch.
  ASSERT_EQ(CountKind(Gesture_Recognizers(), kRecognizerPinch), 1);
  const auto* pinch = static_cast<const TwoTouchRecognizer*>(
      std::find_if(Gesture_Recognizers().begin(), Gesture_Recognizers().end(),
                   [](const auto& r) { return r->kind == kRecognizerPinch; })
          ->get());
  EXPECT_TRUE(pinch->IsDevice(0));
  EXPECT_TRUE(pinch->IsDevice(1));
  EXPECT_FALSE(pinch->IsDevice(2));
}

// Both contacts move 20 pixels a frame, far enough to count as movement, but they stay 200 pixels
// apart. Movement alone must not be taken for a pinch.
TEST_F(GestureRecognitionTest, ContactsMovingTheSameWayDoNotPinch) {
  Press(0, 100, 100);
  Press(1, 300, 100);
  Step();
  for (int32_t i = 1; i <= 5; ++i) {
    Move(0, 100 + 20 * i, 100);
    Move(1, 300 + 20 * i, 100);
    EXPECT_TRUE(OfKinds(Step(), kGesturePinchStart, kGesturePinchEnd).empty());
  }
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerPinch), 0);
}

class RotationTest : public GestureRecognitionTest {
 protected:
  // The first angle starts the clock, so five angles are needed to cover the whole time and four
  // cover just 120 ms.
  static constexpr int64_t kRotateFrame = 40000;  // 4 frames make the 160 ms rotate time
  static constexpr int32_t kCx = 400, kCy = 400, kRadius = 200;

  // Device 1 on a circle round device 0, at `degrees` from the +y axis.
  void Orbit(double degrees) {
    // Measured from the +y axis, the sine goes to x and the cosine to y: 0 degrees is (400, 600)
    // and 90 degrees is (600, 400). The positions are rounded to whole pixels, and at this radius
    // one pixel is about 0.29 degrees.
    const double r = degrees * 3.14159265358979 / 180.0;
    Move(1, kCx + static_cast<int32_t>(std::lround(kRadius * std::sin(r))),
         kCy + static_cast<int32_t>(std::lround(kRadius * std::cos(r))));
  }
  // Both contacts down with device 1 at the first angle, then one frame per
  // further angle.
  std::vector<LoggedEvent> Turn(const std::vector<double>& angles) {
    std::vector<LoggedEvent> all;
    for (size_t i = 0; i < angles.size(); ++i) {
      if (i == 0) {
        Press(0, kCx, kCy);
        // The position given here does not matter. Orbit moves the contact to the first angle
        // before the step sees it.
        Press(1, 0, 0);
      }
      Orbit(angles[i]);
      const auto& events = Step(kRotateFrame);
      all.insert(all.end(), events.begin(), events.end());
    }
    return all;
  }
};

TEST_F(RotationTest, DetectedOnlyForATurnInOneDirectionOverTheWholeRotateTime) {
  struct Case {
    std::vector<double> angles;  // one frame each, 40 ms apart
    bool rotation;
  } cases[] = {
      {{0, 2, 4, 6, 8}, true},
      {{0, -2, -4, -6, -8}, true},
      {{350, 352, 354, 356, 358}, true},
      {{0, 1, 2, 3, 4}, false},     // not more than 5 degrees
      {{0, 3, 6, 9}, false},        // held for only 120 ms
      {{0, 4, 8, 4, 0}, false},     // there and back again
      {{0, 6, 6, 6, 3}, false},     // the turn back ends the walk: 3 degrees
  };
  for (const Case& c : cases) {
    // The trace reads four angles, so a case needs at least that many.
    SCOPED_TRACE(testing::Message() << "first angles " << c.angles[0] << ", " << c.angles[1] << ", " << c.angles[2]
                                    << ", " << c.angles[3] << " of " << c.angles.size());
    Gesture_Reset();
    UseGestures();
    Turn(c.angles);
    EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerRotate), c.rotation ? 1 : 0);
    // Both contacts are lifted and their tracks left to run out, since the next Turn presses the
    // same two devices again.
    Release(0);
    Release(1);
    Steps(2, kRotateFrame);
  }
}

TEST_F(RotationTest, TurningAcrossTheZeroAngleAddsSmallSteps) {
  struct Case {
    double first;
    double step;
  } cases[] = {{21, -3}, {-21, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Gesture_Reset();
    UseGestures();
    std::vector<double> angles;
    for (int32_t i = 0; i < 10; ++i) angles.push_back(c.first + c.step * i);  // ends 6 past zero
    const auto events = OfKinds(Turn(angles), kGestureRotateStart, kGestureRotateEnd);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, kGestureRotateStart);
    // The pivot is the middle between the two contacts, not the contact that stays still.
    EXPECT_EQ(events[0].At("rawpivotX"), (kCx + events[0].At("rawposX2")) / 2.0);
    double sum = 0.0;
    int32_t rotating = 0;
    for (size_t i = 1; i < events.size(); ++i) {
      ASSERT_EQ(events[i].kind, kGestureRotating);
      const double relative = events[i].At("relativeangle");
      // The wide tolerance allows for the positions being rounded to whole pixels.
      EXPECT_NEAR(relative, c.step, 0.5);
      sum += relative;
      // The absolute angle is the sum of the steps since the rotation started; the turn needed to
      // detect it is not part of it.
      EXPECT_NEAR(events[i].At("absoluteangle"), sum, 1e-3);
      ++rotating;
    }
    EXPECT_GE(rotating, 3);  // at least the steps to and past zero
    Release(1);
    const auto end = OfKinds(Step(kRotateFrame), kGestureRotateStart, kGestureRotateEnd);
    ASSERT_EQ(Kinds(end), (KindList{kGestureRotateEnd}));
    // Ending adds no turn of its own: the relative angle is 0 and the absolute one keeps the last
    // sum.
    EXPECT_EQ(end[0].At("relativeangle"), 0.0);
    EXPECT_NEAR(end[0].At("absoluteangle"), sum, 1e-3);
    Release(0);
    Steps(2, kRotateFrame);
  }
}

TEST_F(RotationTest, PinchAndRotationRunOnTheSamePair) {
  // Device 1 turns and closes in at once.
  Press(0, kCx, kCy);
  Press(1, kCx, kCy + 300);
  Step(kRotateFrame);
  for (int32_t i = 1; i <= 6; ++i) {
    const double r = (3.0 * i) * 3.14159265358979 / 180.0;
    // Each frame adds 3 degrees and takes 30 pixels off the distance, so after six frames the
    // contact has turned 18 degrees and come in from 300 to 120 pixels. That is past the limits of
    // both gestures, and neither keeps the other from starting.
    const double radius = 300.0 - 30.0 * i;
    Move(1, kCx + static_cast<int32_t>(std::lround(radius * std::sin(r))),
         kCy + static_cast<int32_t>(std::lround(radius * std::cos(r))));
    Step(kRotateFrame);
  }
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerPinch), 1);
  EXPECT_EQ(CountKind(Gesture_Recognizers(), kRecognizerRotate), 1);
  // Each contact's own single-touch recognizer runs beside them.
  EXPECT_TRUE(std::any_of(Gesture_Recognizers().begin(), Gesture_Recognizers().end(),
                          [](const auto& r) { return r->TouchCount() == 1 && r->IsDevice(1); }));
}

}  // namespace
}  // namespace gesture_test
