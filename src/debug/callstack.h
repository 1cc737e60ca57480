// The script call stack as the debug_get_callstack built-in gives it: one
// text "codename:line" per frame of the interpreter's call stack, innermost
// first, followed by the number 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/rvalue.h"

class CScriptObject;

// Frames taken when the built-in is given no depth.
constexpr int32_t kCallstackDefaultDepth = 100;

// The "codename:line" texts of at most max_depth frames, innermost first
// (the running code of each interpreter context, then the callers of its
// call frames). A code without a line table gives line -1.
std::vector<std::string> Debug_CallstackFrames(int32_t max_depth);

// debug_get_callstack([max depth]): an array of the frames' texts followed
// by one last entry, the number 0. A depth of 0 or below gives only that.
void F_DebugGetCallstack(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
