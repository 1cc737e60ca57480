// sprite_add_ext: sprites filled through the texture load manager's sprite
// requests. The file is read (at once from the save area, on a worker from
// the bundle), decoded by a job, trimmed into one page entry per frame on
// the worker, and handed to the sprite by the manager's Update.
//
// Ownership along the way: the file bytes and the decoded pixels belong to
// the request while it holds them. The decode job reads its own copy of the
// bytes, so a request that goes away while its job runs leaves the job
// nothing to read. The per-frame entries made on the worker are plain
// records (the page-entry registry is main-thread state); the sprite
// registers them when it takes them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "services/async_event.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "net/http.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_files.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"

using sprite_files::ImageContent;

namespace {

void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// What a decode job carries: the request id and the job's own copy of the
// file bytes (freed when the job reports).
struct DecodeContext {
  int32_t requestId = -1;
  uint8_t* bytes = nullptr;
};

void OnDecodeJobDone(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  auto* ctx = static_cast<DecodeContext*>(user);
  const int32_t id = ctx->requestId;
  MemoryManager::Free(ctx->bytes);
  delete ctx;
  SpriteAddExt_OnDecoded(pixels, width, height, id);
}

void FreeRecords(std::vector<TPE*>* records) {
  for (TPE* r : *records) delete r;
  records->clear();
}

void FreeUrlContext(CAsyncEvent* request) { delete static_cast<SpriteAddExtUrlContext*>(request->m_pUserData); }

// Sets a request's state under the manager's lock (when it still exists).
void SetRequestState(TextureLoadManager* manager, int32_t id, int32_t state) {
  TextureLoadLock guard(manager);
  if (SpriteLoadRequest* r = manager->FindSpriteRequest(id)) r->state.exchange(state);
}

}  // namespace

// ------------------------------------------------------------ sprite_add_ext

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xoffset, int32_t yoffset, bool prefetch) {
  if (name == nullptr) return -1;
  const int32_t index = Sprite_NewSlot();
  // A strip has at least one frame (a count below 1 would leave no frame
  // width to cut the image by).
  if (frames < 1) frames = 1;
  if (sprite_files::IsURL(name)) {
    // A sprite load request takes the downloaded bytes as it would a file's.
    TextureLoadManager* manager = TextureLoadManager_Get();
    if (manager != nullptr) {
      auto* request = new SpriteLoadRequest;
      SpriteLoadRequest::Init(request, name, index, frames, xoffset, yoffset, prefetch);
      const int32_t id = request->id;
      {
        TextureLoadLock guard(manager);
        manager->ProcessSpriteRequest(request, true);
      }
      Http_SetPrintErrors(true);
      Http_Get(name, 5, SpriteAddExt_OnURLLoaded, FreeUrlContext, new SpriteAddExtUrlContext{id});
    }
    Sprite_EnterSlotName(index);
    return index;
  }
  bool in_bundle = false;
  if (!sprite_files::Locate(name, nullptr, &in_bundle)) {
    TextureLoad_PostImageLoaded(name, -1, 0, kSpriteLoadNoData);
    Sprite_DropLastSlot();
    return -1;
  }
  CSprite* sprite = Sprite_Get(index);
  bool ok = false;
  if (sprite_files::HasExtension(name, ".zzs")) {
    ok = sprite->LoadVectorFile(name, xoffset, yoffset);
  } else {
    ok = sprite->LoadFromFileAsync(name, frames, xoffset, yoffset, prefetch, in_bundle);
  }
  if (!ok) {
    TextureLoad_PostImageLoaded(name, -1, 0, kSpriteLoadReadFailed);
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_EnterSlotName(index);
  return index;
}

bool CSprite::LoadFromFileAsync(const char* file_name, int32_t frames, int32_t x_offset, int32_t y_offset,
                                bool prefetch_, bool in_bundle) {
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr || file_name == nullptr) return false;
  auto* request = new SpriteLoadRequest;
  SpriteLoadRequest::Init(request, file_name, index, frames, x_offset, y_offset, prefetch_);
  const int32_t id = request->id;
  {
    TextureLoadLock guard(manager);
    // State 0 -> 1: the manager's list owns the request from here on.
    manager->ProcessSpriteRequest(request, true);
  }
  if (sprite_files::HasExtension(file_name, ".json")) {
    // The skeleton's texts are read and parsed here, on the main thread;
    // the request then reads its page files (state 2), decodes them when it
    // wants pixels (4) and hands the skeleton to the sprite (6). Texts that
    // do not load end it as failed to read (13, status -4); a name without
    // a directory names no skeleton files (12, status -3).
    if (std::strpbrk(file_name, "/\\") == nullptr) {
      SetRequestState(manager, id, kSprReqNoData);
      return true;
    }
    TextureLoadLock guard(manager);
    SpriteLoadRequest* r = manager->FindSpriteRequest(id);
    if (r == nullptr) return true;
    r->state.exchange(SkeletonSprite_StartRequest(r, file_name) ? kSprReqReadPages : kSprReqReadFailed);
    return true;
  }
  if (in_bundle) {
    // The reader maps the name into the bundle itself.
    if (!LoadSave_LoadFileAsync(file_name, SpriteAddExt_OnFileRead, IdToUser(id))) {
      SetRequestState(manager, id, kSprReqReadFailed);
    }
    return true;
  }
  const std::string path = LoadSave_SavePath(file_name);
  size_t size = 0;
  char* bytes = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &size);
  SpriteAddExt_OnFileRead(bytes, size, IdToUser(id));
  return true;
}

