// What the decoders share: the texture scale and its box filter, choosing a
// decoder by the data's first bytes, and the decode jobs with the errors
// they keep for the main thread.
#include "gfx/image_decode.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "value/error.h"

// Picks a decoder from the leading bytes of an image and runs it either directly or as a queued
// job. ImageDecode_Size and ImageDecode_Any both go through ImageDecode_Kind, with "RAW " blocks
// handled here and the other kinds passed to their own readers. ImageJob_Submit queues a heap copy
// of the job record; the job body decodes and ends in Finish, which delivers the pixels and
// deletes that copy. JPEG messages from jobs wait in a locked queue until
// ImageDecode_ReportWorkerErrors raises them.
int32_t TextureScale = 1;

namespace {

std::mutex g_errors_lock;
std::deque<std::string> g_worker_errors;

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A "RAW " block: the tag, u32 width, u32 height, u32 kind (0: RGBA8), then
// the pixels.
bool RawSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  // Checked first, since size - 16 below would wrap round for a shorter block.
  if (size < 16) return false;
  const uint32_t w = U32(data + 4), h = U32(data + 8), kind = U32(data + 12);
  // The product is taken in 64 bits and must fit in what follows the header: a 2 by 2 block needs
  // 16 pixel bytes, 32 in total. Extra bytes at the end are accepted.
  if (kind != 0 || w == 0 || h == 0 || w > 0x4000 || h > 0x4000 || uint64_t{w} * h * 4 > size - 16) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// Ends a job: the callback takes over the pixels, or they are freed here when there is none. The
// record must come from new, as it is deleted.
void Finish(ImageDecodeJob* job, uint8_t* pixels, int32_t w, int32_t h) {
  // Failure is reported as -1, -1 even if the decoder had already written a size.
  if (pixels == nullptr) w = h = -1;
  if (job->callback != nullptr) {
    job->callback(pixels, w, h, job->user);
  } else if (pixels != nullptr) {
    MemoryManager::Free(pixels);
  }
  delete job;
}

}  // namespace

void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src) {
  if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // Steps are 16.16 fixed point in 64 bits, because a 65536 pixel side shifted by 16 no longer
  // fits in 32. Going from 5 columns to 2 steps by 2.5, so the sampled pairs start at columns 0
  // and 2.
  const uint64_t stepX = (uint64_t{static_cast<uint32_t>(srcWidth)} << 16) / static_cast<uint32_t>(dstWidth);
  const uint64_t stepY = (uint64_t{static_cast<uint32_t>(srcHeight)} << 16) / static_cast<uint32_t>(dstHeight);
  const size_t srow = static_cast<size_t>(srcWidth) * 4;
  uint64_t fy = 0;
  for (int32_t i = 0; i < dstHeight; ++i, fy += stepY) {
    const int32_t sy = static_cast<int32_t>(fy >> 16);
    // The last row is paired with itself instead of reading past the end, so a source one row high
    // still averages four samples.
    const int32_t sy1 = sy + 1 < srcHeight ? sy + 1 : srcHeight - 1;
    uint64_t fx = 0;
    uint8_t* d = dst + static_cast<size_t>(i) * dstWidth * 4;
    for (int32_t j = 0; j < dstWidth; ++j, fx += stepX, d += 4) {
      const int32_t sx = static_cast<int32_t>(fx >> 16);
      const int32_t sx1 = sx + 1 < srcWidth ? sx + 1 : srcWidth - 1;
      const uint8_t* a = src + sy * srow + static_cast<size_t>(sx) * 4;
      const uint8_t* b = src + sy * srow + static_cast<size_t>(sx1) * 4;
      const uint8_t* c = src + sy1 * srow + static_cast<size_t>(sx) * 4;
      const uint8_t* e = src + sy1 * srow + static_cast<size_t>(sx1) * 4;
      // The sum is formed in int, so four values of 255 do not overflow, and the division rounds
      // down: 1, 2, 2, 2 gives 1. When shrinking in place, the write position never passes the
      // pixels still to be read.
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + e[k]) / 4);
    }
  }
}

ImageKind ImageDecode_Kind(const uint8_t* data, size_t size) {
  // Four bytes are the least that the tag comparisons below read.
  if (data == nullptr || size < 4) return ImageKind::kNone;
  if (size >= 8 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) return ImageKind::kPNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::kJPEG;
  if (std::memcmp(data, "GIF8", 4) == 0) return ImageKind::kGIF;
  if (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0) return ImageKind::kPacked;
  if (std::memcmp(data, "RAW ", 4) == 0) return ImageKind::kRaw;
  return ImageKind::kNone;
}

