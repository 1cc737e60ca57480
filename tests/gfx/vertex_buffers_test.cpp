// Vertex buffers: the table, the checked writers against the format, growth,
// begin/end, freezing and the submit path through the batch.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gfx/graphics3d_fixture.h"
#include "gfx/texture_table.h"
#include "gfx/vertex_buffers.h"

namespace {

using gfx3d_test::Graphics3DTest;

class VertexBufferTest : public Graphics3DTest {
 protected:
  static RValue NewBuffer(std::vector<RValue> args = {}) {
    const char* name = args.empty() ? "vertex_create_buffer" : "vertex_create_buffer_ext";
    return Call(name, std::move(args));
  }
  static RValue Format(const std::vector<const char*>& adds) {
    Call("vertex_format_begin");
    for (const char* a : adds) Call(a);
    return Call("vertex_format_end");
  }
  // Position (8) then colour (4): a 12-byte vertex.
  static RValue PositionColour() { return Format({"vertex_format_add_position", "vertex_format_add_colour"}); }
  static void Vertex(const RValue& vb, float x, float y, uint32_t colour) {
    Call("vertex_position", {vb, Real(x), Real(y)});
    Call("vertex_colour", {vb, Real(colour), Real(1)});
  }
  // A new buffer of position and colour holding one white triangle, ended.
  static RValue WhiteTriangle() {
    const RValue pc = PositionColour();
    const RValue vb = NewBuffer();
    Call("vertex_begin", {vb, pc});
    for (int32_t i = 0; i < 3; ++i) Vertex(vb, static_cast<float>(i), 0, 0xFFFFFFFF);
    Call("vertex_end", {vb});
    return vb;
  }
};

TEST_F(VertexBufferTest, SizesSlotsAndReuse) {
  const RValue a = NewBuffer();
  EXPECT_EQ(RValue_RefTag(&a), kRefTagVertexBuffer);
  EXPECT_EQ(CallReal("vertex_get_buffer_size", {a}), 32768);
  const RValue b = NewBuffer({Real(10)});
  EXPECT_EQ(CallReal("vertex_get_buffer_size", {b}), 256);
  EXPECT_EQ(VertexBuffer_TableSize(), 32);
  Call("vertex_delete_buffer", {a});
  const RValue again = NewBuffer();
  EXPECT_EQ(RValue_RefIndex(&a), RValue_RefIndex(&again));
  Call("vertex_delete_buffer", {Real(40)});
  EXPECT_EQ(TakeRaised(), "vertex_delete_buffer: Invalid vertex buffer specified\n");
  // A reference of another kind names the type before the function's own text.
  Call("vertex_get_number", {Ref(kRefTagVertexFormat, 0)});
  EXPECT_EQ(TakeRaised(),
            "vertex_get_number argument 1 incorrect type (vertex format) expecting a vertex buffer\n"
            "vertex_get_number: specified vertex buffer doesn't exists\n");
  // The table doubles when full.
  for (int32_t i = 0; i < 31; ++i) NewBuffer();
  EXPECT_EQ(VertexBuffer_TableSize(), 64);
}

// The fast writers trust the buffer's open format: deleting that format
// while vertex_begin is open leaves them nothing to read, and they write
// nothing, where they read the freed format.
TEST_F(VertexBufferTest, AFormatDeletedWhileABeginIsOpenIsNotReadByTheFastWriters) {
  const BuiltinHandler fast_position = VertexBuffer_FastHandler("vertex_position");
  ASSERT_NE(fast_position, nullptr);
  const RValue f = PositionColour();
  const RValue vb = NewBuffer();
  Call("vertex_begin", {vb, f});
  Call("vertex_format_delete", {f});
  RValue args[3] = {vb, Real(1), Real(2)};
  RValue result;
  RValue_SetUndefined(&result);
  fast_position(&result, nullptr, nullptr, 3, args);
  const int32_t index = vb.kind == VALUE_REF ? RValue_RefIndex(&vb) : static_cast<int32_t>(vb.val);
  ASSERT_NE(VertexBuffer_Get(index), nullptr);
  EXPECT_EQ(VertexBuffer_Get(index)->used, 0u);
  Call("vertex_delete_buffer", {vb});
}

TEST_F(VertexBufferTest, CapacityGrowsByHalfPlusOneVertex) {
  const RValue f = Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
  const RValue vb = NewBuffer({Real(256)});
  Call("vertex_begin", {vb, f});
  for (int32_t i = 0; i < 12; ++i) {
    Vertex(vb, static_cast<float>(i), 0, 0xFF);
    Call("vertex_texcoord", {vb, Real(0), Real(1)});
  }
  EXPECT_EQ(CallReal("vertex_get_buffer_size", {vb}), 256);
  Vertex(vb, 12, 0, 0xFF);
  Call("vertex_texcoord", {vb, Real(0), Real(1)});
  EXPECT_EQ(CallReal("vertex_get_buffer_size", {vb}), 256 + 20 + 128);
  Call("vertex_end", {vb});
  EXPECT_EQ(CallReal("vertex_get_number", {vb}), 13);
  // The 13th vertex's position sits at byte 240.
  const Buffer_Vertex* b = VertexBuffer_Get(RValue_RefIndex(&vb));
  float x = 0;
  std::memcpy(&x, b->data.data() + 240, 4);
  EXPECT_EQ(x, 12.0f);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(VertexBufferTest, WriterRulesAgainstTheFormat) {
  const RValue pc = PositionColour();
  const RValue vb = NewBuffer();
  struct Case {
    const char* what;
    const char* writer;
    std::vector<RValue> values;
    const char* raised;
  };
  Call("vertex_position", {vb, Real(1), Real(2)});
  EXPECT_EQ(TakeRaised(), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer\n");
  Call("vertex_begin", {vb, pc});
  const Case cases[] = {
      {"count", "vertex_position", {Real(1)}, "VERTEX BUILDER: Illegal argument count\n"},
      {"no such type", "vertex_normal", {Real(0), Real(0), Real(1)},
       "VERTEX BUILDER: Vertex format does not contain selected type.\n\n\n"},
      {"first write", "vertex_position", {Real(1), Real(2)}, ""},
      {"twice", "vertex_position", {Real(1), Real(2)},
       "VERTEX BUILDER: element already written, must write the whole vertex first\n\n\n"},
      {"bad buffer", "vertex_float1", {Real(0)}, "VERTEX BUILDER: Illegal vertex buffer specified.\n"},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args{std::string(c.what) == "bad buffer" ? Real(77) : vb};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const RValue r = Call(c.writer, args);
    EXPECT_EQ(r.val, 0.0) << c.what;
    EXPECT_EQ(TakeRaised(), c.raised) << c.what;
  }
  // A partial vertex keeps the builder open.
  Call("vertex_end", {vb});
  EXPECT_EQ(TakeRaised(), "Must finish writing vertex before end.\n");
  Call("vertex_colour", {vb, Real(0x0000FF), Real(0.5)});
  Call("vertex_end", {vb});
  const Buffer_Vertex* b = VertexBuffer_Get(RValue_RefIndex(&vb));
  uint32_t colour = 0;
  std::memcpy(&colour, b->data.data() + 8, 4);
  EXPECT_EQ(colour, 0x7F0000FFu);
  EXPECT_EQ(b->contents_format_id, RValue_RefIndex(&pc));
  // A second end without a begin leaves no contents format.
  Call("vertex_end", {vb});
  EXPECT_EQ(b->contents_format_id, -1);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(VertexBufferTest, OutOfOrderWritesWarnAndTwoTexcoordsFillBoth) {
  const RValue pc = PositionColour();
  const RValue vb = NewBuffer();
  Call("vertex_begin", {vb, pc});
  Call("vertex_colour", {vb, Real(0xFF), Real(1)});
  EXPECT_EQ(CallReal("vertex_get_number", {vb}), 0);
  Call("vertex_position", {vb, Real(1), Real(2)});
  EXPECT_EQ(CallReal("vertex_get_number", {vb}), 1);
  size_t warnings = 0;
  for (const auto& line : value_test::TestNames().lines)
    if (line.find("warning - vertex_colour - vertex buffer is being filled out of order") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 1u);
  const RValue tt = Format({"vertex_format_add_texcoord", "vertex_format_add_texcoord"});
  Call("vertex_begin", {vb, tt});
  Call("vertex_texcoord", {vb, Real(1), Real(2)});
  Call("vertex_texcoord", {vb, Real(3), Real(4)});
  EXPECT_EQ(CallReal("vertex_get_number", {vb}), 1);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(VertexBufferTest, SubmitAndFreezeRules) {
  StartDevice();
  const RValue pc = PositionColour();
  const RValue vb = NewBuffer();
  Call("vertex_begin", {vb, pc});
  Vertex(vb, 0, 0, 0xFFFFFFFF);
  Call("vertex_submit", {vb, Real(4), Real(-1)});
  EXPECT_EQ(TakeRaised(), "vertex_submit: Must finish with vertex_end() before submitting.\n");
  Call("vertex_freeze", {vb});
  EXPECT_EQ(TakeRaised(), "vertex_freeze: must end the vertex builder first\n");
  Vertex(vb, 1, 0, 0xFFFFFFFF);
  Vertex(vb, 0, 1, 0xFFFFFFFF);
  Call("vertex_end", {vb});
  Call("vertex_submit", {vb, Real(7), Real(-1)});
  EXPECT_EQ(TakeRaised(), "vertex_submit: Primitive type error.\n");
  Call("vertex_submit", {vb, Real(4), Real(999)});
  EXPECT_EQ(TakeRaised(), "vertex_submit: trying to use a texture that does not exist\n");
  // Unfrozen: the three vertices go into the batch.
  const int32_t before = Graphics::Batch().vertex_count;
  EXPECT_EQ(CallReal("vertex_submit", {vb, Real(4), Real(-1)}), -1);
  EXPECT_EQ(Graphics::Batch().vertex_count - before, 3);
  // Frozen: the CPU copy goes, type 6 is refused, type 5 draws from the GPU buffer.
  EXPECT_EQ(CallReal("vertex_freeze", {vb}), 0);
  const Buffer_Vertex* b = VertexBuffer_Get(RValue_RefIndex(&vb));
  EXPECT_TRUE(b->frozen);
  EXPECT_TRUE(b->data.empty());
  ASSERT_NE(b->gpu, nullptr);
  Call("vertex_freeze", {vb});
  EXPECT_EQ(TakeRaised(), "vertex_freeze: Illegal vertex buffer specified.\n");
  Call("vertex_submit", {vb, Real(6), Real(-1)});
  EXPECT_EQ(TakeRaised(), "vertex_submit: Primitive type error.\n");
  const size_t draws = Gpu().Draws().size();
  Call("vertex_submit", {vb, Real(5), Real(-1)});
  ASSERT_GT(Gpu().Draws().size(), draws);
  EXPECT_EQ(Gpu().Draws().back().vertex_count, 3u);
  Call("vertex_begin", {vb, pc});
  EXPECT_EQ(TakeRaised(), "Illegal vertex buffer specified\n");
}

// A texture number that names no texture id (not a number, infinite, or
// beyond 32 bits) is refused like an unknown id: nothing goes into the batch.
TEST_F(VertexBufferTest, SubmitRefusesTextureNumbersOutsideTheIdRange) {
  StartDevice();
  const RValue vb = WhiteTriangle();
  const double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
  for (double texture : {kNaN, kInf, -kInf, 1e300, -1e300, 2147483648.0, 4294967295.0, -2147483649.0}) {
    const int32_t before = Graphics::Batch().vertex_count;
    Call("vertex_submit", {vb, Real(4), Real(texture)});
    EXPECT_EQ(TakeRaised(), "vertex_submit: trying to use a texture that does not exist\n") << texture;
    EXPECT_EQ(Graphics::Batch().vertex_count, before) << texture;
  }
}

// A pointer value is a handle: a registered page entry draws with its page,
// a sprite frame's texture id (as sprite_get_texture hands it out for a
// sprite without pages) with that texture, null and -1 with none. Any other
// pointer names no texture and is never read.
TEST_F(VertexBufferTest, SubmitTakesPointerValuesAsHandles) {
  StartDevice();
  const RValue vb = WhiteTriangle();
  const int32_t texture = GR_Texture_Create(4, 4, false, false, 6);
  ASSERT_GE(texture, 0);
  const Graphics::BackendTexture* backend = GR_Texture_GetBackend(texture);
  TPE page{};
  page.texture = static_cast<int16_t>(texture);
  const uint8_t* entry = TexturePages_Add(page);
  TPE unregistered = page;
  auto pointer = [](uintptr_t bits) {
    RValue v;
    RValue_SetPtr(&v, reinterpret_cast<void*>(bits));
    return v;
  };
  struct Case {
    const char* what;
    uintptr_t bits;
    bool drawn;
    const Graphics::BackendTexture* with;
  };
  const Case cases[] = {
      {"null", 0, true, nullptr},
      {"minus one", ~uintptr_t{0}, true, nullptr},
      {"a registered page entry", reinterpret_cast<uintptr_t>(entry), true, backend},
      {"a texture id", static_cast<uintptr_t>(texture), true, backend},
      {"an id that names no texture", 999, false, nullptr},
      {"an address the registry does not know", reinterpret_cast<uintptr_t>(&unregistered), false, nullptr},
      {"an unmapped address", 0x10000, false, nullptr},
  };
  for (const Case& c : cases) {
    Graphics::Flush();
    Gpu().ClearRecords();
    Call("vertex_submit", {vb, Real(4), pointer(c.bits)});
    EXPECT_EQ(TakeRaised(), c.drawn ? "" : "vertex_submit: trying to use a texture that does not exist\n") << c.what;
    Graphics::Flush();
    ASSERT_EQ(Gpu().Draws().size(), c.drawn ? 1u : 0u) << c.what;
    if (c.with != nullptr) {
      ASSERT_NE(c.with->gpu, nullptr);
      EXPECT_EQ(Gpu().Draws().back().textures[0].id, c.with->gpu->texture.id) << c.what;
    }
  }
  TexturePages_Remove(entry);
  GR_Texture_Free(texture);
}

TEST_F(VertexBufferTest, FreezeThatCannotMakeTheGpuBufferKeepsTheCpuCopy) {
  StartDevice();
  const RValue pc = PositionColour();
  const RValue vb = NewBuffer();
  Call("vertex_begin", {vb, pc});
  Vertex(vb, 0, 0, 0xFFFFFFFF);
  Call("vertex_end", {vb});
  Gpu().fail_buffers = true;
  EXPECT_EQ(CallReal("vertex_freeze", {vb}), -1);
  const Buffer_Vertex* b = VertexBuffer_Get(RValue_RefIndex(&vb));
  EXPECT_FALSE(b->frozen);
  EXPECT_EQ(b->gpu, nullptr);
  ASSERT_GE(b->data.size(), 12u);
  float y = -1;
  std::memcpy(&y, b->data.data() + 4, 4);
  EXPECT_EQ(y, 0.0f);
  Gpu().fail_buffers = false;
  // Still drawable through the batch, and freezable later.
  const int32_t before = Graphics::Batch().vertex_count;
  Call("vertex_submit", {vb, Real(1), Real(-1)});
  EXPECT_EQ(Graphics::Batch().vertex_count - before, 1);
  EXPECT_EQ(CallReal("vertex_freeze", {vb}), 0);
  // Without a device there is never a GPU buffer.
  Graphics::ResetAll();
  const RValue other = NewBuffer();
  EXPECT_EQ(CallReal("vertex_freeze", {other}), -1);
  EXPECT_FALSE(VertexBuffer_Get(RValue_RefIndex(&other))->frozen);
}

TEST_F(VertexBufferTest, LargeSubmitsGoInRunsOfWholePrimitives) {
  StartDevice();
  // 24-byte vertices: position 3d, colour, texcoord.
  const RValue f = Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
  const int32_t index = VertexBuffer_Create(20000 * 24);
  Buffer_Vertex* b = VertexBuffer_Get(index);
  b->used = 20000 * 24;
  b->vertex_count = 20000;
  b->contents_format_id = RValue_RefIndex(&f);
  const RValue vb = Ref(kRefTagVertexBuffer, index);
  const int64_t before = Graphics::Batch().vertices_this_frame;
  const int64_t allocations = Graphics::Batch().allocations;
  Call("vertex_submit", {vb, Real(4), Real(-1)});
  Graphics::Flush();
  EXPECT_EQ(Graphics::Batch().vertices_this_frame - before, 20000);
  // Two runs: 16383 vertices (16384 rounded down to whole triangles), then 3617.
  EXPECT_EQ(Graphics::Batch().allocations - allocations, 2);
  Call("vertex_submit", {vb, Real(5), Real(-1)});
  Graphics::Flush();
  EXPECT_TRUE(Reported("vertex_submit()::size exceeds maximum allowable size"));
  EXPECT_EQ(Graphics::Batch().vertices_this_frame - before, 20000);
  EXPECT_EQ(TakeRaised(), "");
}

}  // namespace
