/*
 * Checks script arrays held in an RValue: reading and writing by index, growth, copy-on-write,
 * storage moves, release, and property objects that answer an index through a getter and setter. A
 * test sets the running owner with RunAs, builds an array, makes one or two calls, then compares
 * elements, reference counts and the shared Array_State() record. That record carries both input
 * (currentArrayOwner) and output (indexError with its index and length, elementOwner), so calls
 * have to be made in the order the tests give. String counts are used throughout to show that a
 * reference was taken or given back exactly once.
 */
#include <vector>

#include "value_fixture.h"

namespace value_test {
namespace {

// Two struct objects stand for two different holders of an array. Copy-on-write depends on who is
// running, so tests switch between them in the middle to make the same write come from the creator
// or from somebody else.
class ArrayTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    ownerA = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ownerB = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  }
  // Sets the owner that array calls compare with pCreator and stamp into it. It stays in force
  // until the next RunAs, so arrays made after the call belong to the new owner's turn.
  static void RunAs(CScriptObject* owner) { Array_State().currentArrayOwner = owner; }
  // Reads val from every element without looking at its kind, so it suits arrays of numbers only.
  // A value that is not an array gives an empty list, which makes a comparison fail instead of
  // reading through a bad pointer.
  static std::vector<double> Reals(const RValue& v) {
    std::vector<double> out;
    if (RValue_GetKind(v) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].val);
    return out;
  }
  CScriptObject* ownerA = nullptr;
  CScriptObject* ownerB = nullptr;
};

// A new array counts its maker as one holder while copy-on-write is on, and counts nobody while it
// is off, hence 1 and then 0. No creator is set yet: the stamp comes with later use of the array.
TEST_F(ArrayTest, CreateRegistersOwnerAndShareCount) {
  RefArray* a = Array_Create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->pOwner, nullptr);
  EXPECT_EQ(a->pOwner->m_objectKind, OBJECT_KIND_ARRAY_OWNER);
  EXPECT_EQ(ObjectTable_At(a->pOwner->m_tableSlot), a->pOwner);
  EXPECT_EQ(a->shareCount, 1);
  EXPECT_EQ(a->pCreator, nullptr);
  EXPECT_EQ(a->length, 0);
  EXPECT_EQ(a->pElements, nullptr);

  Array_SetCopyOnWrite(false);
  EXPECT_EQ(Array_Create()->shareCount, 0);
}

// A failed read still writes its result: the string put there beforehand must be replaced by the
// number 0, so a caller that ignores the false return gets a number and not a stale value.
TEST_F(ArrayTest, ReadElements) {
  RValue arr = ArrayOf({10, 20, 30});
  struct Case {
    int32_t index;
    bool ok;
    double value;
  };
  const Case cases[] = {{0, true, 10}, {2, true, 30}, {-1, false, 0}, {3, false, 0}, {100, false, 0}};
  for (const Case& c : cases) {
    // The error record is cleared for each case, so a flag left by index -1 cannot pass for the
    // error expected at index 3.
    Array_ClearIndexError();
    RValue result = Str("previous");
    EXPECT_EQ(RValue_GetElement(&result, &arr, nullptr, c.index, false, false), c.ok) << c.index;
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, c.value);
    EXPECT_EQ(Array_State().indexError, !c.ok);
    if (!c.ok) {
      EXPECT_EQ(Array_State().indexErrorIndex, c.index);
      EXPECT_EQ(Array_State().indexErrorLength, 3);
    }
  }
  // Plain reads leave elementOwner null; it is the for-write form that sets it, as
  // GetElementForWriteGrowsAndHandsOutSlot checks.
  EXPECT_EQ(Array_State().elementOwner, nullptr);
}

