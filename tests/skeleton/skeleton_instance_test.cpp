// Skeleton states: the image index turned into animation time (wraps in the
// running direction, rewinds, jumps), the start rule with and without a
// mix, skins, the Other events 58 and 59 with their event_data map, bone
// maps, attachments and the hit tests against the bounding polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/frame_values.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite.h"
#include "skeleton/skeleton_text.h"
#include "sprite/sprite.h"
#include "support/room_support.h"
#include "value/convert.h"
#include "value/ref_string.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "skeleton/skeleton_sprite_fixture.h"

namespace skeleton_sprite_test {
namespace {

// The hero's data built straight from its texts (no pages).
std::unique_ptr<CSkeletonSprite> Hero() {
  std::string json = kHeroJson, atlas = kHeroAtlas;
  SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
  SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
  const uint8_t page[12] = {16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  auto s = std::make_unique<CSkeletonSprite>();
  EXPECT_TRUE(s->LoadFromData(reinterpret_cast<const uint8_t*>(json.data()), static_cast<uint32_t>(json.size()),
                              reinterpret_cast<const uint8_t*>(atlas.data()), static_cast<uint32_t>(atlas.size()),
                              page, 1, nullptr));
  return s;
}

class SkeletonStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hero_ = Hero();
    rate_.playbackSpeed = 30.0f;  // one frame is 1/30 s: each 1-second animation lasts 30 frames
    Skeleton_SetOwnerInstance(nullptr);
  }
  void TearDown() override {
    Skeleton_SetOwnerInstance(nullptr);
    hero_.reset();
    Skeleton_RemoveRuntimeHooks();
  }
  float TrackTime(const CSkeletonInstance& s) const { return s.State()->getCurrent(0)->trackTime; }
  bool Step(CSkeletonInstance& s, float frame) { return s.Update(frame, 0, 0, 1, 1, 0, nullptr, &rate_); }

