// The synchronous run-time sprite operations: sprite_add, sprite_replace,
// sprite_duplicate, the placeholder, sprites from pixels, slot copies, the
// file loader they share and the download callback of sprite_add and
// sprite_replace.
#include "sprite/sprite_resources.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "gfx/bitmap.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "net/http.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_files.h"
#include "sprite/sprite_table.h"

// ------------------------------------------------------------ names and files

namespace sprite_files {

// Creates, fills and copies sprites in the sprite table from local files, raw pixels, a drawn
// surface or HTTP downloads. Local image files are located, read whole and passed to a decoder
// chosen by their leading bytes, and Sprite_OnURLLoaded sends downloaded bytes through the same
// choice. Functions that add a sprite from a file or from pixels take a slot first and drop it
// again when loading fails. A download ends later, so its parameters travel in a heap
// SpriteUrlContext that the request's clean-up callback deletes. Once a slot has its content, its
// name is entered, and replacing or downloading also marks instance boxes dirty.
bool IsURL(const char* name) {
  return name != nullptr && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

// Only the name is folded to lower case, so the extension must be passed in lower case.
bool HasExtension(const char* name, const char* extension) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name), e = std::strlen(extension);
  // This also keeps n - e below from wrapping, as both are unsigned.
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char c = name[n - e + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// Both outputs are optional. *in_bundle is cleared even when nothing is found, while *path is
// written only on success, so a caller must not read it after false.
bool Locate(const char* name, std::string* path, bool* in_bundle) {
  if (in_bundle != nullptr) *in_bundle = false;
  if (name == nullptr || *name == '\0') return false;
  std::string found = LoadSave_SavePath(name);
  if (!found.empty() && LoadSave_FileExists(found.c_str())) {
    if (path != nullptr) *path = found;
    return true;
  }
  if (!LoadSave_BundleFileExists(name)) return false;
  found = LoadSave_BundlePath(name);
  if (found.empty()) return false;
  if (path != nullptr) *path = found;
  if (in_bundle != nullptr) *in_bundle = true;
  return true;
}

ImageContent ContentOf(const uint8_t* data, size_t size) {
  if (data == nullptr) return ImageContent::kNone;
  // Each test checks the size before it touches the bytes, so a short or empty block falls through
  // to kNone.
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageContent::kJPEG;
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return ImageContent::kGIF;
  if (size >= 4 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) return ImageContent::kPNG;
  if (size >= 4 && (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0))
    return ImageContent::kPacked;
  return ImageContent::kNone;
}

}  // namespace sprite_files

using sprite_files::ImageContent;

namespace {

// The image loaders of sprite_add by content; false for anything else.
bool LoadImageBytes(CSprite* sprite, const uint8_t* data, size_t size, int32_t frames, bool precise,
                    bool transparent, bool smooth, int32_t xoffset, int32_t yoffset, bool via32) {
  // The packed formats that ContentOf recognises have no loader here and end in the default case
  // together with unknown bytes.
  switch (sprite_files::ContentOf(data, size)) {
    case ImageContent::kJPEG:
      return sprite->LoadJPEG(data, size, frames, precise, transparent, smooth, xoffset, yoffset, via32);
    case ImageContent::kGIF:
      return sprite->LoadGIF(data, size, frames, precise, transparent, smooth, xoffset, yoffset, via32);
    case ImageContent::kPNG:
      return sprite->LoadPNG(data, size, frames, precise, transparent, smooth, xoffset, yoffset, via32);
    default:
      return false;
  }
}

}  // namespace

// A null result from the file loader is not checked here; LoadSkeleton turns it into false.
bool CSprite::LoadSkeletonFiles(const char* file_name, int32_t x_offset, int32_t y_offset) {
  return LoadSkeleton(SkeletonSprite_LoadFromFiles(file_name), x_offset, y_offset);
}

namespace {

// A setup pose's extent in whole pixels, at least 1: a file may place its
// attachments anywhere a float reaches, and an extent past the int32 range
// (or no number) is held at the range's ends.
int32_t PoseExtent(float low, float high) {
  // Rounding up keeps a partly covered pixel: 10.2 to 52.7 is 42.5 wide and counts as 43.
  const float extent = std::ceil(high - low);
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also gives
  // 1.
  if (!(extent >= 1.0f)) return 1;
  // 2^31, the first float past the range.
  if (extent >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(extent);
}

}  // namespace

// Takes over the loaded skeleton: the sprite keeps the pointer, and the skeleton it held before is
// freed. The null check comes first, so a failed load leaves the sprite as it was.
bool CSprite::LoadSkeleton(CSkeletonSprite* loaded, int32_t x_offset, int32_t y_offset) {
  if (loaded == nullptr) return false;
  SkeletonSprite_Free(skeleton);
  type = SPRITE_TYPE_SKELETON;
  skeleton = loaded;
  frameCount = kSkeletonFrameCount;
  xoffset = x_offset;
  yoffset = y_offset;
  // The setup pose gives the size and the box (about the origin).
  SpriteBox box;
  // When no bounds can be computed, the size and box keep their earlier values and the load still
  // counts as a success.
  if (Skeleton_ComputeBounds(skeleton, &box)) {
    width = PoseExtent(box.left, box.right);
    height = PoseExtent(box.top, box.bottom);
    // The offset moves the box from origin-relative to frame coordinates: a left edge of -20 with
    // an x offset of 32 becomes 12.
    bbox_left = box.left + static_cast<float>(x_offset);
    bbox_top = box.top + static_cast<float>(y_offset);
    bbox_right = box.right + static_cast<float>(x_offset);
    bbox_bottom = box.bottom + static_cast<float>(y_offset);
  }
  return true;
}

bool CSprite::LoadFromFile(const char* file_name, int32_t frames, bool precise, bool transparent_, bool smooth_,
                           int32_t x_offset, int32_t y_offset, bool via32) {
  // A ".json" name is a skeleton: its atlas and skeleton files beside each
  // other, with the page images the atlas names.
  if (sprite_files::HasExtension(file_name, ".json")) return LoadSkeletonFiles(file_name, x_offset, y_offset);
  std::string path;
  if (!sprite_files::Locate(file_name, &path, nullptr)) return false;
  size_t size = 0;
  char* bytes = LoadSave_ReadFile(path.c_str(), &size);
  if (bytes == nullptr) return false;
  const bool ok = LoadImageBytes(this, reinterpret_cast<const uint8_t*>(bytes), size, frames, precise, transparent_,
                                 smooth_, x_offset, y_offset, via32);
  // The file block is freed whether or not decoding worked, which is why the result is held in ok
  // until after this call.
  MemoryManager::Free(bytes);
  return ok;
}

// ------------------------------------------------------------ sprite_add

void Sprite_FreeUrlContext(CAsyncEvent* request) { delete static_cast<SpriteUrlContext*>(request->m_pUserData); }

namespace {

// Starts the download of a URL into the slot; failed requests print their
// error from now on.
void StartUrlLoad(const char* url, int32_t index, int32_t frames, int32_t xoffset, int32_t yoffset, int32_t flags) {
  // The context has to outlive this call, so it lives on the heap; Sprite_FreeUrlContext is handed
  // over with it to delete it.
  auto* context = new SpriteUrlContext{index, frames, xoffset, yoffset, flags};
  Http_SetPrintErrors(true);
  Http_Get(url, 5, Sprite_OnURLLoaded, Sprite_FreeUrlContext, context);
}

}  // namespace

int32_t Sprite_Add(const char* name, int32_t frames, bool transparent, bool smooth, int32_t xoffset,
                   int32_t yoffset) {
  if (name == nullptr) return -1;
  // The slot is taken before the file is looked up, so each failure below has to drop it.
  // Sprite_DropLastSlot relies on it still being the last one, so nothing in between may add
  // another.
  const int32_t index = Sprite_NewSlot();
  if (sprite_files::IsURL(name)) {
    // The sprite stays without frames until the download ends.
    StartUrlLoad(name, index, frames, xoffset, yoffset, transparent * kSpriteUrlTransparent + smooth * kSpriteUrlSmooth);
    Sprite_EnterSlotName(index);
    // The caller gets a usable index before any image exists. Sprite_OnURLLoaded does not take the
    // slot back when the download fails.
    return index;
  }
  // A skeleton may be named without its ".json".
  const bool skeleton_base = !sprite_files::Locate(name, nullptr, nullptr) &&
                             sprite_files::Locate((std::string(name) + ".json").c_str(), nullptr, nullptr);
  // An exact file wins: "hero" is treated as a skeleton only when no file "hero" is found but
  // "hero.json" is.
  if (!skeleton_base && !sprite_files::Locate(name, nullptr, nullptr)) {
    Sprite_DropLastSlot();
    return -1;
  }
  CSprite* sprite = Sprite_Get(index);
  bool ok = false;
  if (skeleton_base) {
    // The name has no ".json" here, while LoadFromFile passes it with the ending, so the skeleton
    // loader has to accept both forms.
    ok = sprite->LoadSkeletonFiles(name, xoffset, yoffset);
  } else if (sprite_files::HasExtension(name, ".zzs")) {
    ok = sprite->LoadVectorFile(name, xoffset, yoffset);
  } else {
    // Precise is false here but true in Sprite_Replace; in both, via32 is the opposite of
    // transparent.
    ok = sprite->LoadFromFile(name, frames, false, transparent, smooth, xoffset, yoffset, !transparent);
  }
  if (!ok) {
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_EnterSlotName(index);
  return index;
}

// ------------------------------------------------------------ sprite_replace

bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool transparent, bool smooth,
                    int32_t xoffset, int32_t yoffset) {
  if (index < 0 || index >= Sprite_GetCount() || name == nullptr) return false;
  if (sprite_files::IsURL(name)) {
    // The slot must hold a sprite by the time the download ends, because Sprite_OnURLLoaded loads
    // nothing into an empty one.
    Sprite_FillSlot(index);
    StartUrlLoad(name, index, frames, xoffset, yoffset,
                 transparent * kSpriteUrlTransparent + smooth * kSpriteUrlSmooth + kSpriteUrlPrecise + kSpriteUrlReplace);
    // False here means only that nothing has been loaded yet; the outcome arrives with the
    // download's event.
    return false;
  }
  // The file is looked up before the slot is touched, so a missing one leaves the current sprite
  // in place.
  if (!sprite_files::Locate(name, nullptr, nullptr)) return false;
  CSprite* sprite = Sprite_FillSlot(index);
  const bool ok = sprite->LoadFromFile(name, frames, true, transparent, smooth, xoffset, yoffset, !transparent);
  // The name and the instance boxes are refreshed even when loading failed; only the return value
  // tells the two cases apart.
  Sprite_EnterSlotName(index);
  Sprite_InvalidateInstanceBBoxes(index);
  return ok;
}

// ------------------------------------------------------------ sprite_duplicate

int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Get(index);
  if (source == nullptr) return -1;
  // The source pointer is used after this call, so adding a slot must not move or free existing
  // sprites.
  const int32_t copy_index = Sprite_NewSlot();
  Sprite_EnterSlotName(copy_index);
  CSprite* copy = Sprite_Get(copy_index);
  copy->Assign(source);
  // A copy that already has bitmaps is finished. Otherwise it gets bitmaps, textures and page
  // entries of its own, unless the pixels cannot be generated, in which case it stays as Assign
  // left it.
  if (copy->bitmapCount == 0 && copy->GenerateBitmapData()) {
    // The old entries are kept by value because their sizes are still needed after the new ones
    // are made. A missing entry is stored as an empty TPE so that positions keep matching frame
    // numbers.
    std::vector<TPE> saved;
    for (int32_t i = 0; i < copy->frameCount; ++i) {
      const TPE* e = static_cast<size_t>(i) < copy->tpes.size() ? copy->tpes[static_cast<size_t>(i)] : nullptr;
      saved.push_back(e != nullptr ? *e : TPE{});
    }
    // Entries shared with the source (the data file's) are dropped, not freed.
    if (!copy->tpesOwned) copy->tpes.clear();
    copy->CreateFrameTextures();
    copy->CreateFrameTPEs();
    for (int32_t i = 0; i < copy->frameCount && static_cast<size_t>(i) < copy->tpes.size(); ++i) {
      TPE* e = copy->tpes[static_cast<size_t>(i)];
      if (e == nullptr) continue;
      const TPE& old = saved[static_cast<size_t>(i)];
      // The x ratio of the saved entry (a page drawn scaled); 1 for an
      // entry without a source width.
      const int32_t a = old.srcW > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(old.targetW) / old.srcW)) : 1;
      // A saved targetW of 128 over a srcW of 64 gives 2, so a new entry 64 wide becomes 128. A
      // ratio such as 100 over 64 is cut to 1 and changes nothing. Both sides use the one factor.
      e->targetW = static_cast<int16_t>(e->targetW * a);
      e->targetH = static_cast<int16_t>(e->targetH * a);
      e->boundW = e->targetW;
      e->boundH = e->targetH;
    }
  }
  Sprite_EnterSlotName(copy_index);
  return copy_index;
}

