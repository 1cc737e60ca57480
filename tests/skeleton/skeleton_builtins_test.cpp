// The skeleton_* built-ins on an instance showing the hero: the 60 rows at
// their fixed indices, the animation members (set, mix, frames, positions,
// event frames, bounds), bones, attachments and skins, the data lists, the
// instance-context error, and calls with fewer arguments than a row reads.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/thread.h"
#include "core/timing.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "gamekit/chunk_sprites.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "gfx/texture_table.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "sprite/graphic_functions.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"
#include "support/room_support.h"
#include "support/struct_values.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/instance_skeleton.h"
#include "world/instance_sprite.h"
#include "world/shape_tests.h"
#include "world/object_def.h"
#include "world/room.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_skin.h"
#include "skeleton/skeleton_sprite_fixture.h"

namespace skeleton_sprite_test {
namespace {

// A parameterised case's name: the letters and digits of its descriptions.
std::string CaseName(std::initializer_list<const char*> texts) {
  std::string name;
  for (const char* text : texts)
    for (const char* p = text; *p != '\0'; ++p)
      if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

// A one-bone skeleton on the hero's page whose two slots are dressed by
// skins: "warm" puts the red region on the body, "cool" the blue one on the
// arm; "default" is empty.
const char kDressedJson[] = R"({
"skeleton": { "hash": "dressed", "spine": "4.1.20" },
"bones": [ { "name": "root" } ],
"slots": [ { "name": "body", "bone": "root", "attachment": "red" }, { "name": "arm", "bone": "root", "attachment": "blue" } ],
"skins": [
  { "name": "default", "attachments": {} },
  { "name": "warm", "attachments": { "body": { "red": { "width": 8, "height": 8 } } } },
  { "name": "cool", "attachments": { "arm": { "blue": { "width": 8, "height": 8 } } } }
],
"animations": { "idle": {} }
})";

gamekit::SkeletonSpriteDesc DressedSprite() {
  gamekit::SkeletonSpriteDesc s = HeroSprite();
  s.name = "spr_dressed";
  s.json = kDressedJson;
  return s;
}

// The dressed skeleton with one animation a billion seconds long: more
// frames than an int32 holds at any frame rate.
const char kLongJson[] = R"({
"skeleton": { "hash": "long", "spine": "4.1.20" },
"bones": [ { "name": "root" } ],
"slots": [ { "name": "body", "bone": "root", "attachment": "red" } ],
"skins": [ { "name": "default", "attachments": { "body": { "red": { "width": 8, "height": 8 } } } } ],
"animations": { "long": { "bones": { "root": { "rotate": [ { "time": 0, "value": 0 }, { "time": 1e9, "value": 0 } ] } } } }
})";

gamekit::SkeletonSpriteDesc LongSprite() {
  gamekit::SkeletonSpriteDesc s = HeroSprite();
  s.name = "spr_long";
  s.json = kLongJson;
  return s;
}

std::string& Raised() {
  static std::string text;
  return text;
}

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Text(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, s);
  return v;
}

class SkeletonBuiltinsTest : public SkeletonGameTest {
 protected:
  void SetUp() override {
    SkeletonGameTest::SetUp();
    gamekit::GameDesc game = GameWith({HeroSprite()});
    gamekit::SpriteStripDesc patch;  // sprite 1: an 8 x 8 box for custom attachments
    patch.name = "spr_patch";
    patch.width = patch.height = 8;
    gamekit::AddSpriteStrip(game, patch);
    gamekit::AddSkeletonSprite(game, DressedSprite());  // sprite 2
    gamekit::AddSkeletonSprite(game, LongSprite());     // sprite 3
    ASSERT_TRUE(Load(game));
    BuiltinFunction_Clear();
    Graphic_InitFunctions();
    World_Reset();
    EventDispatch_Reset();
    room_.m_width = room_.m_height = 100;
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_hero");
    hero_ = std::make_unique<CInstance>(100001, object_);
    TestRoom_AddActive(&room_, hero_.get());
    Object_ResolveInheritance();
    ObjectLists_Build();
    hero_->SetSpriteIndex(0);
    Thread_InitMainThread();  // errors are reported (not only logged) on it
    saved_hooks_ = Value_Hooks();
    ValueHooks hooks = saved_hooks_;
    hooks.report_runtime_error = [](const char* text) { Raised() += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    Raised().clear();
  }
  void TearDown() override {
    Run_Room = nullptr;
    room_.m_Active.Forget();
    hero_.reset();
    World_Reset();
    EventDispatch_Reset();
    BuiltinFunction_Clear();
    Value_InstallHooks(&saved_hooks_);
    Thread_ShutdownMainThread();
    SkeletonGameTest::TearDown();
  }
  // Calls the row with the arguments; the result.
  RValue Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    const BuiltinFunction* f = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) return result;
    f->handler(&result, self != nullptr ? self : hero_.get(), hero_.get(), static_cast<int32_t>(args.size()),
               args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  double Number(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    const double d = r.kind == VALUE_REAL || r.kind == VALUE_BOOL ? r.val : NAN;
    RValue_Free(&r);
    return d;
  }
  std::string String(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    std::string s = r.kind == VALUE_STRING ? RValue_GetStringOrEmpty(&r) : "<not a string>";
    RValue_Free(&r);
    return s;
  }
  std::vector<double> Reals(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    std::vector<double> out;
    if ((r.kind & KIND_MASK) == VALUE_ARRAY)
      for (int32_t i = 0; i < Array_Length(r.pRefArray); ++i) out.push_back(Array_ElementAt(r.pRefArray, i)->val);
    RValue_Free(&r);
    return out;
  }

  CRoom room_;
  CObjectDef* object_ = nullptr;
  std::unique_ptr<CInstance> hero_;
  ValueHooks saved_hooks_;
};

// Every skeleton row at its fixed index with its argument count and a
// handler of its own (the "_color" twins share their "_colour" handler).
TEST_F(SkeletonBuiltinsTest, TheRowsStandAtTheirIndicesWithTheirHandlers) {
  struct Row {
    const char* name;
    int32_t args;
  };
  const Row rows[] = {
      {"skeleton_animation_set", 1}, {"skeleton_animation_get", 0}, {"skeleton_animation_mix", 3},
      {"skeleton_animation_set_ext", 2}, {"skeleton_animation_get_ext", 1}, {"skeleton_animation_get_duration", 1},
      {"skeleton_animation_get_frames", 1}, {"skeleton_animation_clear", 1}, {"skeleton_skin_set", 2},
      {"skeleton_skin_get", 2}, {"skeleton_skin_create", 2}, {"skeleton_attachment_set", 2},
      {"skeleton_attachment_get", 2}, {"skeleton_attachment_create", 8}, {"skeleton_attachment_create_colour", 10},
      {"skeleton_attachment_create_color", 10}, {"skeleton_attachment_replace", 8},
      {"skeleton_attachment_replace_colour", 10}, {"skeleton_attachment_replace_color", 10},
      {"skeleton_attachment_destroy", 1}, {"skeleton_attachment_exists", 1}, {"skeleton_collision_draw_set", 1},
      {"skeleton_bone_data_get", 2}, {"skeleton_bone_data_set", 2}, {"skeleton_bone_state_get", 2},
      {"skeleton_bone_state_set", 2}, {"draw_skeleton", 11}, {"draw_skeleton_time", 11},
      {"draw_skeleton_instance", 4}, {"draw_skeleton_collision", 9}, {"draw_enable_skeleton_blendmodes", 1},
      {"draw_get_enable_skeleton_blendmodes", 0}, {"skeleton_animation_list", 2}, {"skeleton_skin_list", 2},
      {"skeleton_bone_list", 2}, {"skeleton_slot_list", 2}, {"skeleton_slot_data", 2},
      {"skeleton_slot_data_instance", 1}, {"skeleton_slot_colour_set", 3}, {"skeleton_slot_color_set", 3},
      {"skeleton_slot_colour_get", 1}, {"skeleton_slot_color_get", 1}, {"skeleton_slot_alpha_get", 1},
      {"skeleton_animation_get_frame", 1}, {"skeleton_animation_set_frame", 2}, {"skeleton_animation_is_looping", 1},
      {"skeleton_animation_is_finished", 1}, {"skeleton_animation_get_position", 1},
      {"skeleton_animation_set_position", 2}, {"skeleton_animation_get_event_frames", 2},
      {"skeleton_get_minmax", 0}, {"skeleton_get_num_bounds", 0}, {"skeleton_get_bounds", 1},
      {"skeleton_find_slot", 3},
  };
  constexpr int32_t kFirst = 218;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const BuiltinFunction* f = BuiltinFunction_Record(kFirst + static_cast<int32_t>(i));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, rows[i].name);
    EXPECT_EQ(f->argCount, rows[i].args);
    EXPECT_NE(f->handler, &BuiltinStandIn_Unavailable);
  }
  EXPECT_EQ(BuiltinFunction_Record(BuiltinFunction_Find("skeleton_slot_color_get"))->handler,
            BuiltinFunction_Record(BuiltinFunction_Find("skeleton_slot_colour_get"))->handler);
}

