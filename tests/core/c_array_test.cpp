/*
 * Checks three containers: an array that zero-fills as it grows, a pointer array that adds each
 * pointer once, and a linked list walked by an iterator. The array tests resize, write a pattern
 * and read it back after the next resize. The pointer tests follow count and capacity separately,
 * since capacity can double while count stays the same.
 */
#include "core/c_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "core/ptr_array.h"
#include "core/slinked_list.h"

namespace {

TEST(CArrayTest, StartsEmpty) {
  cArray<uint8_t> a;
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.At(0), nullptr);
}

TEST(CArrayTest, GrowingFromNothingGivesZeroElements) {
  cArray<int32_t> a;
  ASSERT_TRUE(a.SetLength(100));
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.Length(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0) << i;
}

// Growing keeps the old elements and zero-fills the new ones; shrinking keeps
// the prefix. Sizes cross small and large blocks.
TEST(CArrayTest, ResizeKeepsOldElementsAndZeroFillsNewOnes) {
  // The order matters: growth follows a shrink several times, as in 10, 7, 64, so stale bytes past
  // the shorter length would show up as non-zero.
  const uint32_t lengths[] = {3, 10, 7, 64, 1, 5000, 12, 13};
  cArray<uint8_t> a;
  uint32_t previous = 0;
  for (uint32_t n : lengths) {
    ASSERT_TRUE(a.SetLength(n));
    ASSERT_EQ(a.Length(), n);
    for (uint32_t i = 0; i < n; ++i) {
      // After 3 grows to 10, elements 0 to 2 must hold 1, 8 and 15, and 3 to 9 must be zero. After
      // a shrink every index is below previous, so only kept values are expected.
      const uint8_t expected = i < previous ? uint8_t(i * 7 + 1) : 0;
      ASSERT_EQ(a[i], expected) << "length " << n << " element " << i;
    }
    // Refills the whole array, new elements included, so the next round has a known value at every
    // index. The values wrap at 256: element 37 gets 260 - 256 = 4.
    for (uint32_t i = 0; i < n; ++i) a[i] = uint8_t(i * 7 + 1);
    previous = n;
  }
}

TEST(CArrayTest, ShrinkThenGrowDoesNotBringBackOldBytes) {
  cArray<uint8_t> a;
  ASSERT_TRUE(a.SetLength(16));
  for (uint32_t i = 0; i < 16; ++i) a[i] = 0xAB;
  ASSERT_TRUE(a.SetLength(4));
  ASSERT_TRUE(a.SetLength(16));
  for (uint32_t i = 4; i < 16; ++i) EXPECT_EQ(a[i], 0) << i;
}

TEST(CArrayTest, SetLengthZeroFreesTheData) {
  cArray<double> a;
  ASSERT_TRUE(a.SetLength(8));
  a.SetLength(0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.Length(), 0u);
  a.SetLength(0);  // again: nothing to free
  EXPECT_EQ(a.data, nullptr);
}

TEST(CArrayTest, ElementAccessStaysInsideTheArray) {
  struct Pair {
    int32_t a;
    int32_t b;
  };
  cArray<Pair> arr;
  arr.SetLength(2);
  EXPECT_TRUE(arr.Set(1, Pair{3, 4}));
  // Index 2 equals the length, so the write is refused and the array does not grow.
  EXPECT_FALSE(arr.Set(2, Pair{5, 6}));
  ASSERT_NE(arr.At(1), nullptr);
  EXPECT_EQ(arr.At(1)->b, 4);
  EXPECT_EQ(arr.At(2), nullptr);
}

TEST(PtrArrayTest, AddUniqueAppendsNewAndFindsPresentPointers) {
  PtrArray array(2);
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(PtrArray_AddUnique(&array, &a), 0);
  EXPECT_EQ(PtrArray_AddUnique(&array, &b), 1);
  EXPECT_EQ(array.count, 2);
  EXPECT_EQ(array.capacity, 2);
  EXPECT_EQ(PtrArray_AddUnique(&array, &a), 0);  // full: doubles, then finds it
  EXPECT_EQ(array.count, 2);
  EXPECT_EQ(array.capacity, 4);
  EXPECT_EQ(PtrArray_AddUnique(&array, &c), 2);
  EXPECT_EQ(PtrArray_AddUnique(&array, &b), 1);
  EXPECT_EQ(array.count, 3);
  EXPECT_EQ(array.At(2), &c);
  EXPECT_EQ(array.At(3), nullptr);
}

TEST(PtrArrayTest, ManyPointersKeepTheirIndices) {
  PtrArray array(32);
  static int objects[200];
  for (int i = 0; i < 200; ++i) ASSERT_EQ(PtrArray_AddUnique(&array, &objects[i]), i);
  // The second pass must find each pointer at its first index; a duplicate would return 200 or
  // more.
  for (int i = 199; i >= 0; --i) ASSERT_EQ(PtrArray_AddUnique(&array, &objects[i]), i);
  EXPECT_EQ(array.count, 200);
  // Doubling from 32 gives 64, 128 and then 256, the first capacity that holds 200 pointers.
  EXPECT_EQ(array.capacity, 256);
}

TEST(PtrArrayTest, ArrayWithoutRoomAndNullArray) {
  PtrArray array;  // capacity 0: starts at one slot
  int a = 0;
  EXPECT_EQ(PtrArray_AddUnique(&array, &a), 0);
  EXPECT_EQ(array.capacity, 1);
  EXPECT_EQ(PtrArray_AddUnique(nullptr, &a), -1);
  PtrArray_Free(&array);
  EXPECT_EQ(array.items, nullptr);
  EXPECT_EQ(array.count, 0);
}

TEST(SLinkedListTest, IteratesElementsToTheEnd) {
  int values[3] = {10, 20, 30};
  SLinkedListNode<int> nodes[3];
  for (int i = 0; i < 3; ++i) {
    nodes[i].element = &values[i];
    nodes[i].next = i < 2 ? &nodes[i + 1] : nullptr;
  }
  SLinkedListIterator<int> it = &nodes[0];
  EXPECT_EQ(SLinkedList_Current(it), &values[0]);
  // Next moves the iterator itself and returns the element it lands on, so Current gives the same
  // element afterwards.
  EXPECT_EQ(SLinkedList_Next(it), &values[1]);
  EXPECT_EQ(SLinkedList_Current(it), &values[1]);
  EXPECT_EQ(SLinkedList_Next(it), &values[2]);
  EXPECT_EQ(SLinkedList_Next(it), nullptr);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(SLinkedList_Current(it), nullptr);
  // Stepping on from the end is allowed and stays at the end.
  EXPECT_EQ(SLinkedList_Next(it), nullptr);
}

TEST(SLinkedListTest, ElementFollowsTwoPointerFields) {
  EXPECT_EQ(offsetof(SLinkedListNode<int>, next), 0u);
  // With 8-byte pointers the element is at offset 16, so one more pointer-sized field lies between
  // next and element.
  EXPECT_EQ(offsetof(SLinkedListNode<int>, element), 2 * sizeof(void*));
}

}  // namespace