// ------------------------------------------------------------ placeholder

int32_t Sprite_MakePlaceholder(int32_t index) {
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return -1;
  const int32_t surface = GR_Surface_Create(64, 64, -1, 6);
  if (surface < 0) return -1;
  if (!GR_Surface_SetTarget(0, surface)) {
    // The comparison keeps this function from freeing the application surface, here and at the
    // end.
    if (surface != GR_ApplicationSurface) GR_Surface_Free(surface, false);
    return -1;
  }
  // A new surface's contents are undefined: the corners must stay clear.
  GR_Draw_ClearAlpha(0, 0.0);
  const uint32_t colour = GR_Draw_GetColour();
  GR_Draw_Ellipse(0, 0, 64, 64, colour, colour, false);
  // The pixels must be read back before the surface is freed. The bitmap belongs to this function;
  // if none comes back, the sprite's image is left alone and the index is still returned.
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64);
  if (bitmap != nullptr) sprite->CreateFromTBitmap(bitmap.get(), true, true, 0, 0, false);
  // The target is reset before the surface is freed, so drawing is not left aimed at a surface
  // that is gone.
  GR_Surface_ResetTarget();
  if (surface != GR_ApplicationSurface) GR_Surface_Free(surface, false);
  Sprite_EnterSlotName(index);
  return index;
}

