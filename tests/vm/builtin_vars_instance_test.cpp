// The instance rows of the built-in variable table: their ids and
// read-only marks, the value conventions (float narrowing, rounding halves to
// even, truncation, flags), alarms, motion, sprite and image state, the
// bounding box, path and timeline state, layers, sequences, the engine-wide
// rows of the group, and accesses that address no instance.
#include <cmath>
#include <limits>

#include "builtin_vars_instance_support.h"
#include "services/game_options.h"
#include "interpreter_fixture.h"
#include "value/ref_string.h"
#include "world/builtin_vars_instance.h"

namespace {

using bvinst_test::F32;
using bvinst_test::InstanceRowTest;
using bvinst_test::Ref;
using variable_test::Real;

// References are compared by whole tag and index, so a sprite ref and a path ref that both hold
// index 2 differ in their tags alone. The tests on refused refs depend on that.
constexpr uint32_t kSpriteTag = 0x01000001u;
constexpr uint32_t kPathTag = 0x01000005u;
constexpr uint32_t kDsMapTag = 0x02000002u;
// NaN has no integer value, and the rows differ in what they make of it: the rounded integer rows
// and the alarms store -2147483648, the timeline flags read it as clear, and image_single passes
// it on to image_index unchanged.
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// The kind is asserted first because tag and index mean something only in a ref. A failed ASSERT
// returns from this helper alone, so the calling test carries on with its next statement.
void ExpectRef(const RValue& v, uint32_t tag, int32_t index) {
  ASSERT_EQ(RValue_GetKind(v), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&v), tag);
  EXPECT_EQ(RValue_RefIndex(&v), index);
}

// ---- Ids and read-only marks ---------------------------------------------------

struct RowCase {
  const char* name;
  // For the phy_* rows a true mark is not compared with the table here, but a false one still
  // counts: the refusal test goes through every row marked false, phy_mass and its neighbours
  // included.
  bool settable;
};

// The 91 instance rows in registration order (the phy_* rows' marks are
// checked with the physics rows).
const RowCase kRows[] = {
    {"x", true}, {"y", true}, {"xprevious", true}, {"yprevious", true}, {"xstart", true},
    {"ystart", true}, {"hspeed", true}, {"vspeed", true}, {"direction", true}, {"speed", true},
    {"friction", true}, {"gravity", true}, {"gravity_direction", true},
    {"in_collision_tree", false}, {"object_index", false}, {"id", false}, {"alarm", true},
    {"solid", true}, {"visible", true}, {"managed", false}, {"persistent", true}, {"depth", true},
    {"bbox_left", false}, {"bbox_right", false}, {"bbox_top", false}, {"bbox_bottom", false},
    {"sprite_index", true}, {"image_index", true}, {"image_single", true},
    {"image_number", false}, {"sprite_width", false}, {"sprite_height", false},
    {"sprite_xoffset", false}, {"sprite_yoffset", false}, {"image_xscale", true},
    {"image_yscale", true}, {"image_angle", true}, {"image_alpha", true}, {"image_blend", true},
    {"image_speed", true}, {"mask_index", true}, {"path_index", false}, {"path_position", true},
    {"path_positionprevious", true}, {"path_speed", true}, {"path_scale", true},
    {"path_orientation", true}, {"path_endaction", true}, {"timeline_index", true},
    {"timeline_position", true}, {"timeline_speed", true}, {"timeline_running", true},
    {"timeline_loop", true}, {"async_load", false}, {"event_data", false}, {"iap_data", false},
    {"phy_rotation", true}, {"phy_position_x", true}, {"phy_position_y", true},
    {"phy_angular_velocity", true}, {"phy_linear_velocity_x", true},
    {"phy_linear_velocity_y", true}, {"phy_speed_x", true}, {"phy_speed_y", true},
    {"phy_angular_damping", true}, {"phy_linear_damping", true}, {"phy_bullet", true},
    {"phy_fixed_rotation", true}, {"phy_active", true}, {"phy_mass", false},
    {"phy_inertia", false}, {"phy_com_x", false}, {"phy_com_y", false}, {"phy_speed", false},
    {"phy_dynamic", false}, {"phy_kinematic", false}, {"phy_sleeping", false},
    {"phy_position_xprevious", false}, {"phy_position_yprevious", false},
    {"phy_collision_points", false}, {"phy_collision_x", false}, {"phy_collision_y", false},
    {"phy_col_normal_x", false}, {"phy_col_normal_y", false}, {"display_aa", false},
    {"delta_time", false}, {"webgl_enabled", false}, {"layer", true}, {"in_sequence", false},
    {"sequence_instance", false}, {"drawn_by_sequence", true},
};
// The position in the array is the expected id, and the id test loops to a literal 91. A row left
// out would shift every later id and let that loop read past the end.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 91, "91 instance rows");

// Each id is checked both ways, from name to id and from id to row, so a row registered out of
// turn fails under its own name.
TEST_F(InstanceRowTest, RowsTakeTheirFixedIdsAndReadOnlyMarks) {
  for (int32_t i = 0; i < 91; ++i) {
    EXPECT_EQ(Variable_BuiltIn_Find(kRows[i].name), i) << kRows[i].name;
    const BuiltInVariable* row = Variable_BuiltIn_Row(i);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, kRows[i].name);
    EXPECT_NE(row->getter, nullptr) << kRows[i].name;
    // Ids 56 (phy_rotation) to 83 (phy_col_normal_y) are the physics rows, whose marks are left
    // out of this comparison.
    if (i < 56 || i > 83) {
      EXPECT_EQ(row->settable, kRows[i].settable) << kRows[i].name;
    }
  }
  // The count of instance rows is also the id of the first engine-wide row. argument follows at 92
  // and the numbered arguments start at 93, which puts argument3 at 93 + 3 = 96.
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 91);
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 91);
  EXPECT_EQ(Variable_BuiltIn_Find("argument"), 92);
  EXPECT_EQ(Variable_BuiltIn_Find("argument3"), 96);
}

