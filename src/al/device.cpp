/*
 * Runs the two playback devices that pull sound from the mixer: one paced by its own clocked
 * thread with the result discarded, the other called by the system output's thread. Both advance
 * the sources by the frames of each block after mixing it, so sounds end on time even where
 * nothing is heard. A device is opened, given its panning and then told to start mixing; a stop
 * waits for the null device's thread before its buffer is freed. The functions at the end swap the
 * current context's device after an output change and report its format.
 */
#include "al/device.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "al/al.h"
#include "al/audio_alloc.h"
#include "al/audio_clock.h"
#include "al/bus.h"
#include "al/mixer.h"
#include "pal/playback.h"

ALCdevice_struct::ALCdevice_struct() = default;

ALCdevice_struct::~ALCdevice_struct() = default;

int32_t ALCdevice_struct::OpenPlayback(const char*) { return 0; }

// --- The null device ---

ALCdevice_null::~ALCdevice_null() {
  StopMixing();
  Audio_AlignedFree(mixBuffer_);
}

int32_t ALCdevice_null::StartMixing() {
  {
    const std::lock_guard<std::mutex> hold(threadMutex_);
    // A second start keeps the first grid, since moving gridStart_ would shift the times of the
    // updates.
    if (mixingWanted_ || thread_.joinable()) return 0;
    mixingWanted_ = true;
    gridStart_ = Audio_NowNanoseconds();
  }
  // Started again under a context whose sources play: they go on at once.
  ALCcontext_struct* context = alcGetCurrentContext();
  // threadMutex_ is already released here. WakeMixing may be called under the context's lock and
  // then takes threadMutex_, so taking the two in the opposite order could deadlock.
  if (context != nullptr && context->GetDevice() == this) {
    bool playing = false;
    {
      const std::lock_guard<std::mutex> hold(context->mutex);
      playing = !context->playing.empty();
    }
    if (playing) WakeMixing();
  }
  return 0;
}

