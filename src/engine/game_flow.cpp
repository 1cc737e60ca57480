#include "engine/game_flow.h"

#include <cstdint>

#include "multiplayer/rollback_state.h"
#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/run_flags.h"
#include "debug/debugger.h"
#include "engine/frame_phases.h"
#include "ext/extension_binding.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "services/game_options.h"
#include "layer/effects_manager.h"
#include "world/room_walk.h"
#include "services/run_state.h"
#include "engine/saved_game.h"
#include "gfx/camera_manager.h"
#include "gfx/game_window.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "input/input_state.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/room_layers_load.h"
#include "layer/room_draw.h"
#include "sprite/font_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/value_links.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "world/collision_tree.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/bounding_box.h"
#include "world/persistent_instances.h"
#include "physics/physics_world.h"
#include "particle/legacy_effects.h"
#include "particle/particle_system.h"
#include "world/pending_instance_work.h"
#include "world/room_table.h"


namespace {

int32_t g_start_count = 0;
int32_t g_end_count = 0;

constexpr uint32_t kCarryMask = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED |
                                INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_DESTROY_PENDING;

void DestroyRoomCopy(size_t slot) {
  if (slot >= RoomCopies.size()) return;
  CRoom* copy = RoomCopies[slot];
  RoomCopies[slot] = nullptr;
  if (copy == Run_Room) Run_Room = nullptr;
  delete copy;
}

void DestroyRoomCopies() {
  for (size_t i = 0; i < RoomCopies.size(); ++i) DestroyRoomCopy(i);
  RoomCopies.clear();
}

// The event gate of the room-start passes: only with a running room, and
// while a room change is pending only for persistent instances or in a
// persistent room.
bool StartEventAllowed(const CInstance* instance) {
  if (Run_Room == nullptr) return false;
  return New_Room == kRoomChangeNone || (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) ||
         Run_Room->m_persistent;
}

void PerformStartEvent(CInstance* instance, int32_t type, int32_t subtype) {
  if (!StartEventAllowed(instance)) return;
  DispatchEvent(instance, instance, type, subtype);
}

void RunInstanceCode(CInstance* instance, CCode* code) {
  if (code == nullptr || !StartEventAllowed(instance)) return;
  RValue result;
  RValue_SetUndefined(&result);
  Code_Execute(instance, instance, code, &result, 1);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

// The room's active instance with that id, or null.
CInstance* FindActiveById(CRoom* room, int32_t id) {
  for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;
       instance = instance->m_pNext) {
    if (instance->m_id == id) return instance;
  }
  return nullptr;
}

// Takes the instance off the layer its layer id names (nothing when none).
void RemoveFromItsLayer(CRoom* room, CInstance* instance) {
  CLayer* layer = Layer_FindById(room, instance->m_layerID);
  if (layer != nullptr) Layer_RemoveInstance(room, layer, instance);
}

// Putting the carried instances into the room that starts, in carry order.
// The id of the carried instance's layer in the new room: the layer of the
// name it stood on (made at its depth when the room has none), else -1.
int32_t CarriedLayerId(CRoom* room, int32_t i, const CInstance* carried) {
  const size_t at = static_cast<size_t>(i);
  if (at >= PersistentInstances.has_layer_name.size() || !PersistentInstances.has_layer_name[at]) return -1;
  const char* name = PersistentInstances.layer_names[at].c_str();
  CLayer* layer = Layer_FindByName(room, name);
  if (layer == nullptr) layer = Layer_Create(room, Real_ToInt32(carried->depth), name);
  return layer != nullptr ? layer->m_id : -1;
}

// The named layer the instance stands on in the ending room, or null.
const char* NamedLayerOf(CRoom* room, const CInstance* instance) {
  if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return nullptr;
  const CLayer* layer = Layer_FindById(room, instance->m_layerID);
  return layer != nullptr && !layer->m_dynamic ? layer->m_name : nullptr;
}

void PlaceCarriedInstances(CRoom* room) {
  for (int32_t i = 0; i < PersistentInstances.count; ++i) {
    CInstance* carried = Persistent_Get(i);
    if (carried == nullptr) continue;
    const int32_t target = CarriedLayerId(room, i, carried);
    CInstance* same = FindActiveById(room, carried->m_id);
    if (same != nullptr && same != carried) {
      // The room's own instance of that id takes the carried state. It
      // leaves its layer first in every game: format-1 rooms put their
      // instances on dynamic layers too, and the layer must not keep it.
      if (same->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) RemoveFromItsLayer(room, same);
      same->CopyFrom(*carried, true);
      same->RebuildPhysicsObject();
      same->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
      same->m_instanceFlags |= INSTANCE_FLAG_CARRIED;
      same->m_layerID = target;
      Layer_AddInstanceAtDepth(room, same);
      same->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
    } else {
      // The carried instance joins the room.
      if (carried->m_pObject != nullptr) carried->m_pObject->AddInstance(carried);
      carried->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
      carried->MarkBBoxDirty();
      // An element of the room for the same id on another layer goes (its
      // dynamic layer with it when left empty).
      if (CLayerInstanceElement* element = InstanceElementMap_Find(room, carried->m_id)) {
        CLayer* on = element->m_layer;
        if (on != nullptr && on->m_id != target) {
          const int32_t on_id = on->m_id;
          Layer_RemoveElement(room, on, element, false);
          if (on->m_dynamic && on->m_elements.count == 0) Layer_Destroy(room, on_id);
        }
      }
      carried->RebuildPhysicsObject();
      room->m_Active.InsertHead(carried);
      carried->AddToIdMap();
      carried->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
      carried->m_layerID = target;
      Layer_AddInstanceAtDepth(room, carried);
      carried->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
      carried->m_instanceFlags |= INSTANCE_FLAG_CARRIED;
      CObjectDef* object = carried->m_pObject;
      if (object != nullptr && !object->IsCollisionObject()) {
        for (CObjectDef* up = object->m_pParent; up != nullptr; up = up->m_pParent) {
          if (up->IsCollisionObject()) {
            object->SetTreeMemberFlag(true);
            break;
          }
        }
      }
    }
    PersistentInstances.instances[static_cast<size_t>(i)] = nullptr;
  }
}

// Creation events of a new visit's instances, in the order the room made
// them.
void RunCreationEvents(CRoom* room) {
  std::vector<int32_t> ids;
  ids.swap(room->m_createdIds);
  for (int32_t id : ids) {
    CInstance* instance = Instance_FindByID(id);
    if (instance == nullptr) continue;
    if (instance->m_instanceFlags & INSTANCE_FLAG_CARRIED) {
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_CARRIED);
      continue;
    }
    if (instance->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING)) continue;
    PerformStartEvent(instance, EVENT_PRE_CREATE, 0);
    RunInstanceCode(instance, instance->m_pPreCreateCode);
    PerformStartEvent(instance, EVENT_CREATE, 0);
    RunInstanceCode(instance, instance->m_pCreationCode);
    instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
  }
}

