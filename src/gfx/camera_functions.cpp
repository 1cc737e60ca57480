// The camera and view built-ins and their registrar (48 rows, in
// registration order).
//
// Camera handlers start from the result -1, check their argument count
// (raising the built-in's own message) and treat an unknown camera as
// nothing to do. View handlers act on the running room's 8 views: an index
// outside 0..7 means view 0; they check no count and raise nothing.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "gfx/array_numbers.h"
#include "gfx/camera_manager.h"
#include "gfx/view_area.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "gfx/view_world.h"

namespace {

// Tag that camera_get_view_target puts on a target of 0 or more to return it as a reference.
constexpr uint32_t kRefTagInstance = 0x04000001u;

void SetNumber(RValue* r, double v) { RValue_SetReal(r, v); }

// Demands the exact count. After a false return the handler must leave at once, before it reads
// arguments that may not be there; the result keeps the -1 stored earlier.
bool CountIs(int32_t argc, int32_t wanted, const char* message) {
  if (argc == wanted) return true;
  // The message goes through "%s" so that its text is not itself read as a format.
  Error_Raise("%s", message);
  return false;
}

// The argument is converted before the lookup, so the pointer is fresh even if the conversion ran
// script. Reading further arguments can make it stale, which is why setters keep the id and use
// CameraAfterNumbers. Null means no camera has that id, and callers then return quietly.
CCamera* CameraArg(const RValue* args, int index = 0) {
  return g_CameraManager.GetCamera(ZZGetInt32(args, index));
}

// Whether reading one of the arguments [first, last] as a number may have
// run script code (a struct's valueOf) that threw to a handler outside: the
// built-in then stops.
bool NumbersThrew(const RValue* args, int32_t first, int32_t last) {
  // Call this after the whole range has been read. One argument that may have run script is enough
  // to ask about a pending throw, and that single answer covers the range; with none, or with an
  // empty range, nothing was thrown by the reads.
  for (int32_t i = first; i <= last; ++i) {
    if (DS_TextMayHaveRunCode(&args[i])) return Exception_HandlerFound();
  }
  return false;
}

// The camera of that id again after the arguments [first, last] were read as
// numbers: a struct's valueOf among them is script code, which may have
// destroyed the camera found before or thrown to a handler outside (then null).
CCamera* CameraAfterNumbers(CCamera* c, int32_t id, const RValue* args, int32_t first, int32_t last) {
  // With plain arguments the pointer passed in is still good and is returned without a second
  // lookup. Otherwise c must not be touched, as it may point to a destroyed camera, so the caller
  // has to save the id before it reads the numbers.
  for (int32_t i = first; i <= last; ++i) {
    if (!DS_TextMayHaveRunCode(&args[i])) continue;
    if (Exception_HandlerFound()) return nullptr;
    return g_CameraManager.GetCamera(id);
  }
  return c;
}

// A camera handler of one camera argument: result -1, the count checked.
CCamera* OneCamera(RValue* result, int32_t argc, RValue* args, const char* message) {
  // Null stands for both a wrong count, which has raised its message, and an unknown camera, which
  // raises nothing. In both cases the result is already -1, so the caller can simply return.
  SetNumber(result, -1);
  if (!CountIs(argc, 1, message)) return nullptr;
  return CameraArg(args);
}

void NewMatrixArray(RValue* result, const float* m) {
  RefArray* a = Array_Create();
  // If the array cannot be made or sized, the result keeps what the caller stored, which is -1 for
  // both matrix getters.
  if (a == nullptr || !Array_Resize(a, 16)) return;
  for (int32_t i = 0; i < 16; ++i) RValue_SetReal(Array_ElementAt(a, i), m[i]);
  RValue_SetArray(result, a);
}

// The 16 numbers of a matrix argument; raises the built-in's messages.
bool MatrixArg(const RValue* arg, const char* name, Matrix* out) {
  // The kind is masked before the comparison, so flag bits outside KIND_MASK do not make an array
  // look like something else. The null test covers a value of array kind that holds no array.
  if ((arg->kind & KIND_MASK) != VALUE_ARRAY || arg->pRefArray == nullptr) {
    Error_Raise("%s() - array invalid (has it been created properly?)", name);
    return false;
  }
  RefArray* a = arg->pRefArray;
  // The length must be exactly 16; a longer array is refused too, not cut short.
  if (Array_Length(a) != 16) {
    Error_Raise("%s() - must be 16 entries in array", name);
    return false;
  }
  // A struct element's valueOf may resize the array (what went reads as 0)
  // or throw to a handler outside (the matrix is refused).
  return Gfx_ForEachArrayNumber(a, 16, [out](int32_t i, const RValue* e) { out->m[i] = ZZGetFloat(e, 0); });
}

// ---- Camera table ----------------------------------------------------------------

void F_CameraCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  SetNumber(result, -1);
  if (!CountIs(argc, 0, "camera_create() - doesn't take any arguments")) return;
  // The new camera's id replaces the -1, and scripts pass that id to the other camera built-ins.
  SetNumber(result, g_CameraManager.CreateCamera()->id);
}

