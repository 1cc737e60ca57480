// The inputs of the variable write guard (variables.cpp, pop.cpp): whether a
// rollback game runs and whether its managed objects are read-only now. The
// rollback integration (multiplayer/) sets them: the managed game at create
// and join, the depth and its reason before the start and during Draw; the
// interpreter only reads them.
#pragma once

#include <cstdint>

// Set when a rollback game is created or joined.
extern bool Rollback_ManagedGame;
// Positive while managed objects must not change.
extern int32_t Rollback_ReadOnlyDepth;
// Why managed objects are read-only now; "No error" at start.
constexpr int kRollbackReasonSize = 256;
extern char Rollback_ReadOnlyReason[kRollbackReasonSize];

// Back to the start state (no managed game, depth 0, "No error").
void Rollback_GuardReset();
