// Copies between vertex buffers and byte buffers: vertex_update_buffer_from_
// buffer / _from_vertex (argument rules, alignment to elements, growth) and
// the byte-buffer built-ins that read a vertex buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gfx/graphics3d_fixture.h"
#include "io/buffer_table.h"

namespace {

using gfx3d_test::Graphics3DTest;

// Position (8 bytes) then colour (4): a 12-byte vertex.
constexpr int32_t kStride = 12;
// 2^32 is exact as a double, and so are its sums with small ids. Cut to 32 bits, kTwo32 + 3 would
// become 3 and could name a live buffer, which is what the cases using it rule out.
constexpr double kTwo32 = 4294967296.0;

// Tests drive the built-ins by name through Call, as a script would, and then look at the
// Buffer_Vertex or IBuffer record directly. Errors are read back as text with TakeRaised.
class VertexConversionTest : public Graphics3DTest {
 protected:
  void SetUp() override {
    Graphics3DTest::SetUp();
    // The byte-buffer built-ins are registered only when the lookup by name fails, so a second
    // test in the same process does not register them again.
    if (BuiltinFunction_Find("buffer_create") < 0) Buffer_InitFunctions();
    // Cleared here as well as in TearDown, because the refusal test counts the live byte buffers
    // and must not see any left by another test.
    Buffer_ResetTable();
    format_ = Format({"vertex_format_add_position", "vertex_format_add_colour"});
  }
  void TearDown() override {
    Buffer_ResetTable();
    Graphics3DTest::TearDown();
  }

  // The order of `adds` is the order of the elements in a vertex. Each call makes a format with an
  // id of its own, even for a layout that already exists; the twin format below relies on that.
  static RValue Format(const std::vector<const char*>& adds) {
    Call("vertex_format_begin");
    for (const char* a : adds) Call(a);
    return Call("vertex_format_end");
  }
  // A buffer of 256 bytes holding `n` vertices (x = first + i, y = 0.5,
  // colour = 0x10 + i) in the position-colour format.
  RValue Filled(int32_t n, float first = 0) const {
    // 256 is no multiple of the 12-byte vertex: 21 vertices fill 252 bytes. The tests here ask for
    // three at most, so the capacity is still 256 when a test begins its copy.
    const RValue vb = Call("vertex_create_buffer_ext", {Real(256)});
    Call("vertex_begin", {vb, format_});
    for (int32_t i = 0; i < n; ++i) {
      // Each vertex gets its elements in the order of the format, position first and then colour.
      // X() depends on the position coming first.
      Call("vertex_position", {vb, Real(first + static_cast<float>(i)), Real(0.5)});
      Call("vertex_colour", {vb, Real(0x10 + i), Real(1)});
    }
    Call("vertex_end", {vb});
    return vb;
  }
  // Returns the live record, not a copy, so changes made by later calls show through it. The
  // result of the lookup is dereferenced unchecked: `vb` must name an existing vertex buffer, and
  // the reference must not be used after vertex_delete_buffer.
  static Buffer_Vertex& Record(const RValue& vb) { return *VertexBuffer_Get(RValue_RefIndex(&vb)); }
  // A grow byte buffer of `n` bytes 0, 1, 2, ... (all used); its index.
  static int32_t Bytes(int32_t n) {
    // Returns the plain index, which callers wrap in Real. Byte i equals i only up to 255, where
    // the cast wraps; the sizes used here are 36 and 8.
    const int32_t index = Buffer_Create(n, BUFFER_KIND_GROW, 1);
    IBuffer* b = Buffer_Get(index);
    for (int32_t i = 0; i < n; ++i) b->DataPtr()[i] = static_cast<uint8_t>(i);
    // Writing through DataPtr does not count as using the bytes. The copy built-in cuts its size
    // at the used bytes, so without this call there would be nothing to copy.
    b->RaiseUsedSize(n);
    return index;
  }
  // Vertex k starts at byte 12k, and its first four bytes are x. There is no range check, so
  // callers assert the vertex count first. memcpy avoids reading a float through a byte pointer.
  static float X(const Buffer_Vertex& b, int32_t vertex) {
    float x = 0;
    std::memcpy(&x, b.data.data() + vertex * kStride, 4);
    return x;
  }
  // The device is started before the freeze. The result is checked with EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  RValue Frozen() {
    StartDevice();
    const RValue vb = Filled(2);
    EXPECT_EQ(CallReal("vertex_freeze", {vb}), 0);
    return vb;
  }

