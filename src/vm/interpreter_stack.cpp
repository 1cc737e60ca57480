// The interpreter's stack pool and stack growth.
//
// Stacks of 32 KB are carved from chunks of 1,081,360 bytes: the chunk's first
// word links the chunk list, the bytes after its first 16 are filled with
// 0x78, and 31 stacks aligned to 32 KB follow from the first 32 KB boundary at
// or below chunk + 32,784. A free stack's first word links the free list.
// Chunks are never released. The pool's one lock makes it safe to use from any
// thread, though only the main thread runs bytecode.
#include <cstring>

#include "core/memory_manager.h"
#include "core/mutex.h"
#include "vm/interpreter.h"
#include "vm/vm_error.h"

namespace {

constexpr size_t kChunkSize = 1081360;
constexpr size_t kChunkFillStart = 16;
constexpr uintptr_t kFirstStackOffset = 32784;
constexpr int kStacksPerChunk = 31;
constexpr uintptr_t kPoolSpan = 1048592;  // a pool stack starts below chunk + this

struct StackPool {
  uint8_t* chunks = nullptr;
  uint8_t* free_list = nullptr;
  int32_t in_use = 0;
  int32_t free_count = 0;
  Mutex lock;
};
StackPool g_pool;

uint8_t* LoadLink(const uint8_t* at) {
  uint8_t* link;
  std::memcpy(&link, at, sizeof(link));
  return link;
}
void StoreLink(uint8_t* at, uint8_t* link) { std::memcpy(at, &link, sizeof(link)); }

bool AddChunk() {
  auto* chunk = static_cast<uint8_t*>(MemoryManager::Alloc(kChunkSize, __FILE__, __LINE__, true));
  if (chunk == nullptr) return false;
  StoreLink(chunk, g_pool.chunks);
  g_pool.chunks = chunk;
  std::memset(chunk + kChunkFillStart, 0x78, kChunkSize - kChunkFillStart);
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(chunk) + kFirstStackOffset) & ~uintptr_t{kVMStackSize - 1};
  for (int i = kStacksPerChunk - 1; i >= 0; --i) {
    uint8_t* stack = reinterpret_cast<uint8_t*>(first + static_cast<uintptr_t>(i) * kVMStackSize);
    StoreLink(stack, g_pool.free_list);
    g_pool.free_list = stack;
    ++g_pool.free_count;
  }
  return true;
}

}  // namespace

void VMStackPool_Create() { g_pool.lock.Create(); }

uint8_t* VMStackPool_Alloc() {
  MutexGuard guard(g_pool.lock);
  if (g_pool.free_list == nullptr && !AddChunk()) return nullptr;
  uint8_t* stack = g_pool.free_list;
  g_pool.free_list = LoadLink(stack);
  --g_pool.free_count;
  ++g_pool.in_use;
  return stack;
}

bool VMStackPool_Free(uint8_t* block) {
  if (block == nullptr) return false;
  MutexGuard guard(g_pool.lock);
  for (uint8_t* chunk = g_pool.chunks; chunk != nullptr; chunk = LoadLink(chunk)) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(chunk);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (at >= start + kChunkFillStart && at < start + kPoolSpan) {
      StoreLink(block, g_pool.free_list);
      g_pool.free_list = block;
      ++g_pool.free_count;
      --g_pool.in_use;
      return true;
    }
  }
  return false;
}

int32_t VMStackPool_InUse() {
  MutexGuard guard(g_pool.lock);
  return g_pool.in_use;
}

int32_t VMStackPool_FreeCount() {
  MutexGuard guard(g_pool.lock);
  return g_pool.free_count;
}

void VM_ReleaseStackBlock(uint8_t* block) {
  if (!VMStackPool_Free(block)) MemoryManager::Free(block);
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx) {
  if (sp - ctx->stack >= kVMStackReserve) return sp;
  const int32_t old_size = ctx->stack_size;
  uint8_t* const old_block = ctx->stack;
  const int64_t new_size = int64_t{old_size} + kVMStackGrowth;
  auto* block = new_size <= 0x7FFFFFFF
                    ? static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(new_size),
                                                                 __FILE__, __LINE__, true))
                    : nullptr;
  if (block == nullptr) {
    VM_Error(ctx, "Out of memory growing the interpreter stack to %lld bytes",
             static_cast<long long>(new_size));
    return sp;
  }
  std::memcpy(block + kVMStackGrowth, old_block, static_cast<size_t>(old_size));
  const ptrdiff_t delta = (block + kVMStackGrowth) - old_block;
  RValue*& global_args = vm::g_interp.arguments;
  const uint8_t* global_at = reinterpret_cast<const uint8_t*>(global_args);
  if (global_at >= old_block && global_at <= old_block + old_size) {
    global_args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(global_args) + delta);
  }
  if (ctx->frame != nullptr) ctx->frame += delta;
  if (ctx->arguments != nullptr) {
    ctx->arguments = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(ctx->arguments) + delta);
  }
  ctx->stack = block;
  ctx->stack_size = static_cast<int32_t>(new_size);
  VM_ReleaseStackBlock(old_block);
  return sp + delta;
}
