// CDsQueue: the script's first-in first-out sequence of values (ds_queue_*).
//
// Slots head .. tail - 1 hold the queue; 0 <= head <= tail <= capacity always.
// Slots outside that range hold no content: the number 0 where never used or
// vacated by a dequeue, undefined after a clear. They belong to the record
// all the same (it writes every one of the capacity slots).
//
// Enqueue grows the storage by 16 slots when the tail reaches the capacity.
// Dequeue is constant time: the values move down to slot 0 only once the
// head has passed both 16 and half the tail. Clear keeps the storage block
// (capacity 0, its slots undefined) for the next enqueue to reuse.
//
// Arrays, structs, methods and accessors stored here are kept alive by the
// queue's collector proxy (kind 4). Main thread only: no lock is taken.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CStream;
class CScriptObject;
class CDsGCProxy;

class CDsQueue {
 public:
  CDsQueue() = default;
  // Clears and frees the storage.
  virtual ~CDsQueue();
  CDsQueue(const CDsQueue&) = delete;
  CDsQueue& operator=(const CDsQueue&) = delete;

  // Copies the value into slot tail.
  void Enqueue(const RValue* value);
  // Moves the value at the head into *out (which holds nothing) and removes
  // it; false, with *out untouched, when the queue is empty.
  bool Dequeue(RValue* out);
  // The first / last value (still owned by the queue), or null when empty.
  const RValue* Head() const;
  const RValue* Tail() const;
  int32_t Size() const { return m_tail - m_head; }
  bool Empty() const { return m_head == m_tail; }
  int32_t HeadIndex() const { return m_head; }
  int32_t TailIndex() const { return m_tail; }
  int32_t Capacity() const { return m_capacity; }
  // Slot i of the storage (0 <= i < capacity), or null.
  const RValue* Slot(int32_t i) const;
  CDsGCProxy* Proxy() const { return m_proxy; }

  // head = tail = 0; every slot released to undefined; capacity 0 (the block
  // stays); proxy detached.
  void Clear();
  // This queue becomes a slot-for-slot copy of the source (tail, head,
  // capacity and every slot). Onto itself: no-op.
  void Copy(const CDsQueue* source);
  // Appends the record: int32 version 203, tail, head, capacity, then every
  // slot from 0.
  void Write(CStream* stream) const;
  // Replaces the queue from a hex text record of version 201 to 203. False,
  // with the queue unchanged, for any other text. The slot count is bounded
  // by the bytes that follow it; a tail past the slots or a head past the
  // tail is brought into range, so no slot outside the storage is used.
  bool Read(const char* text, bool legacy);
  // The collector's walk over every one of the capacity slots: a slot outside
  // head .. tail - 1 may still hold what a read or a copy put there, and the
  // record writes it out.
  void Mark() const;
  // Releases every slot and frees the block (destruction).
  void FreeStorage();

 private:
  // Reallocates the block to exactly that many slots (new ones read as the
  // number 0); false, with the block unchanged, without memory.
  bool Resize(int32_t slots);

  int32_t m_tail = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;
  RValue* m_values = nullptr;
  CDsGCProxy* m_proxy = nullptr;
};

// The ds_queue_* built-ins in registration order (ds_stack_queue_functions.cpp /
// ds_priority_functions.cpp). Argument 1 (and 2 for the copy) follows the
// container argument rule of the store.
void F_DsQueueCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueSize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueEmpty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueEnqueue(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueDequeue(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueHead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueTail(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsQueueRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
