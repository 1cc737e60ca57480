/*
 * Turns an atlas text and a JSON text into the runtime's atlas and skeleton data, and gives the
 * atlas pages their textures. Both load routes first set up file-level state (the pending page
 * records, or the recording pointers) and then call Build; while Build parses the atlas, the
 * runtime calls back into CreatePageTexture, which reads that state to choose where a page's
 * texture comes from. The state therefore has to be set before Build and cleared after it. A
 * deferred load ends with pages that have no texture, and CreatePageTextures fills them in later.
 * The destructor disposes the atlas with freeing switched on, which lets DisposePageTexture
 * release the textures.
 */
#include "skeleton/skeleton_sprite.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/console.h"
#include "core/file_open.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "gfx/image_decode.h"
#include "gfx/texture_table.h"
#include "skeleton/runtime/skeleton_data.h"
#include "skeleton/skeleton_text.h"
#include "sprite/sprite.h"
#include "sprite/sprite_files.h"

namespace {

// The pages a data-file atlas takes while it is read (main thread): per page
// its entry and the record's size. A count of 0 sends the pages to files.
struct PendingPage {
  const TPE* entry = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t word = 0;  // kept, never read
};
struct PendingPages {
  // Grows to the largest page count seen and is not shrunk, so entries at `count` and beyond are
  // left over from earlier loads.
  std::vector<PendingPage> pages;
  uint32_t count = 0;
  uint32_t next = 0;
};
PendingPages g_pending;

// The renderer's 32-bit RGBA texture format.
constexpr int32_t kFormatRGBA8 = 6;

// Page textures are freed only while a skeleton sprite disposes its atlas.
bool g_disposeAllowed = false;

// Guards the message and the count below; each function that touches them takes it.
std::mutex g_errorLock;
std::string g_lastError;
int32_t g_errorCount = 0;

// A file's bytes: the save area first, then the bundle. Null when it is in
// neither (or does not read).
char* ReadGameFile(const std::string& name, size_t* size) {
  std::string path;
  if (!sprite_files::Locate(name.c_str(), &path, nullptr)) return nullptr;
  return LoadSave_ReadFile(path.c_str(), size);
}

// The texture of a page image file; -1 when it cannot be found or decoded.
// The page's size becomes the decoded image's.
int32_t PageTextureFromFile(skel::AtlasPage* page, const char* path) {
  size_t size = 0;
  char* bytes = ReadGameFile(path, &size);
  if (bytes == nullptr) return -1;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ImageDecode_Any(reinterpret_cast<const uint8_t*>(bytes), size, &w, &h, false);
  // The encoded bytes are finished with once decoding returns, so they are freed before the result
  // is checked and the failure path has only the pixels to release.
  MemoryManager::Free(bytes);
  if (pixels == nullptr || w <= 0 || h <= 0) {
    MemoryManager::Free(pixels);
    return -1;
  }
  // Width and height are widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000 bytes,
  // which does not fit in an int32_t.
  const int32_t texture =
      GR_Texture_CreateFromData(w, h, pixels, static_cast<size_t>(w) * static_cast<size_t>(h) * 4, kFormatRGBA8);
  MemoryManager::Free(pixels);
  // Returning before the two assignments keeps the size the atlas text gave the page when no
  // texture could be made.
  if (texture < 0) return -1;
  page->width = w;
  page->height = h;
  return texture;
}

// Set while a deferred load reads its atlas (main thread): the pages are
// only recorded, for a sprite load request to read.
std::vector<std::string>* g_recordPaths = nullptr;
std::vector<void*>* g_recordPages = nullptr;

// The runtime's page-creation hook. It takes one of three routes: note the page for later, read
// its image file now, or point it at a texture page entry. A record is attached on each route,
// even when the image fails, so later code finds a record whose texture is -1 rather than none at
// all.
void CreatePageTexture(skel::AtlasPage* page, const char* path) {
  if (page == nullptr) return;
  auto* record = skel::create<SkeletonPageTexture>();
  if (g_recordPaths != nullptr) {
    g_recordPaths->emplace_back(path != nullptr ? path : "");
    // Pushed together with the path, so index i means the same page in both lists;
    // CreatePageTextures relies on that pairing.
    g_recordPages->push_back(page);
  } else if (g_pending.count == 0) {
    record->texture = PageTextureFromFile(page, path);
  } else {
    // Pages past the records reuse the last one.
    const PendingPage& p = g_pending.pages[g_pending.next];
    record->entry = p.entry;
    page->width = p.width;
    page->height = p.height;
    // With a count of 2 and three atlas pages, `next` goes 0, 1, 1, so the third page shares the
    // second record. The count is above 0 on this route, so `count - 1` cannot wrap.
    if (g_pending.next < g_pending.count - 1) ++g_pending.next;
  }
  page->rendererObject = record;
}

// The record always goes with its page (an atlas disposed anywhere else
// would leave it behind); the texture only while a skeleton sprite disposes
// its own atlas.
void DisposePageTexture(skel::AtlasPage* page) {
  if (page == nullptr || page->rendererObject == nullptr) return;
  auto* record = static_cast<SkeletonPageTexture*>(page->rendererObject);
  // Three conditions protect the texture: the sprite's destructor must be running, there must be a
  // texture, and it must not be borrowed. A page that uses an entry keeps -1 here, so the game's
  // own texture pages are left alone.
  if (g_disposeAllowed && record->texture != -1 && record->borrowed == 0) GR_Texture_Free(record->texture);
  skel::destroy(record);
  page->rendererObject = nullptr;
}

// These three have to stay on the same allocator, because a block obtained from one is later
// passed to the others.
void* HookAllocate(size_t size, const char* file, int line) { return MemoryManager::Alloc(size, file, line, false); }
void HookFree(void* block) { MemoryManager::Free(block); }
void* HookReallocate(void* block, size_t size) { return MemoryManager::Realloc(block, size); }

// The directory of a file name (with its separator) and its base name
// without the extension. False without any separator.
bool SplitName(const char* file_name, std::string* directory, std::string* base) {
  const std::string name(file_name);
  size_t dot = std::string::npos;
  size_t sep = std::string::npos;
  // Scanning backwards stops at the last separator, so dots in directory names are not reached.
  // "a.b/hero.x.json" gives the directory "a.b/" and the base "hero.x".
  for (size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') {
      sep = i;
      break;
    }
    // Only the first dot met from the end counts, which is the one before the extension.
    if (c == '.' && dot == std::string::npos) dot = i;
  }
  if (sep == std::string::npos) return false;
  *directory = name.substr(0, sep + 1);
  *base = name.substr(sep + 1, (dot == std::string::npos ? name.size() : dot) - sep - 1);
  return true;
}

}  // namespace

