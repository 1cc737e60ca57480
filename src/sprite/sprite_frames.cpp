// A sprite's frame bitmaps and what is made from them: one texture and one
// owned page record per frame (registered with the texture-page registry so
// that scripts can name them), and frame bitmaps regenerated from a data-file
// sprite's texture pages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap32.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"
#include "value/error.h"

namespace {

// The format frame textures are created in, and the one format GenerateBitmapDataForFrame accepts
// when it reads pixels back as 32-bit values.
constexpr int32_t kFormatRGBA8 = 6;

// A valid bitmap of the size holding the pixels (all 0: transparent black).
std::unique_ptr<CBitmap32> BitmapOfSize(int32_t width, int32_t height) {
  auto b = std::make_unique<CBitmap32>();
  b->InitFilled(width, height, 0);
  std::fill(b->Pixels().begin(), b->Pixels().end(), 0u);
  return b;
}

std::unique_ptr<CBitmap32> BitmapFrom(TBitmap* bitmap, bool transparent, bool smooth, bool via32) {
  auto b = std::make_unique<CBitmap32>();
  if (via32) {
    b->InitFrom32BitBitmap(bitmap, transparent, smooth);
  } else {
    b->InitFromAnyBitmap(bitmap, transparent, smooth);
  }
  return b;
}

// The record lives in the texture-page registry, so it is released with TexturePages_Remove, as
// FreeOwnedTPEs does, and not with delete.
TPE* OwnedRecord(const TPE& entry) {
  return reinterpret_cast<TPE*>(const_cast<uint8_t*>(TexturePages_Add(entry)));
}

}  // namespace

// Reads the texture's pixels back and creates a second texture from them, which the caller must
// free. A negative index, a texture without a backend, a borrowed one or a failed read gives -1.
int32_t Sprite_CopyTexture(int32_t texture) {
  if (texture < 0) return -1;
  Texture* t = GR_Texture_Get(texture, false, true, true, false);
  if (t == nullptr || t->backend == nullptr || t->borrowed) return -1;
  Graphics::BackendTexture* b = t->backend;
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(b, 0, 0, b->width, b->height);
  if (pixels == nullptr) return -1;
  // The size follows the texture's own format, so the copy is not tied to four bytes a pixel.
  const size_t bytes = static_cast<size_t>(b->width) * static_cast<size_t>(b->height) *
                       static_cast<size_t>(Graphics::GetFormatPixelSize(b->format));
  return GR_Texture_CreateFromData(b->width, b->height, pixels.get(), bytes, b->format);
}

// ------------------------------------------------------------ from images

void CSprite::LoadStrip(TBitmapSet* set, bool transparent_, bool smooth_, int32_t frames, bool via32) {
  // Cuts one image into frames lying side by side. A null set or a set without an image ends below
  // with a console message and no bitmaps.
  std::unique_ptr<TBitmap> image = set != nullptr ? set->GetFrame(0) : nullptr;
  // The slot's name and index stay (Clear forgets both).
  const char* kept_name = name;
  const int32_t kept_index = index;
  Clear();
  name = kept_name;
  index = kept_index;
  transparent = transparent_;
  smooth = smooth_;
  frameCount = frames;
  if (image == nullptr) {
    DebugOutputConsole.Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    return;
  }
  // Must come before the division, which would otherwise divide by zero. An image 100 wide cut
  // into 3 frames gives a width of 33 and leaves the last column unused.
  if (frames < 1) frames = 1;
  frameCount = frames;
  width = image->GetWidth() / frames;
  height = image->GetHeight();
  CBitmap32 strip;
  // On the 32-bit route the sprite's transparent and smooth settings are not passed on to the
  // conversion.
  if (via32) {
    strip.InitFromBitmap(image.get(), false, false, true);
  } else {
    strip.InitFromBitmap(image.get(), transparent, smooth, false);
  }
  image.reset();
  bitmaps.clear();
  const bool usable = strip.Valid() && width > 0 && height > 0 && strip.Height() >= height;
  for (int32_t i = 0; i < frames; ++i) {
    // A frame that cannot be cut still gets an empty bitmap, so bitmaps keeps one entry per frame
    // and the indices stay aligned. The product is taken in 64 bits so that it cannot overflow.
    if (!usable || int64_t{i + 1} * width > strip.Width()) {
      bitmaps.push_back(std::make_unique<CBitmap32>());
      continue;
    }
    std::unique_ptr<CBitmap32> frame = BitmapOfSize(width, height);
    for (int32_t y = 0; y < height; ++y) {
      // Rows are a whole strip apart, frames one frame width apart: row 1 of frame 2, with
      // 33-pixel frames in a 100-pixel strip, starts at pixel 100 + 66 = 166.
      const uint32_t* from = strip.Pixels().data() + static_cast<size_t>(y) * strip.Width() + size_t{static_cast<uint32_t>(i)} * width;
      std::memcpy(frame->Pixels().data() + static_cast<size_t>(y) * width, from, static_cast<size_t>(width) * 4);
    }
    bitmaps.push_back(std::move(frame));
  }
  bitmapCount = frames;
}

