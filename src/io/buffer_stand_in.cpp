/*
 * Maps indices to heap buffers that the table owns, under one lock. A slot goes from free to
 * reserved to filled, and back to free when its buffer is deleted or null is stored. The two
 * vectors grow and shrink together, so one bounds check serves both.
 */
#include "io/buffer_stand_in.h"

#include <mutex>
#include <vector>

// ---- The buffer table -------------------------------------------------------

namespace {

struct BufferTable {
  std::recursive_mutex lock;
  std::vector<IBuffer*> slots;
  std::vector<bool> reserved;
};

BufferTable& Table() {
  static BufferTable table;
  return table;
}

}  // namespace

int32_t Buffer_AllocSlot() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  for (size_t i = 0; i < t.slots.size(); ++i) {
    // Null alone does not mean free: with slots {A, null, null} and reserved {true, true, false}
    // the result is 2.
    if (t.slots[i] == nullptr && !t.reserved[i]) {
      t.reserved[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  t.slots.push_back(nullptr);
  t.reserved.push_back(true);
  return static_cast<int32_t>(t.slots.size() - 1);
}

bool Buffer_SetSlot(int32_t index, IBuffer* buffer) {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return false;
  IBuffer* old = t.slots[index];
  t.slots[index] = buffer;
  t.reserved[index] = buffer != nullptr;
  // Storing the pointer already held must not delete it, since the slot still refers to it.
  if (old != nullptr && old != buffer) delete old;
  return true;
}

IBuffer* Buffer_Get(int32_t index) {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return nullptr;
  return t.slots[index];
}

int32_t Buffer_TableCount() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return static_cast<int32_t>(t.slots.size());
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
  // The lock is released between these two calls; the reservation keeps another thread's
  // allocation from getting the same index.
  const int32_t index = Buffer_AllocSlot();
  Buffer_SetSlot(index, new IBuffer(size, kind, alignment));
  return index;
}

bool Buffer_Delete(int32_t index) {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (index < 0 || static_cast<size_t>(index) >= t.slots.size() || t.slots[index] == nullptr) return false;
  delete t.slots[index];
  t.slots[index] = nullptr;
  t.reserved[index] = false;
  return true;
}

void Buffer_ResetTable() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  // Free and reserved slots hold null, for which delete does nothing.
  for (IBuffer* b : t.slots) delete b;
  t.slots.clear();
  t.slots.shrink_to_fit();
  t.reserved.clear();
  t.reserved.shrink_to_fit();
}
