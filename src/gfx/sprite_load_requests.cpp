// Sprite load requests: the record, the manager's step for it, the reading
// and decoding of a skeleton's atlas page images and the image-loaded event
// that reports the outcome.
//
// A skeleton's follow-up jobs and the skeleton record's destruction come
// through TextureLoadSkeletonHooks; a request whose jobs are missing ends
// with the event's status -4 (pages read, no job to take them) or -5 and its
// page data freed here.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "gfx/image_decode.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"

namespace {

// What a page read or decode callback is handed: the request id and the page.
struct PageContext {
  // The request is named by id and not by pointer, because it may be destroyed before the callback
  // runs; the handler then finds no request and frees the data.
  int32_t requestId = -1;
  int32_t page = -1;
};

// The id itself is carried in the pointer value, so nothing is allocated and the pointer must not
// be dereferenced.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// Takes the pointer by reference and nulls it, so freeing the same field twice does no harm.
void FreeBlock(uint8_t*& block) {
  if (block != nullptr) MemoryManager::Free(block);
  block = nullptr;
}

// Owns both the block and the context. The block passes to the manager, or is freed here when
// there is none or the size doesn't fit an int32_t.
void PageReadCallback(char* block, size_t size, void* user) {
  auto* context = static_cast<PageContext*>(user);
  uint8_t* data = reinterpret_cast<uint8_t*>(block);
  TextureLoadManager* m = TextureLoadManager_Get();
  if (m != nullptr && size <= INT32_MAX) {
    m->OnSpritePageRead(data, static_cast<int32_t>(size), context->requestId, context->page);
  } else {
    if (data != nullptr) MemoryManager::Free(data);
    // An oversized page is still reported, as a null one, so that the request's pending count goes
    // down.
    if (m != nullptr) m->OnSpritePageRead(nullptr, 0, context->requestId, context->page);
  }
  delete context;
}

void PageDecodedCallback(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  auto* context = static_cast<PageContext*>(user);
  // With the manager gone nobody can take the pixels, so they are freed here.
  if (TextureLoadManager* m = TextureLoadManager_Get()) {
    m->OnSpritePageDecoded(pixels, width, height, context->requestId, context->page);
  } else if (pixels != nullptr) {
    MemoryManager::Free(pixels);
  }
  delete context;
}

// State 2: every page file, from the save area at once or from the bundle
// on a reader; `pending` counts the reads not yet done.
void ReadPages(TextureLoadManager* m, SpriteLoadRequest* r) {
  const size_t n = static_cast<size_t>(r->pageCount);
  // The vectors must have their full size before the first read starts: OnSpritePageRead checks
  // the page against pageData.size() and drops the bytes of a page outside it.
  r->pageData.assign(n, nullptr);
  r->pageSizes.assign(n, 0);
  r->pagePixels.assign(n, nullptr);
  r->pageWidths.assign(n, 0);
  r->pageHeights.assign(n, 0);
  // Set to the full count before the loop, since a read may finish while later ones are still
  // being started. Of three pages with one missing, the count starts at 3 and the missing page
  // takes it to 2 at once.
  r->pending.store(r->pageCount);
  const int32_t id = r->id;
  for (int32_t i = 0; i < r->pageCount; ++i) {
    const char* name = r->pageNames != nullptr ? r->pageNames[i] : nullptr;
    auto* context = new PageContext{id, i};
    std::string path;
    if (name != nullptr) {
      const std::string save = LoadSave_SavePath(name);
      if (!save.empty() && LoadSave_FileExists(save.c_str())) {
        path = save;
      } else if (LoadSave_BundleFileExists(name)) {
        // Once the read has started, the context belongs to PageReadCallback. If it can't start,
        // the page is read directly from the bundle path below and the context is deleted here.
        if (LoadSave_LoadFileAsync(name, PageReadCallback, context)) continue;
        path = LoadSave_BundlePath(name);
      }
    }
    delete context;
    // The page has no name or was found in neither place. It counts as done and its data stays
    // null.
    if (path.empty()) {
      r->pending.fetch_sub(1);
      continue;
    }
    size_t size = 0;
    char* block = LoadSave_ReadFile(path.c_str(), &size);
    // Called with the manager's lock already held by ProcessSpriteRequest, and OnSpritePageRead
    // takes it again, so the lock must allow re-entry on one thread.
    m->OnSpritePageRead(reinterpret_cast<uint8_t*>(block), size <= INT32_MAX ? static_cast<int32_t>(size) : 0, id, i);
  }
}

// State 4: one decode job a page under one token; pages of another kind get none.
int32_t DecodePages(SpriteLoadRequest* r) {
  // The caller takes a negative token as a failure to queue.
  if (g_JobManager == nullptr) return -1;
  const int32_t token = g_JobManager->CreateTaskToken();
  for (int32_t i = 0; i < r->pageCount; ++i) {
    uint8_t* data = r->pageData[static_cast<size_t>(i)];
    const int32_t size = r->pageSizes[static_cast<size_t>(i)];
    // A page whose read failed is skipped, and its pixels stay null.
    if (data == nullptr || size <= 0) continue;
    JobFunction body = nullptr;
    // The decoder is picked from the page's bytes, not from its file name.
    switch (TextureLoad_ChooseDecoder(data, static_cast<size_t>(size))) {
      case kDecoderPNG: body = ImageJob_DecodePNG; break;
      case kDecoderPacked: body = ImageJob_DecodeQOI; break;
      case kDecoderGIF: body = ImageJob_DecodeGIF; break;
      case kDecoderJPEG: body = ImageJob_DecodeJPEG; break;
      // Inside the switch this continues the page loop, so no job is made for this page.
      default: continue;
    }
    auto* job = new ImageDecodeJob;
    // The job only borrows the bytes. The request still owns them and must outlive the decode.
    job->input = data;
    job->inputSize = size;
    job->allowScale = true;
    job->callback = PageDecodedCallback;
    job->user = new PageContext{r->id, i};
    // A job that was not queued won't call back, so its context and the job itself are freed here.
    if (g_JobManager->AddTask(body, job, token, nullptr, 0, false) == -1) {
      delete static_cast<PageContext*>(job->user);
      delete job;
    }
  }
  return token;
}

// Without the hook every sprite counts as missing, which ends the request with the no-data status.
bool Exists(const TextureLoadManager* m, int32_t sprite) {
  return m->spriteHooks.exists != nullptr && m->spriteHooks.exists(sprite);
}

}  // namespace

