/*
 * Turns raw offsets in the loaded block into checked chunks, lists, records and strings. A walk
 * yields chunk positions; the asset list loader builds on the list chunk check, which builds on
 * the list and record checks. The function that finds a bad list, record or string reports it, and
 * those above it just pass false on.
 */
#include "services/game_data_reader.h"

#include <cstring>

#include "services/game_load_error.h"
#include "vm/code_load_state.h"

ChunkName ChunkId_Name(uint32_t id) {
  ChunkName name{};
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
    // Only 0x20 to 0x7E pass, so a corrupt id such as 0x0A in one byte prints as '?' in an error
    // line.
    name.text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  name.text[4] = '\0';
  return name;
}

// A block under 8 bytes stays invalid with a size word of 0, which also keeps size - 8 from
// wrapping. A 100-byte block must store 92.
GameDataChunkWalk::GameDataChunkWalk(const uint8_t* base, size_t size) : base_(base), size_(size) {
  if (base_ == nullptr || size_ < 8) return;
  std::memcpy(&size_word_, base_ + 4, 4);
  valid_ = uint64_t{size_word_} == uint64_t{size_} - 8;
}

// False means either the end or a failure, so callers check failed() after the loop. A chunk
// header at 8 with length 20 has its data at 16 and the next header at 36.
bool GameDataChunkWalk::Next(GameDataChunk* chunk) {
  if (!valid_ || failed_ || next_ >= size_) return false;
  if (size_ - next_ < 8) {
    GameLoad_Error("Truncated chunk header at offset %llu", static_cast<unsigned long long>(next_));
    failed_ = true;
    return false;
  }
  uint32_t id = 0;
  uint32_t length = 0;
  std::memcpy(&id, base_ + next_, 4);
  std::memcpy(&length, base_ + next_ + 4, 4);
  const uint64_t data = next_ + 8;
  // The header check above guarantees data <= size_, so the subtraction cannot wrap.
  if (length > size_ - data) {
    GameLoad_Error("Chunk %s at offset %llu claims %u bytes but only %llu remain",
                   ChunkId_Name(id).text, static_cast<unsigned long long>(next_), length,
                   static_cast<unsigned long long>(size_ - data));
    failed_ = true;
    return false;
  }
  chunk->id = id;
  chunk->data = static_cast<uint32_t>(data);
  chunk->size = length;
  next_ = data + length;
  return true;
}

bool GameData_ReadList(const char* what, uint64_t offset, uint64_t chunk_end,
                       GameDataWordList* out) {
  uint32_t count = 0;
  if (offset + 4 > chunk_end || !CodeLoad_ReadU32(offset, &count)) {
    GameLoad_Error("%s: the list count lies outside the chunk", what);
    return false;
  }
  const uint64_t words = offset + 4;
  // The product needs 64 bits: a count of 0x40000001 times 4 would wrap to 4 in 32 bits and pass.
  if (uint64_t{count} * 4 > chunk_end - words || !CodeLoad_Contains(words, uint64_t{count} * 4)) {
    GameLoad_Error("%s: a list of %u entries does not fit the chunk", what, count);
    return false;
  }
  out->count = count;
  out->first = static_cast<uint32_t>(words);
  return true;
}

uint32_t GameData_ListWord(const GameDataWordList& list, uint32_t i) {
  uint32_t word = 0;
  // An index past the count gives 0, which the callers here treat as an empty slot.
  if (i < list.count) CodeLoad_ReadU32(uint64_t{list.first} + 4 * uint64_t{i}, &word);
  return word;
}

bool GameData_CheckRecord(const char* what, uint32_t ref, uint32_t length, bool allow_none) {
  if (ref == 0 && allow_none) return true;
  if (ref == 0 || !CodeLoad_Contains(ref, length)) {
    GameLoad_Error("%s: record reference %u lies outside the file", what, ref);
    return false;
  }
  return true;
}

bool GameData_ReadString(const char* what, uint32_t ref, const char** text) {
  *text = nullptr;
  if (ref == 0) return true;
  const char* found = CodeLoad_TextAt(ref);
  if (found == nullptr) {
    GameLoad_Error("%s: string reference %u lies outside the file", what, ref);
    return false;
  }
  *text = found;
  return true;
}

bool GameData_CheckListChunk(const char* what, uint32_t data_offset, uint32_t size,
                             bool versioned, uint32_t record_size, GameDataWordList* out) {
  // With data at 100, size 20 and a version word, the count is at 104 and the words start at 108,
  // leaving room for three entries.
  const uint64_t end = uint64_t{data_offset} + size;
  uint64_t offset = data_offset;
  if (versioned) {
    if (size < 4 || !CodeLoad_Contains(offset, 4)) {
      GameLoad_Error("%s: the chunk has no version word", what);
      return false;
    }
    offset += 4;
  }
  GameDataWordList list;
  if (!GameData_ReadList(what, offset, end, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (!GameData_CheckRecord(what, GameData_ListWord(list, i), record_size, true)) return false;
  }
  if (out != nullptr) *out = list;
  return true;
}

bool GameData_LoadAssetList(const char* what, uint32_t data_offset, uint32_t size, bool versioned,
                            bool named, GameDataAssetList* out) {
  out->Reset();
  GameDataWordList list;
  // The record size of 4 covers the name word, so the read in the loop below needs no check of its
  // own.
  if (!GameData_CheckListChunk(what, data_offset, size, versioned, 4, &list)) return false;
  std::vector<const char*> names(list.count, nullptr);
  // Without `named` the loop does not run, but `names` still has one null per entry, so Count()
  // matches the list.
  for (uint32_t i = 0; named && i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    if (record == 0) continue;
    uint32_t name_ref = 0;
    CodeLoad_ReadU32(record, &name_ref);
    if (!GameData_ReadString(what, name_ref, &names[i])) return false;
  }
  out->data_offset = data_offset;
  out->size = size;
  out->loaded = true;
  out->list = list;
  out->names = std::move(names);
  return true;
}
