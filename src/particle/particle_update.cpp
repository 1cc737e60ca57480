// Particle creation, emission, the emitter clocks and the per-step update.
// The random draws happen in the order written here; a change of order
// changes every seeded game's particles.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/colour.h"
#include "core/console.h"
#include "core/held_integer.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/frame_values.h"
#include "value/error.h"

namespace {

constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;
constexpr float kPi = 3.1415927f;

double Unit() { return static_cast<double>(Random_NextUInt32()) * kTwoPowMinus32; }

// a when b - a <= 0, else a + Random_Real(1) x (b - a) rounded to float.
float Range(float a, float b) {
  const float r = b - a;
  if (r <= 0) return a;
  return static_cast<float>(static_cast<double>(a) + Random_Real(1.0) * static_cast<double>(r));
}

// The largest count magnitude an emission takes (2^62, exact in a float).
constexpr float kCountBound = 4611686018427387904.0f;

// Room for n more particles: the array grows to count + n + 100 records
// (zero-filled, which is every record field's start value).
bool MakeRoom(CParticleEmitter* emitter, int64_t n) {
  if (static_cast<int64_t>(emitter->capacity) > static_cast<int64_t>(emitter->count) + n) return true;
  const int64_t want = static_cast<int64_t>(emitter->count) + n + 100;
  // Within the records of every emitter together (which also holds one
  // emitter's count within an int32).
  const int64_t others = ParticleRecords_Held() - emitter->capacity;
  if (want > kMaxParticleRecords - others) {
    DebugOutputConsole.Output("Particles: cannot hold %lld more particles (%lld are held)\n",
                              static_cast<long long>(n), static_cast<long long>(ParticleRecords_Held()));
    return false;
  }
  void* grown = MemoryManager::Realloc(emitter->particles, static_cast<size_t>(want) * sizeof(CParticle));
  if (grown == nullptr) return false;
  emitter->particles = static_cast<CParticle*>(grown);
  ParticleRecords_Changed(want - emitter->capacity);
  emitter->capacity = static_cast<int32_t>(want);
  return true;
}

void InitParticle(const CParticleSystem* system, float x, float y, int32_t parttype, CParticle* p) {
  const CParticleType* type = ParticleType_Get(parttype);
  if (type == nullptr) return;
  p->x = p->xprevious = x;
  p->y = p->yprevious = y;
  p->alive = true;
  p->type = parttype;
  p->speed = Range(type->speed_min, type->speed_max);
  p->direction = Range(type->dir_min, type->dir_max);
  p->angle = Range(type->ang_min, type->ang_max);
  // A bound near 2^31 rounds up to 2^31 as a float: the life holds at the
  // largest integer.
  const float life = Range(static_cast<float>(type->life_min), static_cast<float>(type->life_max));
  p->life = Held_Int32(life);
  p->age = 0;
  Particle_UpdateColour(p);
  p->alpha = type->alpha1;
  const float s = static_cast<float>(Unit());
  p->xsize = type->size_xmin + (type->size_xmax - type->size_xmin) * s;
  p->ysize = type->size_ymin + (type->size_ymax - type->size_ymin) * s;
  p->image_start = type->random ? static_cast<int32_t>(Random_NextUInt32() % 10000u) : type->frame;
  p->image = static_cast<float>(p->image_start);
  if (system->global_space) p->direction += std::atan2(system->matrix[4], system->matrix[0]) * 57.295776f;
  p->seed = static_cast<int32_t>(Random_NextUInt32() % 100000u);
}

// Appends one initialised particle (room already made); nothing when the
// type does not exist.
void AppendParticle(const CParticleSystem* system, CParticleEmitter* emitter, float x, float y, int32_t parttype) {
  if (!ParticleType_Exists(parttype)) return;
  InitParticle(system, x, y, parttype, &emitter->particles[emitter->count]);
  ++emitter->count;
}

// The spawn count of a step or death number: positive as it is; negative,
// one particle with the chance 1 / -number.
int32_t SpawnCount(int32_t number) {
  if (number >= 0) return number;
  const double u = Unit();
  return static_cast<int64_t>(-static_cast<double>(number) * u) == 0 ? 1 : 0;
}

// The triangle wave of the motion and drawing wiggles: v in 0..4 to -1..1.
inline float Triangle(float v) {
  if (v > 2) v = 4 - v;
  return v - 1;
}

// What the per-particle passes read of a type, looked up once per run of
// particles of one type (consecutive particles nearly always share it).
struct TypeCursor {
  int32_t index = -1;
  const CParticleType* type = nullptr;
  float grav_x = 0, grav_y = 0;  // the gravity's step, as cos and -sin of its direction
  const CParticleType* Get(int32_t i) {
    if (i != index) {
      index = i;
      type = ParticleType_Get(i);
      if (type != nullptr && type->grav_amount != 0) {
        const float g = type->grav_dir * kPi / 180.0f;
        grav_x = std::cos(g) * type->grav_amount;
        grav_y = std::sin(g) * (-type->grav_amount);
      }
    }
    return type;
  }
};

// The two-colour and three-colour fades by the age (age and life above 0);
// colours drawn at birth stay.
inline void FadeByAge(const CParticleType* type, CParticle* p) {
  const int32_t* c = type->colour_params;
  const float t = static_cast<float>(p->age) / static_cast<float>(p->life);
  if (type->colour_mode == COLOUR_MODE_TWO) {
    p->colour = static_cast<int32_t>(
        Colour_Merge(static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), std::fmin(1.0f, t)));
  } else if (type->colour_mode == COLOUR_MODE_THREE) {
    const float t2 = std::fmin(2.0f, 2.0f * t);
    p->colour = t2 < 1 ? static_cast<int32_t>(Colour_Merge(static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), t2))
                       : static_cast<int32_t>(Colour_Merge(static_cast<uint32_t>(c[1]), static_cast<uint32_t>(c[2]), t2 - 1));
  }
}

