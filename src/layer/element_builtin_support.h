// What the element built-in handlers share: the count check, the element
// lookup by id with its type test, and the destroy course.
#pragma once

#include <cstdint>

#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"

namespace element_builtins {

// Raises "<name>() - wrong number of arguments" (with the suffix) and
// returns false when argc is not the count wanted.
inline bool CountIs(int32_t argc, int32_t wanted, const char* name, const char* suffix = "") {
  if (argc == wanted) return true;
  Error_Raise("%s() - wrong number of arguments%s", name, suffix);
  return false;
}

// The target room's element of that id when it has the type T; null
// otherwise (no room, no element, another type). The id is read first.
template <typename T>
T* FindElement(const RValue* args, CRoom** out_room = nullptr) {
  const int32_t id = ZZGetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (out_room != nullptr) *out_room = room;
  if (room == nullptr) return nullptr;
  CLayerElement* element = Layer_FindElementById(room, id);
  if (element == nullptr || element->m_type != T::kType) return nullptr;
  return static_cast<T*>(element);
}

// Destroys the element of the id (any type) with its instances left alive;
// an emptied dynamic layer goes too.
void DestroyElementById(CRoom* room, int32_t id);

inline void SetReal(RValue* result, double value) { RValue_SetReal(result, value); }

// The layer a create built-in found (of id layer_id) again after it read
// its number arguments [first, last]: reading a struct as a number runs its
// valueOf, script code that may destroy the layer or throw to a handler
// outside. The layer itself when none of them is a struct; null when the
// layer went or a handler waits (Exception_HandlerFound tells which).
inline CLayer* LayerAfterNumbers(CRoom* room, CLayer* layer, int32_t layer_id, const RValue* args, int32_t first,
                                 int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (RValue_GetKind(&args[i]) != VALUE_OBJECT) continue;
    if (Exception_HandlerFound()) return nullptr;
    return Layer_FindById(room, layer_id);
  }
  return layer;
}

}  // namespace element_builtins