// When the set answers Query(), each of its images becomes a frame and `frames` is not used for
// cutting; otherwise the image is cut as a strip. False is returned only for too many frames,
// before the sprite has changed. An image that could not be cut still gives true, with empty
// frames.
bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise,
                             bool transparent_, bool smooth_, int32_t xorigin, int32_t yorigin, bool via32) {
  // Past one frame per pixel column the frame width would be 0 and every frame empty. The limit
  // keeps a huge count from allocating that many empty bitmaps.
  if (frames > std::max(w, kSpriteMostEmptyFrames)) {
    DebugOutputConsole.Output("CSprite::LoadFromPixels :: %d frames asked of an image %d pixels wide\n", frames, w);
    return false;
  }
  std::unique_ptr<TBitmapSet> set = TBitmapSet_CreateFromPixels(pixels, w, h);
  if (set != nullptr && set->Query()) {
    Clear();
    transparent = transparent_;
    smooth = smooth_;
    const int32_t count = set->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<TBitmap> image = set->GetFrame(i);
      auto b = std::make_unique<CBitmap32>();
      b->InitFromAnyBitmap(image.get(), transparent, smooth);
      // The first image sets the sprite's size; later images keep their own.
      if (i == 0) {
        width = b->Width();
        height = b->Height();
      }
      bitmaps.push_back(std::move(b));
    }
    frameCount = bitmapCount = count;
  } else {
    LoadStrip(set.get(), transparent_, smooth_, frames, via32);
  }
  set.reset();
  bboxMode = SPRITE_BBOX_AUTOMATIC;
  // Set before CreateFrameTextures, which reads it to decide whether to load the textures at once.
  preload = true;
  collisionKind = precise ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_RECTANGLE;
  xoffset = xorigin;
  yoffset = yorigin;
  // Textures come before records, because each record stores the index of its frame's texture.
  CreateFrameTextures();
  CreateFrameTPEs();
  ComputeBoundingBox();
  BuildMasks();
  return true;
}

// The decoded pixels sit in the decoder's shared buffer, so FreePNGShared is called on both the
// failing and the normal path, and only once LoadFromPixels has finished reading them.
bool CSprite::LoadPNG(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent_,
                      bool smooth_, int32_t xorigin, int32_t yorigin, bool via32) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = DecodePNGShared(data, size, &w, &h, false);
  if (pixels == nullptr) {
    FreePNGShared();
    return false;
  }
  const bool loaded = LoadFromPixels(reinterpret_cast<const uint32_t*>(pixels), w, h, frames, precise, transparent_,
                                     smooth_, xorigin, yorigin, via32);
  FreePNGShared();
  return loaded;
}

// Data that cannot be decoded returns false with the sprite unchanged. Decoded pixels belong to
// this method and go back through MemoryManager::Free, whatever LoadFromPixels answered.
bool CSprite::LoadJPEG(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent_,
                       bool smooth_, int32_t xorigin, int32_t yorigin, bool via32) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadJPEG(data, size, &w, &h);
  if (pixels == nullptr) return false;
  const bool loaded = LoadFromPixels(reinterpret_cast<const uint32_t*>(pixels), w, h, frames, precise, transparent_,
                                     smooth_, xorigin, yorigin, via32);
  MemoryManager::Free(pixels);
  return loaded;
}

