// The mp_linear_* and mp_potential_* built-ins: each step and path built-in
// answers 1 or 0 and moves (or plans for) the calling instance.
#include "value/arg_getters.h"
#include "value/error.h"
#include "world/instance.h"
#include "world/motion_args.h"
#include "world/motion_builtins.h"
#include "world/motion_plan.h"
#include "world/path.h"

namespace {

using motion::PaddedArgs;

// The calling instance; a self that is not one raises "current self is not
// an instance" and the built-in answers 0.
CInstance* SelfInstance(CScriptObject* self, RValue* result) {
  if (self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(self);
  Error_Raise("current self is not an instance");
  RValue_SetReal(result, 0);
  return nullptr;
}

void Answer(RValue* result, bool yes) { RValue_SetReal(result, yes ? 1 : 0); }

// (xgoal, ygoal, stepsize, checkall | obj)
template <bool (*Step)(CInstance*, float, float, float, int32_t, bool)>
void StepBuiltin(RValue* result, CScriptObject* self, int32_t argc, RValue* args, bool object_form) {
  const PaddedArgs<4> a(argc, args);
  const RValue* v = a.Get();
  const float xgoal = ZZGetFloat(v, 0), ygoal = ZZGetFloat(v, 1), step = ZZGetFloat(v, 2);
  const int32_t target = object_form ? ZZGetInt32(v, 3) : kMotionPlanAll;
  const bool check_all = object_form ? true : ZZGetBool(v, 3);
  CInstance* instance = SelfInstance(self, result);
  if (instance == nullptr) return;
  Answer(result, Step(instance, xgoal, ygoal, step, target, check_all));
}

// The path argument: the index of an existing path, else "Trying to assign
// to a non-existing path." and -1 (the result stays untouched).
int32_t PathArg(const RValue* v) {
  const int32_t index = ZZGetInt32(v, 0);
  if (Path_Exists(index)) return index;
  Error_Raise("Trying to assign to a non-existing path.");
  return -1;
}

// The path again after the numbers were read: a struct's valueOf among them
// may have deleted it, or thrown to a handler outside (then null, and the
// result stays untouched).
template <int N>
CPath* PathAfter(const PaddedArgs<N>& a, int32_t index) {
  return a.Threw(0, N - 1) ? nullptr : Path_Get(index);
}

// (path, xgoal, ygoal, stepsize, checkall | obj)
void LinearPathBuiltin(RValue* result, CScriptObject* self, int32_t argc, RValue* args, bool object_form) {
  const PaddedArgs<5> a(argc, args);
  const RValue* v = a.Get();
  const int32_t index = PathArg(v);
  if (index < 0) return;
  const float xgoal = ZZGetFloat(v, 1), ygoal = ZZGetFloat(v, 2), step = ZZGetFloat(v, 3);
  const int32_t target = object_form ? ZZGetInt32(v, 4) : kMotionPlanAll;
  const bool check_all = object_form ? true : ZZGetBool(v, 4);
  CPath* path = PathAfter(a, index);
  if (path == nullptr) return;
  CInstance* instance = SelfInstance(self, result);
  if (instance == nullptr) return;
  Answer(result, MotionPlan_LinearPath(instance, path, xgoal, ygoal, step, target, check_all));
}

// (path, xgoal, ygoal, stepsize, factor, checkall | obj)
void PotentialPathBuiltin(RValue* result, CScriptObject* self, int32_t argc, RValue* args, bool object_form) {
  const PaddedArgs<6> a(argc, args);
  const RValue* v = a.Get();
  const int32_t index = PathArg(v);
  if (index < 0) return;
  const float xgoal = ZZGetFloat(v, 1), ygoal = ZZGetFloat(v, 2), step = ZZGetFloat(v, 3);
  const float factor = ZZGetFloat(v, 4);
  const int32_t target = object_form ? ZZGetInt32(v, 5) : kMotionPlanAll;
  const bool check_all = object_form ? true : ZZGetBool(v, 5);
  CPath* path = PathAfter(a, index);
  if (path == nullptr) return;
  CInstance* instance = SelfInstance(self, result);
  if (instance == nullptr) return;
  Answer(result, MotionPlan_PotentialPath(instance, path, xgoal, ygoal, step, factor, target, check_all));
}

}  // namespace

void F_MpLinearStep(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  StepBuiltin<MotionPlan_LinearStep>(result, self, argc, args, false);
}

void F_MpLinearStepObject(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  StepBuiltin<MotionPlan_LinearStep>(result, self, argc, args, true);
}

void F_MpPotentialStep(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  StepBuiltin<MotionPlan_PotentialStep>(result, self, argc, args, false);
}

void F_MpPotentialStepObject(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  StepBuiltin<MotionPlan_PotentialStep>(result, self, argc, args, true);
}

void F_MpLinearPath(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  LinearPathBuiltin(result, self, argc, args, false);
}

void F_MpLinearPathObject(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  LinearPathBuiltin(result, self, argc, args, true);
}

void F_MpPotentialPath(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  PotentialPathBuiltin(result, self, argc, args, false);
}

void F_MpPotentialPathObject(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  PotentialPathBuiltin(result, self, argc, args, true);
}

void F_MpPotentialSettings(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const PaddedArgs<4> a(argc, args);
  const RValue* v = a.Get();
  MotionPlan_SetSettings(ZZGetFloat(v, 0), ZZGetFloat(v, 1), ZZGetFloat(v, 2), ZZGetBool(v, 3));
}
