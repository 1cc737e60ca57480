// The input recorder: recording into a buffer of the buffer table, saving,
// loading and playing back (see input_recording.h for the layout).
#include "input/input_recording.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "input/input_state.h"
#include "io/buffer_table.h"
#include "io/load_save.h"
#include "value/buffer.h"

constinit uint8_t input::g_frame_steps = 0;

namespace {

InputRecorder g_recorder;

// The recorder's buffer at a remembered index, null when the index names no
// buffer or one that is not the recorder's (a script deleted the recorder's
// and a buffer of its own took the index): such a buffer is never written,
// read as a recording or freed here.
IBuffer* RecorderBuffer(int32_t index) {
  IBuffer* buffer = Buffer_Get(index);
  return buffer != nullptr && buffer->m_owner == &g_recorder ? buffer : nullptr;
}

// Frees the recorder's buffer at the index (only when it is still there)
// and forgets the index.
void ReleaseRecorderBuffer(int32_t* index) {
  if (*index != -1 && RecorderBuffer(*index) != nullptr) Buffer_Free(*index);
  *index = -1;
}

// The recorder's bits of input::g_frame_steps after its flags changed.
void NoteRecorderSteps() {
  uint8_t steps = input::g_frame_steps & static_cast<uint8_t>(~(input::kFrameRecorderRecords | input::kFrameRecorderPlays));
  if (g_recorder.recording) steps |= input::kFrameRecorderRecords;
  if (g_recorder.playing) steps |= input::kFrameRecorderPlays;
  input::g_frame_steps = steps;
}

// Header bytes before the header text: version, seed, index, 16 state
// words, reserved, frame count, flags.
constexpr int64_t kHeaderFixedBytes = 4 * (1 + 1 + 1 + 16 + 1 + 1 + 1);
// The play buffer's last bytes that never start a frame.
constexpr int64_t kPlayTailBytes = 16;

int32_t PointerSlots(int32_t flags) {
  if ((flags & kRecordTenPointers) != 0) return kMouseDeviceCount;
  if ((flags & kRecordOnePointer) != 0) return 1;
  return 0;
}

int64_t FrameBytes(int32_t flags) {
  int64_t values = static_cast<int64_t>(PointerSlots(flags)) * kRecordPointerValues;
  if ((flags & kRecordKeyboard) != 0) values += kRecordKeyboardValues;
  return 4 * values;
}

void PutS32(std::vector<uint8_t>& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  out.push_back(static_cast<uint8_t>(u));
  out.push_back(static_cast<uint8_t>(u >> 8));
  out.push_back(static_cast<uint8_t>(u >> 16));
  out.push_back(static_cast<uint8_t>(u >> 24));
}

int32_t GetS32(const uint8_t* in) {
  const uint32_t u = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                     (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  return static_cast<int32_t>(u);
}

uint8_t Flag(int32_t value) { return value > 0 ? 1 : 0; }

// One frame of the live state as the flags select it.
void EncodeFrame(const InputState& s, int32_t flags, std::vector<uint8_t>& out) {
  for (int32_t d = 0; d < PointerSlots(flags); ++d) {
    PutS32(out, s.mouse_x[d]);
    PutS32(out, s.mouse_y[d]);
    PutS32(out, s.mouse_last_button[d]);
    PutS32(out, s.mouse_button[d]);
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
      PutS32(out, s.mouse_down[d][b]);
      PutS32(out, s.mouse_released[d][b]);
      PutS32(out, s.mouse_pressed[d][b]);
    }
    PutS32(out, s.wheel_up[d]);
    PutS32(out, s.wheel_down[d]);
  }
  if ((flags & kRecordKeyboard) == 0) return;
  PutS32(out, s.last_key);
  PutS32(out, s.current_key);
  for (int32_t k = 0; k < kKeyCount; ++k) {
    PutS32(out, s.key_down[k]);
    PutS32(out, s.key_released[k]);
    PutS32(out, s.key_pressed[k]);
  }
  PutS32(out, s.any_key_pressed);
  PutS32(out, s.any_key_released);
  PutS32(out, s.any_key_down);
}

// The inverse of EncodeFrame over FrameBytes(flags) bytes.
void DecodeFrame(const uint8_t* in, int32_t flags, InputState& s) {
  auto next = [&in]() {
    const int32_t v = GetS32(in);
    in += 4;
    return v;
  };
  for (int32_t d = 0; d < PointerSlots(flags); ++d) {
    s.mouse_x[d] = next();
    s.mouse_y[d] = next();
    s.mouse_last_button[d] = next();
    s.mouse_button[d] = next();
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
      s.mouse_down[d][b] = Flag(next());
      s.mouse_released[d][b] = Flag(next());
      s.mouse_pressed[d][b] = Flag(next());
    }
    s.wheel_up[d] = Flag(next());
    s.wheel_down[d] = Flag(next());
  }
  if ((flags & kRecordKeyboard) == 0) return;
  s.last_key = next();
  s.current_key = next();
  for (int32_t k = 0; k < kKeyCount; ++k) {
    s.key_down[k] = Flag(next());
    s.key_released[k] = Flag(next());
    s.key_pressed[k] = Flag(next());
  }
  s.any_key_pressed = Flag(next());
  s.any_key_released = Flag(next());
  s.any_key_down = Flag(next());
}

