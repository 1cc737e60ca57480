// The instance queries: find, number, nearest and furthest against a scan
// of the room (ties, dead and deactivated instances, the pending object
// change and activation), exists, the position and place queries with
// their lists (ordered, appended, missing arguments) and their errors.
#include "support/value_makers.h"
#include "world/instance_queries.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ds/ds_families.h"
#include "ds/ds_list.h"
#include "value/ref_array.h"
#include "world/event_lists.h"
#include "world/instance_command_support.h"
#include "world/instance_builtins.h"
#include "world/instance_commands.h"
#include "world/instance_query_builtins.h"
#include "world/pending_instance_work.h"

namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;

// Builds the 64-bit value an instance reference has in a list: the tag in the upper half and the
// id in the lower. Id 100001 gives 0x04000001000186A1. The cast to unsigned keeps a negative id
// from spreading its sign bits over the tag.
int64_t Payload(const CInstance* i) { return (int64_t{0x04000001} << 32) | static_cast<uint32_t>(i->m_id); }

using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// kChild is created with kBase as its parent, so a query for kBase also meets the instances of
// kChild.
enum : int32_t { kBase = 0, kOther = 1, kChild = 2, kEmpty = 3 };

// Runs the query builtins the way a script call would and checks them against answers worked out
// separately. Place puts instances in the room, Call passes arguments and turns the result into a
// plain number, and Listed reads back what a list query added. Candidates gives the expected
// instances in query order, which matters because find counts along that order and ties go to the
// first.
class InstanceQueryTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    Object_Create(kBase, "base")->m_spriteIndex = 0;
    Object_Create(kOther, "other")->m_spriteIndex = 0;
    Object_Create(kChild, "child", kBase)->m_spriteIndex = 0;
    Object_Create(kEmpty, "empty")->m_spriteIndex = 0;
    // The parents are resolved once all objects exist and before the object lists are built,
    // because those lists depend on who inherits from whom.
    Object_ResolveInheritance();
    ObjectLists_Build();
    list_ = DS_CreateList();
  }
  void TearDown() override {
    DS_ListDestroyAt(list_);
    PendingWork_Reset();
    InstanceWorldTest::TearDown();
  }
  // The answer: an instance's id, else the number.
  static double Call(Builtin f, std::vector<RValue> args, CScriptObject* self = nullptr,
                     CScriptObject* other = nullptr) {
    RValue result;
    // Starting from undefined keeps a leftover value from passing for an answer.
    RValue_SetUndefined(&result);
    f(&result, self, other, static_cast<int32_t>(args.size()), args.data());
    // A found instance comes back as a reference and a miss as the number -4. Taking the index out
    // of the reference lets both be compared as plain numbers.
    if (RValue_GetKind(result) == VALUE_REF) return RValue_RefIndex(&result);
    return result.val;
  }
  std::vector<int64_t> Listed() const {
    std::vector<int64_t> out;
    const CDsList* list = DS_GetList(list_);
    // Reads the raw 64 bits, so a reference compares with Payload and a plain number with its own
    // bit pattern.
    for (int32_t i = 0; i < list->Count(); ++i) out.push_back(list->Get(i)->v64);
    return out;
  }
  static bool Live(const CInstance* i) { return (i->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }
  // The live instances of a target in the order the queries meet them.
  std::vector<CInstance*> Candidates(int32_t target) {
    // Target -3 walks the room's active list. Other targets are looked up as object indices and
    // walk m_allInstances, which includes the instances of child objects. An index without an
    // object, such as 77, gives an empty result.
    std::vector<CInstance*> out;
    if (target == -3) {
      for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        if (Live(i)) out.push_back(i);
      }
    } else if (const CObjectDef* o = Object_FindByIndex(target)) {
      for (const CInstanceNode* n = o->m_allInstances.first; n != nullptr; n = n->next) {
        if (Live(n->instance)) out.push_back(n->instance);
      }
    }
    return out;
  }
  int32_t list_ = -1;
};

