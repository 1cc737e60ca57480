// The sprite asset: a run of frames sharing one size, one origin and one
// bounding box. A bitmap sprite's frames are texture-page entries (read in
// place from the data file) or textures of its own made from frame bitmaps;
// a vector sprite's frames are triangulated shapes; a skeleton sprite's
// frames come from its skeleton. Sprites live in the sprite table
// (sprite_table.h), which owns them and their names.
//
// Invariants:
// - Frame i of a bitmap sprite is tpes[i] when `tpes` is set (non-empty),
//   else textures[i].
// - A sprite read from the data file points into the file image (`tpes`,
//   `maskData`) with `tpesOwned` false; the image outlives the sprites.
// - `name` belongs to the sprite table, never to the sprite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CBitmap32;
class CInstance;
class TBitmap;
class TBitmapSet;
class CScriptObject;
class CSkeletonSprite;
class NineSlice;
struct Sequence;
struct SpriteLoadRequest;
struct TPE;
struct Matrix;
struct VectorItem;
struct VectorObject;
struct VectorTimeline;
namespace Graphics {
struct BackendTexture;
}

// Sprite kinds (`type`).
enum : int32_t {
  SPRITE_TYPE_BITMAP = 0,
  SPRITE_TYPE_VECTOR = 1,
  SPRITE_TYPE_SKELETON = 2,
};

// Collision kinds (`collisionKind`).
enum : int32_t {
  SPRITE_COLLISION_RECTANGLE = 0,  // the box alone decides
  SPRITE_COLLISION_PRECISE = 1,    // the mask decides within the box
  SPRITE_COLLISION_ROTATED = 2,    // the box, transformed with the instance
};

// Bounding-box modes (`bboxMode`).
enum : int32_t {
  SPRITE_BBOX_AUTOMATIC = 0,
  SPRITE_BBOX_FULL = 1,
  SPRITE_BBOX_MANUAL = 2,
};

// The frame count of a skeleton sprite.
constexpr int32_t kSkeletonFrameCount = 2147483647;

// The most frames an image strip is cut into beyond its width (frames too
// narrow for a column, held as empty bitmaps).
constexpr int32_t kSpriteMostEmptyFrames = 65536;

// A rectangle {left, top, right, bottom} in float32: a box in room pixels,
// a local box, or a scaled box relative to an instance's position.
struct SpriteBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// One built collision mask: rows of (width + 7) >> 3 bytes, pixel (x, y) in
// bit 7 - (x & 7) of byte y * stride + (x >> 3), a set bit solid.
struct SpriteMask {
  std::vector<uint8_t> bits;
  int32_t Size() const { return static_cast<int32_t>(bits.size()); }
};

