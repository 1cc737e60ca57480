// The game data file loader: finds and reads the data file and its debug
// companion into blocks it owns, walks the chunks in two passes (Code_Load,
// LoadGameData), prepares what was read (PrepareGame) and frees it all again
// (GameData_Free).
//
// The loaded block is CodeLoad_State().base / .size (see code_load_state.h):
// writable, NUL after its last byte, unmoved until GameData_Free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/game_data_reader.h"

// ---- Chunk ids ---------------------------------------------------------------

// A chunk id: four letters, the first in the lowest byte ("GEN8" = 0x384E4547).
constexpr uint32_t ChunkId(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// ---- Loading ---------------------------------------------------------------

// Finds and reads the game data file named by the game file path setting and
// its ".zzdebug" companion. Returns true on success. On failure it shows
// "Unable to find game!!: <path>" (not under -headless) and returns false;
// the caller ends the process with exit code 1. (The engine's own path keeps
// the exit out of the loader so tests can run it in-process.)
bool VeskerLoadGame();
// The same from an explicit path (tests, tools); does not touch the setting.
bool VeskerLoadGame_FromPath(const char* path);
// Takes a copy of an in-memory file as the loaded block (tests, fuzzing).
void GameData_SetBlock(const uint8_t* data, size_t size);

// The first pass over the loaded block: strings, header, extensions, built-in
// registration, variable names. Returns false when the container or a chunk
// it reads is corrupt (the error was reported through GameLoad_Error or the
// error reporter); the caller then fails the load.
bool Code_Load();
// The dispatcher: resets the asset stores and hands every chunk to its
// reader. False when the block is missing, its container is corrupt, a chunk
// id is unknown or a reader reports corrupt data.
bool LoadGameData(uint8_t* block, size_t size);
// Prepares audio, the game options, scripts and sequences. False after the
// failure message was shown.
bool PrepareGame();

// The TXTR chunk: creates one texture per entry (image data, or a 1 x 1
// placeholder that takes the entry's size), keeps the table of runtime ids
// and rewrites every texture page entry's TXTR index to its runtime id. False
// (GameLoad_Error) when an entry or its image data lies outside the file.
bool TXTR_Load(uint32_t data_offset, uint32_t size);
// Puts every TPAG entry lying inside the file in the registry of valid
// texture page references.
void TPAG_Register(const GameDataWordList& pages);
// Gives the texture table the fallback image's page entry (none: null).
void GameData_SetTextureFallback();

// The open-file dialog: a memory-manager path the caller frees, or null when
// cancelled.
// Without a window system the question is asked on the terminal; when the
// program has no interactive terminal the answer is null, as for a cancelled
// dialog (the caller then exits with code 1).
char* GameFile_Choose();

// Frees the paths, the timeline store, the data block and the debug block and
// clears everything this loader recorded (shutdown, restart, tests).
void GameData_Free();

// ---- What the loader recorded ------------------------------------------------

// The game-declared features of the FEAT chunk.
bool Feature_Has(const char* name);
// The debug record {u32 n; n u32 words} of a code entry in the ".zzdebug"
// companion, or null (no companion, index outside either table, offset 0, or
// a record that does not lie inside the companion).
const uint8_t* DebugInfo_Find(int32_t code_index);

// A {count, first u32 word} list inside the loaded block (first = 0: none).
using GameDataList = GameDataWordList;

// An embedded image (EMBI): its name and the file offset of its record.
struct EmbeddedImage {
  const char* name = nullptr;
  uint32_t record = 0;
};

struct GameDataInfo {
  std::string file_path;      // the path the block was read from
  bool in_bundle = false;     // found through the bundle mapping
  uint8_t* end_of_data = nullptr;  // base + size
  size_t memory_figure = 0;   // file size + 128 (debug overlay)
  bool has_code = false;      // a CODE chunk was present
  bool new_format = true;     // bytecode version 15 or higher
  uint32_t bytecode_version = 0;
  GameDataList strings;       // STRG
  uint32_t header = 0;        // GEN8 data offset (0: none)
  GameDataList code;          // CODE
  GameDataList global_init;   // GLOB: code entry indices
  GameDataList game_end;      // KZEN: code entry indices
  GameDataList texture_pages; // TPAG
  GameDataList features;      // FEAT
  GameDataList textures;      // TXTR
  // Runtime texture id per TXTR entry.
  int32_t* texture_ids = nullptr;
  int32_t texture_id_count = 0;
  EmbeddedImage* embedded_images = nullptr;
  int32_t embedded_image_count = 0;
  int32_t fallback_image = -1;  // index into embedded_images, -1: none
  // The ".zzdebug" companion.
  uint8_t* debug_block = nullptr;
  size_t debug_size = 0;
  uint32_t debug_index_count = 0;   // DBGI first table
  uint32_t debug_index_first = 0;
  uint32_t debug_record_count = 0;  // DBGI second table
  uint32_t debug_record_first = 0;
  uint32_t debug_scpt_count = 0;
  uint32_t debug_scpt_first = 0;
  uint32_t debug_inst_count = 0;
  uint32_t debug_inst_first = 0;
};
// The loader's one record (reset by GameData_Free).
GameDataInfo& GameData_Info();

// True when p lies inside the loaded block (base <= p <= end of data): data
// used in place, never freed.
bool GameData_InBlock(const void* p);