void F_CameraCreateView(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, -1);
  // This handler accepts a range of counts, so it does not use CountIs. Four numbers are required,
  // six more are optional, and anything past the tenth argument is ignored.
  if (argc < 4) {
    Error_Raise("camera_create_view() - must have at least 4 arguments");
    return;
  }
  // Every number is read before the camera is made: a struct's valueOf may
  // destroy cameras or throw to a handler outside (then no camera is made).
  auto opt = [&](int32_t i, float fallback) { return argc > i ? ZZGetFloat(args, i) : fallback; };
  // Each read is a statement of its own, which fixes the order in which any valueOf code runs:
  // left to right, as the arguments were passed.
  const float view_x = ZZGetFloat(args, 0);
  const float view_y = ZZGetFloat(args, 1);
  const float view_width = ZZGetFloat(args, 2);
  const float view_height = ZZGetFloat(args, 3);
  const float angle = opt(4, 0.0f);
  // Left out arguments mean angle 0, target -1, speeds -1 and borders 0.
  const int32_t target = argc > 5 ? ZZGetInt32(args, 5) : -1;
  const float speed_x = opt(6, -1.0f);
  const float speed_y = opt(7, -1.0f);
  const float border_x = opt(8, 0.0f);
  const float border_y = opt(9, 0.0f);
  // The range covers just the arguments that were read: 4 arguments check 0 to 3, and 12 arguments
  // check 0 to 9.
  if (NumbersThrew(args, 0, std::min(argc, 10) - 1)) return;
  CCamera* c = g_CameraManager.CreateCamera();
  c->view_x = view_x;
  c->view_y = view_y;
  c->view_width = view_width;
  c->view_height = view_height;
  c->angle = angle;
  c->target = target;
  c->speed_x = speed_x;
  c->speed_y = speed_y;
  c->border_x = border_x;
  c->border_y = border_y;
  // The rebuild comes after the last field is set, so that it works from the complete view block
  // and not from a half-filled one.
  c->RebuildFromView();
  SetNumber(result, c->id);
}

void F_CameraDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, -1);
  if (!CountIs(argc, 1, "camera_destroy() - wrong number of arguments")) return;
  // The result stays -1 whether or not a camera had this id.
  g_CameraManager.DestroyCamera(ZZGetInt32(args, 0));
}

void F_CameraApply(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Success also returns -1, so a script cannot tell from the result whether the camera existed.
  if (CCamera* c = OneCamera(result, argc, args, "camera_apply() - wrong number of arguments")) c->Apply();
}

void F_CameraCopyTransforms(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, -1);
  if (!CountIs(argc, 2, "camera_copy_transforms() - wrong number of arguments")) return;
  // Both ids are read first: a struct's valueOf for the second may destroy
  // the first camera or throw to a handler outside.
  const int32_t to_id = ZZGetInt32(args, 0);
  const int32_t from_id = ZZGetInt32(args, 1);
  // One check after both reads is enough, as neither id has been used for a lookup yet.
  if (NumbersThrew(args, 0, 1)) return;
  CCamera* to = g_CameraManager.GetCamera(to_id);
  // Unlike most camera handlers, this one raises an error for an unknown camera. The destination
  // is tested first, so when both are unknown the message names the camera to copy to.
  if (to == nullptr) {
    Error_Raise("camera_copy_transforms() - camera to copy to doesn't exist");
    return;
  }
  CCamera* from = g_CameraManager.GetCamera(from_id);
  if (from == nullptr) {
    Error_Raise("camera_copy_transforms() - camera to copy from doesn't exist");
    return;
  }
  // Comparing pointers is enough here: both lookups came after the last script code could run.
  if (to == from) {
    Error_Raise("camera_copy_transforms() - source and destination cameras are the same");
    return;
  }
  // The target and the three scripts are not part of the copy; the destination keeps its own.
  to->view_x = from->view_x;
  to->view_y = from->view_y;
  to->view_width = from->view_width;
  to->view_height = from->view_height;
  to->speed_x = from->speed_x;
  to->speed_y = from->speed_y;
  to->border_x = from->border_x;
  to->border_y = from->border_y;
  to->angle = from->angle;
  to->SetViewMat(from->view);
  to->SetProjMat(from->projection);
}

