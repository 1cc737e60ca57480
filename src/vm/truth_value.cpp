#include "vm/truth_value.h"

#include "value/error.h"
#include "value/ref_string.h"

bool JS_ToBoolean(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
      return !(v->val == 0.0 || v->val != v->val);
    // The integer kinds are tested as integers: read as a double, an int64
    // such as -1 would be a NaN bit pattern and count as false.
    case VALUE_INT32:
      return v->v32 != 0;
    case VALUE_INT64:
    case VALUE_REF:
      return v->v64 != 0;
    case VALUE_BOOL:
      return v->val != 0.0;
    case VALUE_OBJECT:
      return true;
    case VALUE_STRING:
      return RefString_Text(v->pRefString)[0] != '\0';
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return false;
    default:
      Error_Raise("unhandled type (%d) for JS_ToBoolean", static_cast<int>(v->kind & KIND_MASK));
      return false;
  }
}
