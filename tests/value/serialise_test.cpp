// The saved form of one value: exact bytes by kind, round trips, and damaged
// input that must be refused without changing anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/buffer_table.h"
#include "value/serialise.h"
#include "value_fixture.h"

namespace {

using value_test::ValueTest;

// Expected bytes, built item by item (little-endian, alignment 1).
class Bytes {
 public:
  // The number helpers copy the bytes of the value as they lie in memory, so these expectations
  // hold on a little-endian host: U32(2) gives 02 00 00 00.
  Bytes& U32(uint32_t v) { return Put(&v, 4); }
  Bytes& S32(int32_t v) { return Put(&v, 4); }
  Bytes& F64(double v) { return Put(&v, 8); }
  Bytes& U64(uint64_t v) { return Put(&v, 8); }
  // The terminating NUL is part of the saved form, hence the + 1: "hi" becomes the three bytes 68
  // 69 00.
  Bytes& Text(const char* text) { return Put(text, std::strlen(text) + 1); }
  const std::vector<uint8_t>& Get() const { return bytes_; }

 private:
  Bytes& Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

class SerialiseTest : public ValueTest {
 protected:
  static std::vector<uint8_t> Saved(const RValue& value) {
    IBuffer buffer;
    RValue_Serialise(&value, &buffer);
    return buffer.UsedBytes();
  }
  // Sets the raw fields without making any record behind them. A payload of 0 gives a string or
  // array with a null record, and a made-up pointer such as 0x1000 serves only for kinds whose
  // pointer is not followed.
  static RValue Of(uint32_t kind, int64_t payload) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
  }
  // [[1], "a"]
  static RValue Nested() {
    RValue inner = ArrayOf({1.0});
    RValue outer;
    RValue_SetArray(&outer, Array_Create());
    RValue_SetElement(&outer, &inner, nullptr, 0);
    RValue text = Str("a");
    RValue_SetElement(&outer, &text, nullptr, 1);
    // The array keeps its own reference to the text, so the local one is dropped here and the
    // element stays readable.
    RValue_Free(&text);
    return outer;
  }
  // A value the failed reads must leave alone.
  static RValue Sentinel() {
    // Kind, number and flags are all set to recognisable values, so a read that fails after
    // touching just one of them still shows.
    RValue v = Real(42.0);
    v.flags = 7;
    return v;
  }
  static void ExpectSentinel(const RValue& v) {
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, 42.0);
    EXPECT_EQ(v.flags, 7u);
  }
};

