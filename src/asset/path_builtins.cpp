// The path built-ins: queries, run-time paths, point editing and the
// whole-path transforms about the centre of the control points.
#include <algorithm>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "ds/ds_store.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "world/path.h"

namespace {

// Gives scripts queries on paths, run-time creation and deletion, point edits and transforms. A
// path is held by index and not by pointer while script code may run, because converting an
// argument can call a struct's valueOf, which may delete that path. WithNumbers keeps this order:
// find the path, read the numbers, stop if one threw, then look the path up again. QueryAt and
// ChangeWith build on it, while Query and Change serve calls that need no further argument. This
// value is the point reported when a path has no control point at the number asked for.
constexpr PathControlPoint kDefaultPoint{0.0f, 0.0f, 1.0f};

// The full form is used, so a wrong type or an index outside the table is tested here for the
// built-ins that share this helper.
int32_t PathIndex(const RValue* args, int32_t arg) { return AssetArg_Read(args, arg, kAssetPath, AssetArgForm::kFull); }
CPath* RangePath(const RValue* args, int32_t arg = 0) { return Path_Get(PathIndex(args, arg)); }

// Returns a reference to either the path's own point or the shared default, so it should be read
// before the path is edited.
const PathControlPoint& PointOf(const CPath& path, int32_t n) {
  const PathControlPoint* point = path.GetControlPoint(n);
  return point != nullptr ? *point : kDefaultPoint;
}

// Whether reading the arguments [first, last] may have run script code (a
// struct's valueOf) that threw to a handler outside: the call then stops.
bool NumbersThrew(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    // Both conditions are needed: the handler is consulted just for an argument that could have
    // run script code.
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

// The path of argument 0 with the numbers after it (`read` gives them, read
// once the path is found): `use` gets the path taken again after the reads,
// since a struct's valueOf among them may have deleted it (or thrown to a
// handler outside, and then nothing is used).
template <typename Read, typename Use>
void WithNumbers(int32_t argc, const RValue* args, int32_t needed, Read read, Use use) {
  if (!Builtin_HasArgs(argc, args, needed)) return;
  const int32_t index = PathIndex(args, 0);
  // A first look before the reads: with no path the numbers are not converted, so no valueOf runs
  // for a call that can do nothing.
  if (Path_Get(index) == nullptr) return;
  const auto numbers = read();
  // Covers arguments 1 to needed - 1. For path_add_point needed is 4, so the three values after
  // the path are checked.
  if (NumbersThrew(args, 1, needed - 1)) return;
  // The lookup by index is repeated on purpose; a pointer kept from before the reads could refer
  // to a path that valueOf has deleted.
  if (CPath* path = Path_Get(index)) use(*path, numbers);
}

// A query of the path of argument 0: the value, else the fallback.
template <typename Get>
void Query(RValue* result, int32_t argc, const RValue* args, int32_t needed, double fallback, Get get) {
  // The fallback is in place before anything can fail, so too few arguments and a missing path
  // look alike to the script.
  RValue_SetReal(result, fallback);
  if (!Builtin_HasArgs(argc, args, needed)) return;
  if (const CPath* path = RangePath(args)) RValue_SetReal(result, get(*path));
}

// A query of the path of argument 0 at the number of argument 1.
template <typename Read, typename Get>
void QueryAt(RValue* result, int32_t argc, const RValue* args, double fallback, Read read, Get get) {
  RValue_SetReal(result, fallback);
  // The result is written inside the callback, so the fallback stays when a read threw or deleted
  // the path.
  WithNumbers(argc, args, 2, read, [result, get](const CPath& p, const auto& at) { RValue_SetReal(result, get(p, at)); });
}

// An edit of the path of argument 0.
template <typename Edit>
void Change(RValue* result, int32_t argc, const RValue* args, int32_t needed, Edit edit) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, needed)) return;
  // No argument is converted between this lookup and the edit, which is why the pointer can be
  // used directly here.
  if (CPath* path = RangePath(args)) edit(*path);
}

// An edit of the path of argument 0 with the numbers after it.
template <typename Read, typename Edit>
void ChangeWith(RValue* result, int32_t argc, const RValue* args, int32_t needed, Read read, Edit edit) {
  // Edits return undefined whether or not they took effect.
  RValue_SetUndefined(result);
  WithNumbers(argc, args, needed, read, edit);
}