// The table is emptied and only the instance group is registered, so these ids rest on the order
// inside the group and not on what other groups add. A count of exactly 91 shows that nothing else
// slipped in.
TEST_F(InstanceRowTest, RegistrationOnAnEmptyTableFillsSlots0To90) {
  Variable_BuiltIn_Reset();
  BuiltinVars_RegisterInstance();
  EXPECT_EQ(Variable_BuiltIn_Count(), 91);
  EXPECT_EQ(Variable_BuiltIn_Find("phy_rotation"), 56);
  EXPECT_EQ(Variable_BuiltIn_Find("phy_col_normal_y"), 83);
  EXPECT_EQ(Variable_BuiltIn_Find("drawn_by_sequence"), 90);
}

// The write goes through the normal access path, which has to report an error that names the row.
// The text is searched rather than compared whole, so wording around the message may differ.
TEST_F(InstanceRowTest, WritingAReadOnlyRowIsRefusedByTheAccess) {
  for (const RowCase& row : kRows) {
    if (row.settable) continue;
    const std::string errors = SetErrors(row.name, Real(1));
    EXPECT_NE(errors.find(std::string("unable to set built in variable ") + row.name), std::string::npos)
        << row.name << ": " << errors;
  }
  // The id row was among those written with 1, so an unchanged 100001 shows that the refused write
  // never reached the instance.
  EXPECT_EQ(instance_->m_id, 100001);
}

// ---- No instance ---------------------------------------------------------------

TEST_F(InstanceRowTest, RowsReachedWithoutAnInstanceReadUndefinedAndRefuseWrites) {
  // A plain struct is a script object but no instance. The routines receive it under the instance
  // pointer type, so they must find out what it is before they touch any instance field.
  CScriptObject* plain = NewStruct();
  plain->m_className = "Object";
  for (int32_t id = 0; id < 91; ++id) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(id);
    const std::string name = row->name;
    // These six rows take their value from engine state and not from the object, so they may
    // answer without an instance. For them only the getter's success is checked.
    const bool engine_wide = name == "async_load" || name == "event_data" || name == "iap_data" ||
                             name == "display_aa" || name == "delta_time" || name == "webgl_enabled";
    // The cast gives both list elements one type, which the braced list needs before the loop can
    // deduce it.
    for (CScriptObject* object : {static_cast<CScriptObject*>(nullptr), plain}) {
      // The routines are handed whatever object a direct call names, under
      // the table's instance pointer type.
      CInstance* self = reinterpret_cast<CInstance*>(object);
      // The result starts as unset, so an undefined kind found afterwards was written by the
      // getter and is not left over from the set-up.
      RValue r;
      RValue_SetUnset(&r);
      EXPECT_TRUE(row->getter(self, VARIABLE_NO_INDEX, &r)) << name;
      // The id row is the one exception among the instance rows: a plain struct gives the number
      // -1, while a null object gives undefined like the rest.
      if (name == "id" && object) {
        EXPECT_EQ(RValue_GetKind(r), VALUE_REAL);
        EXPECT_EQ(r.val, -1.0) << "a plain struct has no instance id";
      } else if (!engine_wide) {
        EXPECT_EQ(RValue_GetKind(r), VALUE_UNDEFINED) << name;
      }
      // The setter is called directly, without the access that checks the read-only mark, so it
      // must itself return false when there is no instance. Read-only rows are skipped because a
      // write to them is not meant to get this far.
      if (row->settable) {
        RValue v = Real(1);
        EXPECT_FALSE(row->setter(self, VARIABLE_NO_INDEX, &v)) << name;
      }
    }
  }
}

// ---- Value conventions ------------------------------------------------------------

TEST_F(InstanceRowTest, FloatRowsNarrowTheNumberTo32Bits) {
  for (const char* name :
       {"x", "y", "xprevious", "yprevious", "xstart", "ystart", "friction", "gravity",
        "gravity_direction", "depth", "image_index", "image_xscale", "image_yscale", "image_angle",
        "image_alpha", "image_speed", "path_position", "path_positionprevious", "path_speed",
        "path_scale", "path_orientation", "timeline_position", "timeline_speed"}) {
    // 0.1 has no exact binary form, and its nearest float lies about 1.5e-9 above the double, so a
    // row that kept all 64 bits would show. The value also lies between 0 and 1, which keeps the
    // clamping of the path positions out of the result.
    ASSERT_TRUE(Set(name, 0.1)) << name;
    EXPECT_EQ(Num(name), F32(0.1)) << name;
    EXPECT_NE(Num(name), 0.1) << name;
  }
}

// A string, an integer and a boolean each pass through the conversion to a number. 12.5 is exact
// in 32 bits, so the narrowing of x does not disturb the comparison.
TEST_F(InstanceRowTest, ValuesThatAreNotNumbersAreConverted) {
  RValue text;
  RValue_SetUndefined(&text);
  RValue_InitString(&text, "12.5");
  EXPECT_TRUE(Set("x", text));
  // The string belongs to the test, which frees it before x is read back. The row holds the
  // converted number and needs the text no longer.
  RValue_Free(&text);
  EXPECT_EQ(Num("x"), 12.5);
  RValue i;
  RValue_SetInt32(&i, 7);
  EXPECT_TRUE(Set("alarm", i, 2));
  EXPECT_EQ(instance_->alarm[2], 7);
  RValue b;
  RValue_SetBool(&b, true);
  EXPECT_TRUE(Set("visible", b));
  EXPECT_EQ(Num("visible"), 1.0);
}