  // Made anew in SetUp and used by Filled. Tests compare its index with the contents and building
  // format ids of the records.
  RValue format_;
};

// What a refused call must leave alone. The defaulted comparison covers the bytes and the
// bookkeeping together, so a call that wrote data but kept the counts, or the reverse, is noticed.
// The building format is not part of it.
struct ContentsSnapshot {
  std::vector<uint8_t> data;
  uint32_t used, vertices, capacity;
  int32_t format;
  bool operator==(const ContentsSnapshot&) const = default;
};
ContentsSnapshot SnapshotOf(const Buffer_Vertex& b) {
  // The values follow the declaration order of the struct. Three neighbours are uint32_t, so
  // swapping two of them would still compile.
  return {b.data, b.used, b.vertex_count, b.capacity, b.contents_format_id};
}

TEST_F(VertexConversionTest, UpdateFromBufferRefusalsChangeNothing) {
  const RValue vb = Filled(2);
  const RValue frozen = Frozen();
  // Created but never begun, so it has capacity but no contents format.
  const RValue blank = Call("vertex_create_buffer_ext", {Real(256)});
  // 36 bytes are nine 4-byte units, so a copy of the whole buffer is aligned and a case fails only
  // for the reason it names.
  const RValue bytes = Real(Bytes(36));
  // `args` follows the built-in: vertex buffer, destination byte, byte buffer, then an optional
  // source byte and size. `raised` leaves out the function name, which the loop puts in front.
  struct Case {
    const char* what;
    std::vector<RValue> args;
    const char* raised;
  };
  // Alignment is to 4-byte units, not to the 12-byte vertex: destination 2 and a copy ending at
  // byte 6 are refused, while the next test copies to byte 4. The negative destination is -4,
  // itself a multiple of 4, so only its sign can be at fault.
  const Case cases[] = {
      {"two arguments", {vb, Real(0)}, "Illegal argument count"},
      {"six arguments", {vb, Real(0), bytes, Real(0), Real(4), Real(0)}, "Illegal argument count"},
      {"no vertex buffer", {Real(77), Real(0), bytes}, "Vertex Buffer index is out of range"},
      {"negative destination", {vb, Real(-4), bytes}, "destination offset must be a positive number"},
      {"no byte buffer", {vb, Real(0), Real(99)}, "specified buffer doesn't exists"},
      {"negative source", {vb, Real(0), bytes, Real(-1)}, "source offset must be a positive number"},
      {"frozen", {frozen, Real(0), bytes}, "cannot update a frozen vertex buffer"},
      {"no contents format", {blank, Real(0), bytes}, "unknown vertex buffer format"},
      {"destination inside a unit", {vb, Real(2), bytes}, "destination offset must be aligned to a vertex element"},
      {"end inside a unit", {vb, Real(0), bytes, Real(0), Real(6)}, "destination size must be aligned to a vertex element"},
      // The size is cut at the used bytes after the source offset: 36 - 30.
      {"cut size inside a unit", {vb, Real(0), bytes, Real(30)}, "destination size must be aligned to a vertex element"},
      // Checks in order: the vertex buffer before the offset, the offset
      // before the byte buffer, the byte buffer before the frozen flag.
      {"index before offset", {Real(77), Real(-4), Real(99)}, "Vertex Buffer index is out of range"},
      {"offset before byte buffer", {vb, Real(-4), Real(99)}, "destination offset must be a positive number"},
      {"byte buffer before frozen", {frozen, Real(0), Real(99)}, "specified buffer doesn't exists"},
      {"frozen before format", {frozen, Real(0), bytes, Real(0)}, "cannot update a frozen vertex buffer"},
      // Ids and offsets past the 32-bit range are no small ones (2^32 + k
      // keeps a low word of k).
      {"vertex buffer id past the range", {Real(kTwo32 + RValue_RefIndex(&vb)), Real(0), bytes},
       "Vertex Buffer index is out of range"},
      {"byte buffer id past the range", {vb, Real(0), Real(kTwo32 + bytes.val)}, "specified buffer doesn't exists"},
      {"destination below the range", {vb, Real(-kTwo32), bytes}, "destination offset must be a positive number"},
      {"source below the range", {vb, Real(0), bytes, Real(-kTwo32)}, "source offset must be a positive number"},
      {"NaN destination", {vb, Real(std::nan("")), bytes}, "destination offset must be a positive number"},
  };
  for (const Case& c : cases) {
    // Taken again for every case, so a change made by one case is not reported by those after it.
    const ContentsSnapshot before = SnapshotOf(Record(vb));
    Call("vertex_update_buffer_from_buffer", c.args);
    // The whole text is compared, newline included, so a second message from the same call would
    // fail the case too.
    EXPECT_EQ(TakeRaised(), std::string("vertex_update_buffer_from_buffer: ") + c.raised + "\n") << c.what;
    EXPECT_TRUE(SnapshotOf(Record(vb)) == before) << c.what;
  }
}

