// A running room for the tests of the instance commands, activation,
// physics bodies and accessors: objects with native events that record what
// ran, sprites of the sprite table, the runtime errors and console lines
// collected, and every instance the engine made deleted again at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "world/layer_instances.h"
#include "support/layer_support.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "value/error.h"
#include "value/value_hooks.h"
#include "vm/rollback_write_guard.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/object_def.h"
#include "physics/physics_world.h"
#include "world/room.h"
#include "world/room_table.h"

namespace world_test {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> messages;
  return messages;
}
inline void RecordError(const char* message) { Errors().emplace_back(message); }
inline std::string& ConsoleText() {
  static std::string text;
  return text;
}
inline void RecordConsole(const char* text) { ConsoleText() += text != nullptr ? text : ""; }

// One event that ran: its type, the instance's id and the object whose
// event routine ran.
struct Ran {
  int32_t type;
  int32_t id;
  int32_t object;
  bool operator==(const Ran&) const = default;
};

class InstanceWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread_InitMainThread();
    ResetAll();
    ValueHooks hooks{};
    hooks.report_runtime_error = RecordError;  // the reporter returns
    Value_InstallHooks(&hooks);
    Console_SetOutputCallback(RecordConsole);
    InstanceID_SetLast(100000);
    sprite_ = TestSprite_At(0, 16, 16);
    Run_Room = &room_;
  }
  void TearDown() override {
    // The test stands in for the collector that frees released instances.
    for (CInstanceList* list : {&room_.m_Active, &room_.m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        CRoom::RemoveInstance(&room_, i, true, true, false);
        list->Unlink(i);
        delete i;
        i = next;
      }
    }
    Run_Room = nullptr;
    Value_InstallHooks(nullptr);
    Console_SetOutputCallback(nullptr);
    ResetAll();
    Thread_ShutdownMainThread();
  }
  static void ResetAll() {
    World_Reset();
    layer_support::ResetLayerGlobals();
    Physics_Reset();
    TestSprites_Reset();
    CollisionTree_Free();
    Rollback_GuardReset();
    Rollback_GameActive = false;
    Rollback_DeferredDestroy = false;
    Room_DeadInstanceCount = 0;
    Room_DeferredDestroyCount = 0;
    Rollback_SimulatedFrame = -1;
    Rollback_ConfirmedFrame = -1;
    Error_ResetState();
    Errors().clear();
    ConsoleText().clear();
  }

  // An object whose listed events record into ran_.
  CObjectDef* Watched(int32_t index, const char* name, std::vector<int32_t> types = {EVENT_PRE_CREATE, EVENT_CREATE,
                                                                                       EVENT_DESTROY, EVENT_CLEAN_UP}) {
    CObjectDef* object = Object_Create(index, name);
    for (int32_t type : types) {
      Event_SetCode(index, type, 0, [this, type, index](CScriptObject* self, CScriptObject*) {
        ran_.push_back({type, static_cast<CInstance*>(self)->m_id, index});
      });
    }
    return object;
  }
  // An instance made in the room at (x, y) without events.
  CInstance* Place(int32_t object_index, float x, float y) { return Room_CreateInstance(x, y, object_index); }

  CRoom room_;
  CSprite* sprite_ = nullptr;
  std::vector<Ran> ran_;
};

}  // namespace world_test
