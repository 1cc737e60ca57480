// Checked reads of the chunk layouts the loader and the chunk readers share:
// the chunk walk, lists {u32 count; count record references}, versioned
// lists, record and string references. Every read goes through
// code_load_state.h's checked reads over the loaded block; a failed check is
// reported once with GameLoad_Error and the caller returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One chunk of the container: its id, the file offset of its data and the
// data's size.
struct GameDataChunk {
  uint32_t id = 0;
  uint32_t data = 0;
  uint32_t size = 0;
};

// The four letters of a chunk id, printable ('?' for other bytes).
struct ChunkName {
  char text[5];
};
ChunkName ChunkId_Name(uint32_t id);

// Walks the chunks of the block [base, base + size): the container's size
// word (offset 4) must equal size - 8, and every chunk must lie inside the
// block. Next() gives the chunks in file order; it stops with failed() set
// when a chunk header or a chunk's data runs past the end of the block.
class GameDataChunkWalk {
 public:
  GameDataChunkWalk(const uint8_t* base, size_t size);
  // False when the container header is missing or its size word is wrong
  // (size_word() then tells what it said).
  bool valid() const { return valid_; }
  uint32_t size_word() const { return size_word_; }
  bool Next(GameDataChunk* chunk);
  // A chunk ran past the end of the block (reported with GameLoad_Error).
  bool failed() const { return failed_; }

 private:
  const uint8_t* base_;
  size_t size_;
  uint64_t next_ = 8;
  uint32_t size_word_ = 0;
  bool valid_ = false;
  bool failed_ = false;
};

// A list {u32 count; count u32 words} read from a chunk: the count must fit
// the chunk. `first` is the file offset of the first word.
struct GameDataWordList {
  uint32_t count = 0;
  uint32_t first = 0;
};

// Reads a list at `offset` (the chunk's data, or behind its version word):
// the count and its words must lie inside [offset, chunk_end).
bool GameData_ReadList(const char* what, uint64_t offset, uint64_t chunk_end,
                       GameDataWordList* out);
// Word i of a list read by GameData_ReadList (the bounds were checked there).
uint32_t GameData_ListWord(const GameDataWordList& list, uint32_t i);
// A record reference: 0 is accepted (none) when allow_none; otherwise the
// `length` bytes at the reference must lie inside the block.
bool GameData_CheckRecord(const char* what, uint32_t ref, uint32_t length, bool allow_none);
// A string reference: 0 gives *text = null; otherwise the text must be
// terminated inside the block.
bool GameData_ReadString(const char* what, uint32_t ref, const char** text);

// The common framing of a list chunk of records: an optional version word,
// then a list whose non-zero entries each reference at least `record_size`
// bytes inside the block. Reports and returns false otherwise.
bool GameData_CheckListChunk(const char* what, uint32_t data_offset, uint32_t size,
                             bool versioned, uint32_t record_size, GameDataWordList* out);

// What a stand-in chunk reader keeps of a chunk whose subsystem is not built
// yet: where the chunk lies, its list, and each entry's name (the record's
// first word, a string reference; null for an empty slot or no name).
struct GameDataAssetList {
  uint32_t data_offset = 0;
  uint32_t size = 0;
  bool loaded = false;
  GameDataWordList list;
  std::vector<const char*> names;
  void Reset() { *this = GameDataAssetList{}; }
  int32_t Count() const { return static_cast<int32_t>(names.size()); }
};

// Reads a list chunk into `out` (framing checked as GameData_CheckListChunk;
// with `named`, every non-empty entry's first word must be a string
// reference inside the block). False (out reset) after GameLoad_Error.
bool GameData_LoadAssetList(const char* what, uint32_t data_offset, uint32_t size, bool versioned,
                            bool named, GameDataAssetList* out);
