// The shader table on the recording device: the SHDR entry forms, build
// outcomes, name lookups, selection and application with the built-in
// uniforms, and the shader_* built-ins' argument rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/thread.h"
#include "value/builtin_registrars.h"
#include "gamekit/chunk_shaders.h"
#include "gamekit/data_writer.h"
#include "gfx/graphics.h"
#include "gfx/lighting_uniforms.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "io/buffer_table.h"
#include "recording_fixture.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "value/buffer.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"
#include "value/value_fixture.h"
#include "vm/code_load_state.h"
#include "world/event_current.h"

namespace gfx_test {
namespace {

// A stage blob of the back end's format: one constant buffer holding the
// uniforms given (name, byte offset, size, columns, rows, elements) and
// four bytes of code.
struct TableBlobUniform {
  // Copied with its terminating zero into the name area after the records, so the pointer only has
  // to live until TableBlob returns.
  const char* name;
  // Offset and size are in bytes within the constant buffer. BlobShader gives 0 elements for a
  // uniform that is not an array.
  uint32_t offset, size, columns, rows, elements;
};
// The fixed part is a 52-byte header, a 20-byte buffer record and 32 bytes per uniform; names and
// then the code are appended behind it. With two uniforms the records end at 52 + 20 + 64 = 136,
// which is where the first name starts. The header is filled in last because the code's offset is
// not known earlier.
std::vector<uint8_t> TableBlob(const std::vector<TableBlobUniform>& uniforms) {
  std::vector<uint8_t> out(52 + 20 + 32 * uniforms.size(), 0);
  // Takes an index rather than a pointer, because appending a name can reallocate the vector. The
  // address is formed inside the call, after its name argument has been appended.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  // Returns the offset the text starts at, read before the insert; the + 1 appends the terminating
  // zero too.
  auto name = [&](const char* text) {
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), text, text + std::strlen(text) + 1);
    return at;
  };
  put(52, name("Globals"));
  put(52 + 16, 1024);
  for (size_t i = 0; i < uniforms.size(); ++i) {
    const TableBlobUniform& u = uniforms[i];
    // The name is appended while this array is being initialised, so the address into the output
    // on the next line is taken from the vector after it has grown.
    const uint32_t f[8] = {name(u.name), 0, u.offset, u.size, 1, u.columns, u.rows, u.elements};
    std::memcpy(&out[72 + 32 * i], f, 32);
  }
  const uint32_t code = static_cast<uint32_t>(out.size());
  out.insert(out.end(), {1, 2, 3, 4});
  // Words 1 and 2 count the buffers and uniforms, word 6 is the code's size, words 7 and 8 are the
  // offsets of the buffer and uniform records, and word 12 is the code's offset. The 52 and 72
  // must agree with the sizes used to lay out the vector above.
  const uint32_t header[13] = {0, 1, static_cast<uint32_t>(uniforms.size()), 0, 0, 0, 4, 52, 72, 0, 0, 0, code};
  std::memcpy(out.data(), header, sizeof header);
  return out;
}

// Filled by the report_runtime_error hook that SetUp installs. It keeps growing until cleared, so
// a test that compares the whole list first clears what earlier calls reported.
std::vector<std::string> g_table_errors;

// Light 1 has a colour but is given no enable factor, while light 2 has both, so the upload test
// can tell them apart. The direction entry is float 7 * 4 + 3 = 31, the last of 32, which lies
// past the 16 floats BlobShader declares for that uniform.
LightingUniformSource TestLights() {
  LightingUniformSource s;
  s.ambient_colour = 0x000080;  // a plain colour: no top byte
  s.colour[1][0] = 0.5f;
  s.colour[2][0] = 0.75f;
  s.enable_factor[2] = 1.0f;
  s.direction[7][3] = 1.0f;
  s.lighting = true;
  return s;
}

