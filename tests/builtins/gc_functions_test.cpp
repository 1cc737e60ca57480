// The collector built-ins called directly over a started game: the switches
// they set, what the next collector step does with them, and the struct
// gc_get_stats builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_call.h"
#include "builtins/gc_functions.h"
#include "value/gc_fixture.h"
#include "support/value_makers.h"

namespace {

using builtin_test::Call;



class GcFunctionsTest : public value_test::GCTest {
 protected:
  // The member of a gc_get_stats struct, or null when it is missing.
  static const RValue* Member(const RValue& stats, const char* name) {
    if ((stats.kind & KIND_MASK) != VALUE_OBJECT || stats.pObj == nullptr) return nullptr;
    const int32_t id = Value_FindByName(name);
    if (id < 0) return nullptr;
    return stats.pObj->FindSlot(id);
  }
  static double Number(const RValue& stats, const char* name) {
    const RValue* v = Member(stats, name);
    EXPECT_NE(v, nullptr) << name;
    if (v == nullptr) return -1;
    EXPECT_EQ(v->kind & KIND_MASK, VALUE_REAL) << name;
    return v->val;
  }
  static std::vector<double> Generations(const RValue& stats) {
    std::vector<double> out;
    const RValue* v = Member(stats, "num_objects_in_generation");
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return out;
    EXPECT_EQ(v->kind & KIND_MASK, VALUE_ARRAY);
    if ((v->kind & KIND_MASK) != VALUE_ARRAY || v->pRefArray == nullptr) return out;
    for (int32_t i = 0; i < v->pRefArray->length; ++i) {
      EXPECT_EQ(v->pRefArray->pElements[i].kind & KIND_MASK, VALUE_REAL);
      out.push_back(v->pRefArray->pElements[i].val);
    }
    return out;
  }
  static int32_t LiveObjects() {
    int32_t count = 0;
    for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
      if (ObjectTable_At(i) != nullptr) ++count;
    }
    return count;
  }
};

TEST_F(GcFunctionsTest, EnableSetsTheSwitchAndIsEnabledGivesANumber) {
  struct Case {
    RValue arg;
    double expected;
  };
  const Case cases[] = {
      {Bool(false), 0}, {Bool(true), 1}, {Real(0.4), 0}, {Real(0.6), 1},
      {Real(-3), 0},     {Int64(2), 1},   {Undefined(), 0},
  };
  for (const Case& c : cases) {
    GC_SetEnabled(c.expected == 0);  // the opposite, so the call must change it
    Call(F_GcEnable, {c.arg});
    const RValue r = Call(F_GcIsEnabled, {});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(r.val, c.expected) << RValue_KindName(&c.arg);
    EXPECT_EQ(GC_IsEnabled(), c.expected == 1);
  }
}

TEST_F(GcFunctionsTest, TargetFrameTimeIsStoredAndReadBackAsInt64) {
  struct Case {
    RValue arg;
    int64_t expected;
  };
  const Case cases[] = {
      {Real(-5), 0},       {Real(250), 250},  {Real(12.9), 12},
      {Int64(-1), 0},     {Int64(int64_t{1} << 40), int64_t{1} << 40},
      {Bool(true), 1},
  };
  EXPECT_EQ(Call(F_GcGetTargetFrameTime, {Real(0)}).v64, kGCDefaultTimeBudget);
  for (const Case& c : cases) {
    Call(F_GcTargetFrameTime, {c.arg});
    const RValue r = Call(F_GcGetTargetFrameTime, {Real(0)});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_INT64);
    EXPECT_EQ(r.v64, c.expected);
    EXPECT_EQ(GC_GetTimeBudget(), c.expected);
  }
}

TEST_F(GcFunctionsTest, MissingArgumentsLeaveTheSettingsAlone) {
  GC_SetTimeBudget(77);
  Call(F_GcEnable, {});
  Call(F_GcTargetFrameTime, {});
  EXPECT_TRUE(GC_IsEnabled());
  EXPECT_EQ(GC_GetTimeBudget(), 77);
  EXPECT_TRUE(Reported("expects 1 arguments"));
}

