// array_sort, array_shuffle and array_shuffle_ext.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "builtins/array_edit_functions.h"
#include "builtins/array_ops.h"
#include "builtins/array_range.h"
#include "core/merge_sort.h"
#include "core/random.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "vm/calls.h"
#include "vm/compare_epsilon.h"

int ArraySort_CompareAscending(const RValue* a, const RValue* b) {
  return RValue_Compare(a, b, vm::Compare_Epsilon());
}

int ArraySort_CompareDescending(const RValue* a, const RValue* b) { return -ArraySort_CompareAscending(a, b); }

namespace {

// Merges the sorted runs src[lo, mid) and src[mid, hi) into dst[lo, hi),
// taking from the right run only when its item goes strictly before the
// left one: the choices MergeSort's merge makes, made without a branch (on
// unordered numbers a branch guesses wrong at every other item).
template <class Before>
void MergeDoubles(const double* src, double* dst, size_t lo, size_t mid, size_t hi, Before& before) {
  size_t i = lo;
  size_t j = mid;
  size_t k = lo;
  while (i < mid && j < hi) {
    const size_t right = before(src[j], src[i]) ? 1 : 0;
    // The index picked with a mask: compilers turn a conditional here back
    // into a branch.
    const size_t mask = 0 - right;
    dst[k++] = src[(j & mask) | (i & ~mask)];
    j += right;
    i += right ^ 1;
  }
  while (i < mid) dst[k++] = src[i++];
  while (j < hi) dst[k++] = src[j++];
}

// MergeSort over doubles with before(x, y) telling whether x goes strictly
// before y: the same runs, passes and choices, so the same order for any
// comparison, consistent or not.
template <class Before>
void SortDoubles(double* items, size_t n, Before before) {
  using merge_sort_detail::InsertionSort;
  using merge_sort_detail::kInsertionRun;
  auto cmp = [&before](double x, double y) { return before(x, y) ? -1 : 0; };
  if (n <= kInsertionRun) {
    InsertionSort(items, 0, n, cmp);
    return;
  }
  std::unique_ptr<double[]> scratch(new (std::nothrow) double[n]);
  if (!scratch) {
    InsertionSort(items, 0, n, cmp);
    return;
  }
  for (size_t lo = 0; lo < n; lo += kInsertionRun) InsertionSort(items, lo, lo + kInsertionRun < n ? lo + kInsertionRun : n, cmp);
  double* src = items;
  double* dst = scratch.get();
  for (size_t width = kInsertionRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      MergeDoubles(src, dst, lo, mid, hi, before);
    }
    std::swap(src, dst);
  }
  if (src != items) std::memcpy(items, src, sizeof(double) * n);
}

// Numbers at least this many are first tried by key (below, the merge alone
// is as fast).
constexpr size_t kKeyedSortMinimum = 1024;

