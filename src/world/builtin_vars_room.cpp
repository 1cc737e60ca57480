// Engine-wide rows of the running room's legacy settings: its background
// colour, its eight background slots and its eight views (background_color
// .. view_camera).
//
// A row that names a slot takes the access's array index: 0 to 7 (as an
// unsigned number) address that slot, any other index, a negative one and
// none at all included, slot 0. Without a running room every getter reads -1
// (background_width, background_height and view_camera 0) and the setters
// store nothing; the view rectangle, port and angle setters still raise the
// renderer's view-changed flag then. Every routine returns true.
#include <cstdint>

#include "gfx/render_front.h"
#include "gfx/views.h"
#include "sprite/background.h"
#include "value/arg_getters.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "world/builtin_vars_game.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using builtin_vars::FlagAboveHalfOf;
using builtin_vars::FloatOf;
using builtin_vars::RoundedOf;
using builtin_vars::SetFlag;
using builtin_vars::SetNumber;

// Fields can hold -1 too: a script that stored -1 in background_x reads the same value as one
// running without a room.
constexpr double kNoRoom = -1.0;

// The cast folds both range tests into one comparison: -1 becomes 4294967295, fails i < 8 and
// yields slot 0, as does 8, while 7 stays 7. The result is a valid subscript as long as slots is
// not zero and does not exceed the array's length.
inline uint32_t SlotOf(int32_t array_index, uint32_t slots) {
  const uint32_t i = static_cast<uint32_t>(array_index);
  return i < slots ? i : 0u;
}
// Dereferences the room unchecked, so callers test Run_Room first. The reference points into the
// room itself and is used within the calling statement, never kept.
inline CBackGround& BackgroundSlot(CRoom* room, int32_t array_index) {
  return room->m_backgrounds[SlotOf(array_index, kRoomBackgroundSlots)];
}
// Has the same precondition as BackgroundSlot, but is bounded by the view count, so the two arrays
// may differ in length.
inline CView& ViewSlot(CRoom* room, int32_t array_index) {
  return room->m_views[SlotOf(array_index, kRoomViewSlots)];
}

// ---- The room's own colour settings -------------------------------------------

bool GetBackgroundColour(CInstance*, int32_t, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    SetNumber(result, static_cast<double>(Run_Room->m_colour));
  }
  return true;
}
bool SetBackgroundColour(CInstance*, int32_t, RValue* value) {
  // The conversion sits inside the guard, so without a room the value is not even read. The cast
  // makes the colour unsigned: a rounded -1 becomes 4294967295.
  if (Run_Room != nullptr)
    Run_Room->m_colour = static_cast<uint32_t>(RoundedOf(value));
  return true;
}

bool GetBackgroundShowColour(CInstance*, int32_t, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    // A live reading goes through SetFlag and the no-room one through SetNumber, so -1 stays
    // distinct from both flag states.
    SetFlag(result, Run_Room->m_showColour);
  }
  return true;
}
bool SetBackgroundShowColour(CInstance*, int32_t, RValue* value) {
  if (Run_Room != nullptr) Run_Room->m_showColour = FlagAboveHalfOf(value);
  return true;
}

// ---- Background slots ---------------------------------------------------------

template <bool CBackGround::*Field>
bool GetBackgroundFlag(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    SetFlag(result, BackgroundSlot(Run_Room, array_index).*Field);
  }
  return true;
}
// The member pointer is a template argument, so each flag row gets its own plain function with the
// signature the variable table takes, and the slot and room handling is written once.
template <bool CBackGround::*Field>
bool SetBackgroundFlag(CInstance*, int32_t array_index, RValue* value) {
  // An index out of range still writes: background_visible[9] changes slot 0 instead of being
  // ignored.
  if (Run_Room != nullptr)
    BackgroundSlot(Run_Room, array_index).*Field = FlagAboveHalfOf(value);
  return true;
}

