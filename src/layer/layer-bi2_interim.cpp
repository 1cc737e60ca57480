// The layer argument rule of the layer built-ins, until the layer built-in
// family brings its own.
#include <strings.h>

#include "layer/element_builtins.h"
#include "layer/layer_ops.h"
#include "value/arg_getters.h"

CLayer* Layer_FindLayerArg(CRoom* room, const RValue* arg) {
  if (RValue_GetKind(*arg) == VALUE_STRING) {
    const char* name = ZZGetString(arg, 0);
    if (name == nullptr || room == nullptr) return nullptr;
    for (CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) {
      if (l->m_name != nullptr && strcasecmp(l->m_name, name) == 0) return l;
    }
    return nullptr;
  }
  const int32_t id = ZZGetInt32(arg, 0);
  return room != nullptr ? LayerMap_Find(room, id) : nullptr;
}
