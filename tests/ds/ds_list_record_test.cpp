// ds_list_write / ds_list_read: the record's hex text, round trips of every
// stored kind, older versions, the legacy form, and texts that are wrong or
// claim more than they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ds_list_fixture.h"
#include "value/ref_array.h"

namespace ds_list_test {
namespace {

// Drives ds_list_write and ds_list_read through their handlers and builds record texts by hand.
// Write copies the text out of the handler's result before releasing it, and Read makes a fresh
// string per call because the call consumes it. Hex32 and HexReal spell single fields, so a test
// can put together older versions, false counts and cut-off values that Write would not give.
class DsListRecordTest : public DsListTest {
 protected:
  std::string Write(const RValue& list) {
    RValue text = Call(F_DsListWrite, {list});
    std::string out = Text(text);
    Release(&text);
    return out;
  }
  // A negative legacy leaves the third argument out altogether, which is a different call from
  // passing 0.
  void Read(const RValue& list, const std::string& text, int legacy = -1) {
    RValue t = Str(text.c_str());
    if (legacy < 0) {
      Call(F_DsListRead, {list, t});
    } else {
      Call(F_DsListRead, {list, t, Real(legacy)});
    }
  }
  // Little-endian hex of an int32 / a double.
  static std::string Hex32(uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
      // Low byte first: 303 is 0x12F, so the bytes are 2F 01 00 00 and the text is 2F010000.
      const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    return s;
  }
  static std::string HexReal(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // The low word goes first: 1.0 has the bits 0x3FF0000000000000 and gives 00000000, then
    // 0000F03F.
    return Hex32(static_cast<uint32_t>(bits)) + Hex32(static_cast<uint32_t>(bits >> 32));
  }
};

TEST_F(DsListRecordTest, WritesTheRecordVector) {
  RValue list = NewList();
  Call(F_DsListAdd, {list, Real(1), Str("ab")});
  // Field by field: version 303, count 2; kind 0 with the 8 bytes of 1.0; kind 1 with length 2 and
  // the bytes 61 62. No terminator follows the string.
  EXPECT_EQ(Write(list), "2F0100000200000000000000000000000000F03F01000000020000006162");
  RValue empty = NewList();
  EXPECT_EQ(Write(empty), "2F01000000000000");
}

TEST_F(DsListRecordTest, EveryStoredKindReadsBack) {
  RValue list = NewList();
  RValue i32;
  RValue_SetInt32(&i32, -7);
  RValue i64;
  RValue_SetInt64(&i64, 0x123456789LL);
  RValue b;
  RValue_SetBool(&b, true);
  RValue ref;
  RValue_SetRef(&ref, DS_TAG_MAP, 3);
  RValue arr = ArrayOf({1.5, 2.5});
  Call(F_DsListAdd, {list, Real(-0.25), Str(""), Str("héllo"), i32, i64, b, Undefined(), ref, arr});
  const std::string text = Write(list);

  RValue copy = NewList();
  AddReals(copy, {99, 98});  // replaced by the read
  Read(copy, text);
  const CDsList* l = ListOf(copy);
  ASSERT_EQ(l->Count(), 9);
  EXPECT_EQ(l->Capacity(), 9);  // exactly the count
  const RValue* s = l->Slots();
  EXPECT_EQ(s[0].kind, VALUE_REAL);
  EXPECT_EQ(s[0].val, -0.25);
  EXPECT_EQ(s[1].kind, VALUE_STRING);
  EXPECT_EQ(RValue_GetStringOrEmpty(&s[1]), std::string(""));
  EXPECT_EQ(RValue_GetStringOrEmpty(&s[2]), std::string("héllo"));
  EXPECT_EQ(s[3].kind, VALUE_INT32);
  EXPECT_EQ(s[3].v32, -7);
  EXPECT_EQ(s[4].kind, VALUE_INT64);
  EXPECT_EQ(s[4].v64, 0x123456789LL);
  EXPECT_EQ(s[5].kind, VALUE_BOOL);
  EXPECT_EQ(s[5].val, 1.0);
  EXPECT_EQ(s[6].kind, VALUE_UNDEFINED);
  EXPECT_EQ(s[7].kind, VALUE_REF);
  // The test creates no map, so the ref has to pass through as its 64-bit value, whether or not it
  // names anything.
  EXPECT_EQ(s[7].v64, ref.v64);
  ASSERT_EQ(s[8].kind, VALUE_ARRAY);
  ASSERT_EQ(Array_Length(s[8].pRefArray), 2);
  EXPECT_EQ(Array_ElementAt(s[8].pRefArray, 1)->val, 2.5);
  // The record holds the array's elements, not its address, so the read builds a new array.
  EXPECT_NE(s[8].pRefArray, arr.pRefArray);
  EXPECT_NE(l->Proxy(), nullptr);  // the array made one
  // Writing the copy again compares every field at once, including those not checked one by one
  // above.
  EXPECT_EQ(Write(copy), text);
}

TEST_F(DsListRecordTest, MarksAreNotWritten) {
  RValue list = NewList();
  RValue inner = NewList();
  Call(F_DsListAdd, {list, Index(RValue_RefIndex(&inner))});
  Call(F_DsListMarkAsList, {list, Index(0)});
  const std::string text = Write(list);
  // inner has index 1, so the stored number is 1.0. The mark sits in the slot's kind, yet the kind
  // field written is a plain 0.
  EXPECT_EQ(text, "2F01000001000000" + Hex32(0) + HexReal(1.0));
  RValue copy = NewList();
  Read(copy, text);
  EXPECT_EQ(ListOf(copy)->Slots()[0].kind, VALUE_REAL);
  EXPECT_FALSE(Call(F_DsListIsList, {copy, Index(0)}).val != 0);
}

TEST_F(DsListRecordTest, TextsThatAreRefusedLeaveTheListAlone) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty text", ""},
      {"no hex pair", "zz2F010000"},
      {"fewer than 4 bytes", "2F0100"},
      {"version 101", "6500000000000000"},
      {"version 300", Hex32(300) + Hex32(0)},
      {"version 304", Hex32(304) + Hex32(0)},
      {"version 403 (a map)", Hex32(403) + Hex32(0)},
  };
  for (const Case& c : cases) {
    RValue list = NewList();
    AddReals(list, {4, 5});
    Read(list, c.text);
    EXPECT_EQ(Reals(list), (std::vector<double>{4, 5})) << c.name;
    CDsList* l = ListOf(list);
    // The handler gives no sign of a refusal here, so the list's own Read is asked for its result
    // as well.
    EXPECT_FALSE(l->Read(c.text.c_str(), false)) << c.name;
    Call(F_DsListDestroy, {list});
  }
}

