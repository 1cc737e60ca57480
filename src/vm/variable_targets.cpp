// Reads and writes addressed by a target: all instances (-3), an object index
// (0 .. 99999: its instances, those of its child objects and the queued ones)
// or an instance id (100000 and up); the reporting variants and the target
// names of error messages.
#include <cmath>
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"
#include "vm/instances.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"
#include "vm/variables.h"

namespace {

// Each entry point decides for itself which negative targets it takes: Variable_GetValue knows all
// three of these, Variable_GetFromTarget and the two writers know kTargetAll alone, and
// Variable_FindInstance knows none.
constexpr int32_t kTargetAll = -3;
constexpr int32_t kTargetNoone = -4;
constexpr int32_t kTargetGlobal = -5;
constexpr const char kUnknownObject[] = "<unknown_object>";

// Applied to instances met in a walk. Lookups by id go through IdQualifies instead, so the two
// routes can accept different instances.
bool Qualifies(const CScriptObject* instance) { return Instances_Qualifies(instance); }

// Instances looked up by id are refused when dead or about to be destroyed
// (deactivated ones can still be addressed by id).
bool IdQualifies(const CScriptObject* instance) {
  // Null is tested first so that the result of Instances_FindById can be passed straight in.
  return instance && (Instances_Describe(instance).state & kInstanceGone) == 0;
}

// The first qualifying instance of a walk, or null.
CScriptObject* FirstOf(InstanceWalk walk, int32_t object_index) {
  CScriptObject* found = nullptr;
  // A walk goes on while the callback returns true, so returning false at the first match ends it.
  // The walk's own result is ignored: a walk that could not run looks the same as one that found
  // nothing.
  Instances_Walk(walk, object_index, [&](CScriptObject* instance) {
    if (!Qualifies(instance)) return true;
    found = instance;
    return false;
  });
  return found;
}

CScriptObject* FirstActive() { return FirstOf(InstanceWalk::kRoomActive, -1); }

// The first qualifying instance of an object: its instance list (up to the
// first node without an instance), then the relink and activation queues.
CScriptObject* FirstOfObject(int32_t object_index) {
  // The order is a priority. A queue is consulted when the places before it gave no qualifying
  // instance, so a listed instance that does not qualify does not hide a queued one that does.
  for (InstanceWalk walk : {InstanceWalk::kObjectList, InstanceWalk::kRelinkQueue, InstanceWalk::kActivationQueue}) {
    if (CScriptObject* instance = FirstOf(walk, object_index)) return instance;
  }
  return nullptr;
}

// The name of an object for the messages that name a missing one.
const char* ObjectNameOrNull(int32_t object_index) {
  const char* name = Instances_ObjectName(object_index);
  return name ? name : "(null)";
}

// A target number from a value: int32 and ref their low word, a number
// truncated, int64 its low word, bool 0 or 1; any other kind through
// RValue_ToInt32 (which reports the kinds that have no integer).
int32_t TargetFromValue(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_INT32:
      return value->v32;
    case VALUE_REF:
    case VALUE_INT64:
      // The upper half is dropped before the sign is taken: 4294967301 becomes object index 5, and
      // 4294967293 becomes -3, all instances.
      return static_cast<int32_t>(static_cast<uint32_t>(value->v64));
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double d = value->val;
      // Casting NaN, an infinity or a number outside the range would be undefined behaviour.
      // INT32_MIN stands in because it matches no special target and falls into the negative
      // branches of the callers. Numbers in range truncate toward zero, so 2.9 gives 2 and -0.5
      // gives object 0.
      if (!std::isfinite(d) || d >= 2147483648.0 || d < -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    default:
      return RValue_ToInt32(value);
  }
}

// Lets Variable_ReadFromValue and Variable_SetFromValue turn away strings, arrays and undefined
// quietly. Variable_GetFromValue and Variable_SetDirectFromValue do not ask, so there such kinds
// reach RValue_ToInt32.
bool IsTargetKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_REF;
}

// A struct or null has no instance id, so the fallback keeps the target number as it was given.
int32_t IdOf(CScriptObject* object, int32_t fallback) {
  if (object && object->m_objectKind == OBJECT_KIND_INSTANCE) return Instances_Describe(object).id;
  return fallback;
}

