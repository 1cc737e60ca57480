// The built-in variable table: x, image_index, room, score, fps ... are not
// slots but a getter and an optional setter registered under the variable's
// name. A built-in variable's id is its row number.
//
// Rows 0 .. instance count - 1 belong to an instance and are reached through
// the object variable operations (variables.h) when the object addressed is an
// instance; the rows from the instance built-in count on are engine-wide and
// are reached by the interpreter's built-in scope and built-in push.
//
// Calling convention of every getter and setter:
// - `self` is the instance the access addresses; engine-wide rows get the
//   running self instance or null and never use it.
// - `array_index` is the script's index, or VARIABLE_NO_INDEX (0x80000000).
// - A getter writes the whole result (kind and payload). The result arrives
//   holding nothing that needs releasing, unless the getter says it releases
//   it first. A setter reads the value and never holds on to it.
// - The result is true on success; the variable access passes it on.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CInstance;
class CScriptObject;

using BuiltInGetter = bool (*)(CInstance* self, int32_t array_index, RValue* result);
using BuiltInSetter = bool (*)(CInstance* self, int32_t array_index, RValue* value);
// The store of a real into an instance row, for an instance known to be one
// and no array index: what the row's setter does with that real, when it
// neither fails nor reports nor runs code for any real.
using BuiltInRealSetter = void (*)(CInstance* instance, double value);
// The read of a row that acts on no instance and always gives a real, as
// its getter gives it, where the getter neither fails, reports nor runs code.
using BuiltInRealGetter = double (*)();
// The number of an engine-wide row that is an int field of the object a
// global pointer holds (room_width: the running room's width), or a fixed
// number while that pointer is null: where to find it, so that the
// interpreter reads it without a call. `pointer_at` is the global pointer's
// address (null: the row has no such read).
struct BuiltInIntFieldRead {
  const void* pointer_at = nullptr;
  int32_t offset = 0;   // the int's byte offset in the object
  double absent = 0;    // the number while the pointer is null
};

// The array index of an access that gave none.
constexpr int32_t VARIABLE_NO_INDEX = ARRAY_INDEX_NONE;

// The table never holds more rows than this.
constexpr int32_t BUILTIN_VARIABLE_MAX = 500;

struct BuiltInVariable {
  char* name = nullptr;           // a copy of the registered name, freed with the rows
  BuiltInGetter getter = nullptr;
  BuiltInSetter setter = nullptr;
  bool settable = false;          // true exactly when a setter was registered
  // An instance row whose getter only widens a float field of the instance:
  // the field's byte offset in CInstance, so that the interpreter's member
  // read can widen it in place; -1 for every other row.
  int32_t float_field = -1;
  // An instance row whose setter, given a real without an index, stores it
  // and can neither fail, report, touch the array index error nor run code:
  // that store alone, so that the interpreter's member store can hand it the
  // number in place of the setter; null for every other row.
  BuiltInRealSetter real_setter = nullptr;
  // An engine-wide row whose getter only reads a number (room_width ...):
  // that read, so that the interpreter can take the number without the
  // getter's result and report handling; null for every other row.
  BuiltInRealGetter real_getter = nullptr;
  // A row with a real_getter whose number is such a field (the getter's read
  // spelled out); pointer_at null for every other row.
  BuiltInIntFieldRead int_field;
};

namespace vm {

// The table's state; owned by builtin_variables.cpp. The rows are a flat
// array so that an id indexes it directly.
struct BuiltInVariableTable {
  BuiltInVariable rows[BUILTIN_VARIABLE_MAX];
  int32_t count = 0;           // 0 .. BUILTIN_VARIABLE_MAX
  int32_t instance_count = 0;  // rows below this act on instances only
  // The rows argument0 .. argument15 as the interpreter's fast argument
  // reads find them: the id of argument0's row (instance_count + 2) and a bit
  // for each n whose row exists with its own getter (kArgumentGetters[n]).
  // Every change of the rows or of instance_count brings them up to date.
  int32_t argument_base = 2;
  uint32_t argument_rows = 0;
  // Moves (never to 0) on every change of a row, of the count or of
  // instance_count, so that what the interpreter took from the rows once
  // (its prepared member runs) is taken again after a change.
  uint32_t epoch = 1;
};
extern BuiltInVariableTable g_builtin_variables;

}  // namespace vm

// The rows come from the subsystems that own them (instances, rooms, input,
// display ...); the engine installs the two registration entries at start-up
// (engine/builtin_variable_rows.h). Without them the table has no rows.
struct BuiltInVariableRegistrars {
  void (*instance_rows)();
  void (*global_rows)();
};
// Installs the entries (copied; null: none).
void Variable_BuiltIn_SetRegistrars(const BuiltInVariableRegistrars* registrars);