// Four corners {x, y} of a tile cell: top-left, top-right, bottom-right,
// bottom-left.
struct TileQuad {
  float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
enum : int32_t { kQuadTL = 0, kQuadTR = 1, kQuadBR = 2, kQuadBL = 3 };

// How an instance shows its sprite: its position, scale, image index,
// angle, colour and alpha.
struct SpritePose {
  float x = 0.0f;
  float y = 0.0f;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float image = 0.0f;
  float angle = 0.0f;
  uint32_t colour = 0xFFFFFFFFu;
  double alpha = 1.0;
};

class CSprite {
 public:
  CSprite();
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  // ------------------------------------------------------------ the record
  std::vector<SpriteMask> masks;  // built masks (`maskCount` = masks.size())
  // Owned frame bitmaps; `bitmapCount` entries are filled (the vector may be
  // longer while GenerateBitmapData runs).
  std::vector<std::unique_ptr<CBitmap32>> bitmaps;
  int32_t bitmapCount = 0;
  std::vector<int32_t> textures;  // per frame a texture id, -1 none
  // Per frame its page entry; empty: no pages. Into the data file, or owned
  // records (`tpesOwned`) kept by the texture-page registry.
  std::vector<TPE*> tpes;
  CSkeletonSprite* skeleton = nullptr;
  const uint8_t* maskData = nullptr;  // stored masks inside the data file
  size_t maskDataSize = 0;            // bytes of the stored block
  const char* name = nullptr;         // owned by the sprite table
  std::vector<VectorItem*> vectorItems;  // `vectorItemCount` = size()
  VectorTimeline* vectorTimeline = nullptr;
  Sequence* sequence = nullptr;
  NineSlice* nineSlice = nullptr;
  CScriptObject* nineSliceObject = nullptr;
  int32_t bboxMode = SPRITE_BBOX_AUTOMATIC;
  float bbox_left = 0.0f;
  float bbox_top = 0.0f;
  float bbox_right = 0.0f;   // inclusive
  float bbox_bottom = 0.0f;  // inclusive
  int32_t frameCount = 0;
  int32_t width = 1;
  int32_t height = 1;
  int32_t xoffset = 0;
  int32_t yoffset = 0;
  int32_t boundingRadius = 0;
  int32_t ownedTpeCount = 0;
  int32_t index = 0;
  int32_t storedMaskCount = 0;
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
  int32_t type = SPRITE_TYPE_BITMAP;
  bool fromDataFile = false;
  int32_t collisionKind = SPRITE_COLLISION_PRECISE;
  bool masksBuilt = false;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  bool maskPerFrame = true;
  bool tpesOwned = false;
  // The image file a texture of the sprite decodes from (a sprite made from
  // a load request): that texture reads the bytes whenever its GPU object is
  // made, so they are freed only after the textures (memory manager block).
  uint8_t* imageFile = nullptr;

  int32_t MaskCount() const { return static_cast<int32_t>(masks.size()); }
  // Bytes of one mask row (in 64 bits: a vector sprite's width reaches
  // INT32_MAX), and of one whole mask.
  int32_t MaskStride() const { return static_cast<int32_t>((int64_t{width} + 7) >> 3); }
  size_t MaskBytes() const {
    return width > 0 && height > 0 ? static_cast<size_t>(MaskStride()) * static_cast<size_t>(height) : 0;
  }
  bool HasPages() const { return !tpes.empty(); }
  // Kind 1: tested against its masks.
  bool IsPrecise() const { return collisionKind == SPRITE_COLLISION_PRECISE; }
  // Nine-slice settings are attached and enabled.
  bool IsNineSlice() const;

  // ------------------------------------------- record, load, copy, clear
  // Fills the sprite from the SPRT record at a file offset of the loaded
  // data image; false when the record does not fit the file (reported
  // through the loader's checked reads).
  bool LoadFromChunk(uint32_t record_offset);
  // Frees everything the sprite holds and restores the defaults.
  void Clear();
  // Becomes a copy of a bitmap source (other kinds change nothing).
  void Assign(const CSprite* source);

  // ------------------------------------------- sprites added at run time
  // (sprite_resources.cpp, sprite_add_ext.cpp)
  // Finds the file (the save area first, then the bundle), reads it whole
  // and loads it as a JPEG, GIF or PNG strip by its first bytes; false when
  // the file is missing or holds none of them (the sprite unchanged). The
  // loaders clear the sprite's index and name: the caller sets them again.
  // A ".json" name loads a skeleton (LoadSkeletonFiles).
  bool LoadFromFile(const char* file_name, int32_t frames, bool precise, bool transparent, bool smooth,
                    int32_t xoffset, int32_t yoffset, bool via32);
  // "dir/name.json": the skeleton of dir/name.atlas and dir/name.json; the
  // sprite becomes a skeleton sprite sized by its setup pose. False (the
  // sprite unchanged) when the files do not load.
  bool LoadSkeletonFiles(const char* file_name, int32_t xoffset, int32_t yoffset);
  // The sprite takes a loaded skeleton (null: false, the sprite unchanged).
  bool LoadSkeleton(CSkeletonSprite* skeleton, int32_t xoffset, int32_t yoffset);
  // Starts a sprite load request for the sprite's index: the file is read
  // now (save area) or on a worker (bundle), then decoded on a worker; the
  // texture load manager's Update hands the result to LoadFromRequest. False
  // only when there is no texture load manager.
  bool LoadFromFileAsync(const char* file_name, int32_t frames, int32_t xoffset, int32_t yoffset, bool prefetch,
                         bool in_bundle);
  // Main thread, under the manager's lock: the sprite becomes the request's
  // decoded strip (one texture from the image file, a trimmed page entry per
  // frame). False when the request holds no usable image.
  bool LoadFromRequest(SpriteLoadRequest* request);

