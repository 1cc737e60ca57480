// The full text of a runtime error: the headline of what was running, the
// event names, the call-stack lines of the interpreter contexts, and the
// report that throws it as the script exception or aborts.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/text_capture_console.h"
#include "value/value_links.h"
#include "vm/debug_support_lines.h"
#include "vm/error_report_hooks.h"
#include "vm/interpreter.h"
#include "vm/variable_names.h"

namespace {

// Builds the text of a runtime error and raises it. Error_ShowRuntime finds the line of the
// current context, collects the call stack with Error_BuildStackLines, puts the headline of
// Error_BuildHeadline on top and then throws a script exception or aborts. Names of events,
// objects and rooms come through g_hooks, whose slots are never null because missing entries fall
// back to kDefaults. The stack has to be built before the headline, since walking it can change
// the action number the headline prints.
constexpr size_t kEventNameSize = 512;

// ---- The hook record ----------------------------------------------------------

ErrorReportEvent NoEvent() { return {}; }
ErrorReportShader NoShader() { return {}; }
const char* NoName(int32_t) { return "<undefined>"; }

constexpr ErrorReportHooks kDefaults{
    .current_event = NoEvent,
    .current_shader = NoShader,
    .object_name = NoName,
    .room_name = NoName,
    .timeline_name = NoName,
    .key_name = NoName,
    .mouse_event_name = NoName,
    .other_event_name = NoName,
    .async_event_name = NoName,
};
ErrorReportHooks g_hooks = kDefaults;

// Keeps each slot callable, so the report code can call hooks without testing them.
template <typename F>
void Take(F* slot, F given, F fallback) {
  *slot = given != nullptr ? given : fallback;
}

// The trailing decimal number of a "zav_Object..." code name; false for
// other names or a name without trailing digits.
bool ObjectActionNumber(const char* name, int32_t* number) {
  // On a false result *number is left as it was, so callers can pass in a number that is already a
  // usable default.
  if (name == nullptr || std::strncmp(name, "zav_Object", 10) != 0) return false;
  const char* end = name + std::strlen(name);
  const char* digits = end;
  while (digits > name && std::isdigit(static_cast<unsigned char>(digits[-1])) != 0) --digits;
  if (digits == end) return false;
  int64_t value = 0;
  // "zav_ObjectDoor_12" gives 12. Reading stops after nine significant digits, which keeps the
  // value within 32 bits.
  for (const char* p = digits; p < end && value < 100000000; ++p) value = value * 10 + (*p - '0');
  *number = static_cast<int32_t>(value);
  return true;
}

// The caller owns the copy and frees it with MemoryManager::Free. It is null when memory runs out.
char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// The line of an instruction offset in a code's line table, with the code
// name the source gives for it (a new text or null).
int32_t LineOf(const CodeLineTable* table, const char* source, int32_t offset, char** name,
               CodeLinePair* pair, bool* has_pair) {
  *has_pair = Code_FindLinePair(table, offset, pair);
  // Without a pair the lookup gets null, which sets *name to null and returns -1, so both outputs
  // are defined either way.
  return Code_FindSourceLine(*has_pair ? pair : nullptr, source, name);
}

}  // namespace

void ErrorReport_InstallHooks(const ErrorReportHooks* hooks) {
  // A null record counts as one with all entries null, so it restores every default. Entries left
  // null also go back to the default and do not keep the hook installed earlier.
  const ErrorReportHooks given = hooks != nullptr ? *hooks : ErrorReportHooks{};
  Take(&g_hooks.current_event, given.current_event, kDefaults.current_event);
  Take(&g_hooks.current_shader, given.current_shader, kDefaults.current_shader);
  Take(&g_hooks.object_name, given.object_name, kDefaults.object_name);
  Take(&g_hooks.room_name, given.room_name, kDefaults.room_name);
  Take(&g_hooks.timeline_name, given.timeline_name, kDefaults.timeline_name);
  Take(&g_hooks.key_name, given.key_name, kDefaults.key_name);
  Take(&g_hooks.mouse_event_name, given.mouse_event_name, kDefaults.mouse_event_name);
  Take(&g_hooks.other_event_name, given.other_event_name, kDefaults.other_event_name);
  Take(&g_hooks.async_event_name, given.async_event_name, kDefaults.async_event_name);
}

const ErrorReportHooks& ErrorReport_Hooks() { return g_hooks; }

