/*
 * Answers each count query with zero or value-initialised results, keeping no state.
 */
#include "particle/particle_table_stand_in.h"

ResourceTableCounts ParticleSystem_TableCounts() { return {}; }
ResourceTableCounts ParticleType_TableCounts() { return {}; }
int32_t ParticleEmitter_Count() { return 0; }