// A control point's values from argument 1 on, after its index there when
// `indexed`.
struct PointArgs {
  // Filled when the point is indexed, otherwise left at 0 by the value initialisation in
  // ReadPoint.
  int32_t n;
  float x, y, speed;
};
// With an index the layout is n = args[1], x = args[2], y = args[3], speed = args[4]; without one
// it is x = args[1], y = args[2], speed = args[3]. Callers must therefore ask for 5 or 4
// arguments, the path included.
PointArgs ReadPoint(const RValue* args, bool indexed) {
  PointArgs point{};
  int32_t at = 1;
  // The increment after the read moves the start of the coordinates from 1 to 2.
  if (indexed) point.n = ZZGetInt32(args, at++);
  point.x = ZZGetFloat(args, at);
  point.y = ZZGetFloat(args, at + 1);
  point.speed = ZZGetFloat(args, at + 2);
  return point;
}

// Two numbers whose meaning the caller sets: factors for path_rescale, distances for path_shift.
struct Pair {
  float a, b;
};
// A braced list is evaluated from left to right, so argument 1 is converted before argument 2.
Pair ReadPair(const RValue* args) { return {ZZGetFloat(args, 1), ZZGetFloat(args, 2)}; }

}  // namespace

// The quiet form reads a reference of another type as -1, so the answer is 0 without a message.
void F_PathExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Path_Exists(AssetArg_Read(args, 0, kAssetPath, AssetArgForm::kQuiet)) ? 1.0 : 0.0);
}

// Uses the type test without the range test, so an index outside the table is left to
// Path_GetName.
void F_PathGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetString(result, Path_GetName(AssetArg_Read(args, 0, kAssetPath, AssetArgForm::kType)));
}

void F_PathGetLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetLength(); });
}
void F_PathGetKind(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetKind(); });
}
// The fallback is 0, so a missing path reads as an open one, unlike the neighbouring queries that
// give -1.
void F_PathGetClosed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, 0.0, [](const CPath& p) { return p.GetClosed() ? 1.0 : 0.0; });
}
void F_PathGetPrecision(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetPrecision(); });
}
// Here -1 means no path, which stays distinct from 0 for a path without points.
void F_PathGetNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetPointCount(); });
}
// Two kinds of miss give different answers: without a path the result is -1, and with a path but
// no such point it is the default point's 0.
void F_PathGetPointX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetInt32(args, 1); },
          [](const CPath& p, int32_t n) { return PointOf(p, n).x; });
}
void F_PathGetPointY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetInt32(args, 1); },
          [](const CPath& p, int32_t n) { return PointOf(p, n).y; });
}
// A missing point reports the default speed of 1, not 0, while a missing path gives -1.
void F_PathGetPointSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetInt32(args, 1); },
          [](const CPath& p, int32_t n) { return PointOf(p, n).speed; });
}
// The place is read as a float, so 0.5 stays 0.5; path_get_point_x reads a whole point number
// instead.
void F_PathGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetFloat(args, 1); },
          [](const CPath& p, float at) { return p.GetX(at); });
}
void F_PathGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetFloat(args, 1); },
          [](const CPath& p, float at) { return p.GetY(at); });
}
void F_PathGetSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  QueryAt(result, argc, args, -1.0, [args] { return ZZGetFloat(args, 1); },
          [](const CPath& p, float at) { return p.GetSpeed(at); });
}

void F_PathSetKind(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Kinds other than 0 and 1 become 0: a script passing 2 gets kind 0, not an error or an
  // unchanged path.
  ChangeWith(result, argc, args, 2, [args] { return ZZGetInt32(args, 1); },
             [](CPath& p, int32_t kind) { p.SetKind(kind == 0 || kind == 1 ? kind : 0); });
}
void F_PathSetClosed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 2, [args] { return ZZGetBool(args, 1); },
             [](CPath& p, bool closed) { p.SetClosed(closed); });
}
void F_PathSetPrecision(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Out-of-range values are pulled to the nearest limit: 12 becomes 8 and -3 becomes 0.
  ChangeWith(result, argc, args, 2, [args] { return ZZGetInt32(args, 1); },
             [](CPath& p, int32_t precision) { p.SetPrecision(std::clamp(precision, 0, 8)); });
}

// The new index is returned as a plain number, not as a path reference.
void F_PathAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Path_Add());
}

