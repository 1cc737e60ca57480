// Speaker layouts, the panning table and the spatialisation of a source.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "al/device.h"
#include "al/mixer.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// Speaker number 3 has no place on the circle. It is kept off the ring when the ring is built, and
// its channel takes the full source gain instead of a panned one.
constexpr int32_t kLowFrequency = 3;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// The first `size` entries run in ascending angle, which the pan search relies on, and a
// low-frequency entry comes last. The six-channel layout has size 5 and offered 6. The one-channel
// layout has offered 0, so no layout text is applied to it.
struct Circle {
  int32_t channels;
  int32_t size;     // speakers on the circle
  int32_t offered;  // entries offered to the layout text (the circle and, after it, low-frequency)
  int32_t speakers[9];
  float degrees[9];
};

// Returns false for a format outside these cases and leaves `out` untouched. The caller then keeps
// an empty ring.
bool LayoutFor(int32_t format, Circle* out) {
  switch (format) {
    case 0x1100: case 0x1101: case 0x10010:
      *out = {1, 1, 0, {2}, {0}};
      return true;
    case 0x1102: case 0x1103: case 0x10011:
      *out = {2, 2, 2, {0, 1}, {-90, 90}};
      return true;
    case 0x1204: case 0x1205: case 0x1206:
      *out = {4, 4, 4, {4, 0, 1, 5}, {-135, -45, 45, 135}};
      return true;
    case 0x120A: case 0x120B: case 0x120C:
      *out = {6, 5, 6, {4, 0, 2, 1, 5, 3}, {-110, -30, 0, 30, 110, 0}};
      return true;
    case 0x120D: case 0x120E: case 0x120F:
      *out = {7, 6, 7, {7, 0, 2, 1, 8, 6, 3}, {-90, -30, 0, 30, 90, 180, 0}};
      return true;
    case 0x1210: case 0x1211: case 0x1212:
      *out = {8, 7, 8, {4, 7, 0, 2, 1, 8, 5, 3}, {-150, -90, -30, 0, 30, 90, 150, 0}};
      return true;
    default:
      return false;
  }
}

