// A particle system element of a layer drawn: its system scaled and turned
// about the system's position, then moved by the element's position, with
// the element's colour and alpha. The layer drawing calls it through its
// element-draw hook.
#pragma once

struct CLayerParticleSystemElement;

void Layer_DrawParticleSystemElement(CLayerParticleSystemElement* element);
