// The collision queries and their built-ins: every shape and target form
// against a brute-force scan of the room (over the tree and over the
// instance lists), notme, ordered and appended lists, array targets that
// stop at the first hit or collect from every element, and the errors.
#include "support/value_makers.h"
#include "world/collision_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ds/ds_families.h"
#include "ds/ds_list.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/collision_query_builtins.h"
#include "world/event_lists.h"
#include "world/instance_builtins.h"
#include "world/instance_command_support.h"
#include "world/instance_query_builtins.h"
#include "world/placement_builtins.h"

namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;

// Builds the 64-bit value a hit must carry: the type word 0x04000001 in the high half, the id in
// the low half. Id 100000 (0x186A0) gives 0x04000001000186A0. The cast to uint32_t keeps a
// negative id from spreading its sign bits over the type word. Comparing this with v64 checks type
// and id at once.
int64_t CollisionPayload(const CInstance* i) { return (int64_t{0x04000001} << 32) | static_cast<uint32_t>(i->m_id); }

using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// The values are object indices and double as target arguments. kEmptyObject never gets an
// instance here, so it stands for a valid object that yields no hit.
enum : int32_t { kBaseObject = 0, kOtherObject = 1, kChildObject = 2, kLoneObject = 3, kEmptyObject = 4 };

// Adds five objects and one list to the instance world. Sprite 1, 40 by 10, is given to the other
// and child objects, so hits on base as a target can come from instances with different boxes.
class CollisionQueryTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    wide_ = TestSprite_At(1, 40, 10);
    Object_Create(kBaseObject, "base")->m_spriteIndex = 0;
    Object_Create(kOtherObject, "other")->m_spriteIndex = 1;
    // Made with base as its parent: a query for base must also report instances of this object,
    // while a query for this object must not report those of base.
    Object_Create(kChildObject, "child", kBaseObject)->m_spriteIndex = 1;
    Object_Create(kLoneObject, "lone")->m_spriteIndex = 0;
    Object_Create(kEmptyObject, "empty")->m_spriteIndex = 0;
    // The parent links are resolved before the per-object lists are built, and both steps come
    // after the last Object_Create.
    Object_ResolveInheritance();
    ObjectLists_Build();
    list_ = DS_CreateList();
  }
  void TearDown() override {
    DS_ListDestroyAt(list_);
    InstanceWorldTest::TearDown();
  }
  // Runs a built-in as a script call would and reduces its result to a number: the index of a
  // reference (an instance id), otherwise the real value, such as a count or -4 for no hit. The
  // reference's type is lost here, so tests that care about it call the built-in directly. The
  // arguments are taken by value because the built-in receives a writable pointer to them.
  double Call(Builtin f, std::vector<RValue> args, CScriptObject* self = nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    f(&result, self, nullptr, static_cast<int32_t>(args.size()), args.data());
    if (RValue_GetKind(result) == VALUE_REF) return static_cast<double>(RValue_RefIndex(&result));
    return result.val;
  }
  // The payloads in the test list.
  std::vector<int64_t> Listed() const {
    // Copies the raw 64 bits in list order, so references compare against CollisionPayload and a
    // real compares by its bit pattern, as Real(7).v64 does.
    std::vector<int64_t> out;
    const CDsList* list = DS_GetList(list_);
    for (int32_t i = 0; i < list->Count(); ++i) out.push_back(list->Get(i)->v64);
    return out;
  }
  // Wraps the caller's elements as an array value without copying them. The value points into
  // storage and elements, so both must outlive it.
  static RValue Array(RefArray* storage, RValue* elements, int32_t n) {
    *storage = RefArray{};
    storage->pElements = elements;
    storage->length = n;
    RValue v;
    v.kind = VALUE_ARRAY;
    v.pRefArray = storage;
    return v;
  }

  CSprite* wide_ = nullptr;
  int32_t list_ = -1;
};

