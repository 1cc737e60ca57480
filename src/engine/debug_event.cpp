// debug_event(command, [quiet]): the command word picks one action from a
// fixed table; every call returns a plain struct holding what the command
// produced (see debug_output_functions.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/debug_output_functions.h"
#include "engine/debug_resource_counts.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debugger.h"
#include "services/engine_settings.h"
#include "pal/process_memory.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/calls.h"
#include "world/instance.h"

namespace {

// On and off forms are separate values that share a case in Perform, which derives the flag by
// comparing against one of the two.
enum class DebugCommand {
  kDumpMemory,
  kCrashNow,
  kNothing,
  kVMTraceOn,
  kVMTraceOff,
  kBadRefsIgnore,
  kBadRefsCrash,
  kMultithreadGCOn,
  kMultithreadGCOff,
  kOutputDebugOn,
  kOutputDebugOff,
  kBreakOnError,
  kResourceCounts,
  kDumpInstances,
  kGetUsedMem,
};

// A command matches when its first `length` characters equal the keyword's.
struct DebugKeyword {
  const char* word;
  // May be shorter than the word: "DumpMemory" is compared over 6 characters, so "DumpMe" is
  // enough. Text after that length is ignored, and a command shorter than it never matches.
  size_t length;
  DebugCommand command;
};

// The first match wins, so the compared part of one row must not be the beginning of a later
// keyword. "MultithreadGCOn" and "MultithreadGCOff" differ only in their fifteenth character,
// which is why both compare 15.
constexpr DebugKeyword kKeywords[] = {
    {"DumpMemory", 6, DebugCommand::kDumpMemory},
    {"CrashNow", 8, DebugCommand::kCrashNow},
    {"gg_callback", 11, DebugCommand::kNothing},
    {"glDebug", 7, DebugCommand::kNothing},
    {"VMTraceOn", 9, DebugCommand::kVMTraceOn},
    {"VMTraceOff", 10, DebugCommand::kVMTraceOff},
    {"VMBadRefsIgnore", 15, DebugCommand::kBadRefsIgnore},
    {"VMBadRefsCrash", 14, DebugCommand::kBadRefsCrash},
    {"MultithreadGCOn", 15, DebugCommand::kMultithreadGCOn},
    {"MultithreadGCOff", 15, DebugCommand::kMultithreadGCOff},
    {"OutputDebugOn", 13, DebugCommand::kOutputDebugOn},
    {"OutputDebugOff", 14, DebugCommand::kOutputDebugOff},
    {"BreakOnError", 12, DebugCommand::kBreakOnError},
    {"ResourceCounts", 14, DebugCommand::kResourceCounts},
    {"DumpInstances", 10, DebugCommand::kDumpInstances},
    {"GetUsedMem", 10, DebugCommand::kGetUsedMem},
};

// Stores the value as a 64-bit integer rather than a real, which keeps large byte counts exact.
void SetInt64Member(CScriptObject* obj, const char* name, int64_t value) {
  RValue v;
  RValue_SetInt64(&v, value);
  obj->SetMemberValue(name, &v, 0);
}

// Callback for the memory dump: user is the struct that Perform passes along with this function,
// and the cast relies on that pairing.
void StoreMemoryValue(void* user, const char* key, int64_t value) {
  SetInt64Member(static_cast<CScriptObject*>(user), key, value);
}

// The printed number is the position in the room's active list, counted from 0, not an instance
// id. Without a current room nothing is printed. The result struct gets no members from this
// command.
void DumpInstances() {
  const CRoom* room = Run_Room;
  if (room == nullptr) return;
  int32_t number = 0;
  for (const CInstance* inst = room->m_Active.m_pFirst; inst != nullptr; inst = inst->m_pNext) {
    if (inst->m_pObject != nullptr) {
      DebugOutputConsole.Output("Instance %d of type %s\n", number,
                                inst->m_pObject->m_pName != nullptr ? inst->m_pObject->m_pName : "");
    } else {
      DebugOutputConsole.Output("Instance %d of unknown type \n", number);
    }
    ++number;
  }
}

// The caller must pass a valid struct, as several commands write their results into it. Only the
// memory dump and the resource counts receive quiet.
void Perform(DebugCommand command, CScriptObject* obj, bool quiet) {
  switch (command) {
    case DebugCommand::kDumpMemory:
      MemoryManager::DumpMemory(StoreMemoryValue, obj, quiet);
      break;
    case DebugCommand::kCrashNow:
      // Ends the process at once, the way a crash would.
      std::abort();
    case DebugCommand::kNothing:
      break;
    case DebugCommand::kVMTraceOn:
    case DebugCommand::kVMTraceOff:
      Engine_Settings().vm_trace = command == DebugCommand::kVMTraceOn;
      break;
    case DebugCommand::kBadRefsIgnore:
    case DebugCommand::kBadRefsCrash:
      VM_SetTolerantReferences(command == DebugCommand::kBadRefsIgnore);
      break;
    case DebugCommand::kMultithreadGCOn:
    case DebugCommand::kMultithreadGCOff:
      GC_SetMultithread(command == DebugCommand::kMultithreadGCOn);
      break;
    case DebugCommand::kOutputDebugOn:
    case DebugCommand::kOutputDebugOff:
      Console_SetDebuggerStringOutput(command == DebugCommand::kOutputDebugOn);
      break;
    case DebugCommand::kBreakOnError:
      // One-way: no keyword in the table switches this off again.
      Error_SetBreakOnError(true);
      break;
    case DebugCommand::kResourceCounts:
      DebugResourceCounts_Report(obj, quiet);
      break;
    case DebugCommand::kDumpInstances:
      DumpInstances();
      break;
    case DebugCommand::kGetUsedMem:
      SetInt64Member(obj, "usedMem", pal::Process_PrivateBytes());
      break;
  }
}

}  // namespace

// The result struct is made before the command runs so that Perform can fill it; an unknown
// command therefore returns an empty struct.
void F_DebugEvent(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("debug_event", argc, args, 1)) return;
  // Event tracing is never switched on in this engine, so the command is not
  // recorded anywhere before it runs.
  const std::string command = ZZGetString(args, 0);
  // The second argument is read only when exactly two were passed; with any other number quiet is
  // false.
  const bool quiet = argc == 2 && ZZGetBool(args, 1);

  RValue_NewStruct(result);
  Struct_InitPlain(result);
  CScriptObject* obj = result->pObj;
  // Without a struct object the command is not run at all and the caller gets undefined.
  if (obj != nullptr) {
    for (const DebugKeyword& keyword : kKeywords) {
      if (std::strncmp(command.c_str(), keyword.word, keyword.length) == 0) {
        Perform(keyword.command, obj, quiet);
        break;
      }
    }
  } else {
    RValue_SetUndefined(result);
  }
  // Runs after the command and also for unknown ones, though "CrashNow" never gets this far. The
  // text goes through "%s" so that percent signs in it are not taken as format codes.
  if (DebugMessage_GateOpen()) Debug_LogEvent(kDebugLogUser, "%s", command.c_str());
}
