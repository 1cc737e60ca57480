// show_debug_message, as far as the demo and the tests need it.
//
// stand-in: the template form (placeholders "{0}" ... filled from the further
// arguments), show_debug_message_ext and the debugger's message queue are not
// built yet.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// show_debug_message(value): writes the value's text and "\n" to the output
// console. Without an argument it writes only "\n".
void F_ShowDebugMessage(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