// ARRAY_INDEX_NONE means no index was given, so the result is the array itself and not an element.
// Both values then refer to one RefArray, and even this read marks the running owner as its
// creator.
TEST_F(ArrayTest, ReadWithoutIndexCopiesTheValueAndStampsCreator) {
  RunAs(ownerA);
  RValue arr = ArrayOf({1});
  RValue result = Undefined();
  EXPECT_TRUE(RValue_GetElement(&result, &arr, nullptr, ARRAY_INDEX_NONE, false, false));
  EXPECT_EQ(result.kind, VALUE_ARRAY);
  EXPECT_EQ(result.pRefArray, arr.pRefArray);
  EXPECT_EQ(arr.pRefArray->pCreator, ownerA);
}

TEST_F(ArrayTest, IndexingANumberReports) {
  RValue number = Real(5);
  RValue result = Undefined();
  RValue_GetElement(&result, &number, nullptr, 0, false, false);
  EXPECT_TRUE(Reported("trying to index a variable which is not an array"));
}

// Writing index 5 into a value that is not yet an array makes one of length 6: five filler
// elements and the 5. The kinds are checked too, since the gap must hold real number zeros and not
// unset values.
TEST_F(ArrayTest, WriteGrowsWithZeros) {
  RValue arr = Undefined();
  RValue five = Real(5);
  RValue_SetElement(&arr, &five, nullptr, 5);
  ASSERT_EQ(arr.kind, VALUE_ARRAY);
  EXPECT_EQ(Reals(arr), (std::vector<double>{0, 0, 0, 0, 0, 5}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(arr.pRefArray->pElements[i].kind, VALUE_REAL);
}

TEST_F(ArrayTest, WriteIntoStringReplacesItByAnArray) {
  RValue target = Str("text");
  // A second reference raises the string's count to 2, so the text outlives the write and its
  // count can be read afterwards. Back at 1, only keep still holds it.
  RValue keep;
  RValue_Copy(&keep, &target);
  RValue v = Real(7);
  RValue_SetElement(&target, &v, nullptr, 3);
  ASSERT_EQ(target.kind, VALUE_ARRAY);
  EXPECT_EQ(Reals(target), (std::vector<double>{0, 0, 0, 7}));
  EXPECT_EQ(keep.pRefString->count, 1);  // the target's reference was released
  Drop(&keep);
}

// Source and target are the same RValue. The write has to secure the string before it turns the
// target into an array, or the text would be gone by the time element 1 is filled.
TEST_F(ArrayTest, WriteStringIntoItselfAsArray) {
  RValue target = Str("self");
  RValue_SetElement(&target, &target, nullptr, 1);
  ASSERT_EQ(target.kind, VALUE_ARRAY);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&target.pRefArray->pElements[1]), "self");
}

// A negative index is refused through the error record, with the offending index and the current
// length, and the array keeps both its length and its values.
TEST_F(ArrayTest, NegativeWriteSetsIndexError) {
  RValue arr = ArrayOf({1, 2});
  RValue v = Real(9);
  RValue_SetElement(&arr, &v, nullptr, -1);
  EXPECT_TRUE(Array_State().indexError);
  EXPECT_EQ(Array_State().indexErrorIndex, -1);
  EXPECT_EQ(Array_State().indexErrorLength, 2);
  EXPECT_EQ(Reals(arr), (std::vector<double>{1, 2}));
}

TEST_F(ArrayTest, ImmutableArrayReportsAndStillWrites) {
  RValue arr = ArrayOf({1});
  arr.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  RValue v = Real(2);
  RValue_SetElement(&arr, &v, nullptr, 0);
  EXPECT_TRUE(Reported("Unable to write to immutable array"));
  EXPECT_EQ(Reals(arr), (std::vector<double>{2}));
}

