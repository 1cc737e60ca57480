// One instance through the saved-game stream: the record's byte layout in an
// alignment-1 buffer, what loading takes from the object and what from the
// record, the path clamp, the variables' round trip, and records that cannot
// be what was written.
#include "world/instance_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "value/buffer.h"
#include "value/convert.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world_load_fixture.h"

namespace instance_save_test {

// The values are positions in desc.objects as SetUp fills it, so the enum and that list must keep
// the same order.
enum : int32_t { kPlainObject = 0, kSolidObject = 1, kHiddenObject = 2 };

// Copies through memcpy because a field may start at any byte of the record. An offset whose four
// bytes do not all fit gives 0 instead of a read past the end, so a check that expects 0 proves
// the field exists only together with a check of the record's size.
int32_t SavedS32(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
float SavedF32(const std::vector<uint8_t>& bytes, size_t at) {
  float v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
// Value must point to four readable bytes. A failed ASSERT here leaves only this helper, so the
// calling test carries on with the bytes unedited.
void PokeBytes(std::vector<uint8_t>* bytes, size_t at, const void* value) {
  ASSERT_LE(at + 4, bytes->size());
  std::memcpy(bytes->data() + at, value, 4);
}

// Loads a small game of three objects for each test and owns the instances the tests make through
// it. Save and LoadBytes turn an instance into plain bytes and back, so a test can cut or edit a
// record in between.
class InstanceSaveTest : public world_test::WorldLoadTest {
 protected:
  // The base fixture is set up first because Load needs it. Each object differs from the others in
  // what the tests look for: a depth of 7, solid set, or visible cleared. A failed Load is fatal
  // here, and gtest then skips the test body.
  void SetUp() override {
    WorldLoadTest::SetUp();
    gamekit::GameDesc desc = GameWithCode({"exit.i\n"});
    gamekit::ObjectDesc plain;
    plain.name = "obj_plain";
    plain.depth = 7;
    gamekit::ObjectDesc solid;
    solid.name = "obj_solid";
    solid.solid = true;
    gamekit::ObjectDesc hidden;
    hidden.name = "obj_hidden";
    hidden.visible = false;
    desc.objects = {plain, solid, hidden};
    ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  }
  // The instances go before the base tears the world down, while the object definitions they point
  // to and are listed on are still loaded.
  void TearDown() override {
    for (CInstance* i : made_) delete i;
    made_.clear();
    WorldLoadTest::TearDown();
  }

  // An instance of the object on its lists, freed by the fixture.
  CInstance* Make(int32_t object_index, int32_t id) {
    CInstance* i = Instance_New(0.0f, 0.0f, id, object_index, true);
    made_.push_back(i);
    return i;
  }
  // What the room parse constructs before it loads a record.
  CInstance* Fresh() {
    // Id 0 and the internal object's index are the starting state that the refusal test compares
    // against, and the final false keeps the instance off that object's lists.
    CInstance* i = Instance_New(0.0f, 0.0f, 0, Object_InternalIndex(), false);
    made_.push_back(i);
    return i;
  }

  // What the room parse makes: bound to no object at all.
  CInstance* Unbound() {
    CInstance* i = Instance_NewUnbound();
    made_.push_back(i);
    return i;
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
  // save the bytes written so far are still returned.
  static std::vector<uint8_t> Save(CInstance* i) {
    IBuffer buffer;
    EXPECT_TRUE(Instance_Save(i, &buffer));
    return buffer.UsedBytes();
  }
  // The seek puts the read position at the first byte, wherever filling the buffer left it. The
  // result is that of Instance_Load, so tests can expect a refusal as well as a success.
  static bool LoadBytes(CInstance* into, const std::vector<uint8_t>& bytes, bool join) {
    IBuffer buffer;
    buffer.AssignBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    buffer.Seek(size_t{0});
    return Instance_Load(into, &buffer, join);
  }
  // True when the instance is on either list, so a false result proves it is on neither. The
  // definition is used without a null check, so the index must name a loaded object.
  static bool InLists(const CInstance* i, int32_t object_index) {
    const CObjectDef* o = Object_FindByIndex(object_index);
    return o->m_instances.Contains(i) || o->m_allInstances.Contains(i);
  }

  // Owning pointers to what Make, Fresh and Unbound returned. A test must not delete these
  // instances itself, since TearDown does.
  std::vector<CInstance*> made_;
};

// A record's fixed fields at their offsets, with and without the path and
// timeline block in the middle.
TEST_F(InstanceSaveTest, FieldsStandAtTheirOffsets) {
  struct Case {
    const char* name;
    bool path_state;
    size_t layer_at;
  };
  // The word at 172 says whether the block follows. Without it the layer stands right after that
  // word, at 176; with it 52 bytes come between, and 176 + 52 = 228.
  const Case cases[] = {{"no path or timeline state", false, 176}, {"with path state", true, 228}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* i = Make(kPlainObject, 100123);
    i->x = 12.5f;
    i->y = -3.0f;
    i->image_blend = 0x123456;
    i->SetAlarm(0, 9);
    i->SetAlarm(11, 44);
    i->gravity = 0.25f;
    i->m_layerID = 31;
    // Using these setters is what gives the instance its path and timeline state. The other case
    // never calls them, and its record has 0 at 172 and no block.
    if (c.path_state) {
      i->SetPathIndex(3);
      i->SetPathPosition(0.5f);
      i->SetTimelineIndex(6);
      i->SetTimelineSpeed(2.0f);
    }
    const std::vector<uint8_t> bytes = Save(i);
    EXPECT_EQ(SavedS32(bytes, 0), 100123);
    EXPECT_EQ(SavedS32(bytes, 8), kPlainObject);
    EXPECT_EQ(static_cast<uint32_t>(SavedS32(bytes, 40)), 0x123456u);
    // Nothing in the test sets a depth, so the 7 can only have come from obj_plain when the
    // instance was made.
    EXPECT_FLOAT_EQ(SavedF32(bytes, 48), 7.0f) << "depth from the object";
    EXPECT_FLOAT_EQ(SavedF32(bytes, 52), 12.5f);
    EXPECT_FLOAT_EQ(SavedF32(bytes, 56), -3.0f);
    EXPECT_FLOAT_EQ(SavedF32(bytes, 92), 0.25f);
    EXPECT_EQ(SavedS32(bytes, 124), 9) << "alarm 0";
    // Twelve alarms of four bytes start at 124, so the last is at 124 + 44 = 168 and the path word
    // follows directly at 172.
    EXPECT_EQ(SavedS32(bytes, 124 + 11 * 4), 44) << "alarm 11";
    EXPECT_EQ(SavedS32(bytes, 172), c.path_state ? 1 : 0);
    if (c.path_state) {
      EXPECT_EQ(SavedS32(bytes, 176), 3);
      EXPECT_FLOAT_EQ(SavedF32(bytes, 180), 0.5f);
      EXPECT_EQ(SavedS32(bytes, 212), 6);
      EXPECT_FLOAT_EQ(SavedF32(bytes, 224), 2.0f);
    }
    EXPECT_EQ(SavedS32(bytes, c.layer_at), 31);
    EXPECT_EQ(SavedS32(bytes, c.layer_at + 4), 0) << "no variables";
    // With no variables the record ends after the layer and the variable count, four bytes each:
    // 184 bytes without the block, 236 with it.
    EXPECT_EQ(bytes.size(), c.layer_at + 8);
    // The record with neither block nor variables is the shortest one there is, so its 184 bytes
    // must equal the constant. A field added to the record has to change both.
    if (!c.path_state) {
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), kInstanceSaveMinBytes);
    }
  }
}

// Saving recomputes a dirty box first: the record holds the box of where the
// instance stands, and the instance's box is clean after the save.
TEST_F(InstanceSaveTest, ADirtyBoxIsRecomputedBeforeItIsWritten) {
  CInstance* i = Make(kPlainObject, 100001);
  // 999 marks a stale box. It is written before the dirty flag is set, and if the save skipped the
  // recomputation it would turn up in the record at offset 104.
  i->bbox_left = 999.0f;
  i->SetBBoxDirty(true);
  const std::vector<uint8_t> bytes = Save(i);
  EXPECT_FALSE(i->IsBBoxDirty());
  EXPECT_FLOAT_EQ(SavedF32(bytes, 104), i->bbox_left);
  EXPECT_NE(SavedF32(bytes, 104), 999.0f);
}

// Visible and solid are taken from the object's definition after the record is read, so a script's
// change to them does not outlive a save and load. Persistent is taken from the record.
TEST_F(InstanceSaveTest, FieldsComeBackAndTheObjectDecidesSolidVisibleWhilePersistentSurvives) {
  struct Case {
    const char* name;
    int32_t object;
    bool set_visible, set_solid, set_persistent;
    bool want_visible, want_solid, want_persistent;
  };
  // In the first row the record says not visible and persistent. The instance loads as visible,
  // because obj_plain is, and as persistent, because the record is. The second row is the reverse
  // for visible: saved as shown, loaded as hidden.
  const Case cases[] = {
      {"script hid a visible object's instance", kPlainObject, false, false, true, true, false, true},
      {"script showed a hidden object's instance", kHiddenObject, true, false, false, false, false, false},
      {"script cleared solid", kSolidObject, true, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* src = Make(c.object, 100500);
    src->SetVisible(c.set_visible);
    src->SetSolid(c.set_solid);
    src->SetPersistent(c.set_persistent);
    src->x = 40.0f;
    src->image_angle = 30.0f;
    src->speed = 2.0f;
    src->SetAlarm(5, 17);
    const std::vector<uint8_t> bytes = Save(src);
    CInstance* back = Fresh();
    ASSERT_TRUE(LoadBytes(back, bytes, false));
    EXPECT_EQ(back->m_id, 100500);
    EXPECT_EQ(back->m_objectIndex, c.object);
    // The index and the pointer are separate fields, and both must move from the internal object
    // that Fresh bound to the one the record names.
    EXPECT_EQ(back->m_pObject, Object_FindByIndex(c.object));
    EXPECT_EQ(back->IsVisible(), c.want_visible);
    EXPECT_EQ(back->IsSolid(), c.want_solid);
    EXPECT_EQ(back->IsPersistent(), c.want_persistent);
    EXPECT_FLOAT_EQ(back->x, 40.0f);
    EXPECT_FLOAT_EQ(back->image_angle, 30.0f);
    EXPECT_FLOAT_EQ(back->speed, 2.0f);
    EXPECT_EQ(back->GetAlarm(5), 17);
    EXPECT_TRUE(back->IsBBoxDirty()) << "the box is recomputed when next read";
    // The word at 172 was 0, so the load must not create an empty path and timeline state.
    EXPECT_FALSE(back->HasPathTimelineState());
  }
}

// Where the engine keeps an instance (on a layer, in the collision tree) is
// not part of the record: a loaded instance keeps its own bits whatever the
// stored word says.
TEST_F(InstanceSaveTest, MembershipBitsKeepTheInstancesOwnValue) {
  CInstance* src = Make(kPlainObject, 100002);
  std::vector<uint8_t> bytes = Save(src);
  EXPECT_EQ(static_cast<uint32_t>(SavedS32(bytes, 4)) & INSTANCE_FLAG_ON_LAYER, 0u);
  // The created bit is the control here: it is set in the same edit but is expected to arrive,
  // which shows that the edited word was read at all.
  const uint32_t foreign = static_cast<uint32_t>(SavedS32(bytes, 4)) | INSTANCE_FLAG_ON_LAYER |
                           INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_CREATED;
  PokeBytes(&bytes, 4, &foreign);

  CInstance* off = Fresh();
  ASSERT_TRUE(LoadBytes(off, bytes, false));
  EXPECT_EQ(off->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_FALSE(off->IsInCollisionTree());
  EXPECT_NE(off->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u) << "other bits come from the record";

  CInstance* on = Fresh();
  // The opposite direction: the instance has the bit and the record lacks it. Copying the stored
  // word whole would clear it.
  on->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
  // This starts from the word already edited above, so only the layer bit is taken out again; the
  // tree and created bits stay set.
  const uint32_t plain = static_cast<uint32_t>(SavedS32(bytes, 4)) & ~INSTANCE_FLAG_ON_LAYER;
  PokeBytes(&bytes, 4, &plain);
  ASSERT_TRUE(LoadBytes(on, bytes, false));
  EXPECT_NE(on->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
}

// A record edited by hand may set bits that only the engine's bookkeeping
// sets, for state the record does not hold: a loaded instance keeps its own
// value of each (a deferred destruction that nothing would ever carry out, a
// sequence owner that is not there to draw it), while the state bits the
// record does hold come back as stored.
TEST_F(InstanceSaveTest, BookkeepingBitsOfAnEditedRecordAreNotTaken) {
  struct Case {
    const char* name;
    uint32_t bit;
    bool unknown_object;  // no object binding decides the bit afterwards
  };
  const Case not_taken[] = {
      {"destroy pending", INSTANCE_FLAG_DESTROY_PENDING, false},
      {"destroy event deferred", INSTANCE_FLAG_DESTROY_EVENT_DEFERRED, false},
      {"destroy or clean up under way", INSTANCE_FLAG_DESTROYING, false},
      {"held in the deactivated list", INSTANCE_FLAG_IN_DEACTIVATED_LIST, false},
      {"waiting in the object-change queue", INSTANCE_FLAG_RELINK_QUEUED, false},
      {"owned by a sequence", INSTANCE_FLAG_SEQUENCE_OWNED, false},
      {"made for a sequence", INSTANCE_FLAG_SEQUENCE_MADE, false},
      {"driven by a sequence", INSTANCE_FLAG_SEQUENCE_DRIVEN, false},
      {"managed, with an object index that names no object", INSTANCE_FLAG_MANAGED, true},
  };
  for (const Case& c : not_taken) {
    SCOPED_TRACE(c.name);
    CInstance* src = Make(kPlainObject, 100010);
    std::vector<uint8_t> bytes = Save(src);
    const uint32_t edited = static_cast<uint32_t>(SavedS32(bytes, 4)) | c.bit;
    PokeBytes(&bytes, 4, &edited);
    // Binding to an object decides the managed bit itself and would hide whether the record's bit
    // was taken. With an index of 99 no object is found, so the bit left at the end is the one the
    // load chose.
    if (c.unknown_object) {
      const int32_t nothing = 99;
      PokeBytes(&bytes, 8, &nothing);
    }
    // Both starting states are tried, since a bound and an unbound instance are bound in different
    // ways. The instance's own bit is read before the load because the two need not start with the
    // same value.
    for (CInstance* into : {Fresh(), Unbound()}) {
      const uint32_t own = into->m_instanceFlags & c.bit;
      ASSERT_TRUE(LoadBytes(into, bytes, false));
      EXPECT_EQ(into->m_instanceFlags & c.bit, own);
      EXPECT_EQ(into->m_id, 100010) << "the rest of the record is taken";
    }
  }

  const uint32_t carried[] = {INSTANCE_FLAG_CREATED, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_TIMELINE_RUNNING,
                              INSTANCE_FLAG_TIMELINE_LOOP, INSTANCE_FLAG_OUTSIDE_ROOM, INSTANCE_FLAG_SEQUENCE_DRAWN};
  for (uint32_t bit : carried) {
    SCOPED_TRACE("carried bit " + std::to_string(bit));
    for (bool set : {true, false}) {
      CInstance* src = Make(kPlainObject, 100011);
      // Source and target get opposite values of the bit, so a match after the load can only come
      // from the record. When set is true the source has the bit and the target does not, and the
      // second round swaps them.
      src->m_instanceFlags = set ? (src->m_instanceFlags | bit) : (src->m_instanceFlags & ~bit);
      CInstance* back = Fresh();
      back->m_instanceFlags = set ? (back->m_instanceFlags & ~bit) : (back->m_instanceFlags | bit);
      ASSERT_TRUE(LoadBytes(back, Save(src), false));
      EXPECT_EQ((back->m_instanceFlags & bit) != 0, set);
    }
  }
}

TEST_F(InstanceSaveTest, JoinPutsOnlyActiveInstancesOnTheirObjectsLists) {
  struct Case {
    const char* name;
    bool deactivated, join, want_listed;
  };
  // Join alone is not enough: the deactivated row asks for it and must still stay off the lists.
  const Case cases[] = {
      {"active, join", false, true, true},
      {"deactivated, join", true, true, false},
      {"active, no join", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* src = Make(kSolidObject, 100700);
    // Setting the bit directly changes only the word that is saved. The source stays on its
    // object's lists, which does not matter because InLists looks for the loaded instance by its
    // pointer.
    if (c.deactivated) src->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    const std::vector<uint8_t> bytes = Save(src);
    CInstance* back = Fresh();
    ASSERT_TRUE(LoadBytes(back, bytes, c.join));
    EXPECT_EQ(InLists(back, kSolidObject), c.want_listed);
    // The binding to the internal object must be gone in each row, including those where the
    // instance joins no list.
    EXPECT_FALSE(InLists(back, Object_InternalIndex())) << "the first binding is gone";
    EXPECT_EQ((back->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0, c.deactivated);
  }
}

// An instance bound to no object takes its binding without the list work
// of a rebinding, and ends as one bound to another object before: the
// object's solid, visible and managed bits, persistent from the record, the
// record's mask, depth and sprite, the box dirty. It is enlisted nowhere.
TEST_F(InstanceSaveTest, AnUnboundInstanceIsBoundAsARebindingWould) {
  struct Case {
    const char* name;
    int32_t object;
    uint32_t set_in_record, clear_in_record;
    int32_t saved_object;  // the record's object index when not the object's own
  };
  // Stands for leaving the record's object index alone. It cannot be -1, because -1 is itself one
  // of the indexes tested.
  constexpr int32_t kOwn = -2;
  const Case cases[] = {
      {"plain", kPlainObject, 0, 0, kOwn},
      {"solid, the record not", kSolidObject, 0, INSTANCE_FLAG_SOLID, kOwn},
      {"plain, the record solid and persistent", kPlainObject, INSTANCE_FLAG_SOLID | INSTANCE_FLAG_PERSISTENT, 0,
       kOwn},
      {"hidden, the record visible and managed", kHiddenObject, INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_MANAGED, 0,
       kOwn},
      {"an object index that names no object", kPlainObject, 0, 0, 99},
      {"object index -1", kPlainObject, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* src = Make(c.object, 100800);
    // The edit is made on the source before saving, so the record disagrees with the object.
    // Clearing comes after setting and would win if a case named a bit in both.
    src->m_instanceFlags = (src->m_instanceFlags | c.set_in_record) & ~c.clear_in_record;
    // These are set after Make, so they differ from what the object gave. They show that binding
    // does not put the object's own mask, depth and sprite over the record's.
    src->mask_index = 3;
    src->depth = -12.0f;
    src->sprite_index = 5;
    std::vector<uint8_t> bytes = Save(src);
    if (c.saved_object != kOwn) PokeBytes(&bytes, 8, &c.saved_object);
    // The rebound instance is the reference. Both load the same bytes, and the whole flag word is
    // compared, so a bit that only one of the two ways sets or clears is noticed.
    CInstance* rebound = Fresh();
    CInstance* unbound = Unbound();
    ASSERT_TRUE(LoadBytes(rebound, bytes, false));
    ASSERT_TRUE(LoadBytes(unbound, bytes, false));
    EXPECT_EQ(unbound->m_instanceFlags, rebound->m_instanceFlags);
    EXPECT_EQ(unbound->m_objectIndex, rebound->m_objectIndex);
    EXPECT_EQ(unbound->m_pObject, rebound->m_pObject);
    EXPECT_EQ(unbound->mask_index, 3);
    EXPECT_EQ(unbound->depth, -12.0f);
    EXPECT_EQ(unbound->sprite_index, 5);
    EXPECT_EQ(unbound->image_index, rebound->image_index);
    EXPECT_EQ(unbound->m_lastFrameCount, -1.0f);
    // With index 99 or -1 there is no object and the pointer stays null; a dirty box is not
    // demanded then.
    EXPECT_TRUE(unbound->IsBBoxDirty() || unbound->m_pObject == nullptr);
    // A node whose list is null is linked nowhere. Loading without join must leave the instance
    // out of both of these lists even though its box is dirty.
    EXPECT_EQ(unbound->m_dirtyBoundsNode.list, nullptr);
    EXPECT_EQ(unbound->m_collisionNode.list, nullptr);
    // InLists needs an index that names an object, which the last two cases do not have.
    if (unbound->m_pObject != nullptr) {
      EXPECT_FALSE(InLists(unbound, unbound->m_objectIndex));
    }
  }
}

TEST_F(InstanceSaveTest, StoredPathPositionsAreClampedAndTheTimelineComesBack) {
  CInstance* src = Make(kPlainObject, 100003);
  src->SetPathIndex(2);
  src->SetPathSpeed(3.5f);
  src->SetPathEndAction(1);
  src->SetPathOriginX(10.0f);
  src->SetTimelineIndex(4);
  src->PathTimeline()->timelinePositionPrevious = 7.0f;
  src->SetTimelinePosition(8.0f);
  std::vector<uint8_t> bytes = Save(src);
  // The values are poked into the saved bytes, so they reach the load as they are, whatever the
  // setters accept. The position at 180 goes from 1.5 to 1, and the previous position at 184 from
  // -0.5 to 0.
  const float too_far = 1.5f, below = -0.5f;
  PokeBytes(&bytes, 180, &too_far);
  PokeBytes(&bytes, 184, &below);
  CInstance* back = Fresh();
  ASSERT_TRUE(LoadBytes(back, bytes, false));
  ASSERT_TRUE(back->HasPathTimelineState());
  EXPECT_FLOAT_EQ(back->GetPathPosition(), 1.0f);
  EXPECT_FLOAT_EQ(back->GetPathPositionPrevious(), 0.0f);
  EXPECT_EQ(back->GetPathIndex(), 2);
  EXPECT_FLOAT_EQ(back->GetPathSpeed(), 3.5f);
  EXPECT_EQ(back->GetPathEndAction(), 1);
  EXPECT_FLOAT_EQ(back->GetPathOriginX(), 10.0f);
  EXPECT_EQ(back->GetTimelineIndex(), 4);
  EXPECT_FLOAT_EQ(back->GetTimelinePositionPrevious(), 7.0f);
  EXPECT_FLOAT_EQ(back->GetTimelinePosition(), 8.0f);
}

TEST_F(InstanceSaveTest, VariablesRoundTripByKind) {
  CInstance* src = Make(kPlainObject, 100004);
  // Copies into the slot, so the caller still holds its own value and frees it afterwards, as is
  // done below for the string and the array.
  auto set = [src](int32_t id, const RValue& v) {
    RValue* cell = CScriptObject::GetSlotById(src, id);
    RValue_Copy(cell, &v);
  };
  RValue number;
  RValue_SetReal(&number, 2.75);
  set(3, number);
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "hello");
  set(9, text);
  RValue_Free(&text);
  // Builds an array of two elements, the first an array holding 1.0 and the second the string "w",
  // so that saving has to go down a level and come back up. The locals are freed once stored, and
  // the slot keeps the whole alive.
  RValue inner;
  RValue_SetArray(&inner, Array_Create());
  RValue one;
  RValue_SetReal(&one, 1.0);
  RValue_SetElement(&inner, &one, nullptr, 0);
  RValue outer;
  RValue_SetArray(&outer, Array_Create());
  RValue_SetElement(&outer, &inner, nullptr, 0);
  RValue word;
  RValue_SetUndefined(&word);
  RValue_SetString(&word, "w");
  RValue_SetElement(&outer, &word, nullptr, 1);
  RValue_Free(&word);
  RValue_Free(&inner);
  set(40, outer);
  RValue_Free(&outer);
  // A whole number is saved as its own kind. The check below wants an int32 of -12 back, not a
  // real with the same value.
  RValue whole;
  RValue_SetInt32(&whole, -12);
  set(41, whole);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  set(1000, undefined);
  // Structs are not saved by value: the record holds the kind alone.
  CInstance* other = Make(kPlainObject, 100005);
  RValue structure;
  RValue_SetObject(&structure, other);
  set(77, structure);

  const std::vector<uint8_t> bytes = Save(src);
  // There is no path block, so the count is at 176 + 4 = 180. The six are slots 3, 9, 40, 41, 1000
  // and 77; the undefined value and the struct count as well.
  EXPECT_EQ(SavedS32(bytes, 180), 6) << "six variables";
  CInstance* back = Fresh();
  ASSERT_TRUE(LoadBytes(back, bytes, false));

  const RValue* n = back->FindSlot(3);
  ASSERT_NE(n, nullptr);
  EXPECT_DOUBLE_EQ(RValue_ToReal(n), 2.75);
  const RValue* s = back->FindSlot(9);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(s), "hello");
  const RValue* a = back->FindSlot(40);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(RValue_GetKind(a), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(a->pRefArray), 2);
  ASSERT_EQ(Array_Length(a->pRefArray->pElements[0].pRefArray), 1);
  EXPECT_DOUBLE_EQ(RValue_ToReal(&a->pRefArray->pElements[0].pRefArray->pElements[0]), 1.0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&a->pRefArray->pElements[1]), "w");
  // The loaded instance must own a separate array, or a change to one instance's elements would
  // show in the other.
  EXPECT_NE(a->pRefArray, src->FindSlot(40)->pRefArray) << "a new array";
  const RValue* w = back->FindSlot(41);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(RValue_GetKind(w), VALUE_INT32);
  EXPECT_EQ(RValue_ToInt32(w), -12);
  const RValue* u = back->FindSlot(1000);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(RValue_GetKind(u), VALUE_UNDEFINED);
  const RValue* gone = back->FindSlot(77);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(RValue_GetKind(gone), VALUE_UNDEFINED) << "a struct comes back undefined, never a reference to nothing";

  // Without the struct the loaded instance saves the same record.
  RValue_Free(CScriptObject::GetSlotById(src, 77));
  // The struct's reference is released before the slot is overwritten. The slot stays and holds
  // undefined, as it does in the loaded instance, so both still write six variables.
  RValue_SetUndefined(CScriptObject::GetSlotById(src, 77));
  EXPECT_EQ(Save(back), Save(src));
}

// A record cut anywhere, or whose variable count is above what the bytes
// left can hold, is refused, and the instance is as it was: not bound, not
// listed, not in the id map.
// The record's bytes and what loads back do not depend on the buffer: one
// with room left (fields stored directly), one that grows by each field, an
// aligned one, a wrap buffer, and fixed ones that run out part way (a prefix
// of the record, nothing past the end).
TEST_F(InstanceSaveTest, TheRecordIsTheSameInEveryKindOfBuffer) {
  CInstance* src = Make(kSolidObject, 100777);
  src->x = 12.5f;
  src->alarm[3] = 9;
  src->SetPathIndex(2);
  src->SetPathSpeed(3.5f);
  src->SetTimelinePosition(8.0f);
  RValue number;
  RValue_SetReal(&number, 2.75);
  RValue_Copy(CScriptObject::GetSlotById(src, 3), &number);
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "abc");
  RValue_Copy(CScriptObject::GetSlotById(src, 5), &text);
  RValue_Free(&text);
  RValue flag;
  RValue_SetBool(&flag, true);
  RValue_Copy(CScriptObject::GetSlotById(src, 6), &flag);
  const std::vector<uint8_t> reference = Save(src);  // grows by each field
  // The fixed part with the path block takes 236 bytes, so a longer record has variables in it,
  // and the buffers of 100 and 200 bytes below both end inside the fixed part.
  ASSERT_GT(reference.size(), 240u);
  const int64_t whole = static_cast<int64_t>(reference.size());

  // Size, kind and alignment make the buffer, and start is where the record begins in it. Fits
  // tells whether the whole record can be stored, counting the room a buffer gains by growing.
  struct Case {
    const char* name;
    int64_t size;
    int32_t kind;
    int32_t alignment;
    int64_t start;
    bool fits;
  };
  // The 200 byte growing buffer has room for the first fields but not the last, so the save meets
  // the end part way and has to carry on without a gap. The last row is four bytes short, which
  // only the final variable can notice.
  const Case cases[] = {
      {"grow with room", 4096, BUFFER_KIND_GROW, 1, 0, true},
      {"grow with room, not at the start", 4096, BUFFER_KIND_GROW, 1, 8, true},
      {"grow, room for part", 200, BUFFER_KIND_GROW, 1, 0, true},
      {"fixed with room", whole, BUFFER_KIND_FIXED, 1, 0, true},
      {"aligned to 4", 4096, BUFFER_KIND_GROW, 4, 0, true},
      {"wrap", 4096, BUFFER_KIND_WRAP, 1, 0, true},
      {"fixed, short of the head", 100, BUFFER_KIND_FIXED, 1, 0, false},
      {"fixed, short of the last variable", whole - 4, BUFFER_KIND_FIXED, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IBuffer buffer(c.size, c.kind, c.alignment);
    buffer.Seek(static_cast<size_t>(c.start));
    const bool saved = Instance_Save(src, &buffer);
    const int64_t end = static_cast<int64_t>(buffer.Tell());
    ASSERT_GE(end, c.start);
    ASSERT_LE(end, c.start + whole);
    // Only the bytes from start to the write position are compared, so the eight bytes skipped in
    // the second row play no part.
    const std::vector<uint8_t> written(buffer.DataPtr() + c.start, buffer.DataPtr() + end);
    EXPECT_GE(static_cast<int64_t>(buffer.UsedSize()), end);
    if (!c.fits) {
      EXPECT_LT(end, c.start + whole);
      // What was stored before the room ran out must be the beginning of the full record, with no
      // field left out and a later one put in its place.
      EXPECT_EQ(written, std::vector<uint8_t>(reference.begin(), reference.begin() + (end - c.start)));
      // 176 is where the fixed fields before the optional block end. Only the 100 byte buffer is
      // below that, so the save's result is checked for that case alone and not for a buffer that
      // ends among the variables.
      if (c.size < 176) {
        EXPECT_FALSE(saved);
      }
      continue;
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(written, reference);
    buffer.Seek(static_cast<size_t>(c.start));
    CInstance* back = Fresh();
    ASSERT_TRUE(Instance_Load(back, &buffer, false));
    // Loading must stop exactly where saving stopped, because in a stream the next record would
    // begin there.
    EXPECT_EQ(static_cast<int64_t>(buffer.Tell()), end);
    EXPECT_EQ(back->m_id, 100777);
    EXPECT_FLOAT_EQ(back->x, 12.5f);
    EXPECT_EQ(back->alarm[3], 9);
    ASSERT_TRUE(back->HasPathTimelineState());
    EXPECT_FLOAT_EQ(back->GetPathSpeed(), 3.5f);
    EXPECT_FLOAT_EQ(back->GetTimelinePosition(), 8.0f);
    ASSERT_NE(back->FindSlot(3), nullptr);
    EXPECT_EQ(RValue_GetKind(back->FindSlot(3)), VALUE_REAL);
    EXPECT_DOUBLE_EQ(back->FindSlot(3)->val, 2.75);
    ASSERT_NE(back->FindSlot(5), nullptr);
    ASSERT_EQ(RValue_GetKind(back->FindSlot(5)), VALUE_STRING);
    EXPECT_STREQ(back->FindSlot(5)->pRefString->text, "abc");
    ASSERT_NE(back->FindSlot(6), nullptr);
    EXPECT_EQ(RValue_GetKind(back->FindSlot(6)), VALUE_BOOL);
    // Every field came back as it went, whichever way the buffer was read:
    // saved again, the record is the same bytes.
    EXPECT_EQ(Save(back), reference);
  }
}

TEST_F(InstanceSaveTest, CutOrOvercountedRecordsAreRefusedWithoutChangingTheInstance) {
  CInstance* src = Make(kSolidObject, 100900);
  src->SetPathIndex(1);
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "abc");
  RValue_Copy(CScriptObject::GetSlotById(src, 5), &text);
  RValue_Free(&text);
  const std::vector<uint8_t> bytes = Save(src);
  // The counts are taken after the source has joined its lists and before the target is made, so a
  // refused load that lists the target or enters its id shows up as a difference.
  const int32_t listed_before = Object_FindByIndex(kSolidObject)->m_allInstances.count;
  const int32_t ids_before = InstanceIdTable_Count();

  // Id 0 and the internal object are what Fresh started with. The slot map is tested for null
  // first, since the instance may have none until a variable is stored.
  auto untouched = [&](CInstance* i) {
    EXPECT_EQ(i->m_id, 0);
    EXPECT_EQ(i->m_objectIndex, Object_InternalIndex());
    EXPECT_EQ(i->m_slotMap == nullptr || i->FindSlot(5) == nullptr, true);
    EXPECT_FALSE(i->HasPathTimelineState());
    EXPECT_EQ(Object_FindByIndex(kSolidObject)->m_allInstances.count, listed_before);
    EXPECT_EQ(InstanceIdTable_Count(), ids_before);
  };
  // One instance takes all the refused loads in turn, so anything a refusal left behind would
  // still be there at the next check.
  CInstance* into = Fresh();
  // Each length from 0 to one byte short of the whole is tried, so the cuts fall between fields
  // and also inside them. Join is true, so that a load that got too far would show on the object's
  // lists.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(LoadBytes(into, part, true));
    untouched(into);
  }
  // The record holds one variable. 2 is just one too many, 0x7FFFFFFF would overflow a 32-bit
  // product of count and size, and -1 would pass a test that only looked for counts that are too
  // large.
  const int32_t counts[] = {2, 1000, 0x7FFFFFFF, -1};
  for (int32_t count : counts) {
    SCOPED_TRACE("variable count " + std::to_string(count));
    std::vector<uint8_t> raised = bytes;
    // The path block is present here, so the variable count is at 228 + 4 = 232.
    PokeBytes(&raised, 232, &count);
    EXPECT_FALSE(LoadBytes(into, raised, true));
    untouched(into);
  }
  // The same instance then takes the intact record, which shows that the refusals came from the
  // bytes and that a refused load does not spoil the instance for a later one.
  ASSERT_TRUE(LoadBytes(into, bytes, true));
  EXPECT_EQ(into->m_id, 100900);
}

}  // namespace instance_save_test
