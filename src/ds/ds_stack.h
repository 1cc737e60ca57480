// CDsStack: the script's last-in first-out sequence of values (ds_stack_*).
//
// Slots 0 .. count - 1 hold the values, slot count - 1 is the top. Storage
// grows by 16 slots when a push finds it full and is freed again by Clear.
// Arrays, structs, methods and accessors stored here are kept alive by the
// stack's collector proxy (kind 3), created on the first such store and
// detached by Clear. Main thread only: the stack takes no lock.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CStream;
class CScriptObject;
class CDsGCProxy;

class CDsStack {
 public:
  CDsStack() = default;
  // Clears (values released, storage freed, proxy detached).
  virtual ~CDsStack();
  CDsStack(const CDsStack&) = delete;
  CDsStack& operator=(const CDsStack&) = delete;

  // Copies the value onto the top (the store discipline of the containers).
  void Push(const RValue* value);
  // Moves the top value into *out (which holds nothing) and removes it; false,
  // with *out untouched, when the stack is empty.
  bool Pop(RValue* out);
  // The top value (still owned by the stack), or null when empty.
  const RValue* Top() const;
  bool Empty() const { return m_count == 0; }
  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  const RValue* Values() const { return m_values; }
  CDsGCProxy* Proxy() const { return m_proxy; }

  // Releases every value, frees the storage, detaches the proxy.
  void Clear();
  // This stack becomes a copy of the source (same values, same order, the
  // source's capacity; a proxy when the source has one). Onto itself: no-op.
  void Copy(const CDsStack* source);
  // Appends the record: int32 version 103, int32 count, count values bottom
  // first.
  void Write(CStream* stream) const;
  // Replaces the stack from a hex text record of version 101 to 103 (legacy:
  // the legacy value form). False, with the stack unchanged, for any other
  // text. The count is bounded by the bytes that follow it.
  bool Read(const char* text, bool legacy);
  // The collector's walk: every held value to DS_MarkValue.
  void Mark() const;

 private:
  void Reserve(int32_t capacity);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_values = nullptr;
  CDsGCProxy* m_proxy = nullptr;
};

// The ds_stack_* built-ins in registration order (ds_stack_queue_functions.cpp /
// ds_priority_functions.cpp). Argument 1 (and 2 for the copy) follows the
// container argument rule of the store.
void F_DsStackCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackSize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackEmpty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackPush(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackPop(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackTop(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsStackRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
