// The timeline built-ins: queries, run-time timelines, deletion (which
// renumbers the later timelines), and moment editing.
#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "builtins/method_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "world/query_results.h"
#include "world/timeline.h"

namespace {

int32_t TimelineIndex(const RValue* args, AssetArgForm form = AssetArgForm::kFull) {
  return AssetArg_Read(args, 0, kAssetTimeline, form);
}

// The timeline of argument 0 after the full argument rule; null when it
// does not exist.
CTimeLine* TimelineArg(int32_t argc, const RValue* args, int32_t needed, int32_t* at = nullptr) {
  if (!Builtin_HasArgs(argc, args, needed)) return nullptr;
  const int32_t index = TimelineIndex(args);
  if (at != nullptr) *at = index;
  return index >= 0 ? TimeLine_Get(index) : nullptr;
}

// The timeline found at that index, once the numbers [first, last] were
// read, if it is still there: a struct's valueOf among them may have deleted
// it (the later timelines move down a slot) or thrown to a handler outside
// (then null).
CTimeLine* TimelineAfterNumbers(int32_t index, const CTimeLine* found, const RValue* args, int32_t first,
                                int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (Query_NumberMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return nullptr;
  }
  CTimeLine* line = TimeLine_Get(index);
  return line == found ? line : nullptr;
}

}  // namespace

void F_TimelineExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 1 || args == nullptr) return;
  RValue_SetReal(result, TimeLine_Exists(TimelineIndex(args, AssetArgForm::kQuiet)) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetString(result, TimeLine_GetName(TimelineIndex(args, AssetArgForm::kType)));
}

void F_TimelineAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AssetRef_Set(result, kAssetTimeline, TimeLine_Add());
}

void F_TimelineDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (!TimeLine_Delete(TimelineIndex(args))) {
    Error_Raise("Trying to delete non-existing timeline.");
    return;
  }
  RValue_SetReal(result, 1.0);
}

void F_TimelineClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (CTimeLine* line = TimelineArg(argc, args, 1)) line->Clear();
}

void F_TimelineSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const CTimeLine* line = TimelineArg(argc, args, 1)) RValue_SetReal(result, line->GetMomentCount());
}

void F_TimelineMaxMoment(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  const CTimeLine* line = TimelineArg(argc, args, 1);
  if (line == nullptr) return;
  const int32_t count = line->GetMomentCount();
  RValue_SetReal(result, count > 0 ? line->GetMomentTime(count - 1) : 0);
}

void F_TimelineMomentClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t index = -1;
  CTimeLine* line = TimelineArg(argc, args, 2, &index);
  if (line == nullptr || line->GetMomentCount() == 0) return;
  const int32_t time = ZZGetInt32(args, 1);
  line = TimelineAfterNumbers(index, line, args, 1, 1);
  if (line == nullptr || line->GetMomentCount() == 0) return;
  line->EmptyMoment(time);
}

void F_TimelineMomentAddScript(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t index = -1;
  CTimeLine* line = TimelineArg(argc, args, 3, &index);
  if (line == nullptr) return;
  const int32_t time = ZZGetInt32(args, 1);
  const int32_t id = Method_FromValue(&args[2]) != nullptr ? Method_GetFunctionIndex(&args[2]) : ZZGetInt32(args, 2);
  line = TimelineAfterNumbers(index, line, args, 1, 2);
  if (line == nullptr) return;
  // A moment already at that time keeps its entry.
  if (line->FindMoment(time) >= 0) return;
  line->AddScript(time, id);
}