// A shape query and the scan that answers it by testing every instance.
struct ShapeCase {
  const char* name;
  // Also decides how many coordinates the built-in takes: 2 for a point, 3 for a circle (centre
  // and radius), 4 for the rest.
  int32_t shape;  // 0 point, 1 rectangle, 2 circle, 3 ellipse, 4 line
  Builtin plain;
  // Takes the plain form's arguments followed by the list and the ordered flag, and gives the
  // number of hits instead of one instance.
  Builtin listed;
};
const ShapeCase kShapes[] = {
    {"point", 0, F_CollisionPoint, F_CollisionPointList},
    {"rectangle", 1, F_CollisionRectangle, F_CollisionRectangleList},
    {"circle", 2, F_CollisionCircle, F_CollisionCircleList},
    {"ellipse", 3, F_CollisionEllipse, F_CollisionEllipseList},
    {"line", 4, F_CollisionLine, F_CollisionLineList},
};

// The reference answer for one instance, with no tree or list search involved. The array g needs
// four entries for a rectangle, ellipse or line.
bool ShapeMeets(CInstance* i, int32_t shape, const float* g, bool precise) {
  switch (shape) {
    case 0:
      return i->CollisionPoint(g[0], g[1], precise);
    case 1:
      return i->CollisionRectangle(g[0], g[1], g[2], g[3], precise);
    case 2:
      // A circle is tested as the ellipse in its bounding square: centre (100, 50) with radius 10
      // becomes the box (90, 40, 110, 60).
      return i->CollisionEllipse(g[0] - g[2], g[1] - g[2], g[0] + g[2], g[1] + g[2], precise);
    case 3:
      return i->CollisionEllipse(g[0], g[1], g[2], g[3], precise);
    default:
      return i->CollisionLine(g[0], g[1], g[2], g[3], precise);
  }
}

