// Native library functions bound by name at run time (external_define and
// external_call): the table of defined functions and the libraries they come
// from.
//
// A library name is looked up as given when it names a folder; a bare name is
// tried in the game's working folder first and then along the system's
// library search path. Each place is tried with the name itself and, for a
// name ending ".dll" or without any suffix, with the shared-object forms
// "<stem>.so" and "lib<stem>.so".
//
// Main thread only (the table is plain and unguarded).
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class CScriptObject;

// Loads the library, finds the function and gives its id (an index into the
// function table), or -1: more than 16 arguments, more than 4 arguments with
// a text among them, a library that does not load or a function it lacks;
// each failure is written to the debug console. Kinds: one per argument, 1 a
// text, anything else a number. A function already defined from the same
// library file and name keeps its id (its kinds and result kind replaced).
int32_t DLL_Define(const char* library, const char* function, int32_t count,
                   const std::vector<int32_t>& kinds, bool text_result);

// Calls a defined function with the script values: text arguments read with
// ZZGetString, numbers with ZZGetReal; a text result is copied into a new
// string value, a number result is a number. An unknown id, a released
// library or a count other than the defined one is raised as an error
// without calling anything.
void DLL_Call(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args,
              RValue* result);

// Releases the library loaded under exactly that name (once); every function
// defined from it loses its entry point, so calling it raises an error until
// it is defined again. A null or unknown name does nothing.
void DLL_Free(const char* library);

// Releases every library and empties the function table (tests, shutdown).
void DLL_Reset();
