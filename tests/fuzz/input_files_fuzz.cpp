// libFuzzer target of the input readers of outside bytes; the first byte
// picks the reader:
//   0  controller mapping text (a database file or a script's mapping
//      string): every row read, written back as text and read again, and
//      each standard input evaluated over a small pad's values;
//   1  an input recording file: loaded from the save area, played back
//      (a bounded number of frames);
//   2  a raw frame log frame: decoded into the live state, then typed on
//      and polled as a frame would;
//   3  the virtual keys' saved-game block: parsed, applied, hit by touches,
//      saved and parsed again.
// Nothing reads or writes outside its data, a mapping's text form reads
// back to the same text form, evaluated inputs stay finite, and a block
// that parsed is saved and parsed again to the same records.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ds/ds_store.h"
#include "input/gamepad_mapping.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"
#include "io/buffer_table.h"
#include "io/file_system.h"
#include "services/async_event.h"
#include "support/fuzz_save_area.h"
#include "value/buffer.h"

namespace {

void Mappings(const uint8_t* data, size_t size) {
  GamepadMapping_ResetDatabase();
  GamepadMapping_LoadText(reinterpret_cast<const char*>(data), size);
  const float axes[3] = {-1.0f, 0.25f, 1.0f};
  const float buttons[2] = {0.0f, 1.0f};
  const int32_t hats[1] = {0x5};
  for (const GamepadMapping* m = GamepadMapping_DatabaseHead(); m != nullptr; m = m->next) {
    const std::string text = GamepadMapping_ToString(m);
    GamepadMapping* again = GamepadMapping_Parse(text.c_str());
    if (again == nullptr || GamepadMapping_ToString(again) != text) abort();
    delete again;
    for (int32_t input = -1; input <= kPadInputCount; ++input) {
      const float v = GamepadMapping_EvaluateInput(m, input, axes, 3, buttons, 2, hats, 1);
      if (!std::isfinite(v) || v < -1.0f || v > 1.0f) abort();
    }
  }
  GamepadMapping_ResetDatabase();
}

const char* SaveArea() { return FuzzSaveArea("input_files_fuzz"); }

void Recording(const uint8_t* data, size_t size) {
  const std::string path = std::string(SaveArea()) + "/replay.rec";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  if (InputRecorder_LoadPlayback("replay.rec")) {
    InputRecorder_StartPlayback();
    for (int32_t frame = 0; frame < 64 && InputRecorder_IsPlaying(); ++frame) InputRecorder_PlayFrame();
  }
  InputRecorder_Reset();
  AsyncEvent_Reset();
  DS_ResetTables();
  Buffer_ResetTable();
}

void RawFrame(const uint8_t* data, size_t size) {
  IO_Reset();
  std::vector<uint8_t> frame(kRawFrameSize, 0);
  std::memcpy(frame.data(), data, std::min(size, kRawFrameSize));
  RawFrameLog_Decode(frame.data(), IO_State());
  const char* text = IO_GetKeyboardString();
  if (std::strlen(text) > 4 * static_cast<size_t>(kKeyStringMax)) abort();
  // Typing and backspaces on what the log left, then a frame's poll.
  for (size_t i = kRawFrameSize; i < size && i < kRawFrameSize + 64; ++i) {
    IO_OnChar(data[i] % 3 == 0 ? 8 : data[i]);
  }
  IO_PollState();
  (void)IO_GetKeyboardString();
  IO_Reset();
}

bool SameKey(const VirtualKey& a, const VirtualKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void VirtualKeyBlock(const uint8_t* data, size_t size) {
  VirtualKey_CreateAll();
  IBuffer block(IBuffer::CopyTag{}, data, static_cast<int64_t>(size), BUFFER_KIND_FIXED, 1);
  VirtualKeySavedBlock parsed;
  if (VirtualKey_Parse(&block, &parsed)) {
    VirtualKey_Apply(parsed);
    TouchSlot* slots = IO_GameTouchSlots();
    for (int32_t s = 0; s < 4; ++s) {
      const VirtualKey* k = VirtualKey_Get(s);
      slots[s] = TouchSlot{kTouchJustPressed, k != nullptr ? k->left : 0, k != nullptr ? k->top : 0, 0, s + 1};
    }
    VirtualKey_Update();
    VirtualKey_Update();
    IBuffer saved(1);
    VirtualKey_Save(&saved);
    saved.SetPosition(0);
    VirtualKeySavedBlock again;
    if (!VirtualKey_Parse(&saved, &again) || again.keys.size() != parsed.keys.size()) abort();
    for (size_t i = 0; i < parsed.keys.size(); ++i) {
      if (!SameKey(again.keys[i], parsed.keys[i])) abort();
    }
  }
  VirtualKey_FreeAll();
  IO_Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: Mappings(rest, n); break;
    case 1: Recording(rest, n); break;
    case 2: RawFrame(rest, n); break;
    default: VirtualKeyBlock(rest, n); break;
  }
  return 0;
}
