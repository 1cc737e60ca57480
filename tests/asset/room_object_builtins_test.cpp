// The room and object built-ins and room_get_info on a gamekit game: the
// argument rule, views and cameras, run-time rooms, instance records (with
// no creation code, and lists that room_assign does not share), the full
// room description, and the object queries, settings and ancestry.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "gamekit/chunk_room.h"
#include "value/script_object.h"
#include "vm/code_execute.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;
using asset_test::kObjectTag;
using asset_test::kSpriteTag;

// Calls the room and object built-ins by name on a small game and checks what they return, what
// they report and what they leave in the CRoom records. SetUp loads the game from RoomGame for
// each test, so the indices fixed there hold at its start. The structs from room_get_info are
// taken apart with helpers such as Member, Number and LayerNamed. Some tests point Run_Room at a
// room on the stack and must set it back to null before that room goes away. The object tests
// inherit the same game and helpers.
constexpr uint32_t kRoomTag = 0x01000003u;
constexpr uint32_t kInstanceTag = 0x04000001u;

// Fills in what layers of any kind share; the part for its kind, such as background or tilemap, is
// left to the caller.
gamekit::RoomLayerDesc KitLayer(const char* name, int32_t id, int32_t type, int32_t depth) {
  gamekit::RoomLayerDesc l;
  l.name = name;
  l.id = id;
  l.type = type;
  l.depth = depth;
  return l;
}

// Objects obj_base (0), obj_mid (1, parent 0), obj_leaf (2, parent 1),
// obj_solid (3, solid, persistent, physics); rooms room0 (one instance of
// obj_leaf), rm_layers (format 2, a layer of every kind), rm_empty, rm_a,
// rm_b.
gamekit::GameDesc RoomGame() {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  // This block follows the one that MinimalGameDesc brings, so it is code index 1, the number both
  // creation_code fields below use.
  gamekit::CodeBlockDesc create;
  create.name = "gml_RoomCC_room0";
  create.listing = "exit.i\n";
  d.code.push_back(create);
  const char* names[] = {"obj_base", "obj_mid", "obj_leaf", "obj_solid"};
  for (int i = 0; i < 4; ++i) {
    gamekit::ObjectDesc o;
    o.name = names[i];
    // Objects 2, 1 and 0 form a parent chain, and -1 marks no parent; object 3 stands outside the
    // chain.
    o.parent = i == 1 ? 0 : i == 2 ? 1 : -1;
    o.sprite = i == 2 ? 0 : -1;
    o.mask = i == 2 ? 0 : -1;
    o.solid = o.persistent = i == 3;
    o.physics.uses_physics = i == 3;
    d.objects.push_back(o);
  }
  gamekit::SpriteStripDesc strip;
  strip.name = "spr_a";
  strip.width = strip.height = 8;
  gamekit::AddSpriteStrip(d, strip);
  // Refers into d.rooms, so it must not be used once push_back has added another room below.
  gamekit::RoomDesc& room0 = d.rooms.at(0);
  room0.instances.resize(1);
  room0.instances[0].object_index = 2;
  room0.instances[0].x = 5;
  room0.creation_code = 1;

  gamekit::RoomDesc layers;
  layers.name = "rm_layers";
  layers.format_version = 2;
  layers.width = 320;
  layers.physics_world = true;
  // A negative fraction tells truncation from rounding down: the description gives -2, not -3.
  layers.gravity_x = -2.7f;
  gamekit::RoomLayerDesc bg = KitLayer("Background", 5, gamekit::kLayerBackground, 400);
  bg.background.sprite = 0;
  gamekit::RoomLayerDesc inst = KitLayer("Instances", 12, gamekit::kLayerInstances, 0);
  // The id matches the instance record placed below, which puts that instance on this layer.
  inst.instance_ids = {100007};
  gamekit::RoomLayerDesc assets = KitLayer("Assets", 7, gamekit::kLayerAssets, 0);
  assets.tiles.resize(1);
  // The top byte is the alpha: 0x80 is 128, and 128 / 255 is about 0.502.
  assets.tiles[0].colour = 0x80FFFFFFu;
  assets.sprites.resize(1);
  assets.sprites[0].name = "spr_el";
  assets.sprites[0].colour = 0x80FFFFFFu;
  assets.sequences.resize(1);
  assets.particles.resize(1);
  gamekit::RoomLayerDesc map = KitLayer("Tiles", 130, gamekit::kLayerTilemap, 100);
  map.tilemap.width = 2;
  map.tilemap.height = 1;
  // Width 2 by height 1 needs two cells; the second has a high bit set, so a value cut to 16 bits
  // would show.
  map.tilemap.tiles = {1, 0x10000002u};
  gamekit::RoomLayerDesc empty_map = KitLayer("NoCells", 131, gamekit::kLayerTilemap, 110);
  gamekit::RoomLayerDesc fx = KitLayer("Glow", 3, gamekit::kLayerEffect, -20);
  fx.effect_name = "_filter_glow";
  // Two properties of one name become one parameter with two values in the description.
  fx.properties = {{gamekit::kPropertyFloat, "g_Size", "1"}, {gamekit::kPropertyFloat, "g_Size", "2"}};
  layers.layers = {bg, inst, assets, map, empty_map, fx};
  gamekit::RoomInstanceDesc placed;
  placed.instance_id = 100007;
  placed.object_index = 0;
  placed.creation_code = 1;
  layers.instances = {placed};
  d.rooms.push_back(layers);
  // These become rooms 2, 3 and 4, which makes five rooms and gives index 5 to the first one added
  // at run time.
  for (const char* name : {"rm_empty", "rm_a", "rm_b"}) {
    gamekit::RoomDesc r;
    r.name = name;
    d.rooms.push_back(r);
  }
  return d;
}