// The value to store sits inside the array being changed. It must be read before the storage
// moves: growing from 3 to 11 elements would otherwise leave the source pointer aimed at released
// memory.
TEST_F(ArrayTest, SelfElementAssignmentWhileGrowing) {
  RValue arr = ArrayOf({11, 22, 33});
  // a[10] = a[1]: the source lives in the storage that the write reallocates.
  Array_SetElement(&arr, &arr.pRefArray->pElements[1], nullptr, 10);
  EXPECT_EQ(arr.pRefArray->length, 11);
  EXPECT_EQ(arr.pRefArray->pElements[10].val, 22);
  // Push runs the same risk, as its source is element 0 of the very array it appends to.
  Array_Push(arr.pRefArray, &arr.pRefArray->pElements[0]);
  EXPECT_EQ(arr.pRefArray->pElements[11].val, 11);
}

// Counts run 1 for s, 3 once two elements hold the string, and 2 when a number overwrites element
// 0. Overwriting therefore releases the old element, and storing takes a reference of its own.
TEST_F(ArrayTest, ElementStringsAreCounted) {
  RValue arr = ArrayOf({});
  RValue s = Str("elem");
  RValue_SetElement(&arr, &s, nullptr, 0);
  RValue_SetElement(&arr, &s, nullptr, 1);
  EXPECT_EQ(s.pRefString->count, 3);
  RValue n = Real(0);
  RValue_SetElement(&arr, &n, nullptr, 0);
  EXPECT_EQ(s.pRefString->count, 2);
  Drop(&s);
}

// The whole path of a copy on write: A creates and stamps the array, a second value shares it,
// then B writes through that second value. B must get an array of its own with the write in it,
// while A's keeps the old element.
TEST_F(ArrayTest, CopyOnWriteCopiesSharedArrayOfAnotherOwner) {
  RunAs(ownerA);
  RValue first = ArrayOf({1, 2, 3});
  RValue init = Real(0);
  RValue_SetElement(&first, &init, nullptr, 0);
  RValue read = Undefined();
  RValue_GetElement(&read, &first, nullptr, 0, false, false);  // stamps A
  ASSERT_EQ(first.pRefArray->pCreator, ownerA);
  RefArray* original = first.pRefArray;
  RValue second;
  RValue_Copy(&second, &first);
  // Set outright, so the starting point is two holders whatever the copy above did to the count.
  original->shareCount = 2;

  RunAs(ownerB);
  RValue nine = Real(9);
  RValue_SetElement(&second, &nine, nullptr, 1);
  ASSERT_NE(second.pRefArray, original);
  EXPECT_EQ(second.pRefArray->pCreator, ownerB);
  EXPECT_EQ(Reals(second), (std::vector<double>{0, 9, 3}));
  EXPECT_EQ(Reals(first), (std::vector<double>{0, 2, 3}));
  // The writer left the original, so its count falls from 2 to 1, and the fresh copy starts with
  // its single holder.
  EXPECT_EQ(original->shareCount, 1);
  EXPECT_EQ(second.pRefArray->shareCount, 1);
}

// A copy needs three things at once: the mode is on, the running owner is not the creator, and
// more than one holder is counted. Each of the other rows takes one of these away and must write
// in place.
TEST_F(ArrayTest, CopyOnWriteCases) {
  struct Case {
    const char* name;
    bool copyOnWrite;
    bool otherOwner;
    int32_t shareCount;
    bool copied;
  };
  const Case cases[] = {
      {"single holder, other owner", true, true, 1, false},
      {"shared, same owner", true, false, 2, false},
      {"shared, other owner", true, true, 2, true},
      {"mode off", false, true, 2, false},
  };
  for (const Case& c : cases) {
    Array_SetCopyOnWrite(c.copyOnWrite);
    RunAs(ownerA);
    RValue arr = ArrayOf({1, 2});
    arr.pRefArray->pCreator = ownerA;
    arr.pRefArray->shareCount = c.shareCount;
    RefArray* before = arr.pRefArray;
    RunAs(c.otherOwner ? ownerB : ownerA);
    RValue v = Real(5);
    RValue_SetElement(&arr, &v, nullptr, 0);
    EXPECT_EQ(arr.pRefArray != before, c.copied) << c.name;
    EXPECT_EQ(Reals(arr), (std::vector<double>{5, 2})) << c.name;
    // The old array tells the two outcomes apart: after a copy its first element is still 1, after
    // a write in place it is 5.
    EXPECT_EQ(before->pElements[0].val, c.copied ? 1 : 5) << c.name;
  }
}

