/*
 * Accepts a layer and its sequence element and draws nothing.
 */
#include "layer/sequence_draw.h"

void Layer_DrawSequenceElement(CLayer*, CLayerSequenceElement*) {}
