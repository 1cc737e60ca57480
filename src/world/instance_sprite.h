// The world's side of the sprites (sprite/sprite_self.h): the pose an
// instance's variables give its sprite, the calling instance of the drawing
// built-ins, and the instances' boxes when a sprite changes.
#pragma once

#include "sprite/sprite.h"
#include "world/instance.h"

// x, y, image_xscale, image_yscale, the image index, image_angle,
// image_blend and image_alpha.
inline SpritePose Instance_SpritePose(const CInstance& instance) {
  SpritePose pose;
  pose.x = instance.x;
  pose.y = instance.y;
  pose.xscale = instance.image_xscale;
  pose.yscale = instance.image_yscale;
  pose.image = instance.GetImageIndex();
  pose.angle = instance.image_angle;
  pose.colour = instance.image_blend;
  pose.alpha = instance.image_alpha;
  return pose;
}

// The instance's draw of a sprite, its pose taken now.
inline void Instance_DrawSprite(CSprite* sprite, CInstance* instance) {
  sprite->DrawInstance(Instance_SpritePose(*instance), instance);
}
inline void Instance_DrawSpriteSimple(CSprite* sprite, CInstance* instance) {
  sprite->DrawInstanceSimple(Instance_SpritePose(*instance), instance);
}

// Fills the sprites' world interface (start-up).
void World_InstallSprites();
