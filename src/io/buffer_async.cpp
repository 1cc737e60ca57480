/*
 * Saves buffers to files and loads files into buffers as asynchronous events, one event for a
 * single request or for a whole group. Queue turns a request into an entry; the entry waits in the
 * shared AsyncState while a group is open and is otherwise dispatched at once.
 * BufferAsync_Dispatch wraps the entries in a BufferAsyncGroup, BufferAsync_Run does the file
 * work, and BufferAsync_Finish releases the load counts and builds the result map. Scripts open a
 * group, queue saves or loads but not both, and then end it.
 */
#include "io/buffer_async.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "core/console.h"
#include "core/file_open.h"
#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "ds/ds_native.h"
#include "io/buffer_builtins_internal.h"
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

// State kept between built-in calls. An openGroup without a value means that no group is open,
// which is not the same as a group with an empty name. The options in texts and numbers outlive a
// dispatch and stay until BufferAsync_Reset.
struct AsyncState {
  std::optional<std::string> openGroup;
  std::vector<BufferAsyncEntry> saves;  // newest first
  std::vector<BufferAsyncEntry> loads;
  std::map<std::string, std::string> texts;
  std::map<std::string, int32_t> numbers;
};

AsyncState& State() {
  static AsyncState state;
  return state;
}

// Copies a path from the LoadSave mappers and frees the original, so callers hold no raw memory.
// Null becomes an empty text, which they read as "no path".
std::string TakeText(char* mapped) {
  std::string s = mapped != nullptr ? mapped : "";
  MemoryManager::Free(mapped);
  return s;
}

bool IsAbsolute(const std::string& p) {
  // Keeps p[1] and p[2] in range; names this short count as relative.
  if (p.size() <= 2) return false;
  if (p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  if (p[0] == '\\' || p[0] == '/') return true;
  return p.rfind("\\\\?\\", 0) == 0;
}

// Group "slot1" and name "a.bin" give "slot1/a.bin"; an absolute name, an unnamed group or an
// empty base leaves the name alone. Saves pass the mapped folder as base, loads the bare group
// name, because ReadFromSaveOrBundle maps the joined path afterwards.
std::string EntryPath(const BufferAsyncGroup& g, const std::string& base, const std::string& name) {
  if (!IsAbsolute(name) && !g.m_noName && !base.empty()) return base + "/" + name;
  return name;
}

// Takes back one count that Queue added for a load. The buffer may be gone by then, so a missing
// one is logged rather than raised as a script error.
void DecrementPending(int32_t index) {
  if (index < 0 || index >= Buffer_TableCount()) {
    DebugOutputConsole.Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
    return;
  }
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    DebugOutputConsole.Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
    return;
  }
  if (--b->m_pendingLoads < 0) {
    DebugOutputConsole.Output("Decrementing buffer ref count to less than zero\n");
    b->m_pendingLoads = 0;
  }
}

// The whole file of a name found in the save area or else the bundle.
char* ReadFromSaveOrBundle(const std::string& name, size_t* length) {
  std::string path = TakeText(LoadSave_MapToSaveArea(name.c_str()));
  if (path.empty() || !LoadSave_FileExists(path.c_str())) path = TakeText(LoadSave_MapToBundle(name.c_str()));
  if (path.empty()) return nullptr;
  // The caller owns the bytes and releases them with MemoryManager::Free, as LoadEntry does.
  return LoadSave_ReadFile(path.c_str(), length);
}

// Looks at the bundle alone, so a bundled file counts even when the save area holds one of the
// same name.
bool InBundle(const std::string& name) {
  const std::string path = TakeText(LoadSave_MapToBundle(name.c_str()));
  return !path.empty() && LoadSave_FileExists(path.c_str());
}