// Joins the recording device to the value system so that the built-ins can be called by name and
// their error messages collected. LoadShaders brings shaders in through a real data file, Call
// runs a built-in, and UniformFloats reads back what was uploaded.
class ShaderTableTest : public RecordingTest {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    RecordingTest::SetUp();
    Thread_InitMainThread();
    // Starts from the current hooks and replaces one of them, so the others stay as they were.
    ValueHooks hooks = Value_Hooks();
    hooks.report_runtime_error = [](const char* text) { g_table_errors.emplace_back(text); };
    Value_InstallHooks(&hooks);
    g_table_errors.clear();
    // The built-in table can already hold these functions from an earlier test in the same
    // process; looking one up first avoids registering them twice.
    if (BuiltinFunction_Find("shader_set") < 0) Shader_InitFunctions();
    Start();
  }
  // Shaders and buffers are freed while the device and the value hooks are still there, and the
  // load state is reset because its base points into file_, which goes away with the fixture.
  void TearDown() override {
    LightingUniforms_Install(nullptr);
    Shader_FreeAll();
    Buffer_FreeAll();
    CodeLoad_Reset();
    RecordingTest::TearDown();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    value_test::ResetValueSubsystem();
  }

  // Writes the shaders into a data file held by the test and reads its
  // SHDR chunk; the entry offsets are kept.
  void LoadShaders(const std::vector<gamekit::ShaderDesc>& shaders) {
    gamekit::DataWriter w;
    gamekit::WriteShdr(w, shaders);
    w.WriteStringPool();
    // Kept in a member because the load state set below points into these bytes; a local vector
    // would leave it dangling when this helper returns.
    file_ = w.Finish();
    CodeLoad_State().base = file_.data();
    CodeLoad_State().size = file_.size();
    const gamekit::ChunkSpan* chunk = gamekit::FindChunk(w.Chunks(), "SHDR");
    // A fatal failure here leaves this helper but not the test that called it; the same holds for
    // the SHDR_Load check at the end.
    ASSERT_NE(chunk, nullptr);
    entries_.clear();
    // The chunk's first word is skipped, then there is one 4-byte file offset per shader: entry 2
    // is read at data_offset + 4 + 8. An empty slot shows up as offset 0.
    for (size_t i = 0; i < shaders.size(); ++i) entries_.push_back(gamekit::GetU32(file_, chunk->data_offset + 4 + 4 * i));
    ASSERT_TRUE(SHDR_Load(chunk->data_offset, chunk->size));
  }

  // The result is preset to -99, so a call that ends with undefined has visibly replaced it.
  // Strings and arrays passed in remain the caller's to free.
  static RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue result;
    RValue_SetReal(&result, -99);
    BuiltinFunction_Call(BuiltinFunction_Find(name), &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    return result;
  }
  // The caller frees the string with RValue_Free once the call is done.
  static RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
  // An array holding 1 to n, so element 15 is 16. Reals(0) is an array with no elements, which the
  // setters refuse differently from a value that is not an array.
  static RValue Reals(size_t n) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (size_t i = 0; i < n; ++i) {
      RValue e = Real(static_cast<double>(i + 1));
      Array_Push(a, &e);
    }
    return v;
  }
  // The bytes of a uniform of shader 0 (built from a blob).
  static const float* UniformFloats(const char* name) {
    Shader* shader = Shader_Get(0);
    // The path to the bytes is shader, compiled program, uniform handle, the buffer that uniform
    // lives in, and finally its byte offset there.
    Graphics::CompiledShader* cs = Graphics::GetCompiledShader(shader->native_index);
    const int32_t handle = Graphics::GetShaderUniform(shader, name);
    if (cs == nullptr || handle < 0) return nullptr;
    const auto& u = cs->uniforms[static_cast<size_t>(handle)];
    // This points at the live CPU copy, not at a snapshot: tests fetch it once and read it again
    // after further setters to see the new values.
    return reinterpret_cast<const float*>(cs->buffers[static_cast<size_t>(u.buffer)].cpu.data() + u.offset);
  }
  // Puts two zeroed vertices of 16 bytes, 32 bytes together, into the pending batch. Whether the
  // vertex count is still 2 afterwards tells whether a call drew the batch.
  static void TwoVerts() {
    const uint32_t zeros[8] = {};
    std::memcpy(Graphics::AllocVerts(2, nullptr, 16, 2), zeros, sizeof zeros);
  }

  // Backs CodeLoad_State().base from LoadShaders until TearDown resets it.
  std::vector<uint8_t> file_;
  // File offsets in the order the shaders were passed in, empty slots included, so an index here
  // can differ from the shader's id.
  std::vector<uint32_t> entries_;
};

// The uniforms lie one behind the other: five matrices take 5 * 64 = 320 bytes, the ambient colour
// ends at 336, the eight colours at 464 and the directions at 528. The flag ends at 532 and u_vec
// starts on the next multiple of 16, 544. Selecting this shader reports one error for the short
// directions uniform, so tests clear the error list after shader_set.
gamekit::ShaderDesc BlobShader(const char* name) {
  gamekit::ShaderDesc s;
  s.name = name;
  s.vertex_data = TableBlob({{"kz_Matrices", 0, 320, 4, 4, 5},
                             {"kz_AmbientColour", 320, 16, 4, 1, 0},
                             {"kz_Lights_Colour", 336, 128, 4, 1, 8},
                             {"kz_Lights_Direction", 464, 64, 4, 1, 4},  // half the table
                             {"kz_LightingEnabled", 528, 4, 1, 1, 0},
                             {"u_vec", 544, 16, 4, 1, 0},
                             {"u_mats", 560, 128, 4, 4, 2}});
  // The pixel stage declares no uniforms, so whatever a lookup finds comes from the vertex stage.
  s.pixel_data = TableBlob({});
  return s;
}

