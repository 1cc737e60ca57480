// The sprite table as far as the world reaches into it: a sprite's size,
// origin, frame count, collision box and kind, nine-slice record and frame
// masks, by sprite index, and the precise mask tests of the shape tests.
//
// stand-in: sprites are not read from the game data yet (no textures,
// skeleton data, vector sprites or embedded sequences); a sprite is its
// size, origin, frame count, box, kinds, nine-slice record and the masks
// that tests and tools give it, and the table holds sprites that tests and
// tools put there (not owned). Reset by Sprite_StandInReset. The precise
// tests walk the candidate pixels one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Collision kinds of a sprite's mask.
enum : int32_t {
  SPRITE_COLLISION_BOX = 0,       // axis-aligned rectangle
  SPRITE_COLLISION_PRECISE = 1,   // pixel mask
  SPRITE_COLLISION_ROTATED = 2,   // rotated rectangle
  SPRITE_COLLISION_SKELETON = 3,  // skeleton bounding polygons
};
// Sprite kinds.
enum : int32_t {
  SPRITE_KIND_BITMAP = 0,
  SPRITE_KIND_VECTOR = 1,
  SPRITE_KIND_SKELETON = 2,
};

// A nine-slice record: the four border widths in sprite pixels.
struct CNineSlice {
  bool enabled = false;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// An axis-aligned box (left, top, right, bottom) in room or local pixels.
struct SpriteBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// Where an instance shows a sprite frame: the values the precise tests map
// pixels through.
struct SpritePlacement {
  int32_t frame = 0;
  SpriteBox box;  // the instance's bounding box
  float x = 0.0f;
  float y = 0.0f;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float angle = 0.0f;  // degrees counter-clockwise
};

class CSprite {
 public:
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xorigin = 0;
  int32_t m_yorigin = 0;
  int32_t m_numb = 1;  // frame count
  int32_t m_kind = SPRITE_KIND_BITMAP;
  int32_t m_collisionKind = SPRITE_COLLISION_BOX;
  // Playback speed: frames per game frame when the kind is 1, otherwise
  // frames per second.
  float m_playbackSpeed = 1.0f;
  int32_t m_playbackSpeedType = 1;
  // The collision box in sprite pixels relative to the top-left pixel,
  // right and bottom included.
  float m_bboxLeft = 0.0f;
  float m_bboxTop = 0.0f;
  float m_bboxRight = -1.0f;   // -1: width - 1
  float m_bboxBottom = -1.0f;  // -1: height - 1
  // The nine-slice record, when one is attached.
  bool m_hasNineSlice = false;
  CNineSlice m_nineSlice;
  // Precomputed collision masks, one per frame (or fewer: frame mod count);
  // each (width + 7) / 8 bytes a row, most significant bit first.
  std::vector<std::vector<uint8_t>> m_masks;

  // The box's right and bottom edges with the -1 defaults resolved.
  float BBoxRight() const;
  float BBoxBottom() const;
  // Collision kind 1: tested against its pixel masks.
  bool IsPrecise() const { return m_collisionKind == SPRITE_COLLISION_PRECISE; }
  // A nine-slice is attached and enabled.
  bool IsNineSlice() const { return m_hasNineSlice && m_nineSlice.enabled; }
  // The collision mask of a frame (frame mod mask count); null when the
  // sprite has none.
  const uint8_t* GetMaskData(int32_t frame) const;
  // The byte length of that mask (0 without one).
  size_t MaskSize(int32_t frame) const;
  // The collision box under scaling about the origin, right and bottom
  // exclusive, normalised (left <= right, top <= bottom).
  // stand-in: nine-slice stretching is not built; a nine-slice sprite's box
  // scales about the origin like any other.
  SpriteBox GetScaledBBox(float xscale, float yscale) const;
  // True when the mask pixel under the room point (px, py) is set, the
  // sprite placed at (x, y) with scale and angle; the point and the
  // position are rounded to whole pixels first. Outside the sprite: false;
  // without a mask: true.
  bool MaskCoversPoint(int32_t frame, float x, float y, float xscale, float yscale, float angle, double px,
                       double py) const;

  // The precise tests. Each walks the whole pixels shared by the shapes and
  // maps each into the mask(s).
  // Two placed sprites: true when a pixel inside both boxes is set in both
  // masks. The whole-pixel form takes the boxes' right and bottom edges as
  // included pixels.
  static bool PreciseCollision(const CSprite* a, const SpritePlacement& pa, const CSprite* b,
                               const SpritePlacement& pb, bool whole_pixel);
  // A placed sprite against a rectangle, the ellipse inscribed in it, or a
  // segment (all in room pixels, ends included).
  bool PreciseRectangle(const SpritePlacement& p, float x1, float y1, float x2, float y2) const;
  bool PreciseEllipse(const SpritePlacement& p, float x1, float y1, float x2, float y2) const;
  bool PreciseLine(const SpritePlacement& p, float x1, float y1, float x2, float y2) const;

 private:
  const std::vector<uint8_t>* MaskOf(int32_t frame) const;
};

// Sprite pointers by index; empty slots are null.
struct CSpriteTable {
  std::vector<CSprite*> items;
};
extern CSpriteTable SpriteTable;

// The sprite of an index; null when the index is below 0, not below the
// table's length, or names an empty slot.
CSprite* Sprite_Data(int32_t index);
// Puts a sprite (not owned) at an index, growing the table; null empties it.
void Sprite_TableSet(int32_t index, CSprite* sprite);

// Empties the table.
void Sprite_StandInReset();