// With for-write and grow set, index 4 on a one-element array extends it to 5 and the result is a
// pointer to the slot, not a copy of the value. Such a pointer holds only until the storage next
// moves.
TEST_F(ArrayTest, GetElementForWriteGrowsAndHandsOutSlot) {
  RunAs(ownerA);
  RValue arr = ArrayOf({1});
  RValue result = Undefined();
  ASSERT_TRUE(RValue_GetElement(&result, &arr, nullptr, 4, true, true));
  EXPECT_EQ(arr.pRefArray->length, 5);
  ASSERT_EQ(result.kind, VALUE_PTR);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_EQ(result.ptr, &arr.pRefArray->pElements[4]);
  // A for-write element becomes an array (the next index level writes into it).
  EXPECT_EQ(arr.pRefArray->pElements[4].kind, VALUE_ARRAY);
  EXPECT_EQ(Array_State().elementOwner, arr.pRefArray->pOwner);
}

// The copy has to come before the growth. In the other order the shared array would be extended to
// 4 elements first, and the first holder would see its length change from 2.
TEST_F(ArrayTest, GetElementForWriteOnSharedArrayCopiesBeforeGrowing) {
  RunAs(ownerA);
  RValue first = ArrayOf({1, 2});
  first.pRefArray->pCreator = ownerA;
  RValue second;
  RValue_Copy(&second, &first);
  RunAs(ownerB);
  RValue result = Undefined();
  ASSERT_TRUE(RValue_GetElement(&result, &second, nullptr, 3, true, true));
  EXPECT_NE(second.pRefArray, first.pRefArray);
  EXPECT_EQ(second.pRefArray->length, 4);
  EXPECT_EQ(first.pRefArray->length, 2);  // the other holder is untouched
}

// A number indexed for writing is replaced by an array. Without grow the call still fails, yet the
// replacement has already happened: w ends up as an empty array and the error gives length 0.
TEST_F(ArrayTest, GetElementForWriteOnNonArrayMakesOne) {
  RValue v = Real(3);
  RValue result = Undefined();
  EXPECT_TRUE(RValue_GetElement(&result, &v, nullptr, 0, true, true));
  ASSERT_EQ(v.kind, VALUE_ARRAY);
  EXPECT_EQ(v.pRefArray->length, 1);
  // Without grow an empty new array gives the out-of-range error.
  RValue w = Real(3);
  EXPECT_FALSE(RValue_GetElement(&result, &w, nullptr, 0, true, false));
  EXPECT_EQ(w.kind, VALUE_ARRAY);
  EXPECT_TRUE(Array_State().indexError);
  EXPECT_EQ(Array_State().indexErrorLength, 0);
}

// Two ways to a slot. Array_GetElementSlot only looks, giving null for a bad index or a value that
// is not an array, with a report for an unset one. RValue_GetElementForWrite converts and grows:
// index 2 on a string yields an array of 3.
TEST_F(ArrayTest, ElementSlotAndWriteSlot) {
  RValue arr = ArrayOf({4, 5});
  EXPECT_EQ(Array_GetElementSlot(&arr, 1), &arr.pRefArray->pElements[1]);
  EXPECT_EQ(Array_GetElementSlot(&arr, 2), nullptr);
  EXPECT_EQ(Array_GetElementSlot(&arr, -1), nullptr);
  RValue n = Real(1);
  EXPECT_EQ(Array_GetElementSlot(&n, 0), nullptr);
  RValue unset;
  RValue_SetUnset(&unset);
  EXPECT_EQ(Array_GetElementSlot(&unset, 0), nullptr);
  EXPECT_TRUE(Reported("ARRAY argument is unset"));

  RValue s = Str("x");
  RValue* slot = RValue_GetElementForWrite(&s, 2);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(s.kind, VALUE_ARRAY);
  EXPECT_EQ(s.pRefArray->length, 3);
  EXPECT_EQ(RValue_GetElementForWrite(&s, -1), nullptr);
}