void F_CameraGetActive(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const CCamera* c = g_CameraManager.GetActiveCamera();
  // With no active camera the answer is -1.
  SetNumber(result, c != nullptr ? c->id : -1);
}

void F_CameraGetDefault(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The stored id is looked up instead of being returned directly, so a default camera that no
  // longer exists reads as -1.
  const CCamera* c = g_CameraManager.GetCamera(Camera_DefaultID);
  SetNumber(result, c != nullptr ? c->id : -1);
}

void F_CameraSetDefault(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Without an argument there is nothing to read. This handler does not write the result at all
  // and ignores extra arguments.
  if (argc < 1) return;
  const int32_t id = ZZGetInt32(args, 0);
  // An unknown id is ignored and the previous default stays in force.
  if (g_CameraManager.GetCamera(id) != nullptr) Camera_DefaultID = id;
}

// ---- Matrices --------------------------------------------------------------------

template <bool kView>
void SetMatrix(RValue* result, int32_t argc, RValue* args) {
  // This name is the prefix of the messages MatrixArg raises. The count messages are written out
  // whole because CountIs takes finished text.
  const char* name = kView ? "camera_set_view_mat" : "camera_set_proj_mat";
  SetNumber(result, -1);
  if (!CountIs(argc, 2, kView ? "camera_set_view_mat() - wrong number of arguments"
                              : "camera_set_proj_mat() - wrong number of arguments")) {
    return;
  }
  CCamera* c = CameraArg(args);
  if (c == nullptr) return;
  // The id is saved while the camera is known to exist, since reading the array below can run
  // script code.
  const int32_t id = c->id;
  Matrix m;
  // The matrix is read into a local, so a refused array leaves the camera as it was.
  if (!MatrixArg(&args[1], name, &m)) return;
  // The elements' valueOf may have destroyed the camera.
  if ((c = g_CameraManager.GetCamera(id)) == nullptr) return;
  // A pending rebuild from the view block is done before the new matrix goes in. Left pending, it
  // would run at a later read and could replace the matrix just set. It also brings the other
  // matrix, which this call does not set, up to date.
  if (c->IsDirty()) c->RebuildFromView();
  if (kView) {
    c->SetViewMat(m);
  } else {
    c->SetProjMat(m);
  }
}
void F_CameraSetViewMat(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetMatrix<true>(r, argc, args);
}
void F_CameraSetProjMat(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetMatrix<false>(r, argc, args);
}

void F_CameraGetViewMat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CCamera* c = OneCamera(result, argc, args, "camera_get_view_mat() - wrong number of arguments");
  if (c == nullptr) return;
  // Setters such as camera_set_view_pos only mark the camera dirty, so the matrices may lag behind
  // the view block until someone needs them. Without this step the script would get the old
  // matrix.
  if (c->IsDirty()) c->RebuildFromView();
  NewMatrixArray(result, c->view.m);
}

void F_CameraGetProjMat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CCamera* c = OneCamera(result, argc, args, "camera_get_proj_mat() - wrong number of arguments");
  if (c == nullptr) return;
  if (c->IsDirty()) c->RebuildFromView();
  // The projection handed to the back end: its y column flipped.
  float m[16];
  // Elements 1, 5, 9 and 13 change sign, so an m[5] of 2 is returned as -2. The flip is made in a
  // local copy, which leaves the camera's own projection untouched.
  for (int32_t i = 0; i < 16; ++i) m[i] = i % 4 == 1 ? -c->projection.m[i] : c->projection.m[i];
  NewMatrixArray(result, m);
}

// ---- Scripts ---------------------------------------------------------------------

enum class Script { kUpdate, kBegin, kEnd };

