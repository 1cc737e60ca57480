// Writing a saved game, queueing a load for the next frame, the file forms
// and the four built-ins. Reading and applying a saved game is
// saved_game_load.cpp.
#include "engine/saved_game.h"

#include <cstring>
#include <string>

#include "core/console.h"
#include "core/run_flags.h"
#include "debug/debugger.h"
#include "engine/frame_phases.h"
#include "engine/game_flow.h"
#include "services/game_header.h"
#include "services/run_state.h"
#include "engine/saved_game_internal.h"
#include "gfx/camera_manager.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "interaction/virtual_keys.h"
#include "io/buffer_table.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/serialise.h"
#include "value/value_links.h"
#include "vm/variable_access.h"
#include "vm/variables.h"
#include "world/room.h"
#include "world/room_table.h"

namespace saved_game {

// Writes the game state into a buffer or file, and holds one buffer at a time for a later load.
// Saving runs at once and puts out header, globals, cameras, rooms and virtual keys in the order
// LoadFromBuffer reads them. Loading takes two steps: Run_QueueLoad notes the slot and its buffer
// in the LoadQueue, then Run_PerformQueuedLoad checks that pair, rewinds the buffer and passes it
// to LoadFromBuffer. A buffer made for a file load belongs to the queue until that load is
// performed or SavedGame_Reset runs.
LoadQueue& Queue() {
  static LoadQueue queue;
  return queue;
}

bool CountFits(const IBuffer* buffer, int64_t count, int64_t item_bytes) {
  if (count < 0) return false;
  const int64_t size = static_cast<int64_t>(buffer->Size());
  const int64_t at = static_cast<int64_t>(buffer->Tell());
  // A position at or past the end counts as nothing left, never as a negative amount.
  const int64_t remaining = at < size ? size - at : 0;
  // Dividing the remaining bytes, not multiplying the count, keeps a huge count from overflowing.
  // With 10 bytes left and 4-byte items, 10 / 4 gives 2, so a count of 2 fits and 3 does not.
  return item_bytes <= 0 || count <= remaining / item_bytes;
}

}  // namespace saved_game

namespace {

using saved_game::Queue;

bool DebuggerLogs() { return GameHeader().format2 && GameHeader().debugger_quiet == 0; }

void WriteS32(IBuffer* buffer, int32_t n) { buffer->WriteNumber(BUFFER_TYPE_S32, n); }

void WriteF64(IBuffer* buffer, double d) { buffer->WriteNumber(BUFFER_TYPE_F64, d); }

void WriteText(IBuffer* buffer, const RefString* caption) {
  const char* text = RefString_Text(caption);
  // A null caption still writes an empty string, so the items after it keep their place; the
  // loader turns an empty string back into a null caption.
  buffer->WriteString(text != nullptr ? text : "");
}

bool WriteRooms(IBuffer* buffer) {
  WriteS32(buffer, static_cast<int32_t>(RoomCopies.size()));
  WriteS32(buffer, InstanceID_GetLast());
  WriteS32(buffer, TileID_GetLast());
  for (CRoom* copy : RoomCopies) {
    // The flag is written for an empty slot too, because the loader takes the place in the
    // sequence as the room index. Three slots with the middle one null give 1 and a record, 0,
    // then 1 and a record.
    WriteS32(buffer, copy != nullptr ? 1 : 0);
    if (copy != nullptr && !Room_SaveRecord(copy, buffer)) return false;
  }
  return true;
}

// Frees the buffer made for a file load when the scope ends, however it
// ends (a runtime error raised by the load leaves as an exception).
class FileBufferRelease {
 public:
  FileBufferRelease() = default;
  ~FileBufferRelease() {
    // Stays -1 when the load came from a script's own buffer, which is then not freed here.
    const int32_t index = Queue().file_buffer;
    Queue().file_buffer = -1;
    if (index >= 0) Buffer_Free(index);
  }
  FileBufferRelease(const FileBufferRelease&) = delete;
  FileBufferRelease& operator=(const FileBufferRelease&) = delete;
};

// Frees a buffer slot of this file's own when the scope ends.
class OwnBuffer {
 public:
  explicit OwnBuffer(int32_t index) : index_(index) {}
  ~OwnBuffer() {
    if (index_ >= 0) Buffer_Free(index_);
  }
  OwnBuffer(const OwnBuffer&) = delete;
  OwnBuffer& operator=(const OwnBuffer&) = delete;
  int32_t Index() const { return index_; }
  // Gives up ownership: the destructor then sees -1 and frees nothing.
  int32_t Release() {
    const int32_t index = index_;
    index_ = -1;
    return index;
  }

 private:
  int32_t index_;
};

}  // namespace

void Run_SaveGameHeader(IBuffer* buffer) {
  if (buffer == nullptr) return;
  const ScoreDisplay& display = Run_ScoreDisplay();
  // Goes first, since the loader refuses any other version before it reads further.
  WriteS32(buffer, kSavedGameVersion);
  WriteS32(buffer, GameHeader().game_id);
  WriteS32(buffer, Run_CurrentRoomIndex);
  WriteS32(buffer, New_Room);
  WriteS32(buffer, Run_TransitionKind);
  WriteS32(buffer, Run_Score);
  WriteS32(buffer, display.show_score ? 1 : 0);
  WriteS32(buffer, display.show_score_set ? 1 : 0);
  WriteText(buffer, display.caption_score);
  WriteS32(buffer, Run_Lives);
  WriteS32(buffer, display.show_lives ? 1 : 0);
  WriteText(buffer, display.caption_lives);
  WriteF64(buffer, Run_Health);
  WriteS32(buffer, display.show_health ? 1 : 0);
  WriteText(buffer, display.caption_health);
  WriteS32(buffer, GameWindow_State().cursor_sprite);
  WriteS32(buffer, Run_DrawnFrameCount());
  WriteS32(buffer, Render_DrawEnabled() ? 1 : 0);
}