// The arguments are a first index and a count, so (1, 2) on 1, 2, 3, 4 gives 2, 3. The copy
// belongs to the running owner, and the source loses one holder, as if the caller had swapped its
// share for the copy.
TEST_F(ArrayTest, ArrayCopyRange) {
  RunAs(ownerB);
  RValue arr = ArrayOf({1, 2, 3, 4});
  RefArray* part = Array_Copy(arr.pRefArray, 1, 2);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->length, 2);
  EXPECT_EQ(part->pElements[0].val, 2);
  EXPECT_EQ(part->pElements[1].val, 3);
  EXPECT_EQ(part->pCreator, ownerB);
  EXPECT_EQ(arr.pRefArray->shareCount, 0);  // 1 - 1
  // A huge count asks for everything up to the end; it is cut to the 4 elements there are.
  RefArray* whole = Array_Copy(arr.pRefArray, 0, INT32_MAX);
  EXPECT_EQ(whole->length, 4);
  EXPECT_EQ(Array_Copy(nullptr, 0, 1), nullptr);
  // A range past the end is cut to the source.
  EXPECT_EQ(Array_Copy(arr.pRefArray, 3, 10)->length, 1);
}

// Only arrays are duplicated element by element. A string goes through the ordinary counted copy,
// so dup and s share one text with count 2, and each has to be dropped.
TEST_F(ArrayTest, CopyArrayByValue) {
  RValue arr = ArrayOf({1, 2});
  RValue dup;
  RValue_CopyArrayByValue(&dup, &arr);
  EXPECT_NE(dup.pRefArray, arr.pRefArray);
  EXPECT_EQ(Reals(dup), Reals(arr));
  RValue s = Str("s");
  RValue_CopyArrayByValue(&dup, &s);
  EXPECT_EQ(s.pRefString->count, 2);
  Drop(&dup);
  Drop(&s);
}

TEST_F(ArrayTest, CreateRealsAndPush) {
  RValue v = Undefined();
  Array_CreateReals(&v, 3, 1.5, 2.5, 3.5);
  EXPECT_EQ(Reals(v), (std::vector<double>{1.5, 2.5, 3.5}));
  RValue s = Str("p");
  Array_Push(v.pRefArray, &s);
  EXPECT_EQ(v.pRefArray->length, 4);
  EXPECT_EQ(s.pRefString->count, 2);
  Drop(&s);
}

