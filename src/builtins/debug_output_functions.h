// The debug output built-ins: show_debug_message and show_debug_message_ext
// (the value or an expanded template to the output console and to the
// debugger), the debug overlay switches and debug_event (commands that set
// interpreter, collector and console switches, dump memory and resource
// statistics, list instances or crash the process; each returns a struct with
// what the command produced).
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// The longest text written to the output console in one line; longer texts
// go out in pieces of kDebugMessagePiece bytes without line breaks, then the
// rest with the line break.
constexpr size_t kDebugMessageLine = 1024;
constexpr size_t kDebugMessagePiece = 1023;

// True when messages go to the debugger: the game data's major version is 2
// or higher and its debugger-quiet byte is 0.
bool DebugMessage_GateOpen();

// The common output step: the value's text (a string's own text, the empty
// text for a string without text, else its text form) to the output console,
// and through the gate to the debugger.
void DebugMessage_Print(const RValue* value);

void F_ShowDebugMessage(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_ShowDebugMessageExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
void F_ShowDebugOverlay(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_IsDebugOverlayOpen(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                          RValue* args);
void F_ShowDebugLog(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DebugEvent(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