TEST_F(VertexConversionTest, UpdateFromBufferCopiesGrowsAndClosesTheBuilder) {
  // An empty `source` or `size` means the argument is not passed. `copied_from` is also the
  // expected value of the first copied byte, because byte i of the source holds i.
  struct Case {
    const char* what;
    int32_t destination;
    std::optional<int32_t> source, size;
    int32_t copied_from, copied;  // source byte and count expected at the destination
    uint32_t used, vertices, capacity;
  };
  // The end of the copy is destination + copied, and `used` and `capacity` rise to it but never
  // fall. Example: 252 + 36 = 288, so the capacity goes from 256 to 288 and the count to 288 / 12
  // = 24. With source 28 and size 100 only 36 - 28 = 8 bytes are left; they end at byte 12, so
  // `used` stays 24.
  const Case cases[] = {
      {"whole buffer after vertex 1", 12, {}, {}, 0, 36, 48, 4, 256},
      {"inside the contents", 0, 12, 12, 12, 12, 24, 2, 256},
      {"negative size takes the rest", 12, 24, -1, 24, 12, 24, 2, 256},
      {"size beyond the used bytes", 4, 28, 100, 28, 8, 24, 2, 256},
      {"past the capacity grows it exactly", 252, {}, {}, 0, 36, 288, 24, 288},
      {"nothing after the used bytes", 0, 40, {}, 0, 0, 24, 2, 256},
      // An empty copy does nothing, so the alignment is not tested.
      {"zero size at an odd offset", 2, 0, 0, 0, 0, 24, 2, 256},
  };
  const int32_t bytes = Bytes(36);
  for (const Case& c : cases) {
    // A new vertex buffer for each case, since a capacity that has grown would carry over to the
    // next.
    const RValue vb = Filled(2, 100);
    Call("vertex_begin", {vb, format_});  // an open builder the copy closes
    Buffer_Vertex& b = Record(vb);
    // vertex_begin restarts the contents: put the two vertices back.
    b.used = 24;
    // The count must agree with `used`: 24 bytes / 12 = 2 vertices.
    b.vertex_count = 2;
    // A copy of the bytes rather than a pointer, because the growing case may move the storage. It
    // is taken after the repair above, so only the built-in's own changes show.
    const std::vector<uint8_t> before = b.data;
    std::vector<RValue> args{vb, Real(c.destination), Real(bytes)};
    // Arguments are positional, so a size can only follow a source offset; 0 stands in if a case
    // gives a size alone.
    if (c.source || c.size) args.push_back(Real(c.source.value_or(0)));
    if (c.size) args.push_back(Real(*c.size));
    Call("vertex_update_buffer_from_buffer", args);
    EXPECT_EQ(TakeRaised(), "") << c.what;
    EXPECT_EQ(b.used, c.used) << c.what;
    EXPECT_EQ(b.vertex_count, c.vertices) << c.what;
    EXPECT_EQ(b.capacity, c.capacity) << c.what;
    // Checked with ASSERT because the loops below index `data`, up to byte 287 in the growing
    // case.
    ASSERT_GE(b.data.size(), b.capacity) << c.what;
    for (int32_t i = 0; i < c.copied; ++i)
      EXPECT_EQ(b.data[c.destination + i], c.copied_from + i) << c.what << " byte " << i;
    // The bytes around the copy are kept.
    for (int32_t i = 0; i < c.destination && i < static_cast<int32_t>(before.size()); ++i)
      ASSERT_EQ(b.data[i], before[i]) << c.what << " byte " << i;
    // Starts right after the copied bytes. For an empty copy the two loops meet and cover all 256
    // old bytes. In the growing case this one starts at 288, past the old contents, and does not
    // run.
    for (size_t i = c.destination + c.copied; i < before.size(); ++i)
      ASSERT_EQ(b.data[i], before[i]) << c.what << " byte " << i;
    // Only a copy that moved bytes closes the builder. After an empty one the buffer is still
    // being built in format_.
    EXPECT_EQ(b.building_format_id, c.copied > 0 ? -1 : RValue_RefIndex(&format_)) << c.what;
    Call("vertex_delete_buffer", {vb});
  }
}