// The expected set is worked out from the room's active list for each combination of shape, target
// and notme, then compared with both forms of the built-in. Nothing depends on where the random
// instances land.
TEST_F(CollisionQueryTest, EveryShapeAndTargetAgreesWithAScanOverTheTreeAndTheLists) {
  // The fixed seed makes a failing query number point at the same query on the next run.
  std::mt19937 rng(163);
  std::uniform_real_distribution<float> pos(0.0f, 600.0f);
  std::vector<CInstance*> made;
  for (int n = 0; n < 400; ++n) made.push_back(Place(static_cast<int32_t>(rng() % 3), pos(rng), pos(rng)));
  CInstance* lone = Place(kLoneObject, 300, 300);
  made.push_back(lone);
  // The same instance may be drawn twice, so up to 30 are flagged here and up to 30 deactivated
  // below. The lone instance sits at index 400, outside the range of % 400, and so stays live.
  for (int n = 0; n < 30; ++n) made[rng() % 400]->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  for (int n = 0; n < 30; ++n) made[rng() % 400]->SetDeactivated(true);
  Collision_PrepareTarget(-3, nullptr);  // every object in the tree
  // With a tree of a single level the comparison would say little about descending it, so the test
  // stops here if the tree is too shallow.
  ASSERT_GT(Collision_TreeDepth(), 1) << "a lone instance is walked, the others searched in the tree";

  for (int q = 0; q < 30; ++q) {
    CInstance* self = made[rng() % made.size()];
    float g[4] = {pos(rng), pos(rng), pos(rng), pos(rng)};
    // Queries 0, 7, 14, 21 and 28 get equal x coordinates, the degenerate case that random floats
    // would hardly ever produce.
    if (q % 7 == 0) g[2] = g[0];  // vertical segments and flat boxes
    // Covers every object (-3), single objects, a parent with its child, an object without
    // instances, an instance that may be dead or deactivated, and negative values that must match
    // nothing.
    const int32_t targets[] = {-3, kBaseObject, kOtherObject, kChildObject, kLoneObject, kEmptyObject, made[rng() % 400]->m_id,
                               lone->m_id, -1, -2, -4};
    for (const ShapeCase& s : kShapes) {
      float gs[4] = {g[0], g[1], g[2], g[3]};
      // Coordinates run up to 600, and a radius that large would cover most of the room. The
      // remainder keeps it below 60: 130 becomes 10.
      if (s.shape == 2) gs[2] = std::fmod(g[2], 60.0f);  // a radius
      for (int32_t target : targets) {
        for (bool notme : {false, true}) {
          std::set<int64_t> expected;
          for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0 || (notme && i == self)) continue;
            // Targets from 100000 up are compared as instance ids and smaller non-negative ones as
            // objects, parents included. A negative target other than -3 matches no instance.
            const bool of = target == -3 || (target >= 100000 ? i->m_id == target
                                                               : target >= 0 && Object_IsA(i->m_pObject, target));
            if (of && ShapeMeets(i, s.shape, gs, true)) expected.insert(CollisionPayload(i));
          }
          // The list forms append, so hits left from the previous combination would be counted
          // again.
          DS_GetList(list_)->Clear();
          std::vector<RValue> args;
          const int32_t coords = s.shape == 0 ? 2 : s.shape == 2 ? 3 : 4;
          for (int32_t c = 0; c < coords; ++c) args.push_back(Real(gs[c]));
          args.push_back(Real(target));
          args.push_back(Real(1));  // precise
          args.push_back(Real(notme));
          // Copied before the list and the ordered flag are added, since the plain form does not
          // take those two.
          const std::vector<RValue> plain_args = args;
          args.push_back(Real(list_));
          args.push_back(Real(0));
          const double count = Call(s.listed, args, self);
          const std::vector<int64_t> listed = Listed();
          const std::string what = std::string(s.name) + " target " + std::to_string(target) +
                                   (notme ? " notme" : "") + " query " + std::to_string(q);
          EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()), expected) << what;
          EXPECT_EQ(count, static_cast<double>(expected.size())) << what;
          // The set comparison above hides duplicates; comparing the sizes exposes an instance
          // that was listed twice.
          EXPECT_EQ(listed.size(), expected.size()) << what << ": each hit once";

          RValue result;
          std::vector<RValue> pa = plain_args;
          // Called directly because Call would strip the reference type that is checked below.
          s.plain(&result, self, nullptr, static_cast<int32_t>(pa.size()), pa.data());
          if (expected.empty()) {
            EXPECT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_REAL)) << what;
            EXPECT_EQ(result.val, -4.0) << what;
          } else {
            ASSERT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_REF)) << what;
            // Which of several hits the plain form gives is left open here; it only has to be one
            // that the scan found as well.
            EXPECT_TRUE(expected.count(result.v64)) << what;
          }
        }
      }
    }
  }
  // Targets that match nothing, -1, -2 and -4 among them, must stay silent rather than report an
  // error.
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CollisionQueryTest, OrderedListsComeNearestFirstAndAppend) {
  // Made in the order far, near, mid, so neither creation order nor its reverse passes for the
  // order by distance.
  CInstance* far = Place(kBaseObject, 60, 0);
  CInstance* near = Place(kBaseObject, 10, 0);
  CInstance* mid = Place(kBaseObject, 30, 0);
  // An entry that is no instance. It must keep its place at the front, which shows that sorting
  // touches just the newly added hits.
  const RValue existing = Real(7);
  DS_GetList(list_)->Add(&existing);
  struct Case {
    const char* what;
    Builtin f;
    std::vector<double> shape;  // the coordinates; the sort point is (0, 8)
  } cases[] = {
      {"rectangle", F_CollisionRectangleList, {-10, 0, 12, 16}},
      {"ellipse", F_CollisionEllipseList, {-100, -40, 100, 56}},
      {"circle", F_CollisionCircleList, {0, 8, 100}},
      {"line", F_CollisionLineList, {0, 8, 200, 8}},
  };
  for (const Case& c : cases) {
    DS_GetList(list_)->Clear();
    DS_GetList(list_)->Add(&existing);
    std::vector<RValue> args;
    for (double v : c.shape) args.push_back(Real(v));
    // In order: every object as target, not precise, notme off, the list, and ordered on.
    for (double v : {-3.0, 0.0, 0.0, static_cast<double>(list_), 1.0}) args.push_back(Real(v));
    // The rectangle reaches only the nearest; the others all three.
    const double n = Call(c.f, args);
    // The rectangle ends at x = 12, past the near instance at 10 but short of the one at 30, so
    // one hit is expected. A count of 3 switches to the full order below.
    std::vector<int64_t> want = {Real(7).v64, CollisionPayload(near)};
    if (n == 3) want = {Real(7).v64, CollisionPayload(near), CollisionPayload(mid), CollisionPayload(far)};
    EXPECT_EQ(Listed(), want) << c.what;
    EXPECT_EQ(DS_GetList(list_)->Get(0)->val, 7.0) << c.what << ": the old entry stays first";
  }
  // The point list, nearest to the point; no hits leaves the list alone.
  DS_GetList(list_)->Clear();
  EXPECT_EQ(Call(F_CollisionPointList, {Real(500), Real(500), Real(-3), Real(0), Real(0), Real(list_), Real(1)}), 0);
  EXPECT_TRUE(Listed().empty());
}

