// What the searching, callback and set built-ins of arrays share: the array
// argument test, the range read from the offset/length arguments, the new
// result array, a value held across calls, and the script function called for
// the elements.
//
// A walk over an array that calls a script function must survive the function
// growing, shrinking or emptying that same array: the array record stays (the
// caller's argument holds it), but its storage may move and its length may
// change at every call. So the storage and length are read again at every
// step, a position no longer inside the array is skipped, and the function
// receives copies of the element (it holds its own reference) rather than the
// slot itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "builtins/array_range.h"
#include "value/held_value.h"
#include "value/rvalue.h"

class CScriptObject;
struct RefArray;

// True when argument index is an array value (low 24 bits of the kind word);
// otherwise raises "%s :: argument %d is not an array" (0-based) and gives
// false.
bool ArrayWalk_IsArrayArg(const RValue* args, int32_t index);

// The record of an array argument already tested, or null (no record).
inline RefArray* ArrayWalk_Record(const RValue* args, int32_t index) { return args[index].pRefArray; }

// The range of the array (null: empty) from the optional offset and length
// arguments at offsetIndex and offsetIndex + 1, read as reals when present
// (offset 0 and the array's length otherwise). The array's length is read
// after them (a struct's valueOf may change it); empty when one threw to a
// handler outside.
ArrayRange ArrayWalk_Range(const RefArray* array, int32_t argc, const RValue* args, int32_t offsetIndex);

// Position k of the range.
inline int64_t ArrayWalk_Position(const ArrayRange& r, int64_t k) { return r.start + k * r.step; }

// Releases what result held and makes it a new empty array whose owner value
// is the current array owner; returns the record (null when none could be
// made).
RefArray* ArrayWalk_NewArray(RValue* result);

// Copies of values (each holding its own reference), released together.
class ArrayHeldList {
 public:
  ArrayHeldList() = default;
  ~ArrayHeldList();
  ArrayHeldList(const ArrayHeldList&) = delete;
  ArrayHeldList& operator=(const ArrayHeldList&) = delete;

  void Reserve(size_t n) { values_.reserve(n); }
  void Push(const RValue* v);
  size_t Size() const { return values_.size(); }
  const RValue* At(size_t i) const { return &values_[i]; }

 private:
  std::vector<RValue> values_;
};

// Holds a copy of element p of the array in out when p is inside the array as
// it is now; false (out untouched) otherwise.
bool ArrayWalk_HoldElement(const RefArray* array, int64_t p, HeldValue* out);

// The script function of a walk: one result value for every call, released
// at the end.
class ArrayCallback {
 public:
  ArrayCallback(const RValue* function, CScriptObject* self, CScriptObject* other)
      : function_(function), self_(self), other_(other) {
    RValue_SetUndefined(&result_);
  }
  ~ArrayCallback();
  ArrayCallback(const ArrayCallback&) = delete;
  ArrayCallback& operator=(const ArrayCallback&) = delete;

  // Calls the function with copies of the values (at most 3); the result
  // replaces the previous one. False when the call found a script exception
  // handler further up: the walk must end.
  bool Call(std::initializer_list<const RValue*> args);
  // Calls with (element, position) for position p of the array.
  bool CallElement(const RValue* element, int64_t p);
  RValue* Result() { return &result_; }
  bool ResultIsTrue() const;

 private:
  const RValue* function_;
  CScriptObject* self_;
  CScriptObject* other_;
  RValue result_;
};