// ------------------------------------------------------------ worker steps

void SpriteAddExt_OnFileRead(char* block, size_t size, void* user) {
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) {
    MemoryManager::Free(block);
    return;
  }
  TextureLoadLock guard(manager);
  SpriteLoadRequest* r = manager->FindSpriteRequest(UserToId(user));
  if (r == nullptr) {
    MemoryManager::Free(block);
    return;
  }
  // A file the request's size field cannot hold counts as unreadable.
  if (block == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
    MemoryManager::Free(block);
    r->state.exchange(kSprReqReadFailed);
    return;
  }
  MemoryManager::Free(r->fileData);
  r->fileData = reinterpret_cast<uint8_t*>(block);
  r->fileSize = static_cast<int32_t>(size);
  SpriteAddExt_DecodeImage(r);
}

void SpriteAddExt_DecodeImage(SpriteLoadRequest* r) {
  if (r == nullptr) return;
  const size_t size = r->fileData != nullptr && r->fileSize > 0 ? static_cast<size_t>(r->fileSize) : 0;
  ImageJobKind kind = ImageJobKind::kPNG;
  const char* label = nullptr;
  switch (sprite_files::ContentOf(r->fileData, size)) {
    case ImageContent::kGIF: kind = ImageJobKind::kGIF; label = "GIF"; break;
    case ImageContent::kPNG: kind = ImageJobKind::kPNG; label = "PNG"; break;
    case ImageContent::kPacked: kind = ImageJobKind::kQOI; label = "QIOF"; break;
    case ImageContent::kJPEG: kind = ImageJobKind::kJPEG; label = "JPEG"; break;
    default:
      r->state.exchange(kSprReqQueueFailed);
      return;
  }
  auto* ctx = new DecodeContext;
  ctx->requestId = r->id;
  ctx->bytes = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
  bool queued = false;
  if (ctx->bytes != nullptr) {
    std::memcpy(ctx->bytes, r->fileData, size);
    ImageDecodeJob job;
    job.input = ctx->bytes;
    job.inputSize = static_cast<int32_t>(size);
    job.allowScale = false;  // the strip's frames keep the file's sizes
    job.callback = OnDecodeJobDone;
    job.user = ctx;
    queued = ImageJob_Submit(kind, job);
  }
  if (!queued) {
    MemoryManager::Free(ctx->bytes);
    delete ctx;
    DebugOutputConsole.Output("sprite_add_ext() - couldn't decompress %s\n", label);
    r->state.exchange(kSprReqQueueFailed);
  }
}