TEST_F(SerialiseTest, BytesByKind) {
  RValue text = Str("hi");
  RValue noRecord = Of(VALUE_STRING, 0);
  RefString nullText{nullptr, 1, 0};
  RValue noText = Of(VALUE_STRING, 0);
  noText.pRefString = &nullText;
  RValue empty;
  RValue_SetArray(&empty, Array_Create());
  RValue sprite;
  // The first argument ends up in the high half of the payload and the second in the low half,
  // which gives 0x0100000100000007 in the table below.
  RValue_SetRef(&sprite, 0x01000001, 7);
  RValue flagged = Real(2.0);
  flagged.flags = RVFLAG_ENUMERABLE | RVFLAG_WRITABLE;

  // Each expectation starts with the kind as a plain number, so renumbering a kind breaks this
  // test, as it would break data already saved. The int32 row carries junk in its upper half: only
  // the low word 0xFFFFFFFB, which is -5, may reach the buffer.
  struct Case {
    const char* what;
    RValue value;
    Bytes expected;
  } cases[] = {
      {"number", Real(1.5), Bytes().U32(0).F64(1.5)},
      {"flags are not saved", flagged, Bytes().U32(0).F64(2.0)},
      {"bool", Of(VALUE_BOOL, 0), Bytes().U32(13).F64(0.0)},
      {"string", text, Bytes().U32(1).Text("hi")},
      {"string without a record", noRecord, Bytes().U32(1).Text("\x04")},
      {"string without a text", noText, Bytes().U32(1).Text("\x04")},
      {"empty array", empty, Bytes().U32(2).S32(0)},
      {"array without a record", Of(VALUE_ARRAY, 0), Bytes().U32(2).S32(0)},
      {"int64", Of(VALUE_INT64, INT64_MAX), Bytes().U32(10).U64(INT64_MAX)},
      {"ref", sprite, Bytes().U32(15).U64(0x0100000100000007ull)},
      {"ptr", Of(VALUE_PTR, 0x1234), Bytes().U32(3).U64(0x1234)},
      {"int32", Of(VALUE_INT32, 0xABCD0000FFFFFFFBll), Bytes().U32(7).S32(-5)},
      {"undefined", Of(VALUE_UNDEFINED, 0), Bytes().U32(5)},
      {"struct", Of(VALUE_OBJECT, 0x1000), Bytes().U32(6)},
      {"null", Of(VALUE_NULL, 0), Bytes().U32(12)},
      {"vec3", Of(VALUE_VEC3, 99), Bytes().U32(4)},
      {"unset", Of(VALUE_UNSET, 0), Bytes().U32(0xFFFFFF)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A bool's payload is a double, so it is set through the real setter instead of relying on the
    // raw bits from the table; false is saved as 0.0.
    if (c.value.kind == VALUE_BOOL) RValue_SetBool(&c.value, false);
    EXPECT_EQ(Saved(c.value), c.expected.Get());
  }
  RValue_Free(&text);
}

TEST_F(SerialiseTest, NestedArrayBytes) {
  const RValue nested = Nested();
  // Outer array with two elements, then the inner array with its one number, then the text. That
  // is 8 + 8 + 12 + 6 = 34 bytes, with no padding or end marker between the items.
  const Bytes expected = Bytes().U32(2).S32(2).U32(2).S32(1).U32(0).F64(1.0).U32(1).Text("a");
  EXPECT_EQ(Saved(nested), expected.Get());
}

TEST_F(SerialiseTest, RoundTrips) {
  RValue sprite;
  RValue_SetRef(&sprite, 0x01000001, 7);
  RValue truth;
  RValue_SetBool(&truth, true);
  // These kinds carry their whole value in the payload, so the payloads can be compared directly.
  // Strings and arrays come back with new records and are checked in other tests.
  const RValue cases[] = {
      Real(-0.25), truth, Of(VALUE_INT64, INT64_MAX), Of(VALUE_INT64, INT64_MIN), sprite,
      Of(VALUE_INT32, -2147483647 - 1), Of(VALUE_UNDEFINED, 0), Of(VALUE_NULL, 0),
      Of(VALUE_UNSET, 0), Of(VALUE_ITERATOR, 0)};
  for (const RValue& value : cases) {
    SCOPED_TRACE(RValue_KindName(&value));
    IBuffer buffer;
    RValue_Serialise(&value, &buffer);
    buffer.Seek(0);
    // Starting from a value with flags 7 shows that a successful read resets the flags instead of
    // leaving them.
    RValue back = Sentinel();
    ASSERT_TRUE(RValue_Deserialise(&back, &buffer));
    EXPECT_EQ(back.kind, value.kind);
    // An int32 keeps only its low word; the rest of the payload is zero.
    const int64_t payload = value.kind == VALUE_INT32
                                ? static_cast<int64_t>(static_cast<uint32_t>(value.v32))
                                : value.v64;
    // The smallest int32 must come back as 0x0000000080000000; sign extension would fill the upper
    // half with ones.
    EXPECT_EQ(back.v64, payload);
    EXPECT_EQ(back.flags, 0u);
    // The reader has to use up exactly what the writer produced, otherwise a value stored behind
    // this one would be read from the wrong place.
    EXPECT_EQ(buffer.Tell(), buffer.Size());
  }
}

TEST_F(SerialiseTest, ValuesThatComeBackDifferently) {
  IBuffer buffer;
  const RValue noText = Of(VALUE_STRING, 0);
  const RValue structValue = Of(VALUE_OBJECT, 0x5000);
  RValue empty;
  RValue_SetArray(&empty, Array_Create());
  // Three values lie back to back and are read in the same order, so each read also depends on the
  // one before it stopping at the right byte.
  RValue_Serialise(&noText, &buffer);
  RValue_Serialise(&structValue, &buffer);
  RValue_Serialise(&empty, &buffer);
  buffer.Seek(0);

  RValue text;
  ASSERT_TRUE(RValue_Deserialise(&text, &buffer));
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "\x04");
  RValue_Free(&text);

  RValue object;
  ASSERT_TRUE(RValue_Deserialise(&object, &buffer));
  EXPECT_EQ(object.kind, VALUE_OBJECT);
  // Only the kind of a struct is saved, so the pointer comes back null and not as the 0x5000 that
  // went in.
  EXPECT_EQ(object.pObj, nullptr);

  RValue array;
  ASSERT_TRUE(RValue_Deserialise(&array, &buffer));
  ASSERT_EQ(RValue_GetKind(&array), VALUE_ARRAY);
  ASSERT_NE(array.pRefArray, nullptr);
  EXPECT_EQ(Array_Length(array.pRefArray), 0);
  EXPECT_NE(array.pRefArray, empty.pRefArray);
}

