// The serialised value form of the container records, the record's hex text
// and the grid cell operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_value.h"
#include "value/convert_test_support.h"

namespace {

using convert_test::Bool;
using convert_test::Kind;
using convert_test::Ref;

// Checks how a value is turned into record bytes and back, mostly by comparing hex text. HexOf
// writes one value and returns its hex; ReadHex goes the other way in a chosen read mode and can
// report how many bytes were left unread, which shows whether a reader consumed the right amount.
// SameValue compares the results in depth. Later tests feed the readers shortened, oversized and
// too deeply nested data, and the last ones apply the grid cell operations to pairs of values. Str
// values are owned by the test and released with Drop.
class DsSerialiseTest : public value_test::ValueTest {
 protected:
  // The stream's written bytes as hex text.
  static std::string Hex(const CStream& s) {
    // ToHexString allocates the text, so it is copied into a std::string and then given back to
    // MemoryManager.
    char* text = nullptr;
    if (!s.ToHexString(&text)) return "";
    std::string out(text);
    MemoryManager::Free(text);
    return out;
  }
  static std::string HexOf(const RValue& v) {
    CStream s;
    WriteValue(&s, &v);
    return Hex(s);
  }
  // Reads one value from hex text in the mode; *rest = bytes left unread.
  static RValue ReadHex(const std::string& hex, int32_t mode, int64_t* rest = nullptr) {
    CStream s;
    s.FromHexString(hex.c_str());
    RValue v;
    RValue_SetUndefined(&v);
    ReadValue(&v, &s, mode);
    // Holds for all input, including cut or false lengths: a read may stop at the end of the data
    // but not beyond it.
    EXPECT_LE(s.GetPosition(), s.GetSize());
    if (rest != nullptr) *rest = DS_StreamRemaining(&s);
    return v;
  }
  static std::string Text(const RValue& v) { return RValue_GetStringOrEmpty(&v); }

  // Deep equality of what a text can carry.
  static bool SameValue(const RValue& a, const RValue& b) {
    // Kinds are compared whole, so a leftover mark bit makes two values differ.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case VALUE_STRING:
        return Text(a) == Text(b);
      case VALUE_ARRAY: {
        // An array value without storage counts as length 0, equal to an empty array. The loop
        // below then does not run, and the null pointer is not followed.
        const int32_t na = a.pRefArray ? a.pRefArray->length : 0;
        const int32_t nb = b.pRefArray ? b.pRefArray->length : 0;
        if (na != nb) return false;
        // Recurses into the elements, so it may only be given arrays that do not contain
        // themselves.
        for (int32_t i = 0; i < na; ++i)
          if (!SameValue(a.pRefArray->pElements[i], b.pRefArray->pElements[i])) return false;
        return true;
      }
      case VALUE_INT32:
        return a.v32 == b.v32;
      case VALUE_UNDEFINED:
        return true;
      default:
        // Compares the 64 payload bits, so numbers must match exactly, bit for bit, with no
        // tolerance for rounding.
        return a.v64 == b.v64;
    }
  }
  static std::string Le32(uint32_t x) {
    // Eight hex digits and the terminator. The lowest byte comes first: 7 becomes "07000000".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", x & 0xFF, (x >> 8) & 0xFF, (x >> 16) & 0xFF, x >> 24);
    return buf;
  }
};

// ---- Round trips ---------------------------------------------------------------

