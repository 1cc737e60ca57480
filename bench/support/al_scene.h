// The scene the audio mix bench and its reference program both render: 128
// looping sources of one 16-bit mono buffer at 22,050 Hz, placed round the
// listener in the horizontal plane, inverse-distance clamped, mixed into
// 48 kHz stereo float in passes of 480 frames. Plain numbers only, so the
// engine's program and the reference program share them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace al_scene {

constexpr int kSources = 128;
constexpr int kBufferRate = 22050;
constexpr int kBufferFrames = 22050;  // one second, looped
constexpr int kDeviceRate = 48000;
constexpr int kPassFrames = 480;

inline std::vector<int16_t> BufferSamples() {
  std::vector<int16_t> samples(kBufferFrames);
  for (int i = 0; i < kBufferFrames; ++i) {
    const double t = static_cast<double>(i) / kBufferRate;
    samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.141592653589793 * 441.0 * t) +
                                      4000.0 * std::sin(2.0 * 3.141592653589793 * 882.0 * t));
  }
  return samples;
}

// Source i round the listener, between 2 and 9 units away.
inline void Position(int i, float* xyz) {
  const double angle = 2.0 * 3.141592653589793 * i / kSources;
  const double radius = 2.0 + (i % 8);
  xyz[0] = static_cast<float>(radius * std::sin(angle));
  xyz[1] = 0.0f;
  xyz[2] = static_cast<float>(-radius * std::cos(angle));
}

// Each source a little off the base pitch, so their positions differ.
inline float Pitch(int i) { return 1.0f + 0.001f * static_cast<float>(i % 16); }

}  // namespace al_scene
