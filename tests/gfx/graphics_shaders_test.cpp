// Game shader blobs built by hand: parsing and its bounds, name lookups,
// uniform packing, language-type matrices, build errors and layout caches.
#include <cstring>

#include "core/thread.h"
#include "gfx/graphics.h"
#include "recording_fixture.h"
#include "value/value_hooks.h"

namespace gfx_test {
namespace {

// Writes a stage blob in the reflection layout the loader reads.
class BlobWriter {
 public:
  // After the name, these seven numbers fill the 32-byte table record in declaration order, so
  // reordering them also breaks the brace-initialised uniforms in the tests.
  struct Uniform { std::string name; uint32_t buffer, offset, size, class_code, columns, rows, elements; };
  std::vector<std::pair<std::string, uint32_t>> buffers;  // name, size (slot = index)
  std::vector<Uniform> uniforms;
  std::vector<std::pair<std::string, uint32_t>> samplers;  // name, register
  std::vector<std::string> inputs;
  std::string code = "void main() {}";

  // Lays the blob out as a 52-byte header, the fixed-size tables, the zero-terminated names, then
  // the code. The tables are reserved before any name is appended, so their offsets are settled
  // while the names are still being placed. The header is written last, once every offset is
  // known.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out(52, 0);
    // Works from an offset and not a pointer, because each appended name may move the vector's
    // storage.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    auto table = [&](size_t count, size_t entry) {
      const size_t at = out.size();
      out.resize(at + count * entry, 0);
      return at;
    };
    const size_t b = table(buffers.size(), 20), u = table(uniforms.size(), 32), s = table(samplers.size(), 12),
                 in = table(inputs.size(), 20);
    auto name = [&](const std::string& text) {
      const size_t at = out.size();
      out.insert(out.end(), text.begin(), text.end());
      out.push_back(0);
      return static_cast<uint32_t>(at);
    };
    for (size_t i = 0; i < buffers.size(); ++i) {
      // The name is appended first and its offset kept; the record is then filled in through fresh
      // indexing into the grown vector.
      const uint32_t n = name(buffers[i].first);
      put(b + 20 * i, n);
      put(b + 20 * i + 4, static_cast<uint32_t>(i));
      put(b + 20 * i + 16, buffers[i].second);
    }
    for (size_t i = 0; i < uniforms.size(); ++i) {
      const Uniform& x = uniforms[i];
      const uint32_t n = name(x.name);
      const uint32_t f[8] = {n, x.buffer, x.offset, x.size, x.class_code, x.columns, x.rows, x.elements};
      std::memcpy(&out[u + 32 * i], f, 32);
    }
    for (size_t i = 0; i < samplers.size(); ++i) {
      const uint32_t n = name(samplers[i].first);
      put(s + 12 * i, n);
      put(s + 12 * i + 4, samplers[i].second);
    }
    for (size_t i = 0; i < inputs.size(); ++i) put(in + 20 * i, name(inputs[i]));
    // The code has no terminator. Its length comes from header word 6 and its start from word 12.
    const size_t c = out.size();
    out.insert(out.end(), code.begin(), code.end());
    // Word i sits at byte 4 * i, which is how the corruption test finds its targets: 4 is the
    // buffer count, 24 the code size, 32 the uniform table and 48 the code offset.
    const uint32_t header[13] = {0, static_cast<uint32_t>(buffers.size()), static_cast<uint32_t>(uniforms.size()),
                                 static_cast<uint32_t>(samplers.size()), 0, static_cast<uint32_t>(inputs.size()),
                                 static_cast<uint32_t>(code.size()), static_cast<uint32_t>(b), static_cast<uint32_t>(u),
                                 static_cast<uint32_t>(s), 0, static_cast<uint32_t>(in), static_cast<uint32_t>(c)};
    std::memcpy(out.data(), header, sizeof header);
    return out;
  }
};

// A function-local static, since RecordError is installed as a plain function pointer and can
// carry no state of its own. It outlives each test, so SetUp empties it.
std::vector<std::string>& RaisedErrors() {
  static std::vector<std::string> errors;
  return errors;
}
void RecordError(const char* message) { RaisedErrors().push_back(message); }

class ShaderTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Thread_InitMainThread();
    // Starts from the hooks in force and replaces one entry, so the others stay as they were.
    ValueHooks hooks = Value_Hooks();
    hooks.report_runtime_error = RecordError;
    Value_InstallHooks(&hooks);
    RaisedErrors().clear();
    Start();
    BlobWriter vs;
    // The uniforms fill this buffer right to its end: colours takes bytes 192 to 255. The 60 bytes
    // of points are three 16-byte registers and a last element of 12 bytes without padding.
    vs.buffers = {{"Globals", 256}};
    vs.uniforms = {{"_time", 0, 0, 4, 0, 1, 1, 0},
                   {"points", 0, 16, 60, 1, 3, 1, 4},    // float3[4]
                   {"gm_Matrices", 0, 128, 64, 5, 4, 4, 0},  // float4x4, class 5
                   {"colours", 0, 192, 64, 1, 4, 1, 4}};  // float4[4]
    vs.inputs = {"POSITION", "color", "TEXCOORD"};
    BlobWriter ps;
    ps.buffers = {{"PixelGlobals", 16}};
    ps.uniforms = {{"tint", 0, 0, 16, 1, 4, 1, 0}};
    // The registers differ from the table positions, so a lookup that returned the index (0 for
    // the first sampler) would not pass for the register (3).
    ps.samplers = {{"sampler__tex", 3}, {"kz_BaseTexture", 1}};
    shader_.vertex_blob = vs.Build();
    shader_.pixel_blob = ps.Build();
    ASSERT_TRUE(Graphics::BuildShader(&shader_));
    Shader_Apply(&shader_);
  }
  void TearDown() override {
    // The shader is taken off while the device fixture still stands, before the base class tears
    // it down.
    Shader_Apply(nullptr);
    RecordingTest::TearDown();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
  }
  Graphics::CompiledShader& Compiled() { return *Graphics::GetCompiledShader(shader_.native_index); }
  // Points into the CPU copy of the uniform's buffer. Both indexes run over the two stages
  // together: tint is uniform 4 in buffer 1.
  const uint8_t* Bytes(int32_t uniform) {
    const auto& u = Compiled().uniforms[uniform];
    return Compiled().buffers[u.buffer].cpu.data() + u.offset;
  }
  Shader shader_;
};

TEST_F(ShaderTest, NamesAreFoundWithAndWithoutTheirPrefixes) {
  EXPECT_EQ(Graphics::GetShaderUniform(&shader_, "time"), 0);
  EXPECT_EQ(Graphics::GetShaderUniform(&shader_, "_time"), 0);
  EXPECT_EQ(Graphics::GetShaderUniform(&shader_, "points"), 1);
  EXPECT_EQ(Graphics::GetShaderUniform(&shader_, "tint"), 4);  // pixel uniforms follow the vertex ones
  EXPECT_EQ(Graphics::GetShaderUniform(&shader_, "nothing"), -1);
  EXPECT_EQ(Graphics::GetShaderSampler(&shader_, "tex"), 3);
  EXPECT_EQ(Graphics::GetShaderSampler(&shader_, "sampler__tex"), 3);
  EXPECT_EQ(shader_.base_texture_stage, 1);
  // The pixel blob calls this buffer 0; it becomes 1 because the vertex stage's single buffer
  // comes first in the merged list.
  EXPECT_EQ(Compiled().uniforms[4].buffer, 1);
  ASSERT_EQ(Compiled().inputs.size(), 3u);
  EXPECT_EQ(Compiled().inputs[1].semantic, 2);  // case does not matter
}

struct PackCase {
  size_t bytes;
  std::vector<size_t> filled;  // byte offsets that hold 12-byte elements
  bool too_little, too_much;
};

