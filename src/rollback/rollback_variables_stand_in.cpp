// stand-in: see rollback_variables_stand_in.h.
#include "rollback/rollback_variables_stand_in.h"

#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"

namespace {

// The record is built on the first call and lives until the process ends, so the getters below and
// Rollback_Variables() share one instance, whichever runs first.
RollbackVariables& Vars() {
  static RollbackVariables vars;
  return vars;
}

bool GetCurrentFrame(CInstance*, int32_t, RValue* result) {
  RValue_SetInt64(result, Vars().current_frame);
  return true;
}
bool GetConfirmedFrame(CInstance*, int32_t, RValue* result) {
  RValue_SetInt64(result, Vars().confirmed_frame);
  return true;
}
bool GetEventId(CInstance*, int32_t, RValue* result) {
  RValue_SetInt64(result, Vars().event_id);
  return true;
}
bool GetEventParam(CInstance*, int32_t, RValue* result) {
  // With no parameter the script reads undefined, so it never receives an object value wrapping a
  // null pointer.
  if (Vars().event_param != nullptr) {
    RValue_SetObject(result, Vars().event_param);
  } else {
    RValue_SetUndefined(result);
  }
  return true;
}
bool GetGameRunning(CInstance*, int32_t, RValue* result) {
  RValue_SetBool(result, Vars().game_running);
  return true;
}
bool GetApiServer(CInstance*, int32_t, RValue* result) {
  const std::string text = "https://" + Vars().api_host;
  RValue_SetString(result, text.c_str());
  return true;
}

}  // namespace

RollbackVariables& Rollback_Variables() { return Vars(); }
// Assigns over the record in place, so references from Rollback_Variables() stay valid and show
// the defaults. The event_param object is only forgotten, not freed.
void Rollback_ResetVariables() { Vars() = RollbackVariables{}; }

void Variable_BuiltIn_RegisterRollback() {
  Variable_BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr);
  Variable_BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr);
  Variable_BuiltIn_Add("rollback_event_id", GetEventId, nullptr);
  Variable_BuiltIn_Add("rollback_event_param", GetEventParam, nullptr);
  Variable_BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr);
  Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}