TEST_F(SkeletonBuiltinsTest, AnimationMembersDriveTheInstancesState) {
  EXPECT_EQ(String("skeleton_animation_get", {}), "idle");
  EXPECT_EQ(String("skeleton_animation_get_ext", {Real(-1)}), "");
  hero_->image_index = 7;
  EXPECT_EQ(Number("skeleton_animation_set", {Text("walk")}), 1);
  EXPECT_EQ(hero_->image_index, 0);  // started at once
  EXPECT_EQ(String("skeleton_animation_get", {}), "walk");
  hero_->image_index = 7;
  EXPECT_EQ(Number("skeleton_animation_set", {Text("nowhere")}), 1);
  EXPECT_EQ(hero_->image_index, 0);
  EXPECT_EQ(Number("skeleton_animation_mix", {Text("walk"), Text("idle"), Real(0.5)}), 1);
  EXPECT_EQ(Number("skeleton_animation_set_ext", {Text("idle"), Real(0), Real(1)}), 1);
  EXPECT_DOUBLE_EQ(Number("skeleton_animation_get_duration", {Text("walk")}), 1.0);
  EXPECT_EQ(Number("skeleton_animation_get_duration", {Text("nowhere")}), 0);
  EXPECT_NE(Console().find("WARNING: Could not find animation \"nowhere\""), std::string::npos);
  const double rate = static_cast<int32_t>(Timing_GetFPS());  // the game speed
  EXPECT_EQ(Number("skeleton_animation_get_frames", {Text("walk")}), rate);
  EXPECT_EQ(Number("skeleton_animation_is_looping", {Real(0)}), 1);
  EXPECT_EQ(Number("skeleton_animation_is_finished", {Real(0)}), 0);
  EXPECT_EQ(Number("skeleton_animation_is_looping", {Real(9)}), 0);
  EXPECT_EQ(Number("skeleton_animation_set_frame", {Real(0), Real(12)}), 0);
  EXPECT_NEAR(Number("skeleton_animation_get_frame", {Real(0)}), 12, 1e-3);
  // Positions: 1 is frame 0, -0.25 is three quarters in.
  Number("skeleton_animation_set_position", {Real(0), Real(1)});
  EXPECT_NEAR(Number("skeleton_animation_get_frame", {Real(0)}), 0, 1e-3);
  Number("skeleton_animation_set_position", {Real(0), Real(-0.25)});
  // The frame count of a position is worked out in floats and truncated.
  const auto frames = static_cast<int32_t>(1.0f / (1.0f / static_cast<float>(Timing_GetFPS())));
  const auto frame = static_cast<int32_t>(frames * 0.75);
  EXPECT_NEAR(Number("skeleton_animation_get_frame", {Real(0)}), frame, 1e-2);
  EXPECT_NEAR(Number("skeleton_animation_get_position", {Real(0)}), static_cast<double>(frame) / frames, 1e-6);
  EXPECT_EQ(Number("skeleton_animation_clear", {Real(0)}), 0);
  EXPECT_EQ(String("skeleton_animation_get", {}), "");
}

// Frames and positions a frame count cannot hold: NaN and infinite
// positions and frames land on frame 0; an animation of more frames than an
// int32 counts its frames as far as it can.
TEST_F(SkeletonBuiltinsTest, UnholdableFramesAndPositionsStayDefined) {
  const double inf = HUGE_VAL;
  struct Case {
    const char* builtin;  // what moves the track
    double value;
    double frame;     // skeleton_animation_get_frame afterwards
    double position;  // skeleton_animation_get_position afterwards
  };
  const Case cases[] = {
      {"skeleton_animation_set_position", NAN, 0, 0},
      {"skeleton_animation_set_position", inf, 0, 0},
      {"skeleton_animation_set_position", -inf, 0, 0},
      {"skeleton_animation_set_position", 1e300, 0, 0},
      {"skeleton_animation_set_frame", NAN, NAN, 0},
      {"skeleton_animation_set_frame", inf, NAN, 0},
      {"skeleton_animation_set_frame", -inf, NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(c.value));
    EXPECT_EQ(Number("skeleton_animation_set", {Text("walk")}), 1);
    Number("skeleton_animation_set_frame", {Real(0), Real(12)});
    EXPECT_EQ(Number(c.builtin, {Real(0), Real(c.value)}), 0);
    const double frame = Number("skeleton_animation_get_frame", {Real(0)});
    if (std::isnan(c.frame)) {
      EXPECT_TRUE(std::isnan(frame)) << frame;
    } else {
      EXPECT_EQ(frame, c.frame);
    }
    EXPECT_EQ(Number("skeleton_animation_get_position", {Real(0)}), c.position);
  }

  hero_->SetSpriteIndex(3);
  ASSERT_NE(hero_->GetSkeletonInstance(), nullptr);
  const auto rate = static_cast<float>(static_cast<int32_t>(Timing_GetFPS()));
  EXPECT_EQ(Number("skeleton_animation_get_frames", {Text("long")}), std::trunc(rate * 1e9f + 0.5f));
  // The sprite's frame count (its first animation's) stops at the largest.
  EXPECT_EQ(SkeletonSprite_FirstAnimationFrames(Sprite_Get(3)->skeleton), INT32_MAX);
  EXPECT_EQ(Number("skeleton_animation_set", {Text("long")}), 1);
  EXPECT_EQ(Number("skeleton_animation_set_position", {Real(0), Real(0.5)}), 0);
  // Half of the largest count, in a float's steps.
  EXPECT_NEAR(Number("skeleton_animation_get_frame", {Real(0)}), 1073741824.0, 128.0);
  EXPECT_NEAR(Number("skeleton_animation_get_position", {Real(0)}), 0.5, 1e-6);
}

