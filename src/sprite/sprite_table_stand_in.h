// The sprite table as far as the instance variables reach into it: a sprite's
// size, origin, frame count and collision box, by sprite index.
//
// stand-in: sprites are not read from the game data yet (no frames, textures,
// masks, skeleton or vector sprites); a sprite is its size, origin, frame
// count and one rectangular mask, and the table holds sprites that tests and
// tools put there (not owned). Reset by Sprite_StandInReset.
#pragma once

#include <cstdint>
#include <vector>

class CSprite {
 public:
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xorigin = 0;
  int32_t m_yorigin = 0;
  int32_t m_numb = 1;  // frame count
  // Playback speed: frames per game frame when the kind is 1, otherwise
  // frames per second.
  float m_playbackSpeed = 1.0f;
  int32_t m_playbackSpeedType = 1;
  // The mask rectangle in sprite pixels, edges included.
  int32_t m_bboxLeft = 0;
  int32_t m_bboxTop = 0;
  int32_t m_bboxRight = -1;   // -1: width - 1
  int32_t m_bboxBottom = -1;  // -1: height - 1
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