// Four entries are written in one chunk: an empty slot, one without a version word, one of version
// 1 with blocks, and one of version 2 with further data. What an entry leaves out must read back
// as a null pointer.
TEST_F(ShaderTableTest, EveryEntryFormIsRead) {
  gamekit::ShaderDesc plain = BlobShader("plain");
  plain.type = 0x12345;
  // The second name is empty and still counts: the attribute count is 2 and its pointer is null.
  plain.attributes = {"in_Position", ""};
  plain.source_texts[2] = "glsl vertex";
  gamekit::ShaderDesc v1 = BlobShader("v1");
  v1.version = 1;
  v1.blocks[0] = {1, 2, 3};
  v1.blocks[3] = {9, 9, 9, 9, 9};
  gamekit::ShaderDesc v2 = BlobShader("v2");
  v2.version = 2;
  v2.further[1] = {7, 7, 7, 7};
  gamekit::ShaderDesc empty;
  empty.empty_slot = true;
  // The empty slot goes first so that file position and id differ: "plain" is entry 1 in the file
  // but shader 0 in the table.
  LoadShaders({empty, plain, v1, v2});

  ASSERT_EQ(Shader_Count(), 3);  // the empty offset makes no shader
  EXPECT_EQ(entries_[0], 0u);
  EXPECT_EQ(entries_[2] - entries_[1], 13u * 4);  // no version word, two attribute names
  const Shader* p = Shader_Get(0);
  EXPECT_EQ(p->id, 0);
  EXPECT_EQ(p->name, "plain");
  EXPECT_EQ(p->type, 0x12345);
  ASSERT_EQ(p->attribute_count, 2);
  EXPECT_STREQ(p->attribute_names[0], "in_Position");
  EXPECT_EQ(p->attribute_names[1], nullptr);
  EXPECT_STREQ(p->source_texts[2], "glsl vertex");
  EXPECT_EQ(p->source_texts[0], nullptr);
  EXPECT_EQ(p->blocks[0].data, nullptr);
  EXPECT_EQ(p->further[0], nullptr);
  const Shader* s1 = Shader_Get(1);
  EXPECT_EQ(s1->type, 0);  // the version bit is not part of the type
  ASSERT_NE(s1->blocks[0].data, nullptr);
  EXPECT_EQ(s1->blocks[0].size, 3);
  EXPECT_EQ(s1->blocks[0].data[2], 3);
  EXPECT_EQ(s1->blocks[1].data, nullptr);
  EXPECT_EQ(s1->blocks[3].size, 5);
  // A version 1 entry has no further data, so the pointers must be null and not taken from
  // whatever bytes follow it.
  EXPECT_EQ(s1->further[1], nullptr);
  const Shader* s2 = Shader_Get(2);
  EXPECT_EQ(s2->further[0], nullptr);
  ASSERT_NE(s2->further[1], nullptr);
  EXPECT_EQ(s2->further[1][0], 7);
  // The stages are valid blobs in all three, so none may carry an error whatever its entry form.
  for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(Shader_HasError(Shader_Get(i))) << i << " " << Shader_Get(i)->error_text;
  std::vector<int32_t> ids;
  Shader_GetAllIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
  // 3 is one past the last id; the name lookup answers with a placeholder text, not null.
  EXPECT_STREQ(Shader_GetName(3), "<undefined>");
}

// Runs one shader per build outcome through a single load and checks that the built-in, the error
// text, the error stage, the native index and the name lookup agree on it.
TEST_F(ShaderTableTest, BuildOutcomesAndNameLookups) {
  struct BuildCase {
    const char* name;
    std::vector<uint8_t> vertex, pixel;
    // Decides three expectations at once: the built-in's 1 or 0, whether native_index is
    // non-negative, and whether the name lookup finds the shader.
    bool compiled;
    const char* error;  // prefix of the error text
    // 0 for the vertex stage, 1 for the pixel stage, -1 when no stage failed. A shader with
    // neither stage is reported under 0.
    int32_t stage;
  };
  const std::vector<BuildCase> cases = {
      {"blobs", TableBlob({}), TableBlob({}), true, "", -1},
      {"vertex_error", gamekit::ShaderText("line 1: vertex broken"), {}, false, "line 1: vertex broken", 0},
      {"pixel_error", {}, gamekit::ShaderText("line 2: pixel broken"), false, "line 2: pixel broken", 1},
      {"nothing", {}, {}, false, "Invalid shader", 0},
      // GLSL texts on a device that links no GLSL programs.
      {"glsl_here", gamekit::ShaderText("void main() {}"), gamekit::ShaderText("void main() {}"), false,
       "Vertex shader not compatible with this device", 0},
  };
  std::vector<gamekit::ShaderDesc> shaders;
  for (const BuildCase& c : cases) {
    gamekit::ShaderDesc s;
    s.name = c.name;
    s.vertex_data = c.vertex;
    s.pixel_data = c.pixel;
    shaders.push_back(s);
  }
  // It gets index 5, beyond the cases checked below; its effect is that looking up "blobs" must
  // still answer 0.
  shaders.push_back(shaders[0]);  // a second "blobs": the first is found
  LoadShaders(shaders);
  for (size_t i = 0; i < cases.size(); ++i) {
    const BuildCase& c = cases[i];
    const Shader* s = Shader_Get(static_cast<int32_t>(i));
    EXPECT_EQ(Call("shader_is_compiled", {Real(static_cast<double>(i))}).val, c.compiled ? 1 : 0) << c.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; text after the prefix is accepted.
    EXPECT_EQ(s->error_text.rfind(c.error, 0), 0u) << c.name << ": " << s->error_text;
    EXPECT_EQ(s->error_stage, c.stage) << c.name;
    EXPECT_EQ(s->native_index >= 0, c.compiled) << c.name;
    // A shader that failed to build is looked up as none.
    EXPECT_EQ(Shader_FindByName(c.name), c.compiled ? static_cast<int32_t>(i) : -1) << c.name;
  }
  EXPECT_NE(Console().find("Invalid shader (is it marked as incompatible type for this target?) \"nothing\":\n"),
            std::string::npos);
  EXPECT_EQ(Shader_FindByName("absent"), -1);
  // A failed build is written to the console and kept in the shader; the runtime error comes when
  // the shader is selected, as the next test shows.
  EXPECT_TRUE(g_table_errors.empty());  // nothing is raised at load
}