TEST_F(DsSerialiseTest, EveryStoredKindReadsBack) {
  RValue nested = ArrayOf({2.0});
  RValue arr = ArrayOf({1.0});
  RValue s = Str("ab");
  // The array keeps its own hold on the string, which is why s can be dropped right after the
  // pushes. arr ends up as [1, "ab", [2]].
  Array_Push(arr.pRefArray, &s);
  Array_Push(arr.pRefArray, &nested);
  Drop(&s);

  struct Case {
    const char* name;
    std::function<RValue()> make;
  } cases[] = {
      {"number", [] { return Real(-1.5); }},
      {"bool", [] { return Bool(1); }},
      {"string", [] { return Str("h\xC3\xA9llo"); }},
      {"empty string", [] { return Str(""); }},
      {"nested array", [&] { return arr; }},
      {"int64", [] { return Int64(-1234567890123LL); }},
      {"ref", [] { return Ref(0x02000001, 42); }},
      {"int32", [] { return Int32(-7); }},
      {"undefined", [] { return Undefined(); }},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    CStream st;
    WriteValue(&st, &v);
    // Where the writer stopped. The reader has to stop at the same place, or the next value in a
    // record would be read from the wrong byte.
    const int64_t end = st.GetPosition();
    st.SetPosition(0);
    RValue back;
    RValue_SetUndefined(&back);
    ReadValue(&back, &st, DS_READ_CURRENT);
    EXPECT_TRUE(SameValue(v, back)) << c.name;
    EXPECT_EQ(st.GetPosition(), end) << c.name;
    if (v.kind == VALUE_STRING) Drop(&v);
    Drop(&back);
  }
}

TEST_F(DsSerialiseTest, WrittenBytesFollowTheRecordTable) {
  // A value is its kind in four bytes, lowest first, followed by a payload that depends on the
  // kind. The string "ab" is kind 01000000, length 02000000 and the bytes 6162; undefined has no
  // payload at all; a ref puts its index 3 before its type 0x02000001.
  struct Case {
    const char* name;
    std::function<RValue()> make;
    const char* hex;
  } cases[] = {
      {"number 1.0", [] { return Real(1.0); }, "00000000000000000000F03F"},
      {"bool", [] { return Bool(1.0); }, "0D000000000000000000F03F"},
      {"string ab", [] { return Str("ab"); }, "01000000020000006162"},
      {"string without text", [] { return Kind(VALUE_STRING); }, "0100000000000000"},
      {"null array", [] { return Kind(VALUE_ARRAY); }, "0200000000000000"},
      {"int32", [] { return Int32(-2); }, "07000000FEFFFFFF"},
      {"int64", [] { return Int64(1); }, "0A0000000100000000000000"},
      {"ref", [] { return Ref(0x02000001, 3); }, "0F0000000300000001000002"},
      {"ptr payload", [] { return Kind(VALUE_PTR, 5); }, "030000000500000000000000"},
      {"undefined", [] { return Undefined(); }, "05000000"},
      {"list-marked number loses its mark",
       [] {
         RValue v = Real(1.0);
         // Sets a container mark in the top bits of the kind. The mark must not reach the record,
         // so the expected hex is the same as for the plain number 1.0.
         v.kind |= 0x40000000;
         return v;
       },
       "00000000000000000000F03F"},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    EXPECT_EQ(HexOf(v), c.hex) << c.name;
    // The mask removes any mark bits first, so that a marked string would be released as well.
    if ((v.kind & KIND_MASK) == VALUE_STRING) Drop(&v);
  }
}

TEST_F(DsSerialiseTest, UnsupportedKindsWriteOnlyTheirKind) {
  const uint32_t kinds[] = {VALUE_VEC3, VALUE_OBJECT, VALUE_VEC4, VALUE_VEC44,
                            VALUE_ACCESSOR, VALUE_NULL, VALUE_ITERATOR, VALUE_UNSET};
  for (uint32_t k : kinds) {
    // Empties the collected messages, so that a report from an earlier kind cannot satisfy the
    // check for this one.
    value_test::TestNames().lines.clear();
    // A payload that is not zero, to show that none of it is written: the output is just the four
    // kind bytes.
    RValue v = Kind(k, 0x1234);
    EXPECT_EQ(HexOf(v), Le32(k)) << k;
    EXPECT_TRUE(Reported("Attempting to WriteValue for unsupported type " + std::to_string(k))) << k;
  }
}

