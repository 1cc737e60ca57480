// Backgrounds: image assets of the game data file that double as tile sets.
// The background table holds one slot per BGND entry (null for an empty
// slot) and each slot's name; the index into it is the background's asset
// index everywhere in the engine (room backgrounds, tile maps, tile sets).
//
// A background of the data file draws through its texture page entry, which
// lies in the data file (as does its tile-animation table); the texture
// behind the entry belongs to the texture table. A background that owns a
// 32-bit bitmap instead makes a texture of its own from it and an entry of
// its own covering that texture.
//
// BGND: {u32 count; count u32 record offsets}, 0 an empty slot. Record
// (offsets from the start of the data file, 0 none):
//    0 u32 name            4 u32 transparent    8 u32 smooth   12 u32 preload
//   16 u32 texture page entry (22 bytes)
//   20 s32 tile-set block version; read only in games of data-file major
//          version 2 or more, and the block below only when it is 2 or more:
//   24 s32 tile width     28 s32 tile height   32 s32 horizontal separator
//   36 s32 vertical separator                  40 s32 tile columns
//   44 s32 frames per tile                     48 s32 tile count
//   52 s32 mask sprite    56 s64 frame length (microseconds)
//   64 u32 x (tile count x frames per tile) the animated-tile table
// Nothing in the chunk is trusted: every record, name, entry and table must
// lie inside the file (the entry 2-aligned, a record with a table 4-aligned,
// as both are used in place) and the tile and frame counts must not be
// negative; a corrupt chunk is reported with GameLoad_Error and refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"

struct CBackground {
  CBackground() = default;
  // Runs Free.
  ~CBackground();
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  // Fills the background from the BGND record at that file offset. False
  // (after GameLoad_Error) when the record or anything it names does not lie
  // inside the file.
  bool LoadFromRecord(uint32_t record);

  // Makes `texture` from `bitmap` (none without one), replacing an old one.
  void CreateTexture();
  // Builds an owned entry covering `texture`, unless the background draws
  // through an entry of the data file.
  void CreateTPE();
  // Back to a new background's state, except the tile counts, the frame
  // length and the frame table, which keep theirs.
  void Free();
  // Frees `texture` (when there is one) and sets it to -1.
  void FreeTexture();
  // The texture handle for drawing: the entry's address when there is an
  // entry, else the texture index.
  int64_t GetTexture() const;
  // Builds the background from an image file (PNG, JPEG or GIF by its first
  // bytes) found in the save area, else in the game bundle. Nothing changes
  // when the file is in neither place; an image no decoder reads prints
  // "Failed to decode background data in <name>" (debug console). True in
  // every case.
  bool LoadFromFile(const char* name, bool transparent_, bool smooth_, bool preload_, bool via32);
  // The same on image bytes in memory (`name` only for the message); false
  // when no decoder read them.
  bool LoadFromData(const uint8_t* data, size_t size, const char* name, bool transparent_, bool smooth_,
                    bool preload_, bool via32);
  // Frees the background, takes the flags and the image's size and makes
  // the bitmap (via32: taken as 32-bit pixels, else converted from the
  // image's format), its texture and its entry. An image wider or taller
  // than the largest texture is reported and replaced by an opaque red one
  // of the largest size.
  void LoadFromTBitmap(TBitmap* image, bool transparent_, bool smooth_, bool preload_, bool via32);
  // Makes this background a copy of another: its flags, size, a copy of its
  // bitmap and its data-file entry (when it has one), with a texture and an
  // entry of its own otherwise.
  void Assign(const CBackground& other);
  // Rebuilds `bitmap` from the texture page of a data-file background and
  // gives the background a texture and an entry of its own. False at once
  // when a bitmap exists or nothing could be read; a missing, unloaded or
  // non-RGBA page raises a script error.
  bool GenerateBitmapData();

  int32_t GetWidth() const { return width; }
  int32_t GetHeight() const { return height; }
  bool GetTransparent() const { return transparent; }
  bool GetSmooth() const { return smooth; }
  bool GetPreload() const { return preload; }

  // Drawing with the current render state, through the entry when there is
  // one, else through the whole texture. Angles are in degrees; colours are
  // script colours, alphas 0..1.
  void Draw(float x, float y);
  void DrawExt(float x, float y, float xscale, float yscale, float angle, uint32_t colour, double alpha);
  // Nothing when w, h or the background's size is 0 or less.
  void DrawStretched(float x, float y, float w, float h, uint32_t colour, double alpha);
  void DrawPart(float left, float top, float part_width, float part_height, float x, float y, float xscale,
                float yscale, uint32_t colour, double alpha);
  void DrawGeneral(float left, float top, float part_width, float part_height, float x, float y, float xscale,
                   float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
  void DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float area_x, float area_y,
                 float area_w, float area_h, uint32_t colour, double alpha);