void SpriteLoadRequest::Init(SpriteLoadRequest* r, const char* fileName, int32_t spriteIndex, int32_t frameCount,
                             int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  TextureLoadManager* m = TextureLoadManager_Get();
  r->id = m != nullptr ? m->NextSpriteRequestId() : 0;
  r->spriteIndex = spriteIndex;
  r->frameCount = frameCount < 0 ? 0 : frameCount;
  r->xOrigin = xOrigin;
  r->yOrigin = yOrigin;
  r->prefetch = prefetch;
  r->fileName = fileName != nullptr ? fileName : "";
  // Reported as http_status in the image-loaded event unless something changes it later.
  r->downloadStatus = 200;
  // Set after the other fields, so the record is complete by the time its state says new.
  r->state.store(kSprReqNew);
}

// Frees what the request still owns. handedOver decides whether the file data, frame entries, page
// data and skeleton belong to the sprite by now; the remaining buffers are freed either way.
// Pointers and sizes are reset, so a second call finds nothing to free.
void SpriteLoadRequest::Destroy(SpriteLoadRequest* r) {
  r->fileName.clear();
  FreeBlock(r->pixels);
  if (!r->handedOver) {
    if (r->fileSize != 0) FreeBlock(r->fileData);
    // Entries the page registry knows are removed from it; the plain
    // records a decode makes off the main thread are this request's own.
    for (TPE* e : r->frameTPEs) {
      if (e == nullptr) continue;
      if (TexturePages_IsValid(e))
        TexturePages_Remove(reinterpret_cast<const uint8_t*>(e));
      else
        delete e;
    }
    r->frameTPEs.clear();
  }
  // A block handed over or of size 0 is not this record's to free.
  r->fileData = nullptr;
  r->fileSize = 0;
  r->directory.clear();
  FreeBlock(r->atlasData);
  FreeBlock(r->jsonData);
  // Freed even after a handover, unlike pageData, so a sprite can't go on using these pointers
  // unless it took them out of the vector.
  for (uint8_t*& p : r->pagePixels) FreeBlock(p);
  if (!r->handedOver) {
    for (uint8_t*& p : r->pageData) FreeBlock(p);
    if (r->skeleton != nullptr) {
      TextureLoadManager* m = TextureLoadManager_Get();
      if (m != nullptr && m->skeletonHooks.destroySkeleton != nullptr) m->skeletonHooks.destroySkeleton(r->skeleton);
    }
  }
  r->skeleton = nullptr;
  r->pageData.clear();
  r->pageSizes.clear();
  r->pagePixels.clear();
  r->pageWidths.clear();
  r->pageHeights.clear();
  r->pages = nullptr;
  r->pageCount = 0;
}