// Appending one value at a time moves the storage a bounded number of times
// (it grows by half at a time); a cut keeps the storage, a regrow reads the
// number 0 in every new slot whatever the storage held, and a cut below a
// quarter of the storage or to nothing gives it back.
TEST_F(ArrayTest, StorageGrowsAheadAndEveryNewSlotReadsZero) {
  RValue arr = Undefined();
  Array_CreateReals(&arr, 1, 0.0);
  RefArray* a = arr.pRefArray;
  int moves = 0;
  const RValue* storage = a->pElements;
  for (int i = 1; i < 5000; ++i) {
    RValue v = Real(i);
    Array_Push(a, &v);
    if (a->pElements != storage) ++moves;
    storage = a->pElements;
  }
  ASSERT_EQ(a->length, 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(a->pElements[i].val, i) << i;
  // Growing by half takes about 22 moves from 1 to 5000, since 1.5 to the power 22 is roughly
  // 7481. The limit of 40 leaves room for rounding at small sizes, while a move on each push would
  // run into the thousands.
  EXPECT_LT(moves, 40);
  EXPECT_GE(a->capacity, a->length);

  // Cut and grown again: the slots past the cut read 0, not what they held.
  ASSERT_TRUE(Array_Resize(a, 3000));
  EXPECT_EQ(a->pElements, storage) << "a cut to more than a quarter stays in place";
  ASSERT_TRUE(Array_Resize(a, 4000));
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(a->pElements[i].val, i) << i;
  for (int i = 3000; i < 4000; ++i) {
    ASSERT_EQ(a->pElements[i].kind, static_cast<uint32_t>(VALUE_REAL)) << i;
    ASSERT_EQ(a->pElements[i].val, 0.0) << i;
  }
  // A cut below a quarter moves into storage of the new length.
  ASSERT_TRUE(Array_Resize(a, 10));
  EXPECT_EQ(a->capacity, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a->pElements[i].val, i);
  // Length 0 gives up the storage altogether, and the next resize must be able to start from a
  // null pointer. A negative length is refused and changes nothing.
  ASSERT_TRUE(Array_Resize(a, 0));
  EXPECT_EQ(a->pElements, nullptr);
  EXPECT_EQ(a->capacity, 0);
  ASSERT_TRUE(Array_Resize(a, 2));
  EXPECT_EQ(Reals(arr), (std::vector<double>{0, 0}));
  EXPECT_FALSE(Array_Resize(a, -1));
  EXPECT_EQ(a->length, 2);
}

// The lengths sit around the limits: 0 has no element storage, InlineElements() is the longest
// that fits in the owner's block, and one more needs storage of its own. A negative length gives
// no array.
TEST_F(ArrayTest, SizedArraysStartAsNumberZeroAtEveryLength) {
  for (const int32_t n : {0, 1, 8, CArrayOwner::InlineElements(), CArrayOwner::InlineElements() + 1, 500}) {
    RefArray* a = Array_CreateSized(n);
    ASSERT_NE(a, nullptr) << n;
    ASSERT_NE(a->pOwner, nullptr) << n;
    EXPECT_EQ(a->pOwner->m_objectKind, OBJECT_KIND_ARRAY_OWNER) << n;
    EXPECT_EQ(ObjectTable_At(a->pOwner->m_tableSlot), a->pOwner) << n;
    EXPECT_EQ(static_cast<CArrayOwner*>(a->pOwner)->m_array, a) << n;
    EXPECT_EQ(a->shareCount, 1) << n;
    EXPECT_EQ(a->pCreator, nullptr) << n;
    EXPECT_EQ(a->flags & ARRAY_FLAG_IMMUTABLE, 0u) << n;
    ASSERT_EQ(a->length, n);
    EXPECT_GE(a->capacity, n);
    EXPECT_EQ(a->pElements == nullptr, n == 0) << n;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(a->pElements[i].kind, static_cast<uint32_t>(VALUE_REAL)) << n << " " << i;
      ASSERT_EQ(a->pElements[i].flags, 0u) << n << " " << i;
      ASSERT_EQ(a->pElements[i].val, 0.0) << n << " " << i;
    }
  }
  EXPECT_EQ(Array_CreateSized(-1), nullptr);
  Array_SetCopyOnWrite(false);
  EXPECT_EQ(Array_CreateSized(3)->shareCount, 0);
}

