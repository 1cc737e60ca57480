// Asset tags: the set of known tag names and each tagged asset's list of
// tags, filled from the TAGS chunk of the game data file and changed by the
// tag built-ins.
//
// An asset is keyed by (type << 24) | (index & 0xFFFFFF). Every tag has one
// canonical text (names read from the data file point into its image, names
// made at run time are copies the manager owns) and tag lists hold canonical
// texts only, so tags are compared by pointer. A game without a TAGS chunk
// has empty tables: every query is empty or false.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

struct TagList {
  int32_t count = 0;
  int32_t capacity = 0;
  const char** tags = nullptr;  // capacity slots; the first count in use
};

constexpr uint32_t TagKey(int32_t type, int32_t index) {
  return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

// The TAGS chunk (data at file offset `data_offset`, `size` bytes): both
// tables are made anew. A chunk of another version than 1 prints
// "unknown TAGS_VERSION:%d expected:%d" and leaves them empty (true: the
// game loads on). A count, offset or record that does not lie inside the
// chunk or the file is a load error (GameLoad_Error, false; tables empty).
bool Tags_LoadChunk(uint32_t data_offset, uint32_t size);
// Empties both tables and frees the names made at run time (a new data file,
// shutdown, tests).
void Tags_Reset();

// Replaces the texts by their canonical texts in place, keeping at the front,
// in order, the known ones (with `create`, every non-empty text, unknown ones
// becoming new tags); the number kept.
int32_t TagManager_Intern(const char** texts, int32_t n, bool create);
// An index outside 0..0xFFFFFF or a type outside 0..255 has no entry: the
// lookups find nothing and AddTags makes none.
const TagList* TagManager_FindTags(int32_t index, int32_t type);
bool TagManager_AddTags(int32_t index, int32_t type, const char** texts, int32_t n);
bool TagManager_RemoveTags(int32_t index, int32_t type, const char** texts, int32_t n);
bool TagManager_HasTags(int32_t index, int32_t type, const char** texts, int32_t n, bool all);
bool TagManager_ClearTags(int32_t index, int32_t type);
// The assets of a type (-1: any) that carry one of the tags, as
// (type, index) pairs in the table's slot order; empty when no text is a
// known tag.
struct TaggedAsset {
  int32_t type;
  int32_t index;
};
void TagManager_GetAssets(const char** texts, int32_t n, int32_t type, std::vector<TaggedAsset>* out);
// The names of those assets of every type (assets that no longer exist are
// skipped).
void TagManager_GetAssetNames(const char** texts, int32_t n, std::vector<const char*>* out);
// Both tables on the debug console.
void TagManager_Dump();
// Number of known tag names (tests).
int32_t TagManager_NameCount();

// Reads a tags argument (a string or an array of strings) at argument
// `position` (0-based): the texts stay owned by the values. A wrong kind
// prints "%s: parameter %d should be string or array of strings" (an array
// without storage "%s: array parameter %d invalid") and gives an empty list
// with false.
bool Tags_ReadArgument(const RValue* args, int32_t position, const char* builtin, std::vector<const char*>* out);
