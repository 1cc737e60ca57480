// The texture load manager: brings into memory the images the data file does
// not hold (pages of dynamic texture groups and other external pages, one
// page or a whole group at a time) and carries the sprites scripts add from
// files asynchronously. Work is described by request records in three
// lists; each request is a small state machine stepped once per frame by
// TextureLoadManager::Update (the draw phase), or run to its end at once by
// a caller that needs the image now.
//
// Threads:
// - Main thread: every state step, Update, group loading and unloading and
//   every change of a `Texture` record.
// - File-read threads and job workers: only the callbacks (OnTextureFileRead,
//   OnTextureDecoded, the sprite page callbacks and the run-time sprites'
//   read/decode callbacks). They take the manager's lock, find the request
//   again by id (it may be gone: then they free what they were handed), and
//   write only the request's data fields and its state. They never touch a
//   texture record or the sprite table.
// - Update holds the lock while it steps each list, so a callback waits until
//   the step ends. A step reads `state` once.
//
// Layers: the manager lives in the renderer and never includes the sprite
// layer. What the sprite-request step needs of sprites (does an index name a
// sprite, make the sprite from a finished request, the fallback sprite's
// first-frame texture) comes through TextureLoadSpriteHooks, which the sprite
// layer installs at start-up (Sprite_InstallTextureLoadHooks, called by the
// engine's start-up step 4). Skeleton work goes through
// TextureLoadSkeletonHooks, which the sprite layer installs with them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Texture;
struct TPE;
class CSkeletonSprite;

// ------------------------------------------------------------ request lists

// How a list disposes of the elements it removes or clears.
enum RequestDeleteMode : int32_t {
  kRequestLeave = 0,             // unlink only
  kRequestDestroyAndDelete = 1,  // Destroy, then delete (all three lists)
  kRequestDeleteOnly = 2,
  kRequestDestroyOnly = 3,
};

// An intrusive doubly linked list of requests (each carries `next`/`prev`).
// T provides `static void Destroy(T*)`. Not locked: callers hold the
// manager's lock.
template <typename T>
struct RequestList {
  T* first = nullptr;
  T* last = nullptr;
  int32_t count = 0;
  int32_t deleteMode = kRequestDestroyAndDelete;

  void Append(T* r) {
    r->next = nullptr;
    r->prev = last;
    if (last != nullptr) last->next = r;
    else first = r;
    last = r;
    ++count;
  }
  // Unlinks without disposing.
  void Unlink(T* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    else first = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    else last = r->prev;
    r->next = r->prev = nullptr;
    --count;
  }
  // Unlinks and disposes by deleteMode.
  void Remove(T* r) {
    Unlink(r);
    Dispose(r);
  }
  void Clear() {
    T* r = first;
    first = last = nullptr;
    count = 0;
    while (r != nullptr) {
      T* n = r->next;
      r->next = r->prev = nullptr;
      Dispose(r);
      r = n;
    }
  }
  void Dispose(T* r) const {
    if (deleteMode == kRequestDestroyAndDelete || deleteMode == kRequestDestroyOnly) T::Destroy(r);
    if (deleteMode == kRequestDestroyAndDelete || deleteMode == kRequestDeleteOnly) delete r;
  }
};

// ------------------------------------------------------------ texture requests

// States of a texture request.
enum TextureRequestState : int32_t {
  kTexReqNew = 0,
  kTexReqStart = 1,
  kTexReqReading = 2,     // waiting for OnTextureFileRead
  kTexReqDecode = 3,
  kTexReqDecoding = 4,    // waiting for OnTextureDecoded
  kTexReqCreate = 5,
  kTexReqDecoded = 6,
  kTexReqPrefetch = 7,
  kTexReqDone = 8,
  kTexReqCancelled = 9,
  kTexReqFinished = 10,   // Update deletes it
  kTexReqBadIndex = 11,
  kTexReqReadFailed = 12,
  kTexReqDecodeFailed = 13,
  kTexReqFailed14 = 14,
};

// Decoders a texture or page decode job runs (`decoder`).
enum TextureDecoder : int32_t { kDecoderNone = -1, kDecoderPNG = 1, kDecoderPacked = 2, kDecoderGIF = 3, kDecoderJPEG = 4 };

// The decoder for the first bytes of an image file: PNG, packed ("fioq",
// "2zoq"), GIF, JPEG; kDecoderNone for anything else ("RAW " among them).
int32_t TextureLoad_ChooseDecoder(const uint8_t* data, size_t size);