// Follows the same ownership as LoadJPEG: the buffer is freed here after the frames have been
// copied out of it.
bool CSprite::LoadGIF(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent_,
                      bool smooth_, int32_t xorigin, int32_t yorigin, bool via32) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadGIF(data, size, &w, &h, false);
  if (pixels == nullptr) return false;
  const bool loaded = LoadFromPixels(reinterpret_cast<const uint32_t*>(pixels), w, h, frames, precise, transparent_,
                                     smooth_, xorigin, yorigin, via32);
  MemoryManager::Free(pixels);
  return loaded;
}

void CSprite::CreateFromTBitmap(TBitmap* bitmap, bool transparent_, bool smooth_, int32_t xorigin, int32_t yorigin,
                                bool via32) {
  // The slot's name and index stay (Clear forgets both).
  const char* kept_name = name;
  const int32_t kept_index = index;
  Clear();
  name = kept_name;
  index = kept_index;
  std::unique_ptr<CBitmap32> frame = BitmapFrom(bitmap, transparent_, smooth_, via32);
  frameCount = 1;
  // A null bitmap still leaves a sprite of one frame, with a size of 1 by 1.
  width = bitmap != nullptr ? bitmap->GetWidth() : 1;
  height = bitmap != nullptr ? bitmap->GetHeight() : 1;
  bboxMode = SPRITE_BBOX_AUTOMATIC;
  // With preload off, CreateFrameTextures creates the texture without loading it straight away,
  // unlike in LoadFromPixels.
  preload = false;
  collisionKind = SPRITE_COLLISION_PRECISE;
  transparent = transparent_;
  smooth = smooth_;
  xoffset = xorigin;
  yoffset = yorigin;
  bitmaps.clear();
  bitmaps.push_back(std::move(frame));
  bitmapCount = 1;
  CreateFrameTextures();
  CreateFrameTPEs();
  ComputeBoundingBox();
  BuildMasks();
}

// Adds one frame at the end and rebuilds all textures and records. The first frame gives the
// sprite its size, and later ones are resized to it.
void CSprite::AddFrameFromTBitmap(TBitmap* bitmap, bool transparent_, bool smooth_, bool via32) {
  if (frameCount == 0 && bitmap != nullptr) {
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
  }
  ++frameCount;
  bitmaps.resize(static_cast<size_t>(frameCount));
  // Earlier frames may have no bitmap; they get an empty one so that the new frame lands at its
  // own index.
  for (auto& b : bitmaps) {
    if (b == nullptr) b = std::make_unique<CBitmap32>();
  }
  bitmaps.back() = BitmapFrom(bitmap, transparent_, smooth_, via32);
  // Owned records are released through the registry. The clear() after it matters when the records
  // are shared: FreeOwnedTPEs leaves that list alone, and the entries are then forgotten without
  // being freed.
  FreeOwnedTPEs();
  tpes.clear();
  bitmapCount = frameCount;
  bitmaps.back()->Resize(width, height);
  CreateFrameTextures();
  CreateFrameTPEs();
  ComputeBoundingBox();
  BuildMasks();
}

// ------------------------------------------------------ merging and alpha

