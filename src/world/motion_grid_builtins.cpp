// The mp_grid built-ins: a bad grid index makes each of them do nothing
// (mp_grid_get_cell then answers -1, mp_grid_path 0).
#include "value/arg_getters.h"
#include "value/error.h"
#include "world/instance.h"
#include "world/motion_args.h"
#include "world/motion_builtins.h"
#include "world/motion_grid.h"
#include "ds/ds_grid_functions.h"
#include "world/path.h"

namespace {

using motion::PaddedArgs;

MotionGrid* GridArg(const PaddedArgs<7>& a) { return MotionGrid_Get(ZZGetInt32(a.Get(), 0)); }

// Hands `use` the grid of argument 0 and the N numbers after it, read once
// the grid is found; the grid is looked up again after them, since a
// struct's valueOf among them may have destroyed it (or thrown to a handler
// outside, and then nothing is used).
template <int N, typename Use>
void WithGrid(const PaddedArgs<7>& a, Use use) {
  const int32_t index = ZZGetInt32(a.Get(), 0);
  if (MotionGrid_Get(index) == nullptr) return;
  int32_t n[N];
  for (int32_t i = 0; i < N; ++i) n[i] = ZZGetInt32(a.Get(), i + 1);
  MotionGrid* grid = MotionGrid_Get(index);
  if (grid == nullptr || a.Threw(0, N)) return;
  use(*grid, n);
}

}  // namespace

void F_MpGridCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<6> a(argc, args);
  const RValue* v = a.Get();
  const int32_t left = ZZGetInt32(v, 0), top = ZZGetInt32(v, 1);
  const int32_t hcells = ZZGetInt32(v, 2), vcells = ZZGetInt32(v, 3);
  const int32_t cell_width = ZZGetInt32(v, 4), cell_height = ZZGetInt32(v, 5);
  RValue_SetReal(result, MotionGrid_Create(left, top, hcells, vcells, cell_width, cell_height));
}

void F_MpGridDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<1> a(argc, args);
  MotionGrid_Destroy(ZZGetInt32(a.Get(), 0));
}

void F_MpGridClearAll(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  if (MotionGrid* grid = GridArg(a)) grid->ClearAll();
}

void F_MpGridClearCell(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  WithGrid<2>(a, [](MotionGrid& grid, const int32_t* n) { grid.ClearCell(n[0], n[1]); });
}

void F_MpGridAddCell(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  WithGrid<2>(a, [](MotionGrid& grid, const int32_t* n) { grid.AddCell(n[0], n[1]); });
}

void F_MpGridGetCell(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  RValue_SetReal(result, -1);
  WithGrid<2>(a, [result](MotionGrid& grid, const int32_t* n) { RValue_SetReal(result, grid.GetCell(n[0], n[1])); });
}

void F_MpGridClearRectangle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  WithGrid<4>(a, [](MotionGrid& grid, const int32_t* n) { grid.ClearRectangle(n[0], n[1], n[2], n[3]); });
}

void F_MpGridAddRectangle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  WithGrid<4>(a, [](MotionGrid& grid, const int32_t* n) { grid.AddRectangle(n[0], n[1], n[2], n[3]); });
}

void F_MpGridAddInstances(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  const int32_t index = ZZGetInt32(a.Get(), 0);
  const int32_t target = ZZGetInt32(a.Get(), 1);
  const bool precise = ZZGetBool(a.Get(), 2);
  WorldInstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CScriptObject* found = InstanceIterator_Current(&it); found != nullptr;
       InstanceIterator_Next(&it), found = InstanceIterator_Current(&it)) {
    if (found->m_objectKind != OBJECT_KIND_INSTANCE) continue;
    auto* instance = static_cast<CInstance*>(found);
    if ((instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0) continue;
    // Looked up for every instance: the grid may go while instances are
    // visited (a shape test runs no script, but stay safe).
    if (MotionGrid* grid = MotionGrid_Get(index)) grid->AddInstance(instance, precise);
  }
}

void F_MpGridPath(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  const RValue* v = a.Get();
  const int32_t path_index = ZZGetInt32(v, 1);
  if (!Path_Exists(path_index)) {
    Error_Raise("Trying to assign to a non-existing path.");
    return;
  }
  const int32_t index = ZZGetInt32(v, 0);
  if (MotionGrid_Get(index) == nullptr) {
    RValue_SetReal(result, 0);
    return;
  }
  const int32_t xstart = ZZGetInt32(v, 2), ystart = ZZGetInt32(v, 3);
  const int32_t xgoal = ZZGetInt32(v, 4), ygoal = ZZGetInt32(v, 5);
  const bool diagonal = ZZGetBool(v, 6);
  // The grid and the path again: a struct's valueOf among the numbers may
  // have destroyed either, or thrown to a handler outside.
  MotionGrid* grid = MotionGrid_Get(index);
  CPath* path = Path_Get(path_index);
  if (a.Threw(0, 5) || grid == nullptr || path == nullptr) {
    RValue_SetReal(result, 0);
    return;
  }
  const bool found = grid->FindPath(path, xstart, ystart, xgoal, ygoal, diagonal);
  RValue_SetReal(result, found ? 1 : 0);
}

void F_MpGridDraw(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<7> a(argc, args);
  if (MotionGrid* grid = GridArg(a)) grid->Draw();
}

void F_MpGridToDsGrid(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Registered with one argument although it needs two: without the second
  // there is no destination, which reports like a bad one.
  const PaddedArgs<2> a(argc, args);
  const int32_t source = ZZGetInt32(a.Get(), 0);
  const int32_t destination = argc >= 2 ? ZZGetInt32(a.Get(), 1) : -1;
  MotionGrid_ToDsGrid(source, destination);
}

namespace {

// A grid index from a number: truncated, -1 for NaN and values outside int32.
int32_t DsGridIndexArg(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return -1;
  return static_cast<int32_t>(d);
}

}  // namespace

// ds_grid_to_mp_grid (a row of the ds_grid family, defined beside the motion
// grids it fills).
void F_DsGridToMpGrid(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args) {
  // Any number of arguments may arrive: the two grids are required.
  const int32_t dsIndex = argc >= 1 ? DsGridIndexArg(ZZGetReal(args, 0)) : -1;
  const int32_t mpIndex = argc >= 2 ? DsGridIndexArg(ZZGetReal(args, 1)) : -1;
  const RValue* function = argc >= 3 ? ZZGetMethod(args, 2, self, other) : nullptr;
  if (argc >= 3 && function == nullptr) return;  // the getter reported it
  MotionGrid_FromDsGrid(mpIndex, dsIndex, function, self, other);
}
