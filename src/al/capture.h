// The capture device: a thread takes each packet of the platform's capture
// stream, converts it to 16-bit mono at 16000 Hz (float to 16-bit with a
// clamp, stereo averaged, any rate stepped in 14-bit fixed point) and writes
// it into a byte ring from which the caller reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "al/device.h"
#include "pal/capture.h"

// A byte ring with one byte kept free.
class CaptureRingBuffer {
 public:
  explicit CaptureRingBuffer(uint64_t capacity);
  ~CaptureRingBuffer();
  CaptureRingBuffer(const CaptureRingBuffer&) = delete;
  CaptureRingBuffer& operator=(const CaptureRingBuffer&) = delete;
  uint64_t Used();
  uint64_t Free();
  uint64_t Read(void* destination, uint64_t length);
  uint64_t Write(const void* source, uint64_t length);

 private:
  uint64_t UsedLocked() const;
  std::mutex mutex_;
  uint8_t* storage_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t read_ = 0;
  uint64_t write_ = 0;
};

constexpr int32_t kCaptureScratchBytes = 8192;
constexpr int32_t kCaptureBlockSamples = 2048;

// One packet of `frames` frames (channels, bits: 16 integer or 32 float, at
// `rate`) converted into at most 2048 samples of 16000 Hz mono; the count,
// 0 for a format that is not handled or a packet that does not fit.
int32_t Capture_ConvertPacket(const uint8_t* scratch, int32_t frames, int32_t channels, int32_t bits, int32_t rate,
                              int16_t* out);

class ALCdevice_capture : public ALCdevice_struct {
 public:
  ALCdevice_capture() = default;
  ~ALCdevice_capture() override;
  // Opens the named stream and starts the thread; false when it did not
  // open.
  bool OpenNamed(const std::string& name, int32_t bufferSamples);
  void OpenCapture(int32_t frequency, int32_t bufferSamples) override;
  void CloseCapture() override;
  void StartCapture() override { capturing_ = 1; }
  void StopCapture() override { capturing_ = 0; }
  void CaptureSamples(void* destination, int32_t count) override;
  int32_t AvailableSamples() override;
  // Frames cut from packets larger than the scratch.
  int64_t DroppedFrames() const { return dropped_.load(); }
  // One pass of the thread's loop: every waiting packet taken (tests).
  bool Poll();

 private:
  void StopThread();
  std::unique_ptr<pal::CaptureStream> stream_;
  std::unique_ptr<CaptureRingBuffer> ring_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint8_t> capturing_{0};
  std::atomic<int64_t> dropped_{0};
  int32_t rate_ = 16000, channels_ = 0, bits_ = 0;
  alignas(16) uint8_t scratch_[kCaptureScratchBytes] = {};
  int16_t converted_[kCaptureBlockSamples] = {};
};

// The capture devices' names one after another, each ended by a zero byte,
// the list by an empty name (at most 1024 bytes).
const char* Capture_DeviceList();
// Tests: capture devices start no thread; their packets are taken by
// ALCdevice_capture::Poll.
void Capture_ManualPollForTests(bool manual);