TEST_F(DsSerialiseTest, ListRecordVectorOfTheContainers) {
  CStream s;
  // Gives 303 for family 3, which is 0x12F and so appears as 2F010000 at the start of the text.
  s.WriteInteger(DS_RecordVersion(3));
  s.WriteInteger(2);
  RValue one = Real(1.0);
  RValue ab = Str("ab");
  WriteValue(&s, &one);
  WriteValue(&s, &ab);
  RValue text;
  RValue_SetUndefined(&text);
  DS_WriteRecordText(&text, &s);
  EXPECT_EQ(Text(text), "2F0100000200000000000000000000000000F03F01000000020000006162");
  // Two digits per byte: 4 for the version, 4 for the count, 12 for the number and 10 for the
  // string make 30 bytes.
  EXPECT_EQ(Text(text).size(), 60u);
  Drop(&text);
  Drop(&ab);

  CStream empty;
  RValue none;
  RValue_SetUndefined(&none);
  DS_WriteRecordText(&none, &empty);
  // A stream with nothing in it still yields a string, with empty text, and does not leave the
  // result undefined.
  EXPECT_EQ(none.kind, VALUE_STRING);
  EXPECT_EQ(Text(none), "");
  Drop(&none);
}

TEST_F(DsSerialiseTest, ArraysThatHoldThemselvesAreCutWhereTheyComeBack) {
  RValue a = ArrayOf({1.0});
  Array_Push(a.pRefArray, &a);  // a = [1, a]
  Array_Push(a.pRefArray, &a);  // a = [1, a, a]: no blow-up either
  CStream s;
  WriteValue(&s, &a);
  const int64_t end = s.GetPosition();
  s.SetPosition(0);
  RValue back;
  RValue_SetUndefined(&back);
  ReadValue(&back, &s, DS_READ_CURRENT);
  // The cut arrays are written as complete empty arrays, so the record stays well formed and is
  // read to its exact end.
  EXPECT_EQ(s.GetPosition(), end);
  ASSERT_EQ(back.kind, VALUE_ARRAY);
  ASSERT_EQ(back.pRefArray->length, 3);
  EXPECT_EQ(back.pRefArray->pElements[0].val, 1.0);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(back.pRefArray->pElements[i].kind, VALUE_ARRAY);
    EXPECT_EQ(back.pRefArray->pElements[i].pRefArray->length, 0);
  }
}

TEST_F(DsSerialiseTest, DeepNestingIsWrittenToTheDepthReadersAccept) {
  RValue top = ArrayOf({});
  // Copying the value shares the array, so each push through cur extends the chain hanging from
  // top. After the loop there are kDsMaxValueDepth + 41 arrays, one inside the other.
  RValue cur = top;
  for (int i = 0; i < kDsMaxValueDepth + 40; ++i) {
    RValue inner = ArrayOf({});
    Array_Push(cur.pRefArray, &inner);
    cur = inner;
  }
  CStream s;
  WriteValue(&s, &top);
  const int64_t end = s.GetPosition();
  s.SetPosition(0);
  RValue back;
  RValue_SetUndefined(&back);
  ReadValue(&back, &s, DS_READ_CURRENT);
  EXPECT_EQ(s.GetPosition(), end);
  // Starts at 1 for the outermost array, because the loop adds one only when it steps into an
  // inner array.
  int32_t levels = 1;
  const RValue* v = &back;
  while (v->kind == VALUE_ARRAY && v->pRefArray->length > 0) {
    ++levels;
    v = &v->pRefArray->pElements[0];
  }
  // The surplus levels are dropped by the writer, so the record it makes can be read back in full.
  EXPECT_EQ(levels, kDsMaxValueDepth);
  EXPECT_EQ(v->kind, VALUE_ARRAY);  // the deepest one written, empty
}

// ---- Opening a record ------------------------------------------------------------