// Elements that lie in the owner's block keep their values (strings
// counted once) through every resize, and leave the block only past its
// room; the owner's release frees what they hold (the leak check sees it).
TEST_F(ArrayTest, ElementsInTheOwnersBlockSurviveEveryResize) {
  static_assert(CArrayOwner::InlineElements() >= 4, "four elements lie in the owner's block");
  RValue text = Str("held");
  RefArray* a = Array_CreateSized(4);
  RValue_Copy(&a->pElements[0], &text);
  RValue_SetReal(&a->pElements[1], 1.5);
  RValue_SetReal(&a->pElements[3], 3.5);
  // The address inside the owner's block, kept to tell later whether the elements are still there.
  const RValue* block_storage = a->pElements;
  enum class Storage { kSame, kMoved, kAny };
  struct Step {
    int32_t length;
    Storage storage;  // against the storage before the step
  };
  // Cut and grown within the block, then past it (moved out), then the
  // usual rules of storage of its own: grown, cut, emptied, grown again.
  const Step steps[] = {{2, Storage::kSame}, {4, Storage::kSame}, {5, Storage::kMoved}, {40, Storage::kAny},
                        {5, Storage::kAny},  {0, Storage::kAny},  {3, Storage::kAny}};
  bool emptied = false;
  for (const Step& step : steps) {
    const RValue* before = a->pElements;
    // A resize drops elements without releasing them: the string goes first.
    if (step.length == 0) Drop(&a->pElements[0]);
    ASSERT_TRUE(Array_Resize(a, step.length)) << step.length;
    ASSERT_EQ(a->length, step.length);
    if (step.storage != Storage::kAny) {
      EXPECT_EQ(a->pElements == before, step.storage == Storage::kSame) << step.length;
    }
    if (step.length == 0) {
      EXPECT_EQ(a->pElements, nullptr);
      emptied = true;
      continue;
    }
    EXPECT_GE(a->capacity, step.length);
    // The last step, 0 to 3, would fit in the block again, but the elements must not return to it:
    // once moved out, an array stays in storage of its own.
    EXPECT_EQ(a->pElements == block_storage, step.length <= 4 && step.storage == Storage::kSame) << step.length;
    if (!emptied) {
      EXPECT_STREQ(a->pElements[0].pRefString->text, "held") << step.length;
      EXPECT_EQ(a->pElements[1].val, 1.5) << step.length;
    } else {
      for (int32_t i = 0; i < step.length; ++i) EXPECT_EQ(a->pElements[i].val, 0.0) << i;
    }
    if (step.length == 4) {
      // The cut to 2 dropped element 3: grown again, it reads 0.
      EXPECT_EQ(a->pElements[2].val, 0.0);
      EXPECT_EQ(a->pElements[3].val, 0.0);
    }
  }
  // The element's reference was dropped before the array was emptied, so one is left. Any other
  // number would mean that a move between storages had counted the string again or released it.
  EXPECT_EQ(text.pRefString->count, 1);
  // A string in storage of its own, then the owner goes.
  RValue_Copy(&a->pElements[0], &text);
  EXPECT_EQ(text.pRefString->count, 2);
  // The RefArray lies in the same block as its owner, so a must not be used after this call.
  ScriptObject_Free(a->pOwner, false);
  EXPECT_EQ(text.pRefString->count, 1) << "the element's string was released";
  Drop(&text);
}

// The same release with the elements still inside the owner's block, where there is no separate
// storage to free but the strings must be let go all the same. The text sits in the last of the
// three elements, so a loop that stops early shows.
TEST_F(ArrayTest, AnArrayReleasedWithItsElementsInTheBlockLetsThemGo) {
  RValue text = Str("inside");
  RefArray* a = Array_CreateSized(3);
  RValue_Copy(&a->pElements[2], &text);
  EXPECT_EQ(text.pRefString->count, 2);
  ScriptObject_Free(a->pOwner, false);
  EXPECT_EQ(text.pRefString->count, 1);
  Drop(&text);
}

// Property objects: a getter returning 100 + index and a setter recording.
struct PropertyLog {
  CScriptObject* self = nullptr;
  int64_t index = 0;
  double value = 0;
  int calls = 0;
};
// Handlers are plain functions without a context argument, so they report through this global.
// Each property test resets it first.
PropertyLog g_log;

