// gamekit's builders of the particle chunks: PSEM, the emitters each with
// the particle type it emits, and PSYS, the systems each a list of emitters.
//
// PSEM: u32 version (1), u32 N, N record offsets; each record is 236 bytes
// (name, enabled, mode, number, relative, delay min/max/unit, interval
// min/max/unit, distribution, region shape, region centre x/y and size,
// 4 bytes unused, sprite, particle shape, first image, animate, stretch,
// random image, the three colours with alpha in the top byte, additive,
// life min/max, x/y scale, the eight size values, speed min/max/incr/wiggle,
// gravity amount/direction, direction min/max/incr/wiggle, orientation
// min/max/incr/wiggle, orientation relative, death type/number, step
// type/number).
// PSYS: u32 version (1), u32 N, N record offsets; each record is {name, x
// origin, y origin, draw order, global space, n, n emitter indices}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct ParticleEmitterDesc {
  std::string name;
  bool enabled = true;
  int32_t mode = 0;  // 0 stream, 1 burst
  float number = 1;
  bool relative = false;
  float delay[2] = {0, 0};
  int32_t delay_unit = 1;
  float interval[2] = {0, 0};
  int32_t interval_unit = 1;
  int32_t distribution = 0, region_shape = 0;
  float region[4] = {0, 0, 0, 0};  // centre x, centre y, width, height
  int32_t sprite = -1, shape = 0;
  float first_image = 0;
  bool animate = false, stretch = false, random_image = false;
  uint32_t colours[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // 0xAABBGGRR
  bool additive = false;
  float life[2] = {100, 100};
  float scale[2] = {1, 1};
  float size[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  float speed[4] = {0, 0, 0, 0};
  float gravity[2] = {0, 270};
  float direction[4] = {0, 0, 0, 0};
  float orientation[4] = {0, 0, 0, 0};
  bool orientation_relative = false;
  int32_t death_type = 0, death_number = 0, step_type = 0, step_number = 0;
};

// An embedded image (EMBI): a name and a TPAG entry. A name that contains a
// particle shape's script name (pt_shape_star...) replaces that shape.
struct EmbeddedImageDesc {
  std::string name;
  int32_t page_entry = -1;  // the TPAG entry's index; -1 writes offset 0
};

struct ParticleSystemDesc {
  std::string name;
  int32_t xorigin = 0, yorigin = 0;
  int32_t draw_order = 0;  // 0 old to new
  bool global_space = false;
  std::vector<int32_t> emitters;  // indices into the emitters
};

// EMBI: u32 version (1), u32 N, then N pairs {name, page entry}.
void WriteEmbi(DataWriter& w, const std::vector<EmbeddedImageDesc>& images);
void WritePsem(DataWriter& w, const std::vector<ParticleEmitterDesc>& emitters);
void WritePsys(DataWriter& w, const std::vector<ParticleSystemDesc>& systems);

}  // namespace gamekit