void ALCdevice_null::WakeMixing() {
  // A cheap way out without the lock for the usual case of a thread that already runs; the test is
  // made again under the lock below.
  if (threadStarted_.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> hold(threadMutex_);
  if (!mixingWanted_ || thread_.joinable()) return;
  // The last step of the grid begun at StartMixing that is not in the
  // future: the next update comes when it would have come had the thread
  // run all along.
  const int64_t step = static_cast<int64_t>(static_cast<double>(updateSize.load()) / frequency * 1e6) * 1000;
  const int64_t now = Audio_NowNanoseconds();
  int64_t start = gridStart_;
  // The integer division drops the part step. With 1600 frames at 48000 Hz a step is 33333000 ns,
  // so 100 ms after the start three whole steps, 99999000 ns, are added.
  if (step > 0 && now > start) start += (now - start) / step * step;
  thread_ = std::thread([this, start] { Run(start); });
  threadStarted_.store(true, std::memory_order_release);
}

bool ALCdevice_null::MixingThreadRunning() {
  const std::lock_guard<std::mutex> hold(threadMutex_);
  return thread_.joinable();
}

void ALCdevice_null::StopMixing() {
  std::thread thread;
  {
    const std::lock_guard<std::mutex> hold(threadMutex_);
    mixingWanted_ = false;
    // The thread is moved out under the lock and joined without it, so other callers are not held
    // up while the last update finishes.
    thread = std::move(thread_);
    threadStarted_.store(false, std::memory_order_release);
  }
  if (!thread.joinable()) return;
  {
    // Set under wakeMutex_ so that the change cannot fall between the thread's test of stop_ and
    // its wait, where the notification would be missed.
    const std::lock_guard<std::mutex> hold(wakeMutex_);
    stop_.exchange(true);
  }
  wake_.notify_all();
  thread.join();
  // Cleared only after the join, so the old thread has seen it and a later start does not end at
  // once.
  stop_.exchange(false);
}

// Turns the time since start into frames owed, mixes them in whole updates and moves start forward
// by one step for each. Frames short of a full update stay owed and are counted again on the next
// pass.
void ALCdevice_null::Run(int64_t start) {
  const size_t frameBytes = static_cast<size_t>(ALFormat_BytesPerSample(format)) * ALFormat_Channels(format);
  size_t bufferFrames = 0;
  // Grows the buffer when an update is larger than any before; a smaller one reuses it.
  auto ensureBuffer = [&](uint32_t frames) {
    if (frames <= bufferFrames && mixBuffer_ != nullptr) return;
    Audio_AlignedFree(mixBuffer_);
    mixBuffer_ = Audio_AlignedCalloc(frameBytes * frames, 0);
    bufferFrames = mixBuffer_ != nullptr ? frames : 0;
  };
  ensureBuffer(updateSize.load());
  const double period = static_cast<double>(updateSize.load()) / frequency;
  while (!stop_.load()) {
    const int64_t now = Audio_NowNanoseconds();
    // At 48000 Hz, 50 ms after start gives 2400 frames: one update of 1600 is mixed and 800 remain
    // owed.
    int64_t due = static_cast<int64_t>(static_cast<double>(now - start) / 1e9 * frequency);
    if (due >= static_cast<int64_t>(updateSize.load())) {
      const int64_t step = static_cast<int64_t>(period * 1e6) * 1000;
      uint32_t update = updateSize.load();
      // Every overdue update back to back; a stop request ends the run of
      // them early.
      while (due >= static_cast<int64_t>(update) && !stop_.load()) {
        ensureBuffer(update);
        Mixer_MixDevice(this, mixBuffer_, static_cast<int32_t>(update), 1);
        Mixer_AdvanceSources(this, static_cast<int32_t>(update));
        start += step;
        due -= update;
        update = updateSize.load();
      }
      // The clock is read again before any sleep, as the mixing itself took time.
      continue;
    }
    // Looks again after at most one millisecond, well under the length of a default update.
    const int64_t deadline = now + 1000000;
    // With a substituted clock the sleep has to go through that clock; the timed wait below
    // measures real time.
    if (!Audio_RealClockInstalled()) {
      Audio_SleepUntil(deadline);
      continue;
    }
    // The real clock's sleep, ended early by a stop request.
    const int64_t wait = deadline - Audio_NowNanoseconds();
    if (wait <= 0) continue;
    std::unique_lock<std::mutex> hold(wakeMutex_);
    wake_.wait_for(hold, std::chrono::nanoseconds(wait), [this] { return stop_.load(); });
  }
}

// --- The system playback device ---

int32_t Playback_ALFormat(const pal::PlaybackFormat& format) {
  int column;  // 0 float, 1 16-bit, 2 8-bit
  if (format.is_float) {
    column = 0;
  } else if (format.bits == 16) {
    column = 1;
  } else if (format.bits == 8) {
    column = 2;
  } else {
    return AL_FORMAT_STEREO_FLOAT32;
  }
  static constexpr int32_t kByChannels[][3] = {
      {0x10011, 0x1103, 0x1102},  // 2
      {0x1206, 0x1205, 0x1204},   // 4
      {0x120C, 0x120B, 0x120A},   // 6
      {0x120F, 0x120E, 0x120D},   // 7
      {0x1212, 0x1211, 0x1210},   // 8
      {0x10010, 0x1101, 0x1100},  // any other count
  };
  int row;
  switch (format.channels) {
    case 2: row = 0; break;
    case 4: row = 1; break;
    case 6: row = 2; break;
    case 7: row = 3; break;
    case 8: row = 4; break;
    default: row = 5; break;
  }
  return kByChannels[row][column];
}

ALCdevice_wasapi::~ALCdevice_wasapi() {
  StopMixing();
  // The stream calls Fill with a pointer to this object, so it is released while the members Fill
  // uses still exist.
  stream_.reset();
}

int32_t ALCdevice_wasapi::OpenPlayback(const char*) {
  pal::PlaybackBackend* backend = pal::Playback_Backend();
  if (backend != nullptr) stream_ = backend->Open(&ALCdevice_wasapi::Fill, this);
  if (!stream_) {
    // The code goes to the latch as well as to the caller; alcOpenDevice acts on the returned
    // value.
    AL_SetLatch(AL_INVALID_VALUE);
    return AL_INVALID_VALUE;
  }
  const pal::PlaybackFormat out = stream_->Format();
  frequency = static_cast<uint32_t>(out.rate);
  format = Playback_ALFormat(out);
  updateCount = 1;
  channelCount = out.channels;
  outputFrameBytes_ = out.FrameBytes();
  // The mix is written only where its samples are the output's own and its
  // frames fit the output's: anything else hears silence.
  const bool sameSamples = (out.is_float && out.bits == 32) || (!out.is_float && out.bits == 16);
  const int32_t mixFrameBytes = ALFormat_BytesPerSample(format) * ALFormat_Channels(format);
  // For example, 16-bit stereo needs 4 bytes in both and is mixed directly, while a 24-bit output
  // fails the sample test and gets silence.
  mixDirect_ = sameSamples && mixFrameBytes <= outputFrameBytes_;
  return 0;
}

void ALCdevice_wasapi::StopPlayback() {}

int32_t ALCdevice_wasapi::StartMixing() {
  if (!stream_ || mixing_.load()) return 0;
  // Both flags are set before the stream starts, because its thread may call Fill at once. The
  // first device has no earlier playback to catch up with.
  catchUp_.store(!Audio_IsFirstDevice());
  mixing_.store(true);
  stream_->Start();
  return 0;
}

void ALCdevice_wasapi::StopMixing() {
  if (!stream_ || !mixing_.load()) return;
  stream_->Stop();
  mixing_.store(false);
}

bool ALCdevice_wasapi::OutputLost() const { return stream_ && stream_->Lost(); }

void ALCdevice_wasapi::Fill(void* self, void* out, int frames) {
  auto* device = static_cast<ALCdevice_wasapi*>(self);
  if (out == nullptr || frames <= 0) return;
  // The whole block is cleared first, so it is silence wherever the mix writes nothing.
  std::memset(out, 0, static_cast<size_t>(frames) * static_cast<size_t>(device->outputFrameBytes_));
  // The exchange lets only one block after a start do the catch-up.
  if (device->catchUp_.exchange(false)) {
    const int32_t skipped = Audio_FramesSinceLastMix(frames, static_cast<int32_t>(device->frequency));
    if (skipped > 0) Mixer_AdvanceSources(device, skipped);
  }
  if (device->mixDirect_) Mixer_MixDevice(device, out, frames, 1);
  // Runs also when nothing was mixed, so sources keep moving on and ending on an output whose
  // format cannot be written.
  Mixer_AdvanceSources(device, frames);
}

// Works through the virtual methods and so serves both kinds of device. The mixing ends before the
// delete, so no thread is left using the object.
bool ALCdevice_wasapi::StopAndDestroy(ALCdevice_struct* device) {
  if (device == nullptr) return true;
  device->StopMixing();
  device->StopPlayback();
  delete device;
  return true;
}

// --- Configuration ---

bool AudioConfig_Exists(const char*, const char*) { return false; }
const char* AudioConfig_GetString(const char*, const char*, const char* fallback) { return fallback; }
int32_t AudioConfig_GetInt(const char*, const char*, int32_t fallback) { return fallback; }
uint32_t AudioConfig_GetUInt(const char*, const char*, uint32_t fallback) { return fallback; }
float AudioConfig_GetFloat(const char*, const char*, float fallback) { return fallback; }

// --- Device changes and queries ---

bool Audio_ReplaceDeviceIfChanged() {
  if (!Audio_TakeDeviceChange()) return false;
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context != nullptr && context->GetDevice() != nullptr) {
    ALCdevice_wasapi::StopAndDestroy(context->GetDevice());
    context->SetDevice(nullptr);
    // The new device began mixing before it belonged to this context, so its own look for playing
    // sources found no match; SetDevice makes that check and wakes it.
    context->SetDevice(alcOpenDevice());
  }
  if (AudioBusManager* manager = AudioBusManager_Get()) {
    // Read after the swap, so the bus manager gets the new device's values, or 0 when there is no
    // device.
    manager->OnDeviceReset(DeviceSettings::FromPacked(Audio_GetDeviceSettings()));
  }
  return true;
}

