// gamekit's builder of animation curves: the ACRV chunk and the curve record
// without its name word that sequence tracks and keyframes embed.
//
// ACRV: u32 version (1), u32 N, N record offsets; each record is {name,
// u32 0, u32 channel count, channels}. A channel is {name, i32 type (0
// linear, 1 Catmull-Rom, 2 Bezier), i32 iterations, i32 point count,
// points}; a point is six f32: position, value, the handle before (x, y)
// and the handle after (x, y), the handles relative to the point.
// The embedded record: {u32 0, u32 channel count, channels}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct CurvePointDesc {
  float posx = 0, value = 0;
  float before[2] = {0, 0};
  float after[2] = {0, 0};
};

struct CurveChannelDesc {
  std::string name;  // "" writes offset 0
  int32_t type = 0;
  int32_t iterations = 16;
  std::vector<CurvePointDesc> points;
};

struct AnimCurveDesc {
  std::string name;  // "" writes offset 0
  std::vector<CurveChannelDesc> channels;
};

void WriteAcrv(DataWriter& w, const std::vector<AnimCurveDesc>& curves);
// The embedded record of a curve (its name is not written).
void WriteEmbeddedCurve(DataWriter& w, const AnimCurveDesc& curve);

}  // namespace gamekit
