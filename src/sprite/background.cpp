// One background: filled from its BGND record, its own texture and page
// entry, drawing, and the bitmap read back from a data-file page.
#include "sprite/background.h"

#include <algorithm>
#include <cstring>

#include "services/game_header.h"
#include "services/game_load_error.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/textured_quads.h"
#include "value/error.h"
#include "vm/code_load_state.h"

namespace {

constexpr uint32_t kBaseRecord = 20;      // name, three flags, the entry
constexpr uint32_t kVersionedRecord = 24;  // + the tile-set block version
constexpr uint32_t kTileSetRecord = 64;    // + the tile-set block
constexpr int32_t kRgba8 = 6;              // 8-bit RGBA, the only format read back

// Offsets are 64-bit, so adding a field offset to a record near the top of the 32-bit range cannot
// wrap. Callers check the range with CodeLoad_Contains before reading.
uint32_t U32(uint64_t at) {
  uint32_t v = 0;
  CodeLoad_ReadU32(at, &v);
  return v;
}
int32_t S32(uint64_t at) { return static_cast<int32_t>(U32(at)); }

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// An owned entry is known to the page registry while it lives, so that a
// script holding its address (tileset_get_texture) can hand it back.
void FreeOwnedEntry(TPE* entry) {
  // Taken out of the registry before it is deleted, so the registry does not list an address that
  // has been freed.
  TexturePages_Remove(reinterpret_cast<const uint8_t*>(entry));
  delete entry;
}

}  // namespace

CBackground::~CBackground() { Free(); }

bool CBackground::LoadFromRecord(uint32_t record) {
  Free();
  // Free leaves these four alone, so they are cleared here; otherwise reloading from a record
  // without a tile set would keep the previous frame table.
  frame_count = 0;
  tile_count = 0;
  frameLength = 0;
  frames = nullptr;
  // Only the shortest record is required at first. The longer sizes are checked further down, once
  // the format and the version show that those fields exist.
  if (!CodeLoad_Contains(record, kBaseRecord)) {
    GameLoad_Error("BGND: the background record at %u lies outside the file", record);
    return false;
  }
  transparent = U32(uint64_t{record} + 4) != 0;
  smooth = U32(uint64_t{record} + 8) != 0;
  preload = U32(uint64_t{record} + 12) != 0;
  // Zero means the record has no page entry: the load carries on, with width and height left at 0.
  const uint32_t entry = U32(uint64_t{record} + 16);
  if (entry != 0) {
    // Drawn in place: the entry must be whole and aligned for its int16 fields.
    if (entry % alignof(TPE) != 0 || !CodeLoad_Contains(entry, kTPESize)) {
      GameLoad_Error("BGND: the background record at %u: its texture page entry at %u is not inside the file",
                     record, entry);
      return false;
    }
    // The entry is used where it lies in the loaded file, so that memory must outlive this
    // background. tpeOwned stays false, which keeps Free from deleting it.
    uint8_t* bytes = CodeLoad_State().base + entry;
    tpe = reinterpret_cast<TPE*>(bytes);
    TexturePages_Register(bytes);
    width = tpe->boundW;
    height = tpe->boundH;
  }
  if (!GameHeader().format2) return true;
  if (!CodeLoad_Contains(record, kVersionedRecord)) {
    GameLoad_Error("BGND: the background record at %u lies outside the file", record);
    return false;
  }
  // Below version 2 no tile-set block is read, and the background is complete as it stands.
  if (S32(uint64_t{record} + 20) < 2) return true;
  if (!CodeLoad_Contains(record, kTileSetRecord)) {
    GameLoad_Error("BGND: the tile set of the background record at %u lies outside the file", record);
    return false;
  }
  // Held in locals until the frame table has been checked, so a refused record leaves the counts
  // at 0 and `frames` null.
  const int32_t counts[2] = {S32(uint64_t{record} + 44), S32(uint64_t{record} + 48)};
  if (counts[0] < 0 || counts[1] < 0) {
    GameLoad_Error("BGND: the background record at %u has %d frames per tile and %d tiles", record, counts[0],
                   counts[1]);
    return false;
  }
  // Multiplied in 64 bits: 65536 frames by 65536 tiles is 2^32, which would wrap to 0 in 32 bits
  // and pass the range check. Even two maximal counts times 4 bytes still fit.
  const uint64_t entries = static_cast<uint64_t>(counts[0]) * static_cast<uint64_t>(counts[1]);
  const uint64_t table = uint64_t{record} + kTileSetRecord;
  // The table is read in place as 32-bit words.
  if (!CodeLoad_Contains(table, entries * 4) || (entries > 0 && table % alignof(uint32_t) != 0)) {
    GameLoad_Error("BGND: the frame table of the background record at %u (%llu entries) is not inside the file",
                   record, static_cast<unsigned long long>(entries));
    return false;
  }
  tile_width = S32(uint64_t{record} + 24);
  tile_height = S32(uint64_t{record} + 28);
  tile_horizontal_separator = S32(uint64_t{record} + 32);
  tile_vertical_separator = S32(uint64_t{record} + 36);
  tile_columns = S32(uint64_t{record} + 40);
  frame_count = counts[0];
  tile_count = counts[1];
  maskSprite = S32(uint64_t{record} + 52);
  // Joined from two 32-bit words, the low one first: 5 followed by 1 gives 4294967301.
  frameLength = static_cast<int64_t>(uint64_t{U32(uint64_t{record} + 56)} |
                                     (uint64_t{U32(uint64_t{record} + 60)} << 32));
  // An empty table leaves `frames` null rather than pointing just past the record.
  if (entries > 0) frames = reinterpret_cast<const uint32_t*>(CodeLoad_State().base + table);
  return true;
}