// The index arrives as a 64-bit integer in args[0]. ARRAY_INDEX_NONE counts as 0, so a read
// without an index gives 100 and index 3 gives 103. A wrong argument count is logged as -999.
RValue* TestGetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  g_log.self = self;
  g_log.index = argc == 1 ? args[0]->v64 : -999;
  ++g_log.calls;
  RValue_SetReal(result, 100.0 + static_cast<double>(args[0]->v64 == ARRAY_INDEX_NONE ? 0 : args[0]->v64));
  return result;
}

// The order differs from the getter's: the new value comes first and the index second.
RValue* TestSetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  g_log.self = self;
  g_log.value = args[0]->val;
  g_log.index = args[1]->v64;
  ++g_log.calls;
  return result;
}

// The property is made with no bound self, so each access must supply one; a null self is
// reported. Assigning to it runs the setter and leaves the property object in place, where an
// ordinary value would be overwritten.
TEST_F(ArrayTest, PropertyObjects) {
  g_log = PropertyLog{};
  CScriptObject* self = ScriptObject_New(0, VALUE_UNSET, 0);
  RValue prop = Undefined();
  RValue_NewProperty(&prop, nullptr, TestGetter, TestSetter);
  ASSERT_TRUE(RValue_IsProperty(&prop));
  EXPECT_STREQ(prop.pObj->m_className, "Property");
  EXPECT_EQ(prop.pObj->FindSlot(0)->kind, VALUE_PTR);

  // Reading through an index calls the getter.
  RValue result = Undefined();
  EXPECT_TRUE(RValue_GetElement(&result, &prop, self, 3, false, false));
  EXPECT_EQ(result.val, 103);
  EXPECT_EQ(g_log.self, self);
  EXPECT_EQ(g_log.index, 3);

  // Assigning onto the property slot calls the setter.
  RValue v = Real(42);
  RValue_AssignWithSetter(&prop, &v, self, 7);
  EXPECT_EQ(g_log.value, 42);
  EXPECT_EQ(g_log.index, 7);
  EXPECT_TRUE(RValue_IsProperty(&prop));

  RValue_AssignWithGetter(&result, &prop, self, ARRAY_INDEX_NONE);
  EXPECT_EQ(result.val, 100);

  // Without self or bound self.
  RValue_GetElement(&result, &prop, nullptr, 0, false, false);
  EXPECT_TRUE(Reported("Dynamically bound property called with NULL self"));

  RValue noAccess = Undefined();
  // This one has a bound self but neither handler, so the null self passed below is not the
  // problem, and the missing getter and setter are reported instead.
  RValue_NewProperty(&noAccess, self, nullptr, nullptr);
  RValue_GetElement(&result, &noAccess, nullptr, 0, false, false);
  EXPECT_TRUE(Reported("Unable to get property"));
  RValue_AssignWithSetter(&noAccess, &v, nullptr, 0);
  EXPECT_TRUE(Reported("Unable to set property"));
}

// A property stored as an element is used through the array: reading element 1 passes that index
// to the getter (100 + 1), and writing it calls the setter instead of replacing the element. The
// self bound at creation serves, as the calls pass none.
TEST_F(ArrayTest, PropertyElementInsideArray) {
  g_log = PropertyLog{};
  CScriptObject* self = ScriptObject_New(0, VALUE_UNSET, 0);
  RValue arr = ArrayOf({0, 0});
  RValue prop = Undefined();
  RValue_NewProperty(&prop, self, TestGetter, TestSetter);
  arr.pRefArray->pElements[1] = prop;
  RValue result = Undefined();
  EXPECT_TRUE(RValue_GetElement(&result, &arr, nullptr, 1, false, false));
  EXPECT_EQ(result.val, 101);
  RValue v = Real(8);
  RValue_SetElement(&arr, &v, nullptr, 1);
  EXPECT_EQ(g_log.value, 8);
  EXPECT_EQ(g_log.index, 1);
  EXPECT_TRUE(RValue_IsProperty(&arr.pRefArray->pElements[1]));
}

}  // namespace
}  // namespace value_test
