// The particle system, emitter and type tables as the debug commands count them.
//
// stand-in: particles are not built yet; every table reports empty.
#pragma once

#include <cstdint>

#include "core/table_counts.h"

ResourceTableCounts ParticleSystem_TableCounts();
ResourceTableCounts ParticleType_TableCounts();
int32_t ParticleEmitter_Count();
