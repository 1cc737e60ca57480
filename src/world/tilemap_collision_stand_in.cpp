/*
 * Answers each tilemap query with a miss without reading its arguments. `hits` gains nothing and
 * the position outputs stay unwritten, so a caller must check the returned bool before it uses x
 * or y.
 */
#include "world/tilemap_collision_stand_in.h"

// stand-in: no tilemap elements exist yet, so no tile is ever met.

bool Tilemap_PointPlace(float, float, int64_t, std::vector<int64_t>*) { return false; }

bool Tilemap_CollisionRect(float, float, float, float, int64_t, std::vector<int64_t>*, bool) { return false; }

bool Tilemap_CollisionEllipse(float, float, float, float, int64_t, std::vector<int64_t>*, bool) { return false; }

bool Tilemap_CollisionLine(float, float, float, float, int64_t, std::vector<int64_t>*, bool) { return false; }

bool Tilemap_InstancePlace(CInstance*, float, float, int64_t, std::vector<int64_t>*) { return false; }

bool Tilemap_ElementPosition(int64_t, float*, float*) { return false; }