// Shapes of non-finite, huge and reversed coordinates against plain, precise,
// turned and hugely scaled precise instances: every query ends, and its
// hits are those of the shape tests on the same (float) coordinates.
TEST_F(CollisionQueryTest, HostileShapesEndAndAgreeWithTheShapeTests) {
  // Only two opposite corner pixels are set, so a precise test can miss where the box test hits.
  CSprite* precise = TestSprite_At(2, 8, 8);
  precise->collisionKind = SPRITE_COLLISION_PRECISE;
  TestSprite_Paint(precise, {{"#.......", "........", "........", "........", "........", "........", "........",
                              ".......#"}});
  std::vector<CInstance*> made = {Place(kBaseObject, 10, 10), Place(kOtherObject, 100, 50)};
  // At 1e5 the 8-pixel sprite spans 800000 pixels, so work done pixel by pixel over the whole
  // overlap would be very long. The negative scale mirrors it as well.
  for (const float scale : {1.0f, 1e5f, -1e5f}) {
    CInstance* i = Place(kLoneObject, 40, 40);
    i->SetSpriteIndex(2);
    i->SetImageXScale(scale);
    i->SetImageYScale(scale);
    made.push_back(i);
  }
  CInstance* turned = Place(kBaseObject, 200, 200);
  turned->SetImageAngle(30);
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // Each shape takes the leading values it needs, so the third also serves as a radius: NaN,
  // negative, zero or infinite. 1e300 lies beyond the range of float, 2147483648 is one past the
  // largest int32_t, and rows such as (50, 50, 0, 0) give the corners in reverse.
  const double shapes[][4] = {
      {nan, nan, nan, nan},     {nan, 0, 50, 50},        {0, 0, nan, 50},         {-inf, -inf, inf, inf},
      {inf, inf, -inf, -inf},   {-1e300, 0, 1e300, 60},  {2147483648.0, 0, -2147483648.0, 60},
      {9007199254740992.0, 9007199254740992.0, 0, 0},     {50, 50, 0, 0},          {-inf, 20, 20, 20},
      {0, 1e300, 0, -1e300},    {-3e5, 30, 3e5, 41},     {3e5, 5e5, -6e5, -7e5},  {40, 40, 40, 40},
  };
  for (const ShapeCase& s : kShapes) {
    for (const auto& shape : shapes) {
      for (bool precise_test : {false, true}) {
        const int32_t coords = s.shape == 0 ? 2 : s.shape == 2 ? 3 : 4;
        float g[4];
        // The scan gets the narrowed values while the built-in below gets the doubles, so both
        // agree only if the built-in narrows them too.
        for (int32_t c = 0; c < 4; ++c) g[c] = static_cast<float>(shape[c]);
        std::set<int64_t> expected;
        // No skip flags are tested, because this test neither destroys nor deactivates an
        // instance.
        for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
          if (ShapeMeets(i, s.shape, g, precise_test)) expected.insert(CollisionPayload(i));
        }
        std::vector<RValue> args;
        for (int32_t c = 0; c < coords; ++c) args.push_back(Real(shape[c]));
        // Ordered is on, so the sort by distance also has to finish when the coordinates are NaN
        // or infinite.
        for (double v : {-3.0, precise_test ? 1.0 : 0.0, 0.0, static_cast<double>(list_), 1.0}) {
          args.push_back(Real(v));
        }
        DS_GetList(list_)->Clear();
        const double count = Call(s.listed, args);
        const std::vector<int64_t> listed = Listed();
        const std::string what = std::string(s.name) + " " + std::to_string(shape[0]) + ", " +
                                 std::to_string(shape[1]) + ", " + std::to_string(shape[2]) + ", " +
                                 std::to_string(shape[3]) + (precise_test ? " precise" : "");
        EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()), expected) << what;
        EXPECT_EQ(count, static_cast<double>(expected.size())) << what;
      }
    }
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CollisionQueryTest, ArrayTargetsStopAtTheFirstHitOrCollectFromEveryElement) {
  CInstance* base = Place(kBaseObject, 0, 0);
  CInstance* other = Place(kOtherObject, 0, 0);
  RefArray storage;
  // The first element is a tilemap reference that yields nothing, so the search must go on to the
  // second. The last one, -3, overlaps the two before it.
  RValue elements[] = {Ref(0x01000004u, 2), Real(kOtherObject), Real(kBaseObject), Real(-3)};
  const RValue array = Array(&storage, elements, 4);
  // Both instances cover the point, yet other must win: the order of the elements decides, not the
  // order in which the instances were made.
  EXPECT_EQ(Call(F_CollisionPoint, {Real(4), Real(4), array, Real(0), Real(0)}), other->m_id);
  EXPECT_EQ(Call(F_CollisionRectangle, {Real(0), Real(0), Real(4), Real(4), array, Real(0), Real(0)}), other->m_id);
  // The elements add 0 + 1 + 1 + 2 = 4 entries. An instance met through two elements is listed
  // twice; duplicates are not removed between elements.
  EXPECT_EQ(Call(F_CollisionRectangleList,
                 {Real(0), Real(0), Real(4), Real(4), array, Real(0), Real(0), Real(list_), Real(0)}),
            4)
      << "other, base, then both again for all";
  const std::vector<int64_t> listed = Listed();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], CollisionPayload(other));
  EXPECT_EQ(listed[1], CollisionPayload(base));
  // The list was not asked to be ordered, so the two hits of -3 may come either way round and are
  // compared as a multiset.
  EXPECT_EQ(std::multiset<int64_t>(listed.begin() + 2, listed.end()),
            (std::multiset<int64_t>{CollisionPayload(base), CollisionPayload(other)}));
  // A tilemap alone finds no tile.
  EXPECT_EQ(Call(F_CollisionLine, {Real(0), Real(0), Real(9), Real(9), Ref(0x01000004u, 2), Real(0), Real(0)}), -4);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CollisionQueryTest, NotmeTargetsAndHandles) {
  CInstance* a = Place(kBaseObject, 0, 0);
  CInstance* b = Place(kBaseObject, 8, 0);
  // The point (10, 4) lies in both instances, so target and notme alone decide which one is
  // returned.
  const auto point = [&](RValue target, bool notme, CScriptObject* self) {
    return Call(F_CollisionPoint, {Real(10), Real(4), target, Real(0), Real(notme)}, self);
  };
  EXPECT_EQ(point(Real(a->m_id), true, a), -4) << "notme with the caller's own id";
  EXPECT_EQ(point(Real(a->m_id), false, a), a->m_id);
  // Without notme the object target gives a; leaving out the caller lets b through.
  EXPECT_EQ(point(Real(kBaseObject), true, a), b->m_id);
  EXPECT_EQ(point(Real(-1), false, a), -4) << "self names no object here";
  EXPECT_EQ(point(Real(-2), false, a), -4);
  EXPECT_EQ(point(Ref(0x04000001u, b->m_id), false, nullptr), b->m_id);
  EXPECT_EQ(point(Ref(0x01000000u, kBaseObject), false, nullptr), a->m_id);
  EXPECT_TRUE(Errors().empty());

  // A sprite reference: the message, then it is read as object 0.
  EXPECT_EQ(point(Ref(0x01000001u, kBaseObject), false, nullptr), a->m_id);
  EXPECT_EQ(Call(F_CollisionCircle, {Real(10), Real(4), Real(1), Ref(0x01000001u, 0), Real(0), Real(0)}), a->m_id);
  // This rectangle ends at x = 1 and b starts at 8, so reading the reference as object 0 gives
  // exactly one hit.
  EXPECT_EQ(Call(F_CollisionRectangleList,
                 {Real(0), Real(0), Real(1), Real(1), Ref(0x01000001u, 0), Real(0), Real(0), Real(list_), Real(0)}),
            1);
  // One message per call, in call order. 16777217 is the type word 0x01000001 in decimal. The
  // circle's text says "Collision test" where the other two name their function.
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{
                "collision_point being called with handle that isn't a tilemap, instance or object 16777217\n",
                "Collision test being called with handle that isn't a tilemap, instance or object 16777217\n",
                "collision_rectangle_list being called with handle that isn't a tilemap, instance or object "
                "16777217\n"}));
}

