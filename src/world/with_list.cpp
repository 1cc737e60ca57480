#include "world/with_list.h"

#include "world/instance.h"

namespace {

// The sentinel: next = first member, prev = last member. Constant-initialised
// (it points at itself), so the list is empty before main.
WithLink g_sentinel;

void Reset(WithLink* link) {
  link->next = link;
  link->prev = link;
  link->owner = nullptr;
}

void Unlink(WithLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  Reset(link);
}

bool InList(const WithLink* link) { return link->owner == &g_sentinel; }

bool Skipped(const CInstance* instance, uint32_t skip_flags) {
  return (instance->m_instanceFlags & skip_flags) != 0;
}

}  // namespace

bool WithList_AppendTest(CInstance* instance) {
  if (instance == nullptr) return false;
  WithLink* link = &instance->m_withLink;
  const bool was_in = InList(link);
  if (was_in) Unlink(link);
  link->prev = g_sentinel.prev;
  link->next = &g_sentinel;
  g_sentinel.prev->next = link;
  g_sentinel.prev = link;
  link->owner = &g_sentinel;
  return was_in;
}

void WithList_Append(CInstance* instance) { WithList_AppendTest(instance); }

void WithList_Remove(CInstance* instance) {
  if (instance != nullptr && InList(&instance->m_withLink)) Unlink(&instance->m_withLink);
}

void WithList_Clear() {
  WithLink* link = g_sentinel.next;
  while (link != &g_sentinel) {
    WithLink* next = link->next;
    Reset(link);
    link = next;
  }
  Reset(&g_sentinel);
}

bool WithList_Contains(const CInstance* instance) {
  return instance != nullptr && InList(&instance->m_withLink);
}

CInstance* WithList_First() {
  return g_sentinel.next != &g_sentinel ? g_sentinel.next->instance : nullptr;
}

CInstance* WithList_Next(const CInstance* instance) {
  if (!WithList_Contains(instance)) return nullptr;
  const WithLink* next = instance->m_withLink.next;
  return next != &g_sentinel ? next->instance : nullptr;
}

CInstance* WithList_PopFirst() {
  if (g_sentinel.next == &g_sentinel) return nullptr;
  WithLink* link = g_sentinel.next;
  Unlink(link);
  return link->instance;
}

int32_t WithList_Count() {
  int32_t count = 0;
  for (const WithLink* link = g_sentinel.next; link != &g_sentinel; link = link->next) ++count;
  return count;
}

int32_t WithList_CollectObject(int32_t object_index, uint32_t skip_flags) {
  WithList_Clear();
  const CObjectDef* object = Object_FindByIndex(object_index);
  if (object == nullptr) return 0;
  int32_t count = 0;
  // The object's own list holds each instance once (a node per object it
  // belongs to, and this is one object).
  for (const CInstanceNode* node = object->m_allInstances.first; node != nullptr; node = node->next) {
    CInstance* instance = node->instance;
    if (instance == nullptr || Skipped(instance, skip_flags)) continue;
    if (!WithList_AppendTest(instance)) ++count;
  }
  // Instances whose object changed or that were activated this frame may
  // not be in the list yet, or may be there already.
  for (const CInstanceQueue* queue : {&Instance_RelinkQueue, &Instance_ActivationQueue}) {
    for (CInstance* instance : queue->items) {
      if (instance == nullptr || Skipped(instance, skip_flags)) continue;
      if (!Object_IsA(instance->m_pObject, object_index)) continue;
      if (!WithList_AppendTest(instance)) ++count;
    }
  }
  return count;
}