  std::unique_ptr<CSkeletonSprite> hero_;
  CSprite rate_;
};

TEST_F(SkeletonStateTest, AStateStartsTheFirstAnimationWithTheDefaultSkin) {
  CSkeletonInstance s(hero_.get());
  ASSERT_NE(s.Skeleton(), nullptr);
  EXPECT_EQ(s.GetTrackAnimationName(0), "idle");
  EXPECT_EQ(s.GetSkinName(), "default");
  EXPECT_TRUE(s.IsTrackLooping(0));
  EXPECT_FALSE(s.IsTrackFinished(0));
  EXPECT_FLOAT_EQ(s.GetTrackDurationFrames(0, &rate_), 30.0f);
  EXPECT_EQ(s.GetTrackAnimationName(5), "");
  EXPECT_EQ(s.GetTrackFrame(-1), 0.0f);
}

TEST_F(SkeletonStateTest, FrameChangesBecomeAnimationTime) {
  struct Case {
    const char* what;
    std::vector<float> lead_in;  // frames applied before the change
    float from, to;
    float advanced;        // frames of time the change adds (negative: rewinds)
    int32_t direction;     // stored afterwards
  };
  const Case cases[] = {
      {"29 -> 1 running forward wraps forward by 2", {27, 28}, 29, 1, 2, 0},
      {"10 -> 5 from direction 0 rewinds 5", {}, 10, 5, -5, -1},
      {"10 -> 5 from direction -1 rewinds 5", {12, 11}, 10, 5, -5, -1},
      {"10 -> 5 from direction 1 is a wrap: 25 forward", {8, 9}, 10, 5, 25, -1},
      {"a jump over half the length stores direction 0", {1, 2}, 3, 20, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSkeletonInstance s(hero_.get());
    Step(s, 0);
    for (float f : c.lead_in) Step(s, f);
    Step(s, c.from);
    const float before = TrackTime(s);
    EXPECT_TRUE(Step(s, c.to));
    float got = (TrackTime(s) - before) * 30.0f;
    // A looping entry rewound below 0 wraps from its end.
    if (c.advanced < 0 && got > 0) got -= 30.0f;
    EXPECT_NEAR(got, c.advanced, 1e-3);
    EXPECT_EQ(s.Direction(), c.direction);
    EXPECT_EQ(s.LastFrame(), c.to);
  }
}

TEST_F(SkeletonStateTest, AnUnchangedUpdateAppliesNothingWithoutAnInstance) {
  CSkeletonInstance s(hero_.get());
  EXPECT_TRUE(Step(s, 3));
  EXPECT_FALSE(Step(s, 3));
  // A moved skeleton applies again.
  EXPECT_TRUE(s.Update(3, 5, 0, 1, 1, 0, nullptr, &rate_));
}

TEST_F(SkeletonStateTest, AnimationsSwitchAtOnceOrThroughTheirMix) {
  CSkeletonInstance s(hero_.get());
  Step(s, 4);
  EXPECT_FALSE(s.SetAnimation("walk", 0, true, nullptr));  // no mix: at once
  EXPECT_EQ(s.GetTrackAnimationName(0), "walk");
  EXPECT_EQ(s.State()->getCurrent(0)->mixDuration, 0.0f);
  EXPECT_EQ(s.LastFrame(), 0.0f);
  s.SetMix("walk", "idle", 0.25f);
  s.SetMix("walk", "nowhere", 1.0f);  // ignored
  EXPECT_TRUE(s.SetAnimation("idle", 0, true, nullptr));
  EXPECT_FLOAT_EQ(s.State()->getCurrent(0)->mixDuration, 0.25f);
  EXPECT_FALSE(s.SetAnimation("nowhere", 0, true, nullptr));
  EXPECT_EQ(s.GetTrackAnimationName(0), "idle");
  // Track frames follow the game speed.
  s.SetTrackFrame(0, 45);  // wraps into the 30 frames at 30 per second
  EXPECT_NEAR(s.GetTrackFrame(0), 15.0f, 1e-3);
}

TEST_F(SkeletonStateTest, ACopyTakesTheAnimationAttachmentsMixesAndPose) {
  CSkeletonInstance s(hero_.get());
  s.SetAnimation("walk", 0, true, nullptr);
  s.SetMix("walk", "idle", 0.25f);
  s.SetAttachment("body", nullptr);
  s.drawCollision = true;
  s.Update(7, 30, 40, 1, 1, 45, nullptr, &rate_);
  CSkeletonInstance copy(nullptr);
  copy.CopyFrom(s);
  EXPECT_EQ(copy.GetTrackAnimationName(0), "walk");
  EXPECT_EQ(copy.GetAttachment("body"), "red");  // an empty slot of the source is not copied as such
  EXPECT_EQ(copy.GetAttachment("arm"), "blue");
  EXPECT_TRUE(copy.drawCollision);
  EXPECT_EQ(copy.Skeleton()->x, 30);
  EXPECT_EQ(copy.Skeleton()->y, 40);
  EXPECT_EQ(copy.LastAngle(), 45);
  EXPECT_TRUE(copy.SetAnimation("idle", 0, true, nullptr));  // the mix came along
  EXPECT_EQ(copy.Direction(), 0);
}

TEST_F(SkeletonStateTest, SettingTheCurrentSkinAgainChangesNothing) {
  CSkeletonInstance s(hero_.get());
  ASSERT_TRUE(s.SetAttachment("body", nullptr));
  s.SetSkin("default");
  EXPECT_EQ(s.GetAttachment("body"), "");  // not back to the setup pose
  s.SetSkin("missing");                    // not found: the setup pose
  EXPECT_EQ(s.GetAttachment("body"), "red");
  EXPECT_FALSE(s.SetAttachment("nowhere", "red"));
  EXPECT_FALSE(s.SetAttachment("body", "no such attachment"));
  EXPECT_EQ(s.GetAttachment("body"), "red");
}

TEST_F(SkeletonStateTest, BoundsFollowThePoseAndTheAngle) {
  CSkeletonInstance s(hero_.get());
  s.Update(0, 100, 50, 1, 1, 0, nullptr, &rate_);
  float x0, y0, x1, y1;
  ASSERT_TRUE(s.GetBoundsBox(&x0, &y0, &x1, &y1));
  EXPECT_FLOAT_EQ(x0, 96);
  EXPECT_FLOAT_EQ(x1, 124);
  EXPECT_FLOAT_EQ(y0, 46);
  EXPECT_FLOAT_EQ(y1, 54);
  EXPECT_TRUE(s.CollidePoint(120, 50));
  EXPECT_FALSE(s.CollidePoint(130, 50));
  EXPECT_TRUE(s.CollideLine(110, 0, 110, 100));
  // A rectangle inside the polygon touches no edge; one around it does.
  EXPECT_FALSE(s.CollideRectangle(100, 48, 104, 52));
  EXPECT_TRUE(s.CollideRectangle(90, 40, 130, 60));
  EXPECT_TRUE(s.CollideEllipse(115, 45, 125, 55));
  EXPECT_FALSE(s.CollideEllipse(140, 45, 150, 55));
  // Turned 90 degrees: (1, 0) goes one unit up (y down), so the box now
  // stands above the skeleton.
  s.Update(0, 100, 50, 1, 1, 90, nullptr, &rate_);
  ASSERT_TRUE(s.GetBoundsBox(&x0, &y0, &x1, &y1));
  EXPECT_NEAR(x0, 96, 1e-3);
  EXPECT_NEAR(x1, 104, 1e-3);
  EXPECT_NEAR(y0, 26, 1e-3);
  EXPECT_NEAR(y1, 54, 1e-3);
  EXPECT_EQ(s.GetNumBounds(), 1);
  std::string name;
  std::vector<float> points;
  ASSERT_TRUE(s.GetBound(0, &name, &points));
  EXPECT_EQ(name, "hit");
  EXPECT_EQ(points.size(), 8u);
  EXPECT_FALSE(s.GetBound(99, &name, &points));
}


// An ellipse box with a NaN corner, or infinite corners whose centre is NaN,
// holds no point: nothing is tested and nothing collides. A box reaching
// far past the polygons is cut to theirs.
TEST_F(SkeletonStateTest, EllipsesOfUnboundedBoxesMeetOnlyWhatTheyHold) {
  CSkeletonInstance s(hero_.get());
  s.Update(0, 100, 50, 1, 1, 0, nullptr, &rate_);
  const float inf = HUGE_VALF;
  const struct {
    float x1, y1, x2, y2;
    bool hit;
  } cases[] = {
      {NAN, 45, 125, 55, false},   {115, NAN, 125, 55, false}, {115, 45, NAN, 55, false},
      {115, 45, 125, NAN, false},  {-inf, 45, inf, 55, false}, {115, -inf, 125, inf, false},
      {-inf, 45, 125, 55, false},  {-1e30f, -1e30f, 1e30f, 1e30f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2);
    EXPECT_EQ(s.CollideEllipse(c.x1, c.y1, c.x2, c.y2), c.hit);
  }
}
// The ellipse test as a walk of every integer point of the box: the points
// inside the ellipse, any inside a polygon.
bool EllipseByLattice(const CSkeletonInstance& s, float x1, float y1, float x2, float y2) {
  const skel::SkeletonBounds& b = *s.Bounds();
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  if (!(rx > 0) || !(ry > 0)) return false;
  const auto left = static_cast<int64_t>(std::max(std::min(x1, x2), b.minX));
  const auto right = static_cast<int64_t>(std::min(std::max(x1, x2), b.maxX));
  const auto top = static_cast<int64_t>(std::max(std::min(y1, y2), b.minY));
  const auto bottom = static_cast<int64_t>(std::min(std::max(y1, y2), b.maxY));
  for (int64_t j = top; j <= bottom; ++j)
    for (int64_t i = left; i <= right; ++i) {
      const float ex = (static_cast<float>(i) - cx) / rx, ey = (static_cast<float>(j) - cy) / ry;
      if (ex * ex + ey * ey <= 1 && s.CollidePoint(static_cast<float>(i), static_cast<float>(j))) return true;
    }
  return false;
}

// Ellipses over and around the hero in three poses meet its polygons at the
// integer points the walk of every point finds, no more and no fewer.
TEST_F(SkeletonStateTest, EllipsesMeetThePolygonsAtTheLatticePoints) {
  const struct {
    float xscale, yscale, angle;
  } poses[] = {{1, 1, 0}, {2, 2, 30}, {0.5f, 1.5f, 77}};
  int32_t hits = 0, misses = 0;
  for (const auto& pose : poses) {
    CSkeletonInstance s(hero_.get());
    s.Update(0, 100, 50, pose.xscale, pose.yscale, pose.angle, nullptr, &rate_);
    for (float x = 70; x < 140; x += 3.7f)
      for (float y = 20; y < 70; y += 2.9f)
        for (const float w : {0.5f, 3.0f, 9.3f, 25.0f})
          for (const float h : {0.5f, 4.0f, 11.0f}) {
            const bool expected = EllipseByLattice(s, x, y, x + w, y + h);
            ASSERT_EQ(s.CollideEllipse(x, y, x + w, y + h), expected)
                << x << " " << y << " " << w << " " << h << " pose " << pose.angle;
            ++(expected ? hits : misses);
          }
  }
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
}

// A skeleton scaled past any lattice a walk could cover: the test ends, and
// finds the polygons where they are (wide rows walked by runs, very tall
// boxes as regions).
TEST_F(SkeletonStateTest, EllipsesOfHugeSkeletonsAreAnsweredWithoutAWalk) {
  const struct {
    float xscale, yscale;
    float x1, y1, x2, y2;
    bool hit;
  } cases[] = {
      {1e6f, 1, -1e7f, -2, 1e7f, 2, true},                // a row of 28 million columns
      {1e6f, 1, 2.5e7f, -2, 2.6e7f, 2, false},            // beside its right end
      {1e6f, 1e6f, -1e7f, -1e7f, 1e7f, 1e7f, true},       // 8 million rows
      {1e6f, 1e6f, 3e7f, 0, 3.1e7f, 1e5f, false},         // right of it
      {1e6f, 1e6f, 2.4e7f - 10, -3e5f, 2.4e7f + 100, 3e5f, true},  // over its right edge only
      {1e30f, 1e30f, -1e38f, -1e38f, 1e38f, 1e38f, true},
      {1e30f, 1e30f, 1e36f, 1e36f, 2e36f, 2e36f, false},  // beyond its top right corner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xscale << " " << c.x1 << " " << c.y1);
    CSkeletonInstance s(hero_.get());
    s.Update(0, 0, 0, c.xscale, c.yscale, 0, nullptr, &rate_);
    EXPECT_EQ(s.CollideEllipse(c.x1, c.y1, c.x2, c.y2), c.hit);
  }
}

// A state given very many custom attachments finds each by name without
// walking the others (a loop making a hundred thousand of them ends), also
// after destructions have moved them about; a slot takes any of them.
TEST_F(SkeletonStateTest, VeryManyCustomAttachmentsAreFoundByName) {
  CSkeletonInstance s(hero_.get());
  constexpr int32_t kMany = 1 << 17;
  const float white[4] = {1, 1, 1, 1};
  auto name = [](int32_t i) { return "custom" + std::to_string(i); };
  for (int32_t i = 0; i < kMany; ++i)
    ASSERT_TRUE(s.CreateAttachment(name(i).c_str(), "page", -1, 8, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false));
  for (int32_t i = 0; i < kMany; i += 3) ASSERT_TRUE(s.DestroyAttachment(name(i).c_str()));
  for (const int32_t i : {0, 1, 2, 3, kMany / 2, kMany - 2, kMany - 1}) {
    SCOPED_TRACE(i);
    const bool kept = i % 3 != 0;
    EXPECT_EQ(s.HasCustomAttachment(name(i).c_str()), kept);
    EXPECT_EQ(s.DestroyAttachment(name(i).c_str()), kept);
    EXPECT_FALSE(s.HasCustomAttachment(name(i).c_str()));
  }
  // Replacing keeps one of the name; a slot shows it by name.
  ASSERT_TRUE(s.CreateAttachment(name(4).c_str(), "page", -1, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, true));
  EXPECT_TRUE(s.SetAttachment("body", name(4).c_str()));
  EXPECT_EQ(s.GetAttachment("body"), name(4));
  EXPECT_TRUE(s.DestroyAttachment(name(4).c_str()));
  EXPECT_EQ(s.GetAttachment("body"), "");
}

TEST_F(SkeletonStateTest, BoneMapsReadAndWriteThePose) {
  CSkeletonInstance s(hero_.get());
  s.Update(0, 100, 50, 1, 1, 0, nullptr, &rate_);
  const int32_t map = DS_CreateMap(0);
  auto real = [map](const char* key) {
    DsLockGuard guard;
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    const CDsMapEntry* e = DS_GetMap(map)->Find(&k);
    RValue_Free(&k);
    return e != nullptr ? RValue_ToReal(&e->value) : NAN;
  };
  auto has = [map](const char* key) {
    DsLockGuard guard;
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    const bool found = DS_GetMap(map)->Find(&k) != nullptr;
    RValue_Free(&k);
    return found;
  };
  ASSERT_TRUE(s.GetBoneState("arm", map, 0));
  EXPECT_DOUBLE_EQ(real("x"), 20);
  EXPECT_DOUBLE_EQ(real("worldX"), 120);
  EXPECT_TRUE(has("parent"));
  ASSERT_TRUE(s.GetBoneState("root", map, 0));
  EXPECT_FALSE(has("parent"));
  ASSERT_TRUE(s.GetBoneData("root", map));
  EXPECT_TRUE(has("parent"));  // the empty string for the root
  EXPECT_FALSE(s.GetBoneState("nobody", map, 0));
  // Only "x" changed: a local move.
  ASSERT_TRUE(s.GetBoneState("arm", map, 0));
  DS_MapAddReal(map, "unused", 0);
  {
    DsLockGuard guard;
    RValue k, v;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, "x");
    RValue_SetReal(&v, 30);
    DS_GetMap(map)->Replace(&k, &v);
    RValue_Free(&k);
  }
  ASSERT_TRUE(s.SetBoneState("arm", map, 0));
  EXPECT_FLOAT_EQ(s.Skeleton()->findBone("arm")->x, 30);
  // "worldX" moved by more than 0.01: the local "x" is ignored.
  {
    DsLockGuard guard;
    RValue k, v;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, "worldX");
    RValue_SetReal(&v, 140);
    DS_GetMap(map)->Replace(&k, &v);
    RValue_Free(&k);
  }
  ASSERT_TRUE(s.SetBoneState("arm", map, 0));
  EXPECT_FLOAT_EQ(s.Skeleton()->findBone("arm")->x, 40);
  // Bone data is shared by every state of the sprite.
  CSkeletonInstance other(hero_.get());
  {
    DsLockGuard guard;
    DS_GetMap(map)->Clear();
  }
  DS_MapAddReal(map, "length", 7);
  ASSERT_TRUE(s.SetBoneData("arm", map));
  EXPECT_FLOAT_EQ(other.Data()->findBone("arm")->length, 7);
  DS_DestroyMap(map);
}