TEST_F(DsListRecordTest, CountsAreTakenAsFarAsTheTextGoes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> expected;
  };
  // Unlike a refused text, each of these replaces the old 4 and 5, even when nothing is read. In
  // the huge count the first value uses up all 12 bytes, so the other two slots keep the number 0.
  // The truncated double has 6 bytes after the count, room for one kind field, and its unfinished
  // value reads as 0.
  const Case cases[] = {
      {"odd last character ignored", "2F010000000000000", {}},
      {"negative count", Hex32(303) + Hex32(0xFFFFFFFF), {}},
      // A count of 2^31 - 1 with one value after it: the storage is sized by
      // what the text can hold (12 bytes: 3 kind fields at most).
      {"huge count", Hex32(303) + Hex32(0x7FFFFFFF) + Hex32(0) + HexReal(6), {6, 0, 0}},
      {"count without values", Hex32(303) + Hex32(2), {}},
      {"truncated double", Hex32(303) + Hex32(1) + Hex32(0) + "0000", {0}},
  };
  for (const Case& c : cases) {
    RValue list = NewList();
    AddReals(list, {4, 5});
    Read(list, c.text);
    EXPECT_EQ(Reals(list), c.expected) << c.name;
    // The two adds had given the list 16 slots, so at most 3 shows that the storage was sized anew
    // and that the claimed count did not set the size.
    EXPECT_LE(ListOf(list)->Capacity(), 3) << c.name;
    Call(F_DsListDestroy, {list});
  }
}

TEST_F(DsListRecordTest, OlderVersionsAndTheLegacyForm) {
  // Version 302 (second form): an array count of 1 is followed by the
  // element count of a plain array.
  {
    RValue list = NewList();
    // After the version: list count 1, kind 2 (array), array count 1, element count 1, then the
    // element as kind 0 and 8.0.
    Read(list, Hex32(302) + Hex32(1) + Hex32(2) + Hex32(1) + Hex32(1) + Hex32(0) + HexReal(8));
    const CDsList* l = ListOf(list);
    ASSERT_EQ(l->Count(), 1);
    ASSERT_EQ(l->Slots()[0].kind, VALUE_ARRAY);
    RefArray* a = l->Slots()[0].pRefArray;
    ASSERT_EQ(Array_Length(a), 1);
    EXPECT_EQ(Array_ElementAt(a, 0)->val, 8.0);
  }
  // Version 301 (first form): numbers and strings as today.
  {
    RValue list = NewList();
    Read(list, Hex32(301) + Hex32(2) + Hex32(0) + HexReal(3) + Hex32(1) + Hex32(1) + "41");
    const CDsList* l = ListOf(list);
    ASSERT_EQ(l->Count(), 2);
    EXPECT_EQ(l->Slots()[0].val, 3.0);
    EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[1]), std::string("A"));
  }
  // Legacy (third argument above 0): a double then a string, kept as the
  // string, whatever the kind field says.
  {
    // One text read two ways. As a legacy record the double 2 is followed by a string of length 2,
    // "hi". As a normal record kind 0 takes the double alone, and the 6 bytes left after the last
    // value are ignored.
    const std::string text = Hex32(303) + Hex32(1) + Hex32(0) + HexReal(2) + Hex32(2) + "6869";
    RValue list = NewList();
    Read(list, text, 1);
    ASSERT_EQ(ListOf(list)->Count(), 1);
    EXPECT_EQ(RValue_GetStringOrEmpty(&ListOf(list)->Slots()[0]), std::string("hi"));
    // A third argument of 0 is not legacy.
    RValue plain = NewList();
    Read(plain, text, 0);
    ASSERT_EQ(ListOf(plain)->Count(), 1);
    EXPECT_EQ(ListOf(plain)->Slots()[0].val, 2.0);
  }
}

TEST_F(DsListRecordTest, ReadDestroysTheMarkedListsItReplaces) {
  RValue list = NewList();
  RValue inner = NewList();
  Call(F_DsListAdd, {list, inner});
  Call(F_DsListMarkAsList, {list, Index(0)});
  // Version 303 with a count of 0: the read is accepted, so the old entries go, and the marked
  // inner list goes with them.
  Read(list, "2F01000000000000");
  EXPECT_EQ(ListOf(list)->Count(), 0);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&inner)), nullptr);
}

}  // namespace
}  // namespace ds_list_test
