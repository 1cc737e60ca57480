// A value a routine holds its own reference of (a string count, the
// collector's view for arrays and structs) and releases on every way out of
// its scope, a script error unwinding through it included.
#pragma once

#include "value/rvalue.h"

struct HeldValue {
  RValue value;

  HeldValue() { RValue_SetUndefined(&value); }
  explicit HeldValue(const RValue* v) { RValue_Copy(&value, v); }
  ~HeldValue() { Release(); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;

  RValue* Get() { return &value; }
  // Releases the old content and holds a copy of v (v may be the content).
  void Set(const RValue* v);
  // Releases the old content and takes v's over (v becomes undefined).
  void TakeFrom(RValue* v);
  // Hands the content to dest, which holds nothing (this becomes undefined).
  void MoveTo(RValue* dest);
  // Releases the content; undefined afterwards.
  void Release();
};
