// The texture load manager's object, its lock, request ids, lookups,
// cancellation, the per-frame update and group loading and unloading. The
// texture and group state machines are texture_requests.cpp; sprite requests
// are sprite_load_requests.cpp.
#include "gfx/texture_load_manager.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/graphics.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "services/async_event.h"

namespace {

std::unique_ptr<TextureLoadManager> g_manager;

// The counter's value, then the counter moved on, wrapping to 0 where it
// would turn negative.
int32_t TakeId(std::atomic<int32_t>& counter) {
  int32_t v = counter.load();
  // A failed exchange reloads v with the current value, so two threads taking ids at once get
  // different ones. INT32_MAX itself is still handed out; the taker after it gets 0.
  while (!counter.compare_exchange_weak(v, v == INT32_MAX ? 0 : v + 1)) {
  }
  return v;
}

// Takes the pointer by reference so the owner's field becomes null too; a second call on the same
// field then does nothing.
void FreeBlock(uint8_t*& block) {
  if (block != nullptr) MemoryManager::Free(block);
  block = nullptr;
}

}  // namespace

// ------------------------------------------------------------ lock

// A hold defers the thread's async posts (the image-loaded events the steps
// make) until after the lock is let go: the pass takes the async-list and ds
// locks before the loader's callbacks take this one.
TextureLoadLock::TextureLoadLock(TextureLoadManager* manager) {
  // Deferral starts before the lock is taken and ends after it is released, so no post held back
  // during the hold goes out while the mutex is still held.
  AsyncEvent_BeginPostDeferral();
  if (manager != nullptr && manager->lock != nullptr) {
    // The mutex is remembered here and not looked up again on release. If EnableLock makes one in
    // the middle of a hold, the destructor still sees null and does not unlock a mutex this guard
    // never locked.
    lock_ = manager->lock.get();
    lock_->lock();
  }
}

TextureLoadLock::~TextureLoadLock() {
  if (lock_ != nullptr) lock_->unlock();
  AsyncEvent_EndPostDeferral();
}

// ------------------------------------------------------------ records

void TextureLoadRequest::Destroy(TextureLoadRequest* r) {
  // Empties the record but does not delete it; RequestList::Dispose does that separately,
  // depending on deleteMode.
  FreeBlock(r->fileData);
  r->fileSize = 0;
  FreeBlock(r->pixels);
  r->fileName.clear();
}

int32_t TextureLoad_ChooseDecoder(const uint8_t* data, size_t size) {
  // Three bytes are enough for the JPEG test alone; the four-byte signatures check the size again,
  // so a 3-byte buffer FF D8 FF still gives kDecoderJPEG without reading past its end.
  if (data == nullptr || size < 3) return kDecoderNone;
  if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return kDecoderPNG;
  if (size >= 4 && (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0)) return kDecoderPacked;
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return kDecoderGIF;
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kDecoderJPEG;
  return kDecoderNone;
}

std::string TextureLoad_FileName(const Texture* record) {
  char name[260];
  const TextureGroup* g = record != nullptr ? TextureGroup_Get(record->group) : nullptr;
  if (g != nullptr) {
    // Directory "tex", group "ui", fileIndex 2 and extension ".png" give "tex/ui_2.png", or
    // "ui_2.png" when the directory is unset or empty. A null record falls through to
    // "texture_-1.zztex".
    if (g->hasDirectory && !g->directory.empty()) {
      std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory.c_str(), g->name.c_str(), record->fileIndex,
                    g->extension.c_str());
    } else {
      std::snprintf(name, sizeof name, "%s_%d%s", g->name.c_str(), record->fileIndex, g->extension.c_str());
    }
  } else {
    std::snprintf(name, sizeof name, "texture_%d.zztex", record != nullptr ? record->txtrIndex : -1);
  }
  return name;
}

// ------------------------------------------------------------ the manager

TextureLoadManager::~TextureLoadManager() {
  // The guard is a local, so it unlocks at the end of this body, before the member mutex is
  // destroyed.
  TextureLoadLock guard(this);
  textureRequests.Clear();
  spriteRequests.Clear();
  groupRequests.Clear();
}

void TextureLoadManager::EnableLock() {
  // The mutex is recursive because locked methods call each other, as CancelTextureRequests does
  // with CancelTextureRequest. Until it exists, a guard only defers posts.
  if (!lockEnabled && lock == nullptr) lock = std::make_unique<std::recursive_mutex>();
  lockEnabled = true;
}

int32_t TextureLoadManager::NextTextureRequestId() { return TakeId(nextTextureId_); }
int32_t TextureLoadManager::NextGroupRequestId() { return TakeId(nextGroupId_); }
int32_t TextureLoadManager::NextSpriteRequestId() { return TakeId(nextSpriteId_); }

