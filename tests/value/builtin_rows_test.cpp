// Rows of a registrar's constexpr table, walked at compile time: every row of
// a slice reaches the built-in table once, in order, across the runs the walk
// is cut into; the appended and in-memory copies are the rows as written.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "value/builtin_stand_in_rows.h"
#include "value/builtin_table.h"

namespace {

void RowsHandlerA(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 1);
}
void RowsHandlerB(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 2);
}

// 300 rows: more than two of the walk's runs of 128.
constexpr std::size_t kTestRowCount = 300;

struct TestRowNames {
  char text[kTestRowCount][8];
};

constexpr TestRowNames MakeTestRowNames() {
  TestRowNames names{};
  for (std::size_t i = 0; i < kTestRowCount; ++i) {
    names.text[i][0] = 'r';
    names.text[i][1] = static_cast<char>('0' + i / 100);
    names.text[i][2] = static_cast<char>('0' + i / 10 % 10);
    names.text[i][3] = static_cast<char>('0' + i % 10);
  }
  return names;
}
constexpr TestRowNames kTestRowNames = MakeTestRowNames();

// Row i: count i % 5 - 1; no handler for every seventh row, else A or B.
constexpr BuiltinHandler RowsHandlerOf(std::size_t i) {
  return i % 7 == 0 ? nullptr : (i % 2 != 0 ? RowsHandlerA : RowsHandlerB);
}

constexpr std::array<BuiltinStandInRow, kTestRowCount> MakeTestRows() {
  std::array<BuiltinStandInRow, kTestRowCount> rows{};
  for (std::size_t i = 0; i < kTestRowCount; ++i) {
    rows[i] = {kTestRowNames.text[i], static_cast<int32_t>(i % 5) - 1, RowsHandlerOf(i)};
  }
  return rows;
}
constexpr std::array<BuiltinStandInRow, kTestRowCount> kTestRows = MakeTestRows();

std::string TestRowName(std::size_t i) {
  char text[8];
  std::snprintf(text, sizeof text, "r%03zu", i);
  return text;
}

class BuiltinRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { BuiltinFunction_Clear(); }
  void TearDown() override { BuiltinFunction_Clear(); }

  // Registers rows kBegin .. kEnd - 1 after one record already in the table
  // and checks each record against its row.
  template <std::size_t kBegin, std::size_t kEnd>
  static void ExpectSliceRegistered() {
    SCOPED_TRACE(testing::Message() << "rows " << kBegin << " .. " << kEnd);
    BuiltinFunction_Clear();
    BuiltinFunction_Add("before", RowsHandlerA, 0);
    BuiltinStandIn_AddRows<kTestRows, kBegin, kEnd>();
    ASSERT_EQ(BuiltinFunction_Count(), static_cast<int32_t>(1 + kEnd - kBegin));
    for (std::size_t i = kBegin; i < kEnd; ++i) {
      const BuiltinFunction* record = BuiltinFunction_Record(static_cast<int32_t>(1 + i - kBegin));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->name, kTestRowNames.text[i]) << i;
      EXPECT_EQ(record->name, TestRowName(i));
      EXPECT_EQ(record->argCount, static_cast<int32_t>(i % 5) - 1) << i;
      EXPECT_EQ(record->handler, RowsHandlerOf(i) != nullptr ? RowsHandlerOf(i) : BuiltinStandIn_Unavailable)
          << i;
    }
  }
};

TEST_F(BuiltinRowsTest, EverySliceReachesTheTableInOrder) {
  ExpectSliceRegistered<0, kTestRowCount>();  // three runs, the last one short
  ExpectSliceRegistered<0, 128>();        // exactly one run
  ExpectSliceRegistered<0, 129>();        // one row past a run
  ExpectSliceRegistered<127, 257>();      // runs counted from the slice's start
  ExpectSliceRegistered<299, 300>();      // the last row alone
  ExpectSliceRegistered<40, 40>();        // nothing
}

TEST_F(BuiltinRowsTest, AppendedAndInMemoryRowsAreTheRowsAsWritten) {
  std::vector<BuiltinStandInRow> rows = {{"first", 3, RowsHandlerB}};
  BuiltinStandIn_AppendRows<kTestRows>(rows);
  ASSERT_EQ(rows.size(), 1 + kTestRowCount);
  EXPECT_STREQ(rows[0].name, "first");
  const std::span<const BuiltinStandInRow> kept = BuiltinStandIn_RowsInMemory<kTestRows>();
  ASSERT_EQ(kept.size(), kTestRowCount);
  EXPECT_EQ(BuiltinStandIn_RowsInMemory<kTestRows>().data(), kept.data()) << "made once";
  for (std::size_t i = 0; i < kTestRowCount; ++i) {
    for (const BuiltinStandInRow& row : {rows[1 + i], kept[i]}) {
      EXPECT_EQ(row.name, kTestRowNames.text[i]) << i;
      EXPECT_EQ(row.argCount, kTestRows[i].argCount) << i;
      EXPECT_EQ(row.handler, RowsHandlerOf(i)) << i << ": a missing handler stays missing";
    }
  }
  EXPECT_EQ(BuiltinFunction_Count(), 0) << "copies register nothing";
}

}  // namespace