template <Script kWhich>
void SetScript(RValue* result, int32_t argc, RValue* args) {
  // The table is indexed by the numeric value of kWhich, so its order must match the enumerators:
  // update, begin, end. GetScript has the same dependency.
  static constexpr const char* kMessages[] = {"camera_set_update_script() - wrong number of arguments",
                                              "camera_set_begin_script() - wrong number of arguments",
                                              "camera_set_end_script() - wrong number of arguments"};
  SetNumber(result, -1);
  if (!CountIs(argc, 2, kMessages[static_cast<int>(kWhich)])) return;
  CCamera* c = CameraArg(args);
  if (c == nullptr) return;
  // kWhich is fixed for each instantiation, so exactly one of these three tests holds. The
  // argument is handed on as a value and is not read as a number here, so the camera found above
  // needs no second lookup.
  if (kWhich == Script::kUpdate) c->SetUpdateScript(&args[1]);
  if (kWhich == Script::kBegin) c->SetBeginScript(&args[1]);
  if (kWhich == Script::kEnd) c->SetEndScript(&args[1]);
}

template <Script kWhich>
void GetScript(RValue* result, int32_t argc, RValue* args) {
  static constexpr const char* kMessages[] = {"camera_get_update_script() - wrong number of arguments",
                                              "camera_get_begin_script() - wrong number of arguments",
                                              "camera_get_end_script() - wrong number of arguments"};
  CCamera* c = OneCamera(result, argc, args, kMessages[static_cast<int>(kWhich)]);
  if (c == nullptr) return;
  // Picks a field by pointer, so the value is copied once, below, whatever kind of script value
  // the field holds.
  const RValue* v = kWhich == Script::kUpdate ? &c->update_script
                    : kWhich == Script::kBegin ? &c->begin_script
                                               : &c->end_script;
  // The copy replaces the -1 that OneCamera stored, so -1 remains only when there was no camera or
  // the count was wrong.
  RValue_Copy(result, v);
}

// The script wrappers give the templates the signature that kRows needs and drop the two object
// parameters, which the handlers do not use.
void F_CameraSetUpdateScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetScript<Script::kUpdate>(r, n, a);
}
void F_CameraSetBeginScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetScript<Script::kBegin>(r, n, a);
}
void F_CameraSetEndScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetScript<Script::kEnd>(r, n, a);
}
void F_CameraGetUpdateScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  GetScript<Script::kUpdate>(r, n, a);
}
void F_CameraGetBeginScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  GetScript<Script::kBegin>(r, n, a);
}
void F_CameraGetEndScript(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  GetScript<Script::kEnd>(r, n, a);
}

// ---- View block ------------------------------------------------------------------

// A setter of two float fields (camera, a, b); `dirty` marks the camera.
template <float CCamera::*kA, float CCamera::*kB, bool kDirty>
void SetPair(RValue* result, int32_t argc, RValue* args, const char* message) {
  SetNumber(result, -1);
  if (!CountIs(argc, 3, message)) return;
  CCamera* c = CameraArg(args);
  if (c == nullptr) return;
  // c may be stale once the numbers are read, so the id is taken from it now.
  const int32_t id = c->id;
  // Both numbers are read before either field is written. If the second one throws, the camera
  // does not end up with a new first value and an old second one.
  const float a = ZZGetFloat(args, 1);
  const float b = ZZGetFloat(args, 2);
  if ((c = CameraAfterNumbers(c, id, args, 1, 2)) == nullptr) return;
  // The fields are chosen at compile time through member pointers: camera_set_view_pos with 10 and
  // 20 writes 10 to view_x and 20 to view_y.
  c->*kA = a;
  c->*kB = b;
  // Position and size ask for the mark, so the next matrix read rebuilds from them. Speed and
  // border do not.
  if (kDirty) c->MarkDirty();
}

void F_CameraSetViewPos(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetPair<&CCamera::view_x, &CCamera::view_y, true>(r, n, a, "camera_set_view_pos() - wrong number of arguments");
}
void F_CameraSetViewSize(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetPair<&CCamera::view_width, &CCamera::view_height, true>(r, n, a,
                                                             "camera_set_view_size() - wrong number of arguments");
}
void F_CameraSetViewSpeed(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  // The false here means that changing the speed leaves the current matrices in place, including
  // any set directly by a script.
  SetPair<&CCamera::speed_x, &CCamera::speed_y, false>(r, n, a,
                                                       "camera_set_view_speed() - wrong number of arguments");
}
void F_CameraSetViewBorder(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  SetPair<&CCamera::border_x, &CCamera::border_y, false>(r, n, a,
                                                         "camera_set_view_border() - wrong number of arguments");
}

