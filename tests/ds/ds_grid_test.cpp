// The ds_grid record and its single-cell built-ins: creation, size changes,
// copies, the bounds messages, cell arithmetic, text records and the
// release-mode handlers.
#include <climits>
#include <functional>

#include "ds_grid_fixture.h"

namespace ds_grid_test {
namespace {

// Checks one grid at a time from creation to destruction, through the built-ins and in places on
// the record itself. Results are compared as text: a dump of the cells, a single value, a printed
// line or a raised message. With validation on, an access outside the grid prints a line; the
// release-mode handlers must refuse the same access silently. Slots are reused, so an index is
// only meaningful while its grid lives.
TEST_F(DsGridTest, CreationGivesZeroCellsAndReusesSlots) {
  const int32_t g = NewGrid(3, 2);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(Dump(g), "0 0 0/0 0 0");
  const int32_t empty = NewGrid(0, 5);
  EXPECT_EQ(ResultText(Call(F_DsGridWidth, {Ref(empty)})), "0");
  EXPECT_EQ(ResultText(Call(F_DsGridHeight, {Ref(empty)})), "5");
  EXPECT_FALSE(Grid(empty)->HasCells());

  EXPECT_TRUE(Contains(RaisedBy([] { NewGrid(-1, 3); }),
                       "ds_grid_create :: invalid ds_grid size (-1, 3)"));
  EXPECT_TRUE(Contains(RaisedBy([] { NewGrid(100000, 100000); }), "invalid ds_grid size"));
  EXPECT_EQ(DS_GridLiveCount(nullptr, nullptr), 2);

  Run(F_DsGridDestroy, {Ref(g)});
  EXPECT_EQ(Grid(g), nullptr);
  EXPECT_EQ(NewGrid(1, 1), 0);
}

TEST_F(DsGridTest, BadGridArgumentsRaiseAndDoNothing) {
  const int32_t g = NewGrid(2, 2);
  RValue listRef;
  // The reference carries the index of a live grid but the tag of a list, so checking the index
  // alone would let the write through.
  RValue_SetRef(&listRef, DS_TAG_LIST, g);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_DsGridSet, {listRef, Real(0), Real(0), Real(7)}); }),
                       "incorrect type (ds_list) expecting a ds_grid"));
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_DsGridGet, {Real(5), Real(0), Real(0)}); }),
                       "invalid reference to (ds_grid) - requested 5 max is 1"));
  EXPECT_EQ(Dump(g), "0 0/0 0");
}

TEST_F(DsGridTest, ResizeKeepsOverlappingCells) {
  const int32_t g = GridOf({{1, 2, 3}, {4, 5, 6}});
  // From 3 x 2 to 2 x 4, column 2 with the cells 3 and 6 is dropped, and rows 2 and 3 are new and
  // zero. The other cells keep their positions, not their order in storage.
  Run(F_DsGridResize, {Ref(g), Real(2), Real(4)});
  EXPECT_EQ(Dump(g), "1 2/4 5/0 0/0 0");
  Run(F_DsGridResize, {Ref(g), Real(-2), Real(3)});
  EXPECT_FALSE(Grid(g)->HasCells());
  EXPECT_EQ(Grid(g)->Width(), -2);
  // Too many cells: the grid claims none.
  Grid(g)->Resize(1 << 20, 1 << 20);
  EXPECT_FALSE(Grid(g)->HasCells());
  EXPECT_EQ(Grid(g)->Width(), 0);
}

