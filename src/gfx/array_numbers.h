// The numbers of a script array's elements for the renderer's built-ins
// (matrices, uniform arrays, state arrays).
#pragma once

#include <cstdint>

#include "value/exception.h"
#include "value/held_value.h"
#include "value/ref_array.h"
#include "value/rvalue.h"

// Visits elements 0 to count - 1 of the array with visit(i, element): each
// element as the array stands at its turn, a copy held while it is visited
// (the number 0 for one past the array's end by then). Reading an element as
// a number runs a struct's valueOf, script code that may resize or clear the
// array. False, with the visits stopped, once such code threw to a handler
// outside: the built-in then stops.
template <class Visit>
bool Gfx_ForEachArrayNumber(const RefArray* array, int32_t count, Visit visit) {
  for (int32_t i = 0; i < count; ++i) {
    HeldValue element;
    if (array->pElements != nullptr && i < array->length) {
      element.Set(&array->pElements[i]);
    } else {
      RValue_SetReal(element.Get(), 0.0);
    }
    visit(i, static_cast<const RValue*>(element.Get()));
    if (RValue_GetKind(element.Get()) == VALUE_OBJECT && Exception_HandlerFound()) return false;
  }
  return true;
}
