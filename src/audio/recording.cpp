// Recording: the capture-device list, recorders started and stopped on
// those devices, and what they captured handed to the game once a frame as
// "Audio Recording" events with a buffer each.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "al/al.h"
#include "audio/audio_front.h"
#include "ds/ds_native.h"
#include "io/buffer_table.h"
#include "services/async_event.h"
#include "value/buffer.h"

namespace {

// Captures sound from recording devices and passes it on as events. Starting a recording opens a
// device and puts a recorder in a slot; the slot's index, not the device's, is what the other
// calls take. The per-frame step copies each recorder's waiting samples into a new buffer and
// posts it with a map describing it. Recorders and the device list live in one shared state
// without a lock, so calls must not overlap between threads.
constexpr int32_t kSubtypeRecording = 73;

// Owns its capture device but has no destructor to close it, so a recorder must go through
// Audio_StopRecording before its slot is cleared.
struct CAudioRecorder {
  int32_t rate = 16000;
  int32_t format = AL_FORMAT_MONO16;
  std::string deviceName;
  bool recording = false;
  ALCdevice_struct* device = nullptr;
};

struct RecordingState {
  std::vector<std::string> devices;
  std::string firstName;
  bool listed = false;
  std::vector<std::unique_ptr<CAudioRecorder>> recorders;
  std::vector<int32_t> paused;
};

RecordingState& State() {
  static RecordingState* state = new RecordingState();  // lives to the process's end
  return *state;
}

// Null for an index out of range and for a slot whose recorder was stopped.
CAudioRecorder* Recorder(int32_t index) {
  RecordingState& st = State();
  if (index < 0 || static_cast<size_t>(index) >= st.recorders.size()) return nullptr;
  return st.recorders[static_cast<size_t>(index)].get();
}

}  // namespace

// Returns the device count and rebuilds the list only when the first name differs from last time.
// If AL gives no list, the count is 0 and the next call tries again.
int32_t Audio_EnumerateRecorders() {
  RecordingState& st = State();
  const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  const std::string first = list != nullptr ? list : "";
  if (st.listed && first == st.firstName) return static_cast<int32_t>(st.devices.size());
  st.firstName = first;
  st.listed = list != nullptr;
  st.devices.clear();
  // The names follow one another, each ended by a zero, and an empty name ends the list, so the
  // step is the name's length plus 1.
  for (const char* n = list; n != nullptr && *n != 0; n += std::strlen(n) + 1) st.devices.emplace_back(n);
  return static_cast<int32_t>(st.devices.size());
}

int32_t Audio_GetRecorderCount() { return Audio_EnumerateRecorders(); }
// Gives the count from the last enumeration without asking AL again.
int32_t Audio_CountRecorderDevices() { return static_cast<int32_t>(State().devices.size()); }

// Returns 0 on success; on 1 the name is left untouched.
int32_t Audio_GetRecorderInfo(int32_t device, std::string* name) {
  Audio_EnumerateRecorders();
  const RecordingState& st = State();
  if (device < 0 || static_cast<size_t>(device) >= st.devices.size()) {
    std::printf("audio_get_recorder_info: device %d not available\n", device);
    return 1;
  }
  *name = st.devices[static_cast<size_t>(device)];
  return 0;
}

