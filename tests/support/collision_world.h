// A running room for collision tests and benchmarks: objects with collision
// events that count what fires, box sprites in the sprite table, and
// instances made by the room's own creation path (so they enter the
// collision tree as the game's would). The destructor lets every instance
// and object go again and leaves the engine's tables empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "world/collision_pass.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"

class CollisionWorld {
 public:
  // One collision event fired: (self id, other id).
  struct Fired {
    int32_t self;
    int32_t other;
    bool operator==(const Fired&) const = default;
  };

  CollisionWorld() {
    World_Reset();
    CollisionPass_Reset();
    TestSprites_Reset();
    InstanceID_SetLast(100000);
    Run_Room = &room_;
  }
  ~CollisionWorld() {
    // The room lets its instances go; the world reset deletes the ones the
    // engine made.
    World_Reset();
    CollisionPass_Reset();
    CollisionTree_Free();
    TestSprites_Reset();
    Run_Room = nullptr;
  }
  CollisionWorld(const CollisionWorld&) = delete;
  CollisionWorld& operator=(const CollisionWorld&) = delete;

  // A sprite of size w x h with its origin at the top left and a box of its
  // whole size; returns its index.
  int32_t AddSprite(int32_t w, int32_t h, int32_t frames = 1) {
    const int32_t index = Sprite_GetCount();
    TestSprite_At(index, w, h)->frameCount = frames;
    return index;
  }
  CSprite* Sprite(int32_t index) { return Sprite_Get(index); }

  CObjectDef* AddObject(int32_t index, int32_t sprite, bool solid = false) {
    CObjectDef* object = Object_Create(index);
    object->m_spriteIndex = sprite;
    object->SetSolid(solid);
    return object;
  }
  // A collision event of `self_object` with `other_object` that records
  // what fires, optionally running `then` afterwards.
  void AddCollisionEvent(int32_t self_object, int32_t other_object,
                         std::function<void(CInstance*, CInstance*)> then = nullptr) {
    Event_SetCode(self_object, EVENT_COLLISION, other_object,
                  [this, then](CScriptObject* self, CScriptObject* other) {
                    auto* s = static_cast<CInstance*>(self);
                    auto* o = static_cast<CInstance*>(other);
                    fired.push_back({s->m_id, o->m_id});
                    if (then) then(s, o);
                  });
  }
  // After every object and event is made: resolves inheritance and builds
  // the event lists (which mark the collision objects).
  void Finish() {
    Object_ResolveInheritance();
    ObjectLists_Build();
  }
  CInstance* Add(int32_t object, float x, float y) { return Room_CreateInstance(x, y, object); }
  // Moves an instance as the motion pass would: previous position first.
  static void Move(CInstance* instance, float x, float y) {
    instance->xprevious = instance->x;
    instance->yprevious = instance->y;
    instance->SetPosition(x, y);
  }

  CRoom& room() { return room_; }
  std::vector<Fired> fired;

 private:
  CRoom room_;
};