TEST_F(InstanceQueryTest, FindNumberNearestAndFurthestAgreeWithAScan) {
  // The fixed seed makes each run build the same room, so a failure can be repeated.
  std::mt19937 rng(177);
  std::vector<CInstance*> made;
  for (int n = 0; n < 200; ++n) {
    // Whole-pixel positions on a coarse grid: many equal distances.
    made.push_back(Place(static_cast<int32_t>(rng() % 3), static_cast<float>(rng() % 20) * 10.0f,
                         static_cast<float>(rng() % 20) * 10.0f));
  }
  // The random picks may hit an instance twice or overlap with the loops below, so the number left
  // is not 200 - 45. The expected counts come from Candidates instead.
  for (int n = 0; n < 20; ++n) made[rng() % made.size()]->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  for (int n = 0; n < 20; ++n) made[rng() % made.size()]->SetDeactivated(true);
  for (int n = 0; n < 5; ++n) made[rng() % made.size()]->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;

  for (int32_t target : std::vector<int32_t>{-3, kBase, kOther, kChild, kEmpty, 77}) {
    const std::vector<CInstance*> live = Candidates(target);
    EXPECT_EQ(Call(F_InstanceNumber, {Real(target)}), static_cast<double>(live.size())) << target;
    for (size_t n = 0; n < live.size(); ++n) {
      ASSERT_EQ(Call(F_InstanceFind, {Real(target), Real(static_cast<double>(n))}), live[n]->m_id) << target;
    }
    // One step outside the range on either side: valid positions run from 0 to the count less one.
    EXPECT_EQ(Call(F_InstanceFind, {Real(target), Real(-1)}), -4);
    EXPECT_EQ(Call(F_InstanceFind, {Real(target), Real(static_cast<double>(live.size()))}), -4);
    EXPECT_EQ(Call(F_InstanceExists, {Real(target)}), live.empty() ? 0 : 1) << target;

    for (int q = 0; q < 30; ++q) {
      const float x = static_cast<float>(rng() % 250), y = static_cast<float>(rng() % 250);
      // The first candidate at the least (greatest) distance.
      const CInstance* nearest = nullptr;
      const CInstance* furthest = nullptr;
      double best_near = 0, best_far = 0;
      for (const CInstance* i : live) {
        // Squared distances of whole-pixel values are exact in a double, so equal distances
        // compare as equal. The strict comparisons below then keep the first candidate of a tie.
        const double d = (double(i->x) - x) * (double(i->x) - x) + (double(i->y) - y) * (double(i->y) - y);
        if (nearest == nullptr || d < best_near) nearest = i, best_near = d;
        if (furthest == nullptr || d > best_far) furthest = i, best_far = d;
      }
      EXPECT_EQ(Call(F_InstanceNearest, {Real(x), Real(y), Real(target)}), nearest ? nearest->m_id : -4);
      EXPECT_EQ(Call(F_InstanceFurthest, {Real(x), Real(y), Real(target)}), furthest ? furthest->m_id : -4);

      // The unordered list query promises no order by distance, so its content is compared as a
      // set. Only the front entry is checked by place, against the single-result query.
      std::set<int64_t> covering;
      for (CInstance* i : live) {
        if (i->CollisionPoint(x, y, true)) covering.insert(Payload(i));
      }
      // The list queries append, so entries from the previous point would otherwise be counted
      // with this one's.
      DS_GetList(list_)->Clear();
      EXPECT_EQ(Call(F_InstancePositionList, {Real(x), Real(y), Real(target), Real(list_), Real(0)}),
                static_cast<double>(covering.size()));
      const std::vector<int64_t> listed = Listed();
      EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()), covering);
      const double first = Call(F_InstancePosition, {Real(x), Real(y), Real(target)});
      if (covering.empty()) {
        EXPECT_EQ(first, -4);
      } else {
        // The returned id is turned back into an instance and then into list form, so that it can
        // be compared with the first entry.
        EXPECT_EQ(Payload(Instance_FindByID(static_cast<int32_t>(first))), listed.front()) << "the first in order";
      }
    }
  }
  // An id is no candidate of nearest and furthest.
  EXPECT_EQ(Call(F_InstanceNearest, {Real(0), Real(0), Real(made[0]->m_id)}), -4);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InstanceQueryTest, FurthestOfInstancesAllAtThePointIsTheFirst) {
  // Each distance here is 0. A search that starts its best distance at 0 and accepts only greater
  // ones would find nothing, but the first instance is expected.
  CInstance* a = Place(kBase, 5, 5);
  Place(kBase, 5, 5);
  EXPECT_EQ(Call(F_InstanceFurthest, {Real(5), Real(5), Real(kBase)}), a->m_id);
  EXPECT_EQ(Call(F_InstanceNearest, {Real(5), Real(5), Real(kBase)}, a), a->m_id) << "the caller counts";
}

