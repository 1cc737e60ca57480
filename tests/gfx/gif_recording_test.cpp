// GIF recording: frames grabbed from surfaces on the recording device, the
// file written into a buffer and decoded again with giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "gfx/gif_recording.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "io/buffer_table.h"
#include "recording_fixture.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

namespace {

// Drives the GIF recording builtins the way script code would and checks the bytes they produce. A
// test opens a recording, adds frames from surfaces filled with known pixels, saves to a buffer,
// and has giflib decode a copy of that buffer for comparison. The fixture resets the surface,
// buffer and recording tables around each test, so the expected handles start at 0. Runtime errors
// are gathered in this string by a hook that captures nothing, and tests empty it as they check
// it. The last test runs the quantiser directly, without a device.
std::string g_gif_raised;

// A decoded file; giflib's record is closed with it.
struct DecodedGif {
  GifFileType* file = nullptr;
  std::vector<uint8_t> bytes;
  // Offset of the next byte to hand out. It never passes bytes.size(), which keeps the subtraction
  // in the reader from wrapping round.
  size_t read = 0;
  ~DecodedGif() {
    // The pointer is still null when opening failed, and closing is then skipped.
    if (file != nullptr) DGifCloseFile(file, nullptr);
  }
};

// The read callback giflib calls for each piece of the file. A request past the end is cut to what
// is left, and 0 is returned once everything is read, which giflib takes as a failed read.
int ReadDecodedGif(GifFileType* file, GifByteType* out, int length) {
  auto* d = static_cast<DecodedGif*>(file->UserData);
  const size_t n = std::min(static_cast<size_t>(length), d->bytes.size() - d->read);
  std::memcpy(out, d->bytes.data() + d->read, n);
  d->read += n;
  return static_cast<int>(n);
}

class GifRecordingTest : public gfx_test::RecordingTest {
 protected:
  // The tables are emptied before Start so that no handle from an earlier test is taken. Tests
  // rely on this when they expect the first recording to be 0.
  void SetUp() override {
    RecordingTest::SetUp();
    GR_Texture_FreeAllWithBackends();
    Surfaces_Reset();
    Buffer_ResetTable();
    Gif_Reset();
    g_gif_raised.clear();
    Thread_InitMainThread();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { g_gif_raised += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    Start(64, 48);
  }
  // Recordings go first, while the buffers they write to still exist. The error hook is removed
  // only after the tables have been reset.
  void TearDown() override {
    Gif_Reset();
    Buffer_ResetTable();
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    RecordingTest::TearDown();
  }

  using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  // Calls a builtin with real arguments only, so there is nothing to free afterwards. The result
  // starts as 0, so a builtin that left it alone would read as 0, whereas the failures tested here
  // give -1. With no numbers the argument pointer is null and the count 0.
  static double CallGif(Builtin f, std::vector<double> numbers) {
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    RValue result;
    RValue_SetReal(&result, 0);
    f(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result.val;
  }
  // A surface filled by the function of (x, y) giving RGBA bytes.
  template <typename F>
  static int32_t FilledSurface(int32_t w, int32_t h, F colour, int32_t format = 6) {
    const int32_t id = GR_Surface_Create(w, h, -1, format);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = colour(x, y);
        // Rows are packed without padding, 4 bytes a pixel: in a surface 40 wide, pixel (1, 1)
        // starts at byte (40 + 1) * 4 = 164.
        uint8_t* q = p.data() + (static_cast<size_t>(y) * w + x) * 4;
        q[0] = static_cast<uint8_t>(c);
        q[1] = static_cast<uint8_t>(c >> 8);
        q[2] = static_cast<uint8_t>(c >> 16);
        // Alpha is always opaque; the top byte of the colour function's value is ignored.
        q[3] = 255;
      }
    // The packed 8-bit pixels match format 6 only. A surface of another format is created but gets
    // no picture, which is enough for a test that expects it to be refused.
    if (format == 6) Graphics::WriteSurfacePixels(p.data(), GR_Texture_GetBackend(GR_Surface_GetTexture(id)), w, h);
    return id;
  }
  // Decodes a copy of the buffer's used bytes, so the result stays valid if the buffer is later
  // deleted. The object is on the heap because giflib keeps its address as user data. Null means
  // there was no such buffer or giflib rejected the file; on a rejected file the destructor still
  // closes what was opened.
  static std::unique_ptr<DecodedGif> Decode(int32_t buffer) {
    auto d = std::make_unique<DecodedGif>();
    IBuffer* b = Buffer_Get(buffer);
    if (b == nullptr) return nullptr;
    d->bytes.assign(b->DataPtr(), b->DataPtr() + b->UsedSize());
    int error = 0;
    d->file = DGifOpen(d.get(), ReadDecodedGif, &error);
    if (d->file == nullptr || DGifSlurp(d->file) != GIF_OK) return nullptr;
    return d;
  }
  // Returns the gathered messages and leaves none, so the next check sees only what was raised
  // since.
  static std::string TakeRaised() {
    std::string out;
    out.swap(g_gif_raised);
    return out;
  }
};

// Red in the low byte, as script colours are.
constexpr uint32_t kGifWhite = 0xFFFFFF;

TEST_F(GifRecordingTest, AnUnquantisedRecordingDecodesWithItsBlocksAndCube) {
  // The third argument is the background colour, pure red with red in the low byte.
  const double gif = CallGif(F_GifOpen, {24, 16, 0x0000FF});
  ASSERT_EQ(gif, 0.0);
  const int32_t white = FilledSurface(24, 16, [](int32_t, int32_t) { return kGifWhite; });
  // After the handle and surface come the delay, the x and y offsets, and the quantisation
  // setting, where 0 selects the fixed colour cube.
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(white), 300, 0, 0, 0}), 0.0);
  // Offsets that move the frame half off the surface: the rest is the
  // background index.
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(white), 5, 12, 8, 0}), 0.0);
  const double buffer = CallGif(F_GifSaveBuffer, {gif});
  ASSERT_GE(buffer, 0.0);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(Buffer_Get(static_cast<int32_t>(buffer))->DataPtr()), 6),
            "GIF89a");
  std::unique_ptr<DecodedGif> d = Decode(static_cast<int32_t>(buffer));
  ASSERT_NE(d, nullptr);
  GifFileType* f = d->file;
  EXPECT_EQ(f->SWidth, 24);
  EXPECT_EQ(f->SHeight, 16);
  EXPECT_EQ(f->SBackGroundColor, 224) << "pure red is cube index 7 x 32";
  ASSERT_EQ(f->ImageCount, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const SavedImage& img = f->SavedImages[i];
    ASSERT_NE(img.ImageDesc.ColorMap, nullptr) << "every frame carries its own map";
    ASSERT_EQ(img.ImageDesc.ColorMap->ColorCount, 256);
    // Index 255 is red 7, green 7, blue 3. The map holds the middle of each step: red and green 7
    // * 32 + 15 = 239, blue 3 * 64 + 31 = 223.
    const GifColorType& last = img.ImageDesc.ColorMap->Colors[255];
    EXPECT_EQ(last.Red, 239);
    EXPECT_EQ(last.Green, 239);
    EXPECT_EQ(last.Blue, 223);
    // Index 43 is red 1, green 2, blue 3, with three different levels so that swapped channels
    // would show: 1 * 32 + 15 = 47, 2 * 32 + 15 = 79 and 3 * 64 + 31 = 223.
    const GifColorType& c = img.ImageDesc.ColorMap->Colors[1 * 32 + 2 * 4 + 3];
    EXPECT_EQ(c.Red, 47);
    EXPECT_EQ(c.Green, 79);
    EXPECT_EQ(c.Blue, 223);
    // Application block, its continuation, then the graphics control block.
    ASSERT_GE(img.ExtensionBlockCount, 3);
    EXPECT_EQ(img.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
    EXPECT_EQ(img.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
    ASSERT_EQ(img.ExtensionBlocks[1].ByteCount, 3);
    EXPECT_EQ(img.ExtensionBlocks[1].Bytes[0], 1);
    EXPECT_EQ(img.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
    ASSERT_EQ(img.ExtensionBlocks[2].ByteCount, 4);
    EXPECT_EQ(img.ExtensionBlocks[2].Bytes[3], 255);
  }
  const ExtensionBlock& first_delay = f->SavedImages[0].ExtensionBlocks[2];
  // The delay is stored low byte first: 300 is 0x012C, so 0x2C and then 0x01.
  EXPECT_EQ(first_delay.Bytes[1], 0x2C) << "a delay of 300";
  EXPECT_EQ(first_delay.Bytes[2], 0x01);
  for (int32_t i = 0; i < 24 * 16; ++i) ASSERT_EQ(f->SavedImages[0].RasterBits[i], 255) << i;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      // Offsets move the window over the surface, so frame pixel (x, y) comes from (x + 12, y +
      // 8). Pixel (11, 7) reads the surface's last pixel, (23, 15), while (12, 0) would read
      // column 24 and gets index 224 instead.
      const bool inside = x + 12 < 24 && y + 8 < 16;
      ASSERT_EQ(f->SavedImages[1].RasterBits[y * 24 + x], inside ? 255 : 224) << x << "," << y;
    }
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(GifRecordingTest, AQuantisedFrameKeepsItsColours) {
  // Four quadrants of distinct colours on 40 x 30 pixels: fewer than 3,000,
  // where the learning schedule's decay interval would be 0.
  const uint32_t quad[4] = {0x2040E0, 0x10C020, 0xE02080, 0x808080};
  // Column half adds 1 and row half adds 2: (25, 20) gives 1 + 2 = 3, the grey quadrant.
  auto colour = [&](int32_t x, int32_t y) { return quad[(x >= 20 ? 1 : 0) + (y >= 15 ? 2 : 0)]; };
  const double gif = CallGif(F_GifOpen, {40, 30});
  const int32_t s = FilledSurface(40, 30, colour);
  ASSERT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(s), 10}), 0.0) << "quantised without a 6th argument";
  // Moved partly off the surface: the uncovered part maps to black.
  ASSERT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(s), 10, 20, 15, 2}), 0.0);
  std::unique_ptr<DecodedGif> d = Decode(static_cast<int32_t>(CallGif(F_GifSaveBuffer, {gif})));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->file->ImageCount, 2);
  // The palette is learned, not copied from the picture, so a channel may be off by up to 12.
  auto near = [](const GifColorType& c, uint32_t rgb) {
    return std::abs(c.Red - static_cast<int>(rgb & 0xFF)) <= 12 &&
           std::abs(c.Green - static_cast<int>((rgb >> 8) & 0xFF)) <= 12 &&
           std::abs(c.Blue - static_cast<int>((rgb >> 16) & 0xFF)) <= 12;
  };
  for (int32_t frame = 0; frame < 2; ++frame) {
    const SavedImage& img = d->file->SavedImages[frame];
    ASSERT_NE(img.ImageDesc.ColorMap, nullptr);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // The second frame's offsets of 20 and 15 put the grey quadrant's corner at its origin.
        // Only its first 20 columns and 15 rows are covered; the rest is expected to be black.
        const int32_t sx = x + (frame == 1 ? 20 : 0), sy = y + (frame == 1 ? 15 : 0);
        const uint32_t want = sx < 40 && sy < 30 ? colour(sx, sy) : 0x000000;
        const GifColorType& got = img.ImageDesc.ColorMap->Colors[img.RasterBits[y * 40 + x]];
        ASSERT_TRUE(near(got, want)) << "frame " << frame << " at " << x << "," << y << ": " << int(got.Red) << " "
                                     << int(got.Green) << " " << int(got.Blue);
      }
  }
}

