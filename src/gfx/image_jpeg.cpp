// JPEG decoding over libjpeg from memory. libjpeg's fatal errors leave its
// error exit as a C++ exception carrying the formatted message; the reader
// then either raises it as a runtime error (main thread) or hands it back
// (decode jobs report it on the main thread later).
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"
#include "value/error.h"

namespace {

struct JpegFailure {
  std::string message;
};

void OnErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  throw JpegFailure{text};
}
void OnOutputMessage(j_common_ptr) {}

// The memory source: the whole input is the buffer; there is nothing more
// to fill (a read that needs more suspends), and skips stop at the end.
void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr) { return FALSE; }
void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count) < src->bytes_in_buffer ? static_cast<size_t>(count) : src->bytes_in_buffer;
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}
void TermSource(j_decompress_ptr) {}

struct Decoder {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  bool created = false;

  Decoder(const uint8_t* data, size_t size) {
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = OnErrorExit;
    err.output_message = OnOutputMessage;
    jpeg_create_decompress(&cinfo);
    created = true;
    src.next_input_byte = data;
    src.bytes_in_buffer = size;
    src.init_source = InitSource;
    src.fill_input_buffer = FillInputBuffer;
    src.skip_input_data = SkipInputData;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = TermSource;
    cinfo.src = &src;
  }
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  // False when the header could not be read from the bytes given.
  bool ReadHeader() {
    int rc;
    do {
      rc = jpeg_read_header(&cinfo, TRUE);
    } while (rc == JPEG_HEADER_TABLES_ONLY);
    return rc == JPEG_HEADER_OK;
  }
};

bool LooksLikeJpeg(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// One pixel of an inverted (Adobe) or plain CMYK sample as RGB.
inline uint8_t FromCmyk(uint32_t c, uint32_t k, bool inverted) {
  if (!inverted) {
    c = 255 - c;
    k = 255 - k;
  }
  return static_cast<uint8_t>((c * k + 127) / 255);
}

uint8_t* Decode(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  Decoder d(data, size);
  if (!d.ReadHeader()) return nullptr;
  jpeg_decompress_struct& c = d.cinfo;
  if (c.num_components == 4) c.out_color_space = JCS_CMYK;  // YCCK is turned back into CMYK
  else if (c.num_components == 3) c.out_color_space = JCS_RGB;
  else if (c.num_components == 1) c.out_color_space = JCS_GRAYSCALE;
  if (c.image_width == 0 || c.image_height == 0 || c.image_width > kImageMaxSide || c.image_height > kImageMaxSide ||
      uint64_t{c.image_width} * c.image_height * 4 > kImageMaxBytes)
    return nullptr;
  if (!jpeg_start_decompress(&c)) return nullptr;
  const uint32_t w = c.output_width, h = c.output_height;
  const int comps = c.output_components;
  // Adobe CMYK files store the channels inverted.
  const bool inverted = c.saw_Adobe_marker != 0;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(size_t{w} * h * 4));
  uint8_t* line = static_cast<uint8_t*>(MemoryManager::Alloc(size_t{w} * (comps > 0 ? comps : 1)));
  if (out == nullptr || line == nullptr) {
    // No room for the picture (the memory manager has said so).
    MemoryManager::Free(line);
    MemoryManager::Free(out);
    return nullptr;
  }
  bool ok = true;
  try {
    while (c.output_scanline < h) {
      JSAMPROW row = line;
      if (jpeg_read_scanlines(&c, &row, 1) != 1) {
        ok = false;  // suspended: the data ended early
        break;
      }
      uint8_t* dst = out + size_t{c.output_scanline - 1} * w * 4;
      for (uint32_t x = 0; x < w; ++x, dst += 4) {
        const uint8_t* s = line + size_t{x} * comps;
        switch (comps) {
          case 1: dst[0] = dst[1] = dst[2] = s[0]; dst[3] = 255; break;
          case 3: dst[0] = s[0]; dst[1] = s[1]; dst[2] = s[2]; dst[3] = 255; break;
          case 4:
            dst[0] = FromCmyk(s[0], s[3], inverted);
            dst[1] = FromCmyk(s[1], s[3], inverted);
            dst[2] = FromCmyk(s[2], s[3], inverted);
            dst[3] = 255;
            break;
          default: break;
        }
      }
    }
    if (ok) jpeg_finish_decompress(&c);
  } catch (...) {
    MemoryManager::Free(line);
    MemoryManager::Free(out);
    throw;
  }
  MemoryManager::Free(line);
  if (!ok) {
    MemoryManager::Free(out);
    return nullptr;
  }
  if (width != nullptr) *width = static_cast<int32_t>(w);
  if (height != nullptr) *height = static_cast<int32_t>(h);
  return out;
}

}  // namespace

uint8_t* ReadJPEG(const uint8_t* data, size_t size, int32_t* width, int32_t* height, std::string* error) {
  if (!LooksLikeJpeg(data, size)) return nullptr;
  std::string message;
  try {
    return Decode(data, size, width, height);
  } catch (const JpegFailure& f) {
    message = f.message;
  }
  // The decoder is gone by now; only then is the error raised.
  if (error != nullptr) {
    *error = message;
  } else {
    Error_Raise("%s", message.c_str());
  }
  return nullptr;
}

bool GetJPEGSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (!LooksLikeJpeg(data, size)) return false;
  try {
    Decoder d(data, size);
    if (!d.ReadHeader()) return false;
    if (width != nullptr) *width = static_cast<int32_t>(d.cinfo.image_width);
    if (height != nullptr) *height = static_cast<int32_t>(d.cinfo.image_height);
    return d.cinfo.image_width > 0 && d.cinfo.image_height > 0;
  } catch (const JpegFailure&) {
    return false;
  }
}