void SpriteAddExt_OnDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t request_id) {
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) {
    MemoryManager::Free(pixels);
    return;
  }
  int32_t frames = 1;
  {
    TextureLoadLock guard(manager);
    SpriteLoadRequest* r = manager->FindSpriteRequest(request_id);
    if (r == nullptr) {
      MemoryManager::Free(pixels);
      return;
    }
    // Page entries hold 16-bit sizes; each frame needs a column at least.
    frames = r->frameCount > 0 ? r->frameCount : 1;
    if (pixels == nullptr || width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX ||
        width / frames == 0) {
      MemoryManager::Free(pixels);
      r->state.exchange(kSprReqQueueFailed);
      return;
    }
  }

  // Outside the lock: each frame's entry trimmed to its opaque pixels.
  const int32_t fw = width / frames;
  std::vector<TPE*> records;
  records.reserve(static_cast<size_t>(frames));
  int32_t bound_left = INT32_MAX, bound_right = INT32_MIN, bound_top = INT32_MAX, bound_bottom = INT32_MIN;
  for (int32_t k = 0; k < frames; ++k) {
    int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = pixels + (static_cast<size_t>(y) * width + static_cast<size_t>(k) * fw) * 4;
      for (int32_t x = 0; x < fw; ++x) {
        if (row[static_cast<size_t>(x) * 4 + 3] == 0) continue;
        left = std::min(left, k * fw + x);
        right = std::max(right, k * fw + x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    auto* e = new TPE;
    e->boundW = static_cast<int16_t>(fw);
    e->boundH = static_cast<int16_t>(height);
    e->texture = -1;
    if (left <= right) {
      e->srcX = static_cast<int16_t>(left);
      e->srcY = static_cast<int16_t>(top);
      e->srcW = e->targetW = static_cast<int16_t>(right - left + 1);
      e->srcH = e->targetH = static_cast<int16_t>(bottom - top + 1);
      e->targetX = static_cast<int16_t>(left - k * fw);
      e->targetY = static_cast<int16_t>(top);
      bound_left = std::min(bound_left, left - k * fw);
      bound_right = std::max(bound_right, right - k * fw);
      bound_top = std::min(bound_top, top);
      bound_bottom = std::max(bound_bottom, bottom);
    } else {
      // A frame without an opaque pixel: an empty entry, which draws nothing.
      e->srcX = static_cast<int16_t>(k * fw);
    }
    records.push_back(e);
  }
  if (bound_left > bound_right) {
    // No opaque pixel anywhere: the box is the whole frame.
    bound_left = 0;
    bound_right = fw - 1;
    bound_top = 0;
    bound_bottom = height - 1;
  }

  TextureLoadLock guard(manager);
  SpriteLoadRequest* r = manager->FindSpriteRequest(request_id);
  if (r == nullptr) {
    MemoryManager::Free(pixels);
    FreeRecords(&records);
    return;
  }
  FreeRecords(&r->frameTPEs);
  // A request whose sprite went ends without the sprite: it needs no frames.
  if (r->aborted || r->cancelled) {
    FreeRecords(&records);
  } else {
    r->frameTPEs.swap(records);
  }
  r->frameBounds[0] = static_cast<float>(bound_left);
  r->frameBounds[1] = static_cast<float>(bound_right);
  r->frameBounds[2] = static_cast<float>(bound_top);
  r->frameBounds[3] = static_cast<float>(bound_bottom);
  MemoryManager::Free(r->pixels);
  r->pixels = nullptr;
  if (r->prefetch) {
    r->pixels = pixels;
  } else {
    MemoryManager::Free(pixels);
  }
  r->pixelWidth = width;
  r->pixelHeight = height;
  r->state.exchange(kSprReqCreate);
}

void SpriteAddExt_DropStagedFrames(int32_t sprite_index) {
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) return;
  TextureLoadLock guard(manager);
  for (SpriteLoadRequest* r = manager->spriteRequests.first; r != nullptr; r = r->next) {
    if (r->spriteIndex == sprite_index && !r->handedOver) FreeRecords(&r->frameTPEs);
  }
}

// ------------------------------------------------------------ the hand-over

