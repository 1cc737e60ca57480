// Particles into quads: a 64 x 64 shape texture per particle (or the game's
// replacement image, or a sprite frame), tinted by the particle, the system
// and the caller, with additive blending switched per run of particles.
#include <cmath>

#include "core/colour.h"
#include "core/timing.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"

namespace {

// Stands in for matrix 2 while a system in global space draws.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// These are the states BlendGuard saves and puts back. A state that Set writes has to be in this
// list, or its old value would be lost.
constexpr uint32_t kBlendStates[4] = {6, 7, 34, 35};

// Folds a phase from 0 to 4 into a wave from -1 to 1 and back: 0 gives -1, 1 gives 0, 2 gives 1
// and 3 gives 0 again.
inline float Triangle(float v) {
  if (v > 2) v = 4 - v;
  return v - 1;
}

// Takes the blend states as they are on construction and puts them back when additive drawing is
// switched off or the guard goes out of scope. The early returns of the particle loop rely on
// that.
struct BlendGuard {
  uint32_t saved[4];
  bool additive = false;
  BlendGuard() {
    for (int i = 0; i < 4; ++i) saved[i] = RenderStates().GetRenderState(kBlendStates[i]);
  }
  void Set(bool on) {
    // Particles in a row with the same mode cost no state change; this also makes the destructor
    // do nothing when additive was off.
    if (on == additive) return;
    if (on) {
      RenderStates().SetRenderState(6, 5);
      RenderStates().SetRenderState(34, 5);
      RenderStates().SetRenderState(7, 2);
      RenderStates().SetRenderState(35, 2);
    } else {
      for (int i = 0; i < 4; ++i) RenderStates().SetRenderState(kBlendStates[i], saved[i]);
    }
    additive = on;
  }
  ~BlendGuard() { Set(false); }
};

// Emits the whole texture as a quad centred on the position, with hx and hy as half sizes. A
// positive angle turns it counter-clockwise where y grows downwards: at 90 degrees the corner
// offset (1, 0) becomes (0, -1).
void DrawShapeQuad(Graphics::BackendTexture* texture, float px, float py, float hx, float hy, float angle_deg,
                   uint32_t colour, float alpha) {
  // Only the centre is cut to whole pixels, towards zero: 10.7 becomes 10 and -0.5 becomes 0. The
  // half sizes keep their fractions.
  const float X = std::trunc(px), Y = std::trunc(py);
  const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
  float corners[8];
  if (std::fabs(angle_deg) < 1e-4f) {
    for (int i = 0; i < 4; ++i) {
      corners[2 * i] = X + dx[i];
      corners[2 * i + 1] = Y + dy[i];
    }
  } else {
    const float a = angle_deg * 0.017453292f, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 4; ++i) {
      corners[2 * i] = X + dx[i] * c + dy[i] * s;
      corners[2 * i + 1] = Y - dx[i] * s + dy[i] * c;
    }
  }
  const uint32_t* q = GR_Draw_GetQuadColours(colour, alpha);
  GR_Texture_EmitQuad(texture, corners, 0, 0, 1, 1, q[0], q[1], q[2], q[3]);
}

}  // namespace

void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  float saved[16];
  // Copied before the loop, since code run during the draw can change the flag or destroy the
  // system, and the restore at the end must match what was set up here.
  const bool global = system->global_space;
  const bool swap = global && Graphics::HasDevice();
  if (global) {
    if (swap) {
      Graphics::GetMatrix(2, saved);
      Graphics::SetMatrix(2, kIdentity);
    }
    GR_MarkLocalCullRectStale();
  }
  // The system is looked up again after each emitter: a skeleton sprite's
  // pose runs the game's code (see ParticleSystem_DrawParticles).
  for (int32_t id = 0; (system = ParticleSystem_Get(index)) != nullptr && id < system->emitter_count(); ++id) {
    const CParticleEmitter* emitter = system->emitters[static_cast<size_t>(id)];
    if (!emitter->enabled) continue;
    // With 3 particles the forward order visits 0, 1, 2 and the reverse order 2, 1, 0. With none,
    // both calls start at their end value and draw nothing.
    const int32_t n = emitter->count;
    if (system->oldtonew) {
      ParticleSystem_DrawParticles(index, id, 0, n, 1, colour, alpha);
    } else {
      ParticleSystem_DrawParticles(index, id, n - 1, -1, -1, colour, alpha);
    }
  }
  if (global) {
    if (swap) Graphics::SetMatrix(2, saved);
    GR_MarkLocalCullRectStale();
  }
}

