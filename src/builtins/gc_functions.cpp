// The collector built-ins (see gc_functions.h).
#include "builtins/gc_functions.h"

#include "value/arg_getters.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/script_object.h"

// Only leaves a request with the collector, so nothing is collected inside this call.
void F_GcCollect(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { GC_RequestCollection(); }

void F_GcEnable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("gc_enable", argc, args, 1)) return;
  // Affects automatic collection only; a request made through F_GcCollect is still served.
  GC_SetEnabled(ZZGetBool(args, 0));
}

void F_GcIsEnabled(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, GC_IsEnabled() ? 1.0 : 0.0);
}

void F_GcTargetFrameTime(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("gc_target_frame_time", argc, args, 1)) return;
  // The value goes on as a full 64-bit integer, and F_GcGetTargetFrameTime reads the budget back
  // in the same width.
  GC_SetTimeBudget(ZZGetInt64(args, 0));
}

void F_GcGetTargetFrameTime(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetInt64(result, GC_GetTimeBudget());
}

void F_GcGetStats(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Read before the result struct and its array exist, so they are not
  // counted among the live objects.
  const GCStats stats = GC_GetStats();

  RValue_NewStruct(result);
  Struct_InitPlain(result);
  CScriptObject* obj = result->pObj;
  // Without a struct object there is nothing to hang members on, so the script gets undefined
  // instead of a partly built value.
  if (obj == nullptr) {
    RValue_SetUndefined(result);
    return;
  }
  // Counters become script reals; a double holds whole numbers exactly up to 2^53.
  obj->SetMemberReal("objects_touched", static_cast<double>(stats.objectsTouched));
  obj->SetMemberReal("objects_collected", static_cast<double>(stats.objectsCollected));
  obj->SetMemberReal("traversal_time", static_cast<double>(stats.traversalTime));
  obj->SetMemberReal("collection_time", static_cast<double>(stats.collectionTime));
  obj->SetMemberReal("gc_frame", static_cast<double>(stats.gcFrame));
  obj->SetMemberReal("generation_collected", static_cast<double>(stats.generationCollected));
  obj->SetMemberReal("num_generations", static_cast<double>(stats.numGenerations));

  RefArray* counts = Array_Create();
  // The elements may be written only after the resize succeeded. The same constant sizes the array
  // and bounds the loop, so index g is the generation number.
  if (counts != nullptr && Array_Resize(counts, kGCGenerations)) {
    for (int32_t g = 0; g < kGCGenerations; ++g) {
      RValue_SetReal(&counts->pElements[g], static_cast<double>(stats.numObjectsInGeneration[g]));
    }
  }
  RValue array;
  RValue_SetArray(&array, counts);
  // Attached last, once its elements are filled in.
  obj->SetMemberValue("num_objects_in_generation", &array, 0);
}