TEST_F(SkeletonBuiltinsTest, EventFramesBoundsAndTheirEdges) {
  const double rate = static_cast<int32_t>(Timing_GetFPS());
  EXPECT_EQ(Reals("skeleton_animation_get_event_frames", {Text("walk"), Text("step")}),
            (std::vector<double>{0.5 * rate}));
  EXPECT_EQ(Reals("skeleton_animation_get_event_frames", {Text("walk"), Text("jump")}), (std::vector<double>{-1}));
  EXPECT_NE(Console().find("WARNING: Could not find event with name \"jump\" in animation \"walk\""),
            std::string::npos);
  EXPECT_EQ(Reals("skeleton_animation_get_event_frames", {Text("idle"), Text("step")}), (std::vector<double>{-1}));
  EXPECT_NE(Console().find("WARNING: Could not find any events in animation \"idle\""), std::string::npos);
  hero_->x = 50;
  hero_->y = 40;
  hero_->GetSkeletonInstance()->Update(0, 50, 40, 1, 1, 0, nullptr, nullptr);
  EXPECT_EQ(Reals("skeleton_get_minmax", {}), (std::vector<double>{46, 36, 74, 44}));
  EXPECT_EQ(Number("skeleton_get_num_bounds", {}), 1);
  const std::vector<double> bound = Reals("skeleton_get_bounds", {Real(0)});
  ASSERT_EQ(bound.size(), 10u);
  EXPECT_EQ(bound[0], 4);
  RValue missing = Call("skeleton_get_bounds", {Real(99)});
  ASSERT_EQ((missing.kind & KIND_MASK), VALUE_ARRAY);
  EXPECT_EQ(Array_Length(missing.pRefArray), 2);
  RValue_Free(&missing);
  EXPECT_EQ(Number("skeleton_collision_draw_set", {Real(1)}), 1);
  EXPECT_TRUE(hero_->GetSkeletonInstance()->drawCollision);
}

TEST_F(SkeletonBuiltinsTest, BonesAttachmentsSkinsAndLists) {
  const int32_t map = DS_CreateMap(0);
  EXPECT_EQ(Number("skeleton_bone_state_get", {Text("arm"), Real(map)}), 1);
  EXPECT_EQ(Number("skeleton_bone_state_get", {Text("nobody"), Real(map)}), 0);
  EXPECT_EQ(Number("skeleton_bone_data_get", {Text("arm"), Real(map)}), 1);
  EXPECT_EQ(Number("skeleton_bone_state_set", {Text("arm"), Real(map)}), 1);
  EXPECT_EQ(Number("skeleton_bone_state_get", {Text("arm"), Real(map + 1000)}), 0);  // no such map
  DS_DestroyMap(map);
  // Slot colours: BGR in, 0xFFBBGGRR out; missing slots -1 and alpha 1.
  EXPECT_EQ(Number("skeleton_slot_colour_set", {Text("body"), Real(0x8040FF), Real(0.5)}), 1);
  EXPECT_EQ(Number("skeleton_slot_colour_get", {Text("body")}), static_cast<double>(0xFF8040FFu));
  EXPECT_NEAR(Number("skeleton_slot_alpha_get", {Text("body")}), 0.5, 1e-6);
  EXPECT_EQ(Number("skeleton_slot_color_get", {Text("nowhere")}), -1);
  EXPECT_EQ(Number("skeleton_slot_alpha_get", {Text("nowhere")}), 1);
  EXPECT_EQ(String("skeleton_attachment_get", {Text("body")}), "red");
  EXPECT_EQ(Number("skeleton_attachment_set", {Text("body"), Real(-1)}), 1);
  EXPECT_EQ(String("skeleton_attachment_get", {Text("body")}), "");
  EXPECT_EQ(Number("skeleton_attachment_set", {Text("body"), Text("red")}), 1);
  EXPECT_EQ(String("skeleton_attachment_get", {Text("body")}), "red");
  EXPECT_EQ(String("skeleton_skin_get", {}), "default");
  const int32_t list = DS_ListCreate();
  Call("skeleton_animation_list", {Real(0), Real(list)});
  Call("skeleton_slot_list", {Real(0), Real(list)});
  {
    DsLockGuard guard;
    CDsList* l = DS_Lists().Get(list);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Count(), 5);  // idle, walk; body, arm, hit
  }
  // The slots under a point, topmost first: the box over the body, then the
  // body; the arm's mesh alone further right; nothing outside.
  hero_->x = 50;
  hero_->y = 40;
  auto slots_at = [&](double x, double y) {
    RValue r = Call("skeleton_find_slot", {Real(x), Real(y), Real(list)});
    RValue_Free(&r);
    std::vector<std::string> out;
    DsLockGuard guard;
    CDsList* l = DS_Lists().Get(list);
    for (int32_t i = 0; l != nullptr && i < l->Count(); ++i) out.emplace_back(RValue_GetStringOrEmpty(l->Slots() + i));
    return out;
  };
  EXPECT_EQ(slots_at(50, 40), (std::vector<std::string>{"hit", "body"}));
  EXPECT_EQ(slots_at(71, 41), (std::vector<std::string>{"hit", "arm"}));
  EXPECT_EQ(slots_at(90, 40), (std::vector<std::string>{}));
  // Slot data: a map per slot, "(none)" for an empty one.
  {
    DsLockGuard guard;
    DS_Lists().Get(list)->Clear();
  }
  EXPECT_EQ(Number("skeleton_attachment_set", {Text("body"), Real(-1)}), 1);
  Call("skeleton_slot_data_instance", {Real(list)});
  {
    DsLockGuard guard;
    CDsList* l = DS_Lists().Get(list);
    ASSERT_EQ(l->Count(), 3);
    CDsMap* body = DS_GetMap(static_cast<int32_t>(RValue_ToReal(l->Slots())));
    ASSERT_NE(body, nullptr);
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, "attachment");
    EXPECT_STREQ(RValue_GetStringOrEmpty(&body->Find(&k)->value), "(none)");
    RValue_Free(&k);
  }
  Call("skeleton_animation_list", {Real(7), Real(list)});
  EXPECT_NE(Console().find("skeleton_animation_list: Sprite is not a Skeleton"), std::string::npos);
  DS_ListDestroyAt(list);
}

TEST_F(SkeletonBuiltinsTest, ShortCallsReadNothingAndOutsideAnInstanceRaise) {
  // Every row called with no arguments: no read past the count, a neutral
  // result.
  for (int32_t i = 218; i <= 271; ++i) {
    const BuiltinFunction* f = BuiltinFunction_Record(i);
    ASSERT_NE(f, nullptr);
    if (f->handler == &BuiltinStandIn_Unavailable) continue;
    SCOPED_TRACE(f->name);
    RValue result;
    RValue_SetUndefined(&result);
    f->handler(&result, hero_.get(), hero_.get(), 0, nullptr);
    RValue_Free(&result);
  }
  // A struct is no instance.
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  Raised().clear();
  RValue r = Call("skeleton_animation_get_duration", {Text("walk")}, s.pObj);
  RValue_Free(&r);
  EXPECT_NE(Raised().find("must be called in an instance context"), std::string::npos) << Raised();
  RValue_Free(&s);
}