// Words a failed read (the reporting variants).
void ReportFailedRead(int32_t target, int32_t id, int32_t array_index) {
  // The words come from state the failed read left behind, so this has to run straight after that
  // read, before another variable access changes it. An array index error takes precedence over a
  // missing instance, and the general message is the last resort.
  const ArrayState& arrays = Array_State();
  if (arrays.indexError) {
    Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", arrays.indexErrorIndex,
                arrays.indexErrorLength, target, id, id, array_index);
  } else if (Variable_GetNoInstance()) {
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                Instances_ObjectNameOrUndefined(target));
  } else {
    int32_t shown = target;
    // Affects the message alone: -1 is shown as the id of the running self when that is an
    // instance. The read is not tried again.
    if (target == -1) {
      const VMExecContext* context = VM_CurrentContext();
      shown = IdOf(context ? VM_Self(context) : nullptr, -1);
    }
    Error_Raise("Variable Get %d (%d, %d)", shown, id, array_index);
  }
}

}  // namespace

// Reads from one instance, the first that qualifies, even if the object has several;
// Variable_SetOnTarget writes to all of them. The no-instance flag is raised here but not lowered,
// which is left to Variable_GetFromTarget.
bool Variable_GetFromObject(int32_t object_index, int32_t id, int32_t array_index, RValue* result,
                            bool for_write, bool grow) {
  CScriptObject* instance = FirstOfObject(object_index);
  if (!instance) {
    Variable_SetNoInstance(true);
    return false;
  }
  return Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
}

// Having no instance counts as success: the result keeps what the caller put there and the
// no-instance flag is not raised. Through this, Variable_GetValue reports no error for an object
// without instances.
bool Variable_GetFromObjectOrTrue(int32_t object_index, int32_t id, int32_t array_index,
                                  RValue* result, bool for_write, bool grow) {
  CScriptObject* instance = FirstOfObject(object_index);
  if (!instance) return true;
  return Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
}

bool Variable_GetFromInstanceID(int32_t instance_id, int32_t id, int32_t array_index,
                                RValue* result, bool for_write, bool grow) {
  CScriptObject* instance = Instances_FindById(instance_id);
  // An unknown id and an instance that is gone are treated alike, as no instance.
  if (!IdQualifies(instance)) {
    Variable_SetNoInstance(true);
    return false;
  }
  return Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
}

bool Variable_GetFromInstanceIDOrTrue(int32_t instance_id, int32_t id, int32_t array_index,
                                      RValue* result, bool for_write, bool grow) {
  CScriptObject* instance = Instances_FindById(instance_id);
  // As in Variable_GetFromObjectOrTrue, the result is left untouched when there is nothing to read
  // from.
  if (!IdQualifies(instance)) return true;
  return Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
}

bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t array_index, RValue* result,
                            bool for_write, bool grow) {
  // Lowered first, so that a flag left by an earlier read cannot choose the wrong words if this
  // one fails for another reason.
  Variable_SetNoInstance(false);
  if (target == kTargetAll) {
    CScriptObject* instance = FirstActive();
    if (!instance) {
      Variable_SetNoInstance(true);
      return false;
    }
    return Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
  }
  if (target >= VARIABLE_ID_NAMED_BASE) {
    return Variable_GetFromInstanceID(target, id, array_index, result, for_write, grow);
  }
  if (target >= 0) return Variable_GetFromObject(target, id, array_index, result, for_write, grow);
  // Self (-1), other (-2), noone and global all end here as a missing instance. Callers that want
  // self or other must replace them with an instance id beforehand, as Variable_ReadFromValue
  // does.
  Variable_SetNoInstance(true);
  return false;
}

bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t array_index, RValue* value) {
  if (target == kTargetAll) {
    bool result = false;
    bool written = false;
    // The callback returns true in both cases so that the write reaches every qualifying instance.
    // With several, the result is that of the last write: true followed by false gives false.
    const bool room = Instances_Walk(InstanceWalk::kRoomActive, -1, [&](CScriptObject* i) {
      if (!Qualifies(i)) return true;
      result = Variable_SetByIndex(i, id, array_index, value);
      written = true;
      return true;
    });
    // A walk that could not run returns false quietly; one that ran without finding a qualifying
    // instance raises the error.
    if (!room) return false;
    if (!written) Error_Raise("Unable to find any instance for object index '%d'", target);
    return result;
  }
  if (target >= VARIABLE_ID_NAMED_BASE) {
    CScriptObject* instance = Instances_FindById(target);
    if (!instance) {
      Error_Raise("Unable to find any instance for object index '%d'", target);
      return false;
    }
    // An id that names nothing raised an error above, while an instance that is gone just refuses
    // the write.
    if (!IdQualifies(instance)) return false;
    return Variable_SetByIndex(instance, id, array_index, value);
  }
  if (target < 0) return false;

  bool result = false;
  bool written_from_list = false;
  // Set before the qualifying test, unlike written_from_list. If an object's one instance sits in
  // a queue and does not qualify, the call returns false without an error; if it sits in the
  // object list instead, the error is raised.
  bool queued_belongs = false;
  Instances_Walk(InstanceWalk::kObjectList, target, [&](CScriptObject* instance) {
    if (!Qualifies(instance)) return true;
    result = Variable_SetByIndex(instance, id, array_index, value);
    written_from_list = true;
    return true;
  });
  for (InstanceWalk queue : {InstanceWalk::kRelinkQueue, InstanceWalk::kActivationQueue}) {
    Instances_Walk(queue, target, [&](CScriptObject* instance) {
      queued_belongs = true;
      if (!Qualifies(instance)) return true;
      result = Variable_SetByIndex(instance, id, array_index, value);
      return true;
    });
  }
  if (!written_from_list && !queued_belongs) {
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                ObjectNameOrNull(target));
  }
  return result;
}

// Stores into the object's own slot, creating it if absent. Built-in setters, the rollback guard
// and properties on the prototype, all part of Variable_SetByIndex, are not involved. The result
// says whether the target number was of a usable form, not whether anything was written.
bool Variable_SetDirect(int32_t target, int32_t id, int32_t array_index, RValue* value) {
  auto write = [&](CScriptObject* object) {
    // Open across both the creation of the slot and the store into it, as in Variable_SetByIndex.
    WriteTargetScope write_target(object);
    if (RValue* slot = vm::Variable_OwnSlot(object, id, true)) {
      RValue_SetElement(slot, value, object, array_index);
    }
  };
  auto write_qualifying = [&](CScriptObject* instance) {
    if (Qualifies(instance)) write(instance);
    return true;
  };
  if (target == kTargetAll) {
    Instances_Walk(InstanceWalk::kRoomActive, -1, write_qualifying);
    return true;
  }
  if (target >= VARIABLE_ID_NAMED_BASE) {
    CScriptObject* instance = Instances_FindById(target);
    if (IdQualifies(instance)) write(instance);
    return true;
  }
  if (target < 0) return false;
  Instances_Walk(InstanceWalk::kObjectList, target, write_qualifying);
  Instances_Walk(InstanceWalk::kRelinkQueue, target, write_qualifying);
  return true;
}

CInstance* Variable_FindInstance(int32_t target) {
  CScriptObject* instance = nullptr;
  if (target >= VARIABLE_ID_NAMED_BASE) {
    instance = Instances_FindById(target);
    if (!IdQualifies(instance)) instance = nullptr;
  } else if (target >= 0) {
    instance = FirstOfObject(target);
  }
  // Negative targets, -3 included, were not looked up and so raise this error too.
  if (!instance) {
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                ObjectNameOrNull(target));
  }
  // Instances are script objects at offset zero (single inheritance), as the
  // built-in rows take them.
  return Variable_BuiltIn_Self(instance);
}

bool Variable_GetValue(int32_t target, int32_t id, int32_t array_index, RValue* result,
                       bool for_write, bool grow) {
  bool ok = false;
  if (target >= VARIABLE_ID_NAMED_BASE) {
    ok = Variable_GetFromInstanceIDOrTrue(target, id, array_index, result, for_write, grow);
  } else if (target >= 0) {
    ok = Variable_GetFromObjectOrTrue(target, id, array_index, result, for_write, grow);
  } else if (target == kTargetGlobal) {
    ok = Variable_GetByIndex(Value_GlobalObject(), id, array_index, result, for_write, grow);
  } else if (target == kTargetNoone) {
    // Reading from noone succeeds and gives undefined, so no error follows.
    RValue_SetUndefined(result);
    ok = true;
  } else if (target == kTargetAll) {
    CScriptObject* instance = FirstActive();
    if (instance) {
      ok = Variable_GetByIndex(instance, id, array_index, result, for_write, grow);
    } else {
      // Raised so that ReportFailedRead picks the missing-instance words instead of the general
      // ones.
      Variable_SetNoInstance(true);
    }
  }
  if (!ok) ReportFailedRead(target, id, array_index);
  return ok;
}