void CSprite::AddFromSprite(const CSprite* s) {
  // `s` may be this sprite: its frames are then appended to themselves, so
  // everything read of the source is read before this sprite grows.
  if (s == nullptr) return;
  if (fromDataFile) {
    Error_Raise("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return;
  }
  if (type != SPRITE_TYPE_BITMAP || s->type != SPRITE_TYPE_BITMAP || s->frameCount <= 0) return;
  // An empty destination takes the source's size, so the source's frames need no scaling.
  if (frameCount == 0) {
    width = s->width;
    height = s->height;
  }
  // A sprite that has frame bitmaps, or is still empty, grows by bitmaps and has its textures and
  // records rebuilt. One that lives only on pages grows by page records.
  if (bitmapCount > 0 || frameCount == 0) {
    // Frame bitmaps: the source's, or made from its pages, at this size.
    bitmaps.resize(static_cast<size_t>(bitmapCount));
    // frameCount and bitmapCount change only after the loop. When `s` is this sprite, the loop
    // therefore still sees the old counts while bitmaps grows.
    for (int32_t j = 0; j < s->frameCount; ++j) {
      std::unique_ptr<CBitmap32> b;
      if (j < s->bitmapCount && s->bitmaps[static_cast<size_t>(j)] != nullptr) {
        b = std::make_unique<CBitmap32>(*s->bitmaps[static_cast<size_t>(j)]);
      } else {
        b = s->GenerateBitmapDataForFrame(j);
      }
      // A frame that could not be made is kept as an empty bitmap, so the frames after it hold
      // their positions.
      if (b == nullptr) b = std::make_unique<CBitmap32>();
      if (b->Valid() && (b->Width() != width || b->Height() != height)) b->Resize(width, height);
      bitmaps.push_back(std::move(b));
    }
    frameCount += s->frameCount;
    bitmapCount = static_cast<int32_t>(bitmaps.size());
    CreateFrameTextures();
    CreateFrameTPEs();
    ComputeBoundingBox();
  } else {
    // Page records: this sprite's become records of its own (a duplicate
    // shares the data file's entries, which must never be freed here), then
    // the source's follow, scaled to this sprite's frame size.
    const bool source_owned = s->tpesOwned;
    const std::vector<int32_t> source_textures = s->textures;
    const size_t source_tpes = s->tpes.size();
    const int32_t source_frames = s->frameCount;
    if (!tpesOwned) {
      for (TPE*& p : tpes) p = p != nullptr ? OwnedRecord(*p) : nullptr;
      // Padded with null to one record per frame, so that the source's first record lands at index
      // frameCount. With 3 frames and 2 records, a null third entry is added.
      tpes.resize(static_cast<size_t>(frameCount), nullptr);
      // When `s` is this sprite, this changes s->tpesOwned as well. source_owned holds the earlier
      // answer, so records on shared pages are not remapped below.
      tpesOwned = true;
    }
    // Taken as doubles to keep the fraction. A sprite 64 wide merging one 32 wide has bx = 2, so a
    // targetX of 5 becomes 10 and a targetW of 20 becomes 40.
    const double bx = static_cast<double>(width) / s->width;
    const double by = static_cast<double>(height) / s->height;
    const size_t first_copy = textures.size();
    // A failed copy is stored as -1 and not skipped, so source texture k always has its copy at
    // first_copy + k.
    for (int32_t t : source_textures) textures.push_back(Sprite_CopyTexture(t));
    for (int32_t j = 0; j < source_frames; ++j) {
      const TPE* from = static_cast<size_t>(j) < source_tpes ? s->tpes[static_cast<size_t>(j)] : nullptr;
      if (from == nullptr) {
        tpes.push_back(nullptr);
        continue;
      }
      TPE entry = *from;
      entry.targetX = static_cast<int16_t>(entry.targetX * bx);
      entry.targetW = static_cast<int16_t>(entry.targetW * bx);
      entry.targetY = static_cast<int16_t>(entry.targetY * by);
      entry.targetH = static_cast<int16_t>(entry.targetH * by);
      if (source_owned) {
        // The source's own texture, by its position in the source's list.
        int32_t remapped = -1;
        bool found = false;
        // With source textures 7 and 9 and first_copy 2, a record on texture 9 matches at k = 1
        // and is pointed at textures[3]. A record with no match gets -1.
        for (size_t k = 0; k < source_textures.size() && !found; ++k) {
          if (source_textures[k] == entry.texture) {
            remapped = textures[first_copy + k];
            found = true;
          }
        }
        if (!found) {
          DebugOutputConsole.Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n", s->index);
        }
        entry.texture = static_cast<int16_t>(remapped);
      }
      // A source that shares the data file's pages keeps drawing from them.
      tpes.push_back(OwnedRecord(entry));
    }
    ownedTpeCount = static_cast<int32_t>(tpes.size());
    frameCount += source_frames;
    // The source's box is scaled by the same factors, and the box can only grow to take it in.
    bbox_left = std::min(bbox_left, static_cast<float>(s->bbox_left * bx));
    bbox_top = std::min(bbox_top, static_cast<float>(s->bbox_top * by));
    bbox_right = std::max(bbox_right, static_cast<float>(s->bbox_right * bx));
    bbox_bottom = std::max(bbox_bottom, static_cast<float>(s->bbox_bottom * by));
  }
  // Both routes have added frames by now, so the masks are rebuilt for the longer list.
  BuildMasks();
}

// Lowers the alpha of this sprite's pixels to the brightness of the source's, then remakes
// textures and records from the changed bitmaps. It works on bitmaps, so both sprites must be free
// of shared pages.
void CSprite::SetAlphaFromSprite(const CSprite* s) {
  if (s == nullptr || s->frameCount <= 0) return;
  if (HasPages() && !tpesOwned) {
    Error_Raise("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return;
  }
  if (s->HasPages() && !s->tpesOwned) {
    Error_Raise("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return;
  }
  // Frames that live only on this sprite's own pages (a copy of a copied
  // sprite, a merge) get their bitmaps back first: remaking the textures
  // from no bitmaps would lose them.
  if (bitmapCount < frameCount && HasPages() && !GenerateBitmapData()) return;
  for (int32_t i = 0; i < bitmapCount && static_cast<size_t>(i) < bitmaps.size(); ++i) {
    CBitmap32* d = bitmaps[static_cast<size_t>(i)].get();
    // The source's frames repeat when it has fewer: with 3 source frames, frame 4 takes its alpha
    // from frame 1.
    const int32_t j = i % s->frameCount;
    if (d == nullptr || !d->Valid()) continue;
    // Owns a bitmap made for this pass, so it must live as long as `a`, which may point to it.
    std::unique_ptr<CBitmap32> generated;
    const CBitmap32* a = nullptr;
    if (j < s->bitmapCount) {
      a = s->bitmaps[static_cast<size_t>(j)].get();
    } else {
      generated = s->GenerateBitmapDataForFrame(j);
      a = generated.get();
    }
    if (a == nullptr || !a->Valid()) continue;
    // Only the overlap is changed; pixels beyond the source's edges keep their alpha.
    const int32_t w = std::min(d->Width(), a->Width());
    const int32_t h = std::min(d->Height(), a->Height());
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t& p = d->Pixels()[static_cast<size_t>(y) * d->Width() + x];
        const uint32_t q = a->Pixels()[static_cast<size_t>(y) * a->Width() + x];
        // The plain average of the three colour channels; the source's own alpha is not used.
        // Channels of 200, 100 and 60 give 120, so an alpha of 255 drops to 120 while one of 80
        // stays, since the smaller value wins.
        const uint32_t grey = (((q >> 16) & 0xFF) + ((q >> 8) & 0xFF) + (q & 0xFF)) / 3;
        const uint32_t alpha = std::min(p >> 24, grey);
        p = (p & 0xFFFFFFu) | (alpha << 24);
      }
    }
  }
  CreateFrameTextures();
  CreateFrameTPEs();
}

// ------------------------------------------------- textures and records

void CSprite::CreateFrameTextures() {
  // The old textures are freed first, even when the next test then stops because the sprite is of
  // another kind or draws from pages it does not own.
  FreeFrameTextures();
  if (type != SPRITE_TYPE_BITMAP || (HasPages() && !tpesOwned)) return;
  // Sized by frames and not by bitmaps, with -1 marking a frame that has no texture. The max keeps
  // a negative count from turning into a huge size.
  textures.assign(static_cast<size_t>(std::max(frameCount, 0)), -1);
  for (int32_t i = 0; i < bitmapCount && static_cast<size_t>(i) < textures.size(); ++i) {
    const CBitmap32* b = bitmaps[static_cast<size_t>(i)].get();
    if (b == nullptr || !b->Valid()) continue;
    const size_t bytes = static_cast<size_t>(b->Width()) * static_cast<size_t>(b->Height()) * 4;
    const int32_t t = GR_Texture_CreateFromData(b->Width(), b->Height(),
                                                reinterpret_cast<const uint8_t*>(b->Pixels().data()), bytes,
                                                kFormatRGBA8);
    textures[static_cast<size_t>(i)] = t;
    if (t >= 0 && preload && GR_Texture_EnsureLoaded(t, false, false, false, true)) {
      GR_Texture_Get(t, false, true, false, true);
    }
  }
}

// Entries are set to -1 and the list keeps its length, so a second call frees nothing twice.
void CSprite::FreeFrameTextures() {
  for (int32_t& t : textures) {
    if (t >= 0) GR_Texture_Free(t);
    t = -1;
  }
}

// Gives each frame bitmap a record of its own. It must run after CreateFrameTextures, whose
// indices it copies, and it leaves a sprite on shared pages untouched.
void CSprite::CreateFrameTPEs() {
  if (type != SPRITE_TYPE_BITMAP || (HasPages() && !tpesOwned)) return;
  FreeOwnedTPEs();
  tpes.clear();
  for (int32_t i = 0; i < bitmapCount && static_cast<size_t>(i) < bitmaps.size(); ++i) {
    const CBitmap32* b = bitmaps[static_cast<size_t>(i)].get();
    TPE entry;
    const int16_t w = static_cast<int16_t>(b != nullptr ? b->Width() : 0);
    const int16_t h = static_cast<int16_t>(b != nullptr ? b->Height() : 0);
    // The three sizes are equal, so the record draws its texture unscaled. A null bitmap gives a
    // record of size 0.
    entry.srcW = entry.targetW = entry.boundW = w;
    entry.srcH = entry.targetH = entry.boundH = h;
    const int32_t t = static_cast<size_t>(i) < textures.size() ? textures[static_cast<size_t>(i)] : -1;
    // The mask and the cast bring a missing texture through unchanged: -1 becomes 65535, which is
    // -1 again as an int16.
    entry.texture = static_cast<int16_t>(t & 0xFFFF);
    tpes.push_back(OwnedRecord(entry));
  }
  tpesOwned = true;
  ownedTpeCount = static_cast<int32_t>(tpes.size());
}

// Releases the records only when they are this sprite's own. A shared list stays as it is, and
// only the count and the flag are reset.
void CSprite::FreeOwnedTPEs() {
  if (tpesOwned) {
    for (TPE* p : tpes) {
      if (p != nullptr) TexturePages_Remove(reinterpret_cast<const uint8_t*>(p));
    }
    tpes.clear();
  }
  ownedTpeCount = 0;
  tpesOwned = false;
}

// ------------------------------------------------ bitmaps from the pages

std::unique_ptr<CBitmap32> CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
  // Reads the frame's source rectangle back from its texture and places it, scaled, in a
  // transparent bitmap of the frame's full size. Null means the frame cannot be made: another
  // sprite kind, no record, an unusable texture or a failed read.
  if (type != SPRITE_TYPE_BITMAP || !HasPages() || frame < 0 || frame >= frameCount ||
      static_cast<size_t>(frame) >= tpes.size()) {
    return nullptr;
  }
  const TPE* tpe = tpes[static_cast<size_t>(frame)];
  if (tpe == nullptr) return nullptr;
  Texture* t = GR_Texture_Get(tpe->texture, false, true, true, false);
  if (t == nullptr || t->backend == nullptr || t->borrowed) return nullptr;
  if (t->backend->format != kFormatRGBA8) {
    Error_Raise("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                GR_Surface_FormatName(t->backend->format), "surface_rgba8unorm");
    return nullptr;
  }
  // Also keeps the divisions below from dividing by zero.
  if (tpe->srcW <= 0 || tpe->srcH <= 0 || tpe->targetW <= 0 || tpe->targetH <= 0) return nullptr;
  std::unique_ptr<uint8_t[]> page = Graphics::ReadSurfacePixels(t->backend, tpe->srcX, tpe->srcY, tpe->srcW, tpe->srcH);
  if (page == nullptr) return nullptr;
  // Target size over source size. A srcW of 50 and a targetW of 100 give gx = 2; a boundW of 60
  // then makes the bitmap 120 wide, and a targetX of 5 places the image at x = 10.
  const double gx = static_cast<double>(tpe->targetW) / tpe->srcW;
  const double gy = static_cast<double>(tpe->targetH) / tpe->srcH;
  const int32_t tw = tpe->targetW, th = tpe->targetH;
  // Never smaller than the target, so the image always fits in the bitmap.
  const int32_t W = std::max(static_cast<int32_t>(tpe->boundW * gx), tw);
  const int32_t H = std::max(static_cast<int32_t>(tpe->boundH * gy), th);
  std::unique_ptr<CBitmap32> out = BitmapOfSize(W, H);
  const double px = tpe->targetX * gx, py = tpe->targetY * gy;
  // Clamped so that the whole target rectangle lies inside the bitmap, which keeps the writes
  // below in range for any targetX or targetY.
  const int32_t x0 = std::max(0, std::min(static_cast<int32_t>(px), W - tw));
  const int32_t y0 = std::max(0, std::min(static_cast<int32_t>(py), H - th));
  const auto* src = reinterpret_cast<const uint32_t*>(page.get());
  uint32_t* dst = out->Pixels().data();
  const int32_t sw = tpe->srcW, sh = tpe->srcH;
  // Without scaling, whole rows are copied. A row is `sw` pixels in the page data but W pixels in
  // the bitmap.
  if (tw == sw && th == sh) {
    for (int32_t i = 0; i < th; ++i) {
      std::memcpy(dst + static_cast<size_t>(y0 + i) * W + x0, page.get() + static_cast<size_t>(i) * sw * 4,
                  static_cast<size_t>(tw) * 4);
    }
  } else {
    // Nearest-pixel scaling, which steps 1 / gx source pixels for each target pixel and starts
    // from the fraction lost when the position was truncated.
    const double fx = px - std::floor(px), fy = py - std::floor(py);
    const double sx = gx > 0 ? 1.0 / gx : 1.0, sy = gy > 0 ? 1.0 / gy : 1.0;
    for (int32_t i = 0; i < th; ++i) {
      const int32_t row = std::min(static_cast<int32_t>(fy + i * sy), sh - 1);
      for (int32_t j = 0; j < tw; ++j) {
        // The fraction can push the last step past the edge. With sw = 2, tw = 5 and fx = 0.5, j =
        // 4 gives 0.5 + 1.6 = 2.1, so column 2 is brought back to 1.
        const int32_t col = std::min(static_cast<int32_t>(fx + j * sx), sw - 1);
        uint32_t p = 0;
        std::memcpy(&p, src + static_cast<size_t>(row) * sw + col, 4);
        dst[static_cast<size_t>(y0 + i) * W + x0 + j] = p;
      }
    }
  }
  return out;
}

// Remakes every frame's bitmap from the pages, replacing those already held, and stops at the
// first frame that fails. The textures and records are not changed.
bool CSprite::GenerateBitmapData() {
  if (type != SPRITE_TYPE_BITMAP) return false;
  bitmaps.resize(static_cast<size_t>(std::max(frameCount, 0)));
  if (!bitmaps.empty()) bitmaps[0].reset();
  bitmapCount = 0;
  for (int32_t i = 0; i < frameCount; ++i) {
    bitmaps[static_cast<size_t>(i)] = GenerateBitmapDataForFrame(i);
    if (bitmaps[static_cast<size_t>(i)] == nullptr) {
      // Only the frames made so far are kept, so bitmaps and bitmapCount agree: if frame 2 of 5
      // fails, both end at 2.
      bitmaps.resize(static_cast<size_t>(bitmapCount));
      return false;
    }
    bitmapCount = i + 1;
  }
  return true;
}

// Textures and records stay, so the sprite can still be drawn. Setting the count to 0 is what
// makes SetAlphaFromSprite fetch the bitmaps back from the pages.
void CSprite::FreeBitmaps() {
  bitmaps.clear();
  bitmaps.shrink_to_fit();
  bitmapCount = 0;
}

// ----------------------------------------------------------- accessors

TPE* CSprite::FrameTPE(int32_t frame) const {
  // Settled before wrapping, as a sprite without frames has nothing to wrap to. The record
  // returned still belongs to its owner, and rebuilding an owned list makes it stale.
  if (frameCount <= 0 || tpes.empty()) return nullptr;
  const int32_t f = Sprite_WrapFrame(frame, frameCount);
  return static_cast<size_t>(f) < tpes.size() ? tpes[static_cast<size_t>(f)] : nullptr;
}

// The meaning of the result depends on the sprite: with pages it is the address of the frame's
// record, or 0 when the list is too short; without them it is a texture index, or -1. A vector
// sprite or one without frames also gives -1.
int64_t CSprite::GetFrameHandle(int32_t frame) const {
  if (type == SPRITE_TYPE_VECTOR || frameCount <= 0) return -1;
  const int32_t f = Sprite_WrapFrame(frame, frameCount);
  if (HasPages()) {
    return static_cast<size_t>(f) < tpes.size() ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(tpes[static_cast<size_t>(f)])) : 0;
  }
  return static_cast<size_t>(f) < textures.size() ? textures[static_cast<size_t>(f)] : -1;
}

// Unlike the two accessors above, this does not wrap the frame number; one out of range gives
// null. So does a frame whose bitmap is not held, for example after FreeBitmaps.
std::unique_ptr<TBitmap> CSprite::GetFrameTBitmap(int32_t frame) const {
  if (type != SPRITE_TYPE_BITMAP || frame < 0 || frame >= frameCount || frame >= bitmapCount) return nullptr;
  const CBitmap32* b = bitmaps[static_cast<size_t>(frame)].get();
  return b != nullptr ? b->CreateTBitmap() : nullptr;
}
