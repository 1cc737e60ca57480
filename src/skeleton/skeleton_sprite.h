// A skeleton sprite's shared data: the atlas, the JSON reader over it and
// the skeleton data it read, built from a data-file record or from files
// (an ".atlas" and a ".json" beside each other, with the page images the
// atlas names). Every instance showing the sprite poses its own skeleton
// of this data (skeleton_instance.h).
//
// Invariants:
// - Each atlas page carries a SkeletonPageTexture as its renderer object.
//   A data-file page uses a page entry of the game's own texture pages and
//   owns no texture; a page read from a file owns the texture made for it,
//   freed when the sprite's atlas is disposed.
// - Page textures are freed only while the destructor disposes the atlas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skeleton/runtime/atlas.h"
#include "skeleton/runtime/clipping.h"
#include "skeleton/runtime/skeleton_json.h"

class CSprite;
class CInstance;
struct TPE;

// The renderer object of an atlas page.
struct SkeletonPageTexture {
  const TPE* entry = nullptr;  // a page entry of the game's texture pages (data-file pages)
  int32_t texture = -1;        // a texture of its own, -1 for none
  uint8_t borrowed = 0;        // 1: the texture is someone else's, never freed here
  int32_t Texture() const;     // the entry's texture when set, else `texture`
};

class CSkeletonSprite {
 public:
  CSkeletonSprite() = default;
  ~CSkeletonSprite();
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  // The data-file path: the texts (unscrambled here, in a copy) and
  // page_count page records of three little-endian words (width, height,
  // a word kept and not read); atlas page i uses the sprite's frame i.
  bool LoadFromData(const uint8_t* json, uint32_t json_length, const uint8_t* atlas, uint32_t atlas_length,
                    const uint8_t* page_records, uint32_t page_count, const CSprite* sprite);
  // "dir/hero.json" or "dir/hero": dir/hero.atlas and dir/hero.json, each
  // from the save area when it is there, else from the bundle, with the page
  // images beside them. False when a file is missing or does not read.
  bool LoadFromFiles(const char* file_name);
  // The same texts, but the page images are left to a sprite load request:
  // the pages' file paths are collected (PagePaths) and get no texture until
  // CreatePageTextures. False when a file is missing or does not read.
  bool LoadFromFilesDeferred(const char* file_name);
  const std::vector<const char*>& PagePaths() const { return pagePathTexts_; }
  std::vector<void*>& PageRecords() { return pageRecords_; }
  // Main thread: a texture for each collected page from its file bytes or
  // decoded pixels (the bytes are freed and cleared); the page takes the
  // image's size.
  void CreatePageTextures(std::vector<uint8_t*>& data, const std::vector<int32_t>& sizes,
                          const std::vector<uint8_t*>& pixels, const std::vector<int32_t>& widths,
                          const std::vector<int32_t>& heights);

  bool IsValid() const { return json_ != nullptr && data_ != nullptr && atlas_ != nullptr; }
  skel::SkeletonData* Data() const { return data_; }
  skel::Atlas* GetAtlas() const { return atlas_; }
  skel::SkeletonClipping* Clipper();  // made on first use
  const char* Error() const { return json_ != nullptr ? json_->error().c_str() : ""; }

  int32_t GetAtlasPageCount() const;
  // The texture of page `page` (0 or less, or past the last page: the
  // first); -1 without atlas, pages or page texture.
  int32_t GetAtlasPageTexture(int32_t page) const;
  void SetPremultipliedAlpha(bool on) { premultiplied_ = on ? 1 : 0; }
  bool GetPremultipliedAlpha() const { return premultiplied_ != 0; }

  // Textures owned by file-loaded pages (the tests count them).
  int32_t OwnedTextureCount() const;

 private:
  bool Build(const char* atlas, size_t atlas_length, const char* directory, const char* json, size_t json_length,
             bool report_files);

  bool LoadFiles(const char* file_name, bool deferred);
  std::vector<std::string> pagePaths_;
  std::vector<const char*> pagePathTexts_;
  std::vector<void*> pageRecords_;  // the atlas pages, in order

  skel::SkeletonJson* json_ = nullptr;
  skel::SkeletonData* data_ = nullptr;
  skel::Atlas* atlas_ = nullptr;
  skel::SkeletonClipping* clipper_ = nullptr;
  uint8_t premultiplied_ = 0;
};

// ---- Errors of the runtime -------------------------------------------------
// Each runtime error prints "Spine Error:%s\n" on the debug console and
// becomes the last error; the count grows by one. Under a lock: files are
// parsed on job workers.
void Skeleton_ErrorHook(const char* message);
int32_t Skeleton_ErrorCount();
std::string Skeleton_LastError();
void Skeleton_ResetErrors();

// Points the runtime's allocator at the memory manager, installs the page
// and error hooks and turns the y-down switch on (again at every load, so
// nothing that replaced them in between is kept).
void Skeleton_InstallRuntimeHooks();
// The runtime's hooks back to its defaults (tests that share the process
// with the runtime's own tests).
void Skeleton_RemoveRuntimeHooks();

// The animation rate: seconds one frame of the sprite lasts (1 / its speed
// for frames per second, else 1 / the game speed).
float Skeleton_FrameDuration(const CSprite* sprite);
// The track rate: the game speed as a whole number (30 when it is unset).
int32_t Skeleton_TrackRate();