// ------------------------------------------------------------ operations no path calls

int32_t Sprite_AddFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                             bool smooth, int32_t xoffset, int32_t yoffset) {
  // Checked before a slot is taken, so these refusals have nothing to undo.
  if (pixels == nullptr || width <= 0 || height <= 0) return -1;
  const int32_t index = Sprite_NewSlot();
  // Refused as sprite_add refuses an image: more frames than it can hold.
  if (!Sprite_Get(index)->LoadFromPixels(pixels, width, height, frames, precise, false, smooth, xoffset, yoffset,
                                         true)) {
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_EnterSlotName(index);
  return index;
}

bool Sprite_Assign(int32_t destination, int32_t source) {
  if (source < 0 || source >= Sprite_GetCount() || destination < 0 || destination >= Sprite_GetCount()) return false;
  const CSprite* from = Sprite_Get(source);
  if (from == nullptr) return false;
  // The destination is filled only after both indices and the source sprite have been checked, so
  // a refused copy changes nothing.
  CSprite* to = Sprite_FillSlot(destination);
  to->Assign(from);
  Sprite_EnterSlotName(destination);
  return true;
}

// ------------------------------------------------------------ downloads

int32_t Sprite_OnURLLoaded(CAsyncEvent* request, void* context, int32_t* map_index) {
  const auto* ctx = static_cast<const SpriteUrlContext*>(context);
  const char* url = request != nullptr && request->m_pURL != nullptr ? request->m_pURL.get() : "";
  const int32_t status = request != nullptr ? request->m_httpStatus : 0;
  // The bytes that arrived, never more than the receive buffer holds.
  int32_t received = request != nullptr ? request->m_bytesReceived.load() : 0;
  if (request == nullptr || request->m_pReceiveBuffer == nullptr || received < 0) received = 0;
  // With 5000 bytes counted and a buffer of 4096, 4096 are used.
  if (request != nullptr && received > request->m_bufferSize) received = request->m_bufferSize;
  const int32_t index = ctx != nullptr ? ctx->spriteIndex : -1;
  // The map is built before any early return, so failures are reported too. Its "status" tells
  // only whether bytes arrived: a 404 with a body gives "http_status" 404 and "status" 0, an empty
  // reply gives "status" -1.
  const int32_t map = DS_CreateMap(4, "filename", 0.0, url, "id", static_cast<double>(index),
                                   static_cast<const char*>(nullptr), "http_status", static_cast<double>(status),
                                   static_cast<const char*>(nullptr), "status", received > 0 ? 0.0 : -1.0,
                                   static_cast<const char*>(nullptr));
  if (map_index != nullptr) *map_index = map;
  // The sprite is looked up by index now, not kept as a pointer in the context, because the slot
  // may have been emptied during the download.
  CSprite* sprite = Sprite_Get(index);
  if (ctx == nullptr || status != 200 || received == 0 || sprite == nullptr) return kAsyncSubtypeFirst;
  // A received count above zero implies a request with a buffer, since both null cases set it to 0
  // above.
  const uint8_t* bytes = request->m_pReceiveBuffer.get();
  const bool transparent = (ctx->flags & kSpriteUrlTransparent) != 0;
  if (!LoadImageBytes(sprite, bytes, static_cast<size_t>(received), ctx->frameCount,
                      (ctx->flags & kSpriteUrlPrecise) != 0, transparent, (ctx->flags & kSpriteUrlSmooth) != 0,
                      ctx->xoffset, ctx->yoffset, !transparent)) {
    // A decoding failure only prints this line: the map was filled earlier and keeps its "status"
    // of 0, and the refresh below still runs.
    DebugOutputConsole.Output("Failed to decode data in Sprite_Add %s\n", url);
  }
  Sprite_EnterSlotName(index);
  // Instances may have used this index while the download ran, so boxes worked out from the
  // sprite's earlier geometry must be computed again.
  Sprite_InvalidateInstanceBBoxes(index);
  return kAsyncSubtypeFirst;
}
