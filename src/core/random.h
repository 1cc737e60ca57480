// The process-wide pseudo-random generator: WELL512a with a seeding of its own
// (the 16 state words come from a small linear congruential recurrence over a
// 32-bit seed). Input recording and rollback save and restore the whole state,
// so a game's sequence follows from its seed and the number of draws.
//
// Not thread-safe: every user runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct RandomGenerator {
  uint32_t state[16];
  uint32_t index;  // 0..15, the current position in the state
  uint32_t seed;   // the last seed given to Random_SetSeed
};

// The one generator. It starts in the state that seed 0 produces (set by
// constant initialisation, so it holds before any static initialiser runs).
extern RandomGenerator g_Random;

// Size of a snapshot record: 16 state words, the index, the seed, each an
// unsigned 32-bit little-endian word (offsets 0, 64, 68).
inline constexpr size_t kRandomSnapshotSize = 72;

// Puts the generator back into its start state (that of seed 0).
void Random_Reset();

uint32_t Random_SetSeed(uint32_t seed);
uint32_t Random_NextUInt32();
// The next output with bit 31 cleared.
uint32_t Random_NextUInt31();
// The next output scaled into [0, x) (into (x, 0] for a negative x).
double Random_Real(double x);
// The next output modulo |n| (|n| formed in 32 bits). n = 0 draws nothing and
// gives 0.
uint32_t Random_Int(int32_t n);

// Writes a kRandomSnapshotSize-byte record; returns the seed.
uint32_t Random_SaveState(void* record);
void Random_RestoreState(const void* record);