// Obj, Member, Keys, Length and LayerNamed accept a value of the wrong kind and answer with null,
// -1 or an empty list; Number fails the test instead, and At checks nothing.
class RoomBuiltinsTest : public AssetGameTest {
 protected:
  void SetUp() override {
    AssetGameTest::SetUp();
    ASSERT_TRUE(Load(RoomGame())) << GameLoad_LastError();
  }
  static CScriptObject* Obj(const RValue& v) {
    return RValue_GetKind(&v) == VALUE_OBJECT ? v.pObj : nullptr;
  }
  static const RValue* Member(const RValue& v, const char* name) {
    CScriptObject* obj = Obj(v);
    // A missing member gives null; otherwise the pointer leads into the struct itself, not to a
    // copy.
    if (obj == nullptr || !obj->HasMember(name)) return nullptr;
    return obj->GetMemberSlot(name);
  }
  static double Number(const RValue& v, const char* name) {
    const RValue* m = Member(v, name);
    if (m == nullptr) {
      ADD_FAILURE() << "no member " << name;
      // NAN equals nothing, so the caller's comparison fails as well.
      return NAN;
    }
    // Members hold numbers of different kinds, and the integer kinds have fields of their own;
    // booleans are read from val like reals.
    switch (RValue_GetKind(m)) {
      case VALUE_INT32: return m->v32;
      case VALUE_INT64: return static_cast<double>(m->v64);
      default: return m->val;
    }
  }
  static std::vector<std::string> Keys(const RValue& v) {
    std::vector<std::string> out;
    CScriptObject* obj = Obj(v);
    if (obj == nullptr || obj->m_slotMap == nullptr) return out;
    for (uint32_t i = 0; i < obj->m_slotMap->SlotCount(); ++i) {
      // Unused slots are passed over; the names are then sorted so that the result does not depend
      // on slot order.
      if (obj->m_slotMap->IsUsedAt(i)) out.emplace_back(Variable_GetName(obj->m_slotMap->KeyAt(i)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Neither kind nor index is tested, so check Length first where they are in doubt.
  static const RValue& At(const RValue* array, int32_t i) { return array->pRefArray->pElements[i]; }
  static int32_t Length(const RValue* v) {
    // The -1 also covers the number 0 that a description holds in place of an empty list; a loop
    // up to it does not run.
    return v != nullptr && RValue_GetKind(v) == VALUE_ARRAY ? v->pRefArray->length : -1;
  }
  // The layer struct of that name in a description.
  static const RValue* LayerNamed(const RValue& info, const char* name) {
    const RValue* layers = Member(info, "layers");
    for (int32_t i = 0; i < Length(layers); ++i) {
      const RValue* n = Member(At(layers, i), "name");
      if (n != nullptr && n->kind == VALUE_STRING && std::string(RefString_Text(n->pRefString)) == name) {
        return &At(layers, i);
      }
    }
    return nullptr;
  }
  static int32_t Room(const char* name) { return Room_FindByName(name); }
};

// room_exists stays quiet, room_get_name reports a wrong type but no range, and room_set_width
// reports the range too. The 5 in the messages is the number of rooms.
TEST_F(RoomBuiltinsTest, RoomArgumentsFollowTheReferenceRule) {
  EXPECT_EQ(Real("room_exists", {Ref(kRoomTag, 1)}), 1.0);
  EXPECT_EQ(Real("room_exists", {Ref(kSpriteTag, 0)}), 0.0) << "quiet for another type";
  EXPECT_EQ(Real("room_exists", {Num(-1)}), 0.0);
  EXPECT_EQ(Real("room_exists", {Num(99)}), 0.0);
  EXPECT_EQ(Raised("room_exists", {Ref(kSpriteTag, 0)}), "");
  const RValue name = Call("room_get_name", {Num(1)});
  EXPECT_STREQ(RefString_Text(name.pRefString), "rm_layers");
  EXPECT_EQ(Raised("room_get_name", {Ref(kSpriteTag, 0)}),
            "room_get_name argument 1 incorrect type (sprite) expecting a room");
  EXPECT_EQ(Raised("room_get_name", {Num(99)}), "") << "no range report";
  EXPECT_EQ(Raised("room_set_width", {Num(99), Num(5)}),
            "room_set_width argument 1 invalid reference to (room) - requested 99 max is 5");
  // When the reporter returns, the missing source ends the assignment.
  EXPECT_EQ(Raised("room_assign", {Num(0), Num(-2)}),
            "room_assign argument 2 invalid reference to (room) - requested -2 max is 5\nError assigning a room.");
}

TEST_F(RoomBuiltinsTest, SettersStoreIntoTheAssetOnly) {
  Call("room_set_width", {Num(0), Num(2000)});
  Call("room_set_height", {Num(0), Num(-7)});
  Call("room_set_persistent", {Num(0), Num(1)});
  // The third argument says whether the colour is shown: 0 turns m_showColour off here, and the
  // call with 1 below turns it on.
  Call("room_set_background_color", {Num(0), Num(0x123456), Num(0)});
  Call("room_set_view_enabled", {Num(0), Num(1)});
  // The pointer stays good across these calls, since the setters write into the room; room_assign
  // would replace it.
  const CRoom* room = Room_Get(0);
  EXPECT_EQ(room->m_width, 2000);
  EXPECT_EQ(room->m_height, -7) << "values are not validated";
  EXPECT_TRUE(room->m_persistent);
  EXPECT_EQ(room->m_colour, 0x123456u);
  EXPECT_FALSE(room->m_showColour);
  EXPECT_TRUE(room->m_enableViews);
  Call("room_set_background_colour", {Num(0), Num(7), Num(1)});
  EXPECT_EQ(room->m_colour, 7u);
  EXPECT_TRUE(room->m_showColour);
  // A running room made from the asset keeps its own width.
  CRoom running;
  running.Assign(Room_Get(2), false);
  // Run_Room points at a local here, so it is set to null again before the local ends.
  Run_Room = &running;
  Call("room_set_width", {Num(2), Num(2000)});
  EXPECT_EQ(running.m_width, 640);
  EXPECT_EQ(Room_Get(2)->m_width, 2000);
  Run_Room = nullptr;
}

TEST_F(RoomBuiltinsTest, ViewsOutsideZeroToSevenTouchNothing) {
  // After the room and the view come visible, x, y, width and height, and the array from
  // room_get_viewport has the same order.
  Call("room_set_viewport", {Num(0), Num(3), Num(1), Num(10), Num(20), Num(30), Num(40)});
  const RValue port = Call("room_get_viewport", {Num(0), Num(3)});
  ASSERT_EQ(Length(&port), 5);
  std::vector<double> got;
  for (int32_t i = 0; i < 5; ++i) got.push_back(At(&port, i).val);
  EXPECT_EQ(got, (std::vector<double>{1, 10, 20, 30, 40}));
  // The xport of every view is kept, so a write landing in another view would show.
  std::vector<int32_t> ports;
  for (const CView& v : Room_Get(0)->m_views) ports.push_back(v.xport);
  Call("room_set_viewport", {Num(0), Num(8), Num(1), Num(99), Num(99), Num(99), Num(99)});
  Call("room_set_viewport", {Num(0), Num(-1), Num(1), Num(99), Num(99), Num(99), Num(99)});
  std::vector<int32_t> after;
  for (const CView& v : Room_Get(0)->m_views) after.push_back(v.xport);
  EXPECT_EQ(after, ports);
  // Outside the range a read still gives an array of five, filled with zeros.
  const RValue none = Call("room_get_viewport", {Num(0), Num(8)});
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(At(&none, i).val, 0.0);
  EXPECT_EQ(Real("room_get_camera", {Num(0), Num(-1)}), -1.0);
  Call("room_set_camera", {Num(0), Num(2), Num(77)});
  EXPECT_EQ(Real("room_get_camera", {Num(0), Num(2)}), 77.0) << "not checked against the cameras";
  Call("room_set_camera", {Num(0), Num(8), Num(5)});
  EXPECT_EQ(Real("room_get_camera", {Num(0), Num(8)}), -1.0);
}

// What a number argument's valueOf does while a room built-in runs, and the
// number it gives.
std::function<void()> g_roomNumberAction;
double g_roomNumber = 0.0;

void RoomActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Calling an empty std::function throws, hence the test. The action runs before the number is
  // returned, so by the time the built-in has its number the room may already be gone.
  if (g_roomNumberAction) g_roomNumberAction();
  RValue_SetReal(result, g_roomNumber);
}

// A number argument's valueOf replaces the room (room_assign frees the room
// it replaces) or throws to a handler outside: the setting stops without
// writing into the freed room; one that does neither sets it.
TEST_F(RoomBuiltinsTest, SettingsWhoseNumbersReplaceTheRoomOrThrow) {
  struct Case {
    const char* builtin;
    std::vector<double> args;  // after the room; the struct's number at `struct_at`
    // Counts from the first argument after the room. For the viewport row, 4 picks 33, which is
    // args[5] in the call and ends up in wport.
    size_t struct_at;
    std::function<bool(const CRoom&)> set;
  };
  const Case cases[] = {
      {"room_set_width", {1234}, 0, [](const CRoom& r) { return r.m_width == 1234; }},
      {"room_set_height", {4321}, 0, [](const CRoom& r) { return r.m_height == 4321; }},
      {"room_set_background_colour", {0x123456, 1}, 0, [](const CRoom& r) { return r.m_colour == 0x123456u; }},
      {"room_set_viewport", {3, 1, 11, 22, 33, 44}, 4, [](const CRoom& r) { return r.m_views[3].wport == 33; }},
      {"room_set_camera", {2, 77}, 1, [](const CRoom& r) { return r.m_views[2].camera_id == 77; }},
      {"room_instance_add", {10, 20, 0}, 1, [](const CRoom& r) { return r.m_instanceRecords.size() == 1; }},
  };
  enum class Action { kNone, kReplace, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kReplace, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(static_cast<int>(action)));
      // Each run gets a new room, since the action may replace it and set must start out false.
      const int32_t room = static_cast<int32_t>(Real("room_add"));
      ASSERT_FALSE(c.set(*Room_Get(room)));
      std::vector<RValue> args = {Num(room)};
      for (double a : c.args) args.push_back(Num(a));
      // The struct yields the same number it displaces, so set can be tested as for plain numbers.
      g_roomNumber = c.args[c.struct_at];
      args[c.struct_at + 1] = StructWithValueOf(RoomActingNumber);
      if (action == Action::kReplace) {
        // Room 0 is assigned over the room the built-in is working on, which frees the old CRoom
        // in the middle of the call.
        g_roomNumberAction = [room] { Room_Assign(room, 0); };
      } else if (action == Action::kThrow) {
        g_roomNumberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      EXPECT_EQ(Raised(c.builtin, args), "");
      // kNone sets no action, so one left over would run in the next row.
      g_roomNumberAction = nullptr;
      Exception_ResetState();
      // After a replacement nothing is asked of the new room; that run shows that the call ends
      // without a message.
      if (action != Action::kReplace) {
        EXPECT_EQ(c.set(*Room_Get(room)), action == Action::kNone);
      }
    }
  }
}

TEST_F(RoomBuiltinsTest, AddedAndDuplicatedRoomsAreNamedByTheirIndex) {
  // Rooms 0 to 4 are loaded, so the copy gets 5. Its width of 320 shows that it came from
  // rm_layers.
  EXPECT_EQ(Real("room_duplicate", {Num(1)}), 5.0);
  EXPECT_STREQ(Room_GetName(5), "__newroom5");
  EXPECT_EQ(Room_Get(5)->m_width, 320);
  EXPECT_EQ(Real("room_add"), 6.0);
  EXPECT_STREQ(Room_GetName(6), "__newroom6");
  EXPECT_NE(Raised("room_duplicate", {Num(99)}), "");
  const RValue added = Call("room_get_info", {Num(6)});
  // Empty lists are described by the number 0, not by an empty array.
  EXPECT_EQ(Number(added, "layers"), 0.0);
  EXPECT_EQ(Number(added, "instances"), 0.0);
}

TEST_F(RoomBuiltinsTest, AssigningARoomToItselfLeavesAnEmptyRoom) {
  Call("room_set_width", {Num(3), Num(1234)});
  // The room's own settings do not survive as a source: width 1234 gives way to 640, while the
  // name stays with the slot.
  Call("room_assign", {Num(3), Num(3)});
  ASSERT_NE(Room_Get(3), nullptr);
  EXPECT_EQ(Room_Get(3)->m_width, 640);
  EXPECT_STREQ(Room_GetName(3), "rm_a");
  Call("room_assign", {Num(4), Num(1)});
  EXPECT_EQ(Room_Get(4)->m_width, 320);
  EXPECT_STREQ(Room_GetName(4), "rm_b");
  // Index 2 still passes the range test but has no room behind it, so just the second message is
  // raised.
  Room_SetSlot(2, nullptr, nullptr);
  EXPECT_EQ(Raised("room_assign", {Num(2), Num(1)}), "Error assigning a room.");
}

TEST_F(RoomBuiltinsTest, AddedInstanceRecordsCarryNoCode) {
  InstanceID_SetLast(100100);
  // Positions are cut toward zero: 10.9 becomes 10 and -3.7 becomes -3. The id is one above the
  // last one set, 100101.
  const RValue ref = Call("room_instance_add", {Num(3), Num(10.9), Num(-3.7), Num(2)});
  ASSERT_EQ(ref.kind, VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&ref), kInstanceTag);
  EXPECT_EQ(RValue_RefIndex(&ref), 100101);
  const RoomInstanceRecord& r = Room_Get(3)->m_instanceRecords.back();
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, -3);
  EXPECT_EQ(static_cast<int32_t>(r.colour), -1);
  // Asks for the code instead of comparing the stored index: what matters is that the index leads
  // to no code.
  EXPECT_EQ(Code_Get(r.creation_code), nullptr);
  EXPECT_EQ(Code_Get(r.pre_creation_code), nullptr);
  // Entering a room made from those records: the instance has no creation
  // code.
  Call("room_assign", {Num(4), Num(3)});
  const CRoom* entered = Room_Get(4);
  ASSERT_EQ(entered->m_Active.m_count, 1);
  EXPECT_EQ(entered->m_Active.m_pFirst->m_pCreationCode, nullptr);
  EXPECT_EQ(entered->m_Active.m_pFirst->m_pPreCreateCode, nullptr);
  EXPECT_EQ(Raised("room_instance_add", {Num(-1), Num(0), Num(0), Num(0)}),
            "room_instance_add argument 1 invalid reference to (room) - requested -1 max is 5");
  Room_SetSlot(2, nullptr, nullptr);
  // With the slot empty there is no room to hold a record, and the reference has index -1.
  const RValue missing = Call("room_instance_add", {Num(2), Num(0), Num(0), Num(0)});
  EXPECT_EQ(RValue_RefIndex(&missing), -1);
}