void ParticleSystem_DrawParticles(int32_t index, int32_t id, int32_t first, int32_t end, int32_t step,
                                  uint32_t colour, float alpha) {
  const CParticleSystem* system = ParticleSystem_Get(index);
  CParticleEmitter* emitter = ParticleSystem_GetEmitter(index, id);
  // A step of 0 would never reach the end index.
  if (system == nullptr || emitter == nullptr || step == 0) return;
  const float ox = system->global_space ? 0.0f : system->x;
  const float oy = system->global_space ? 0.0f : system->y;
  const uint32_t caller = colour & 0xFFFFFFu, own = static_cast<uint32_t>(system->colour) & 0xFFFFFFu;
  const float alpha_tint = system->alpha * alpha;
  // Colour_Multiply by white changes nothing: the common untinted case
  // skips both products.
  const bool tinted = caller != 0xFFFFFFu || own != 0xFFFFFFu;
  // Declared outside the loop so that the blending lasts across particles and is put back on each
  // way out of the function.
  BlendGuard blend;
  // What a particle's type gives its draw, looked up once per run of
  // particles of one type.
  int32_t cached_type = -1;
  const CParticleType* type = nullptr;
  CSprite* sprite = nullptr;
  TPE replacement;
  bool replaced = false;
  Graphics::BackendTexture* texture = nullptr;
  for (int32_t i = first; i != end; i += step) {
    // The count is read again for each particle, because an event run by a skeleton sprite may
    // have cleared some since the range was chosen.
    if (i < 0 || i >= emitter->count) break;
    CParticle* p = &emitter->particles[i];
    // A particle with no life left ends the whole run, not just its own turn. It also keeps the
    // division by life below from meeting zero.
    if (p->life <= 0) return;
    if (p->type != cached_type) {
      cached_type = p->type;
      type = ParticleType_Get(p->type);
      if (type != nullptr) {
        sprite = Sprite_Get(type->sprite);
        replaced = false;
        texture = nullptr;
        // An existing sprite wins over the shape. The shape is looked at only when the sprite
        // lookup finds nothing, and a replacement image then wins over the built-in texture.
        if (sprite == nullptr) {
          if (type->shape < 0 || type->shape >= kParticleShapeCount) return;
          replaced = ParticleShapes_Replacement(type->shape, &replacement);
          if (!replaced) texture = ParticleShapes_Texture(type->shape);
        }
      }
    }
    if (type == nullptr) continue;
    if (sprite != nullptr) {
      if (sprite->frameCount <= 0) return;
      if (type->animate) {
        const bool skeleton = sprite->skeleton != nullptr;
        if (type->stretch) {
          // A skeleton sprite stretches its first animation (in seconds)
          // over the particle's life.
          const float images = skeleton ? SkeletonSprite_FirstAnimationDuration(sprite->skeleton)
                                        : static_cast<float>(sprite->frameCount);
          // Computed from the age rather than added up: with 8 frames, a life of 40, an age of 10
          // and a start of 0 the image is 10 * 8 / 40 = 2.
          p->image = static_cast<float>(p->image_start) +
                     static_cast<float>(p->age) * images / static_cast<float>(p->life);
        } else if (!skeleton) {
          // The image moves on per draw, not per update, so drawing a system twice in one step
          // advances its sprites twice.
          p->image += 1;
        } else if (Timing_GetFPS() > 0) {
          // A skeleton's image is a time in seconds: at 60 frames per second each draw adds 1/60.
          p->image += static_cast<float>(1.0 / Timing_GetFPS());
        }
      }
    }
    // The seed shifts the phase so that particles of one age do not wiggle together; both waves
    // repeat every 16 steps of age. With age 3 and seed 5, wa uses 13 * 0.25 = 3.25 and gives
    // -0.25, while ws uses 8 * 0.25 = 2 and gives 1.
    const float wa = Triangle(static_cast<float>((p->age + 2 * p->seed) % 16) * 0.25f);
    const float ws = Triangle(static_cast<float>((p->seed + p->age) % 16) * 0.25f);
    float angle = p->angle;
    if (type->ang_relative) angle += p->direction;
    angle += wa * type->ang_wiggle;
    const float sx = ws * type->size_xwiggle + p->xsize;
    const float sy = ws * type->size_ywiggle + p->ysize;
    blend.Set(type->additive);
    uint32_t c = static_cast<uint32_t>(p->colour) & 0xFFFFFFu;
    if (tinted) c = Colour_Multiply(Colour_Multiply(c, caller), own);
    const float a = alpha_tint * p->alpha;
    const float px = ox + p->x, py = oy + p->y;
    if (sprite != nullptr) {
      const bool skeleton = sprite->skeleton != nullptr;
      sprite->Draw(p->image, px, py, sx * type->xscale, sy * type->yscale, angle, c, a);
      if (skeleton) {
        // A skeleton's pose sends the drawing instance its Other events,
        // whose code may destroy the system or the emitter, make or clear
        // particles, or change the type or its sprite: the draw goes on only
        // while both are there, and looks the next particle's type up again.
        if (ParticleSystem_Get(index) != system || ParticleSystem_GetEmitter(index, id) != emitter) return;
        cached_type = -1;
      }
    } else if (replaced) {
      GR_TPE_DrawExt(&replacement, 32, 32, px, py, sx * type->xscale, sy * type->yscale, angle * 0.017453292f, c, a);
    } else if (texture != nullptr) {
      // 32 is half the shape texture's side, so size 1 at scale 1 covers 64 x 64. The angle stays
      // in degrees here, while the replacement image above takes radians.
      DrawShapeQuad(texture, px, py, 32 * sx * type->xscale, 32 * sy * type->yscale, angle, c, a);
    }
  }
}