TEST_F(DsGridTest, OutOfBoundsCellsPrintAndChangeNothing) {
  const int32_t g = NewGrid(5, 5);
  SetCell(g, 5, 0, Real(9));
  EXPECT_TRUE(Reported("Grid 0, index out of bounds writing [5,0] - size is [5,5]"));
  EXPECT_EQ(ResultText(Call(F_DsGridGet, {Ref(g), Real(0), Real(-1)})), "u");
  EXPECT_TRUE(Reported("Grid 0, index out of bounds reading [0,-1] - size is [5,5]"));
  // The pre form gives the value just written and the post form the value it replaced, so both
  // calls return 4 while the cell ends up as 8.
  EXPECT_EQ(ResultText(Call(F_DsGridSetPre, {Ref(g), Real(1), Real(1), Real(4)})), "4");
  EXPECT_EQ(ResultText(Call(F_DsGridSetPost, {Ref(g), Real(1), Real(1), Real(8)})), "4");
  EXPECT_EQ(ResultText(Call(F_DsGridGet, {Ref(g), Real(1), Real(1)})), "8");
  EXPECT_EQ(ResultText(Call(F_DsGridSetPost, {Ref(g), Real(9), Real(1), Real(8)})), "u");
}

struct CellOpCase {
  const char* what;
  bool multiply;
  // Values are made by functions because each handler call releases its arguments; a stored value
  // could not be used again.
  std::function<RValue()> start;
  std::function<RValue()> operand;
  const char* expected;
};

TEST_F(DsGridTest, AddAndMultiplyFollowTheCellRules) {
  // Adding a number to a string, or a string to a number, replaces the cell with the operand. Two
  // strings are joined, and multiplying leaves a string as it is.
  const CellOpCase cases[] = {
      {"strings join", false, [] { return Str("ab"); }, [] { return Str("cd"); }, "'abcd'"},
      {"string plus number", false, [] { return Str("ab"); }, [] { return Real(1); }, "1"},
      {"number plus string", false, [] { return Real(2); }, [] { return Str("x"); }, "'x'"},
      {"multiply a string", true, [] { return Str("ab"); }, [] { return Real(3); }, "'ab'"},
      {"bool plus number", false, [] { return convert_test::Bool(1); }, [] { return Real(2); }, "3"},
      {"numbers multiply", true, [] { return Real(2); }, [] { return Real(4); }, "8"},
  };
  const int32_t g = NewGrid(1, 1);
  for (const auto& c : cases) {
    SetCell(g, 0, 0, c.start());
    Run(c.multiply ? F_DsGridMultiply : F_DsGridAdd,
                         {Ref(g), Real(0), Real(0), c.operand()});
    EXPECT_EQ(Dump(g), c.expected) << c.what;
  }
}

TEST_F(DsGridTest, ClearAndCopy) {
  const int32_t a = NewGrid(2, 2);
  Run(F_DsGridClear, {Ref(a), Str("s")});
  EXPECT_EQ(Dump(a), "'s' 's'/'s' 's'");
  const int32_t b = GridOf({{1, 2, 3}});
  // The copy takes over the size too: the 2 x 2 grid of strings becomes 3 x 1.
  Run(F_DsGridCopy, {Ref(a), Ref(b)});
  EXPECT_EQ(Dump(a), "1 2 3");
  // Onto itself: unchanged.
  Run(F_DsGridCopy, {Ref(b), Ref(b)});
  EXPECT_EQ(Dump(b), "1 2 3");
}

TEST_F(DsGridTest, ProxyOnlyForCollectedValuesAndKeptByCopies) {
  const int32_t g = NewGrid(2, 1);
  SetCell(g, 0, 0, Str("x"));
  EXPECT_EQ(Grid(g)->m_proxy, nullptr);
  // An array is a collected value and brings the proxy into being; the string before it did not.
  SetCell(g, 1, 0, ArrayOf({1, 2}));
  ASSERT_NE(Grid(g)->m_proxy, nullptr);
  EXPECT_EQ(Grid(g)->m_proxy->m_kind, DS_KIND_GRID);
  Run(F_DsGridClear, {Ref(g), Real(0)});
  EXPECT_NE(Grid(g)->m_proxy, nullptr);  // clear keeps it
  const int32_t h = NewGrid(1, 1);
  // The source holds nothing but zeros by now, so the proxy of the copy follows from the source
  // having one and not from the cells copied.
  Run(F_DsGridCopy, {Ref(h), Ref(g)});
  EXPECT_NE(Grid(h)->m_proxy, nullptr);
  // The pointer is saved first because the grid is gone afterwards. The proxy outlives it, and a
  // kind of -1 marks it as detached.
  CDsGCProxy* proxy = Grid(g)->m_proxy;
  Run(F_DsGridDestroy, {Ref(g)});
  EXPECT_EQ(proxy->m_kind, -1);
}