TEST_F(RoomBuiltinsTest, AssignedRoomsKeepListsOfTheirOwn) {
  Call("room_instance_add", {Num(3), Num(1), Num(2), Num(0)});
  Call("room_assign", {Num(4), Num(3)});
  // Clearing the source leaves the copy in room 4 with its one record.
  Call("room_instance_clear", {Num(3)});
  EXPECT_EQ(Length(Member(Call("room_get_info", {Num(4)}), "instances")), 1);
  EXPECT_EQ(Number(Call("room_get_info", {Num(3)}), "instances"), 0.0);
  Call("room_instance_add", {Num(4), Num(1), Num(2), Num(0)});
  // Room 4 has two records when it is copied to 3. A third added to it, and the clearing after
  // that, do not reach room 3, which keeps two.
  Call("room_assign", {Num(3), Num(4)});
  Call("room_instance_add", {Num(4), Num(5), Num(6), Num(0)});
  Call("room_instance_clear", {Num(4)});
  EXPECT_EQ(Length(Member(Call("room_get_info", {Num(3)}), "instances")), 2);
}

TEST_F(RoomBuiltinsTest, TheDescriptionOfARoomWithEveryLayerKind) {
  const RValue info = Call("room_get_info", {Num(1)});
  // The whole set of members is compared, so an added or lost member fails.
  EXPECT_EQ(Keys(info), Sorted({"width", "height", "persistent", "colour", "creationCode", "physicsWorld",
                                "physicsGravityX", "physicsGravityY", "physicsPixToMeters", "enableViews",
                                "clearDisplayBuffer", "clearViewportBackground", "views", "layers", "instances"}));
  EXPECT_EQ(Number(info, "width"), 320.0);
  EXPECT_EQ(Number(info, "physicsGravityX"), -2.0) << "truncated toward zero";
  EXPECT_EQ(RValue_GetKind(Member(info, "physicsWorld")), static_cast<uint32_t>(VALUE_BOOL));
  const RValue* views = Member(info, "views");
  ASSERT_EQ(Length(views), 8);
  EXPECT_EQ(Keys(At(views, 7)), Sorted({"visible", "xview", "yview", "wview", "hview", "xport", "yport", "wport",
                                        "hport", "hborder", "vborder", "hspeed", "vspeed", "object", "cameraID"}));
  ASSERT_EQ(Length(Member(info, "layers")), 6);

  const RValue* assets = LayerNamed(info, "Assets");
  ASSERT_NE(assets, nullptr);
  EXPECT_EQ(Keys(*assets), Sorted({"id", "name", "depth", "xoffset", "yoffset", "hspeed", "vspeed", "visible",
                                   "beginScript", "endScript", "effect", "effectEnabled", "effectToBeEnabled",
                                   "shaderID", "elements"}));
  EXPECT_EQ(Number(*assets, "beginScript"), -1.0);
  const RValue* elements = Member(*assets, "elements");
  ASSERT_EQ(Length(elements), 4);
  // The order of the elements is left open. With four elements and four flags, the check after the
  // loop holds when each kind occurs once.
  bool saw_tile = false, saw_sprite = false, saw_sequence = false, saw_particles = false;
  for (int32_t i = 0; i < 4; ++i) {
    const RValue& e = At(elements, i);
    switch (static_cast<int32_t>(Number(e, "type"))) {
      case 7:
        saw_tile = true;
        EXPECT_EQ(Number(e, "image_alpha"), 0.0) << "a tile's alpha is truncated";
        EXPECT_EQ(Keys(e).size(), 15u);
        break;
      case 4:
        saw_sprite = true;
        // The sprite keeps the fraction, about 0.502; the tile of the same colour gives 0.
        EXPECT_NEAR(Number(e, "image_alpha"), 0.5, 0.01);
        EXPECT_EQ(Keys(e), Sorted({"name", "id", "type", "sprite_index", "image_index", "image_speed", "speed_type",
                                   "image_xscale", "image_yscale", "image_angle", "image_blend", "image_alpha", "x",
                                   "y"}));
        break;
      case 8:
        saw_sequence = true;
        EXPECT_TRUE(Member(e, "head_position") != nullptr && Member(e, "seq_id") != nullptr);
        break;
      case 6:
        saw_particles = true;
        EXPECT_TRUE(Member(e, "ps") != nullptr);
        break;
      default:
        ADD_FAILURE() << "unexpected element type " << Number(e, "type");
    }
  }
  EXPECT_TRUE(saw_tile && saw_sprite && saw_sequence && saw_particles);

  const RValue* tiles = Member(*LayerNamed(info, "Tiles"), "elements");
  ASSERT_EQ(Length(tiles), 1);
  const RValue* cells = Member(At(tiles, 0), "tiles");
  ASSERT_EQ(Length(cells), 2);
  // Cells are 64-bit integers, so 0x10000002 comes through with its high bit.
  EXPECT_EQ(RValue_GetKind(&At(cells, 1)), static_cast<uint32_t>(VALUE_INT64));
  EXPECT_EQ(At(cells, 1).v64, 0x10000002);
  const RValue* no_cells = Member(*LayerNamed(info, "NoCells"), "elements");
  ASSERT_EQ(Length(no_cells), 1);
  EXPECT_EQ(Number(At(no_cells, 0), "tiles"), 0.0) << "0 x 0 cells";

  const RValue* glow = LayerNamed(info, "Glow");
  ASSERT_NE(glow, nullptr);
  // effectInfo is looked for on the layer with an effect; the members listed for Assets do not
  // include it.
  const RValue* effect = Member(*glow, "effectInfo");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(Keys(*effect), Sorted({"name", "singleLayerOnly", "effectParams"}));
  const RValue* params = Member(*effect, "effectParams");
  ASSERT_EQ(Length(params), 1);
  EXPECT_EQ(Length(Member(At(params, 0), "values")), 2);
  EXPECT_EQ(At(Member(At(params, 0), "values"), 1).val, 2.0);

  const RValue* background = Member(*LayerNamed(info, "Background"), "elements");
  ASSERT_EQ(Length(background), 1);
  EXPECT_EQ(Keys(At(background, 0)).size(), 15u);

  const RValue* instances = Member(info, "instances");
  ASSERT_EQ(Length(instances), 1);
  const RValue& placed = At(instances, 0);
  EXPECT_EQ(Keys(placed), Sorted({"x", "y", "object_index", "id", "creation_code", "pre_creation_code", "xscale",
                                  "yscale", "image_speed", "image_index", "colour", "angle"}));
  // The object is given by name, although the record was built with index 0.
  EXPECT_STREQ(RefString_Text(Member(placed, "object_index")->pRefString), "obj_base");
  EXPECT_EQ(Number(placed, "creation_code"), 100001.0) << "code index 1 + 100000";
  EXPECT_EQ(Number(placed, "pre_creation_code"), -1.0);
  EXPECT_EQ(Number(placed, "colour"), -1.0);
}

