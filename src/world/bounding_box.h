// An instance's bounding box: its four edges in room pixels, from the mask
// (or sprite), the image scale and angle, and the position.
#pragma once

class CInstance;

// Recomputes the four edges and clears the dirty mark; with `update_tree`
// the instance's collision tree entry follows (Collision_UpdateInstance).
void Compute_BoundingBox(CInstance* instance, bool update_tree);
// Compute_BoundingBox(instance, true) when the instance's box is marked
// dirty; nothing otherwise.
void Compute_BoundingBoxWhenDirty(CInstance* instance);