// Rebuilds the texture from the bitmap. The old one is released first, and without a usable bitmap
// the background ends with texture -1.
void CBackground::CreateTexture() {
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
  if (bitmap != nullptr) {
    const int32_t w = bitmap->Width(), h = bitmap->Height();
    const std::vector<uint32_t>& pixels = bitmap->Pixels();
    // The pixel count must match the dimensions, since the renderer is told the size as w x h and
    // given a pointer to just these pixels.
    if (bitmap->Valid() && w > 0 && h > 0 && pixels.size() == static_cast<size_t>(w) * static_cast<size_t>(h)) {
      texture = GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                          pixels.size() * 4, kRgba8);
    }
  }
  // The texture (or its group) is queued with the loader now; the record
  // handed back is not needed.
  if (preload && texture >= 0 && texture < GR_Texture_Count()) GR_Texture_Get(texture, false, false, false, true);
}

void CBackground::CreateTPE() {
  // An entry that lies in the file takes precedence and is kept; only an owned entry is replaced.
  if (tpe != nullptr && !tpeOwned) return;
  if (tpeOwned) FreeOwnedEntry(tpe);
  tpe = nullptr;
  tpeOwned = false;
  // Without a bitmap there is nothing for an entry to cover: the background
  // goes on drawing through `texture` (none for a data-file record without
  // an entry).
  if (bitmap == nullptr) return;
  auto* entry = new TPE;
  // Source, target and bounds all cover the whole bitmap, so it is drawn at its own size without
  // an offset.
  entry->srcX = entry->srcY = 0;
  entry->srcW = static_cast<int16_t>(bitmap->Width());
  entry->srcH = static_cast<int16_t>(bitmap->Height());
  entry->targetX = entry->targetY = 0;
  entry->targetW = entry->boundW = entry->srcW;
  entry->targetH = entry->boundH = entry->srcH;
  // Copies the current texture index, so CreateTexture has to run before this method; an entry
  // made earlier would name the old texture.
  entry->texture = static_cast<int16_t>(texture);
  TexturePages_Register(reinterpret_cast<const uint8_t*>(entry));
  tpe = entry;
  tpeOwned = true;
}

