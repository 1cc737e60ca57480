#include "world/collision_pass.h"

#include <algorithm>
#include <vector>

#include "core/memory_manager.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "vm/rollback_write_guard.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/shape_tests.h"

namespace {

// The pair array lives from pass to pass and only grows, so a steady number
// of collisions allocates nothing.
CollisionPair* g_pairs = nullptr;
int32_t g_pairCount = 0;
int32_t g_pairCapacity = 0;
int32_t g_passNumber = 0;
// The keep list of the running pass (its storage reused from pass to pass).
std::vector<CInstance*> g_keep;

constexpr uint32_t kGone = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

void AppendPair(CInstance* listed, CInstance* found) {
  if (g_pairCount >= g_pairCapacity) {
    const int32_t capacity = 2 * std::max(g_pairCapacity, 32);
    g_pairs = static_cast<CollisionPair*>(MemoryManager::Realloc(g_pairs, sizeof(CollisionPair) * capacity));
    g_pairCapacity = capacity;
  }
  g_pairs[g_pairCount].listed = listed;
  g_pairs[g_pairCount].found = found;
  ++g_pairCount;
}

// Whether the object of `self` has a collision event with the object
// `other_index` (its own or an inherited entry).
bool HasCollisionEvent(const CInstance* self, int32_t other_index) {
  return self->m_pObject != nullptr && self->m_pObject->FindEntry(Event_Key(EVENT_COLLISION, other_index)) != nullptr;
}

// The collision sprite has more than one frame: its mask can change with
// the image even when the instance does not move.
bool HasAnimatedMask(const CInstance* instance) {
  if ((instance->m_instanceFlags & INSTANCE_FLAG_PRECISE) == 0) return false;
  const CSprite* sprite = instance->MaskSprite();
  return sprite != nullptr && sprite->frameCount > 1;
}

void MoveBack(CInstance* instance) {
  instance->SetPosition(instance->xprevious, instance->yprevious);
  if (instance->m_pPathTimeline) instance->SetPathPosition(instance->m_pPathTimeline->pathPositionPrevious);
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
  return ((a->m_instanceFlags | b->m_instanceFlags) & INSTANCE_FLAG_SOLID) != 0;
}

// Steps 4 to 6 of a pair that is known to overlap.
void ResolvePair(CInstance* a, CInstance* b) {
  if (EitherSolid(a, b)) {
    MoveBack(a);
    MoveBack(b);
  }
  DispatchEvent(a, b, EVENT_COLLISION, b->m_objectIndex);
  DispatchEvent(b, a, EVENT_COLLISION, a->m_objectIndex);
  if (EitherSolid(a, b)) {
    a->FollowPath();
    b->FollowPath();
    a->SetPosition(a->x + a->hspeed, a->y + a->vspeed);
    b->SetPosition(b->x + b->hspeed, b->y + b->vspeed);
    // The boxes are recomputed for this test: the moves above left them
    // where the pair was collected, and the question is whether the
    // instances overlap where they are now.
    if (Collision_Instance(a, b, true)) {
      MoveBack(a);
      MoveBack(b);
    }
  }
}

// The managed pairs while a rollback game exists: every live instance of the
// first object against every live instance of the second.
void ProcessManagedPairs() {
  for (const uint64_t key : CollisionPairs()) {
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(key));
    const int32_t high = static_cast<int32_t>(key >> 32);
    CObjectDef* first = Object_FindByIndex(low);
    CObjectDef* second = Object_FindByIndex(high);
    if (first == nullptr || second == nullptr) continue;
    if (((first->m_flags | second->m_flags) & OBJECTDEF_FLAG_MANAGED) == 0) continue;
    for (CInstanceNode* f = first->m_instances.first; f != nullptr;) {
      CInstanceNode* next_f = f->next;
      CInstance* fi = f->instance;
      if ((fi->m_instanceFlags & kGone) == 0) {
        for (CInstanceNode* g = second->m_instances.first; g != nullptr;) {
          CInstanceNode* next_g = g->next;
          CInstance* gi = g->instance;
          if ((gi->m_instanceFlags & kGone) == 0 && Collision_Instance(fi, gi, true)) ResolvePair(fi, gi);
          g = next_g;
        }
      }
      f = next_f;
    }
  }
}

}  // namespace

bool Collision_CollectPair(CInstance* found, void* user) {
  CInstance* listed = static_cast<CInstance*>(user);
  if (found == listed || found->m_collisionPassStamp == g_passNumber) return true;
  if (HasCollisionEvent(listed, found->m_objectIndex) || HasCollisionEvent(found, listed->m_objectIndex)) {
    AppendPair(listed, found);
  }
  return true;
}

void Collision_ProcessPair(const CollisionPair& pair) {
  CInstance* a = pair.listed;
  CInstance* b = pair.found;
  if (!Collision_Instance(a, b, false)) return;
  if (((a->m_instanceFlags | b->m_instanceFlags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
  b->QueueCollisionCheck();
  ResolvePair(a, b);
}

void HandleCollision() {
  g_pairCount = 0;
  if (Collision_TreeExists()) {
    Collision_UpdateDirtyBBoxes();
    // Instances that must be looked at again next pass even if they stay
    // still; moved back onto the check list once it has been consumed.
    std::vector<CInstance*>& keep = g_keep;
    keep.clear();
    for (CInstance* instance = Collision_CheckListFirst(); instance != nullptr;) {
      CInstance* next = Collision_CheckListNext(instance);
      if ((instance->m_instanceFlags & kGone) != 0) {
        Collision_CheckListRemove(instance);
        instance = next;
        continue;
      }
      const CollisionTreeRect box = CollisionTreeRect_FromBox(instance->bbox_left, instance->bbox_top,
                                                              instance->bbox_right, instance->bbox_bottom);
      Collision_QueryRect(box.minx, box.miny, box.maxx, box.maxy, Collision_CollectPair, instance);
      Collision_CheckListRemove(instance);
      if (HasAnimatedMask(instance)) keep.push_back(instance);
      instance->m_collisionPassStamp = g_passNumber;
      instance = next;
    }
    ++g_passNumber;
    Collision_CheckListClear();
    // The keep list is walked from its head: the instance kept last is at
    // its head, and each is put at the head of the check list in turn.
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) (*it)->QueueCollisionCheck();
  } else {
    ++g_passNumber;
    Collision_CheckListClear();
  }
  for (int32_t i = 0; i < g_pairCount; ++i) Collision_ProcessPair(g_pairs[i]);
  if (Rollback_ManagedGame) ProcessManagedPairs();
}

int32_t Collision_PassNumber() { return g_passNumber; }
int32_t Collision_PairCount() { return g_pairCount; }
int32_t Collision_PairCapacity() { return g_pairCapacity; }
const CollisionPair* Collision_Pairs() { return g_pairs; }

void CollisionPass_Reset() {
  MemoryManager::Free(g_pairs);
  g_pairs = nullptr;
  g_pairCount = 0;
  g_pairCapacity = 0;
  g_passNumber = 0;
  g_keep.clear();
  g_keep.shrink_to_fit();
}
