#include "world/object_def.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/node_store.h"
#include "vm/code.h"
#include "world/instance.h"

namespace {

// Object table order: bucket 0 to 511 of index & 511, each bucket's chain in
// insertion order. The loader inserts in ascending index order, so a bucket
// holds its indices ascending.
constexpr int32_t kObjectBuckets = 512;

struct ObjectTable {
  std::vector<std::unique_ptr<CObjectDef>> slots;  // by object index
  int32_t count = 0;                               // object indices in use
  int32_t internal_index = -1;
  bool any_managed = false;
};
ObjectTable g_objects;

constexpr const char kInternalPrefix[] = "__ZZInternalObject__";

}  // namespace

uint64_t Object_EventEntryGeneration = 0;

// ---- Instance lists ------------------------------------------------------------

namespace {

// The nodes of every object's instance lists. When all lists are emptied at
// once (a saved game's load) and they held every node of the store, the
// store starts over without a visit to each node.
constinit NodeStore<CInstanceNode, 2048> g_nodes;

}  // namespace

void CObjectInstanceList::Append(CInstance* instance) {
  CInstanceNode* node = g_nodes.Make();
  node->instance = instance;
  node->prev = last;
  if (last) last->next = node; else first = node;
  last = node;
  ++count;
}

bool CObjectInstanceList::Remove(CInstance* instance) {
  for (CInstanceNode* node = first; node; node = node->next) {
    if (node->instance != instance) continue;
    if (node->prev) node->prev->next = node->next; else first = node->next;
    if (node->next) node->next->prev = node->prev; else last = node->prev;
    g_nodes.Give(node);
    --count;
    return true;
  }
  return false;
}

void CObjectInstanceList::Clear() {
  for (CInstanceNode* node = first; node;) {
    CInstanceNode* next = node->next;
    g_nodes.Give(node);
    node = next;
  }
  first = last = nullptr;
  count = 0;
}

bool CObjectInstanceList::Contains(const CInstance* instance) const {
  for (const CInstanceNode* node = first; node; node = node->next) {
    if (node->instance == instance) return true;
  }
  return false;
}

// ---- CEvent / CObjectDef ------------------------------------------------------------

// The code object belongs to the global code list (Code_DeleteAll frees it).
CEvent::~CEvent() = default;

CObjectDef::CObjectDef(int32_t index) : m_index(index) {}

CObjectDef::~CObjectDef() {
  // Instances still bound here lose their binding rather than point at a
  // freed definition.
  for (CInstanceNode* node = m_instances.first; node; node = node->next) {
    if (node->instance && node->instance->m_pObject == this) node->instance->m_pObject = nullptr;
  }
  for (CInstanceNode* node = m_allInstances.first; node; node = node->next) {
    if (node->instance && node->instance->m_pObject == this) node->instance->m_pObject = nullptr;
    if (node->instance && node->instance->m_pPreviousObject == this) node->instance->m_pPreviousObject = nullptr;
  }
  m_instances.Clear();
  m_allInstances.Clear();
  MemoryManager::Free(m_pName);
}

void CObjectDef::SetName(const char* name) {
  MemoryManager::Free(m_pName);
  m_pName = (name && *name) ? MemoryManager_StrDup(name) : nullptr;
}

CEvent* CObjectDef::FindEntry(uint64_t key) const {
  const auto* entry = m_events.Find(key);
  return entry ? entry->value : nullptr;
}

CEvent* CObjectDef::GetEvent(int32_t type, int32_t subtype) const {
  return FindEntry(Event_Key(type, subtype));
}

CEvent* CObjectDef::GetOwnEvent(int32_t type, int32_t subtype) const {
  CEvent* event = GetEvent(type, subtype);
  return (event && event->owner == m_index) ? event : nullptr;
}

bool CObjectDef::HasEvent(int32_t type, int32_t subtype) const {
  return m_events.FindIndex(Event_Key(type, subtype)) >= 0;
}

CEvent* CObjectDef::SetOwnEvent(int32_t type, int32_t subtype, CCode* code) {
  m_ownEvents.push_back(std::make_unique<CEvent>(code, m_index));
  CEvent* event = m_ownEvents.back().get();
  SetEventEntry(Event_Key(type, subtype), event);
  return event;
}

void CObjectDef::SetEventEntry(uint64_t key, CEvent* event) {
  m_events.Insert(key, event);
  ++Object_EventEntryGeneration;
}

bool CObjectDef::IsChildOf(int32_t ancestor_index) const {
  int32_t parent = m_parentIndex;
  // The bound cuts a parent chain that loops.
  for (int32_t hops = 0; parent >= 0 && hops <= g_objects.count; ++hops) {
    if (parent == ancestor_index) return true;
    const CObjectDef* object = Object_FindByIndex(parent);
    if (!object) return false;
    parent = object->m_parentIndex;
  }
  return false;
}