// Matches the short or the long name exactly, case included, and returns -1 for anything else.
// Speaker 3 has no name here, so a layout text cannot give it an angle.
int32_t SpeakerByName(const char* name) {
  struct Name {
    const char* short_name;
    const char* long_name;
    int32_t speaker;
  };
  static constexpr Name kNames[] = {
      {"fl", "front-left", 0}, {"fr", "front-right", 1}, {"fc", "front-center", 2}, {"bl", "back-left", 4},
      {"br", "back-right", 5}, {"bc", "back-center", 6}, {"sl", "side-left", 7},   {"sr", "side-right", 8}};
  for (const Name& n : kNames) {
    if (std::strcmp(name, n.short_name) == 0 || std::strcmp(name, n.long_name) == 0) return n.speaker;
  }
  return -1;
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

void Mixer_Normalize(float* v) {
  const float sum = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double length = std::sqrt(static_cast<double>(sum));
  // A zero vector stays zero instead of being divided by zero. Mixer_CalcSourceParams relies on
  // this: a source without a direction skips the cone angle, and one at the listener gets no
  // approach speed.
  if (length == 0.0) return;
  const float inv = static_cast<float>(1.0 / length);
  v[0] *= inv;
  v[1] *= inv;
  v[2] *= inv;
}

// Maps a direction to 0..511 without trigonometry, from the share of |im| in |re| + |im|. Each
// quarter turn takes 128 steps: (1, 0) gives 0, (1, 1) gives 64, (0, 1) gives 128, (-1, 0) gives
// 256 and (0, -1) gives 384. A zero vector gives 0. MakePanTable inverts this same mapping, so the
// two must change together.
int32_t Mixer_PanIndex(float re, float im) {
  const float sum = std::fabs(re) + std::fabs(im);
  int32_t pos = 0;
  if (sum > 0.0f) {
    const float share = 128.0f * std::fabs(im) / sum;
    pos = static_cast<int32_t>(static_cast<double>(share) + 0.5);
  }
  // The first-quadrant value is mirrored into the others, and the order matters: (-1, -1) starts
  // at 64, becomes 192 here and then 320 by the next step.
  if (re < 0.0f) pos = 256 - pos;
  if (im < 0.0f) pos = 512 - pos;
  // A slightly negative `im` can round to position 0 and so become 512 above; the wrap brings it
  // back to 0.
  return ((pos % 512) + 512) % 512;
}

void Mixer_ParseSpeakerLayoutText(const char* text, const char* key, float* angles, int32_t* speakers,
                                  int32_t count) {
  // An empty text returns before the sort too, so the arrays keep the order the caller gave them.
  if (text == nullptr || text[0] == '\0') return;
  // The parser writes terminators into the text, so it works on a copy. Characters past the first
  // 255 are dropped.
  char copy[256];
  std::strncpy(copy, text, 255);
  copy[255] = '\0';
  char* entry = copy;
  while (entry != nullptr && *entry != '\0') {
    char* comma = std::strchr(entry, ',');
    if (comma != nullptr) *comma = '\0';
    char* eq = std::strchr(entry, '=');
    if (eq != nullptr && eq != entry) {
      // White space before the equals sign is cut from the name: "fl = -60" leaves "fl", while the
      // number after the sign is untouched.
      char* name_end = eq;
      while (name_end > entry && std::isspace(static_cast<unsigned char>(name_end[-1]))) --name_end;
      *name_end = '\0';
      const int32_t speaker = SpeakerByName(entry);
      if (speaker < 0) {
        std::printf("Unknown speaker for %s: \"%s\"\n", key, entry);
      } else {
        const long v = std::strtol(eq + 1, nullptr, 10);  // strtol skips the leading white space
        // A speaker that is known by name but not part of this layout matches no entry and is
        // passed over without a message.
        for (int32_t i = 0; i < count; ++i) {
          if (speakers[i] != speaker) continue;
          if (v < -180 || v > 180) {
            std::printf("Invalid angle for speaker \"%s\": %ld\n", entry, v);
          } else {
            angles[i] = static_cast<float>(v) * kPi / 180.0f;
          }
          break;
        }
      }
    }
    if (comma == nullptr) break;
    // White space after the comma has to go because names are compared exactly: in "fl=-60, fr=60"
    // the second name would otherwise be " fr".
    entry = comma + 1;
    while (*entry != '\0' && (std::isspace(static_cast<unsigned char>(*entry)) || *entry == ',')) ++entry;
  }
  // Selection sort by angle; on equal angles the earlier entry stays first.
  for (int32_t i = 0; i + 1 < count; ++i) {
    int32_t least = i;
    for (int32_t j = i + 1; j < count; ++j) {
      if (angles[j] < angles[least]) least = j;
    }
    if (least != i) {
      // Angle and speaker move as a pair, since the index is all that ties the two arrays
      // together.
      std::swap(angles[i], angles[least]);
      std::swap(speakers[i], speakers[least]);
    }
  }
}

void Mixer_ParseSpeakerLayout(const char* key, float* angles, int32_t* speakers, int32_t count) {
  Mixer_ParseSpeakerLayoutText(AudioConfig_GetString(nullptr, key, ""), key, angles, speakers, count);
}

// Builds the ring of speakers for the device format, then sets the speaker of each output channel.
// The panning table itself is not computed here; the next PanGains call does that. A format
// without a layout leaves the ring empty and channelCount as it was.
int32_t ALCdevice_struct::InitPanning() {
  stereoDup = AudioConfig_GetInt(nullptr, "stereodup", 0) != 0 ? 1 : 0;
  AudioConfig_GetInt(nullptr, "scalemix", 0);
  Circle circle{};
  const bool known = LayoutFor(format, &circle);
  const std::lock_guard<std::mutex> hold(mixer.panLock);
  // Clearing the flag under the lock makes the next PanGains call refill the table from the new
  // ring.
  mixer.panMade.store(false, std::memory_order_relaxed);
  mixer.ringCount = 0;
  if (known) {
    channelCount = circle.channels;
    float angles[9];
    for (int32_t i = 0; i < 9; ++i) {
      mixer.speakerTable[i] = i < circle.offered || i < circle.size ? circle.speakers[i] : 0;
      angles[i] = Radians(circle.degrees[i]);
    }
    // The speaker table serves as scratch space here: it holds the circle in angle order until the
    // ring has been copied from it.
    if (circle.offered > 0) Mixer_ParseSpeakerLayout("layout", angles, mixer.speakerTable, circle.offered);
    // The low-frequency entry took part in the text only: the circle is the
    // other speakers, in angle order.
    int32_t n = 0;
    const int32_t entries = circle.offered > 0 ? circle.offered : circle.size;
    for (int32_t i = 0; i < entries && n < 9; ++i) {
      // A layout text may have sorted the low-frequency entry into the middle, so it is found by
      // its speaker number and not by its position.
      if (mixer.speakerTable[i] == kLowFrequency && circle.offered > circle.size) continue;
      mixer.ring[n] = mixer.speakerTable[i];
      mixer.ringAngles[n] = angles[i];
      ++n;
    }
    mixer.ringCount = n;
  }
  // This must follow the ring copy, because it overwrites the speaker table with the output
  // channel order.
  SetChannelOffsets();
  return 0;
}

namespace {

// The panning table of a ring: for each direction index its angle, and the
// gains of the two speakers of the ring around it.
void MakePanTable(const ALCmixerState& mixer) {
  // The table is allocated once and refilled in place on later calls. The caller holds panLock.
  if (mixer.panTable == nullptr) mixer.panTable = std::make_unique<float[][9]>(512);
  std::memset(mixer.panTable.get(), 0, sizeof(float[512][9]));
  const int32_t n = mixer.ringCount;
  const int32_t* ring = mixer.ring;
  const float* ringAngles = mixer.ringAngles;
  // With an empty ring every gain stays zero, so only the ambient share of a source is heard on
  // the panned channels.
  if (n == 0) return;
  for (int32_t pos = 0; pos < 512; ++pos) {
    float* gains = mixer.panTable[pos];
    // A lone speaker takes every direction in full; there is no neighbour to fade to.
    if (n == 1) {
      gains[ring[0]] = 1.0f;
      continue;
    }
    // Turns the index back into an angle from -pi up to pi, the range the ring angles use. Index
    // 64 gives atan(64/64), 45 degrees; index 320 gives 45 - 180, -135 degrees.
    float theta;
    if (pos < 128) {
      theta = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(pos) / static_cast<float>(128 - pos))));
    } else if (pos < 256) {
      theta = static_cast<float>(kHalfPi + std::atan(static_cast<double>(static_cast<float>(pos - 128) / static_cast<float>(256 - pos))));
    } else if (pos < 384) {
      theta = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(pos - 256) / static_cast<float>(384 - pos))) - kPi);
    } else {
      theta = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(pos - 384) / static_cast<float>(512 - pos))) - kHalfPi);
    }
    bool placed = false;
    for (int32_t s = 0; s + 1 < n; ++s) {
      if (ringAngles[s] <= theta && theta < ringAngles[s + 1]) {
        // The gap between two speakers is stretched to a quarter turn, so the squares of the
        // cosine and sine gains add up to one. With speakers at -90 and 90 degrees, a direction of
        // 0 gives alpha 45 degrees and about 0.707 on each. Two speakers at the same angle never
        // match the range test, so the divisor is not zero.
        const float alpha = (theta - ringAngles[s]) * kHalfPi / (ringAngles[s + 1] - ringAngles[s]);
        gains[ring[s]] = std::cos(alpha);
        gains[ring[s + 1]] = std::sin(alpha);
        placed = true;
        break;
      }
    }
    // The direction lies in the gap between the last speaker and the first, across the back.
    // Adding a full turn makes the span positive: for speakers at -90 and 90, theta -180 becomes
    // 180 and lands midway in a gap of 180 degrees.
    if (!placed) {
      const int32_t l = n - 1;
      if (theta < ringAngles[0]) theta += kTwoPi;
      const float alpha = (theta - ringAngles[l]) * kHalfPi / (ringAngles[0] + kTwoPi - ringAngles[l]);
      gains[ring[l]] = std::cos(alpha);
      gains[ring[0]] = std::sin(alpha);
    }
  }
}

}  // namespace

