// A small deterministic game for the rollback tests: a few integers that
// the players' inputs drive, saved, loaded and checksummed through the
// session callbacks. Its frame runs through whatever drives it (a session
// or a Sync), so re-simulation goes through the same code as a live frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rollback/session.h"

namespace rollback_test {

struct GameState {
  int32_t frame = 0;
  uint32_t x[4] = {};
  uint32_t sum = 0;
};

class TestGame : public rollback::SessionCallbacks {
 public:
  // Runs one frame: set by the test to read inputs and advance its driver.
  std::function<void()> step;

  GameState state;
  // Changed on every step but never saved: a game that reads it in its
  // step is not deterministic.
  uint32_t unsaved = 0;
  bool read_unsaved = false;

  std::vector<rollback::RollbackEvent> events;
  std::vector<std::string> dumped;
  int compares = 0;
  int captures = 0;
  int restores = 0;
  std::vector<int> restored_frames;
  int live_buffers = 0;

  // Applies one frame's inputs (num_players bytes) to the state.
  void Advance(const uint8_t* inputs, int num_players, int input_size) {
    for (int p = 0; p < num_players; ++p) {
      uint32_t v = 0;
      for (int b = 0; b < input_size; ++b) v = v * 31u + inputs[p * input_size + b];
      state.x[p % 4] = state.x[p % 4] * 3u + v + 1u;
      state.sum += v * static_cast<uint32_t>(p + 1);
    }
    ++unsaved;
    if (read_unsaved) state.sum += unsaved;
    ++state.frame;
  }

  bool CaptureState(uint8_t** out, int32_t* size, void** extra, int32_t* extra_size) override {
    ++captures;
    *out = static_cast<uint8_t*>(AllocateBuffer(sizeof(GameState)));
    std::memcpy(*out, &state, sizeof state);
    *size = sizeof state;
    *extra = nullptr;
    *extra_size = 0;
    return true;
  }
  // CompressState pads the state to this many bytes (0: no compression).
  int compress_to = 0;
  bool CompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) override {
    if (compress_to <= 0) return false;
    *out = static_cast<uint8_t*>(AllocateBuffer(compress_to));
    std::memset(*out, 0, static_cast<size_t>(compress_to));
    std::memcpy(*out, data, static_cast<size_t>(std::min(size, compress_to)));
    *out_size = compress_to;
    return true;
  }
  bool RestoreState(const uint8_t* data, int32_t size, void*, int32_t) override {
    ++restores;
    if (size == sizeof state) std::memcpy(&state, data, sizeof state);
    restored_frames.push_back(state.frame);
    return true;
  }
  bool DumpState(const char* name, const uint8_t*, int32_t) override {
    dumped.push_back(name);
    return true;
  }
  bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
    ++compares;
    return true;
  }
  void* AllocateBuffer(int32_t size) override {
    ++live_buffers;
    return std::malloc(static_cast<size_t>(size > 0 ? size : 1));
  }
  void ReleaseBuffer(void* memory) override {
    --live_buffers;
    std::free(memory);
  }
  bool StepOneFrame() override {
    if (step) step();
    return true;
  }
  bool ReportEvent(const rollback::RollbackEvent& event) override {
    events.push_back(event);
    return true;
  }

  std::vector<int> EventCodes() const {
    std::vector<int> codes;
    for (const auto& e : events) codes.push_back(e.code);
    return codes;
  }
};

}  // namespace rollback_test