TEST_F(DsSerialiseTest, RecordVersionsChooseTheMode) {
  // The caller passes family 3, so 301, 302 and 303 select the first, second and current form.
  // With the legacy flag set, both versions tried here give the legacy mode.
  struct Case {
    const char* text;
    bool legacy;
    bool ok;
    int32_t mode;
  } cases[] = {
      {"2D010000", false, true, DS_READ_FIRST},      // 301
      {"2E010000", false, true, DS_READ_SECOND},     // 302
      {"2F010000", false, true, DS_READ_CURRENT},    // 303
      {"2f010000", false, true, DS_READ_CURRENT},    // lower case digits
      {"2D010000", true, true, DS_READ_LEGACY},      // legacy flag, any version
      {"2F010000", true, true, DS_READ_LEGACY},
      {"2C010000", false, false, -1},                // 300
      {"30010000", false, false, -1},                // 304
      {"97010000", false, false, -1},                // 407: another family
      {"2F0100", false, false, -1},                  // fewer than 4 bytes
      {"2F01000G", false, false, -1},                // the pair with G stops the text
      {"zz", false, false, -1},
      {"", false, false, -1},
  };
  for (const auto& c : cases) {
    CStream s;
    // Stays -1 when opening fails: the mode is written only for a record that is accepted.
    int32_t mode = -1;
    EXPECT_EQ(DS_OpenRecordText(c.text, 3, c.legacy, &s, &mode), c.ok) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
    if (c.ok) {
      // The version's four bytes are consumed, and the stream stands at the count that follows.
      EXPECT_EQ(s.GetPosition(), 4) << c.text;
    }
  }
  int32_t mode = -1;
  CStream s;
  EXPECT_FALSE(DS_OpenRecordText(nullptr, 3, false, &s, &mode));
}

TEST_F(DsSerialiseTest, OddTrailingDigitIsIgnored) {
  // 17 characters: the first 16 give version 303 and the count 0.
  CStream s;
  int32_t mode = -1;
  ASSERT_TRUE(DS_OpenRecordText("2F010000000000000", 3, false, &s, &mode));
  EXPECT_EQ(s.GetSize(), 8);
  // The second argument is the smallest size in bytes that one element can take; it limits how
  // large a count is believed.
  EXPECT_EQ(DS_ReadCount(&s, 4), 0);
  EXPECT_EQ(DS_StreamRemaining(&s), 0);
}

// ---- Reading: modes ----------------------------------------------------------------

TEST_F(DsSerialiseTest, SecondFormArrays) {
  // count 1: a plain array of n values
  RValue plain = ReadHex("02000000" "01000000" "02000000" + std::string("07000000") + "05000000" +
                             "00000000" "0000000000000040",
                         DS_READ_SECOND);
  // The row count is 1, so the row's two values, int32 5 and number 2.0, come back directly in the
  // array without a row array around them.
  ASSERT_EQ(plain.kind, VALUE_ARRAY);
  ASSERT_EQ(plain.pRefArray->length, 2);
  EXPECT_EQ(plain.pRefArray->pElements[0].v32, 5);
  EXPECT_EQ(plain.pRefArray->pElements[1].val, 2.0);

  // count 2: two rows, each a count and its values
  RValue rows = ReadHex("02000000" "02000000" "01000000" "07000000" "09000000" "00000000",
                        DS_READ_SECOND);
  ASSERT_EQ(rows.kind, VALUE_ARRAY);
  ASSERT_EQ(rows.pRefArray->length, 2);
  const RValue& r0 = rows.pRefArray->pElements[0];
  const RValue& r1 = rows.pRefArray->pElements[1];
  ASSERT_EQ(r0.kind, VALUE_ARRAY);
  ASSERT_EQ(r0.pRefArray->length, 1);
  EXPECT_EQ(r0.pRefArray->pElements[0].v32, 9);
  ASSERT_EQ(r1.kind, VALUE_ARRAY);
  // The second row has count 0. It is kept as an empty array, so the later rows of a grid would
  // not change position.
  EXPECT_EQ(r1.pRefArray->length, 0);

  // Other kinds read as in the current form.
  RValue s = ReadHex("01000000" "02000000" "6162", DS_READ_SECOND);
  EXPECT_EQ(Text(s), "ab");
  Drop(&s);
}