// Returns the nine gains for a direction, indexed by speaker number and not by output channel. The
// first call after InitPanning builds the table. The flag is tested again under the lock so that
// threads arriving together build it once, and the release store pairs with the acquire load so
// that a reader who sees the flag also sees the finished table.
const float* ALCdevice_struct::PanGains(int32_t index) const {
  if (!mixer.panMade.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> hold(mixer.panLock);
    if (!mixer.panMade.load(std::memory_order_relaxed)) {
      MakePanTable(mixer);
      mixer.panMade.store(true, std::memory_order_release);
    }
  }
  return mixer.panTable[index & 511];
}

// Replaces the angle order in the speaker table with the order of the output channels: the
// four-channel circle 4, 0, 1, 5 becomes 0, 1, 4, 5. One- and two-channel formats return early and
// keep the table InitPanning filled.
void ALCdevice_struct::SetChannelOffsets() {
  static constexpr int32_t kQuad[] = {0, 1, 4, 5};
  static constexpr int32_t k51[] = {0, 1, 2, 3, 4, 5};
  static constexpr int32_t k61[] = {0, 1, 2, 3, 6, 7, 8};
  static constexpr int32_t k71[] = {0, 1, 2, 3, 4, 5, 7, 8};
  const int32_t* order = nullptr;
  int32_t n = 0;
  switch (format) {
    case 0x1204: case 0x1205: case 0x1206: order = kQuad; n = 4; break;
    case 0x120A: case 0x120B: case 0x120C: order = k51; n = 6; break;
    case 0x120D: case 0x120E: case 0x120F: order = k61; n = 7; break;
    case 0x1210: case 0x1211: case 0x1212: order = k71; n = 8; break;
    default: return;
  }
  for (int32_t i = 0; i < n; ++i) mixer.speakerTable[i] = order[i];
}