  // -------------------------------------- frames, bitmaps and textures
  // Cuts image 0 of the set into `frames` frame bitmaps side by side (a
  // count below 1 is 1; the remainder columns are dropped).
  void LoadStrip(TBitmapSet* set, bool transparent, bool smooth, int32_t frames, bool via32);
  // A strip of 32-bit pixels (0xAARRGGBB words, rows from the top) becomes
  // the frames, their textures, page records, box and masks; true. A frame
  // count above both the strip's width and kSpriteMostEmptyFrames (frames
  // that could hold no column, each costing memory) is refused: false, the
  // sprite unchanged.
  bool LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                      bool transparent, bool smooth, int32_t xoffset, int32_t yoffset, bool via32);
  // Image file bytes as LoadFromPixels; false (sprite unchanged) when they
  // do not decode or LoadFromPixels refuses them.
  bool LoadPNG(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent, bool smooth,
               int32_t xoffset, int32_t yoffset, bool via32);
  bool LoadJPEG(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent, bool smooth,
                int32_t xoffset, int32_t yoffset, bool via32);
  bool LoadGIF(const uint8_t* data, size_t size, int32_t frames, bool precise, bool transparent, bool smooth,
               int32_t xoffset, int32_t yoffset, bool via32);
  // One frame from a surface's bitmap (name and slot kept).
  void CreateFromTBitmap(TBitmap* bitmap, bool transparent, bool smooth, int32_t xoffset, int32_t yoffset,
                         bool via32);
  // Appends a frame, resized to the sprite's size.
  void AddFrameFromTBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool via32);
  // sprite_merge: appends the source's frames (a runtime error for a
  // destination read from the data file).
  void AddFromSprite(const CSprite* source);
  // Limits each pixel's alpha by the source frame's brightness.
  void SetAlphaFromSprite(const CSprite* source);
  void CreateFrameTextures();
  void FreeFrameTextures();
  void CreateFrameTPEs();
  void FreeOwnedTPEs();
  // A frame bitmap read back from the frame's page (bounding size, the block
  // at its target offset); null for other kinds, frames outside the count,
  // or failures.
  std::unique_ptr<CBitmap32> GenerateBitmapDataForFrame(int32_t frame) const;
  bool GenerateBitmapData();
  void FreeBitmaps();
  // A 32-bit copy of a frame bitmap, or null.
  std::unique_ptr<TBitmap> GetFrameTBitmap(int32_t frame) const;
  // sprite_get_texture: the frame's page entry (as its address) or texture
  // id; -1 for a vector sprite or one without frames.
  int64_t GetFrameHandle(int32_t frame) const;
  // The frame's page entry or null (frame wrapped; none without pages).
  TPE* FrameTPE(int32_t frame) const;

  // ------------------------------- collision masks and bounding boxes
  // The mask of a frame (wrapped), or null when the sprite has none. A
  // mask returned always holds MaskBytes() bytes: a built mask shorter than
  // its frame, or a stored mask that would lie past the stored block, is no
  // mask.
  const uint8_t* GetMaskData(int32_t frame) const;
  void BuildMasks();
  void SetCollisionMask(bool separate, int32_t bbox_mode, const SpriteBox& rect, int32_t kind, uint32_t tolerance);
  void BuildFrameMask(const SpriteMask* shared, SpriteMask* mask, const CBitmap32* bitmap, int32_t kind);
  void FreeMasks();
  void ComputeBoundingRadius();
  void ComputeBoundingBox();
  // The box under scaling about the origin, relative to the instance.
  SpriteBox* GetScaledBBox(SpriteBox* out, float xscale, float yscale) const;

  // ------------------------------------------- precise collision tests
  bool PreciseCollision(int32_t frame_a, const SpriteBox& box_a, float xa, float ya, float xscale_a,
                        float yscale_a, float angle_a, const CSprite* b, int32_t frame_b, const SpriteBox& box_b,
                        float xb, float yb, float xscale_b, float yscale_b, float angle_b) const;
  bool PreciseCollisionInclusive(int32_t frame_a, const SpriteBox& box_a, float xa, float ya, float xscale_a,
                                 float yscale_a, float angle_a, const CSprite* b, int32_t frame_b,
                                 const SpriteBox& box_b, float xb, float yb, float xscale_b, float yscale_b,
                                 float angle_b) const;
  bool CollisionRectangle(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale, float yscale,
                          float angle, const SpriteBox& rect) const;
  bool CollisionEllipse(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale, float yscale,
                        float angle, const SpriteBox& rect) const;
  bool CollisionLine(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale, float yscale,
                     float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  // `tile_mask` is frame 0's mask of the tile set's sprite (null: none),
  // `tile_width` x `tile_height` that sprite's frame size.
  bool CollisionTile(int32_t frame, const SpriteBox& box, float x, float y, float xscale, float yscale,
                     float angle, const TileQuad& room, const TileQuad& mask, const uint8_t* tile_mask,
                     int32_t tile_width, int32_t tile_height) const;

  // ---------------------------------------------------------- drawing
  void Draw(double image, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
            double alpha);
  // An instance's draw of its sprite: the pose its variables give (see
  // world/instance_sprite.h); the instance is the drawing instance of a
  // skeleton draw.
  void DrawInstance(const SpritePose& pose, CInstance* instance);
  void DrawSimple(double image, float x, float y);
  void DrawInstanceSimple(const SpritePose& pose, CInstance* instance);
  void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               double alpha);
  void DrawStretched(int32_t frame, float x, float y, float w, float h, uint32_t colour, double alpha);
  void DrawPart(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                float yscale, uint32_t colour, double alpha);
  void DrawGeneral(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                   float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
  void DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tile_x, bool tile_y,
                 float left, float top, float w, float h, uint32_t colour, double alpha);

  // ---------------------------------------------------- nine-slice
  // Attaches settings (null detaches); see nine_slice.h.
  void SetNineSlice(NineSlice* settings);

  // ------------------------------------------------------ vector data
  // Reads a vector payload; `size` is the number of bytes from the payload's
  // start to the end of its block. False for a null payload (the sprite
  // unchanged) and for a payload that runs out of its bytes or holds an
  // impossible count (the sprite is left without vector data).
  bool LoadVectorData(const uint8_t* payload, size_t size, int32_t xoffset, int32_t yoffset);
  // Reads a ".zzs" file (the save area first, then the bundle) and loads its
  // payload; on success the sprite becomes a vector sprite.
  bool LoadVectorFile(const char* name, int32_t xoffset, int32_t yoffset);
  void FreeVectorData();
  // Builds the precise masks of a `width` x `height` sprite from count
  // run-length codes (sizes in bytes); only for collision kind 1.
  void BuildMasksFromRLE(const uint8_t* const* codes, const uint32_t* sizes, int32_t count);
  // The first item whose id is `id`, or null.
  VectorItem* FindVectorItem(int32_t id) const;
  // True when the point lies in a fill triangle of the shape with that id
  // placed at (x, y) with the angle (degrees) and scale.
  bool VectorHitTest(int32_t id, float x, float y, float angle, float xscale, float yscale, float px,
                     float py) const;
  // Draws frame `image` (wrapped) of the vector art; angle in degrees, colour
  // BGR, alpha 0..1.
  void DrawVector(int32_t image, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                  float angle, uint32_t colour, double alpha);
  // colourA / colourB: the draw colour with the draw alpha / with alpha 0.
  void DrawVectorObject(const VectorObject* object, const Matrix& frame, const Matrix& gradientBase,
                        const int32_t colourA[4], const int32_t colourB[4], bool antialias);
  void DrawVectorShape(const VectorItem* item, const Matrix& transform, float fringe, bool antialias, bool textured,
                       const Matrix& gradientBase, const int32_t colourA[4], const int32_t colourB[4],
                       const int32_t multiply[4], const int32_t add[4], const int32_t outerAdd[4],
                       Graphics::BackendTexture* texture, float u, float v);
  // Draws one item by id at a depth (a mask up to clip_depth when that is
  // above 0) with the frame draw's stencil masking, the masks kept across
  // calls; id -1 records the touched states, id -2 removes the remaining
  // masks and restores them. add is a BGR colour added to every component.
  void DrawVectorItem(int32_t id, int32_t depth, int32_t clip_depth, float xorigin, float yorigin, float x, float y,
                      float xscale, float yscale, float angle, uint32_t colour, uint32_t add, double alpha);
  void DrawTiledVector(int32_t frame, float x, float y, float xscale, float yscale, bool tile_x, bool tile_y,
                       float left, float top, float w, float h, uint32_t colour, double alpha);
};

