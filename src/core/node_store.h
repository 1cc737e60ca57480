// A store of list nodes of one type, for containers that free all their
// nodes at once now and then (the object lists, the instance id map).
//
// Nodes come from slabs, handed out in address order by a cursor; a node
// given back is kept for reuse (taken again before the cursor moves on).
// StartOver makes every node free again without visiting any: the cursor
// goes back to the first slab and the next nodes lie in memory in the order
// they are taken, so walking a list built after it reads memory in order.
// Slabs come from the memory manager and are kept for the life of the
// process.
//
// The store is constant-initialised and trivially destructible, so it can
// be a global that works before main and is never torn down (containers
// destroyed at exit may still give nodes back). It takes no lock: a store
// belongs to containers of the main thread. In an address-sanitizer build
// the free nodes are poisoned.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory_manager.h"

template <typename Node, uint32_t kSlabNodes>
class NodeStore {
  static_assert(std::is_trivially_destructible_v<Node>, "nodes are never destroyed, only handed out again");
  static_assert(sizeof(Node) >= sizeof(void*), "a free node holds the link to the next one");

 public:
  // A node made from the arguments (brace-initialised); throws
  // std::bad_alloc when no slab can be had, as operator new does.
  template <typename... Args>
  Node* Make(Args&&... args) {
    void* at = free_;
    if (at != nullptr) {
      ASAN_UNPOISON_MEMORY_REGION(at, sizeof(Node));
      free_ = *static_cast<void**>(at);
    } else {
      if (slab_ == nullptr || used_ == kSlabNodes) NextSlab();
      at = &slab_->nodes[used_++];
      ASAN_UNPOISON_MEMORY_REGION(at, sizeof(Node));
    }
    ++live_;
    return new (at) Node{std::forward<Args>(args)...};
  }
  // Takes a node back (it must have come from this store).
  void Give(Node* node) {
    *reinterpret_cast<void**>(node) = free_;
    free_ = node;
    --live_;
    ASAN_POISON_MEMORY_REGION(node, sizeof(Node));
  }
  // Nodes handed out and not given back.
  int64_t Live() const { return live_; }
  // Every node free again; any node still held is invalid afterwards.
  void StartOver() {
    for (Slab* slab = first_; slab != nullptr; slab = slab->next) {
      ASAN_POISON_MEMORY_REGION(slab->nodes, sizeof slab->nodes);
    }
    free_ = nullptr;
    live_ = 0;
    slab_ = first_;
    used_ = 0;
  }

 private:
  struct Slab {
    Slab* next;
    alignas(Node) unsigned char nodes[kSlabNodes][sizeof(Node)];
  };

  void NextSlab() {
    if (slab_ != nullptr && slab_->next != nullptr) {
      slab_ = slab_->next;
    } else {
      auto* slab = static_cast<Slab*>(MemoryManager::Alloc(sizeof(Slab), nullptr, 0, false));
      if (slab == nullptr) throw std::bad_alloc();
      slab->next = nullptr;
      ASAN_POISON_MEMORY_REGION(slab->nodes, sizeof slab->nodes);
      (slab_ != nullptr ? slab_->next : first_) = slab;
      slab_ = slab;
    }
    used_ = 0;
  }

  Slab* first_ = nullptr;
  Slab* slab_ = nullptr;  // the cursor's slab
  uint32_t used_ = 0;     // its nodes the cursor has handed out
  void* free_ = nullptr;  // nodes given back, each holding the next
  int64_t live_ = 0;
};
