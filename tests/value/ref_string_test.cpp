/*
 * Checks how string values share counted records, and the text helpers beneath them. A value
 * points to a record holding a text, a count and a length; copying adds a holder, and the last
 * release frees the record. A negative length marks a constant text, which outlives its records.
 * The tests build values, change them through the RValue or RefString calls, read the record
 * directly and then drop each holder so that the counts balance.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "value_fixture.h"

namespace value_test {
namespace {

using RefStringTest = ValueTest;

TEST_F(RefStringTest, CountsFollowHolders) {
  RValue a = Str("hello");
  ASSERT_NE(a.pRefString, nullptr);
  RefString* record = a.pRefString;
  EXPECT_EQ(record->count, 1);
  EXPECT_EQ(record->length, 5);
  EXPECT_STREQ(record->text, "hello");

  RValue b, c;
  RValue_Copy(&b, &a);
  RValue_Copy(&c, &a);
  // The record now has a, b and c as holders. AddRef makes 4, the release brings it back to 3, and
  // dropping a and b leaves c alone.
  EXPECT_EQ(record->count, 3);
  EXPECT_EQ(RefString_AddRef(record), record);
  EXPECT_EQ(record->count, 4);
  RefString_Release(record);
  Drop(&a);
  Drop(&b);
  EXPECT_EQ(record->count, 1);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&c), "hello");
  Drop(&c);  // last release frees record and text (checked by the sanitizer)
  EXPECT_EQ(RefString_AddRef(nullptr), nullptr);
}

TEST_F(RefStringTest, SetStringNullTextGivesEmptyRecord) {
  RValue v = Real(1);
  // A nonzero start value shows that RValue_SetString clears the flags, unlike RValue_InitString,
  // which leaves them as they were.
  v.flags = 7;
  RValue_SetString(&v, nullptr);
  EXPECT_EQ(v.kind, VALUE_STRING);
  EXPECT_EQ(v.flags, 0u);
  ASSERT_NE(v.pRefString, nullptr);
  EXPECT_EQ(v.pRefString->text, nullptr);
  EXPECT_EQ(v.pRefString->length, 0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "");
  EXPECT_EQ(RValue_Hash(&v), 0xFFFFFFFFu);
  Drop(&v);
}

TEST_F(RefStringTest, SetStringReleasesOldAndMayReuseOwnText) {
  RValue v = Str("first");
  // This second holder keeps the old record alive through the replacement, so its count can be
  // read afterwards: 2 before the call, 1 after.
  RValue keep;
  RValue_Copy(&keep, &v);
  // The new text is the value's own old text.
  RValue_SetString(&v, v.pRefString->text);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "first");
  EXPECT_NE(v.pRefString, keep.pRefString);
  EXPECT_EQ(keep.pRefString->count, 1);
  Drop(&v);
  Drop(&keep);
}

TEST_F(RefStringTest, InitStringKeepsFlags) {
  RValue v;
  v.flags = RVFLAG_ENUMERABLE;
  RValue_InitString(&v, "x");
  EXPECT_EQ(v.flags, RVFLAG_ENUMERABLE);
  Drop(&v);
}

TEST_F(RefStringTest, ConstantRecordsNeverFreeTheirText) {
  static char constantText[] = "constant";
  // The record is on the stack and its text in static storage, so neither may be freed. The length
  // is minus the 8 characters of the text; the sign marks it as constant.
  RefString constant{constantText, 1, -8};
  RValue v;
  v.flags = 3;
  RValue_InitStringRecord(&v, &constant);
  EXPECT_EQ(v.flags, 3u);
  ASSERT_NE(v.pRefString, nullptr);
  EXPECT_NE(v.pRefString, &constant);
  EXPECT_EQ(v.pRefString->text, constantText);
  EXPECT_EQ(v.pRefString->length, -8);
  EXPECT_EQ(v.pRefString->count, 1);
  RValue copy;
  RValue_Copy(&copy, &v);
  Drop(&v);
  Drop(&copy);  // the last release frees the record only
  EXPECT_STREQ(constantText, "constant");

  RValue w = Real(2);
  w.flags = 7;
  RValue_SetStringRecord(&w, &constant);
  EXPECT_EQ(w.flags, 0u);
  EXPECT_EQ(w.pRefString->text, constantText);
  Drop(&w);
  EXPECT_STREQ(constantText, "constant");
}

TEST_F(RefStringTest, StringRecordOfCountedRecordCopiesText) {
  RValue owner = Str("counted");
  RValue v = Undefined();
  // A counted text belongs to its record, so it has to be copied; sharing the pointer would leave
  // v with freed memory once owner is dropped.
  RValue_SetStringRecord(&v, owner.pRefString);
  EXPECT_NE(v.pRefString->text, owner.pRefString->text);
  Drop(&owner);  // frees the counted text; v still has its own
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "counted");
  Drop(&v);
}

TEST_F(RefStringTest, EmptyConstString) {
  RValue v;
  v.flags = 0;
  RValue_InitEmptyConstString(&v);
  ASSERT_NE(v.pRefString, nullptr);
  EXPECT_LT(v.pRefString->length, 0);
  // The length of an empty text is 0, which cannot carry a minus sign, so INT32_MIN marks it as
  // constant.
  EXPECT_EQ(v.pRefString->length, INT32_MIN);
  EXPECT_STREQ(v.pRefString->text, "");
  Drop(&v);
  RValue_InitEmptyConstString(&v);  // the shared text survived
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "");
  Drop(&v);
}

TEST_F(RefStringTest, CreateAndAlloc) {
  RefString r{};
  RefString_Create(&r, "abc");
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.length, 3);
  EXPECT_STREQ(r.text, "abc");
  // The record is a local variable, so only its text goes back to the memory manager.
  // RefString_Create overwrites the pointer without freeing it, hence this step before r is
  // reused.
  MemoryManager::Free(r.text);
  RefString_Create(&r, nullptr);
  EXPECT_EQ(r.text, nullptr);
  EXPECT_EQ(r.length, 0);
  RefString_Alloc(&r, 4);
  EXPECT_EQ(r.length, 4);
  ASSERT_NE(r.text, nullptr);
  EXPECT_EQ(r.text[4], '\0');
  MemoryManager::Free(r.text);
}

TEST_F(RefStringTest, TextHelpers) {
  char* d = String_Duplicate("dup");
  EXPECT_STREQ(d, "dup");
  MemoryManager::Free(d);
  EXPECT_EQ(String_Duplicate(nullptr), nullptr);

  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  // One null operand counts as empty text, and two empty texts still give an allocated string that
  // the caller must free. Only two nulls give null.
  const Case cases[] = {{"ab", "cd", "abcd"}, {nullptr, "cd", "cd"}, {"ab", nullptr, "ab"}, {"", "", ""}};
  for (const Case& c : cases) {
    char* s = String_Concat(c.a, c.b);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.expected);
    MemoryManager::Free(s);
  }
  EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);

  const char bytes[] = {'a', 'b', '\0', 'c'};
  EXPECT_EQ(String_BoundedLength(bytes, 4), 2u);
  EXPECT_EQ(String_BoundedLength(bytes, 1), 1u);
  EXPECT_EQ(String_BoundedLength("abcdef", 3), 3u);
}

TEST_F(RefStringTest, RepeatString) {
  struct Case {
    double count;
    const char* text;
    const char* expected;
  };
  // The count is truncated toward zero, so 2.9 gives two copies. Zero and negative counts give an
  // empty string.
  const Case cases[] = {{3, "ab", "ababab"}, {0, "ab", ""}, {-2, "ab", ""}, {2.9, "x", "xx"}, {4, "", ""}};
  for (const Case& c : cases) {
    RValue n = Real(c.count);
    RValue s = Str(c.text);
    RValue_RepeatString(&n, &s);
    EXPECT_EQ(n.kind, VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringOrEmpty(&n), c.expected) << c.count << " x " << c.text;
    Drop(&n);
    Drop(&s);
  }
  RValue n = Real(3);
  RValue notString = Real(5);
  RValue_RepeatString(&n, &notString);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&n), "");
  Drop(&n);
}

// A zero-terminated text of 2^31 bytes that holds little memory: one 1 MiB
// block of 'a' mapped 2,048 times side by side, then a zero page.
class LongText {
 public:
  static constexpr size_t kBlock = size_t{1} << 20;
  static constexpr size_t kLength = size_t{1} << 31;
  LongText() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = kLength + page;
    // Reserving the whole range first gives the mappings below addresses of their own, since
    // MAP_FIXED replaces whatever is already mapped at its target.
    void* base = mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    const int fd = memfd_create("long-text", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBlock)) != 0) return;
    void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (block != MAP_FAILED) {
      std::memset(block, 'a', kBlock);
      munmap(block, kBlock);
      bool mapped = true;
      for (size_t at = 0; at < kLength && mapped; at += kBlock) {
        mapped = mmap(base_ + at, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
      }
      // Anonymous pages start out as zeros, so making the tail readable supplies the terminator at
      // offset 2^31.
      ok_ = mapped && mprotect(base_ + kLength, page, PROT_READ) == 0;
    }
    close(fd);
  }
  ~LongText() {
    // base_ is set as soon as the range is reserved, so this also unmaps it when a later step of
    // the constructor failed.
    if (base_ != nullptr) munmap(base_, span_);
  }
  LongText(const LongText&) = delete;
  LongText& operator=(const LongText&) = delete;
  const char* text() const { return ok_ ? base_ : nullptr; }

 private:
  char* base_ = nullptr;
  size_t span_ = 0;
  bool ok_ = false;
};

// A record's length is 31 bits: a longer text would be stored with a
// negative length, pass for a constant and never be freed. It reads as
// absent, after the error.
TEST_F(RefStringTest, ATextTooLongForARecordIsReportedAndReadsAsAbsent) {
  const LongText long_text;
  ASSERT_NE(long_text.text(), nullptr) << "the long text could not be mapped";
  // The old string is given up even though the new text is refused: v ends with an empty record.
  RValue v = Str("kept until replaced");
  RValue_SetString(&v, long_text.text());
  EXPECT_TRUE(Reported("a string of 2147483648 bytes is too long"));
  ASSERT_EQ(v.kind, VALUE_STRING);
  ASSERT_NE(v.pRefString, nullptr);
  EXPECT_EQ(v.pRefString->text, nullptr);
  EXPECT_EQ(v.pRefString->length, 0);
  EXPECT_EQ(RefString_TextLength(v.pRefString), 0u);
  Drop(&v);

  RefString record;
  RefString_Create(&record, long_text.text());
  EXPECT_EQ(record.text, nullptr);
  EXPECT_EQ(record.length, 0);
  EXPECT_EQ(record.count, 1);
}

TEST_F(RefStringTest, Utf8DecodeStopsAtEnd) {
  struct Case {
    const char* bytes;
    int length;  // bytes available
    uint32_t cp;
    int used;
  };
  // A valid sequence joins its payload bits: E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC. A
  // truncated or invalid one yields its first byte as the code point and uses 1, so decoding can
  // go on at the next byte.
  const Case cases[] = {
      {"A", 1, 'A', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xE2\x82\xAC", 2, 0xE2, 1},   // truncated by the end: one byte
      {"\xF0\x9F", 2, 0xF0, 1},
      {"\x80", 1, 0x80, 1},           // continuation byte as lead
      {"\xFF", 1, 0xFF, 1},           // invalid lead
      {"\xC3" "A", 2, 0xC3, 1},       // bad continuation
  };
  for (const Case& c : cases) {
    int used = -1;
    EXPECT_EQ(Utf8_Decode(c.bytes, c.bytes + c.length, &used), c.cp);
    EXPECT_EQ(used, c.used);
  }
  int used = -1;
  // An empty range uses 0 bytes, so a decoding loop must test for the end itself.
  const char* empty = "";
  EXPECT_EQ(Utf8_Decode(empty, empty, &used), 0u);
  EXPECT_EQ(used, 0);
}

}  // namespace
}  // namespace value_test
