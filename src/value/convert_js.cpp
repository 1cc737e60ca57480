// The script conversions of ECMAScript 5.1 section 9: to number, to string,
// to the 32-bit integers and to a primitive.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "value/number_text.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_hooks.h"

namespace {

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }
inline int32_t Low32(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// The NaN of a text that is not a number: bit pattern 0x7FFFFFFFFFFFFFFF.
double TextNaN() {
  const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

void SetNumber(RValue* out, double d) {
  out->val = d;
  out->flags = 0;
  out->kind = VALUE_REAL;
}

// Skips white space code points; returns the first other byte (or end).
const char* SkipWhiteSpace(const char* p, const char* end) {
  while (p < end) {
    int used = 0;
    const uint32_t c = JS_DecodeCodePoint(p, end, &used);
    if (!JS_IsWhiteSpace(c)) break;
    p += used;
  }
  return p;
}

bool StartsWith(const char* p, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A temporary value released when the scope ends.
struct Temp {
  RValue v;
  Temp() { RValue_SetUndefined(&v); }
  ~Temp() {
    if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
  }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

void SetNewString(RValue* out, const char* text) {
  out->flags = 0;
  RValue_InitString(out, text);
}

}  // namespace

uint32_t JS_DecodeCodePoint(const char* text, const char* end, int* used) {
  if (text == nullptr || text >= end) {
    *used = 0;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    *used = 1;
    return lead;
  }
  // Sequence length from the lead byte's high bits (11110xxx four bytes,
  // 1110xxxx three, otherwise two). A sequence cut short by the end of the
  // text decodes the bytes that are there.
  int length;
  uint32_t cp;
  if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07u;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0Fu;
  } else {
    length = 2;
    cp = lead & 0x1Fu;
  }
  const ptrdiff_t available = end - text;
  if (length > available) length = static_cast<int>(available);
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
  *used = length;
  return cp;
}

void JS_TextToNumber(RValue* out, const char* text, bool int64Flag) {
  if (text == nullptr) {
    SetNumber(out, 0.0);
    return;
  }
  const char* end = text + std::strlen(text);
  const char* p = SkipWhiteSpace(text, end);
  if (p == end) {
    // Empty or white space only.
    SetNumber(out, 0.0);
    return;
  }
  bool isInt64 = false;
  int64_t integer = 0;
  double number = 0.0;
  const char* after = nullptr;  // past the number; null: nothing was read
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    const char* q = p + 2;
    if (q < end && IsHexDigit(*q)) {
      uint64_t value = 0;
      for (; q < end && IsHexDigit(*q); ++q) value = value * 16u + static_cast<uint64_t>(HexValue(*q));
      const auto asSigned = static_cast<int64_t>(value);
      if (!int64Flag && asSigned >= INT32_MIN && asSigned <= INT32_MAX) {
        number = static_cast<double>(asSigned);
      } else {
        isInt64 = true;
        integer = asSigned;
      }
      after = q;
    }
  } else if (StartsWith(p, end, "Infinity") || StartsWith(p, end, "+Infinity")) {
    number = HUGE_VAL;
    after = p + (p[0] == '+' ? 9 : 8);
  } else if (StartsWith(p, end, "-Infinity")) {
    number = -HUGE_VAL;
    after = p + 9;
  } else if (IsDigit(p[0]) || p[0] == '.' || p[0] == '+' || p[0] == '-') {
    // Decimal forms only: a sign must be followed by a digit or "." (so "-inf",
    // "+nan" and "-0x10" are not numbers), and strtod's hexadecimal floating
    // text is not taken after a leading zero either.
    const char* body = (p[0] == '+' || p[0] == '-') ? p + 1 : p;
    const bool hexBody = body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    if ((IsDigit(body[0]) || body[0] == '.') && !hexBody) {
      char* stop = nullptr;
      number = std::strtod(p, &stop);
      if (stop != p) after = stop;
    }
  }
  if (after == nullptr || SkipWhiteSpace(after, end) != end) {
    SetNumber(out, TextNaN());
    return;
  }
  if (isInt64) {
    RValue_SetInt64(out, integer);
  } else {
    SetNumber(out, number);
  }
}

bool JS_IsPrimitiveKind(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint) {
  if (JS_IsPrimitiveKind(KindOf(v))) {
    if (out == v) return JS_STATUS_DONE;
    RValue_Assign(out, v);
    return JS_STATUS_DONE;
  }
  switch (KindOf(v)) {
    case VALUE_OBJECT: {
      CScriptObject* obj = v->pObj;
      if (RValue_IsRefKind(out->kind) && out != v) RValue_Free(out);
      if (obj == nullptr) {
        // A struct value without an object converts as null.
        RValue_SetNull(out);
        return JS_STATUS_DONE;
      }
      RValue_SetUndefined(out);
      return JS_DefaultValue(obj, out, hint == JS_HINT_STRING ? JS_HINT_STRING : JS_HINT_NUMBER);
    }
    default:
      Error_Raise("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(KindOf(v)));
      return JS_STATUS_FAILED;
  }
}

int F_JS_ToNumber(RValue* out, const RValue* v, bool int64Flag) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      SetNumber(out, v->val);
      return JS_STATUS_DONE;
    case VALUE_INT32:
    case VALUE_REF:
      SetNumber(out, static_cast<double>(Low32(v)));
      return JS_STATUS_DONE;
    case VALUE_INT64:
      SetNumber(out, static_cast<double>(v->v64));
      return JS_STATUS_DONE;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
      SetNumber(out, 0.0);
      return JS_STATUS_DONE;
    case VALUE_STRING: {
      // The text is read completely before out is written, so out may be the
      // value itself; its string reference is then released.
      RefString* record = v->pRefString;
      const bool aliased = out == v;
      JS_TextToNumber(out, record != nullptr ? record->text : nullptr, int64Flag);
      if (aliased && record != nullptr) RefString_Release(record);
      return JS_STATUS_DONE;
    }
    case VALUE_OBJECT: {
      CScriptObject* obj = v->pObj;
      if (obj == nullptr) {
        SetNumber(out, 0.0);  // as null
        return JS_STATUS_DONE;
      }
      if (obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        SetNumber(out, static_cast<double>(Value_Hooks().instance_id(obj)));
        return JS_STATUS_DONE;
      }
      Temp primitive;
      const int status = F_JS_ToPrimitive(&primitive.v, v, JS_HINT_NUMBER);
      if (status != JS_STATUS_DONE) return status;
      if (KindOf(&primitive.v) == VALUE_OBJECT) return JS_STATUS_FAILED;
      return F_JS_ToNumber(out, &primitive.v, int64Flag);
    }
    default:
      // array, ptr, vec kinds, accessor, iterator, unset: nothing written.
      return JS_STATUS_DONE;
  }
}