bool ImageDecode_Size(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  bool ok = false;
  switch (ImageDecode_Kind(data, size)) {
    case ImageKind::kPNG: ok = GetPNGSize(data, size, &w, &h); break;
    case ImageKind::kJPEG: ok = GetJPEGSize(data, size, &w, &h); break;
    case ImageKind::kGIF: ok = GetGIFSize(data, size, &w, &h); break;
    case ImageKind::kPacked: ok = GetQOISize(data, size, &w, &h) && w > 0 && h > 0; break;
    case ImageKind::kRaw: ok = RawSize(data, size, &w, &h); break;
    case ImageKind::kNone: break;
  }
  // On failure the caller's width and height stay as they were; either pointer may be null.
  if (!ok) return false;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

// The allowScale flag reaches the PNG decoder alone, and error the JPEG reader alone; the other
// kinds ignore both.
uint8_t* ImageDecode_Any(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale,
                         std::string* error) {
  switch (ImageDecode_Kind(data, size)) {
    case ImageKind::kPNG: return DecodePNG(data, size, width, height, allowScale);
    case ImageKind::kJPEG: return ReadJPEG(data, size, width, height, error);
    case ImageKind::kGIF: return ReadGIF(data, size, width, height, true);
    case ImageKind::kPacked: return ReadQOI(data, size, width, height);
    case ImageKind::kRaw: {
      int32_t w = 0, h = 0;
      if (!RawSize(data, size, &w, &h)) return nullptr;
      // RawSize has capped each side at 16384, so this is at most 1 GiB.
      const size_t bytes = static_cast<size_t>(w) * h * 4;
      auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
      if (out == nullptr) return nullptr;
      std::memcpy(out, data + 16, bytes);
      if (width != nullptr) *width = w;
      if (height != nullptr) *height = h;
      return out;
    }
    case ImageKind::kNone: break;
  }
  return nullptr;
}

void ImageJob_DecodePNG(void* p) {
  auto* job = static_cast<ImageDecodeJob*>(p);
  int32_t w = -1, h = -1;
  uint8_t* px = DecodePNG(job->input, static_cast<size_t>(job->inputSize), &w, &h, job->allowScale);
  Finish(job, px, w, h);
}

void ImageJob_DecodeJPEG(void* p) {
  auto* job = static_cast<ImageDecodeJob*>(p);
  int32_t w = -1, h = -1;
  std::string error;
  // Passing error makes the reader store its message instead of raising it on the worker thread.
  uint8_t* px = ReadJPEG(job->input, static_cast<size_t>(job->inputSize), &w, &h, &error);
  // The message is queued before Finish runs, so it is already waiting when the callback learns of
  // the failure.
  if (px == nullptr && !error.empty()) {
    std::lock_guard<std::mutex> lock(g_errors_lock);
    g_worker_errors.push_back(error);
  }
  Finish(job, px, w, h);
}

void ImageJob_DecodeGIF(void* p) {
  auto* job = static_cast<ImageDecodeJob*>(p);
  int32_t w = -1, h = -1;
  uint8_t* px = ReadGIF(job->input, static_cast<size_t>(job->inputSize), &w, &h, true);
  Finish(job, px, w, h);
}

void ImageJob_DecodeQOI(void* p) {
  auto* job = static_cast<ImageDecodeJob*>(p);
  int32_t w = -1, h = -1;
  uint8_t* px = ReadQOI(job->input, static_cast<size_t>(job->inputSize), &w, &h);
  Finish(job, px, w, h);
}

// The record is copied but the input bytes are not, so the caller must keep them alive until the
// callback has run.
bool ImageJob_Submit(ImageJobKind kind, const ImageDecodeJob& job) {
  if (job.input == nullptr || job.inputSize <= 0 || job.callback == nullptr || g_JobManager == nullptr) return false;
  JobFunction body = nullptr;
  switch (kind) {
    case ImageJobKind::kPNG: body = ImageJob_DecodePNG; break;
    case ImageJobKind::kJPEG: body = ImageJob_DecodeJPEG; break;
    case ImageJobKind::kGIF: body = ImageJob_DecodeGIF; break;
    case ImageJobKind::kQOI: body = ImageJob_DecodeQOI; break;
  }
  auto* copy = new ImageDecodeJob(job);
  // A refused task never reaches Finish, so the copy has to be deleted here.
  if (g_JobManager->AddTask(body, copy, -1, nullptr, 0, false) == -1) {
    delete copy;
    return false;
  }
  return true;
}

int32_t ImageDecode_ReportWorkerErrors() {
  int32_t raised = 0;
  for (;;) {
    std::string message;
    {
      // The lock covers just the removal. The error is raised after it is released, so workers can
      // still queue messages meanwhile, and a message already taken off cannot be raised twice.
      std::lock_guard<std::mutex> lock(g_errors_lock);
      if (g_worker_errors.empty()) break;
      message = std::move(g_worker_errors.front());
      g_worker_errors.pop_front();
    }
    ++raised;
    Error_Raise("%s", message.c_str());
  }
  return raised;
}

// Does not wait for running jobs, so one that fails later can still add a message after the queue
// is cleared.
void ImageDecode_Reset() {
  FreePNGShared();
  TextureScale = 1;
  std::lock_guard<std::mutex> lock(g_errors_lock);
  g_worker_errors.clear();
}