template <float CBackGround::*Field>
bool GetBackgroundFloat(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    // Widening adds no precision back: 0.1 stored through the setter reads as roughly
    // 0.10000000149, so an exact comparison with the script's own number can fail.
    SetNumber(result, static_cast<double>(BackgroundSlot(Run_Room, array_index).*Field));
  }
  return true;
}
template <float CBackGround::*Field>
bool SetBackgroundFloat(CInstance*, int32_t array_index, RValue* value) {
  if (Run_Room != nullptr)
    BackgroundSlot(Run_Room, array_index).*Field = FloatOf(value);
  return true;
}

template <int32_t CBackGround::*Field>
bool GetBackgroundInt(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    // A double holds every int32_t exactly, so an integer field reads back as the very number that
    // was stored.
    SetNumber(result, static_cast<double>(BackgroundSlot(Run_Room, array_index).*Field));
  }
  return true;
}
// Only rounds and stores. A background_index that names no asset is accepted here, and it is
// GetBackgroundSize that has to cope with it later.
template <int32_t CBackGround::*Field>
bool SetBackgroundInt(CInstance*, int32_t array_index, RValue* value) {
  if (Run_Room != nullptr)
    BackgroundSlot(Run_Room, array_index).*Field = RoundedOf(value);
  return true;
}

// The width or height of the background asset that slot i names; 0 for a
// negative index, one past the table or an empty entry, and without a room.
template <int32_t CBackground::*Size>
bool GetBackgroundSize(CInstance*, int32_t array_index, RValue* result) {
  // Starting from 0 lets the missing room and the missing asset share the single store at the end.
  double size = 0.0;
  if (Run_Room != nullptr) {
    // Two types differ only in one capital: CBackGround is the room's slot, CBackground the asset
    // its index leads to. The lookup is repeated on each read, so a new background_index shows in
    // the width and height at once.
    const CBackground* background =
        Background_Get(BackgroundSlot(Run_Room, array_index).index);
    if (background != nullptr) size = static_cast<double>(background->*Size);
  }
  SetNumber(result, size);
  return true;
}

// ---- Views ----------------------------------------------------------------------

bool GetViewEnabled(CInstance*, int32_t, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    // The switch belongs to the room, not to a view, so the array index is ignored here and in the
    // setter.
    SetFlag(result, Run_Room->m_enableViews);
  }
  return true;
}
bool SetViewEnabled(CInstance*, int32_t, RValue* value) {
  if (Run_Room != nullptr) Run_Room->m_enableViews = FlagAboveHalfOf(value);
  return true;
}

bool GetViewCurrent(CInstance*, int32_t, RValue* result) {
  // The number comes from the renderer's global, not from the room; Run_Room only decides whether
  // it is reported.
  SetNumber(result, Run_Room != nullptr ? static_cast<double>(Render_CurrentView) : kNoRoom);
  return true;
}

bool GetViewVisible(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    SetFlag(result, ViewSlot(Run_Room, array_index).visible);
  }
  return true;
}
bool SetViewVisible(CInstance*, int32_t array_index, RValue* value) {
  // Unlike the rectangle, port and angle setters, this one leaves Render_ViewChanged alone.
  if (Run_Room != nullptr)
    ViewSlot(Run_Room, array_index).visible = FlagAboveHalfOf(value);
  return true;
}

// The view rectangle and the angle; a store raises the view-changed flag,
// with or without a room.
template <float CView::*Field>
bool GetViewFloat(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    SetNumber(result, kNoRoom);
  } else {
    SetNumber(result, static_cast<double>(ViewSlot(Run_Room, array_index).*Field));
  }
  return true;
}
template <float CView::*Field>
bool SetViewFloat(CInstance*, int32_t array_index, RValue* value) {
  if (Run_Room != nullptr) ViewSlot(Run_Room, array_index).*Field = FloatOf(value);
  // The old and new values are not compared, so storing the value a field already holds raises the
  // flag as well. The field is written first, so the flag never goes up ahead of the new value.
  Render_ViewChanged = true;
  return true;
}