// The vertex count of the pending batch serves as the probe: it stays 2 when a call leaves the
// batch alone and drops to 0 when the call draws it.
TEST_F(ShaderTableTest, SelectionFlushesOnlyOnAChangeAndFailedShadersReportTheirText) {
  // Only the pixel stage has a text, so the build error belongs to that stage and must come back
  // flagged as a fragment error.
  gamekit::ShaderDesc broken;
  broken.name = "broken";
  broken.pixel_data = gamekit::ShaderText("pixel: line 3");
  LoadShaders({BlobShader("a"), broken});
  Call("shader_set", {Real(0)});
  ASSERT_EQ(Shader_Current(), Shader_Get(0));
  TwoVerts();
  Call("shader_set", {Real(0)});  // already selected and current: the batch stays
  EXPECT_EQ(Graphics::Batch().vertex_count, 2);
  Call("shader_set", {Real(-1)});  // a change draws the batch with the old shader
  EXPECT_EQ(Graphics::Batch().vertex_count, 0);
  EXPECT_EQ(Shader_Current(), nullptr);
  TwoVerts();
  Call("shader_reset", {Real(0)});  // draws even without a change
  EXPECT_EQ(Graphics::Batch().vertex_count, 0);

  g_table_errors.clear();  // the light directions of "a" are too small
  // Set to a known value so the check further down can show that reporting the build error left
  // the event type at 0.
  Event_Current().type = 0;
  Call("shader_set", {Real(1)});
  ASSERT_EQ(g_table_errors.size(), 1u);
  EXPECT_EQ(g_table_errors[0], "pixel: line 3");
  EXPECT_EQ(Shader_Current(), Shader_Get(1));  // still selected and current
  EXPECT_STREQ(Shader_CurrentBuildError().shader_name, "broken");
  EXPECT_TRUE(Shader_CurrentBuildError().fragment_stage);
  EXPECT_EQ(Event_Current().type, 0);
  // The built-in answers with the selected index even though that shader failed to build, and with
  // -1 once nothing is selected.
  EXPECT_EQ(Call("shader_current").val, 1);
  Call("shader_reset", {Real(0)});
  EXPECT_EQ(Call("shader_current").val, -1);
}

// Gives each source a recognisable value, selects the shader once and reads the values back from
// its constant buffer.
TEST_F(ShaderTableTest, ApplyingUploadsTheBuiltinUniforms) {
  // Has to come before shader_set, since that call uploads the light values.
  LightingUniforms_Install(TestLights);
  LoadShaders({BlobShader("lit")});
  float world[16] = {};
  // Each element equals its index, so a value read back names the element it came from.
  for (int i = 0; i < 16; ++i) world[i] = static_cast<float>(i);
  Graphics::SetMatrix(2, world);
  Call("shader_set", {Real(0)});
  // The light directions uniform holds 16 floats of the 32: refused, and uploaded all the same.
  ASSERT_EQ(g_table_errors.size(), 1u);
  EXPECT_EQ(g_table_errors[0], "shader_set_uniform_f_array: Array too large for shader");
  const float* matrices = UniformFloats("kz_Matrices");
  ASSERT_NE(matrices, nullptr);
  // Float 2 * 16 + 5 = 37 of the array. Element 5 is on the matrix diagonal, so this checks which
  // matrix it is and not its row or column order.
  EXPECT_EQ(matrices[2 * 16 + 5], 5.0f);  // the world matrix is the third
  const float* ambient = UniformFloats("kz_AmbientColour");
  // The low byte of the colour word 0x000080 is 128 and becomes the first component.
  EXPECT_FLOAT_EQ(ambient[0], 128.0f / 255.0f);
  EXPECT_EQ(ambient[3], 0.0f);  // the colour word's top byte
  const float* colours = UniformFloats("kz_Lights_Colour");
  EXPECT_EQ(colours[1 * 4], 0.0f);  // a disabled light's colour is 0
  // Light 2 has an enable factor of 1, so its 0.75 arrives unchanged.
  EXPECT_EQ(colours[2 * 4], 0.75f);
  const float* lit = UniformFloats("kz_LightingEnabled");
  int32_t lighting = 0;
  // The flag is uploaded as an integer, so its bits are copied out; read as a float, an integer 1
  // would not compare equal to 1.
  std::memcpy(&lighting, lit, 4);
  EXPECT_EQ(lighting, 1);
  EXPECT_EQ(GR_BaseTextureStage(), -1);  // the blob has no "kz_BaseTexture"
  Call("shader_reset", {Real(0)});
  EXPECT_EQ(GR_BaseTextureStage(), 0);
}

