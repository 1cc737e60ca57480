// The path table: every path of the game by index, with its name; filled
// from the PATH chunk, grown by Path_Add and Path_Duplicate, freed at
// shutdown and world resets.
#include <cstdio>
#include <cstring>
#include <memory>

#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "value/error.h"
#include "world/path.h"
#include "world/world_chunk_read.h"

namespace {

// Two parallel arrays (a null path is a free slot), a count and a capacity.
struct PathTable {
  // Owned by the table; Reallocate moves the pointers but not the paths, so a CPath* stays valid
  // when the table grows.
  CPath** paths = nullptr;
  // Owned strings from new[]. A name can be null beside a live path, as when Path_Assign fills a
  // free slot.
  char** names = nullptr;
  // Slots handed out, free ones included; deleting a path does not lower it.
  int32_t count = 0;
  int32_t capacity = 0;
};
PathTable g_paths;

// The caller owns the result and frees it with delete[]. Null text gives an empty string, not
// null.
char* CopyName(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  char* copy = new char[length + 1];
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Both arrays to `capacity` entries, keeping the first `count` (new entries
// are null).
void Reallocate(PathTable* table, int32_t capacity) {
  CPath** paths = capacity > 0 ? new CPath*[static_cast<size_t>(capacity)]() : nullptr;
  char** names = capacity > 0 ? new char*[static_cast<size_t>(capacity)]() : nullptr;
  // The count itself is not changed, so a caller that adds a slot sets it afterwards.
  const int32_t keep = table->count < capacity ? table->count : capacity;
  for (int32_t i = 0; i < keep; ++i) {
    paths[i] = table->paths[i];
    names[i] = table->names[i];
  }
  // Frees only the arrays; the paths and names now hang on the new ones.
  delete[] table->paths;
  delete[] table->names;
  table->paths = paths;
  table->names = names;
  table->capacity = capacity;
}

// Free slots need no test, as deleting null does nothing. The table ends up empty, so it can be
// filled or freed again.
void FreeTable(PathTable* table) {
  for (int32_t i = 0; i < table->count; ++i) {
    delete table->paths[i];
    delete[] table->names[i];
  }
  delete[] table->paths;
  delete[] table->names;
  *table = PathTable{};
}

// True for a free slot too; Path_Exists also asks for a path.
bool InTable(int32_t index) { return index >= 0 && index < g_paths.count; }

// "__newpath%d" for a slot.
char* NewPathName(int32_t index) {
  // Large enough for any index: 9 characters of prefix, at most 11 for the number and the
  // terminator make 21.
  char text[32];
  std::snprintf(text, sizeof(text), "__newpath%d", index);
  return CopyName(text);
}

// One record of the chunk into a new path; false after GameLoad_Error.
bool ReadRecord(uint32_t slot, uint32_t record, std::unique_ptr<CPath>* path, char** name) {
  static const char kWhat[] = "PATH";
  uint32_t name_ref = 0;
  int32_t kind = 0, closed = 0, precision = 0, count = 0;
  const char* text = nullptr;
  if (!world_chunk::ReadU32(kWhat, record, &name_ref) || !GameData_ReadString(kWhat, name_ref, &text) ||
      !world_chunk::ReadS32(kWhat, uint64_t{record} + 4, &kind) ||
      !world_chunk::ReadS32(kWhat, uint64_t{record} + 8, &closed) ||
      !world_chunk::ReadS32(kWhat, uint64_t{record} + 12, &precision) ||
      !world_chunk::ReadS32(kWhat, uint64_t{record} + 16, &count)) {
    return false;
  }
  // Keeps the size below within 32 bits: 20 + 12 * 2^26 is 805306388.
  constexpr int32_t kMaxPoints = (1 << 26);
  // Checked before the vector is made, so a false count cannot ask for memory the file does not
  // back. The order matters: the cast to unsigned relies on count not being negative.
  if (count < 0 || count > kMaxPoints ||
      !GameData_CheckRecord(kWhat, record, 20u + 12u * static_cast<uint32_t>(count), false)) {
    GameLoad_Error("PATH: path %u has a point table outside the file", slot);
    return false;
  }
  std::vector<PathControlPoint> points(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t at = uint64_t{record} + 20 + 12 * static_cast<uint64_t>(k);
    uint32_t words[3] = {};
    for (int w = 0; w < 3; ++w) {
      if (!world_chunk::ReadU32(kWhat, at + 4 * static_cast<uint64_t>(w), &words[w])) return false;
    }
    std::memcpy(&points[static_cast<size_t>(k)].x, &words[0], 4);
    std::memcpy(&points[static_cast<size_t>(k)].y, &words[1], 4);
    std::memcpy(&points[static_cast<size_t>(k)].speed, &words[2], 4);
  }
  // Kind and precision go in as read; CPath::ComputeFrom treats a kind other than 1 as straight
  // and clamps the depth. LoadFromRecord copies the points, so the vector may end with this
  // function. The outputs are set only after the last read, so a failure leaves the caller nothing
  // to free.
  PathRecord r;
  r.kind = kind;
  r.closed = closed != 0;
  r.precision = precision;
  r.points = points.data();
  r.count = count;
  *path = std::make_unique<CPath>();
  (*path)->LoadFromRecord(r);
  *name = CopyName(text);
  return true;
}

}  // namespace

bool Path_Load(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  if (!GameData_CheckListChunk("PATH", data_offset, size, false, 20, &list)) return false;
  // The new table is read whole before it replaces the old one, so a bad
  // record leaves the table as it was.
  PathTable table;
  Reallocate(&table, static_cast<int32_t>(list.count));
  // Set before the slots are filled, so that FreeTable reaches the paths already read when a later
  // record fails.
  table.count = table.capacity;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    if (record == 0) continue;
    std::unique_ptr<CPath> path;
    char* name = nullptr;
    if (!ReadRecord(i, record, &path, &name)) {
      FreeTable(&table);
      return false;
    }
    table.paths[i] = path.release();
    table.names[i] = name;
  }
  // From here pointers obtained earlier from Path_Get or Path_GetName dangle. PathTable has no
  // destructor, so the plain copy below hands the arrays over without freeing them.
  FreeTable(&g_paths);
  g_paths = table;
  return true;
}

int32_t Path_GetCount() { return g_paths.count; }
int32_t Path_Capacity() { return g_paths.capacity; }

int32_t Path_CountLive() {
  int32_t live = 0;
  for (int32_t i = 0; i < g_paths.count; ++i) live += g_paths.paths[i] != nullptr ? 1 : 0;
  return live;
}

bool Path_Exists(int32_t index) { return InTable(index) && g_paths.paths[index] != nullptr; }

// The table keeps ownership; the pointer ends with Path_Delete, Path_FreeAll or a successful
// Path_Load.
CPath* Path_Get(int32_t index) { return InTable(index) ? g_paths.paths[index] : nullptr; }

const char* Path_GetName(int32_t index) {
  if (!Path_Exists(index) || g_paths.names[index] == nullptr) return "<undefined>";
  return g_paths.names[index];
}

int32_t Path_FindByName(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_paths.count; ++i) {
    // Paths without a name are passed over, and among equal names the lowest index wins.
    if (g_paths.paths[i] != nullptr && g_paths.names[i] != nullptr && std::strcmp(g_paths.names[i], name) == 0) {
      return i;
    }
  }
  return -1;
}