TEST_F(CollisionQueryTest, AListThatDoesNotExistIsAnError) {
  Place(kBaseObject, 0, 0);
  for (double bad : {-1.0, 99.0}) {
    RValue args[] = {Real(4), Real(4), Real(-3), Real(0), Real(0), Real(bad), Real(0)};
    RValue result;
    // A marker value: finding 123 afterwards shows that the built-in returned without writing a
    // result. Call would overwrite it with undefined first.
    RValue_SetReal(&result, 123);
    F_CollisionPointList(&result, nullptr, nullptr, 7, args);
    EXPECT_EQ(result.val, 123) << "left alone";
  }
  EXPECT_EQ(Errors(), std::vector<std::string>(2, "Data structure with index does not exist."));
}

TEST_F(CollisionQueryTest, WithoutARoomNothingIsFound) {
  Place(kBaseObject, 0, 0);
  Run_Room = nullptr;
  EXPECT_EQ(Command_CollisionRectangle(nullptr, 0, 0, 9, 9, -3, false, false, nullptr), nullptr);
  EXPECT_EQ(Command_CollisionPoint(nullptr, 4, 4, -3, false, false, nullptr), nullptr);
  Run_Room = &room_;
  // The same call succeeds once the room is back, so the null results above came from the missing
  // room and not from the shape or target.
  EXPECT_NE(Command_CollisionRectangle(nullptr, 0, 0, 9, 9, -3, false, false, nullptr), nullptr);
}