// The number is narrowed to a float, rounded with halves going to even, and any result other than
// 0 sets the flag. So 0.5 rounds to 0 and clears, 1.5 and 2.5 both round to 2 and set, and -1 sets
// as well. 1e10 sets although it does not fit in 32 bits.
TEST_F(InstanceRowTest, FlagsFromARoundedNumber) {
  struct Case {
    double value;
    bool set;
  };
  const Case cases[] = {
      {1, true},     {-1, true},    {0.6, true},  {0.5, false},  {-0.4, false}, {1.5, true},
      {2.5, true},   {0, false},    {-0.5, false}, {1e10, true},
      // narrowed first: the nearest float is 0.5, which rounds to 0
      {0.50000000001, false},
  };
  for (const char* name : {"solid", "visible", "persistent"}) {
    for (const Case& c : cases) {
      Set(name, c.set ? 0.0 : 1.0);  // start from the other state
      ASSERT_TRUE(Set(name, c.value));
      EXPECT_EQ(Num(name), c.set ? 1.0 : 0.0) << name << " = " << c.value;
    }
  }
}

// Unlike solid, visible and persistent, these two flags treat negative numbers as clear: -1 sets
// solid but clears timeline_running. 1e10 must still set them, so the comparison cannot be made on
// a 32-bit result that turns into -2147483648 when the number is too large.
TEST_F(InstanceRowTest, TimelineFlagsNeedARoundedNumberOfAtLeastOne) {
  struct Case {
    double value;
    bool set;
  };
  const Case cases[] = {{1, true}, {0.6, true}, {0.5, false}, {1.5, true}, {-1, false},
                        {-3, false}, {0, false}, {1e10, true}, {kQuietNaN, false}};
  for (const char* name : {"timeline_running", "timeline_loop"}) {
    for (const Case& c : cases) {
      Set(name, c.set ? 0.0 : 1.0);
      ASSERT_TRUE(Set(name, c.value));
      EXPECT_EQ(Num(name), c.set ? 1.0 : 0.0) << name << " = " << c.value;
    }
  }
  // Writing either flag must not create the path and timeline record, which the other writable
  // timeline rows do create.
  EXPECT_EQ(instance_->m_pPathTimeline, nullptr) << "the flags live on the instance";
}

// Narrowing comes before rounding, and the order shows in 2.5000000001: the nearest float is
// exactly 2.5, which rounds to the even 2, whereas rounding the double would give 3. NaN and
// numbers outside the 32-bit range end as -2147483648.
TEST_F(InstanceRowTest, RoundedIntegerRowsRoundHalvesToEvenAfterNarrowing) {
  struct Case {
    double value;
    double read;
  };
  const Case cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4, 2}, {2.6, 3},
                        {2.5000000001, 2}, {kQuietNaN, -2147483648.0}, {1e20, -2147483648.0}};
  for (const char* name : {"path_endaction", "timeline_index"}) {
    for (const Case& c : cases) {
      ASSERT_TRUE(Set(name, c.value));
      EXPECT_EQ(Num(name), c.read) << name << " = " << c.value;
    }
  }
}

// ---- Alarms ----------------------------------------------------------------------------

TEST_F(InstanceRowTest, AlarmIndicesOutside0To11AddressAlarm0) {
  struct Case {
    int32_t index;
    int32_t slot;
  };
  const Case cases[] = {{0, 0}, {3, 3}, {11, 11}, {12, 0}, {-1, 0}, {VARIABLE_NO_INDEX, 0},
                        {1000000, 0}};
  for (const Case& c : cases) {
    // All slots are set to -1 before each case, so the loop below can prove that the write reached
    // exactly one slot and left the other eleven alone.
    for (int32_t& a : instance_->alarm) a = -1;
    ASSERT_TRUE(Set("alarm", 5, c.index));
    for (int32_t slot = 0; slot < CInstance::kAlarmCount; ++slot) {
      EXPECT_EQ(instance_->alarm[slot], slot == c.slot ? 5 : -1) << "index " << c.index;
    }
    // Reading maps the index the same way as writing: after a write through index 12, a read
    // through 12 also goes to alarm 0 and finds the 5.
    EXPECT_EQ(Num("alarm", c.index), 5.0) << "index " << c.index;
  }
}

// Alarms drop the fraction where the rounded rows would not: 2.9 becomes 2 and -2.9 becomes -2.
// NaN and 1e12 have no 32-bit value and are stored as INT32_MIN.
TEST_F(InstanceRowTest, AlarmValuesAreTruncatedTowardZero) {
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {0.5, 0}, {30, 30}, {kQuietNaN, INT32_MIN}, {1e12, INT32_MIN}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Set("alarm", c.value, 3));
    EXPECT_EQ(instance_->alarm[3], c.stored) << c.value;
  }
  EXPECT_EQ(Num("alarm", 7), -1.0) << "untouched alarms stay idle";
}

// ---- Motion ----------------------------------------------------------------------------

TEST_F(InstanceRowTest, HspeedAndVspeedGiveSpeedAndDirection) {
  // Each component write recomputes speed and direction. With 3 and 4 the speed is sqrt(9 + 16) =
  // 5. A positive vspeed points down the screen while angles grow counterclockwise, so the
  // direction is 360 - 53.13 = 306.87 and not 53.13.
  Set("hspeed", 3);
  Set("vspeed", 4);
  EXPECT_EQ(Num("speed"), 5.0);
  EXPECT_NEAR(Num("direction"), 306.8698976, 1e-4);
  Set("hspeed", 0);
  Set("vspeed", 2);
  EXPECT_EQ(Num("direction"), 270.0);
  Set("vspeed", -2);
  EXPECT_EQ(Num("direction"), 90.0);
  // With both components at 0 there is no angle to compute, and the direction reads 0 instead of
  // keeping the 90 from the step before.
  Set("vspeed", 0);
  EXPECT_EQ(Num("direction"), 0.0);
  EXPECT_EQ(Num("speed"), 0.0);
  Set("hspeed", -1);
  EXPECT_EQ(Num("direction"), 180.0);
}

