// The room built-ins: queries and settings of room assets, their views and
// cameras, run-time rooms (added, duplicated, assigned) and the instance
// records a room starts with. They work on the assets of the room table,
// never on the running room.
#include <string>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "world/query_results.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

int32_t RoomIndex(const RValue* args, int32_t arg, AssetArgForm form = AssetArgForm::kFull) {
  return AssetArg_Read(args, arg, kAssetRoom, form);
}

// The room of argument 0 for a setter: null (nothing to do) after a report,
// for a missing room, or without the arguments the setter reads.
CRoom* SetterRoom(int32_t argc, const RValue* args, int32_t needed) {
  if (!Builtin_HasArgs(argc, args, needed)) return nullptr;
  const int32_t index = RoomIndex(args, 0);
  return index >= 0 ? Room_Get(index) : nullptr;
}

// As SetterRoom, but the index of the room (-1 for none): a setter reads its
// numbers before it takes the room (RoomAfterNumbers).
int32_t SetterIndex(int32_t argc, const RValue* args, int32_t needed) {
  if (!Builtin_HasArgs(argc, args, needed)) return -1;
  const int32_t index = RoomIndex(args, 0);
  return index >= 0 && Room_Get(index) != nullptr ? index : -1;
}

// Whether reading the arguments [first, last] as numbers ran a struct's
// valueOf that threw to a handler outside (the built-in then stops).
bool NumbersThrew(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (Query_NumberMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

// The room of that index once the numbers [first, last] were read: a
// struct's valueOf among them may have replaced it (room_assign frees the
// room it replaces) or thrown to a handler outside (then null).
CRoom* RoomAfterNumbers(int32_t index, const RValue* args, int32_t first, int32_t last) {
  if (index < 0 || NumbersThrew(args, first, last)) return nullptr;
  return Room_Get(index);
}

// The view record of (room, view) once both are read; null when either is
// missing.
CView* ViewOf(int32_t room_index, int32_t view) {
  CRoom* room = room_index >= 0 ? Room_Get(room_index) : nullptr;
  if (room == nullptr || static_cast<uint32_t>(view) >= static_cast<uint32_t>(kRoomViewSlots)) return nullptr;
  return &room->m_views[view];
}

}  // namespace

void F_RoomExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 1 || args == nullptr) return;
  RValue_SetReal(result, Room_Exists(RoomIndex(args, 0, AssetArgForm::kQuiet)) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetString(result, Room_GetName(RoomIndex(args, 0, AssetArgForm::kType)));
}

void F_RoomSetWidth(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t index = SetterIndex(argc, args, 2);
  if (index < 0) return;
  const int32_t width = ZZGetInt32(args, 1);
  if (CRoom* room = RoomAfterNumbers(index, args, 1, 1)) room->m_width = width;
}

void F_RoomSetHeight(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t index = SetterIndex(argc, args, 2);
  if (index < 0) return;
  const int32_t height = ZZGetInt32(args, 1);
  if (CRoom* room = RoomAfterNumbers(index, args, 1, 1)) room->m_height = height;
}

void F_RoomSetPersistent(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CRoom* room = SetterRoom(argc, args, 2)) room->m_persistent = ZZGetBool(args, 1);
}

void F_RoomSetBackgroundColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t index = SetterIndex(argc, args, 3);
  if (index < 0) return;
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 1));
  const bool show = ZZGetBool(args, 2);
  CRoom* room = RoomAfterNumbers(index, args, 1, 1);
  if (room == nullptr) return;
  room->m_colour = colour;
  room->m_showColour = show;
}

void F_RoomSetViewEnabled(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CRoom* room = SetterRoom(argc, args, 2)) room->m_enableViews = ZZGetBool(args, 1);
}

void F_RoomSetViewport(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  const int32_t index = RoomIndex(args, 0);
  const int32_t view_number = ZZGetInt32(args, 1);
  if (ViewOf(index, view_number) == nullptr) return;
  const bool visible = ZZGetBool(args, 2);
  const int32_t xport = ZZGetInt32(args, 3);
  const int32_t yport = ZZGetInt32(args, 4);
  const int32_t wport = ZZGetInt32(args, 5);
  const int32_t hport = ZZGetInt32(args, 6);
  // The view again: a struct's valueOf among the numbers may have replaced
  // the room or thrown to a handler outside.
  CView* view = NumbersThrew(args, 1, 6) ? nullptr : ViewOf(index, view_number);
  if (view == nullptr) return;
  view->visible = visible;
  view->xport = xport;
  view->yport = yport;
  view->wport = wport;
  view->hport = hport;
}

void F_RoomGetViewport(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = RoomIndex(args, 0);
  const CView* view = ViewOf(index, ZZGetInt32(args, 1));
  if (view == nullptr) {
    Array_CreateReals(result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
    return;
  }
  Array_CreateReals(result, 5, view->visible ? 1.0 : 0.0, static_cast<double>(view->xport),
                    static_cast<double>(view->yport), static_cast<double>(view->wport),
                    static_cast<double>(view->hport));
}

void F_RoomGetCamera(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = RoomIndex(args, 0);
  if (const CView* view = ViewOf(index, ZZGetInt32(args, 1))) RValue_SetReal(result, view->camera_id);
}

void F_RoomSetCamera(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const int32_t index = RoomIndex(args, 0);
  const int32_t view_number = ZZGetInt32(args, 1);
  const int32_t camera = ZZGetInt32(args, 2);
  if (NumbersThrew(args, 1, 2)) return;
  if (CView* view = ViewOf(index, view_number)) view->camera_id = camera;
}

void F_RoomAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Room_Add());
}

void F_RoomDuplicate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = RoomIndex(args, 0);
  if (index < 0) return;
  const int32_t copy = Room_Duplicate(index);
  if (copy < 0) return;
  // The copy's cameras outlive the current room's end.
  const CRoom* room = Room_Get(copy);
  for (const CView& view : room->m_views) {
    if (view.camera_id == -1) continue;
    if (CCamera* camera = g_CameraManager.GetCamera(view.camera_id)) camera->room_owned = 0;
  }
  RValue_SetReal(result, copy);
}

void F_RoomAssign(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t dest = RoomIndex(args, 0);
  const int32_t source = RoomIndex(args, 1);
  if (dest < 0 || !Room_Exists(dest) || !Room_Exists(source)) {
    Error_Raise("Error assigning a room.");
    return;
  }
  if (dest == source) {
    // The new room takes the slot first and is then filled from the slot's
    // room, itself: an empty room. The slot keeps its name.
    const std::string name = Room_GetName(dest);
    Room_SetSlot(dest, new CRoom(), name.c_str());
    return;
  }
  // The destination gets its own copy of the source's records; the room it
  // replaces is freed.
  Room_Assign(dest, source);
}

void F_RoomInstanceAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetRef(result, kInstanceRefTag, -1);
  if (!Builtin_HasArgs(argc, args, 4)) return;
  const int32_t index = RoomIndex(args, 0);
  if (index < 0 || Room_Get(index) == nullptr) return;
  const int32_t object = ZZGetInt32(args, 3);
  const float y = ZZGetFloat(args, 2);
  const float x = ZZGetFloat(args, 1);
  CRoom* room = RoomAfterNumbers(index, args, 1, 3);
  if (room == nullptr) return;
  RValue_SetRef(result, kInstanceRefTag, Room_AddInstanceRecord(room, x, y, object));
}

void F_RoomInstanceClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CRoom* room = SetterRoom(argc, args, 1)) Room_ClearInstanceRecords(room);
}