void LoadEntry(BufferAsyncGroup& g, BufferAsyncEntry& e) {
  size_t length = 0;
  char* file = ReadFromSaveOrBundle(EntryPath(g, g.m_groupName, e.fileName), &length);
  // The group's folder had no such file, so the plain name gets a second try.
  if (file == nullptr) file = ReadFromSaveOrBundle(e.fileName, &length);
  if (file == nullptr) {
    // The status belongs to the whole group: one missing file sets it to 0, and the remaining
    // entries are still loaded.
    g.m_status = 0;
    return;
  }
  // Looked up again by index, since the buffer may have been deleted after queueing; the file's
  // bytes are then dropped.
  IBuffer* b = Buffer_Get(e.bufferIndex);
  const auto f = static_cast<int64_t>(std::min<size_t>(length, static_cast<size_t>(kBufferMaxSize)));
  if (b != nullptr && f > 0) {
    int64_t n = f;
    // A negative size, or one beyond the file's length, means the whole file.
    if (e.size >= 0 && e.size < f) n = e.size;
    // The offset is a position in the buffer, not in the file; a negative one counts as 0.
    const int64_t d = std::max<int64_t>(e.offset, 0);
    const auto size = static_cast<int64_t>(b->Size());
    bool take = true;
    // A growing buffer is enlarged to fit, other kinds cut the data. With 20 bytes for offset 10
    // of a 16-byte buffer, the first is resized to 30 and the second takes 6 bytes. An offset at
    // or past the end of a fixed buffer takes nothing.
    if (b->Kind() == BUFFER_KIND_GROW) {
      if (d + n > size) take = b->Resize(d + n);
    } else if (size <= 0 || d >= size) {
      take = false;
    } else {
      n = std::min(n, size - d);
    }
    if (take && n > 0) {
      std::memcpy(b->DataPtr() + d, file, static_cast<size_t>(n));
      // Queue cuts a save at UsedSize, so loaded bytes must count as used for a later save to
      // include them.
      b->RaiseUsedSize(d + n);
    }
  }
  MemoryManager::Free(file);
}

// Common path of saves and loads. Returns the id of the dispatched event, or -1 after an error or
// when the entry merely joins an open group.
int32_t Queue(bool save, int32_t buffer_index, const char* name, int64_t offset, int64_t size,
              AsyncProcessCallback process, void* context, void* user_data, bool add_to_group,
              const char* group_name) {
  AsyncState& s = State();
  // Checks the list of the opposite direction, so at most one of the two lists is ever filled
  // through here.
  if (add_to_group && !(save ? s.loads : s.saves).empty()) {
    Error_Raise("mixing async save and loads in the same group");
    return -1;
  }
  IBuffer* b = Buffer_Get(buffer_index);
  if (b == nullptr) {
    Error_Raise("Illegal Buffer Index %d", buffer_index);
    return -1;
  }
  BufferAsyncEntry e;
  e.bufferIndex = buffer_index;
  e.fileName = name != nullptr ? name : "";
  e.context = context;
  if (save) {
    const auto used = static_cast<int64_t>(b->UsedSize());
    const int64_t o = std::clamp<int64_t>(offset, 0, used);
    // The bytes are copied now, so later writes to the buffer do not reach the file. With 100
    // bytes used, offset 90 and size 20 save 10 bytes; a negative size saves everything from the
    // offset on.
    const int64_t n = (size < 0 || o + size > used) ? used - o : size;
    e.data.assign(b->DataPtr() + o, b->DataPtr() + o + n);
    e.size = n;
    e.offset = o;
  } else {
    // Marks the buffer as awaiting a load. BufferAsync_Finish takes the count back, or
    // BufferAsync_Dispatch when it refuses the group.
    ++b->m_pendingLoads;
    e.size = size;
    e.offset = offset;
  }
  const char* groupName = group_name != nullptr ? group_name : "default";
  if (!add_to_group) {
    std::vector<BufferAsyncEntry> one;
    one.push_back(std::move(e));
    // Passing false for reset_lists leaves entries that wait for an open group untouched.
    return BufferAsync_Dispatch(save, std::move(one), groupName, false, process, user_data, false);
  }
  std::vector<BufferAsyncEntry>& list = save ? s.saves : s.loads;
  list.insert(list.begin(), std::move(e));
  // The entry waits for F_BufferAsyncGroupEnd, which answers the id for the whole group.
  if (s.openGroup.has_value()) return -1;
  // Moved out first, because the dispatch clears both lists.
  std::vector<BufferAsyncEntry> entries = std::move(list);
  return BufferAsync_Dispatch(save, std::move(entries), groupName, false, process, user_data, true);
}

}  // namespace

BufferAsyncGroup::BufferAsyncGroup(AsyncProcessCallback process, void* user_data)
    : CAsyncEvent(nullptr, 0, process, nullptr, user_data, false) {
  m_state.store(kAsyncStateRunning);
  // The event starts as running and stays so until BufferAsync_Run stores the complete state.
  m_pTick = BufferAsync_Run;
}

BufferAsyncGroup::~BufferAsyncGroup() = default;

int32_t BufferAsync_QueueSave(int32_t buffer_index, const char* name, int64_t offset, int64_t size,
                              AsyncProcessCallback process, void* context, void* user_data, bool add_to_group,
                              const char* group_name) {
  return Queue(true, buffer_index, name, offset, size, process, context, user_data, add_to_group, group_name);
}

