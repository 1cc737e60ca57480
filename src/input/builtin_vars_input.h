// The input rows of the built-in variable table (the value conventions are
// vm/builtin_vars_global.h's).
#pragma once

// mouse_x .. keyboard_string.
void BuiltinVars_RegisterInput();
