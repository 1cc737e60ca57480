#include "skeleton/runtime/runtime_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace skel {
namespace {

void* defaultAllocate(size_t size, const char*, int) { return std::malloc(size); }
void defaultFree(void* block) { std::free(block); }
void* defaultReallocate(void* block, size_t size) { return std::realloc(block, size); }

// The hooks of one switch: kept for the life of the process so that blocks
// made before a later switch can still find the hooks that free them.
struct HookSet {
  AllocateHook allocate;
  FreeHook free;
  ReallocateHook reallocate;
};

// Every block starts with this header: the hook set that made it and its
// size (for moving a block to another hook set on reallocate).
struct alignas(std::max_align_t) Header {
  const HookSet* hooks;
  size_t size;
};

constexpr HookSet kDefaultHooks{defaultAllocate, defaultFree, defaultReallocate};
constexpr int kMaxHookSets = 64;
HookSet g_hookSets[kMaxHookSets];
std::atomic<int> g_hookSetCount{0};
std::atomic<const HookSet*> g_current{&kDefaultHooks};
std::atomic<ErrorHook> g_errorHook{nullptr};

const HookSet* internHooks(const HookSet& set) {
  if (set.allocate == kDefaultHooks.allocate && set.free == kDefaultHooks.free &&
      set.reallocate == kDefaultHooks.reallocate)
    return &kDefaultHooks;
  int count = g_hookSetCount.load();
  for (int i = 0; i < count; ++i) {
    const HookSet& known = g_hookSets[i];
    if (known.allocate == set.allocate && known.free == set.free && known.reallocate == set.reallocate)
      return &known;
  }
  // The host switches its hooks a handful of times at most; past the table's
  // end a switch is refused (blocks must keep finding their own hooks).
  if (count == kMaxHookSets) {
    reportError("the allocator hooks were switched too many times; the switch is refused");
    return g_current.load();
  }
  g_hookSets[count] = set;
  g_hookSetCount.store(count + 1);
  return &g_hookSets[count];
}

}  // namespace

void setAllocatorHooks(const AllocatorHooks& hooks) {
  HookSet set{hooks.allocate ? hooks.allocate : defaultAllocate, hooks.free ? hooks.free : defaultFree,
              hooks.reallocate ? hooks.reallocate : defaultReallocate};
  g_current.store(internHooks(set));
}

AllocatorHooks allocatorHooks() {
  const HookSet* set = g_current.load();
  return {set->allocate, set->free, set->reallocate};
}

void* allocate(size_t size, const char* file, int line) {
  if (size > std::numeric_limits<size_t>::max() - sizeof(Header)) throw std::bad_alloc();
  const HookSet* hooks = g_current.load();
  void* raw = hooks->allocate(size + sizeof(Header), file, line);
  if (!raw) throw std::bad_alloc();
  Header* header = static_cast<Header*>(raw);
  header->hooks = hooks;
  header->size = size;
  return header + 1;
}

void deallocate(void* block) {
  if (!block) return;
  Header* header = static_cast<Header*>(block) - 1;
  header->hooks->free(header);
}

void* reallocate(void* block, size_t size) {
  if (!block) return allocate(size, __FILE__, __LINE__);
  if (size > std::numeric_limits<size_t>::max() - sizeof(Header)) throw std::bad_alloc();
  Header* header = static_cast<Header*>(block) - 1;
  const HookSet* current = g_current.load();
  if (header->hooks == current) {
    void* raw = current->reallocate(header, size + sizeof(Header));
    if (!raw) throw std::bad_alloc();
    Header* moved = static_cast<Header*>(raw);
    moved->size = size;
    return moved + 1;
  }
  // Made under other hooks: move it to the current ones.
  void* fresh = allocate(size, __FILE__, __LINE__);
  std::memcpy(fresh, block, header->size < size ? header->size : size);
  deallocate(block);
  return fresh;
}

namespace {
void keepInArena(void*) {}
void* noArenaAllocate(size_t, const char*, int) { return nullptr; }
void* noArenaReallocate(void*, size_t) { return nullptr; }
// The hooks of blocks inside an arena: freeing one does nothing.
constexpr HookSet kArenaHooks{noArenaAllocate, keepInArena, noArenaReallocate};
}  // namespace

// Each object starts on a cache line of its own (its header in the bytes
// before): an object of two lines is read in two.
size_t Arena::footprint(size_t size) { return sizeof(Header) + size + kCacheLine - 1; }

Arena::Arena(size_t capacity) : capacity_(capacity) {
  if (capacity_) block_ = static_cast<char*>(allocate(capacity_, __FILE__, __LINE__));
}

Arena::~Arena() { deallocate(block_); }

void* Arena::take(size_t size) {
  if (block_ && size <= capacity_) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(block_);
    const uintptr_t start = (base + used_ + sizeof(Header) + kCacheLine - 1) / kCacheLine * kCacheLine;
    const size_t offset = static_cast<size_t>(start - base);
    if (offset <= capacity_ - size) {
      Header* header = reinterpret_cast<Header*>(block_ + offset) - 1;
      header->hooks = &kArenaHooks;
      header->size = size;
      used_ = offset + size;
      return header + 1;
    }
  }
  return allocate(size, __FILE__, __LINE__);
}

void setErrorHook(ErrorHook hook) { g_errorHook.store(hook); }

void reportError(const char* text) {
  if (ErrorHook hook = g_errorHook.load()) hook(text);
}

namespace detail {
std::atomic<bool> yDownFlag{false};
}

void setYDown(bool on) { detail::yDownFlag.store(on); }

}  // namespace skel