// Creates the name map, clears all rows, registers the instance rows, records
// the instance built-in count and registers the engine-wide rows.
void Variable_BuiltIn_Init();
// Frees every row's name, clears the rows, sets the count to 0 and empties the
// global marks. The name map and the instance built-in count are left alone.
void Variable_BuiltIn_Free();
// Test helper: Free, then also empties the name map and zeroes the instance
// built-in count, so a test can register rows of its own on an empty table.
void Variable_BuiltIn_Reset();

// Appends a row. At BUILTIN_VARIABLE_MAX rows it shows "INTERNAL ERROR: Adding
// too many variables" in the message box and adds nothing. `name` must live as
// long as the program (the name map keys on it; the row keeps its own copy).
void Variable_BuiltIn_Add(const char* name, BuiltInGetter getter, BuiltInSetter setter);

// Marks row `id` as the widening read of the float field at `offset` in an
// instance (BuiltInVariable::float_field); nothing for an id that is no row.
void Variable_BuiltIn_SetFloatField(int32_t id, int32_t offset);
// Gives row `id` its store of a real (BuiltInVariable::real_setter); nothing
// for an id that is no row or a row without a setter.
void Variable_BuiltIn_SetRealSetter(int32_t id, BuiltInRealSetter setter);
// Gives row `id` its read of a real (BuiltInVariable::real_getter), without
// a spelled-out form; nothing for an id that is no engine-wide row.
void Variable_BuiltIn_SetRealGetter(int32_t id, BuiltInRealGetter getter);
// Gives row `id`, which has a read of a real, the spelled-out form of that
// read (BuiltInVariable::int_field); nothing for an id that is no engine-wide
// row with a read of a real.
void Variable_BuiltIn_SetIntFieldRead(int32_t id, const BuiltInIntFieldRead& read);

// Row number of a name, or -1 (matches on the 31-bit name hash).
int32_t Variable_BuiltIn_Find(const char* name);
// A row's name, or "<unknown built-in variable>".
const char* Variable_BuiltIn_GetName(int32_t id);
// Writes every row's name to "vnames.txt" in the current directory, one a
// line, a read-only row followed by "*". Nothing when the file cannot open.
void Variable_BuiltIn_WriteNames();
// As Variable_BuiltIn_WriteNames, to any path (tests). False when it cannot open.
bool Variable_BuiltIn_WriteNamesTo(const char* path);

// Records the current row count as the instance built-in count (done by
// Variable_BuiltIn_Init between the instance and the engine-wide rows).
void Variable_BuiltIn_MarkInstanceCount();

inline int32_t Variable_BuiltIn_Count() { return vm::g_builtin_variables.count; }
inline int32_t Variable_BuiltIn_InstanceCount() { return vm::g_builtin_variables.instance_count; }
inline uint32_t Variable_BuiltIn_Epoch() {
  return __atomic_load_n(&vm::g_builtin_variables.epoch, __ATOMIC_RELAXED);
}
// The row of an id, or null when the id is not a row.
inline const BuiltInVariable* Variable_BuiltIn_Row(int32_t id) {
  if (id < 0 || id >= vm::g_builtin_variables.count) return nullptr;
  return &vm::g_builtin_variables.rows[id];
}
// Ids the interpreter derives from the instance built-in count.
inline int32_t Variable_BuiltIn_ArgumentId() { return Variable_BuiltIn_InstanceCount() + 1; }
inline int32_t Variable_BuiltIn_ArgumentNId(int32_t n) { return Variable_BuiltIn_InstanceCount() + 2 + n; }
namespace vm {
// The getters of the rows argument0 .. argument15 (builtin_vars_global_args.cpp):
// the interpreter's fast argument reads check a row against them.
extern const BuiltInGetter kArgumentGetters[16];
}  // namespace vm

// The instance argument a row receives for the object an access addresses.
// Rows may be reached with any object as self (a method bound to a struct):
// each row checks the object's kind before it touches instance fields, so the
// pointer is passed on unchecked.
inline CInstance* Variable_BuiltIn_Self(CScriptObject* object) { return reinterpret_cast<CInstance*>(object); }

// Call a row's getter or setter for any id from 0 to 9999, without the
// instance test. The getter form first makes the result unset; ids above 9999,
// ids that are no row, and a row without setter give false.
// The object is handed to the routine as its instance argument.
bool Variable_BuiltIn_GetDirect(CScriptObject* object, int32_t id, int32_t array_index, RValue* result);
bool Variable_BuiltIn_SetDirect(CScriptObject* object, int32_t id, int32_t array_index, RValue* value);