// The colour step of the update: the fade, or for a particle not aged yet
// (spawned past the last generation) the birth rule again, as
// Particle_UpdateColour gives it.
inline void FadeColour(const CParticleType* type, CParticle* p) {
  if (p->age <= 0 || p->life <= 0) {
    Particle_UpdateColour(p);
  } else {
    FadeByAge(type, p);
  }
}

// One particle's motion (speed, direction and angle steps, gravity, the
// wiggles, the move), then its size, colour and alpha by its age.
inline void MoveAndGrow(TypeCursor& cursor, const CParticleType* type, CParticle* p) {
  p->xprevious = p->x;
  p->yprevious = p->y;
  p->speed += type->speed_incr;
  if (p->speed < 0) p->speed = 0;
  p->direction += type->dir_incr;
  p->angle += type->ang_incr;
  if (type->grav_amount != 0) {
    const float d = p->direction * kPi / 180.0f;
    const float vx = std::cos(d) * p->speed + cursor.grav_x;
    const float vy = std::sin(d) * (-p->speed) + cursor.grav_y;
    if (vx != 0) {
      const float a = std::atan2(vy, vx) * 180.0f / kPi;
      // 0 - a rather than -a: the same as the wrap below makes of a zero.
      p->direction = a <= 0 ? 0.0f - a : 360 - a;
    } else if (vy > 0) {
      p->direction = 270;
    } else if (vy < 0) {
      p->direction = 90;
    }
    // Only a direction outside (0, 360) changes in the wrap (360 - a can
    // round to 360; an unchanged direction can be anything).
    if (!(p->direction > 0 && p->direction < 360)) {
      p->direction -= 360.0f * std::trunc(std::floor(p->direction / 360.0f));
    }
    p->speed = std::sqrt(vx * vx + vy * vy);
  }
  const float wd = Triangle(static_cast<float>((p->age + 3 * p->seed) % 24) / 6.0f);
  const float ws = Triangle(static_cast<float>((p->age + 4 * p->seed) % 20) / 5.0f);
  const float m = (wd * type->dir_wiggle + p->direction) * kPi / 180.0f;
  const float s = ws * type->speed_wiggle + p->speed;
  p->x += std::cos(m) * s;
  p->y += std::sin(m) * (-s);

  p->xsize += type->size_xincr;
  if (p->xsize < 0) p->xsize = 0;
  p->ysize += type->size_yincr;
  if (p->ysize < 0) p->ysize = 0;
  FadeColour(type, p);
  const float t = p->life < 1 ? 1.0f : 2.0f * static_cast<float>(p->age) / static_cast<float>(p->life);
  p->alpha = t < 1 ? (1 - t) * type->alpha1 + t * type->alpha2 : (t - 1) * type->alpha3 + (2 - t) * type->alpha2;
}

// Whether a type in the table spawns particles as its particles live or die.
bool AnyTypeSpawns() {
  const int32_t n = ParticleType_TableSize();
  for (int32_t i = 0; i < n; ++i) {
    const CParticleType* t = ParticleType_Get(i);
    if (t != nullptr && (t->death_number != 0 || t->step_number != 0)) return true;
  }
  return false;
}

