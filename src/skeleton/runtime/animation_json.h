// Reads the animations section of a skeleton file (part of SkeletonJson).
#pragma once

#include <json-c/json.h>

#include "skeleton/runtime/skeleton_data.h"

namespace skel {

// Reads root's "animations" into data.animations, after everything else of
// the file is read. A fault throws JsonReadError with its place.
void readAnimations(json_object* root, SkeletonData& data, float scale);

}  // namespace skel