void F_PathDuplicate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = PathIndex(args, 0);
  // A negative index skips the table and becomes -1 here, so a missing path and a failed copy
  // share the error branch below.
  const int32_t copy = index >= 0 && Path_Exists(index) ? Path_Duplicate(index) : -1;
  if (copy < 0) {
    Error_Raise("Trying to duplicate non-existing path.");
    return;
  }
  // Written on success alone; after the error the result is still the 0 set at the start.
  RValue_SetReal(result, copy);
}

void F_PathAssign(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t target = PathIndex(args, 0);
  const int32_t source = PathIndex(args, 1);
  // A negative source is refused before Path_Assign is called. The target is not tested here, so
  // its handling rests with Path_Assign.
  if (source < 0) {
    Error_Raise("Error assigning a path.");
    return;
  }
  // Path_Assign raises the message of a path assigned to itself.
  if (!Path_Assign(target, source)) Error_Raise("Error assigning a path.");
}

void F_PathAppend(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Both indices first: reading the second may run a struct's valueOf.
  const int32_t target_index = PathIndex(args, 0);
  const int32_t source_index = PathIndex(args, 1);
  // The range starts at 0 because the path arguments themselves are the values being read in this
  // call.
  if (NumbersThrew(args, 0, 1)) return;
  // The pointers are taken after both reads and after the throw test, so no script code runs
  // between here and Append.
  CPath* target = Path_Get(target_index);
  const CPath* source = Path_Get(source_index);
  // The target is tested first, so when both paths are missing the message names the target.
  if (target == nullptr) {
    Error_Raise("Appending to non-existing path.");
    return;
  }
  if (source == nullptr) {
    Error_Raise("Appending a non-existing path.");
    return;
  }
  target->Append(source);
}

void F_PathDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = PathIndex(args, 0);
  // The result becomes 1 after an actual delete; a negative index or a refusal by Path_Delete
  // raises the message and leaves 0.
  if (index >= 0 && Path_Delete(index)) {
    RValue_SetReal(result, 1.0);
    return;
  }
  Error_Raise("Trying to delete non-existing path.");
}

void F_PathAddPoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Inserting at the point count appends: on a path with 3 points, numbered 0 to 2, the new one
  // becomes number 3.
  ChangeWith(result, argc, args, 4, [args] { return ReadPoint(args, false); },
             [](CPath& p, const PointArgs& a) { p.InsertPoint(p.GetPointCount(), a.x, a.y, a.speed); });
}
void F_PathInsertPoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 5, [args] { return ReadPoint(args, true); }, [](CPath& p, const PointArgs& a) {
    // The count itself is allowed, since inserting there appends: with 4 points, 0 to 4 are
    // accepted and 5 is ignored without a message.
    if (a.n >= 0 && a.n <= p.GetPointCount()) p.InsertPoint(a.n, a.x, a.y, a.speed);
  });
}
void F_PathChangePoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 5, [args] { return ReadPoint(args, true); }, [](CPath& p, const PointArgs& a) {
    // Stricter than the insert, because the point must exist already: with 4 points, 0 to 3 are
    // accepted and 4 is ignored.
    if (a.n >= 0 && a.n < p.GetPointCount()) p.ChangePoint(a.n, a.x, a.y, a.speed);
  });
}
void F_PathDeletePoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 2, [args] { return ZZGetInt32(args, 1); }, [](CPath& p, int32_t n) {
    // Has the same bounds as path_change_point; a number outside them leaves the path as it was.
    if (n >= 0 && n < p.GetPointCount()) p.DeletePoint(n);
  });
}
// Empties the path in place and does not call Path_Delete, so the index is not given up.
void F_PathClearPoints(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Clear(); });
}
// This and the next two transforms take no numbers, so they go through Change and need no second
// lookup.
void F_PathReverse(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Reverse(); });
}
void F_PathMirror(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Mirror(); });
}
void F_PathFlip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Flip(); });
}
// The angle comes from a script value, so this transform goes through ChangeWith and its repeated
// lookup.
void F_PathRotate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 2, [args] { return ZZGetFloat(args, 1); },
             [](CPath& p, float angle) { p.Rotate(angle); });
}
void F_PathRescale(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 3, [args] { return ReadPair(args); },
             [](CPath& p, const Pair& scale) { p.Rescale(scale.a, scale.b); });
}
// Shares ReadPair with path_rescale, but here the two numbers are distances, so 0 and 0 ask for no
// movement.
void F_PathShift(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ChangeWith(result, argc, args, 3, [args] { return ReadPair(args); },
             [](CPath& p, const Pair& by) { p.Shift(by.a, by.b); });
}
