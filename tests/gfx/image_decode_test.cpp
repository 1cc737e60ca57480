// The image decoders against files other programs made (ImageMagick's
// convert, cjpeg) in every colour type the decoders accept, the packed
// texture format on hand-made streams, the texture-scale halving, and the
// bounds of the GIF reader on files giflib's encoder wrote.
#include <bzlib.h>
#include "support/test_needs.h"
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"
#include "gfx/image_writer.h"
#include "pal/console_output.h"
#include "value/error.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// A decoded image as a vector, the decoder's buffer freed (the sizes are
// read after the decoder ran, hence the references).
struct DecodedImage {
  bool ok = false;
  int32_t w = -1, h = -1;
  Bytes px;
};

// The sizes are stored even when p is null, so a test can see what a refusal left in them. The
// pixels are copied as four bytes each before the decoder's buffer goes back to the memory
// manager.
DecodedImage TakeDecoded(uint8_t* p, const int32_t& w, const int32_t& h) {
  DecodedImage d;
  d.w = w;
  d.h = h;
  if (p != nullptr) {
    d.ok = true;
    d.px.assign(p, p + static_cast<size_t>(w) * h * 4);
    MemoryManager::Free(p);
  }
  return d;
}

DecodedImage DecodeQoiBytes(const Bytes& b) {
  int32_t w = -1, h = -1;
  uint8_t* p = ReadQOI(b.data(), b.size(), &w, &h);
  return TakeDecoded(p, w, h);
}

// Builds the 12-byte header (magic, 16-bit width and height with the low byte first, one 32-bit
// word) and appends the tags. A width of 8,225 is 0x2021, stored as 0x21, 0x20. The word matters
// in the wrapped form, where it announces the unpacked length.
Bytes QoiFile(uint16_t w, uint16_t h, const Bytes& tags, const char* magic = "fioq", uint32_t word = 0) {
  Bytes b(12, 0);
  std::memcpy(b.data(), magic, 4);
  b[4] = w & 0xFF;
  b[5] = w >> 8;
  b[6] = h & 0xFF;
  b[7] = h >> 8;
  std::memcpy(b.data() + 8, &word, 4);
  b.insert(b.end(), tags.begin(), tags.end());
  return b;
}

// Compresses a whole inner file, header included, behind an outer header of its own. size_delta
// falsifies the announced length: an inner file of 15 bytes with +1 is announced as 16.
Bytes Bzip2Wrap(const Bytes& inner, uint16_t w, uint16_t h, int32_t size_delta = 0) {
  // bzip2 asks for room of 1% over the input plus 600 bytes; twice the input plus 600 covers that
  // for any size.
  std::vector<char> out(inner.size() * 2 + 600);
  unsigned int len = static_cast<unsigned int>(out.size());
  // The library takes its source as a non-const pointer, so it gets a copy.
  Bytes copy = inner;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, reinterpret_cast<char*>(copy.data()),
                                     static_cast<unsigned int>(copy.size()), 9, 0, 0),
            BZ_OK);
  // The call changed len from the buffer's capacity to the compressed size; the rest of the buffer
  // is dropped.
  Bytes tail(out.begin(), out.begin() + len);
  return QoiFile(w, h, tail, "2zoq", static_cast<uint32_t>(static_cast<int64_t>(inner.size()) + size_delta));
}

// Takes each pixel as 0xRRGGBBAA and emits the bytes in that order by shifting, whatever the
// host's byte order: 0x010005FF becomes 1, 0, 5, 255.
Bytes Rgba(std::initializer_list<uint32_t> pixels) {
  Bytes out;
  for (uint32_t p : pixels) {
    out.push_back(static_cast<uint8_t>(p >> 24));
    out.push_back(static_cast<uint8_t>(p >> 16));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p));
  }
  return out;
}