TEST_F(InstanceQueryTest, NumberCountsPendingObjectChangesAndActivationsOnce) {
  CInstance* a = Place(kBase, 0, 0);
  CInstance* b = Place(kOther, 0, 0);
  // The change is only queued, yet the count must already follow it: kBase goes from 1 to 2 and
  // kOther from 1 to 0. Applying the queue must not count b a second time.
  Command_InstanceChange(b, kBase, false);
  EXPECT_EQ(Command_InstanceNumber(kBase), 2) << "b waits in the object-change queue";
  EXPECT_EQ(Command_InstanceNumber(kOther), 0);
  UpdateActiveLists();
  EXPECT_EQ(Command_InstanceNumber(kBase), 2);
  EXPECT_EQ(Command_InstanceNumber(kOther), 0);

  // Deactivation lowers the count at once, and the update below must not change it again.
  a->Deactivate();
  EXPECT_EQ(Command_InstanceNumber(kBase), 1);
  UpdateActiveLists();
  EXPECT_EQ(Command_InstanceNumber(kBase), 1);
  a->Activate();
  EXPECT_EQ(Command_InstanceNumber(kBase), 2) << "waiting for its activation";
  UpdateActiveLists();
  EXPECT_EQ(Command_InstanceNumber(kBase), 2);

  // Target -1 is the calling instance and -2 the other one, which is null here and so counts 0.
  EXPECT_EQ(Call(F_InstanceNumber, {Real(-1)}, a), 1);
  EXPECT_EQ(Call(F_InstanceNumber, {Real(-2)}, a, nullptr), 0);
  EXPECT_EQ(Call(F_InstanceNumber, {Real(a->m_id)}), 1);
  // A dead instance no longer counts, whether it is named by its id or as self.
  a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  EXPECT_EQ(Call(F_InstanceNumber, {Real(a->m_id)}), 0);
  EXPECT_EQ(Call(F_InstanceNumber, {Real(-1)}, a), 0);
}