TEST_F(DsSerialiseTest, FirstFormArraysAndKinds) {
  // Unlike the second form, a single row is not unwrapped here: row count 1 gives an array holding
  // one row, and that row holds the number 1.0 and the string "x".
  RValue rows = ReadHex("02000000" "01000000" "02000000" "00000000" "000000000000F03F" "01000000"
                        "01000000" "78",
                        DS_READ_FIRST);
  ASSERT_EQ(rows.kind, VALUE_ARRAY);
  ASSERT_EQ(rows.pRefArray->length, 1);
  const RValue& row = rows.pRefArray->pElements[0];
  ASSERT_EQ(row.kind, VALUE_ARRAY);
  ASSERT_EQ(row.pRefArray->length, 2);
  EXPECT_EQ(row.pRefArray->pElements[0].val, 1.0);
  EXPECT_EQ(Text(row.pRefArray->pElements[1]), "x");

  struct Case {
    uint32_t kind;
    uint32_t expected;
  } cases[] = {
      {VALUE_INT32, VALUE_INT32}, {VALUE_INT64, VALUE_INT64}, {VALUE_BOOL, VALUE_BOOL},
      {VALUE_NULL, VALUE_NULL},   {VALUE_PTR, VALUE_UNDEFINED}, {VALUE_OBJECT, VALUE_UNDEFINED},
      {VALUE_ACCESSOR, VALUE_UNDEFINED}, {VALUE_REF, VALUE_UNDEFINED}, {VALUE_UNSET, VALUE_UNDEFINED},
  };
  for (const auto& c : cases) {
    int64_t rest = -1;
    // Four FF bytes follow the kind. If a reader took them as payload, the value would not be 0
    // and fewer than four bytes would be left.
    RValue v = ReadHex(Le32(c.kind) + "FFFFFFFF", DS_READ_FIRST, &rest);
    EXPECT_EQ(v.kind, c.expected) << c.kind;
    EXPECT_EQ(v.v64, 0) << c.kind;
    EXPECT_EQ(rest, 4) << c.kind;  // no payload in this form
  }
}

TEST_F(DsSerialiseTest, LegacyFormIsADoubleThenAString) {
  int64_t rest = -1;
  // The leading 07000000 does not make this an int32. In legacy mode the four bytes are passed
  // over, then the double, and the string decides the result; 4 + 8 + 4 + 3 bytes use up the data.
  RValue v = ReadHex("07000000" "000000000000F03F" "03000000" "616263", DS_READ_LEGACY, &rest);
  EXPECT_EQ(v.kind, VALUE_STRING);
  EXPECT_EQ(Text(v), "abc");
  EXPECT_EQ(rest, 0);
  Drop(&v);
}

// ---- Reading: what a text may not make ------------------------------------------------