void AppendBytes(IBuffer* buffer, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) buffer->WriteArray(BUFFER_TYPE_U8, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The whole file of the name: the bundle's first, then the save area's.
char* ReadRecordingFile(const char* name, size_t* size) {
  for (const std::string& path : {LoadSave_BundlePath(name), LoadSave_SavePath(name)}) {
    if (path.empty()) continue;
    char* block = LoadSave_ReadFile(path.c_str(), size);
    if (block != nullptr) return block;
  }
  return nullptr;
}

}  // namespace

InputRecorder& InputRecorder_State() { return g_recorder; }

bool InputRecorder_IsRecording() { return g_recorder.recording; }
bool InputRecorder_IsPlaying() { return g_recorder.playing; }

void InputRecorder_StartRecording(int32_t flags) {
  InputRecorder& r = g_recorder;
  if (r.playing) {
    DebugOutputConsole.Output("Input already playing back, can't record\n");
    return;
  }
  if (r.recording) {
    DebugOutputConsole.Output("Input already recording, can't record\n");
    return;
  }
  // A kept index whose buffer a script deleted holds nothing to keep.
  if (r.record_buffer != -1 && RecorderBuffer(r.record_buffer) == nullptr) r.record_buffer = -1;
  if (r.record_buffer != -1) {
    DebugOutputConsole.Output("Record buffer already set, can't record\n");
    return;
  }
  const int32_t index = Buffer_Create(1024, BUFFER_KIND_GROW, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) return;
  buffer->m_owner = &g_recorder;
  r.record_buffer = index;
  r.recording = true;
  NoteRecorderSteps();
  r.flags = flags;

  uint8_t random[kRandomSnapshotSize];
  Random_SaveState(random);
  std::vector<uint8_t> header;
  PutS32(header, kInputRecordingVersion);
  header.insert(header.end(), random + 68, random + 72);  // seed
  header.insert(header.end(), random + 64, random + 68);  // index
  header.insert(header.end(), random, random + 64);       // the 16 state words
  PutS32(header, 0);
  AppendBytes(buffer, header);
  r.frame_count_offset = static_cast<int32_t>(buffer->Tell());
  header.clear();
  PutS32(header, 0);
  PutS32(header, flags);
  AppendBytes(buffer, header);
  buffer->WriteString(r.header_text);
  r.frame_count = 0;
}

void InputRecorder_RecordFrame() {
  InputRecorder& r = g_recorder;
  if (!r.recording) {
    DebugOutputConsole.Output("Not recording, can't record frame\n");
    return;
  }
  IBuffer* buffer = RecorderBuffer(r.record_buffer);
  if (buffer == nullptr) {
    DebugOutputConsole.Output("Unable to find RecordBuffer, can't record frame\n");
    return;
  }
  ++r.frame_count;
  std::vector<uint8_t> frame;
  frame.reserve(static_cast<size_t>(FrameBytes(r.flags)));
  EncodeFrame(IO_State(), r.flags, frame);
  AppendBytes(buffer, frame);
}

bool InputRecorder_SaveRecording(const char* name) {
  InputRecorder& r = g_recorder;
  r.recording = false;
  NoteRecorderSteps();
  IBuffer* buffer = RecorderBuffer(r.record_buffer);
  if (buffer == nullptr) {
    r.record_buffer = -1;
    DebugOutputConsole.Output("Unable to find RecordBuffer, can't save recording\n");
    return false;
  }
  const int64_t end = static_cast<int64_t>(buffer->Tell());
  std::vector<uint8_t> count;
  PutS32(count, r.frame_count);
  buffer->SetPosition(r.frame_count_offset);
  AppendBytes(buffer, count);
  buffer->SetPosition(end);

  int64_t size = 0;
  uint8_t* packed = buffer->Compress(0, end, &size);
  if (packed == nullptr || size <= 0) {
    if (packed != nullptr) MemoryManager::Free(packed);
    DebugOutputConsole.Output("Unable to Compress buffer\n");
    return false;
  }
  const bool written = LoadSave_WriteFile(name, packed, static_cast<size_t>(size));
  MemoryManager::Free(packed);
  ReleaseRecorderBuffer(&r.record_buffer);
  return written;
}