// Here positions and counts are in vertices, not bytes, so there are no alignment cases.
TEST_F(VertexConversionTest, UpdateFromVertexRefusals) {
  const RValue destination = Filled(2);
  const RValue source = Filled(3, 10);
  const RValue frozen = Frozen();
  const RValue blank = Call("vertex_create_buffer_ext", {Real(256)});
  const RValue other = Call("vertex_create_buffer_ext", {Real(256)});
  const RValue texcoords = Format({"vertex_format_add_position", "vertex_format_add_texcoord"});
  // `other` needs a finished vertex: without a contents format it would be refused as an unknown
  // source format before the layouts were compared.
  Call("vertex_begin", {other, texcoords});
  Call("vertex_position", {other, Real(0), Real(0)});
  Call("vertex_texcoord", {other, Real(0), Real(0)});
  Call("vertex_end", {other});
  struct Case {
    const char* what;
    std::vector<RValue> args;
    const char* raised;
  };
  const std::string own = "vertex_update_buffer_from_vertex: ";
  const std::string slip = "vertex_update_buffer_from_buffer: ";  // two texts carry the other name
  // The last cases break two rules at once to fix the order of the checks: the destination vertex
  // comes before the source lookup, the same-buffer test before the frozen one, and the layout
  // before the source vertex.
  const Case cases[] = {
      {"two arguments", {destination, Real(0)}, "Illegal argument count"},
      {"six arguments", {destination, Real(0), source, Real(0), Real(1), Real(0)}, "Illegal argument count"},
      {"no destination", {Real(77), Real(0), source}, "destination vertex buffer index is out of range"},
      {"negative destination vertex", {destination, Real(-1), source}, "*destination vertex must be a positive number"},
      {"no source", {destination, Real(0), Real(77)}, "source vertex buffer index is out of range"},
      {"same buffer", {destination, Real(0), destination}, "source and destination cannot be the same vertex buffer"},
      {"frozen destination", {frozen, Real(0), source}, "destination vertex buffer cannot be frozen"},
      {"frozen source", {destination, Real(0), frozen}, "source vertex buffer cannot be frozen"},
      {"source without format", {destination, Real(0), blank}, "unknown source vertex buffer format"},
      {"other layout", {destination, Real(0), other}, "source and destination vertex buffers must use the same vertex format"},
      {"negative source vertex", {destination, Real(0), source, Real(-1)}, "*source vertex must be a positive number"},
      {"destination vertex before source", {destination, Real(-1), Real(77)}, "*destination vertex must be a positive number"},
      {"same before frozen", {frozen, Real(0), frozen}, "source and destination cannot be the same vertex buffer"},
      {"layout before source vertex", {destination, Real(0), other, Real(-1)},
       "source and destination vertex buffers must use the same vertex format"},
  };
  for (const Case& c : cases) {
    const ContentsSnapshot before = SnapshotOf(Record(destination));
    Call("vertex_update_buffer_from_vertex", c.args);
    // The leading '*' is a marker of this table, not part of the message. It selects the `slip`
    // prefix, and raised + 1 skips it.
    const std::string raised = c.raised[0] == '*' ? slip + (c.raised + 1) : own + c.raised;
    EXPECT_EQ(TakeRaised(), raised + "\n") << c.what;
    EXPECT_TRUE(SnapshotOf(Record(destination)) == before) << c.what;
  }
}