TEST_F(DsSerialiseTest, KindsThatTextsMayNotCarry) {
  // An empty message means that no report is checked for the case. The kinds are stored lowest
  // byte first, so 07000080 is 0x80000007, which leaves int32 once the mark bit is removed.
  struct Case {
    const char* name;
    std::string hex;
    uint32_t kind;
    const char* message;
  } cases[] = {
      {"ptr reads as undefined", "03000000" "0100000000000000", VALUE_UNDEFINED, ""},
      {"struct", "06000000", VALUE_UNDEFINED, "Attempting to ReadValue for unsupported type 6"},
      {"accessor", "0B000000", VALUE_UNDEFINED, "Attempting to ReadValue for unsupported type 11"},
      {"iterator", "0E000000", VALUE_UNDEFINED, "Attempting to ReadValue for unsupported type 14"},
      {"map mark dropped", "07000080" "05000000", VALUE_INT32, ""},
      {"list mark dropped", "01000040" "00000000", VALUE_STRING, ""},
      {"top byte garbage masked", "000000FF" "0000000000000840", VALUE_REAL, ""},
  };
  for (const auto& c : cases) {
    value_test::TestNames().lines.clear();
    RValue v = ReadHex(c.hex, DS_READ_CURRENT);
    EXPECT_EQ(v.kind, c.kind) << c.name;
    if (*c.message) {
      EXPECT_TRUE(Reported(c.message)) << c.name;
    }
    if (v.kind == VALUE_STRING) Drop(&v);
  }
}

TEST_F(DsSerialiseTest, NegativeAndOversizedCounts) {
  // negative string length: empty string, nothing more read
  RValue s = ReadHex("01000000" "FFFFFFFF" "6162", DS_READ_CURRENT);
  EXPECT_EQ(s.kind, VALUE_STRING);
  EXPECT_EQ(Text(s), "");
  Drop(&s);
  // a string length past the data: empty string, the data is not read beyond
  int64_t rest = -1;
  RValue t = ReadHex("01000000" "10000000" "6162", DS_READ_CURRENT, &rest);
  EXPECT_EQ(Text(t), "");
  // The length claims 16 bytes but two are left. The reader gives up on the rest and moves to the
  // end, so those two bytes are not taken for the next value.
  EXPECT_EQ(rest, 0);
  Drop(&t);
  // negative array count: an empty array
  RValue a = ReadHex("02000000" "00000080", DS_READ_CURRENT);
  ASSERT_EQ(a.kind, VALUE_ARRAY);
  EXPECT_EQ(a.pRefArray->length, 0);
  // a huge count with two elements present: only those two
  RValue b = ReadHex("02000000" "FFFFFF7F" "05000000" "07000000" "03000000", DS_READ_CURRENT);
  ASSERT_EQ(b.kind, VALUE_ARRAY);
  // The 12 bytes after the count hold undefined (4 bytes) and int32 3 (8 bytes). At 4 bytes for
  // the smallest value they could promise three elements, so a length of 2 shows that reading also
  // stops when the data ends.
  ASSERT_EQ(b.pRefArray->length, 2);
  EXPECT_EQ(b.pRefArray->pElements[1].v32, 3);
  // the second form's row count and the first form's as well
  RValue c = ReadHex("02000000" "FFFFFF7F" "00000000", DS_READ_SECOND);
  ASSERT_EQ(c.kind, VALUE_ARRAY);
  // Four bytes are left after the row count, enough for one row with count 0. The first form below
  // has nothing left and so gets no rows.
  EXPECT_EQ(c.pRefArray->length, 1);
  RValue d = ReadHex("02000000" "FFFFFF7F", DS_READ_FIRST);
  ASSERT_EQ(d.kind, VALUE_ARRAY);
  EXPECT_EQ(d.pRefArray->length, 0);
}

TEST_F(DsSerialiseTest, CountsAreCutToTheRemainingBytes) {
  CStream s;
  s.FromHexString("40420F00" "00000000" "00000000");  // 1000000, then 8 bytes
  // After the count 8 bytes remain, and at 4 bytes per element they can hold 8 / 4 = 2, so 1000000
  // is cut to 2.
  EXPECT_EQ(DS_ReadCount(&s, 4), 2);
  s.SetPosition(0);
  // One element would need 16 bytes and only 8 remain, which leaves none.
  EXPECT_EQ(DS_ReadCount(&s, 16), 0);
  EXPECT_EQ(DS_ClampCount(&s, 7, 0), 7);  // 8 bytes remain, at least 1 byte each
  CStream n;
  n.FromHexString("FBFFFFFF" "00000000");  // -5
  // A negative count becomes 0, so callers can use the result as a loop limit or size without
  // testing its sign.
  EXPECT_EQ(DS_ReadCount(&n, 4), 0);
}

