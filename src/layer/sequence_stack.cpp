/*
 * Keeps one growing stack of borrowed pointers, which it never frees. A copy owns its array but
 * not the items, and must go through SequenceStackCopy_Free. SequenceStackAside builds on both: it
 * empties the stack for a scope, then puts the copied entries back.
 */
#include "layer/sequence_stack.h"

#include <algorithm>
#include <memory>

namespace {

struct SequenceStackState {
  int32_t count = 0;
  int32_t capacity = 0;
  std::unique_ptr<const void*[]> items;
};
SequenceStackState s_stack;

}  // namespace

void SequenceStack_Push(const void* item) {
  SequenceStackState& s = s_stack;
  if (s.count == s.capacity) {
    // Doubling from one: five pushes onto a fresh stack take the capacity through 1, 2, 4 and 8.
    const int32_t grown = s.capacity == 0 ? 1 : s.capacity * 2;
    auto items = std::make_unique<const void*[]>(static_cast<size_t>(grown));
    std::copy_n(s.items.get(), s.count, items.get());
    s.items = std::move(items);
    s.capacity = grown;
  }
  s.items[static_cast<size_t>(s.count++)] = item;
}

void SequenceStack_Pop() {
  if (s_stack.count > 0) --s_stack.count;
}

int32_t SequenceStack_Count() { return s_stack.count; }
int32_t SequenceStack_Capacity() { return s_stack.capacity; }

const void* SequenceStack_At(int32_t index) {
  if (index < 0 || index >= s_stack.count) return nullptr;
  return s_stack.items[static_cast<size_t>(index)];
}

void SequenceStack_Reset() { s_stack = SequenceStackState{}; }

SequenceStackCopy SequenceStack_Copy() {
  SequenceStackCopy copy;
  if (s_stack.count == 0) return copy;
  copy.items = new const void*[static_cast<size_t>(s_stack.count)];
  std::copy_n(s_stack.items.get(), s_stack.count, copy.items);
  copy.count = s_stack.count;
  return copy;
}

void SequenceStackCopy_Free(SequenceStackCopy* copy) {
  if (copy == nullptr) return;
  delete[] copy->items;
  copy->items = nullptr;
  copy->count = 0;
}

bool SequenceStackCopy_Equal(const SequenceStackCopy& a, const SequenceStackCopy& b) {
  if (a.count != b.count) return false;
  // Compares the pointers in order, not what they point at.
  return a.count == 0 || std::equal(a.items, a.items + a.count, b.items);
}

SequenceStackAside::SequenceStackAside() : saved_(SequenceStack_Copy()) { s_stack.count = 0; }

SequenceStackAside::~SequenceStackAside() {
  // Entries left over from the scope are dropped first. Capacity was kept, so the pushes
  // reallocate only if a reset came between.
  s_stack.count = 0;
  for (int32_t i = 0; i < saved_.count; ++i) SequenceStack_Push(saved_.items[i]);
  SequenceStackCopy_Free(&saved_);
}