// ---- the Other events -----------------------------------------------------------------

class SkeletonEventTest : public SkeletonStateTest {
 protected:
  void SetUp() override {
    SkeletonStateTest::SetUp();
    World_Reset();
    EventDispatch_Reset();
    room_.m_width = room_.m_height = 100;
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_hero");
  }
  void TearDown() override {
    Skeleton_SetOwnerInstance(nullptr);
    Run_Room = nullptr;
    room_.m_Active.Forget();
    World_Reset();
    instance_.reset();
    EventDispatch_Reset();
    SkeletonStateTest::TearDown();
  }
  CInstance* Add() {
    instance_ = std::make_unique<CInstance>(100001, object_);
    TestRoom_AddActive(&room_, instance_.get());
    Object_ResolveInheritance();
    ObjectLists_Build();
    return instance_.get();
  }
  CRoom room_;
  CObjectDef* object_ = nullptr;
  std::unique_ptr<CInstance> instance_;
};

// A map's pairs as "key=value" in its walking order (the caller holds the
// data-structure lock).
std::vector<std::string> Pairs(CDsMap* map) {
  std::vector<std::string> out;
  if (map == nullptr) return out;
  for (CDsMapEntry* e = map->FindFirst(); e != nullptr; e = map->FindNext(&e->key)) {
    std::string text = RValue_GetStringOrEmpty(&e->key);
    char number[32];
    if (e->value.kind != VALUE_STRING) std::snprintf(number, sizeof number, "%g", RValue_ToReal(&e->value));
    text += "=" + std::string(e->value.kind == VALUE_STRING ? RValue_GetStringOrEmpty(&e->value) : number);
    out.push_back(text);
  }
  return out;
}

