// ds_stack and ds_queue: the built-ins through their handlers, the queue's
// compaction, the records and their older versions, copies, the argument
// rule and the collector proxy.
#include <string>

#include "ds/ds_queue.h"
#include "ds/ds_stack.h"
#include "ds/ds_store.h"
#include "sqp_test_support.h"

namespace {

using namespace sqp_test;

// Runs the stack and queue built-ins through their handlers as a script would, then looks up the
// container behind the returned reference to check what a script cannot see: capacity, head and
// tail positions, raw slots and the collector proxy. The written record serves as a snapshot: two
// containers, or one container before and after a call, count as equal when their record texts
// match. Several tests expect exact indices such as 0 and 1, so they rely on starting with empty
// tables.
class DsStackQueueTest : public DsSqpTest {
 protected:
  // The object is looked up again at each use through the index in the reference, so no test keeps
  // a pointer across a destroy. Use it on live containers; the results are dereferenced without a
  // null check.
  static CDsStack* StackAt(const Value& ref) { return DS_Stacks().Get(RValue_RefIndex(ref.get())); }
  static CDsQueue* QueueAt(const Value& ref) { return DS_Queues().Get(RValue_RefIndex(ref.get())); }
};

// ---- ds_stack ---------------------------------------------------------------

TEST_F(DsStackQueueTest, StackPushPopTopSize) {
  const Value s = Call(F_DsStackCreate, {});
  ASSERT_EQ(s.kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(s.get()), DS_TAG_STACK);
  EXPECT_EQ(Call(F_DsStackEmpty, {s}).real(), 1.0);
  // Values go on in argument order, so the last argument, 3, ends on top. The pop removes it and
  // leaves 2 on top of two values.
  Call(F_DsStackPush, {s, Num(1), Num(2), Num(3)});
  EXPECT_EQ(Call(F_DsStackPop, {s}).real(), 3.0);
  EXPECT_EQ(Call(F_DsStackTop, {s}).real(), 2.0);
  EXPECT_EQ(Call(F_DsStackSize, {s}).real(), 2.0);
  EXPECT_EQ(Call(F_DsStackEmpty, {s}).real(), 0.0);
  // Strings keep their text through the stack.
  Call(F_DsStackPush, {s, Text("top")});
  // Top leaves the value in place, which is why the pop that follows returns the same text.
  EXPECT_EQ(Call(F_DsStackTop, {s}).text(), "top");
  EXPECT_EQ(Call(F_DsStackPop, {s}).text(), "top");
}

TEST_F(DsStackQueueTest, EmptyStackAndQueueGiveUndefined) {
  const Value s = Call(F_DsStackCreate, {});
  const Value q = Call(F_DsQueueCreate, {});
  // Taking from an empty container is not an error for the script: it gets undefined, the same for
  // removing handlers and for those that just look.
  for (Handler h : {F_DsStackPop, F_DsStackTop}) EXPECT_TRUE(Call(h, {s}).is(VALUE_UNDEFINED));
  for (Handler h : {F_DsQueueDequeue, F_DsQueueHead, F_DsQueueTail}) {
    EXPECT_TRUE(Call(h, {q}).is(VALUE_UNDEFINED));
  }
  EXPECT_EQ(Call(F_DsQueueEmpty, {q}).real(), 1.0);
  // A push or enqueue without values adds nothing.
  Call(F_DsStackPush, {s});
  // With the container as sole argument there is nothing to add, so both sizes below must still be
  // 0.
  Call(F_DsQueueEnqueue, {q});
  EXPECT_EQ(Call(F_DsStackSize, {s}).real(), 0.0);
  EXPECT_EQ(Call(F_DsQueueSize, {q}).real(), 0.0);
}

// Pins the growth step and the difference from the queue: a cleared stack gives its block back,
// while a cleared queue keeps its own.
TEST_F(DsStackQueueTest, StackGrowsBySixteenAndClearFreesTheStorage) {
  const Value s = Call(F_DsStackCreate, {});
  Call(F_DsStackPush, {s, Num(1)});
  EXPECT_EQ(StackAt(s)->Capacity(), 16);
  // Sixteen more pushes make 17 values, one more than the first block holds, so a second step of
  // 16 brings the capacity to 32.
  for (int i = 0; i < 16; ++i) Call(F_DsStackPush, {s, Num(i)});
  EXPECT_EQ(StackAt(s)->Capacity(), 32);
  Call(F_DsStackClear, {s});
  EXPECT_EQ(StackAt(s)->Capacity(), 0);
  EXPECT_EQ(StackAt(s)->Values(), nullptr);
  // The push after the clear starts from a null block and must allocate again, ending at 16 slots
  // with one value.
  Call(F_DsStackPush, {s, Num(1)});
  EXPECT_EQ(StackAt(s)->Capacity(), 16);
  EXPECT_EQ(Call(F_DsStackSize, {s}).real(), 1.0);
}

// Checks the exact record text first and then reads it back, so an error made alike in writing and
// reading cannot cancel out.
TEST_F(DsStackQueueTest, StackRecordRoundTripAndVersions) {
  const Value s = Call(F_DsStackCreate, {});
  Call(F_DsStackPush, {s, Num(1), Text("ab"), Value(Int32(7)), Undef()});
  const Value text = Call(F_DsStackWrite, {s});
  // The record is the version, the count and then the values from the bottom up. Each value keeps
  // its own kind: the 32-bit integer is written as such and not as a double.
  EXPECT_EQ(text.text(), I32(103) + I32(4) + RecNum(1) + RecStr("ab") + I32(VALUE_INT32) + I32(7) + RecUndef());

  const Value t = Call(F_DsStackCreate, {});
  // The 99 is there to show that a read replaces the contents instead of adding to them; the
  // record compared below would otherwise hold five values.
  Call(F_DsStackPush, {t, Num(99)});
  Call(F_DsStackRead, {t, text});
  EXPECT_EQ(Call(F_DsStackWrite, {t}).text(), text.text());
  EXPECT_EQ(StackAt(t)->Capacity(), 4);  // exactly the count read
  // Pops run through the record backwards: undefined, 7, "ab", 1.
  EXPECT_TRUE(Call(F_DsStackPop, {t}).is(VALUE_UNDEFINED));
  // The integer field is read directly, because the value must come back as a 32-bit integer and
  // not as a real.
  EXPECT_EQ(Call(F_DsStackPop, {t}).get()->v32, 7);
  EXPECT_EQ(Call(F_DsStackPop, {t}).text(), "ab");
  EXPECT_EQ(Call(F_DsStackPop, {t}).real(), 1.0);

  // The number and string forms are the same in every accepted version.
  for (int32_t version : {101, 102, 103}) {
    const Value u = Call(F_DsStackCreate, {});
    // The same two values are used under each version number, so a reader that treats one version
    // differently shows up as a wrong text or number.
    Call(F_DsStackRead, {u, Text((I32(version) + I32(2) + RecNum(2.5) + RecStr("xy")).c_str())});
    EXPECT_EQ(Call(F_DsStackPop, {u}).text(), "xy") << version;
    EXPECT_EQ(Call(F_DsStackPop, {u}).real(), 2.5) << version;
    Call(F_DsStackDestroy, {u});
  }
  // Legacy: every value is a double and a string, and becomes the string.
  const Value legacy = Call(F_DsStackCreate, {});
  // The third argument is the legacy flag. It selects the older element form on its own: the
  // version in this text is still the current 103.
  Call(F_DsStackRead, {legacy, Text((I32(103) + I32(1) + RecLegacy("old")).c_str()), Num(1)});
  EXPECT_EQ(Call(F_DsStackTop, {legacy}).text(), "old");
}

// Texts that are not a stack record leave the stack as it was.
TEST_F(DsStackQueueTest, StackReadRefusesOtherRecords) {
  const Value s = Call(F_DsStackCreate, {});
  Call(F_DsStackPush, {s, Num(5)});
  // The record taken here is the reference for all cases; it covers the count, the order and the
  // kinds of the values in one comparison.
  const std::string before = Call(F_DsStackWrite, {s}).text();
  const Value q = Call(F_DsQueueCreate, {});
  Call(F_DsQueueEnqueue, {q, Num(1)});
  // Three sorts of text must be refused: the record of another container type, texts from which no
  // version can be read, and the versions 100 and 104 on either side of the accepted 101 to 103.
  const std::string cases[] = {
      Call(F_DsQueueWrite, {q}).text(),     // a queue's record (203)
      "", "zz", "670000",                    // no version
      I32(100) + I32(0), I32(104) + I32(0),  // versions just outside
  };
  for (const std::string& text : cases) {
    // The same stack is reused for each case. A refusal must therefore come before the old values
    // are dropped, or the comparison below fails.
    Call(F_DsStackRead, {s, Text(text.c_str())});
    EXPECT_EQ(Call(F_DsStackWrite, {s}).text(), before) << text;
  }
}

// A count larger than the values the text can hold reads only what is there
// (no huge storage); a negative count reads as 0.
TEST_F(DsStackQueueTest, StackReadBoundsTheCountByTheText) {
  const Value s = Call(F_DsStackCreate, {});
  // The text asks for 2147483647 values but carries one number. Reserving storage by the count
  // alone would ask for billions of slots.
  Call(F_DsStackRead, {s, Text((I32(103) + I32(0x7FFFFFFF) + RecNum(1)).c_str())});
  // Up to 3 slots pass for the single number, so a bound that somewhat overestimates what the text
  // can hold is accepted.
  EXPECT_LE(StackAt(s)->Capacity(), 3);
  ASSERT_GE(StackAt(s)->Count(), 1);
  EXPECT_EQ(StackAt(s)->Values()[0].val, 1.0);
  // A negative count is not a refusal: the stack still holds a value from the read above, and it
  // must be empty afterwards.
  Call(F_DsStackRead, {s, Text((I32(103) + I32(-5)).c_str())});
  EXPECT_EQ(Call(F_DsStackSize, {s}).real(), 0.0);
}

TEST_F(DsStackQueueTest, StackCopyKeepsOrderAndCapacityAndOntoItselfIsANoOp) {
  const Value a = Call(F_DsStackCreate, {});
  const Value b = Call(F_DsStackCreate, {});
  // Twenty values need a second growth step, while the destination has one value in its first
  // block. The copy must therefore replace the destination's storage as well as its contents.
  for (int i = 0; i < 20; ++i) Call(F_DsStackPush, {a, Num(i)});
  Call(F_DsStackPush, {b, Text("old")});
  Call(F_DsStackCopy, {b, a});
  EXPECT_EQ(StackAt(b)->Capacity(), StackAt(a)->Capacity());
  EXPECT_EQ(Call(F_DsStackWrite, {b}).text(), Call(F_DsStackWrite, {a}).text());
  // Popping from the source must not show in the copy, which still counts 20. Shared storage or a
  // shared count would fail here.
  Call(F_DsStackPop, {a});
  EXPECT_EQ(Call(F_DsStackSize, {b}).real(), 20.0);

  const std::string before = Call(F_DsStackWrite, {a}).text();
  // A copy that released the destination first would lose the values here, as source and
  // destination are the same stack.
  Call(F_DsStackCopy, {a, a});
  EXPECT_EQ(Call(F_DsStackWrite, {a}).text(), before);
}

// ---- ds_queue ---------------------------------------------------------------

TEST_F(DsStackQueueTest, QueueEnqueueDequeueHeadTailSize) {
  const Value q = Call(F_DsQueueCreate, {});
  EXPECT_EQ(RValue_RefTag(q.get()), DS_TAG_QUEUE);
  // Enqueue appends in argument order, so the first argument is at the head and leaves first, and
  // the last one is the tail.
  Call(F_DsQueueEnqueue, {q, Num(1), Num(2), Num(3)});
  EXPECT_EQ(Call(F_DsQueueDequeue, {q}).real(), 1.0);
  EXPECT_EQ(Call(F_DsQueueHead, {q}).real(), 2.0);
  EXPECT_EQ(Call(F_DsQueueTail, {q}).real(), 3.0);
  EXPECT_EQ(Call(F_DsQueueSize, {q}).real(), 2.0);
  EXPECT_EQ(Call(F_DsQueueEmpty, {q}).real(), 0.0);
}

// A dequeue moves the head index forward and leaves the block alone until the head is above both
// 16 and half the tail. Then the remaining values move to the front and both indices drop.
TEST_F(DsStackQueueTest, QueueCompactsOnlyAfterTheHeadPassesSixteenAndHalfTheTail) {
  const Value q = Call(F_DsQueueCreate, {});
  for (int i = 1; i <= 40; ++i) Call(F_DsQueueEnqueue, {q, Num(i)});
  for (int i = 1; i <= 17; ++i) EXPECT_EQ(Call(F_DsQueueDequeue, {q}).real(), i);
  EXPECT_EQ(QueueAt(q)->HeadIndex(), 17);  // 17 is not above 40 / 2
  EXPECT_EQ(QueueAt(q)->TailIndex(), 40);
  // After these three the head is 20. That is past 16 but not above 40 / 2, so nothing moves yet.
  for (int i = 18; i <= 20; ++i) Call(F_DsQueueDequeue, {q});
  EXPECT_EQ(QueueAt(q)->HeadIndex(), 20);
  // This dequeue makes the head 21, which meets both conditions. The 19 values left, 22 to 40,
  // move to slot 0, giving head 0 and tail 40 - 21 = 19.
  EXPECT_EQ(Call(F_DsQueueDequeue, {q}).real(), 21.0);
  EXPECT_EQ(QueueAt(q)->HeadIndex(), 0);
  EXPECT_EQ(QueueAt(q)->TailIndex(), 19);
  // The order must survive the move: the next value is 22, now read from slot 0.
  EXPECT_EQ(Call(F_DsQueueDequeue, {q}).real(), 22.0);
  EXPECT_EQ(Call(F_DsQueueTail, {q}).real(), 40.0);
  // The vacated slots hold the number 0.
  for (int32_t i = 19; i < QueueAt(q)->Capacity(); ++i) {
    EXPECT_EQ(QueueAt(q)->Slot(i)->kind, VALUE_REAL) << i;
    EXPECT_EQ(QueueAt(q)->Slot(i)->val, 0.0) << i;
  }
}

// Long runs of enqueue and dequeue stay within bounded storage.
TEST_F(DsStackQueueTest, QueueStorageStaysBoundedOverLongRuns) {
  const Value q = Call(F_DsQueueCreate, {});
  for (int i = 0; i < 5000; ++i) {
    Call(F_DsQueueEnqueue, {q, Text("x")});
    // Ten values are in the queue when i reaches 10. From then on each pass adds one and removes
    // one, so the size settles at 10.
    if (i >= 10) {
      EXPECT_EQ(Call(F_DsQueueDequeue, {q}).text(), "x");
    }
  }
  EXPECT_EQ(Call(F_DsQueueSize, {q}).real(), 10.0);
  // The head reaches 17 when the tail is 27, and 17 is above half of that, so the values move back
  // to the front. Without this the 5000 enqueues would need 5000 slots.
  EXPECT_LE(QueueAt(q)->Capacity(), 64);
}

TEST_F(DsStackQueueTest, QueueRecordAfterOneEnqueue) {
  const Value q = Call(F_DsQueueCreate, {});
  Call(F_DsQueueEnqueue, {q, Num(5)});
  // The header is version, tail, head and slot count, with the tail before the head. The whole
  // block follows, not just the live value, so the 15 unused slots are part of the text.
  std::string expected = I32(203) + I32(1) + I32(0) + I32(16) + RecNum(5);
  for (int i = 0; i < 15; ++i) expected += RecNum(0);
  EXPECT_EQ(Call(F_DsQueueWrite, {q}).text(), expected);
}

// A clear keeps the block: its slots read undefined after the next enqueue.
TEST_F(DsStackQueueTest, QueueClearLeavesUndefinedSlotsForTheNextEnqueue) {
  const Value q = Call(F_DsQueueCreate, {});
  Call(F_DsQueueEnqueue, {q, Text("a"), Text("b")});
  Call(F_DsQueueClear, {q});
  // Right after the clear the record shows no slots at all; the slots appear again with the next
  // enqueue.
  EXPECT_EQ(Call(F_DsQueueWrite, {q}).text(), I32(203) + I32(0) + I32(0) + I32(0));
  Call(F_DsQueueEnqueue, {q, Num(7)});
  std::string expected = I32(203) + I32(1) + I32(0) + I32(16) + RecNum(7);
  // Here the unused slots are undefined, while in a queue that was not cleared they are the number
  // 0. The difference is visible in the record text, so both forms are pinned.
  for (int i = 0; i < 15; ++i) expected += RecUndef();
  EXPECT_EQ(Call(F_DsQueueWrite, {q}).text(), expected);
}

TEST_F(DsStackQueueTest, QueueRecordRoundTripAndVersions) {
  const Value q = Call(F_DsQueueCreate, {});
  for (int i = 0; i < 20; ++i) Call(F_DsQueueEnqueue, {q, Num(i)});
  Call(F_DsQueueEnqueue, {q, Text("s")});
  // Three dequeues leave the head at 3, too low for compaction. The record then carries a head
  // other than 0 and a tail of 21, and both must come back from the read.
  for (int i = 0; i < 3; ++i) Call(F_DsQueueDequeue, {q});
  const Value text = Call(F_DsQueueWrite, {q});
  const Value r = Call(F_DsQueueCreate, {});
  Call(F_DsQueueRead, {r, text});
  // Equal texts mean that the slots before the head and after the tail were restored too, not just
  // the live values.
  EXPECT_EQ(Call(F_DsQueueWrite, {r}).text(), text.text());
  EXPECT_EQ(Call(F_DsQueueHead, {r}).real(), 3.0);
  EXPECT_EQ(Call(F_DsQueueTail, {r}).text(), "s");

  for (int32_t version : {201, 202, 203}) {
    const Value u = Call(F_DsQueueCreate, {});
    // The header reads tail 2, head 0, two slots, so both values are live and come out in the
    // order written.
    Call(F_DsQueueRead, {u, Text((I32(version) + I32(2) + I32(0) + I32(2) + RecNum(4) + RecStr("z")).c_str())});
    EXPECT_EQ(Call(F_DsQueueDequeue, {u}).real(), 4.0) << version;
    EXPECT_EQ(Call(F_DsQueueDequeue, {u}).text(), "z") << version;
  }
  const Value legacy = Call(F_DsQueueCreate, {});
  Call(F_DsQueueRead, {legacy, Text((I32(203) + I32(1) + I32(0) + I32(1) + RecLegacy("old")).c_str()), Num(1)});
  EXPECT_EQ(Call(F_DsQueueHead, {legacy}).text(), "old");

  // A stack's record, or a version outside 201..203, changes nothing.
  const Value s = Call(F_DsStackCreate, {});
  const std::string before = Call(F_DsQueueWrite, {q}).text();
  // The two texts are a stack record and the version just past the accepted range. The queue keeps
  // its values for both.
  for (const std::string& other : {Call(F_DsStackWrite, {s}).text(), I32(204) + I32(0) + I32(0) + I32(0)}) {
    Call(F_DsQueueRead, {q, Text(other.c_str())});
    EXPECT_EQ(Call(F_DsQueueWrite, {q}).text(), before);
  }
}

// Head and tail from a text are brought into 0 <= head <= tail <= slots.
TEST_F(DsStackQueueTest, QueueReadBringsHeadAndTailIntoRange) {
  const struct {
    // The tail stands first, as in the record, so each row can be read against the header built
    // below.
    int32_t tail, head, slots;
    int32_t wantTail, wantHead;
  } cases[] = {
      {2, 0, 2, 2, 0},           // as written
      {100, 0, 2, 2, 0},         // tail past the slots
      {1, 2, 2, 1, 1},           // head past the tail
      {-3, -1, 2, 0, 0},         // negative
      {5, 7, 0, 0, 0},           // no slots at all
      {0x7FFFFFFF, 0x7FFFFFF0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const Value q = Call(F_DsQueueCreate, {});
    // The tail has to be limited to the slots before the head is limited to the tail. In the last
    // row a head of 0x7FFFFFF0 compared with the unlimited tail would pass, and would then lie
    // beyond the tail of 1.
    std::string text = I32(203) + I32(c.tail) + I32(c.head) + I32(c.slots);
    for (int32_t i = 0; i < c.slots; ++i) text += RecNum(10 + i);
    Call(F_DsQueueRead, {q, Text(text.c_str())});
    const CDsQueue* queue = QueueAt(q);
    EXPECT_EQ(queue->TailIndex(), c.wantTail) << c.tail << "," << c.head;
    EXPECT_EQ(queue->HeadIndex(), c.wantHead) << c.tail << "," << c.head;
    EXPECT_LE(queue->TailIndex(), queue->Capacity());
    // Every operation stays inside the slots afterwards.
    Call(F_DsQueueHead, {q});
    Call(F_DsQueueTail, {q});
    while (Call(F_DsQueueEmpty, {q}).real() == 0.0) Call(F_DsQueueDequeue, {q});
    // After draining, the head equals the tail, and the tail can equal the slot count: row one
    // ends at 2 of 2. The enqueue must then make room instead of writing past the block.
    Call(F_DsQueueEnqueue, {q, Num(1)});
    EXPECT_EQ(Call(F_DsQueueTail, {q}).real(), 1.0);
    Call(F_DsQueueDestroy, {q});
  }
}

TEST_F(DsStackQueueTest, QueueReadBoundsTheSlotCountByTheText) {
  const Value q = Call(F_DsQueueCreate, {});
  // The slot count is cut down to what the text can hold, but tail 1 and head 0 still fit, so the
  // one value remains readable.
  Call(F_DsQueueRead, {q, Text((I32(203) + I32(1) + I32(0) + I32(1 << 30) + RecNum(8)).c_str())});
  EXPECT_LE(QueueAt(q)->Capacity(), 3);
  EXPECT_EQ(Call(F_DsQueueHead, {q}).real(), 8.0);
}

TEST_F(DsStackQueueTest, QueueCopyIsSlotForSlotAndOntoItselfIsANoOp) {
  const Value a = Call(F_DsQueueCreate, {});
  const Value b = Call(F_DsQueueCreate, {});
  // The destination gets the larger block on purpose: reusing it would keep a capacity that
  // differs from the source.
  for (int i = 0; i < 40; ++i) Call(F_DsQueueEnqueue, {b, Text("big")});
  for (int i = 0; i < 5; ++i) Call(F_DsQueueEnqueue, {a, Num(i)});
  // One dequeue puts the source's head at 1. The copy must carry that head along, since slot 0 is
  // no longer live.
  Call(F_DsQueueDequeue, {a});
  Call(F_DsQueueCopy, {b, a});  // a larger destination shrinks to the source
  EXPECT_EQ(QueueAt(b)->Capacity(), QueueAt(a)->Capacity());
  EXPECT_EQ(Call(F_DsQueueWrite, {b}).text(), Call(F_DsQueueWrite, {a}).text());
  // This advances the source's head alone; the copy must still give 1 first.
  Call(F_DsQueueDequeue, {a});
  EXPECT_EQ(Call(F_DsQueueHead, {b}).real(), 1.0);

  const std::string before = Call(F_DsQueueWrite, {a}).text();
  Call(F_DsQueueCopy, {a, a});
  EXPECT_EQ(Call(F_DsQueueWrite, {a}).text(), before);
}

// ---- Both: the argument rule, index reuse, the collector ----------------------

TEST_F(DsStackQueueTest, BadContainerArgumentsRaiseAndChangeNothing) {
  const Value s = Call(F_DsStackCreate, {});
  const Value q = Call(F_DsQueueCreate, {});
  // Index 0 is in use as a stack and as a queue, so the tag alone shows that this reference names
  // something else.
  const Value list = Value(convert_test::Ref(DS_TAG_LIST, 0));
  const struct {
    Handler handler;
    std::vector<Value> args;
    const char* part;
  } cases[] = {
      {F_DsStackPush, {q, Num(1)}, "incorrect type"},
      {F_DsQueueEnqueue, {s, Num(1)}, "incorrect type"},
      {F_DsStackSize, {list}, "incorrect type"},
      {F_DsStackSize, {Num(5)}, "invalid reference"},
      {F_DsQueueSize, {Num(-1)}, "invalid reference"},
      {F_DsStackCopy, {s, Num(9)}, "invalid reference"},
      {F_DsQueueCopy, {q, s}, "incorrect type"},
      {F_DsStackPop, {}, "argument 1"},
  };
  for (const auto& c : cases) {
    const std::string raised = convert_test::RaisedBy([&] {
      std::vector<RValue> argv;
      // These are plain copies that are not freed here. The values in the case table stay alive
      // for the whole call.
      for (const Value& v : c.args) argv.push_back(*v);
      RValue result;
      RValue_SetUndefined(&result);
      // The case without arguments passes a count of 0 and a null array, so a handler must check
      // the count before it reads its first argument.
      c.handler(&result, nullptr, nullptr, static_cast<int32_t>(argv.size()), argv.empty() ? nullptr : argv.data());
    });
    EXPECT_NE(raised.find(c.part), std::string::npos) << raised;
  }
  // The refused push and enqueue carried the value 1, so a size of 0 shows that it was not added
  // to either container.
  EXPECT_EQ(Call(F_DsStackSize, {s}).real(), 0.0);
  EXPECT_EQ(Call(F_DsQueueSize, {q}).real(), 0.0);
}

TEST_F(DsStackQueueTest, PlainIndicesWorkAndDestroyedIndicesAreReused) {
  const Value s0 = Call(F_DsStackCreate, {});
  const Value s1 = Call(F_DsStackCreate, {});
  EXPECT_EQ(RValue_RefIndex(s1.get()), 1);
  Call(F_DsStackPush, {Num(1.9), Num(4)});  // 1.9 names stack 1
  EXPECT_EQ(Call(F_DsStackTop, {s1}).real(), 4.0);
  Call(F_DsStackDestroy, {s0});
  EXPECT_FALSE(DS_Stacks().Exists(0));
  // The reference outlives its stack. Its index now names an empty slot, which must raise and not
  // reach a freed object.
  EXPECT_NE(Raised(F_DsStackSize, {s0}).find("invalid reference"), std::string::npos);
  // The lowest empty slot is handed out, so the new stack gets 0 although 1 is still in use.
  EXPECT_EQ(RValue_RefIndex(Call(F_DsStackCreate, {}).get()), 0);

  const Value q0 = Call(F_DsQueueCreate, {});
  Call(F_DsQueueDestroy, {q0});
  EXPECT_FALSE(DS_Queues().Exists(0));
  EXPECT_EQ(RValue_RefIndex(Call(F_DsQueueCreate, {}).get()), 0);
}

// A stack or queue holding the only reference to an array keeps it alive
// through full collections until it is cleared.
TEST_F(DsStackQueueTest, ProxyKeepsHeldArraysAliveUntilCleared) {
  StartGame(false);
  for (bool queue : {false, true}) {
    const Value c = Call(queue ? F_DsQueueCreate : F_DsStackCreate, {});
    Call(queue ? F_DsQueueEnqueue : F_DsStackPush, {c, Num(1)});
    // The proxy is made on demand: a container holding just a number has none.
    EXPECT_EQ(queue ? QueueAt(c)->Proxy() : StackAt(c)->Proxy(), nullptr);
    CScriptObject* owner = nullptr;
    {
      // The handle lives in this inner block. When it closes, the container is left with the only
      // reference to the array.
      const Value array = Array({1, 2, 3});
      // The owner is noted while the array is known to be alive; later it serves to find the
      // object in the collector's table.
      owner = array.get()->pRefArray->pOwner;
      Call(queue ? F_DsQueueEnqueue : F_DsStackPush, {c, array});
    }
    EXPECT_NE(queue ? QueueAt(c)->Proxy() : StackAt(c)->Proxy(), nullptr);
    // Several full collections are run because surviving one does not show that the array is still
    // reached in the next.
    for (int i = 0; i < 3; ++i) {
      GC_CollectAll();
      ASSERT_TRUE(InTable(owner)) << queue << " collection " << i;
    }
    // Being in the table is not enough: the array must also come back through the container with
    // its three elements.
    const Value held = Call(queue ? F_DsQueueTail : F_DsStackTop, {c});
    ASSERT_EQ(held.kind(), VALUE_ARRAY);
    EXPECT_EQ(held.get()->pRefArray->length, 3);
  }
  // Cleared, the arrays are left to the collector.
  Call(F_DsStackClear, {Num(0)});
  // The references went out of scope with the loop, so the containers are named by plain index.
  // Each was the first of its type and has index 0.
  Call(F_DsQueueClear, {Num(0)});
  // Clearing drops the proxy as well as the values, so nothing in the container keeps the arrays
  // alive any longer.
  EXPECT_EQ(DS_Stacks().Get(0)->Proxy(), nullptr);
  EXPECT_EQ(DS_Queues().Get(0)->Proxy(), nullptr);
  const size_t before = TableObjects().size();
  GC_CollectAll();
  GC_CollectAll();
  // A smaller table shows that objects were released; the exact number is left open.
  EXPECT_LT(TableObjects().size(), before);
}

}  // namespace
