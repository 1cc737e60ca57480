// Class prototypes built from tables of named properties.
//
// An engine class with script-visible fields (nine-slice data, sequences and
// their tracks, animation curves, layer effects, ...) describes them in a
// property table: one record per field {name, getter, setter}. Binding a
// wrapper object (CScriptObject::BindClass) makes it a struct with the
// standard property hooks and the class name, whose prototype is the class's
// one shared prototype: an object of kind 29 whose members are property
// objects, one per record, not enumerable, so enumerating a bound object
// shows only its own fields. The prototype is built on the first binding,
// kept in the class's own static cache pointer and entered in the game's
// object container, which keeps it alive. The cache must outlive the game:
// at game end every cache met is emptied (ClassBinding_ForgetPrototypes), so
// the next game builds its prototype afresh.
//
// Property routines have the compiled-code signature (self, other, result,
// argument count, argument pointers): the getter receives one argument, the
// element index as an int64 (-2147483648 for "no index"); the setter two,
// the value and then the index (see value/ref_array.h, Property_Create).
#pragma once

#include <cstdint>

#include "value/property_call.h"
#include "value/script_object.h"

struct ClassPropertyRecord {
  const char* name;  // static text
  CompiledRoutine getter;
  CompiledRoutine setter;
};

// The prototype of a class built from its table (what BindClass builds on
// the first binding): flag 0x01, the Object prototype as prototype, class
// name = prototypeName, object kind 29, the get-own-property hook only, one
// property object member (attributes 0) per record; entered in the object
// container. Records with a null name are passed over.
CScriptObject* ClassBinding_BuildPrototype(const char* prototypeName,
                                           const ClassPropertyRecord* records, int32_t count);

// The property object that a member read or store of `object` by member
// id reaches through the object's direct prototype: the object (no
// instance, without direct slots) holds no cell of that id itself, and its
// prototype's cell of that id is a property object (what a bound class's
// prototype holds for each record). The general read and store run that
// property's getter or setter with the object as self then; callers that
// resolve the member once take the same property. Null otherwise.
// ClassBinding_PrototypeProperty is the same for an object known to have no
// direct slots and no entry of that id in its own slot map (a caller that
// has just looked there).
inline RValue* ClassBinding_PrototypeProperty(const CScriptObject* object, int32_t id) {
  if (object->m_objectKind == OBJECT_KIND_INSTANCE) return nullptr;
  const CScriptObject* const proto = object->m_prototype;
  if (proto == nullptr || proto->m_slotMap == nullptr || proto->m_directSlots != nullptr) return nullptr;
  const auto* const entry = proto->m_slotMap->Find(id);
  if (entry == nullptr) return nullptr;
  RValue* const cell = entry->value;
  if ((cell->kind & KIND_MASK) != VALUE_OBJECT || cell->pObj == nullptr ||
      cell->pObj->m_objectKind != OBJECT_KIND_PROPERTY) {
    return nullptr;
  }
  return cell;
}
inline RValue* ClassBinding_MemberProperty(const CScriptObject* object, int32_t id) {
  if (object == nullptr || object->m_directSlots != nullptr) return nullptr;
  if (object->m_slotMap != nullptr && object->m_slotMap->Find(id) != nullptr) return nullptr;
  return ClassBinding_PrototypeProperty(object, id);
}

// The native forms of a class property (the record with these getter and
// setter), which the interpreter's member read and store of an object of
// objectKind take in place of the routines:
// - readReal: the number the getter gives (it gives a number whenever it
//   runs on an object of that kind without an index, reporting nothing and
//   running no code); null when there is none;
// - storeReal: what the setter does with a real without an index (it can
//   neither fail, report, touch the array index error, store a reference
//   nor run code then); null when there is none.
struct ClassPropertyNative {
  CompiledRoutine getter;
  CompiledRoutine setter;
  int32_t objectKind;
  double (*readReal)(CScriptObject* self);
  void (*storeReal)(CScriptObject* self, double value);
};

// Enters a table of native forms (static); a prototype built afterwards
// gives them to the property objects of the records they match. A table
// entered again is passed over.
void ClassBinding_AddNatives(const ClassPropertyNative* natives, int32_t count);

// The native forms a class property object (member_property's object) was
// given, or null.
inline const ClassPropertyNative* ClassBinding_PropertyNative(const CScriptObject* property) {
  const RValue* const slots = property->m_directSlots;
  if (slots == nullptr || property->m_slotCapacity <= kProperty_Native) return nullptr;
  const RValue& cell = slots[kProperty_Native];
  if ((cell.kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return static_cast<const ClassPropertyNative*>(cell.ptr);
}

// Empties every class prototype cache that BindClass has met (game end, with
// the Object prototype; the prototypes are left to the collector).
void ClassBinding_ForgetPrototypes();

// A prototype is being freed (the collector's sweep, ScriptObject_Free; the
// main thread): every class cache holding it is emptied, so the next binding
// builds a new prototype instead of handing out the freed object. A
// prototype built while no game container exists is held by nothing else.
void ClassBinding_PrototypeFreed(const CScriptObject* proto);
