// CScriptObject: the base of every object the collector owns (plain structs,
// instances, accessors, property objects, methods, array owners, weak
// references, the object container, class prototypes). Members are RValues
// living in pooled value cells, keyed by variable id in the slot map.
//
// Life: ScriptObject_New (recycled object of that kind, or a new one) enters the
// object in the object table in the allocation generation with flags 0x01.
// Unreachable objects are released; plain objects (of no derived class) of
// kinds 0, 2 and 4 then wait on their kind's free list for reuse (keeping
// their slot capacity), all others are deleted (a derived class deletes
// itself in its release, whatever its kind).
#pragma once

#include <cstdint>
#include <typeinfo>

#include "core/hash_map.h"
#include "value/rvalue.h"

struct ClassPropertyRecord;
struct GCDeferredList;

// Object kinds.
enum : int32_t {
  OBJECT_KIND_STRUCT = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_ACCESSOR = 2,
  OBJECT_KIND_METHOD = 3,
  OBJECT_KIND_PROPERTY = 4,
  OBJECT_KIND_ARRAY_OWNER = 5,
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_CONTAINER = 7,
  // 8 to 28: script-visible structs of engine objects (never recycled).
  OBJECT_KIND_PROTOTYPE = 29,
  OBJECT_KIND_COUNT = 30,
};

// Object flags.
enum : uint32_t {
  OBJFLAG_EXTENSIBLE = 0x01,      // members may be added / stored by the typed helpers
  OBJFLAG_DISPOSED = 0x02,        // the dispose method has been run
  OBJFLAG_CONSTRUCTOR = 0x04,     // on a method: may be used as a constructor
  // Set by the CMethod constructor alone and never cleared: the object is a
  // CMethod, which one flag test tells without the type-info lookup.
  OBJFLAG_METHOD_OBJECT = 0x08,
  OBJFLAG_ON_MARK_STACK = 0x10,   // queued on the collector's mark stack
  OBJFLAG_REMEMBERED = 0x20,      // entered in a remembered set
};

// Slot map hash: (id + 1) & 0x7FFFFFFF; keys are compared too. The map
// holds its first eight entries itself: a new object's map is one
// allocation until it has more than four members. It is stamped.
struct SlotIdHash {
  static uint32_t Hash(int32_t id) { return (static_cast<uint32_t>(id) + 1u) & 0x7FFFFFFFu; }
  static constexpr uint32_t kInlineEntries = 8;
  // Member look-ups kept aside (the interpreter's class-property cache)
  // check that the map has not changed since.
  static constexpr bool kStamped = true;
};
using CSlotMap = CHashMap<int32_t, RValue*, SlotIdHash>;

// Property hooks (installed by the property model).
using GetOwnPropertyHook = void (*)(CScriptObject* obj, RValue* out, const char* name);
using DeletePropertyHook = void (*)(CScriptObject* obj, RValue* out, const char* name, bool strict);
// 1 when done; 0 (or 2 with the throw flag) when refused.
using DefineOwnPropertyHook = int (*)(CScriptObject* obj, const char* name, RValue* descriptor,
                                      bool throwFlag);
// The compiled-code signature (self, other, result, argument count, argument
// pointers); returns the result.
using CompiledRoutine = RValue* (*)(CScriptObject* self, CScriptObject* other, RValue* result,
                                    int32_t argc, RValue** args);

// The abstract base of collected objects.
class CObjectBase {
 public:
  virtual ~CObjectBase() = default;
  virtual RValue* GetSlot(int32_t id) = 0;
  virtual RValue* GetOwnSlot(int32_t id) = 0;
};

class CScriptObject : public CObjectBase {
 public:
  // Slot count and capacity = slotCount; creation cycle = the current cycle;
  // flags 0x01; table slot -1; object kind 0; generation 0. Does not enter the
  // object table (the creating operation does).
  CScriptObject(int32_t slotCount, int32_t newVariableKind);
  // Releases every member and direct slot, frees the map and the weak-referrer
  // array; weak references still pointing here get a null target.
  ~CScriptObject() override;
  CScriptObject(const CScriptObject&) = delete;
  CScriptObject& operator=(const CScriptObject&) = delete;