void TextureLoadManager::SetNextRequestIds(int32_t texture, int32_t group, int32_t sprite) {
  nextTextureId_ = texture;
  nextGroupId_ = group;
  nextSpriteId_ = sprite;
}

void TextureLoadManager::Update() {
  {
    // Each list gets its own hold, so a waiting callback can get in between two lists and not only
    // between frames.
    TextureLoadLock guard(this);
    for (TextureLoadRequest* r = textureRequests.first; r != nullptr;) {
      // The successor is read before the step because Remove may delete r. A request appended
      // while the last one is being stepped is therefore first reached by the next Update.
      TextureLoadRequest* next = r->next;
      ProcessTextureRequest(r, true);
      // The state decides removal, not the step's return value, which is ignored here.
      if (r->state.load() == kTexReqFinished) textureRequests.Remove(r);
      r = next;
    }
  }
  {
    TextureLoadLock guard(this);
    for (SpriteLoadRequest* r = spriteRequests.first; r != nullptr;) {
      SpriteLoadRequest* next = r->next;
      ProcessSpriteRequest(r, true);
      if (r->state.load() == kSprReqFinished) spriteRequests.Remove(r);
      r = next;
    }
  }
  {
    TextureLoadLock guard(this);
    for (GroupLoadRequest* r = groupRequests.first; r != nullptr;) {
      GroupLoadRequest* next = r->next;
      ProcessGroupRequest(r, true);
      if (r->state.load() == kGroupReqFinished) groupRequests.Remove(r);
      r = next;
    }
  }
}

// ------------------------------------------------------------ lookups

