// Texture atlases: pages (texture images) cut into named regions, read from
// the atlas text format or built by hand.
//
// The text holds pages separated by blank lines. A page starts with its
// image's file name and its "key: value" lines (size, format, filter,
// repeat, pma); every following line without a ':' names a region, whose
// "key: value" lines follow it. Regions come in two forms:
//   bounds: x, y, width, height      offsets: x, y, originalWidth, originalHeight
//   xy: x, y   size: width, height   offset: x, y   orig: originalWidth, originalHeight
// and rotate is "true", "false" or the degrees (0, 90, 180, 270). Values
// are separated by commas; spaces around them are ignored.
#pragma once

#include "skeleton/runtime/runtime_memory.h"

namespace skel {

class Atlas;

enum class AtlasFormat { Unknown, Alpha, Intensity, LuminanceAlpha, RGB565, RGBA4444, RGB888, RGBA8888 };
enum class AtlasFilter {
  Unknown,
  Nearest,
  Linear,
  MipMap,
  MipMapNearestNearest,
  MipMapLinearNearest,
  MipMapNearestLinear,
  MipMapLinearLinear
};
enum class AtlasWrap { MirroredRepeat, ClampToEdge, Repeat };

struct AtlasPage {
  Atlas* atlas = nullptr;
  String name;
  AtlasFormat format = AtlasFormat::RGBA8888;
  AtlasFilter minFilter = AtlasFilter::Nearest;
  AtlasFilter magFilter = AtlasFilter::Nearest;
  AtlasWrap uWrap = AtlasWrap::ClampToEdge;
  AtlasWrap vWrap = AtlasWrap::ClampToEdge;
  int width = 0;   // the declared size, in pixels
  int height = 0;
  bool pma = false;  // premultiplied alpha
  void* rendererObject = nullptr;  // set by the page hook (the texture)
};

struct AtlasRegion {
  String name;
  AtlasPage* page = nullptr;
  int x = 0, y = 0;           // the packed image's corner on the page
  int width = 0, height = 0;  // the image's size before rotation (whitespace stripped)
  float u = 0, v = 0, u2 = 0, v2 = 0;
  float offsetX = 0, offsetY = 0;  // the stripped whitespace at the left and bottom
  int originalWidth = 0, originalHeight = 0;
  int degrees = 0;  // packed rotation: 0, 90, 180 or 270
  bool rotate = false;  // degrees == 90
  int index = -1;       // frame number of a sequence, -1 when none
  int splits[4] = {0, 0, 0, 0};
  int pads[4] = {0, 0, 0, 0};
  bool hasSplits = false, hasPads = false;

  // Texture coordinates from the bounds and the page size (a page of size 0
  // gives 0).
  void updateUVs();
};

// The page hooks: called once per page when an atlas is read from text (the
// create hook may run on a worker thread and must be reentrant) and once per
// page when the atlas is disposed. path is the directory joined with the
// page's name.
using PageCreateTextureHook = void (*)(AtlasPage* page, const char* path);
using PageDisposeTextureHook = void (*)(AtlasPage* page);
void setAtlasPageHooks(PageCreateTextureHook create, PageDisposeTextureHook dispose);

class Atlas {
 public:
  // Reads atlas text (length bytes; a NUL ends it early). directory is joined
  // to the page names for the page hook ("" or null for none). On bad text:
  // null, with the error text through the error hook and in *error.
  static Atlas* create(const char* text, size_t length, const char* directory, void* rendererObject,
                       String* error = nullptr);
  // An empty atlas for pages and regions made by hand.
  static Atlas* createEmpty(void* rendererObject = nullptr);
  // Calls the dispose hook for every page, then frees the atlas.
  static void dispose(Atlas* atlas);

  // Manual creation: the page hook is not called for these.
  AtlasPage* addPage(std::string_view name);
  AtlasRegion* addRegion(AtlasPage* page, std::string_view name);

  // The first region with this name, or null.
  AtlasRegion* findRegion(std::string_view name) const;

  const Vector<Owned<AtlasPage>>& pages() const { return pages_; }
  const Vector<Owned<AtlasRegion>>& regions() const { return regions_; }
  void* rendererObject() const { return rendererObject_; }

 private:
  Atlas() = default;
  ~Atlas();
  template <class T, class... A>
  friend T* create(A&&...);
  template <class T>
  friend void destroy(T*);

  Vector<Owned<AtlasPage>> pages_;
  Vector<Owned<AtlasRegion>> regions_;
  void* rendererObject_ = nullptr;
};

}  // namespace skel
