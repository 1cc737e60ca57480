// A stable merge sort that stays inside its buffers whatever the comparator
// answers: an inconsistent or random comparator gives some permutation of the
// items, never an access out of bounds, a lost item or a duplicated one.
//
// cmp(const T& a, const T& b) -> int: negative when a must go before b. Equal
// items (0, or positive) keep their input order. T must be default-
// constructible and move-assignable; items are moved, never copied.
// Uses one scratch buffer of n items (small inputs are sorted by insertion in
// place). A failed allocation of the scratch buffer falls back to a stable
// insertion sort, still in bounds.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace merge_sort_detail {

constexpr size_t kInsertionRun = 16;

// Stable insertion sort of items[lo, hi): an item moves left only past items
// that it must go before.
template <class T, class Cmp>
void InsertionSort(T* items, size_t lo, size_t hi, Cmp& cmp) {
  for (size_t i = lo + 1; i < hi; ++i) {
    if (!(cmp(static_cast<const T&>(items[i]), static_cast<const T&>(items[i - 1])) < 0)) continue;
    T moving = std::move(items[i]);
    size_t j = i;
    while (j > lo && cmp(static_cast<const T&>(moving), static_cast<const T&>(items[j - 1])) < 0) {
      items[j] = std::move(items[j - 1]);
      --j;
    }
    items[j] = std::move(moving);
  }
}

// Merges the sorted runs src[lo, mid) and src[mid, hi) into dst[lo, hi).
// Each index only moves forward and is tested against its own run's end, so
// the merge writes exactly hi - lo items whatever cmp says.
template <class T, class Cmp>
void Merge(T* src, T* dst, size_t lo, size_t mid, size_t hi, Cmp& cmp) {
  size_t i = lo;
  size_t j = mid;
  size_t k = lo;
  while (i < mid && j < hi) {
    // Take from the right run only when its item must go strictly before.
    if (cmp(static_cast<const T&>(src[j]), static_cast<const T&>(src[i])) < 0) {
      dst[k++] = std::move(src[j++]);
    } else {
      dst[k++] = std::move(src[i++]);
    }
  }
  while (i < mid) dst[k++] = std::move(src[i++]);
  while (j < hi) dst[k++] = std::move(src[j++]);
}

}  // namespace merge_sort_detail

template <class T, class Cmp>
void MergeSort(T* items, size_t n, Cmp cmp) {
  using namespace merge_sort_detail;
  if (items == nullptr || n < 2) return;
  if (n <= kInsertionRun) {
    InsertionSort(items, 0, n, cmp);
    return;
  }
  // Owned by a guard, so a comparator that throws does not leak it.
  std::unique_ptr<T[]> scratch_owner(new (std::nothrow) T[n]);
  T* const scratch = scratch_owner.get();
  if (scratch == nullptr) {
    InsertionSort(items, 0, n, cmp);
    return;
  }
  // Bottom-up: sorted runs of kInsertionRun, then passes that double the run
  // width, alternating between the two buffers.
  for (size_t lo = 0; lo < n; lo += kInsertionRun) {
    size_t hi = lo + kInsertionRun < n ? lo + kInsertionRun : n;
    InsertionSort(items, lo, hi, cmp);
  }
  T* src = items;
  T* dst = scratch;
  for (size_t width = kInsertionRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      Merge(src, dst, lo, mid, hi, cmp);
    }
    std::swap(src, dst);
  }
  if (src != items) {
    for (size_t i = 0; i < n; ++i) items[i] = std::move(src[i]);
  }
}