TextureLoadRequest* TextureLoadManager::FindTextureRequest(int32_t id) {
  // This guard ends with the return, so a caller on another thread must hold the lock itself, as
  // the callbacks do, or Update could delete the request while it is in use.
  TextureLoadLock guard(this);
  for (TextureLoadRequest* r = textureRequests.first; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

GroupLoadRequest* TextureLoadManager::FindGroupRequest(int32_t id) {
  TextureLoadLock guard(this);
  for (GroupLoadRequest* r = groupRequests.first; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t id) {
  TextureLoadLock guard(this);
  for (SpriteLoadRequest* r = spriteRequests.first; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

int32_t TextureLoadManager::FindTextureRequestId(int32_t textureIndex) {
  TextureLoadLock guard(this);
  for (TextureLoadRequest* r = textureRequests.first; r != nullptr; r = r->next)
    if (r->textureIndex == textureIndex && r->prefetch) return r->id;
  return -1;
}

int32_t TextureLoadManager::FindGroupRequestId(int32_t groupIndex, bool prefetch) {
  TextureLoadLock guard(this);
  // A plain lookup matches either kind of request, a prefetch lookup only a prefetching one. With
  // a plain request listed, asking with prefetch true gives -1, so LoadGroup starts a second
  // request for the group.
  for (GroupLoadRequest* r = groupRequests.first; r != nullptr; r = r->next)
    if (r->groupIndex == groupIndex && (!prefetch || r->prefetch)) return r->id;
  return -1;
}

int32_t TextureLoadManager::FindSpriteRequestId(int32_t spriteIndex) {
  TextureLoadLock guard(this);
  for (SpriteLoadRequest* r = spriteRequests.first; r != nullptr; r = r->next)
    if (r->spriteIndex == spriteIndex) return r->id;
  return -1;
}

// ------------------------------------------------------------ cancellation

void TextureLoadManager::CancelTextureRequest(TextureLoadRequest* request) {
  if (request == nullptr) return;
  TextureLoadLock guard(this);
  // Cancelling only sets a flag. The request stays linked, which lets the callers below go on
  // walking the list after this returns.
  request->cancelled = true;
  const Texture* t = GR_Texture_GetRecord(request->textureIndex);
  // Without a record or a group there is nothing further to flag. For a group of textures 4 and 5,
  // cancelling the request for 4 flags the group's requests but leaves the one for 5 running.
  if (t == nullptr || TextureGroup_Get(t->group) == nullptr) return;
  // Only the group requests themselves: cancelling them back would come
  // round to this request again.
  for (GroupLoadRequest* g = groupRequests.first; g != nullptr; g = g->next)
    if (g->groupIndex == t->group) g->cancelled = true;
}

void TextureLoadManager::CancelGroupRequest(GroupLoadRequest* request) {
  if (request == nullptr) return;
  TextureLoadLock guard(this);
  request->cancelled = true;
  const TextureGroup* g = TextureGroup_Get(request->groupIndex);
  if (g == nullptr) return;
  // The flags are set directly and not through CancelTextureRequest, so other requests for the
  // same group are left as they are.
  for (TextureLoadRequest* r = textureRequests.first; r != nullptr; r = r->next) {
    for (int32_t id : g->textures) {
      if (r->textureIndex == id) {
        r->cancelled = true;
        break;
      }
    }
  }
}

void TextureLoadManager::CancelTextureRequests(int32_t textureIndex) {
  TextureLoadLock guard(this);
  for (TextureLoadRequest* r = textureRequests.first; r != nullptr; r = r->next)
    if (r->textureIndex == textureIndex) CancelTextureRequest(r);
}

void TextureLoadManager::CancelGroupRequests(int32_t groupIndex) {
  TextureLoadLock guard(this);
  for (GroupLoadRequest* r = groupRequests.first; r != nullptr; r = r->next)
    if (r->groupIndex == groupIndex) CancelGroupRequest(r);
}

void TextureLoadManager::CancelAll() {
  TextureLoadLock guard(this);
  // This loop already flags the groups of the listed textures; the next one reaches groups that
  // have no texture request listed. Sprite requests are not touched.
  for (TextureLoadRequest* r = textureRequests.first; r != nullptr; r = r->next) CancelTextureRequest(r);
  for (GroupLoadRequest* r = groupRequests.first; r != nullptr; r = r->next) CancelGroupRequest(r);
}

void TextureLoadManager::CancelSpriteRequest(SpriteLoadRequest* request) {
  if (request == nullptr) return;
  TextureLoadLock guard(this);
  request->cancelled = true;
}

void TextureLoadManager::CancelSpriteRequests(int32_t spriteIndex) {
  TextureLoadLock guard(this);
  for (SpriteLoadRequest* r = spriteRequests.first; r != nullptr; r = r->next)
    if (r->spriteIndex == spriteIndex) r->cancelled = true;
}

void TextureLoadManager::AbortSpriteRequest(SpriteLoadRequest* request) {
  if (request == nullptr) return;
  TextureLoadLock guard(this);
  request->aborted = true;
}

void TextureLoadManager::AbortSpriteRequests(int32_t spriteIndex) {
  TextureLoadLock guard(this);
  for (SpriteLoadRequest* r = spriteRequests.first; r != nullptr; r = r->next)
    if (r->spriteIndex == spriteIndex) r->aborted = true;
}

// ------------------------------------------------------------ callbacks

void TextureLoadManager::OnTextureFileRead(uint8_t* data, int32_t size, int32_t requestId) {
  // The lock is held from the lookup to the state change, so Update cannot remove the request in
  // between. Ownership of data ends here on every path: it is stored in the request or freed.
  TextureLoadLock guard(this);
  TextureLoadRequest* r = FindTextureRequest(requestId);
  if (r == nullptr) {
    // The request went while the file was read: the bytes are nobody's.
    if (data != nullptr) MemoryManager::Free(data);
    return;
  }
  if (data != nullptr && size > 0) {
    FreeBlock(r->fileData);
    r->fileData = data;
    r->fileSize = size;
    // The state moves last, once the buffer and size are in place. Only a prefetch request takes
    // the separate decode step; the others go straight to creation.
    r->state.exchange(r->prefetch ? kTexReqDecode : kTexReqCreate);
  } else {
    // A non-null buffer with size 0 counts as a failed read and still has to be freed.
    if (data != nullptr) MemoryManager::Free(data);
    r->state.exchange(kTexReqReadFailed);
  }
}

void TextureLoadManager::OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId) {
  TextureLoadLock guard(this);
  TextureLoadRequest* r = FindTextureRequest(requestId);
  if (r == nullptr) {
    if (pixels != nullptr) MemoryManager::Free(pixels);
    return;
  }
  // Null pixels are how a failed decode is reported; the size fields then keep their old values.
  if (pixels == nullptr) {
    r->state.exchange(kTexReqDecodeFailed);
    return;
  }
  FreeBlock(r->pixels);
  r->pixels = pixels;
  r->pixelWidth = width;
  r->pixelHeight = height;
  r->state.exchange(kTexReqDecoded);
}

// ------------------------------------------------------------ groups

bool TextureLoadManager::LoadGroup(int32_t groupIndex, bool prefetch, bool async) {
  TextureGroup* g = TextureGroup_Get(groupIndex);
  if (g == nullptr) {
    DebugOutputConsole.Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", groupIndex);
    return false;
  }
  // Answers true although nothing is loaded, so callers do not take a default group for a failure.
  if (g->loadType == 0) {
    DebugOutputConsole.Output(
        "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of "
        "type Default\n",
        g->name.c_str());
    return true;
  }
  if (g->loaded && (!prefetch || g->fetched)) return true;
  // False here means a matching request is already under way, not that loading failed. This holds
  // for synchronous calls too.
  if (FindGroupRequestId(groupIndex, prefetch) != -1) return false;
  auto* r = new GroupLoadRequest;
  r->groupIndex = groupIndex;
  r->prefetch = prefetch;
  r->id = NextGroupRequestId();
  const bool result = ProcessGroupRequest(r, async);
  // An asynchronous request has to outlive this call so that Update can step it and delete it at
  // the end; only the synchronous path deletes its record here.
  if (async) return result;
  delete r;
  // The synchronous answer comes from the group's own flags, by the same test as the early return
  // above, and not from the step's result.
  return g->loaded && (!prefetch || g->fetched);
}

bool TextureLoadManager::LoadGroupByName(const char* name, bool prefetch, bool async) {
  int32_t index = -1;
  if (TextureGroup_Find(name, &index) == nullptr) {
    // A null name is printed as empty text, since passing null for %s is undefined.
    DebugOutputConsole.Output("TextureLoadManager::LoadGroup(): Texture group %s not found\n",
                              name != nullptr ? name : "");
    return false;
  }
  return LoadGroup(index, prefetch, async);
}

bool TextureLoadManager::UnloadGroup(int32_t groupIndex) {
  TextureGroup* g = TextureGroup_Get(groupIndex);
  if (g == nullptr) {
    DebugOutputConsole.Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n",
                              groupIndex);
    return false;
  }
  if (g->loadType == 0) {
    DebugOutputConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                              g->name.c_str());
    return false;
  }
  // Also flags the texture requests for the group's pages, so pending loads are marked before the
  // textures go.
  CancelGroupRequests(groupIndex);
  // Has to come before the frees: drawing still batched could refer to a texture the loop
  // releases.
  Graphics::Flush();
  for (int32_t id : g->textures) {
    const Texture* t = GR_Texture_GetRecord(id);
    if (t == nullptr) continue;
    // The free goes by the record's txtrIndex after remapping, not by the id from the group's
    // list, so the two numbers must not be swapped.
    GR_Texture_Free(TextureGroups_RemapTxtr(t->txtrIndex));
  }
  // LoadGroup returns early on the loaded and fetched flags, so the status is refreshed only after
  // the frees.
  TextureGroup_UpdateStatus(groupIndex);
  return true;
}

bool TextureLoadManager::UnloadGroupByName(const char* name) {
  int32_t index = -1;
  if (TextureGroup_Find(name, &index) == nullptr) {
    DebugOutputConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s not found\n",
                              name != nullptr ? name : "");
    return false;
  }
  return UnloadGroup(index);
}

// ------------------------------------------------------------ the one manager

TextureLoadManager* TextureLoadManager_Get() { return g_manager.get(); }

TextureLoadManager* TextureLoadManager_Create() {
  if (g_manager == nullptr) g_manager = std::make_unique<TextureLoadManager>();
  return g_manager.get();
}

// The pointer becomes null before the destructor runs, so TextureLoadManager_Get already returns
// null while the lists are being cleared.
void TextureLoadManager_Destroy() { g_manager.reset(); }

void TextureLoadManager_Reset() {
  TextureLoadManager* m = g_manager.get();
  if (m == nullptr) return;
  TextureLoadLock guard(m);
  for (TextureLoadRequest* r = m->textureRequests.first; r != nullptr;) {
    TextureLoadRequest* next = r->next;
    const int32_t state = r->state.load();
    // A job in flight will look its request up by id, so the request stays listed. Of requests in
    // states 2, 5 and 8, the first is kept and cancelled, the other two are deleted at once.
    if (state == kTexReqReading || state == kTexReqDecoding) {
      r->cancelled = true;
      r->target = nullptr;
    } else {
      m->textureRequests.Remove(r);
    }
    r = next;
  }
  for (SpriteLoadRequest* r = m->spriteRequests.first; r != nullptr;) {
    SpriteLoadRequest* next = r->next;
    const int32_t state = r->state.load();
    if (state == kSprReqPagesReading || state == kSprReqPagesDecoding) r->cancelled = true;
    else m->spriteRequests.Remove(r);
    r = next;
  }
  // Group requests own no buffers, so they can all go whatever their state.
  m->groupRequests.Clear();
  // The id counters are not set back: a late callback for a removed request then finds no new
  // request under its old id, short of a wrap.
  m->implicitLoading = true;
  m->debugMode = false;
  m->asyncLoading = true;
  m->fallbackSprite = -1;
  // Cleared only after the removals above, because destroying a skeleton request goes through
  // destroySkeleton. The hooks must be installed again before new sprite requests can use them.
  m->spriteHooks = TextureLoadSpriteHooks{};
  m->skeletonHooks = TextureLoadSkeletonHooks{};
}

// The hooks are copied into the manager, so TextureLoadManager_Create has to run first, and
// changing the caller's struct later has no effect.
void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks& hooks) {
  if (g_manager != nullptr) g_manager->spriteHooks = hooks;
}

void TextureLoadManager_SetSkeletonHooks(const TextureLoadSkeletonHooks& hooks) {
  if (g_manager != nullptr) g_manager->skeletonHooks = hooks;
}