TEST_F(SkeletonBuiltinsTest, CustomAttachmentsAreMadeReplacedOnEverySlotAndDestroyed) {
  auto args = [](const char* name) {
    return std::vector<RValue>{Text(name), Real(1), Real(0), Real(4), Real(4), Real(1), Real(1), Real(0)};
  };
  EXPECT_EQ(Number("skeleton_attachment_create", args("patch")), 1);
  EXPECT_EQ(Number("skeleton_attachment_exists", {Text("patch")}), 1);
  EXPECT_EQ(Number("skeleton_attachment_exists", {Text("red")}), 0);  // skins are not searched
  Raised().clear();
  EXPECT_EQ(Number("skeleton_attachment_create", args("patch")), -1);
  EXPECT_NE(Raised().find("Custom attachment with name 'patch' already exists"), std::string::npos) << Raised();
  skel::Skeleton* skeleton = hero_->GetSkeletonInstance()->Skeleton();
  for (const char* slot : {"body", "arm", "hit"}) {
    EXPECT_EQ(Number("skeleton_attachment_set", {Text(slot), Text("patch")}), 1);
    EXPECT_EQ(String("skeleton_attachment_get", {Text(slot)}), "patch");
  }
  const skel::Attachment* before = skeleton->findSlot("body")->attachment();
  EXPECT_EQ(Number("skeleton_attachment_replace", args("patch")), 1);
  const skel::Attachment* after = skeleton->findSlot("body")->attachment();
  EXPECT_NE(after, before);
  EXPECT_EQ(skeleton->findSlot("arm")->attachment(), after);
  EXPECT_EQ(skeleton->findSlot("hit")->attachment(), after);
  // A skeleton is no bitmap: refused.
  std::vector<RValue> bad = args("skeletal");
  RValue_SetReal(&bad[1], 0);
  EXPECT_EQ(Number("skeleton_attachment_create", std::move(bad)), -1);
  Call("skeleton_attachment_destroy", {Text("patch")});
  EXPECT_EQ(skeleton->findSlot("arm")->attachment(), nullptr);
  EXPECT_EQ(Number("skeleton_attachment_exists", {Text("patch")}), 0);
  Call("skeleton_attachment_destroy", {Text("patch")});
  EXPECT_NE(Console().find("skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'patch'"),
            std::string::npos);
}