float Mixer_Attenuation(const ALsource_struct* s, float d) {
  const float ref = s->referenceDistance;
  const float max = s->maxDistance;
  const float roll = s->rolloffFactor;
  // The clamped models use this distance, held between the reference and the maximum. They return
  // 1 when the reference exceeds the maximum, as no such range exists.
  const float dc = std::fmin(max, std::fmax(ref, d));
  auto inverse = [&](float x) {
    // With reference 1 and rolloff 1, a distance of 4 gives 1 / (1 + 3) = 0.25. A reference or
    // denominator that is not positive gives no attenuation.
    const float den = ref + roll * (x - ref);
    return ref > 0.0f && den > 0.0f ? ref / den : 1.0f;
  };
  auto linear = [&](float x) {
    if (max == ref) return 1.0f;
    // With reference 1, maximum 11 and rolloff 1, a distance of 6 gives 1 - 5/10 = 0.5. The
    // maximum caps the distance even in the unclamped model; equal limits are caught above because
    // they would divide by zero.
    return 1.0f - roll * (std::fmin(max, x) - ref) / (max - ref);
  };
  auto exponent = [&](float x) {
    return x > 0.0f && ref > 0.0f ? static_cast<float>(std::pow(static_cast<double>(x / ref), static_cast<double>(-roll))) : 1.0f;
  };
  auto fade = [&]() {
    // Falls from 1 at the reference distance to 0 at the maximum, so a source goes silent there
    // instead of levelling off.
    return static_cast<float>(std::pow(static_cast<double>((max - dc) / (max - ref)), static_cast<double>(dc / max)));
  };
  switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE: return inverse(d);
    case AL_INVERSE_DISTANCE_CLAMPED: return ref > max ? 1.0f : inverse(dc);
    case AL_LINEAR_DISTANCE: return linear(d);
    case AL_LINEAR_DISTANCE_CLAMPED: return ref > max ? 1.0f : linear(dc);
    case AL_EXPONENT_DISTANCE: return exponent(d);
    case AL_EXPONENT_DISTANCE_CLAMPED: return ref > max ? 1.0f : exponent(dc);
    case AL_INVERSE_DISTANCE_CLAMPED_FADE: {
      // Equal limits are refused here as well, unlike in the plain clamped models, because the
      // fade divides by their difference.
      if (ref >= max || ref <= 0.0f) return 1.0f;
      const float i = ref + roll * (dc - ref);
      if (i <= 0.0f) return 1.0f;
      return fade() * ref / i;
    }
    case AL_EXPONENT_DISTANCE_CLAMPED_FADE:
      if (ref >= max || ref <= 0.0f) return 1.0f;
      return fade() * static_cast<float>(std::pow(static_cast<double>(dc / ref), static_cast<double>(-roll)));
    default: return 1.0f;
  }
}