// ------------------------------------------ the shape tests of a tile cell
// `room` places the cell in the room, `mask` gives the same corners on the
// tile set's mask (turned by the tile's flags); `tile_mask` is frame 0's
// mask of the tile set's sprite (null: none). Bits are read only inside
// the tile set's frame.
bool TileMask_CollisionRect(const uint8_t* tile_mask, const TileQuad& room, const TileQuad& mask, float left,
                            float top, float right, float bottom, int32_t tile_width, int32_t tile_height);
// The ellipse inscribed in the rectangle; the frame size comes from the
// tile set's sprite.
bool TileMask_CollisionEllipse(const CSprite* tile_sprite, const uint8_t* tile_mask, const TileQuad& room,
                               const TileQuad& mask, float left, float top, float right, float bottom);
// A segment with x1 <= x2, already clipped to the cell.
bool TileMask_CollisionLine(const CSprite* tile_sprite, const uint8_t* tile_mask, const TileQuad& room,
                            const TileQuad& mask, float x1, float y1, float x2, float y2);
// The segment (x1 <= x2) against the cell alone.
bool TileQuad_CollisionLine(const TileQuad& room, float x1, float y1, float x2, float y2);

// The size and bounds of a skeleton's setup pose; false when it has no
// attachment (and for the size, when an extent is no number or does not fit
// in an int32).
bool Skeleton_ComputeSize(CSkeletonSprite* skeleton, int32_t* width, int32_t* height);
bool Skeleton_ComputeBounds(CSkeletonSprite* skeleton, SpriteBox* bounds);

// The bit of pixel (x, y) in a mask of the given frame width (the caller
// keeps x, y inside the frame); true for a null mask.
inline bool SpriteMask_TestBit(const uint8_t* mask, int32_t width, int32_t x, int32_t y) {
  if (mask == nullptr) return true;
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>((width + 7) >> 3) + (static_cast<size_t>(x) >> 3);
  return (mask[at] & (0x80u >> (x & 7))) != 0;
}

// The drawing instance: the instance whose Draw event runs, read by the
// skeleton draw. The layer drawing sets it around each Draw event; the
// instance draws set it around a skeleton draw.
extern CInstance* Draw_CurrentInstance;

// Wraps a into [0, b): a when b <= 0 or 0 <= a < b, else fmod(fmod(a, b) + b, b).
float Math_WrapFloat(float a, float b);
// An integer frame wrapped into 0..count-1 (count > 0).
inline int32_t Sprite_WrapFrame(int64_t frame, int32_t count) {
  int64_t r = frame % count;
  if (r < 0) r += count;
  return static_cast<int32_t>(r);
}