// ---- Targets whose valueOf runs script code ----------------------------------------------

// What the valueOf of a struct argument does while the built-in runs, and the
// number it gives.
std::function<void()> g_queryNumberAction;
// Each case sets this to the number the struct stands in for, so the argument stays usable if the
// built-in reads on.
double g_queryNumber = 0;

// Runs the action before giving the number, so the built-in sees the side effect as soon as the
// conversion returns. With no action set it simply converts.
void QueryActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_queryNumberAction) g_queryNumberAction();
  RValue_SetReal(result, g_queryNumber);
}

// Struct members resolve their names through the game's tables, as in a game.
class CollisionQueryValueOfTest : public CollisionQueryTest {
 protected:
  void SetUp() override {
    CollisionQueryTest::SetUp();
    // The tables must exist before the name valueOf can be added to them.
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
  }
  void TearDown() override {
    // The actions capture locals of the test by reference; dropping the last one first keeps it
    // from running during the teardown. The variable tables go last, after the world and the value
    // links.
    g_queryNumberAction = nullptr;
    CollisionQueryTest::TearDown();
    Value_ResetLinks();
    Variable_FreeTables();
  }
};

// The _list forms with a struct for the target or the position: its valueOf
// destroys the list, or throws to a handler outside. The call then neither
// fills the freed list nor goes on after the throw.
TEST_F(CollisionQueryValueOfTest, AStructArgumentThatDestroysTheListOrThrowsEndsTheListForm) {
  // An instance that each case would hit. A call that carried on after the throw would therefore
  // leave an entry in the list.
  Place(kBaseObject, 0, 0);
  const struct {
    const char* what;
    Builtin f;
    std::vector<double> args;  // the list's place holds -1
    int32_t struct_arg;
  } cases[] = {
      {"collision_point_list target", F_CollisionPointList, {4, 4, kBaseObject, 0, 0, -1, 0}, 2},
      {"collision_rectangle_list target", F_CollisionRectangleList, {0, 0, 9, 9, kBaseObject, 0, 0, -1, 1}, 4},
      {"collision_circle_list target", F_CollisionCircleList, {4, 4, 3, kBaseObject, 0, 0, -1, 0}, 3},
      {"collision_line_list target", F_CollisionLineList, {0, 0, 9, 9, kBaseObject, 0, 0, -1, 1}, 4},
      {"instance_position_list target", F_InstancePositionList, {4, 4, kBaseObject, -1, 0}, 2},
      {"instance_position_list x", F_InstancePositionList, {4, 4, kBaseObject, -1, 1}, 0},
      {"instance_place_list y", F_InstancePlaceList, {0, 0, kBaseObject, -1, 0}, 1},
  };
  for (const auto& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thrown ? " thrown" : " destroyed"));
      const int32_t list = DS_CreateList();
      std::vector<RValue> args;
      // The list differs on every run, so -1 marks its place in the table; no case uses -1 for
      // another argument.
      for (double a : c.args) args.push_back(Real(a == -1 ? list : a));
      // The struct converts to the very number it replaces, so a call that stops early does so
      // because of the action and not because of a bad argument.
      g_queryNumber = c.args[static_cast<size_t>(c.struct_arg)];
      args[static_cast<size_t>(c.struct_arg)] = StructWithValueOf(QueryActingValueOf);
      int32_t fired = 0;
      g_queryNumberAction = [&] {
        // Acts on the first conversion only, so a second one cannot destroy the list again; the
        // count still rises and fails the check for exactly one below.
        if (fired++ > 0) return;
        if (thrown) {
          // Puts the exception state where a throw with an outer handler leaves it. Nothing
          // unwinds the C++ stack, so the built-in has to look at this state itself after the
          // conversion.
          vm::g_exception_state.handler_found = true;
        } else {
          DS_ListDestroyAt(list);
        }
      };
      Errors().clear();
      // The caller is a real instance because the instance_place form needs one to place. It
      // stands at (40, 40), clear of the tested area, and is no base object.
      Call(c.f, args, Place(kLoneObject, 40, 40));
      g_queryNumberAction = nullptr;
      EXPECT_EQ(fired, 1);
      if (thrown) {
        EXPECT_TRUE(Exception_HandlerFound());
        // Otherwise the next case would start with a throw already pending.
        Exception_ResetState();
        ASSERT_NE(DS_GetList(list), nullptr);
        EXPECT_EQ(DS_GetList(list)->Count(), 0) << "nothing added after the throw";
        DS_ListDestroyAt(list);
        EXPECT_TRUE(Errors().empty());
      } else {
        EXPECT_EQ(DS_GetList(list), nullptr);
        // Exactly one message: the list is found missing after the conversion, and the call
        // reports that and ends.
        EXPECT_EQ(Errors(), std::vector<std::string>{"Data structure with index does not exist."});
      }
    }
  }
}