// The components are speed * cos(direction) and -speed * sin(direction). Float cosines are
// slightly off at right angles, so a result very close to an integer is replaced by it; otherwise
// an instance moving straight up would drift sideways.
TEST_F(InstanceRowTest, SpeedAndDirectionGiveHspeedAndVspeedSnappedToIntegers) {
  Set("speed", 2);
  Set("direction", 90);
  EXPECT_EQ(Num("hspeed"), 0.0) << "cos(90 degrees) in floats is snapped to 0";
  EXPECT_EQ(Num("vspeed"), -2.0);
  Set("direction", 180);
  EXPECT_EQ(Num("hspeed"), -2.0);
  EXPECT_EQ(Num("vspeed"), 0.0);
  Set("direction", 45);
  // The square root of 2 is far from any integer, so snapping leaves it alone and only float error
  // has to be allowed for.
  EXPECT_NEAR(Num("hspeed"), std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(Num("vspeed"), -std::sqrt(2.0), 1e-6);
}

// Whole turns are added or removed until the value is at least 0 and below 360. -450 becomes -450
// + 720 = 270, and 360 itself becomes 0.
TEST_F(InstanceRowTest, DirectionWrapsInto0To360) {
  const struct {
    double value;
    double read;
  } cases[] = {{-90, 270}, {720, 0}, {360, 0}, {359, 359}, {-360, 0}, {450, 90}, {-450, 270}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Set("direction", c.value));
    EXPECT_EQ(Num("direction"), c.read) << c.value;
  }
}

TEST_F(InstanceRowTest, AnUnchangedSpeedComponentRecomputesNothingButDirectionAlwaysDoes) {
  Set("hspeed", 3);
  Set("vspeed", 4);
  // Writing the fields directly leaves speed and direction at odds with the components. Any
  // recomputation would overwrite 99 and 12, so their survival shows that writing the held hspeed
  // of 3 did nothing.
  instance_->speed = 99.0f;  // changed directly since
  instance_->direction = 12.0f;
  Set("hspeed", 3);
  EXPECT_EQ(Num("speed"), 99.0);
  EXPECT_EQ(Num("direction"), 12.0);
  Set("speed", 99);
  EXPECT_EQ(Num("hspeed"), 3.0) << "the same speed recomputes nothing";
  // 50 fits neither the speed nor the direction. Writing the direction already held still replaces
  // it with 99 * cos(12 degrees), about 96.84, so direction has no early exit for an unchanged
  // value.
  instance_->hspeed = 50.0f;
  Set("direction", 12);  // the value already held
  EXPECT_NEAR(Num("hspeed"), std::cos(12.0 * M_PI / 180.0) * 99.0, 1e-3);
}

TEST_F(InstanceRowTest, PositionWritesMarkTheBoxOnlyWhenTheyChangeIt) {
  instance_->m_instanceFlags |= INSTANCE_FLAG_SOLID;
  // A fresh instance stands at 0, so this write changes nothing and must neither mark the box nor
  // enlist the instance.
  Set("x", 0);
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << "unchanged position";
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0);
  Set("x", 10);
  // Both writes move the instance, but it may stand on the dirty list only once, however many
  // changes come before the box is next computed.
  Set("y", 20);
  EXPECT_EQ(Num("x"), 10.0);
  EXPECT_EQ(Num("y"), 20.0);
  EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 1) << "enlisted once";
  EXPECT_TRUE(Collision_OnDirtyList(instance_));
}

// ---- Identity, flags, depth ------------------------------------------------------------

TEST_F(InstanceRowTest, IdAndObjectIndexAreRefs) {
  ExpectRef(Get("id"), 0x04000001u, 100001);
  ExpectRef(Get("object_index"), 0x01000000u, 4);
  // An instance without an object definition still yields an object ref, with index -1. The index
  // must fill the low 32 bits only: carried on as a sign into the upper half it would destroy the
  // tag.
  CInstance loose(100002, nullptr);
  ExpectRef(Get("object_index", VARIABLE_NO_INDEX, &loose), 0x01000000u, -1);
  EXPECT_EQ(static_cast<uint32_t>(Get("object_index", VARIABLE_NO_INDEX, &loose).v64), 0xFFFFFFFFu)
      << "-1 travels as the low word 0xFFFFFFFF";
}

TEST_F(InstanceRowTest, ReadOnlyFlagsReadTheInstanceFlags) {
  EXPECT_EQ(Num("managed"), 0.0);
  EXPECT_EQ(Num("in_collision_tree"), 0.0);
  EXPECT_EQ(Num("in_sequence"), 0.0);
  instance_->m_instanceFlags |= INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_SEQUENCE_DRIVEN;
  EnterTree();
  // The entry count confirms the set-up, so in_collision_tree is read for an instance that the
  // tree really holds.
  ASSERT_EQ(TreeEntries(), 1);
  EXPECT_EQ(Num("managed"), 1.0);
  EXPECT_EQ(Num("in_collision_tree"), 1.0);
  EXPECT_EQ(Num("in_sequence"), 1.0);
}

// Setting solid marks the box and enlists the instance. Clearing it has to undo both
// registrations, the tree entry and the place on the dirty list, as nothing else here keeps the
// instance in collision handling.
TEST_F(InstanceRowTest, SolidEnlistsTheBoxAndClearingItLeavesTheTree) {
  EnterTree();
  ASSERT_EQ(TreeEntries(), 1);
  ASSERT_TRUE(Set("solid", 1));
  EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  EXPECT_TRUE(Collision_OnDirtyList(instance_));
  ASSERT_TRUE(Set("solid", 0));
  EXPECT_EQ(Num("solid"), 0.0);
  EXPECT_EQ(Num("in_collision_tree"), 0.0);
  EXPECT_EQ(TreeEntries(), 0);
  EXPECT_FALSE(Collision_OnDirtyList(instance_));
}