TEST_F(GifRecordingTest, RefusedFramesLeaveTheRecordingUnchanged) {
  const double gif = CallGif(F_GifOpen, {16, 16});
  const int32_t s = FilledSurface(16, 16, [](int32_t, int32_t) { return kGifWhite; });
  // 256 pixels are too few to quantise; nothing is added and nothing leaks.
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(s), 1, 0, 0, 1}), -1.0);
  EXPECT_NE(TakeRaised().find("Gif too small"), std::string::npos);
  const int32_t wide = FilledSurface(16, 16, [](int32_t, int32_t) { return kGifWhite; }, 14);
  // Emptied so that the message found below can only come from the next call.
  ClearConsole();
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(wide), 1, 0, 0, 0}), -1.0);
  EXPECT_NE(Console().find("gif_add_surface - can't add surface with format surface_rgba16float, must be "
                           "surface_rgba8unorm"),
            std::string::npos);
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, 99, 1, 0, 0, 0}), -1.0) << "no such surface";
  EXPECT_EQ(CallGif(F_GifAddSurface, {5, static_cast<double>(s), 1, 0, 0, 0}), -1.0) << "no such recording";
  // One frame that is taken: the file holds it alone.
  EXPECT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(s), 7, 0, 0, 0}), 0.0);
  std::unique_ptr<DecodedGif> d = Decode(static_cast<int32_t>(CallGif(F_GifSaveBuffer, {gif})));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->file->ImageCount, 1);
  EXPECT_EQ(d->file->SavedImages[0].ExtensionBlocks[2].Bytes[1], 7);
  // The first refusal's message was already taken above, so this shows that the wrong format, the
  // missing surface and the missing recording raise no runtime error.
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(GifRecordingTest, HandlesAndTheirBuffers) {
  // One dimension is not enough. The refused call takes no handle, since the next open still gets
  // 0.
  CallGif(F_GifOpen, {1});
  EXPECT_NE(TakeRaised().find("gif_open: must specify dimensions for gif"), std::string::npos);
  const double a = CallGif(F_GifOpen, {4, 4});
  const double b = CallGif(F_GifOpen, {4, 4});
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 1.0);
  EXPECT_EQ(CallGif(F_GifSaveBuffer, {7}), -1.0);
  EXPECT_EQ(CallGif(F_GifSave, {7, 0}), -1.0);
  const double buffer = CallGif(F_GifSaveBuffer, {a});
  EXPECT_GE(buffer, 0.0);
  EXPECT_EQ(CallGif(F_GifSaveBuffer, {a}), -1.0) << "the handle is free after saving";
  EXPECT_EQ(CallGif(F_GifOpen, {4, 4}), a) << "and is reused";
  EXPECT_EQ(TakeRaised(), "");
  // The output buffer deleted before saving.
  std::vector<bool> live(static_cast<size_t>(Buffer_TableCount()));
  // Opening a recording creates its output buffer at once. Noting which slots are in use
  // beforehand lets the new buffer be found by comparison, including one in a slot past the old
  // end of the table.
  for (size_t i = 0; i < live.size(); ++i) live[i] = Buffer_Get(static_cast<int32_t>(i)) != nullptr;
  const double c = CallGif(F_GifOpen, {4, 4});
  ASSERT_EQ(c, 2.0);
  int32_t made = -1;
  for (int32_t i = 0; i < Buffer_TableCount(); ++i)
    if (Buffer_Get(i) != nullptr && (static_cast<size_t>(i) >= live.size() || !live[static_cast<size_t>(i)])) made = i;
  ASSERT_GE(made, 0);
  Buffer_Delete(made);
  // The save still returns the deleted buffer's index, and the raised error is what tells of the
  // loss.
  EXPECT_EQ(CallGif(F_GifSaveBuffer, {c}), made);
  EXPECT_NE(TakeRaised().find("Illegal Buffer Index " + std::to_string(made)), std::string::npos);
  EXPECT_EQ(CallGif(F_GifSaveBuffer, {c}), -1.0) << "the recorder is freed all the same";
}

