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
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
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
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/script.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/path_timeline_state.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/room_walk.h"
#include "world/timeline.h"

namespace {

// Adapts the run-flag counter to the hook table, so the debugger side can notice a quit request by
// watching this number.
uint32_t QuitMessages() { return Run_QuitMessageCount(); }

// While paused no frame moves the window's input into the live state: the
// pick reads what the window's messages left (button 1 is the left one). A
// click pressed and released between two looks of the pause loop (16 ms
// apart) counts as held once: its released mark is taken, so the next look
// sees the button up.
bool LeftButtonHeld() {
  const PendingInput& in = IO_PendingView();
  // A button still down reports held without touching the released mark. Press, hold and release
  // therefore read as held while down, held once more when the mark is taken, then up.
  if (in.mouse_down[0] != 0) return true;
  if (in.mouse_released[0] == 0) return false;
  IO_Pending().mouse_released[0] = 0;
  return true;
}

// Turns the pending mouse position into room coordinates and tests the live instances against that
// point. The result is an instance id, or -1 when nothing is hit.
int32_t InstanceAtMouse() {
  int32_t rx = 0, ry = 0;
  GR_Window_ToRoomPosition(IO_PendingView().mouse_x, IO_PendingView().mouse_y, &rx, &ry);
  int32_t picked = -1;
  Room_ForEachActive(Run_Room, [&](CInstance* inst) {
    // The first hit in walk order wins. The walk has no early exit, so once an id is picked the
    // remaining instances are passed over here without a collision test.
    if (picked >= 0 || !Instance_IsLive(inst)) return;
    if (inst->CollisionPoint(static_cast<float>(rx), static_cast<float>(ry), true)) picked = inst->m_id;
  });
  return picked;
}

float FpsReal() { return DebugOverlay_FrameRate; }
int32_t Fps() { return Run_FPS; }

void F32(IBuffer* b, float v) { Debug_PutF32(b, v); }
void U32(IBuffer* b, uint32_t v) { Debug_PutU32(b, v); }

// Writes one instance's record as a run of untagged fields that are told apart by position alone,
// so adding, moving or dropping one shifts what follows. An unknown id returns false before
// anything is written, which leaves the reply as it was.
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
  // An instance without a sprite still gets its frame count field, as 0.
  U32(b, sprite != nullptr ? static_cast<uint32_t>(sprite->frameCount) : 0);
  F32(b, inst->image_speed);
  F32(b, inst->image_xscale);
  F32(b, inst->image_yscale);
  for (int32_t a : inst->alarm) U32(b, static_cast<uint32_t>(a));
  // Path and timeline values live in a separate object that may be absent. Neutral values then
  // take their place, such as index -1 (sent as 0xFFFFFFFF) and path scale 1, so the record keeps
  // its layout.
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
  // The box is recomputed lazily, so a dirty one must be refreshed before its four edges are
  // written; otherwise they could belong to an earlier position or sprite.
  if ((inst->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) inst->RefreshBoundingBox();
  F32(b, inst->bbox_top);
  F32(b, inst->bbox_bottom);
  F32(b, inst->bbox_left);
  F32(b, inst->bbox_right);
  if (sprite != nullptr) {
    // Size and origin go out scaled: a sprite 32 wide with image_xscale 2 gives 64, and with
    // image_xscale -1 gives -32. Without a sprite four zeros fill the same places.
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
  // This field exists only for format2 game data, so the sequence value and the variables after it
  // start one field later there.
  if (GameHeader().format2) F32(b, static_cast<float>(inst->m_layerID));
  // The value only borrows the sequence pointer for the write below and is not freed here. Without
  // a sequence an undefined value is written, so the place is never left out.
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

// Writes a count and then an id and object index pair for each active instance. The count is not
// known until the walk ends, so a zero holds its place and is overwritten afterwards. With include
// false, or no room, that zero stays and forms a valid empty list.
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
  // The data pointer is fetched after the writes and combined with a saved offset, so it does not
  // matter whether the buffer's storage moved while it grew.
  std::memcpy(b->DataPtr() + count_at, &count, 4);
}

// The cast is unchecked: the caller must pass an object that really is a CInstance.
int32_t InstanceId(CScriptObject* obj) { return static_cast<CInstance*>(obj)->m_id; }

// Only stores the request. The main loop acts on it after the frame, so the room and its instances
// are still in place when this returns.
void Restart() {
  Run_PendingRoomChange = kRoomChangeRestart;
  if (GameHeader().format2 && GameHeader().debugger_quiet == 0) Debug_LogEvent(2, "Game restarted");
}

// ---- The game data packet's world sections --------------------------------

void U64(IBuffer* b, uint64_t v) { Debug_PutU64(b, v); }

// Code index and bytecode address of a code object (-1 and 0 without one).
void CodeRef(IBuffer* b, const CCode* code) {
  U32(b, code != nullptr ? static_cast<uint32_t>(code->m_codeIndex) : 0xFFFFFFFFu);
  U64(b, Debug_BytecodeAddress(code));
}

// Event types 0 to 14 each get a list in the object record, even when it is empty, because the
// reader can tell the type only by the list's position. Events of a higher type would not be
// written.
constexpr int32_t kEventTypes = 15;

// Writes the object definitions with their events grouped by type. Both the object count and each
// event count are zero placeholders, patched once the entries behind them have been written.
void WriteObjects(IBuffer* b) {
  const size_t count_at = b->Tell();
  U32(b, 0);
  uint32_t count = 0;
  Object_ForEach([&](CObjectDef* o) {
    U32(b, static_cast<uint32_t>(o->m_index));
    // Only the solid, visible and persistent bits are sent; other flag bits are masked out.
    U32(b, o->GetFlags() & (OBJECTDEF_FLAG_SOLID | OBJECTDEF_FLAG_VISIBLE | OBJECTDEF_FLAG_PERSISTENT));
    U32(b, static_cast<uint32_t>(o->m_spriteIndex));
    U32(b, static_cast<uint32_t>(o->m_maskIndex));
    U32(b, static_cast<uint32_t>(o->m_depth));
    U32(b, static_cast<uint32_t>(o->m_parentIndex));
    Debug_PutString(b, o->m_pName);
    const CEventMap& events = o->m_events;
    for (int32_t type = 0; type < kEventTypes; ++type) {
      const size_t events_at = b->Tell();
      U32(b, 0);
      uint32_t n = 0;
      for (uint32_t i = 0; i < events.SlotCount(); ++i) {
        // The map is walked by slot, and unused slots hold no key to read. It is scanned once per
        // event type, which produces the grouping without sorting.
        if (!events.IsUsedAt(i) || Event_KeyType(events.KeyAt(i)) != type) continue;
        const CEvent* e = events.ValueAt(i);
        const CCode* code = e != nullptr ? e->code : nullptr;
        U32(b, static_cast<uint32_t>(Event_KeySubtype(events.KeyAt(i))));
        CodeRef(b, code);
        Debug_PutString(b, code != nullptr ? code->m_name : nullptr);
        ++n;
      }
      Debug_Patch(b, events_at, n);
    }
    ++count;
  });
  Debug_Patch(b, count_at, count);
}

// Writes each room's name, creation code and the instances that have creation code of their own. A
// room without creation code gets the index -1 alone, with no address after it, unlike the pair
// CodeRef writes for a null code.
void WriteRoomCode(IBuffer* b) {
  const int32_t rooms = Room_GetCount();
  U32(b, static_cast<uint32_t>(rooms));
  uint32_t nth = 0;  // instance creation codes written so far, across rooms
  for (int32_t r = 0; r < rooms; ++r) {
    CRoom* room = Room_Get(r);
    Debug_PutString(b, Room_GetName(r));
    if (room != nullptr && room->m_creationCode != nullptr) {
      CodeRef(b, room->m_creationCode);
    } else {
      U32(b, 0xFFFFFFFFu);
    }
    const size_t count_at = b->Tell();
    U32(b, 0);
    uint32_t n = 0;
    if (room != nullptr) {
      for (const RoomInstanceRecord& rec : room->m_instanceRecords) {
        if (rec.id < 0) continue;
        const CCode* code = Code_Get(rec.creation_code);
        // Skipped records advance neither counter. The name lookup depends on nth counting only
        // the codes written, and it does not restart per room: after two codes in the first room,
        // the next room's first one is number 2.
        if (code == nullptr || code->m_codeIndex == -1) continue;
        CodeRef(b, code);
        Debug_PutString(b, Debug_InstanceCodeName(nth));
        U32(b, static_cast<uint32_t>(rec.id));
        ++nth;
        ++n;
      }
    }
    Debug_Patch(b, count_at, n);
  }
}

// A moment's code: an event's, or (odd entries) a script's.
const CCode* MomentCode(uint64_t entry) {
  if (entry == 0) return nullptr;
  // The low bit tells the two kinds apart, since an aligned CEvent address is even. An odd entry
  // holds the script index above that bit: 7 means script 3. A missing script gives no code.
  if ((entry & 1) != 0) {
    const CScript* script = Script_Get(static_cast<int32_t>(entry >> 1));
    return script != nullptr ? script->m_code : nullptr;
  }
  return reinterpret_cast<const CEvent*>(static_cast<uintptr_t>(entry))->code;
}

void WriteTimelines(IBuffer* b) {
  const int32_t count = TimeLine_Count();
  U32(b, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const CTimeLine* t = TimeLine_Get(i);
    if (t == nullptr) {
      // An empty slot: its name and no moments.
      Debug_PutString(b, "<undefined>");
      U32(b, 0);
      continue;
    }
    Debug_PutString(b, TimeLine_GetName(i));
    const int32_t moments = t->GetMomentCount();
    U32(b, static_cast<uint32_t>(moments));
    for (int32_t m = 0; m < moments; ++m) {
      U32(b, static_cast<uint32_t>(t->GetMomentTime(m)));
      CodeRef(b, MomentCode(t->GetMomentEvent(m)));
    }
  }
}

// ---- The paused-state record's graphics parts ------------------------------

void WriteRenderState(IBuffer* b) {
  // The number of values that follow: 35 render states, then the draw colour with alpha in its top
  // byte, the alpha alone and a zero. Changing the list means changing this number.
  U32(b, 38);
  for (uint32_t state = 1; state <= 35; ++state) U32(b, RenderStates().GetRenderState(state));
  const uint32_t alpha = static_cast<uint32_t>(GR_Draw_GetAlphaByte()) & 0xFFu;
  U32(b, (GR_Draw_GetColour() & 0x00FFFFFFu) | (alpha << 24));
  U32(b, alpha);
  U32(b, 0);
}

// Writes two counts, then the ids of textures in use, then an id and texture pair per surface. Ids
// whose surface is not found are left out of both the list and its count.
void WriteTextures(IBuffer* b) {
  const size_t counts_at = b->Tell();
  U32(b, 0);
  U32(b, 0);
  uint32_t textures = 0;
  const int32_t n = GR_Texture_Count();
  for (int32_t i = 0; i < n; ++i) {
    const Texture* t = GR_Texture_GetRecord(i);
    if (t == nullptr || !t->inUse) continue;
    Debug_PutS32(b, i);
    ++textures;
  }
  std::vector<int32_t> ids;
  GR_Surface_ListIds(&ids);
  uint32_t surfaces = 0;
  for (int32_t id : ids) {
    const Surface* s = GR_Surface_Find(id);
    if (s == nullptr) continue;
    Debug_PutS32(b, id);
    Debug_PutS32(b, s->texture);
    ++surfaces;
  }
  Debug_Patch(b, counts_at, textures);
  Debug_Patch(b, counts_at + 4, surfaces);
}

// Surfaces and textures read back whole: the pending batch drawn first.
bool WriteSurfaceImage(IBuffer* b, uint32_t id, uint32_t id_kind) {
  if (!Graphics::HasDevice()) return false;
  int32_t texture = static_cast<int32_t>(id);
  int32_t surface = -1;
  if (id_kind == 0) {
    const Surface* s = GR_Surface_Find(static_cast<int32_t>(id));
    if (s == nullptr) return false;
    surface = static_cast<int32_t>(id);
    texture = s->texture;
  }
  const Texture* record = GR_Texture_GetRecord(texture);
  Graphics::BackendTexture* backend = GR_Texture_GetBackend(texture);
  if (record == nullptr || backend == nullptr || backend->format != 6) return false;
  const int32_t w = backend->width;
  const int32_t h = backend->height;
  if (w <= 0 || h <= 0) return false;
  Graphics::Flush();
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(backend, 0, 0, w, h);
  if (pixels == nullptr) return false;
  // Four bytes per pixel: a 256 by 128 image takes 131072 bytes.
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  Debug_PutS32(b, texture);
  Debug_PutS32(b, surface);
  U32(b, static_cast<uint32_t>(w));
  U32(b, static_cast<uint32_t>(h));
  U32(b, static_cast<uint32_t>(bytes));
  b->WriteBytes(pixels.get(), 1, static_cast<int64_t>(bytes));
  return true;
}

// The debugger's own instance: at (0, 0), id 0, object 0, in no room.
CInstance* g_debugger_instance = nullptr;
CScriptObject* DebuggerInstance() {
  // Created on first request and then reused, so repeated calls return the same object and
  // variables set on it are kept.
  if (g_debugger_instance == nullptr) g_debugger_instance = new CInstance(0.0f, 0.0f, 0, 0, false);
  return g_debugger_instance;
}

// The phy_* fields in record order, and whether each goes as u32.
struct PhysicsField {
  const char* name;
  bool integer;
};
// The order here is the order in the record. The 18 entries take one 32-bit field each, 72 bytes
// in all, so a new or moved entry shifts the rest of the instance record.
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

// Reads the values through the getters of the built-in variables instead of from the body. A
// missing body, variable or getter, or a getter that fails, leaves v at 0, and the field is still
// written.
void Engine_WriteInstancePhysics(IBuffer* b, CInstance* inst) {
  const bool body = inst != nullptr && inst->m_pPhysicsObject != nullptr;
  for (const PhysicsField& f : kPhysicsFields) {
    double v = 0.0;
    if (body) {
      const int32_t id = Variable_BuiltIn_Find(f.name);
      if (id >= 0 && id < Variable_BuiltIn_Count() && vm::g_builtin_variables.rows[id].getter != nullptr) {
        RValue r;
        RValue_SetReal(&r, 0.0);
        // Keeps errors raised by a getter quiet while the record is being built.
        ErrorSuppressScope quiet;
        if (vm::g_builtin_variables.rows[id].getter(inst, VARIABLE_NO_INDEX, &r)) v = RValue_ToReal(&r);
        RValue_Free(&r);
      }
    }
    if (f.integer) {
      // Goes through a signed 64-bit integer because converting a negative double straight to
      // unsigned is undefined; -1.0 becomes 0xFFFFFFFF.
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

namespace {
void ShowGameWindow() {
  pal::WindowSystem* system = GameWindow_State().system;
  if (system != nullptr) system->Show();
}
}  // namespace

// The functions in the unnamed namespace are reached from outside through this table, so a new one
// needs an assignment here before the hand-over at the end.
void Engine_InstallDebuggerHooks() {
  DebuggerHostHooks hooks;
  hooks.process_messages = ProcessMessages;
  hooks.quit_messages = QuitMessages;
  hooks.raise_window = Engine_RaiseGameWindow;
  hooks.show_window = ShowGameWindow;
  hooks.left_button_held = LeftButtonHeld;
  hooks.instance_at_mouse = InstanceAtMouse;
  hooks.fps_real = FpsReal;
  hooks.fps = Fps;
  hooks.instance_id = InstanceId;
  hooks.write_instance = WriteInstance;
  hooks.write_instance_list = WriteInstanceList;
  hooks.restart = Restart;
  hooks.write_objects = WriteObjects;
  hooks.write_room_code = WriteRoomCode;
  hooks.write_timelines = WriteTimelines;
  hooks.write_render_state = WriteRenderState;
  hooks.write_textures = WriteTextures;
  hooks.write_surface_image = WriteSurfaceImage;
  hooks.debugger_instance = DebuggerInstance;
  Debug_SetHostHooks(hooks);
}
