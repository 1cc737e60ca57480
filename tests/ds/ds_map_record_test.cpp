// ds_map_write / ds_map_read: the record vector, round trips, older
// versions, wrong versions, the legacy colon form and hostile counts.
#include <gtest/gtest.h>

#include "ds_map_fixture.h"

namespace ds_map_test {
namespace {

// "a" -> 1.0: version 403, count 1, key (kind 1, length 1, "a"), value
// (kind 0, the double 1.0).
constexpr const char* kEntryA = "01000000010000006100000000000000000000F03F";

// Fixture for the record tests. A record is written by ds_map_write or built by hand as hex, and
// goes through ReadInto into a map that already holds an entry, so each size check also covers
// what the read does to old contents. The strings and string results come from the base fixture,
// which keeps them until the test ends.
class DsMapRecordTest : public DsMapTest {
 protected:
  // A map read from the text (the map is made first with one entry, which
  // every read removes).
  RValue ReadInto(const char* text) {
    RValue map = NewMap();
    // Without this entry, a size of 0 after a refused text would not show whether the read emptied
    // the map or left it alone.
    Call(F_DsMapAdd, {map, Str("before"), Real(0)});
    RValue t = Str(text);
    // Even malformed text has to be read without raising an error, so the check sits here and
    // holds for every case that uses the helper.
    const std::string raised = RaisedBy([&] { Call(F_DsMapRead, {map, t}); });
    EXPECT_EQ(raised, "") << text;
    return map;
  }
};

TEST_F(DsMapRecordTest, WriteGivesTheRecordAsUpperCaseHex) {
  RValue map = NewMap();
  RValue text = Call(F_DsMapWrite, {map});
  // Fields are 32-bit with the low byte first: 93 01 00 00 is 0x193, which is 403, and the four
  // zero bytes are an entry count of 0.
  EXPECT_EQ(Text(text), "9301000000000000");
  Call(F_DsMapAdd, {map, Str("a"), Real(1)});
  text = Call(F_DsMapWrite, {map});
  EXPECT_EQ(Text(text), std::string("9301000001000000") + kEntryA);
}

TEST_F(DsMapRecordTest, EveryCarriedKindRoundTrips) {
  RValue map = NewMap();
  Call(F_DsMapAdd, {map, Str("num"), Real(2.5)});
  Call(F_DsMapAdd, {map, Str("str"), Str("text")});
  // The key goes in as an int32 and is looked up further down as the real 7, so the two number
  // kinds have to match as keys.
  Call(F_DsMapAdd, {map, Int32(7), Int32(-3)});
  Call(F_DsMapAdd, {map, Str("i64"), Int64(1LL << 40)});
  Call(F_DsMapAdd, {map, Str("bool"), Bool(true)});
  Call(F_DsMapAdd, {map, Str("undef"), Undefined()});
  Call(F_DsMapAdd, {map, Str("ref"), Ref(DS_TAG_GRID, 4)});
  Call(F_DsMapAdd, {map, Str("arr"), ArrayOf({1, 2})});
  RValue inner = NewMap();
  Call(F_DsMapAddMap, {map, Str("inner"), inner});
  RValue text = Call(F_DsMapWrite, {map});

  // The temporary string from Text lives until the end of this statement, so its pointer stays
  // valid for the whole of ReadInto.
  RValue copy = ReadInto(Text(text).c_str());
  EXPECT_EQ(Num(Call(F_DsMapSize, {copy})), 9.0);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {copy, Str("num")})), 2.5);
  EXPECT_EQ(Text(Call(F_DsMapFindValue, {copy, Str("str")})), "text");
  RValue i32 = Call(F_DsMapFindValue, {copy, Real(7)});
  EXPECT_EQ(i32.kind, VALUE_INT32);
  EXPECT_EQ(i32.v32, -3);
  RValue i64 = Call(F_DsMapFindValue, {copy, Str("i64")});
  EXPECT_EQ(i64.kind, VALUE_INT64);
  EXPECT_EQ(i64.v64, 1LL << 40);
  EXPECT_EQ(Call(F_DsMapFindValue, {copy, Str("bool")}).kind, VALUE_BOOL);
  // Looking up the value would prove nothing here, because Call already starts its result as
  // undefined. Only ds_map_exists shows that the entry came through.
  EXPECT_EQ(Num(Call(F_DsMapExists, {copy, Str("undef")})), 1.0);
  RValue ref = Call(F_DsMapFindValue, {copy, Str("ref")});
  EXPECT_EQ(ref.kind, VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&ref), DS_TAG_GRID);
  RValue arr = Call(F_DsMapFindValue, {copy, Str("arr")});
  ASSERT_EQ(arr.kind, VALUE_ARRAY);
  EXPECT_EQ(Array_Length(arr.pRefArray), 2);
  // Marks are not written: the read map does not own the inner map.
  EXPECT_EQ(Call(F_DsMapIsMap, {copy, Str("inner")}).val, 0.0);
  // If the copy owned the inner map, clearing the copy would free it too. It must still be in the
  // table afterwards.
  Call(F_DsMapClear, {copy});
  EXPECT_NE(MapOf(inner), nullptr);
}

