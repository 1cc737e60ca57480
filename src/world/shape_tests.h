// The overlap test of two instances (their boxes, oriented quads and masks).
#pragma once

class CInstance;

// False for the same instance or when either is dead; with `refresh_boxes`
// dirty boxes are recomputed first (other's, then self's).
bool Collision_Instance(CInstance* self, CInstance* other, bool refresh_boxes);