void Error_EventName(char* out, size_t size, int32_t event_type, int32_t event_number) {
  if (size == 0) return;
  // Even a larger buffer gets at most kEventNameSize bytes, terminator included.
  if (size > kEventNameSize) size = kEventNameSize;
  switch (event_type) {
    case 0:
      std::snprintf(out, size, "Create Event");
      break;
    case 1:
      std::snprintf(out, size, "Destroy Event");
      break;
    case 2:
      std::snprintf(out, size, "Alarm Event for alarm %d", event_number);
      break;
    case 3:
      std::snprintf(out, size, " Step Event%d", event_number);
      break;
    case 4:
      std::snprintf(out, size, " Step Event%s", g_hooks.object_name(event_number));
      break;
    case 5:
      std::snprintf(out, size, "Keyboard Event for %s Key", g_hooks.key_name(event_number));
      break;
    case 6:
      std::snprintf(out, size, "Mouse Event for %s", g_hooks.mouse_event_name(event_number));
      break;
    case 7:
      // One event type covers two groups: numbers below 60 are named by the other-event hook, 60
      // and above by the async hook.
      if (event_number < 60) {
        std::snprintf(out, size, "Other Event: %s", g_hooks.other_event_name(event_number));
      } else {
        std::snprintf(out, size, "Async Event: %s", g_hooks.async_event_name(event_number));
      }
      break;
    case 8:
      std::snprintf(out, size, "Draw Event");
      break;
    case 9:
      std::snprintf(out, size, "Key Press Event for %s Key", g_hooks.key_name(event_number));
      break;
    case 10:
      std::snprintf(out, size, "Key Release Event for %s Key", g_hooks.key_name(event_number));
      break;
    case 14:
      std::snprintf(out, size, "PreCreate Event");
      break;
    default:
      std::snprintf(out, size, "<Unknown Event>");
      break;
  }
}

