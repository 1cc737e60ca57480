// The sound input the audio engine records from: a back end lists the
// capture devices by name, opens one by exact name (asking float32 mono at
// 16 kHz; the back end may give another rate and channel count) and hands
// out its packets on the caller's thread without blocking. The program uses
// SDL2 capture devices; tests install a back end of scripted packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pal {

struct CaptureFormat {
  int rate = 0;
  int channels = 0;
  int bits = 0;  // 32: float samples; 16: signed 16-bit
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual CaptureFormat Format() const = 0;
  // Copies the next packet into `out` (at most `capacity` bytes, whole
  // frames) and returns the packet's frame count, which may be more than
  // fit; 0 when no packet is waiting (never blocks). *silent: the packet is
  // silence.
  virtual int32_t NextPacket(void* out, int32_t capacity, int32_t* copiedFrames, bool* silent) = 0;
  virtual void Stop() = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual std::vector<std::string> DeviceNames() = 0;
  virtual std::unique_ptr<CaptureStream> Open(const std::string& name) = 0;
};

// The installed back end; SDL's when none is installed.
CaptureBackend* Capture_Backend();
void Capture_Install(CaptureBackend* backend);
std::unique_ptr<CaptureBackend> Capture_CreateSdl();

}  // namespace pal