// Data arrives tightly packed and is spread out to one element per 16 bytes. With 48 bytes,
// element 1 is floats 3 to 5 of the source and lands at offset 16. Three whole elements (36 bytes)
// raise no message, while 8 bytes are less than one element.
TEST_F(ShaderTest, SmallArrayElementsEachStartARegister) {
  const PackCase cases[] = {
      {48, {0, 16, 32, 48}, false, false},
      {36, {0, 16, 32}, false, false},
      {8, {}, true, false},
      {64, {}, false, true},
  };
  for (const PackCase& c : cases) {
    // Zeroed for each case, so neither the padding check nor the element check can see what the
    // case before left.
    std::fill(Compiled().buffers[0].cpu.begin(), Compiled().buffers[0].cpu.end(), 0);
    ClearConsole();
    std::vector<float> data(c.bytes / 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i + 1);
    // The call succeeds even for the sizes that draw a console message.
    ASSERT_TRUE(Graphics::SetShaderUniformData(&Compiled(), 1, data.data(), c.bytes));
    const uint8_t* b = Bytes(1);
    for (size_t e = 0; e < c.filled.size(); ++e) {
      float got[3];
      std::memcpy(got, b + c.filled[e], 12);
      EXPECT_EQ(got[0], data[3 * e]) << c.bytes << " element " << e;
      EXPECT_EQ(got[2], data[3 * e + 2]) << c.bytes << " element " << e;
      float pad;
      std::memcpy(&pad, b + c.filled[e] + 12, 4);
      // The last element ends at 48 + 12 = 60, the uniform's size, so the four bytes after it
      // belong to no padding and are not checked.
      if (c.filled[e] + 16 <= 60) {
        EXPECT_EQ(pad, 0.0f) << c.bytes << " element " << e;
      }
    }
    EXPECT_EQ(Console().find("Trying to set too little data for shader uniform points...\n") != std::string::npos,
              c.too_little) << c.bytes;
    EXPECT_EQ(Console().find("Trying to set too much data for shader uniform points...\n") != std::string::npos,
              c.too_much) << c.bytes;
  }
}

TEST_F(ShaderTest, MatricesOfLanguageTypeOneAreTransposed) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
  // The call below names no shader, so it uses the one SetUp applied. With m[i] = i, a transposed
  // copy has m[4] = 4 at position 1, and a straight one has 1 there.
  for (int type : {1, 0}) {
    shader_.language_type = type;
    ASSERT_TRUE(Graphics::SetShaderUniformMatrices(2, 1, m));
    float got[16];
    std::memcpy(got, Bytes(2), 64);
    EXPECT_EQ(got[1], type == 1 ? 4.0f : 1.0f) << type;
    EXPECT_EQ(got[4], type == 1 ? 1.0f : 4.0f) << type;
  }
}

TEST_F(ShaderTest, AnArrayAboveItsCapacityRaisesAndStoresWhatFits) {
  float data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<float>(i + 1);
  // 20 floats are 80 bytes against a capacity of 64. The uniform starts at 192 of 256, so storing
  // them all would run 16 bytes past the buffer. The call still returns true after raising the
  // error.
  EXPECT_TRUE(Graphics::SetShaderUniformFArray(3, 20, data));
  ASSERT_EQ(RaisedErrors().size(), 1u);
  EXPECT_NE(RaisedErrors()[0].find("shader_set_uniform_f_array: Array too large for shader"), std::string::npos);
  float got[17];
  std::memcpy(got, Bytes(3), 64);
  EXPECT_EQ(got[15], 16.0f);
  // The uniform after it in the buffer is untouched (only 64 bytes stored).
  EXPECT_EQ(Compiled().buffers[0].cpu.size(), 256u);
  // -1 is what a failed name lookup gives, so setting through it is refused, as is an index past
  // the list.
  EXPECT_FALSE(Graphics::SetShaderUniformF(-1, 1, data));
  EXPECT_FALSE(Graphics::SetShaderUniformF(99, 1, data));
}

TEST_F(ShaderTest, ASlotHoldingTextIsTheBuildError) {
  Shader text_only;
  const std::string message = "ERROR: 0:1: syntax error";
  text_only.vertex_blob.assign(message.begin(), message.end());
  EXPECT_FALSE(Graphics::BuildShader(&text_only));
  EXPECT_EQ(text_only.error_text, message);
  EXPECT_EQ(text_only.error_stage, 0);
  EXPECT_EQ(text_only.native_index, -1);

  // Both blobs are well formed here, so the failure comes from the device and is reported for
  // stage 1, the pixel stage.
  Shader refused;
  refused.vertex_blob = shader_.vertex_blob;
  refused.pixel_blob = shader_.pixel_blob;
  Gpu().fail_pixel_shaders = true;
  EXPECT_FALSE(Graphics::BuildShader(&refused));
  // The device's reason follows the headline on its own line.
  EXPECT_EQ(refused.error_text, "Pixel shader not compatible with this device\nshader refused");
  EXPECT_EQ(refused.error_stage, 1);
  Gpu().fail_pixel_shaders = false;
}