TEST_F(SerialiseTest, NestedArrayRoundTripAtEveryAlignment) {
  const RValue nested = Nested();
  // With a larger alignment the writer may pad between items, and the reader must skip the same
  // gaps at every nesting level. The second copy starts wherever the first one ended.
  for (int32_t alignment : {1, 4, 8}) {
    SCOPED_TRACE(alignment);
    IBuffer buffer(alignment);
    RValue_Serialise(&nested, &buffer);
    RValue_Serialise(&nested, &buffer);  // a second value right behind
    buffer.Seek(0);
    for (int pass = 0; pass < 2; ++pass) {
      RValue back;
      ASSERT_TRUE(RValue_Deserialise(&back, &buffer));
      ASSERT_EQ(RValue_GetKind(&back), VALUE_ARRAY);
      RefArray* outer = back.pRefArray;
      ASSERT_EQ(Array_Length(outer), 2);
      ASSERT_EQ(RValue_GetKind(&outer->pElements[0]), VALUE_ARRAY);
      RefArray* inner = outer->pElements[0].pRefArray;
      ASSERT_EQ(Array_Length(inner), 1);
      EXPECT_EQ(inner->pElements[0].kind, VALUE_REAL);
      EXPECT_EQ(inner->pElements[0].val, 1.0);
      EXPECT_STREQ(RValue_GetStringOrEmpty(&outer->pElements[1]), "a");
    }
    EXPECT_EQ(buffer.Tell(), buffer.Size());
  }
}

// Every cut of a saved value is refused, leaves the value and the position
// alone, and says so.
TEST_F(SerialiseTest, TruncatedInputIsRefusedAtEveryLength) {
  RValue sprite;
  RValue_SetRef(&sprite, 0x01000001, 7);
  RValue outer = Nested();
  RValue tail = Str("tail");
  RValue_SetElement(&outer, &sprite, nullptr, 2);
  RValue_SetElement(&outer, &tail, nullptr, 3);
  RValue_Free(&tail);
  // The array is now [[1], "a", ref, "tail"] and takes 8 + 20 + 6 + 12 + 9 = 55 bytes, so the cuts
  // run from 0 to 54 and fall inside counts, numbers and texts as well as between elements.
  const std::vector<uint8_t> whole = Saved(outer);

  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    IBuffer buffer;
    buffer.AssignBytes(whole.data(), static_cast<int64_t>(cut));
    RValue back = Sentinel();
    // Taken before each read, so that every single cut must report something; the check after the
    // loop would be met by one report alone.
    const size_t lines = LineCount();
    EXPECT_FALSE(RValue_Deserialise(&back, &buffer));
    ExpectSentinel(back);
    EXPECT_EQ(buffer.Tell(), 0u);
    EXPECT_GT(LineCount(), lines);
  }
  EXPECT_TRUE(Reported("damaged saved value"));
}

