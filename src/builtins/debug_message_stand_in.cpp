/*
 * Writes the first argument's text and a line break to the output console; a null text is written
 * as empty.
 */
#include "builtins/debug_message_stand_in.h"

#include "core/console.h"
#include "value/arg_getters.h"

void F_ShowDebugMessage(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                        int32_t argc, RValue* args) {
  const char* text = argc >= 1 && args != nullptr ? ZZGetString(args, 0) : "";
  OutputConsole.Output("%s\n", text != nullptr ? text : "");
}