// The instance tests of the world go through the bounding polygons of an
// instance showing a skeleton (and of one whose mask is a skeleton of
// collision kind 3), and its box comes from them.
TEST_F(SkeletonBuiltinsTest, InstanceHitTestsGoThroughTheBoundingPolygons) {
  hero_->x = 50;
  hero_->y = 40;
  hero_->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  const InstanceBBox box = hero_->GetBoundingBox();
  EXPECT_FLOAT_EQ(box.left, 46);
  EXPECT_FLOAT_EQ(box.right, 74);
  EXPECT_FLOAT_EQ(box.top, 36);
  EXPECT_FLOAT_EQ(box.bottom, 44);
  struct Case {
    const char* what;
    bool (*test)(CInstance*);
    bool hit;
  };
  const Case cases[] = {
      {"point inside", [](CInstance* i) { return i->CollisionPoint(70, 40, true); }, true},
      {"point outside", [](CInstance* i) { return i->CollisionPoint(80, 40, true); }, false},
      {"line across", [](CInstance* i) { return i->CollisionLine(60, 0, 60, 100, true); }, true},
      {"line beside", [](CInstance* i) { return i->CollisionLine(80, 0, 80, 100, true); }, false},
      {"rectangle round it", [](CInstance* i) { return i->CollisionRectangle(40, 30, 80, 50, true); }, true},
      {"rectangle inside, touching no edge", [](CInstance* i) { return i->CollisionRectangle(50, 39, 52, 41, true); },
       false},
      {"ellipse over an end", [](CInstance* i) { return i->CollisionEllipse(68, 34, 80, 46, true); }, true},
      {"ellipse away", [](CInstance* i) { return i->CollisionEllipse(90, 34, 100, 46, true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.test(hero_.get()), c.hit);
  }
  // A second instance whose mask is the skeleton with collision kind 3.
  Sprite_Get(0)->collisionKind = 3;
  CInstance other(100002, object_);
  other.mask_index = 0;
  other.x = 200;
  other.y = 40;
  EXPECT_TRUE(other.UsesSkeletonCollision());
  EXPECT_TRUE(other.CollisionPoint(220, 40, true));
  EXPECT_FALSE(other.CollisionPoint(230, 40, true));
  other.x = 60;  // overlapping the hero's polygon
  other.m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  EXPECT_TRUE(Collision_Instance(hero_.get(), &other, true));
  other.x = 300;
  other.m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  EXPECT_FALSE(Collision_Instance(hero_.get(), &other, true));
  InstanceSkeletons_Release(&other);
}

RValue TextArray(std::vector<RValue> elements) {
  RefArray* array = Array_Create();
  if (!elements.empty()) Array_Resize(array, static_cast<int32_t>(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) *Array_ElementAt(array, static_cast<int32_t>(i)) = elements[i];
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetArray(&v, array);
  return v;
}

// A complete collection (the fixture's run is headless, where a collection
// does nothing).
void CollectAll() {
  const bool headless = Run_Headless;
  Run_Headless = false;
  GC_CollectAll();
  Run_Headless = headless;
}

bool InObjectTable(const CScriptObject* obj) {
  for (int32_t i = 0; i < ObjectTable_Capacity(); ++i)
    if (ObjectTable_At(i) == obj) return true;
  return false;
}

// Skins by name and skin objects on the dressed skeleton: what each call
// answers, what the slots show, and how long a skin object lives.
TEST_F(SkeletonBuiltinsTest, SkinsByNameAndSkinObjects) {
  hero_->SetSpriteIndex(2);
  CSkeletonInstance* state = hero_->GetSkeletonInstance();
  ASSERT_NE(state, nullptr);
  auto shown = [&] {
    return String("skeleton_attachment_get", {Text("body")}) + "," + String("skeleton_attachment_get", {Text("arm")});
  };
  EXPECT_EQ(String("skeleton_skin_get", {}), "default");
  EXPECT_EQ(shown(), ",");
  EXPECT_EQ(Number("skeleton_skin_set", {Text("warm")}), 1);
  EXPECT_EQ(shown(), "red,");
  // A name no skin has answers 1 and keeps the skin on.
  EXPECT_EQ(Number("skeleton_skin_set", {Text("nowhere")}), 1);
  EXPECT_EQ(String("skeleton_skin_get", {}), "warm");

  // A number among the names is reported (element 1) and skipped.
  Raised().clear();
  RValue both = Call("skeleton_skin_create", {Text("both"), TextArray({Text("warm"), Real(5), Text("cool")})});
  EXPECT_NE(Raised().find("skeleton_skin_create argument 2 [array element 1] incorrect type (number) expecting a String"),
            std::string::npos)
      << Raised();
  CSkeletonSkin* skin = SkeletonSkin_FromValue(&both);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->m_objectKind, 23);
  EXPECT_EQ(String("skeleton_skin_get", {}), "warm");  // made, not put on
  EXPECT_FALSE(ObjectContainer_Contains(skin));

  // Put on: the answer is -1, yet both skins' attachments show.
  RValue again = both;
  EXPECT_EQ(Number("skeleton_skin_set", {again}), -1);
  EXPECT_EQ(String("skeleton_skin_get", {}), "both");
  EXPECT_EQ(shown(), "red,blue");
  EXPECT_EQ(skin->HoldCount(), 1);
  EXPECT_TRUE(ObjectContainer_Contains(skin));
  EXPECT_EQ(Number("skeleton_skin_set", {again}), -1);  // already worn: no second hold
  EXPECT_EQ(skin->HoldCount(), 1);

  // The argument errors, and a name the skeleton lacks.
  Raised().clear();
  RValue wrong = Call("skeleton_skin_create", {Text("x"), Real(5)});
  EXPECT_EQ(wrong.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_NE(Raised().find("skeleton_skin_create argument 2 incorrect type (number) expecting an Array"),
            std::string::npos)
      << Raised();
  RValue lost = Call("skeleton_skin_create", {Text("lost"), TextArray({Text("nobody")})});
  EXPECT_NE(Console().find("Skin nobody not found in skeleton\n"), std::string::npos);
  CSkeletonSkin* unworn = SkeletonSkin_FromValue(&lost);
  ASSERT_NE(unworn, nullptr);

  // A copy of the state shares the worn object; freeing the copy lets go.
  {
    CSkeletonInstance copy(nullptr);
    copy.CopyFrom(*state);
    EXPECT_EQ(copy.GetSkinName(), "both");
    EXPECT_EQ(skin->HoldCount(), 2);
  }
  EXPECT_EQ(skin->HoldCount(), 1);

  // A skin object of another skeleton's data is not put on.
  CInstance other(100003, object_);
  other.SetSpriteIndex(0);
  ASSERT_NE(other.GetSkeletonInstance(), nullptr);
  other.GetSkeletonInstance()->SetSkinObject(skin);
  EXPECT_EQ(other.GetSkeletonInstance()->GetSkinName(), "default");
  EXPECT_EQ(skin->HoldCount(), 1);
  InstanceSkeletons_Release(&other);

  // Unreferenced: the worn object stays, the other one is collected.
  RValue_Free(&both);
  RValue_Free(&lost);
  CollectAll();
  EXPECT_TRUE(InObjectTable(skin));
  EXPECT_FALSE(InObjectTable(unworn));
  // A named skin drops the object, which is then collected.
  EXPECT_EQ(Number("skeleton_skin_set", {Text("cool")}), 1);
  EXPECT_EQ(shown(), ",blue");
  EXPECT_FALSE(ObjectContainer_Contains(skin));
  CollectAll();
  EXPECT_FALSE(InObjectTable(skin));
  EXPECT_EQ(String("skeleton_skin_get", {}), "cool");

  // Without a skeleton state nothing is made.
  hero_->SetSpriteIndex(1);
  RValue none = Call("skeleton_skin_create", {Text("n"), TextArray({Text("warm")})});
  EXPECT_EQ(none.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(Number("skeleton_skin_set", {Text("warm")}), -1);
}

// An attachment name the current skin lacks is found in the data's other
// skins; one no skin has changes nothing.
TEST_F(SkeletonBuiltinsTest, AttachmentsAreFoundThroughSkinsNotWorn) {
  hero_->SetSpriteIndex(2);
  EXPECT_EQ(Number("skeleton_skin_set", {Text("warm")}), 1);
  EXPECT_EQ(String("skeleton_attachment_get", {Text("arm")}), "");
  EXPECT_EQ(Number("skeleton_attachment_set", {Text("arm"), Text("blue")}), 1);  // only "cool" has it
  EXPECT_EQ(String("skeleton_attachment_get", {Text("arm")}), "blue");
  EXPECT_EQ(Number("skeleton_attachment_set", {Text("arm"), Text("green")}), 1);
  EXPECT_EQ(String("skeleton_attachment_get", {Text("arm")}), "blue");
  EXPECT_EQ(String("skeleton_skin_get", {}), "warm");
}

// A frame whose image was cropped on its page is warned about; the
// attachment is made all the same.
TEST_F(SkeletonBuiltinsTest, ACroppedFrameIsWarnedAbout) {
  CSprite* patch = Sprite_Get(1);
  ASSERT_NE(patch, nullptr);
  ASSERT_FALSE(patch->tpes.empty());
  TPE* original = patch->tpes[0];
  TPE cropped = *original;
  cropped.boundW = static_cast<int16_t>(cropped.srcW + 4);
  cropped.targetX = 2;
  patch->tpes[0] = &cropped;
  std::vector<RValue> args = {Text("patch"), Real(1), Real(0), Real(4), Real(4), Real(1), Real(1), Real(0)};
  EXPECT_EQ(Number("skeleton_attachment_create", std::move(args)), 1);
  patch->tpes[0] = original;
  EXPECT_NE(Console().find("WARNING: Sprite 'spr_patch' is cropped, sprites used by Spine must be uncropped\n"),
            std::string::npos)
      << Console();
  EXPECT_EQ(Number("skeleton_attachment_exists", {Text("patch")}), 1);
}

// ---- what a pose's own events take away ------------------------------------------------

// The game's code in the Other events of a pose (58 after every update, 59
// for an animation's event) may change what the pose is using: the
// instance's sprite, its states, the sprite's skeleton or the sprite
// itself. The pose ends on what it had; afterwards the instance's state, if
// any, poses what its sprite holds then.
struct TakenAway {
  const char* what;
  int32_t event;
  void (*take)(CInstance* hero);
};

void ShowPatch(CInstance* hero) { hero->SetSpriteIndex(1); }
void ReleaseStates(CInstance* hero) { InstanceSkeletons_Release(hero); }
void DeleteSprite(CInstance*) { Sprite_Delete(0); }
// sprite_replace: the hero's sprite takes the dressed skeleton.
void ReplaceSkeleton(CInstance*) {
  CSprite* dressed = Sprite_Get(2);
  CSkeletonSprite* taken = dressed->skeleton;
  dressed->skeleton = nullptr;
  Sprite_Get(0)->LoadSkeleton(taken, 0, 0);
}

class SkeletonTakenAwayTest : public SkeletonBuiltinsTest, public ::testing::WithParamInterface<TakenAway> {};

TEST_P(SkeletonTakenAwayTest, ThePoseEndsOnWhatItHad) {
  const TakenAway& c = GetParam();
  int32_t fired = 0;
  Event_SetCode(0, EVENT_OTHER, c.event, [&fired, &c, this](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) c.take(hero_.get());
  });
  Object_ResolveInheritance();
  ObjectLists_Build();
  EXPECT_EQ(Number("skeleton_animation_set", {Text("walk")}), 1);
  Skeleton_SetOwnerInstance(hero_.get());  // the walk's event goes to the hero
  const int32_t list = DS_ListCreate();
  // The walk's event is half a second in: well within 300 frames at any
  // rate the game runs.
  for (int32_t frame = 0; frame < 300 && fired == 0; ++frame) {
    hero_->image_index = static_cast<float>(frame);
    RValue r = Call("skeleton_find_slot", {Real(0), Real(0), Real(list)});
    RValue_Free(&r);
  }
  Skeleton_SetOwnerInstance(nullptr);
  EXPECT_EQ(fired, 1);
  const CSprite* shown = Sprite_Get(hero_->sprite_index);
  CSkeletonInstance* state = hero_->GetSkeletonInstance();
  if (shown != nullptr && shown->skeleton != nullptr) {
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Data(), shown->skeleton->Data());
    RValue r = Call("skeleton_find_slot", {Real(0), Real(0), Real(list)});
    RValue_Free(&r);
  } else {
    EXPECT_EQ(state, nullptr);
  }
  DS_ListDestroyAt(list);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SkeletonTakenAwayTest,
    ::testing::Values(TakenAway{"another sprite in the update", kSkeletonEventAnimationUpdate, ShowPatch},
                      TakenAway{"another sprite in an event", kSkeletonEventAnimationEvent, ShowPatch},
                      TakenAway{"states released in the update", kSkeletonEventAnimationUpdate, ReleaseStates},
                      TakenAway{"states released in an event", kSkeletonEventAnimationEvent, ReleaseStates},
                      TakenAway{"sprite deleted in the update", kSkeletonEventAnimationUpdate, DeleteSprite},
                      TakenAway{"sprite deleted in an event", kSkeletonEventAnimationEvent, DeleteSprite},
                      TakenAway{"skeleton replaced in the update", kSkeletonEventAnimationUpdate, ReplaceSkeleton},
                      TakenAway{"skeleton replaced in an event", kSkeletonEventAnimationEvent, ReplaceSkeleton}),
    [](const ::testing::TestParamInfo<TakenAway>& info) {
      return CaseName({info.param.what});
    });

// Bones posed with numbers no skeleton holds (NaN, infinities, the float
// extremes) through skeleton_bone_state_set, and an instance scaled and
// turned by such numbers: the box, the hit tests, the bounds and slot
// queries and the draw all answer without an undefined conversion.
TEST_F(SkeletonBuiltinsTest, BonesOfUnholdableNumbersAnswerEveryQuery) {
  const float inf = HUGE_VALF;
  const float values[] = {NAN, inf, -inf, 3.4e38f, -3.4e38f};
  const int32_t list = DS_ListCreate();
  for (const float v : values) {
    for (const char* bone : {"root", "arm"}) {
      SCOPED_TRACE(testing::Message() << v << " " << bone);
      const int32_t map = DS_CreateMap(0);
      for (const char* key : {"x", "y", "angle", "xscale", "yscale", "worldX", "worldY"}) DS_MapAddReal(map, key, v);
      EXPECT_EQ(Number("skeleton_bone_state_set", {Text(bone), Real(map)}), 1);
      DS_DestroyMap(map);
      hero_->image_xscale = hero_->image_yscale = hero_->image_angle = v;
      hero_->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
      (void)hero_->GetBoundingBox();
      (void)hero_->CollisionPoint(0, 0, true);
      (void)hero_->CollisionLine(-10, -10, 10, 10, true);
      (void)hero_->CollisionRectangle(-10, -10, 10, 10, true);
      (void)hero_->CollisionEllipse(-10, -10, 10, 10, true);
      Reals("skeleton_get_minmax", {});
      Number("skeleton_get_num_bounds", {});
      Reals("skeleton_get_bounds", {Real(0)});
      RValue r = Call("skeleton_find_slot", {Real(0), Real(0), Real(list)});
      RValue_Free(&r);
      Skeleton_SetOwnerInstance(hero_.get());
      SkeletonSprite_Draw(Sprite_Get(0), 0, 0, 0, v, v, v, 0xFFFFFF, 1);
      Skeleton_SetOwnerInstance(nullptr);
      hero_->image_xscale = hero_->image_yscale = 1;
      hero_->image_angle = 0;
    }
  }
  DS_ListDestroyAt(list);
}

// Slot colours and alphas that are no number in 0..1 (NaN, infinities, set
// by a script or left by an animation's curve) read back within 0..1, NaN
// as 0, and their colour bytes stay defined.
TEST_F(SkeletonBuiltinsTest, SlotColoursOutsideTheRangeReadBackHeld) {
  const float inf = HUGE_VALF;
  const struct {
    float channel, alpha;
    double colour, alpha_read;
  } cases[] = {
      {NAN, NAN, 0xFF000000u, 0}, {inf, inf, 0xFFFFFFFFu, 1}, {-inf, -inf, 0xFF000000u, 0}, {0.5f, 2, 0xFF7F7F7Fu, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(Number("skeleton_slot_colour_set", {Text("body"), Real(0), Real(c.alpha)}), 1);
    EXPECT_EQ(Number("skeleton_slot_alpha_get", {Text("body")}), c.alpha_read);
    skel::Slot* slot = hero_->GetSkeletonInstance()->Skeleton()->findSlot("body");
    ASSERT_NE(slot, nullptr);
    slot->color.r = slot->color.g = slot->color.b = c.channel;
    EXPECT_EQ(Number("skeleton_slot_colour_get", {Text("body")}), c.colour);
  }
}

// A sprite given another skeleton (sprite_replace) or deleted outside any
// pose: the instance's state of the old data goes with it, and the next
// call poses what the sprite holds. A skin object made of the old data's
// skins (whose attachments went with it) is taken off and holds nothing
// any skeleton could wear, even one whose new data lies where the old did.
TEST_F(SkeletonBuiltinsTest, StatesGoWithTheSkeletonTheyPose) {
  CSkeletonInstance* before = hero_->GetSkeletonInstance();
  ASSERT_NE(before, nullptr);
  RValue made = Call("skeleton_skin_create", {Text("mine"), TextArray({Text("default")})});
  CSkeletonSkin* skin = SkeletonSkin_FromValue(&made);
  ASSERT_NE(skin, nullptr);
  RValue worn = made;
  EXPECT_EQ(Number("skeleton_skin_set", {worn}), -1);
  EXPECT_EQ(skin->HoldCount(), 1);
  ReplaceSkeleton(hero_.get());
  EXPECT_EQ(skin->HoldCount(), 0);
  EXPECT_FALSE(ObjectContainer_Contains(skin));
  EXPECT_EQ(skin->GetSkin(), nullptr);
  EXPECT_EQ(skin->Data(), nullptr);
  CSkeletonInstance* after = hero_->GetSkeletonInstance();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->Data(), Sprite_Get(0)->skeleton->Data());
  EXPECT_EQ(String("skeleton_skin_get", {}), "default");
  const int32_t list = DS_ListCreate();
  RValue r = Call("skeleton_find_slot", {Real(0), Real(0), Real(list)});
  RValue_Free(&r);
  DS_ListDestroyAt(list);
  Sprite_Delete(0);
  EXPECT_EQ(hero_->GetSkeletonInstance(), nullptr);
  EXPECT_EQ(String("skeleton_animation_get", {}), "");
}


// Particles of the hero's sprite drawn while the hero draws pose the hero's
// own state, which sends the hero its Other event 58 for each of them. Its
// code may destroy the system, the emitter or the type, clear the particles
// or make more: the draw stops or goes on over what is there, never over
// what is gone.
TEST_F(SkeletonBuiltinsTest, ParticlesOfTheSpriteOutliveWhatTheirPosesEventsTakeAway) {
  struct Case {
    const char* what;
    void (*take)(int32_t sys, int32_t type);
    int32_t left;  // particles afterwards (-1: no system)
  };
  const Case cases[] = {
      {"the system destroyed", [](int32_t sys, int32_t) { ParticleSystem_Destroy(sys); }, -1},
      {"the system cleared", [](int32_t sys, int32_t) { ParticleSystem_Clear(sys, false); }, 0},
      {"the particles cleared", [](int32_t sys, int32_t) { ParticleSystem_ClearParticles(sys); }, 0},
      {"the emitters freed", [](int32_t sys, int32_t) { ParticleSystem_FreeEmitters(sys); }, 0},
      {"the type destroyed", [](int32_t, int32_t type) { ParticleType_Destroy(type); }, 4},
      {"more particles made", [](int32_t sys, int32_t type) { ParticleSystem_CreateParticles(sys, 0, 0, type, 500); },
       504},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t sys = ParticleSystem_Create(-1, true, nullptr);
    const int32_t type = ParticleType_Create();
    ParticleType_Get(type)->sprite = 0;  // the hero's sprite
    ParticleSystem_CreateParticles(sys, 0, 0, type, 4);
    int32_t fired = 0;
    Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationUpdate, [&fired, &c, sys, type](CScriptObject*, CScriptObject*) {
      if (fired++ == 0) c.take(sys, type);
    });
    Object_ResolveInheritance();
    ObjectLists_Build();
    Skeleton_SetOwnerInstance(hero_.get());
    ParticleSystem_Draw(sys, 0xFFFFFF, 1);
    Skeleton_SetOwnerInstance(nullptr);
    EXPECT_GE(fired, 1);
    if (c.left < 0) {
      EXPECT_FALSE(ParticleSystem_Exists(sys));
    } else {
      EXPECT_EQ(ParticleSystem_CountParticles(sys), c.left);
    }
    ParticleSystem_Destroy(sys);
    ParticleType_Destroy(type);
  }
}

// Text in a font made of the hero's own sprite, drawn while the hero draws:
// every glyph poses the hero's state, which sends the hero its Other event
// 58. Its code may delete or replace the font, delete the sprite or give the
// sprite another skeleton: the text ends on the font it had and stops where
// its sprite went, never drawing with what is gone.
struct TextTaken {
  const char* what;
  void (*take)(int32_t font);
  bool (*took)(int32_t font);  // what the game sees afterwards
};
struct TextDraw {
  const char* what;
  void (*draw)();
};
const char kGlyphs[] = "AAAA\nAAAA";

class SkeletonTextTakenAwayTest : public SkeletonBuiltinsTest,
                                  public ::testing::WithParamInterface<std::tuple<TextTaken, TextDraw>> {};

TEST_P(SkeletonTextTakenAwayTest, TheTextEndsOnWhatItHad) {
  const TextTaken& taken = std::get<0>(GetParam());
  const TextDraw& draw = std::get<1>(GetParam());
  const int32_t font = Font_AddSprite(0, 'A', 1, 0);
  ASSERT_GE(font, 0);
  int32_t fired = 0;
  Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationUpdate, [&fired, &taken, font](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) taken.take(font);
  });
  Object_ResolveInheritance();
  ObjectLists_Build();
  Font_SetCurrent(font);
  Skeleton_SetOwnerInstance(hero_.get());
  draw.draw();
  EXPECT_GE(fired, 1);
  EXPECT_TRUE(taken.took(font));
  // What is left draws again (a deleted font: the default one).
  Font_SetCurrent(font);
  draw.draw();
  Skeleton_SetOwnerInstance(nullptr);
  Font_SetCurrent(-1);
  Font_Delete(font);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SkeletonTextTakenAwayTest,
    ::testing::Combine(
        ::testing::Values(
            TextTaken{"font deleted", [](int32_t font) { Font_Delete(font); },
                      [](int32_t font) { return !Font_Exists(font); }},
            TextTaken{"font replaced", [](int32_t font) { Font_ReplaceSprite(font, 1, 'A', 1, 0); },
                      [](int32_t font) { return Font_Exists(font) && Font_Get(font)->spriteIndex == 1; }},
            TextTaken{"sprite deleted", [](int32_t) { Sprite_Delete(0); },
                      [](int32_t) { return Sprite_Get(0) == nullptr; }},
            TextTaken{"skeleton replaced", [](int32_t) { ReplaceSkeleton(nullptr); },
                      [](int32_t) { return Sprite_Get(2)->skeleton == nullptr && Sprite_Get(0)->skeleton != nullptr; }}),
        ::testing::Values(TextDraw{"text", [] { Text_Draw(0, 0, kGlyphs, -1, -1); }},
                          TextDraw{"transformed", [] { Text_DrawTransformed(0, 0, kGlyphs, -1, -1, 1, 1, 0); }},
                          TextDraw{"turned", [] { Text_DrawTransformed(0, 0, kGlyphs, -1, -1, 2, 2, 30); }},
                          TextDraw{"laid out",
                                   [] {
                                     TextLineList lines;
                                     Text_SplitLines(kGlyphs, -1, &lines);
                                     Text_DrawLayout(0, 0, &lines, 1, nullptr);
                                   }})),
    [](const ::testing::TestParamInfo<std::tuple<TextTaken, TextDraw>>& info) {
      return CaseName({std::get<0>(info.param).what, " in ", std::get<1>(info.param).what});
    });

