// The animation state: what the listener hears and in which order, event
// keys, mixing, the empty animation, clearing, time scale, track end, two
// tracks, and deltas that must not break it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>

#include "animation_fixtures.h"

namespace skeleton_test {
namespace {

// Indexed by the numeric value of skel::EventType, so the order must match that enum, and a new
// enumerator needs a name here or listen() would read past the end.
const char* const kTypeNames[] = {"start", "interrupt", "end", "complete", "dispose", "event"};

// The listener's log, reached through the state's rendererObject. Each notification becomes one
// line, which lets a test compare kind, animation, event values and order all at once.
struct Heard {
  std::vector<std::string> lines;
  // Called from the listener: a reaction to one kind of notification.
  std::function<void(skel::AnimationState&, skel::EventType, skel::TrackEntry&)> react;
};

// Being a plain function, it can capture nothing and finds the test's log through rendererObject.
// Only event keys come with an event, and they add its name, int, float and string: "event events
// hit 1 0.5 thüd". With an empty string the line ends in a space, as in "event events step 0 0 ",
// and the expected lines have to keep it.
void listen(skel::AnimationState& state, skel::EventType type, skel::TrackEntry& entry, const skel::Event* event) {
  auto& heard = *static_cast<Heard*>(state.rendererObject);
  std::string line = std::string(kTypeNames[int(type)]) + " " + std::string(entry.animation->name());
  if (event) {
    line += " " + std::string(event->data->name) + " " + std::to_string(event->intValue) + " " +
            fmt(event->floatValue) + " " + std::string(event->stringValue);
  }
  heard.lines.push_back(line);
  // The line is stored before react runs, so whatever react sets off in the state is logged after
  // its cause.
  if (heard.react) heard.react(state, type, entry);
}

class AnimationStateTest : public SkeletonTest {
 protected:
  void SetUp() override {
    SkeletonTest::SetUp();
    // A failed assertion in SetUp makes the test framework skip the test body, so the dereferences
    // of fixture.data below and in the tests are reached only with data present.
    ASSERT_TRUE(fixture.data);
    skeleton.reset(skel::Skeleton::create(*fixture.data));
    stateData = std::make_unique<skel::AnimationStateData>(*fixture.data);
    state = std::make_unique<skel::AnimationState>(*stateData);
    state->listener = &listen;
    // listen() casts this pointer back to Heard without a check, so it must be set whenever listen
    // is the listener.
    state->rendererObject = &heard;
  }
  void TearDown() override {
    // Destroying the state still notifies the listener about its entries. heard is declared after
    // state and would be destroyed before it, so the state has to go here, while the log still
    // exists.
    state.reset();
    SkeletonTest::TearDown();
  }
  // The returned entry belongs to the state. A test may use the pointer until that entry is
  // disposed, not after.
  skel::TrackEntry* set(int track, const char* name, bool loop = true) {
    return state->setAnimation(track, &fixture.animation(name), loop);
  }
  // Not a plain getter: it applies the state, so it can fire events and completes. The result
  // includes the setup rotation of 10, so "turn" at 0.5 gives 10 + 45 = 55.
  float spin() {
    state->apply(*skeleton);
    return skeleton->findBone("spin")->rotation;
  }
  // Leaves the log empty, so the next expectation sees only what was heard since this call.
  std::vector<std::string> take() { return std::exchange(heard.lines, {}); }

