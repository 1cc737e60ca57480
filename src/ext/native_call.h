// Calls of native library functions whose signature is known only at run
// time: every argument is a double or a zero-terminated text, the result a
// double or a text. Up to 4 arguments may mix the two kinds; up to 16
// arguments are possible when all of them are numbers. Each allowed
// signature is its own typed function-pointer call, chosen from a table made
// at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/dynamic_library.h"

constexpr int32_t kNativeMaxMixedArgs = 4;
constexpr int32_t kNativeMaxArgs = 16;

union NativeArg {
  double number;
  const char* text;
};

struct NativeResult {
  double number = 0.0;
  const char* text = nullptr;  // owned by the native library
};

// True when the signature is one of the callable ones: count 0 to 16, and
// no text argument when count > 4. Bit i of text_mask: argument i is a text.
bool NativeCall_Supported(int32_t count, uint32_t text_mask);

// Calls `proc` with `count` arguments of the kinds in text_mask; a text result
// goes to result->text, a number to result->number. False (and no call) for
// an unsupported signature or a null proc.
bool NativeCall_Invoke(pal::NativeProc proc, int32_t count, uint32_t text_mask, bool text_result,
                       const NativeArg* args, NativeResult* result);
