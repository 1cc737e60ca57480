// stand-in: see bounding_box_stand_in.h.
#include "world/bounding_box_stand_in.h"

#include <algorithm>
#include <cmath>

#include "sprite/sprite_table_stand_in.h"
#include "world/collision_tree.h"
#include "world/instance.h"

// Rebuilds an instance's box by scaling the mask rectangle, turning its four corners about the
// origin, keeping their extremes and adding the position. The old edges are saved before being
// overwritten, because the collision tree update takes them alongside the instance, which by then
// holds the new ones. A null instance is ignored.
void Compute_BoundingBox(CInstance* instance, bool update_tree) {
  if (!instance) return;
  const int32_t mask = instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index;
  const CSprite* sprite = Sprite_Data(mask);
  const float prev_left = instance->bbox_left;
  const float prev_top = instance->bbox_top;
  const float prev_right = instance->bbox_right;
  const float prev_bottom = instance->bbox_bottom;
  if (!sprite) {
    // The point box of an instance without sprite or mask: no tree update.
    instance->bbox_left = instance->bbox_right = instance->x;
    instance->bbox_top = instance->bbox_bottom = instance->y;
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
    return;
  }
  {
    // A negative edge falls back to the sprite's last pixel: width 16 gives 15.
    const int32_t right = sprite->m_bboxRight >= 0 ? sprite->m_bboxRight : sprite->m_width - 1;
    const int32_t bottom = sprite->m_bboxBottom >= 0 ? sprite->m_bboxBottom : sprite->m_height - 1;
    // The mask rectangle around the origin, right and bottom edges exclusive.
    const float x0 = static_cast<float>(sprite->m_bboxLeft - sprite->m_xorigin) * instance->image_xscale;
    const float x1 = static_cast<float>(right + 1 - sprite->m_xorigin) * instance->image_xscale;
    const float y0 = static_cast<float>(sprite->m_bboxTop - sprite->m_yorigin) * instance->image_yscale;
    const float y1 = static_cast<float>(bottom + 1 - sprite->m_yorigin) * instance->image_yscale;
    // Turned counter-clockwise on screen (y points down).
    const float a = instance->image_angle * 3.1415927f / 180.0f;
    const float c = cosf(a);
    const float s = sinf(a);
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (float px : {x0, x1}) {
      for (float py : {y0, y1}) {
        // At 90 degrees, c is about 0 and s is 1, so corner (8, 0) lands at (0, -8), straight up.
        const float rx = px * c + py * s;
        const float ry = -px * s + py * c;
        // A negative scale swaps x0 with x1 or y0 with y1; taking extremes keeps left <= right + 1
        // regardless.
        min_x = std::min(min_x, rx);
        max_x = std::max(max_x, rx);
        min_y = std::min(min_y, ry);
        max_y = std::max(max_y, ry);
      }
    }
    instance->bbox_left = instance->x + min_x;
    instance->bbox_top = instance->y + min_y;
    // Back to an inclusive edge: columns 0 to 15, origin 8, unscaled and unturned at x 100, give
    // 92 to 107.
    instance->bbox_right = instance->x + max_x - 1.0f;
    instance->bbox_bottom = instance->y + max_y - 1.0f;
  }
  instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
  if (update_tree) Collision_UpdateInstance(instance, prev_left, prev_top, prev_right, prev_bottom);
}