// Appends in rising order without clearing the list first.
void Path_ListIndices(std::vector<int32_t>* out) {
  for (int32_t i = 0; i < g_paths.count; ++i) {
    if (g_paths.paths[i] != nullptr) out->push_back(i);
  }
}

int32_t Path_Add() {
  // Always the end of the table, even when free slots exist, so the index of a deleted path is not
  // given out again here.
  const int32_t index = g_paths.count;
  const int32_t count = index + 1;
  if (g_paths.capacity < count) {
    // Half as much again, or index + 11 where that is too small: an empty table gets 11 entries, a
    // full one of 11 gets 16, and a full one of 1 gets 12.
    int32_t capacity = g_paths.capacity * 3 / 2;
    if (capacity < count) capacity = index + 11;
    Reallocate(&g_paths, capacity);
  }
  g_paths.count = count;
  g_paths.paths[index] = new CPath();
  g_paths.names[index] = NewPathName(index);
  return index;
}

int32_t Path_Duplicate(int32_t index) {
  if (!Path_Exists(index)) return -1;
  const CPath* source = g_paths.paths[index];
  const int32_t slot = g_paths.count;
  // Sizes the arrays to exactly one more slot, giving up spare room left by Path_Add. The source
  // pointer taken above stays good, as the path itself does not move.
  Reallocate(&g_paths, slot + 1);
  g_paths.count = slot + 1;
  auto* copy = new CPath();
  copy->Assign(*source);
  g_paths.paths[slot] = copy;
  g_paths.names[slot] = NewPathName(slot);
  return slot;
}

bool Path_Assign(int32_t target, int32_t source) {
  // Tested before the self-assignment, so an index without a path returns false and raises no
  // error.
  if (!Path_Exists(source) || !InTable(target)) return false;
  if (target == source) {
    Error_Raise("ERROR: Can not assign a path to itself!");
    return false;
  }
  // Only the path is made; the slot's name stays null and reads as "<undefined>".
  if (g_paths.paths[target] == nullptr) g_paths.paths[target] = new CPath();
  g_paths.paths[target]->Assign(*g_paths.paths[source]);
  return true;
}

bool Path_Delete(int32_t index) {
  if (!Path_Exists(index)) return false;
  delete g_paths.paths[index];
  delete[] g_paths.names[index];
  // Both are cleared so that FreeTable does not free them again and the slot counts as free; other
  // paths keep their indices.
  g_paths.paths[index] = nullptr;
  g_paths.names[index] = nullptr;
  return true;
}

// The count returns to 0, so the next Path_Add starts again at index 0.
void Path_FreeAll() { FreeTable(&g_paths); }
