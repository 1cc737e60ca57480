// The path built-ins: queries, run-time paths, point editing and the
// whole-path transforms about the centre of the control points.
#include <algorithm>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "world/path.h"

namespace {

constexpr PathControlPoint kDefaultPoint{0.0f, 0.0f, 1.0f};

int32_t PathIndex(const RValue* args, int32_t arg) { return AssetArg_Read(args, arg, kAssetPath, AssetArgForm::kFull); }
CPath* RangePath(const RValue* args, int32_t arg = 0) { return Path_Get(PathIndex(args, arg)); }

const PathControlPoint& PointOf(const CPath& path, int32_t n) {
  const PathControlPoint* point = path.GetControlPoint(n);
  return point != nullptr ? *point : kDefaultPoint;
}

// A query of the path of argument 0: the value, else the fallback.
template <typename Get>
void Query(RValue* result, int32_t argc, const RValue* args, int32_t needed, double fallback, Get get) {
  RValue_SetReal(result, fallback);
  if (!Builtin_HasArgs(argc, args, needed)) return;
  if (const CPath* path = RangePath(args)) RValue_SetReal(result, get(*path));
}

// An edit of the path of argument 0.
template <typename Edit>
void Change(RValue* result, int32_t argc, const RValue* args, int32_t needed, Edit edit) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, needed)) return;
  if (CPath* path = RangePath(args)) edit(*path);
}

}  // namespace

void F_PathExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Path_Exists(AssetArg_Read(args, 0, kAssetPath, AssetArgForm::kQuiet)) ? 1.0 : 0.0);
}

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
void F_PathGetClosed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, 0.0, [](const CPath& p) { return p.GetClosed() ? 1.0 : 0.0; });
}
void F_PathGetPrecision(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetPrecision(); });
}
void F_PathGetNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 1, -1.0, [](const CPath& p) { return p.GetPointCount(); });
}
void F_PathGetPointX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return PointOf(p, ZZGetInt32(args, 1)).x; });
}
void F_PathGetPointY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return PointOf(p, ZZGetInt32(args, 1)).y; });
}
void F_PathGetPointSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return PointOf(p, ZZGetInt32(args, 1)).speed; });
}
void F_PathGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return p.GetX(ZZGetFloat(args, 1)); });
}
void F_PathGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return p.GetY(ZZGetFloat(args, 1)); });
}
void F_PathGetSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, 2, -1.0, [args](const CPath& p) { return p.GetSpeed(ZZGetFloat(args, 1)); });
}

void F_PathSetKind(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 2, [args](CPath& p) {
    const int32_t kind = ZZGetInt32(args, 1);
    p.SetKind(kind == 0 || kind == 1 ? kind : 0);
  });
}
void F_PathSetClosed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 2, [args](CPath& p) { p.SetClosed(ZZGetBool(args, 1)); });
}
void F_PathSetPrecision(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 2, [args](CPath& p) { p.SetPrecision(std::clamp(ZZGetInt32(args, 1), 0, 8)); });
}

void F_PathAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Path_Add());
}

void F_PathDuplicate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = PathIndex(args, 0);
  const int32_t copy = index >= 0 && Path_Exists(index) ? Path_Duplicate(index) : -1;
  if (copy < 0) {
    Error_Raise("Trying to duplicate non-existing path.");
    return;
  }
  RValue_SetReal(result, copy);
}

void F_PathAssign(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t target = PathIndex(args, 0);
  const int32_t source = PathIndex(args, 1);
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
  CPath* target = RangePath(args, 0);
  const CPath* source = RangePath(args, 1);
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
  if (index >= 0 && Path_Delete(index)) {
    RValue_SetReal(result, 1.0);
    return;
  }
  Error_Raise("Trying to delete non-existing path.");
}

void F_PathAddPoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 4, [args](CPath& p) {
    const float x = ZZGetFloat(args, 1);
    const float y = ZZGetFloat(args, 2);
    const float speed = ZZGetFloat(args, 3);
    p.InsertPoint(p.GetPointCount(), x, y, speed);
  });
}
void F_PathInsertPoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 5, [args](CPath& p) {
    const int32_t n = ZZGetInt32(args, 1);
    const float x = ZZGetFloat(args, 2);
    const float y = ZZGetFloat(args, 3);
    const float speed = ZZGetFloat(args, 4);
    if (n >= 0 && n <= p.GetPointCount()) p.InsertPoint(n, x, y, speed);
  });
}
void F_PathChangePoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 5, [args](CPath& p) {
    const int32_t n = ZZGetInt32(args, 1);
    const float x = ZZGetFloat(args, 2);
    const float y = ZZGetFloat(args, 3);
    const float speed = ZZGetFloat(args, 4);
    if (n >= 0 && n < p.GetPointCount()) p.ChangePoint(n, x, y, speed);
  });
}
void F_PathDeletePoint(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 2, [args](CPath& p) {
    const int32_t n = ZZGetInt32(args, 1);
    if (n >= 0 && n < p.GetPointCount()) p.DeletePoint(n);
  });
}
void F_PathClearPoints(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Clear(); });
}
void F_PathReverse(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Reverse(); });
}
void F_PathMirror(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Mirror(); });
}
void F_PathFlip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 1, [](CPath& p) { p.Flip(); });
}
void F_PathRotate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 2, [args](CPath& p) { p.Rotate(ZZGetFloat(args, 1)); });
}
void F_PathRescale(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 3, [args](CPath& p) {
    const float xscale = ZZGetFloat(args, 1);
    const float yscale = ZZGetFloat(args, 2);
    p.Rescale(xscale, yscale);
  });
}
void F_PathShift(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Change(result, argc, args, 3, [args](CPath& p) {
    const float dx = ZZGetFloat(args, 1);
    const float dy = ZZGetFloat(args, 2);
    p.Shift(dx, dy);
  });
}
