// Comparisons and the type name of script values, after ECMAScript 5.1
// sections 11.8.5 (the relational comparison), 11.9.3 (abstract equality) and
// 11.4.3 (typeof). They are the dynamic-mode comparisons of the interpreter;
// the typed comparisons with the process-wide epsilon are the interpreter's
// own (vm/compare_epsilon.h).
//
// Statuses as for the script conversions (value/convert.h): JS_STATUS_DONE,
// JS_STATUS_FAILED, JS_STATUS_THROWN (return at once, no result).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// x < y. out starts as the number 0 and becomes the number 1 (x < y), the
// number 0, or undefined (either side NaN). Both sides go to primitives with
// the number hint, x first when leftFirst is set, else y first; a failure
// reports "Comparison failed to convert left argument to primitive value."
// and gives JS_STATUS_FAILED. Two strings compare by code points (a text is
// not less than its own prefix); anything else by number.
int JS_RelationalCompare(RValue* out, const RValue* x, const RValue* y, bool leftFirst);

// x == y restricted to the kinds number, string, undefined, null, struct and
// bool: *out = 1.0 when equal, else 0.0. Two values of the same other kind
// (int32, int64, ref, array, ...) are never equal.
int JS_EqualityCompare(double* out, const RValue* x, const RValue* y);

// The type name: "number" (number, int32, int64, ref), "string", "undefined"
// (undefined, unset), "function" (a struct holding a method object),
// "object" (other structs, a null object included, and null), "boolean",
// "[[unknown]]" (array, ptr, vec kinds, accessor, iterator).
const char* JS_TypeName(const RValue* v);

// The handler of the hidden built-in "@@typeof@@" (1 argument): result = a
// new string value with the type name of argument 0 (undefined without one).
void F_JS_Typeof(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
