// The merge sort of the containers and array built-ins: ordered, stable, and
// in bounds for comparators that do not define an order.
#include "core/merge_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Item {
  int key;
  int seq;  // input position, to see stability
};

// Leaves seq out, so items with equal keys tie and only a stable sort keeps them in input order.
int ByKey(const Item& a, const Item& b) { return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0); }

std::vector<Item> RandomItems(size_t n, int keys, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Item> v(n);
  // Keys run from 0 to keys - 1, and the fixed seed gives the same items on every run.
  for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % static_cast<uint32_t>(keys)), static_cast<int>(i)};
  return v;
}

bool IsPermutationOfInput(const std::vector<Item>& v) {
  std::vector<int> seen(v.size(), 0);
  for (const Item& it : v) {
    // The range tests come first because seq is then used as an index. With as many items as
    // slots, no repeat means that none is lost.
    if (it.seq < 0 || static_cast<size_t>(it.seq) >= v.size() || seen[it.seq]++) return false;
  }
  return true;
}

TEST(MergeSortTest, SortsStablyAtEverySize) {
  const size_t sizes[] = {0, 1, 2, 3, 15, 16, 17, 31, 33, 100, 257, 1001};
  for (size_t n : sizes) {
    // One key makes everything tie, so the output must equal the input; three give many ties, a
    // thousand few.
    for (int keys : {1, 3, 1000}) {
      std::vector<Item> v = RandomItems(n, keys, static_cast<uint32_t>(n * 31 + keys));
      std::vector<Item> expected = v;
      std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
      MergeSort(v.data(), v.size(), ByKey);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].key, expected[i].key) << n << "/" << keys << " at " << i;
        ASSERT_EQ(v[i].seq, expected[i].seq) << n << "/" << keys << " at " << i;
      }
    }
  }
}

TEST(MergeSortTest, DescendingByNegatedResultKeepsEqualsInOrder) {
  std::vector<Item> v = RandomItems(200, 5, 7);
  // Negating swaps before and after but leaves 0 alone, so ties keep their input order; reversing
  // an ascending result would turn them round.
  MergeSort(v.data(), v.size(), [](const Item& a, const Item& b) { return -ByKey(a, b); });
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_GE(v[i - 1].key, v[i].key);
    if (v[i - 1].key == v[i].key) {
      ASSERT_LT(v[i - 1].seq, v[i].seq);
    }
  }
}

TEST(MergeSortTest, ComparatorsWithoutAnOrderStayInBounds) {
  std::mt19937 rng(12345);
  // The intransitive one runs in a circle: key 1 goes before 0, 2 before 1, and 0 before 2. Equal
  // keys each claim to come after the other.
  struct Cmp {
    const char* name;
    std::function<int(const Item&, const Item&)> f;
  } cmps[] = {
      {"random", [&rng](const Item&, const Item&) { return static_cast<int>(rng() % 3) - 1; }},
      {"always before", [](const Item&, const Item&) { return -1; }},
      {"always after", [](const Item&, const Item&) { return 1; }},
      {"intransitive", [](const Item& a, const Item& b) { return ((a.key - b.key) % 3 + 3) % 3 == 1 ? -1 : 1; }},
  };
  for (const auto& c : cmps) {
    for (size_t n : {size_t{2}, size_t{17}, size_t{100}, size_t{1000}}) {
      std::vector<Item> v = RandomItems(n, 50, static_cast<uint32_t>(n));
      MergeSort(v.data(), v.size(), c.f);
      // There is no right order to compare with, so the check is only that no item is lost,
      // doubled or made up.
      EXPECT_TRUE(IsPermutationOfInput(v)) << c.name << " " << n;
    }
  }
}

TEST(MergeSortTest, MovesNonTrivialItems) {
  std::vector<std::string> v;
  // Forty characters exceed the inline buffer of the usual std::string, so the items own heap
  // memory and a wrong move or copy would show.
  for (int i = 0; i < 60; ++i) v.push_back(std::string(40, static_cast<char>('z' - i % 26)) + std::to_string(i));
  std::vector<std::string> expected = v;
  std::stable_sort(expected.begin(), expected.end());
  MergeSort(v.data(), v.size(), [](const std::string& a, const std::string& b) { return a.compare(b); });
  EXPECT_EQ(v, expected);
  // A null array with a non-zero count must return without touching an item.
  MergeSort(static_cast<std::string*>(nullptr), 5, [](const std::string&, const std::string&) { return 0; });
}

}  // namespace