// The greatest depth among the systems that draw automatically, or -1e9 when there are none. It
// gives the starting point for a walk down the depths with ParticleSystem_NextDepthBelow.
float ParticleSystem_MaxDepth() {
  float best = -1e9f;
  for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
    const CParticleSystem* s = ParticleSystem_Get(i);
    if (s != nullptr && s->automatic_draw && s->depth > best) best = s->depth;
  }
  return best;
}

// The comparison is strict, so systems sharing a depth count as one stop: with depths 100, 50 and
// 50, asking below 100 gives 50 and asking below 50 gives -1e9.
float ParticleSystem_NextDepthBelow(float depth) {
  float best = -1e9f;
  for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
    const CParticleSystem* s = ParticleSystem_Get(i);
    if (s != nullptr && s->automatic_draw && s->depth < depth && s->depth > best) best = s->depth;
  }
  return best;
}

// Systems at one depth draw in table order. The table is asked again at each turn, since a draw
// can run game code that makes or destroys systems.
void ParticleSystem_DrawAtDepth(float depth) {
  for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
    const CParticleSystem* s = ParticleSystem_Get(i);
    if (s != nullptr && s->automatic_draw && std::fabs(s->depth - depth) < 0.01f) ParticleSystem_Draw(i, 0xFFFFFF, 1);
  }
}

void ParticleSystem_DrawIfAuto(int32_t index) {
  const CParticleSystem* s = ParticleSystem_Get(index);
  if (s != nullptr && s->automatic_draw) ParticleSystem_Draw(index, 0xFFFFFF, 1);
}