TEST_F(VertexConversionTest, UpdateFromVertexCopiesWholeVertices) {
  struct Case {
    const char* what;
    bool blank_destination;
    int32_t destination_vertex;
    std::optional<int32_t> source_vertex, count;
    std::vector<float> xs;  // x of every destination vertex afterwards
    uint32_t capacity;
  };
  // Source x values are 10, 11, 12 and a filled destination holds 0, 1. Count 5 from source vertex
  // 2 is cut to one vertex, so writing it at 1 gives {0, 12}. Count -1 from vertex 1 takes two,
  // which land at 2 and 3 and make four vertices. Starting at vertex 3, just past the end, copies
  // nothing and raises nothing.
  const Case cases[] = {
      {"all over the start", false, 0, {}, {}, {10, 11, 12}, 256},
      {"one vertex into the middle", false, 1, 1, 1, {0, 11}, 256},
      {"count cut at the source's end", false, 1, 2, 5, {0, 12}, 256},
      {"negative count takes the rest", false, 2, 1, -1, {0, 1, 11, 12}, 256},
      {"past the source: nothing", false, 0, 3, {}, {0, 1}, 256},
      {"zero count: nothing", false, 0, 0, 0, {0, 1}, 256},
      {"a blank destination takes the format", true, 0, 1, {}, {11, 12}, 256},
  };
  for (const Case& c : cases) {
    const RValue source = Filled(3, 10);
    const RValue destination = c.blank_destination ? Call("vertex_create_buffer_ext", {Real(256)}) : Filled(2);
    std::vector<RValue> args{destination, Real(c.destination_vertex), source};
    if (c.source_vertex || c.count) args.push_back(Real(c.source_vertex.value_or(0)));
    if (c.count) args.push_back(Real(*c.count));
    Call("vertex_update_buffer_from_vertex", args);
    EXPECT_EQ(TakeRaised(), "") << c.what;
    const Buffer_Vertex& d = Record(destination);
    // ASSERT, since the loop below reads as many vertices as `xs` has.
    ASSERT_EQ(d.vertex_count, c.xs.size()) << c.what;
    EXPECT_EQ(d.used, c.xs.size() * kStride) << c.what;
    EXPECT_EQ(d.capacity, c.capacity) << c.what;
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_EQ(X(d, static_cast<int32_t>(i)), c.xs[i]) << c.what << " " << i;
    // The blank destination can only have got this id from the source; the filled ones had it
    // already.
    EXPECT_EQ(d.contents_format_id, RValue_RefIndex(&format_)) << c.what;
    Call("vertex_delete_buffer", {source});
    Call("vertex_delete_buffer", {destination});
  }
  // Far past the capacity: it grows to exactly the end; the same layout under
  // another format id is accepted.
  const RValue twin = Format({"vertex_format_add_position", "vertex_format_add_colour"});
  // If both formats shared an id, the copy below would not show that layouts are compared rather
  // than ids.
  ASSERT_NE(RValue_RefIndex(&twin), RValue_RefIndex(&format_));
  const RValue source = Filled(3, 10);
  const RValue destination = Call("vertex_create_buffer_ext", {Real(256)});
  Call("vertex_begin", {destination, twin});
  Call("vertex_position", {destination, Real(0), Real(0)});
  Call("vertex_colour", {destination, Real(0), Real(1)});
  Call("vertex_end", {destination});
  // Begun a second time so that a builder is open when the copy runs; the last check sees it
  // closed.
  Call("vertex_begin", {destination, twin});
  // Vertex 30 starts at byte 360, beyond the 256 bytes of capacity. Three vertices end at 360 + 36
  // = 396, which makes 33 vertices, and the last one, number 32, has the source's x of 12.
  Call("vertex_update_buffer_from_vertex", {destination, Real(30), source});
  EXPECT_EQ(TakeRaised(), "");
  const Buffer_Vertex& d = Record(destination);
  EXPECT_EQ(d.capacity, 30u * kStride + 36);
  EXPECT_EQ(d.vertex_count, 33u);
  EXPECT_EQ(X(d, 32), 12.0f);
  EXPECT_EQ(d.building_format_id, -1);
}