void F_CameraSetViewAngle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, -1);
  if (!CountIs(argc, 2, "camera_set_view_angle() - wrong number of arguments")) return;
  CCamera* c = CameraArg(args);
  if (c == nullptr) return;
  const int32_t id = c->id;
  const float angle = ZZGetFloat(args, 1);
  // Follows the same pattern as SetPair, for one number: id saved, number read, camera looked up
  // again if script may have run.
  if ((c = CameraAfterNumbers(c, id, args, 1, 1)) == nullptr) return;
  c->angle = angle;
  // The angle belongs to the view block that RebuildFromView works from, so the matrices have to
  // be redone.
  c->MarkDirty();
}

void F_CameraSetViewTarget(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, -1);
  if (!CountIs(argc, 2, "camera_set_view_target() - wrong number of arguments")) return;
  CCamera* c = CameraArg(args);
  if (c == nullptr) return;
  const int32_t id = c->id;
  const int32_t target = ZZGetInt32(args, 1);
  // The target is stored without marking the camera dirty, so the matrices are not rebuilt because
  // of it.
  if ((c = CameraAfterNumbers(c, id, args, 1, 1)) != nullptr) c->target = target;
}

template <float CCamera::*kField>
void GetField(RValue* result, int32_t argc, RValue* args, const char* message) {
  // A field may hold -1 itself, as the speeds do by default in camera_create_view, so a result of
  // -1 does not prove that the camera is missing.
  if (const CCamera* c = OneCamera(result, argc, args, message)) SetNumber(result, c->*kField);
}

// Both the field and the message are template arguments, so each instantiation is a plain function
// that fits a row of kRows without a hand-written wrapper.
template <float CCamera::*kField, const char* kMessage>
void F_CameraGetFloat(RValue* r, CScriptObject*, CScriptObject*, int32_t n, RValue* a) {
  GetField<kField>(r, n, a, kMessage);
}
// The messages are named arrays because a string literal cannot be used directly as a template
// argument. Each must be paired with its own field in kRows; the compiler does not notice a
// mismatch.
constexpr char kGetViewX[] = "camera_get_view_x() - wrong number of arguments";
constexpr char kGetViewY[] = "camera_get_view_y() - wrong number of arguments";
constexpr char kGetViewWidth[] = "camera_get_view_width() - wrong number of arguments";
constexpr char kGetViewHeight[] = "camera_get_view_height() - wrong number of arguments";
constexpr char kGetViewSpeedX[] = "camera_get_view_speed_x() - wrong number of arguments";
constexpr char kGetViewSpeedY[] = "camera_get_view_speed_y() - wrong number of arguments";
constexpr char kGetViewBorderX[] = "camera_get_view_border_x() - wrong number of arguments";
constexpr char kGetViewBorderY[] = "camera_get_view_border_y() - wrong number of arguments";
constexpr char kGetViewAngle[] = "camera_get_view_angle() - wrong number of arguments";

void F_CameraGetViewTarget(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const CCamera* c = OneCamera(result, argc, args, "camera_get_view_target() - wrong number of arguments");
  if (c == nullptr) return;
  // A negative target is returned as a plain number, while 0 and above become an instance
  // reference. A target of -1 therefore looks the same as an unknown camera.
  if (c->target < 0) {
    SetNumber(result, c->target);
  } else {
    RValue_SetRef(result, kRefTagInstance, c->target);
  }
}

// ---- Views -----------------------------------------------------------------------

CView* ViewArg(const RValue* args) {
  const ViewRoom room = View_RunningRoom();
  // Without a running room the index is not even read, so no valueOf code runs. This is the only
  // case that gives null; a bad index still gives a view.
  if (room.views == nullptr) return nullptr;
  const int32_t v = ZZGetInt32(args, 0);
  return &room.views[v >= 0 && v < kRoomViewSlots ? v : 0];
}

// nearbyint follows the current rounding mode. In the default mode halves go to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
double Rounded(const RValue* args, int index) { return std::nearbyint(ZZGetReal(args, index)); }

