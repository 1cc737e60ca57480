// variable_clone: deep copies of arrays and structs.
//
// Every array and struct met during one clone is copied exactly once (keyed
// by its identity), so shared sub-structures and cycles inside the copied
// depth come out shared and cyclic in the same way. Statics are shared, never
// copied: a copied struct keeps the source's class name and prototype. A
// method member bound to the struct being copied is re-bound to the copy;
// every other method (and every method held in an array) is shared.
//
// The depth (default 128) counts the levels of arrays and structs that are
// copied; below it values are shared. It is capped at kVariableCloneMaxDepth
// so that the recursion stays bounded for any argument.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

constexpr double kVariableCloneDefaultDepth = 128.0;
constexpr double kVariableCloneMaxDepth = 1024.0;

// Copies `source` into `out` (which holds nothing), copying arrays and
// structs down to `depth` levels. Kinds without a copy (vec3, vec4, vec44,
// accessor, iterator) leave `out` as it was. Raises "Unable to clone a static
// structure" for a static struct or prototype within the copied depth.
void Variable_CloneValue(const RValue* source, double depth, RValue* out);

// variable_clone(value, depth = 128).
void F_VariableClone(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