TEST_F(VertexConversionTest, ByteBuffersFromVertexBuffersRefusals) {
  const RValue vb = Filled(3);
  const RValue frozen = Frozen();
  const RValue blank = Call("vertex_create_buffer_ext", {Real(256)});
  // A buffer of its own, because its format id is overwritten and not put back.
  const RValue lost = Filled(1);
  Record(lost).contents_format_id = 999;  // a format that no longer exists
  // A reference with the byte-buffer tag where a vertex buffer is expected. It raises two texts,
  // first the one about the type and then the built-in's own, so its cases expect both.
  const RValue wrong = Ref(kBufferRefTag, 0);
  // The only byte buffer this test makes. It must exist before the table below, whose last text
  // contains the current table count.
  const RValue fixed = Real(Bytes(8));
  struct Case {
    const char* name;
    std::vector<RValue> args;
    std::string raised;
  };
  const std::string create = "buffer_create_from_vertex_buffer: ";
  const std::string ext = "buffer_create_from_vertex_buffer_ext: ";
  const std::string copy = "buffer_copy_from_vertex_buffer: ";
  const std::string type = " argument 1 incorrect type (buffer) expecting a vertex buffer\n";
  // The create forms take kind and alignment, and the ext form adds start vertex and count; the
  // copy form takes start, count, byte buffer and offset. Alignments 0 and 1025 are refused. `vb`
  // has three vertices, so start 3 is already out of range, and a count of 0 or -2 is invalid here
  // rather than meaning "the rest" as it does in the update functions.
  const Case cases[] = {
      {"buffer_create_from_vertex_buffer", {wrong, Real(1), Real(1)},
       "buffer_create_from_vertex_buffer" + type + create + "Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer", {Real(77), Real(1), Real(1)}, create + "Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer", {frozen, Real(1), Real(1)}, create + "Can't create buffer from frozen vertex buffer."},
      {"buffer_create_from_vertex_buffer", {blank, Real(1), Real(1)}, create + "Can't create buffer from empty vertex buffer."},
      {"buffer_create_from_vertex_buffer", {vb, Real(1), Real(0)}, create + "Illegal alignment size"},
      {"buffer_create_from_vertex_buffer", {vb, Real(1), Real(1025)}, create + "Illegal alignment size"},
      {"buffer_create_from_vertex_buffer", {lost, Real(1), Real(1)}, create + "vertex format is invalid."},
      {"buffer_create_from_vertex_buffer_ext", {wrong, Real(1), Real(1), Real(0), Real(1)},
       "buffer_create_from_vertex_buffer_ext" + type + ext + "Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer_ext", {frozen, Real(1), Real(1), Real(0), Real(1)},
       ext + "Can't create buffer from frozen vertex buffer."},
      {"buffer_create_from_vertex_buffer_ext", {blank, Real(1), Real(1), Real(0), Real(1)},
       ext + "Can't create buffer from empty vertex buffer."},
      {"buffer_create_from_vertex_buffer_ext", {vb, Real(1), Real(2048), Real(0), Real(1)}, ext + "Illegal alignment size"},
      {"buffer_create_from_vertex_buffer_ext", {vb, Real(1), Real(1), Real(0), Real(0)},
       ext + "Specified number of verts invalid."},
      {"buffer_create_from_vertex_buffer_ext", {vb, Real(1), Real(1), Real(3), Real(1)},
       ext + "Specified start vertex out of range."},
      {"buffer_create_from_vertex_buffer_ext", {vb, Real(1), Real(1), Real(-1), Real(1)},
       ext + "Specified start vertex out of range."},
      {"buffer_create_from_vertex_buffer_ext", {lost, Real(1), Real(1), Real(0), Real(1)}, ext + "vertex format is invalid."},
      {"buffer_copy_from_vertex_buffer", {wrong, Real(0), Real(1), fixed, Real(0)},
       "buffer_copy_from_vertex_buffer" + type + copy + "Illegal Vertex Buffer Index"},
      {"buffer_copy_from_vertex_buffer", {frozen, Real(0), Real(1), fixed, Real(0)},
       copy + "Can't copy from frozen vertex buffer."},
      {"buffer_copy_from_vertex_buffer", {blank, Real(0), Real(1), fixed, Real(0)}, copy + "Can't copy from empty vertex buffer."},
      {"buffer_copy_from_vertex_buffer", {vb, Real(0), Real(-2), fixed, Real(0)}, copy + "Specified number of verts invalid."},
      {"buffer_copy_from_vertex_buffer", {vb, Real(5), Real(1), fixed, Real(0)}, copy + "Specified start vertex out of range."},
      {"buffer_copy_from_vertex_buffer", {lost, Real(0), Real(1), fixed, Real(0)}, copy + "vertex format is invalid."},
      {"buffer_copy_from_vertex_buffer", {vb, Real(0), Real(1), Real(1000), Real(0)},
       "buffer_copy_from_vertex_buffer argument 4 invalid reference to (buffer) - requested 1000 max is " +
           std::to_string(Buffer_TableCount())},
  };
  const int32_t buffers = Buffer_TableCount();
  for (const Case& c : cases) {
    const RValue r = Call(c.name, c.args);
    EXPECT_EQ(TakeRaised(), c.raised + "\n") << c.name << " " << c.raised;
    // The create forms answer -1 when they refuse; the result of the copy form is not checked. The
    // name becomes a std::string because comparing two char pointers would compare addresses.
    if (std::string(c.name) != "buffer_copy_from_vertex_buffer") {
      EXPECT_EQ(r.val, -1.0) << c.raised;
    }
  }
  // No refusal made a byte buffer; the destination kept its bytes.
  int32_t live = 0;
  // Slots can be empty, so live buffers are counted by a non-null lookup. The one expected is
  // `fixed`.
  for (int32_t i = 0; i < Buffer_TableCount(); ++i) live += Buffer_Get(i) != nullptr ? 1 : 0;
  EXPECT_EQ(live, 1);
  // The table itself has not grown either, so no refusal left even an empty slot behind.
  EXPECT_EQ(Buffer_TableCount(), buffers);
  EXPECT_EQ(Buffer_Get(static_cast<int32_t>(fixed.val))->DataPtr()[5], 5);
}

