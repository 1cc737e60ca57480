// The many-cell ds_grid built-ins: regions, disks, grid regions, statistics,
// searches, shuffle, sort and the motion-grid conversion.
#include <cmath>

#include "ds_grid_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/method.h"
#include "world/motion_grid.h"

namespace ds_grid_test {
namespace {

// Runs the many-cell built-ins on small grids and compares the dumped cells, the result text, the
// printed lines or the raised error with fixed expectations. A second theme is re-entrancy:
// reading a struct as a number runs its valueOf, and here that function destroys a grid while a
// built-in is working on it. Those tests share two globals that Destroyer sets and
// DestroyingValueOf reads, and they set the index back to -1 before another grid can take the same
// slot. The motion-grid tests create their motion grids themselves and free them at the end.
TEST_F(DsGridTest, RegionsTakeCornersInAnyOrderAndClip) {
  const int32_t g = NewGrid(3, 3);
  Run(F_DsGridSetRegion, {Ref(g), Real(2), Real(1), Real(1), Real(0), Real(5)});
  EXPECT_EQ(Dump(g), "0 5 5/0 5 5/0 0 0");
  Run(F_DsGridAddRegion, {Ref(g), Real(-4), Real(2), Real(9), Real(9), Real(1)});
  EXPECT_EQ(Dump(g), "0 5 5/0 5 5/1 1 1");
  Run(F_DsGridMultiplyRegion, {Ref(g), Real(0), Real(0), Real(100), Real(1), Real(2)});
  EXPECT_EQ(Dump(g), "0 10 10/0 10 10/1 1 1");
  EXPECT_EQ(LineCount(), 0u);
}

struct DiskCase {
  double xm, ym, r;
  const char* expected;
};

TEST_F(DsGridTest, DisksCoverTheCellsWithinTheRadius) {
  // A cell belongs to the disk when its distance from the centre is at most the radius. For centre
  // (1.5, 1.5) the nearest cells are about 0.71 away, so radius 0.5 reaches none. For centre (2,
  // 2) and radius 1 the four neighbours at distance 1 count, but the diagonals at about 1.41 do
  // not.
  const DiskCase cases[] = {
      {2, 2, 0, "0 0 0 0 0/0 0 0 0 0/0 0 1 0 0/0 0 0 0 0/0 0 0 0 0"},
      {1.5, 1.5, 0.5, "0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0"},
      {2, 2, 1, "0 0 0 0 0/0 0 1 0 0/0 1 1 1 0/0 0 1 0 0/0 0 0 0 0"},
      {0, 0, 1, "1 1 0 0 0/1 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0"},
      {1e300, 0, 5, "0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0"},
      {std::nan(""), 0, 5, "0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    const int32_t g = NewGrid(5, 5);
    Run(F_DsGridSetDisk, {Ref(g), Real(c.xm), Real(c.ym), Real(c.r), Real(1)});
    EXPECT_EQ(Dump(g), c.expected) << c.xm << "," << c.ym << " r " << c.r;
    Run(F_DsGridDestroy, {Ref(g)});
  }
}

TEST_F(DsGridTest, GridRegionOntoItselfMovesAsThroughABuffer) {
  const int32_t g = GridOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // The block 1 2/4 5 lands one step down and right, over cells that are still to be read. Copying
  // in place from the top left would overwrite the 5 at (1, 1) with 1 before it was read and leave
  // 1 in the last cell instead of 5.
  Run(F_DsGridSetGridRegion, {Ref(g), Ref(g), Real(0), Real(0), Real(2), Real(2), Real(1), Real(1)});
  EXPECT_EQ(Dump(g), "1 2 3/4 1 2/7 4 5");
  const int32_t h = GridOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // The opposite direction catches the opposite order: copying in place from the bottom right
  // would put 9 on (1, 1) before the 5 there was read. No single fixed order in place passes both
  // cases.
  Run(F_DsGridSetGridRegion, {Ref(h), Ref(h), Real(1), Real(1), Real(2), Real(2), Real(0), Real(0)});
  EXPECT_EQ(Dump(h), "5 6 3/8 9 6/7 8 9");
  // From another grid, partly outside, with negative positions.
  const int32_t src = GridOf({{1, 2}, {3, 4}});
  const int32_t dst = NewGrid(2, 2);
  // With xpos -1, source column 0 falls off the left edge and column 1, the cells 2 and 4, is
  // added to column 0 of the target.
  Run(F_DsGridAddGridRegion, {Ref(dst), Ref(src), Real(0), Real(0), Real(5), Real(5), Real(-1), Real(0)});
  EXPECT_EQ(Dump(dst), "2 0/4 0");
  Run(F_DsGridSetGridRegion, {Ref(dst), Ref(src), Real(0), Real(0), Real(1), Real(1), Real(INT32_MIN), Real(INT32_MAX)});
  EXPECT_EQ(Dump(dst), "2 0/4 0");
}

TEST_F(DsGridTest, StatisticsOverRegionsAndDisks) {
  const int32_t g = NewGrid(3, 1);
  SetCell(g, 0, 0, Real(2));
  SetCell(g, 1, 0, Str("x"));
  SetCell(g, 2, 0, Real(4));
  // The mean passes over the string and leaves it out of the count as well: (2 + 4) / 2 is 3,
  // where counting three cells would give 2.
  EXPECT_EQ(ResultText(Call(F_DsGridGetMean, {Ref(g), Real(0), Real(0), Real(2), Real(0)})), "3");
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_DsGridGetSum, {Ref(g), Real(0), Real(0), Real(2), Real(0)}); }),
                       "expecting a Number (ZZGR)"));
  // A numeric string does take part in the region sum, 2 + 5 + 4 = 11. The disk sum below covers
  // the same three cells but skips the string and gives 6.
  SetCell(g, 1, 0, Str("5"));
  EXPECT_EQ(ResultText(Call(F_DsGridGetSum, {Ref(g), Real(0), Real(0), Real(2), Real(0)})), "11");
  EXPECT_EQ(ResultText(Call(F_DsGridGetDiskSum, {Ref(g), Real(1), Real(0), Real(1)})), "6");
  EXPECT_EQ(ResultText(Call(F_DsGridGetDiskMean, {Ref(g), Real(1), Real(0), Real(1)})), "3");

  // Lines printed earlier are cleared so that the count below belongs to this one call.
  value_test::TestNames().lines.clear();
  ResultText(Call(F_DsGridGetMax, {Ref(g), Real(0), Real(0), Real(2), Real(0)}));
  EXPECT_EQ(LineCount(), 1u);
  EXPECT_TRUE(Reported("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values"));
  ResultText(Call(F_DsGridGetDiskMin, {Ref(g), Real(1), Real(0), Real(1)}));
  EXPECT_TRUE(Reported("Warning:: ds_grid_get_disk_min called"));
  // The warning about mixed kinds depends on validation. The fixture's teardown switches
  // validation on again for the next test.
  BuiltinFunction_SetValidating(false);
  value_test::TestNames().lines.clear();
  ResultText(Call(F_DsGridGetMax, {Ref(g), Real(0), Real(0), Real(2), Real(0)}));
  EXPECT_EQ(LineCount(), 0u);

  const int32_t n = GridOf({{1, 3, 3}});
  SetCell(n, 2, 0, Str("3"));  // equal to 3, found later: the first stays
  // A string result would show in quotes, so the plain 3 proves that the number in column 1 was
  // kept.
  EXPECT_EQ(ResultText(Call(F_DsGridGetMax, {Ref(n), Real(0), Real(0), Real(2), Real(0)})), "3");
  EXPECT_EQ(ResultText(Call(F_DsGridGetMin, {Ref(n), Real(0), Real(0), Real(2), Real(0)})), "1");
  // Over a region without cells the maximum is undefined, whereas the mean is the number 0.
  EXPECT_EQ(ResultText(Call(F_DsGridGetMax, {Ref(n), Real(5), Real(5), Real(9), Real(9)})), "u");
  EXPECT_EQ(ResultText(Call(F_DsGridGetMean, {Ref(n), Real(5), Real(5), Real(9), Real(9)})), "0");
}