TEST_F(DsMapRecordTest, OlderVersionsAreRead) {
  struct Case {
    const char* what;
    std::string text;
    int32_t arrayLength;    // -1: the value is the number 1
    int32_t firstRowLength; // for arrays of rows, the first row's length
  };
  // After the key "a" come kind 2, a row count of 1 and a row length of 2, then two elements, each
  // a kind 0 and a double: 1.0 and 2.0. With a single row the reader drops the outer level, so the
  // value has length 2 and starts with a number.
  const std::string oneArrayOfTwo =
      "010000000100000061" "02000000" "01000000" "02000000"
      "00000000000000000000F03F" "000000000000000000000040";
  // With a row count of 2 the outer level stays. The first row holds just 1.0 and the second holds
  // 1.0 and 2.0, which gives an outer length of 2 and a first row length of 1.
  const std::string twoRows =
      "010000000100000061" "02000000" "02000000"
      "01000000" "00000000000000000000F03F"
      "02000000" "00000000000000000000F03F" "000000000000000000000040";
  const Case cases[] = {
      {"401 number", std::string("9101000001000000") + kEntryA, -1, 0},
      {"402 number", std::string("9201000001000000") + kEntryA, -1, 0},
      {"lower-case digits", "930100000100000001000000010000006100000000000000000000f03f", -1, 0},
      {"402 count 1: a plain array", "9201000001000000" + oneArrayOfTwo, 2, -1},
      {"402 count 2: an array of rows", "9201000001000000" + twoRows, 2, 1},
  };
  for (const Case& c : cases) {
    RValue map = ReadInto(c.text.c_str());
    ASSERT_EQ(Num(Call(F_DsMapSize, {map})), 1.0) << c.what;
    RValue v = Call(F_DsMapFindValue, {map, Str("a")});
    if (c.arrayLength < 0) {
      EXPECT_EQ(Num(v), 1.0) << c.what;
      continue;
    }
    ASSERT_EQ(v.kind, VALUE_ARRAY) << c.what;
    ASSERT_EQ(Array_Length(v.pRefArray), c.arrayLength) << c.what;
    const RValue& first = v.pRefArray->pElements[0];
    // A length of -1 marks a plain array, whose first element is the number 1 itself and not a
    // row.
    if (c.firstRowLength < 0) {
      EXPECT_EQ(Num(first), 1.0) << c.what;
    } else {
      ASSERT_EQ(first.kind, VALUE_ARRAY) << c.what;
      EXPECT_EQ(Array_Length(first.pRefArray), c.firstRowLength) << c.what;
    }
  }
}

TEST_F(DsMapRecordTest, UnrecognisedTextsLeaveTheMapEmpty) {
  const char* texts[] = {
      "90010000",                              // 400
      "94010000",                              // 404
      "930100",                                // fewer than 4 bytes
      "zz",                                    // no hex pair
      "9",                                     // one character
      "",                                      // nothing
  };
  for (const char* text : texts) {
    RValue map = ReadInto(text);
    // ReadInto put one entry in first, so a size of 0 means the old contents go even when the text
    // is not recognised.
    EXPECT_EQ(Num(Call(F_DsMapSize, {map})), 0.0) << text;
  }
}

TEST_F(DsMapRecordTest, HostileCountsReadOnlyWhatTheDataHolds) {
  struct Case {
    const char* what;
    std::string text;
    double size;
  };
  // Counts are signed: FFFFFF7F is 2147483647 and FFFFFFFF is -1, which reads nothing even though
  // a whole entry follows. An entry that has begun but is cut short still counts, so the last two
  // cases give a size of 1.
  const Case cases[] = {
      {"huge count, no entries", "93010000FFFFFF7F", 0},
      {"negative count", std::string("93010000FFFFFFFF") + kEntryA, 0},
      {"count past the entries", std::string("9301000005000000") + kEntryA, 1},
      {"no count", "93010000", 0},
      {"entry cut inside its value", "930100000100000001000000010000006100000000000000F0", 1},
      {"string length past the end", "930100000100000001000000FFFFFF7F61", 1},
  };
  for (const Case& c : cases) {
    RValue map = ReadInto(c.text.c_str());
    EXPECT_EQ(Num(Call(F_DsMapSize, {map})), c.size) << c.what;
  }
}

TEST_F(DsMapRecordTest, LegacyColonForm) {
  struct Case {
    const char* what;
    const char* text;
    double size;
    RValue key;
    bool valueIsString;
    double number;
    const char* string;
  };
  // Entries are separated by commas, each as flag:key:value. Flag 0 means two numbers, 1 a string
  // key with a number, and 3 two strings. Doubles are written high byte first and a short run is
  // filled with zeros on the right, so 4008 reads as 4008000000000000, which is 3.0. A repeated
  // key is stored twice and the lookup finds the first one. In 616 the pair 61 gives "a" and the
  // last 6 is dropped.
  const Case cases[] = {
      {"numbers", "0:3FF0000000000000:4000000000000000", 1, Real(1), false, 2, ""},
      {"string key", "1:61:3FF0000000000000", 1, Str("a"), false, 1, ""},
      {"both strings", "3:6B6579:76616C", 1, Str("key"), true, 0, "val"},
      {"short number run", "1:61:4008", 1, Str("a"), false, 3, ""},
      {"key written twice", "1:61:3FF0000000000000,1:61:4000000000000000", 2, Str("a"), false, 1, ""},
      {"trailing comma", "1:61:3FF0000000000000,", 1, Str("a"), false, 1, ""},
      {"odd digit ignored", "3:616:62", 1, Str("a"), true, 0, "b"},
      {"bad flag stops", "1:61:3FF0000000000000,9:62:00", 1, Str("a"), false, 1, ""},
  };
  for (const Case& c : cases) {
    RValue map = ReadInto(c.text);
    EXPECT_EQ(Num(Call(F_DsMapSize, {map})), c.size) << c.what;
    RValue v = Call(F_DsMapFindValue, {map, c.key});
    if (c.valueIsString) {
      EXPECT_EQ(Text(v), c.string) << c.what;
    } else {
      EXPECT_EQ(Num(v), c.number) << c.what;
    }
  }
}

}  // namespace
}  // namespace ds_map_test
