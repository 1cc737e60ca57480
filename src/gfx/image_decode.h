// Image decoding: PNG, JPEG and GIF files and the engine's packed texture
// format ("fioq", and "2zoq", its bzip2-wrapped form) to 32-bit pixels in
// memory order red, green, blue, alpha, rows from the top, no row padding.
// Unless said otherwise a decoded buffer comes from MemoryManager::Alloc
// (zero filled) and belongs to the caller, who frees it with
// MemoryManager::Free.
//
// Every decoder reads only the bytes it is given and writes exactly
// width x height pixels; bad input gives null. Only the JPEG decoder reports
// through a runtime error, and only on the main thread: decode jobs keep the
// message and the main thread reports it (ImageDecode_ReportWorkerErrors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest picture the PNG, JPEG and GIF readers take, refused before
// any allocation: 65536 pixels a side and 1 GiB of decoded pixels.
constexpr uint32_t kImageMaxSide = 0x10000;
constexpr uint64_t kImageMaxBytes = uint64_t{1} << 30;

// The texture scale (1, 2, 4, ...) that halves decoded PNG pages; the
// texture_global_scale built-in sets it.
extern int32_t TextureScale;

// ---- packed texture format
uint8_t* ReadQOI(const uint8_t* data, size_t size, int32_t* width, int32_t* height);
bool GetQOISize(const uint8_t* data, size_t size, int32_t* width, int32_t* height);

// ---- PNG
struct PNGReader {
  int32_t error = 0;              // 1 once a read failed
  const uint8_t* input = nullptr;
  int32_t inputSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  void* png = nullptr;            // libpng read structure
  void* info = nullptr;
  void* endInfo = nullptr;
  uint8_t* pixels = nullptr;      // height x row bytes; preset or allocated by ReadPNG
  bool ownsPixels = false;
  uint8_t** rows = nullptr;
  size_t cursor = 0;              // read position inside input
};
// Decodes the whole image into 8-bit RGBA (16-bit channels stripped, grey
// made RGB, tRNS turned into alpha, alpha 255 added where none exists).
bool ReadPNG(PNGReader* reader);
// The header steps of ReadPNG; the caller frees the structures (PNGReader_Free).
bool ReadPNGHeader(PNGReader* reader);
// Frees the libpng structures, the row pointers and pixels the reader allocated.
void PNGReader_Free(PNGReader* reader);
bool GetPNGSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height);
// The shared reader's pixels (decoding only when it holds none), halved by
// TextureScale when allowed. The pixels stay the reader's until FreePNGShared.
uint8_t* DecodePNGShared(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale);
void FreePNGShared();
// A PNG decoded into a new buffer (the caller's), halved when allowed.
uint8_t* DecodePNG(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale);

// ---- JPEG
// With error null a fatal libjpeg error is raised as a runtime error; with
// error given the message is stored there instead (worker threads).
uint8_t* ReadJPEG(const uint8_t* data, size_t size, int32_t* width, int32_t* height, std::string* error = nullptr);
bool GetJPEGSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height);

// ---- GIF (first image only)
uint8_t* ReadGIF(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool fillTransparent);
bool GetGIFSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height);

// 2 x 2 box filter; destination and source may be the same buffer.
void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src);

// ---- by kind
enum class ImageKind { kNone, kPNG, kJPEG, kGIF, kPacked, kRaw };
ImageKind ImageDecode_Kind(const uint8_t* data, size_t size);
// The image's size from its header; false when the bytes are no image.
bool ImageDecode_Size(const uint8_t* data, size_t size, int32_t* width, int32_t* height);
// Decodes any accepted kind ("RAW " RGBA blocks copied) to a new buffer of
// the caller's; null on failure. GIF pages fill transparent colours.
uint8_t* ImageDecode_Any(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale,
                         std::string* error = nullptr);

// ---- decode jobs
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* user);
struct ImageDecodeJob {
  const uint8_t* input = nullptr;
  int32_t inputSize = 0;
  bool allowScale = false;
  ImageDecodeCallback callback = nullptr;
  void* user = nullptr;
};
// Job bodies: each decodes, calls the callback (null, -1, -1 on failure)
// and deletes its record.
void ImageJob_DecodePNG(void* job);
void ImageJob_DecodeJPEG(void* job);
void ImageJob_DecodeGIF(void* job);
void ImageJob_DecodeQOI(void* job);
enum class ImageJobKind { kPNG, kJPEG, kGIF, kQOI };
// Queues a copy of the record on the job manager; false for a null input, a
// zero size, a null callback, or when the job cannot be queued.
bool ImageJob_Submit(ImageJobKind kind, const ImageDecodeJob& job);
// Raises, on the main thread, the errors decode jobs kept; the count raised.
int32_t ImageDecode_ReportWorkerErrors();
// Forgets the shared reader, pending worker errors and resets the scale.
void ImageDecode_Reset();