  // Declared first and so destroyed last: the skeleton, the mix table and the state's entries all
  // refer to its data.
  Animated fixture;
  SkeletonPtr skeleton;
  std::unique_ptr<skel::AnimationStateData> stateData;
  std::unique_ptr<skel::AnimationState> state;
  Heard heard;
};

using Lines = std::vector<std::string>;

// A step of a script: set (track, animation, loop), update (seconds), apply,
// clear (track), and what the listener hears in that step.
struct Step {
  // value means seconds for 'u' and the track end for 'e', and the other steps ignore it.
  // animation is read only by 's' and 'S', so it may be null elsewhere.
  char op;  // 's' set, 'S' set without loop, 'u' update, 'a' apply, 'c' clear, 'e' track end of track 0
  int track;
  const char* animation;
  float value;
  Lines heard;
};

TEST_F(AnimationStateTest, ListenerHearsEachChangeInOrder) {
  struct Script {
    const char* name;
    float defaultMix;
    std::vector<Step> steps;
  };
  // With no mix the replaced entry still lives until the next update, which is why "end turn" is
  // heard there and not at the switch. In the large step, 10.6 s passes ten loop ends of a 1 s
  // animation but is heard as one wrap: the keys up to 1.0, one complete, then the keys up to 0.6.
  // Keys at the same time fire in file order, and one at the very end comes before complete.
  const Script scripts[] = {
      {"an unmixed switch",
       0,
       {{'s', 0, "turn", 0, {"start turn"}},
        {'s', 0, "left", 0, {"interrupt turn", "start left"}},
        {'u', 0, nullptr, 0.1f, {"end turn", "dispose turn"}},
        {'c', 0, nullptr, 0, {"end left", "dispose left"}},
        {'c', 0, nullptr, 0, {}}}},
      {"a mix ends after its duration",
       0.5f,
       {{'s', 0, "turn", 0, {"start turn"}},
        {'s', 0, "left", 0, {"interrupt turn", "start left"}},
        {'u', 0, nullptr, 0.3f, {}},
        {'u', 0, nullptr, 0.3f, {"end turn", "dispose turn"}}}},
      {"clearing a chain, newest first",
       1,
       {{'s', 0, "turn", 0, {"start turn"}},
        {'s', 0, "left", 0, {"interrupt turn", "start left"}},
        {'s', 0, "right", 0, {"interrupt left", "start right"}},
        {'c', 0, nullptr, 0, {"end right", "dispose right", "end left", "dispose left", "end turn", "dispose turn"}}}},
      {"complete once per loop, keys in order",
       0,
       {{'s', 0, "events", 0, {"start events"}},
        {'a', 0, nullptr, 0, {}},
        {'u', 0, nullptr, 0.5f, {}},
        {'a',
         0,
         nullptr,
         0,
         {"event events hit 1 0.5 thüd", "event events step 7 2.5 left", "event events hit 1 0.5 again"}},
        {'a', 0, nullptr, 0, {}},  // time did not advance
        {'u', 0, nullptr, 0.5f, {}},
        {'a', 0, nullptr, 0, {"event events step 0 0 ", "complete events"}},
        {'u', 0, nullptr, 0.3f, {}},
        {'a', 0, nullptr, 0, {"event events hit 1 0.5 thüd"}},
        {'u', 0, nullptr, 1, {}},
        {'a',
         0,
         nullptr,
         0,
         {"event events step 7 2.5 left", "event events hit 1 0.5 again", "event events step 0 0 ", "complete events",
          "event events hit 1 0.5 thüd"}}}},
      {"a large step wraps once",
       0,
       {{'s', 0, "events", 0, {"start events"}},
        {'a', 0, nullptr, 0, {}},
        {'u', 0, nullptr, 10.6f, {}},
        {'a',
         0,
         nullptr,
         0,
         {"event events hit 1 0.5 thüd", "event events step 7 2.5 left", "event events hit 1 0.5 again",
          "event events step 0 0 ", "complete events", "event events hit 1 0.5 thüd", "event events step 7 2.5 left",
          "event events hit 1 0.5 again"}}}},
      {"complete once without loop",
       0,
       {{'S', 0, "events", 0, {"start events"}},
        {'u', 0, nullptr, 0.75f, {}},
        {'a',
         0,
         nullptr,
         0,
         {"event events hit 1 0.5 thüd", "event events step 7 2.5 left", "event events hit 1 0.5 again"}},
        {'u', 0, nullptr, 5, {}},
        {'a', 0, nullptr, 0, {"event events step 0 0 ", "complete events"}},
        {'u', 0, nullptr, 5, {}},
        {'a', 0, nullptr, 0, {}}}},
      {"keys of an entry mixing out do not fire",
       1,
       {{'s', 0, "events", 0, {"start events"}},
        {'s', 0, "turn", 0, {"interrupt events", "start turn"}},
        {'u', 0, nullptr, 0.6f, {}},
        {'a', 0, nullptr, 0, {}}}},
      {"track end clears the track",
       0,
       {{'s', 0, "turn", 0, {"start turn"}},
        {'e', 0, nullptr, 0.5f, {}},
        {'u', 0, nullptr, 0.4f, {}},
        {'u', 0, nullptr, 0.2f, {"end turn", "dispose turn"}}}},
      {"the empty animation and a second track",
       0,
       {{'s', 1, "turn", 0, {"start turn"}},
        {'S', 0, "<empty>", 0, {"start <empty>"}},
        {'a', 0, nullptr, 0, {"complete <empty>"}},
        {'c', 1, nullptr, 0, {"end turn", "dispose turn"}}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // All scripts share one state. Clearing ends the entries the previous script left behind, and
    // take() must follow it to drop the lines that causes.
    state->clearTracks();
    take();
    // Set before the steps run, because an entry gets its mix duration when it is set on the
    // track.
    stateData->defaultMix = script.defaultMix;
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      switch (step.op) {
        case 's':
        case 'S': {
          // The empty animation is not part of the fixture's data, so looking it up by name would
          // record a failure. The string_view makes this a comparison of text, not of pointers.
          const skel::Animation* a = std::string_view(step.animation) == "<empty>" ? &skel::Animation::empty()
                                                                                   : &fixture.animation(step.animation);
          ASSERT_TRUE(state->setAnimation(step.track, a, step.op == 's'));
          break;
        }
        case 'u': state->update(step.value); break;
        case 'a': state->apply(*skeleton); break;
        case 'c': state->clearTrack(step.track); break;
        // Needs an entry on track 0. With the end at 0.5, the update to 0.4 keeps the track and
        // the one to 0.6 clears it.
        case 'e': state->getCurrent(0)->trackEnd = step.value; break;
      }
      // The log is taken after every step, also when nothing is expected, so a stray notification
      // fails at the step that caused it.
      EXPECT_EQ(take(), step.heard) << "step " << i;
    }
  }
}

TEST_F(AnimationStateTest, ListenerMayChangeTheStateItHears) {
  // Reacts only to "turn", so the looping "left" it sets cannot trigger it again. The call happens
  // inside apply(), while the state is still working on the entry being replaced.
  heard.react = [&](skel::AnimationState& s, skel::EventType type, skel::TrackEntry& entry) {
    if (type == skel::EventType::Complete && entry.animation->name() == "turn")
      s.setAnimation(0, &fixture.animation("left"), true);
  };
  set(0, "turn", false);
  state->update(1);
  state->apply(*skeleton);
  EXPECT_EQ(take(), (Lines{"start turn", "complete turn", "interrupt turn", "start left"}));
  EXPECT_EQ(state->getCurrent(0)->animation, &fixture.animation("left"));
  // The entry replaced from within its own notification lives on until this update, as after any
  // unmixed switch.
  state->update(0.1f);
  EXPECT_EQ(take(), (Lines{"end turn", "dispose turn"}));
}

TEST_F(AnimationStateTest, MixIsHalfwayAtHalfItsDuration) {
  // A mix belongs to one direction: left to turn takes 1 s, while turn to left has no entry and
  // falls back to the default of 0.
  stateData->setMix(&fixture.animation("left"), &fixture.animation("turn"), 1);
  EXPECT_FLOAT_EQ(stateData->getMix(&fixture.animation("left"), &fixture.animation("turn")), 1);
  EXPECT_FLOAT_EQ(stateData->getMix(&fixture.animation("turn"), &fixture.animation("left")), 0);
  skel::TrackEntry* left = set(0, "left");
  EXPECT_FLOAT_EQ(spin(), 170);
  skel::TrackEntry* turn = set(0, "turn", false);
  EXPECT_EQ(turn->mixingFrom, left);
  EXPECT_FLOAT_EQ(turn->mixDuration, 1);
  EXPECT_FLOAT_EQ(turn->mixTime, 0);
  state->update(0.5f);
  EXPECT_FLOAT_EQ(turn->mixTime, 0.5f);
  // The turn at 0.5 is at 55; left holds its 170 under it (no dip toward
  // the setup 10): half way is 112.5.
  EXPECT_FLOAT_EQ(spin(), 112.5f);
  // The mix time reaches its duration of 1, so left is released and only turn counts: 10 + 90 =
  // 100. The left pointer must not be used from here on.
  state->update(0.5f);
  EXPECT_EQ(turn->mixingFrom, nullptr);
  EXPECT_FLOAT_EQ(spin(), 100);
}

TEST_F(AnimationStateTest, UnmixedSwitchChangesThePoseAtOnce) {
  set(0, "left");
  EXPECT_FLOAT_EQ(spin(), 170);
  set(0, "turn");
  // "turn" starts at 0, so the pose jumps from 170 to the setup 10 with nothing of "left" left in
  // it.
  EXPECT_FLOAT_EQ(spin(), 10);
  state->update(0.5f);
  EXPECT_FLOAT_EQ(spin(), 55);
}

TEST_F(AnimationStateTest, ChainOfThreeMixes) {
  stateData->defaultMix = 1;
  skel::TrackEntry* left = set(0, "left");
  state->apply(*skeleton);
  skel::TrackEntry* turn = set(0, "turn");
  state->update(0.5f);
  skel::TrackEntry* right = set(0, "right");
  state->update(0.25f);
  ASSERT_EQ(right->mixingFrom, turn);
  ASSERT_EQ(turn->mixingFrom, left);
  // left 170 held in full; turn (at 0.75: 77.5) over it at 0.75; right
  // (-170) over that at 0.25, each the short way.
  float underTurn = 170 + (77.5f - 170) * 0.75f;
  // In numbers: underTurn is 170 - 92.5 * 0.75 = 100.625. From there to -170 is -270.625, which
  // wraps to 89.375, and a quarter of that gives 122.96875.
  float expected = underTurn + skel::wrapDegrees(-170 - underTurn) * 0.25f;
  EXPECT_NEAR(spin(), expected, 1e-3);
  take();
  // turn's mix time gets to 1.05 while right's is only 0.55, so the oldest entry leaves from the
  // bottom of the chain and the mix above it goes on.
  state->update(0.3f);  // turn's mix ends: left goes
  EXPECT_EQ(take(), (Lines{"end left", "dispose left"}));
  EXPECT_EQ(turn->mixingFrom, nullptr);
  EXPECT_EQ(right->mixingFrom, turn);
  state->update(0.5f);  // right's mix ends
  EXPECT_EQ(take(), (Lines{"end turn", "dispose turn"}));
  EXPECT_FLOAT_EQ(spin(), -170);
}

// Animations set faster than their mixes end (mixes far longer than the
// time between the sets) keep at most kMaxMixingFrom entries under the
// current one: each set past that ends the oldest, heard as its end and
// dispose, instead of the chain (and every apply's work) growing with each
// set.
TEST_F(AnimationStateTest, MixingChainsSetFasterThanTheyMixStayBounded) {
  // Both directions are needed because the sets alternate. The 2000 steps cover about 33 s, so no
  // mix can end by itself and only the limit removes entries.
  stateData->setMix(&fixture.animation("left"), &fixture.animation("right"), 1e30f);
  stateData->setMix(&fixture.animation("right"), &fixture.animation("left"), 1e30f);
  constexpr int kSets = 2000;
  for (int i = 0; i < kSets; ++i) {
    set(0, i % 2 == 0 ? "left" : "right");
    state->update(1.0f / 60);
    state->apply(*skeleton);
  }
  int chain = 0;
  for (const skel::TrackEntry* e = state->getCurrent(0)->mixingFrom; e != nullptr; e = e->mixingFrom) ++chain;
  EXPECT_EQ(chain, skel::AnimationState::kMaxMixingFrom);
  const Lines lines = take();
  const auto ended = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("end ", 0) == 0; });
  // Of all the entries set, one is current and kMaxMixingFrom are below it; each of the others
  // must have been ended exactly once.
  EXPECT_EQ(ended, kSets - 1 - skel::AnimationState::kMaxMixingFrom);
  // The mix weights are tiny here, about 1e-32 after one step, and must still give a finite
  // rotation.
  EXPECT_TRUE(std::isfinite(spin()));
}

TEST_F(AnimationStateTest, EmptyAnimationMixesOutToTheSetupPose) {
  stateData->defaultMix = 1;
  set(0, "left");
  set(1, "nudge");
  EXPECT_FLOAT_EQ(spin(), 170);
  // The empty animation keys nothing, so mixing to it fades the spin bone back to its setup
  // rotation. Track 1 moves another bone and does not disturb the result.
  skel::TrackEntry* empty = state->setAnimation(0, &skel::Animation::empty(), false);
  ASSERT_TRUE(empty);
  EXPECT_FLOAT_EQ(empty->mixDuration, 1);
  state->update(0.5f);
  EXPECT_FLOAT_EQ(spin(), 90);  // half way from 170 to the setup 10
  state->update(0.5f);
  EXPECT_FLOAT_EQ(spin(), 10);
  // The empty entry stays current after its mix has ended; the track is not cleared by itself.
  EXPECT_EQ(state->getCurrent(0), empty);
}

TEST_F(AnimationStateTest, ClearTrackReturnsItsPropertiesToSetup) {
  set(0, "turn");
  set(1, "nudge");
  state->update(0.5f);
  EXPECT_FLOAT_EQ(spin(), 55);
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->x, 15);
  state->clearTrack(0);
  EXPECT_EQ(state->getCurrent(0), nullptr);
  // The apply inside spin() is what brings the bone back to its setup rotation.
  EXPECT_FLOAT_EQ(spin(), 10);
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->x, 15);  // track 1 still keys it
  state->clearTrack(1);
  state->apply(*skeleton);
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->x, 15);  // upper tracks leave what they set
  // With both tracks cleared there is nothing left to apply, and the return value says so.
  EXPECT_FALSE(state->apply(*skeleton));
}

