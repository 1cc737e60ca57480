// The twelve ready-made effects of effect_create_below/above/layer/depth: a
// kind, a position, a size (0 small, 2 large, else medium) and a colour give
// a burst of particles from the recipes' own types, in the below system
// (depth 50), the above system (depth -15000) or a layer's effect system.
#pragma once

#include <cstdint>

enum LegacyEffectKind : int32_t {
  ef_explosion = 0,
  ef_ring,
  ef_ellipse,
  ef_firework,
  ef_smoke,
  ef_smokeup,
  ef_star,
  ef_spark,
  ef_flare,
  ef_cloud,
  ef_rain,
  ef_snow,
};

// Makes the below and above systems when missing (only with room layers)
// and the effect types when not made yet.
void LegacyEffects_Ensure();
int32_t LegacyEffects_BelowSystem();
int32_t LegacyEffects_AboveSystem();
// The frame-rate factor of the recipes (1 at 30 frames per second or less).
float LegacyEffects_FrameFactor();
// Runs the recipe of the kind into the system.
void LegacyEffect_Run(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour);
// effect_clear, and the room start's clear: the particles of both systems.
void LegacyEffects_ClearParticles();
// The types are gone (all particle types were destroyed): made again next time.
void LegacyEffects_ForgetTypes();
// Both systems -1 and the types forgotten (engine reset, tests).
void LegacyEffects_Reset();
