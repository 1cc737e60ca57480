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

// Every active and deactivated instance of the running room whose sprite is
// the index: its box marked dirty (recomputed at its next use) and the
// instance enlisted for the collision updates. Instances that use the
// sprite only as their mask are not touched.
void SpriteChanged(int32_t index) {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  for (CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
      if (i->sprite_index != index) continue;
      i->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
      i->MarkBBoxDirty();
    }
  }
}

}  // namespace

void World_InstallSprites() {
  SpriteWorld world;
  world.self = SelfOf;
  world.sprite_changed = SpriteChanged;
  Sprite_SetWorld(world);
}
