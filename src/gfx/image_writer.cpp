// The PNG writer and the bitmap writer. libpng's errors come back as a C++
// exception from its error callback (no long jumps); each stage names its
// own failure line.
#include "gfx/image_writer.h"

#include <png.h>

#include <cstring>
#include <string>

#include "core/console.h"
#include "io/file_system.h"
#include "io/load_save.h"

namespace {

// Encodes RGBA pixels as a PNG in memory and swaps the result into a save file; separately, it
// builds a 24-bit BMP in memory. The PNG encoder runs libpng as a chain of stages: the error
// callback throws WriteFailure, the running stage catches it and prints its line, and the stages
// after it are skipped. Only a complete encoding reaches ReplaceFile. The BMP path uses neither
// libpng nor the file system.
struct WriteFailure {};

// libpng requires that its error callback does not return; the throw meets that and unwinds to the
// Stage around the failing call.
void OnError(png_structp, png_const_charp) { throw WriteFailure{}; }
void OnWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// Runs one stage; on a libpng error prints its line and answers false.
template <typename F>
bool Stage(const char* failure_line, F&& body) {
  try {
    body();
    return true;
  } catch (const WriteFailure&) {
    DebugOutputConsole.Output("%s", failure_line);
    return false;
  }
}

// Puts the bytes at `path` without ever leaving a half-written file there:
// a temporary beside it is written first, the old file moved aside, the
// temporary renamed into place and only then the old file removed.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const FileSystem& fs = FileSystem::Engine();
  const std::string temp = path + ".~new";
  const std::string old = path + ".~old";
  fs.DeleteFile(temp);
  if (!fs.WriteFile(temp, bytes.data(), bytes.size())) {
    fs.DeleteFile(temp);
    return false;
  }
  const bool had_old = fs.Kind(path) == pal::FileKind::kFile;
  if (had_old) {
    // A stale backup is deleted only while a file stands at `path`. If an interrupted swap left
    // the backup as the sole copy, had_old is false and it is kept.
    fs.DeleteFile(old);
    if (!fs.Rename(path, old)) {
      fs.DeleteFile(temp);
      return false;
    }
  }
  if (!fs.Rename(temp, path)) {
    // Tries to undo the first rename, so that the old picture is back under its own name.
    if (had_old) fs.Rename(old, path);
    fs.DeleteFile(temp);
    return false;
  }
  if (had_old) fs.DeleteFile(old);
  return true;
}

}  // namespace

bool ImageWriter_EncodePNG(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out) {
  out->clear();
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  // Declared outside the stages so that the cleanup at the end can release whatever was created
  // before a failure.
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep* rows = nullptr;
  bool ok = Stage("[write_png_file] png_create_write_struct failed\n", [&] {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr) throw WriteFailure{};
  });
  // The short circuit matters: a later stage never runs with a null png or info.
  ok = ok && Stage("[write_png_file] png_create_info_struct failed\n", [&] {
    info = png_create_info_struct(png);
    if (info == nullptr) throw WriteFailure{};
  });
  ok = ok && Stage("[write_png_file] Error during init_io\n", [&] {
    png_set_write_fn(png, out, AppendBytes, FlushNothing);
  });
  ok = ok && Stage("[write_png_file] Error during writing header\n", [&] {
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
  });
  ok = ok && Stage("[write_png_file] Error during writing bytes", [&] {
    rows = new png_bytep[static_cast<size_t>(height)];
    const size_t stride = static_cast<size_t>(width) * 4;
    // Rows are packed, so at width 100 row 2 starts at byte 800. The cast is there because
    // libpng's row type is not const; writing only reads the pixels.
    for (int32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + stride * y);
    png_write_image(png, rows);
  });
  ok = ok && Stage("[write_png_file] Error during end of write", [&] { png_write_end(png, nullptr); });
  delete[] rows;
  if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // libpng may have appended part of the file before failing; a caller must not see that fragment.
  if (!ok) out->clear();
  return ok;
}

bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
  const std::string path = LoadSave_SavePath(name);
  if (path.empty()) return false;
  std::vector<uint8_t> bytes;
  if (!ImageWriter_EncodePNG(pixels, width, height, &bytes)) return false;
  return ReplaceFile(path, bytes);
}

std::vector<uint8_t> ImageWriter_EncodeBMP(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  std::vector<uint8_t> out;
  if (pixels == nullptr || width <= 0 || height <= 0 || stride < 3) return out;
  const uint64_t image = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 3;
  // Keeps the whole file size, header included, within a signed 32-bit value; larger pictures give
  // an empty vector, as bad arguments do.
  if (image > 0x7FFFFFFF - 54) return out;
  out.resize(54 + static_cast<size_t>(image));
  // memcpy because offsets such as 2 and 22 are not 4-byte aligned. Values go out in the machine's
  // byte order, and BMP fields are little-endian.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(54 + image));
  put32(10, 54);
  // 54 is the 14-byte file header plus this 40-byte info header. Fields not set here stay zero
  // from the resize, including the compression field, where zero means uncompressed.
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, static_cast<uint32_t>(image));
  uint8_t* dst = out.data() + 54;
  // A positive height in the header declares bottom-up rows, so the last source row is copied
  // first.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * width * stride;
    for (int32_t x = 0; x < width; ++x, dst += 3) std::memcpy(dst, row + static_cast<size_t>(x) * stride, 3);
  }
  return out;
}
