// libFuzzer target of the video back end: every input is a media file's
// bytes, opened through the FFmpeg back end (from an in-memory file), its
// packets read and at most 50 pictures decoded and converted to RGBA, its
// sound resampled; a seek to the start and a few more pictures follow.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pal/video_backend.h"
#include "video/video_convert.h"

namespace {

constexpr int kMaxPictures = 50;
constexpr int kMaxReads = 2000;
// Pictures above this many RGBA bytes are decoded but not converted (the
// back end's own limit still holds): the fuzzer stays fast.
constexpr int64_t kConvertBytes = int64_t{16} << 20;

void Decode(pal::VideoSource& source, int pictures, std::vector<uint8_t>* rgba) {
  std::vector<float> audio;
  int decoded = 0;
  for (int reads = 0; reads < kMaxReads && decoded < pictures; ++reads) {
    audio.clear();
    int64_t pts = 0;
    const pal::VideoRead r = source.ReadPacket(&audio, &pts);
    if (r == pal::VideoRead::kError) return;
    for (;;) {
      pal::VideoPicture picture;
      const pal::VideoDecode d = source.NextPicture(&picture);
      if (d != pal::VideoDecode::kPicture) {
        if (d == pal::VideoDecode::kEnd || d == pal::VideoDecode::kError) return;
        break;
      }
      const int64_t bytes = int64_t{picture.width} * picture.height * 4;
      if (bytes <= kConvertBytes) {
        rgba->resize(static_cast<size_t>(bytes));
        Video_ConvertPicture(picture, rgba->data());
      }
      if (++decoded >= pictures) return;
    }
    if (r == pal::VideoRead::kEnd && source.PendingPackets() == 0) {
      // The decoder drains what it holds.
      pal::VideoPicture picture;
      while (decoded < pictures && source.NextPicture(&picture) == pal::VideoDecode::kPicture) ++decoded;
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::unique_ptr<pal::VideoBackend> backend = pal::Video_CreateFfmpegBackend(1);
  const int fd = memfd_create("video_open_fuzz", 0);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string error;
  std::unique_ptr<pal::VideoSource> source = backend->Open(path, 48000, &error);
  if (source != nullptr) {
    const pal::VideoMediaInfo& info = source->Info();
    if (!pal::Video_FrameSizeAccepted(info.width, info.height)) __builtin_trap();
    std::vector<uint8_t> rgba;
    Decode(*source, kMaxPictures, &rgba);
    if (info.can_seek && source->Seek(0)) Decode(*source, 5, &rgba);
  }
  source.reset();
  close(fd);
  return 0;
}
