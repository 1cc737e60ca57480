// The texture and group request state machines of the texture load manager.
// Every step runs on the main thread; a step reads `state` once.
#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "gfx/render_states.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"

namespace {

// Moves texture and group load requests from their first state to their last: a file is read,
// turned into a back-end texture, prepared for drawing where asked, and the group's status is
// refreshed. Step handles one state per call, so an asynchronous request advances a little each
// time it is processed, while a synchronous one loops until it is finished. Reads and decodes that
// complete elsewhere report to the manager through the two callbacks, which carry the request id
// in their user pointer. A request owns its file bytes until CreateImage hands them to the texture
// record.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// The user value is an id, not a request pointer, so a late callback holds nothing that could
// dangle. The block belongs to this callback until it is passed on: it is freed here when there is
// no manager or when its size does not fit the int32_t a request stores. In the second case the
// manager is still told, with null bytes, because Step does nothing in kTexReqReading and relies
// on this report.
void FileReadCallback(char* block, size_t size, void* user) {
  uint8_t* data = reinterpret_cast<uint8_t*>(block);
  TextureLoadManager* m = TextureLoadManager_Get();
  if (m == nullptr || size > INT32_MAX) {
    if (data != nullptr) MemoryManager::Free(data);
    if (m != nullptr) m->OnTextureFileRead(nullptr, 0, UserToId(user));
    return;
  }
  m->OnTextureFileRead(data, static_cast<int32_t>(size), UserToId(user));
}

void DecodedCallback(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  TextureLoadManager* m = TextureLoadManager_Get();
  if (m == nullptr) {
    if (pixels != nullptr) MemoryManager::Free(pixels);
    return;
  }
  m->OnTextureDecoded(pixels, width, height, UserToId(user));
}

// A borrowed back end counts as not ready, so a record that is drawn with a fallback image still
// gets its own image loaded.
bool Ready(const Texture* t) { return t->backend != nullptr && !t->borrowed; }

void FreeData(TextureLoadRequest* r) {
  if (r->fileData != nullptr && r->fileSize != 0) {
    MemoryManager::Free(r->fileData);
    r->fileData = nullptr;
    r->fileSize = 0;
  }
}

void FreePixels(TextureLoadRequest* r) {
  if (r->pixels != nullptr) MemoryManager::Free(r->pixels);
  r->pixels = nullptr;
}

// A prefetch request takes one more step, kTexReqPrefetch, where the new texture is prepared
// before the request counts as done.
void Finish(TextureLoadRequest* r) { r->state.exchange(r->prefetch ? kTexReqPrefetch : kTexReqDone); }

int32_t MipKind() { return static_cast<int32_t>(RenderStates().GetSamplerState(0, 9)); }

// Reads a whole file at a path; false when it does not open, is empty or too large.
bool ReadWhole(const char* path, TextureLoadRequest* r) {
  size_t size = 0;
  char* block = LoadSave_ReadFile(path, &size);
  if (block == nullptr) return false;
  if (size == 0 || size > INT32_MAX) {
    MemoryManager::Free(block);
    return false;
  }
  r->fileData = reinterpret_cast<uint8_t*>(block);
  r->fileSize = static_cast<int32_t>(size);
  return true;
}

void ReadFailed(TextureLoadRequest* r) {
  r->target->loadError = -1;
  r->state.exchange(kTexReqReadFailed);
}

// State 1: the save area first, then the bundle (asynchronously when async).
void StartRead(TextureLoadManager* m, TextureLoadRequest* r, bool async) {
  r->fileName = TextureLoad_FileName(r->target);
  const char* name = r->fileName.c_str();
  const std::string save = LoadSave_SavePath(name);
  bool read = false;
  if (!save.empty() && LoadSave_FileExists(save.c_str())) {
    // A file that exists in the save area decides the outcome: if reading it fails, the request
    // fails and the bundle is not tried.
    read = ReadWhole(save.c_str(), r);
  } else if (async) {
    // The state changes before the read is started, so that this line cannot overwrite a state set
    // on completion, however early that comes.
    r->state.exchange(kTexReqReading);
    if (!LoadSave_LoadFileAsync(name, FileReadCallback, IdToUser(r->id))) ReadFailed(r);
    (void)m;
    return;
  } else {
    const std::string bundle = LoadSave_BundlePath(name);
    read = !bundle.empty() && ReadWhole(bundle.c_str(), r);
  }
  if (!read) {
    ReadFailed(r);
    return;
  }
  // Only an asynchronous prefetch goes through a decode job. Keeping synchronous requests away
  // from kTexReqDecode matters, because it leads to kTexReqDecoding, which Step never leaves by
  // itself.
  r->state.exchange(async && r->prefetch ? kTexReqDecode : kTexReqCreate);
}

// States 5 and 6: a back-end texture made from the file bytes, which it keeps
// (the record owns them from now on). False, the record unchanged, when the
// bytes are in no form the back end takes.
bool CreateImage(TextureLoadRequest* r) {
  if (Graphics::TextureMessages() > 0) {
    DebugOutputConsole.Output("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), r->fileSize,
                              static_cast<unsigned>(r->fileSize));
  }
  Graphics::TextureInfo info;
  Graphics::BackendTexture* b =
      Graphics::CreateTextureFromImage(r->fileData, static_cast<size_t>(r->fileSize), &info, false);
  if (b == nullptr) return false;
  Texture* t = r->target;
  b->texture_id = r->textureIndex;
  // From here the record frees the bytes. The request's pointer and size are cleared next, so that
  // a later FreeData finds nothing and the block is not freed twice.
  GR_Texture_SetStreamedImage(r->textureIndex, r->fileData);
  r->fileData = nullptr;
  r->fileSize = 0;
  // A size of 0 is raised to 1 to keep the divisions below defined. A 512 x 256 texture gets texel
  // sizes of 1/512 and 1/256.
  const int32_t w = b->width > 0 ? b->width : 1, h = b->height > 0 ? b->height : 1;
  t->width = t->backendWidth = static_cast<int16_t>(w);
  t->height = t->backendHeight = static_cast<int16_t>(h);
  t->backend = b;
  t->borrowed = false;
  t->texelWidth = 1.0f / static_cast<float>(w);
  t->texelHeight = 1.0f / static_cast<float>(h);
  return true;
}

ImageJobKind JobKind(int32_t decoder) {
  switch (decoder) {
    case kDecoderPacked: return ImageJobKind::kQOI;
    case kDecoderGIF: return ImageJobKind::kGIF;
    case kDecoderJPEG: return ImageJobKind::kJPEG;
    default: return ImageJobKind::kPNG;
  }
}

// One step; true when the step was state 8 or 9 with a target.
bool Step(TextureLoadManager* m, TextureLoadRequest* r, bool async) {
  // This is the target as it stood before the step. The kTexReqNew case looks the record up itself
  // and therefore tests r->target, not t.
  Texture* t = r->target;
  switch (r->state.load()) {
    case kTexReqNew:
      r->target = GR_Texture_GetRecord(r->textureIndex);
      r->state.exchange(r->target != nullptr ? kTexReqStart : kTexReqBadIndex);
      // A request with a bad index is queued too; its next step ends it through the default case.
      // A synchronous request is not queued and stays with its caller.
      if (async) m->textureRequests.Append(r);
      return false;
    case kTexReqStart:
      if (r->cancelled) r->state.exchange(kTexReqCancelled);
      else if (t == nullptr) r->state.exchange(kTexReqBadIndex);
      else if (Ready(t)) Finish(r);
      else StartRead(m, r, async);
      return false;
    // A cancel is not acted on while a read or decode is running, since the decode job still uses
    // fileData. The state that follows checks the flag and frees what the request holds.
    case kTexReqReading:
    case kTexReqDecoding:
      return false;
    case kTexReqDecode: {
      if (r->cancelled) {
        FreeData(r);
        r->state.exchange(kTexReqCancelled);
      } else if (t == nullptr) {
        r->state.exchange(kTexReqBadIndex);
      } else if (Ready(t)) {
        FreeData(r);
        Finish(r);
      } else if (r->fileData == nullptr) {
        t->loadError = -1;
        r->state.exchange(kTexReqReadFailed);
      } else {
        r->decoder = TextureLoad_ChooseDecoder(r->fileData, static_cast<size_t>(r->fileSize));
        if (r->decoder == kDecoderNone || r->fileSize == 0) {
          r->state.exchange(kTexReqCreate);
        } else {
          // As with the read, the state is set before the job is submitted, so a quick result is
          // not overwritten. The job only borrows fileData; the request must keep the bytes, which
          // CreateImage needs afterwards.
          r->state.exchange(kTexReqDecoding);
          ImageDecodeJob job;
          job.input = r->fileData;
          job.inputSize = r->fileSize;
          job.allowScale = true;
          job.callback = DecodedCallback;
          job.user = IdToUser(r->id);
          // A job that cannot be queued: the bytes are made on this thread.
          if (!ImageJob_Submit(JobKind(r->decoder), job)) r->state.exchange(kTexReqCreate);
        }
      }
      return false;
    }
    case kTexReqCreate:
    case kTexReqDecoded: {
      // Both states build the texture from the file bytes. A decoded request also brings finished
      // pixels, so it prepares the texture here and goes straight to kTexReqDone, without the
      // separate prefetch step.
      const bool decoded = r->state.load() == kTexReqDecoded;
      if (r->cancelled) {
        FreeData(r);
        FreePixels(r);
        r->state.exchange(kTexReqCancelled);
      } else if (t == nullptr) {
        r->state.exchange(kTexReqBadIndex);
      } else if (Ready(t)) {
        FreeData(r);
        FreePixels(r);
        if (decoded) r->state.exchange(kTexReqDone);
        else Finish(r);
      } else if (r->fileData == nullptr) {
        t->loadError = -1;
        r->state.exchange(kTexReqReadFailed);
      } else if (!CreateImage(r)) {
        // Bytes in no accepted form: the record stays as it was.
        FreeData(r);
        FreePixels(r);
        r->state.exchange(kTexReqDecodeFailed);
      } else if (decoded) {
        // Without pixels the texture just created is kept and the preparation is skipped. With
        // them, they are freed right after the call, so PrepareTexture must not hold on to them.
        if (r->pixels != nullptr) {
          Graphics::PrepareTexture(t->backend, true, MipKind(), r->pixels, r->pixelWidth, r->pixelHeight);
          FreePixels(r);
        }
        r->state.exchange(kTexReqDone);
      } else {
        Finish(r);
      }
      return false;
    }
    case kTexReqPrefetch:
      if (r->cancelled) {
        // Cancelling this late only skips the preparation; the back-end texture already belongs to
        // the record and stays there.
        r->state.exchange(kTexReqCancelled);
      } else {
        if (t != nullptr && Ready(t)) Graphics::PrepareTexture(t->backend, true, MipKind(), nullptr, 0, 0);
        r->state.exchange(kTexReqDone);
      }
      return false;
    case kTexReqDone:
    case kTexReqCancelled:
      // The group is refreshed at the end of failed requests as well (default case), since
      // ProcessGroupRequest judges a group by these flags. A cancelled request returns true here
      // just like a completed one.
      if (t != nullptr) TextureGroup_UpdateStatus(t->group);
      r->state.exchange(kTexReqFinished);
      return t != nullptr;
    case kTexReqFinished:
      return false;
    default:  // 11 bad index, 12 read failed, 13 decode failed, 14
      if (t != nullptr) TextureGroup_UpdateStatus(t->group);
      r->state.exchange(kTexReqFinished);
      return false;
  }
}

// A group lists a texture the table does not hold: it can never load.
bool ListsMissingTexture(const TextureGroup* g) {
  for (int32_t id : g->textures)
    if (GR_Texture_GetRecord(id) == nullptr) return true;
  return false;
}

}  // namespace

