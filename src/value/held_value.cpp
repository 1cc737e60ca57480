/*
 * Moves or copies values in and out of one holder.
 */
#include "value/held_value.h"

void HeldValue::Set(const RValue* v) {
  RValue copy;
  // Copied before the release, which would otherwise destroy a v inside this holder.
  RValue_Copy(&copy, v);
  Release();
  value = copy;
}

void HeldValue::TakeFrom(RValue* v) {
  if (v == &value) return;
  Release();
  value = *v;
  RValue_SetUndefined(v);
}

void HeldValue::MoveTo(RValue* dest) {
  *dest = value;
  RValue_SetUndefined(&value);
}

void HeldValue::Release() {
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  RValue_SetUndefined(&value);
}