// The entry is read at each call, so a texture index that changes in the entry later is picked up.
int32_t SkeletonPageTexture::Texture() const { return entry != nullptr ? entry->texture : texture; }

CSkeletonSprite::~CSkeletonSprite() {
  skel::SkeletonData::dispose(data_);
  data_ = nullptr;
  skel::destroy(json_);
  json_ = nullptr;
  skel::destroy(clipper_);
  clipper_ = nullptr;
  // The atlas goes last because the JSON reader was created over it. The flag is raised only
  // around this one call, so an atlas disposed elsewhere keeps its textures.
  if (atlas_ != nullptr) {
    g_disposeAllowed = true;
    skel::Atlas::dispose(atlas_);
    g_disposeAllowed = false;
    atlas_ = nullptr;
  }
}

skel::SkeletonClipping* CSkeletonSprite::Clipper() {
  if (clipper_ == nullptr) clipper_ = skel::create<skel::SkeletonClipping>();
  return clipper_;
}

// Creates the atlas, then a reader over it, then the skeleton data. On failure whatever was
// already made stays in the members: the destructor frees it, and Error() can still fetch the
// reader's message.
bool CSkeletonSprite::Build(const char* atlas, size_t atlas_length, const char* directory, const char* json,
                            size_t json_length, bool report_files) {
  // The page hooks run inside this call, so the page sources must already be in place.
  atlas_ = skel::Atlas::create(atlas, atlas_length, directory, nullptr);
  if (atlas_ == nullptr) return false;
  if (report_files) {
    if (!atlas_->regions().empty()) {
      const skel::AtlasRegion& r = *atlas_->regions().front();
      DebugOutputConsole.Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    if (!atlas_->pages().empty()) {
      const skel::AtlasPage& p = *atlas_->pages().front();
      DebugOutputConsole.Output("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width, p.height);
    }
  }
  json_ = skel::create<skel::SkeletonJson>(atlas_);
  json_->scale = 1.0f;
  data_ = json_->readSkeletonData(json, json_length);
  if (data_ == nullptr) {
    if (report_files) DebugOutputConsole.Output("Error: %s\n", json_->error().c_str());
    return false;
  }
  if (report_files && data_->defaultSkin != nullptr)
    DebugOutputConsole.Output("Default skin name: %s\n", data_->defaultSkin->name().c_str());
  return true;
}

bool CSkeletonSprite::LoadFromData(const uint8_t* json, uint32_t json_length, const uint8_t* atlas,
                                   uint32_t atlas_length, const uint8_t* page_records, uint32_t page_count,
                                   const CSprite* sprite) {
  Skeleton_InstallRuntimeHooks();
  // Only ever enlarged; `count`, set below, says how many entries belong to this load.
  if (g_pending.pages.size() < page_count) g_pending.pages.resize(page_count);
  for (uint32_t i = 0; i < page_count; ++i) {
    PendingPage& p = g_pending.pages[i];
    // Records are 12 bytes apart, so record 2 starts at byte 24. They are copied out with memcpy
    // because the pointer need not be aligned for 32-bit reads.
    const uint8_t* rec = page_records + size_t{i} * 12;
    uint32_t words[3];
    std::memcpy(words, rec, 12);
    // A page beyond the sprite's frames, or without a sprite, gets a null entry and reports
    // texture -1.
    p.entry = sprite != nullptr && i < sprite->tpes.size() ? sprite->tpes[i] : nullptr;
    p.width = static_cast<int32_t>(words[0]);
    p.height = static_cast<int32_t>(words[1]);
    p.word = words[2];
  }
  g_pending.count = page_count;
  g_pending.next = 0;
  // The record stays as the file has it: the texts are restored in copies.
  std::vector<uint8_t> json_text(json, json + json_length);
  std::vector<uint8_t> atlas_text(atlas, atlas + atlas_length);
  SkeletonText_Unscramble(json_text.data(), json_text.size());
  SkeletonText_Unscramble(atlas_text.data(), atlas_text.size());
  bool ok = false;
  try {
    ok = Build(reinterpret_cast<const char*>(atlas_text.data()), atlas_text.size(), "",
               reinterpret_cast<const char*>(json_text.data()), json_text.size(), false);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // Cleared so that the next atlas created does not draw on this sprite's records.
  g_pending.count = 0;
  return ok && IsValid();
}

bool CSkeletonSprite::LoadFromFiles(const char* file_name) { return LoadFiles(file_name, false); }
bool CSkeletonSprite::LoadFromFilesDeferred(const char* file_name) { return LoadFiles(file_name, true); }

bool CSkeletonSprite::LoadFiles(const char* file_name, bool deferred) {
  Skeleton_InstallRuntimeHooks();
  std::string directory, base;
  // A name without a separator is refused: "hero.json" fails where "dir/hero.json" is accepted.
  if (file_name == nullptr || !SplitName(file_name, &directory, &base)) return false;
  // Selects the image-file route in CreatePageTexture for a load that is not deferred.
  g_pending.count = 0;
  size_t atlas_size = 0, json_size = 0;
  char* atlas = ReadGameFile(directory + base + ".atlas", &atlas_size);
  char* json = ReadGameFile(directory + base + ".json", &json_size);
  bool ok = false;
  if (atlas != nullptr && json != nullptr) {
    if (deferred) {
      pagePaths_.clear();
      pageRecords_.clear();
      g_recordPaths = &pagePaths_;
      g_recordPages = &pageRecords_;
    }
    try {
      ok = Build(atlas, atlas_size, directory.c_str(), json, json_size, true);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    // Reset whether Build succeeded, failed or ran out of memory; otherwise the next atlas would
    // have its pages recorded into this sprite's lists.
    g_recordPaths = nullptr;
    g_recordPages = nullptr;
    // The pointers are taken only after all paths are collected: growing the string vector can
    // move short strings and leave earlier c_str() results dangling.
    pagePathTexts_.clear();
    for (const std::string& p : pagePaths_) pagePathTexts_.push_back(p.c_str());
  }
  MemoryManager::Free(atlas);
  MemoryManager::Free(json);
  return ok && IsValid();
}

void CSkeletonSprite::CreatePageTextures(std::vector<uint8_t*>& data, const std::vector<int32_t>& sizes,
                                         const std::vector<uint8_t*>& pixels, const std::vector<int32_t>& widths,
                                         const std::vector<int32_t>& heights) {
  for (size_t i = 0; i < pageRecords_.size(); ++i) {
    auto* page = static_cast<skel::AtlasPage*>(pageRecords_[i]);
    auto* record = static_cast<SkeletonPageTexture*>(page->rendererObject);
    // Pages that already have a texture are passed over, so calling this again does not create a
    // second one.
    if (record == nullptr || record->texture != -1) continue;
    int32_t w = i < widths.size() ? widths[i] : 0, h = i < heights.size() ? heights[i] : 0;
    uint8_t* decoded = nullptr;
    // Ready pixels are preferred. Each vector is bounds-checked by itself, so a short one makes
    // its page fall back to decoding or stay without a texture.
    const uint8_t* rgba = i < pixels.size() && w > 0 && h > 0 ? pixels[i] : nullptr;
    if (rgba == nullptr && i < data.size() && data[i] != nullptr && i < sizes.size() && sizes[i] > 0) {
      // The decoder overwrites w and h, so the size used below is the one found in the image, not
      // the one passed in.
      decoded = ImageDecode_Any(data[i], static_cast<size_t>(sizes[i]), &w, &h, false);
      rgba = decoded;
    }
    if (rgba != nullptr && w > 0 && h > 0) {
      record->texture =
          GR_Texture_CreateFromData(w, h, rgba, static_cast<size_t>(w) * static_cast<size_t>(h) * 4, kFormatRGBA8);
      if (record->texture >= 0) {
        page->width = w;
        page->height = h;
      }
    }
    MemoryManager::Free(decoded);
  }
  // Frees each block, including those for skipped pages and any beyond the page count. The
  // `pixels` buffers are not freed here and remain the caller's.
  for (uint8_t*& block : data) {
    MemoryManager::Free(block);
    block = nullptr;
  }
}

int32_t CSkeletonSprite::GetAtlasPageCount() const {
  return atlas_ != nullptr ? static_cast<int32_t>(atlas_->pages().size()) : 0;
}

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t page) const {
  if (atlas_ == nullptr || atlas_->pages().empty()) return -1;
  const auto& pages = atlas_->pages();
  const size_t i = page <= 0 || static_cast<size_t>(page) >= pages.size() ? 0 : static_cast<size_t>(page);
  const auto* record = static_cast<const SkeletonPageTexture*>(pages[i]->rendererObject);
  return record != nullptr ? record->Texture() : -1;
}

// Mirrors the test in DisposePageTexture, so the result is the number of textures the destructor
// will hand back.
int32_t CSkeletonSprite::OwnedTextureCount() const {
  int32_t n = 0;
  if (atlas_ == nullptr) return 0;
  for (const auto& page : atlas_->pages()) {
    const auto* record = static_cast<const SkeletonPageTexture*>(page->rendererObject);
    if (record != nullptr && record->entry == nullptr && record->texture != -1 && record->borrowed == 0) ++n;
  }
  return n;
}

// ---- errors and hooks ---------------------------------------------------------

void Skeleton_ErrorHook(const char* message) {
  // Neither "%s" nor std::string accepts a null pointer, so null becomes an empty message.
  if (message == nullptr) message = "";
  DebugOutputConsole.Output("Spine Error:%s\n", message);
  const std::lock_guard<std::mutex> hold(g_errorLock);
  g_lastError = message;
  ++g_errorCount;
}

int32_t Skeleton_ErrorCount() {
  const std::lock_guard<std::mutex> hold(g_errorLock);
  return g_errorCount;
}

// Returns a copy made under the lock, so a later error cannot change the string the caller holds.
std::string Skeleton_LastError() {
  const std::lock_guard<std::mutex> hold(g_errorLock);
  return g_lastError;
}

void Skeleton_ResetErrors() {
  const std::lock_guard<std::mutex> hold(g_errorLock);
  g_lastError.clear();
  g_errorCount = 0;
}

// Both load routes call this before creating any runtime object, so the allocator and page hooks
// are in force for all they build.
void Skeleton_InstallRuntimeHooks() {
  skel::setAtlasPageHooks(CreatePageTexture, DisposePageTexture);
  skel::setErrorHook(Skeleton_ErrorHook);
  skel::setAllocatorHooks({HookAllocate, HookFree, HookReallocate});
  skel::setYDown(true);
}

void Skeleton_RemoveRuntimeHooks() {
  skel::setAtlasPageHooks(nullptr, nullptr);
  skel::setErrorHook(nullptr);
  skel::setAllocatorHooks({});
}

float Skeleton_FrameDuration(const CSprite* sprite) {
  // A speed of 15 gives about 0.067 seconds per frame. Speed type 1, or a speed of 0, falls
  // through to the game rate, which also avoids dividing by zero.
  if (sprite != nullptr && sprite->playbackSpeedType != 1 && sprite->playbackSpeed != 0.0f)
    return 1.0f / sprite->playbackSpeed;
  const double fps = Timing_GetFPS();
  return fps > 0 ? static_cast<float>(1.0 / fps) : 1.0f / 30.0f;
}

int32_t Skeleton_TrackRate() {
  // The fraction is cut off before the test: 59.94 becomes 59, and 0.5 becomes 0 and so yields 30.
  const auto fps = static_cast<int32_t>(Timing_GetFPS());
  return fps > 0 ? fps : 30;
}