// The grid that DestroyingValueOf destroys, and the number it gives.
int32_t g_destroyedGrid = -1;
double g_destroyerNumber = 0;

// The index is checked first, so a second conversion of the same struct finds the grid gone and
// just gives the number again. An index of -1 makes the function a plain number source that
// destroys nothing.
void DestroyingValueOf(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_destroyedGrid >= 0 && DS_GetGrid(g_destroyedGrid) != nullptr) DS_GridDestroyAt(g_destroyedGrid);
  RValue_SetReal(r, g_destroyerNumber);
}

// A struct whose number (its "valueOf") destroys the grid and is n.
RValue Destroyer(int32_t grid, double n) {
  // Both values live in globals and not in the struct, so only the latest Destroyer counts:
  // building a second one changes what the first one does.
  g_destroyedGrid = grid;
  g_destroyerNumber = n;
  return StructWithValueOf(DestroyingValueOf);
}

TEST_F(DsGridTest, NumbersWhoseValueOfDestroysTheGridAreReadBeforeIt) {
  struct Case {
    const char* name;
    BuiltinHandler handler;
    // The arguments are built by a function because they need the index of the grid made for this
    // pass, and because building a Destroyer arms the globals.
    std::vector<RValue> (*args)(int32_t g);
  };
  // The struct stands for a position, a size or a corner: the grid is looked
  // up after it, found gone, and nothing of it is read or written.
  const Case cases[] = {
      {"set", F_DsGridSet, [](int32_t g) { return std::vector<RValue>{Ref(g), Destroyer(g, 1), Real(1), Real(5)}; }},
      {"get", F_DsGridGet, [](int32_t g) { return std::vector<RValue>{Ref(g), Real(1), Destroyer(g, 1)}; }},
      {"add", F_DsGridAdd, [](int32_t g) { return std::vector<RValue>{Ref(g), Destroyer(g, 1), Real(1), Real(5)}; }},
      {"resize", F_DsGridResize, [](int32_t g) { return std::vector<RValue>{Ref(g), Destroyer(g, 2), Real(2)}; }},
      {"set_region", F_DsGridSetRegion,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(0), Real(0), Destroyer(g, 7), Real(7), Real(3)}; }},
      {"set_disk", F_DsGridSetDisk,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(3), Real(3), Destroyer(g, 3), Real(3)}; }},
      {"set_grid_region", F_DsGridSetGridRegion,
       [](int32_t g) {
         return std::vector<RValue>{Ref(g), Ref(g), Real(0), Real(0), Destroyer(g, 7), Real(7), Real(1), Real(1)};
       }},
      {"get_max", F_DsGridGetMax,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(0), Real(0), Destroyer(g, 7), Real(7)}; }},
      {"get_sum", F_DsGridGetSum,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(0), Real(0), Destroyer(g, 7), Real(7)}; }},
      {"get_disk_mean", F_DsGridGetDiskMean,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(3), Real(3), Destroyer(g, 3)}; }},
      {"value_exists", F_DsGridValueExists,
       [](int32_t g) { return std::vector<RValue>{Ref(g), Real(0), Real(0), Destroyer(g, 7), Real(7), Real(9)}; }},
      {"sort", F_DsGridSort, [](int32_t g) { return std::vector<RValue>{Ref(g), Destroyer(g, 0), Real(1)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t g = NewGrid(8, 8);
    Run(F_DsGridClear, {Ref(g), Real(1)});
    // The result starts as undefined, so the kind check below also holds when the call leaves
    // without giving a value.
    RValue result;
    RValue_SetUndefined(&result);
    const std::string raised = RaisedBy([&] { result = Call(c.handler, c.args(g)); });
    // Disarmed at once, since the next pass may get the same index for its new grid.
    g_destroyedGrid = -1;
    EXPECT_EQ(Grid(g), nullptr);
    EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED) << raised;
    EXPECT_TRUE(Contains(raised, "invalid reference to (ds_grid)")) << raised;
    Drop(&result);
  }
}