// The name is copied into the callback, because the request that owns fileName may be destroyed
// before the event is posted.
void TextureLoad_PostImageLoaded(const char* fileName, int32_t spriteIndex, int32_t httpStatus, int32_t status) {
  // Under the manager's lock the map is built and posted once it is let go.
  AsyncEvent_PostAfterLocks([name = std::string(fileName != nullptr ? fileName : ""), spriteIndex, httpStatus,
                             status] {
    const int32_t map = DS_CreateMap(4, "filename", 0.0, name.c_str(), "id", static_cast<double>(spriteIndex),
                                     nullptr, "http_status", static_cast<double>(httpStatus), nullptr, "status",
                                     static_cast<double>(status), nullptr);
    AsyncEvent_Post(map, kAsyncImageLoaded);
  });
}

// Runs one case per call, chosen by the state read at the start, so an outcome takes several calls
// to play out. A failed create goes to kSprReqCreateFailed in the first call, posts its event and
// moves to kSprReqEnd in the second, and reaches kSprReqFinished in the third.
bool TextureLoadManager::ProcessSpriteRequest(SpriteLoadRequest* r, bool /*flag*/) {
  if (r == nullptr) return false;
  TextureLoadLock guard(this);
  const int32_t state = r->state.load();
  // Cancelling and aborting take effect only in these states, not while page reads or decodes are
  // under way. If both flags are set, cancelled wins.
  if ((state == kSprReqReadPages || state == kSprReqDecodePages || state == kSprReqCreate) &&
      (r->cancelled || r->aborted)) {
    r->state.exchange(r->cancelled ? kSprReqCancelled : kSprReqAborted);
    return false;
  }
  auto post = [&](int32_t status) {
    TextureLoad_PostImageLoaded(r->fileName.c_str(), r->spriteIndex, r->downloadStatus, status);
  };
  switch (state) {
    case kSprReqNew:
      // Leaving the new state here keeps a later call from appending the request twice.
      r->state.exchange(kSprReqWaiting);
      spriteRequests.Append(r);
      return false;
    case kSprReqReadPages:
      if (r->skeleton == nullptr || r->pageCount <= 0) {
        r->state.exchange(kSprReqNoData);
        return false;
      }
      ReadPages(this, r);
      r->state.exchange(kSprReqPagesReading);
      // The job is queued with no dependency, so it may run while reads are still outstanding;
      // pending holds how many are left. The state is set beforehand so that a failure to queue
      // can replace it.
      if (skeletonHooks.pagesReadJob == nullptr || g_JobManager == nullptr ||
          g_JobManager->AddTask(skeletonHooks.pagesReadJob, IdToUser(r->id), -1, nullptr, 0, false) == -1) {
        r->state.exchange(kSprReqReadFailed);
      }
      return false;
    case kSprReqDecodePages: {
      // DecodePages indexes pageData up to pageCount, so the two must agree.
      if (r->skeleton == nullptr || r->pageCount <= 0 || r->pageData.size() != static_cast<size_t>(r->pageCount)) {
        r->state.exchange(kSprReqNoData);
        return false;
      }
      // Without a job to follow the decodes nothing would take their pixels,
      // and the request could go while a decode still reads its pages.
      if (skeletonHooks.pagesDecodedJob == nullptr || g_JobManager == nullptr) {
        r->state.exchange(kSprReqQueueFailed);
        return false;
      }
      const int32_t token = DecodePages(r);
      r->state.exchange(kSprReqPagesDecoding);
      bool queued = false;
      if (token >= 0) {
        // The token makes this job wait for the page decodes. It is released only after the job
        // has been queued against it.
        queued = g_JobManager->AddTask(skeletonHooks.pagesDecodedJob, IdToUser(r->id), -1, &token, 1, false) != -1;
        g_JobManager->ReleaseTaskToken(token);
      }
      if (!queued) r->state.exchange(kSprReqQueueFailed);
      return false;
    }
    case kSprReqCreate:
      if (!Exists(this, r->spriteIndex)) {
        r->state.exchange(kSprReqNoData);
      } else {
        const bool made =
            spriteHooks.loadFromRequest != nullptr && spriteHooks.loadFromRequest(r->spriteIndex, r);
        r->state.exchange(made ? kSprReqSuccess : kSprReqCreateFailed);
      }
      return false;
    case kSprReqSuccess:
      post(kSpriteLoadOk);
      // From here the sprite owns the file data, frame entries, page data and skeleton, and
      // Destroy leaves them alone.
      r->handedOver = true;
      r->state.exchange(kSprReqFinished);
      return true;
    case kSprReqAborted:
      post(kSpriteLoadAborted);
      r->state.exchange(kSprReqFinished);
      return true;
    // Ends without an event, unlike an abort.
    case kSprReqCancelled:
      r->state.exchange(kSprReqFinished);
      return true;
    case kSprReqEnd:
      r->state.exchange(kSprReqFinished);
      return false;
    case kSprReqNoData:
    case kSprReqReadFailed:
    case kSprReqQueueFailed:
    case kSprReqCreateFailed:
      post(state == kSprReqNoData       ? kSpriteLoadNoData
           : state == kSprReqReadFailed ? kSpriteLoadReadFailed
           : state == kSprReqQueueFailed ? kSpriteLoadQueueFailed
                                         : kSpriteLoadCreateFailed);
      // Moving on at once keeps the failure event from being posted a second time.
      r->state.exchange(kSprReqEnd);
      return false;
    default:  // 1, 3, 5 wait; 11 finished
      return false;
  }
}

