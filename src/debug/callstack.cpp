// debug_get_callstack (see callstack.h).
#include "debug/callstack.h"

#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/debug_support_lines.h"
#include "vm/interpreter.h"

namespace {

// "name:line" of an instruction offset of a code: the name is the file name
// the source gives for the line ("#line"), else the code's own name.
std::string FrameText(const CodeLineTable* table, const char* source, int32_t offset,
                      const char* fallback_name) {
  int32_t line = -1;
  char* file_name = nullptr;
  if (table != nullptr) {
    CodeLinePair pair{};
    const bool has_pair = Code_FindLinePair(table, offset, &pair);
    // With no matching pair a null goes in, and file_name stays null unless this call sets it.
    line = Code_FindSourceLine(has_pair ? &pair : nullptr, source, &file_name);
  }
  std::string text = file_name != nullptr ? file_name : (fallback_name != nullptr ? fallback_name : "");
  // text holds its own copy by now; freeing file_name any earlier would have the string built from
  // released memory.
  MemoryManager::Free(file_name);
  text += ':';
  text += std::to_string(line);
  return text;
}

}  // namespace

std::vector<std::string> Debug_CallstackFrames(int32_t max_depth) {
  std::vector<std::string> frames;
  if (max_depth <= 0) return frames;
  const size_t limit = static_cast<size_t>(max_depth);
  // Both loops test the same limit, so max_depth bounds the total over all contexts, not the
  // frames of each one.
  for (VMExecContext* ctx = VM_CurrentContext(); ctx != nullptr && frames.size() < limit;
       ctx = ctx->outer) {
    // The running code has no return address to go by, so its line comes from the context's
    // current offset.
    frames.push_back(FrameText(VM_LineTable(ctx), VM_CodeSource(ctx), ctx->current_offset, VM_CodeName(ctx)));
    const uint8_t* at = ctx->frame;
    // Each call frame yields the code that called it: a call_depth of 2 adds up to two texts after
    // that of the running code.
    for (int32_t i = 0; i < ctx->call_depth && at != nullptr && frames.size() < limit; ++i) {
      const VMCallFrame frame = VM_ReadFrame(at);
      const uint8_t* const caller_at = VM_CallerFrame(at, frame);
      const CCode* const caller_code = caller_at != nullptr ? VM_FRAME_GET(caller_at, code) : nullptr;
      // Ends the walk of this context only; the outer loop still goes on to the next one.
      if (caller_code == nullptr) break;
      // The caller's pc is past the call: its line is that of the call.
      const int32_t return_pc = VM_FrameReturnPc(frame);
      // One byte back falls before the return point: a return pc of 24 looks up offset 23. A
      // return pc of 0 stays 0 instead of becoming -1.
      const int32_t call_offset = return_pc > 0 ? return_pc - 1 : 0;
      frames.push_back(
          FrameText(caller_code->m_lineTable, caller_code->m_source, call_offset, caller_code->m_name));
      at = caller_at;
    }
  }
  return frames;
}

void F_DebugGetCallstack(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                         RValue* args) {
  const int32_t depth = argc >= 1 && args != nullptr ? ZZGetInt32(args, 0) : kCallstackDefaultDepth;
  const std::vector<std::string> frames = Debug_CallstackFrames(depth);

  RefArray* array = Array_Create();
  // The extra element holds the closing 0: three frames make four elements, and no frames still
  // make one.
  if (array == nullptr || !Array_Resize(array, static_cast<int32_t>(frames.size()) + 1)) return;
  for (size_t i = 0; i < frames.size(); ++i) RValue_SetString(&array->pElements[i], frames[i].c_str());
  RValue_SetReal(&array->pElements[frames.size()], 0.0);
  RValue_SetArray(result, array);
}
