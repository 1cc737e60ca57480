// The instance arrays of with frames and the record of the live ones.
//
// A frame is identified by its context and its distance from the top of the
// context's stack block (positions survive the block's growth). A frame lies
// below the stack pointer once it has been popped, so an array whose frame is
// below the current stack pointer of its (running) context, or whose context
// no longer runs, can never be reached again and is freed. A live frame is
// always at or above the stack pointer of its context, so a live array is
// never freed this way.
#include <algorithm>
#include <vector>

#include "core/memory_manager.h"
#include "vm/interpreter.h"
#include "vm/with_block.h"
#include "vm/with_internal.h"

namespace {

struct LiveArray {
  CScriptObject** array;
  VMExecContext* ctx;
  int32_t frame_pos;  // distance of the frame from the top of ctx's block
};

struct WithArrayState {
  std::vector<LiveArray> live;
};

WithArrayState& State() {
  static WithArrayState state;
  return state;
}

bool Running(const VMExecContext* ctx) {
  for (const VMExecContext* c = vm::g_interp.current; c != nullptr; c = c->outer) {
    if (c == ctx) return true;
  }
  return false;
}

// Frees the entries `dead` picks and removes them.
template <typename Pred>
void FreeWhere(Pred dead) {
  std::vector<LiveArray>& live = State().live;
  auto keep = std::partition(live.begin(), live.end(), [&](const LiveArray& e) { return !dead(e); });
  for (auto it = keep; it != live.end(); ++it) MemoryManager::Free(it->array);
  live.erase(keep, live.end());
}

// Frees the arrays of frames below `sp` in `ctx` and of contexts no longer
// running.
void FreeUnreachable(VMExecContext* ctx, const uint8_t* sp) {
  if (State().live.empty()) return;
  const int32_t sp_pos = VM_StackPos(ctx, sp);
  FreeWhere([&](const LiveArray& e) {
    if (!Running(e.ctx)) return true;
    return e.ctx == ctx && e.frame_pos > sp_pos;
  });
}

}  // namespace

namespace vm {

CScriptObject** WithArray_Alloc(int32_t count, VMExecContext* ctx, const uint8_t* sp) {
  FreeUnreachable(ctx, sp);
  if (count <= 0) return nullptr;
  return static_cast<CScriptObject**>(MemoryManager::Alloc(
      sizeof(CScriptObject*) * static_cast<size_t>(count), __FILE__, __LINE__, true));
}

void WithArray_Register(CScriptObject** array, VMExecContext* ctx, const uint8_t* frame) {
  State().live.push_back({array, ctx, VM_StackPos(ctx, frame)});
}

bool WithArray_IsLive(CScriptObject** array) {
  const std::vector<LiveArray>& live = State().live;
  return std::any_of(live.begin(), live.end(), [&](const LiveArray& e) { return e.array == array; });
}

void WithArray_Release(CScriptObject** array) {
  FreeWhere([&](const LiveArray& e) { return e.array == array; });
}

void WithArray_Free(CScriptObject** array) { MemoryManager::Free(array); }

}  // namespace vm

void VM_WithReleaseAbandoned(VMExecContext* ctx) {
  FreeWhere([&](const LiveArray& e) { return e.ctx == ctx; });
}

void VM_WithReleaseUnwound(VMExecContext* ctx, const uint8_t* sp) { FreeUnreachable(ctx, sp); }

void VM_WithResetState() {
  FreeWhere([](const LiveArray&) { return true; });
  State().live.shrink_to_fit();
}

int32_t VM_WithLiveArrayCount() { return static_cast<int32_t>(State().live.size()); }
