// Slot and running-code helpers shared by the variable operations and the
// interpreter's push and pop handlers (the interpreter subsystem only).
#pragma once

#include <cstdint>

class CScriptObject;
struct RValue;

namespace vm {

// Ref type tag of an instance.
constexpr uint32_t kInstanceRefTag = 0x04000001u;

// An object's own slot for an id: the dense slot when the object has a slot
// array covering the id, else its slot-map cell (created when asked).
RValue* Variable_OwnSlot(CScriptObject* object, int32_t id, bool create);
bool Variable_IsInstance(const CScriptObject* object);
// The static struct of the code object the interpreter is running, or null.
CScriptObject* Variable_RunningStaticStruct();
// When the name of variable `id` names a script or built-in function, makes
// result a method value for it and returns true.
bool Variable_FunctionAsMethod(int32_t id, RValue* result);

// The global-mark bytes (for the saved form).
const uint8_t* Variable_Global_MarkBytes();
// Replaces the marks with `count` bytes; false when storage fails.
bool Variable_Global_SetMarks(const uint8_t* bytes, uint32_t count);

}  // namespace vm
