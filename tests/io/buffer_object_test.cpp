// The buffer object: kinds, data types, alignment, wrap origin, seeks,
// growth, return codes, half floats and the fast buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "value/buffer.h"
#include "value/value_fixture.h"

namespace {

class BufferObjectTest : public value_test::ValueTest {
 protected:
  static RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static std::vector<uint8_t> Bytes(const IBuffer& b) {
    return std::vector<uint8_t>(b.DataPtr(), b.DataPtr() + b.Size());
  }
};

TEST_F(BufferObjectTest, StoredAlignment) {
  const struct {
    int32_t requested, stored;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {300, 512}, {511, 512}, {512, 1}, {1024, 1}};
  for (const auto& c : cases) {
    IBuffer b(8, BUFFER_KIND_FIXED, c.requested);
    EXPECT_EQ(b.Alignment(), c.stored) << c.requested;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.DataPtr()) % static_cast<uintptr_t>(c.stored), 0u);
  }
}

// Every data type through every kind at alignments 1 and 8: the value comes
// back, the position lands on the alignment grid, the gap bytes stay 0.
TEST_F(BufferObjectTest, EveryTypeRoundTripsInEveryKindAndAlignment) {
  const struct {
    int32_t type;
    double value;
    double back;
    uint32_t kind;
  } types[] = {
      {BUFFER_TYPE_U8, 300, 44, VALUE_INT32},        {BUFFER_TYPE_S8, -2, -2, VALUE_INT32},
      {BUFFER_TYPE_U16, 65537, 1, VALUE_INT32},      {BUFFER_TYPE_S16, -300, -300, VALUE_INT32},
      {BUFFER_TYPE_U32, 4294967295.0, 4294967295.0, VALUE_INT64},
      {BUFFER_TYPE_S32, -5, -5, VALUE_INT32},        {BUFFER_TYPE_F16, 1.5, 1.5, VALUE_REAL},
      {BUFFER_TYPE_F32, 0.25, 0.25, VALUE_REAL},     {BUFFER_TYPE_F64, 0.1, 0.1, VALUE_REAL},
      {BUFFER_TYPE_BOOL, 1, 1, VALUE_INT32},         {BUFFER_TYPE_U64, 1e12, 1e12, VALUE_INT64},
  };
  for (int32_t kind : {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, BUFFER_KIND_WRAP, BUFFER_KIND_VBUFFER}) {
    for (int32_t alignment : {1, 8}) {
      for (const auto& t : types) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " alignment " << alignment << " type " << t.type);
        IBuffer b(32, kind, alignment);
        const RValue one = Num(1);
        ASSERT_EQ(b.Write(BUFFER_TYPE_U8, &one), 0);
        const RValue v = Num(t.value);
        ASSERT_EQ(b.Write(t.type, &v), 0);
        const int64_t at = alignment == 1 ? 1 : 8;
        EXPECT_EQ(b.Tell(), static_cast<size_t>(at + Buffer_SizeOfType(t.type)));
        for (int64_t gap = 1; gap < at; ++gap) EXPECT_EQ(b.DataPtr()[gap], 0) << gap;
        b.Seek(BUFFER_SEEK_START, 1);
        RValue out;
        ASSERT_EQ(b.Read(t.type, &out), 0);
        EXPECT_EQ(RValue_GetKind(&out), t.kind);
        const double got = RValue_GetKind(&out) == VALUE_INT32   ? out.v32
                           : RValue_GetKind(&out) == VALUE_INT64 ? static_cast<double>(out.v64)
                                                                 : out.val;
        EXPECT_EQ(got, t.kind == VALUE_REAL && t.type == BUFFER_TYPE_F32 ? 0.25 : t.back);
      }
    }
  }
}