int32_t RoundedInt(const RValue* args, int index) {
  const double r = Rounded(args, index);
  // Converting a double outside the int32 range is undefined, so such values are clamped first:
  // 3e9 gives 2147483647. The negated test also catches NaN, which fails both comparisons and ends
  // as INT32_MIN.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return r > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(r);
}

// A view setter's view once its index and its number (read by `read`, into
// *value) were read, both before the view is taken: null without a running
// room, or when a struct's valueOf among them threw to a handler outside
// (the setter then sets nothing).
template <class T, class Read>
CView* ViewAfterNumber(const RValue* args, Read read, T* value) {
  // Checked before the arguments are read, so a setter called with no running room runs no script
  // code.
  if (View_RunningRoom().views == nullptr) return nullptr;
  const int32_t v = ZZGetInt32(args, 0);
  *value = read(args);
  // Covers the index and the value together. By now *value may have been written, so callers must
  // go by the returned pointer and not by the value.
  if (NumbersThrew(args, 0, 1)) return nullptr;
  // The room is asked for again because valueOf code may have changed which room runs or what its
  // views pointer is. The result of the first check must not be reused.
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return nullptr;
  return &room.views[v >= 0 && v < kRoomViewSlots ? v : 0];
}

void F_ViewGetVisible(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CView* v = ViewArg(args);
  // Three answers are possible: -1 without a running room, otherwise 1 or 0.
  SetNumber(result, v == nullptr ? -1 : (v->visible ? 1 : 0));
}

// The member pointer picks which port field is returned, so the four getters below share one body
// and the same -1 for no running room.
template <int32_t CView::*kField>
void ViewGetPort(RValue* result, RValue* args) {
  const CView* v = ViewArg(args);
  SetNumber(result, v == nullptr ? -1 : v->*kField);
}
void F_ViewGetXport(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewGetPort<&CView::xport>(r, a); }
void F_ViewGetYport(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewGetPort<&CView::yport>(r, a); }
void F_ViewGetWport(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewGetPort<&CView::wport>(r, a); }
void F_ViewGetHport(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewGetPort<&CView::hport>(r, a); }

void F_ViewGetSurfaceId(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CView* v = ViewArg(args);
  // The result is a surface reference in every case; without a running room it is a reference
  // holding -1, not a plain number.
  RValue_SetRef(result, kRefTagSurface, v != nullptr ? v->surface_id : -1);
}

void F_ViewGetCamera(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CView* v = ViewArg(args);
  // Here the answer without a running room is 0, unlike the -1 of the visibility and port getters.
  SetNumber(result, v != nullptr ? v->camera_id : 0);
}

void F_ViewSetVisible(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  double value = 0;
  // The number is rounded before the comparison, so in the default rounding mode 0.5 becomes 0 and
  // hides the view, while 0.6 becomes 1 and shows it. Negative numbers hide it.
  if (CView* v = ViewAfterNumber(args, [](const RValue* a) { return Rounded(a, 1); }, &value)) v->visible = value > 0.5;
}

template <int32_t CView::*kField>
void ViewSetPort(RValue* args) {
  int32_t value = 0;
  if (CView* v = ViewAfterNumber(args, [](const RValue* a) { return RoundedInt(a, 1); }, &value)) v->*kField = value;
  // The mark is set even when no view was written. A needless one only flags the rectangle as
  // stale, while a missed one would leave it out of step with the new port.
  GR_MarkLocalCullRectStale();
}
void F_ViewSetXport(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewSetPort<&CView::xport>(a); }
void F_ViewSetYport(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewSetPort<&CView::yport>(a); }
void F_ViewSetWport(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewSetPort<&CView::wport>(a); }
void F_ViewSetHport(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* a) { ViewSetPort<&CView::hport>(a); }

void F_ViewSetSurfaceId(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  double d = 0;
  CView* v = ViewAfterNumber(args, [](const RValue* a) { return ZZGetReal(a, 1); }, &d);
  if (v == nullptr) return;
  // The id is truncated, not rounded as in the other view setters: 5.9 gives 5. NaN and values
  // outside the int32 range give -1, and the range test has to come before the cast, which is
  // undefined for them.
  v->surface_id = d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int32_t>(d) : -1;
}

void F_ViewSetCamera(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  int32_t value = 0;
  // The id is stored as given, without a lookup in the camera manager, so a view can name a camera
  // that does not exist.
  if (CView* v = ViewAfterNumber(args, [](const RValue* a) { return RoundedInt(a, 1); }, &value)) v->camera_id = value;
}