TEST_F(InstanceRowTest, ANonSolidInstanceStaysInTheTreeWhenCollisionsStillNeedIt) {
  // Once a query enlisted every object.
  EnterTree();
  // While all objects are admitted, clearing solid must not remove the instance. The setting is
  // switched off again so that each object flag below is tested as the only reason to stay.
  Collision_SetAllObjectsAdmitted(true);
  Set("solid", 0);
  EXPECT_EQ(Num("in_collision_tree"), 1.0);
  Collision_SetAllObjectsAdmitted(false);
  // The instance's object is admitted to the tree, or takes part in
  // collision events itself.
  for (uint32_t flag : {OBJECTDEF_FLAG_TREE_MEMBER, OBJECTDEF_FLAG_COLLISION_OBJECT}) {
    object_->m_flags |= flag;
    Set("solid", 0);
    EXPECT_EQ(Num("in_collision_tree"), 1.0) << flag;
    EXPECT_EQ(TreeEntries(), 1) << flag;
    // The flags are cleared after each round, so the second flag has to keep the instance in the
    // tree without help from the first.
    object_->m_flags = 0;
  }
  // solid is already 0 here, yet the write still removes the instance now that no reason to stay
  // is left. The setter therefore cannot skip a 0 just because the value is unchanged.
  Set("solid", 0);
  EXPECT_EQ(Num("in_collision_tree"), 0.0);
  EXPECT_EQ(TreeEntries(), 0);
}

TEST_F(InstanceRowTest, ADepthChangeQueuesTheInstanceOnce) {
  Set("depth", 0);
  EXPECT_EQ(DepthChangeQueue.count, 0) << "unchanged depth";
  // Two changes in a row leave one queue entry. The entry names the instance and the instance
  // holds the latest depth, 50, so a second entry would only repeat the work.
  Set("depth", -100);
  Set("depth", 50);
  EXPECT_EQ(DepthChangeQueue.count, 1);
  EXPECT_EQ(DepthChangeQueue.At(0), instance_);
  EXPECT_EQ(Num("depth"), 50.0);
}

// ---- Bounding box ----------------------------------------------------------------------

TEST_F(InstanceRowTest, BoundingBoxIsRecomputedOnlyWhenMarkedDirty) {
  // Whole-pixel boxes: right and bottom are the last pixels.
  GameOptions().flags |= kOptionWholePixelBoxes;
  // With the origin at (16, 8) and the instance at (100, 50), the box starts at 100 - 16 = 84 and
  // 50 - 8 = 42. Whole-pixel boxes end on the last covered pixel, so right is 84 + 32 - 1 = 115
  // and bottom is 42 + 16 - 1 = 57.
  CSprite& sprite = *TestSprite_At(0);
  sprite.width = 32;
  sprite.height = 16;
  sprite.xoffset = 16;
  sprite.yoffset = 8;
  TestSprite_FullBox(&sprite);
  Set("sprite_index", 0);
  Set("x", 100);
  Set("y", 50);
  EXPECT_EQ(Num("bbox_left"), 84.0);
  EXPECT_EQ(Num("bbox_right"), 115.0);
  EXPECT_EQ(Num("bbox_top"), 42.0);
  EXPECT_EQ(Num("bbox_bottom"), 57.0);
  // Reading a bbox row computes the box when it is marked and clears the mark, so later reads use
  // the stored box.
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  instance_->x = 0.0f;  // moved behind the variables' back: not marked
  EXPECT_EQ(Num("bbox_left"), 84.0);
  // The scale write marks the box, and the next read also picks up the x of 0 set directly before:
  // left is 0 - 16 * 2 = -32 and right is -32 + 64 - 1 = 31.
  Set("image_xscale", 2);
  EXPECT_EQ(Num("bbox_left"), -32.0);
  EXPECT_EQ(Num("bbox_right"), 31.0);
  // The options are shared by the whole process, so the whole-pixel setting has to be taken back
  // before another test computes boxes.
  GameOptions_Reset();
}

// ---- Sprite and image --------------------------------------------------------------------

TEST_F(InstanceRowTest, SpriteIndexIsASpriteRefAndTakesRefsOrNumbers) {
  CSprite& sprite = *TestSprite_At(3);
  sprite.frameCount = 4;
  TestSprite_FullBox(&sprite);
  ExpectRef(Get("sprite_index"), kSpriteTag, -1);
  ASSERT_TRUE(Set("sprite_index", Ref(kSpriteTag, 3)));
  ExpectRef(Get("sprite_index"), kSpriteTag, 3);
  // The fraction is dropped, so 5.7 selects sprite 5. The setter stores the index even though no
  // sprite was set up there by this test.
  ASSERT_TRUE(Set("sprite_index", 5.7));
  EXPECT_EQ(instance_->sprite_index, 5) << "a number is read as a 32-bit integer";
}

TEST_F(InstanceRowTest, SpriteAndMaskIndexRefuseRefsOfOtherTypes) {
  for (const char* name : {"sprite_index", "mask_index"}) {
    const std::string errors = SetErrors(name, Ref(kPathTag, 2));
    EXPECT_NE(errors.find("Unknown Function argument 1 incorrect type (path) expecting a sprite"),
              std::string::npos)
        << name << ": " << errors;
  }
  // Should the reporter return, the index used is -1.
  instance_->sprite_index = 2;
  // Both fields hold 2, the same index the wrong refs carry. A result of -1 therefore shows that
  // the setter neither took the index from the ref nor left the old value standing.
  instance_->mask_index = 2;
  // Suppressed errors let the reporter return, so the rest of the setter runs and the write counts
  // as done. Suppression must be switched off again afterwards, or later errors would go
  // unnoticed.
  Error_SetSuppressed(true);
  EXPECT_TRUE(Set("sprite_index", Ref(kPathTag, 2)));
  EXPECT_TRUE(Set("mask_index", Ref(0x02000001u, 2)));
  Error_SetSuppressed(false);
  EXPECT_EQ(instance_->sprite_index, -1);
  EXPECT_EQ(instance_->mask_index, -1);
}