bool Variable_GetFromValue(RValue* target, int32_t id, int32_t array_index, RValue* result,
                           bool for_write, bool grow) {
  if (!target) return false;
  if (RValue_GetKind(target) == VALUE_OBJECT) {
    CScriptObject* object = target->pObj;
    const bool ok = Variable_GetByIndex(object, id, array_index, result, for_write, grow);
    if (!ok) {
      const ArrayState& arrays = Array_State();
      if (arrays.indexError) {
        // An object value has no target number, so -1 fills its place in the messages.
        Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", arrays.indexErrorIndex,
                    arrays.indexErrorLength, -1, id, id, array_index);
      } else if (Variable_GetNoInstance()) {
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", -1,
                    Instances_ObjectNameOrUndefined(-1));
      } else {
        Error_Raise("Unable to get variable %s from object %p\n", Variable_GetName(id),
                    static_cast<void*>(object));
      }
    }
    return ok;
  }
  // Self and other are not translated on this path: a value of -1 reaches Variable_GetValue as it
  // is and fails there.
  return Variable_GetValue(TargetFromValue(target), id, array_index, result, for_write, grow);
}

void Variable_ReadFromValue(RValue* target, int32_t id, int32_t array_index, RValue* result,
                            CScriptObject* self, CScriptObject* other) {
  if (!target) return;
  const uint32_t kind = RValue_GetKind(target);
  if (kind == VALUE_OBJECT) {
    // The outcome is dropped on purpose of the flow here: a variable the object lacks comes back
    // as unset, with no error raised.
    Variable_GetByIndex(target->pObj, id, array_index, result, false, false);
    return;
  }
  if (!IsTargetKind(kind)) {
    RValue_SetUnset(result);
    return;
  }
  int32_t number = TargetFromValue(target);
  // With a self whose id is 100012, target -1 becomes 100012 and takes the instance id route. A
  // struct or null self leaves -1, which Variable_GetFromTarget rejects as no instance.
  if (number == -1) number = IdOf(self, -1);
  else if (number == -2) number = IdOf(other, -2);
  if (!Variable_GetFromTarget(number, id, array_index, result, false, false)) {
    ReportFailedRead(number, id, array_index);
  }
}

bool Variable_SetFromValue(RValue* target, int32_t id, int32_t array_index, RValue* value) {
  if (!target) return false;
  const uint32_t kind = RValue_GetKind(target);
  if (kind == VALUE_OBJECT) return Variable_SetByIndex(target->pObj, id, array_index, value);
  if (IsTargetKind(kind)) return Variable_SetOnTarget(TargetFromValue(target), id, array_index, value);
  return false;
}

bool Variable_SetDirectFromValue(RValue* target, int32_t id, int32_t array_index, RValue* value) {
  if (!target) return false;
  if (RValue_GetKind(target) == VALUE_OBJECT) {
    // Object values take the full write, with guard, built-in setters and prototype properties;
    // numeric targets take the direct one.
    return Variable_SetByIndex(target->pObj, id, array_index, value);
  }
  return Variable_SetDirect(TargetFromValue(target), id, array_index, value);
}

const char* Variable_GetTargetName(CScriptObject* self, CScriptObject* other, int32_t target) {
  InstanceIterator it;
  // The iterator is given self and other, so it can resolve targets relative to them. The first
  // object it yields supplies the name for the whole target.
  InstanceIterator_Init(&it, target, self, other, false);
  CScriptObject* object = InstanceIterator_Current(&it);
  if (!object) {
    Variable_SetNoInstance(true);
    return kUnknownObject;
  }
  switch (object->m_objectKind) {
    case OBJECT_KIND_INSTANCE: {
      const char* name = Instances_Describe(object).object_name;
      if (!name) {
        Variable_SetNoInstance(true);
        return kUnknownObject;
      }
      return name;
    }
    case OBJECT_KIND_ACCESSOR:
      return "accessor";
    case OBJECT_KIND_METHOD:
      return "function";
    default:
      break;
  }
  // The text returned from here on is borrowed from the object, possibly from its middle, so
  // callers must not free it.
  const char* name = object->m_className;
  if (!name) {
    Variable_SetNoInstance(true);
    return kUnknownObject;
  }
  static constexpr char kScriptPrefix[] = "zav_Script_";
  // The prefix goes first because the struct test looks at the start of what remains:
  // "zav_Script____struct___7" becomes "___struct___7" and is then reported as "struct", while
  // "zav_Script_Enemy" becomes "Enemy".
  if (std::strncmp(name, kScriptPrefix, sizeof(kScriptPrefix) - 1) == 0) name += sizeof(kScriptPrefix) - 1;
  if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
  return name;
}