TEST_F(SkeletonEventTest, AnimationEventsReachTheOwnerWithTheirMap) {
  std::vector<std::string> seen;
  int32_t updates = 0;
  int32_t map_seen = -1;
  Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationUpdate,
                [&updates](CScriptObject*, CScriptObject*) { ++updates; });
  Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationEvent, [&](CScriptObject*, CScriptObject*) {
    map_seen = EventDataMapIndex;
    DsLockGuard guard;
    seen = Pairs(DS_GetMap(EventDataMapIndex));
  });
  CInstance* hero = Add();
  CSkeletonInstance s(hero_.get());
  s.SetAnimation("walk", 0, true, nullptr);
  // No owner: the event fires into nothing.
  Step(s, 0);
  Step(s, 20);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(EventDataMapIndex, -1);
  // With an owner: Other 59 with the map, gone afterwards; Other 58 on
  // every update with the instance, changed or not.
  Skeleton_SetOwnerInstance(hero);
  s.Update(0, 0, 0, 1, 1, 0, hero, &rate_);
  s.Update(20, 0, 0, 1, 1, 0, hero, &rate_);
  EXPECT_FALSE(s.Update(20, 0, 0, 1, 1, 0, hero, &rate_));
  EXPECT_EQ(updates, 3);
  ASSERT_EQ(seen.size(), 5u);
  // The keys go in as "name", "track", "integer", "float", "string": a map
  // filled in that order walks as the event's does (a map walks its
  // buckets, each in the order its keys came).
  const int32_t reference = DS_CreateMap(0);
  std::vector<std::string> expected;
  {
    DsLockGuard guard;
    CDsMap* map = DS_GetMap(reference);
    ASSERT_NE(map, nullptr);
    DS_MapAddKeyValue(map, "name", 0, "step");
    DS_MapAddKeyValue(map, "track", 0, nullptr);
    DS_MapAddKeyValue(map, "integer", 3, nullptr);
    DS_MapAddKeyValue(map, "float", 0.5, nullptr);
    DS_MapAddKeyValue(map, "string", 0, "left");
    expected = Pairs(map);
  }
  DS_DestroyMap(reference);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(EventDataMapIndex, -1);
  ASSERT_GE(map_seen, 0);
  EXPECT_EQ(DS_GetMap(map_seen), nullptr);
}

// A handler that destroys event_data and makes a map, which takes the freed
// slot, keeps the map it made.
TEST_F(SkeletonEventTest, AMapTheHandlerMakesInTheEventMapsSlotIsKept) {
  std::vector<int32_t> made;
  Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationEvent, [&](CScriptObject*, CScriptObject*) {
    const int32_t event_map = EventDataMapIndex;
    DS_DestroyMap(event_map);
    made.push_back(DS_CreateMap(0));
    EXPECT_EQ(made.back(), event_map) << "the freed slot is taken";
  });
  CInstance* hero = Add();
  CSkeletonInstance s(hero_.get());
  s.SetAnimation("walk", 0, true, nullptr);
  Skeleton_SetOwnerInstance(hero);
  s.Update(0, 0, 0, 1, 1, 0, hero, &rate_);
  s.Update(20, 0, 0, 1, 1, 0, hero, &rate_);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(DS_GetMap(made[0]), nullptr);
  EXPECT_EQ(EventDataMapIndex, -1);
  DS_DestroyMap(made[0]);
}

}  // namespace
}  // namespace skeleton_sprite_test