  // Member cell along the prototype chain, created in this object when no
  // object of the chain has it. A property-object member yields a frame-pool
  // temporary holding its getter's result.
  RValue* GetSlot(int32_t id) override;
  // This object's own member cell, created when absent.
  RValue* GetOwnSlot(int32_t id) override;
  // Marks the object for the current cycle and queues what it references.
  virtual bool Mark(uint32_t* bitmap, int32_t bitmapSize);
  // Marks only the object itself; true when newly marked.
  virtual bool MarkSelf(uint32_t* bitmap, int32_t bitmapSize);
  // MarkSelf on the prototype and every struct or accessor member.
  virtual bool MarkChildren(uint32_t* bitmap, int32_t bitmapSize);
  // ClearWeakRefs, then FreeVariables (keep map, no deferred list).
  virtual void Release(bool keepMap);
  // FreeVariables (keep map, deferred list); runs on the collector's worker.
  virtual void ReleaseDeferred(bool keepMap, GCDeferredList* list);
  // Clears the target of every weak reference to this object; frees the array.
  virtual void ClearWeakRefs();
  // The "@@Dispose@@" member cell when it holds a struct value; else null
  // (always null while no game runs or before that name's id is known).
  virtual RValue* GetDisposeMethod();

  // Own member cell, created with the new-variable kind, a zero payload and
  // cleared flags when absent; creates the slot map when there is none.
  static RValue* GetSlotById(CScriptObject* obj, int32_t id);
  // Own member cell or null; never creates.
  RValue* FindSlot(int32_t id) const;
  // Gives dest a new slot map holding a copy of every member of src.
  static void CopyVariables(CScriptObject* dest, const CScriptObject* src);
  // Binds a wrapper object to its class (value/class_binding.h): flag 0x01,
  // the three standard property hooks and the class name; with a prototype
  // cache, the class's shared prototype (built from the property table on
  // first use and kept in *prototypeCache) becomes its prototype; without
  // one the object gets no prototype.
  static void BindClass(CScriptObject* obj, CScriptObject** prototypeCache, const char* className,
                        const char* prototypeName, const ClassPropertyRecord* records,
                        int32_t count);

  // By name (names resolved through the variable-name tables).
  // Cell of the named member, created when the name is known; null when not.
  RValue* GetMemberSlot(const char* name);
  // True when the slot map holds a member of that name that is not unset.
  bool HasMember(const char* name) const;

  // Typed member setters: act only while OBJFLAG_EXTENSIBLE is set (all but
  // SetMemberProperty); release the old string/array/struct value first.
  void SetMemberObject(const char* name, CScriptObject* obj, uint32_t flags);
  void SetMemberBool(const char* name, bool value);
  void SetMemberInt(const char* name, int32_t value, uint32_t flags);
  void SetMemberReal(const char* name, double value);
  void SetMemberInt64(const char* name, int64_t value);
  void SetMemberString(const char* name, const char* text);
  void SetMemberPointer(const char* name, void* pointer);
  void SetMemberNull(const char* name, uint32_t flags);
  void SetMemberProperty(const char* name, CompiledRoutine getter, CompiledRoutine setter);
  void SetMemberValue(const char* name, const RValue* value, uint32_t flags);

  // Weak referrers (the CWeakRef objects pointing here).
  void AddWeakRef(CScriptObject* ref);
  void RemoveWeakRef(CScriptObject* ref);

  // Releases every member (or queues strings/arrays on the deferred list),
  // frees or keeps the map, clears the prototype link.
  void FreeVariables(bool keepMap, GCDeferredList* list);

