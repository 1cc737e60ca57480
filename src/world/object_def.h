// Object definitions: the templates instances are made from. A definition
// holds its defaults (sprite, mask, depth, flags, physics settings), its
// parent, its event map and two instance lists. The object table owns every
// definition, keyed by object index.
//
// Invariants:
// - After Object_ResolveInheritance every event map already holds the events
//   its object inherits (the nearest ancestor's wins) and the collision
//   events aimed at an ancestor of another object; dispatch never walks the
//   parent chain.
// - The direct list holds the instances whose object is exactly this one;
//   the all-instances list those of this object and of every descendant, in
//   the order they joined.
// - CEvent records belong to the definition that made them (owner); an
//   inherited or propagated entry points at the ancestor's record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/hash_map.h"

class CCode;
class CInstance;
class CScriptObject;

// Object flag bits.
enum : uint32_t {
  OBJECTDEF_FLAG_SOLID = 0x01,
  OBJECTDEF_FLAG_VISIBLE = 0x02,
  OBJECTDEF_FLAG_PERSISTENT = 0x04,
  OBJECTDEF_FLAG_COLLISION_OBJECT = 0x08,  // has a collision event or is the target of one
  OBJECTDEF_FLAG_ALWAYS = 0x10,            // set at construction, never cleared
  OBJECTDEF_FLAG_TREE_MEMBER = 0x20,       // instances are entered in the collision tree
  OBJECTDEF_FLAG_COLLISIONS_RESOLVED = 0x40,
  OBJECTDEF_FLAG_MANAGED = 0x80,           // rollback-managed
};

// The code of an event made by the engine itself (tests, tools): runs with
// self and other in place of compiled code.
using EventCode = std::function<void(CScriptObject* self, CScriptObject* other)>;

// One event: its code (null: an event without code) and the index of the
// object that defines it.
struct CEvent {
  CCode* code = nullptr;  // on the global code list, which frees it
  int32_t owner = -1;
  EventCode native;  // engine-made routine; runs when set
  CEvent() = default;
  CEvent(CCode* c, int32_t o) : code(c), owner(o) {}
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  bool HasCode() const { return code != nullptr || static_cast<bool>(native); }
  // Runs the event's code with self and other; the argument_relative flag
  // is cleared while it runs. A failed run raises the interpreter's error.
  void Execute(CScriptObject* self, CScriptObject* other);
};

// The 64-bit event key: type in the high word, subtype in the low word.
constexpr uint64_t Event_Key(int32_t type, int32_t subtype) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(subtype);
}
constexpr int32_t Event_KeyType(uint64_t key) { return static_cast<int32_t>(key >> 32); }
constexpr int32_t Event_KeySubtype(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

// The event map's hash: the key times the 64-bit golden ratio, upper word
// plus 1.
struct EventKeyHash {
  static uint32_t Hash(uint64_t key) {
    return (static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u) & 0x7FFFFFFFu;
  }
};
using CEventMap = CHashMap<uint64_t, CEvent*, EventKeyHash>;

// A node of an object's instance lists.
struct CInstanceNode {
  CInstanceNode* next = nullptr;
  CInstanceNode* prev = nullptr;
  CInstance* instance = nullptr;
};
// A doubly linked list of instance nodes; the list owns its nodes.
struct CObjectInstanceList {
  CInstanceNode* first = nullptr;
  CInstanceNode* last = nullptr;
  int32_t count = 0;
  void Append(CInstance* instance);
  // Removes the first node holding the instance; false when none does.
  bool Remove(CInstance* instance);
  void Clear();
  bool Contains(const CInstance* instance) const;
};

class CObjectDef {
 public:
  explicit CObjectDef(int32_t index);
  ~CObjectDef();
  CObjectDef(const CObjectDef&) = delete;
  CObjectDef& operator=(const CObjectDef&) = delete;

  // The event (own or inherited), or null.
  CEvent* GetEvent(int32_t type, int32_t subtype) const;
  // The event only when this object defines it.
  CEvent* GetOwnEvent(int32_t type, int32_t subtype) const;
  bool HasEvent(int32_t type, int32_t subtype) const;
  // Enters an event this object defines (replacing one of the same key; the
  // replaced record is freed when this object owned it). Returns it.
  CEvent* SetOwnEvent(int32_t type, int32_t subtype, CCode* code);
  // Enters an entry pointing at another object's record (inheritance).
  void SetEventEntry(uint64_t key, CEvent* event);
  CEvent* FindEntry(uint64_t key) const;

  // True when an ancestor (not the object itself) has the index.
  bool IsChildOf(int32_t ancestor_index) const;
  // Joins the direct list, then the all-instances list of this object and
  // of each ancestor.
  void AddInstance(CInstance* instance);
  void RemoveInstance(CInstance* instance);

  uint32_t GetFlags() const { return m_flags; }
  bool IsSolid() const { return (m_flags & OBJECTDEF_FLAG_SOLID) != 0; }
  bool IsVisible() const { return (m_flags & OBJECTDEF_FLAG_VISIBLE) != 0; }
  bool IsPersistent() const { return (m_flags & OBJECTDEF_FLAG_PERSISTENT) != 0; }
  void SetSolid(bool on) { SetFlag(OBJECTDEF_FLAG_SOLID, on); }
  void SetVisible(bool on) { SetFlag(OBJECTDEF_FLAG_VISIBLE, on); }
  void SetPersistent(bool on) { SetFlag(OBJECTDEF_FLAG_PERSISTENT, on); }
  void SetManaged(bool on) { SetFlag(OBJECTDEF_FLAG_MANAGED, on); }
  void SetCollisionFlag(bool on) { SetFlag(OBJECTDEF_FLAG_COLLISION_OBJECT, on); }
  void SetTreeMemberFlag(bool on) { SetFlag(OBJECTDEF_FLAG_TREE_MEMBER, on); }
  bool IsCollisionObject() const {
    return (m_flags & (OBJECTDEF_FLAG_COLLISION_OBJECT | OBJECTDEF_FLAG_TREE_MEMBER)) != 0;
  }
  // Sets the tree-member flag on the object and its whole subtree (stops at
  // objects that already collide).
  void MarkTreeMember();
  // Sets the name (copied; null or empty: none).
  void SetName(const char* name);

  // Load-time inheritance steps (Object_ResolveInheritance).
  void InheritEvents();
  // The entries of the parent's map this one lacks (the parent's map
  // already complete).
  void InheritFromParent();
  void PropagateCollisionEvents();
  // This object's collision entries alone, its ancestors' done: its own
  // carried to their targets' descendants, then the parent's it lacks.
  void ResolveOwnCollisionEvents();
  void AddCollisionEventsForChildren(CEvent* event, const CObjectDef* target);

  // ---- Fields ---------------------------------------------------------------
  char* m_pName = nullptr;  // owned; null when the record has none
  CObjectDef* m_pParent = nullptr;
  // The direct children, in the order they were entered.
  std::vector<CObjectDef*> m_children;
  CEventMap m_events{8};
  // Events this object defines (the records it owns).
  std::vector<std::unique_ptr<CEvent>> m_ownEvents;
  std::vector<float> m_physicsPoints;  // x, y pairs
  bool m_usesPhysics = false;
  bool m_sensor = false;
  bool m_awake = false;
  bool m_kinematic = false;
  int32_t m_collisionShape = 0;
  int32_t m_collisionGroup = 0;
  float m_density = 0.0f;
  float m_restitution = 0.0f;
  float m_linearDamping = 0.0f;
  float m_angularDamping = 0.0f;
  float m_friction = 0.0f;
  int32_t m_physicsPointCount = 0;
  CObjectInstanceList m_instances;     // direct
  CObjectInstanceList m_allInstances;  // this object and its descendants
  uint32_t m_flags = OBJECTDEF_FLAG_VISIBLE | OBJECTDEF_FLAG_ALWAYS;
  int32_t m_spriteIndex = -1;
  int32_t m_depth = 0;
  int32_t m_parentIndex = -1;
  int32_t m_maskIndex = -1;
  int32_t m_index = -1;

 private:
  void SetFlag(uint32_t bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); }
};

