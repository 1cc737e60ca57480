// ds_priority: extreme search and its ties, removal by moving the last entry,
// records and versions, copies.
#include <string>

#include "ds/ds_priority.h"
#include "ds/ds_store.h"
#include "sqp_test_support.h"

namespace {

using namespace sqp_test;

// Drives the ds_priority built-ins through Call and checks their return values and the text that
// the write handler produces. Comparing that text before and after a read or copy covers contents
// and order at once. Tests also look at ties, empty queues and records that must be refused or cut
// short.
class DsPriorityTest : public DsSqpTest {};

TEST_F(DsPriorityTest, MinTiesGoToTheLowerPositionAndRemovalMovesTheLast) {
  const Value q = Call(F_DsPriorityCreate, {});
  Call(F_DsPriorityAdd, {q, Text("a"), Num(5)});
  Call(F_DsPriorityAdd, {q, Text("b"), Num(1)});
  Call(F_DsPriorityAdd, {q, Text("c"), Num(1)});
  EXPECT_EQ(Call(F_DsPriorityFindMin, {q}).text(), "b");
  EXPECT_EQ(Call(F_DsPriorityDeleteMin, {q}).text(), "b");
  // Deleting "b" at position 1 moved the last entry, "c", into its place, leaving a, c.
  EXPECT_EQ(Call(F_DsPriorityFindMin, {q}).text(), "c");
  EXPECT_EQ(Call(F_DsPriorityFindMax, {q}).text(), "a");
  EXPECT_EQ(Call(F_DsPrioritySize, {q}).real(), 2.0);
}

TEST_F(DsPriorityTest, EmptyQueueResults) {
  const Value q = Call(F_DsPriorityCreate, {});
  EXPECT_TRUE(Call(F_DsPriorityDeleteMin, {q}).is(VALUE_REAL));
  EXPECT_TRUE(Call(F_DsPriorityDeleteMax, {q}).is(VALUE_REAL));
  // On an empty queue the find calls give undefined, while the delete calls above give a real.
  EXPECT_TRUE(Call(F_DsPriorityFindMin, {q}).is(VALUE_UNDEFINED));
  EXPECT_TRUE(Call(F_DsPriorityFindMax, {q}).is(VALUE_UNDEFINED));
  EXPECT_EQ(Call(F_DsPriorityWrite, {q}).text(), "F701000000000000");
}

TEST_F(DsPriorityTest, RecordRoundTripWrongVersionAndSelfCopy) {
  const Value q = Call(F_DsPriorityCreate, {});
  for (int i = 0; i < 17; ++i) Call(F_DsPriorityAdd, {q, Num(i), Num(100 - i)});
  // Seventeen entries no longer fit in 16, so the capacity stands at 32.
  EXPECT_EQ(DS_Priorities().Get(0)->ValueCapacity(), 32);
  const Value text = Call(F_DsPriorityWrite, {q});
  const Value r = Call(F_DsPriorityCreate, {});
  Call(F_DsPriorityRead, {r, text});
  EXPECT_EQ(Call(F_DsPriorityWrite, {r}).text(), text.text());
  Call(F_DsPriorityRead, {r, Text((I32(504) + I32(0)).c_str())});
  // Version 504 is refused before the queue is touched: the 17 entries stay.
  EXPECT_EQ(Call(F_DsPrioritySize, {r}).real(), 17.0);
  // Copying a queue onto itself must not empty it first, or the source would be gone.
  Call(F_DsPriorityCopy, {r, r});
  EXPECT_EQ(Call(F_DsPriorityWrite, {r}).text(), text.text());
  Call(F_DsPriorityRead, {r, Text("F701000000000000")});
  EXPECT_EQ(Call(F_DsPrioritySize, {r}).real(), 0.0);
  Call(F_DsPriorityRead, {r, Text((I32(503) + I32(0x7FFFFFFF) + RecNum(1)).c_str())});
  // The count claims 0x7FFFFFFF entries but only one number follows, so at most one entry may
  // result.
  EXPECT_LE(Call(F_DsPrioritySize, {r}).real(), 1.0);
}

}  // namespace