// The built-ins' write and read (WriteValue, ReadValue) against Write and
// Read on twin buffers: every kind, alignment and data type, values that
// convert oddly, writes and reads that run into the end; the results, the
// bytes, the positions, the used sizes and the values read must agree.
TEST_F(BufferObjectTest, BuiltinWriteAndReadMatchTheGeneralPath) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<RValue> values;
  for (double d : {0.0, -0.0, 1.0, -1.0, 255.9, 256.0, -129.5, 65535.0, 4294967295.0, 1e20, -1e300, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN(), 7e38, -3.4e38, 0.1}) {
    values.push_back(Num(d));
  }
  RValue small;
  RValue_SetInt32(&small, 300);
  values.push_back(small);
  auto make = [](int32_t kind, int32_t alignment) -> std::unique_ptr<IBuffer> {
    if (kind == BUFFER_KIND_FAST) return std::make_unique<Buffer_Fast>(13, alignment);
    return std::make_unique<IBuffer>(13, kind, alignment);
  };
  for (int32_t kind : {BUFFER_KIND_FIXED, BUFFER_KIND_GROW, BUFFER_KIND_WRAP, BUFFER_KIND_FAST, BUFFER_KIND_VBUFFER}) {
    for (int32_t alignment : {1, 4, 8}) {
      for (int32_t type = BUFFER_TYPE_U8; type <= BUFFER_TYPE_TEXT; ++type) {
        if (type == BUFFER_TYPE_STRING || type == BUFFER_TYPE_TEXT) continue;
        SCOPED_TRACE(testing::Message() << "kind " << kind << " alignment " << alignment << " type " << type);
        std::unique_ptr<IBuffer> general = make(kind, alignment);
        std::unique_ptr<IBuffer> builtin = make(kind, alignment);
        for (size_t i = 0; i < values.size(); ++i) {
          EXPECT_EQ(builtin->WriteValue(type, &values[i]), general->Write(type, &values[i])) << "write " << i;
          ASSERT_EQ(builtin->Tell(), general->Tell()) << "write " << i;
          ASSERT_EQ(builtin->Size(), general->Size()) << "write " << i;
          EXPECT_EQ(builtin->UsedSize(), general->UsedSize()) << "write " << i;
          EXPECT_EQ(Bytes(*builtin), Bytes(*general)) << "write " << i;
        }
        general->Seek(BUFFER_SEEK_START, 0);
        builtin->Seek(BUFFER_SEEK_START, 0);
        for (size_t i = 0; i < values.size(); ++i) {
          RValue a, b;
          EXPECT_EQ(builtin->ReadValue(type, &b), general->Read(type, &a)) << "read " << i;
          ASSERT_EQ(builtin->Tell(), general->Tell()) << "read " << i;
          EXPECT_EQ(RValue_GetKind(&b), RValue_GetKind(&a)) << "read " << i;
          EXPECT_EQ(std::memcmp(&b.v64, &a.v64, sizeof a.v64), 0) << "read " << i;
        }
      }
    }
  }
}

TEST_F(BufferObjectTest, StringsAndTexts) {
  IBuffer b(16, BUFFER_KIND_FIXED, 1);
  RValue s = Str("abc");
  ASSERT_EQ(b.Write(BUFFER_TYPE_STRING, &s), 0);
  EXPECT_EQ(b.Tell(), 4u);
  ASSERT_EQ(b.Write(BUFFER_TYPE_TEXT, &s), 0);
  EXPECT_EQ(b.Tell(), 7u);
  EXPECT_EQ(b.UsedSize(), 7u);
  b.Seek(BUFFER_SEEK_START, 0);
  char* text = b.ReadString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  MemoryManager::Free(text);
  // No NUL before the end: the rest of the block, the position at size + 1.
  IBuffer full(4, BUFFER_KIND_FIXED, 1);
  RValue four = Str("wxyz");
  ASSERT_EQ(full.Write(BUFFER_TYPE_TEXT, &four), 0);
  full.Seek(BUFFER_SEEK_START, 0);
  RValue out;
  ASSERT_EQ(full.Read(BUFFER_TYPE_STRING, &out), 0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&out), "wxyz");
  RValue_Free(&out);
  EXPECT_EQ(full.Tell(), 5u);
  EXPECT_EQ(full.Read(BUFFER_TYPE_U8, &out), -1);
  EXPECT_EQ(out.val, -3.0);
  // A wrap buffer starts again at offset 1.
  IBuffer wrap(4, BUFFER_KIND_WRAP, 1);
  ASSERT_EQ(wrap.Write(BUFFER_TYPE_TEXT, &four), 0);
  wrap.Seek(BUFFER_SEEK_START, 0);
  ASSERT_EQ(wrap.Read(BUFFER_TYPE_STRING, &out), 0);
  RValue_Free(&out);
  ASSERT_EQ(wrap.Read(BUFFER_TYPE_U8, &out), 0);
  EXPECT_EQ(out.v32, 'x');
  // A type 11 text across the end of a wrap buffer reads back only up to it.
  IBuffer cross(6, BUFFER_KIND_WRAP, 1);
  cross.Seek(BUFFER_SEEK_START, 4);
  RValue ab = Str("abc");
  ASSERT_EQ(cross.Write(BUFFER_TYPE_STRING, &ab), 0);
  EXPECT_EQ(cross.DataPtr()[0], 'c');
  cross.Seek(BUFFER_SEEK_START, 4);
  ASSERT_EQ(cross.Read(BUFFER_TYPE_STRING, &out), 0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&out), "ab");
  RValue_Free(&out);
  RValue_Free(&s);
  RValue_Free(&four);
  RValue_Free(&ab);
}

