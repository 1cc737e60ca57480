// A filter's work around the drawing of a layer.
#include "layer/effect_objects.h"

// stand-in: layer effect rendering (the temporary surface, the uniforms and
// the matrices around a layer's drawing) is not built; a filter draws its
// layer unchanged.
void FilterHost::LayerBegin(int32_t /*layer_id*/) {}
void FilterHost::LayerEnd(int32_t /*layer_id*/) {}