// The setters write over one another in the same two uniforms, and the values left from the call
// before show how many bytes each one touched.
TEST_F(ShaderTableTest, UniformSettersUploadWhatTheirArgumentsSay) {
  LoadShaders({BlobShader("u")});
  Call("shader_set", {Real(0)});
  // Selecting this shader has already reported its short light directions; without this the final
  // check for no errors would fail.
  g_table_errors.clear();
  RValue name = Text("u_vec");
  const double vec = Call("shader_get_uniform", {Real(0), name}).val;
  RValue_Free(&name);
  name = Text("u_mats");
  const double mats = Call("shader_get_uniform", {Real(0), name}).val;
  RValue_Free(&name);
  ASSERT_GE(vec, 0);
  ASSERT_GE(mats, 0);
  // Fills the whole vector with 9 so that the next call's two floats can be seen to leave the
  // other two alone.
  Call("shader_set_uniform_f", {Real(vec), Real(9), Real(9), Real(9), Real(9)});
  Call("shader_set_uniform_f", {Real(vec), Real(1), Real(2)});  // two floats, 8 bytes
  const float* v = UniformFloats("u_vec");
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 2.0f);
  EXPECT_EQ(v[2], 9.0f);
  // The fraction is dropped towards zero, so -7.9 gives -7 and not -8, and it is stored as integer
  // bits in the place of the first float.
  Call("shader_set_uniform_i", {Real(vec), Real(-7.9)});
  int32_t as_int = 0;
  std::memcpy(&as_int, v, 4);
  EXPECT_EQ(as_int, -7);
  // 20 elements make one matrix; the second stays as it was.
  Call("shader_set_uniform_matrix_array", {Real(mats), Reals(20)});
  const float* m = UniformFloats("u_mats");
  // Reals(20) holds 1 to 20, so the last float of the first matrix is 16. Elements 17 to 20 do not
  // fill a second matrix and are dropped.
  EXPECT_EQ(m[15], 16.0f);
  EXPECT_EQ(m[16], 0.0f);
  // Four floats from a buffer at byte 4.
  auto* buffer = new IBuffer(32, BUFFER_KIND_FIXED, 1);
  // The test does not delete the buffer itself; Buffer_FreeAll in TearDown clears the table.
  const int32_t index = Buffer_AddToTable(buffer);
  for (int i = 0; i < 8; ++i) {
    // Float i holds 10 + i. Reading four from byte 4 begins at float 1, hence 11 to 14 below.
    const float f = static_cast<float>(10 + i);
    std::memcpy(buffer->DataPtr() + 4 * i, &f, 4);
  }
  Call("shader_set_uniform_f_buffer", {Real(vec), Real(index), Real(4), Real(4)});
  EXPECT_EQ(v[0], 11.0f);
  EXPECT_EQ(v[3], 14.0f);
  // The message indexes the list, which is fine because it is evaluated only when the check fails,
  // and then there is at least one entry.
  EXPECT_TRUE(g_table_errors.empty()) << g_table_errors[0];
  Call("shader_reset", {Real(0)});
}

