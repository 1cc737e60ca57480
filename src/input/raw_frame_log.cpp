// The raw frame log of "-record" and "-playback": an image of the live
// input state after every frame's input step, kRawFrameSize bytes a frame.
//
// Frame layout (little-endian, no padding):
//      0    4  last character              4112  256  key down
//      4 4100  keyboard string (1025 u32)  4368  256  key released
//   4104    4  last key                    4624  256  key pressed
//   4108    4  current key                 4880   40  mouse last button x 10
//   4920   40  mouse button x 10           4960   50  mouse down [device][button]
//   5010   50  mouse released              5060   50  mouse pressed
//   5110   10  wheel up per device         5120   10  wheel down per device
//   5130    8  screen mouse x, y           5138    8  window mouse x, y
#include <cstring>

#include "services/engine_settings.h"
#include "input/input_recording.h"
#include "input/input_state.h"

namespace {

enum class LogMode { kNone, kPlayback, kRecord };

struct RawFrameLogState {
  std::FILE* file = nullptr;
  LogMode mode = LogMode::kNone;
};
RawFrameLogState g_log;

// The log's bits of input::g_frame_steps after its mode changed.
void NoteLogSteps() {
  uint8_t steps = input::g_frame_steps & static_cast<uint8_t>(~(input::kFrameRawPlayback | input::kFrameRawRecord));
  if (g_log.mode == LogMode::kPlayback) steps |= input::kFrameRawPlayback;
  if (g_log.mode == LogMode::kRecord) steps |= input::kFrameRawRecord;
  input::g_frame_steps = steps;
}

class FrameWriter {
 public:
  explicit FrameWriter(uint8_t* out) : out_(out) {}
  void S32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<uint8_t>(u >> (8 * i));
  }
  void Bytes(const uint8_t* bytes, size_t n) {
    std::memcpy(out_ + at_, bytes, n);
    at_ += n;
  }
  size_t At() const { return at_; }

 private:
  uint8_t* out_;
  size_t at_ = 0;
};

class FrameReader {
 public:
  explicit FrameReader(const uint8_t* in) : in_(in) {}
  int32_t S32() {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in_[at_++]) << (8 * i);
    return static_cast<int32_t>(u);
  }
  void Bytes(uint8_t* bytes, size_t n) {
    std::memcpy(bytes, in_ + at_, n);
    at_ += n;
  }

 private:
  const uint8_t* in_;
  size_t at_ = 0;
};

}  // namespace

void RawFrameLog_Encode(const InputState& s, uint8_t out[kRawFrameSize]) {
  FrameWriter w(out);
  w.S32(s.last_char);
  for (uint32_t c : s.keyboard_string) w.S32(static_cast<int32_t>(c));
  w.S32(s.last_key);
  w.S32(s.current_key);
  w.Bytes(s.key_down, kKeyCount);
  w.Bytes(s.key_released, kKeyCount);
  w.Bytes(s.key_pressed, kKeyCount);
  for (int32_t v : s.mouse_last_button) w.S32(v);
  for (int32_t v : s.mouse_button) w.S32(v);
  w.Bytes(&s.mouse_down[0][0], sizeof(s.mouse_down));
  w.Bytes(&s.mouse_released[0][0], sizeof(s.mouse_released));
  w.Bytes(&s.mouse_pressed[0][0], sizeof(s.mouse_pressed));
  w.Bytes(s.wheel_up, sizeof(s.wheel_up));
  w.Bytes(s.wheel_down, sizeof(s.wheel_down));
  w.S32(s.screen_mouse_x);
  w.S32(s.screen_mouse_y);
  w.S32(s.window_mouse_x);
  w.S32(s.window_mouse_y);
}

void RawFrameLog_Decode(const uint8_t in[kRawFrameSize], InputState& s) {
  FrameReader r(in);
  s.last_char = r.S32();
  for (uint32_t& c : s.keyboard_string) c = static_cast<uint32_t>(r.S32());
  // The string's last entry stays its terminator whatever the log says.
  s.keyboard_string[kKeyStringMax] = 0;
  s.keyboard_string_synced = 0;  // the live text no longer follows the pending one
  s.last_key = r.S32();
  s.current_key = r.S32();
  r.Bytes(s.key_down, kKeyCount);
  r.Bytes(s.key_released, kKeyCount);
  r.Bytes(s.key_pressed, kKeyCount);
  for (int32_t& v : s.mouse_last_button) v = r.S32();
  for (int32_t& v : s.mouse_button) v = r.S32();
  r.Bytes(&s.mouse_down[0][0], sizeof(s.mouse_down));
  r.Bytes(&s.mouse_released[0][0], sizeof(s.mouse_released));
  r.Bytes(&s.mouse_pressed[0][0], sizeof(s.mouse_pressed));
  r.Bytes(s.wheel_up, sizeof(s.wheel_up));
  r.Bytes(s.wheel_down, sizeof(s.wheel_down));
  s.screen_mouse_x = r.S32();
  s.screen_mouse_y = r.S32();
  s.window_mouse_x = r.S32();
  s.window_mouse_y = r.S32();
}

bool RawFrameLog_Open(const char* path, bool playback) {
  RawFrameLog_Close();
  g_log.mode = playback ? LogMode::kPlayback : LogMode::kRecord;
  NoteLogSteps();
  if (path == nullptr || *path == '\0') return false;
  g_log.file = std::fopen(path, playback ? "rb" : "w+b");
  if (g_log.file == nullptr) return false;
  std::setvbuf(g_log.file, nullptr, _IONBF, 0);
  return true;
}

void RawFrameLog_OpenFromCommandLine() {
  EngineSettings& settings = Engine_Settings();
  if (settings.record_file.empty()) return;
  if (settings.playback) {
    settings.recording = false;
    RawFrameLog_Open(settings.record_file.c_str(), true);
  } else if (settings.recording) {
    RawFrameLog_Open(settings.record_file.c_str(), false);
  }
}

void RawFrameLog_Close() {
  if (g_log.file != nullptr) std::fclose(g_log.file);
  g_log = RawFrameLogState{};
  NoteLogSteps();
}

bool RawFrameLog_IsPlayingBack() { return g_log.mode == LogMode::kPlayback; }
bool RawFrameLog_IsRecording() { return g_log.mode == LogMode::kRecord; }
std::FILE* RawFrameLog_File() { return g_log.file; }

void RawFrameLog_PlayFrame() {
  if (g_log.mode != LogMode::kPlayback || g_log.file == nullptr || std::feof(g_log.file)) return;
  uint8_t frame[kRawFrameSize];
  // A frame cut short by the end of the file is not applied.
  if (std::fread(frame, 1, kRawFrameSize, g_log.file) != kRawFrameSize) return;
  RawFrameLog_Decode(frame, IO_State());
}

void RawFrameLog_RecordFrame() {
  if (g_log.mode != LogMode::kRecord || g_log.file == nullptr) return;
  uint8_t frame[kRawFrameSize];
  RawFrameLog_Encode(IO_State(), frame);
  std::fwrite(frame, 1, kRawFrameSize, g_log.file);
  std::fflush(g_log.file);
}
