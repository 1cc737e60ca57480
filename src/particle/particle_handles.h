// The reference tags of the particle handles scripts hold.
#pragma once

#include <cstdint>

constexpr uint32_t kParticleTypeTag = 0x04000010u;     // "particle type"
constexpr uint32_t kParticleSystemTag = 0x04000004u;   // "particle system instance"
constexpr uint32_t kParticleEmitterTag = 0x04000008u;  // "particle emitter"
constexpr uint32_t kParticleAssetTag = 0x0100000Du;    // "particle system resource"
