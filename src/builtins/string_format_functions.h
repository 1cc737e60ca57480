// The string formatting, splitting and joining built-ins: the text form of a
// value or a template with numbered placeholders (string, string_ext),
// fixed-width number formatting (string_format), splitting a text into an
// array of pieces (string_split, string_split_ext), joining and concatenating
// texts (string_join, string_join_ext, string_concat, string_concat_ext) and
// calling a function for every character (string_foreach).
//
// Texts are read with ZZGetString, numbers with ZZGetReal or ZZGetInt32,
// flags with ZZGetBool; text results are new string values. The range of
// the _ext forms and of string_foreach is the offset/count rule of the array
// built-ins (Array_ResolveRange).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// Each is a built-in handler: the result starts as undefined.
void F_String(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
              RValue* args);
void F_StringExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
void F_StringFormat(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringSplit(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_StringSplitExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
void F_StringJoin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
void F_StringJoinExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_StringConcat(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringConcatExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
void F_StringForeach(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