// Works in listener space, with x to the right, y up and z towards the back. The overall gain is
// settled first, then the doppler shift, then the spread over the channels; a flat source leaves
// before the last two.
void Mixer_CalcSourceParams(const ALsource_struct* s, const ALCcontext_struct* context,
                            const ALCdevice_struct* device, float gain, MixParams* out, int32_t panFlag) {
  float position[3];
  float direction[3];
  float velocity[3];
  // Stays zero for a relative source, whose shift then comes from its own velocity alone.
  float listenerVelocity[3] = {0.0f, 0.0f, 0.0f};
  if (s->relative == 0) {
    float n[3] = {context->listenerAt[0], context->listenerAt[1], context->listenerAt[2]};
    float v[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
    Mixer_Normalize(n);
    Mixer_Normalize(v);
    // The cross product of the facing and up vectors points right: facing (0, 0, -1) with up (0,
    // 1, 0) gives (1, 0, 0).
    float u[3] = {n[1] * v[2] - v[1] * n[2], v[0] * n[2] - n[0] * v[2], n[0] * v[1] - v[0] * n[1]};
    Mixer_Normalize(u);
    auto toListener = [&](const float* in, float* o, bool relativeToPosition) {
      float r[3];
      // Only the position is shifted by the listener's place; directions and velocities are just
      // turned.
      for (int i = 0; i < 3; ++i) r[i] = in[i] - (relativeToPosition ? context->listenerPosition[i] : 0.0f);
      o[0] = Dot(u, r);
      o[1] = Dot(v, r);
      o[2] = -Dot(n, r);
    };
    toListener(s->position, position, true);
    toListener(s->direction, direction, false);
    toListener(s->velocity, velocity, false);
    toListener(context->listenerVelocity, listenerVelocity, false);
  } else {
    for (int i = 0; i < 3; ++i) {
      position[i] = s->position[i];
      direction[i] = s->direction[i];
      velocity[i] = s->velocity[i];
    }
  }
  float toListener[3] = {-position[0], -position[1], -position[2]};
  Mixer_Normalize(toListener);
  Mixer_Normalize(direction);
  const float distance = static_cast<float>(std::sqrt(static_cast<double>(Dot(position, position))));

  const float a = Mixer_Attenuation(s, distance);

  float cone = 1.0f;
  float angle = 90.0f;
  if (direction[0] != 0.0f || direction[1] != 0.0f || direction[2] != 0.0f) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos has no result.
    const float dot = std::fmax(-1.0f, std::fmin(1.0f, Dot(toListener, direction)));
    angle = static_cast<float>(std::acos(static_cast<double>(dot))) * 180.0f / kPi;
  }
  const float inner = s->coneInnerAngle;
  const float outer = s->coneOuterAngle;
  const float og = s->coneOuterGain;
  if (angle >= inner && angle <= outer) {
    // Fades in a straight line from 1 at the inner angle to the outer gain: inner 60, outer 120
    // and outer gain 0 give 0.5 at 90 degrees. Equal angles would divide by zero, so they take 1.
    cone = outer > inner ? 1.0f + (angle - inner) / (outer - inner) * (og - 1.0f) : 1.0f;
  } else if (angle > outer) {
    cone = og;
  }
  // The minimum is applied last and wins over a smaller maximum. The listener gain comes after the
  // limits, so the result may lie outside them.
  const float g = std::fmax(s->minGain, std::fmin(s->maxGain, a * gain * cone)) * context->listenerGain;

  for (float& v : out->gains) v = 0.0f;
  const int32_t channels = std::min(device->channelCount, 9);
  if (s->flat) {
    out->doppler = 1.0f;
    for (int32_t k = 0; k < channels; ++k) out->gains[k] = g;
    return;
  }

  const float df = s->dopplerFactor * context->dopplerFactor;
  if (df == 0.0f) {
    out->doppler = 1.0f;
  } else {
    const float ss = context->speedOfSound * context->dopplerVelocity;
    const float vMax = ss / df;
    // Speeds are held inside vMax, as the divisor below reaches zero when the source closes in at
    // exactly that speed.
    auto limit = [vMax](float v) {
      if (v >= vMax) return vMax - 1.0f;
      if (v <= -vMax) return 1.0f - vMax;
      return v;
    };
    const float vs = limit(Dot(toListener, velocity));
    const float vl = limit(Dot(toListener, listenerVelocity));
    // Both speeds count along the line from source to listener. With ss 343 and df 1, a source
    // approaching at 34.3 gives 343 / 308.7, about 1.11; a listener moving away lowers the value.
    out->doppler = (ss - vl * df) / (ss - vs * df);
    if (!std::isfinite(out->doppler) || out->doppler < 0.0f) out->doppler = 1.0f;
  }

  // Inside the reference distance the vector stays shorter than one, so the source loses direction
  // gradually as it nears the listener.
  const float len = std::fmax(s->referenceDistance, distance);
  float x = position[0];
  float z = position[2];
  if (len > 0.0f) {
    x /= len;
    z /= len;
  }
  // A position without a finite distance (infinite, not a number, or past
  // the float range from the listener) has no direction: it is heard as
  // the ambient share alone.
  if (!std::isfinite(x) || !std::isfinite(z)) x = z = 0.0f;
  // Front is -z, so straight ahead is index 0, right 128, behind 256 and left 384.
  const int32_t idx = Mixer_PanIndex(-z, x);
  const float dirGain = std::sqrt(z * z + x * x);
  // Whatever the direction does not claim is spread evenly. At the listener's position dirGain is
  // 0 and four channels get 0.5 each, whose squares add up to one. Height also lowers dirGain,
  // since y is left out.
  const float ambient = (1.0f / std::sqrt(static_cast<float>(std::max(device->channelCount, 1)))) * (1.0f - dirGain);
  const float* pan = panFlag ? device->PanGains(idx) : nullptr;
  for (int32_t k = 0; k < channels; ++k) {
    // The pan gains are indexed by speaker, the output by channel; the speaker table links the
    // two. The low-frequency channel, and every channel when panFlag is zero, takes the whole
    // gain.
    const int32_t sp = device->mixer.speakerTable[k];
    if (pan != nullptr && sp != kLowFrequency && sp >= 0 && sp < 9) {
      out->gains[k] = (dirGain * pan[sp] + ambient) * g;
    } else {
      out->gains[k] = g;
    }
  }
}