TEST_F(BufferObjectTest, AlignmentAndWrapOrigin) {
  // Alignment 4: a type 1 value then a type 6 value at offset 4.
  IBuffer b(16, BUFFER_KIND_FIXED, 4);
  const RValue v = Num(7);
  b.Write(BUFFER_TYPE_U8, &v);
  b.Write(BUFFER_TYPE_S32, &v);
  EXPECT_EQ(b.Tell(), 8u);
  EXPECT_EQ(b.DataPtr()[4], 7);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(b.DataPtr()[i], 0);

  // Wrap size 6, alignment 4, three s16 values: at 0, 4, then 2 (the grid of
  // the whole stream).
  IBuffer w(6, BUFFER_KIND_WRAP, 4);
  const RValue a = Num(0x1111), c = Num(0x2222), d = Num(0x3333);
  w.Write(BUFFER_TYPE_S16, &a);
  w.Write(BUFFER_TYPE_S16, &c);
  EXPECT_EQ(w.Tell(), 0u);
  EXPECT_EQ(w.WrapOrigin(), 2);
  w.Write(BUFFER_TYPE_S16, &d);
  const std::vector<uint8_t> expected = {0x11, 0x11, 0x33, 0x33, 0x22, 0x22};
  EXPECT_EQ(Bytes(w), expected);

  // Wrap size 5, alignment 1: an s32 at 3 straddles to 3, 4, 0, 1.
  IBuffer s(5, BUFFER_KIND_WRAP, 1);
  s.Seek(BUFFER_SEEK_START, 3);
  const RValue word = Num(static_cast<double>(0x04030201));
  ASSERT_EQ(s.Write(BUFFER_TYPE_S32, &word), 0);
  EXPECT_EQ(s.Tell(), 2u);
  const std::vector<uint8_t> straddled = {0x03, 0x04, 0x00, 0x01, 0x02};
  EXPECT_EQ(Bytes(s), straddled);
  s.Seek(BUFFER_SEEK_START, 3);
  RValue out;
  ASSERT_EQ(s.Read(BUFFER_TYPE_S32, &out), 0);
  EXPECT_EQ(out.v32, 0x04030201);
}