TEST_F(InstanceQueryTest, ExistsByArgumentKind) {
  CInstance* a = Place(kBase, 0, 0);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  // The array is put together by hand on the stack, so storage and elements have to outlive the
  // calls that read them through pRefArray.
  RefArray storage{};
  RValue elements[] = {Real(kBase)};
  storage.pElements = elements;
  storage.length = 1;
  RValue array;
  array.kind = VALUE_ARRAY;
  array.pRefArray = &storage;
  // The sprite and object references carry the same index and differ only in their tag. The
  // answers 0 and 1 show that the tag decides, not the number under it.
  const struct {
    const char* what;
    RValue arg;
    double want;
  } cases[] = {
      {"undefined", undefined, 0},
      {"an array", array, 0},
      {"a sprite reference", Ref(0x01000001u, kBase), 0},
      {"an object reference", Ref(0x01000000u, kBase), 1},
      {"an instance reference", Ref(0x04000001u, a->m_id), 1},
      {"all", Real(-3), 1},
      {"the parent of nothing", Real(kEmpty), 0},
      {"self", Real(-1), 1},
      {"an unknown id", Real(a->m_id + 1000), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(F_InstanceExists, {c.arg}, a), c.want) << c.what;
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InstanceQueryTest, PositionAndPlaceListsOrderAppendAndReadNoMissingArgument) {
  // Creation order is far, near, mid, which differs from any order by distance used below. An
  // ordered result can thus be told from an unordered one.
  CInstance* far = Place(kBase, 10, 0);
  CInstance* near = Place(kOther, 2, 0);
  CInstance* mid = Place(kChild, 6, 0);
  // An entry already in the list, to show that the query adds after it and leaves it out of the
  // returned count.
  const RValue kept = Real(42);
  DS_GetList(list_)->Add(&kept);
  // Registered with four arguments: the fifth (ordered) reads as undefined.
  EXPECT_EQ(Call(F_InstancePositionList, {Real(12), Real(4), Real(-3), Real(list_)}), 3);
  EXPECT_EQ(Listed(), (std::vector<int64_t>{kept.v64, Payload(far), Payload(near), Payload(mid)}));
  DS_GetList(list_)->Clear();
  // Only mid and near cover x = 7. Their squared distances to (7, 4) are 1 + 16 = 17 and 25 + 16 =
  // 41, so mid comes first although near was created earlier.
  EXPECT_EQ(Call(F_InstancePositionList, {Real(7), Real(4), Real(-3), Real(list_), Real(1)}), 2);
  EXPECT_EQ(Listed(), (std::vector<int64_t>{Payload(mid), Payload(near)})) << "nearest to (7, 4) first";
  EXPECT_TRUE(Errors().empty());

  // The place list: the caller at (3, 0) meets all three; itself never.
  CInstance* self = Place(kEmpty, 100, 100);
  DS_GetList(list_)->Clear();
  // Measured from (3, 0), near is 1 away, mid 3 and far 7.
  EXPECT_EQ(Call(F_InstancePlaceList, {Real(3), Real(0), Real(-3), Real(list_), Real(1)}, self), 3);
  EXPECT_EQ(Listed(), (std::vector<int64_t>{Payload(near), Payload(mid), Payload(far)}));
  DS_GetList(list_)->Clear();
  EXPECT_EQ(Call(F_InstancePlaceList, {Real(4), Real(0), Real(kBase), Real(list_), Real(0)}, self), 2)
      << "base and its child";
  EXPECT_EQ(Call(F_InstancePlaceList, {Real(4), Real(0), Real(far->m_id), Real(list_), Real(0)}, self), 1)
      << "an id is walked, not searched in the tree";
  // Two entries from the kBase query and one from the id query, with no clearing in between.
  EXPECT_EQ(Listed().size(), 3u) << "appended";
  // All instances are the target, but the caller far is left out, and self at (100, 100) is out of
  // reach. Near and mid remain.
  EXPECT_EQ(Call(F_InstancePlaceList, {Real(0), Real(0), Real(-3), Real(list_), Real(0)}, far), 2);

  EXPECT_EQ(Call(F_InstancePlace, {Real(4), Real(0), Real(kOther)}, self), near->m_id);
  EXPECT_EQ(Call(F_InstancePlace, {Real(4), Real(0), Real(-1)}, far), -4) << "self is no target here";
  EXPECT_EQ(Call(F_InstancePlace, {Real(400), Real(0), Real(-3)}, self), -4);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InstanceQueryTest, TilemapsArraysAndHandleErrors) {
  CInstance* a = Place(kBase, 0, 0);
  CInstance* b = Place(kOther, 0, 0);
  RefArray storage{};
  // The array puts kOther before kBase although a was created before b, so getting b first proves
  // that the array's order counts. The first two elements match nothing and must not stop the
  // search.
  RValue elements[] = {Ref(0x01000004u, 1), Real(kEmpty), Real(kOther), Real(kBase)};
  storage.pElements = elements;
  storage.length = 4;
  RValue array;
  array.kind = VALUE_ARRAY;
  array.pRefArray = &storage;
  EXPECT_EQ(Call(F_InstancePosition, {Real(4), Real(4), array}), b->m_id) << "the first element that covers it";
  EXPECT_EQ(Call(F_InstancePosition, {Real(4), Real(4), Ref(0x01000004u, 1)}), -4) << "no tiles";
  EXPECT_EQ(Call(F_InstancePositionList, {Real(4), Real(4), array, Real(list_), Real(0)}), 2);
  EXPECT_EQ(Listed(), (std::vector<int64_t>{Payload(b), Payload(a)}));
  EXPECT_TRUE(Errors().empty());

  // A reference with a sprite's tag is reported as an error, yet the query goes on and uses its
  // index as an object. The number in the message is the tag itself: 0x01000001 is 16777217.
  EXPECT_EQ(Call(F_InstancePosition, {Real(4), Real(4), Ref(0x01000001u, kBase)}), a->m_id);
  EXPECT_EQ(Call(F_InstancePositionList, {Real(4), Real(4), Ref(0x01000001u, kOther), Real(list_), Real(0)}), 1);
  EXPECT_EQ(Call(F_InstancePlaceList, {Real(4), Real(4), Ref(0x01000001u, kOther), Real(list_), Real(0)}, a), 1);
  RValue result;
  // The builtin is called directly because Call would first set the result to undefined. The 5 put
  // in beforehand shows whether a failed call writes to the result.
  RValue_SetReal(&result, 5);
  RValue bad[] = {Real(4), Real(4), Real(-3), Real(list_ + 50), Real(0)};
  F_InstancePlaceList(&result, a, nullptr, 5, bad);
  EXPECT_EQ(result.val, 5) << "left alone";
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "instance_position being called with handle that isn't a tilemap, instance or object 16777217\n",
                          "instance_position_list being called with handle that isn't a tilemap, instance or object "
                          "16777217\n",
                          "instance_place_list being called with handle that isn't a tilemap, instance or object "
                          "16777217\n",
                          "Data structure with index does not exist."}));
}