bool CSprite::LoadFromRequest(SpriteLoadRequest* request) {
  // The slot's name and index stay (Clear forgets both).
  const char* kept_name = name;
  const int32_t kept_index = index;
  Clear();
  name = kept_name;
  index = kept_index;
  if (request == nullptr) return false;
  if (request->skeleton != nullptr) {
    // The sprite takes the skeleton with its pages made from what the
    // request read.
    SkeletonSprite_CreateRequestPages(request);
    CSkeletonSprite* taken = request->skeleton;
    request->skeleton = nullptr;
    if (!LoadSkeleton(taken, request->xOrigin, request->yOrigin)) return false;
    return true;
  }
  const int32_t frames = request->frameCount > 0 ? request->frameCount : 1;
  if (request->fileData == nullptr || request->fileSize <= 0 || request->pixelWidth / frames <= 0 ||
      request->pixelHeight <= 0 || request->frameTPEs.size() != static_cast<size_t>(frames)) {
    return false;
  }
  const int32_t texture = GR_Texture_CreateFromImage(request->fileData, static_cast<size_t>(request->fileSize));
  if (texture < 0 || texture > INT16_MAX) {
    if (texture >= 0) GR_Texture_Free(texture);
    return false;
  }
  transparent = false;
  smooth = false;
  frameCount = frames;
  width = request->pixelWidth / frames;
  height = request->pixelHeight;
  bboxMode = SPRITE_BBOX_AUTOMATIC;
  preload = true;
  collisionKind = SPRITE_COLLISION_RECTANGLE;
  xoffset = request->xOrigin;
  yoffset = request->yOrigin;
  // The texture decodes from the file bytes whenever its GPU object is made:
  // the sprite keeps them until the texture is gone.
  imageFile = request->fileData;
  request->fileData = nullptr;
  request->fileSize = 0;
  textures.assign(1, texture);
  if (request->prefetch && request->pixels != nullptr) {
    if (const Texture* t = GR_Texture_GetRecord(texture)) {
      Graphics::PrepareTexture(t->backend, false, 0, request->pixels, request->pixelWidth, request->pixelHeight);
    }
    MemoryManager::Free(request->pixels);
    request->pixels = nullptr;
  }
  FreeOwnedTPEs();
  tpes.clear();
  for (TPE* staged : request->frameTPEs) {
    TPE entry = *staged;
    entry.texture = static_cast<int16_t>(texture);
    delete staged;
    tpes.push_back(reinterpret_cast<TPE*>(const_cast<uint8_t*>(TexturePages_Add(entry))));
  }
  request->frameTPEs.clear();
  tpesOwned = true;
  ownedTpeCount = frameCount;
  ComputeBoundingRadius();
  bbox_left = request->frameBounds[0];
  bbox_right = request->frameBounds[1];
  bbox_top = request->frameBounds[2];
  bbox_bottom = request->frameBounds[3];
  Sprite_InvalidateInstanceBBoxes(index);
  return true;
}

// ------------------------------------------------------------ downloads

int32_t SpriteAddExt_OnURLLoaded(CAsyncEvent* request, void* context, int32_t* map_index) {
  if (map_index != nullptr) *map_index = -1;
  TextureLoadManager* manager = TextureLoadManager_Get();
  const auto* ctx = static_cast<const SpriteAddExtUrlContext*>(context);
  if (manager == nullptr || ctx == nullptr || request == nullptr) return -1;
  TextureLoadLock guard(manager);
  SpriteLoadRequest* r = manager->FindSpriteRequest(ctx->requestId);
  if (r == nullptr) return -1;
  int32_t received = request->m_pReceiveBuffer != nullptr ? request->m_bytesReceived.load() : 0;
  received = std::clamp(received, 0, request->m_bufferSize);
  if (request->m_httpStatus == 200 && received > 0 && Sprite_Exists(r->spriteIndex)) {
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(received), __FILE__, __LINE__, false));
    if (copy != nullptr) {
      std::memcpy(copy, request->m_pReceiveBuffer.get(), static_cast<size_t>(received));
      MemoryManager::Free(r->fileData);
      r->fileData = copy;
      r->fileSize = received;
      SpriteAddExt_DecodeImage(r);
      return -1;
    }
  }
  r->downloadStatus = request->m_httpStatus;
  r->state.exchange(kSprReqReadFailed);
  return -1;
}