// The order key of a number that is not NaN: unsigned order of the keys is
// the numbers' order, -0 just before +0.
inline uint64_t OrderKey(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

inline double FromOrderKey(uint64_t key) {
  const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The counting passes of a least-significant-byte radix sort of words[0, n)
// over bytes first_byte..7, with `counts` (8 x 256) already holding each
// byte's histogram; a pass whose byte all words share is skipped. The words
// move between `words` and `scratch`: the result is whichever holds them
// last.
uint64_t* RadixPasses(uint64_t* words, uint64_t* scratch, size_t n, uint32_t* counts, int first_byte) {
  uint64_t* src = words;
  uint64_t* dst = scratch;
  for (int b = first_byte; b < 8; ++b) {
    uint32_t* count = &counts[static_cast<size_t>(b) * 256];
    const int shift = 8 * b;
    if (count[(src[0] >> shift) & 0xff] == n) continue;
    uint32_t offset = 0;
    for (int d = 0; d < 256; ++d) {
      const uint32_t c = count[d];
      count[d] = offset;
      offset += c;
    }
    for (size_t i = 0; i < n; ++i) dst[count[(src[i] >> shift) & 0xff]++] = src[i];
    std::swap(src, dst);
  }
  return src;
}

// Sorts values[0, n) (no NaN among them) stably by their numbers, ascending
// or descending, by eight counting passes over the bytes of their keys (a
// pass whose byte all keys share is skipped). Zeros of both signs count as
// equal: they keep their order in `input`, which holds the values as they
// were before the sort. False if the scratch buffer cannot be had.
bool SortByKey(double* values, size_t n, bool ascending, const RValue* input) {
  std::unique_ptr<uint64_t[]> scratch(new (std::nothrow) uint64_t[n]);
  if (!scratch) return false;
  static_assert(sizeof(uint64_t) == sizeof(double));
  uint64_t* keys = reinterpret_cast<uint64_t*>(values);
  const uint64_t flip = ascending ? 0 : ~uint64_t{0};
  std::vector<uint32_t> counts(8 * 256, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = OrderKey(values[i]) ^ flip;
    keys[i] = k;
    for (int b = 0; b < 8; ++b) ++counts[static_cast<size_t>(b) * 256 + ((k >> (8 * b)) & 0xff)];
  }
  const uint64_t* src = RadixPasses(keys, scratch.get(), n, counts.data(), 0);
  for (size_t i = 0; i < n; ++i) values[i] = FromOrderKey(src[i] ^ flip);
  // The zeros lie together: rewrite them in their input order.
  size_t z = 0;
  while (z < n && values[z] != 0) ++z;
  for (size_t i = 0; i < n && z < n && values[z] == 0; ++i) {
    if (input[i].val == 0) values[z++] = input[i].val;
  }
  return true;
}

// Whether sorted values[0, n) are in the only order any stable sort by
// `before` gives: each neighbour equal to the one before it or strictly
// after it by `before`. Then no two different numbers lie within the
// tolerance of each other (differences only grow between numbers further
// apart), so `before` orders them as a consistent comparison does.
template <class Before>
bool InConsistentOrder(const double* values, size_t n, Before& before) {
  bool ok = true;
  for (size_t i = 1; i < n; ++i) ok &= (values[i - 1] == values[i]) | before(values[i - 1], values[i]);
  return ok;
}

// Whether numbers spread over the whole of values[0, n) already hold two
// different numbers that `before` does not set apart. Those two are then in
// the whole too, and some pair of neighbours between them in its sorted order
// is no further apart: the order check after a sort by key would fail.
template <class Before>
bool SampleHoldsNearNumbers(const double* values, size_t n, bool ascending, Before& before) {
  constexpr size_t kSample = 1024;
  double sample[kSample];
  const size_t m = n < kSample ? n : kSample;
  for (size_t s = 0; s < m; ++s) sample[s] = values[s * n / m];
  std::sort(sample, sample + m);
  for (size_t s = 1; s < m; ++s) {
    const double low = sample[s - 1];
    const double high = sample[s];
    if (low != high && !(ascending ? before(low, high) : before(high, low))) return true;
  }
  return false;
}

// A number's order key with its input position.
struct KeyedNumber {
  uint64_t key;
  uint32_t position;
};

// A number of a near group with its input position.
struct GroupMember {
  uint32_t position;
  double value;
};

// Near groups larger than this (unless all their numbers are the same) are
// left to the merge over the whole array.
constexpr size_t kNearGroupLimit = 4096;

// Sorts the members of one near group (see SortInNearGroups), given in
// ascending input position, into the order SortDoubles gives them: their own
// insertion runs (input position / kInsertionRun) sorted as InsertionSort
// does, then merged pairwise pass by pass as SortDoubles merges the runs that
// hold them, until one run holds them all. `spare` has room for `count`.
template <class Before>
void MergeNearGroup(GroupMember* members, GroupMember* spare, size_t count, Before& before) {
  using merge_sort_detail::InsertionSort;
  using merge_sort_detail::kInsertionRun;
  auto cmp = [&before](const GroupMember& x, const GroupMember& y) { return before(x.value, y.value) ? -1 : 0; };
  for (size_t lo = 0; lo < count;) {
    size_t hi = lo + 1;
    while (hi < count && members[hi].position / kInsertionRun == members[lo].position / kInsertionRun) ++hi;
    InsertionSort(members, lo, hi, cmp);
    lo = hi;
  }
  // A run keeps the members of its block of input positions (position >>
  // shift, the width 1 << shift); the members of one block stay together, so
  // any member names its block. Passes where no two blocks holding members
  // meet only copy their runs: they are skipped.
  GroupMember* src = members;
  GroupMember* dst = spare;
  int shift = std::countr_zero(kInsertionRun);
  for (;;) {
    // The narrowest pass ahead that merges two neighbouring blocks.
    int meet = 64;
    for (size_t i = 1; i < count; ++i) {
      const uint32_t a = src[i - 1].position >> shift;
      const uint32_t b = src[i].position >> shift;
      if (a != b) meet = std::min(meet, static_cast<int>(std::bit_width(a ^ b)));
    }
    if (meet == 64) break;
    shift += meet - 1;
    for (size_t lo = 0; lo < count;) {
      const uint32_t block = src[lo].position >> shift;
      size_t mid = lo + 1;
      while (mid < count && src[mid].position >> shift == block) ++mid;
      size_t hi = mid;
      if (block % 2 == 0) {
        while (hi < count && src[hi].position >> shift == block + 1) ++hi;
      }
      size_t i = lo;
      size_t j = mid;
      size_t k = lo;
      while (i < mid && j < hi) dst[k++] = before(src[j].value, src[i].value) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
      lo = hi;
    }
    std::swap(src, dst);
    ++shift;
  }
  if (src != members) std::memcpy(members, src, sizeof(GroupMember) * count);
}

// Sorts values[0, n) (no NaN among them) into the order SortDoubles gives
// them, for any tolerance of 0 or more. The numbers are sorted by key with
// their input positions, then cut into near groups where a neighbour does not
// go strictly before the next one. Numbers of different groups are further
// apart than the tolerance (differences only grow between numbers further
// apart), so `before` orders them as a consistent comparison does, in every
// run of the merge as in the result: the merge's order of the whole is the
// groups in key order, each group in the order the merge gives its own
// members from the runs they start in (MergeNearGroup). A group whose numbers
// are all the same needs no order. False (values then in any order) when the
// scratch cannot be had, n does not fit 32 bits or a group passes
// kNearGroupLimit.
//
// The key sort works on one word a number: the key's high bits with the
// input position in the low bits the position needs, so its counting passes
// start at the first byte holding key bits; numbers sharing those high bits
// are then put in key order among themselves.
template <class Before>
bool SortInNearGroups(double* values, size_t n, bool ascending, Before& before) {
  if (n < 2 || n > UINT32_MAX) return false;
  const int position_bits = static_cast<int>(std::bit_width(n - 1));
  const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
  std::unique_ptr<uint64_t[]> words(new (std::nothrow) uint64_t[n]);
  std::unique_ptr<uint64_t[]> scratch(new (std::nothrow) uint64_t[n]);
  std::unique_ptr<double[]> sorted(new (std::nothrow) double[n]);
  if (!words || !scratch || !sorted) return false;
  const uint64_t flip = ascending ? 0 : ~uint64_t{0};
  const int first_byte = position_bits / 8;
  std::vector<uint32_t> counts(8 * 256, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w = ((OrderKey(values[i]) ^ flip) & ~position_mask) | i;
    words[i] = w;
    for (int b = first_byte; b < 8; ++b) ++counts[static_cast<size_t>(b) * 256 + ((w >> (8 * b)) & 0xff)];
  }
  uint64_t* src = RadixPasses(words.get(), scratch.get(), n, counts.data(), first_byte);
  for (size_t i = 0; i < n; ++i) sorted[i] = values[src[i] & position_mask];
  // Numbers sharing the high bits, in key order.
  std::vector<KeyedNumber> bucket;
  for (size_t lo = 0; lo < n;) {
    const uint64_t high = src[lo] & ~position_mask;
    size_t hi = lo + 1;
    while (hi < n && (src[hi] & ~position_mask) == high) ++hi;
    if (hi - lo > 1) {
      bucket.clear();
      for (size_t i = lo; i < hi; ++i) {
        bucket.push_back({OrderKey(sorted[i]) ^ flip, static_cast<uint32_t>(src[i] & position_mask)});
      }
      std::sort(bucket.begin(), bucket.end(), [](const KeyedNumber& x, const KeyedNumber& y) { return x.key < y.key; });
      for (size_t i = lo; i < hi; ++i) {
        sorted[i] = FromOrderKey(bucket[i - lo].key ^ flip);
        src[i] = high | bucket[i - lo].position;
      }
    }
    lo = hi;
  }
  std::vector<GroupMember> members;
  std::vector<GroupMember> spare;
  for (size_t lo = 0; lo < n;) {
    size_t hi = lo + 1;
    bool same = true;
    while (hi < n && !before(sorted[hi - 1], sorted[hi])) {
      same &= std::bit_cast<uint64_t>(sorted[hi]) == std::bit_cast<uint64_t>(sorted[lo]);
      ++hi;
    }
    if (!same) {
      const size_t count = hi - lo;
      if (count > kNearGroupLimit) return false;
      if (count == 2) {
        // Whether in one insertion run or merged later, the later of the two
        // goes first exactly when it goes strictly before the earlier.
        const bool first_is_earlier = (src[lo] & position_mask) < (src[lo + 1] & position_mask);
        const double earlier = first_is_earlier ? sorted[lo] : sorted[lo + 1];
        const double later = first_is_earlier ? sorted[lo + 1] : sorted[lo];
        const bool swap = before(later, earlier);
        sorted[lo] = swap ? later : earlier;
        sorted[lo + 1] = swap ? earlier : later;
        lo = hi;
        continue;
      }
      members.resize(count);
      spare.resize(count);
      for (size_t i = 0; i < count; ++i) {
        members[i] = {static_cast<uint32_t>(src[lo + i] & position_mask), sorted[lo + i]};
      }
      std::sort(members.begin(), members.end(),
                [](const GroupMember& x, const GroupMember& y) { return x.position < y.position; });
      MergeNearGroup(members.data(), spare.data(), count, before);
      for (size_t i = 0; i < count; ++i) sorted[lo + i] = members[i].value;
    }
    lo = hi;
  }
  std::memcpy(values, sorted.get(), sizeof(double) * n);
  return true;
}

// Sorts numbers by `before` as SortDoubles does. Many numbers without NaN
// are first sorted by key and kept when the result shows `before` ordered
// them consistently; otherwise (numbers within the tolerance of each other,
// seen first in a sample when there are many) they are sorted in near groups
// (SortInNearGroups), and only when that cannot be done does the merge sort
// them from their input order.
template <class Before>
void SortNumbers(double* values, size_t n, bool ascending, const RValue* input, Before before) {
  if (n >= kKeyedSortMinimum) {
    bool nan = false;
    for (size_t i = 0; i < n; ++i) nan |= values[i] != values[i];
    if (!nan) {
      if (!SampleHoldsNearNumbers(values, n, ascending, before) && SortByKey(values, n, ascending, input)) {
        if (InConsistentOrder(values, n, before)) return;
        for (size_t i = 0; i < n; ++i) values[i] = input[i].val;
      }
      if (SortInNearGroups(values, n, ascending, before)) return;
      for (size_t i = 0; i < n; ++i) values[i] = input[i].val;
    }
  }
  SortDoubles(values, n, before);
}

// Sorts with a fixed comparison. The sort runs on a raw copy of the slots:
// the comparison may raise a script error ("Cannot compare unset variables")
// and unwind, and the array must then still hold each of its values once.
// No script code runs, so the values stay where they are meanwhile.
void SortWithFlag(RefArray* a, bool ascending) {
  const size_t n = static_cast<size_t>(a->length);
  if (n < 2) return;
  // Numbers that differ only in their payload (one kind word, one flags word
  // for all): the same merge with the same comparison over the doubles alone,
  // half the bytes moved, and the values written back with the shared words.
  {
    const RValue* e = a->pElements;
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i) plain = e[i].kind == e[0].kind && e[i].flags == e[0].flags;
    if (plain && (e[0].kind & KIND_MASK) == VALUE_REAL) {
      std::unique_ptr<double[]> values(new (std::nothrow) double[n]);
      if (values) {
        for (size_t i = 0; i < n; ++i) values[i] = e[i].val;
        const double epsilon = vm::Compare_Epsilon();
        if (!(epsilon >= 0)) {
          if (ascending) {
            MergeSort(values.get(), n, [epsilon](double x, double y) { return RValue_CompareNumbers(x, y, epsilon); });
          } else {
            MergeSort(values.get(), n, [epsilon](double x, double y) { return -RValue_CompareNumbers(x, y, epsilon); });
          }
        } else if (ascending) {
          // The merge asks only whether x goes strictly before y. With a
          // tolerance of 0 or more the comparison answers below 0 exactly
          // when x - y < -tolerance (a NaN difference never does).
          SortNumbers(values.get(), n, true, e, [epsilon](double x, double y) { return x - y < -epsilon; });
        } else {
          // Reversed: x - y > tolerance, or a NaN on either side while the
          // tolerance is above 0 (the comparison then takes the difference
          // as twice the tolerance).
          const bool tolerant = epsilon > 0;
          SortNumbers(values.get(), n, false, e, [epsilon, tolerant](double x, double y) {
            const double d = x - y;
            return (d > epsilon) | ((d != d) & tolerant & ((x != x) | (y != y)));
          });
        }
        for (size_t i = 0; i < n; ++i) a->pElements[i].val = values[i];
        return;
      }
    }
  }
  std::unique_ptr<RValue[]> work(new (std::nothrow) RValue[n]);
  if (!work) return;
  std::memcpy(static_cast<void*>(work.get()), a->pElements, sizeof(RValue) * n);
  bool numbers = true;
  for (size_t i = 0; i < n && numbers; ++i) numbers = (work[i].kind & KIND_MASK) == VALUE_REAL;
  if (numbers) {
    // Only numbers: the same comparison without the kind dispatch.
    const double e = vm::Compare_Epsilon();
    if (ascending) {
      MergeSort(work.get(), n, [e](const RValue& x, const RValue& y) { return RValue_CompareNumbers(x.val, y.val, e); });
    } else {
      MergeSort(work.get(), n, [e](const RValue& x, const RValue& y) { return -RValue_CompareNumbers(x.val, y.val, e); });
    }
  } else if (ascending) {
    MergeSort(work.get(), n, [](const RValue& x, const RValue& y) { return ArraySort_CompareAscending(&x, &y); });
  } else {
    MergeSort(work.get(), n, [](const RValue& x, const RValue& y) { return ArraySort_CompareDescending(&x, &y); });
  }
  std::memcpy(static_cast<void*>(a->pElements), work.get(), sizeof(RValue) * n);
}

// The held copies a comparator sort works on; released however it ends.
struct HeldCopies {
  std::vector<RValue> values;
  ~HeldCopies() {
    for (RValue& v : values) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
  }
};

// Sorts with a script comparator. The comparator is script code: it may
// change (grow, shrink, rewrite) the array being sorted. It is therefore
// handed values the sort holds references to (copies of the elements taken
// before the sort) and never slots of the array; the positions are sorted,
// not the values, so a comparator error leaves every copy held exactly once.
// The sorted copies then replace the array's content.
void SortWithComparator(RefArray* a, const RValue* method, CScriptObject* self, CScriptObject* other) {
  const int32_t n = a->length;
  if (n < 2) return;
  HeldCopies held;
  held.values.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) RValue_Copy(&held.values[static_cast<size_t>(i)], &a->pElements[i]);
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // The comparator's own record: a comparator that sorts another array runs
  // its own sort with its own record.
  const RValue callee = *method;
  // A comparator that threw to a handler outside the sort ends it: no more
  // script code runs, and the array keeps what it holds.
  MergeSort(order.data(), order.size(), [&](int32_t x, int32_t y) {
    if (Exception_HandlerFound()) return 0;
    RValue* pair[2] = {&held.values[static_cast<size_t>(x)], &held.values[static_cast<size_t>(y)]};
    HeldValue answer;
    VM_CallMethod(self, other, &answer.value, 2, &callee, pair);
    return static_cast<int>(RValue_ToInt32(&answer.value));
  });
  if (Exception_HandlerFound()) return;
  // Write back: whatever the comparator left in the array is released and
  // the sorted copies take its place.
  if (!Array_ResizeReleasing(a, n)) return;
  WriteTargetScope scope(a->pOwner);
  for (int32_t i = 0; i < n; ++i) {
    RValue* slot = &a->pElements[i];
    if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
    RValue_Copy(slot, &held.values[static_cast<size_t>(order[static_cast<size_t>(i)])]);
  }
}

