// The string access and editing built-ins: characters, bytes and code points,
// searching, copying, deleting and inserting, case mapping, letter and digit
// filters, replacing and counting, the '#' line-break convention, trimming,
// prefix and suffix tests.
//
// Texts are UTF-8; character positions are 1-based code-point indices, byte
// positions 1-based byte indices. Out-of-range positions and counts clamp
// (only string_set_byte_at reports an index error). Texts are read with
// ZZGetString, numbers with ZZGetInt32; text results are new string values.
// Argument order: string_pos, string_pos_ext, string_last_pos,
// string_last_pos_ext, string_count and string_insert take the substring
// first; the others take the text first.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// ---- Helpers shared with the formatting built-ins ---------------------------

// Past the white-space code points at the start of the text.
const char* String_SkipSpace(const char* text);
// The end of the text's last code point that is not white space (the text
// itself when it is all white space).
const char* String_TrimEndSpace(const char* text);

// ---- Handlers ---------------------------------------------------------------

// Each is a built-in handler: the result starts as undefined.
void F_Chr(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
           RValue* args);
void F_AnsiChar(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                RValue* args);
void F_Ord(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
           RValue* args);
void F_StringLength(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringByteLength(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_StringPos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
void F_StringPosExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringLastPos(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_StringLastPosExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_StringCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
void F_StringCharAt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringOrdAt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_StringByteAt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringSetByteAt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
void F_StringDelete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringInsert(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringLower(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_StringUpper(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_StringRepeat(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringLetters(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_StringDigits(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_StringLettersDigits(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
void F_StringReplace(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_StringReplaceAll(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_StringCount(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_StringHashToNewline(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
void F_StringTrimStart(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
void F_StringTrimEnd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_StringTrim(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
void F_StringStartsWith(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_StringEndsWith(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