TEST_F(InstanceRowTest, ChangingTheSpriteResetsAnImageIndexPastItsFrames) {
  CSprite& three_frames = *TestSprite_At(0);
  three_frames.frameCount = 3;
  CSprite& ten_frames = *TestSprite_At(1);
  ten_frames.frameCount = 10;
  TestSprite_FullBox(&three_frames);
  TestSprite_FullBox(&ten_frames);
  // The sprite is chosen first because a later change of sprite may reset image_index. 2.5 then
  // stands for frame 2, which the 3-frame sprite still has.
  Set("sprite_index", 1);
  Set("image_index", 2.5);
  Set("sprite_index", 0);
  EXPECT_EQ(Num("image_index"), 2.5) << "frame 2 exists in a 3-frame sprite";
  Set("image_index", 3.2);
  Set("sprite_index", 0);
  EXPECT_EQ(Num("image_index"), 3.2f) << "the same sprite changes nothing";
  // Going to the 10-frame sprite keeps 3.2, since frame 3 exists there. Going back to 3 frames is
  // a real change, and frame 3 lies past the last frame, 2, so the index falls to 0.
  Set("sprite_index", 1);
  Set("sprite_index", 0);
  EXPECT_EQ(Num("image_index"), 0.0);
  Set("image_index", 1);
  Set("sprite_index", 7);  // no such sprite: no frames
  EXPECT_EQ(Num("image_index"), 0.0);
  EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

TEST_F(InstanceRowTest, MaskIndexMarksTheBoxWhenItChanges) {
  ExpectRef(Get("mask_index"), kSpriteTag, -1);
  // The mask starts at -1, so writing -1 is no change and leaves the box unmarked.
  Set("mask_index", -1);
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  Set("mask_index", Ref(kSpriteTag, 2));
  ExpectRef(Get("mask_index"), kSpriteTag, 2);
  EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

// image_single is derived from two other rows: it reads image_index while image_speed is 0 and -1
// otherwise. Writing 3 sets the index to 3 and the speed to 0. Writing -1 sets the speed to 1, not
// back to the earlier 0.5, and keeps the index.
TEST_F(InstanceRowTest, ImageSingleShowsOneImageOrResumesTheAnimation) {
  Set("image_index", 2);
  Set("image_speed", 0.5);
  EXPECT_EQ(Num("image_single"), -1.0) << "animating";
  Set("image_single", 3);
  EXPECT_EQ(Num("image_index"), 3.0);
  EXPECT_EQ(Num("image_speed"), 0.0);
  EXPECT_EQ(Num("image_single"), 3.0);
  Set("image_single", -1);
  EXPECT_EQ(Num("image_speed"), 1.0);
  EXPECT_EQ(Num("image_index"), 3.0) << "left as it was";
  EXPECT_EQ(Num("image_single"), -1.0);
  // NaN does not compare as negative, so it takes the single-image branch: it lands in image_index
  // and stops the animation.
  Set("image_single", kQuietNaN);
  EXPECT_TRUE(std::isnan(Num("image_index")));
  EXPECT_EQ(Num("image_speed"), 0.0);
}

TEST_F(InstanceRowTest, ImageIndexIsStoredWithoutWrapping) {
  CSprite& sprite = *TestSprite_At(0);
  sprite.frameCount = 2;
  TestSprite_FullBox(&sprite);
  instance_->sprite_index = 0;
  // The sprite has two frames, so wrapping would turn 7.25 into 1.25. The row keeps the number as
  // written, negative ones included.
  Set("image_index", 7.25);
  EXPECT_EQ(Num("image_index"), 7.25);
  Set("image_index", -3);
  EXPECT_EQ(Num("image_index"), -3.0);
}

TEST_F(InstanceRowTest, SpriteSizesScaleTheSpriteAndAreZeroWithoutOne) {
  CSprite& sprite = *TestSprite_At(2);
  sprite.width = 32;
  sprite.height = 24;
  sprite.xoffset = 16;
  sprite.yoffset = 12;
  sprite.frameCount = 6;
  TestSprite_FullBox(&sprite);
  TestSprite_At(4);
  Sprite_Delete(4);  // an empty slot below the table's length
  // The four indices cover no sprite at all, a deleted one, a slot this test did not set up, and a
  // number past the table. The getters must check each before they follow it to a sprite.
  for (int32_t index : {-1, 4, 3, 100}) {
    instance_->sprite_index = index;
    for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset",
                             "image_number"}) {
      EXPECT_EQ(Num(name), 0.0) << name << " of sprite " << index;
    }
  }
  instance_->sprite_index = 2;
  Set("image_xscale", 2);
  // Sizes and offsets keep the sign of the scale: 24 * -0.5 = -12 and 12 * -0.5 = -6. The number
  // of images is not scaled.
  Set("image_yscale", -0.5);
  EXPECT_EQ(Num("sprite_width"), 64.0);
  EXPECT_EQ(Num("sprite_height"), -12.0);
  EXPECT_EQ(Num("sprite_xoffset"), 32.0);
  EXPECT_EQ(Num("sprite_yoffset"), -6.0);
  EXPECT_EQ(Num("image_number"), 6.0);
}