TEST_F(DsGridTest, SumStopsAtACellWhoseValueOfDestroysTheGrid) {
  const int32_t g = GridOf({{1, 1, 1, 1}});
  SetCell(g, 1, 0, Destroyer(g, 2));
  // The sum is given up at the second cell: the result is undefined and not the partial sum of the
  // cells read so far.
  EXPECT_EQ(ResultText(Call(F_DsGridGetSum, {Ref(g), Real(0), Real(0), Real(3), Real(0)})), "u");
  g_destroyedGrid = -1;
  EXPECT_EQ(Grid(g), nullptr);
  // One that only reads: every cell counts.
  const int32_t h = GridOf({{1, 1, 1, 1}});
  // Index -1 destroys nothing, so the struct simply counts as 2 and the sum is 1 + 2 + 1 + 1 = 5.
  SetCell(h, 1, 0, Destroyer(-1, 2));
  EXPECT_EQ(ResultText(Call(F_DsGridGetSum, {Ref(h), Real(0), Real(0), Real(3), Real(0)})), "5");
}

TEST_F(DsGridTest, MultiplyStopsWhenAStructsValueOfDestroysAGrid) {
  // Multiplying reads the number of a struct in a cell or as the factor; its
  // valueOf destroys the grid multiplied or the source grid. The multiply
  // stops there, and what it did before stays.
  struct Case {
    const char* name;
    // Each case builds its grids, multiplies and returns the dump. The text is "none" once the
    // multiplied grid itself has been destroyed.
    std::string (*run)();
    const char* after;  // the grid multiplied afterwards
  };
  const Case cases[] = {
      {"cell", [] {
         const int32_t g = GridOf({{1, 1}});
         SetCell(g, 0, 0, Destroyer(g, 2));
         Run(F_DsGridMultiply, {Ref(g), Real(0), Real(0), Real(3)});
         return Dump(g);
       }, "none"},
      {"cell factor", [] {
         const int32_t g = GridOf({{1, 1}});
         Run(F_DsGridMultiply, {Ref(g), Real(0), Real(0), Destroyer(g, 3)});
         return Dump(g);
       }, "none"},
      {"region cell", [] {
         const int32_t g = GridOf({{1, 1, 1, 1}});
         SetCell(g, 1, 0, Destroyer(g, 2));
         Run(F_DsGridMultiplyRegion, {Ref(g), Real(0), Real(0), Real(3), Real(0), Real(3)});
         return Dump(g);
       }, "none"},
      {"region factor", [] {
         const int32_t g = GridOf({{1, 1, 1, 1}});
         Run(F_DsGridMultiplyRegion, {Ref(g), Real(0), Real(0), Real(3), Real(0), Destroyer(g, 3)});
         return Dump(g);
       }, "none"},
      {"disk factor", [] {
         const int32_t g = GridOf({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
         Run(F_DsGridMultiplyDisk, {Ref(g), Real(1), Real(1), Real(1), Destroyer(g, 3)});
         return Dump(g);
       }, "none"},
      {"grid region, source destroyed", [] {
         const int32_t g = GridOf({{1, 1, 1, 1}});
         const int32_t s = GridOf({{3, 3, 3, 3}});
         // The struct sits in the multiplied grid but destroys the source. The product of that
         // cell, 2 * 3 = 6, is still stored because the target is alive; the other three cells
         // stay 1 because their factors are gone.
         SetCell(g, 0, 0, Destroyer(s, 2));
         Run(F_DsGridMultiplyGridRegion, {Ref(g), Ref(s), Real(0), Real(0), Real(3), Real(0), Real(0), Real(0)});
         return Dump(g);
       }, "6 1 1 1"},
      {"grid region, grid destroyed by a source cell", [] {
         const int32_t g = GridOf({{1, 1, 1, 1}});
         const int32_t s = GridOf({{3, 3, 3, 3}});
         // Here the struct is a factor and destroys the target, so the multiply must look the
         // target up again before it stores the product of cell 1.
         SetCell(s, 1, 0, Destroyer(g, 2));
         Run(F_DsGridMultiplyGridRegion, {Ref(g), Ref(s), Real(0), Real(0), Real(3), Real(0), Real(0), Real(0)});
         return Dump(g);
       }, "none"},
      {"region, nothing destroyed", [] {
         const int32_t g = GridOf({{1, 1, 1}});
         // The control case: the struct is read as 2 and destroys nothing, so the multiply goes on
         // to the end and gives 1 * 3, 2 * 3 and 1 * 3.
         SetCell(g, 1, 0, Destroyer(-1, 2));
         Run(F_DsGridMultiplyRegion, {Ref(g), Real(0), Real(0), Real(2), Real(0), Real(3)});
         return Dump(g);
       }, "3 6 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the grids left by the case before, so that each case starts from empty tables.
    DS_ResetTables();
    EXPECT_EQ(c.run(), c.after);
    g_destroyedGrid = -1;
  }
}

TEST_F(DsGridTest, ValueSearchFindsLowestXThenLowestY) {
  const int32_t g = NewGrid(4, 6);
  SetCell(g, 3, 0, Real(7));
  SetCell(g, 1, 5, Real(7));
  // Columns are searched before rows: (1, 5) wins over (3, 0) because its x is lower, although a
  // search row by row would meet (3, 0) first.
  EXPECT_EQ(ResultText(Call(F_DsGridValueX, {Ref(g), Real(0), Real(0), Real(3), Real(5), Real(7)})), "1");
  EXPECT_EQ(ResultText(Call(F_DsGridValueY, {Ref(g), Real(0), Real(0), Real(3), Real(5), Real(7)})), "5");
  EXPECT_EQ(ResultText(Call(F_DsGridValueExists, {Ref(g), Real(0), Real(0), Real(0), Real(5), Real(7)})), "0");
  EXPECT_EQ(ResultText(Call(F_DsGridValueX, {Ref(g), Real(0), Real(0), Real(0), Real(5), Real(7)})), "-1");
  // The disk around (3, 1) with radius 1 holds (3, 0) but not (1, 5), so the hit is at y 0.
  EXPECT_EQ(ResultText(Call(F_DsGridValueDiskExists, {Ref(g), Real(3), Real(1), Real(1), Real(7)})), "1");
  EXPECT_EQ(ResultText(Call(F_DsGridValueDiskY, {Ref(g), Real(3), Real(1), Real(1), Real(7)})), "0");
}

TEST_F(DsGridTest, ShuffleIsDeterministicBySeedAndKeepsTheCells) {
  const int32_t a = GridOf({{1, 2, 3}, {4, 5, 6}});
  const int32_t b = GridOf({{1, 2, 3}, {4, 5, 6}});
  Random_SetSeed(42);
  Run(F_DsGridShuffle, {Ref(a)});
  Random_SetSeed(42);
  Run(F_DsGridShuffle, {Ref(b)});
  EXPECT_EQ(Dump(a), Dump(b));
  double sum = 0;
  for (int i = 0; i < 6; ++i) sum += Grid(a)->Cell(i % 3, i / 3)->val;
  EXPECT_EQ(sum, 21);
  // 1 x 1: 32 draws, nothing changes; no cells: no draws.
  const int32_t one = GridOf({{9}});
  const int32_t none = NewGrid(0, 4);
  Random_SetSeed(7);
  Run(F_DsGridShuffle, {Ref(one)});
  Run(F_DsGridShuffle, {Ref(none)});
  // This number follows both shuffles. Replaying the seed and skipping 32 draws must give it
  // again, which fixes the cost of the 1 x 1 shuffle at 32 and that of the empty grid at 0. A
  // change in either would shift the random numbers that a program draws afterwards.
  const uint32_t next = Random_NextUInt32();
  Random_SetSeed(7);
  for (int i = 0; i < 32; ++i) Random_NextUInt32();
  EXPECT_EQ(Random_NextUInt32(), next);
  EXPECT_EQ(Dump(one), "9");
}

TEST_F(DsGridTest, SortMovesWholeRows) {
  const int32_t g = GridOf({{3, 30}, {1, 10}, {2, 20}});
  Run(F_DsGridSort, {Ref(g), Real(0), Real(1)});
  EXPECT_EQ(Dump(g), "1 10/2 20/3 30");
  Run(F_DsGridSort, {Ref(g), Real(1), Real(0)});
  EXPECT_EQ(Dump(g), "3 30/2 20/1 10");
  // Columns -1 and 2 lie outside the two columns, and sorting by them leaves the rows as they
  // were.
  Run(F_DsGridSort, {Ref(g), Real(-1), Real(1)});
  Run(F_DsGridSort, {Ref(g), Real(2), Real(1)});
  EXPECT_EQ(Dump(g), "3 30/2 20/1 10");
  // Strings keep their references across the move.
  SetCell(g, 0, 0, Str("b"));
  SetCell(g, 0, 1, Str("a"));
  SetCell(g, 0, 2, Str("c"));
  Run(F_DsGridSort, {Ref(g), Real(0), Real(1)});
  EXPECT_EQ(Dump(g), "'a' 20/'b' 30/'c' 10");
}

TEST_F(DsGridTest, ToMotionGridNeedsAMotionGridOfTheSameSize) {
  const int32_t g = GridOf({{0, 1}, {std::nan(""), 0}});
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_DsGridToMpGrid, {Real(g), Real(0)}); }),
                       "ds_grid_to_mp_grid :: Invalid source or destination grid"));
  const int32_t wrong = MotionGrid_Create(0, 0, 3, 2, 16, 16);
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_DsGridToMpGrid, {Real(g), Real(wrong)}); }),
                       "ds_grid_to_mp_grid :: Error, grid sizes do not match"));
  const int32_t motion = MotionGrid_Create(0, 0, 2, 2, 16, 16);
  // Blocking (0, 0) beforehand shows that the conversion also clears cells: the 0 there in the
  // ds_grid turns it back to 0. The NaN at (0, 1) counts as nonzero and becomes -1.
  MotionGrid_Get(motion)->AddCell(0, 0);
  Run(F_DsGridToMpGrid, {Real(g), Real(motion)});
  const MotionGrid* cells = MotionGrid_Get(motion);
  EXPECT_EQ((std::vector<int32_t>{cells->GetCell(0, 0), cells->GetCell(1, 0), cells->GetCell(0, 1),
                                  cells->GetCell(1, 1)}),
            (std::vector<int32_t>{0, -1, -1, 0}));
  MotionGrid_FreeAll();
}