void CObjectDef::AddInstance(CInstance* instance) {
  m_instances.Append(instance);
  int32_t hops = 0;
  for (CObjectDef* object = this; object && hops <= g_objects.count; object = object->m_pParent, ++hops) {
    object->m_allInstances.Append(instance);
  }
}

void CObjectDef::RemoveInstance(CInstance* instance) {
  m_instances.Remove(instance);
  int32_t hops = 0;
  for (CObjectDef* object = this; object && hops <= g_objects.count; object = object->m_pParent, ++hops) {
    object->m_allInstances.Remove(instance);
  }
}

void CObjectDef::MarkTreeMember() {
  // A walk of its own (no recursion): a hierarchy may be as deep as the
  // object table is long.
  std::vector<CObjectDef*> pending{this};
  while (!pending.empty()) {
    CObjectDef* object = pending.back();
    pending.pop_back();
    if (object->m_flags & (OBJECTDEF_FLAG_COLLISION_OBJECT | OBJECTDEF_FLAG_TREE_MEMBER)) continue;
    object->m_flags |= OBJECTDEF_FLAG_TREE_MEMBER;
    pending.insert(pending.end(), object->m_children.rbegin(), object->m_children.rend());
  }
}

void CObjectDef::InheritFromParent() {
  if (!m_pParent) return;
  const CEventMap& parent = m_pParent->m_events;
  for (uint32_t i = 0; i < parent.SlotCount(); ++i) {
    if (!parent.IsUsedAt(i)) continue;
    const uint64_t key = parent.KeyAt(i);
    if (m_events.FindIndex(key) < 0) SetEventEntry(key, parent.ValueAt(i));
  }
}

void CObjectDef::InheritEvents() {
  int32_t parent = m_parentIndex;
  for (int32_t hops = 0; parent >= 0 && parent <= 99999 && hops <= g_objects.count; ++hops) {
    const CObjectDef* ancestor = Object_FindByIndex(parent);
    if (!ancestor) break;
    for (uint32_t i = 0; i < ancestor->m_events.SlotCount(); ++i) {
      if (!ancestor->m_events.IsUsedAt(i)) continue;
      const uint64_t key = ancestor->m_events.KeyAt(i);
      if (m_events.FindIndex(key) < 0) SetEventEntry(key, ancestor->m_events.ValueAt(i));
    }
    parent = ancestor->m_parentIndex;
  }
}

void CObjectDef::AddCollisionEventsForChildren(CEvent* event, const CObjectDef* target) {
  // The target's descendants depth first, by a walk of its own (no
  // recursion: a hierarchy may be as deep as the object table is long).
  std::vector<const CObjectDef*> pending(target->m_children.rbegin(), target->m_children.rend());
  while (!pending.empty()) {
    const CObjectDef* child = pending.back();
    pending.pop_back();
    const uint64_t key = Event_Key(4, child->m_index);
    if (m_events.FindIndex(key) >= 0) continue;
    SetEventEntry(key, event);
    pending.insert(pending.end(), child->m_children.rbegin(), child->m_children.rend());
  }
}

