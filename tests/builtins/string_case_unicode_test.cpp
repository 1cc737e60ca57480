// string_lower and string_upper over every code point of the basic plane,
// against the simple case mappings of the system's Unicode character
// database (/usr/share/unicode/UnicodeData.txt, from the unicode-data
// package): a character with a mapping becomes its mapping, every other
// character stays as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/string_functions.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

constexpr const char kUnicodeData[] = "/usr/share/unicode/UnicodeData.txt";

struct CaseRow {
  uint32_t lower = 0;  // 0: no mapping
  uint32_t upper = 0;
};

std::string Utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Fields 0 (code), 12 (simple upper) and 13 (simple lower) of each line in
// the basic plane; false when the file cannot be read.
bool ReadCaseRows(std::vector<CaseRow>* rows) {
  std::ifstream in(kUnicodeData);
  if (!in) return false;
  rows->assign(0x10000, CaseRow{});
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ';')) fields.push_back(field);
    if (fields.size() < 14) fields.resize(14);
    const uint32_t cp = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
    if (cp >= 0x10000) continue;
    if (!fields[12].empty()) (*rows)[cp].upper = static_cast<uint32_t>(std::stoul(fields[12], nullptr, 16));
    if (!fields[13].empty()) (*rows)[cp].lower = static_cast<uint32_t>(std::stoul(fields[13], nullptr, 16));
  }
  return true;
}

class StringCaseUnicodeTest : public value_test::ValueTest {
 protected:
  static std::string Apply(BuiltinHandler handler, const std::string& text) {
    RValue arg = Str(text.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, 1, &arg);
    std::string out = RValue_GetKind(&result) == VALUE_STRING ? RValue_GetStringOrEmpty(&result) : "<not a string>";
    Drop(&arg);
    Drop(&result);
    return out;
  }
};

TEST_F(StringCaseUnicodeTest, EveryBasicPlaneCharacterMapsAsTheCharacterDatabaseSays) {
  std::vector<CaseRow> rows;
  ASSERT_TRUE(ReadCaseRows(&rows)) << kUnicodeData << " is missing (package unicode-data)";

  struct Direction {
    const char* name;
    BuiltinHandler handler;
    uint32_t CaseRow::*mapping;
  };
  const Direction directions[] = {
      {"string_lower", F_StringLower, &CaseRow::lower},
      {"string_upper", F_StringUpper, &CaseRow::upper},
  };
  for (const Direction& d : directions) {
    int mismatches = 0;
    int mapped = 0;
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are no characters
      const uint32_t target = rows[cp].*d.mapping;
      mapped += target != 0 ? 1 : 0;
      // Framed by ASCII letters, which map too: the character's bytes must
      // not run into its neighbours.
      const std::string got = Apply(d.handler, "a" + Utf8(cp) + "Z");
      const std::string want = Apply(d.handler, "a") + Utf8(target != 0 ? target : cp) + Apply(d.handler, "Z");
      if (got != want && ++mismatches <= 10) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", cp);
        ADD_FAILURE() << d.name << " of " << code;
      }
    }
    EXPECT_EQ(mismatches, 0) << d.name;
    EXPECT_GT(mapped, 1000) << d.name << ": the database's mappings were not read";
  }
}

}  // namespace