TEST_F(ShaderTest, BlobsWhoseTablesLeaveTheBlockAreRefused) {
  Graphics::ShaderBlob blob;
  std::vector<uint8_t> good = shader_.vertex_blob;
  ASSERT_TRUE(Graphics::ReadShaderBlob(good.data(), good.size(), &blob));
  struct Corruption { size_t at; uint32_t value; };
  // Each value is written over one header word of a fresh copy, so every refusal has a single
  // cause. For example, 1,000 buffers would need 20,000 bytes of records.
  const Corruption cases[] = {
      {4, 1000},          // buffer count runs past the end
      {24, 0x7FFFFFFF},   // bytecode size
      {48, 0xFFFFFFF0},   // bytecode offset
      {32, static_cast<uint32_t>(good.size() - 4)},  // uniform table at the very end
  };
  for (const Corruption& c : cases) {
    std::vector<uint8_t> bad = good;
    std::memcpy(&bad[c.at], &c.value, 4);
    EXPECT_FALSE(Graphics::ReadShaderBlob(bad.data(), bad.size(), &blob)) << c.at;
  }
  // Shorter than the header.
  EXPECT_FALSE(Graphics::ReadShaderBlob(good.data(), 40, &blob));
}

// Entries may share a name (a texture and its sampler), but names taking
// more than four times the blob are refused: a thousand uniforms naming one
// text of 2,000 bytes copied it a thousand times, the copies growing with
// the square of the blob's size.
TEST_F(ShaderTest, BlobNamesSharedPastFourTimesTheBlobAreRefused) {
  // With 4 uniforms the blob is 52 + 128 + 2,001 + 3 + 14 = 2,198 bytes and the names take 8,000,
  // under the limit of 8,792. With 1,000 it is 35,066 bytes, while the names would take 2,000,000.
  struct Case {
    int32_t uniforms;
    bool reads;
  };
  for (const Case c : {Case{2, true}, Case{4, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.uniforms);
    BlobWriter w;
    w.uniforms.push_back({std::string(2000, 'n'), 0, 0, 4, 0, 1, 1, 0});
    for (int32_t i = 1; i < c.uniforms; ++i) w.uniforms.push_back({"", 0, 0, 4, 0, 1, 1, 0});
    std::vector<uint8_t> bytes = w.Build();
    // Header byte 32 holds the uniform table's offset, and a record's first word is its name
    // offset. Copying the first record's word into the others makes them all share one text.
    uint32_t table = 0;
    uint32_t first = 0;
    std::memcpy(&table, &bytes[32], 4);
    std::memcpy(&first, &bytes[table], 4);
    for (int32_t i = 1; i < c.uniforms; ++i) std::memcpy(&bytes[table + 32 * static_cast<size_t>(i)], &first, 4);
    Graphics::ShaderBlob blob;
    EXPECT_EQ(Graphics::ReadShaderBlob(bytes.data(), bytes.size(), &blob), c.reads);
    if (!c.reads) continue;
    ASSERT_EQ(blob.uniforms.size(), static_cast<size_t>(c.uniforms));
    EXPECT_EQ(blob.uniforms.back().name, std::string(2000, 'n'));
  }
}

TEST_F(ShaderTest, LayoutsAreCachedPerFormat) {
  // Drops earlier records so that draws 0 to 2 are the ones made below.
  Gpu().ClearRecords();
  for (uint32_t format : {24u, 36u, 24u}) {
    Graphics::AllocVerts(4, nullptr, format, 3);
    // Flushing after each format gives three separate draws; the third must reuse the first one's
    // layout.
    Graphics::Flush();
  }
  ASSERT_EQ(Gpu().Draws().size(), 3u);
  EXPECT_EQ(Compiled().layouts.entries.size(), 2u);
  EXPECT_EQ(Gpu().Draws()[0].layout.id, Gpu().Draws()[2].layout.id);
  EXPECT_NE(Gpu().Draws()[0].layout.id, Gpu().Draws()[1].layout.id);
  EXPECT_EQ(Gpu().Draws()[0].vertex_shader.id, Compiled().vertex_shader.id);
}

TEST_F(ShaderTest, UniformValuesSurviveADeviceLoss) {
  const float t[1] = {2.5f};
  ASSERT_TRUE(Graphics::SetShaderUniformF(0, 1, t));
  Graphics::RecreateDevice();
  ASSERT_EQ(devices_.size(), 2u);
  EXPECT_TRUE(Compiled().vertex_shader);
  // The new device's buffer has not received the values, so the CPU copy must be marked for
  // sending again.
  EXPECT_TRUE(Compiled().buffers[0].dirty);
  float got;
  std::memcpy(&got, Bytes(0), 4);
  EXPECT_EQ(got, 2.5f);
}

}  // namespace
}  // namespace gfx_test