// Grows whenever an event entry of some object is entered or replaced (own
// events, inheritance, collision propagation) and when a definition is made
// or freed: a walk that looked an event up may keep it while this stays.
extern uint64_t Object_EventEntryGeneration;

// ---- The object table ------------------------------------------------------------

// Makes a definition at an index (the table owns it; one already there is
// freed first) and raises the object count past it. For the loader, tools
// and tests; parents are linked by Object_ResolveInheritance.
CObjectDef* Object_Create(int32_t index, const char* name = nullptr, int32_t parent_index = -1);
CObjectDef* Object_FindByIndex(int32_t index);
bool Object_Exists(int32_t index);
// True when the table holds this very definition (the pointer is not read).
bool Object_Holds(const CObjectDef* object);
// The object's name; "<undefined>" when the index names no object (null for
// a present object without a name).
const char* Object_GetName(int32_t index);
// First object in table order whose name equals the text exactly; -1 none.
int32_t Object_FindByName(const char* name);
// Appends every named object's index in table order, leaving out internal
// objects.
void Object_ListIndices(std::vector<int32_t>* out);
int32_t Object_GetCount();
// The loader: the number of slots of the OBJT chunk.
void Object_SetCount(int32_t count);
// Reads the OBJT chunk into the table (replacing it), resolves inheritance
// and adds the internal object. False after GameLoad_Error for corrupt data.
bool Object_Load(uint32_t data_offset, uint32_t size);
// Game preparation: the "Preparing %d objects:" line.
void Object_Prepare();
// Adds the internal object "__ZZInternalObject__<index>" at index = count.
int32_t Object_AddInternal();
int32_t Object_InternalIndex();
// True when the object or one of its ancestors has the index.
bool Object_IsA(const CObjectDef* object, int32_t index);
// The event and its owner (out: the object index first, then the owner).
CEvent* Object_FindEvent(int32_t object_index, int32_t type, int32_t subtype, int32_t* owner);
// Empties both instance lists of every definition.
void Object_ClearInstanceLists();
// Links parents, inherits events and propagates collision events.
void Object_ResolveInheritance();
// Frees every definition (instances still on their lists are unbound) and
// the table; the count and the internal index become 0.
void Object_Shutdown();
// Calls fn for each definition in table order.
void Object_ForEach(const std::function<void(CObjectDef*)>& fn);
// True when some OBJT record had its managed word set.
bool Object_AnyManaged();
void Object_SetAnyManaged(bool on);

// Enters an engine-made event routine for the object (made when missing):
// the event gets the object as its owner. Inherited entries are not
// re-resolved: call Object_ResolveInheritance when parents should see it.
void Event_SetCode(int32_t object_index, int32_t type, int32_t subtype, EventCode code);
