// Variables: the reads and writes of object slots, global variables and
// targeted instances, with the built-in, prototype and static-struct rules, the
// rollback write guard, the global marks and the saved form of the globals.
//
// Ids follow variable_names.h. A small id means a built-in variable when it
// addresses an instance and a declared global when it addresses the global
// object; the scope of the access decides which.
//
// Targets: -3 all instances, 0 .. 99999 an object index, 100000 and up an
// instance id; self, other, global and the other scopes are resolved by the
// interpreter itself. The array index is VARIABLE_NO_INDEX when the access
// has none. `for_write` prepares the element for a following write (a missing
// variable becomes an array), `grow` lets the write extend the array.
//
// Main thread only; the module state lives in variables.cpp.
#pragma once

#include <cstdint>

#include "vm/builtin_variables.h"
#include "vm/variable_names.h"

class CInstance;
class CScriptObject;
class ConsoleBase;
class IBuffer;
struct RValue;

// ---- Module state ------------------------------------------------------------

// The global object (holds the global variables) and the declared global
// variable count; both set by the game loader.
CScriptObject* Variable_GetGlobalObject();
void Variable_SetGlobalObject(CScriptObject* global_object);
int32_t Variable_GetGlobalCount();
void Variable_SetGlobalCount(int32_t count);

// The object whose slot an element access works on (null: the global object).
CScriptObject* Variable_GetCurrentContainer();
void Variable_SetCurrentContainer(CScriptObject* container);

// Set when a targeted access found no instance.
namespace vm {
// The flag itself; owned by variables.cpp (set on every argument push).
extern bool g_no_instance;
}  // namespace vm
inline bool Variable_GetNoInstance() { return vm::g_no_instance; }
inline void Variable_SetNoInstance(bool set) { vm::g_no_instance = set; }

// Empties the module state: no global object, global count 0, no container,
// flag clear, marks empty. The objects themselves belong to the collector.
void Variable_ResetState();

// One call for tests: frees and re-creates the name tables (so runtime errors
// throw instead of ending the game), rebuilds the built-in table, resets the
// module state and sizes the global marks.
void Variable_ResetForTests(int32_t global_count = 0, int32_t named_count = 0);

// ---- Object variables ------------------------------------------------------

bool Variable_GetByIndex(CScriptObject* object, int32_t id, int32_t array_index, RValue* result,
                         bool for_write = false, bool grow = false);
bool Variable_SetByIndex(CScriptObject* object, int32_t id, int32_t array_index, RValue* value);

// ---- Global variables --------------------------------------------------------

bool Variable_Global_Get(int32_t id, int32_t array_index, RValue* result, bool for_write = false,
                         bool grow = false);
void Variable_Global_Set(int32_t id, int32_t array_index, RValue* value);
// The global marks become 10000 zero bytes.
void Variable_Global_Init();
// 1 when named variable `id` lives in the global object, else 0.
int32_t Variable_Global_IsMarked(int32_t id);
void Variable_Global_Mark(int32_t id);
// Length of the global-mark array (bytes).
int32_t Variable_Global_MarkCount();
void Variable_Global_ClearMarks();
bool Variable_Global_Delete(int32_t id, int32_t array_index);
void Variable_Global_SetInChain(int32_t id, int32_t array_index, RValue* value);

// Saved form: count, the slots 0 .. count - 1, the marks.
void Variable_Global_Save(IBuffer* buffer);
bool Variable_Global_Load(IBuffer* buffer);

// ---- Targeted access -------------------------------------------------------

bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t array_index, RValue* result,
                            bool for_write = false, bool grow = false);
bool Variable_GetFromObject(int32_t object_index, int32_t id, int32_t array_index, RValue* result,
                            bool for_write = false, bool grow = false);
bool Variable_GetFromObjectOrTrue(int32_t object_index, int32_t id, int32_t array_index,
                                  RValue* result, bool for_write = false, bool grow = false);
bool Variable_GetFromInstanceID(int32_t instance_id, int32_t id, int32_t array_index,
                                RValue* result, bool for_write = false, bool grow = false);
bool Variable_GetFromInstanceIDOrTrue(int32_t instance_id, int32_t id, int32_t array_index,
                                      RValue* result, bool for_write = false, bool grow = false);
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t array_index, RValue* value);
bool Variable_SetDirect(int32_t target, int32_t id, int32_t array_index, RValue* value);
CInstance* Variable_FindInstance(int32_t target);

// Reporting variants: a failed read raises the runtime error.
bool Variable_GetValue(int32_t target, int32_t id, int32_t array_index, RValue* result,
                       bool for_write = false, bool grow = false);
bool Variable_GetFromValue(RValue* target, int32_t id, int32_t array_index, RValue* result,
                           bool for_write = false, bool grow = false);
void Variable_ReadFromValue(RValue* target, int32_t id, int32_t array_index, RValue* result,
                            CScriptObject* self, CScriptObject* other);
bool Variable_SetFromValue(RValue* target, int32_t id, int32_t array_index, RValue* value);
bool Variable_SetDirectFromValue(RValue* target, int32_t id, int32_t array_index, RValue* value);

// The name of what a target designates, for error messages.
const char* Variable_GetTargetName(CScriptObject* self, CScriptObject* other, int32_t target);

// ---- Debugging ---------------------------------------------------------------

void RValue_PrintDebug(ConsoleBase* console, const RValue* value);
