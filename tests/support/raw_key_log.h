// Test helper: a "-playback" raw frame log of held keys. Each frame's state
// is what the live poll would leave with those keys held: down, pressed in
// the frame a key goes down, released in the frame it comes up, the last
// key pressed as the current and last key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/input_recording.h"
#include "input/input_state.h"

// The keys held in frame f (1-based) of a script.
using RawKeyScript = std::vector<int32_t> (*)(int32_t frame);

// Writes frames 1..frames of the script to `path`; false when the file
// cannot be written.
inline bool RawKeyLog_Write(const std::string& path, RawKeyScript script, int32_t frames) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  auto holds = [](const std::vector<int32_t>& keys, int32_t key) {
    for (int32_t k : keys) {
      if (k == key) return true;
    }
    return false;
  };
  std::vector<int32_t> held_before;
  int32_t last = 0;
  bool ok = true;
  for (int32_t frame = 1; frame <= frames; ++frame) {
    InputState s;
    const std::vector<int32_t> keys = script(frame);
    for (int32_t key : keys) {
      s.key_down[key] = 1;
      s.current_key = key;
      last = key;
      if (!holds(held_before, key)) s.key_pressed[key] = 1;
    }
    for (int32_t key : held_before) {
      if (!holds(keys, key)) s.key_released[key] = 1;
    }
    s.last_key = last;
    held_before = keys;
    uint8_t bytes[kRawFrameSize];
    RawFrameLog_Encode(s, bytes);
    ok = ok && std::fwrite(bytes, 1, kRawFrameSize, f) == kRawFrameSize;
  }
  return std::fclose(f) == 0 && ok;
}