TEST_F(AnimationStateTest, TimeScaleAndTrackEnd) {
  skel::TrackEntry* turn = set(0, "turn", false);
  turn->timeScale = 2;
  state->update(0.25f);
  EXPECT_FLOAT_EQ(turn->trackTime, 0.5f);
  EXPECT_FLOAT_EQ(spin(), 55);
  // Track time runs on to 0.5 + 2 = 2.5, but without loop the animation time stops at the duration
  // of 1.
  state->update(1);
  EXPECT_FLOAT_EQ(turn->animationTime(), 1);  // held at the end
  EXPECT_FLOAT_EQ(spin(), 100);
  turn->loop = true;
  turn->trackTime = 2.25f;
  EXPECT_FLOAT_EQ(turn->animationTime(), 0.25f);
  // The end is measured in track time, which the time scale doubles: 2.25 becomes 2.75 and stays
  // below 3, then 3.25 is past it and the track is cleared.
  turn->trackEnd = 3;
  state->update(0.25f);
  EXPECT_EQ(state->getCurrent(0), turn);
  state->update(0.25f);
  EXPECT_EQ(state->getCurrent(0), nullptr);
}

TEST_F(AnimationStateTest, SecondTrackAddsOrReplaces) {
  set(0, "move");
  skel::TrackEntry* nudge = set(1, "nudge");
  state->update(1);
  state->apply(*skeleton);
  // At 1 s "move" is half way to its key of 20, so track 0 alone gives 5 + 10 as well.
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->x, 15);  // replaced: setup 5 + 10
  nudge->additive = true;
  state->apply(*skeleton);
  // The second apply does not add to the first one's result: track 0 writes its 15 again before
  // the 10 goes on top.
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->x, 25);  // track 0's 15, plus 10
  // Before a key on the upper track the value below stays.
  EXPECT_FLOAT_EQ(skeleton->findBone("move")->y, -2);
  EXPECT_EQ(state->trackCount(), 2);
}