// What the struct argument's toString or valueOf does before it gives its
// value.
std::function<void()> g_gifArgumentAction;

void GifActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The action runs before the value is given, so its effects happen while the builtin is still
  // converting its arguments. An empty action is skipped, as calling it would throw.
  if (g_gifArgumentAction) g_gifArgumentAction();
  RValue_SetString(result, "gif_text_save.gif");
}

void GifActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_gifArgumentAction) g_gifArgumentAction();
  // 0 is the handle of the recording that each case opens.
  RValue_SetReal(result, 0);
}

// A struct for gif_save's name or for a handle: its code that throws to a
// handler outside ends the call with the recording left open (nothing
// written, no frame added); a name whose toString saved the recording
// itself writes nothing more and fails.
TEST_F(GifRecordingTest, ArgumentsWhoseCodeThrowsOrSavesLeaveTheRecording) {
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  // Stands in for a script throw caught further out: it sets the state flag and returns normally,
  // with no C++ exception.
  auto raise = [] { vm::g_exception_state.handler_found = true; };
  struct Case {
    const char* what;
    Builtin builtin;
    bool name;     // the struct is gif_save's name (else the handle)
    bool thrown;   // its code throws (else saves the recording)
  } cases[] = {
      {"gif_save name throws", F_GifSave, true, true},
      {"gif_save name saves", F_GifSave, true, false},
      {"gif_save handle throws", F_GifSave, false, true},
      {"gif_save_buffer handle throws", F_GifSaveBuffer, false, true},
      {"gif_add_surface handle throws", F_GifAddSurface, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double gif = CallGif(F_GifOpen, {4, 4});
    // Each case ends with its recording saved, by the check or by the struct's own code, so the
    // handle is free and every pass gets 0 again.
    ASSERT_EQ(gif, 0.0);
    const int32_t surface = FilledSurface(4, 4, [](int32_t, int32_t) { return kGifWhite; });
    // One frame (unquantised) before the call.
    ASSERT_EQ(CallGif(F_GifAddSurface, {gif, static_cast<double>(surface), 5, 0, 0, 0}), 0.0);
    // One array serves all three builtins: handle, surface or name, delay 5, then zeros for the
    // offsets and quantisation. The save calls are told of only the first two.
    std::vector<RValue> args(6);
    RValue_SetReal(&args[0], gif);
    RValue_SetReal(&args[1], surface);
    for (size_t k = 2; k < args.size(); ++k) RValue_SetReal(&args[k], k == 2 ? 5 : 0);
    // When the handle is the struct, the name has to be a plain string, so that only the handle's
    // code runs.
    if (c.builtin == F_GifSave && !c.name) RValue_SetString(&args[1], "gif_text_save.gif");
    args[c.name ? 1 : 0] = c.name ? StructWithToString(GifActingToString) : StructWithValueOf(GifActingValueOf);
    // Neither a buffer index nor the failure value -1, so an action that never ran fails the check
    // below.
    double saved = -2;
    if (c.thrown) {
      g_gifArgumentAction = raise;
    } else {
      // Saves from inside the name's toString, which closes the recording that the outer gif_save
      // is working on.
      g_gifArgumentAction = [&saved, gif] { saved = CallGif(F_GifSaveBuffer, {gif}); };
    }
    RValue result;
    RValue_SetReal(&result, 0);
    c.builtin(&result, nullptr, nullptr, c.builtin == F_GifAddSurface ? 6 : 2, args.data());
    // Cleared because the action may hold a reference to this pass's local variable.
    g_gifArgumentAction = nullptr;
    for (RValue& a : args) RValue_Free(&a);
    EXPECT_EQ(Exception_HandlerFound(), c.thrown);
    // The flag is read first and then reset, so the thrown state does not carry over into the
    // calls that follow.
    Exception_ResetState();
    EXPECT_EQ(result.val, -1.0);
    if (c.thrown) {
      // Still open, with only its first frame.
      std::unique_ptr<DecodedGif> d = Decode(static_cast<int32_t>(CallGif(F_GifSaveBuffer, {gif})));
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->file->ImageCount, 1);
    } else {
      EXPECT_GE(saved, 0.0);
      // The inner save freed the handle, so there is nothing left to save.
      EXPECT_EQ(CallGif(F_GifSaveBuffer, {gif}), -1.0);
    }
    GR_Surface_Free(surface, false);
    EXPECT_EQ(TakeRaised(), "");
  }
  Value_SetNameResolvers(nullptr, nullptr);
}