TEST_F(DsSerialiseTest, FieldsTheDataEndsInsideReadAsZero) {
  CStream s;
  s.FromHexString("0102");
  // Two bytes cannot fill an int32. The result is 0, not the partial value 0x0201, and the stream
  // moves to the end, so the later reads also find nothing and give 0.
  EXPECT_EQ(DS_ReadInt32(&s), 0);
  EXPECT_EQ(DS_StreamRemaining(&s), 0);
  EXPECT_EQ(DS_ReadInt64(&s), 0);
  EXPECT_EQ(DS_ReadDouble(&s), 0.0);

  // Past the end the kind reads as 0: the number 0.
  RValue v = ReadHex("", DS_READ_CURRENT);
  EXPECT_EQ(v.kind, VALUE_REAL);
  EXPECT_EQ(v.val, 0.0);
}

TEST_F(DsSerialiseTest, EveryPrefixOfARecordReadsInBoundsInEveryMode) {
  // A record with every payload shape; each prefix is read in each mode from
  // an exactly sized block (the sanitizer would see a read past it).
  RValue arr = ArrayOf({1.0, 2.0});
  RValue str = Str("hello");
  Array_Push(arr.pRefArray, &str);
  CStream full;
  WriteValue(&full, &arr);
  WriteValue(&full, &str);
  RValue i64 = Int64(77);
  WriteValue(&full, &i64);
  const std::string hex = Hex(full);
  // Runs from no bytes up to the complete record, hence the <=. A byte is two hex digits, so the
  // cut below falls between bytes.
  for (size_t bytes = 0; bytes <= hex.size() / 2; ++bytes) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
      CStream s;
      s.FromHexString(hex.substr(0, bytes * 2).c_str());
      // The record holds three values. On a short prefix the later reads begin at or near the end,
      // which must work too.
      for (int k = 0; k < 3; ++k) {
        RValue v;
        RValue_SetUndefined(&v);
        ReadValue(&v, &s, mode);
        EXPECT_LE(s.GetPosition(), s.GetSize());
        if (v.kind == VALUE_STRING) Drop(&v);
      }
    }
  }
  Drop(&str);
}

TEST_F(DsSerialiseTest, NestingBeyondTheLimitEndsTheRead) {
  std::string hex;
  // Each round adds an array kind and a count of 1, so the arrays sit inside each other ten levels
  // deeper than the limit.
  for (int i = 0; i < kDsMaxValueDepth + 10; ++i) hex += "02000000" "01000000";
  hex += "05000000";
  int64_t rest = -1;
  RValue v = ReadHex(hex, DS_READ_CURRENT, &rest);
  // Nothing is left although the innermost levels were not built: the reader jumps to the end,
  // because the rest could not be told apart from the values that follow.
  EXPECT_EQ(rest, 0);
  // Counts only arrays that have an element, unlike the writer's test above, and therefore starts
  // at 0.
  int32_t depth = 0;
  const RValue* cur = &v;
  while (cur->kind == VALUE_ARRAY && cur->pRefArray->length > 0) {
    ++depth;
    cur = &cur->pRefArray->pElements[0];
  }
  // Arrays down to the limit are made; the one below it ends the read.
  EXPECT_EQ(depth, kDsMaxValueDepth);
  // The array below the limit is not built; its place in the deepest array made is filled with
  // undefined.
  EXPECT_EQ(cur->kind, VALUE_UNDEFINED);
}

// ---- Cell operations ------------------------------------------------------------------