struct TextureLoadRequest {
  int32_t id = 0;
  int32_t textureIndex = -1;  // the texture table index to load
  bool prefetch = false;      // also make the GPU objects once the image is in memory
  std::string fileName;       // the name the file was looked up by
  // The whole file (memory-manager block). Written by the main thread or,
  // under the lock, by the read callback.
  uint8_t* fileData = nullptr;
  int32_t fileSize = 0;
  // The decoded image of a decode job (memory-manager block), under the lock.
  uint8_t* pixels = nullptr;
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;
  int32_t decoder = kDecoderNone;
  std::atomic<int32_t> state{kTexReqNew};
  bool cancelled = false;
  Texture* target = nullptr;
  TextureLoadRequest* next = nullptr;
  TextureLoadRequest* prev = nullptr;

  // Frees the file data, the pixels and the name (the list's destroy step).
  static void Destroy(TextureLoadRequest* r);
};

// ------------------------------------------------------------ group requests

enum GroupRequestState : int32_t {
  kGroupReqNew = 0,
  kGroupReqWaiting = 1,
  kGroupReqLoaded = 2,
  kGroupReqCancelled = 3,
  kGroupReqFinished = 4,  // Update deletes it
  kGroupReqBadGroup = 5,
  kGroupReqFailed = 6,
};

struct GroupLoadRequest {
  int32_t id = 0;
  int32_t groupIndex = -1;
  bool prefetch = false;
  std::atomic<int32_t> state{kGroupReqNew};
  bool cancelled = false;
  GroupLoadRequest* next = nullptr;
  GroupLoadRequest* prev = nullptr;

  static void Destroy(GroupLoadRequest*) {}
};

// ------------------------------------------------------------ sprite requests

enum SpriteRequestState : int32_t {
  kSprReqNew = 0,
  kSprReqWaiting = 1,        // the sprite-adding code or the skeleton loader moves it
  kSprReqReadPages = 2,
  kSprReqPagesReading = 3,   // waiting for the pages-read job
  kSprReqDecodePages = 4,
  kSprReqPagesDecoding = 5,  // waiting for the pages-decoded job
  kSprReqCreate = 6,         // data ready: the sprite is made from it
  kSprReqSuccess = 7,
  kSprReqAborted = 8,
  kSprReqCancelled = 9,
  kSprReqEnd = 10,
  kSprReqFinished = 11,      // Update destroys and deletes it
  kSprReqNoData = 12,        // event status -3
  kSprReqReadFailed = 13,    // -4
  kSprReqQueueFailed = 14,   // -5
  kSprReqCreateFailed = 15,  // -6
};

// The "status" of the image-loaded event.
enum SpriteLoadStatus : int32_t {
  kSpriteLoadOk = 0,
  kSpriteLoadAborted = -2,
  kSpriteLoadNoData = -3,
  kSpriteLoadReadFailed = -4,
  kSpriteLoadQueueFailed = -5,
  kSpriteLoadCreateFailed = -6,
};

// The async event subtype of image loads.
constexpr int32_t kAsyncImageLoaded = 60;

struct SpriteLoadRequest {
  int32_t id = 0;
  int32_t spriteIndex = -1;  // the sprite being filled
  int32_t frameCount = 0;    // frames in the image strip (never negative)
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;
  bool prefetch = false;     // make GPU objects as soon as the images are decoded
  std::string fileName;      // empty when not given
  // The image file of a plain sprite (memory-manager block).
  uint8_t* fileData = nullptr;
  int32_t fileSize = 0;
  // The decoded strip (memory-manager block, RGBA8); frame width = pixelWidth / frameCount.
  uint8_t* pixels = nullptr;
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;
  int32_t downloadStatus = 200;  // the HTTP status of a download; 200 for files
  // `frameCount` page entries made for the frames (TexturePages_Add records),
  // handed to the sprite; then the opaque bounds of all frames: left, right,
  // top, bottom.
  std::vector<TPE*> frameTPEs;
  float frameBounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // ---- skeleton sprites
  CSkeletonSprite* skeleton = nullptr;  // the skeleton load record, or null for a plain sprite
  std::string directory;                // directory of the skeleton's files
  uint8_t* atlasData = nullptr;         // memory-manager blocks
  uint8_t* jsonData = nullptr;
  int32_t atlasSize = 0;
  int32_t jsonSize = 0;
  const char* const* pageNames = nullptr;  // owned by the skeleton data
  void** pages = nullptr;                  // the atlas's page records (skeleton data), one per page
  int32_t pageCount = 0;
  // Per page (pageCount entries each, made by the read-pages step).
  std::vector<uint8_t*> pageData;
  std::vector<int32_t> pageSizes;
  std::vector<uint8_t*> pagePixels;
  std::vector<int32_t> pageWidths;
  std::vector<int32_t> pageHeights;
  std::atomic<int32_t> pending{0};  // files still being read
  std::atomic<int32_t> state{kSprReqNew};
  bool cancelled = false;
  bool aborted = false;     // the sprite was deleted while loading
  bool handedOver = false;  // the sprite has taken the data
  SpriteLoadRequest* next = nullptr;
  SpriteLoadRequest* prev = nullptr;