int32_t BufferAsync_QueueLoad(int32_t buffer_index, const char* name, int64_t offset, int64_t size,
                              AsyncProcessCallback process, void* context, void* user_data, bool add_to_group,
                              const char* group_name) {
  return Queue(false, buffer_index, name, offset, size, process, context, user_data, add_to_group, group_name);
}

// Returns the new event's id, or -1 for a refused load group. A null process selects
// BufferAsync_Finish.
int32_t BufferAsync_Dispatch(bool save, std::vector<BufferAsyncEntry> entries, const char* group_name, bool end_flag,
                             AsyncProcessCallback process, void* user_data, bool reset_lists) {
  AsyncState& s = State();
  if (reset_lists) {
    s.saves.clear();
    s.loads.clear();
  }
  if (!save) {
    const auto count = static_cast<int32_t>(entries.size());
    int32_t bundle = 0;
    // A single load may come from the bundle; the check concerns groups of two or more, where one
    // bundled file is enough to refuse them all.
    if (count > 1) {
      for (const BufferAsyncEntry& e : entries) {
        DebugOutputConsole.Output("LOAD: checking file %s\n", e.fileName.c_str());
        if (InBundle(e.fileName)) {
          bundle = 1;
          break;
        }
      }
    }
    DebugOutputConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, bundle);
    if (bundle != 0) {
      // No event will be created to finish these loads, so their counts are released here.
      for (const BufferAsyncEntry& e : entries) DecrementPending(e.bufferIndex);
      Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  auto* g = new BufferAsyncGroup(process != nullptr ? process : BufferAsync_Finish, user_data);
  g->m_entries = std::move(entries);
  g->m_groupName = group_name != nullptr ? group_name : "";
  g->m_noName = g->m_groupName.empty();
  g->m_save = save;
  g->m_endFlag = end_flag;
  return g->m_id;
}

void BufferAsync_Run(CAsyncEvent* record) {
  auto* g = static_cast<BufferAsyncGroup*>(record);
  // A further call after completion must not repeat the file work.
  if (g->m_state.load() == kAsyncStateComplete) return;
  // Entries are done oldest first (the lists hold them newest first).
  if (g->m_save) {
    const std::string base = TakeText(LoadSave_MapToSaveArea(g->m_groupName.c_str()));
    for (auto it = g->m_entries.rbegin(); it != g->m_entries.rend(); ++it) {
      const std::string path = EntryPath(*g, g->m_noName ? std::string() : base, it->fileName);
      // A failed write marks the group as failed, but the other entries are still written.
      if (!LoadSave_WriteFile(path.c_str(), it->data.data(), it->data.size())) g->m_status = 0;
    }
  } else {
    for (auto it = g->m_entries.rbegin(); it != g->m_entries.rend(); ++it) {
      if (!it->done) LoadEntry(*g, *it);
    }
  }
  // Stored last, so the status and the buffers are final once the state reads complete.
  g->m_state.store(kAsyncStateComplete);
}

int32_t BufferAsync_Finish(CAsyncEvent* record, void*, int32_t* map_index) {
  auto* g = static_cast<BufferAsyncGroup*>(record);
  if (!g->m_save) {
    // Saves work on their own copy of the data and never raised a count.
    for (const BufferAsyncEntry& e : g->m_entries) DecrementPending(e.bufferIndex);
  }
  *map_index = DS_CreateMap(3, "id", static_cast<double>(g->m_id), nullptr, "status",
                            static_cast<double>(g->m_status), nullptr, "error", static_cast<double>(g->m_error),
                            nullptr);
  return kAsyncSubtypeSaveLoad;
}

bool BufferAsync_GroupOpen() { return State().openGroup.has_value(); }

void BufferAsync_Reset() {
  AsyncState& s = State();
  s.openGroup.reset();
  s.saves.clear();
  s.loads.clear();
  s.texts.clear();
  s.numbers.clear();
}

namespace {

// The path with '\\' as '/', false when a component is "..".
bool Lexical(const char* path, std::string* out) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t start = 0;
  while (start <= p.size()) {
    // Without a further slash the end becomes the text's length, so the last component is tested
    // too.
    const size_t end = std::min(p.find('/', start), p.size());
    // The whole component must be "..": "a/../b" is refused, "a..b" passes.
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  *out = p;
  return true;
}

// Expects a path already passed through Lexical, so both sides use forward slashes.
bool Under(const std::string& path, const char* root) {
  std::string r;
  if (root == nullptr || *root == 0 || !Lexical(root, &r)) return false;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (path.compare(0, r.size(), r) != 0) return false;
  // The match must end at a component border: root "/tmp/a" accepts "/tmp/a/b" but not "/tmp/ab".
  // The last test serves the root "/", which keeps its slash.
  return path.size() == r.size() || path[r.size()] == '/' || r.back() == '/';
}

}  // namespace

bool BufferAsync_TempLocationAllowed(const char* path) {
  std::string p;
  if (path == nullptr || *path == 0 || !Lexical(path, &p)) return false;
  const std::string save = TakeText(LoadSave_MapToSaveArea(""));
  return Under(p, save.c_str()) || Under(p, Platform_GetTempDirectory()) || Under(p, Platform_GetCacheDirectory());
}

// ---- The built-ins ------------------------------------------------------------------

void F_BufferSaveAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 4) return Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  int32_t index = -1;
  if (io::BufferArgument(args, 0, "Illegal Buffer Index %d", &index) == nullptr) return;
  // Queued with add_to_group set: inside an open group the answer is -1, outside it the event's
  // id.
  RValue_SetReal(result, BufferAsync_QueueSave(index, ZZGetString(args, 1), ZZGetInt32Saturated(args, 2), ZZGetInt32Saturated(args, 3),
                                               nullptr, nullptr, nullptr, true, nullptr));
}

