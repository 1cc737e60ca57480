// particle_get_info and part_system_get_info: a snapshot of a running
// system, or of a system asset of the game data, as plain structs (the
// system, its emitters and each emitter's particle type).
#pragma once

#include "value/rvalue.h"

// Validates argument 1 (a system when running, else a system asset) and
// stores the system struct in the result; leaves it undefined on failure.
void ParticleInfo_Build(RValue* result, RValue* args, bool running);