// Other (7, subtype) on every live active instance, under the start gate.
void StartEventForAll(int32_t subtype) {
  Room_ForEachActive(Run_Room, [subtype](CInstance* instance) {
    if (Instance_IsLive(instance)) PerformStartEvent(instance, EVENT_OTHER, subtype);
  });
}

// The room's creation code, with self and other a fresh plain struct and
// the current event saved and set to the room-creation marker.
void RunRoomCreationCode(CRoom* room) {
  CCode* code = room->m_creationCode;
  if (code == nullptr) return;
  EventCurrent& current = Event_Current();
  const EventCurrent saved = current;
  current.type = EVENT_ROOM_CREATION;
  current.number = -1;
  current.object_index = -1;
  struct Restore {
    EventCurrent& current;
    EventCurrent saved;
    ~Restore() { current = saved; }
  } restore{current, saved};
  CScriptObject* self = ScriptObject_New(0, 0, OBJECT_KIND_STRUCT);
  RValue result;
  RValue_SetUndefined(&result);
  Code_Execute(self, self, code, &result, 1);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

// A revisit of a persistent room: its instances join their objects, the id
// map and the collision tree again, which is then built afresh.
void RejoinPersistentRoom(CRoom* room) {
  Room_ForEachActive(room, [](CInstance* instance) {
    if (instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
    instance->RebuildPhysicsObject();
    instance->AddToIdMap();
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
    // Tree created when absent, box computed with the tree update, check queued.
    Collision_AddInstance(instance);
  });
  Room_ForEachDeactivated(room, [](CInstance* instance) {
    instance->RebuildPhysicsObject();
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
  });
  CollisionTree_Rebuild(true);
}

}  // namespace

void Run_Start() {
  ++g_start_count;
  g_EffectsManager.Init();
  OutputConsole.Output("Done g_EffectsManager.Init()\n");
  OutputConsole.Output("Done RenderStateManager\n");
  ObjectLists_Build();
  OutputConsole.Output("Done ObjectLists\n");
  // An extension that cannot be initialised stops the start here.
  if (!Extension_Initialize()) return;
  OutputConsole.Output("Done Extension_Initialize\n");
  DestroyRoomCopies();
  RoomCopies.assign(static_cast<size_t>(std::max(Room_GetCount(), 0)), nullptr);
  if (PersistentInstances.count > 0) {
    OutputConsole.Output("Doing Persistent Instances\n");
    // The instances themselves are left to the collector.
    for (CInstance*& carried : PersistentInstances.instances) {
      if (carried != nullptr) Instance_LetGo(carried);
      carried = nullptr;
    }
    OutputConsole.Output("Done Persistent Instances\n");
  }
  Persistent_Reset();
  // The game-end scripts of the data file (once per process).
  GameEndScripts& scripts = Run_GameEndScripts();
  if (scripts.count >= 0) {
    const GameDataList& list = GameData_Info().game_end;
    scripts.codes.clear();
    for (uint32_t i = 0; i < list.count; ++i) {
      scripts.codes.push_back(static_cast<int32_t>(GameData_ListWord(list, i) & 0x7FFFFFFFu));
    }
    scripts.count = static_cast<int32_t>(scripts.codes.size());
  }

  if (New_Room == kRoomChangeEndGame || New_Room == kRoomChangeAbort) {
    DebugOutputConsole.Output("Game ended before loading first room\n");
    // No room runs and Run_End will not come: the effects go now.
    g_EffectsManager.Shutdown();
    Value_SetGameRunning(false);
    return;
  }
  if (New_Room == kRoomChangeRestart || New_Room == kRoomChangeNone) New_Room = RoomOrder_First();
  OutputConsole.Output("About to startroom\n");
  Run_StartRoom(New_Room, true);
  if (New_Room >= 0) SwitchRoom(New_Room);
}

void Run_End() {
  ++g_end_count;
  Run_EndRoom(true);
  DestroyRoomCopies();
  Run_Room = nullptr;
  // An extension that cannot be finalized leaves the draw and effect state
  // as it is.
  if (!Extension_Finalize()) return;
  // Every sound stops at once; the window shows the default cursor.
  Audio_StopAllSounds(true);
  GR_Window_SetCursor(0);
  // The text state, the draw colour and alpha and the render states go back
  // to their defaults.
  Text_ResetState();
  GR_Draw_SetColour(GameOptions().default_draw_colour);
  GR_Draw_SetAlpha(1.0);
  RenderStates().SetDefaults();
  // A rollback game ends with the game: managed instances are no longer kept
  // out of the collision tree.
  if (Rollback_GameActive) Rollback_SetGameActive(false);
  // The layer effects and their surfaces go; the collision tree is reset.
  g_EffectsManager.Shutdown();
  CollisionTree_Reset();
  GC_Update(4);
}

void Run_EndRoom(bool game_ending) {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  UpdateActiveLists();
  Room_RemoveDeadInstances(true);

  // The end events are not suppressed by a room change already pending; a
  // change they ask for is discarded.
  const int32_t saved = New_Room;
  New_Room = kRoomChangeNone;
  FilterHost_RunRoomEvent("room_end");
  DispatchEventAll(EVENT_OTHER, 5);
  UpdateActiveLists();
  Room_RemoveDeadInstances(true);
  if (game_ending) {
    DispatchEventAll(EVENT_OTHER, 3);
    Room_RunPersistentCleanUp();
    UpdateActiveLists();
    Room_RemoveDeadInstances(true);
  }
  New_Room = saved;
  // The old room's layers still exist: persistent particle systems leave
  // them, the others end with the room.
  ParticleSystem_RoomEnd();

  Room_ApplyActivations();
  Instance_ClearActivationQueue();
  PersistentInstances.count = 0;
  Persistent_Resize(10);
  Room_ForEachActive(room, [](CInstance* instance) {
    Physics_DestroyObject(instance);
    if ((instance->m_instanceFlags & kCarryMask) == INSTANCE_FLAG_PERSISTENT) {
      Persistent_Add(instance, NamedLayerOf(Run_Room, instance));
    }
  });
  // Carried instances leave the dying room whether or not it is persistent,
  // so its destruction never frees them; they keep their object.
  for (int32_t i = 0; i < PersistentInstances.count; ++i) {
    CInstance* carried = Persistent_Get(i);
    if (carried != nullptr) Room_RemoveInstanceKeepObject(carried, true);
  }
  UpdateActiveLists();
  Room_RemoveDeadInstances(true);

  if (GameHeader().format2) {
    // The cameras of a persistent room's views survive it; the others go.
    for (const CView& view : room->m_views) {
      if (CCamera* camera = g_CameraManager.GetCamera(view.camera_id)) camera->keep = room->m_persistent ? 1 : 0;
    }
    g_CameraManager.EndRoom();
  }

  const size_t slot = static_cast<size_t>(Run_CurrentRoomIndex);
  Layer_DeactivateRoomElements();
  if (!room->m_persistent) {
    if (slot < RoomCopies.size() && RoomCopies[slot] == room) {
      DestroyRoomCopy(slot);
    } else {
      Run_Room = nullptr;
      delete room;
    }
  } else {
    Room_ForEachActive(room, [](CInstance* instance) {
      if (!Instance_IsLive(instance) || (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT)) {
        return;
      }
      if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
      Instance_Unregister(instance);
    });
    CollisionTree_Reset();
  }
  Run_Room = nullptr;
  Instance_ClearActivationQueue();
}

void Run_StartRoom(int32_t index, bool first) {
  New_Room = kRoomChangeNone;
  if (first) IO_Clear();
  LegacyEffects_ClearParticles();
  // Only non-negative indices reach here (the frame turns others into an
  // abort); the copies grow to the index.
  if (index < 0) return;
  const size_t slot = static_cast<size_t>(index);
  if (RoomCopies.size() <= slot) RoomCopies.resize(slot + 1, nullptr);
  Run_CurrentRoomIndex = index;
  const bool revisit = RoomCopies[slot] != nullptr;
  if (revisit) {
    Run_Room = RoomCopies[slot];
    RejoinPersistentRoom(Run_Room);
  } else {
    CRoom* copy = new CRoom();
    RoomCopies[slot] = copy;
    Run_Room = copy;
    copy->Assign(Room_Get(index), true);
  }
  if (!Collision_TreeExists()) CollisionTree_Rebuild(true);
  CRoom* room = Run_Room;
  if (GameHeader().format2) g_CameraManager.StartRoom();
  Room_ResizeBackBuffer();
  PlaceCarriedInstances(room);
  Persistent_Reset();
  Layer_PrepareRoom();
  ParticleSystem_RoomStart();
  if (!revisit) RunCreationEvents(room);
  UpdateActiveLists();
  Room_RemoveDeadInstances(false);
  PersistentInstances.count = 0;
  if (first && New_Room == kRoomChangeNone) {
    StartEventForAll(2);
    UpdateActiveLists();
    Room_RemoveDeadInstances(false);
  }
  if (!revisit) RunRoomCreationCode(room);
  if (New_Room == kRoomChangeNone) StartEventForAll(4);
  FilterHost_RunRoomEvent("room_start");
  UpdateActiveLists();
  Room_RemoveDeadInstances(false);
}

void SwitchRoom(int32_t index) {
  if (GameHeader().format2 && GameHeader().debugger_quiet == 0) {
    Debug_LogEvent(2, "Room switch from %s to %s", Room_GetName(Run_CurrentRoomIndex),
                   Room_GetName(index));
  }
  Run_EndRoom(false);
  Run_StartRoom(index, false);
}

void Run_LoadPendingGame() {
  New_Room = kRoomChangeNone;
  IO_Clear();
  if (Run_IsLoadQueued()) Run_PerformQueuedLoad();
}

void Game_ResetState() {
  Run_Lives = -1;
  Run_Score = 0;
  Run_SetDrawnFrameCount(0);
  Run_TransitionKind = 0;
}

int32_t Run_StartCount() { return g_start_count; }
int32_t Run_EndCount() { return g_end_count; }

void GameFlow_FreeRooms() {
  DestroyRoomCopies();
  Run_Room = nullptr;
}

void GameFlow_Reset() {
  DestroyRoomCopies();
  Persistent_Reset();
  Run_GameEndScripts() = GameEndScripts{};
  g_start_count = 0;
  g_end_count = 0;
}