void CBackground::Free() {
  bitmap.reset();
  width = height = 0;
  transparent = smooth = preload = false;
  // Only an owned entry is deleted; one inside the file is merely let go.
  if (tpeOwned) FreeOwnedEntry(tpe);
  tpe = nullptr;
  tpeOwned = false;
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
  tile_width = tile_height = 0;
  tile_horizontal_separator = tile_vertical_separator = 0;
  tile_columns = 0;
  maskSprite = -1;
}

void CBackground::FreeTexture() {
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
}

// One integer carries two kinds of handle: the address of the page entry when there is one,
// otherwise a texture index, with -1 for none.
int64_t CBackground::GetTexture() const {
  if (tpe != nullptr) return static_cast<int64_t>(reinterpret_cast<uintptr_t>(tpe));
  return texture;
}

// Reads the image back from its texture page into a bitmap, then gives the background a texture
// and an owned entry made from that bitmap. It returns false when a bitmap already exists or there
// is no entry to read.
bool CBackground::GenerateBitmapData() {
  if (bitmap != nullptr || tpe == nullptr) return false;
  const Texture* page = GR_Texture_Get(tpe->texture, false, false, false, true);
  if (page == nullptr) {
    Error_Raise("GenerateBitmapData() - texture not found");
    return false;
  }
  if (page->backend == nullptr || page->borrowed) {
    Error_Raise("GenerateBitmapData() - texture not loaded");
    return false;
  }
  if (page->backend->format != kRgba8) {
    Error_Raise("GenerateBitmapData() - can't use texture with format %s, must be %s",
                GR_Surface_FormatName(page->backend->format), GR_Surface_FormatName(kRgba8));
    return false;
  }
  const TPE e = *tpe;
  // The page holds the image at 1 / scale of its drawn size; an entry drawn
  // smaller than its source has no whole scale and is not read.
  if (e.srcW <= 0 || e.srcH <= 0) return false;
  // A source 512 wide drawn 1024 wide has scale 2, so bounds of 1024 x 768 give a 512 x 384
  // bitmap. The scale comes from the width alone and is applied to the height as well.
  const int32_t scale = e.targetW / e.srcW;
  if (scale <= 0) return false;
  const int32_t w = e.boundW / scale, h = e.boundH / scale;
  if (w <= 0 || h <= 0) return false;
  std::unique_ptr<uint8_t[]> source = Graphics::ReadSurfacePixels(page->backend, e.srcX, e.srcY, e.srcW, e.srcH);
  if (source == nullptr) return false;
  std::unique_ptr<TBitmap> image = TBitmap_Create();
  if (image == nullptr) return false;
  image->SetFormat(7);
  image->SetWidth(w);
  image->SetHeight(h);
  uint8_t* rows = nullptr;
  int32_t stride = 0;
  if (image->Lock(0, &rows, &stride) == nullptr || rows == nullptr) return false;
  // The source rows land at the entry's target offset, clipped to the frame.
  const int32_t left = e.targetX / scale, top = e.targetY / scale;
  // Columns are clipped on both sides. With left -5, a source width of 200 and a bitmap width of
  // 100, `first` is 5 and `last` is 105: 100 pixels land in columns 0 to 99.
  const int32_t first = std::max(0, -left), last = std::min<int32_t>(e.srcW, w - left);
  for (int32_t r = 0; r < e.srcH && first < last; ++r) {
    const int32_t y = top + r;
    if (y < 0 || y >= h) continue;
    // The destination advances by the bitmap's stride, which may include padding, while the source
    // rows are packed at srcW pixels of 4 bytes.
    std::memcpy(rows + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(left + first) * 4,
                source.get() + (static_cast<size_t>(r) * static_cast<size_t>(e.srcW) + static_cast<size_t>(first)) * 4,
                static_cast<size_t>(last - first) * 4);
  }
  // The writing ends here, before the image is converted below.
  image->Unlock(rows);
  bitmap = std::make_unique<CBitmap32>();
  bitmap->InitFrom32BitBitmap(image.get(), false, false);
  // Letting go of the file's entry is what makes CreateTPE build a new one; with it still set,
  // that method would return at once. It also means the rescaling below changes an owned entry and
  // not the file's bytes.
  if (!tpeOwned) tpe = nullptr;
  // The texture comes first because the new entry stores its index.
  CreateTexture();
  CreateTPE();
  // The new entry covers the bitmap at stored size, so its target and bounds are scaled back up to
  // the drawn size: 512 x 2 gives 1024. The earlier division drops remainders, so a bound of 1025
  // also comes back as 1024.
  if (tpe != nullptr) {
    tpe->targetW = static_cast<int16_t>(tpe->targetW * scale);
    tpe->targetH = static_cast<int16_t>(tpe->targetH * scale);
    tpe->boundW = tpe->targetW;
    tpe->boundH = tpe->targetH;
  }
  return true;
}