// Codes: -2 for no room (nothing written, only the aligned position left),
// -1 for an invalid type, -3 in the out value after a read past the end.
TEST_F(BufferObjectTest, ReturnCodes) {
  IBuffer f(6, BUFFER_KIND_FIXED, 1);
  f.Seek(BUFFER_SEEK_START, 4);
  const RValue v = Num(-1);
  EXPECT_EQ(f.Write(BUFFER_TYPE_S32, &v), -2);
  EXPECT_EQ(f.Tell(), 4u);
  EXPECT_EQ(f.UsedSize(), 0u);
  EXPECT_EQ(Bytes(f), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(f.Write(0, &v), -1);
  EXPECT_EQ(f.Write(14, &v), -1);
  RValue out;
  EXPECT_EQ(f.Read(BUFFER_TYPE_S32, &out), -1);
  EXPECT_EQ(out.val, -3.0);
  EXPECT_EQ(f.Read(99, &out), -1);
  EXPECT_EQ(out.val, 0.0);
  // A byte past the end of a fixed buffer, and a byte from a value that is
  // not a number, as any other write.
  IBuffer one(1, BUFFER_KIND_FIXED, 1);
  RValue text = Str("7");
  EXPECT_EQ(one.Write(BUFFER_TYPE_U8, &text), 0);
  EXPECT_EQ(one.DataPtr()[0], 7);
  EXPECT_EQ(one.Write(BUFFER_TYPE_U8, &v), -2);
  EXPECT_EQ(one.UsedSize(), 1u);
  RValue_Free(&text);
  // Aligned past the end: the position stays aligned after the failure.
  IBuffer a(6, BUFFER_KIND_FIXED, 4);
  a.Seek(BUFFER_SEEK_START, 5);
  EXPECT_EQ(a.Write(BUFFER_TYPE_U8, &v), -2);
  EXPECT_EQ(a.Tell(), 8u);
  // WriteArray: type other than 1 is -4, no room -2 (wrap included).
  const uint8_t raw[4] = {1, 2, 3, 4};
  EXPECT_EQ(f.WriteArray(BUFFER_TYPE_S8, raw, 4), -4);
  EXPECT_EQ(f.WriteArray(BUFFER_TYPE_U8, raw, 4), -2);
  IBuffer w(3, BUFFER_KIND_WRAP, 1);
  EXPECT_EQ(w.WriteArray(BUFFER_TYPE_U8, raw, 4), -2);
  // Bytes as stored: four 0xFF as u32 and s32, a 7 as bool.
  IBuffer ff(8, BUFFER_KIND_FIXED, 1);
  std::memset(ff.DataPtr(), 0xFF, 4);
  ff.DataPtr()[4] = 7;
  ASSERT_EQ(ff.Read(BUFFER_TYPE_U32, &out), 0);
  EXPECT_EQ(out.v64, 4294967295LL);
  ff.Seek(BUFFER_SEEK_START, 0);
  ASSERT_EQ(ff.Read(BUFFER_TYPE_S32, &out), 0);
  EXPECT_EQ(out.v32, -1);
  ASSERT_EQ(ff.Read(BUFFER_TYPE_BOOL, &out), 0);
  EXPECT_EQ(out.v32, 7);
}

TEST_F(BufferObjectTest, GrowthAndResize) {
  IBuffer g(0, BUFFER_KIND_GROW, 1);
  const RValue v = Num(1);
  ASSERT_EQ(g.Write(BUFFER_TYPE_U8, &v), 0);
  EXPECT_EQ(g.Size(), 4u);
  g.Seek(BUFFER_SEEK_START, 4);
  ASSERT_EQ(g.Write(BUFFER_TYPE_F64, &v), 0);
  EXPECT_EQ(g.Size(), 16u);
  EXPECT_EQ(g.UsedSize(), 12u);
  EXPECT_EQ(g.DataPtr()[0], 1) << "growth keeps the bytes";
  // A write far past the end of a grow buffer beyond the cap fails with -2.
  g.Seek(BUFFER_SEEK_START, kBufferMaxPosition);
  EXPECT_EQ(g.Write(BUFFER_TYPE_F64, &v), -2);
  EXPECT_EQ(g.Size(), 16u);
  // Resize with the position at 20 to 16: the position goes to 0.
  IBuffer r(32, BUFFER_KIND_FIXED, 1);
  r.Seek(BUFFER_SEEK_START, 20);
  ASSERT_TRUE(r.Resize(16));
  EXPECT_EQ(r.Tell(), 0u);
  EXPECT_FALSE(r.Resize(-1));
  EXPECT_FALSE(r.Resize(kBufferMaxSize + 1));
  EXPECT_EQ(r.Size(), 16u);
}

TEST_F(BufferObjectTest, SeekBases) {
  const struct {
    int32_t kind, base;
    int64_t start, offset, expected;
  } cases[] = {
      {BUFFER_KIND_FIXED, BUFFER_SEEK_END, 0, 3, 7},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_END, 0, -5, 10},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_END, 0, 50, 0},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_START, 0, 50, 50},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_START, 0, -5, 0},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_RELATIVE, 4, -9, 0},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_RELATIVE, 4, 30, 34},
      {BUFFER_KIND_FIXED, BUFFER_SEEK_RELATIVE, 4, std::numeric_limits<int64_t>::max(), kBufferMaxPosition},
      {BUFFER_KIND_WRAP, BUFFER_SEEK_RELATIVE, 4, 9, 3},
      {BUFFER_KIND_WRAP, BUFFER_SEEK_RELATIVE, 4, -7, 7},
      {BUFFER_KIND_WRAP, BUFFER_SEEK_RELATIVE, 4, -27, 7},
      {BUFFER_KIND_FIXED, 7, 4, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " base " << c.base << " offset " << c.offset);
    IBuffer b(10, c.kind, 1);
    b.Seek(BUFFER_SEEK_START, c.start);
    EXPECT_EQ(b.Seek(c.base, c.offset), c.expected);
  }
  // Past the end of a fixed buffer the next write fails.
  IBuffer f(10, BUFFER_KIND_FIXED, 1);
  f.Seek(BUFFER_SEEK_START, 50);
  const RValue v = Num(1);
  EXPECT_EQ(f.Write(BUFFER_TYPE_U8, &v), -2);
}