void Audio_CheckOutputLost() {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return;
  // The cast gives null for the null device and for a context without a device, so neither is
  // reported as lost. The replacement itself is left to Audio_ReplaceDeviceIfChanged.
  auto* device = dynamic_cast<ALCdevice_wasapi*>(context->GetDevice());
  if (device != nullptr && device->OutputLost()) Audio_OnDefaultDeviceChanged();
}

namespace {

ALCdevice_struct* PlaybackDevice() {
  ALCcontext_struct* context = alcGetCurrentContext();
  return context != nullptr ? context->GetDevice() : nullptr;
}

}  // namespace

int32_t Audio_GetDeviceFrequency() {
  ALCdevice_struct* device = PlaybackDevice();
  return device != nullptr ? static_cast<int32_t>(device->frequency) : 0;
}

int32_t Audio_GetDeviceChannels() {
  ALCdevice_struct* device = PlaybackDevice();
  return device != nullptr ? device->channelCount : 0;
}

uint64_t Audio_GetDeviceSettings() {
  ALCdevice_struct* device = PlaybackDevice();
  if (device == nullptr) return 0;
  // Stereo at 48000 Hz packs to 0x20000BB80: 2 in the upper half and 0xBB80 in the lower.
  return (static_cast<uint64_t>(static_cast<uint32_t>(device->channelCount)) << 32) | device->frequency;
}
