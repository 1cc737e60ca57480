// Drawing a sequence element: the evaluated track tree of its sequence
// instance, walked side by side with the sequence's tracks, each track drawn
// by its kind (graphic, nested sequence, instance, particle, clip mask,
// text). The sequence stack records which sequences, tracks and keyframes
// are being drawn, so that objects made for a track can be found again.
//
// Main thread, during layer drawing.
#pragma once

#include <cstdint>

class CLayer;
struct CLayerSequenceElement;

void Layer_DrawSequenceElement(CLayer* layer, CLayerSequenceElement* element);