TEST_F(BufferObjectTest, PeekAndPoke) {
  IBuffer f(8, BUFFER_KIND_FIXED, 4);
  RValue out = Num(42);
  f.Peek(5, BUFFER_TYPE_S32, &out);  // size - 3: does not fit
  EXPECT_EQ(out.val, 42.0);
  const RValue v = Num(0x01020304);
  f.Poke(5, BUFFER_TYPE_S32, &v);
  EXPECT_EQ(f.UsedSize(), 0u);
  f.Poke(1, BUFFER_TYPE_S32, &v);  // no alignment
  EXPECT_EQ(f.UsedSize(), 5u);
  EXPECT_EQ(f.Tell(), 0u);
  f.Peek(1, BUFFER_TYPE_S32, &out);
  EXPECT_EQ(out.v32, 0x01020304);
  IBuffer w(4, BUFFER_KIND_WRAP, 1);
  w.Poke(6, BUFFER_TYPE_S16, &v);  // offset reduced to 2
  w.Peek(2, BUFFER_TYPE_S16, &out);
  EXPECT_EQ(out.v32, 0x0304);
  w.Poke(3, BUFFER_TYPE_S16, &v);  // straddles to byte 0
  EXPECT_EQ(w.DataPtr()[0], 0x03);
  w.Peek(3, BUFFER_TYPE_S16, &out);
  EXPECT_EQ(out.v32, 0x0304);
}

