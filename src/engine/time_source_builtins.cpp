// The time-source built-ins and their registrar (21 rows, in registration
// order). Each handler carries out its worker of engine/time_sources.h.
#include <iterator>
#include <limits>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "engine/time_sources.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"

namespace {

// A time-source argument: a time-source ref gives its index, a ref of another
// tag raises the type error (id -1), any other value is read as a number.
int32_t SourceArgument(const RValue* args, int32_t n) {
  if (RValue_GetKind(&args[n]) == VALUE_REF) {
    if (RValue_RefTag(&args[n]) != kTimeSourceRefTag) {
      // Error_Raise may come back instead of unwinding, so an id must still be returned after it.
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), n + 1,
                  Ref_TypeName(RValue_RefTag(&args[n])), "time source");
      return -1;
    }
    return RValue_RefIndex(&args[n]);
  }
  // A plain 3 and a time-source ref of index 3 name the same source; ids handed out by the workers
  // count up from 3.
  return ZZGetInt32Saturated(args, n);
}

// Whether the built-in must stop after reading its first `count` arguments:
// reading a struct as a number runs its valueOf, script code that may have
// thrown to a handler outside (then no source is made, changed or ended).
bool ArgsThrew(const RValue* args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Call this only once the values have been read: before that, their script code has not run
    // and there is nothing to find.
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

// A number, except that exactly -1 answers undefined.
void SetNumberOrUndefined(RValue* result, double value) {
  // A source that repeats without end keeps -1 as its remaining count, so
  // time_source_get_reps_remaining answers undefined for it, as it does for an unknown id.
  if (value == -1.0) {
    RValue_SetUndefined(result);
  } else {
    RValue_SetReal(result, value);
  }
}

// The configuration arguments after the first (parent or source) as
// time_source_create and time_source_reconfigure read them.
struct ConfigArguments {
  // In seconds or frames as `units` says; Configure converts it, so 0.5 seconds is kept as 500000
  // microseconds and 2.7 frames as 2.
  double period;
  int32_t units;
  // This and `arguments` point into the caller's argument list and hold only during the call;
  // Configure takes its own copies.
  const RValue* callback;
  const RValue* arguments;
  // -1 repeats without end; Configure refuses 0 and anything below -1.
  int64_t repetitions;
  int32_t expiry_type;
};

// Needs at least four arguments, since the callback is taken without a check; both callers test
// the count first. With exactly four, the source gets no callback arguments, one repetition and
// expiry type 1.
ConfigArguments ReadConfig(int32_t argc, const RValue* args) {
  ConfigArguments c;
  c.period = ZZGetReal(args, 1);
  c.units = ZZGetInt32Saturated(args, 2);
  c.callback = &args[3];
  c.arguments = argc >= 5 ? &args[4] : nullptr;
  c.repetitions = argc >= 6 ? ZZGetInt64(args, 5) : 1;
  c.expiry_type = argc >= 7 ? ZZGetInt32Saturated(args, 6) : 1;
  return c;
}

void F_TimeSourceCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 4 || argc > 7) {
    // The result is set before the error is raised, because the raise may unwind past this
    // handler.
    RValue_SetReal(result, -1.0);
    Error_Raise("time_source_create: 4-7 arguments are required");
    return;
  }
  const int32_t parent = SourceArgument(args, 0);
  const ConfigArguments c = ReadConfig(argc, args);
  // Has to stand between the last read and the worker: the reads may run script code, and the
  // worker links a new source into the tree.
  if (ArgsThrew(args, argc)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // The new source is in its initial state and does not count time until it is started.
  const int32_t id =
      TimeSource_Create(parent, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry_type);
  RValue_SetRef(result, kTimeSourceRefTag, id);
}

void F_TimeSourceDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t id = SourceArgument(args, 0);
  if (ArgsThrew(args, 1)) return;
  // The second argument is optional. When true, the source goes with all its descendants;
  // otherwise TimeSource_Destroy refuses a source that still has children.
  if (argc >= 2 && ZZGetBool(args, 1)) {
    TimeSource_DestroyTree(id);
  } else {
    TimeSource_Destroy(id);
  }
}

// The handlers of one source argument and no result.
template <void (*Worker)(int32_t)>
void F_SourceCommand(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t id = SourceArgument(args, 0);
  // An unknown id needs no test here: each worker used with this template prints the index message
  // and returns.
  if (!ArgsThrew(args, 1)) Worker(id);
}