TEST_F(DsSerialiseTest, CellOperations) {
  // S and R return functions that build the value, so a case gets fresh values when it runs and
  // the loop can release them itself.
  auto S = [](const char* t) { return [t] { return Str(t); }; };
  auto R = [](double d) { return [d] { return Real(d); }; };
  // The operation changes the target in place. Of number and text, only the one that fits the
  // resulting kind is compared; the other is a filler. Adding joins two strings or sums two
  // numbers, and a mixed pair just takes over the operand.
  struct Case {
    const char* name;
    int32_t op;
    std::function<RValue()> target;
    std::function<RValue()> operand;
    uint32_t kind;
    double number;
    const char* text;
  } cases[] = {
      {"assign", DS_CELL_ASSIGN, R(1), S("x"), VALUE_STRING, 0, "x"},
      {"add numbers", DS_CELL_ADD, R(1.5), R(2), VALUE_REAL, 3.5, ""},
      {"add int32 to number", DS_CELL_ADD, [] { return Int32(4); }, R(0.5), VALUE_REAL, 4.5, ""},
      {"add bool and int64", DS_CELL_ADD, [] { return Bool(1); }, [] { return Int64(2); }, VALUE_REAL, 3, ""},
      {"join strings", DS_CELL_ADD, S("ab"), S("cd"), VALUE_STRING, 0, "abcd"},
      {"string plus number copies", DS_CELL_ADD, S("ab"), R(3), VALUE_REAL, 3, ""},
      {"number plus string copies", DS_CELL_ADD, R(3), S("ab"), VALUE_STRING, 0, "ab"},
      {"multiply", DS_CELL_MULTIPLY, R(3), R(-2), VALUE_REAL, -6, ""},
      {"multiply by a string changes nothing", DS_CELL_MULTIPLY, R(3), S("2"), VALUE_REAL, 3, ""},
      {"multiply a string changes nothing", DS_CELL_MULTIPLY, S("a"), R(2), VALUE_STRING, 0, "a"},
      {"other op", 7, R(3), R(4), VALUE_REAL, 3, ""},
  };
  for (const auto& c : cases) {
    RValue t = c.target();
    RValue o = c.operand();
    DS_CellOp(c.op, &t, &o);
    EXPECT_EQ(t.kind, c.kind) << c.name;
    if (t.kind == VALUE_REAL) {
      EXPECT_EQ(t.val, c.number) << c.name;
    }
    if (t.kind == VALUE_STRING) {
      EXPECT_EQ(Text(t), c.text) << c.name;
    }
    if ((t.kind & KIND_MASK) == VALUE_STRING) Drop(&t);
    if ((o.kind & KIND_MASK) == VALUE_STRING) Drop(&o);
  }
}

TEST_F(DsSerialiseTest, JoinedTextStopsAt1023BytesOnACharacterBoundary) {
  std::string left(1000, 'a');
  std::string right;
  // Adds 40 bytes, for 1040 together. The limit of 1023 leaves room for 23 of them, which would
  // split the twelfth character, so the text ends after eleven, at 1000 + 22 = 1022.
  for (int i = 0; i < 20; ++i) right += "\xC3\xA9";  // 2-byte characters
  RValue t = Str(left.c_str());
  RValue o = Str(right.c_str());
  DS_CellOp(DS_CELL_ADD, &t, &o);
  const std::string got = Text(t);
  EXPECT_EQ(got.size(), 1022u);  // 1000 + 11 whole characters
  EXPECT_EQ(got.substr(1000), right.substr(0, 22));
  Drop(&t);
  Drop(&o);

  RValue same = Str("ab");
  DS_CellOp(DS_CELL_ASSIGN, &same, &same);  // onto itself: unchanged
  EXPECT_EQ(Text(same), "ab");
  // Target and operand are the same value, so both texts must be read before the old one is
  // released; otherwise the second half would come from freed memory.
  DS_CellOp(DS_CELL_ADD, &same, &same);
  EXPECT_EQ(Text(same), "abab");
  Drop(&same);
}

}  // namespace