bool TextureLoadManager::ProcessTextureRequest(TextureLoadRequest* request, bool async) {
  if (request == nullptr) return false;
  if (async) return Step(this, request, true);
  // Started from kTexReqNew, a synchronous request never enters the two waiting states, so each
  // pass advances it. A successful prefetch runs New, Start, Create, Prefetch, Done and then stops
  // at Finished; the result is that of the last step.
  bool result = false;
  while (request->state.load() != kTexReqFinished) result = Step(this, request, false);
  return result;
}

bool TextureLoadManager::ProcessGroupRequest(GroupLoadRequest* request, bool async) {
  if (request == nullptr) return false;
  bool ended_bad = false;
  for (;;) {
    // The state is kept as it was before the step, because the asynchronous return value below
    // depends on the state just handled, not on the one it led to.
    const int32_t state = request->state.load();
    TextureGroup* g = TextureGroup_Get(request->groupIndex);
    switch (state) {
      case kGroupReqNew:
        if (g != nullptr) {
          for (int32_t id : g->textures) {
            // No request is made for an id without a record; the waiting state later finds the gap
            // through ListsMissingTexture.
            if (GR_Texture_GetRecord(id) == nullptr) continue;
            auto* r = new TextureLoadRequest;
            r->textureIndex = id;
            r->prefetch = request->prefetch;
            r->id = NextTextureRequestId();
            ProcessTextureRequest(r, async);
            // A synchronous request has run to its end and is deleted here. An asynchronous one
            // was appended to textureRequests by its first step and must stay alive.
            if (!async) {
              TextureLoadRequest::Destroy(r);
              delete r;
            }
          }
          request->state.exchange(kGroupReqWaiting);
        } else {
          request->state.exchange(kGroupReqBadGroup);
        }
        if (async) {
          groupRequests.Append(request);
          return true;
        }
        break;
      case kGroupReqWaiting:
        // The order sets the priority: a cancel wins over everything, and a failed group over a
        // loaded one. A prefetch request also needs g->fetched. If no branch applies, an
        // asynchronous request stays in this state and is checked again on the next call.
        if (request->cancelled) request->state.exchange(kGroupReqCancelled);
        else if (g == nullptr) request->state.exchange(kGroupReqBadGroup);
        else if (g->failed) request->state.exchange(kGroupReqFailed);
        else if (g->loaded && (!request->prefetch || g->fetched)) request->state.exchange(kGroupReqLoaded);
        // A texture outside the table never loads; a synchronous request has
        // run every load already, so what is not there now never will be.
        else if (ListsMissingTexture(g) || !async) request->state.exchange(kGroupReqFailed);
        break;
      case kGroupReqLoaded:
      case kGroupReqCancelled:
        request->state.exchange(kGroupReqFinished);
        ended_bad = false;
        break;
      case kGroupReqBadGroup:
      case kGroupReqFailed:
        request->state.exchange(kGroupReqFinished);
        ended_bad = true;
        break;
      default:
        return true;
    }
    if (async) return !(state == kGroupReqBadGroup || state == kGroupReqFailed);
    if (request->state.load() == kGroupReqFinished) return !ended_bad;
  }
}
