// The capture device, its conversion and the capture ring.
#include "al/capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "al/al.h"
#include "al/audio_alloc.h"
#include "pal/capture.h"

namespace {

// Read once, when a device opens; changing it later neither starts nor stops a thread.
std::atomic<bool> g_manualPoll{false};
char g_list[1024] = {};

}  // namespace

void Capture_ManualPollForTests(bool manual) { g_manualPoll = manual; }

// ---- The ring -------------------------------------------------------------------

CaptureRingBuffer::CaptureRingBuffer(uint64_t capacity) : capacity_(capacity) {
  storage_ = static_cast<uint8_t*>(Audio_AlignedCalloc(static_cast<size_t>(capacity), 16));
  // Capacity 0 marks a ring without storage, and the other methods test it before taking a
  // remainder by it.
  if (storage_ == nullptr) capacity_ = 0;
}

CaptureRingBuffer::~CaptureRingBuffer() {
  if (storage_ != nullptr) Audio_AlignedFree(storage_);
}

// Equal positions mean empty, so one byte always stays unused. With capacity 8, read_ 6 and write_
// 2, (8 + 2 - 6) % 8 = 4 bytes are waiting and Free gives 3. Adding capacity_ first keeps the
// difference from going below zero.
uint64_t CaptureRingBuffer::UsedLocked() const {
  return capacity_ == 0 ? 0 : (capacity_ + write_ - read_) % capacity_;
}

uint64_t CaptureRingBuffer::Used() {
  std::lock_guard<std::mutex> hold(mutex_);
  return UsedLocked();
}

uint64_t CaptureRingBuffer::Free() {
  std::lock_guard<std::mutex> hold(mutex_);
  return capacity_ == 0 ? 0 : (capacity_ + read_ - write_ - 1) % capacity_;
}

uint64_t CaptureRingBuffer::Read(void* destination, uint64_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t n = std::min(UsedLocked(), length);
  auto* out = static_cast<uint8_t*>(destination);
  // Data that wraps is copied in two pieces: with capacity 8, read_ 6 and 4 bytes to take, 2 come
  // from the end and 2 from the start, and read_ becomes 2.
  const uint64_t first = std::min(n, capacity_ - read_);
  std::memcpy(out, storage_ + read_, first);
  std::memcpy(out + first, storage_, n - first);
  if (capacity_ != 0) read_ = (read_ + n) % capacity_;
  return n;
}

// Takes what fits and returns that count; old data is never overwritten, so on a full ring the
// newest samples are the ones lost.
uint64_t CaptureRingBuffer::Write(const void* source, uint64_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (capacity_ == 0) return 0;
  uint64_t n = std::min((capacity_ + read_ - write_ - 1) % capacity_, length);
  // Whole 16-bit samples only.
  n &= ~uint64_t{1};
  const auto* in = static_cast<const uint8_t*>(source);
  const uint64_t first = std::min(n, capacity_ - write_);
  std::memcpy(storage_ + write_, in, first);
  std::memcpy(storage_, in + first, n - first);
  write_ = (write_ + n) % capacity_;
  return n;
}

// ---- Conversion -------------------------------------------------------------------

int32_t Capture_ConvertPacket(const uint8_t* scratch, int32_t frames, int32_t channels, int32_t bits, int32_t rate,
                              int16_t* out) {
  if (frames <= 0) return 0;
  // Samples already in the output's layout pass through unchanged, up to one block.
  if (channels == 1 && bits == 16) {
    const int32_t n = std::min(frames, kCaptureBlockSamples);
    std::memcpy(out, scratch, static_cast<size_t>(n) * 2);
    return n;
  }
  if (bits != 32 || (channels != 1 && channels != 2) || rate <= 0) {
    std::printf("Unhandled input format : %d channels, %d bits per sample\n", channels, bits);
    return 0;
  }
  const auto* f = reinterpret_cast<const float*>(scratch);
  auto sample = [](float x) {
    // std::clamp would hand a not-a-number straight through, and casting that to an integer is
    // undefined.
    const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    return c * 32767.0f;
  };
  // Source frames per output sample, with 14 fraction bits: a rate of 48000 gives 3 * 16384 =
  // 49152, so every third frame is taken.
  const int64_t step = static_cast<int64_t>(static_cast<double>(rate) / 16000.0 * 16384.0);
  if (step <= 0) return 0;
  int64_t fraction = 0, p = 0;
  for (int32_t i = 0; i < kCaptureBlockSamples; ++i) {
    const float* frame = f + p * channels;
    const float v = channels == 1 ? sample(frame[0]) : std::trunc((sample(frame[0]) + sample(frame[1])) * 0.5f);
    out[i] = static_cast<int16_t>(std::trunc(v));
    fraction += step;
    // At 44100 the step is 45158: the first sample moves p by 2 and leaves 12390, the second adds
    // up to 57548 and moves p by 3. Carrying the fraction keeps the average rate right within a
    // packet.
    p += fraction >> 14;
    fraction &= 0x3FFF;
    // For 480 frames at 48000, p reaches 480 after 160 samples.
    if (p >= frames) return i + 1;
  }
  return 0;  // the block is full before the packet is consumed
}

