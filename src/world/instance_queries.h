// The workers of the instance queries: how many live instances a target
// has, and which of them cover a point.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// Live instances of the target in the running room: all (-3), an instance
// id, or an object index (its instances and its descendants', counting
// instances waiting to become that object or to be activated).
int32_t Command_InstanceNumber(int32_t target);
// The first live instance of the target whose shape (precise) contains the
// point; with a list every such instance is appended and the answer is
// null. -1, -2 and other negative targets but all match nothing.
CInstance* Command_InstancePosition(float x, float y, int32_t target, std::vector<CInstance*>* list);