bool InputRecorder_LoadPlayback(const char* name) {
  InputRecorder& r = g_recorder;
  size_t file_size = 0;
  char* file = name != nullptr ? ReadRecordingFile(name, &file_size) : nullptr;
  if (file == nullptr) {
    DebugOutputConsole.Output("Unable to load file unable to playback input %s\n", name != nullptr ? name : "");
    return false;
  }
  // The packed bytes in a fixed buffer of their own, inflated into the new
  // play buffer. A file that does not inflate, or whose header is cut
  // short, is refused and leaves the recorder as it was.
  IBuffer packed(static_cast<int64_t>(file_size), BUFFER_KIND_FIXED, 1);
  if (file_size > 0) std::memcpy(packed.DataPtr(), file, file_size);
  packed.RaiseUsedSize(static_cast<int64_t>(file_size));
  MemoryManager::Free(file);
  int64_t size = 0;
  uint8_t* data = packed.Decompress(&size);
  if (data == nullptr || size < kHeaderFixedBytes + 1) {
    if (data != nullptr) MemoryManager::Free(data);
    DebugOutputConsole.Output("Unable to decompress input playback %s\n", name);
    return false;
  }
  const int32_t version = GetS32(data);
  if (version != kInputRecordingVersion) {
    MemoryManager::Free(data);
    DebugOutputConsole.Output("Version mismatch in input playback %d to %d \n", version, kInputRecordingVersion);
    return false;
  }
  // The header text ends at its zero byte, which must lie inside the data.
  const auto* text = reinterpret_cast<const char*>(data + kHeaderFixedBytes);
  const void* text_end = std::memchr(text, 0, static_cast<size_t>(size - kHeaderFixedBytes));
  if (text_end == nullptr) {
    MemoryManager::Free(data);
    DebugOutputConsole.Output("Unable to decompress input playback %s\n", name);
    return false;
  }

  const int32_t index = Buffer_CreateFromBlock(data, size, true, BUFFER_KIND_FIXED, 1);
  // The table owns the block from here on, even when no slot was had.
  IBuffer* play = Buffer_Get(index);
  if (play == nullptr) return false;
  // The earlier play buffer goes first: when a script deleted it, the new
  // one may stand at its index, and is not marked yet.
  ReleaseRecorderBuffer(&r.play_buffer);
  play->m_owner = &g_recorder;
  r.play_buffer = index;
  r.play_data_size = static_cast<int32_t>(size);

  const uint8_t* d = play->DataPtr();
  uint8_t random[kRandomSnapshotSize];
  std::memcpy(random + 68, d + 4, 4);  // seed
  std::memcpy(random + 64, d + 8, 4);  // index
  std::memcpy(random, d + 12, 64);     // the 16 state words
  Random_RestoreState(random);
  r.frame_count = GetS32(d + 80);
  r.flags = GetS32(d + 84);
  play->SetPosition(kHeaderFixedBytes);
  if (r.header_text != nullptr) MemoryManager::Free(r.header_text);
  r.header_text = play->ReadString();
  // An absent text was saved as the one-byte text 4.
  if (r.header_text != nullptr && std::strcmp(r.header_text, "\x04") == 0) {
    MemoryManager::Free(r.header_text);
    r.header_text = nullptr;
  }
  play->SetPosition(static_cast<const uint8_t*>(text_end) - d + 1);
  DebugOutputConsole.Output("Found input playback of %d frames \n", r.frame_count);
  return true;
}

void InputRecorder_StartPlayback() {
  InputRecorder& r = g_recorder;
  if (r.playing) {
    DebugOutputConsole.Output("Input already playing back\n");
    return;
  }
  if (r.recording) {
    DebugOutputConsole.Output("Input already recording, can't playback\n");
    return;
  }
  r.playing = true;
  NoteRecorderSteps();
}

void InputRecorder_PlayFrame() {
  InputRecorder& r = g_recorder;
  if (r.recording) {
    DebugOutputConsole.Output("Recording, can't playback frame\n");
    return;
  }
  IBuffer* play = Buffer_Get(r.play_buffer);
  if (play == nullptr) {
    DebugOutputConsole.Output("Unable to find PlayBuffer, can't playback frame\n");
    return;
  }
  // A script may delete the buffer and one of its own take the index: the
  // recording is gone then, and the playback ends without reading that one.
  const bool own = play->m_owner == &g_recorder;
  const int64_t position = own ? static_cast<int64_t>(play->Tell()) : 0;
  const int64_t frame = FrameBytes(r.flags);
  // A frame cut short by the end of the data ends the playback as well.
  const int64_t end = std::min<int64_t>(r.play_data_size, static_cast<int64_t>(play->Size()));
  if (!own || position >= r.play_data_size - kPlayTailBytes || position + frame > end) {
    DebugOutputConsole.Output("Ending playback as we have reached the end of the buffer %d\n", r.play_data_size);
    InputRecorder_StopPlayback();
    return;
  }
  DecodeFrame(play->DataPtr() + position, r.flags, IO_State());
  play->SetPosition(position + frame);
}

void InputRecorder_StopPlayback() {
  g_recorder.playing = false;
  NoteRecorderSteps();
  const int32_t map = DS_CreateMap(1, "type", 0.0, "ReplayPlaybackStopped");
  AsyncEvent_Post(map, kAsyncSubtypeSystem);
}

void InputRecorder_StopRecording() {
  g_recorder.recording = false;
  NoteRecorderSteps();
}

void InputRecorder_Reset() {
  InputRecorder& r = g_recorder;
  ReleaseRecorderBuffer(&r.record_buffer);
  ReleaseRecorderBuffer(&r.play_buffer);
  if (r.header_text != nullptr) MemoryManager::Free(r.header_text);
  r = InputRecorder{};
  NoteRecorderSteps();
}
