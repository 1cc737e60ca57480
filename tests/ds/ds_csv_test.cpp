/*
 * Exercises the CSV reader step by step and as a whole: count the rows, split the text in place,
 * count the columns of the first row, then fill a grid of strings. Parse runs these steps on text
 * in memory, while the load tests go through CSV_Load and real files. Results are read back from
 * the grid store as Cells, where a missing value means the cell never received a string. The grid
 * store is global, so the fixture empties it after each test.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "io/csv_load.h"
#include "ds/ds_grid.h"
#include "ds/ds_store.h"
#include "io/load_save.h"
#include "value/ref_string.h"

namespace {

using Cells = std::vector<std::vector<std::optional<std::string>>>;

class CsvTest : public ::testing::Test {
 protected:
  void TearDown() override { DS_DestroyAll(); }
};

// The text of a cell holding a string; nothing for any other value (a new
// grid's cells hold the number 0).
std::optional<std::string> CellText(const CDsGrid* grid, int x, int y) {
  // The kind is checked first, so a cell still holding the number 0 stays distinct from one
  // holding an empty string.
  const RValue* cell = grid->Cell(x, y);
  if (RValue_GetKind(cell) != VALUE_STRING) return std::nullopt;
  return std::string(RValue_GetStringOrEmpty(cell));
}

// The outer list runs over y and the inner one over x. An index without a grid gives an empty
// list, the same as a text without rows.
Cells GridCells(int index) {
  Cells cells;
  const CDsGrid* grid = DS_GetGrid(index);
  if (!grid) return cells;
  for (int y = 0; y < grid->Height(); ++y) {
    auto& row = cells.emplace_back();
    for (int x = 0; x < grid->Width(); ++x) row.push_back(CellText(grid, x, y));
  }
  return cells;
}

// The reader's steps on a text held in memory, as CSV_Load runs them on a file.
Cells Parse(const std::string& text, int* rows_out = nullptr) {
  // A memory-manager copy with the zero byte the file reader adds.
  char* copy = static_cast<char*>(MemoryManager::Alloc(text.size() + 1));
  // Copies by length, because a test text may hold a zero byte in the middle and a string copy
  // would stop there.
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  const int length = static_cast<int>(text.size());
  const int rows = CSV_CountRows(copy, length);
  // Set before the split, so the caller gets the count even when there are no rows and no grid is
  // made.
  if (rows_out) *rows_out = rows;
  Cells cells;
  // The row starts point into copy, which therefore has to stay allocated until the grid is
  // filled. No rows gives null, and cells stays empty.
  char** starts = CSV_SplitRows(copy, rows, length);
  if (starts) {
    const int grid = DS_CreateGrid(CSV_CountColumns(starts[0]), rows);
    EXPECT_TRUE(CSV_FillGrid(starts, rows, grid));
    // The texts are copied into std::string here, before the grid that holds them is destroyed.
    cells = GridCells(grid);
    DS_GridDestroyAt(grid);
    // Frees only the array of row pointers; the text they point into is freed on its own below.
    MemoryManager::Free(starts);
  }
  MemoryManager::Free(copy);
  return cells;
}

// A cell without a string prints as a dash and an empty string as two quotes, so a failure message
// shows which one it was.
std::string Describe(const Cells& cells) {
  std::string out;
  for (const auto& row : cells) {
    out += "[";
    for (const auto& cell : row) out += cell ? "\"" + *cell + "\" " : "- ";
    out += "]";
  }
  return out;
}

const std::nullopt_t kNone = std::nullopt;

struct ParseCase {
  const char* what;
  // A std::string and not a char pointer, so the case with a zero byte keeps all 12 of its bytes.
  std::string text;
  Cells expected;
};

// Quotes switch quoting on and off even in the middle of a field, so a"b,c"d,e gives the two
// fields ab,cd and e. The first row fixes the width: later rows lose their extra fields, and short
// rows leave cells unset.
TEST_F(CsvTest, ParsesTheTextForms) {
  const ParseCase cases[] = {
      {"CR LF lines", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"empty LF lines do not count", "a,b\n\n\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"CR lines", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
      {"CR CR LF", "a\r\r\nb", {{"a"}, {"b"}}},
      {"leading empty lines", "\r\n\r\n\na\r\n", {{"a"}}},
      {"first row sets the columns", "a,b,c\nd,e,f,g\nh\n",
       {{"a", "b", "c"}, {"d", "e", "f"}, {"h", kNone, kNone}}},
      {"doubled quotes", "\"x\"\"y\"\n", {{"x\"y"}}},
      {"commas and line breaks in quotes", "\"a,b\",\"c\r\nd\"\nz,w",
       {{"a,b", "c\r\nd"}, {"z", "w"}}},
      {"a line holding only a quoted field", "1,2\n\"only\"\n3,4", {{"1", "2"}, {"only", kNone}, {"3", "4"}}},
      {"empty quoted field", "\"\"\n", {{""}}},
      {"empty fields", ",\n,,\n", {{"", ""}, {"", ""}}},
      {"quotes inside a field", "a\"b,c\"d,e\n", {{"ab,cd", "e"}}},
      {"triple quotes", "\"\"\"q\"\"\",x\n", {{"\"q\"", "x"}}},
      {"unterminated quote runs to the end", "\"abc\nd,e", {{"abc\nd,e"}}},
      {"zero byte ends the text", std::string("a,b\nc,d\0e,f\n", 12), {{"a", "b"}, {"c", "d"}}},
      {"spaces are data", " a , b \n", {{" a ", " b "}}},
      {"no rows", "\r\n\n\r", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    // Starts at -1, so a count that was never written can't pass for the zero rows of an empty
    // text.
    int rows = -1;
    const Cells cells = Parse(c.text, &rows);
    EXPECT_EQ(cells, c.expected) << c.what << ": got " << Describe(cells);
    EXPECT_EQ(rows, static_cast<int>(c.expected.size())) << c.what;
  }
}

// The length cuts the text: 2 bytes hold "a" and its line end, which is one row, and 3 bytes add
// "b", which makes two even without a line end.
TEST_F(CsvTest, CountRowsStopsAtTheLength) {
  EXPECT_EQ(CSV_CountRows("a\nb\nc", 5), 3);
  EXPECT_EQ(CSV_CountRows("a\nb\nc", 2), 1);
  EXPECT_EQ(CSV_CountRows("a\nb\nc", 3), 2);
  // A quote that ends at the length closes its field.
  EXPECT_EQ(CSV_CountRows("\"a\"\"\nb", 4), 1);
  EXPECT_EQ(CSV_CountRows(nullptr, 10), 0);
  EXPECT_EQ(CSV_CountRows("abc", 0), 0);
}

TEST_F(CsvTest, SplitRowsMarksRowStartsAndTerminators) {
  // Splitting writes zero bytes over the line ends, so the text must be a writable array. The
  // empty line between the first two rows takes no slot, and the line end inside the quotes is
  // kept.
  char text[] = "ab\r\n\r\n\"c\nd\"\ne";
  char** rows = CSV_SplitRows(text, 3, static_cast<int>(std::strlen(text)));
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows[0], "ab");
  EXPECT_STREQ(rows[1], "\"c\nd\"");  // the leading quote starts the row
  EXPECT_STREQ(rows[2], "e");
  MemoryManager::Free(rows);

  // Fewer rows asked than there are: the rest stays as it was.
  char text2[] = "a\nb\nc\n";
  rows = CSV_SplitRows(text2, 2, 6);
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows[0], "a");
  EXPECT_STREQ(rows[1], "b");
  // Index 4 is the start of the third line, which was not asked for and so must not be touched.
  EXPECT_EQ(text2[4], 'c');
  MemoryManager::Free(rows);

  char empty[] = "";
  EXPECT_EQ(CSV_SplitRows(empty, 1, 1), nullptr);
  EXPECT_EQ(CSV_SplitRows(nullptr, 1, 1), nullptr);
  EXPECT_EQ(CSV_SplitRows(text2, 0, 6), nullptr);
}

TEST_F(CsvTest, CountColumnsIgnoresCommasInQuotes) {
  EXPECT_EQ(CSV_CountColumns(""), 1);
  EXPECT_EQ(CSV_CountColumns("a"), 1);
  EXPECT_EQ(CSV_CountColumns("a,b,,"), 4);
  EXPECT_EQ(CSV_CountColumns("\"a,b\",c"), 2);
  // The doubled quote stands for one quote character and doesn't end the field, so the comma after
  // it is still quoted and only the last comma counts.
  EXPECT_EQ(CSV_CountColumns("\"a\"\",b\",c"), 2);
}

TEST_F(CsvTest, FillGridChecksTheGridAndItsCells) {
  char row[] = "a,b,c";
  // The null entry stands for a row without text: its cells keep their starting value and the fill
  // still succeeds.
  char* rows[] = {row, nullptr, row};
  EXPECT_FALSE(CSV_FillGrid(rows, 3, 12345));
  EXPECT_FALSE(CSV_FillGrid(rows, 3, -1));
  const int grid = DS_CreateGrid(2, 2);
  ASSERT_GE(grid, 0);
  // Text outside the 2 by 2 grid is dropped without turning the result into a failure; only a
  // missing grid does that.
  EXPECT_TRUE(CSV_FillGrid(rows, 3, grid));  // row 2 and column 2 lie outside
  EXPECT_EQ(GridCells(grid), (Cells{{"a", "b"}, {kNone, kNone}}));
  DS_GridDestroyAt(grid);
  EXPECT_FALSE(CSV_FillGrid(rows, 3, grid));  // a freed slot

  const int g = DS_CreateGrid(1, 1);
  // A null text, a column past the end, a negative row and a null grid are all ignored, so the
  // cell holds no string until the valid call below.
  CSV_SetGridString(DS_GetGrid(g), 0, 0, nullptr);
  CSV_SetGridString(DS_GetGrid(g), 1, 0, "x");
  CSV_SetGridString(DS_GetGrid(g), 0, -1, "x");
  CSV_SetGridString(nullptr, 0, 0, "x");
  EXPECT_EQ(GridCells(g), (Cells{{kNone}}));
  CSV_SetGridString(DS_GetGrid(g), 0, 0, "y");
  EXPECT_EQ(GridCells(g), (Cells{{"y"}}));
}

std::string DataPath(const char* name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

TEST_F(CsvTest, LoadReadsAFileIntoANewGrid) {
  const std::string path = DataPath("load.csv");
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // CSV_Load opens it.
  std::ofstream(path, std::ios::binary) << "name,score\r\n\"Smith, J\",10\r\n";
  const int grid = CSV_Load(path.c_str());
  ASSERT_GE(grid, 0);
  EXPECT_EQ(GridCells(grid), (Cells{{"name", "score"}, {"Smith, J", "10"}}));

  const int second = CSV_Load(path.c_str());
  EXPECT_NE(second, grid);
  DS_GridDestroyAt(grid);
  // The freed slot is used again.
  EXPECT_EQ(CSV_Load(path.c_str()), grid);

  EXPECT_EQ(CSV_Load(DataPath("no_such.csv").c_str()), -1);
  EXPECT_EQ(CSV_Load(nullptr), -1);
  const std::string blank = DataPath("blank.csv");
  std::ofstream(blank, std::ios::binary) << "\n\r\n";
  // The count is taken before loading a file of blank lines, to show that a load returning -1
  // leaves no grid behind.
  const int slots = DS_Grids().Count();
  EXPECT_EQ(CSV_Load(blank.c_str()), -1);
  EXPECT_EQ(DS_Grids().Count(), slots);
}

// A real CSV file from a Debian package, checked against python3's csv module.
TEST_F(CsvTest, LoadsDebianReleaseTable) {
  const char* csv_path = "/usr/share/distro-info/debian.csv";
  ASSERT_TRUE(std::ifstream(csv_path).good()) << csv_path << " (package distro-info-data) is missing";
  const std::string script = DataPath("csv_dump.py");
  const std::string dump = DataPath("debian_cells.txt");
  // The script joins fields with 0x1F and rows with 0x1E instead of commas and line ends, so cells
  // containing those need no quoting. It skips empty rows because CSV_Load doesn't count them
  // either.
  std::ofstream(script) << R"(import csv, sys
with open(sys.argv[1], newline="") as f:
    rows = [r for r in csv.reader(f) if r]
with open(sys.argv[2], "w", newline="") as out:
    out.write("\x1e".join("\x1f".join(r) for r in rows))
)";
  const std::string command = "python3 " + script + " " + csv_path + " " + dump;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dump, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> expected;
  size_t row_start = 0;
  while (row_start <= text.size()) {
    size_t row_end = text.find('\x1e', row_start);
    if (row_end == std::string::npos) row_end = text.size();
    auto& row = expected.emplace_back();
    size_t field_start = row_start;
    for (;;) {
      size_t field_end = text.find('\x1f', field_start);
      // A separator found past the row's end belongs to a later row, so the field is cut at the
      // row end; this also ends the loop.
      if (field_end == std::string::npos || field_end > row_end) field_end = row_end;
      row.push_back(text.substr(field_start, field_end - field_start));
      if (field_end == row_end) break;
      field_start = field_end + 1;
    }
    row_start = row_end + 1;
  }
  ASSERT_GT(expected.size(), 10u);

  // A system file lies outside the save area and the bundle: the read allow
  // list lets the policy read it.
  AllowedPath_Add(AllowList::kRead, csv_path, false);
  const int grid = CSV_Load(csv_path);
  // Cleared before the assertions, since a failed ASSERT returns at once and would leave the path
  // allowed for later tests.
  LoadSave_ClearAllowLists();
  ASSERT_GE(grid, 0);
  const CDsGrid* g = DS_GetGrid(grid);
  ASSERT_EQ(g->Height(), static_cast<int>(expected.size()));
  ASSERT_EQ(g->Width(), static_cast<int>(expected[0].size()));
  for (int y = 0; y < g->Height(); ++y) {
    for (int x = 0; x < g->Width(); ++x) {
      const std::optional<std::string> cell = CellText(g, x, y);
      // The grid is as wide as the first row, so a shorter row must leave its remaining cells
      // without a string.
      if (x < static_cast<int>(expected[y].size())) {
        ASSERT_TRUE(cell.has_value()) << "cell " << x << "," << y;
        EXPECT_EQ(*cell, expected[y][x]) << "cell " << x << "," << y;
      } else {
        EXPECT_FALSE(cell.has_value()) << "cell " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(CellText(g, 0, 0), "version");
}

}  // namespace
