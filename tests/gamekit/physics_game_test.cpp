// A data file with a physics room, written by gamekit and run in-process
// under the null devices: the objects' physics settings and the room's
// physics fields reach the engine, boxes fall onto a floor and stack, and a
// Collision event runs once per contact record, not once per manifold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "physics/physics_world.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

void Quiet(const char*) {}

// What the turn callback and the Collision handler gather for the checks after the run. The two
// touching counters add up over the whole run, while box_y and floor_top are overwritten each turn
// and so end with the last turn's positions.
struct Seen {
  int32_t frames_touching = 0;
  int32_t events_when_touching = 0;
  // Raised by the Collision handler and set back to 0 by the turn callback once it has been
  // counted.
  int32_t events_this_frame = 0;
  std::vector<float> box_y;
  float floor_top = 0;
  int32_t floor_index = -1;
  bool settings_ok = false;
};
// The Collision handler is a captureless lambda that is handed only the two instances, so it
// reaches the counts through this static. The static outlives a test, which is why the test
// assigns a fresh Seen first.
Seen& Watch() {
  static Seen seen;
  return seen;
}

// Points are a flat run of x, y pairs: eight floats make the four corners that m_physicsPointCount
// is later checked against.
gamekit::ObjectPhysicsDesc Polygon(std::vector<float> points, float density) {
  gamekit::ObjectPhysicsDesc p;
  p.uses_physics = true;
  p.shape = 1;
  p.density = density;
  p.restitution = 0;
  p.friction = 0.6f;
  p.linear_damping = 0;
  p.angular_damping = 0;
  p.group = 0;
  p.points = std::move(points);
  return p;
}