TEST_F(AnimationStateTest, BadDeltasAndZeroDurationsStaySound) {
  stateData->defaultMix = 0.5f;
  skel::TrackEntry* still = set(0, "still");
  set(0, "left");
  skel::TrackEntry* turn = set(1, "turn");
  turn->timeScale = 0;
  // FLT_MAX comes twice because adding it to itself overflows to infinity, so a track time that is
  // simply summed up would stop being finite. The final 0 checks that the state still works
  // afterwards.
  const float deltas[] = {-1,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e30f,
                          FLT_MAX,
                          FLT_MAX,
                          0};
  (void)still;
  for (float dt : deltas) {
    state->update(dt);
    state->apply(*skeleton);
    for (auto& b : skeleton->bones) {
      EXPECT_TRUE(std::isfinite(b->rotation)) << dt;
      EXPECT_TRUE(std::isfinite(b->x)) << dt;
    }
  }
  EXPECT_FLOAT_EQ(state->getCurrent(1)->trackTime, 0);        // time scale 0
  // "left" has a single key at 0, so its duration is 0, and looping it must not turn into a
  // remainder by zero, which is NaN.
  EXPECT_FLOAT_EQ(state->getCurrent(0)->animationTime(), 0);  // duration 0
  EXPECT_FLOAT_EQ(spin(), 10);                                // track 1's turn at its time 0 over track 0's left
  // Bad tracks and names.
  EXPECT_EQ(state->setAnimation(-1, &fixture.animation("turn"), true), nullptr);
  // Valid tracks run from 0 to kMaxTracks - 1, so the limit itself is refused.
  EXPECT_EQ(state->setAnimation(skel::AnimationState::kMaxTracks, &fixture.animation("turn"), true), nullptr);
  EXPECT_EQ(state->setAnimation(0, nullptr, true), nullptr);
  EXPECT_EQ(state->setAnimation(0, "nothing", true), nullptr);
  EXPECT_TRUE(state->setAnimation(0, "turn", true));
  // Clearing a track that does not exist is ignored.
  state->clearTrack(-3);
  state->clearTrack(999);
  EXPECT_EQ(state->getCurrent(999), nullptr);
  // A mix duration that is not a number ends at once.
  skel::TrackEntry* left = set(0, "left");
  // Comparisons with NaN are false, so a plain check of mix time against duration would never see
  // this mix finish.
  left->mixDuration = std::numeric_limits<float>::quiet_NaN();
  take();
  state->update(0.01f);
  EXPECT_EQ(left->mixingFrom, nullptr);
  // No update ran between the last two sets, so turn and the earlier left are both still below the
  // new entry. They end together, newest first.
  EXPECT_EQ(take(), (Lines{"end turn", "dispose turn", "end left", "dispose left"}));
}