  // The number of entries in `frames` (tile_count x frame_count; 0 without
  // a table).
  uint64_t FrameEntryCount() const {
    if (frames == nullptr || tile_count <= 0 || frame_count <= 0) return 0;
    return static_cast<uint64_t>(tile_count) * static_cast<uint64_t>(frame_count);
  }

  int32_t width = 0;   // image size in pixels
  int32_t height = 0;
  bool transparent = false;  // a built bitmap loses its bottom-left pixel's colour
  bool smooth = false;       // a built bitmap gets smoothed edges
  bool preload = false;      // the texture is requested as soon as it exists
  int32_t texture = -1;      // the background's own texture, -1 none
  std::unique_ptr<CBitmap32> bitmap;  // null for backgrounds of the data file
  TPE* tpe = nullptr;        // the entry drawn through: in the data file, or owned
  bool tpeOwned = false;     // `tpe` was built here and is freed with the background
  // As a tile set: one tile's size, the border on either side of every tile
  // in the image, and the tiles per image row. Tile t's left edge is at
  // (t mod columns) x (tile_width + 2 x hsep) + hsep, its top edge at
  // (t div columns) x (tile_height + 2 x vsep) + vsep.
  int32_t tile_width = 0;
  int32_t tile_height = 0;
  int32_t tile_horizontal_separator = 0;
  int32_t tile_vertical_separator = 0;
  int32_t tile_columns = 0;
  int32_t frame_count = 0;  // animation frames per tile
  int32_t tile_count = 0;
  int32_t maskSprite = -1;  // the sprite the tile-map collision tests use, -1 none
  int64_t frameLength = 0;  // one tile-animation frame in microseconds
  // tile_count x frame_count entries (used in place in the data file): entry
  // t x frame_count + k is the tile drawn for tile t at frame k (0: nothing).
  const uint32_t* frames = nullptr;
};

// ---------------------------------------------------------------- the table
// Reads the BGND chunk into the table (replacing what it held). False after
// GameLoad_Error for a corrupt chunk; the table is then empty.
bool BGND_Load(uint32_t data_offset, uint32_t size);
// Every background's texture and entry, in index order (engine start-up,
// once the graphics device exists).
void Background_InitTextures();
bool Background_Exists(int32_t index);
// The background at the index, or null (out of range or empty).
CBackground* Background_Get(int32_t index);
// The stored name, or "<undefined>" out of range or for an empty slot.
const char* Background_GetName(int32_t index);
// The lowest index of a background whose name equals the text byte for
// byte, or -1.
int32_t Background_Find(const char* name);
// The slot count, empty slots included.
int32_t Background_GetCount();
// Appends the index of every background in ascending order.
void Background_GetIndices(std::vector<int32_t>* out);
void Background_FreeTextures();
// Frees every texture, background and name and empties the table (engine
// shutdown, a new game load).
void Background_Shutdown();

// Backgrounds made while the game runs. A new slot is appended to the table
// and named "__newbackground<index>".
// An empty new background's index.
int32_t Background_Create();
// A background from an image file (see CBackground::LoadFromFile) in a new
// slot; -1 when the file is in neither the save area nor the bundle. A name
// beginning "http://" or "https://" gets its slot and an empty background
// at once and is downloaded: its image-loaded event (60) {"filename", "id"
// (the slot), "http_status", "status" (0, or -1 when no data arrived)} fires
// when the download ends, and a 200 with data is decoded into the slot.
int32_t Background_Add(const char* name, bool transparent, bool smooth, bool preload);
// Loads an image file into the background at the index (a new one in an
// empty slot). False for an index out of range or a file in neither place;
// a URL as for Background_Add.
bool Background_Replace(int32_t index, const char* name, bool transparent, bool smooth, bool preload);
// A copy of the background in a new slot, with a bitmap of its own read
// back from a data-file page; -1 for an index out of range or an empty slot.
int32_t Background_Duplicate(int32_t index);
// Copies the background at `source` into `destination` (a new background in
// an empty slot). False when either index is out of range or the source
// slot is empty.
bool Background_Assign(int32_t destination, int32_t source);
// Frees the background and its name; the slot stays, empty. False when
// there was no background.
bool Background_Delete(int32_t index);

// Tests and tools: a new background in slot `index` (the table grows, the
// slots between stay empty; a background already there is freed), named
// `name` (null: ""). With an entry, the background gets an owned copy of it
// and its size from the entry's bounding size, as a data-file background
// does. The table owns the background. Null for a negative index.
CBackground* Background_Insert(int32_t index, const char* name, const TPE* entry = nullptr);
// Tests and tools: gives the background at the index a frame table of its
// own, tile_count x frame_count entries (set those first) copied from
// `entries` (missing ones 0). The table owns the copy until the slot is
// replaced or the table emptied. False when the slot is empty.
bool Background_InsertFrames(int32_t index, const std::vector<uint32_t>& entries);