// An array target whose element's valueOf grows the array (its elements move)
// or empties it: every form reads the array as it stands after each element.
TEST_F(CollisionQueryValueOfTest, AnArrayTargetChangedByItsElementsValueOfIsReadAsItStands) {
  CInstance* base = Place(kBaseObject, 0, 0);
  CInstance* caller = Place(kLoneObject, 100, 100);
  const struct {
    const char* what;
    Builtin f;
    std::vector<double> args;  // the array's place holds -1
    double hit;                // the result when the second element is met
  } cases[] = {
      {"collision_point", F_CollisionPoint, {4, 4, -1, 0, 0}, double(base->m_id)},
      {"collision_rectangle_list", F_CollisionRectangleList, {0, 0, 9, 9, -1, 0, 0, double(list_), 0}, 1},
      {"instance_position", F_InstancePosition, {4, 4, -1}, double(base->m_id)},
      {"instance_position_list", F_InstancePositionList, {4, 4, -1, double(list_), 0}, 1},
      {"instance_place", F_InstancePlace, {0, 0, -1}, double(base->m_id)},
      {"instance_place_list", F_InstancePlaceList, {0, 0, -1, double(list_), 0}, 1},
      {"place_meeting", F_PlaceMeeting, {0, 0, -1}, 1},
      {"position_meeting", F_PositionMeeting, {4, 4, -1}, 1},
  };
  for (const auto& c : cases) {
    // Growing from 2 to 4096 moves the elements, so a pointer kept from before the conversion
    // would be stale. Shrinking to 0 removes the second element, so a length kept from before
    // would read past the end.
    for (const int32_t grown_to : {4096, 0}) {
      SCOPED_TRACE(std::string(c.what) + " grown to " + std::to_string(grown_to));
      DS_GetList(list_)->Clear();
      RefArray* array = Array_Create();
      ASSERT_TRUE(Array_Resize(array, 2));
      // The first element names no object with instances; the second names base.
      *Array_ElementAt(array, 0) = StructWithValueOf(QueryActingValueOf);
      RValue_SetReal(Array_ElementAt(array, 1), kBaseObject);
      // The first element converts to an object without instances, so a hit can come only from an
      // element read after the array has changed.
      g_queryNumber = kEmptyObject;
      int32_t fired = 0;
      g_queryNumberAction = [&] {
        if (fired++ == 0) {
          ASSERT_TRUE(Array_Resize(array, grown_to));
          // Starts at 1 to leave the struct being converted in place. For a size of 0 the loop
          // does nothing.
          for (int32_t n = 1; n < grown_to; ++n) RValue_SetReal(Array_ElementAt(array, n), kBaseObject);
        }
      };
      RValue target;
      RValue_SetArray(&target, array);
      std::vector<RValue> args;
      for (double a : c.args) args.push_back(Real(a));
      for (RValue& a : args) {
        // Puts the array where the table holds -1, which no other argument uses.
        if (a.val == -1) a = target;
      }
      const double got = Call(c.f, args, caller);
      g_queryNumberAction = nullptr;
      EXPECT_EQ(fired, 1);
      if (grown_to == 0) {
        // No element is left to search. Counts and yes-or-no forms answer 0, the forms that give
        // an instance answer -4.
        EXPECT_TRUE(got == 0 || got == -4) << got;
      } else if (c.hit == 1 && (c.f == F_CollisionRectangleList || c.f == F_InstancePositionList ||
                                c.f == F_InstancePlaceList)) {
        // Elements 1 to 4095 each name base and each add its one instance again, so the count is
        // 4095 and not the 1 given in the table.
        EXPECT_EQ(got, grown_to - 1) << "every element that stands after the first";
      } else {
        // These forms stop at the first element that hits, so the thousands that follow do not
        // change the answer.
        EXPECT_EQ(got, c.hit);
      }
    }
  }
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
