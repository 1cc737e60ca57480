// Code_Execute, the global code table and static structs.
#include "vm/code_execute.h"

#include "core/memory_manager.h"
#include "value/error.h"
#include "value/object_prototype.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"

namespace {

// The compiled routine of an event-form code object: (self, other, code,
// result).
using EventRoutine = void (*)(CScriptObject* self, CScriptObject* other, CCode* code,
                              RValue* result);

struct CodeExecuteState {
  // Slots from 0 to count - 1 are registered and may hold null; those from count to capacity - 1
  // are null.
  CCode** table = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
CodeExecuteState g_exec;

// The body of the three entries, inlined into each so that a run takes one
// call to reach VM_Execute.
[[gnu::always_inline]] inline bool ExecuteCode(CScriptObject* self, CScriptObject* other, CCode* code,
                                               RValue* result) {
  // This test comes before the pending flag is cleared, so a disabled run changes nothing and
  // still reports true.
  if (!Code_ExecutionEnabled()) return true;
  // Cleared even for a null code object, so an earlier run's error is not taken for this one's.
  Error_SetPending(false);
  if (code == nullptr) return true;
  switch (code->m_kind) {
    case 1:
    case 2:
      if (code->m_native != nullptr) {
        void* const routine = code->m_native->routine;
        if (routine == nullptr) break;
        // The CCode constructor set m_entryOffset from the routine's name, and it decides which
        // signature the untyped pointer is cast to. A mismatch would call the routine with the
        // wrong arguments.
        if (code->m_entryOffset == 1) {
          reinterpret_cast<CompiledRoutine>(routine)(self, other, result, 0, nullptr);
        } else {
          reinterpret_cast<EventRoutine>(routine)(self, other, code, result);
        }
      } else if (code->m_buffer != nullptr && code->m_buffer->m_size > 0) {
        // Read once, so that begin and end stay paired even if recording is switched during the
        // run.
        const bool profiling = Profiler_IsRecording();
        if (profiling) Profiler_BeginSample(1, code->m_codeIndex);
        // The run is given the argument count and pointer in force at this moment, rather than
        // starting with none.
        VM_Execute(code, self, other, result, nullptr, VM_ArgumentCount(), VM_ArgumentPointer());
        if (profiling) Profiler_EndSample();
      }
      break;
    case 3:
      if (result != nullptr) RValue_Assign(result, &code->m_value);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

bool Code_Execute(CScriptObject* self, CScriptObject* other, CCode* code, RValue* result,
                  int32_t /*option*/) {
  return ExecuteCode(self, other, code, result);
}

bool Code_ExecuteReport(CScriptObject* self, CScriptObject* other, CCode* code, RValue* result,
                        int32_t /*option*/) {
  if (ExecuteCode(self, other, code, result)) return true;
  Error_Raise("%s", Error_LastCompileError());
  Error_SetPending(false);
  return false;
}

bool Code_ExecuteOrError(CScriptObject* self, CScriptObject* other, CCode* code,
                         RValue* result, int32_t /*option*/) {
  if (ExecuteCode(self, other, code, result)) return true;
  if (result != nullptr) RValue_SetString(result, "ERROR");
  return false;
}


// ---- Static structs ------------------------------------------------------------------

CScriptObject* CCode_GetStaticStruct(CCode* code) {
  if (code == nullptr) return nullptr;
  // Made on the first request and then kept, so later calls get the same struct.
  if (code->m_staticStruct == nullptr) code->m_staticStruct = Prototype_Create();
  return code->m_staticStruct;
}

const char* CCode_GetSourceText(const CCode* code) {
  return code != nullptr ? code->m_source : nullptr;
}

// ---- The global code table ----------------------------------------------------------

int32_t Code_Register(int32_t code_index) {
  if (g_exec.count == g_exec.capacity) {
    // Grows by half: 100, 150, 225. From 0 the formula gives 0, so the first block takes the
    // loaded data's code count; if that is no larger either, one slot is added.
    int32_t capacity = (g_exec.capacity * 3 + 1) / 2;
    if (capacity <= g_exec.capacity) capacity = CodeLoad_State().code_count;
    if (capacity <= g_exec.capacity) capacity = g_exec.capacity + 1;
    void* block =
        MemoryManager::Realloc(g_exec.table, sizeof(CCode*) * static_cast<size_t>(capacity));
    if (block == nullptr) return 0;
    g_exec.table = static_cast<CCode**>(block);
    for (int32_t i = g_exec.capacity; i < capacity; ++i) g_exec.table[i] = nullptr;
    g_exec.capacity = capacity;
  }
  const CodeLoadState& load = CodeLoad_State();
  CCode* code = nullptr;
  if (code_index != -1 && (load.bytecode_present || load.compiled_code)) {
    code = new CCode(code_index);
  }
  // An index of -1, or no loaded code, still uses up a slot, so slot numbers follow the order of
  // the calls.
  g_exec.table[g_exec.count] = code;
  return g_exec.count++;
}

// Null means either a slot out of range or a registered slot that holds no code object.
CCode* Code_Get(int32_t slot) {
  if (slot < 0 || slot >= g_exec.count) return nullptr;
  return g_exec.table[slot];
}

int32_t Code_TableCount() { return g_exec.count; }

void Code_TableReset() {
  // The table owns its objects: they must still be alive here, and each destructor also takes a
  // listed object off the list in code.cpp.
  for (int32_t i = 0; i < g_exec.count; ++i) delete g_exec.table[i];
  MemoryManager::Free(g_exec.table);
  g_exec.table = nullptr;
  g_exec.count = 0;
  g_exec.capacity = 0;
  Code_SetExecutionEnabled(true);
  vm::g_argument_relative = false;
}

// ---- argument_relative ---------------------------------------------------------------

namespace vm {
bool g_argument_relative = false;
}  // namespace vm
