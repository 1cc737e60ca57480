// Targets turned into instances: the world's iterator over every phase
// (single, active list, object list, relink queue, activation queue,
// deactivated list) and the collection the interpreter asks for.
#include "vm/variables.h"
#include "world/instance.h"

namespace {

// An instance fits by its current m_pObject, whichever queue or list it is met on.
bool Matches(const CInstance* instance, int32_t target) { return Object_IsA(instance->m_pObject, target); }

// Phases 1 to 3 from the current position: stops on the first match, moving
// on to the next phase at the end of a queue.
CScriptObject* SearchQueues(WorldInstanceIterator* it) {
  // The position is left on the match instead of past it, so asking again without
  // InstanceIterator_Next answers the same instance.
  for (;;) {
    if (it->phase == 1 || it->phase == 2) {
      const std::vector<CInstance*>& items =
          it->phase == 1 ? Instance_RelinkQueue.items : Instance_ActivationQueue.items;
      while (it->position < static_cast<int32_t>(items.size())) {
        CInstance* instance = items[static_cast<size_t>(it->position)];
        // Null slots are stepped over. In the activation queue an entry counts only while it
        // carries the deactivated-list flag; one without it is passed by.
        if (instance && Matches(instance, it->target) &&
            (it->phase == 1 || (instance->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST))) {
          return instance;
        }
        ++it->position;
      }
      // Both queues share the position, so it goes back to 0 before the activation queue is read.
      it->position = 0;
      if (it->phase == 1) {
        it->phase = 2;
        continue;
      }
      it->phase = 3;
      // The deactivated list is walked only on request and with a running room. Otherwise phase 4
      // ends the search: no case handles it, so Current answers null from then on.
      if (!it->include_deactivated || Run_Room == nullptr) {
        it->phase = 4;
        return nullptr;
      }
      it->deactivated = Run_Room->m_Deactive.m_pFirst;
      continue;
    }
    if (it->phase == 3) {
      while (it->deactivated && !Matches(it->deactivated, it->target)) it->deactivated = it->deactivated->m_pNext;
      return it->deactivated;
    }
    return nullptr;
  }
}

}  // namespace

// Resets the iterator and picks its first phase from the target. The branches that set only
// `single` count on a fresh iterator being in phase -1, the phase in which Current answers
// `single`.
void InstanceIterator_Init(WorldInstanceIterator* it, int32_t target, CScriptObject* self,
                           CScriptObject* other, bool include_deactivated) {
  *it = WorldInstanceIterator{};
  it->target = target;
  it->include_deactivated = include_deactivated;
  if (target == -1) {
    it->single = self;
  } else if (target == -2) {
    it->single = other;
  } else if (target == -3) {
    if (Run_Room) {
      it->phase = -2;
      it->active = Run_Room->m_Active.m_pFirst;
    }
  } else if (target == -5) {
    it->single = Variable_GetGlobalObject();
  } else if (target > 99999) {
    it->single = Instance_FindByID(target);
  } else if (target >= 0) {
    it->phase = 0;
    it->object = Object_FindByIndex(target);
    if (!it->object) {
      it->phase = 4;
      return;
    }
    it->node = it->object->m_allInstances.first;
    // An object without instances of its own starts at the relink queue, since a null in phase 0
    // would end the caller's loop before the queues were searched.
    if (!it->node || !it->node->instance) {
      it->phase = 1;
      it->position = 0;
    }
  }
}

// Null means the iteration is over. In phases 1 to 3 this call does the searching and may move the
// iterator forward to the next match.
CScriptObject* InstanceIterator_Current(WorldInstanceIterator* it) {
  switch (it->phase) {
    case -1: return it->single;
    case -2: return it->active;
    case 0: return it->node ? it->node->instance : nullptr;
    case 1:
    case 2:
    case 3: return SearchQueues(it);
    default: return nullptr;
  }
}

// Moves on by a single entry without testing it against the target; in phases 1 to 3 the following
// Current finds the next match. Callers therefore alternate the two calls.
void InstanceIterator_Next(WorldInstanceIterator* it) {
  switch (it->phase) {
    case -1: it->single = nullptr; break;
    case -2: if (it->active) it->active = it->active->m_pNext; break;
    case 0:
      it->node = it->node ? it->node->next : nullptr;
      if (!it->node || !it->node->instance) {
        it->phase = 1;
        it->position = 0;
      }
      break;
    case 1:
    case 2: {
      const size_t size = it->phase == 1 ? Instance_RelinkQueue.items.size() : Instance_ActivationQueue.items.size();
      if (static_cast<size_t>(it->position) < size) {
        ++it->position;
      } else {
        ++it->phase;
        it->position = 0;
      }
      break;
    }
    case 3: if (it->deactivated) it->deactivated = it->deactivated->m_pNext; break;
    default: break;
  }
}

// Appends to `found` without clearing it, leaving out instances with a flag of the skip mask.
void World_CollectTargets(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found) {
  // Each instance once: an instance met on its object's list and again in a
  // queue is counted on the first meeting.
  uint32_t skip = INSTANCE_FLAGS_SKIP;
  if (include_deactivated) skip &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  if (target == -3) {
    if (!Run_Room) return;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if ((i->m_instanceFlags & skip) == 0) found->push_back(i);
    }
    return;
  }
  if (target >= 100000) {
    CInstance* instance = Instance_FindByID(target);
    if (instance && (instance->m_instanceFlags & skip) == 0) found->push_back(instance);
    return;
  }
  if (target < 0) return;
  // The count only sizes the vector; the loop below runs until WithList_PopFirst answers null.
  const int32_t count = WithList_CollectObject(target, skip);
  found->reserve(found->size() + static_cast<size_t>(count));
  while (CInstance* instance = WithList_PopFirst()) found->push_back(instance);
  WithList_Clear();
}
