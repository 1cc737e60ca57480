/*
 * Turns a kind, position, size and colour into particles. A run first makes sure the systems and
 * particle types exist, then works out a frame-rate factor and a size slot, and hands over to the
 * recipe for the kind. The recipe writes its settings into its particle type again on every run
 * and then creates particles from that type. The system and type indexes live in g_legacy, so
 * whoever destroys the types elsewhere must report it here before the next run.
 */
#include "particle/legacy_effects.h"

#include <cmath>

#include "core/held_integer.h"
#include "core/random.h"
#include "core/timing.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/run_state.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "world/room.h"

namespace {

// The recipes' types: explosion main and smoke per size, one per size for
// most kinds, one shared type for fireworks, rain and snow.
struct EffectTypes {
  int32_t explosion[3], explosion_smoke[3], ring[3], ellipse[3], smoke[3], smokeup[3], star[3], spark[3],
      flare[3], cloud[3];
  int32_t firework, rain, snow;
};

// The indexes in types mean something only while types_made is true; before that they are plain
// zeros. A system index of -1 stands for a system not made.
struct LegacyState {
  bool types_made = false;
  EffectTypes types{};
  int32_t below = -1;
  int32_t above = -1;
};
LegacyState g_legacy;

// Takes the type indexes only; the recipes fill in the settings later. Indexes already held are
// overwritten without destroying their types, so call it only when types_made is false.
void MakeTypes() {
  EffectTypes& t = g_legacy.types;
  for (int s = 0; s < 3; ++s) {
    t.explosion[s] = ParticleType_Create();
    t.explosion_smoke[s] = ParticleType_Create();
  }
  int32_t* per_size[] = {t.ring, t.ellipse, t.smoke, t.smokeup, t.star, t.spark, t.flare, t.cloud};
  for (int32_t* kind : per_size) {
    for (int s = 0; s < 3; ++s) kind[s] = ParticleType_Create();
  }
  t.firework = ParticleType_Create();
  t.rain = ParticleType_Create();
  t.snow = ParticleType_Create();
  g_legacy.types_made = true;
}

// Gives -1 when no layers are in use or the element cannot be made or placed. LegacyEffects_Ensure
// then finds the system still missing and tries again on its next call.
int32_t MakeSystem(float depth) {
  if (!Layer_LayersInUse()) return -1;
  CLayerParticleSystemElement* element = Layer_NewParticleSystemElement();
  if (element == nullptr) return -1;
  if (Layer_AddElementAtDepth(0, element) == -1) {
    // An element that was not placed has no other holder here, so it is freed before giving up.
    Layer_FreeElement(element);
    return -1;
  }
  const int32_t index = ParticleSystem_Create(-1, true, element);
  ParticleSystem_SetDepth(index, depth);
  return index;
}

// Writers of the recipes' settings.
void Shape(CParticleType* t, int32_t shape) {
  t->shape = shape;
  // Clears the sprite so that the type is left with the built-in shape alone.
  t->sprite = -1;
}
// Both axes get the same range and growth. Flattened effects get their form from xscale and yscale
// instead.
void Size(CParticleType* t, float min, float max, float incr) {
  t->size_xmin = t->size_ymin = min;
  t->size_xmax = t->size_ymax = max;
  t->size_xincr = t->size_yincr = incr;
  t->size_xwiggle = t->size_ywiggle = 0;
}
// Whole frames; a life past the integer range (a very tall room's weather)
// holds at its end.
void Life(CParticleType* t, float min, float max) {
  // With the default rounding mode a tie goes to the even number: 12.5 frames become 12.
  t->life_min = Held_Int32(std::nearbyint(min));
  t->life_max = Held_Int32(std::nearbyint(max));
}
void Speed(CParticleType* t, float min, float max, float incr) {
  t->speed_min = min;
  t->speed_max = max;
  t->speed_incr = incr;
  t->speed_wiggle = 0;
}
void Direction(CParticleType* t, float min, float max, float wiggle) {
  t->dir_min = min;
  t->dir_max = max;
  t->dir_incr = 0;
  t->dir_wiggle = wiggle;
}
void Orient(CParticleType* t, float min, float max, bool relative) {
  ParticleType_SetOrientation(t, min, max, 0, 0, relative);
}
void Alpha(CParticleType* t, float a1, float a2, float a3) {
  t->alpha1 = a1;
  t->alpha2 = a2;
  t->alpha3 = a3;
}

// Sizes other than 0 and 2, negative ones included, give slot 1, so the result is always a valid
// index into the three-entry tables.
int SizeSlot(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

void Create(int32_t system, float x, float y, int32_t type, int32_t colour, int32_t count) {
  ParticleSystem_CreateParticlesColour(system, x, y, type, colour, count);
}

// The factor f scales per-frame amounts down and lifetimes up, so the effect looks alike at higher
// frame rates. Medium size at f = 1 grows 0.1 a frame for at least 12 frames, 1.2 in all; at f =
// 0.5 it grows 0.05 for 24 frames, again 1.2.
void Explosion(int32_t system, float x, float y, int s, int32_t colour, float f) {
  static const float kSize[3] = {0.1f, 0.3f, 0.4f}, kIncr[3] = {0.05f, 0.1f, 0.2f}, kSpeed[3] = {2, 4, 7},
                     kSpeedIncr[3] = {-0.1f, -0.18f, -0.2f}, kLifeMin[3] = {10, 12, 15}, kLifeMax[3] = {15, 17, 20},
                     kSmokeIncr[3] = {0.1f, 0.2f, 0.4f}, kSmokeLife[3] = {15, 17, 20};
  CParticleType* main = ParticleType_Get(g_legacy.types.explosion[s]);
  CParticleType* smoke = ParticleType_Get(g_legacy.types.explosion_smoke[s]);
  if (main != nullptr) {
    Shape(main, pt_shape_explosion);
    Size(main, kSize[s], kSize[s], kIncr[s] * f);
    // Passing the type's own ang_relative back leaves that flag as it was.
    Orient(main, 0, 360, main->ang_relative);
    Direction(main, 0, 360, 0);
    Speed(main, kSpeed[s] * f, kSpeed[s] * f, kSpeedIncr[s] * f);
    Alpha(main, 0.6f, 0.3f, 0);
    Life(main, kLifeMin[s] / f, kLifeMax[s] / f);
  }
  if (smoke != nullptr) {
    Shape(smoke, pt_shape_explosion);
    Size(smoke, kSize[s], kSize[s], kSmokeIncr[s] * f);
    Orient(smoke, 0, 360, smoke->ang_relative);
    Alpha(smoke, 0.8f, 0.4f, 0);
    Life(smoke, kSmokeLife[s] / f, kSmokeLife[s] / f);
  }
  Create(system, x, y, g_legacy.types.explosion[s], colour, 20);
  // The single smoke particle is black (colour 0) whatever colour the caller gave.
  Create(system, x, y, g_legacy.types.explosion_smoke[s], 0, 1);
}

// One particle starts at size 0 and grows for its whole life. A medium ring at f = 1 gains 0.25 a
// frame over 13 to 15 frames and ends near 3.25 to 3.75.
void RingOrEllipse(int32_t system, float x, float y, int s, int32_t colour, float f, bool ellipse) {
  static const float kRingIncr[3] = {0.15f, 0.25f, 0.4f}, kEllipseIncr[3] = {0.2f, 0.35f, 0.6f},
                     kLifeMin[3] = {10, 13, 18}, kLifeMax[3] = {12, 15, 20};
  const int32_t index = ellipse ? g_legacy.types.ellipse[s] : g_legacy.types.ring[s];
  if (CParticleType* t = ParticleType_Get(index)) {
    Shape(t, pt_shape_ring);
    Size(t, 0, 0, (ellipse ? kEllipseIncr[s] : kRingIncr[s]) * f);
    Alpha(t, 1, 0.5f, 0);
    Life(t, kLifeMin[s] / f, kLifeMax[s] / f);
    if (ellipse) {
      t->xscale = 1;
      t->yscale = 0.5f;
    }
  }
  Create(system, x, y, index, colour, 1);
}

// The three sizes share one type, so speed, life and gravity must be rewritten for the requested
// size before the particles are created.
void Firework(int32_t system, float x, float y, int s, int32_t colour, float f) {
  static const float kSpeedMax[3] = {3, 6, 8}, kLifeMin[3] = {15, 20, 30}, kLifeMax[3] = {25, 30, 40},
                     kGravity[3] = {0.1f, 0.15f, 0.17f};
  static const int32_t kCount[3] = {75, 150, 250};
  if (CParticleType* t = ParticleType_Get(g_legacy.types.firework)) {
    Shape(t, pt_shape_flare);
    Size(t, 0.1f, 0.2f, 0);
    Speed(t, 0.5f * f, kSpeedMax[s] * f, 0);
    Direction(t, 0, 360, 0);
    Alpha(t, 1, 0.7f, 0.4f);
    Life(t, kLifeMin[s] / f, kLifeMax[s] / f);
    t->grav_amount = kGravity[s] * f;
    t->grav_dir = 270;
  }
  Create(system, x, y, g_legacy.types.firework, colour, kCount[s]);
}

// Scatters single puffs over a square around the point. Only the rising form writes speed and
// direction, on types of its own, so the still form is not affected.
void Smoke(int32_t system, float x, float y, int s, int32_t colour, float f, bool rising) {
  static const float kMin[3] = {0.2f, 0.4f, 0.4f}, kMax[3] = {0.4f, 0.7f, 1.0f}, kLife[3] = {25, 30, 50},
                     kSpeedMin[3] = {3, 5, 6}, kSpeedMax[3] = {4, 6, 7};
  static const int32_t kCount[3] = {6, 11, 16}, kJitter[3] = {10, 30, 60};
  const int32_t index = rising ? g_legacy.types.smokeup[s] : g_legacy.types.smoke[s];
  if (CParticleType* t = ParticleType_Get(index)) {
    Shape(t, pt_shape_explosion);
    Size(t, kMin[s], kMax[s], -0.01f * f);
    Alpha(t, 0.4f, 0.2f, 0);
    Life(t, kLife[s] / f, kLife[s] / f);
    if (rising) {
      Speed(t, kSpeedMin[s] * f, kSpeedMax[s] * f, 0);
      Direction(t, 90, 90, 0);
    }
  }
  const int32_t j = kJitter[s];
  for (int32_t k = 0; k < kCount[s]; ++k) {
    // The offset is a whole number of pixels from -j/2 up to j/2 - 1: with j = 30 it runs from -15
    // to 14. The y draw comes before the x draw, and swapping them would change the result for a
    // given random seed.
    const float py = y - static_cast<float>(j) / 2 + static_cast<float>(Random_NextUInt32() % static_cast<uint32_t>(j));
    const float px = x - static_cast<float>(j) / 2 + static_cast<float>(Random_NextUInt32() % static_cast<uint32_t>(j));
    Create(system, px, py, index, colour, 1);
  }
}

// One particle that loses size each frame. For spark and flare the loss matches the life: medium
// starts at 0.75 and loses 0.03 over 25 frames, which ends at 0.
void Shrinking(int32_t system, float x, float y, int s, int32_t colour, float f, int32_t kind) {
  static const float kIncr[3] = {-0.02f, -0.03f, -0.04f}, kLife[3] = {20, 25, 30};
  static const float kMin[3] = {0.4f, 0.75f, 1.2f}, kStarMax[3] = {0.3f, 0.75f, 1.2f};
  const EffectTypes& types = g_legacy.types;
  const int32_t index = kind == ef_star ? types.star[s] : kind == ef_spark ? types.spark[s] : types.flare[s];
  if (CParticleType* t = ParticleType_Get(index)) {
    Shape(t, kind == ef_star ? pt_shape_star : kind == ef_spark ? pt_shape_spark : pt_shape_flare);
    Size(t, kMin[s], kind == ef_star ? kStarMax[s] : kMin[s], kIncr[s] * f);
    Orient(t, 0, 360, false);
    Life(t, kLife[s] / f, kLife[s] / f);
  }
  Create(system, x, y, index, colour, 1);
}

// One wide, flat, faint particle. Its opacity settings go from 0 to 0.3 and back to 0, so it
// neither pops in nor cuts off.
void Cloud(int32_t system, float x, float y, int s, int32_t colour, float f) {
  static const float kSize[3] = {2, 4, 8};
  if (CParticleType* t = ParticleType_Get(g_legacy.types.cloud[s])) {
    Shape(t, pt_shape_explosion);
    Size(t, kSize[s], kSize[s], 0);
    t->xscale = 1;
    t->yscale = 0.5f;
    Alpha(t, 0, 0.3f, 0);
    Life(t, 100 / f, 100 / f);
  }
  Create(system, x, y, g_legacy.types.cloud[s], colour, 1);
}

// Places particles from the room's size, not from the caller's position, and does nothing without
// a room. It takes the raw size because the counts are chosen here.
void Weather(int32_t system, int32_t size, int32_t colour, float f, bool snow) {
  const CRoom* room = Run_Room;
  if (room == nullptr) return;
  const int32_t index = snow ? g_legacy.types.snow : g_legacy.types.rain;
  if (CParticleType* t = ParticleType_Get(index)) {
    if (snow) {
      Shape(t, pt_shape_snow);
      Size(t, 0.1f, 0.25f, 0);
      Orient(t, 0, 360, false);
      Speed(t, 2.5f * f, 3 * f, 0);
      Direction(t, 240, 300, 20);
      Alpha(t, 0.6f, 0.6f, 0.6f);
      // Life follows the room's height so that flakes can cross it. At f = 1 a room 768 high gives
      // 384 frames, and at 2.5 to 3 pixels a frame that is a path of 960 to 1152 pixels.
      const float life = static_cast<float>(room->m_height) * 0.5f / f;
      Life(t, life, life);
    } else {
      Shape(t, pt_shape_line);
      Size(t, 0.2f, 0.3f, 0);
      Orient(t, 0, 0, true);
      Speed(t, 7 * f, 7 * f, 0);
      Direction(t, 260, 260, 0);
      Alpha(t, 0.4f, 0.4f, 0.4f);
      // Rain is faster and needs fewer frames: 768 high at f = 1 gives 154 frames of 7 pixels, a
      // path of 1078.
      const float life = static_cast<float>(room->m_height) * 0.2f / f;
      Life(t, life, life);
    }
  }
  const int32_t count = snow ? (size == 0 ? 1 : size == 2 ? 7 : 3) : (size == 0 ? 2 : size == 2 ? 9 : 5);
  for (int32_t k = 0; k < count; ++k) {
    const double u1 = static_cast<double>(Random_NextUInt32()) / 4294967296.0;
    // Starts between 30 and about 10 pixels above the room's top edge, so particles enter from out
    // of sight.
    const float py = static_cast<float>(20 * u1 - 30);
    const double u2 = static_cast<double>(Random_NextUInt32()) / 4294967296.0;
    // The span is 1.2 room widths. In a room 1000 wide, rain starts from 0 to 1200, since its
    // direction of 260 leans left, and snow from -60 to 1140, since it drifts both ways.
    const float px = static_cast<float>(room->m_width * 1.2 * u2 - (snow ? 60 : 0));
    Create(system, px, py, index, colour, 1);
  }
}

}  // namespace

// Can be called again at any time: it replaces only what is missing. Without layers both systems
// stay -1, but the types are still made.
void LegacyEffects_Ensure() {
  if (!ParticleSystem_Exists(g_legacy.below) || !ParticleSystem_Exists(g_legacy.above)) {
    if (!ParticleSystem_Exists(g_legacy.below)) g_legacy.below = MakeSystem(50);
    if (!ParticleSystem_Exists(g_legacy.above)) g_legacy.above = MakeSystem(-15000);
  }
  if (!g_legacy.types_made) MakeTypes();
}

int32_t LegacyEffects_BelowSystem() { return g_legacy.below; }
int32_t LegacyEffects_AboveSystem() { return g_legacy.above; }

// Compares the wanted rate r with the measured rate s. Both must be above 30, which also rules out
// a division by zero. With r = 60 and s = 60 the ratio is 1 and the factor 30/60 = 0.5; with s =
// 40 the ratio is 1.5, so the measured rate is used and the factor is 30/40 = 0.75.
float LegacyEffects_FrameFactor() {
  const CRoom* room = Run_Room;
  if (room == nullptr) return 1;
  const double r = Layer_LayersInUse() ? Timing_GetFPS() : static_cast<double>(room->m_speed);
  const double s = static_cast<double>(Run_FPS);
  if (r > 30 && s > 30) return static_cast<float>(r / s < 1.2 ? 30 / r : 30 / s);
  return 1;
}

// The system index was fixed by the caller before the call to LegacyEffects_Ensure here. A caller
// that wants the below or above system must therefore ensure first and read the index afterwards.
// An unknown kind creates nothing.
void LegacyEffect_Run(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour) {
  LegacyEffects_Ensure();
  const float f = LegacyEffects_FrameFactor();
  const int s = SizeSlot(size);
  switch (kind) {
    case ef_explosion: Explosion(system, x, y, s, colour, f); break;
    case ef_ring: RingOrEllipse(system, x, y, s, colour, f, false); break;
    case ef_ellipse: RingOrEllipse(system, x, y, s, colour, f, true); break;
    case ef_firework: Firework(system, x, y, s, colour, f); break;
    case ef_smoke: Smoke(system, x, y, s, colour, f, false); break;
    case ef_smokeup: Smoke(system, x, y, s, colour, f, true); break;
    case ef_star:
    case ef_spark:
    case ef_flare: Shrinking(system, x, y, s, colour, f, kind); break;
    case ef_cloud: Cloud(system, x, y, s, colour, f); break;
    case ef_rain: Weather(system, size, colour, f, false); break;
    case ef_snow: Weather(system, size, colour, f, true); break;
    default: break;
  }
}

// The systems and types keep their indexes, so the next effect can use them directly.
void LegacyEffects_ClearParticles() {
  ParticleSystem_ClearParticles(g_legacy.below);
  ParticleSystem_ClearParticles(g_legacy.above);
}

// The old indexes stay in place until MakeTypes overwrites them; the cleared flag is what makes
// the next LegacyEffects_Ensure do so.
void LegacyEffects_ForgetTypes() { g_legacy.types_made = false; }

// Drops the indexes without destroying anything, so the systems and types themselves have to be
// torn down elsewhere.
void LegacyEffects_Reset() { g_legacy = LegacyState{}; }