// Ports, borders, follow speeds, the followed object and the camera: rounded
// numbers; only the ports raise the view-changed flag.
template <int32_t CView::*Field, int kNoRoomReading>
bool GetViewInt(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    // The reading is a template argument because the rows differ: view_camera passes 0, the others
    // -1.
    SetNumber(result, static_cast<double>(kNoRoomReading));
  } else {
    SetNumber(result, static_cast<double>(ViewSlot(Run_Room, array_index).*Field));
  }
  return true;
}
template <int32_t CView::*Field, bool kRaisesViewChanged>
bool SetViewInt(CInstance*, int32_t array_index, RValue* value) {
  if (Run_Room != nullptr) ViewSlot(Run_Room, array_index).*Field = RoundedOf(value);
  // Fixed per row at registration: true for xport, yport, wport and hport, false for the rest. A
  // new row has to choose it deliberately.
  if (kRaisesViewChanged) Render_ViewChanged = true;
  return true;
}

// view_surface_id: a surface ref of the view's surface id. A store takes a
// surface ref's index; a ref of another tag reports the argument-type error
// and stores -1; any other value is read as an integer. Without a room it
// reads -1 and stores nothing.
bool GetViewSurfaceId(CInstance*, int32_t array_index, RValue* result) {
  if (Run_Room == nullptr) {
    // This is a plain number, not a surface ref, so the kind of the result also depends on whether
    // a room is running.
    SetNumber(result, kNoRoom);
  } else {
    RValue_SetRef(result, kRefTagSurface,
                  ViewSlot(Run_Room, array_index).surface_id);
  }
  return true;
}
bool SetViewSurfaceId(CInstance*, int32_t array_index, RValue* value) {
  // Leaving before ZZGetRef means a ref of the wrong tag raises no error while no room is running.
  if (Run_Room == nullptr) return true;
  // The value is handed over as an argument list of one, hence position 0.
  const int64_t ref = ZZGetRef(value, 0, kRefTagSurface, false);
  // The casts keep the low 32 bits and then read them as signed: -1 passes through 4294967295 and
  // comes out as -1 again, while 4294967301 would be stored as 5.
  ViewSlot(Run_Room, array_index).surface_id =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  return true;
}

// Both functions are template arguments, which lets a row spell out its instantiations and pass
// only the name. Nothing checks that the two use the same field, so a mismatched pair compiles and
// must be caught by eye.
template <auto Getter, auto Setter>
void Add(const char* name) {
  Variable_BuiltIn_Add(name, Getter, Setter);
}

}  // namespace

