// The ordered start values: what every subsystem holds right after
// StaticInit_Run, however the process used it before.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/event_trace.h"
#include "core/random.h"
#include "core/timing.h"
#include "engine/static_init.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/variable_names.h"

namespace {

class StaticInitTest : public ::testing::Test {
 protected:
  // Each case starts the engine afresh, after the previous case (or the rest
  // of the binary) had changed what it liked.
  void SetUp() override { Restart(); }
  void TearDown() override { Restart(); }
  static void Restart() {
    // The objects still in the table (this case's, or those an earlier test
    // left) are deleted before the table goes, as the engine's restart does.
    ScriptObject_DeleteAll();
    StaticInit_Shutdown();
    StaticInit_Run();
  }
};

TEST(StaticInitMain, TheTestMainRanTheStartValues) { EXPECT_TRUE(StaticInit_HasRun()); }

TEST_F(StaticInitTest, FirstObjectSlotsAreHandedOutInOrder) {
  EXPECT_EQ(ObjectTable_Capacity(), 128);
  EXPECT_EQ(ObjectTable_Count(), 0);
  for (int32_t expected = 0; expected < 3; ++expected) {
    RValue v;
    RValue_NewStruct(&v);
    ASSERT_NE(v.pObj, nullptr);
    EXPECT_EQ(v.pObj->m_tableSlot, expected);
    EXPECT_EQ(ObjectTable_At(expected), v.pObj);
  }
  EXPECT_EQ(ObjectTable_Count(), 3);
}

TEST_F(StaticInitTest, AnUnseededGameDrawsTheSequenceOfSeedZero) {
  // What a run that seeded and drew before leaves behind is gone.
  Random_SetSeed(1234);
  Random_NextUInt32();
  Restart();

  const uint32_t words[16] = {38,   162,   567,   1890,  6210, 20317, 849, 2811,
                              9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Random.state[i], words[i]) << i;
  EXPECT_EQ(g_Random.index, 0u);
  EXPECT_EQ(g_Random.seed, 0u);

  uint32_t drawn[8];
  for (uint32_t& d : drawn) d = Random_NextUInt32();
  Random_SetSeed(0);
  for (uint32_t d : drawn) EXPECT_EQ(Random_NextUInt32(), d);
}

TEST_F(StaticInitTest, FrameTimingRunsInRealTime) {
  Timing_SetTargetFPS(60.0);
  Timing_Update();
  Restart();
  EXPECT_EQ(Timing_GetTargetFPS(), 0.0);
  EXPECT_EQ(Timing_GetLastStamp(), 0);
  EXPECT_EQ(Timing_GetDelta(), 0);
}

TEST_F(StaticInitTest, EmptyTablesWithTheirFirstCapacity) {
  const CHashMapTextInt* names = EventTrace_NameMap();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->capacity, 8u);
  EXPECT_EQ(names->count, 0u);

  EXPECT_EQ(Code_PreparedCount(), 0);
  // The name lists exist, the game's name-to-id map does not (runtime
  // errors stay fatal until the game's names are loaded).
  EXPECT_FALSE(Variable_NameMapExists());
  EXPECT_EQ(Variable_NamedCount(), 0);
  EXPECT_EQ(Variable_GlobalNameCount(), 0);

  for (int32_t g = 0; g < kGCGenerations; ++g) {
    SCOPED_TRACE(g);
    const GCGenerationRecord* record = GC_Record(g);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->lowestSlot, 0x7FFFFFFF);
    EXPECT_EQ(record->highestSlot, -1);
    EXPECT_EQ(record->lastCollection, -1);
    EXPECT_EQ(record->baselineRatio, 4096.0f);
  }
  EXPECT_FALSE(GC_InProgress());
}

TEST_F(StaticInitTest, ShutdownFreesWhatTheStepsMade) {
  StaticInit_Shutdown();
  EXPECT_FALSE(StaticInit_HasRun());
  EXPECT_EQ(EventTrace_NameMap(), nullptr);
  EXPECT_EQ(ObjectTable_Entries(), nullptr);
  StaticInit_Run();
  EXPECT_TRUE(StaticInit_HasRun());
  EXPECT_NE(ObjectTable_Entries(), nullptr);
}

}  // namespace