// Ageing with the spawns: the particles present at the start, then each
// generation of spawns in turn, at most kParticleSpawnGenerations of them.
// The dead stay in place (alive false) for the pass that follows.
void AgeAndSpawn(int32_t index, int32_t id) {
  CParticleSystem* system = ParticleSystem_Get(index);
  CParticleEmitter* emitter = system->emitters[static_cast<size_t>(id)];
  int32_t generation_end = emitter->count;
  int32_t generation = 0;
  int32_t i = 0;
  for (;; ++i) {
    if (i >= generation_end) {
      if (generation == kParticleSpawnGenerations || generation_end >= emitter->count) break;
      ++generation;
      generation_end = emitter->count;
    }
    CParticle* p = &emitter->particles[i];
    ++p->age;
    const CParticleType* type = ParticleType_Get(p->type);
    if (p->age >= p->life) {
      p->alive = false;
      if (type != nullptr && type->death_number != 0) {
        const int32_t n = SpawnCount(type->death_number);
        const float x = p->x, y = p->y;
        ParticleSystem_AddParticles(index, id, x, y, type->death_type, n, false, 0);
      }
    }
    // The spawns may have moved the records.
    p = &emitter->particles[i];
    type = ParticleType_Get(p->type);
    if (p->alive && type != nullptr && type->step_number != 0) {
      const int32_t n = SpawnCount(type->step_number);
      if (n != 0) {
        if (type->step_type == p->type) {
          Error_Raise("Error: a particle cannot spawn another of the same type");
        } else {
          const float x = p->x, y = p->y;
          ParticleSystem_AddParticles(index, id, x, y, type->step_type, n, false, 0);
        }
      }
    }
  }
}

// One step of an emitter's particles: ageing (with the spawns when a type
// spawns), the dead removed with the order of the living kept, and every
// living particle moved, grown and coloured. Motion and colour read only the
// particle itself, so they run in the same pass as the removal.
void StepParticles(int32_t index, int32_t id, bool spawns) {
  CParticleEmitter* emitter = ParticleSystem_Get(index)->emitters[static_cast<size_t>(id)];
  if (spawns) AgeAndSpawn(index, id);
  TypeCursor cursor;
  CParticle* particles = emitter->particles;
  const int32_t count = emitter->count;
  int32_t kept = 0;
  for (int32_t k = 0; k < count; ++k) {
    CParticle* p = &particles[k];
    if (spawns) {
      if (!p->alive) continue;
    } else if (++p->age >= p->life) {
      p->alive = false;
      continue;
    }
    if (k != kept) particles[kept] = *p;
    p = &particles[kept++];
    const CParticleType* type = cursor.Get(p->type);
    if (type != nullptr) MoveAndGrow(cursor, type, p);
  }
  emitter->count = kept;
}

float ClockStep(int32_t unit) {
  return unit == 1 ? 1.0f : static_cast<float>(static_cast<double>(DeltaTime) * 1e-6);
}

// A frames-unit remainder draw: lo + (draw mod |trunc(r)|); a range below
// one frame gives the minimum.
// The modulus is the low 32 bits of |trunc(r)|; a range that is no finite
// number (infinite, NaN) has none and gives the minimum too.
double FramesDraw(double lo, double r) {
  if (!std::isfinite(r)) return lo;
  const uint64_t m = static_cast<uint64_t>(std::fmod(std::trunc(std::fabs(r)), 4294967296.0));
  if (m == 0) return lo;
  return static_cast<double>(Random_NextUInt32() % m);
}

}  // namespace

void ParticleSystem_UpdateAll() {
  for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
    const CParticleSystem* system = ParticleSystem_Get(i);
    if (system != nullptr && system->automatic_update) ParticleSystem_Update(i);
  }
}

void ParticleSystem_Update(int32_t index) {
  CParticleSystem* system = ParticleSystem_Get(index);
  if (system == nullptr) return;
  // Types do not change during a step: whether one spawns is asked once.
  const bool spawns = AnyTypeSpawns();
  for (int32_t id = 0; id < system->emitter_count(); ++id) {
    CParticleEmitter* emitter = system->emitters[static_cast<size_t>(id)];
    if (!emitter->enabled || (!emitter->created && !emitter->draining)) continue;
    StepParticles(index, id, spawns);
    if (emitter->delay_left > 0) {
      emitter->delay_left -= ClockStep(emitter->delay_unit);
      if (emitter->delay_left <= 0) ParticleSystem_EmitterBurst(index, id, emitter->parttype, emitter->number);
      continue;
    }
    if (emitter->mode != 1) {
      emitter->interval_left -= ClockStep(emitter->interval_unit);
      if (emitter->interval_left <= 0) {
        ParticleSystem_EmitterBurst(index, id, emitter->parttype, emitter->number);
        ParticleSystem_EmitterResetInterval(emitter);
      }
    }
    if (emitter->count == 0 && emitter->draining) {
      emitter->draining = false;
      if (!emitter->created) system->free_from = std::min(system->free_from, id);
    }
  }
}

