// The path and timeline rows of an instance. An instance without its path
// and timeline record reads the values of "no path, no timeline"; every write
// of a record value creates the record (whose fresh values differ: path scale
// 0, timeline position 0, timeline speed 1).
#include "world/builtin_vars_instance_internal.h"

namespace vm::bvinst {
namespace {

void GetPathIndex(CInstance& instance, int32_t, RValue* result) {
  const PathTimelineState* state = instance.m_pPathTimeline.get();
  RValue_SetRef(result, kRefTagPath, state ? state->pathIndex : -1);
}

// A record float, or `absent` without a record.
template <float PathTimelineState::*F, int Absent>
void GetRecordFloat(CInstance& instance, int32_t, RValue* result) {
  const PathTimelineState* state = instance.m_pPathTimeline.get();
  RValue_SetReal(result, state ? static_cast<double>(state->*F) : static_cast<double>(Absent));
}

template <int32_t PathTimelineState::*F, int Absent>
void GetRecordInt(CInstance& instance, int32_t, RValue* result) {
  const PathTimelineState* state = instance.m_pPathTimeline.get();
  RValue_SetReal(result, static_cast<double>(state ? state->*F : Absent));
}

template <void (CInstance::*Store)(float)>
bool SetRecordFloat(CInstance& instance, int32_t, const RValue* value) {
  (instance.*Store)(FloatOf(value));
  return true;
}

// The number narrowed to a float, then rounded.
template <void (CInstance::*Store)(int32_t)>
bool SetRecordRounded(CInstance& instance, int32_t, const RValue* value) {
  (instance.*Store)(RoundedInt(static_cast<double>(FloatOf(value))));
  return true;
}

// Set when the rounded number is at least 1 (compared as a double, so a
// number too large for an integer still sets it).
template <uint32_t Bit>
bool SetFlagAboveHalf(CInstance& instance, int32_t, const RValue* value) {
  SetFlagBit(instance, Bit, nearbyint(NumberOf(value)) > 0.5);
  return true;
}

}  // namespace

void AddPathRows() {
  Variable_BuiltIn_Add("path_index", Getter<GetPathIndex>, nullptr);
  Variable_BuiltIn_Add("path_position", Getter<GetRecordFloat<&PathTimelineState::pathPosition, 0>>,
                       Setter<SetRecordFloat<&CInstance::SetPathPosition>>);
  Variable_BuiltIn_Add("path_positionprevious",
                       Getter<GetRecordFloat<&PathTimelineState::pathPositionPrevious, 0>>,
                       Setter<SetRecordFloat<&CInstance::SetPathPositionPrevious>>);
  Variable_BuiltIn_Add("path_speed", Getter<GetRecordFloat<&PathTimelineState::pathSpeed, 0>>,
                       Setter<SetRecordFloat<&CInstance::SetPathSpeed>>);
  Variable_BuiltIn_Add("path_scale", Getter<GetRecordFloat<&PathTimelineState::pathScale, 1>>,
                       Setter<SetRecordFloat<&CInstance::SetPathScale>>);
  Variable_BuiltIn_Add("path_orientation",
                       Getter<GetRecordFloat<&PathTimelineState::pathOrientation, 0>>,
                       Setter<SetRecordFloat<&CInstance::SetPathOrientation>>);
  Variable_BuiltIn_Add("path_endaction", Getter<GetRecordInt<&PathTimelineState::pathEndAction, 0>>,
                       Setter<SetRecordRounded<&CInstance::SetPathEndAction>>);
  // A timeline index is a plain number (no ref), stored unchecked.
  Variable_BuiltIn_Add("timeline_index", Getter<GetRecordInt<&PathTimelineState::timelineIndex, -1>>,
                       Setter<SetRecordRounded<&CInstance::SetTimelineIndex>>);
  Variable_BuiltIn_Add("timeline_position",
                       Getter<GetRecordFloat<&PathTimelineState::timelinePosition, -1>>,
                       Setter<SetRecordFloat<&CInstance::SetTimelinePosition>>);
  Variable_BuiltIn_Add("timeline_speed", Getter<GetRecordFloat<&PathTimelineState::timelineSpeed, -1>>,
                       Setter<SetRecordFloat<&CInstance::SetTimelineSpeed>>);
  Variable_BuiltIn_Add("timeline_running", Getter<GetFlag<INSTANCE_FLAG_TIMELINE_RUNNING>>,
                       Setter<SetFlagAboveHalf<INSTANCE_FLAG_TIMELINE_RUNNING>>);
  Variable_BuiltIn_Add("timeline_loop", Getter<GetFlag<INSTANCE_FLAG_TIMELINE_LOOP>>,
                       Setter<SetFlagAboveHalf<INSTANCE_FLAG_TIMELINE_LOOP>>);
}

}  // namespace vm::bvinst