TEST_F(AnimationStateTest, StateDataKeepsEveryMix) {
  EXPECT_TRUE(stateData->setMix("turn", "left", 0.25f));
  EXPECT_TRUE(stateData->setMix("left", "turn", 0.5f));
  // The pair keeps its first place in the list, so three distinct pairs remain and index 0 holds
  // 0.75. The unknown name below adds none, and the negative duration is stored as 0.
  EXPECT_TRUE(stateData->setMix("turn", "left", 0.75f));  // overwritten in place
  EXPECT_FALSE(stateData->setMix("turn", "nothing", 1));
  stateData->setMix(&fixture.animation("turn"), &fixture.animation("right"), -4);
  ASSERT_EQ(stateData->mixes().size(), 3u);
  EXPECT_EQ(stateData->mixes()[0].from, &fixture.animation("turn"));
  EXPECT_FLOAT_EQ(stateData->mixes()[0].duration, 0.75f);
  EXPECT_FLOAT_EQ(stateData->mixes()[2].duration, 0);
  stateData->defaultMix = 0.1f;
  EXPECT_FLOAT_EQ(stateData->getMix(&fixture.animation("right"), &skel::Animation::empty()), 0.1f);
}

// The hooks are plain functions without a context argument, so the count has to be a global.
long g_allocations = 0;
void* countingAllocate(size_t size, const char*, int) {
  ++g_allocations;
  return std::malloc(size);
}
// Growing an existing block counts too; otherwise a buffer that gets larger during playback would
// go unnoticed.
void* countingReallocate(void* block, size_t size) {
  ++g_allocations;
  return std::realloc(block, size);
}