// The sprite draws of the hero's own skeleton sprite (the instance's default
// draws, draw_self, draw_sprite, draw_sprite_ext) pose the hero's state, so
// the hero's Other event 58 runs inside the sprite's draw; code there that
// shows another sprite, releases the states, deletes the sprite or gives it
// another skeleton leaves a draw that touches nothing of the sprite after the
// pose. Afterwards the hero's state, if any, poses what its sprite holds.
struct SpriteDrawCall {
  const char* what;
  void (*draw)(SkeletonBuiltinsTest& test, CInstance* hero);
};

class SkeletonSpriteDrawTakenAwayTest
    : public SkeletonBuiltinsTest,
      public ::testing::WithParamInterface<std::tuple<TakenAway, SpriteDrawCall>> {
 public:
  RValue CallRow(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)); }
};

TEST_P(SkeletonSpriteDrawTakenAwayTest, TheDrawEndsOnWhatItHad) {
  const TakenAway& taken = std::get<0>(GetParam());
  const SpriteDrawCall& call = std::get<1>(GetParam());
  int32_t fired = 0;
  Event_SetCode(0, EVENT_OTHER, kSkeletonEventAnimationUpdate, [&fired, &taken, this](CScriptObject*, CScriptObject*) {
    if (fired++ == 0) taken.take(hero_.get());
  });
  Object_ResolveInheritance();
  ObjectLists_Build();
  Skeleton_SetOwnerInstance(hero_.get());  // as while the hero's Draw event runs
  call.draw(*this, hero_.get());
  EXPECT_EQ(fired, 1);
  Skeleton_SetOwnerInstance(hero_.get());
  call.draw(*this, hero_.get());
  Skeleton_SetOwnerInstance(nullptr);
  const CSprite* shown = Sprite_Get(hero_->sprite_index);
  CSkeletonInstance* state = hero_->GetSkeletonInstance();
  if (shown != nullptr && shown->skeleton != nullptr) {
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Data(), shown->skeleton->Data());
  } else {
    EXPECT_EQ(state, nullptr);
  }
}

