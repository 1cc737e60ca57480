// The sequence stack: one process-wide stack of the sequences, tracks,
// keyframes and keyframe data being evaluated or drawn. A copy of it taken
// while an instance track is drawn is that track's path, the key under
// which a sequence instance keeps the instance it made for the track; the
// sequence evaluation pushes the same records in the same order, so the
// paths it records and the ones the drawing builds compare equal.
//
// Invariant: every push is matched by a pop in the same function, also when
// drawing stops early (SequenceStackEntry does both), so the stack is back
// at its entry count once a sequence element has been drawn.
//
// Main thread.
#pragma once

#include <cstdint>

// A snapshot of the stack: `count` items in a block of its own.
struct SequenceStackCopy {
  int32_t count = 0;
  const void** items = nullptr;
};

// Appends a pointer; the storage doubles when full, starting at 1.
void SequenceStack_Push(const void* item);
// Removes the last pointer; nothing when the stack is empty.
void SequenceStack_Pop();
int32_t SequenceStack_Count();
int32_t SequenceStack_Capacity();
// The item at an index from the bottom, or null outside the stack.
const void* SequenceStack_At(int32_t index);
// Frees the storage (shutdown, tests).
void SequenceStack_Reset();

// A copy of the whole stack; an empty stack gives {0, null}.
SequenceStackCopy SequenceStack_Copy();
// Frees a copy's block and zeroes the copy.
void SequenceStackCopy_Free(SequenceStackCopy* copy);
// Same count and the same pointers in the same order.
bool SequenceStackCopy_Equal(const SequenceStackCopy& a, const SequenceStackCopy& b);

// Pushes on construction and pops on destruction.
class SequenceStackEntry {
 public:
  explicit SequenceStackEntry(const void* item) { SequenceStack_Push(item); }
  ~SequenceStackEntry() { SequenceStack_Pop(); }
  SequenceStackEntry(const SequenceStackEntry&) = delete;
  SequenceStackEntry& operator=(const SequenceStackEntry&) = delete;
};

// Sets the stack aside while code of the game runs in the middle of a walk
// (an instance's Create, Destroy or Draw event): the stack is empty for it,
// so the paths of what it walks itself (an override, another element) start
// at their own sequence, and is back as it was afterwards.
class SequenceStackAside {
 public:
  SequenceStackAside();
  ~SequenceStackAside();
  SequenceStackAside(const SequenceStackAside&) = delete;
  SequenceStackAside& operator=(const SequenceStackAside&) = delete;

 private:
  SequenceStackCopy saved_;
};

// Takes a copy on construction and frees it on destruction.
class SequenceStackPath {
 public:
  SequenceStackPath() : copy_(SequenceStack_Copy()) {}
  ~SequenceStackPath() { SequenceStackCopy_Free(&copy_); }
  SequenceStackPath(const SequenceStackPath&) = delete;
  SequenceStackPath& operator=(const SequenceStackPath&) = delete;
  const SequenceStackCopy& Get() const { return copy_; }

 private:
  SequenceStackCopy copy_;
};