TEST_F(AnimationStateTest, PlayingAllocatesNothingOnceSetUp) {
  // The test plays about 10 s, far less than this mix, so the mixing path runs in every counted
  // frame.
  stateData->defaultMix = 100;
  set(0, "turn");
  set(0, "move");  // mixing all along
  set(1, "events");
  // One full step before counting lets buffers that are made on first use be allocated.
  state->update(0.01f);
  state->apply(*skeleton);
  skel::AllocatorHooks saved = skel::allocatorHooks();
  skel::setAllocatorHooks({&countingAllocate, nullptr, &countingReallocate});
  g_allocations = 0;
  for (int i = 0; i < 300; ++i) {  // loops and events on the way
    state->update(1.0f / 30);
    state->apply(*skeleton);
  }
  long counted = g_allocations;
  // The old hooks go back before the expectations, so a failure cannot leave the counting hooks in
  // place for later tests.
  skel::setAllocatorHooks(saved);
  EXPECT_EQ(counted, 0);
  // Shows that the loops and events really ran. The log's own strings use the standard allocator
  // and are not in the count.
  EXPECT_GT(heard.lines.size(), 10u);
}

TEST_F(AnimationStateTest, DestroyingTheStateDisposesItsEntries) {
  stateData->defaultMix = 1;
  set(0, "turn");
  set(0, "left");
  set(2, "right");
  take();
  state.reset();
  // Destruction sends dispose without end, track by track from the lowest, and the newest entry of
  // a mix first. The unused track 1 is skipped.
  EXPECT_EQ(heard.lines, (Lines{"dispose left", "dispose turn", "dispose right"}));
}

}  // namespace
}  // namespace skeleton_test
