// Particle types: the templates particles are made from (shape or sprite,
// size, life, motion, colour and alpha over the life, blending, and the types
// spawned while a particle lives and when it dies). Types live in one table
// and are named by their slot; a freed slot is reused by the next creation
// and the table only grows, one slot at a time.
#pragma once

#include <cstdint>

#include "core/table_counts.h"

enum ParticleShapeKind : int32_t {
  pt_shape_pixel = 0,
  pt_shape_disk,
  pt_shape_square,
  pt_shape_line,
  pt_shape_star,
  pt_shape_circle,
  pt_shape_ring,
  pt_shape_sphere,
  pt_shape_flare,
  pt_shape_spark,
  pt_shape_explosion,
  pt_shape_cloud,
  pt_shape_smoke,
  pt_shape_snow,
};
constexpr int32_t kParticleShapeCount = 14;

// How a particle's colour is chosen (the meaning of colour_params).
enum ColourMode : int32_t {
  COLOUR_MODE_ONE = 0,    // [0]
  COLOUR_MODE_TWO = 1,    // [0] to [1] over the life
  COLOUR_MODE_THREE = 2,  // [0] to [1] to [2]
  COLOUR_MODE_RGB = 3,    // red, green, blue ranges drawn at birth
  COLOUR_MODE_HSV = 4,    // hue, saturation, value ranges drawn at birth
  COLOUR_MODE_MIX = 5,    // a random blend of [0] and [1] drawn at birth
};

struct CParticleType {
  int32_t sprite = -1;
  int32_t frame = 0;
  bool animate = true;
  bool stretch = false;
  bool random = false;
  int32_t shape = pt_shape_pixel;
  float size_xmin = 1, size_xmax = 1, size_ymin = 1, size_ymax = 1;
  float size_xincr = 0, size_yincr = 0, size_xwiggle = 0, size_ywiggle = 0;
  float xscale = 1, yscale = 1;
  int32_t life_min = 100, life_max = 100;
  int32_t death_type = 0, death_number = 0;
  int32_t step_type = 0, step_number = 0;
  float speed_min = 0, speed_max = 0, speed_incr = 0, speed_wiggle = 0;
  float dir_min = 0, dir_max = 0, dir_incr = 0, dir_wiggle = 0;
  float grav_amount = 0, grav_dir = 270;
  float ang_min = 0, ang_max = 0, ang_incr = 0, ang_wiggle = 0;
  bool ang_relative = false;
  int32_t colour_mode = COLOUR_MODE_ONE;
  int32_t colour_params[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
  float alpha1 = 1, alpha2 = 1, alpha3 = 1;
  bool additive = false;
};

// The lowest free slot (the table grows by one when every slot is used),
// holding a type at its defaults.
int32_t ParticleType_Create();
// Back to the defaults; colour_params [3..5] and additive are kept.
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
bool ParticleType_Exists(int32_t index);
// The live type of the slot, or null.
CParticleType* ParticleType_Get(int32_t index);
// Slots in the table (live or free).
int32_t ParticleType_TableSize();
// The table as the argument checks read it (null entries are free slots).
void* const* ParticleType_Table();
// Frees every type and the table; the legacy effects make theirs again.
void ParticleType_DestroyAll();
// Live types; the highest live index (-1 none) and the table size.
int32_t ParticleType_Statistics(int32_t* highest, int32_t* size);
ResourceTableCounts ParticleType_TableCounts();

void ParticleType_SetSize(CParticleType* type, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(CParticleType* type, float min, float max, float incr, float wiggle,
                                 bool relative);