// 8 x count swaps of elements[base + r1 % count] and [base + r2 % count].
void ShuffleBlock(RValue* elements, int64_t base, int64_t count) {
  if (count <= 0) return;
  const uint32_t c = static_cast<uint32_t>(count);
  const int64_t swaps = 8 * count;
  for (int64_t k = 0; k < swaps; ++k) {
    const uint32_t r1 = Random_NextUInt32();
    const uint32_t r2 = Random_NextUInt32();
    RValue* x = elements + base + (r1 % c);
    RValue* y = elements + base + (r2 % c);
    const RValue t = *x;
    *x = *y;
    *y = t;
  }
}

// The offset/length arguments of the shuffles over the array, read before
// its length (a struct's valueOf may resize it); empty when one threw to a
// handler outside.
ArrayRange ShuffleRange(const RValue* args, int32_t argc, const RefArray* a) {
  const double offset = argc > 1 ? ZZGetReal(args, 1) : 0.0;
  const bool counted = argc > 2;
  const double count = counted ? ZZGetReal(args, 2) : 0.0;
  if (Exception_HandlerFound()) return ArrayRange{};
  return Array_ResolveRange(a->length, offset, counted ? count : static_cast<double>(a->length));
}

inline int64_t LowestPosition(const ArrayRange& r) { return r.step > 0 ? r.start : r.start - r.count + 1; }

}  // namespace

void F_ArraySort(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr) return;
  if (args[1].kind == VALUE_BOOL) {
    SortWithFlag(a, ZZGetBool(args, 1));
    return;
  }
  const RValue* method = ZZGetMethod(args, 1, self, other);
  if (method == nullptr) return;
  SortWithComparator(a, method, self, other);
}

void F_ArrayShuffle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, false);
  if (a == nullptr) return;
  const ArrayRange range = ShuffleRange(args, argc, a);
  RefArray* copy = Array_Copy(a, static_cast<int32_t>(LowestPosition(range)), static_cast<int32_t>(range.count));
  if (copy == nullptr) return;
  RValue_SetArray(result, copy);
  ShuffleBlock(copy->pElements, 0, copy->length);
}

void F_ArrayShuffleExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr) return;
  const ArrayRange range = ShuffleRange(args, argc, a);
  ShuffleBlock(a->pElements, LowestPosition(range), range.count);
}
