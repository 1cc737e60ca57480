// The text-form, formatting, joining and per-character built-ins (splitting
// is in string_split_functions.cpp).
#include "builtins/string_format_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "builtins/array_range.h"
#include "builtins/array_walk.h"
#include "builtins/string_placeholders.h"
#include "core/utf8.h"
#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// The widest string_format result accepted: a width or a number of decimals
// that would print more than this is refused with an error (the text would
// otherwise take gigabytes for a stray argument).
constexpr int64_t kMaxFormatChars = 1 << 20;

void SetText(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

// The element texts of the range [offset argument, count argument] of an
// array, joined with the delimiter (null: none) into *out. False when a
// struct's toString threw to a handler outside (no element after it is read).
bool JoinRange(const RefArray* array, int32_t argc, RValue* args, int32_t offsetIndex, const char* delimiter,
               std::string* out) {
  const ArrayRange range = ArrayWalk_Range(array, argc, args, offsetIndex);
  for (int64_t k = 0; k < range.count; ++k) {
    // Read again at every step: a struct's toString may change the array.
    const int64_t p = ArrayWalk_Position(range, k);
    if (array == nullptr || array->pElements == nullptr || p < 0 || p >= array->length) continue;
    if (k > 0 && delimiter != nullptr) *out += delimiter;
    *out += ZZGetString(array->pElements, static_cast<int32_t>(p));
    if (Exception_HandlerFound()) return false;
  }
  return true;
}

}  // namespace

// ---- Text form and templates ----------------------------------------------------

void F_String(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("string", argc, args, 1)) return;
  if (RValue_GetKind(&args[0]) == VALUE_STRING && argc >= 2) {
    std::vector<std::string> texts;
    if (!String_TextsOfValues(args + 1, argc - 1, &texts)) return;
    SetText(result, String_ExpandPlaceholders(RefString_Text(args[0].pRefString), texts));
    return;
  }
  char* text = RValue_ToNewText(&args[0]);
  RValue_SetString(result, text != nullptr ? text : "");
  MemoryManager::Free(text);
}

void F_StringExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("string_ext", argc, args, 2)) return;
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    Error_Raise("string_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Error_Raise("string_ext :: argument 1 is not an array");
    return;
  }
  std::vector<std::string> texts;
  if (!String_TextsOfElements(args[1].pRefArray, &texts)) return;
  SetText(result, String_ExpandPlaceholders(RefString_Text(args[0].pRefString), texts));
}

// ---- Fixed-width numbers ----------------------------------------------------------

void F_StringFormat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("string_format", argc, args, 3)) return;
  if (RValue_GetKind(&args[0]) == VALUE_STRING) {
    RValue_SetString(result, RefString_Text(args[0].pRefString));
    return;
  }
  const double number = ZZGetReal(args, 0);
  const int64_t digits = std::max<int32_t>(ZZGetInt32Saturated(args, 1), 0);
  const int64_t decimals = std::max<int32_t>(ZZGetInt32Saturated(args, 2), 0);
  const int64_t width = decimals > 0 ? digits + decimals + 1 : digits;
  if (width > kMaxFormatChars || decimals > kMaxFormatChars) {
    Error_Raise("string_format :: width %lld or decimals %lld too large (at most %lld)",
                static_cast<long long>(width), static_cast<long long>(decimals),
                static_cast<long long>(kMaxFormatChars));
    RValue_SetString(result, "");
    return;
  }
  // The width and precision go in as arguments ("%*.*f" is the format the
  // template "%%%d.%df" builds) and the text is measured before it is
  // written, so no width or magnitude can overrun the buffer.
  const int w = static_cast<int>(width);
  const int d = static_cast<int>(decimals);
  char small[256];
  const int needed = std::snprintf(small, sizeof small, "%*.*f", w, d, number);
  if (needed < 0) {
    RValue_SetString(result, "");
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    RValue_SetString(result, small);
    return;
  }
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%*.*f", w, d, number);
  text.resize(static_cast<size_t>(needed));
  SetText(result, text);
}

// ---- Joining ----------------------------------------------------------------------

