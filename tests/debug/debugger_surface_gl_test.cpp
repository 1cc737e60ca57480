// The surface images command on llvmpipe (EGL, off-screen): a surface's
// pixels as the debugger receives them equal what the surface holds (read
// back the way surface_getpixel reads it), by surface id and by texture id;
// an unknown id gives the not-found form; the replies of 4096 x 4096 and
// 8192 x 8192 surfaces arrive whole (64 MiB + 36 and 256 MiB + 36 bytes).
#include <cstring>
#include <vector>

#include "core/run_flags.h"
#include "debug/debugger_fixture.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "net/packet_framing.h"
#include "pal/gpu_device.h"
#include "support/test_needs.h"

namespace debug_test {
namespace {

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
constexpr size_t kReplyHead = 36;  // header, count, ids, size fields

class SurfaceImageTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    Run_Headless = false;
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kW, kH);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kW, kH, 0);
    port_ = Start();
    ASSERT_TRUE(Attach(client_, port_));
  }
  void TearDown() override {
    Debug_ResetState();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    DebuggerTest::TearDown();
  }
  // A surface whose pixel words count up from `seed`.
  static int32_t PatternSurface(int32_t w, int32_t h, uint32_t seed, std::vector<uint32_t>* words) {
    const int32_t id = GR_Surface_Create(w, h, -1, 6);
    EXPECT_GE(id, 0);
    words->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < words->size(); ++i) (*words)[i] = seed + static_cast<uint32_t>(i) * 2654435761u;
    EXPECT_TRUE(GR_Surface_WritePixels(id, reinterpret_cast<const uint8_t*>(words->data())));
    return id;
  }
  // One request of surface images and its reply, waiting long enough for
  // the largest.
  std::vector<uint8_t> AskImages(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    Bytes b;
    b.S32(static_cast<int32_t>(entries.size()));
    for (const auto& [id, kind] : entries) b.U32(id).U32(kind);
    std::vector<uint8_t> reply;
    Drive(
        [&] {
          if (client_.Send(18, b.data)) reply = client_.Receive(120000);
        },
        150000);
    return reply;
  }
  // Checks one whole-surface reply of a single entry against the words.
  static void ExpectWhole(const std::vector<uint8_t>& reply, int32_t surface, int32_t w, int32_t h,
                          const std::vector<uint32_t>& words) {
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    ASSERT_EQ(reply.size(), kReplyHead + bytes);
    Reader r(std::vector<uint8_t>(reply.begin(), reply.begin() + kReplyHead));
    EXPECT_EQ(r.U32(), kDebuggerTag);
    EXPECT_EQ(r.U32(), kReplyHead + bytes) << "the size word";
    EXPECT_EQ(r.U32(), 18u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.S32(), GR_Surface_GetTexture(surface));
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(w));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(h));
    EXPECT_EQ(r.U32(), bytes);
    EXPECT_EQ(std::memcmp(reply.data() + kReplyHead, words.data(), bytes), 0) << "every pixel byte";
  }
  DebugClient client_;
  int port_ = 0;
};

TEST_F(SurfaceImageTest, PixelsBySurfaceAndTextureIdEqualTheSurface) {
  std::vector<uint32_t> words;
  const int32_t id = PatternSurface(16, 8, 0x10203040u, &words);
  const int32_t texture = GR_Surface_GetTexture(id);
  const std::vector<uint8_t> reply = AskImages({{static_cast<uint32_t>(id), 0},
                                               {static_cast<uint32_t>(texture), 1},
                                               {999, 0}});
  const size_t bytes = 16 * 8 * 4;
  ASSERT_EQ(reply.size(), 16 + 2 * (20 + bytes) + 4);
  Reader r(reply);
  r.U32();
  EXPECT_EQ(r.U32(), reply.size());
  r.U32();
  EXPECT_EQ(r.U32(), 3u);
  for (int32_t surface : {id, -1}) {
    EXPECT_EQ(r.S32(), texture);
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), 8u);
    ASSERT_EQ(r.U32(), bytes);
    std::vector<uint32_t> got(16 * 8);
    for (uint32_t& w : got) w = r.U32();
    EXPECT_EQ(got, words);
    // What surface_getpixel reads at a few points.
    Graphics::BackendTexture* backend = GR_Texture_GetBackend(texture);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 7}, std::pair{5, 3}}) {
      std::unique_ptr<uint8_t[]> pixel = Graphics::ReadSurfacePixels(backend, x, y, 1, 1);
      ASSERT_NE(pixel, nullptr);
      uint32_t word;
      std::memcpy(&word, pixel.get(), 4);
      EXPECT_EQ(got[static_cast<size_t>(y) * 16 + static_cast<size_t>(x)], word) << x << "," << y;
    }
  }
  EXPECT_EQ(r.S32(), -1) << "no such surface";
  EXPECT_EQ(r.Left(), 0u);
}

TEST_F(SurfaceImageTest, A4096SurfaceArrivesWhole) {
  std::vector<uint32_t> words;
  const int32_t id = PatternSurface(4096, 4096, 7, &words);
  ExpectWhole(AskImages({{static_cast<uint32_t>(id), 0}}), id, 4096, 4096, words);
}

TEST_F(SurfaceImageTest, An8192SurfaceArrivesWhole) {
  std::vector<uint32_t> words;
  const int32_t id = PatternSurface(8192, 8192, 11, &words);
  ExpectWhole(AskImages({{static_cast<uint32_t>(id), 0}}), id, 8192, 8192, words);
}

}  // namespace
}  // namespace debug_test