// ------------------------------------------------------------------ drawing

void CBackground::Draw(float x, float y) {
  // The drawing methods share this choice: the entry when there is one, otherwise the background's
  // own texture index.
  if (tpe != nullptr) {
    GR_TPE_Draw(tpe, x, y);
  } else {
    GR_Texture_Draw(texture, x, y);
  }
}

void CBackground::DrawExt(float x, float y, float xscale, float yscale, float angle, uint32_t colour, double alpha) {
  // Callers pass degrees, while the renderer calls below are given radians.
  const float radians = Radians(angle);
  if (tpe != nullptr) {
    GR_TPE_DrawExt(tpe, 0, 0, x, y, xscale, yscale, radians, colour, alpha);
  } else {
    GR_Texture_DrawExt(texture, 0, 0, x, y, xscale, yscale, radians, colour, alpha);
  }
}

void CBackground::DrawStretched(float x, float y, float w, float h, uint32_t colour, double alpha) {
  // Refuses empty or negative sizes, and a background of zero size, which would divide by zero in
  // the next step.
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  // Stretching a 64-wide background to 160 gives a horizontal scale of 2.5. The size comes from
  // the background's fields and not from the entry's current bounds.
  const float xscale = w / static_cast<float>(width), yscale = h / static_cast<float>(height);
  if (tpe != nullptr) {
    GR_TPE_DrawExt(tpe, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
  } else {
    GR_Texture_DrawExt(texture, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
  }
}

void CBackground::DrawPart(float left, float top, float part_width, float part_height, float x, float y,
                           float xscale, float yscale, uint32_t colour, double alpha) {
  // The part is drawn unrotated; DrawGeneral is the variant that takes an angle and four colours.
  if (tpe != nullptr) {
    GR_TPE_DrawPart(tpe, left, top, part_width, part_height, x, y, xscale, yscale, 0, colour, alpha);
  } else {
    GR_Texture_DrawPart(texture, left, top, part_width, part_height, x, y, xscale, yscale, 0, colour, alpha);
  }
}

void CBackground::DrawGeneral(float left, float top, float part_width, float part_height, float x, float y,
                              float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                              uint32_t c4, double alpha) {
  const float radians = Radians(angle);
  if (tpe != nullptr) {
    GR_TPE_DrawGeneral(tpe, left, top, part_width, part_height, x, y, xscale, yscale, radians, c1, c2, c3, c4,
                       alpha);
  } else {
    GR_Texture_DrawGeneral(texture, left, top, part_width, part_height, x, y, xscale, yscale, radians, c1, c2, c3,
                           c4, alpha);
  }
}

void CBackground::DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float area_x,
                            float area_y, float area_w, float area_h, uint32_t colour, double alpha) {
  // Which directions repeat, and the area to cover, are passed on unchanged; the tiling itself is
  // done by the renderer.
  if (tpe != nullptr) {
    GR_TPE_DrawTiled(tpe, 0, 0, x, y, xscale, yscale, htiled, vtiled, area_x, area_y, area_w, area_h, colour,
                     alpha);
  } else {
    GR_Texture_DrawTiled(texture, 0, 0, x, y, xscale, yscale, htiled, vtiled, area_x, area_y, area_w, area_h,
                         colour, alpha);
  }
}