TEST_F(GcFunctionsTest, CollectRunsAtTheNextStepEvenWhenDisabled) {
  StartGame(false);
  Call(F_GcEnable, {Bool(false)});
  CScriptObject* young = NewObject();
  CScriptObject* third = NewInGeneration(3);
  CScriptObject* oldest = NewInGeneration(4);
  GC_Update(-1);
  EXPECT_TRUE(Alive(young));  // disabled: the step does nothing
  const RValue r = Call(F_GcCollect, {});
  EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED);
  EXPECT_TRUE(Alive(young));  // nothing happens before the step
  GC_Update(-1);
  EXPECT_FALSE(Alive(young));
  EXPECT_FALSE(Alive(third));
  EXPECT_TRUE(Alive(oldest));  // generations 0 to 3 only
  EXPECT_FALSE(GC_InProgress());
  EXPECT_FALSE(GC_IsEnabled());
  // The request is consumed: the next disabled step does nothing again.
  CScriptObject* later = NewObject();
  GC_Update(-1);
  EXPECT_TRUE(Alive(later));
}

TEST_F(GcFunctionsTest, StatsAfterACompletedCollection) {
  StartGame(false);
  for (int i = 0; i < 5; ++i) Link(global_, i, NewObject());
  for (int i = 0; i < 7; ++i) NewObject();
  GC_Update(0);
  const int32_t live = LiveObjects();
  RValue stats = Call(F_GcGetStats, {});
  ASSERT_EQ(stats.kind & KIND_MASK, VALUE_OBJECT);
  ASSERT_NE(stats.pObj, nullptr);
  EXPECT_STREQ(stats.pObj->m_className, "Object");
  EXPECT_EQ(stats.pObj->m_prototype, Struct_SharedPrototype());
  EXPECT_EQ(Number(stats, "objects_touched"), 5);
  EXPECT_EQ(Number(stats, "objects_collected"), 7);
  EXPECT_GE(Number(stats, "traversal_time"), 0);
  EXPECT_GE(Number(stats, "collection_time"), 0);
  EXPECT_EQ(Number(stats, "gc_frame"), 1);
  EXPECT_EQ(Number(stats, "generation_collected"), 0);
  EXPECT_EQ(Number(stats, "num_generations"), 5);
  const std::vector<double> gens = Generations(stats);
  ASSERT_EQ(gens.size(), 5u);
  EXPECT_EQ(gens[0], 5);
  EXPECT_EQ(gens[4], 2);  // the global struct and the object container
  double sum = 0;
  for (double g : gens) sum += g;
  // The result struct and its array are made after counting.
  EXPECT_EQ(sum, live);
}

TEST_F(GcFunctionsTest, StatsAreZeroWhileACollectionIsStillInProgress) {
  StartGame(false);
  // A long chain from the global struct: more marking than a 1 microsecond
  // budget allows with a clock that moves at every reading.
  CScriptObject* previous = global_;
  for (int i = 0; i < 3000; ++i) {
    CScriptObject* next = NewObject();
    Link(previous, 0, next);
    previous = next;
  }
  for (int i = 0; i < 50; ++i) NewObject();
  GC_Update(0);  // one completed collection first, so there are figures to hide
  ASSERT_GT(Number(Call(F_GcGetStats, {}), "objects_collected"), 0);
  for (int i = 0; i < 50; ++i) NewObject();
  clock_.SetTick(1);
  Call(F_GcTargetFrameTime, {Real(1)});
  GC_Update(-1);
  ASSERT_TRUE(GC_InProgress());
  RValue stats = Call(F_GcGetStats, {});
  EXPECT_EQ(Number(stats, "objects_touched"), 0);
  EXPECT_EQ(Number(stats, "objects_collected"), 0);
  EXPECT_EQ(Number(stats, "traversal_time"), 0);
  EXPECT_EQ(Number(stats, "num_generations"), 5);
  EXPECT_EQ(Generations(stats).size(), 5u);
  clock_.SetTick(0);
  FinishCollection();
  stats = Call(F_GcGetStats, {});
  // The chain, and whatever the earlier stats call left reachable (the
  // shared struct prototype).
  EXPECT_GE(Number(stats, "objects_touched"), 3000);
  EXPECT_GT(Number(stats, "traversal_time"), 0);
}

TEST_F(GcFunctionsTest, StatsStructIsACollectedObjectLikeAnyOther) {
  StartGame(false);
  const RValue stats = Call(F_GcGetStats, {});
  ASSERT_EQ(stats.kind & KIND_MASK, VALUE_OBJECT);
  CScriptObject* obj = stats.pObj;
  const RValue* array = Member(stats, "num_objects_in_generation");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->pRefArray->pOwner->m_generation, 0);
  EXPECT_TRUE(Alive(obj));
  GC_Update(0);  // nothing holds the result: it goes with its array
  EXPECT_FALSE(Alive(obj));
}

}  // namespace
