// Helpers shared by the call instruction's files (not an interface).
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

class CScript;
class CScriptObject;

namespace vm {

// DoCallScript with the self the callee runs with: the frame saves the
// caller's self, then the context's self becomes `self`, so that the
// callee's static struct is linked to (and on return unlinked from) the
// object it really runs on.
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx,
                    CScriptObject* locals, CScriptObject* self);

// The loop's inline call.i of a script, for the common case: the callee has
// prepared bytecode with a valid entry, at most `argc` declared arguments
// (no padding), no static struct, and the stack has room for its frame and
// reserve; no trace line and no profiler sample are due. Then it does what
// CallScript does (with the context's self and a new locals struct when the
// callee has locals) and returns the frame address; return_pc is the
// caller's pc to come back to. Otherwise it returns null having changed
// nothing, and the call goes through the handler.
uint8_t* TryQuickScriptCall(CScript* script, int32_t argc, uint8_t* args, int32_t return_pc,
                            VMExecContext* ctx);

// call.v: the callee value on top, the self value below it, then the n
// arguments.
uint8_t* CallValue(int32_t argc, uint8_t* sp, VMExecContext* ctx);

// Releases n argument values at `args` and sets them undefined.
inline void ReleaseArguments(uint8_t* args, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* at = args + 16 * i;
    if (RValue_IsRefKind(Load_KindWord(at))) {
      RValue v = Load_Value(at);
      RValue_Free(&v);
    }
    Store_Undefined(at);
  }
}

// The arguments of a call that left through a script exception (a handler
// was found, or a native exception is on its way out): the loop never reads
// them again (a handler resumes above them), so their references are
// released here rather than lost. A handler that takes an argument over
// (@@throw@@) sets it undefined first.
inline void AbandonArguments(uint8_t* args, int32_t n) { ReleaseArguments(args, n); }

// Makes room for `bytes` more below sp (growing the stack block, which may
// move it); returns the moved sp. The caller recomputes its other pointers
// from their distances to the top of the block.
uint8_t* EnsureStackRoom(uint8_t* sp, int64_t bytes, VMExecContext* ctx);

// Runs a built-in handler with the interpreter's bookkeeping: the record as
// the running built-in and a null write target around the call. *result is
// set undefined first.
void RunBuiltin(const struct BuiltinFunction* record, RValue* result, CScriptObject* self,
                CScriptObject* other, int32_t argc, RValue* args);

}  // namespace vm