TEST_F(RoomBuiltinsTest, TheFlagsLeaveOutTheirParts) {
  // Of the 15 members checked in the full description, views, layers and instances fall away,
  // which leaves 12.
  const RValue settings = Call("room_get_info", {Num(1), Num(0), Num(0), Num(0)});
  EXPECT_EQ(Keys(settings).size(), 12u);
  // The fifth argument governs elements and the sixth the cells within a tile map, whose
  // background_index stays.
  const RValue no_elements = Call("room_get_info", {Num(1), Num(1), Num(1), Num(1), Num(0), Num(1)});
  EXPECT_EQ(Member(*LayerNamed(no_elements, "Tiles"), "elements"), nullptr);
  const RValue no_tiles = Call("room_get_info", {Num(1), Num(1), Num(1), Num(1), Num(1), Num(0)});
  const RValue& map = At(Member(*LayerNamed(no_tiles, "Tiles"), "elements"), 0);
  EXPECT_EQ(Member(map, "tiles"), nullptr);
  EXPECT_NE(Member(map, "background_index"), nullptr);
  // A begin script set to a script number rather than a method.
  Room_Layers(Room_Get(1))->layers.first->m_beginScript = Num(100000);
  const RValue first = At(Member(Call("room_get_info", {Num(1)}), "layers"), 0);
  EXPECT_EQ(Number(first, "beginScript"), -1.0);
  // An instance record of an object that does not exist has no name.
  Call("room_instance_add", {Num(1), Num(10.9), Num(-3.7), Num(99)});
  // A description is a snapshot, so it is fetched again after the record is added.
  const RValue info = Call("room_get_info", {Num(1)});
  const RValue* instances = Member(info, "instances");
  ASSERT_EQ(Length(instances), 2);
  const RValue& added = At(instances, 1);
  EXPECT_EQ(Number(added, "x"), 10.0);
  EXPECT_EQ(Number(added, "y"), -3.0);
  EXPECT_EQ(Number(added, "colour"), -1.0);
  EXPECT_EQ(Number(added, "creation_code"), -1.0);
  EXPECT_EQ(RValue_GetKind(Member(added, "object_index")), static_cast<uint32_t>(VALUE_UNDEFINED));
  Call("room_instance_clear", {Num(1)});
  EXPECT_EQ(Number(Call("room_get_info", {Num(1)}), "instances"), 0.0);
  EXPECT_EQ(Number(Call("room_get_info", {Num(0)}), "creationCode"), 100001.0);
  EXPECT_EQ(Raised("room_get_info", {Num(99)}),
            "room_get_info argument 1 invalid reference to (room) - requested 99 max is 5");
  Room_SetSlot(2, nullptr, nullptr);
  // Emptying the slot leaves index 2 within the range; the answer is undefined here, where 99
  // raised a message.
  const RValue none = Call("room_get_info", {Num(2), Num(1), Num(1), Num(1), Num(1), Num(1)});
  EXPECT_EQ(RValue_GetKind(&none), static_cast<uint32_t>(VALUE_UNDEFINED)) << "an empty slot";
}