// A number past the 32-bit range designates nothing: not the instance, the
// object or the special target (self, all) its low word spells.
TEST_F(InstanceQueryTest, NumbersPastTheIntegerRangeNameNoInstance) {
  CInstance* a = Place(kBase, 0, 0);
  CInstance* b = Place(kOther, 0, 0);
  // Adding 2^32 leaves the low 32 bits unchanged, so cutting the sum down to 32 bits would give
  // back a valid target. For 2^32 - 1 those bits spell -1, and for 2^32 - 3 they spell -3.
  const double two32 = 4294967296.0;
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives one target and what the queries must answer for it. Only the self row switches
  // by_position off, because instance_position and its list form do not take -1 as a target.
  const struct {
    const char* what;
    RValue target;
    const CInstance* first;  // what find, nearest and position give; null: none
    int32_t count;
    bool by_position = true;  // the position queries take the target
  } cases[] = {
      {"the instance id", Real(a->m_id), a, 1},
      {"the object", Real(kOther), b, 1},
      {"self", Real(-1), a, 1, false},
      {"all", Real(-3), a, 2},
      {"2^32 + the instance id", Real(two32 + a->m_id), nullptr, 0},
      {"int64 2^32 + the instance id", Int64(int64_t{1} << 32 | a->m_id), nullptr, 0},
      {"-2^32 + the instance id", Real(-two32 + a->m_id), nullptr, 0},
      {"2^32 + the object", Real(two32 + static_cast<double>(kOther)), nullptr, 0},
      {"2^32 - 1 (low word: self)", Real(two32 - 1), nullptr, 0},
      {"2^32 - 3 (low word: all)", Real(two32 - 3), nullptr, 0},
      {"int64 -2^32 - 3 (low word: all)", Int64(-(int64_t{1} << 32) - 3), nullptr, 0},
      {"2^31", Real(2147483648.0), nullptr, 0},
      {"1e300", Real(1e300), nullptr, 0},
      {"-inf", Real(-inf), nullptr, 0},
      {"NaN", Real(std::numeric_limits<double>::quiet_NaN()), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double first = c.first != nullptr ? c.first->m_id : -4;
    EXPECT_EQ(Call(F_InstanceFind, {c.target, Real(0)}, a), first);
    EXPECT_EQ(Call(F_InstanceExists, {c.target}, a), c.count > 0 ? 1 : 0);
    EXPECT_EQ(Call(F_InstanceNumber, {c.target}, a), c.count);
    // Outside the by_position check, since this query does accept self.
    EXPECT_EQ(Call(F_PositionMeeting, {Real(4), Real(4), c.target}, a), c.count > 0 ? 1 : 0);
    if (c.by_position) {
      EXPECT_EQ(Call(F_InstancePosition, {Real(4), Real(4), c.target}, a), first);
      EXPECT_EQ(Call(F_InstancePositionList, {Real(4), Real(4), c.target, Real(list_), Real(0)}, a), c.count);
      // Cleared for the next row, as the list query appends.
      DS_GetList(list_)->Clear();
    }
    // Only the plain object index falls in this range. NaN fails both comparisons and so goes to
    // the branch for targets that name nothing. Valid targets outside the range, such as self,
    // enter neither branch.
    if (c.target.kind == VALUE_REAL && c.target.val >= 0 && c.target.val < 100000) {
      // Only objects and all take part in nearest and furthest.
      EXPECT_EQ(Call(F_InstanceNearest, {Real(4), Real(4), c.target}), first);
    } else if (c.first == nullptr) {
      EXPECT_EQ(Call(F_InstanceNearest, {Real(4), Real(4), c.target}), -4);
      EXPECT_EQ(Call(F_InstanceFurthest, {Real(4), Real(4), c.target}), -4);
      // Destroying is where a cut-down number would do the most damage: 2^32 - 1 would remove the
      // caller and 2^32 - 3 everything. Both instances must still be live after each such row.
      RValue destroy[] = {c.target};
      F_InstanceDestroy(nullptr, a, nullptr, 1, destroy);
      EXPECT_TRUE(Live(a));
      EXPECT_TRUE(Live(b));
    }
  }
  // A position past the range is no small position.
  for (const double n : {two32, two32 + 1, 1e300, -two32}) {
    // The low words of 2^32 and -2^32 are 0 and that of 2^32 + 1 is 1. Both are real positions
    // here, so cutting the number down would return a or b instead of -4.
    EXPECT_EQ(Call(F_InstanceFind, {Real(-3), Real(n)}), -4) << n;
  }
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