TEST_F(DsGridTest, WriteAndReadRecords) {
  const int32_t g = NewGrid(2, 1);
  SetCell(g, 0, 0, Real(1));
  SetCell(g, 1, 0, Str("ab"));
  RValue text = Call(F_DsGridWrite, {Ref(g)});
  // The text is copied out here because the read below releases its arguments, the record among
  // them.
  const std::string hex = RValue_GetStringOrEmpty(&text);
  EXPECT_EQ(hex,
            "5B0200000200000001000000"
            "00000000000000000000F03F"
            "01000000020000006162");
  // Starting at 5 x 5 shows that the read replaces the size as well as the cells.
  const int32_t h = NewGrid(5, 5);
  Run(F_DsGridRead, {Ref(h), text});
  EXPECT_EQ(Dump(h), "1 'ab'");

  // Version 604: unchanged.
  Run(F_DsGridRead, {Ref(h), Str("5C0200000100000001000000")});
  EXPECT_EQ(Dump(h), "1 'ab'");
  // A text announcing more cells than it holds: refused before any storage.
  Run(F_DsGridRead, {Ref(h), Str("5B020000FFFF0000FFFF000000000000")});
  EXPECT_EQ(Dump(h), "1 'ab'");
  // Version 602, an array of count 1 then 1 value: a plain array.
  Run(F_DsGridRead,
                       {Ref(h), Str("5A02000001000000010000000200000001000000"
                                    "0100000000000000000000000040")});
  EXPECT_EQ(Dump(h), "k2");
  // Negative sizes read as a grid without cells.
  Run(F_DsGridRead, {Ref(h), Str("5B020000FFFFFFFF03000000")});
  EXPECT_FALSE(Grid(h)->HasCells());
  EXPECT_EQ(Grid(h)->Width(), -1);
}

TEST_F(DsGridTest, ReleaseModeHandlersStayInsideTheGrid) {
  BuiltinFunction_SetValidating(false);
  const int32_t g = NewGrid(3, 3);
  // Each coordinate needs its own check. Stored row by row, (3, 0) would be index 0 * 3 + 3 = 3
  // and (-3, 1) index 1 * 3 - 3 = 0, both inside the storage of nine cells, so a check of the
  // combined index would hit the wrong cell.
  const int32_t points[][2] = {{3, 0}, {0, 3}, {-1, 0}, {2, -1}, {INT_MAX, INT_MAX},
                               {INT_MIN, 1}, {-3, 1}};
  value_test::TestNames().lines.clear();
  for (const auto& p : points) {
    Run(DS_GridSetFast, {Ref(g), Real(p[0]), Real(p[1]), Real(7)});
    EXPECT_EQ(ResultText(Call(DS_GridGetFast, {Ref(g), Real(p[0]), Real(p[1])})), "u");
  }
  EXPECT_EQ(Dump(g), "0 0 0/0 0 0/0 0 0");
  EXPECT_EQ(LineCount(), 0u);
  // A point inside shows that the silence above does not come from handlers that do nothing.
  Run(DS_GridSetFast, {Ref(g), Real(2), Real(1), Real(5)});
  EXPECT_EQ(ResultText(Call(DS_GridGetFast, {Ref(g), Real(2), Real(1)})), "5");
  // The by-index accessors are quiet too.
  const RValue one = Real(1);
  DS_GridSetCellAt(g, 9, 9, &one);
  EXPECT_EQ(LineCount(), 0u);
}

}  // namespace
}  // namespace ds_grid_test