// The expected bytes come from the vertex buffer's own record, so the test holds whatever encoding
// the elements have.
TEST_F(VertexConversionTest, ByteBuffersFromVertexBuffersHoldTheVertexBytes) {
  const RValue vb = Filled(3, 10);
  const Buffer_Vertex& v = Record(vb);
  struct Case {
    const char* what;
    const char* name;
    std::vector<double> args;  // after the vertex buffer
    int32_t first_vertex, vertices;
  };
  // The first argument is the kind, which the loop also uses as the expected Kind(). In the last
  // case start 1 with count 10 leaves two of the three vertices, 24 bytes.
  const Case cases[] = {
      {"whole", "buffer_create_from_vertex_buffer", {BUFFER_KIND_FIXED, 4}, 0, 3},
      {"from vertex 1", "buffer_create_from_vertex_buffer_ext", {BUFFER_KIND_GROW, 1, 1, 1}, 1, 1},
      {"count cut at the end", "buffer_create_from_vertex_buffer_ext", {BUFFER_KIND_WRAP, 1, 1, 10}, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args{vb};
    for (double d : c.args) args.push_back(Real(d));
    const RValue r = Call(c.name, args);
    EXPECT_EQ(TakeRaised(), "") << c.what;
    // The built-in returns a tagged reference, unlike Buffer_Create, which returns a bare index.
    ASSERT_EQ(RValue_RefTag(&r), kBufferRefTag) << c.what;
    const IBuffer* b = Buffer_Get(RValue_RefIndex(&r));
    ASSERT_NE(b, nullptr) << c.what;
    EXPECT_EQ(b->Kind(), static_cast<int32_t>(c.args[0])) << c.what;
    // The new buffer is exactly as long as the vertices copied. This has to hold before memcmp,
    // which takes its length from Size().
    ASSERT_EQ(b->Size(), static_cast<size_t>(c.vertices * kStride)) << c.what;
    EXPECT_EQ(std::memcmp(b->DataPtr(), v.data.data() + c.first_vertex * kStride, b->Size()), 0) << c.what;
  }
  // Copying into a buffer: a fixed one keeps its size, a grow one grows.
  const int32_t fixed = Buffer_Create(16, BUFFER_KIND_FIXED, 1);
  // Count 5 from vertex 1 is cut to two vertices, 24 bytes, but only 16 - 4 = 12 fit after the
  // offset. Vertex 1 arrives whole and the rest is dropped without an error.
  Call("buffer_copy_from_vertex_buffer", {vb, Real(1), Real(5), Real(fixed), Real(4)});
  EXPECT_EQ(TakeRaised(), "");
  ASSERT_EQ(Buffer_Get(fixed)->Size(), 16u);
  EXPECT_EQ(std::memcmp(Buffer_Get(fixed)->DataPtr() + 4, v.data.data() + kStride, 12), 0);
  const int32_t grow = Buffer_Create(4, BUFFER_KIND_GROW, 1);
  Call("buffer_copy_from_vertex_buffer", {vb, Real(1), Real(2), Real(grow), Real(4)});
  EXPECT_EQ(TakeRaised(), "");
  // The copy needs 4 + 24 = 28 bytes. The check is "at least", so a grow buffer may take more room
  // than that.
  ASSERT_GE(Buffer_Get(grow)->Size(), 28u);
  EXPECT_EQ(std::memcmp(Buffer_Get(grow)->DataPtr() + 4, v.data.data() + kStride, 24), 0);
}

}  // namespace