void F_StringJoin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 2 || args == nullptr) {
    RValue_SetString(result, "");
    return;
  }
  const std::string delimiter = ZZGetString(args, 0);
  if (Exception_HandlerFound()) return;
  std::string out;
  for (int32_t i = 1; i < argc; ++i) {
    if (i > 1) out += delimiter;
    out += ZZGetString(args, i);
    if (Exception_HandlerFound()) return;
  }
  SetText(result, out);
}

void F_StringJoinExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 2 || args == nullptr) {
    RValue_SetString(result, "");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Error_Raise("string_build_ext :: argument 1 is not an array");
    return;
  }
  const std::string delimiter = ZZGetString(args, 0);
  if (Exception_HandlerFound()) return;
  std::string out;
  if (!JoinRange(args[1].pRefArray, argc, args, 2, delimiter.c_str(), &out)) return;
  SetText(result, out);
}

void F_StringConcat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) {
    Error_Raise("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  std::string out;
  for (int32_t i = 0; i < argc; ++i) {
    out += ZZGetString(args, i);
    if (Exception_HandlerFound()) return;
  }
  SetText(result, out);
}

void F_StringConcatExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                       RValue* args) {
  if (!Builtin_HasArgs("string_concat_ext", argc, args, 1)) return;
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Error_Raise("string_build_ext :: argument 0 is not an array");
    return;
  }
  std::string out;
  if (!JoinRange(args[0].pRefArray, argc, args, 1, nullptr, &out)) return;
  SetText(result, out);
}

// ---- Per character ----------------------------------------------------------------

void F_StringForeach(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args) {
  if (!Builtin_HasArgs("string_foreach", argc, args, 2)) return;
  const RValue* function = ZZGetMethod(args, 1, self, other);
  if (function == nullptr) return;
  // Only a method object is called; any other value is passed over quietly.
  if (Method_FromValue(function) == nullptr) return;

  // A copy: the function may change the variable the text came from.
  const std::string text = ZZGetString(args, 0);
  const int64_t length = UTF8_Length(text.c_str());
  double position = argc > 2 ? ZZGetReal(args, 2) : 1.0;
  const double count = argc > 3 ? ZZGetReal(args, 3) : static_cast<double>(length);
  // A toString or valueOf among them that threw to a handler outside: no
  // script code may run here any more.
  if (Exception_HandlerFound()) return;
  if (position > 0.0) position -= 1.0;  // 1-based; 0 and negatives stay
  const ArrayRange range = Array_ResolveRange(length, position, count);
  if (range.count <= 0) return;

  ArrayCallback callback(function, self, other);
  const char* const begin = text.c_str();
  const auto call = [&](const char* at, int bytes, int64_t index) {
    HeldValue character;
    RValue piece;
    RValue_SetUndefined(&piece);
    RValue_SetString(&piece, std::string(at, static_cast<size_t>(bytes)).c_str());
    character.TakeFrom(&piece);
    RValue where;
    RValue_SetReal(&where, static_cast<double>(index + 1));
    return callback.Call({character.Get(), &where});
  };

  const char* p = begin;
  int bytes = 0;
  if (range.step > 0) {
    for (int64_t i = 0; i < range.start; ++i) UTF8_SkipChar(&p);
    for (int64_t k = 0; k < range.count && *p != 0; ++k) {
      const char* at = p;
      UTF8_GetCharLen(&p, &bytes);
      if (!call(at, bytes, range.start + k)) return;
    }
    return;
  }
  // Downwards: pass the code points up to and including the start, keeping
  // the byte lengths of the last n of them, then step back one at a time.
  const int64_t n = range.count;
  std::vector<int> ring(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i <= range.start && *p != 0; ++i) {
    UTF8_GetCharLen(&p, &bytes);
    ring[static_cast<size_t>(i % n)] = bytes;
  }
  for (int64_t k = 0; k < n; ++k) {
    const int64_t index = range.start - k;
    const int size = ring[static_cast<size_t>(index % n)];
    p -= size;
    if (!call(p, size, index)) return;
  }
}
