// The six shared handlers of the built-ins that exist only on other targets
// (consoles, phone and store platforms, older Windows app models, withdrawn
// families). A game that names one loads and runs on; the stubs read no
// arguments.
#pragma once

#include <cstdint>

class CScriptObject;
struct RValue;

// The deprecation line of the in-app-purchase family and the help address
// that follows it on the output console.
constexpr const char kIapDeprecatedLine[] = "IAP routine has been deprecated. Please see Helpdesk for more details.";
constexpr const char kIapHelpAddress[] = "https://help.kestrelon.invalid/iap-deprecated";

// Leaves the result; logs the deprecation line, a blank, the help address, a
// blank and a newline on the output console.
void Builtin_IapDeprecated(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Number 0; logs "Windows8 functionality not supported\n" on the debug console.
void Builtin_Win8Unsupported(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Number 0; logs "Windows UWP functionality not supported\n" on the debug console.
void Builtin_UwpUnsupported(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Number 0.
void Builtin_ReturnZero(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Number -1.
void Builtin_ReturnMinusOne(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// extension_stubfunc_string: the empty string.
void F_ExtensionStubfuncString(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                               RValue* args);

// The registrars: Iap_InitFunctions appends the 8 in-app-purchase rows
// (Platform_InitFunctions calls it first); Win8Uwp_InitFunctions the 33
// win8_ and 21 uwp_ rows.
void Iap_InitFunctions();
void Win8Uwp_InitFunctions();