int32_t Audio_StartRecording(int32_t device) {
  const int32_t count = Audio_EnumerateRecorders();
  if (device < 0 || device >= count) {
    std::printf("audio_start_recording: device %d out of range\n", device);
    return -1;
  }
  RecordingState& st = State();
  const std::string& name = st.devices[static_cast<size_t>(device)];
  // Recorders are matched by device name, since a device's index can change when the list is
  // rebuilt.
  for (size_t i = 0; i < st.recorders.size(); ++i) {
    const CAudioRecorder* r = st.recorders[i].get();
    if (r != nullptr && r->deviceName == name && r->recording) {
      std::printf("audio_start_recording: device %d already recording\n", device);
      return -1;
    }
  }
  auto recorder = std::make_unique<CAudioRecorder>();
  // The device keeps 32000 samples, which is 2 seconds at 16000 Hz, so it must be read more often
  // than that.
  recorder->device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
  Audio_CheckALError("alcCaptureOpenDevice");
  if (recorder->device == nullptr) {
    std::printf("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
    return -1;
  }
  recorder->deviceName = name;
  alcCaptureStart(recorder->device);
  Audio_CheckALError("alcCaptureStart");
  recorder->recording = true;
  // An empty slot is reused and the others stay in place, so indexes already handed out remain
  // valid.
  for (size_t i = 0; i < st.recorders.size(); ++i) {
    if (st.recorders[i] == nullptr) {
      st.recorders[i] = std::move(recorder);
      return static_cast<int32_t>(i);
    }
  }
  st.recorders.push_back(std::move(recorder));
  return static_cast<int32_t>(st.recorders.size()) - 1;
}

int32_t Audio_StopRecording(int32_t index) {
  CAudioRecorder* r = Recorder(index);
  if (r == nullptr || !r->recording) {
    std::printf("audio_stop_recording : recorder %d is not currently recording\n", index);
    return -1;
  }
  alcCaptureStop(r->device);
  alcCaptureCloseDevice(r->device);
  State().recorders[static_cast<size_t>(index)].reset();
  return 0;
}

// Samples are 16-bit mono, so 160 waiting samples are 320 bytes.
int32_t Audio_GetRecorderBytes(int32_t index) {
  CAudioRecorder* r = Recorder(index);
  if (r == nullptr || !r->recording) return 0;
  int32_t samples = 0;
  alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &samples);
  return samples * 2;
}

// AL counts in samples, hence the halving. Asking for more than are waiting is an AL error, so
// pass no more than Audio_GetRecorderBytes returned.
void Audio_ReadRecorder(int32_t index, void* destination, int32_t bytes) {
  CAudioRecorder* r = Recorder(index);
  if (r != nullptr && r->recording) alcCaptureSamples(r->device, destination, bytes / 2);
}

ALCdevice_struct* Audio_RecorderDevice(int32_t index) {
  CAudioRecorder* r = Recorder(index);
  return r != nullptr ? r->device : nullptr;
}

int32_t Audio_RecorderSlotCount() { return static_cast<int32_t>(State().recorders.size()); }

void Audio_StopAllRecorders() {
  RecordingState& st = State();
  for (size_t i = 0; i < st.recorders.size(); ++i) {
    // Devices are closed one by one first, because clearing the vector alone would leave them
    // open.
    if (st.recorders[i] != nullptr) Audio_StopRecording(static_cast<int32_t>(i));
  }
  st.recorders.clear();
  st.devices.clear();
  st.firstName.clear();
  st.listed = false;
}

// Runs once a frame. Slots with nothing waiting post no event.
void Audio_ProcessRecordingData() {
  // Every slot that holds a recording recorder, whatever the device count.
  for (int32_t i = 0; i < Audio_RecorderSlotCount(); ++i) {
    const int32_t bytes = Audio_GetRecorderBytes(i);
    if (bytes <= 0) continue;
    const int32_t index = Buffer_Create(bytes, BUFFER_KIND_FAST, 1);
    IBuffer* b = index >= 0 ? Buffer_Get(index) : nullptr;
    // Without a buffer the samples stay in the device and are tried again on the next call.
    if (b == nullptr) continue;
    Audio_ReadRecorder(i, b->DataPtr(), bytes);
    // The samples were written through the raw pointer, so the used size is raised separately.
    b->RaiseUsedSize(bytes);
    // Three entries, each a key, a number and a null string. The channel_index entry is the slot
    // that Audio_StartRecording returned.
    const int32_t map = DS_CreateMap(3, "buffer_id", static_cast<double>(index), static_cast<const char*>(nullptr),
                                     "channel_index", static_cast<double>(i), static_cast<const char*>(nullptr),
                                     "data_len", static_cast<double>(bytes), static_cast<const char*>(nullptr));
    AsyncEvent_PostWithBuffer(map, index, kSubtypeRecording);
  }
}
