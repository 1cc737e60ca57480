// The truth value of a script value, as the dynamic-mode not and conv and the
// dynamic comparisons see it (ECMAScript ToBoolean on the engine's kinds).
//
//   number: false for 0 and NaN; int32, int64, ref: false for 0;
//   bool: false for 0.0 (a NaN bool counts as true); struct: true;
//   string: true when the text is non-empty (a null record or text is empty);
//   undefined, null: false;
//   any other kind: the runtime error "unhandled type (%d) for JS_ToBoolean"
//   with the kind, then false.
#pragma once

#include "value/rvalue.h"

bool JS_ToBoolean(const RValue* v);