TEST_F(SerialiseTest, ForgedInputIsRefused) {
  // Some rows would pass if the reader masked the kind: 33 keeps the low bit of a string's 1, and
  // 0x01000000 without its top byte is 0, a number. The count of 3 is followed by only two
  // undefined elements.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"count far beyond the data", Bytes().U32(2).S32(0x7FFFFFFF).U32(0)},
      {"count one beyond the data", Bytes().U32(2).S32(3).U32(5).U32(5)},
      {"negative count", Bytes().U32(2).S32(-1)},
      {"kind above the known kinds", Bytes().U32(16)},
      {"kind aliasing a string", Bytes().U32(33).Text("x")},
      {"upper kind bits set", Bytes().U32(0x01000000)},
      {"negative kind", Bytes().U32(0xFFFFFFFF)},
      {"text without NUL", Bytes().U32(1).U32(0x41414141)},
      {"inner element damaged", Bytes().U32(2).S32(2).U32(5).U32(77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IBuffer buffer;
    const std::vector<uint8_t> bytes = c.bytes.Get();
    buffer.AssignBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    RValue back = Sentinel();
    EXPECT_FALSE(RValue_Deserialise(&back, &buffer));
    ExpectSentinel(back);
    // The position goes back to the start even where part of the data was good, as in the last
    // row, whose first element reads correctly before the second fails.
    EXPECT_EQ(buffer.Tell(), 0u);
  }
}

TEST_F(SerialiseTest, NestingBeyondTheLimitIsRefused) {
  Bytes deep;
  // The <= makes one array more than the limit, each holding the next. The data is otherwise well
  // formed, so depth is the only reason to refuse it.
  for (int i = 0; i <= kSerialMaxNesting; ++i) deep.U32(2).S32(1);
  deep.U32(5);
  IBuffer buffer;
  const std::vector<uint8_t> deepBytes = deep.Get();
  buffer.AssignBytes(deepBytes.data(), static_cast<int64_t>(deepBytes.size()));
  RValue back = Sentinel();
  EXPECT_FALSE(RValue_Deserialise(&back, &buffer));
  ExpectSentinel(back);
  EXPECT_TRUE(Reported("nested too deeply"));

  // One level less is read.
  Bytes limit;
  for (int i = 0; i < kSerialMaxNesting; ++i) limit.U32(2).S32(1);
  limit.U32(5);
  IBuffer ok;
  const std::vector<uint8_t> limitBytes = limit.Get();
  ok.AssignBytes(limitBytes.data(), static_cast<int64_t>(limitBytes.size()));
  EXPECT_TRUE(RValue_Deserialise(&back, &ok));
  EXPECT_EQ(RValue_GetKind(&back), VALUE_ARRAY);
}

// The writer never follows an array into itself and never writes what the
// reader would refuse.
TEST_F(SerialiseTest, SelfHoldingAndDeepArraysAreWrittenReadably) {
  RValue cycle;
  RValue_SetArray(&cycle, Array_Create());
  RValue_SetElement(&cycle, &cycle, nullptr, 0);
  RValue one = Real(1.0);
  RValue_SetElement(&cycle, &one, nullptr, 1);
  // The inner reference to itself is written as an empty array. It still takes up its place, so
  // the count of 2 stays true and the number behind it is read as element 1.
  const Bytes expected = Bytes().U32(2).S32(2).U32(2).S32(0).U32(0).F64(1.0);
  EXPECT_EQ(Saved(cycle), expected.Get());
  EXPECT_TRUE(Reported("holds itself"));

  RValue deep = ArrayOf({5.0});
  // Each turn wraps the value in one more array. Together with the innermost [5.0] this makes
  // kSerialMaxNesting + 11 levels, well past what the reader accepts.
  for (int i = 0; i < kSerialMaxNesting + 10; ++i) {
    RValue outer;
    RValue_SetArray(&outer, Array_Create());
    RValue_SetElement(&outer, &deep, nullptr, 0);
    deep = outer;
  }
  IBuffer buffer;
  RValue_Serialise(&deep, &buffer);
  EXPECT_TRUE(Reported("nested deeper than"));
  buffer.Seek(0);
  RValue back;
  ASSERT_TRUE(RValue_Deserialise(&back, &buffer));
  EXPECT_EQ(buffer.Tell(), buffer.Size());
  int levels = 0;
  // Walks down the first elements and counts the arrays that hold something. The result equals the
  // limit exactly, so the writer cuts no earlier than it has to.
  for (const RValue* v = &back; Array_Length(v->pRefArray) > 0; v = &v->pRefArray->pElements[0]) {
    ++levels;
  }
  EXPECT_EQ(levels, kSerialMaxNesting);
}

}  // namespace

// A saved form is written a few bytes at a time into a buffer whose size is
// exactly what was written: a long one must not copy its bytes at every
// write (a large saved game took minutes), and what a shrink leaves behind
// reads as zero when the buffer grows again.
TEST(SavedFormBufferTest, GrowsExactlyWithoutMovingAtEveryWrite) {
  IBuffer buffer;
  int moves = 0;
  const uint8_t* block = buffer.DataPtr();
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(buffer.WriteNumber(BUFFER_TYPE_U8, static_cast<double>(i & 0xFF)), 0);
    ASSERT_EQ(buffer.Size(), static_cast<size_t>(i + 1));
    // A changed address means the block was moved. Staying under 40 moves for 100000 one-byte
    // writes needs spare room that grows in proportion: doubling from one byte gets there in 17
    // steps, while a fixed small step would need far more.
    if (buffer.DataPtr() != block) ++moves;
    block = buffer.DataPtr();
  }
  EXPECT_LT(moves, 40);
  EXPECT_EQ(buffer.UsedSize(), 100000u);
  EXPECT_EQ(buffer.DataPtr()[99999], 99999 & 0xFF);

  // Bytes 11 to 19 held the values 11 to 19 from the loop above, so any that survive the shrink
  // show up as non-zero after the buffer grows again.
  ASSERT_TRUE(buffer.Resize(10));
  EXPECT_EQ(buffer.Size(), 10u);
  buffer.Seek(10);
  ASSERT_EQ(buffer.WriteNumber(BUFFER_TYPE_U8, 7.0), 0);
  ASSERT_TRUE(buffer.Resize(20));
  // Clearing must start behind the newly written byte: the 7 at index 10 stays, and only the bytes
  // after it read as zero.
  EXPECT_EQ(buffer.DataPtr()[10], 7);
  for (size_t i = 11; i < 20; ++i) EXPECT_EQ(buffer.DataPtr()[i], 0) << i;
}