  // ---- Fields, in declaration order ----------------------------------------
  RValue* m_directSlots = nullptr;  // optional id-indexed slots; never created here
  CScriptObject* m_next = nullptr;  // free-list link
  // Free-list back link; a "Locals" struct links its enclosing scope here.
  CScriptObject* m_prev = nullptr;
  CScriptObject* m_prototype = nullptr;
  const char* m_className = nullptr;  // not owned
  GetOwnPropertyHook m_getOwnProperty = nullptr;
  DeletePropertyHook m_deleteProperty = nullptr;
  DefineOwnPropertyHook m_defineOwnProperty = nullptr;
  CSlotMap* m_slotMap = nullptr;  // created on first use
  CScriptObject** m_weakRefs = nullptr;  // CWeakRef objects; exactly m_weakRefCount
  uint32_t m_weakRefCount = 0;
  int32_t m_slotCount = 0;
  uint32_t m_flags = OBJFLAG_EXTENSIBLE;
  int32_t m_slotCapacity = 0;  // never lowered when the object is reused
  uint32_t m_markCycle = 0;
  int32_t m_generation = 0;
  uint32_t m_creationCycle = 0;
  int32_t m_tableSlot = -1;
  int32_t m_objectKind = OBJECT_KIND_STRUCT;
  int32_t m_newVariableKind = static_cast<int32_t>(VALUE_UNSET);
};

// ---- Creation and release ---------------------------------------------------

// The kinds whose released objects wait on a free list for reuse: plain
// structs, accessors and property objects.
inline bool ScriptObject_IsRecycledKind(int32_t kind) {
  return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}
// An object of a recycled kind and of no derived class, with no members,
// direct slots or weak referrers: it references nothing but its prototype,
// and releasing it only drops that link. The collector marks such objects
// without queueing them and releases them in its sweep.
inline bool ScriptObject_IsBare(const CScriptObject* obj) {
  return ScriptObject_IsRecycledKind(obj->m_objectKind) && obj->m_slotMap == nullptr &&
         obj->m_directSlots == nullptr && obj->m_weakRefCount == 0 && typeid(*obj) == typeid(CScriptObject);
}

// A recycled object of that kind or a new one, entered in the object table,
// in the allocation generation, flags 0x01.
CScriptObject* ScriptObject_New(int32_t slotCount, int32_t newVariableKind, int32_t objectKind);
// Takes the object out of the object table, the remembered sets and the mark
// stack and releases it: plain structs get their "dispose" method called
// first; plain objects of kinds 0, 2 and 4 go to their free list, the others
// are deleted (method objects directly, derived classes by their Release).
void ScriptObject_Free(CScriptObject* obj, bool keepMap);

// The slot count new plain structs get (from the game data's variable chunk;
// 2 when that gives 0).
int32_t ScriptObject_DefaultSlotCount();
void ScriptObject_SetDefaultSlotCount(int32_t count);

// ---- Per-kind free lists ----------------------------------------------------

// Head of the free list of an object kind (0 to 29); null when empty.
CScriptObject* ScriptObject_FreeListHead(int32_t kind);
// Pushes an object on the head of its kind's free list.
void ScriptObject_PushFree(CScriptObject* obj);
// Takes the head object off its kind's free list (null when empty); the
// object after it becomes the head. The caller deletes or reuses it.
CScriptObject* ScriptObject_TakeFree(int32_t kind);
// Number of objects waiting on a kind's free list.
int32_t ScriptObject_FreeListLength(int32_t kind);
// The collector worker's pending lists, spliced in front of the free lists on
// the main thread.
void ScriptObject_PushPending(CScriptObject* obj);
void ScriptObject_SplicePending();
// Deletes every object waiting on the free and pending lists (exit path).
void ScriptObject_DeleteFreeLists();

// ---- Plain structs and array helpers ----------------------------------------

// Makes the value's (new, kind 0) object a plain script struct: class "Object",
// the standard property hooks, the shared "___struct___" prototype.
void Struct_InitPlain(RValue* v);
// The shared "___struct___" prototype (built on first use by Struct_InitPlain);
// null before.
CScriptObject* Struct_SharedPrototype();

// result = a new array of count reals.
void Array_CreateReals(RValue* result, int32_t count, ...);
// Appends a copy of the value (owner pushed as write target around the copy).
void Array_Push(RefArray* array, const RValue* value);

// Deletes every object in the object table and on the free lists, forgets the
// shared struct prototype and resets the table (engine restarts and tests).
void ScriptObject_DeleteAll();
