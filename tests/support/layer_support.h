// Room layers for tests that build rooms in code: a layer with a chosen id,
// the instances standing on a layer, and the layer system's counters back to
// their start.
#pragma once

#include <cstdint>

#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"

namespace layer_support {

// A layer of the room with that id and depth, inserted by depth.
inline CLayer* MakeLayer(CRoom* room, int32_t id, int32_t depth, bool dynamic) {
  CLayer* layer = Layer_AllocLayer();
  layer->m_id = id;
  layer->m_depth = depth;
  layer->m_dynamic = dynamic ? 1 : 0;
  Layer_InsertLayer(room, layer);
  return layer;
}

// Instance elements of the layer that hold an instance.
inline int32_t BoundInstanceCount(const CLayer* layer) {
  int32_t n = 0;
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_type == eLayerElementType_Instance && static_cast<const CLayerInstanceElement*>(e)->m_instance) ++n;
  }
  return n;
}

// The counters, switches and target room of the layer system as at start.
inline void ResetLayerGlobals() { Layer_ResetGlobals(); }

}  // namespace layer_support