// Adds nothing of its own: it gives the object tests a separate suite name.
class ObjectBuiltinsTest : public RoomBuiltinsTest {};

TEST_F(ObjectBuiltinsTest, QueriesAndTheirDefaults) {
  // Expected values follow RoomGame: object 2 has sprite and mask 0 and parent 1; object 3 is
  // solid, persistent and uses physics. -1 stands for none.
  struct Case {
    const char* builtin;
    double object;
    double expected;
  } cases[] = {
      {"object_get_sprite", 2, 0},      {"object_get_sprite", 0, -1},     {"object_get_mask", 2, 0},
      {"object_get_parent", 2, 1},      {"object_get_parent", 0, -1},     {"object_get_solid", 3, 1},
      {"object_get_solid", 0, 0},       {"object_get_visible", 0, 1},     {"object_get_persistent", 3, 1},
      {"object_get_physics", 3, 1},     {"object_get_physics", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.builtin, {Num(c.object)}), c.expected) << c.builtin << " " << c.object;
  EXPECT_EQ(Real("object_get_sprite", {Ref(kObjectTag, 2)}), 0.0);
  EXPECT_EQ(Raised("object_get_sprite", {Num(999999)}),
            "object_get_sprite argument 1 invalid reference to (object) - requested 999999 max is 5");
  // rfind with position 0 asks whether the message begins with this text.
  EXPECT_EQ(Raised("object_get_mask", {Ref(kSpriteTag, 0)}).rfind("object_get_mask argument 1 incorrect type (sprite) expecting a object", 0), 0u);
  EXPECT_FALSE(Call("object_exists", {Num(-1)}).val);
  EXPECT_EQ(Call("object_exists", {Ref(kSpriteTag, 2)}).kind, VALUE_BOOL);
  EXPECT_FALSE(Call("object_exists", {Ref(kSpriteTag, 2)}).val);
  EXPECT_EQ(Raised("object_exists", {Ref(kSpriteTag, 2)}), "");
  EXPECT_TRUE(Call("object_exists", {Num(1)}).val);
  EXPECT_STREQ(RefString_Text(Call("object_get_name", {Num(1)}).pRefString), "obj_mid");
  // A missing object still gives a string, so the pointer can be read.
  EXPECT_STREQ(RefString_Text(Call("object_get_name", {Num(99)}).pRefString), "<undefined>");
}