// Each row holds the script name, an argument count and the handler. The handlers do their own
// checking: camera_create_view is listed with 4, the fewest it accepts, yet reads up to 10. Keep
// new rows in their registration place.
constexpr BuiltinStandInRow kRows[] = {
    {"camera_create", 0, F_CameraCreate},
    {"camera_create_view", 4, F_CameraCreateView},
    {"camera_destroy", 1, F_CameraDestroy},
    {"camera_apply", 1, F_CameraApply},
    {"camera_copy_transforms", 2, F_CameraCopyTransforms},
    {"camera_get_active", 0, F_CameraGetActive},
    {"camera_get_default", 0, F_CameraGetDefault},
    {"camera_set_default", 1, F_CameraSetDefault},
    {"camera_set_view_mat", 2, F_CameraSetViewMat},
    {"camera_set_proj_mat", 2, F_CameraSetProjMat},
    {"camera_set_update_script", 2, F_CameraSetUpdateScript},
    {"camera_set_begin_script", 2, F_CameraSetBeginScript},
    {"camera_set_end_script", 2, F_CameraSetEndScript},
    {"camera_set_view_pos", 3, F_CameraSetViewPos},
    {"camera_set_view_size", 3, F_CameraSetViewSize},
    {"camera_set_view_speed", 3, F_CameraSetViewSpeed},
    {"camera_set_view_border", 3, F_CameraSetViewBorder},
    {"camera_set_view_angle", 2, F_CameraSetViewAngle},
    {"camera_set_view_target", 2, F_CameraSetViewTarget},
    {"camera_get_view_mat", 1, F_CameraGetViewMat},
    {"camera_get_proj_mat", 1, F_CameraGetProjMat},
    {"camera_get_update_script", 1, F_CameraGetUpdateScript},
    {"camera_get_begin_script", 1, F_CameraGetBeginScript},
    {"camera_get_end_script", 1, F_CameraGetEndScript},
    {"camera_get_view_x", 1, F_CameraGetFloat<&CCamera::view_x, kGetViewX>},
    {"camera_get_view_y", 1, F_CameraGetFloat<&CCamera::view_y, kGetViewY>},
    {"camera_get_view_width", 1, F_CameraGetFloat<&CCamera::view_width, kGetViewWidth>},
    {"camera_get_view_height", 1, F_CameraGetFloat<&CCamera::view_height, kGetViewHeight>},
    {"camera_get_view_speed_x", 1, F_CameraGetFloat<&CCamera::speed_x, kGetViewSpeedX>},
    {"camera_get_view_speed_y", 1, F_CameraGetFloat<&CCamera::speed_y, kGetViewSpeedY>},
    {"camera_get_view_border_x", 1, F_CameraGetFloat<&CCamera::border_x, kGetViewBorderX>},
    {"camera_get_view_border_y", 1, F_CameraGetFloat<&CCamera::border_y, kGetViewBorderY>},
    {"camera_get_view_angle", 1, F_CameraGetFloat<&CCamera::angle, kGetViewAngle>},
    {"camera_get_view_target", 1, F_CameraGetViewTarget},
    {"view_get_visible", 1, F_ViewGetVisible},
    {"view_get_xport", 1, F_ViewGetXport},
    {"view_get_yport", 1, F_ViewGetYport},
    {"view_get_wport", 1, F_ViewGetWport},
    {"view_get_hport", 1, F_ViewGetHport},
    {"view_get_surface_id", 1, F_ViewGetSurfaceId},
    {"view_get_camera", 1, F_ViewGetCamera},
    {"view_set_visible", 2, F_ViewSetVisible},
    {"view_set_xport", 2, F_ViewSetXport},
    {"view_set_yport", 2, F_ViewSetYport},
    {"view_set_wport", 2, F_ViewSetWport},
    {"view_set_hport", 2, F_ViewSetHport},
    {"view_set_surface_id", 2, F_ViewSetSurfaceId},
    {"view_set_camera", 2, F_ViewSetCamera},
};

}  // namespace

// Adding or dropping a row without changing this number stops the build, which guards against an
// accidental change to the table.
static_assert(std::size(kRows) == 48);

// The table is passed as a template argument, which works because kRows is a constexpr array at
// namespace scope. The handlers stay private to this file and are reached through their rows.
void Camera_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
