// The interpreter's stack pool and stack growth.
//
// Stacks of 32 KB are carved from chunks of 1,081,360 bytes: the chunk's first
// word links the chunk list, the bytes after its first 16 are filled with
// 0x78, and 31 stacks aligned to 32 KB follow from the first 32 KB boundary at
// or below chunk + 32,784. A free stack's first word links the free list.
// Chunks are never released. The pool's one lock makes it safe to use from any
// thread, though only the main thread runs bytecode.
//
// A new chunk is not filled and threaded whole: that would fault in its 264
// pages at once, when start-up uses one or two stacks. Its stacks start out
// as the pool's fresh run, handed out from the lowest up by a cursor; each
// gets the fill and the link the whole-chunk pass would have left in it (the
// next stack, null for the last) as the cursor reaches it, and the chunk's
// bytes around its stacks get their fill when the run is used up. A chunk is
// made only once the free list and the run are empty, so the run comes, in
// hand-out order, right after every stack freed since it was made:
//   hand out: the free list's head, else the run's next stack;
//   free: onto the free list, linked to the stack handed out next as in the
//   whole-chunk form (with the free list empty, the run's next stack); a link
//   to the run's next stack, never handed out and so never on the list, ends
//   the free list.
// The run's stacks count as free stacks.
//
// Each thread may keep one spare stack beside the pool (the last it gave back
// through VMStackPool_FreeCached), taken and given back without the lock. The
// pool counts a spare as in use in its own figures; the number of spares
// waiting (idle_spares) moves it to the free side of the figures it reports.
#include <atomic>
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
  // The fresh run, always in the newest chunk (chunks): fresh_count stacks
  // from fresh_next up. Under the lock.
  uint8_t* fresh_next = nullptr;
  int32_t fresh_count = 0;
  // The threads' spares waiting in their slots (no lock).
  std::atomic<int32_t> idle_spares{0};
};
StackPool g_pool;

// A thread's spare stack; given back to the list when the thread ends.
struct SpareStack {
  uint8_t* stack = nullptr;
  ~SpareStack();
};
thread_local SpareStack t_spare;

// Takes the calling thread's spare, null when it has none.
uint8_t* TakeSpare() {
  uint8_t* stack = t_spare.stack;
  if (stack != nullptr) {
    t_spare.stack = nullptr;
    g_pool.idle_spares.fetch_sub(1, std::memory_order_relaxed);
  }
  return stack;
}

uint8_t* LoadLink(const uint8_t* at) {
  uint8_t* link;
  std::memcpy(&link, at, sizeof(link));
  return link;
}
void StoreLink(uint8_t* at, uint8_t* link) { std::memcpy(at, &link, sizeof(link)); }

uintptr_t FirstStackOf(const uint8_t* chunk) {
  return (reinterpret_cast<uintptr_t>(chunk) + kFirstStackOffset) & ~uintptr_t{kVMStackSize - 1};
}

// The run's next stack (lock held), null when the run is used up.
uint8_t* RunNext() { return g_pool.fresh_count != 0 ? g_pool.fresh_next : nullptr; }

bool AddChunk() {
  // Not cleared: the header is written here, each stack as it is handed out
  // and the rest of the chunk when its last stack is; clearing would touch
  // every page of the chunk now.
  auto* chunk = static_cast<uint8_t*>(MemoryManager::Alloc(kChunkSize, __FILE__, __LINE__, false));
  if (chunk == nullptr) return false;
  StoreLink(chunk, g_pool.chunks);
  std::memset(chunk + sizeof(uint8_t*), 0, kChunkFillStart - sizeof(uint8_t*));
  g_pool.chunks = chunk;
  g_pool.fresh_next = reinterpret_cast<uint8_t*>(FirstStackOf(chunk));
  g_pool.fresh_count = kStacksPerChunk;
  g_pool.free_count += kStacksPerChunk;
  return true;
}

// Writes the run's next stack as the whole-chunk pass would have left it and
// moves the cursor up (lock held, run not empty).
uint8_t* CarveStack() {
  uint8_t* stack = g_pool.fresh_next;
  std::memset(stack, 0x78, kVMStackSize);
  --g_pool.fresh_count;
  if (g_pool.fresh_count != 0) {
    g_pool.fresh_next = stack + kVMStackSize;
    StoreLink(stack, g_pool.fresh_next);
  } else {
    // The last stack links to the list that was under the chunk, always
    // empty; the chunk's bytes below its first stack and above its last get
    // their fill.
    g_pool.fresh_next = nullptr;
    StoreLink(stack, nullptr);
    uint8_t* chunk = g_pool.chunks;
    uint8_t* first = reinterpret_cast<uint8_t*>(FirstStackOf(chunk));
    std::memset(chunk + kChunkFillStart, 0x78, static_cast<size_t>(first - (chunk + kChunkFillStart)));
    uint8_t* past = stack + kVMStackSize;
    std::memset(past, 0x78, static_cast<size_t>(chunk + kChunkSize - past));
  }
  return stack;
}

}  // namespace

std::atomic<bool> vm::g_stack_pool_created{false};

void VMStackPool_Create() {
  g_pool.lock.Create();
  if (g_pool.lock.IsCreated()) vm::g_stack_pool_created.store(true, std::memory_order_release);
}

namespace {

SpareStack::~SpareStack() {
  if (stack == nullptr) return;
  uint8_t* block = stack;
  stack = nullptr;
  g_pool.idle_spares.fetch_sub(1, std::memory_order_relaxed);
  VMStackPool_Free(block);
}

}  // namespace

uint8_t* VMStackPool_Alloc() {
  MutexGuard guard(g_pool.lock);
  if (g_pool.free_list == nullptr && g_pool.fresh_count == 0) {
    // The thread's spare, before a new chunk: the pool counts it in use
    // already.
    if (uint8_t* spare = TakeSpare()) return spare;
    if (!AddChunk()) return nullptr;
  }
  uint8_t* stack;
  if (g_pool.free_list != nullptr) {
    stack = g_pool.free_list;
    uint8_t* next = LoadLink(stack);
    g_pool.free_list = next == RunNext() ? nullptr : next;
  } else {
    stack = CarveStack();
  }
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
      StoreLink(block, g_pool.free_list != nullptr ? g_pool.free_list : RunNext());
      g_pool.free_list = block;
      ++g_pool.free_count;
      --g_pool.in_use;
      return true;
    }
  }
  return false;
}

uint8_t* VMStackPool_AllocCached() {
  if (uint8_t* spare = TakeSpare()) return spare;
  return VMStackPool_Alloc();
}

void VMStackPool_FreeCached(uint8_t* block) {
  if (block == nullptr) return;
  if (t_spare.stack == nullptr) {
    t_spare.stack = block;
    g_pool.idle_spares.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  VMStackPool_Free(block);
}

int32_t VMStackPool_InUse() {
  MutexGuard guard(g_pool.lock);
  return g_pool.in_use - g_pool.idle_spares.load(std::memory_order_relaxed);
}

int32_t VMStackPool_FreeCount() {
  MutexGuard guard(g_pool.lock);
  return g_pool.free_count + g_pool.idle_spares.load(std::memory_order_relaxed);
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
  // The running function's frame moves with the block (its arguments lie
  // above it); a context made by hand keeps its own.
  if (ctx->frame >= old_block && ctx->frame <= old_block + old_size) ctx->frame += delta;
  ctx->stack = block;
  ctx->stack_size = static_cast<int32_t>(new_size);
  VM_ReleaseStackBlock(old_block);
  return sp + delta;
}