bool Run_SaveGameToBuffer(IBuffer* buffer) {
  if (buffer == nullptr) return false;
  Run_SaveGameHeader(buffer);
  Variable_Global_Save(buffer);  // the globals in slot order, then the marks
  g_CameraManager.Serialise(buffer);
  // On failure the items written so far stay in the buffer; Run_SaveGameToFile then writes no
  // file.
  if (!WriteRooms(buffer)) return false;
  VirtualKey_Save(buffer);
  if (DebuggerLogs()) Debug_LogEvent(2, "Save game");
  return true;
}

bool Run_SaveGameToBuffer(int32_t buffer_index) { return Run_SaveGameToBuffer(Buffer_Get(buffer_index)); }

bool Run_SaveGameToFile(const char* name) {
  OwnBuffer own(Buffer_Create(kSavedGameFileBufferSize, BUFFER_KIND_GROW, 1));
  IBuffer* buffer = Buffer_Get(own.Index());
  if (buffer == nullptr || !Run_SaveGameToBuffer(buffer)) return false;
  // Passes the used size, not the allocated one, so the unused rest of the starting 131072 bytes
  // stays out of the file.
  return LoadSave_WriteFile(name, buffer->DataPtr(), buffer->UsedSize());
}

bool Run_QueueLoad(int32_t buffer_index) {
  // A second file load accepted here would overwrite file_buffer, and the first slot would never
  // be freed.
  if (Queue().file_buffer >= 0) {
    DebugOutputConsole.Output("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  IBuffer* buffer = Buffer_Get(buffer_index);
  if (buffer == nullptr) {
    DebugOutputConsole.Output("WARNING: No buffer available for %d\n", buffer_index);
    return false;
  }
  Queue().queued_index = buffer_index;
  Queue().queued = buffer;
  if (DebuggerLogs()) Debug_LogEvent(2, "Load game");
  return true;
}

bool Run_LoadGameFromFile(const char* name) {
  if (name == nullptr) {
    DebugOutputConsole.Output("WARNING: Game load failed, null filename passed\n");
    return false;
  }
  // The save area first, then the game's bundle.
  const FileSystem& files = FileSystem::Engine();
  std::string path = LoadSave_SavePath(name);
  if (path.empty() || !files.FileExists(path)) {
    path = LoadSave_BundlePath(name);
    // Clearing the path lets the one test below catch a file missing from both places.
    if (!path.empty() && !files.FileExists(path)) path.clear();
  }
  std::string bytes;
  if (path.empty() || !files.ReadFile(path, &bytes)) {
    DebugOutputConsole.Output("WARNING: Game load failed, %s not found\n", path.c_str());
    return false;
  }
  OwnBuffer own(Buffer_Create(static_cast<int64_t>(bytes.size()), BUFFER_KIND_GROW, 1));
  IBuffer* buffer = Buffer_Get(own.Index());
  if (buffer == nullptr) return false;
  if (!bytes.empty()) std::memcpy(buffer->DataPtr(), bytes.data(), bytes.size());
  // The memcpy goes round the buffer's own write calls, so the used size is raised by hand;
  // Run_PerformQueuedLoad relies on it when it decides whether to rewind.
  buffer->RaiseUsedSize(static_cast<int64_t>(bytes.size()));
  if (!Run_QueueLoad(own.Index())) return false;
  // Ownership moves only after the queue has accepted the buffer; on a refusal above, own still
  // frees it.
  Queue().file_buffer = own.Release();
  return true;
}

bool Run_IsLoadQueued() { return Queue().queued != nullptr; }

bool Run_PerformQueuedLoad() {
  if (Queue().queued == nullptr) return false;
  FileBufferRelease release;
  IBuffer* buffer = Buffer_Get(Queue().queued_index);
  // A slot deleted or reused since the load was queued holds nothing of it.
  if (buffer != Queue().queued) buffer = nullptr;
  // The queue is emptied before the load runs, so a load that fails or raises an error is not
  // tried again on the next frame.
  Queue().queued = nullptr;
  Queue().queued_index = -1;
  if (buffer == nullptr) return false;
  // A buffer just filled by a save is positioned after its last item, while the version must be
  // read from the start.
  if (buffer->UsedSize() > 0) buffer->Seek(BUFFER_SEEK_START, 0);
  return saved_game::LoadFromBuffer(buffer);
}

int32_t Run_SavedGameVersionRead() { return Queue().version_read; }

void SavedGame_Reset() {
  // Copied out first, because the assignment below sets file_buffer back to -1, along with
  // version_read to 0.
  const int32_t file_buffer = Queue().file_buffer;
  Queue() = saved_game::LoadQueue{};
  if (file_buffer >= 0) Buffer_Free(file_buffer);
}

// ---- Built-ins -------------------------------------------------------------------

void F_GameLoad(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Run_LoadGameFromFile(argc >= 1 ? ZZGetString(args, 0) : nullptr);
}

void F_GameSave(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  Run_SaveGameToFile(ZZGetString(args, 0));
}

void F_GameSaveBuffer(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A missing argument becomes index -1, and the bool result is dropped, so the script gets no
  // answer from this call.
  Run_SaveGameToBuffer(argc >= 1 ? ZZGetInt32(args, 0) : -1);
}

void F_GameLoadBuffer(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Run_QueueLoad(argc >= 1 ? ZZGetInt32(args, 0) : -1);
}