// Peeks at and past the end of a block: a text there is the empty text (it
// needs no byte), a number that does not fit leaves the result as it was, an
// unknown type gives the number 0.
TEST_F(BufferObjectTest, PeeksAtTheEndOfTheBlock) {
  const struct {
    const char* what;
    int32_t kind;
    int32_t size;
    int64_t offset;
    int32_t type;
    const char* text;  // null: a number
    double number;     // 42: left as it was
  } cases[] = {
      {"string at the end", BUFFER_KIND_FIXED, 8, 8, BUFFER_TYPE_STRING, "", 0},
      {"text at the end", BUFFER_KIND_GROW, 8, 8, BUFFER_TYPE_TEXT, "", 0},
      {"string past the end", BUFFER_KIND_FIXED, 8, 9, BUFFER_TYPE_STRING, nullptr, 42},
      {"string in an empty block", BUFFER_KIND_GROW, 0, 0, BUFFER_TYPE_STRING, "", 0},
      {"byte at the end", BUFFER_KIND_FIXED, 8, 8, BUFFER_TYPE_U8, nullptr, 42},
      {"unknown type at the end", BUFFER_KIND_FIXED, 8, 8, 99, nullptr, 0},
      {"string at the end of a wrap block", BUFFER_KIND_WRAP, 8, 8, BUFFER_TYPE_STRING, "ab", 0},
      {"string in an empty wrap block", BUFFER_KIND_WRAP, 0, 0, BUFFER_TYPE_STRING, nullptr, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IBuffer b(c.size, c.kind, 1);
    RValue ab = Str("ab");
    b.Poke(0, BUFFER_TYPE_STRING, &ab);
    RValue_Free(&ab);
    RValue out = Num(42);
    b.Peek(c.offset, c.type, &out);
    if (c.text != nullptr) {
      ASSERT_EQ(out.kind & KIND_MASK, VALUE_STRING);
      EXPECT_STREQ(RValue_GetStringOrEmpty(&out), c.text);
    } else {
      ASSERT_EQ(out.kind & KIND_MASK, VALUE_REAL);
      EXPECT_EQ(out.val, c.number);
    }
    RValue_Free(&out);
  }
}

TEST_F(BufferObjectTest, HalfFloats) {
  const struct {
    double value;
    uint16_t half;
  } cases[] = {
      {70000, 0x7C00}, {100000, 0x7C00}, {65519, 0x7BFF}, {65520, 0x7C00},
      {1e-20, 0x0000}, {std::ldexp(1.0, -24), 0x0001}, {std::ldexp(1.0, -25), 0x0000},
      {std::nan(""), 0x7E00}, {1.0, 0x3C00}, {-2.0, 0xC000}, {0.5, 0x3800},
      {-INFINITY, 0xFC00}, {std::ldexp(1.0, -14), 0x0400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
  }
  // Every half that is not a NaN converts back to a single that converts to it.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;
    const uint32_t bits = HalfToFloat(static_cast<uint16_t>(h));
    float f;
    std::memcpy(&f, &bits, 4);
    ASSERT_EQ(FloatToHalf(f), h) << std::hex << h;
  }
  EXPECT_EQ(HalfToFloat(0x7E00) & 0x7FC00000u, 0x7FC00000u);
}

TEST_F(BufferObjectTest, FastBuffer) {
  Buffer_Fast b(2, 8);
  const RValue v = Num(258);
  EXPECT_EQ(b.Write(BUFFER_TYPE_S8, &v), -4);
  EXPECT_EQ(b.Write(BUFFER_TYPE_U8, &v), 0);
  EXPECT_EQ(b.Write(BUFFER_TYPE_U8, &v), 0);
  EXPECT_EQ(b.Tell(), 2u) << "no alignment";
  EXPECT_EQ(b.Write(BUFFER_TYPE_U8, &v), -2);
  EXPECT_EQ(b.UsedSize(), 2u);
  b.Seek(BUFFER_SEEK_START, 0);
  RValue out;
  ASSERT_EQ(b.Read(BUFFER_TYPE_U8, &out), 0);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 2.0);
  b.Seek(BUFFER_SEEK_START, 2);
  EXPECT_EQ(b.Read(BUFFER_TYPE_U8, &out), -2);
  EXPECT_EQ(out.val, 0.0);
  b.Peek(5, BUFFER_TYPE_U8, &out);
  EXPECT_EQ(out.val, 0.0);
}

TEST_F(BufferObjectTest, RawHelpers) {
  const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
  IBuffer w(4, BUFFER_KIND_WRAP, 1);
  w.Seek(BUFFER_SEEK_START, 2);
  EXPECT_EQ(w.WriteBytes(raw, 1, 6), 6);
  EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{3, 4, 5, 6}));
  IBuffer f(4, BUFFER_KIND_FIXED, 1);
  f.Seek(BUFFER_SEEK_START, 2);
  EXPECT_EQ(f.WriteBytes(raw, 2, 3), 2);
  EXPECT_EQ(f.UsedSize(), 4u);
  IBuffer g(0, BUFFER_KIND_GROW, 1);
  EXPECT_EQ(g.WriteBytes(raw, 3, 2), 6);
  EXPECT_EQ(g.Size(), 6u);
  EXPECT_EQ(g.WriteBytes(raw, kBufferMaxSize, 4), 0) << "a product past the cap writes nothing";
  uint8_t out[8] = {};
  g.Seek(BUFFER_SEEK_START, 4);
  EXPECT_EQ(g.ReadBytes(out, 8), 2);
  EXPECT_EQ(g.ReadBytes(nullptr, 8), 0);
}

}  // namespace
