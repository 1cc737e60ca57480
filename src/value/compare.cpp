#include "value/compare.h"

#include <cmath>
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }

// A temporary converted value, released when the scope ends.
struct Temp {
  RValue v;
  Temp() { RValue_SetUndefined(&v); }
  ~Temp() {
    if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
  }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

const char* TextOf(const RValue* v) {
  const RefString* record = v->pRefString;
  return (record != nullptr && record->text != nullptr) ? record->text : "";
}

// The number of a primitive as a double (an int64 from a long hexadecimal
// text is compared by its value, not refused as another kind).
double NumberOf(const RValue* primitive) {
  Temp n;
  n.v.val = std::nan("");
  n.v.kind = VALUE_REAL;
  F_JS_ToNumber(&n.v, primitive, false);
  if (KindOf(&n.v) == VALUE_INT64) return static_cast<double>(n.v.v64);
  return n.v.val;
}

// 1 when x's text is less than y's, else 0: a text is never less than one of
// its own prefixes; otherwise the first differing code point decides.
double TextLess(const char* x, const char* y) {
  const size_t nx = std::strlen(x);
  const size_t ny = std::strlen(y);
  if (ny <= nx && std::memcmp(x, y, ny) == 0) return 0.0;  // y is a prefix of x
  if (nx <= ny && std::memcmp(x, y, nx) == 0) return 1.0;  // x is a prefix of y
  const char* px = x;
  const char* py = y;
  const char* ex = x + nx;
  const char* ey = y + ny;
  while (px < ex && py < ey) {
    int ux = 0;
    int uy = 0;
    const uint32_t cx = JS_DecodeCodePoint(px, ex, &ux);
    const uint32_t cy = JS_DecodeCodePoint(py, ey, &uy);
    if (cx != cy) return cx < cy ? 1.0 : 0.0;
    px += ux;
    py += uy;
  }
  // Equal code points up to the end of one text (different encodings of the
  // same code points): the shorter text is less.
  return (px == ex && py != ey) ? 1.0 : 0.0;
}

bool IsNumberOrString(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_STRING; }

// A struct value without an object compares as null.
bool IsNullLike(const RValue* v) {
  return KindOf(v) == VALUE_NULL || (KindOf(v) == VALUE_OBJECT && v->pObj == nullptr);
}

constexpr int kMaxEqualitySteps = 16;

int Equality(double* out, const RValue* x, const RValue* y, int step) {
  *out = 0.0;
  const uint32_t kx = KindOf(x);
  const uint32_t ky = KindOf(y);
  if (step > kMaxEqualitySteps) return JS_STATUS_DONE;  // conversions that never settle
  if (kx == ky) {
    switch (kx) {
      case VALUE_REAL:
        *out = (x->val == y->val) ? 1.0 : 0.0;  // NaN is never equal; +0 == -0
        break;
      case VALUE_STRING:
        *out = std::strcmp(TextOf(x), TextOf(y)) == 0 ? 1.0 : 0.0;
        break;
      case VALUE_UNDEFINED:
      case VALUE_NULL:
        *out = 1.0;
        break;
      case VALUE_OBJECT:
        *out = x->pObj == y->pObj ? 1.0 : 0.0;
        break;
      case VALUE_BOOL:
        *out = x->val == y->val ? 1.0 : 0.0;
        break;
      default:
        break;  // int32, int64, ref, array, ptr, ...: never equal
    }
    return JS_STATUS_DONE;
  }
  // A converted side: numbers (an int64 from a long hexadecimal text counts
  // as its value) or primitives.
  auto toNumber = [](Temp* t, const RValue* v) {
    t->v.kind = VALUE_REAL;
    t->v.val = std::nan("");
    t->v.flags = 0;
    F_JS_ToNumber(&t->v, v, false);
    if (KindOf(&t->v) == VALUE_INT64) {
      const double d = static_cast<double>(t->v.v64);
      RValue_SetReal(&t->v, d);
    }
  };
  if (kx == VALUE_REAL && ky == VALUE_STRING) {
    Temp ny;
    toNumber(&ny, y);
    return Equality(out, x, &ny.v, step + 1);
  }
  if (kx == VALUE_STRING && ky == VALUE_REAL) {
    Temp nx;
    toNumber(&nx, x);
    return Equality(out, &nx.v, y, step + 1);
  }
  if ((kx == VALUE_UNDEFINED && ky == VALUE_NULL) || (kx == VALUE_NULL && ky == VALUE_UNDEFINED)) {
    *out = 1.0;
    return JS_STATUS_DONE;
  }
  if (kx == VALUE_BOOL) {
    Temp nx;
    toNumber(&nx, x);
    return Equality(out, &nx.v, y, step + 1);
  }
  if (ky == VALUE_BOOL) {
    Temp ny;
    toNumber(&ny, y);
    return Equality(out, x, &ny.v, step + 1);
  }
  if (IsNumberOrString(kx) && ky == VALUE_OBJECT) {
    Temp py;
    const int status = F_JS_ToPrimitive(&py.v, y, JS_HINT_NUMBER);
    if (status != JS_STATUS_DONE) return status;
    if (KindOf(&py.v) == VALUE_OBJECT) return JS_STATUS_DONE;
    return Equality(out, x, &py.v, step + 1);
  }
  if (kx == VALUE_OBJECT && IsNumberOrString(ky)) {
    Temp px;
    const int status = F_JS_ToPrimitive(&px.v, x, JS_HINT_NUMBER);
    if (status != JS_STATUS_DONE) return status;
    if (KindOf(&px.v) == VALUE_OBJECT) return JS_STATUS_DONE;
    return Equality(out, &px.v, y, step + 1);
  }
  return JS_STATUS_DONE;
}

}  // namespace