TEST(GamekitPhysicsGame, BoxesFallOntoAFloorStackAndCollideOncePerRecord) {
  Vesker_ResetEngine();
  Console_SetOutputCallback(Quiet);
  Watch() = Seen{};
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  desc.header.game_name = "physics_game";
  gamekit::SpriteDesc sprite;
  sprite.name = "spr_box";
  sprite.width = 16;
  sprite.height = 16;
  desc.sprites = {sprite};
  gamekit::CodeBlockDesc nothing;
  nothing.name = "gml_Object_obj_box_Collision";
  nothing.listing = "exit.i\n";
  desc.code.push_back(nothing);
  // Taken right after the push_back, so it is the index of the block just added.
  const int32_t code = static_cast<int32_t>(desc.code.size() - 1);

  gamekit::ObjectDesc floor;
  floor.name = "obj_floor";
  floor.sprite = 0;
  floor.physics = Polygon({0, 0, 200, 0, 200, 20, 0, 20}, 0);
  gamekit::ObjectDesc box;
  box.name = "obj_box";
  box.sprite = 0;
  box.physics = Polygon({0, 0, 16, 0, 16, 16, 0, 16}, 1);
  const int32_t floor_index = static_cast<int32_t>(desc.objects.size());
  desc.objects.push_back(floor);
  // Holds only because the box is pushed straight after the floor. The box's own events need this
  // index before the box is in the list.
  const int32_t box_index = floor_index + 1;
  box.events = {{4, static_cast<uint32_t>(floor_index), code}, {4, static_cast<uint32_t>(box_index), code}};
  desc.objects.push_back(box);

  gamekit::RoomDesc room;
  room.name = "rm_physics";
  room.speed = 60;
  room.physics_world = true;
  room.gravity_x = 0;
  room.gravity_y = 10;
  room.pix_to_metres = 0.1f;
  int32_t id = 100001;
  room.instances.push_back({});
  room.instances.back().x = 220;
  room.instances.back().y = 400;
  room.instances.back().object_index = floor_index;
  room.instances.back().instance_id = id++;
  for (int32_t k = 0; k < 3; ++k) {
    room.instances.push_back({});
    room.instances.back().x = 312;
    // The boxes start at y 300, 330 and 360. At 16 pixels high they leave gaps of 14, so they must
    // fall to form a stack.
    room.instances.back().y = 300 + 30 * k;
    room.instances.back().object_index = box_index;
    room.instances.back().instance_id = id++;
  }
  // One past the last id handed out: the four instances take 100001 to 100004, so this is 100005.
  desc.header.last_instance_id = static_cast<uint32_t>(id);
  desc.rooms = {room};

  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/physics_game.win";
  {
    // The inner scope closes the stream, and so flushes the file, before the engine opens it.
    const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  struct Ctx {
    int32_t box, floor;
    int32_t turn = 0;
  } ctx{box_index, floor_index};
  Watch().floor_index = floor_index;
  VeskerRunOptions options;
  // At the room's speed of 60, 240 turns are four seconds of play for the boxes to land and
  // settle.
  options.max_turns = 240;
  options.user = &ctx;
  options.after_turn = [](void* user) {
    auto* c = static_cast<Ctx*>(user);
    Seen& seen = Watch();
    CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
    if (world == nullptr) return;
    // Done once, on the first turn that has a physics world: the object definitions come from the
    // loaded file, so they can't be checked or given handlers before the run.
    if (++c->turn == 1) {
      const CObjectDef* b = Object_FindByIndex(c->box);
      seen.settings_ok = b != nullptr && b->m_usesPhysics && b->m_density == 1.0f && b->m_friction == 0.6f &&
                         b->m_physicsPointCount == 4 && world->m_pixelToMetreScale == 0.1f &&
                         world->m_pWorld->GetGravity().y == 10.0f && world->m_updateSpeed == 60;
      // The Collision events count what runs from now on.
      for (int32_t other : {c->floor, c->box}) {
        Event_SetCode(c->box, EVENT_COLLISION, other, [](CScriptObject*, CScriptObject* o) {
          // Box against box contacts reach the handler too, but only those with the floor are
          // counted.
          if (static_cast<CInstance*>(o)->m_objectIndex == Watch().floor_index) ++Watch().events_this_frame;
        });
      }
    }
    // The bottom box and the floor touch in one record: one event a frame.
    if (seen.events_this_frame > 0) {
      // A turn adds one here and its event count below, so the two totals stay equal only if each
      // touching turn ran exactly one event. A turn with two events would leave them apart for
      // good.
      ++seen.frames_touching;
      seen.events_when_touching += seen.events_this_frame;
    }
    seen.events_this_frame = 0;
    seen.box_y.clear();
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (i->m_objectIndex == c->box) seen.box_y.push_back(i->y);
      if (i->m_objectIndex == c->floor) seen.floor_top = i->y;
    }
  };
  std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
  EXPECT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  const Seen& seen = Watch();
  EXPECT_TRUE(seen.settings_ok);
  // Fatal on failure, because y[0] to y[2] are indexed below.
  ASSERT_EQ(seen.box_y.size(), 3u);
  std::vector<float> y = seen.box_y;
  // y grows downwards, so after sorting y[2] is the bottom box and y[0] the top one.
  std::sort(y.begin(), y.end());
  // Stacked: 16 pixels apart, the lowest 16 pixels above the floor's top
  // (the shapes' skins add a fraction of a pixel).
  EXPECT_NEAR(y[2], seen.floor_top - 16, 0.5f);
  EXPECT_NEAR(y[1], y[2] - 16, 0.5f);
  EXPECT_NEAR(y[0], y[1] - 16, 0.5f);
  // Without this, the equality below would also pass as 0 == 0 if the boxes never touched the
  // floor.
  EXPECT_GT(seen.frames_touching, 0);
  EXPECT_EQ(seen.events_when_touching, seen.frames_touching) << "once per record, not per manifold";
  Vesker_ResetEngine();
  Console_SetOutputCallback(nullptr);
  std::remove(path.c_str());
}

}  // namespace