// The flag holds only while both scales are 1, the angle is 0, alpha is 1 and the blend is
// 0xFFFFFF. Every setter of these rows has to bring it up to date, since a stale flag would
// describe a transform the instance no longer has.
TEST_F(InstanceRowTest, TransformWritesKeepThePlainDrawFlag) {
  auto plain = [&] { return (instance_->m_instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0; };
  instance_->m_instanceFlags |= INSTANCE_FLAG_PLAIN_DRAW;
  Set("image_xscale", 1);
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << "an unchanged scale";
  for (const char* name : {"image_xscale", "image_yscale", "image_angle"}) {
    const double normal = std::string(name) == "image_angle" ? 0.0 : 1.0;
    Set(name, 2);
    EXPECT_FALSE(plain()) << name;
    EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << name;
    // Putting the one changed value back is enough to restore the flag because the other transform
    // values are still at their normal ones.
    Set(name, normal);
    EXPECT_TRUE(plain()) << name;
  }
  Set("image_alpha", 0.5);
  EXPECT_FALSE(plain());
  Set("image_alpha", 1);
  EXPECT_TRUE(plain());
  Set("image_blend", 0xFF);
  EXPECT_FALSE(plain());
  EXPECT_EQ(Num("image_blend"), 255.0);
  Set("image_blend", 0xFFFFFF);
  EXPECT_TRUE(plain());
}

// The colour is kept modulo 2^32: -1 becomes 0xFFFFFFFF and 4294967301 becomes 5. The number must
// not pass through a float on the way, as floats near 2^32 lie hundreds apart and the 5 would be
// lost.
TEST_F(InstanceRowTest, ImageBlendIsAnUnsigned32BitColour) {
  Set("image_blend", -1);
  EXPECT_EQ(instance_->image_blend, 0xFFFFFFFFu);
  EXPECT_EQ(Num("image_blend"), 4294967295.0);
  Set("image_blend", 4294967296.0 + 5.0);
  EXPECT_EQ(Num("image_blend"), 5.0) << "low 32 bits kept";
}

// ---- Path and timeline ------------------------------------------------------------------

TEST_F(InstanceRowTest, AFreshInstanceReadsNoPathAndNoTimeline) {
  ExpectRef(Get("path_index"), kPathTag, -1);
  // Without a record the getters answer with fixed values, and these are not the values a new
  // record starts with: path_scale reads 1 here but 0 once a record exists, and timeline_speed
  // goes from -1 to 1.
  const struct {
    const char* name;
    double read;
  } absent[] = {{"path_position", 0},   {"path_positionprevious", 0}, {"path_speed", 0},
                {"path_scale", 1},      {"path_orientation", 0},      {"path_endaction", 0},
                {"timeline_index", -1}, {"timeline_position", -1},    {"timeline_speed", -1}};
  for (const auto& c : absent) EXPECT_EQ(Num(c.name), c.read) << c.name;
  EXPECT_EQ(instance_->m_pPathTimeline, nullptr) << "reads create no record";

  // One write creates the whole record, so rows that were never written change their readings
  // along with path_speed.
  ASSERT_TRUE(Set("path_speed", 2));
  ASSERT_NE(instance_->m_pPathTimeline, nullptr);
  const struct {
    const char* name;
    double read;
  } fresh[] = {{"path_speed", 2},       {"path_scale", 0},        {"timeline_position", 0},
               {"timeline_speed", 1},   {"timeline_index", -1},   {"path_position", 0}};
  for (const auto& c : fresh) EXPECT_EQ(Num(c.name), c.read) << c.name;
  ExpectRef(Get("path_index"), kPathTag, -1);
}

TEST_F(InstanceRowTest, EveryRecordWriteCreatesTheRecord) {
  for (const char* name : {"path_position", "path_positionprevious", "path_speed", "path_scale",
                           "path_orientation", "path_endaction", "timeline_index",
                           "timeline_position", "timeline_speed"}) {
    // The record is dropped before each name, so every setter has to create it by itself and
    // cannot lean on the one before. 0.25 is a valid path position and simply rounds to 0 in the
    // two integer rows.
    instance_->m_pPathTimeline.reset();
    ASSERT_TRUE(Set(name, 0.25));
    EXPECT_NE(instance_->m_pPathTimeline, nullptr) << name;
  }
}

TEST_F(InstanceRowTest, PathPositionsAreClampedTo0To1) {
  const struct {
    double value;
    double read;
  } cases[] = {{1.5, 1}, {-3, 0}, {0.25, 0.25}, {1, 1}, {0, 0}};
  for (const char* name : {"path_position", "path_positionprevious"}) {
    for (const auto& c : cases) {
      Set(name, c.value);
      EXPECT_EQ(Num(name), c.read) << name << " = " << c.value;
    }
  }
  // Only the two positions are limited. A negative speed has to survive as it is.
  Set("path_speed", -4);
  EXPECT_EQ(Num("path_speed"), -4.0) << "speeds are not clamped";
}

TEST_F(InstanceRowTest, TimelineIndexIsAPlainNumberStoredUnchecked) {
  // No timeline 42 is set up here, so the number comes back without a lookup. The kind is checked
  // too, because path_index and sprite_index give refs where this row gives a plain number.
  Set("timeline_index", 42);
  const RValue r = Get("timeline_index");
  EXPECT_EQ(RValue_GetKind(r), VALUE_REAL);
  EXPECT_EQ(r.val, 42.0);
}

// ---- Engine-wide values of the group ------------------------------------------------------

TEST_F(InstanceRowTest, EngineWideRowsReadTheirSubsystemsValues) {
  ExpectRef(Get("async_load"), kDsMapTag, -1);
  ExpectRef(Get("event_data"), kDsMapTag, -1);
  // The subsystem variables are set directly, and the rows must follow them on the next read.
  // iap_data stays at -1, which shows that it does not share the index of the other two maps.
  AsyncLoadMapIndex = 3;
  EventDataMapIndex = 9;
  DeltaTime = 16667;
  // The row reports the mask itself, 2 + 4 + 8 = 14, and not the highest level in it.
  MultisampleMask = 0x2 | 0x4 | 0x8;
  ExpectRef(Get("async_load"), kDsMapTag, 3);
  ExpectRef(Get("event_data"), kDsMapTag, 9);
  ExpectRef(Get("iap_data"), kDsMapTag, -1);
  EXPECT_EQ(Num("delta_time"), 16667.0);
  EXPECT_EQ(Num("display_aa"), 14.0);
  EXPECT_EQ(Num("webgl_enabled"), 1.0);
  // They need no instance.
  for (const char* name : {"iap_data", "delta_time", "webgl_enabled"}) {
    RValue r;
    RValue_SetUnset(&r);
    EXPECT_TRUE(Variable_BuiltIn_GetDirect(nullptr, Id(name), VARIABLE_NO_INDEX, &r));
    EXPECT_NE(RValue_GetKind(r), VALUE_UNDEFINED) << name;
  }
}

// ---- Layers and sequences -----------------------------------------------------------------

class LayerRowTest : public InstanceRowTest {
 protected:
  void SetUp() override {
    InstanceRowTest::SetUp();
    // The room becomes the current one after the base set-up has run, so that set-up cannot
    // replace it. Layer lookups by id go through this pointer.
    Run_Room = &room_;
  }
  // Run_Room points at this member, which lives until the fixture is destroyed and so outlasts the
  // test body and TearDown.
  CRoom room_;
};

TEST_F(LayerRowTest, ALayerIdWithoutALayerIsKeptOffEveryLayer) {
  layer_support::MakeLayer(&room_, 5, 100, false);
  // The unknown id is kept in m_layerID, but the row reads -1 because the instance is on no layer.
  // Layer 5 exists to show that it is not taken as a substitute.
  ASSERT_TRUE(Set("layer", 99));
  EXPECT_EQ(Num("layer"), -1.0);
  EXPECT_EQ(instance_->m_layerID, 99);
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
}

TEST_F(LayerRowTest, MovingBetweenLayersTakesTheNewLayersDepth) {
  CLayer* first = layer_support::MakeLayer(&room_, 5, 100, false);
  CLayer* second = layer_support::MakeLayer(&room_, 6, -200, false);
  ASSERT_TRUE(Set("layer", 5.9));  // truncated
  EXPECT_EQ(Num("layer"), 5.0);
  EXPECT_EQ(Num("depth"), 100.0);
  ASSERT_EQ(layer_support::BoundInstanceCount(first), 1);
  // The move has to unbind the instance from the old layer before or while binding it to the new
  // one; the counts of 0 and 1 rule out an instance that stands on both. The emptied layer is not
  // engine-made and remains.
  ASSERT_TRUE(Set("layer", 6));
  EXPECT_EQ(Num("layer"), 6.0);
  EXPECT_EQ(Num("depth"), -200.0);
  EXPECT_EQ(layer_support::BoundInstanceCount(first), 0);
  EXPECT_EQ(layer_support::BoundInstanceCount(second), 1);
  // An unknown layer id still takes the instance off its current layer.
  ASSERT_TRUE(Set("layer", 99));
  EXPECT_EQ(layer_support::BoundInstanceCount(second), 0);
  EXPECT_EQ(Num("layer"), -1.0);
}

TEST_F(LayerRowTest, EngineMadeLayersAreHiddenAndGoWhenLeftEmpty) {
  layer_support::MakeLayer(&room_, 7, 0, true);
  Set("layer", 7);
  EXPECT_NE(instance_->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(Num("layer"), -1.0) << "a dynamic layer is not shown";
  // Leaving is what destroys the layer: once the last instance is gone, a lookup by its id finds
  // nothing. Pointers to such a layer must not be kept across a write to this row.
  Set("layer", -1);
  EXPECT_EQ(Layer_FindById(&room_, 7), nullptr) << "the empty dynamic layer is destroyed";
}

TEST_F(LayerRowTest, WithoutARunningRoomTheLayerReadsMinusOne) {
  layer_support::MakeLayer(&room_, 5, 100, false);
  Set("layer", 5);
  // The getter looks the layer up in the running room, so without one it reads -1 although the
  // instance was put on layer 5.
  Run_Room = nullptr;
  EXPECT_EQ(Num("layer"), -1.0);
  // The layer cannot be found: the instance just drops its on-layer flag.
  Set("layer", 5);
  EXPECT_EQ(instance_->m_layerID, 5);
  EXPECT_EQ(instance_->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
}

// The row hands out the very object the instance points to, and undefined while there is none.
TEST_F(InstanceRowTest, SequenceRows) {
  EXPECT_EQ(RValue_GetKind(Get("sequence_instance")), VALUE_UNDEFINED);
  CScriptObject* sequence = NewStruct();
  instance_->m_pSequenceInstance = sequence;
  const RValue r = Get("sequence_instance");
  ASSERT_EQ(RValue_GetKind(r), VALUE_OBJECT);
  EXPECT_EQ(r.pObj, sequence);
  // The flag follows the rule of the timeline flags, not that of solid: the rounded number must be
  // at least 1, so 0.6 sets it while 0.5 and -1 clear it.
  const struct {
    double value;
    bool drawn;
  } cases[] = {{1, true}, {0.6, true}, {0.5, false}, {-1, false}, {0, false}};
  for (const auto& c : cases) {
    Set("drawn_by_sequence", c.drawn ? 0.0 : 1.0);
    ASSERT_TRUE(Set("drawn_by_sequence", c.value));
    EXPECT_EQ(Num("drawn_by_sequence"), c.drawn ? 1.0 : 0.0) << c.value;
  }
}

// ---- Through the interpreter ----------------------------------------------------------------

class InstanceRowRunTest : public interp_test::InterpreterTest {};

TEST_F(InstanceRowRunTest, ScriptsStoreAndReadNarrowedFloats) {
  CObjectDef object(1);
  object.SetName("obj_run");
  CInstance instance(100050, &object);
  // The script stores the double 0.1 in x, then 7 in alarm without an index, and returns x. The
  // value it gets back is the narrowed float, so scripts see the same loss as direct accesses.
  const int32_t store = Game().AddCode("store", R"(
    push.d 0.1
    pop.v.d self.x
    push.i.e 7
    conv.i.v
    pop.v.v self.alarm
    push.v self.x
    ret.v
  )");
  const int32_t read_only = Game().AddCode("read_only", "push.d 1\npop.v.d self.bbox_left\nexit.i");
  // Both scripts are added before the commit, and they are run only after it.
  Game().Commit();
  interp_test::ExpectReal(Run(store, &instance), F32(0.1));
  EXPECT_EQ(instance.alarm[0], 7) << "no index addresses alarm 0";
  // The refused write is raised while the script runs, so the run is wrapped to collect the error
  // text, which has to name the row.
  const std::string errors = ErrorsOf([&] { Run(read_only, &instance); });
  EXPECT_NE(errors.find("bbox_left"), std::string::npos) << errors;
}

}  // namespace