int JS_RelationalCompare(RValue* out, const RValue* x, const RValue* y, bool leftFirst) {
  RValue_SetReal(out, 0.0);
  Temp px;
  Temp py;
  const RValue* first = leftFirst ? x : y;
  const RValue* second = leftFirst ? y : x;
  RValue* firstOut = leftFirst ? &px.v : &py.v;
  RValue* secondOut = leftFirst ? &py.v : &px.v;
  for (int i = 0; i < 2; ++i) {
    const int status = F_JS_ToPrimitive(i == 0 ? firstOut : secondOut, i == 0 ? first : second,
                                        JS_HINT_NUMBER);
    if (status == JS_STATUS_THROWN) return status;
    if (status != JS_STATUS_DONE) {
      Error_Raise("Comparison failed to convert left argument to primitive value.");
      return JS_STATUS_FAILED;
    }
  }
  if (KindOf(&px.v) == VALUE_STRING && KindOf(&py.v) == VALUE_STRING) {
    RValue_SetReal(out, TextLess(TextOf(&px.v), TextOf(&py.v)));
    return JS_STATUS_DONE;
  }
  const double nx = NumberOf(&px.v);
  const double ny = NumberOf(&py.v);
  if (std::isnan(nx) || std::isnan(ny)) {
    RValue_SetUndefined(out);
    return JS_STATUS_DONE;
  }
  double r;
  if (nx == ny) r = 0.0;
  else if (nx == HUGE_VAL) r = 0.0;
  else if (ny == HUGE_VAL) r = 1.0;
  else if (ny == -HUGE_VAL) r = 0.0;
  else if (nx == -HUGE_VAL) r = 1.0;
  else r = nx < ny ? 1.0 : 0.0;
  RValue_SetReal(out, r);
  return JS_STATUS_DONE;
}

int JS_EqualityCompare(double* out, const RValue* x, const RValue* y) {
  // A struct value without an object takes part as null.
  RValue nullValue;
  RValue_SetNull(&nullValue);
  const RValue* ex = IsNullLike(x) ? &nullValue : x;
  const RValue* ey = IsNullLike(y) ? &nullValue : y;
  return Equality(out, ex, ey, 0);
}

const char* JS_TypeName(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return "number";
    case VALUE_STRING:
      return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return "undefined";
    case VALUE_OBJECT:
      if (v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD) return "function";
      return "object";
    case VALUE_NULL:
      return "object";
    case VALUE_BOOL:
      return "boolean";
    default:
      return "[[unknown]]";
  }
}

void F_JS_Typeof(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
                 RValue* args) {
  const char* name = "undefined";
  if (argc >= 1 && args != nullptr) name = JS_TypeName(&args[0]);
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  result->flags = 0;
  RValue_InitString(result, name);
}