void ParticleSystem_EmitterBurst(int32_t index, int32_t id, int32_t parttype, float number) {
  const CParticleEmitter* e = ParticleSystem_GetEmitter(index, id);
  if (e == nullptr || !e->created || !e->enabled) return;
  ParticleSystem_EmitInRegion(index, id, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape,
                              e->distribution, parttype, number);
}

void ParticleSystem_EmitInRegion(int32_t index, int32_t id, float x, float y, float width, float height,
                                 int32_t shape, int32_t distribution, int32_t parttype, float number) {
  CParticleSystem* system = ParticleSystem_Get(index);
  CParticleEmitter* emitter = ParticleSystem_GetEmitter(index, id);
  if (system == nullptr || emitter == nullptr) return;
  float n = number;
  if (emitter->relative) n = width * height * number * 3e-5f;
  // NaN is no count; a count past 2^62 either way is held at 2^62, which no
  // emitter holds and whose chance of one is too small to matter.
  if (std::isnan(n)) return;
  n = std::fmax(-kCountBound, std::fmin(n, kCountBound));
  if (n < 0) {
    const int64_t k = static_cast<int64_t>(n);
    // Between -1 and 0 there is no chance to take: nothing is emitted.
    if (k == 0) return;
    const uint32_t r = Random_NextUInt32();
    const uint64_t m = static_cast<uint64_t>(k < 0 ? -k : k);
    if (r % m != 0) return;
    n = 1;
  }
  int64_t whole = static_cast<int64_t>(n);
  const float f = n - static_cast<float>(whole);
  if (f > 0 && static_cast<double>(f) >= Unit()) ++whole;
  if (whole <= 0) return;
  if (!MakeRoom(emitter, whole)) return;
  float ox = x, oy = y, ux = width, uy = 0, vx = 0, vy = height;
  if (system->global_space) {
    const float* M = system->matrix;
    const float X = x + system->x, Y = y + system->y;
    ox = X * M[0] + Y * M[4] + M[12];
    oy = X * M[1] + Y * M[5] + M[13];
    ux = width * M[0];
    uy = width * M[1];
    vx = height * M[4];
    vy = height * M[5];
  }
  for (int64_t made = 0; made < whole;) {
    float u = Particle_RandomInRange(0, 1, distribution);
    float v = Particle_RandomInRange(0, 1, distribution);
    if (distribution == DIST_INVGAUSSIAN && shape != EMITTER_LINE) {
      const double c = Unit();
      if (c < 0.5) {
        u = static_cast<float>(Random_Real(1.0));
      } else {
        v = static_cast<float>(Random_Real(1.0));
      }
    }
    if (shape == EMITTER_ELLIPSE && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
    if (shape == EMITTER_DIAMOND && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
    float px, py;
    if (shape == EMITTER_LINE) {
      px = ox + u * (ux + vx);
      py = oy + u * (uy + vy);
    } else {
      px = ox + u * ux + v * vx;
      py = oy + u * uy + v * vy;
    }
    if (!MakeRoom(emitter, 1)) return;
    AppendParticle(system, emitter, px, py, parttype);
    ++made;
  }
}

void ParticleSystem_AddParticles(int32_t index, int32_t id, float x, float y, int32_t parttype, int32_t n,
                                 bool tint, int32_t colour) {
  CParticleSystem* system = ParticleSystem_Get(index);
  CParticleEmitter* emitter = ParticleSystem_GetEmitter(index, id);
  if (system == nullptr || emitter == nullptr || n <= 0) return;
  if (!MakeRoom(emitter, n)) return;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t before = emitter->count;
    AppendParticle(system, emitter, x, y, parttype);
    if (tint && emitter->count > before) emitter->particles[before].colour = colour;
  }
}

namespace {
int32_t FirstUsableEmitter(int32_t index) {
  const CParticleSystem* system = ParticleSystem_Get(index);
  for (int32_t id = 0; id < system->emitter_count(); ++id) {
    const CParticleEmitter* e = system->emitters[static_cast<size_t>(id)];
    if (e->enabled && e->created) return id;
  }
  return ParticleSystem_CreateEmitter(index);
}
}  // namespace

void ParticleSystem_CreateParticles(int32_t index, float x, float y, int32_t parttype, int32_t number) {
  if (!ParticleSystem_Exists(index)) {
    DebugOutputConsole.Output("part_particles_create :: particle system does not exist!\n");
    return;
  }
  if (!ParticleType_Exists(parttype)) {
    DebugOutputConsole.Output("part_particles_create :: particle type does not exist!\n");
    return;
  }
  ParticleSystem_AddParticles(index, FirstUsableEmitter(index), x, y, parttype, number, false, 0);
}

void ParticleSystem_CreateParticlesColour(int32_t index, float x, float y, int32_t parttype, int32_t colour,
                                          int32_t number) {
  if (!ParticleSystem_Exists(index)) {
    DebugOutputConsole.Output("part_particles_create_colour :: particle system does not exist!\n");
    return;
  }
  if (!ParticleType_Exists(parttype)) {
    DebugOutputConsole.Output("part_particles_create_colour :: particle type does not exist!\n");
    return;
  }
  ParticleSystem_AddParticles(index, FirstUsableEmitter(index), x, y, parttype, number, true, colour);
}

void ParticleSystem_EmitterResetDelay(CParticleEmitter* e) {
  const double lo = std::fmin(e->delay_min, e->delay_max);
  const double r = std::fmax(e->delay_min, e->delay_max) - lo;
  if (r == 0) {
    e->delay_left = lo;
  } else if (e->delay_unit == 1) {
    e->delay_left = lo + FramesDraw(0, r);
  } else {
    e->delay_left = lo + Random_Real(r);
  }
}

void ParticleSystem_EmitterResetInterval(CParticleEmitter* e) {
  const double lo = std::fmin(e->interval_min, e->interval_max);
  const double r = std::fmax(e->interval_min, e->interval_max) - lo;
  if (r == 0) {
    e->interval_left = lo;
  } else if (e->interval_unit == 1) {
    e->interval_left = lo + static_cast<double>(static_cast<float>(FramesDraw(0, r)));
  } else {
    e->interval_left = lo + Random_Real(r);
  }
}

float Particle_RandomInRange(float min, float max, int32_t distribution) {
  const float r = max - min;
  if (r <= 0) return min;
  if (distribution == DIST_GAUSSIAN || distribution == DIST_INVGAUSSIAN) {
    float z;
    for (;;) {
      z = static_cast<float>((Unit() - 0.5) * 6.0);
      const double w = Unit();
      if (std::exp(-z * z * 0.5f) > w) break;
    }
    if (distribution == DIST_GAUSSIAN) return min + (z + 3) * 0.16666667f * r;
    if (z < 0) z += 6;
    return min + z * 0.16666667f * r;
  }
  return static_cast<float>(static_cast<double>(min) + Random_Real(1.0) * static_cast<double>(r));
}

void Particle_UpdateColour(CParticle* p) {
  const CParticleType* type = ParticleType_Get(p->type);
  if (type == nullptr) return;
  if (p->age > 0 && p->life > 0) {
    FadeByAge(type, p);
    return;
  }
  const int32_t* c = type->colour_params;
  auto bound = [&](int i) { return static_cast<float>(static_cast<uint32_t>(c[i])); };
  switch (type->colour_mode) {
    case COLOUR_MODE_ONE:
    case COLOUR_MODE_TWO:
    case COLOUR_MODE_THREE:
      p->colour = c[0];
      break;
    case COLOUR_MODE_RGB: {
      const auto r = static_cast<uint32_t>(static_cast<int64_t>(Particle_RandomInRange(bound(0), bound(1), 0)));
      const auto g = static_cast<uint32_t>(static_cast<int64_t>(Particle_RandomInRange(bound(2), bound(3), 0)));
      const auto b = static_cast<uint32_t>(static_cast<int64_t>(Particle_RandomInRange(bound(4), bound(5), 0)));
      p->colour = static_cast<int32_t>((r & 0xFF) + (g & 0xFF) * 256 + (b & 0xFF) * 65536);
      break;
    }
    case COLOUR_MODE_HSV: {
      auto clamp = [](int64_t v) { return static_cast<float>(v < 0 ? 0 : v > 255 ? 255 : v); };
      const float h = clamp(static_cast<int64_t>(Particle_RandomInRange(bound(0), bound(1), 0)));
      const float s = clamp(static_cast<int64_t>(Particle_RandomInRange(bound(2), bound(3), 0)));
      const float v = clamp(static_cast<int64_t>(Particle_RandomInRange(bound(4), bound(5), 0)));
      p->colour = static_cast<int32_t>(Colour_FromHSV(ColourHSV{h, s, v}));
      break;
    }
    case COLOUR_MODE_MIX:
      p->colour = static_cast<int32_t>(
          Colour_Merge(static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]), static_cast<float>(Random_Real(1.0))));
      break;
    default:
      break;
  }
}