int g_throwingCellCalls = 0;

// A cell function whose first call throws to a handler outside the
// conversion (what a caught throw leaves: the handler found).
void ThrowingCellFunction(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_throwingCellCalls;
  // Only the flag is set and the function returns normally with true, so the conversion has to
  // check the flag after the call and cannot rely on the result.
  vm::g_exception_state.handler_found = true;
  RValue_SetBool(result, true);
}

TEST_F(DsGridTest, ToMotionGridStopsAtAFunctionThatThrows) {
  const int32_t g = GridOf({{0, 1}, {1, 0}});
  const int32_t motion = MotionGrid_Create(0, 0, 2, 2, 16, 16);
  MotionGrid_Get(motion)->AddCell(1, 1);
  RValue function;
  RValue_NewBuiltinMethod(&function, ThrowingCellFunction, nullptr, "throwing_cell");
  g_throwingCellCalls = 0;
  Run(F_DsGridToMpGrid, {Real(g), Real(motion), function});
  EXPECT_TRUE(Exception_HandlerFound());
  // The flag is global state, so it is cleared before anything else can take it for a throw still
  // in progress.
  Exception_ResetState();
  EXPECT_EQ(g_throwingCellCalls, 1);
  const MotionGrid* cells = MotionGrid_Get(motion);
  // Nothing was converted: the first cell stays 0 although the function returned true, and the
  // cell blocked beforehand at (1, 1) keeps its -1.
  EXPECT_EQ((std::vector<int32_t>{cells->GetCell(0, 0), cells->GetCell(1, 0), cells->GetCell(0, 1),
                                  cells->GetCell(1, 1)}),
            (std::vector<int32_t>{0, 0, 0, -1}));
  MotionGrid_FreeAll();
}

}  // namespace
}  // namespace ds_grid_test