// ------------------------------------------------------------ packed format
TEST(PackedTexture, TagStreams) {
  struct Case {
    const char* what;
    uint16_t w, h;
    Bytes tags;
    Bytes expected;  // RGBA of every pixel
  };
  // Decoding starts from the pixel (0, 0, 0, 255), and differences wrap at 256. 0xC1 0x05 adds 1
  // to red and 5 to blue. 0xAA holds the two-bit value 10, which is -2, for three channels, so 0
  // becomes 0xFE. The low four bits of an 0xF tag say which of red, green, blue and alpha follow
  // as bytes: 0xFA is red and blue, 0xF1 alpha alone.
  const std::vector<Case> cases = {
      {"small difference then a run of one", 2, 1, {0xC1, 0x05, 0x40}, Rgba({0x010005FF, 0x010005FF})},
      {"the first index tag reads table entry 0, not the start pixel", 1, 1, {0x00}, Rgba({0x00000000})},
      {"colour tag with only the alpha flag", 1, 1, {0xF1, 0x80}, Rgba({0x00000080})},
      {"difference -2 on each channel wraps", 1, 1, {0xAA}, Rgba({0xFEFEFEFF})},
      {"0x80 changes nothing but stores P, which an index tag then reads", 2, 1,
       {0x80, (0 ^ 0 ^ 0 ^ 255) & 63}, Rgba({0x000000FF, 0x000000FF})},
      {"index and run tags do not store", 2, 1,
       // P = (7, 0, 0, 255) stored at (7 ^ 255) & 63 = 56; a run; then index 56.
       {0xF8, 0x07, 0x40 | 0, 0x38}, Rgba({0x070000FF, 0x070000FF})},
      {"24-bit difference on all four channels", 1, 1,
       // r +1 (00001), g -1 (11111), b +15 (01111), a -16 (10000).
       {0xE0, 0xFD, 0xF0}, Rgba({0x01FF0FEF})},
      {"colour tag replaces red and blue only", 1, 1, {0xFA, 0x11, 0x22}, Rgba({0x110022FF})},
      {"a run longer than the image stops at the last pixel", 3, 1, {0x5F}, Rgba({0x000000FF, 0x000000FF, 0x000000FF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedImage d = DecodeQoiBytes(QoiFile(c.w, c.h, c.tags));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    EXPECT_EQ(d.px, c.expected);
  }
}

TEST(PackedTexture, LongRunFillsEightThousandPixels) {
  // 0xC1 0x00 sets red to 1, so a pixel the run failed to write would show as 0. The run of 8,224
  // is one pixel too long for this image.
  const DecodedImage d = DecodeQoiBytes(QoiFile(8224, 1, {0xC1, 0x00, 0x7F, 0xFF}));
  ASSERT_TRUE(d.ok);
  // One pixel from the difference tag, then 8,224 - 1 more would overflow:
  // the run writes only what is left, every pixel the same.
  for (int32_t i = 0; i < d.w; ++i) ASSERT_EQ(d.px[static_cast<size_t>(i) * 4], 1) << i;
  const DecodedImage exact = DecodeQoiBytes(QoiFile(8225, 1, {0xC1, 0x00, 0x7F, 0xFF}));
  ASSERT_TRUE(exact.ok) << "1 + 8,224 pixels fill an image of 8,225";
  EXPECT_EQ(exact.px[8224 * 4], 1);
}

TEST(PackedTexture, RefusedFiles) {
  struct Case {
    const char* what;
    Bytes file;
  };
  // A valid file of 12 + 3 = 15 bytes. The wrapped cases start from it so that only the fault each
  // one names can cause the refusal.
  const Bytes inner = QoiFile(2, 1, {0xC1, 0x05, 0x40});
  Bytes short_header = QoiFile(1, 1, {});
  short_header.resize(11);
  // The other inner images are complete in themselves: 0x43 is a run of four for a 4 x 1 picture,
  // so only the mismatch with the outer 2 x 1 header is wrong. The stream that is not bzip2
  // announces a plausible 15 for the same reason.
  const std::vector<Case> cases = {
      {"shorter than the header", short_header},
      {"unknown magic", QoiFile(1, 1, {0x00}, "fiox")},
      {"zero width", QoiFile(0, 1, {0x00})},
      {"tags end before the pixels", QoiFile(2, 1, {0xC1, 0x05})},
      {"two-byte tag cut off", QoiFile(1, 1, {0xC1})},
      {"colour tag cut off", QoiFile(1, 1, {0xFF, 1, 2})},
      {"wrapped: announced length longer than the content", Bzip2Wrap(inner, 2, 1, +1)},
      {"wrapped: announced length shorter than the content", Bzip2Wrap(inner, 2, 1, -1)},
      {"wrapped: inner image larger than the outer header", Bzip2Wrap(QoiFile(4, 1, {0x43}), 2, 1)},
      {"wrapped: inner magic not fioq", Bzip2Wrap(QoiFile(2, 1, {0x41}, "2zoq"), 2, 1)},
      {"wrapped: not a bzip2 stream", QoiFile(2, 1, {1, 2, 3, 4, 5, 6}, "2zoq", 15)},
      {"wrapped: absurd announced length", QoiFile(2, 1, {1, 2, 3}, "2zoq", 0xFFFFFFF0u)},
      // 17 GB of pixels: more than one block can hold.
      {"the largest picture the header can name", QoiFile(65535, 65535, {0x5F})},
      // A gigabyte of pixels from two bytes of tags, which fill 8,224.
      {"tags that cannot fill the picture", QoiFile(16384, 16384, {0x7F, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStats before;
    MemoryManager::GetStats(&before);
    int32_t w = -7, h = -7;
    uint8_t* p = ReadQOI(c.file.data(), c.file.size(), &w, &h);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) MemoryManager::Free(p);
    // Refused before the picture's pixels are allocated.
    MemoryStats after;
    // The peak is compared, not the current use: pixels allocated and freed again before the
    // refusal would leave the current use unchanged. The 64 MiB allowance leaves room for the
    // decoder's working buffers.
    MemoryManager::GetStats(&after);
    EXPECT_LT(after.peak_bytes - before.peak_bytes, int64_t{64} << 20);
  }
}

TEST(PackedTexture, WrappedFormDecodesLikeThePlainOne) {
  const Bytes inner = QoiFile(2, 1, {0xC1, 0x05, 0x40});
  const DecodedImage plain = DecodeQoiBytes(inner);
  // The outer header repeats the inner picture's size, and the inner file keeps its own plain
  // magic.
  const DecodedImage wrapped = DecodeQoiBytes(Bzip2Wrap(inner, 2, 1));
  ASSERT_TRUE(wrapped.ok);
  EXPECT_EQ(wrapped.px, plain.px);
}

// ------------------------------------------------------ texture-scale halving
TEST(ImageHalving, BoxFilterInPlace) {
  // 4 x 2 to 2 x 1: each destination pixel averages a 2 x 2 block, truncated.
  Bytes px = {10, 0, 0, 255,  11, 0, 0, 255,  100, 1, 1, 1,  200, 2, 2, 3,
              12, 0, 0, 255,  14, 0, 0, 255,  50, 3, 3, 3,   51, 4, 4, 5};
  // Source and destination are the same buffer. This works because a destination pixel never lies
  // beyond the block it is made from: pixel 1 is written where block 0 has already been read. The
  // reds give (10 + 11 + 12 + 14) / 4 = 11 and (100 + 200 + 50 + 51) / 4 = 100.
  HalfTextureRGBA(2, 1, px.data(), 4, 2, px.data());
  // Only the two destination pixels are compared; what remains behind them in the buffer is left
  // open.
  const Bytes first(px.begin(), px.begin() + 8);
  EXPECT_EQ(first, (Bytes{11, 0, 0, 255, 100, 2, 2, 3}));
}

TEST(ImageHalving, ScaleOfTwoHalvesASevenByFivePngOnce) {
  Bytes px(7 * 5 * 4, 200);
  Bytes png;
  ASSERT_TRUE(ImageWriter_EncodePNG(px.data(), 7, 5, &png));
  struct Case {
    int32_t scale;
    bool allow;
    int32_t w, h;
  };
  // Each halving rounds down, dropping an odd last column or row: 7 x 5 becomes 3 x 2 at scale 2,
  // then 1 x 1 at scale 4. Without the caller's permission, or at scale 1, the picture keeps its
  // size.
  for (const Case& c : {Case{2, true, 3, 2}, Case{4, true, 1, 1}, Case{2, false, 7, 5}, Case{1, true, 7, 5}}) {
    SCOPED_TRACE(c.scale);
    TextureScale = c.scale;
    int32_t w = 0, h = 0;
    uint8_t* p = DecodePNG(png.data(), png.size(), &w, &h, c.allow);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(p[0], 200);
    MemoryManager::Free(p);
  }
  // The scale is a global that later decodes read too, so it goes back to 1.
  TextureScale = 1;
}

TEST(ImageHalving, SharedDecodeKeepsTheFirstImageUntilFreed) {
  Bytes a(2 * 2 * 4, 10), b(3 * 1 * 4, 20);
  Bytes png_a, png_b;
  ASSERT_TRUE(ImageWriter_EncodePNG(a.data(), 2, 2, &png_a));
  ASSERT_TRUE(ImageWriter_EncodePNG(b.data(), 3, 1, &png_b));
  int32_t w = 0, h = 0;
  const uint8_t* first = DecodePNGShared(png_a.data(), png_a.size(), &w, &h, false);
  ASSERT_NE(first, nullptr);
  // While a shared picture is held, the input is not looked at: this call passes the 3 x 1 file
  // and still gets the 2 x 2 picture and its size.
  const uint8_t* again = DecodePNGShared(png_b.data(), png_b.size(), &w, &h, false);
  EXPECT_EQ(again, first);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // Ends the hold, which invalidates first and again; only after this does the second file get
  // decoded.
  FreePNGShared();
  const uint8_t* next = DecodePNGShared(png_b.data(), png_b.size(), &w, &h, false);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(next[0], 20);
  FreePNGShared();
}

// -------------------------------------------------- files made by other tools
class ToolImages : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&console_);
    // A folder of this process's own: copies of the binary run side by side.
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "decode_images_XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the folder's real name is known only
    // after the call. On failure dir_ stays empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
  }
  // googletest runs this even when SetUp failed, hence the check for an empty dir_. The error_code
  // overload keeps a failed removal from throwing.
  void TearDown() override {
    pal::InstallConsoleOutput(previous_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    FreePNGShared();
  }
  static bool HaveTool(const char* name) {
    // "command -v" is the shell's own lookup, so the tool is found without being started.
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A file that cannot be opened gives an empty vector, which the header checks of the callers
  // then report.
  Bytes ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs the tool line in the folder; true when it succeeded.
  bool Run(const std::string& line) const {
    // Tool output is discarded, so a failure shows only as a non-zero exit status. The names in
    // line are relative to the test's folder.
    const std::string cmd = "cd '" + dir_.string() + "' && " + line + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // A PAM image (P7) of RGBA or grey-alpha tuples.
  void WritePam(const std::string& name, int w, int h, int depth, const char* tuple, const Bytes& data) const {
    // depth is the number of channels, and data must hold w * h * depth bytes, one per sample,
    // since the maximum value is 255.
    std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                    std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
    s.append(data.begin(), data.end());
    WriteFile(name, s);
  }

  // Empty until SetUp has made the folder.
  fs::path dir_;
  pal::CapturingConsoleOutput console_;
  // The console output in force before the test, put back by TearDown.
  pal::ConsoleOutput* previous_ = nullptr;
};

// The bit depth and colour type bytes of a PNG's header.
std::pair<int, int> PngHeaderKind(const Bytes& png) {
  // The signature takes 8 bytes, the chunk's length and type 8 more, and width and height another
  // 8, which puts the depth at 24 and the colour type at 25. A shorter file gives a pair that
  // matches no case.
  if (png.size() < 26) return {-1, -1};
  return {png[24], png[25]};
}

bool HasChunk(const Bytes& png, const char* type) {
  // Looks for the four letters anywhere in the bytes instead of walking the chunks, which serves
  // for pictures of four pixels.
  return std::search(png.begin(), png.end(), type, type + 4) != png.end();
}

TEST_F(ToolImages, PngEveryColourTypeAndDepth) {
  if (!HaveTool("convert")) ENGINE_NEEDS() << "ImageMagick's convert is not installed: PNG files cannot be made";
  // Sources: grey 2 x 2 (0, 85, 170, 255); two-level grey (0, 255, 255, 0);
  // RGB (red, green, blue, white); RGBA with a half-transparent green; grey
  // and RGB with one fully transparent pixel (written as tRNS).
  WritePam("grey.pam", 2, 2, 1, "GRAYSCALE", {0, 85, 170, 255});
  WritePam("two.pam", 2, 2, 1, "GRAYSCALE", {0, 255, 255, 0});
  WritePam("rgb.pam", 2, 2, 3, "RGB", {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  WritePam("rgba.pam", 2, 2, 4, "RGB_ALPHA", {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255});
  WritePam("rgbt.pam", 2, 2, 4, "RGB_ALPHA", {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255});
  WritePam("greya.pam", 2, 2, 2, "GRAYSCALE_ALPHA", {0, 255, 85, 0, 170, 255, 255, 255});
  WritePam("greyha.pam", 2, 2, 2, "GRAYSCALE_ALPHA", {0, 255, 85, 128, 170, 255, 255, 255});
  // Two colours, so that a one-bit palette can hold the picture without loss.
  WritePam("pal1.pam", 2, 2, 3, "RGB", {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0});

  // The same expectation serves the 8-bit and the 16-bit files, as the decoder's output is 8 bits
  // a channel either way. 85 is 0x55 and 170 is 0xAA.
  const Bytes grey = Rgba({0x000000FF, 0x555555FF, 0xAAAAAAFF, 0xFFFFFFFF});
  const Bytes two = Rgba({0x000000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF});
  const Bytes rgb = Rgba({0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF});
  const Bytes rgba = Rgba({0xFF0000FF, 0x00FF0080, 0x0000FFFF, 0xFFFFFFFF});
  const Bytes rgbt = Rgba({0xFF0000FF, 0x00FF0000, 0x0000FFFF, 0xFFFFFFFF});
  const Bytes greyt = Rgba({0x000000FF, 0x55555500, 0xAAAAAAFF, 0xFFFFFFFF});
  const Bytes greyha = Rgba({0x000000FF, 0x55555580, 0xAAAAAAFF, 0xFFFFFFFF});
  const Bytes pal1 = Rgba({0xFF0000FF, 0x0000FFFF, 0x0000FFFF, 0xFF0000FF});

  struct Case {
    const char* source;
    const char* options;  // convert options and output prefix
    int depth, colour_type;
    // Colour types 0, 2 and 3 have no alpha channel, so their transparency can only come from a
    // tRNS chunk.
    bool trns;
    const Bytes* expected;
  };
  // Depths 1, 2 and 4 of grey use the two-level source, whose 0 and 255 are exact at any depth.
  // The four colours of rgb.pam just fit a two-bit palette. The interlaced file must give the same
  // pixels as the plain one.
  const std::vector<Case> cases = {
      {"two.pam", "-define png:color-type=0 -define png:bit-depth=1", 1, 0, false, &two},
      {"two.pam", "-define png:color-type=0 -define png:bit-depth=2", 2, 0, false, &two},
      {"two.pam", "-define png:color-type=0 -define png:bit-depth=4", 4, 0, false, &two},
      {"grey.pam", "-define png:color-type=0 -define png:bit-depth=8", 8, 0, false, &grey},
      {"grey.pam", "-define png:color-type=0 -define png:bit-depth=16", 16, 0, false, &grey},
      {"greya.pam", "-define png:color-type=0 -define png:bit-depth=8", 8, 0, true, &greyt},
      {"greya.pam", "-define png:color-type=0 -define png:bit-depth=16", 16, 0, true, &greyt},
      {"greyha.pam", "-define png:color-type=4 -define png:bit-depth=8", 8, 4, false, &greyha},
      {"greyha.pam", "-define png:color-type=4 -define png:bit-depth=16", 16, 4, false, &greyha},
      {"rgb.pam", "-define png:color-type=2 -define png:bit-depth=8", 8, 2, false, &rgb},
      {"rgb.pam", "-define png:color-type=2 -define png:bit-depth=16", 16, 2, false, &rgb},
      {"rgbt.pam", "PNG24:", 8, 2, true, &rgbt},
      {"rgbt.pam", "PNG48:", 16, 2, true, &rgbt},
      {"pal1.pam", "-define png:bit-depth=1 -colors 2 PNG8:", 1, 3, false, &pal1},
      {"rgb.pam", "-define png:color-type=3 -define png:bit-depth=2", 2, 3, false, &rgb},
      {"rgb.pam", "-define png:color-type=3 -define png:bit-depth=4", 4, 3, false, &rgb},
      {"rgb.pam", "-define png:color-type=3 -define png:bit-depth=8", 8, 3, false, &rgb},
      {"rgbt.pam", "PNG8:", 8, 3, true, &rgbt},
      {"rgba.pam", "-define png:color-type=6 -define png:bit-depth=8", 8, 6, false, &rgba},
      {"rgba.pam", "-define png:color-type=6 -define png:bit-depth=16", 16, 6, false, &rgba},
      {"rgba.pam", "-interlace PNG -define png:color-type=6", 8, 6, false, &rgba},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "case" + std::to_string(n++) + ".png";
    // A trailing "PNG8:"-style token names the output kind.
    std::string opts = c.options;
    std::string prefix;
    // "-define png:bit-depth=1 -colors 2 PNG8:" splits into the options and the prefix "PNG8:",
    // which ends up directly before the file name, as in PNG8:case13.png. A lone "PNG24:" leaves
    // no options. The prefix must be cut off before opts is overwritten.
    if (!opts.empty() && opts.back() == ':') {
      const size_t space = opts.rfind(' ');
      prefix = space == std::string::npos ? opts : opts.substr(space + 1);
      opts = space == std::string::npos ? "" : opts.substr(0, space);
    }
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    ASSERT_TRUE(Run("convert " + std::string(c.source) + " " + opts + " " + prefix + out));
    const Bytes file = ReadFile(out);
    // Checked before decoding, because a tool that chose another depth or colour type would let
    // the case pass without exercising the one it names.
    ASSERT_EQ(PngHeaderKind(file), std::make_pair(c.depth, c.colour_type)) << "the tool made another kind of PNG";
    ASSERT_EQ(HasChunk(file, "tRNS"), c.trns);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetPNGSize(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    const DecodedImage d = TakeDecoded(DecodePNG(file.data(), file.size(), &w, &h, false), w, h);
    ASSERT_TRUE(d.ok);
    // Fatal on a mismatch, since the loop below reads the expected bytes by the decoded size.
    ASSERT_EQ(d.px.size(), c.expected->size()) << "rows must be width x 4 bytes";
    for (size_t i = 0; i < d.px.size(); i += 4) {
      const uint8_t* e = c.expected->data() + i;
      EXPECT_EQ(d.px[i + 3], e[3]) << "alpha of pixel " << i / 4;
      if (e[3] == 0) continue;  // the colour of a fully transparent pixel is the tool's choice
      EXPECT_EQ(d.px[i], e[0]) << "pixel " << i / 4;
      EXPECT_EQ(d.px[i + 1], e[1]) << "pixel " << i / 4;
      EXPECT_EQ(d.px[i + 2], e[2]) << "pixel " << i / 4;
    }
  }
}

TEST_F(ToolImages, PngRefusals) {
  Bytes px(4 * 4, 9), png;
  ASSERT_TRUE(ImageWriter_EncodePNG(px.data(), 2, 2, &png));
  struct Case {
    const char* what;
    Bytes file;
    const char* line;
  };
  Bytes not_png = png;
  // Overwrites the P of the signature, so the file is turned away before any chunk is read.
  not_png[1] = 'X';
  Bytes cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  Bytes bad_crc = png;
  // The CRC starts at byte 8 + 4 + 4 + 13 = 29: signature, length, type, then the header's 13
  // bytes of data.
  bad_crc[29] ^= 0xFF;  // inside the header chunk's CRC
  for (const Case& c : {Case{"no signature", not_png, "Not a PNG\n"},
                        Case{"cut in the middle", cut, "ReadPNG :: a PNG error occured\n"},
                        Case{"damaged header", bad_crc, "ReadPNG :: a PNG error occured\n"}}) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so the expected line cannot come from the one before.
    console_.Clear();
    int32_t w = 0, h = 0;
    uint8_t* p = DecodePNG(c.file.data(), c.file.size(), &w, &h, false);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) MemoryManager::Free(p);
    EXPECT_NE(console_.Stdout().find(c.line), std::string::npos) << console_.Stdout();
  }
}

// A PNG made here: the header of a w x h picture of the depth and colour
// type, and image data that is the deflated rows (filter byte 0, pixels
// zero), or when keep is not SIZE_MAX the first `keep` bytes of the first
// rows' stream.
Bytes PngOfZeros(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, int channels, size_t keep) {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
  // Appends one chunk: length, type, data, CRC. The length counts the data alone while the CRC
  // covers type and data, so start is taken after the length is written.
  const auto chunk = [&out](const char* type, const Bytes& data) {
    const auto put32 = [&out](uint32_t v) {
      // PNG numbers are stored high byte first.
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    put32(static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  // The last three bytes stay zero: the standard compression and filter methods, and no
  // interlacing.
  Bytes header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = depth;
  header[9] = colour;
  chunk("IHDR", header);
  // One filter byte, then the pixels' bits rounded up to whole bytes. 4,096 one-bit pixels make 1
  // + 512 = 513 bytes, and 2,048 RGBA pixels 1 + 8,192 = 8,193.
  const size_t row = 1 + (size_t{w} * static_cast<size_t>(channels) * depth + 7) / 8;
  // When the stream will be cut anyway, 16 rows are enough to deflate; building all rows of the
  // largest picture would take a gigabyte here in the test.
  const Bytes raw(row * (keep == SIZE_MAX ? h : std::min<uint32_t>(h, 16)), 0);
  // compressBound gives the worst case, so compress2 cannot run out of room. The call then sets
  // packed_size to the real length.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  // SIZE_MAX keeps the whole stream; a keep of 64 leaves a truncated one, though the chunk around
  // it has a correct length and CRC.
  packed.resize(std::min<size_t>(packed_size, keep));
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// A picture the file's image data cannot fill is refused before its pixels
// are allocated: a file of a few hundred bytes declaring a picture of a
// gigabyte leaves the memory manager's peak where it was. Pictures of zeros
// at deflate's best ratio, in RGBA and in one bit a pixel, still decode.
TEST(PngData, APictureItsDataCannotFillIsRefusedBeforeItsPixelsAreAllocated) {
  pal::CapturingConsoleOutput console;
  pal::ConsoleOutput* previous = pal::InstallConsoleOutput(&console);
  struct Case {
    const char* what;
    uint32_t w, h;
    uint8_t depth, colour;
    int channels;
    size_t keep;
    bool decodes;
  };
  // The decoder's output is RGBA whatever the file holds, so 16,384 x 16,384 pixels need 1 GiB for
  // grey as well. The two good pictures guard the other side: a limit set too tight would refuse
  // highly compressed but complete data.
  const Case cases[] = {
      {"RGBA of zeros", 2048, 2048, 8, 6, 4, SIZE_MAX, true},
      {"one-bit grey of zeros", 4096, 4096, 1, 0, 1, SIZE_MAX, true},
      {"a gigabyte from 64 bytes", 16384, 16384, 8, 6, 4, 64, false},
      {"a gigabyte of grey from 64 bytes", 16384, 16384, 8, 0, 1, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = PngOfZeros(c.w, c.h, c.depth, c.colour, c.channels, c.keep);
    MemoryStats before;
    // Taken after the file is built, so the difference covers the decode alone.
    MemoryManager::GetStats(&before);
    int32_t w = 0, h = 0;
    uint8_t* p = DecodePNG(file.data(), file.size(), &w, &h, false);
    MemoryStats after;
    MemoryManager::GetStats(&after);
    EXPECT_EQ(p != nullptr, c.decodes);
    if (p != nullptr) {
      EXPECT_EQ(w, static_cast<int32_t>(c.w));
      EXPECT_EQ(h, static_cast<int32_t>(c.h));
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[3], c.colour == 6 ? 0 : 255);  // grey gets an opaque alpha
      MemoryManager::Free(p);
    } else {
      EXPECT_LT(after.peak_bytes - before.peak_bytes, int64_t{64} << 20);
    }
  }
  pal::InstallConsoleOutput(previous);
}

// The number of components a JPEG's frame header declares.
int JpegComponents(const Bytes& jpg) {
  // Starts behind the two-byte start marker. A segment's length counts its own two bytes but not
  // the marker, so the next one is 2 + len further on. In a frame header, precision, height and
  // width come before the component count, which puts it 9 bytes from the marker.
  for (size_t i = 2; i + 9 < jpg.size();) {
    // Segments must follow one another directly; anything else means the walk has lost its place.
    if (jpg[i] != 0xFF) return -1;
    const uint8_t marker = jpg[i + 1];
    const size_t len = (size_t{jpg[i + 2]} << 8) | jpg[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) return jpg[i + 9];
    i += 2 + len;
  }
  return -1;
}

TEST_F(ToolImages, JpegGreyRgbAndCmyk) {
  // The tools are looked for separately, so either one alone still runs its own cases.
  const bool have_cjpeg = HaveTool("cjpeg"), have_convert = HaveTool("convert");
  if (!have_cjpeg && !have_convert) ENGINE_NEEDS() << "neither cjpeg nor convert is installed: no JPEG can be made";
  // 16 x 16 images of one colour: the lossy coding keeps a flat block flat.
  auto flat_ppm = [&](const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    std::string s = "P6\n16 16\n255\n";
    for (int i = 0; i < 256; ++i) s += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    WriteFile(name, s);
  };
  flat_ppm("orange.ppm", 240, 120, 30);
  flat_ppm("grey.ppm", 90, 90, 90);
  struct Case {
    const char* what;
    bool needs_cjpeg;
    std::string line;
    int components;
    uint8_t r, g, b;
  };
  const std::vector<Case> cases = {
      {"grey by cjpeg", true, "cjpeg -grayscale -quality 95 -outfile out.jpg grey.ppm", 1, 90, 90, 90},
      {"RGB by cjpeg", true, "cjpeg -quality 95 -outfile out.jpg orange.ppm", 3, 240, 120, 30},
      {"CMYK by convert", false, "convert orange.ppm -quality 95 -colorspace CMYK out.jpg", 4, 240, 120, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_cjpeg ? !have_cjpeg : !have_convert) {
      std::printf("skipped: %s (the tool is not installed)\n", c.what);
      continue;
    }
    ASSERT_TRUE(Run(c.line));
    const Bytes file = ReadFile("out.jpg");
    // Makes sure the case really covers one, three or four components, whatever the tool's
    // defaults are.
    ASSERT_EQ(JpegComponents(file), c.components) << "the tool made another kind of JPEG";
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetJPEGSize(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 16);
    std::string error;
    const DecodedImage d = TakeDecoded(ReadJPEG(file.data(), file.size(), &w, &h, &error), w, h);
    ASSERT_TRUE(d.ok) << error;
    ASSERT_EQ(d.px.size(), 16u * 16 * 4);
    for (size_t i = 0; i < d.px.size(); i += 4) {
      // Quantising and the colour conversions shift the values a little, so the colours get a
      // tolerance of 6. Alpha is not stored in the file and must be exactly opaque.
      ASSERT_NEAR(d.px[i], c.r, 6) << "pixel " << i / 4;
      ASSERT_NEAR(d.px[i + 1], c.g, 6) << "pixel " << i / 4;
      ASSERT_NEAR(d.px[i + 2], c.b, 6) << "pixel " << i / 4;
      ASSERT_EQ(d.px[i + 3], 255);
    }
  }
}

TEST_F(ToolImages, DamagedJpegGivesNullAndItsMessage) {
  if (!HaveTool("cjpeg")) ENGINE_NEEDS() << "cjpeg is not installed: no JPEG can be made";
  // An 8 x 8 grey picture, one byte a pixel, each 0x40.
  WriteFile("g.pgm", std::string("P5\n8 8\n255\n") + std::string(64, '\x40'));
  ASSERT_TRUE(Run("cjpeg -outfile g.jpg g.pgm"));
  Bytes file = ReadFile("g.jpg");
  // A frame header claiming 0 components is a fatal libjpeg error.
  for (size_t i = 2; i + 9 < file.size(); i += 2 + ((size_t{file[i + 2]} << 8) | file[i + 3])) {
    // 0xC0 marks the baseline frame header, the kind cjpeg writes by default. Its component count
    // lies 9 bytes from the marker.
    if (file[i + 1] == 0xC0) {
      file[i + 9] = 0;
      break;
    }
  }
  std::string error;
  int32_t w = 0, h = 0;
  EXPECT_EQ(ReadJPEG(file.data(), file.size(), &w, &h, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Cut short after the header: the source supplies nothing more, so the
  // read stops with null rather than reading past the end.
  const Bytes good = ReadFile("g.jpg");
  // Makes sure that taking 40 bytes off the end still leaves the start of the file in place.
  ASSERT_GT(good.size(), 100u);
  const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() - 40));
  error.clear();
  uint8_t* p = ReadJPEG(cut.data(), cut.size(), &w, &h, &error);
  EXPECT_EQ(p, nullptr);
  if (p != nullptr) MemoryManager::Free(p);
}

TEST_F(ToolImages, GifTransparencyAndFill) {
  if (!HaveTool("convert")) ENGINE_NEEDS() << "ImageMagick's convert is not installed: no GIF can be made";
  // Red, transparent, blue, white: the transparent pixel's colour becomes
  // the mean of its three opaque neighbours when filling is asked for.
  WritePam("t.pam", 2, 2, 4, "RGB_ALPHA", {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255});
  ASSERT_TRUE(Run("convert t.pam out.gif"));
  const Bytes file = ReadFile("out.gif");
  int32_t w = 0, h = 0;
  ASSERT_TRUE(GetGIFSize(file.data(), file.size(), &w, &h));
  EXPECT_EQ(w, 2);
  const DecodedImage plain = TakeDecoded(ReadGIF(file.data(), file.size(), &w, &h, false), w, h);
  ASSERT_TRUE(plain.ok);
  // The second entry is a filler. The loop skips pixel 1, whose colour is not fixed when no
  // filling is asked for.
  const Bytes opaque_expect = Rgba({0xFF0000FF, 0, 0x0000FFFF, 0xFFFFFFFF});
  for (size_t i : {0u, 2u, 3u})
    EXPECT_EQ(Bytes(plain.px.begin() + i * 4, plain.px.begin() + i * 4 + 4),
              Bytes(opaque_expect.begin() + i * 4, opaque_expect.begin() + i * 4 + 4))
        << i;
  EXPECT_EQ(plain.px[7], 0) << "the transparent index has alpha 0";
  const DecodedImage filled = TakeDecoded(ReadGIF(file.data(), file.size(), &w, &h, true), w, h);
  ASSERT_TRUE(filled.ok);
  // Red, blue and white average to (255 + 0 + 255) / 3 = 170, (0 + 0 + 255) / 3 = 85 and (0 + 255
  // + 255) / 3 = 170. The alpha stays 0: filling changes the colour only.
  EXPECT_EQ(Bytes(filled.px.begin() + 4, filled.px.begin() + 8), (Bytes{170, 85, 170, 0}));
}

// A GIF written by giflib: a screen of sw x sh, one image of iw x ih at
// (left, top) with a global colour map of `colours` entries (a power of
// two) and the given raster; `transparent` >= 0 adds a graphics-control
// block.
Bytes MakeGif(int sw, int sh, int left, int top, int iw, int ih, const std::vector<GifColorType>& colours,
              const Bytes& raster, int transparent) {
  // giflib hands over its output piece by piece. UserData is the first argument of EGifOpen, here
  // the vector, and returning len reports the whole piece as written.
  struct Sink {
    static int Write(GifFileType* g, const GifByteType* data, int len) {
      auto* out = static_cast<Bytes*>(g->UserData);
      out->insert(out->end(), data, data + len);
      return len;
    }
  };
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, Sink::Write, &err);
  EXPECT_NE(g, nullptr);
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EGifPutScreenDesc(g, sw, sh, 8, 0, map);
  // A graphics-control block applies to the image that follows it, so it has to be written before
  // the image descriptor.
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(g, left, top, iw, ih, false, nullptr);
  // EGifPutLine takes a non-const pointer and may mask the pixels in place, so it works on a copy.
  Bytes copy = raster;
  for (int y = 0; y < ih; ++y) EGifPutLine(g, copy.data() + static_cast<size_t>(y) * iw, iw);
  // Closing writes the trailer, so out is complete only after this. giflib made its own copy of
  // the map for the screen, which leaves this one to be freed here.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

TEST(GifBounds, ImageSmallerThanTheScreenAndIndicesPastTheMap) {
  // GIF codes colours in at least two bits, so a raster with a two-entry map can still carry the
  // index 3.
  const std::vector<GifColorType> colours = {{10, 20, 30}, {40, 50, 60}};
  // Screen 3 x 2, image 2 x 1 at (1, 1); raster: index 1, then index 3
  // (past the two-entry map).
  const Bytes gif = MakeGif(3, 2, 1, 1, 2, 1, colours, {1, 3}, -1);
  int32_t w = 0, h = 0;
  const DecodedImage d = TakeDecoded(ReadGIF(gif.data(), gif.size(), &w, &h, false), w, h);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, 3);
  EXPECT_EQ(d.h, 2);
  // Row 0 and the first pixel of row 1 lie outside the image. Index 1 gives (40, 50, 60), which is
  // 0x28323C with full alpha, and index 3 has no entry.
  const Bytes expected = Rgba({0, 0, 0,   //
                               0, 0x28323CFF, 0});
  EXPECT_EQ(d.px, expected) << "outside the image and past the map: transparent black";
}

TEST(GifBounds, TransparentIndexZeroWithFill) {
  const std::vector<GifColorType> colours = {{1, 1, 1}, {90, 30, 60}, {30, 90, 0}, {0, 0, 0}};
  // 3 x 1: opaque 1, transparent 0, opaque 2.
  const Bytes gif = MakeGif(3, 1, 0, 0, 3, 1, colours, {1, 0, 2}, 0);
  int32_t w = 0, h = 0;
  const DecodedImage d = TakeDecoded(ReadGIF(gif.data(), gif.size(), &w, &h, true), w, h);
  ASSERT_TRUE(d.ok);
  // The middle pixel becomes the mean of its two neighbours: (90 + 30) / 2 = 60, (30 + 90) / 2 =
  // 60 and (60 + 0) / 2 = 30, which is 0x3C3C1E with alpha 0. The transparent entry's own colour
  // (1, 1, 1) does not appear.
  EXPECT_EQ(d.px, Rgba({0x5A1E3CFF, 0x3C3C1E00, 0x1E5A00FF}));
}

TEST(GifBounds, RefusedData) {
  const Bytes gif = MakeGif(2, 1, 0, 0, 2, 1, {{1, 2, 3}, {4, 5, 6}}, {0, 1}, -1);
  // Half a file still has a good signature, so it is refused further in than the one with the
  // wrong letters.
  const Bytes cut(gif.begin(), gif.begin() + static_cast<long>(gif.size() / 2));
  const Bytes other = {'G', 'I', 'X', '8', '9', 'a', 0, 0};
  // A screen of 65535 x 8192 pixels: 2 GiB decoded, past what the readers
  // take, though its one image is two pixels.
  const Bytes huge = MakeGif(65535, 8192, 0, 0, 2, 1, {{1, 2, 3}, {4, 5, 6}}, {0, 1}, -1);
  for (const Bytes* b : {&cut, &other, &huge}) {
    int32_t w = 0, h = 0;
    uint8_t* p = ReadGIF(b->data(), b->size(), &w, &h, false);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) MemoryManager::Free(p);
  }
}

// Each reader's picture is one allocation the memory manager may refuse
// (a huge claimed size, or no memory left): each allocation in turn is made
// to fail, and the reader gives null instead of writing through it.
TEST(ImageReaders, ARefusedAllocationGivesNullAndNoWrite) {
  const Bytes gif = MakeGif(3, 2, 0, 0, 3, 2, {{1, 2, 3}, {4, 5, 6}}, {0, 1, 0, 1, 0, 1}, -1);
  Bytes px = Rgba({0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
  Bytes png;
  ASSERT_TRUE(ImageWriter_EncodePNG(px.data(), 2, 2, &png));
  // A 16-byte header of the magic, width 2, height 2 and a zero word for 32-bit pixels, with the
  // numbers low byte first. The 16 bytes of pixels follow.
  Bytes raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  raw.insert(raw.end(), px.begin(), px.end());
  const struct {
    const char* what;
    const Bytes* bytes;
  } cases[] = {{"gif", &gif}, {"png", &png}, {"raw", &raw}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int refused = 0;
    // Counts beyond the reader's last allocation refuse nothing, so a picture is a valid result
    // here too. What the loop guards is that no refusal leads to a write through null.
    for (int64_t n = 1; n <= 12; ++n) {
      int32_t w = 0, h = 0;
      MemoryManager::SetFailCountdown(n);
      uint8_t* p = ImageDecode_Any(c.bytes->data(), c.bytes->size(), &w, &h, false, nullptr);
      // Switched off at once, so the countdown cannot run on into later allocations.
      MemoryManager::SetFailCountdown(0);
      if (p == nullptr) {
        ++refused;
      } else {
        MemoryManager::Free(p);
      }
    }
    // Without this the loop could pass with the countdown never reaching an allocation of the
    // reader.
    EXPECT_GT(refused, 0) << "some allocation of the reader was refused";
    int32_t w = 0, h = 0;
    uint8_t* p = ImageDecode_Any(c.bytes->data(), c.bytes->size(), &w, &h, false, nullptr);
    EXPECT_NE(p, nullptr) << "and it reads the picture when nothing is refused";
    if (p != nullptr) MemoryManager::Free(p);
  }
  FreePNGShared();
}

// -------------------------------------------------------- choosing a decoder
TEST(ImageKinds, SizeAndDecodeByFirstBytes) {
  Bytes px = Rgba({0x11223344, 0x55667788});
  Bytes png;
  ASSERT_TRUE(ImageWriter_EncodePNG(px.data(), 2, 1, &png));
  const Bytes qoi = QoiFile(2, 1, {0xC1, 0x05, 0x40});
  Bytes raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  raw.insert(raw.end(), px.begin(), px.end());
  struct Case {
    const Bytes* file;
    ImageKind kind;
    Bytes first_pixel;
  };
  // The packed file's first pixel is the start pixel (0, 0, 0, 255) with 1 added to red and 5 to
  // blue.
  for (const Case& c : {Case{&png, ImageKind::kPNG, {0x11, 0x22, 0x33, 0x44}},
                        Case{&qoi, ImageKind::kPacked, {1, 0, 5, 255}},
                        Case{&raw, ImageKind::kRaw, {0x11, 0x22, 0x33, 0x44}}}) {
    EXPECT_EQ(ImageDecode_Kind(c.file->data(), c.file->size()), c.kind);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(ImageDecode_Size(c.file->data(), c.file->size(), &w, &h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    const DecodedImage d = TakeDecoded(ImageDecode_Any(c.file->data(), c.file->size(), &w, &h, false), w, h);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(Bytes(d.px.begin(), d.px.begin() + 4), c.first_pixel);
  }
  // The header asks for 16 + 2 * 4 = 24 bytes and one is missing, so even asking for the size
  // fails.
  Bytes raw_short(raw.begin(), raw.end() - 1);
  int32_t w = 0, h = 0;
  EXPECT_FALSE(ImageDecode_Size(raw_short.data(), raw_short.size(), &w, &h)) << "pixels past the block";
  const Bytes junk = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  EXPECT_EQ(ImageDecode_Kind(junk.data(), junk.size()), ImageKind::kNone);
}

// ----------------------------------------------------------------- jobs
TEST(ImageJobs, BadJpegOnAWorkerIsReportedOnTheMainThread) {
  // A JPEG start with a broken frame header: libjpeg fails fatally.
  const Bytes bad = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xD9};
  struct Result {
    // Starts as a non-null value, and the sizes as 0, so the null and the -1s checked below prove
    // that the callback ran.
    uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
    int32_t w = 0, h = 0;
  } result;
  // On the heap because the job function frees the record itself; it must not be touched after the
  // call. The input is only pointed to, so bad has to outlive the run.
  auto* job = new ImageDecodeJob;
  job->input = bad.data();
  job->inputSize = static_cast<int32_t>(bad.size());
  // The callback captures nothing and gets its target through user.
  job->callback = [](uint8_t* p, int32_t w, int32_t h, void* user) {
    auto* r = static_cast<Result*>(user);
    r->pixels = p;
    r->w = w;
    r->h = h;
  };
  job->user = &result;
  ImageJob_DecodeJPEG(job);  // as a worker runs it; the record is freed
  EXPECT_EQ(result.pixels, nullptr);
  EXPECT_EQ(result.w, -1);
  EXPECT_EQ(result.h, -1);
  // The main thread raises what the worker kept, once (suppressed here, or
  // on the console when this process has no marked main thread).
  pal::CapturingConsoleOutput console;
  pal::ConsoleOutput* previous = pal::InstallConsoleOutput(&console);
  const bool was = Error_SetSuppressed(true);
  // Cleared first, so a pending error seen below is the one raised by the report.
  Error_State().pending = false;
  EXPECT_EQ(ImageDecode_ReportWorkerErrors(), 1);
  EXPECT_TRUE(Error_Pending() || !console.Stdout().empty());
  // The first report emptied the list, so the same failure is not raised twice.
  EXPECT_EQ(ImageDecode_ReportWorkerErrors(), 0);
  pal::InstallConsoleOutput(previous);
  // Cleared before suppression returns to its old setting, so no error is left over for the tests
  // that follow.
  Error_State().pending = false;
  Error_SetSuppressed(was);
}

}  // namespace