TEST(GifQuantiserTest, RefusesTooFewPixelsAndMapsReservedColours) {
  GifQuantiser q;
  std::vector<uint8_t> few(502 * 4, 0);
  EXPECT_FALSE(q.Run(few.data(), 502));
  // Black and white pixels are the reserved entries 0 and 1; the map's
  // nearest entry for each is exact.
  const int32_t n = 600;
  std::vector<uint8_t> bw(static_cast<size_t>(n) * 4);
  // Every third pixel is white, giving 200 white and 400 black. Only three bytes are set, so alpha
  // stays 0.
  for (int32_t i = 0; i < n; ++i) std::memset(bw.data() + i * 4, (i % 3) == 0 ? 255 : 0, 3);
  ASSERT_TRUE(q.Run(bw.data(), n));
  for (int32_t v : {0, 255}) {
    // Map turns a colour into a palette index and Entry gives that index's colour. With all three
    // channels equal, their order does not matter here.
    const auto& e = q.Entry(q.Map(v, v, v));
    EXPECT_EQ(e[0], v);
    EXPECT_EQ(e[1], v);
    EXPECT_EQ(e[2], v);
  }
  // The map is sorted by green.
  for (int32_t i = 1; i < GifQuantiser::kNetSize; ++i) EXPECT_LE(q.Entry(i - 1)[1], q.Entry(i)[1]);
}

}  // namespace
