#include "world/game_end_builtins_stand_in.h"

#include "core/console.h"
#include "core/process_relaunch.h"
#include "engine/engine_globals.h"
#include "value/arg_getters.h"
#include "value/error.h"

void F_GameChange(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                  int32_t argc, RValue* args) {
  if (argc < 2 || args == nullptr) {
    Error_Raise("game_change() - wrong number of arguments");
    return;
  }
  // Both texts are copied by the relaunch before anything else runs.
  const char* working_folder = ZZGetString(args, 0);
  const char* parameters = ZZGetString(args, 1);
  Process_Relaunch(working_folder, parameters);
}
