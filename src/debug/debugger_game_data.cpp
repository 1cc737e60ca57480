// The game data packet (command 2): the code entries, objects, scripts,
// built-in functions and named variables, room code and timelines of the
// loaded game. The sections of the world's tables (objects, room code,
// timelines) are written by the engine's hooks (debugger.h).
#include <cstring>

#include "core/console.h"
#include "debug/debugger.h"
#include "debug/debugger_commands.h"
#include "net/packet_framing.h"
#include "services/game_data.h"
#include "value/buffer.h"
#include "value/builtin_table.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "vm/variable_names.h"

namespace {

constexpr uint32_t kSectionVersion = 0x5645525Fu;  // VER_
constexpr uint32_t kSectionCode = 0x434F4445u;     // CODE
constexpr uint32_t kSectionObjects = 0x4F424A5Fu;  // OBJ_
constexpr uint32_t kSectionScripts = 0x53435254u;  // SCRT
constexpr uint32_t kSectionFunctions = 0x46554E43u;  // FUNC
constexpr uint32_t kSectionRoomCode = 0x43434F44u;   // CCOD
constexpr uint32_t kSectionTimelines = 0x544D4C4Eu;  // TMLN
constexpr uint32_t kDataVersion = 17;

int32_t g_variable_bound = 0;

// The code objects of the game's code entries, in the list's order; the
// count is the number that follows (a code object made apart from the
// entries, as a watch's, is left out).
void WriteCode(IBuffer* b) {
  Debug_PutU32(b, kSectionCode);
  const size_t count_at = b->Tell();
  Debug_PutU32(b, 0);
  const int32_t entries = CodeLoad_State().code_count;
  uint32_t written = 0;
  for (const CCode* c = Code_ListHead(); c != nullptr; c = c->m_next) {
    if (c->m_codeIndex < 0 || c->m_codeIndex >= entries) continue;
    Debug_PutU32(b, static_cast<uint32_t>(c->m_codeIndex));
    Debug_PutString(b, c->m_name);
    ++written;
  }
  Debug_Patch(b, count_at, written);
  DebugOutputConsole.Output("%d code buffers added (%d)\n", static_cast<int>(written), static_cast<int>(b->Tell()));
}

void WriteScripts(IBuffer* b) {
  Debug_PutU32(b, kSectionScripts);
  const size_t count_at = b->Tell();
  Debug_PutU32(b, 0);
  const int32_t n = Script_Count();
  uint32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    CScript* script = Script_Get(i);
    if (script == nullptr) continue;
    CCode* code = script->m_code;
    if (code == nullptr) {
      Debug_PutU32(b, 0xFFFFFFFFu);
    } else {
      Debug_PutU32(b, static_cast<uint32_t>(code->m_codeIndex) & 0x7FFFFFFFu);
      const uint64_t at = Debug_BytecodeAddress(code);
      Debug_PutU64(b, at);
      Debug_PutU64(b, at != 0 ? at + code->m_entryOffset : 0);
    }
    Debug_PutString(b, script->m_name);
    ++count;
  }
  Debug_Patch(b, count_at, count);
}

void WriteFunctionsAndVariables(IBuffer* b) {
  Debug_PutU32(b, kSectionFunctions);
  const int32_t functions = BuiltinFunction_Count();
  Debug_PutU32(b, static_cast<uint32_t>(functions));
  for (int32_t i = 0; i < functions; ++i) {
    const char* name = nullptr;
    BuiltinFunction_Get(i, &name, nullptr, nullptr);
    Debug_PutString(b, name);
  }
  const size_t count_at = b->Tell();
  Debug_PutU32(b, 0);
  const int32_t named = Variable_NamedCount();
  uint32_t count = 0;
  for (int32_t p = 0; p < named; ++p) {
    const char* name = Variable_GetNamedName(p);
    if (name == nullptr) continue;
    Debug_PutS32(b, 100000 + p);
    Debug_PutString(b, name);
    ++count;
  }
  Debug_Patch(b, count_at, count);
  g_variable_bound = 100000 + named;
}

// A section the engine writes (its tag first); without the hook an empty
// table.
void WriteHosted(IBuffer* b, uint32_t tag, void (*writer)(IBuffer*)) {
  Debug_PutU32(b, tag);
  if (writer != nullptr) {
    writer(b);
  } else {
    Debug_PutU32(b, 0);
  }
}

}  // namespace

uint64_t Debug_BytecodeAddress(const CCode* code) {
  if (code == nullptr || code->m_buffer == nullptr || code->m_buffer->m_bytecode == nullptr) return 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(code->m_buffer->m_bytecode));
}

int32_t Debug_VariableIdBound() { return g_variable_bound; }
void Debug_ResetGameData() { g_variable_bound = 0; }

const char* Debug_InstanceCodeName(uint32_t n) {
  const GameDataInfo& info = GameData_Info();
  if (info.debug_block == nullptr || info.debug_inst_first == 0 || n >= info.debug_inst_count) return nullptr;
  auto word = [&](uint64_t at, uint32_t* out) {
    if (at > info.debug_size || info.debug_size - at < 4) return false;
    std::memcpy(out, info.debug_block + at, 4);
    return true;
  };
  uint32_t record = 0, text = 0;
  if (!word(uint64_t{info.debug_inst_first} + 4 * uint64_t{n}, &record) || record == 0) return nullptr;
  if (!word(record, &text) || text == 0 || text >= info.debug_size) return nullptr;
  // The text must end inside the block.
  const void* end = std::memchr(info.debug_block + text, '\0', info.debug_size - text);
  return end != nullptr ? reinterpret_cast<const char*>(info.debug_block + text) : nullptr;
}

void Debug_SendGameData(zzSocket* client, IBuffer* reply) {
  reply->SetPosition(0);
  Debug_PutU32(reply, kDebuggerTag);
  Debug_PutU32(reply, 0);
  Debug_PutU32(reply, 2);
  Debug_PutU32(reply, kSectionVersion);
  Debug_PutU32(reply, kDataVersion);
  Debug_PutU32(reply, 0);
  WriteCode(reply);
  const DebuggerHostHooks& host = Debug_HostHooks();
  WriteHosted(reply, kSectionObjects, host.write_objects);
  WriteScripts(reply);
  WriteFunctionsAndVariables(reply);
  WriteHosted(reply, kSectionRoomCode, host.write_room_code);
  WriteHosted(reply, kSectionTimelines, host.write_timelines);
  Debug_SendReply(client, reply);
}