// Each row is one call with the exact errors and result it must give. No row selects a shader: the
// shader_set rows are refused.
TEST_F(ShaderTableTest, ArgumentRules) {
  LoadShaders({BlobShader("only")});
  // Room for exactly three floats. From offset 8, one float ends at 12 and is accepted, while two
  // would end at 16 and are refused.
  auto* twelve = new IBuffer(12, BUFFER_KIND_FIXED, 1);
  const int32_t buffer = Buffer_AddToTable(twelve);
  // A reference of the wrong type yields two errors: this one, and then an illegal index of -1
  // because the lookup goes on with that.
  const std::string wrong_ref = std::string("shader_set_uniform_f_buffer argument 2 incorrect type (") +
                                Ref_TypeName(kRefTagScript) + ") expecting a buffer";
  struct RuleCase {
    const char* name;
    std::vector<RValue> args;
    // The complete list in order; an empty one means the call must be silent.
    std::vector<std::string> errors;
    double result;  // -99: left undefined
  };
  // Not const, because the loop frees the strings and arrays in the rows after use.
  std::vector<RuleCase> cases = {
      {"shader_set", {Real(1)}, {"Illegal shader handle"}, -99},
      {"shader_set", {Real(-2)}, {"Illegal shader handle"}, -99},
      {"shader_get_name", {Real(7)}, {"Illegal shader index 7"}, -99},
      {"shader_is_compiled", {Real(-1)}, {"Illegal shader handle"}, -99},
      {"shader_get_uniform", {Real(1), Text("kz_Matrices")}, {"Illegal shader handle"}, -1},
      {"shader_get_uniform", {Real(0), Text("missing")}, {}, -1},
      {"shader_get_uniform", {Real(0), Text("Matrices")}, {}, -1},
      {"shader_get_sampler_index", {Real(3), Text("kz_BaseTexture")}, {"Illegal shader handle"}, -1},
      {"shader_get_sampler_index", {Real(0), Text("kz_BaseTexture")}, {}, -1},
      {"shader_set_uniform_i_array", {Real(0), Real(5)}, {"Illegal argument type"}, -99},
      {"shader_set_uniform_i_array", {Real(0), Reals(0)}, {"Illegal array count"}, -99},
      {"shader_set_uniform_f_array", {Real(0), Text("1,2")}, {"Illegal argument type"}, -99},
      {"shader_set_uniform_f_array", {Real(0), Reals(0)}, {"Illegal array count"}, -99},
      {"shader_set_uniform_matrix_array", {Real(0), Reals(15)}, {"Illegal array count"}, -99},
      {"shader_set_uniform_matrix_array", {Real(0), Real(16)}, {"Illegal argument type"}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Ref(kRefTagScript, buffer), Real(0), Real(1)},
       {wrong_ref, "Illegal Buffer Index -1"}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Real(99), Real(0), Real(1)}, {"Illegal Buffer Index 99"}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Ref(kBufferRefTag, buffer), Real(-4), Real(1)},
       {"Illegal Buffer Offset -4"}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Real(buffer), Real(8), Real(2)},
       {"Illegal Buffer Count 2. Trying to read outside of the buffer."}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Real(buffer), Real(0), Real(0)},
       {"Illegal Buffer Count 0. Trying to read outside of the buffer."}, -99},
      {"shader_set_uniform_f_buffer", {Real(0), Real(buffer), Real(8), Real(1)}, {}, -99},
      {"shader_set_uniform_f", {Real(-1), Real(1)}, {}, -99},   // a negative handle sets nothing
      {"shader_set_uniform_i", {Real(500), Real(1)}, {}, -99},  // beyond the uniforms
      {"shader_current", {}, {}, -1},
      {"shaders_are_supported", {}, {}, 1},
      {"texture_get_texel_width", {Real(-1)}, {}, 1},
      {"texture_get_texel_height", {Real(12345)}, {}, 1},
      {"texture_set_stage", {Real(0), Real(-1)}, {}, -99},
  };
  for (RuleCase& c : cases) {
    g_table_errors.clear();
    const RValue result = Call(c.name, c.args);
    EXPECT_EQ(g_table_errors, c.errors) << c.name;
    // -99 stands for "no value": the kind must be undefined, so the number itself is not compared.
    if (c.result == -99)
      EXPECT_EQ(RValue_GetKind(&result), static_cast<uint32_t>(VALUE_UNDEFINED)) << c.name;
    else
      EXPECT_EQ(result.val, c.result) << c.name;
    for (RValue& a : c.args)
      if (RValue_IsRefKind(a.kind)) RValue_Free(&a);
  }
  // Kept out of the table because its result is a string, which has to be compared as text and
  // then freed.
  RValue named = Call("shader_get_name", {Real(0)});
  EXPECT_EQ(RValue_GetKind(&named), static_cast<uint32_t>(VALUE_STRING));
  EXPECT_STREQ(RValue_GetStringOrEmpty(&named), "only");
  RValue_Free(&named);
}

// What the valueOf of a struct argument does while a setter runs, and the
// number it gives.
std::function<void()> g_uniformNumberAction;
// The test stores here the number that the struct takes the place of, so the setter should see the
// same value as without the struct.
double g_uniformNumber = 0;

// The action is swapped out before it runs, so it happens once, and an empty global afterwards
// proves that the setter asked for the number. The number is returned even after an action that
// throws.
void UniformActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  std::function<void()> action;
  action.swap(g_uniformNumberAction);
  if (action) action();
  RValue_SetReal(result, g_uniformNumber);
}