// Binds each script name to its getter and setter. The functions look up Run_Room on every access
// and capture no room here, so the rows stay valid when the running room changes.
void BuiltinVars_RegisterRoomViews() {
  Variable_BuiltIn_Add("background_color", GetBackgroundColour, SetBackgroundColour);
  Variable_BuiltIn_Add("background_showcolor", GetBackgroundShowColour, SetBackgroundShowColour);
  // The second spelling shares the functions of the first, so a write through either name is seen
  // through both.
  Variable_BuiltIn_Add("background_colour", GetBackgroundColour, SetBackgroundColour);
  Variable_BuiltIn_Add("background_showcolour", GetBackgroundShowColour, SetBackgroundShowColour);
  Add<GetBackgroundFlag<&CBackGround::visible>, SetBackgroundFlag<&CBackGround::visible>>(
      "background_visible");
  Add<GetBackgroundFlag<&CBackGround::foreground>, SetBackgroundFlag<&CBackGround::foreground>>(
      "background_foreground");
  Add<GetBackgroundInt<&CBackGround::index>, SetBackgroundInt<&CBackGround::index>>(
      "background_index");
  Add<GetBackgroundFloat<&CBackGround::x>, SetBackgroundFloat<&CBackGround::x>>("background_x");
  Add<GetBackgroundFloat<&CBackGround::y>, SetBackgroundFloat<&CBackGround::y>>("background_y");
  // No setter is registered, since the size belongs to the asset; a script changes it by storing
  // another background_index.
  Variable_BuiltIn_Add("background_width", GetBackgroundSize<&CBackground::width>, nullptr);
  Variable_BuiltIn_Add("background_height", GetBackgroundSize<&CBackground::height>, nullptr);
  Add<GetBackgroundFlag<&CBackGround::htiled>, SetBackgroundFlag<&CBackGround::htiled>>(
      "background_htiled");
  Add<GetBackgroundFlag<&CBackGround::vtiled>, SetBackgroundFlag<&CBackGround::vtiled>>(
      "background_vtiled");
  Add<GetBackgroundFloat<&CBackGround::xscale>, SetBackgroundFloat<&CBackGround::xscale>>(
      "background_xscale");
  Add<GetBackgroundFloat<&CBackGround::yscale>, SetBackgroundFloat<&CBackGround::yscale>>(
      "background_yscale");
  Add<GetBackgroundFloat<&CBackGround::hspeed>, SetBackgroundFloat<&CBackGround::hspeed>>(
      "background_hspeed");
  Add<GetBackgroundFloat<&CBackGround::vspeed>, SetBackgroundFloat<&CBackGround::vspeed>>(
      "background_vspeed");
  Add<GetBackgroundInt<&CBackGround::blend>, SetBackgroundInt<&CBackGround::blend>>(
      "background_blend");
  Add<GetBackgroundFloat<&CBackGround::alpha>, SetBackgroundFloat<&CBackGround::alpha>>(
      "background_alpha");

  Variable_BuiltIn_Add("view_enabled", GetViewEnabled, SetViewEnabled);
  Variable_BuiltIn_Add("view_current", GetViewCurrent, nullptr);
  Variable_BuiltIn_Add("view_visible", GetViewVisible, SetViewVisible);
  // The rectangle is kept in floats, so view_xview holds 10.25 as it is, whereas view_xport below
  // would store 10.
  Add<GetViewFloat<&CView::xview>, SetViewFloat<&CView::xview>>("view_xview");
  Add<GetViewFloat<&CView::yview>, SetViewFloat<&CView::yview>>("view_yview");
  Add<GetViewFloat<&CView::wview>, SetViewFloat<&CView::wview>>("view_wview");
  Add<GetViewFloat<&CView::hview>, SetViewFloat<&CView::hview>>("view_hview");
  Add<GetViewInt<&CView::xport, -1>, SetViewInt<&CView::xport, true>>("view_xport");
  Add<GetViewInt<&CView::yport, -1>, SetViewInt<&CView::yport, true>>("view_yport");
  Add<GetViewInt<&CView::wport, -1>, SetViewInt<&CView::wport, true>>("view_wport");
  Add<GetViewInt<&CView::hport, -1>, SetViewInt<&CView::hport, true>>("view_hport");
  Add<GetViewFloat<&CView::angle>, SetViewFloat<&CView::angle>>("view_angle");
  Add<GetViewInt<&CView::hborder, -1>, SetViewInt<&CView::hborder, false>>("view_hborder");
  Add<GetViewInt<&CView::vborder, -1>, SetViewInt<&CView::vborder, false>>("view_vborder");
  // These speeds are integers, unlike the float background_hspeed and background_vspeed: storing
  // 1.25 here leaves 1.
  Add<GetViewInt<&CView::hspeed, -1>, SetViewInt<&CView::hspeed, false>>("view_hspeed");
  Add<GetViewInt<&CView::vspeed, -1>, SetViewInt<&CView::vspeed, false>>("view_vspeed");
  // The script name differs from the member, object_index. It is read and stored as a bare number,
  // with no ref and no check that such an object exists.
  Add<GetViewInt<&CView::object_index, -1>, SetViewInt<&CView::object_index, false>>("view_object");
  Variable_BuiltIn_Add("view_surface_id", GetViewSurfaceId, SetViewSurfaceId);
  Add<GetViewInt<&CView::camera_id, 0>, SetViewInt<&CView::camera_id, false>>("view_camera");
}
