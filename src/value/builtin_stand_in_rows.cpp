/*
 * Both handlers raise a script error carrying the running record's name, so the caller must set
 * that record first.
 */
#include "value/builtin_stand_in_rows.h"

#include "value/error.h"

namespace {

void RaiseUnavailable() {
  const BuiltinFunction* running = Builtin_Running();
  // Outside a running built-in the record is null; the fallback keeps a null pointer from reaching
  // %s.
  const char* name = running != nullptr && running->name != nullptr ? running->name : "<unknown>";
  Error_Raise("%s: not available in this build", name);
}

}  // namespace

void BuiltinStandIn_Unavailable(RValue* /*result*/, CScriptObject* /*self*/,
                                CScriptObject* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  RaiseUnavailable();
}

void BuiltinStandIn_UnavailableFast(RValue* /*result*/, CScriptObject* /*self*/,
                                    CScriptObject* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  RaiseUnavailable();
}