int F_JS_ToString(RValue* out, const RValue* v) {
  char text[kNumberTextSize];
  switch (KindOf(v)) {
    case VALUE_STRING:
      if (out == v) return JS_STATUS_DONE;
      RValue_Copy(out, v);
      return JS_STATUS_DONE;
    case VALUE_REAL:
      Number_ToJSText(v->val, text, sizeof(text));
      break;
    case VALUE_INT32:
    case VALUE_REF:
      Number_ToJSText(static_cast<double>(Low32(v)), text, sizeof(text));
      break;
    case VALUE_INT64:
      Number_ToJSText(static_cast<double>(v->v64), text, sizeof(text));
      break;
    case VALUE_UNDEFINED:
      SetNewString(out, "undefined");
      return JS_STATUS_DONE;
    case VALUE_NULL:
      SetNewString(out, "null");
      return JS_STATUS_DONE;
    case VALUE_BOOL:
      SetNewString(out, v->val != 0.0 ? "true" : "false");  // NaN counts as true
      return JS_STATUS_DONE;
    case VALUE_OBJECT: {
      if (v->pObj == nullptr) {
        SetNewString(out, "null");
        return JS_STATUS_DONE;
      }
      Temp primitive;
      const int status = F_JS_ToPrimitive(&primitive.v, v, JS_HINT_STRING);
      if (status == JS_STATUS_THROWN) {
        RValue_SetUnset(out);
        return status;
      }
      if (status != JS_STATUS_DONE || KindOf(&primitive.v) == VALUE_OBJECT) {
        RValue_SetUnset(out);
        return JS_STATUS_FAILED;
      }
      RValue_SetUnset(out);
      return F_JS_ToString(out, &primitive.v);
    }
    default:
      SetNewString(out, "[[unknown]]");
      return JS_STATUS_DONE;
  }
  SetNewString(out, text);
  return JS_STATUS_DONE;
}

namespace {

// F_JS_ToNumber into a number (an int64 result keeps its exact integer for
// the modulo); false with the status when the conversion did not finish.
int NumberForInteger(const RValue* v, double* number, bool* exact, int64_t* integer) {
  Temp n;
  SetNumber(&n.v, 0.0);
  const int status = F_JS_ToNumber(&n.v, v, false);
  if (status != JS_STATUS_DONE) return status;
  if (KindOf(&n.v) == VALUE_INT64) {
    *exact = true;
    *integer = n.v.v64;
  } else {
    *exact = false;
    *number = n.v.val;
  }
  return JS_STATUS_DONE;
}

}  // namespace

int F_JS_ToInt32(RValue* out, const RValue* v) {
  double d = 0.0;
  bool exact = false;
  int64_t integer = 0;
  const int status = NumberForInteger(v, &d, &exact, &integer);
  if (status != JS_STATUS_DONE) return status;
  const int32_t r = exact ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integer)))
                          : Real_JSToInt32(d);
  SetNumber(out, static_cast<double>(r));
  return JS_STATUS_DONE;
}

int F_JS_ToUint32(RValue* out, const RValue* v) {
  double d = 0.0;
  bool exact = false;
  int64_t integer = 0;
  const int status = NumberForInteger(v, &d, &exact, &integer);
  if (status != JS_STATUS_DONE) return status;
  const uint32_t r = exact ? static_cast<uint32_t>(static_cast<uint64_t>(integer)) : Real_JSToUint32(d);
  SetNumber(out, static_cast<double>(r));
  return JS_STATUS_DONE;
}