  // Fills a fresh record: a new id from the sprite-request counter, a
  // negative frame count stored as 0, downloadStatus 200, state 0, the rest
  // empty. `fileName` may be null.
  static void Init(SpriteLoadRequest* r, const char* fileName, int32_t spriteIndex, int32_t frameCount,
                   int32_t xOrigin, int32_t yOrigin, bool prefetch);
  // Frees what the record owns: the name and pixels; unless handedOver, the
  // file data and the frame page entries; with a skeleton its texts, page
  // pixels, and unless handedOver its page data and the skeleton record.
  static void Destroy(SpriteLoadRequest* r);
};

// ------------------------------------------------------------ hooks

// Filled by the sprite layer at start-up (Sprite_InstallTextureLoadHooks).
// A hook left null behaves as: exists -> false, loadFromRequest -> false,
// firstFrameTexture -> -1.
struct TextureLoadSpriteHooks {
  bool (*exists)(int32_t spriteIndex) = nullptr;
  // CSprite::LoadFromRequest on the sprite at the index (state 6).
  bool (*loadFromRequest)(int32_t spriteIndex, SpriteLoadRequest* request) = nullptr;
  // The texture id of the sprite's first frame (its first page entry's
  // texture, else its first frame texture), -1 for none. Used for the
  // fallback sprite (GR_Texture_Get).
  int32_t (*firstFrameTexture)(int32_t spriteIndex) = nullptr;
};

// Filled by the sprite layer with the sprite hooks: a skeleton request's
// record is destroyed through destroySkeleton. A request whose page jobs are
// missing ends in state 13 or 14. The jobs get the request id as user value
// (cast from intptr_t).
struct TextureLoadSkeletonHooks {
  void (*pagesReadJob)(void* user) = nullptr;      // CSkeletonSprite::PagesReadJob
  void (*pagesDecodedJob)(void* user) = nullptr;   // CSkeletonSprite::PagesDecodedJob
  void (*destroySkeleton)(CSkeletonSprite* skeleton) = nullptr;
};

// ------------------------------------------------------------ the manager

class TextureLoadManager;

// The manager's lock, taken through this scoped guard; no locking while the
// lock has not been made (EnableLock). Re-entrant. The thread's async posts
// made during the hold wait until its outermost hold ends.
class TextureLoadLock {
 public:
  explicit TextureLoadLock(TextureLoadManager* manager);
  ~TextureLoadLock();
  TextureLoadLock(const TextureLoadLock&) = delete;
  TextureLoadLock& operator=(const TextureLoadLock&) = delete;

 private:
  std::recursive_mutex* lock_ = nullptr;
};

class TextureLoadManager {
 public:
  TextureLoadManager() = default;
  ~TextureLoadManager();  // clears the three lists by their delete modes
  TextureLoadManager(const TextureLoadManager&) = delete;
  TextureLoadManager& operator=(const TextureLoadManager&) = delete;

  RequestList<TextureLoadRequest> textureRequests;
  RequestList<SpriteLoadRequest> spriteRequests;
  RequestList<GroupLoadRequest> groupRequests;
  bool implicitLoading = true;  // dynamic groups' textures load on first use
  bool debugMode = false;       // the debug window flag (texturegroup_set_mode)
  bool asyncLoading = true;     // loads not asked to be synchronous run asynchronously
  int32_t fallbackSprite = -1;  // sprite whose first frame stands in for images still loading
  std::unique_ptr<std::recursive_mutex> lock;
  bool lockEnabled = false;
  TextureLoadSpriteHooks spriteHooks;
  TextureLoadSkeletonHooks skeletonHooks;

  // Makes the lock once; sets lockEnabled.
  void EnableLock();

  // Main thread, once per frame: steps every listed request once
  // (asynchronously) and deletes the finished ones.
  void Update();

