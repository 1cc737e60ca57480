// Compiled shader containers translated to GLSL: the register mapping of
// each sample program, the device compiling what comes out (skipped
// without a GL 4.5 context) and the reasons given for broken containers.
#include "pal/shader_translate.h"
#include "support/test_needs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gamekit/dxbc_writer.h"
#include "pal/gpu_device.h"

namespace pal {
namespace {

using gamekit::DxbcContainer;
using gamekit::DxbcProgram;

// One sample program with its stage and the GLSL pieces its translation must contain. The pieces
// tie the shader's registers to the locations and bindings the device uses.
struct SampleCase {
  const char* what;
  DxbcProgram (*program)();
  GpuShaderStage stage;
  std::vector<const char*> expected;  // pieces of the GLSL
};

std::vector<SampleCase> Samples() {
  return {
      {"vertex", gamekit::DxbcSampleVertex, GpuShaderStage::kVertex,
       // POSITION, COLOR and TEXCOORD0 at the device's attribute locations;
       // outputs by register; cb0 at the vertex stage's first binding.
       {"layout(location = 0) in vec4", "layout(location = 1) in vec4", "layout(location = 3) in vec2",
        "layout(location = 1) out vec4", "layout(location = 2) out vec2", "layout(binding = 0, std140) uniform",
        "out gl_PerVertex", "gl_Position"}},
      {"textured pixel", gamekit::DxbcSampleTexturedPixel, GpuShaderStage::kPixel,
       {"layout(binding = 0) uniform sampler2D", "layout(location = 1) in vec4", "layout(location = 2) in vec2",
        "layout(location = 0) out vec4"}},
      {"constant pixel", gamekit::DxbcSampleConstantPixel, GpuShaderStage::kPixel,
       {"layout(binding = 4, std140) uniform", "layout(location = 0) out vec4"}},
  };
}

TEST(ShaderTranslateTest, EachSampleBecomesGlslWithTheDeviceBindings) {
  for (const SampleCase& c : Samples()) {
    const std::vector<uint8_t> bytes = DxbcContainer(c.program());
    // The container must be recognised before its translation is tried; a failure of either ends
    // the test at that sample.
    ASSERT_TRUE(IsDxbcContainer(bytes.data(), bytes.size())) << c.what;
    std::string glsl, error;
    ASSERT_TRUE(TranslateDxbc(c.stage, bytes.data(), bytes.size(), &glsl, &error)) << c.what << ": " << error;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check is still needed, because "#version 450 es" begins with the same text.
    EXPECT_EQ(glsl.rfind("#version 450", 0), 0u) << c.what << "\n" << glsl;
    EXPECT_EQ(glsl.find("#version 450 es"), std::string::npos) << c.what;
    for (const char* piece : c.expected) EXPECT_NE(glsl.find(piece), std::string::npos) << c.what << ": " << piece << "\n" << glsl;
  }
}

TEST(ShaderTranslateTest, TheDeviceCompilesEachTranslation) {
  std::unique_ptr<GpuDevice> gpu = GpuDevice_CreateGl(nullptr);
  if (gpu == nullptr) ENGINE_NEEDS() << "no OpenGL 4.5 context";
  for (const SampleCase& c : Samples()) {
    const std::vector<uint8_t> bytes = DxbcContainer(c.program());
    std::string error;
    const GpuShader shader = gpu->CreateShader(c.stage, bytes.data(), bytes.size(), &error);
    EXPECT_TRUE(shader) << c.what << ": " << error;
    // Shaders belong to the device that made them and are given back after each sample.
    gpu->DestroyShader(shader);
  }
  // A container that cannot be translated fails the creation with the reason.
  std::vector<uint8_t> bad = DxbcContainer(gamekit::DxbcSampleVertex());
  // Changes the last byte without making the checksum again, so the sum stored in the header no
  // longer fits.
  bad.back() ^= 0xFF;
  std::string error;
  EXPECT_FALSE(gpu->CreateShader(GpuShaderStage::kVertex, bad.data(), bad.size(), &error));
  EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

// A container rewritten after its checksum was made: the checksum is made again.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes) {
  uint32_t sum[4];
  // The sum covers everything from byte 20 on and is stored in bytes 4 to 19, so it does not cover
  // itself. The vector is taken by value, leaving the caller's copy unchanged.
  gamekit::DxbcChecksum(bytes.data() + 20, bytes.size() - 20, sum);
  std::memcpy(bytes.data() + 4, sum, 16);
  return bytes;
}

// Overwrites four bytes at any alignment, in the machine's byte order. There is no bounds check,
// so at + 4 must not exceed the size.
void SetWord(std::vector<uint8_t>* bytes, size_t at, uint32_t v) { std::memcpy(bytes->data() + at, &v, 4); }

TEST(ShaderTranslateTest, BrokenContainersFailWithTheirReason) {
  const std::vector<uint8_t> good = DxbcContainer(gamekit::DxbcSampleVertex());
  // Chunk offsets: ISGN, OSGN, SHDR in this order (see DxbcContainer).
  uint32_t isgn = 0;
  // The chunk count is at byte 28 and the table of offsets starts at 32, so this reads where the
  // first chunk begins.
  std::memcpy(&isgn, good.data() + 32, 4);
  struct BrokenCase {
    const char* what;
    std::vector<uint8_t> bytes;
    GpuShaderStage stage;
    const char* reason;
  };
  std::vector<BrokenCase> cases;
  cases.push_back({"not a container", {'v', 'o', 'i', 'd', 0, 0, 0, 0}, GpuShaderStage::kVertex, "not a compiled shader"});
  // The header still gives the full size, which is now 8 bytes more than there are.
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 8), GpuShaderStage::kVertex, "size runs past"});
  std::vector<uint8_t> far_chunk = good;
  // Byte 36 is the second chunk's offset. The value is so near the 32-bit limit that adding 16
  // would wrap to 0, so a careless bounds sum would let it through.
  SetWord(&far_chunk, 36, 0xFFFFFFF0u);
  cases.push_back({"chunk offset outside", far_chunk, GpuShaderStage::kVertex, "chunk runs past"});
  std::vector<uint8_t> huge_count = good;
  // At 4 bytes an entry, 0x40000000 entries take 2^32 bytes, which is 0 in 32 bits. This case and
  // the two before it are not resealed, so their reasons show that the bounds are checked ahead of
  // the checksum.
  SetWord(&huge_count, 28, 0x40000000u);
  cases.push_back({"chunk count too large", huge_count, GpuShaderStage::kVertex, "chunk table runs past"});
  std::vector<uint8_t> flipped = good;
  // A byte near the end leaves the header and chunk table intact, so the checksum is what gives
  // the change away.
  flipped[flipped.size() - 6] ^= 0x10;
  cases.push_back({"changed after sealing", flipped, GpuShaderStage::kVertex, "checksum"});
  cases.push_back({"pixel program for the vertex stage", DxbcContainer(gamekit::DxbcSampleConstantPixel()),
                   GpuShaderStage::kVertex, "not a vertex shader"});
  cases.push_back({"vertex program for the pixel stage", good, GpuShaderStage::kPixel, "not a pixel shader"});
  std::vector<uint8_t> signature_name = good;
  // The first 8 skips the chunk's tag and size, the second the signature's own header.
  SetWord(&signature_name, isgn + 8 + 8, 0xFFFFu);  // the first element's name offset
  // Without a new checksum this would fail for that reason and never reach the name check.
  cases.push_back({"signature name outside", Resealed(signature_name), GpuShaderStage::kVertex, "name runs past"});
  DxbcProgram packed = gamekit::DxbcSampleVertex();
  // Changed before the container is written, so the checksum fits and the clash itself is
  // reported.
  packed.inputs[2].reg = 1;  // TEXCOORD in COLOR's register
  cases.push_back({"two inputs in one register", DxbcContainer(packed), GpuShaderStage::kVertex, "share one register"});
  for (const BrokenCase& c : cases) {
    // Starts with text in it to show that a failed translation empties the output.
    std::string glsl = "left over", error;
    EXPECT_FALSE(TranslateDxbc(c.stage, c.bytes.data(), c.bytes.size(), &glsl, &error)) << c.what;
    EXPECT_TRUE(glsl.empty()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace pal