// Struct members resolve their names through the test's name table.
class ShaderValueOfTest : public ShaderTableTest {
 protected:
  // The resolvers go in after the base SetUp, which resets the value subsystem.
  void SetUp() override {
    ShaderTableTest::SetUp();
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  // Drops an action that may still hold an array pointer and clears a pending exception before the
  // base class tears the value system down.
  void TearDown() override {
    g_uniformNumberAction = nullptr;
    Exception_ResetState();
    ShaderTableTest::TearDown();
  }
};

// The array setters read their elements as the array stands after each one
// (a struct element's valueOf that empties the array leaves the rest read as
// 0, not read past the array); shader_set_uniform_f_buffer looks its buffer
// up again after its offset and count (their valueOf may delete it); and a
// number whose valueOf throws to a handler outside stops the setter before
// it sets anything.
TEST_F(ShaderValueOfTest, NumbersWhoseValueOfEmptiesTheArrayDeletesTheBufferOrThrows) {
  LoadShaders({BlobShader("u")});
  Call("shader_set", {Real(0)});
  RValue name = Text("u_vec");
  const double vec = Call("shader_get_uniform", {Real(0), name}).val;
  RValue_Free(&name);
  ASSERT_GE(vec, 0);
  const float* v = UniformFloats("u_vec");
  // Captures the pointer, so each call reads the uniform as it is at that moment.
  auto floats = [v] { return std::vector<float>{v[0], v[1], v[2], v[3]}; };
  // What the struct's valueOf does to the running setter: empty the array being read, delete the
  // buffer about to be read, or signal an exception.
  enum class Action { kEmpty, kDeleteBuffer, kThrow };
  struct Case {
    const char* name;
    Action action;
    int32_t struct_at;  // the argument the struct stands for; -1: element 0 of the array argument 1
    // The four floats of u_vec after the call. Four nines mean that nothing was uploaded.
    std::vector<float> after;
    std::vector<std::string> errors;
  };
  // In the kEmpty rows the array starts as 5, 2, 3, 4 with a struct in place of the 5. Its valueOf
  // returns 5 and empties the array, so the other three read as 0. The matrix row checks u_vec
  // too, because the handle passed is that of u_vec.
  const Case cases[] = {
      {"shader_set_uniform_f_array", Action::kEmpty, -1, {5, 0, 0, 0}, {}},
      {"shader_set_uniform_i_array", Action::kEmpty, -1, {5, 0, 0, 0}, {}},
      {"shader_set_uniform_f_array", Action::kThrow, -1, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_f_array", Action::kThrow, 0, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_i_array", Action::kThrow, -1, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_matrix_array", Action::kThrow, -1, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_f", Action::kThrow, 2, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_f_buffer", Action::kDeleteBuffer, 2, {9, 9, 9, 9}, {"Illegal Buffer Index 0"}},
      {"shader_set_uniform_f_buffer", Action::kDeleteBuffer, 3, {9, 9, 9, 9}, {"Illegal Buffer Index 0"}},
      {"shader_set_uniform_f_buffer", Action::kThrow, 3, {9, 9, 9, 9}, {}},
      {"shader_set_uniform_f_buffer", Action::kThrow, 0, {9, 9, 9, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(static_cast<int>(c.action)) + " / " +
                 std::to_string(c.struct_at));
    // Restores the nines before each case, so an upload that should not have happened cannot be
    // hidden by an earlier one.
    Call("shader_set_uniform_f", {Real(vec), Real(9), Real(9), Real(9), Real(9)});
    const std::string builtin = c.name;
    std::vector<RValue> args{Real(vec)};
    if (builtin == "shader_set_uniform_f_buffer") {
      auto* buffer = new IBuffer(16, BUFFER_KIND_FIXED, 1);
      // The index must be 0 in each round, because the delete action and the expected message name
      // it; Buffer_FreeAll at the end of the round makes that slot free again.
      ASSERT_EQ(Buffer_AddToTable(buffer), 0);
      // Zeros differ from the nines in the uniform, so a buffer read that should have been stopped
      // would show.
      std::memset(buffer->DataPtr(), 0, 16);
      args.push_back(Real(0));
      args.push_back(Real(0));
      args.push_back(Real(4));
    } else if (builtin == "shader_set_uniform_f") {
      // The struct replaces the 6, so 5 has already been converted when the exception comes; the
      // nines must survive, which rules out a partial upload.
      args.push_back(Real(5));
      args.push_back(Real(6));
    } else {
      // The matrix setter refuses fewer than 16 elements before reading them, so a shorter array
      // would not reach the valueOf.
      args.push_back(Reals(builtin == "shader_set_uniform_matrix_array" ? 16 : 4));
      Array_ElementAt(args[1].pRefArray, 0)->val = 5;
    }
    // Points into the argument vector or into the array, so neither may grow between here and the
    // assignment below.
    RValue* slot = c.struct_at < 0 ? Array_ElementAt(args[1].pRefArray, 0) : &args[static_cast<size_t>(c.struct_at)];
    // Has to be read before the slot is overwritten with the struct.
    g_uniformNumber = slot->val;
    *slot = StructWithValueOf(UniformActingValueOf);
    RefArray* array = RValue_GetKind(&args[1]) == VALUE_ARRAY ? args[1].pRefArray : nullptr;
    switch (c.action) {
      case Action::kEmpty:
        // The action captures a plain pointer; the argument list keeps the array alive until it is
        // freed at the end of the round.
        g_uniformNumberAction = [array] { ASSERT_TRUE(Array_Resize(array, 0)); };
        break;
      case Action::kDeleteBuffer:
        g_uniformNumberAction = [] { Buffer_Delete(0); };
        break;
      case Action::kThrow:
        // Stands in for a throw caught by an outer handler. It sets a flag and unwinds no C++
        // frame, so the setter goes on running and has to check the flag itself.
        g_uniformNumberAction = [] { vm::g_exception_state.handler_found = true; };
        break;
    }
    g_table_errors.clear();
    Call(c.name, args);
    EXPECT_FALSE(g_uniformNumberAction) << "the struct's number was read";
    g_uniformNumberAction = nullptr;
    EXPECT_EQ(Exception_HandlerFound(), c.action == Action::kThrow);
    // Otherwise the flag would carry over into the next round's calls.
    Exception_ResetState();
    EXPECT_EQ(g_table_errors, c.errors);
    // This setter stores integer bits, and those of 5 are not those of 5.0f, so the float
    // comparison in the other branch would not match.
    if (builtin == "shader_set_uniform_i_array" && c.action == Action::kEmpty) {
      int32_t ints[4];
      std::memcpy(ints, v, sizeof ints);
      EXPECT_EQ(ints[0], 5);
      EXPECT_EQ(ints[1], 0);
      EXPECT_EQ(ints[3], 0);
    } else {
      EXPECT_EQ(floats(), c.after);
    }
    for (RValue& a : args) RValue_Free(&a);
    Buffer_FreeAll();
  }
  // texture_set_stage: a stage whose valueOf throws sets no stage.
  const int32_t id = GR_Texture_Create(4, 8, false, false, 0);
  ASSERT_GE(id, 0);
  // The stage number that the struct gives; it is the stage checked for no texture below.
  g_uniformNumber = 3;
  g_uniformNumberAction = [] { vm::g_exception_state.handler_found = true; };
  std::vector<RValue> stage_args{StructWithValueOf(UniformActingValueOf), Real(id)};
  Call("texture_set_stage", stage_args);
  for (RValue& a : stage_args) RValue_Free(&a);
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  EXPECT_EQ(g_renderStateManager.GetTexture(3), nullptr);
  // The state manager is global, so the stage is cleared even if the check failed, and before the
  // texture is freed.
  g_renderStateManager.SetTexture(3, nullptr);
  GR_Texture_Free(id);
  Call("shader_reset", {Real(0)});
}

// texture_set_stage records the stage's texture for ids and page entries;
// -1 and refused ids clear it; the texel queries answer 1 for what does not resolve.
TEST_F(ShaderTableTest, TextureStagesAndTexelSizes) {
  // Width and height differ, so a texel query that mixed up the two would give the wrong number.
  const int32_t id = GR_Texture_Create(4, 8, false, false, 0);
  ASSERT_GE(id, 0);
  Texture* texture = GR_Texture_GetRecord(id);
  ASSERT_NE(texture, nullptr);
  TPE entry;
  entry.texture = static_cast<int16_t>(id);
  const uint8_t* page_entry = TexturePages_Add(entry);
  // The entry's address is passed to the built-ins as a number, the second form they accept
  // besides a texture id.
  const double entry_value = static_cast<double>(reinterpret_cast<uintptr_t>(page_entry));
  struct StageCase {
    double texture;
    int32_t stage;
    bool set;
  };
  // Order matters: the second row clears the stage the first one set, and the fourth clears the
  // third's, so each expected null follows a real texture. The id 40 higher is one this test did
  // not create.
  const StageCase cases[] = {{static_cast<double>(id), 2, true}, {-1, 2, false}, {entry_value, 5, true},
                             {static_cast<double>(id + 40), 5, false}};
  for (const StageCase& c : cases) {
    Call("texture_set_stage", {Real(c.stage), Real(c.texture)});
    EXPECT_EQ(g_renderStateManager.GetTexture(static_cast<uint32_t>(c.stage)), c.set ? texture->backend : nullptr)
        << c.texture;
  }
  EXPECT_FLOAT_EQ(Call("texture_get_texel_width", {Real(id)}).val, texture->texelWidth);
  EXPECT_FLOAT_EQ(Call("texture_get_texel_height", {Real(entry_value)}).val, texture->texelHeight);
  EXPECT_EQ(Call("texture_get_texel_height", {Real(id + 40)}).val, 1.0);
  EXPECT_TRUE(g_table_errors.empty());
  // The stages are emptied before the page entry and the texture go, so the global state manager
  // keeps no pointer to a freed texture.
  g_renderStateManager.SetTexture(2, nullptr);
  g_renderStateManager.SetTexture(5, nullptr);
  TexturePages_Remove(page_entry);
  GR_Texture_Free(id);
}

}  // namespace
}  // namespace gfx_test
