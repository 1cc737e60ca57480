// What the debugger link asks of the engine's higher layers: the window,
// the mouse pick, the frame rate, the instance records and the restart.
#include "engine/debugger_host.h"

#include <cstring>

#include "core/process_messages.h"
#include "core/run_flags.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "debug/debugger_commands.h"
#include "gfx/game_window.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "input/input_state.h"
#include "pal/window_system.h"
#include "services/game_header.h"
#include "services/run_state.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/buffer.h"
#include "value/convert.h"
#include "value/error.h"
#include "vm/builtin_variables.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/path_timeline_state.h"
#include "world/room.h"
#include "world/room_walk.h"

namespace {

uint32_t QuitMessages() { return Run_QuitMessageCount(); }

bool LeftButtonHeld() { return IO_State().mouse_down[0][1] != 0; }

int32_t InstanceAtMouse() {
  int32_t rx = 0, ry = 0;
  GR_Window_ToRoomPosition(IO_State().window_mouse_x, IO_State().window_mouse_y, &rx, &ry);
  int32_t picked = -1;
  Room_ForEachActive(Run_Room, [&](CInstance* inst) {
    if (picked >= 0 || !Instance_IsLive(inst)) return;
    if (inst->CollisionPoint(static_cast<float>(rx), static_cast<float>(ry), true)) picked = inst->m_id;
  });
  return picked;
}

float FpsReal() { return DebugOverlay_FrameRate; }
int32_t Fps() { return Run_FPS; }

void F32(IBuffer* b, float v) { Debug_PutF32(b, v); }
void U32(IBuffer* b, uint32_t v) { Debug_PutU32(b, v); }

bool WriteInstance(IBuffer* b, int32_t id) {
  CInstance* inst = Instance_FindByID(id);
  if (inst == nullptr) return false;
  U32(b, static_cast<uint32_t>(inst->m_id));
  U32(b, static_cast<uint32_t>(inst->m_objectIndex));
  for (float v : {inst->x, inst->y, inst->direction, inst->friction, inst->gravity, inst->gravity_direction,
                  inst->hspeed, inst->vspeed, inst->speed, inst->xprevious, inst->yprevious}) {
    F32(b, v);
  }
  U32(b, static_cast<uint32_t>(inst->sprite_index));
  F32(b, inst->image_alpha);
  F32(b, inst->image_angle);
  U32(b, inst->image_blend);
  F32(b, inst->image_index);
  const CSprite* sprite = Sprite_Get(inst->sprite_index);
  U32(b, sprite != nullptr ? static_cast<uint32_t>(sprite->frameCount) : 0);
  F32(b, inst->image_speed);
  F32(b, inst->image_xscale);
  F32(b, inst->image_yscale);
  for (int32_t a : inst->alarm) U32(b, static_cast<uint32_t>(a));
  const PathTimelineState* pt = inst->m_pPathTimeline.get();
  U32(b, pt != nullptr ? static_cast<uint32_t>(pt->pathIndex) : 0xFFFFFFFFu);
  F32(b, pt != nullptr ? pt->pathPosition : 0.0f);
  F32(b, pt != nullptr ? pt->pathPositionPrevious : 0.0f);
  U32(b, pt != nullptr ? static_cast<uint32_t>(pt->pathEndAction) : 0);
  F32(b, pt != nullptr ? pt->pathScale : 1.0f);
  F32(b, pt != nullptr ? pt->pathSpeed : 0.0f);
  F32(b, pt != nullptr ? pt->pathOrientation : 0.0f);
  F32(b, inst->xstart);
  F32(b, inst->ystart);
  U32(b, (inst->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
  F32(b, inst->depth);
  U32(b, (inst->m_instanceFlags & INSTANCE_FLAG_VISIBLE) != 0 ? 1 : 0);
  Debug_PutS32(b, inst->mask_index);
  U32(b, (inst->m_instanceFlags & INSTANCE_FLAG_SOLID) != 0 ? 1 : 0);
  if ((inst->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) inst->RefreshBoundingBox();
  F32(b, inst->bbox_top);
  F32(b, inst->bbox_bottom);
  F32(b, inst->bbox_left);
  F32(b, inst->bbox_right);
  if (sprite != nullptr) {
    F32(b, static_cast<float>(sprite->width) * inst->image_xscale);
    F32(b, static_cast<float>(sprite->height) * inst->image_yscale);
    F32(b, static_cast<float>(sprite->xoffset) * inst->image_xscale);
    F32(b, static_cast<float>(sprite->yoffset) * inst->image_yscale);
  } else {
    for (int i = 0; i < 4; ++i) F32(b, 0.0f);
  }
  // The physics block: the phy_* values of an instance with a body.
  Engine_WriteInstancePhysics(b, inst);
  U32(b, pt != nullptr ? static_cast<uint32_t>(pt->timelineIndex) : 0xFFFFFFFFu);
  U32(b, (inst->m_instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0 ? 1 : 0);
  F32(b, pt != nullptr ? pt->timelineSpeed : -1.0f);
  F32(b, pt != nullptr ? pt->timelinePosition : -1.0f);
  U32(b, (inst->m_instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0 ? 1 : 0);
  if (GameHeader().format2) F32(b, static_cast<float>(inst->m_layerID));
  RValue seq{};
  if (inst->m_pSequenceInstance != nullptr) {
    seq.kind = VALUE_OBJECT;
    seq.pObj = inst->m_pSequenceInstance;
  } else {
    seq.kind = VALUE_UNDEFINED;
  }
  Debug_WriteValue(b, &seq);
  Debug_WriteVariables(b, inst);
  return true;
}

void WriteInstanceList(IBuffer* b, bool include) {
  const size_t count_at = b->Tell();
  U32(b, 0);
  if (!include || Run_Room == nullptr) return;
  uint32_t count = 0;
  Room_ForEachActive(Run_Room, [&](CInstance* inst) {
    U32(b, static_cast<uint32_t>(inst->m_id));
    U32(b, static_cast<uint32_t>(inst->m_objectIndex));
    ++count;
  });
  std::memcpy(b->DataPtr() + count_at, &count, 4);
}

int32_t InstanceId(CScriptObject* obj) { return static_cast<CInstance*>(obj)->m_id; }

void Restart() {
  Run_PendingRoomChange = kRoomChangeRestart;
  if (GameHeader().format2 && GameHeader().debugger_quiet == 0) Debug_LogEvent(2, "Game restarted");
}

// The phy_* fields in record order, and whether each goes as u32.
struct PhysicsField {
  const char* name;
  bool integer;
};
constexpr PhysicsField kPhysicsFields[] = {{"phy_active", true},
                                           {"phy_fixed_rotation", true},
                                           {"phy_angular_velocity", false},
                                           {"phy_linear_velocity_x", false},
                                           {"phy_linear_velocity_y", false},
                                           {"phy_speed_x", false},
                                           {"phy_speed_y", false},
                                           {"phy_position_x", false},
                                           {"phy_position_y", false},
                                           {"phy_rotation", false},
                                           {"phy_bullet", true},
                                           {"phy_com_x", false},
                                           {"phy_com_y", false},
                                           {"phy_dynamic", true},
                                           {"phy_kinematic", true},
                                           {"phy_inertia", false},
                                           {"phy_mass", false},
                                           {"phy_sleeping", true}};

}  // namespace

void Engine_WriteInstancePhysics(IBuffer* b, CInstance* inst) {
  const bool body = inst != nullptr && inst->m_pPhysicsObject != nullptr;
  for (const PhysicsField& f : kPhysicsFields) {
    double v = 0.0;
    if (body) {
      const int32_t id = Variable_BuiltIn_Find(f.name);
      if (id >= 0 && id < Variable_BuiltIn_Count() && vm::g_builtin_variables.rows[id].getter != nullptr) {
        RValue r;
        RValue_SetReal(&r, 0.0);
        ErrorSuppressScope quiet;
        if (vm::g_builtin_variables.rows[id].getter(inst, VARIABLE_NO_INDEX, &r)) v = RValue_ToReal(&r);
        RValue_Free(&r);
      }
    }
    if (f.integer) {
      U32(b, static_cast<uint32_t>(static_cast<int64_t>(v)));
    } else {
      F32(b, static_cast<float>(v));
    }
  }
}

void Engine_RaiseGameWindow() {
  pal::WindowSystem* system = GameWindow_State().system;
  if (system != nullptr && !GR_Window_GetFullscreen()) system->Raise();
}

void Engine_InstallDebuggerHooks() {
  DebuggerHostHooks hooks;
  hooks.process_messages = ProcessMessages;
  hooks.quit_messages = QuitMessages;
  hooks.raise_window = Engine_RaiseGameWindow;
  hooks.left_button_held = LeftButtonHeld;
  hooks.instance_at_mouse = InstanceAtMouse;
  hooks.fps_real = FpsReal;
  hooks.fps = Fps;
  hooks.instance_id = InstanceId;
  hooks.write_instance = WriteInstance;
  hooks.write_instance_list = WriteInstanceList;
  hooks.restart = Restart;
  Debug_SetHostHooks(hooks);
}