void F_TimeSourceReconfigure(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The source takes the place of the parent, so the count and the positions match
  // time_source_create and ReadConfig serves both.
  if (argc < 4 || argc > 7) {
    Error_Raise("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  const int32_t id = SourceArgument(args, 0);
  const ConfigArguments c = ReadConfig(argc, args);
  if (ArgsThrew(args, argc)) return;
  // The source keeps its id, parent and children. A successful change puts it and its descendants
  // back in the initial state, so it must be started again; a refused value leaves it as it was.
  TimeSource_Reconfigure(id, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry_type);
}

// The numeric getters.
template <double (*Getter)(int32_t)>
void F_SourceGetter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Getters change no source, so a throw while reading the argument is not asked about here.
  SetNumberOrUndefined(result, Getter(SourceArgument(args, 0)));
}

void F_TimeSourceGetChildren(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  std::vector<int32_t> ids;
  // For an unknown id the result is left as the caller set it; a source without children gives an
  // empty array instead.
  if (!TimeSource_GetChildren(SourceArgument(args, 0), &ids)) return;
  RefArray* array = Array_Create();
  if (array == nullptr || !Array_Resize(array, static_cast<int32_t>(ids.size()))) return;
  // Children are listed in creation order as plain numbers, not refs; SourceArgument accepts both.
  for (size_t i = 0; i < ids.size(); ++i) RValue_SetReal(&array->pElements[i], ids[i]);
  RValue_SetArray(result, array);
}

void F_TimeSourceExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t id = -1;
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    // A ref of another tag answers false here instead of raising the type error, which is why
    // SourceArgument is not used.
    if (RValue_RefTag(&args[0]) == kTimeSourceRefTag) id = RValue_RefIndex(&args[0]);
  } else {
    id = ZZGetInt32Saturated(args, 0);
  }
  RValue_SetBool(result, TimeSource_Exists(id));
}

// 60 / x; +infinity for 0 or below (seconds per beat and beats per minute
// convert the same way).
void F_SixtyOver(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const double x = ZZGetReal(args, 0);
  // 120 beats per minute give 0.5 seconds, and 0.5 seconds give 120 again. NaN fails the
  // comparison and comes out as NaN.
  RValue_SetReal(result, x <= 0.0 ? std::numeric_limits<double>::infinity() : 60.0 / x);
}

void F_CallLater(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const double period = ZZGetReal(args, 0);
  const int32_t units = ZZGetInt32Saturated(args, 1);
  // Without a fourth argument the callback runs once; looping passes -1 repetitions to the source.
  const bool loop = argc >= 4 && ZZGetBool(args, 3);
  if (ArgsThrew(args, 2)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // Unlike a created source, this one is active at once. It hangs under the call-later root and is
  // not entered in the id index, so call_cancel finds it by walking that tree.
  const int32_t id = TimeSource_CallLater(period, units, &args[2], loop);
  if (id < 0) {
    RValue_SetReal(result, -1.0);
  } else {
    RValue_SetRef(result, kTimeSourceRefTag, id);
  }
}

// The middle value is the argument count, or -1 where the handler accepts several counts, such as
// call_later with three or four.
constexpr BuiltinStandInRow kRows[] = {
    {"time_source_create", -1, F_TimeSourceCreate},
    {"time_source_destroy", -1, F_TimeSourceDestroy},
    {"time_source_start", 1, F_SourceCommand<TimeSource_Start>},
    {"time_source_stop", 1, F_SourceCommand<TimeSource_Stop>},
    {"time_source_pause", 1, F_SourceCommand<TimeSource_Pause>},
    {"time_source_resume", 1, F_SourceCommand<TimeSource_Resume>},
    {"time_source_reset", 1, F_SourceCommand<TimeSource_Reset>},
    {"time_source_reconfigure", -1, F_TimeSourceReconfigure},
    {"time_source_get_period", 1, F_SourceGetter<TimeSource_GetPeriod>},
    {"time_source_get_reps_completed", 1, F_SourceGetter<TimeSource_GetRepsCompleted>},
    {"time_source_get_reps_remaining", 1, F_SourceGetter<TimeSource_GetRepsRemaining>},
    {"time_source_get_units", 1, F_SourceGetter<TimeSource_GetUnits>},
    {"time_source_get_time_remaining", 1, F_SourceGetter<TimeSource_GetTimeRemaining>},
    {"time_source_get_state", 1, F_SourceGetter<TimeSource_GetState>},
    {"time_source_get_parent", 1, F_SourceGetter<TimeSource_GetParent>},
    {"time_source_get_children", 1, F_TimeSourceGetChildren},
    {"time_source_exists", 1, F_TimeSourceExists},
    {"time_seconds_to_bpm", 1, F_SixtyOver},
    {"time_bpm_to_seconds", 1, F_SixtyOver},
    {"call_later", -1, F_CallLater},
    {"call_cancel", 1, F_SourceCommand<TimeSource_CallCancel>},
};

}  // namespace

// Guards against a row lost or added by mistake, which would shift the rows after it.
static_assert(std::size(kRows) == 21);

void Time_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