TEST_F(ObjectBuiltinsTest, AncestryWalksTheParentChain) {
  struct Case {
    // An object is not its own ancestor; 2 reaches 0 through 1. -1 holds as the ancestor of 0 and
    // 3, which have no parent.
    double object, ancestor, expected;
  } cases[] = {{2, 2, 0}, {2, 1, 1}, {2, 0, 1}, {1, 2, 0}, {0, -1, 1}, {3, -1, 1}, {3, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Real("object_is_ancestor", {Num(c.object), Num(c.ancestor)}), c.expected) << c.object << " " << c.ancestor;
  }
  EXPECT_EQ(Raised("object_is_ancestor", {Num(2), Num(99)}),
            "object_is_ancestor argument 2 invalid reference to (object) - requested 99 max is 5");
  EXPECT_EQ(Raised("object_is_ancestor", {Num(99), Num(0)}).find("argument 2"), std::string::npos)
      << "a missing object answers before its ancestor is read";
}

TEST_F(ObjectBuiltinsTest, SettersReachOnlyNewInstances) {
  Call("object_set_visible", {Num(3), Num(0)});
  EXPECT_EQ(Real("object_get_visible", {Num(3)}), 0.0);
  // Turning off visible must leave the other two flags of object 3 alone.
  EXPECT_EQ(Real("object_get_solid", {Num(3)}), 1.0);
  EXPECT_EQ(Real("object_get_persistent", {Num(3)}), 1.0);
  Call("object_set_solid", {Num(3), Num(0)});
  Call("object_set_persistent", {Num(0), Num(1)});
  EXPECT_EQ(Real("object_get_solid", {Num(3)}), 0.0);
  EXPECT_EQ(Real("object_get_persistent", {Num(0)}), 1.0);
  Call("object_set_mask", {Num(0), Num(-5)});
  EXPECT_EQ(Real("object_get_mask", {Num(0)}), -5.0);
  CRoom running;
  Run_Room = &running;
  // Made while object 2 still has sprite 0: an instance takes its sprite at creation, so the
  // change to 7 shows in the next one.
  CInstance* before = Room_CreateInstance(0, 0, 2);
  ASSERT_NE(before, nullptr);
  Call("object_set_sprite", {Num(2), Num(7)});
  EXPECT_EQ(Real("object_get_sprite", {Num(2)}), 7.0);
  CInstance* after = Room_CreateInstance(0, 0, 2);
  EXPECT_EQ(after->sprite_index, 7);
  EXPECT_EQ(before->sprite_index, 0);
  // The instances are taken out and Run_Room cleared before the local room ends.
  running.DetachActiveInstances();
  Run_Room = nullptr;
}

}  // namespace
