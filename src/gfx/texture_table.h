// The texture table: every image the engine draws is reached through a
// texture id, an index into one engine-wide table of `Texture` records. A
// record pairs a back-end texture with the sizes drawing needs, its place in
// the data file's TXTR chunk and its load state.
//
// Texture page entries (`TPE`) address one image on a page. The entries of
// the data file's TPAG chunk are read in place; entries made at run time live
// in storage the registry owns. Scripts see a page entry as a number (its
// address); such a number is only ever turned back into an entry through the
// registry of valid references (TexturePages_Find), never dereferenced.
//
// Invariants:
// - Record pointers stay valid until GR_Texture_FreeAll; a freed slot keeps
//   its record and is handed out again.
// - A `borrowed` back end is another record's texture lent for drawing while
//   this record's image is missing. Freeing the lender's image clears every
//   borrower, so a lent pointer never outlives its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Graphics {
struct BackendTexture;
}

struct Texture {
  Graphics::BackendTexture* backend = nullptr;  // owned unless `borrowed`
  int16_t width = 0;          // image size in pixels
  int16_t height = 0;
  float texelWidth = 0.0f;    // 1 / backendWidth
  float texelHeight = 0.0f;   // 1 / backendHeight
  int16_t backendWidth = 0;   // back-end texture size (may exceed the image)
  int16_t backendHeight = 0;
  int32_t mipLevels = 0;      // mip levels the TXTR entry asks for (0: none)
  int32_t txtrIndex = -1;     // position in the TXTR chunk, -1: made at run time
  int32_t fileIndex = 0;      // external file number inside its group
  int32_t group = -1;         // texture group, -1: none
  int32_t loadError = 0;      // -1 after reading the external file failed
  bool inUse = false;
  bool borrowed = false;
  bool internal = false;      // a "__ZZ__" group's texture: always loaded on demand
  // The streamed file bytes the back end reads its image from (memory-manager
  // block); freed with the image.
  uint8_t* streamedImage = nullptr;
};

// A texture page entry: eleven little-endian int16 (22 bytes) in this order.
struct TPE {
  int16_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;              // rectangle on the page
  int16_t targetX = 0, targetY = 0, targetW = 0, targetH = 0;  // where it lands in the frame
  int16_t boundW = 0, boundH = 0;                              // the untrimmed frame
  int16_t texture = -1;                                        // texture id of the page
};
constexpr size_t kTPESize = 22;
constexpr size_t kTPETextureField = 20;

// Reads / writes a page entry's 22 bytes (unaligned storage is fine).
TPE TPE_Decode(const uint8_t* bytes);
void TPE_Encode(const TPE& entry, uint8_t* bytes);

// ------------------------------------------------------------ the table
int32_t GR_Texture_AllocSlot();
// A new texture of that size and format (render targets: flags 2, +8 with
// extraFlag, +4 when surfaces get a depth buffer). -1 when none was made.
// deferredClear: the CPU copy is zeroed as it is reached, not when it is made
// (it reads as zero all the same: Graphics::TexelBlock::Deferred).
int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, bool extraFlag, int32_t format,
                          bool deferredClear = false);
// A texture decoded from image file bytes (PNG, JPEG, GIF, packed, "RAW ");
// the bytes must outlive the texture. -1 for bytes in no accepted form.
int32_t GR_Texture_CreateFromImage(const uint8_t* data, size_t size);
// Raw pixels when size = width x height x bytes per pixel of the format,
// else the bytes are taken as an image file. -1 when nothing was made.
int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const uint8_t* data, size_t size, int32_t format);
// A TXTR page: with data, a texture decoded from it (-1 when the bytes are
// no image); without, a 1 x 1 record with no back end.
int32_t GR_Texture_CreateFromWAD(const uint8_t* data, size_t size, bool flag);
// Wraps an existing back-end texture (the debug overlay's font) at 256 x 128.
int32_t GR_Texture_RegisterBuiltinFont(Graphics::BackendTexture* font);
bool GR_Texture_IsFormatSupported(int32_t format);

bool GR_Texture_EnsureLoaded(int32_t index, bool noWait, bool force, bool synchronous, bool wholeGroup);
// The record to draw with (ready, or lending a fallback's texture), or null.
Texture* GR_Texture_Get(int32_t index, bool noWait = false, bool force = false, bool synchronous = false,
                        bool wholeGroup = true);
// The table's records by index (texture_table.cpp owns them; read only
// through the lookups here).
extern std::vector<std::unique_ptr<Texture>> g_textureSlots;
// GR_Texture_GetForDraw's inline case: the record when it is in use with its
// own back-end texture, else null (loads nothing).
inline Texture* GR_Texture_ReadyForDraw(int32_t index) {
  if (static_cast<uint32_t>(index) < g_textureSlots.size()) {
    Texture* t = g_textureSlots[static_cast<size_t>(index)].get();
    if (t->inUse && t->backend != nullptr && !t->borrowed) return t;
  }
  return nullptr;
}
// GR_Texture_Get with its defaults, a ready record found inline: what every
// draw of a page entry asks once per quad.
inline Texture* GR_Texture_GetForDraw(int32_t index) {
  if (Texture* t = GR_Texture_ReadyForDraw(index)) return t;
  return GR_Texture_Get(index);
}
// The record when the index is valid and in use; loads nothing.
Texture* GR_Texture_GetRecord(int32_t index);
// The record's own back-end texture for drawing, or null (borrowed counts as none).
Graphics::BackendTexture* GR_Texture_GetBackend(int32_t index);
int32_t GR_Texture_Count();
// TextureGroup_UpdateStatus of the record's group (nothing for a bad index).
void GR_Texture_UpdateGroupStatus(int32_t index);

void GR_Texture_Free(int32_t index);
// Gives the record the file bytes its streamed back-end texture reads (the
// record owns them; an earlier block is freed).
void GR_Texture_SetStreamedImage(int32_t index, uint8_t* block);
// Deletes every record and the table (back-end textures are not freed).
void GR_Texture_FreeAll();
// Advanced by GR_Texture_FreeAll: an index kept from an earlier generation
// names nothing.
uint32_t GR_Texture_TableGeneration();
// Frees every record's own back-end texture, then the table (engine shutdown, tests).
void GR_Texture_FreeAllWithBackends();
// The back end is about to delete every texture it made: no record keeps a
// pointer to one (a texture made later may take the same address, and would
// otherwise be freed as the record's). The records stay, without back ends.
void GR_Texture_ForgetBackends();

// Sets the fallback image's page entry (null: none); see GR_Texture_Get.
void GR_Texture_SetFallbackImage(const uint8_t* tpe);

// ------------------------------------------- texture page entry registry
// Registers a page entry held elsewhere (the TPAG entries in the data file).
void TexturePages_Register(const uint8_t* entry);
// A new page entry in storage the registry owns; stays valid until removed.
const uint8_t* TexturePages_Add(const TPE& entry);
// Forgets a reference (and frees it when the registry owns it).
void TexturePages_Remove(const uint8_t* entry);
bool TexturePages_IsValid(const void* entry);
// The entry a script number names, or null when it names none.
const uint8_t* TexturePages_Find(uint64_t reference);
// Reads a registered entry; false (and *out untouched) for an unknown one.
bool TexturePages_Read(const void* entry, TPE* out);
// Forgets every reference (a new data file is loaded).
void TexturePages_Reset();