  // One step (async) or the whole machine (synchronous). True when it ended
  // in state 8 or 9 with a target record.
  bool ProcessTextureRequest(TextureLoadRequest* request, bool async);
  // True unless it ended in state 5 or 6.
  bool ProcessGroupRequest(GroupLoadRequest* request, bool async);
  // One step; true after states 7, 8 and 9. State 0 appends the request to
  // spriteRequests (the list owns it from then on).
  bool ProcessSpriteRequest(SpriteLoadRequest* request, bool flag);

  bool LoadGroup(int32_t groupIndex, bool prefetch, bool async);
  bool LoadGroupByName(const char* name, bool prefetch, bool async);
  bool UnloadGroup(int32_t groupIndex);
  bool UnloadGroupByName(const char* name);

  // Lookups under the lock: the listed request with that id, or null.
  TextureLoadRequest* FindTextureRequest(int32_t id);
  GroupLoadRequest* FindGroupRequest(int32_t id);
  SpriteLoadRequest* FindSpriteRequest(int32_t id);
  // Id of the first listed texture request for the index whose prefetch is set, -1 for none.
  int32_t FindTextureRequestId(int32_t textureIndex);
  // Id of the first listed group request for the group (with that prefetch
  // value when prefetch is true), -1 for none.
  int32_t FindGroupRequestId(int32_t groupIndex, bool prefetch);
  // Id of the first listed sprite request for the sprite, -1 for none.
  int32_t FindSpriteRequestId(int32_t spriteIndex);

  // Cancelling one texture request also cancels every group request of its
  // target's group; cancelling a group request cancels every texture request
  // whose index is among the group's textures.
  void CancelTextureRequest(TextureLoadRequest* request);
  void CancelGroupRequest(GroupLoadRequest* request);
  void CancelTextureRequests(int32_t textureIndex);
  void CancelGroupRequests(int32_t groupIndex);
  void CancelAll();
  // Sprite requests: `cancelled` ends without an event; `aborted` (the sprite
  // was deleted) posts status -2.
  void CancelSpriteRequest(SpriteLoadRequest* request);
  void CancelSpriteRequests(int32_t spriteIndex);
  void AbortSpriteRequest(SpriteLoadRequest* request);
  void AbortSpriteRequests(int32_t spriteIndex);

  // Callbacks (any thread). The data / pixels become the request's; when no
  // request has the id they are freed.
  void OnTextureFileRead(uint8_t* data, int32_t size, int32_t requestId);
  void OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);
  // A skeleton page file read / decoded for page `page` of a sprite request.
  void OnSpritePageRead(uint8_t* data, int32_t size, int32_t requestId, int32_t page);
  void OnSpritePageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId, int32_t page);

  // The next request ids (each counter starts at 0 and wraps to 0 where it
  // would turn negative).
  int32_t NextTextureRequestId();
  int32_t NextGroupRequestId();
  int32_t NextSpriteRequestId();
  // Sets a counter's next value (tests of the wrap).
  void SetNextRequestIds(int32_t texture, int32_t group, int32_t sprite);

 private:
  std::atomic<int32_t> nextTextureId_{0};
  std::atomic<int32_t> nextGroupId_{0};
  std::atomic<int32_t> nextSpriteId_{0};
};

// The one manager; null until TextureLoadManager_Create.
TextureLoadManager* TextureLoadManager_Get();
// Engine start-up: makes the manager with its start values when there is
// none; returns it.
TextureLoadManager* TextureLoadManager_Create();
// Deletes the manager and every listed request (tests, once no read or
// decode is in flight).
void TextureLoadManager_Destroy();
// A game ends (engine reset, in-process restart): every request goes and the
// start values come back, the object and its lock stay. A texture request
// whose file read or decode is still running stays listed, cancelled and
// without its record, until its callback arrives and Update ends it (its
// buffers are still being read).
void TextureLoadManager_Reset();
// Installs the sprite / skeleton hooks on the current manager (no manager: nothing).
void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks& hooks);
void TextureLoadManager_SetSkeletonHooks(const TextureLoadSkeletonHooks& hooks);

// The image-loaded async event (subtype 60): a ds_map {"filename" =
// fileName, "id" = spriteIndex, "http_status", "status"} (numbers as reals)
// posted for the next async pass (under the manager's lock: once the lock is
// let go). fileName may be null (empty text).
void TextureLoad_PostImageLoaded(const char* fileName, int32_t spriteIndex, int32_t httpStatus, int32_t status);

// The file name of a texture record's external page: "%s/%s_%d%s"
// (directory, group, fileIndex, extension) or "%s_%d%s" for a group without
// a directory, "texture_%d.zztex" (txtrIndex) without a group; cut at 259
// characters.
std::string TextureLoad_FileName(const Texture* record);