// Takes ownership of data on every path: it is stored in the request or freed.
void TextureLoadManager::OnSpritePageRead(uint8_t* data, int32_t size, int32_t requestId, int32_t page) {
  TextureLoadLock guard(this);
  SpriteLoadRequest* r = FindSpriteRequest(requestId);
  if (r == nullptr || page < 0 || page >= static_cast<int32_t>(r->pageData.size())) {
    // The request went while the page was read: the bytes are nobody's.
    if (data != nullptr) MemoryManager::Free(data);
    return;
  }
  if (data != nullptr && size > 0) {
    FreeBlock(r->pageData[static_cast<size_t>(page)]);
    r->pageData[static_cast<size_t>(page)] = data;
    r->pageSizes[static_cast<size_t>(page)] = size;
  } else if (data != nullptr) {
    // A block of size 0 is freed and not stored, so the page still reads as missing.
    MemoryManager::Free(data);
  }
  // Failed pages are counted as well; otherwise the count would not reach 0.
  r->pending.fetch_sub(1);
}

void TextureLoadManager::OnSpritePageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId,
                                             int32_t page) {
  TextureLoadLock guard(this);
  SpriteLoadRequest* r = FindSpriteRequest(requestId);
  if (r == nullptr || page < 0 || page >= static_cast<int32_t>(r->pagePixels.size())) {
    if (pixels != nullptr) MemoryManager::Free(pixels);
    return;
  }
  // Drops earlier pixels of the same page, so a repeated decode doesn't leak them.
  FreeBlock(r->pagePixels[static_cast<size_t>(page)]);
  r->pagePixels[static_cast<size_t>(page)] = pixels;
  // A failed decode arrives as null pixels, and its size is stored as 0 by 0 whatever was passed
  // in.
  r->pageWidths[static_cast<size_t>(page)] = pixels != nullptr ? width : 0;
  r->pageHeights[static_cast<size_t>(page)] = pixels != nullptr ? height : 0;
}
