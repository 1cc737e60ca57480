// Vertex buffers drawn by the OpenGL device on an off-screen context (Mesa's
// llvmpipe): vertex_submit through the batch and, frozen, from the static GPU
// buffer. Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics3d_fixture.h"
#include "pal/gpu_device.h"

namespace {

using gfx3d_test::Graphics3DTest;

// Each case builds a vertex buffer through the script built-ins, submits it over a black target
// and reads single pixels back from the application target. The fixture sets up a 16 by 16 target
// on an OpenGL device, and every shape covers its left half only, so one read inside and one
// outside show both the colour and the edge. Cases differ in primitive type, position format and
// whether the buffer is frozen before the submit.
constexpr int32_t kPixels = 16;

struct SubmitPixel {
  int r, g, b;
};

class GlVertexSubmitTest : public Graphics3DTest {
 protected:
  // The base SetUp installs a factory for recording devices, so the OpenGL factory has to replace
  // it after that call and before GR_D3D_Init creates the device.
  void SetUp() override {
    Graphics3DTest::SetUp();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kPixels, kPixels);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kPixels, kPixels, 0);
    Graphics::Flush();
    Graphics::SetRenderState(12, 0);  // blending off
    Graphics::SetRenderState(8, 0);   // no culling
  }

  // A failed read gives -1 in each channel, which matches no expected colour and sums to -3, so
  // the outside check fails on it too.
  static SubmitPixel PixelAt(int32_t x, int32_t y) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), x, y, 1, 1);
    if (px == nullptr) return {-1, -1, -1};
    return {px[0], px[1], px[2]};
  }
};

// The left half of the target (x 0..8) in the buffer's primitive type.
std::vector<std::pair<float, float>> LeftHalf(int32_t type) {
  // A strip needs four corners in zigzag order; the list spells out two triangles that share the
  // diagonal from (8, 0) to (0, 16).
  if (type == 5) return {{0, 0}, {8, 0}, {0, 16}, {8, 16}};
  return {{0, 0}, {8, 0}, {0, 16}, {8, 0}, {8, 16}, {0, 16}};
}

TEST_F(GlVertexSubmitTest, SubmittedBuffersColourTheirPrimitives) {
  struct Case {
    const char* what;
    bool position_3d;
    bool freeze;
    int32_t type;
    double colour;  // 0xBBGGRR
    SubmitPixel inside;
  };
  // Colours carry red in the lowest byte: 0x336699 is blue 0x33, green 0x66 and red 0x99, read
  // back as {0x99, 0x66, 0x33}.
  const Case cases[] = {
      {"list through the batch", false, false, 4, 0x0000FF, {255, 0, 0}},
      {"strip through the batch", false, false, 5, 0x00FF00, {0, 255, 0}},
      {"3d positions through the batch", true, false, 4, 0xFF0000, {0, 0, 255}},
      {"frozen list", false, true, 4, 0x336699, {0x99, 0x66, 0x33}},
      {"frozen strip", true, true, 5, 0xFFFFFF, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    Call("vertex_format_begin");
    Call(c.position_3d ? "vertex_format_add_position_3d" : "vertex_format_add_position");
    Call("vertex_format_add_colour");
    const RValue format = Call("vertex_format_end");
    const RValue vb = Call("vertex_create_buffer");
    Call("vertex_begin", {vb, format});
    for (const auto& [x, y] : LeftHalf(c.type)) {
      if (c.position_3d) {
        Call("vertex_position_3d", {vb, Real(x), Real(y), Real(0)});
      } else {
        Call("vertex_position", {vb, Real(x), Real(y)});
      }
      Call("vertex_colour", {vb, Real(c.colour), Real(1)});
    }
    Call("vertex_end", {vb});
    if (c.freeze) {
      ASSERT_EQ(CallReal("vertex_freeze", {vb}), 0) << c.what;
    }
    // Clearing before each submit keeps the previous case's pixels from passing for this one's.
    Graphics::Clear(0xFF000000, 1.0f, 0, 3);
    Call("vertex_submit", {vb, Real(c.type), Real(-1)});
    Graphics::Flush();
    EXPECT_EQ(TakeRaised(), "") << c.what;
    // Column 3 lies inside the half and column 12 outside it. In the list form, rows 1 and 8 fall
    // in the first triangle and row 14 in the second, so a lost triangle shows.
    for (const int32_t y : {1, 8, 14}) {
      const SubmitPixel in = PixelAt(3, y);
      EXPECT_EQ(in.r, c.inside.r) << c.what << " y " << y;
      EXPECT_EQ(in.g, c.inside.g) << c.what << " y " << y;
      EXPECT_EQ(in.b, c.inside.b) << c.what << " y " << y;
      const SubmitPixel out = PixelAt(12, y);
      EXPECT_EQ(out.r + out.g + out.b, 0) << c.what << " y " << y;
    }
    Call("vertex_delete_buffer", {vb});
  }
}

}  // namespace
