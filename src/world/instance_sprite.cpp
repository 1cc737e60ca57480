#include "world/instance_sprite.h"

#include "sprite/sprite_self.h"
#include "world/bounding_box.h"
#include "world/query_results.h"
#include "world/room.h"

namespace {

bool SelfOf(CScriptObject* self, SpriteSelf* out) {
  CInstance* instance = Query_AsInstance(self);
  if (instance == nullptr) return false;
  out->instance = instance;
  out->sprite_index = instance->sprite_index;
  out->pose = Instance_SpritePose(*instance);
  return true;
}

// Every active and deactivated instance of the running room whose sprite or
// mask is the index: its box marked for a recompute and recomputed.
void SpriteChanged(int32_t index) {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  auto uses = [index](const CInstance* i) { return i->sprite_index == index || i->mask_index == index; };
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (!uses(i)) continue;
    i->SetBBoxDirty(true);
    Compute_BoundingBox(i, true);
  }
  // Deactivated instances are outside the collision tree: only their boxes.
  for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (!uses(i)) continue;
    i->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    Compute_BoundingBox(i, false);
  }
}

}  // namespace

void World_InstallSprites() {
  SpriteWorld world;
  world.self = SelfOf;
  world.sprite_changed = SpriteChanged;
  Sprite_SetWorld(world);
}