size_t Error_BuildHeadline(char* out, size_t size, const char* message, int32_t action_number) {
  if (size == 0) return 0;
  if (message == nullptr) message = "";
  // The event decides which headline is used. Room creation, shader and timeline errors have their
  // own wording, and all other types go through Error_EventName.
  const ErrorReportEvent event = g_hooks.current_event();
  int n = 0;
  switch (event.type) {
    case ERROR_EVENT_ROOM_CREATION:
      n = std::snprintf(out, size, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                        g_hooks.room_name(event.room_index), message);
      break;
    case ERROR_EVENT_SHADER: {
      const ErrorReportShader shader = g_hooks.current_shader();
      const char* prefix = shader.fragment_stage
                               ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                               : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
      n = std::snprintf(out, size, "%s%s\n\n\n%s\n", prefix,
                        shader.shader_name != nullptr ? shader.shader_name : "<undefined>",
                        message);
      break;
    }
    case ERROR_EVENT_TIMELINE:
      n = std::snprintf(out, size, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s",
                        "", action_number, event.number, g_hooks.timeline_name(event.object_index),
                        message);
      break;
    default: {
      char name[kEventNameSize];
      Error_EventName(name, sizeof(name), event.type, event.number);
      n = std::snprintf(out, size, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "",
                        action_number, name, g_hooks.object_name(event.object_index), message);
      break;
    }
  }
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf reports the uncut length: with size 10 and a 40-character text the result is 9, the
  // length really stored.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

char** Error_BuildStackLines(int32_t* count, int32_t* action_number) {
  *count = 0;
  // Count first: one line per context and per active call frame.
  int32_t total = 0;
  // This walk must stop under the same conditions as the one that fills the lines below, or the
  // array would not match the lines written.
  for (VMExecContext* ctx = VM_CurrentContext(); ctx != nullptr; ctx = ctx->outer) {
    ++total;
    const uint8_t* at = ctx->frame;
    for (int32_t i = 0; i < ctx->call_depth && at != nullptr; ++i) {
      const VMCallFrame frame = VM_ReadFrame(at);
      const uint8_t* const caller_at = VM_CallerFrame(at, frame);
      const CCode* const caller_code = caller_at != nullptr ? VM_FRAME_GET(caller_at, code) : nullptr;
      // A frame whose caller has no code ends the walk of this context. The outer contexts are
      // still visited.
      if (caller_code == nullptr) break;
      ++total;
      at = caller_at;
    }
  }
  // No running context: the result is null and the count stays 0. A failed allocation below ends
  // the same way.
  if (total == 0) return nullptr;
  char** lines = static_cast<char**>(
      MemoryManager::Alloc(sizeof(char*) * static_cast<size_t>(total), __FILE__, __LINE__, true));
  if (lines == nullptr) return nullptr;

  TextCaptureConsole text;
  int32_t n = 0;
  // Lines run from the innermost context outwards, and within a context from the running function
  // to its callers.
  for (VMExecContext* ctx = VM_CurrentContext(); ctx != nullptr && n < total; ctx = ctx->outer) {
    CodeLinePair pair{};
    bool has_pair = false;
    char* code_name = nullptr;
    const int32_t line =
        LineOf(VM_LineTable(ctx), VM_CodeSource(ctx), ctx->current_offset, &code_name, &pair, &has_pair);
    // The file name from a "#line" directive is preferred, then the context's code name, then an
    // empty text.
    const char* shown = code_name != nullptr ? code_name : (VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "");
    text.Reset();
    text.Output("%s (line %d)", shown, line);
    // The console is reset for the next line, so each line needs a copy of its own.
    lines[n++] = CopyText(text.Text());
    MemoryManager::Free(code_name);

    const uint8_t* at = ctx->frame;
    for (int32_t i = 0; i < ctx->call_depth && at != nullptr && n < total; ++i) {
      const VMCallFrame frame = VM_ReadFrame(at);
      const uint8_t* const caller_at = VM_CallerFrame(at, frame);
      const CCode* const caller_code = caller_at != nullptr ? VM_FRAME_GET(caller_at, code) : nullptr;
      if (caller_code == nullptr) break;
      const char* frame_name = caller_code->m_name != nullptr ? caller_code->m_name : "";
      text.Reset();
      if (caller_code->m_lineTable != nullptr) {
        // The caller's pc is past the call: its line is that of the call.
        const int32_t return_pc = VM_FrameReturnPc(frame);
        // If a call at offset 16 returns to 24, offset 23 is looked up. Offset 24 could already
        // belong to the pair of the next statement.
        const int32_t call_offset = return_pc > 0 ? return_pc - 1 : 0;
        char* name = nullptr;
        const int32_t frame_line = LineOf(caller_code->m_lineTable, caller_code->m_source, call_offset,
                                          &name, &pair, &has_pair);
        const char* frame_shown = name != nullptr ? name : frame_name;
        // The source line sits in a static buffer, so it is written into the text before the next
        // lookup can replace it.
        text.Output("%s (line %d) - %s", frame_shown, frame_line,
                    Error_GetSourceLine(has_pair ? &pair : nullptr, caller_code->m_source));
        // Each matching frame overwrites the number, so the outermost match is the one that stays.
        if (action_number != nullptr) ObjectActionNumber(frame_shown, action_number);
        // Freed only now, because frame_shown may point into it.
        MemoryManager::Free(name);
      } else {
        text.Output("%s", frame_name);
      }
      lines[n++] = CopyText(text.Text());
      at = caller_at;
    }
  }
  *count = n;
  return lines;
}

void Error_FreeStackLines(char** lines, int32_t count) {
  if (lines == nullptr) return;
  // The lines are separate allocations, so they go before the array that holds them.
  for (int32_t i = 0; i < count; ++i) MemoryManager::Free(lines[i]);
  MemoryManager::Free(lines);
}

void Error_ShowRuntime(const char* message) {
  if (message == nullptr) message = "";
  VMExecContext* const ctx = VM_CurrentContext();
  char* headline = static_cast<char*>(
      MemoryManager::Alloc(kErrorHeadlineSize + 1, __FILE__, __LINE__, true));

  // The event's index counts from 0 and the report from 1. This is the fallback when no code name
  // carries a number.
  int32_t action_number = g_hooks.current_event().action_index + 1;
  int32_t line = -1;
  char* code_name = nullptr;
  CodeLinePair pair{};
  bool has_pair = false;
  // Without a line table the line stays -1 and code_name stays null, and the report below names
  // the code without a line.
  if (ctx != nullptr && VM_LineTable(ctx) != nullptr) {
    line = LineOf(VM_LineTable(ctx), VM_CodeSource(ctx), ctx->current_offset, &code_name, &pair, &has_pair);
    // Runs before the stack is built, so a number found in a calling frame takes precedence over
    // this one.
    ObjectActionNumber(code_name, &action_number);
  }
  int32_t stack_count = 0;
  char** stack = Error_BuildStackLines(&stack_count, &action_number);

  if (headline != nullptr) Error_BuildHeadline(headline, kErrorHeadlineSize + 1, message, action_number);
  // May point into code_name, so code_name has to live until the report is finished.
  const char* const context_name =
      ctx != nullptr ? (code_name != nullptr ? code_name : (VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : ""))
                     : "";
  TextCaptureConsole long_text;
  // If the headline buffer could not be allocated, the bare message takes its place.
  long_text.Output("%s\n", headline != nullptr ? headline : message);
  if (ctx != nullptr) {
    if (VM_LineTable(ctx) != nullptr) {
      long_text.Output(" at %s (line %d) - %s\n", context_name, line,
                       Error_GetSourceLine(has_pair ? &pair : nullptr, VM_CodeSource(ctx)));
    } else {
      long_text.Output("at %s\n", VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "");
    }
  }
  MemoryManager::Free(headline);

  // Decides how the error leaves this function: as a script exception when the name map exists,
  // otherwise through Error_Abort.
  if (Variable_NameMapExists()) {
    const char* script = "unknown";
    if (ctx != nullptr && code_name != nullptr) {
      script = code_name;
    } else if (ctx != nullptr && VM_CodeName(ctx) != nullptr) {
      script = VM_CodeName(ctx);
    }
    // With no running context the global object stands in for self.
    CScriptObject* const self = ctx != nullptr ? VM_Self(ctx) : Value_GlobalObject();
    RValue exception;
    Exception_Create(&exception, self, message, long_text.Text(), script, line, stack, stack_count);
    // Only the array is freed here. Error_FreeStackLines would also free the texts that the
    // exception now holds. Both frees come before the throw, which leaves the function.
    MemoryManager::Free(stack);  // the texts went to the struct
    MemoryManager::Free(code_name);
    throw ZZKZLException(exception);
  }
  // On this path no exception took the texts, so lines and array are both freed, and before the
  // abort in case it does not return.
  Error_FreeStackLines(stack, stack_count);
  MemoryManager::Free(code_name);
  Error_Abort(long_text.Text(), true);
}