void CallDrawRow(SkeletonBuiltinsTest& test, const char* name, std::vector<RValue> args) {
  RValue r = static_cast<SkeletonSpriteDrawTakenAwayTest&>(test).CallRow(name, std::move(args));
  RValue_Free(&r);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SkeletonSpriteDrawTakenAwayTest,
    ::testing::Combine(
        ::testing::Values(TakenAway{"another sprite", kSkeletonEventAnimationUpdate, ShowPatch},
                          TakenAway{"states released", kSkeletonEventAnimationUpdate, ReleaseStates},
                          TakenAway{"sprite deleted", kSkeletonEventAnimationUpdate, DeleteSprite},
                          TakenAway{"skeleton replaced", kSkeletonEventAnimationUpdate, ReplaceSkeleton}),
        ::testing::Values(
            SpriteDrawCall{"default draw",
                           [](SkeletonBuiltinsTest&, CInstance* hero) {
                             if (CSprite* s = Sprite_Get(hero->sprite_index)) Instance_DrawSprite(s, hero);
                           }},
            SpriteDrawCall{"plain default draw",
                           [](SkeletonBuiltinsTest&, CInstance* hero) {
                             if (CSprite* s = Sprite_Get(hero->sprite_index)) Instance_DrawSpriteSimple(s, hero);
                           }},
            SpriteDrawCall{"draw_self", [](SkeletonBuiltinsTest& t, CInstance*) { CallDrawRow(t, "draw_self", {}); }},
            SpriteDrawCall{"draw_sprite",
                           [](SkeletonBuiltinsTest& t, CInstance*) {
                             CallDrawRow(t, "draw_sprite", {Real(0), Real(0), Real(10), Real(10)});
                           }},
            SpriteDrawCall{"draw_sprite_ext",
                           [](SkeletonBuiltinsTest& t, CInstance*) {
                             CallDrawRow(t, "draw_sprite_ext", {Real(0), Real(0), Real(10), Real(10), Real(2), Real(2),
                                                                Real(30), Real(0xFFFFFF), Real(1)});
                           }})),
    [](const ::testing::TestParamInfo<std::tuple<TakenAway, SpriteDrawCall>>& info) {
      return CaseName({std::get<0>(info.param).what, " in ", std::get<1>(info.param).what});
    });

// The skeleton draws that read an animation or skin name after finding the
// sprite or the instance's state: the name's toString (script code) deletes
// the sprite, gives it another skeleton or releases the states, and the draw
// then draws nothing of what went.
std::function<void()> g_skeletonTextAction;

void SkeletonActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_skeletonTextAction) g_skeletonTextAction();
  RValue_SetString(result, "");
}

struct NamedDraw {
  const char* what;
  const char* name;
  int32_t textArg;  // the argument whose text takes the skeleton away
  int32_t argc;
};

class SkeletonNameTakenAwayTest : public SkeletonBuiltinsTest,
                                  public ::testing::WithParamInterface<std::tuple<TakenAway, NamedDraw>> {};

TEST_P(SkeletonNameTakenAwayTest, TheDrawEndsOnWhatIsLeft) {
  const TakenAway& taken = std::get<0>(GetParam());
  const NamedDraw& draw = std::get<1>(GetParam());
  std::vector<RValue> args;
  for (int32_t i = 0; i < draw.argc; ++i) {
    if (i == 0) {
      args.push_back(Real(std::string(draw.name) == "draw_skeleton_instance" ? hero_->m_id : 0));
    } else if (i == draw.textArg) {
      args.push_back(StructWithToString(SkeletonActingToString));
    } else if (i == 1 || (i == 2 && draw.argc == 11)) {
      args.push_back(Text(""));
    } else {
      args.push_back(Real(i == draw.argc - 1 ? 1 : 0));
    }
  }
  int32_t fired = 0;
  g_skeletonTextAction = [&] {
    if (fired++ == 0) taken.take(hero_.get());
  };
  Instance_Register(hero_.get());  // draw_skeleton_instance finds it by its id
  Skeleton_SetOwnerInstance(hero_.get());
  RValue r = Call(draw.name, std::move(args));
  Skeleton_SetOwnerInstance(nullptr);
  Instance_Unregister(hero_.get());
  g_skeletonTextAction = nullptr;
  RValue_Free(&r);
  EXPECT_EQ(fired, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SkeletonNameTakenAwayTest,
    ::testing::Combine(::testing::Values(TakenAway{"states released", 0, ReleaseStates},
                                         TakenAway{"sprite deleted", 0, DeleteSprite},
                                         TakenAway{"skeleton replaced", 0, ReplaceSkeleton}),
                       ::testing::Values(NamedDraw{"draw_skeleton animation", "draw_skeleton", 1, 11},
                                         NamedDraw{"draw_skeleton skin", "draw_skeleton", 2, 11},
                                         NamedDraw{"draw_skeleton_time", "draw_skeleton_time", 1, 11},
                                         NamedDraw{"draw_skeleton_collision", "draw_skeleton_collision", 1, 9},
                                         NamedDraw{"draw_skeleton_instance animation", "draw_skeleton_instance", 1, 11},
                                         NamedDraw{"draw_skeleton_instance skin", "draw_skeleton_instance", 2, 11})),
    [](const ::testing::TestParamInfo<std::tuple<TakenAway, NamedDraw>>& info) {
      return CaseName({std::get<0>(info.param).what, " in ", std::get<1>(info.param).what});
    });

// The queries that read a number after finding the instance's state: the
// number's valueOf (script code) releases the states, or throws to a handler
// outside, and the query then reads nothing of what went and fills nothing.
void SkeletonActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_skeletonTextAction) g_skeletonTextAction();
  RValue_SetReal(result, 0);
}

TEST_F(SkeletonBuiltinsTest, AQueryWhoseNumberTakesTheStatesAwayReadsNothingOfThem) {
  const int32_t list = DS_ListCreate();
  const struct {
    const char* name;
    int32_t structArg;
    int32_t argc;
  } queries[] = {
      {"skeleton_get_bounds", 0, 1},
      {"skeleton_find_slot", 0, 3},
      {"skeleton_find_slot", 1, 3},
      {"skeleton_find_slot", 2, 3},
  };
  for (const bool thrown : {false, true}) {
    for (const auto& q : queries) {
      SCOPED_TRACE(std::string(q.name) + " " + std::to_string(q.structArg) + (thrown ? " thrown" : " released"));
      ASSERT_NE(hero_->GetSkeletonInstance(), nullptr);
      hero_->x = 50;
      hero_->y = 40;
      DS_ListClear(list);
      DS_ListAddInt64(list, 7);
      std::vector<RValue> args;
      for (int32_t i = 0; i < q.argc; ++i) {
        if (i == q.structArg) {
          args.push_back(StructWithValueOf(SkeletonActingValueOf));
        } else {
          args.push_back(Real(i == 2 ? list : 0));
        }
      }
      int32_t fired = 0;
      g_skeletonTextAction = [&] {
        if (fired++ > 0) return;
        if (thrown) {
          vm::g_exception_state.handler_found = true;
        } else {
          ReleaseStates(hero_.get());
        }
      };
      RValue r = Call(q.name, std::move(args));
      g_skeletonTextAction = nullptr;
      EXPECT_GE(fired, 1);
      if (thrown) {
        EXPECT_TRUE(Exception_HandlerFound());
        Exception_ResetState();
        if (q.argc == 1) {
          EXPECT_NE(r.kind & KIND_MASK, VALUE_ARRAY) << "no bounds";
        }
        DsLockGuard guard;
        CDsList* l = DS_Lists().Get(list);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Count(), 1) << "the list is left";
      }
      RValue_Free(&r);
    }
  }
  DS_ListDestroyAt(list);
}

// The skeleton calls that read a name after finding the instance's state or
// the attachment's sprite: the name's toString takes it away, and the call
// then touches nothing of what went.
struct NamedCall {
  const char* what;
  const char* name;
  std::vector<double> numbers;  // the arguments after the name, numbers
  const char* second;           // a second name argument, or null
  bool actingSecond;            // the second name is the acting struct
  void (*take)(CInstance* hero);
};

class SkeletonNameCallTakenAwayTest : public SkeletonBuiltinsTest, public ::testing::WithParamInterface<NamedCall> {};

TEST_P(SkeletonNameCallTakenAwayTest, TheCallEndsOnWhatIsLeft) {
  const NamedCall& c = GetParam();
  std::vector<RValue> args;
  args.push_back(c.actingSecond ? Text("walk") : StructWithToString(SkeletonActingToString));
  if (c.second != nullptr) args.push_back(c.actingSecond ? StructWithToString(SkeletonActingToString) : Text(c.second));
  for (double d : c.numbers) args.push_back(Real(d));
  int32_t fired = 0;
  g_skeletonTextAction = [&] {
    if (fired++ == 0) c.take(hero_.get());
  };
  RValue r = Call(c.name, std::move(args));
  g_skeletonTextAction = nullptr;
  RValue_Free(&r);
  EXPECT_EQ(fired, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SkeletonNameCallTakenAwayTest,
    ::testing::Values(
        NamedCall{"event frames animation", "skeleton_animation_get_event_frames", {}, "step", false, ReleaseStates},
        NamedCall{"event frames event", "skeleton_animation_get_event_frames", {}, "step", true, ReleaseStates},
        NamedCall{"event frames sprite deleted", "skeleton_animation_get_event_frames", {}, "step", false, DeleteSprite},
        NamedCall{"attachment sprite deleted", "skeleton_attachment_create", {1, 0, 0, 0, 1, 1, 0}, nullptr, false,
                  [](CInstance*) { Sprite_Delete(1); }},
        NamedCall{"attachment states released", "skeleton_attachment_create", {1, 0, 0, 0, 1, 1, 0}, nullptr, false,
                  ReleaseStates}),
    [](const ::testing::TestParamInfo<NamedCall>& info) {
      return CaseName({info.param.what});
    });
}  // namespace
}  // namespace skeleton_sprite_test