// ---- The device -------------------------------------------------------------------

ALCdevice_capture::~ALCdevice_capture() { CloseCapture(); }

bool ALCdevice_capture::OpenNamed(const std::string& name, int32_t bufferSamples) {
  pal::CaptureBackend* backend = pal::Capture_Backend();
  if (backend == nullptr) return false;
  stream_ = backend->Open(name);
  if (stream_ == nullptr) return false;
  OpenCapture(16000, bufferSamples);
  return true;
}

void ALCdevice_capture::OpenCapture(int32_t, int32_t bufferSamples) {
  if (stream_ == nullptr) return;
  const pal::CaptureFormat format = stream_->Format();
  rate_ = format.rate;
  channels_ = format.channels;
  bits_ = format.bits;
  // The ring counts bytes and a sample takes two. The ring and the format fields must be set
  // before the thread starts, because Poll uses them at once.
  ring_ = std::make_unique<CaptureRingBuffer>(static_cast<uint64_t>(bufferSamples > 0 ? bufferSamples : 1) * 2);
  stop_ = false;
  if (g_manualPoll) return;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      // The stream never blocks: sleep a little when nothing was waiting.
      if (!Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  });
}

// Moves waiting packets from the stream through conversion into the ring, and tells whether there
// were any, which decides if the capture thread sleeps.
bool ALCdevice_capture::Poll() {
  if (stream_ == nullptr || ring_ == nullptr) return false;
  bool any = false;
  const int32_t frameBytes = channels_ * (bits_ / 8);
  // The limit makes a stream that never runs dry return now and then, so the thread gets to see
  // stop_.
  for (int guard = 0; guard < 256; ++guard) {
    int32_t copied = 0;
    bool silent = false;
    const int32_t frames = stream_->NextPacket(scratch_, kCaptureScratchBytes, &copied, &silent);
    if (frames <= 0) break;
    any = true;
    // Holds the count to what scratch_ has room for, which keeps the clearing and the conversion
    // inside it.
    copied = std::clamp(copied, 0, frameBytes > 0 ? kCaptureScratchBytes / frameBytes : 0);
    if (frames > copied) dropped_ += frames - copied;
    // While not capturing, packets are still taken and go into the ring as silence, so the stream
    // does not back up.
    if (silent || capturing_.load() == 0) {
      std::memset(scratch_, 0, static_cast<size_t>(copied) * static_cast<size_t>(std::max(frameBytes, 0)));
    }
    const int32_t count = Capture_ConvertPacket(scratch_, copied, channels_, bits_, rate_, converted_);
    ring_->Write(converted_, static_cast<uint64_t>(count) * 2);
  }
  return any;
}

void ALCdevice_capture::StopThread() {
  stop_ = true;
  // With manual polling there is no thread, and a second close finds it already joined.
  if (thread_.joinable()) thread_.join();
}

void ALCdevice_capture::CloseCapture() {
  // The thread must have ended before the stream goes, since Poll calls into it. The ring stays,
  // so samples already captured can still be read.
  StopThread();
  if (stream_ != nullptr) stream_->Stop();
  stream_.reset();
}

// When fewer samples are waiting, the rest of destination is left untouched and the caller is not
// told, so AvailableSamples should be asked first.
void ALCdevice_capture::CaptureSamples(void* destination, int32_t count) {
  if (ring_ == nullptr || destination == nullptr || count <= 0) return;
  ring_->Read(destination, static_cast<uint64_t>(count) * 2);
}

int32_t ALCdevice_capture::AvailableSamples() {
  return ring_ != nullptr ? static_cast<int32_t>(ring_->Used() / 2) : 0;
}

// Packs the names one after another, each with its terminator, and an empty string closes the
// list: Mic and Line take 4 + 5 = 9 bytes. The storage is shared, so the next call overwrites the
// result.
const char* Capture_DeviceList() {
  std::memset(g_list, 0, sizeof(g_list));
  pal::CaptureBackend* backend = pal::Capture_Backend();
  if (backend == nullptr) return g_list;
  size_t used = 0;
  int i = 0;
  for (const std::string& name : backend->DeviceNames()) {
    // Using >= keeps the last byte of the cleared array zero, which the closing empty string
    // needs.
    if (used + name.size() + 1 >= sizeof(g_list)) {
      std::printf("out of space for device string %d\n", i);
      break;
    }
    std::memcpy(g_list + used, name.c_str(), name.size() + 1);
    used += name.size() + 1;
    ++i;
  }
  return g_list;
}