void F_BufferLoadAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 4) return Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  int32_t index = -1;
  if (io::BufferArgument(args, 0, "Illegal Buffer Index %d", &index) == nullptr) return;
  RValue_SetReal(result, BufferAsync_QueueLoad(index, ZZGetString(args, 1), ZZGetInt32Saturated(args, 2), ZZGetInt32Saturated(args, 3),
                                               nullptr, nullptr, nullptr, true, nullptr));
}

void F_BufferAsyncGroupBegin(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1) return Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  AsyncState& s = State();
  if (s.openGroup.has_value()) return Error_Raise("only one buffer group at a time");
  const char* name = ZZGetString(args, 0);
  // The name becomes a folder in EntryPath, so a slash would change the path's depth.
  if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
    return Error_Raise("Group name should not contain whitespace or slash characters.");
  }
  s.openGroup = name;
}

void F_BufferAsyncGroupEnd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, -1.0);
  AsyncState& s = State();
  if (!s.openGroup.has_value()) return Error_Raise("no matching buffer_group_begin");
  // Queue keeps the directions apart, so an empty load list means a save group.
  const bool save = s.loads.empty();
  // An empty group raises the error and stays open.
  if (s.loads.empty() && s.saves.empty()) return Error_Raise("no content in group to save");
  std::vector<BufferAsyncEntry> entries = std::move(save ? s.saves : s.loads);
  // Copied, because the reset below destroys the stored name before the dispatch uses it.
  const std::string name = *s.openGroup;
  // The group is closed even when the dispatch refuses it.
  s.openGroup.reset();
  RValue_SetReal(result, BufferAsync_Dispatch(save, std::move(entries), name.c_str(), true, nullptr, nullptr, true));
}

void F_BufferAsyncGroupOption(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 2) return Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  if (RValue_GetKind(&args[0]) != VALUE_STRING || args[0].pRefString == nullptr ||
      args[0].pRefString->text == nullptr) {
    return;
  }
  AsyncState& s = State();
  const std::string option = args[0].pRefString->text;
  if (option == "subtitle" || option == "slottitle") {
    s.texts[option] = ZZGetString(args, 1);
    RValue_SetReal(result, 1.0);
  } else if (option == "ps4_titleid" || option == "ps4_fingerprint" || option == "ps5_titleid" ||
             option == "ps5_fingerprint") {
    const std::string value = ZZGetString(args, 1);
    // An empty value removes the option instead of storing an empty text.
    s.texts.erase(option);
    if (!value.empty()) s.texts[option] = value;
    RValue_SetReal(result, 1.0);
  } else if (option == "showdialog") {
    ZZGetBool(args, 1);
    RValue_SetReal(result, 1.0);
  } else if (option == "temprloc") {
    // Only a folder inside the save area, the temporary or the cache folder
    // may join the allow lists.
    const char* path = ZZGetString(args, 1);
    if (BufferAsync_TempLocationAllowed(path)) {
      LoadSave_AllowPath(path, 0);
    } else {
      DebugOutputConsole.Output("temprloc refused: %s is not in the save, temporary or cache folder\n", path);
    }
  } else if (option == "savepadindex") {
    s.numbers[option] = ZZGetInt32(args, 1);
  } else if (option == "saveslotsize" || option == "vita_outofspace_msg" || option == "accountindex" ||
             option == "ps_create_backup" || option == "ps5_nospace_dialog" ||
             option == "ps5_retrysavewhennospace") {
    // Recognised options whose value is read but not kept: the answer stays 0, and no
    // unknown-option line is logged.
    ZZGetInt32(args, 1);
  } else {
    DebugOutputConsole.Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
  }
}
