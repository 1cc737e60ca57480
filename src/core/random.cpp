#include "core/random.h"

#include <cstring>

namespace {

// The words seed 0 produces; constant so the generator is valid from the very
// first instruction of the program.
constexpr RandomGenerator kStartState = {
    {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886},
    0,
    0};

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

constinit RandomGenerator g_Random = kStartState;

void Random_Reset() { g_Random = kStartState; }

uint32_t Random_SetSeed(uint32_t seed) {
  g_Random.seed = seed;
  uint32_t x = seed;
  // Each word comes from the previous one after its shift, so all lie in 0..65535.
  for (uint32_t& word : g_Random.state) {
    x = x * 214013u + 2531011u;
    x >>= 16;
    word = x;
  }
  g_Random.index = 0;
  return seed;
}

uint32_t Random_NextUInt32() {
  uint32_t* s = g_Random.state;
  const uint32_t i = g_Random.index & 15;
  uint32_t a = s[i];
  uint32_t c = s[(i - 3) & 15];
  const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i - 7) & 15];
  c ^= c >> 11;
  a = b ^ c;
  s[i] = a;
  const uint32_t d = a ^ ((a & 0xFED22169u) << 5);
  const uint32_t next = (i - 1) & 15;
  g_Random.index = next;
  a = s[next];
  s[next] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  return s[next];
}

uint32_t Random_NextUInt31() { return Random_NextUInt32() & 0x7FFFFFFFu; }

double Random_Real(double x) {
  const double unit = static_cast<double>(Random_NextUInt32()) * (1.0 / 4294967296.0);
  return x == 1.0 ? unit : unit * x;
}

uint32_t Random_Int(int32_t n) {
  if (n == 0) return 0;
  const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  return Random_NextUInt32() % range;
}

uint32_t Random_SaveState(void* record) {
  auto* out = static_cast<uint8_t*>(record);
  for (int i = 0; i < 16; ++i) PutU32(out + 4 * i, g_Random.state[i]);
  PutU32(out + 64, g_Random.index);
  PutU32(out + 68, g_Random.seed);
  return g_Random.seed;
}

void Random_RestoreState(const void* record) {
  const auto* in = static_cast<const uint8_t*>(record);
  for (int i = 0; i < 16; ++i) g_Random.state[i] = GetU32(in + 4 * i);
  // The index only ever addresses the 16 words; a damaged record must not
  // send a step outside them.
  g_Random.index = GetU32(in + 64) & 15;
  g_Random.seed = GetU32(in + 68);
}