void CObjectDef::PropagateCollisionEvents() {
  // The ancestors not resolved yet go first, the farthest first; marked as
  // they are met, so a parent chain that loops ends there. A list rather
  // than recursion: a chain may be as long as the object table.
  std::vector<CObjectDef*> chain;
  for (CObjectDef* object = this; object && !(object->m_flags & OBJECTDEF_FLAG_COLLISIONS_RESOLVED);
       object = object->m_pParent) {
    object->m_flags |= OBJECTDEF_FLAG_COLLISIONS_RESOLVED;
    chain.push_back(object);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->ResolveOwnCollisionEvents();
}

void CObjectDef::ResolveOwnCollisionEvents() {
  std::vector<std::pair<CEvent*, const CObjectDef*>> collected;
  for (uint32_t i = 0; i < m_events.SlotCount(); ++i) {
    if (!m_events.IsUsedAt(i)) continue;
    const uint64_t key = m_events.KeyAt(i);
    if (Event_KeyType(key) != 4) continue;
    const CObjectDef* target = Object_FindByIndex(Event_KeySubtype(key));
    if (target && !target->m_children.empty()) collected.emplace_back(m_events.ValueAt(i), target);
  }
  for (const auto& [event, target] : collected) AddCollisionEventsForChildren(event, target);
  if (m_pParent) {
    const CEventMap& parent = m_pParent->m_events;
    std::vector<std::pair<uint64_t, CEvent*>> inherited;
    for (uint32_t i = 0; i < parent.SlotCount(); ++i) {
      if (!parent.IsUsedAt(i)) continue;
      const uint64_t key = parent.KeyAt(i);
      if (Event_KeyType(key) != 4 || !Object_FindByIndex(Event_KeySubtype(key))) continue;
      if (m_events.FindIndex(key) < 0) inherited.emplace_back(key, parent.ValueAt(i));
    }
    for (const auto& [key, event] : inherited) SetEventEntry(key, event);
  }
}

// ---- The table ----------------------------------------------------------------------

CObjectDef* Object_Create(int32_t index, const char* name, int32_t parent_index) {
  if (index < 0) return nullptr;
  auto& slots = g_objects.slots;
  if (static_cast<size_t>(index) >= slots.size()) slots.resize(static_cast<size_t>(index) + 1);
  slots[static_cast<size_t>(index)] = std::make_unique<CObjectDef>(index);
  ++Object_EventEntryGeneration;
  CObjectDef* object = slots[static_cast<size_t>(index)].get();
  object->SetName(name);
  object->m_parentIndex = parent_index;
  if (index >= g_objects.count) g_objects.count = index + 1;
  // Parents already in the table are linked at once (tests and tools build
  // hierarchies parent first); the loader links them all afterwards.
  CObjectDef* parent = parent_index >= 0 && parent_index <= 99999 ? Object_FindByIndex(parent_index) : nullptr;
  if (parent && parent != object) {
    object->m_pParent = parent;
    parent->m_children.push_back(object);
    object->InheritEvents();
  }
  return object;
}

CObjectDef* Object_FindByIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_objects.slots.size()) return nullptr;
  return g_objects.slots[static_cast<size_t>(index)].get();
}

bool Object_Exists(int32_t index) { return Object_FindByIndex(index) != nullptr; }

bool Object_Holds(const CObjectDef* object) {
  if (!object) return false;
  for (const auto& slot : g_objects.slots) {
    if (slot.get() == object) return true;
  }
  return false;
}

const char* Object_GetName(int32_t index) {
  const CObjectDef* object = Object_FindByIndex(index);
  return object ? object->m_pName : "<undefined>";
}

void Object_ForEach(const std::function<void(CObjectDef*)>& fn) {
  const int32_t size = static_cast<int32_t>(g_objects.slots.size());
  for (int32_t bucket = 0; bucket < kObjectBuckets && bucket < size; ++bucket) {
    for (int32_t index = bucket; index < size; index += kObjectBuckets) {
      if (CObjectDef* object = g_objects.slots[static_cast<size_t>(index)].get()) fn(object);
    }
  }
}

int32_t Object_FindByName(const char* name) {
  if (!name) return -1;
  int32_t found = -1;
  Object_ForEach([&](CObjectDef* object) {
    if (found < 0 && object->m_pName && std::strcmp(object->m_pName, name) == 0) found = object->m_index;
  });
  return found;
}

void Object_ListIndices(std::vector<int32_t>* out) {
  Object_ForEach([out](CObjectDef* object) {
    if (!object->m_pName) return;
    if (std::strncmp(object->m_pName, kInternalPrefix, sizeof(kInternalPrefix) - 1) == 0) return;
    out->push_back(object->m_index);
  });
}

int32_t Object_GetCount() { return g_objects.count; }
void Object_SetCount(int32_t count) { g_objects.count = count; }

int32_t Object_AddInternal() {
  const int32_t index = g_objects.count;
  char name[48];
  std::snprintf(name, sizeof(name), "%s%d", kInternalPrefix, index);
  Object_Create(index, name);
  g_objects.internal_index = index;
  return index;
}

int32_t Object_InternalIndex() { return g_objects.internal_index; }

bool Object_IsA(const CObjectDef* object, int32_t index) {
  for (int32_t hops = 0; object && hops <= g_objects.count; ++hops, object = object->m_pParent) {
    if (object->m_index == index) return true;
  }
  return false;
}

CEvent* Object_FindEvent(int32_t object_index, int32_t type, int32_t subtype, int32_t* owner) {
  if (owner) *owner = object_index;
  const CObjectDef* object = Object_FindByIndex(object_index);
  CEvent* event = object ? object->GetEvent(type, subtype) : nullptr;
  if (event && owner) *owner = event->owner;
  return event;
}

