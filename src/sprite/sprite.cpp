/*
 * Empties a sprite, copies one bitmap sprite into another and wraps floats into a range. Clear is
 * the teardown for both the destructor and Assign, and it frees textures before the image file
 * they may decode from. Assign clears the destination, copies the plain fields, takes one of two
 * routes for the frames, then builds masks and duplicates the nine-slice settings. The frames must
 * be in place before BuildMasks runs.
 */
#include "sprite/sprite.h"

#include <cmath>
#include <memory>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite_internal.h"

CSprite::CSprite() = default;
CSprite::~CSprite() { Clear(); }

bool CSprite::IsNineSlice() const { return nineSlice != nullptr && nineSlice->enabled; }

void CSprite::Clear() {
  // Has to run before type is reset to bitmap further down, or a vector sprite's data would be
  // skipped.
  if (type == SPRITE_TYPE_VECTOR) FreeVectorData();
  SkeletonSprite_Free(skeleton);
  skeleton = nullptr;
  SpriteSequence_Release(sequence);
  sequence = nullptr;
  FreeOwnedTPEs();
  tpes.clear();
  FreeBitmaps();
  // The settings are collected: the anchor lets them go.
  SetNineSlice(nullptr);
  FreeFrameTextures();
  textures.clear();
  textures.shrink_to_fit();
  MemoryManager::Free(imageFile);
  imageFile = nullptr;
  FreeMasks();
  // The stored masks belonged to the old contents: a refilled sprite with
  // no built masks must not read them with its new frame size.
  maskData = nullptr;
  maskDataSize = 0;
  storedMaskCount = 0;
  bboxMode = SPRITE_BBOX_AUTOMATIC;
  bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
  frameCount = 0;
  width = height = 1;
  xoffset = yoffset = 0;
  type = SPRITE_TYPE_BITMAP;
  collisionKind = SPRITE_COLLISION_PRECISE;
  transparent = true;
  smooth = false;
  preload = true;
  name = nullptr;
  index = 0;
}

void CSprite::Assign(const CSprite* source) {
  // Self-assignment must stop here, since Clear would destroy the source before it is copied.
  if (source == nullptr || source == this || source->type != SPRITE_TYPE_BITMAP) return;
  // The destination keeps its slot's name and index (Clear forgets both).
  const char* kept_name = name;
  const int32_t kept_index = index;
  Clear();
  name = kept_name;
  index = kept_index;
  width = source->width;
  height = source->height;
  bbox_left = source->bbox_left;
  bbox_top = source->bbox_top;
  bbox_right = source->bbox_right;
  bbox_bottom = source->bbox_bottom;
  transparent = source->transparent;
  smooth = source->smooth;
  preload = source->preload;
  bboxMode = source->bboxMode;
  collisionKind = source->collisionKind;
  xoffset = source->xoffset;
  yoffset = source->yoffset;
  frameCount = source->frameCount;
  boundingRadius = source->boundingRadius;

  // Frames that exist only as owned textures and page records are duplicated directly; every other
  // source goes through its bitmaps or shared pages below.
  if (source->tpesOwned && source->HasPages() && source->bitmapCount == 0) {
    // Copies of the source's frame textures and of its page records.
    textures.reserve(source->textures.size());
    for (int32_t t : source->textures) textures.push_back(Sprite_CopyTexture(t));
    FreeOwnedTPEs();
    tpes.assign(static_cast<size_t>(source->ownedTpeCount), nullptr);
    for (int32_t i = 0; i < source->ownedTpeCount && static_cast<size_t>(i) < source->tpes.size(); ++i) {
      const TPE* from = source->tpes[static_cast<size_t>(i)];
      if (from == nullptr) continue;
      TPE entry = *from;
      // The page's texture by its position in the source's textures.
      int32_t remapped = -1;
      bool found = false;
      // With source textures {7, 9} copied as {12, 13}, an entry on texture 9 matches at position
      // 1 and is moved to 13.
      for (size_t j = 0; j < source->textures.size() && !found; ++j) {
        if (source->textures[j] == entry.texture) {
          remapped = textures[j];
          found = true;
        }
      }
      // The record is still added, with texture -1, so later frames keep their numbers.
      if (!found) DebugOutputConsole.Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n", source->index);
      entry.texture = static_cast<int16_t>(remapped);
      tpes[static_cast<size_t>(i)] = reinterpret_cast<TPE*>(const_cast<uint8_t*>(TexturePages_Add(entry)));
    }
    tpesOwned = true;
    ownedTpeCount = source->ownedTpeCount;
  } else {
    if (!source->tpesOwned) tpes = source->tpes;  // shared with the source (the data file's entries)
    bitmaps.clear();
    for (int32_t i = 0; i < source->bitmapCount && static_cast<size_t>(i) < source->bitmaps.size(); ++i) {
      const CBitmap32* from = source->bitmaps[static_cast<size_t>(i)].get();
      // A missing bitmap becomes an empty one to keep frame numbers aligned.
      bitmaps.push_back(from != nullptr ? std::make_unique<CBitmap32>(*from) : std::make_unique<CBitmap32>());
    }
    bitmapCount = static_cast<int32_t>(bitmaps.size());
    CreateFrameTextures();
    // Skipped when the data file's entries were shared above, as those already describe the
    // frames.
    if (!source->HasPages() || source->tpesOwned) CreateFrameTPEs();
  }

  BuildMasks();
  if (source->nineSlice != nullptr) {
    // A fresh object, so later changes to either sprite's borders leave the other alone. Its
    // geometry cache starts dirty and is not copied.
    auto settings = std::make_unique<NineSlice>();
    settings->left = source->nineSlice->left;
    settings->top = source->nineSlice->top;
    settings->right = source->nineSlice->right;
    settings->bottom = source->nineSlice->bottom;
    settings->enabled = source->nineSlice->enabled;
    for (int k = 0; k < 5; ++k) settings->tilemode[k] = source->nineSlice->tilemode[k];
    SetNineSlice(settings.release());
  }
}

void CSprite::FreeMasks() {
  masks.clear();
  masks.shrink_to_fit();
  masksBuilt = false;
}

float Math_WrapFloat(float a, float b) {
  if (b <= 0.0f || (a >= 0.0f && a < b)) return a;
  // For a = -1 and b = 4 the inner fmod gives -1, adding 4 gives 3, and 3 stays. For a = 9 the sum
  // is 5, which the outer fmod brings to 1.
  return std::fmod(std::fmod(a, b) + b, b);
}