void Object_ClearInstanceLists() {
  // When these lists hold every node of the store (no list of an object
  // outside the table has any), the whole store is free afterwards and
  // starts over without a visit to each node.
  int64_t held = 0;
  Object_ForEach([&held](CObjectDef* object) {
    held += int64_t{object->m_instances.count} + object->m_allInstances.count;
  });
  const bool whole_store = held == g_nodes.Live();
  Object_ForEach([whole_store](CObjectDef* object) {
    if (!whole_store) {
      object->m_instances.Clear();
      object->m_allInstances.Clear();
    }
    object->m_instances = CObjectInstanceList{};
    object->m_allInstances = CObjectInstanceList{};
  });
  if (whole_store) g_nodes.StartOver();
}

namespace {

// A parent chain that comes back to an object already on it (an object its
// own parent, two objects each other's) is cut where it closes: that object
// gets no parent, with a console line. Every walk of a chain, by index or by
// pointer, then ends at an object without a parent, and each object is listed
// once in its ancestors' instance lists.
void CutLoopingParentChains() {
  // Per index: 0 not visited yet, else the number of the walk that reached it.
  std::vector<int32_t> walk_of(g_objects.slots.size(), 0);
  int32_t walk = 0;
  Object_ForEach([&](CObjectDef* start) {
    if (walk_of[static_cast<size_t>(start->m_index)] != 0) return;
    ++walk;
    for (CObjectDef* object = start;;) {
      walk_of[static_cast<size_t>(object->m_index)] = walk;
      const int32_t parent_index = object->m_parentIndex;
      if (parent_index < 0 || parent_index > 99999) return;
      CObjectDef* parent = Object_FindByIndex(parent_index);
      if (!parent) return;
      const int32_t reached = walk_of[static_cast<size_t>(parent_index)];
      if (reached == walk) {
        DebugOutputConsole.Output("Warning: object %s (%d) has parent %d, whose parent chain leads back to it; it gets no parent\n",
                                  object->m_pName ? object->m_pName : "", object->m_index, parent_index);
        object->m_parentIndex = -1;
        return;
      }
      if (reached != 0) return;  // joins a chain an earlier walk found to end
      object = parent;
    }
  });
}

}  // namespace

void Object_ResolveInheritance() {
  Object_ForEach([](CObjectDef* object) {
    object->m_pParent = nullptr;
    object->m_children.clear();
  });
  CutLoopingParentChains();
  Object_ForEach([](CObjectDef* object) {
    const int32_t parent_index = object->m_parentIndex;
    if (parent_index < 0 || parent_index > 99999) return;
    CObjectDef* parent = Object_FindByIndex(parent_index);
    if (!parent) return;
    object->m_pParent = parent;
    parent->m_children.push_back(object);
  });
  // Parents before their children, each child then taking its parent's
  // finished map: the nearest definition of each key wins, as a walk up the
  // whole chain for every object gives, without that walk's cost (the square
  // of a chain's length).
  {
    std::vector<char> inherited(g_objects.slots.size(), 0);
    std::vector<CObjectDef*> chain;
    Object_ForEach([&](CObjectDef* object) {
      chain.clear();
      for (CObjectDef* o = object; o && !inherited[static_cast<size_t>(o->m_index)]; o = o->m_pParent) {
        inherited[static_cast<size_t>(o->m_index)] = 1;
        chain.push_back(o);
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->InheritFromParent();
    });
  }
  Object_ForEach([](CObjectDef* object) { object->m_flags &= ~OBJECTDEF_FLAG_COLLISIONS_RESOLVED; });
  Object_ForEach([](CObjectDef* object) { object->PropagateCollisionEvents(); });
}

void Object_Shutdown() {
  ++Object_EventEntryGeneration;
  g_objects.slots.clear();
  g_objects.slots.shrink_to_fit();
  g_objects.count = 0;
  g_objects.internal_index = 0;
  g_objects.any_managed = false;
}

bool Object_AnyManaged() { return g_objects.any_managed; }
void Object_SetAnyManaged(bool on) { g_objects.any_managed = on; }

namespace {

// Re-enters the key in the object's descendants that do not define it
// themselves (the nearest definition wins).
void ReinheritKey(CObjectDef* object, uint64_t key, CEvent* event, int32_t depth) {
  if (depth > g_objects.count) return;
  for (CObjectDef* child : object->m_children) {
    CEvent* current = child->FindEntry(key);
    if (current && current->owner == child->m_index) continue;
    child->SetEventEntry(key, event);
    ReinheritKey(child, key, event, depth + 1);
  }
}

}  // namespace

void Event_SetCode(int32_t object_index, int32_t type, int32_t subtype, EventCode code) {
  CObjectDef* object = Object_FindByIndex(object_index);
  if (!object) object = Object_Create(object_index);
  CEvent* event = object->GetOwnEvent(type, subtype);
  if (!event) event = object->SetOwnEvent(type, subtype, nullptr);
  event->native = std::move(code);
  ReinheritKey(object, Event_Key(type, subtype), event, 0);
}
