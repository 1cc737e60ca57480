// ds_grid built-ins given sizes, corners, centres and radii at the ends of
// their ranges: every one either covers the cells it names inside the grid
// or none, and never touches anything outside.
#include <climits>
#include <cmath>
#include <limits>

#include "ds_grid_fixture.h"

namespace ds_grid_test {
namespace {

// Feeds small grids arguments such as INT_MIN, 2^32 + 1, NaN and infinity, and reads the grids
// back to see which cells were reached. The area test writes 1 into a zero grid, so a sum over it
// counts the cells; the grid region test compares the whole dump instead. The size tests use
// dimensions that are too large or negative, then run more built-ins on the grid without cells
// that results.
constexpr double kExtremeInf = std::numeric_limits<double>::infinity();
const double kExtremeNaN = std::nan("");

// The number of cells of a 4 x 3 grid of zeros that a set of the number 1
// reaches.
struct ExtremeAreaCase {
  const char* what;
  std::vector<double> where;  // the region corners or the disk (centre, radius)
  double cells;
};

TEST_F(DsGridTest, ExtremeRegionsAndDisksCoverOnlyCellsInside) {
  // Corners saturate when they become integers and do not wrap. 2^32 + 1 cut to 32 bits would be 1
  // and reach the 3 cells of column 1, but it reads as INT_MAX and reaches none. NaN reads as
  // INT_MIN, so the box from there to (1, 1) clips to columns 0-1 and rows 0-1, 4 cells.
  const ExtremeAreaCase regions[] = {
      {"whole range", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 12},
      {"reversed whole range", {INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 12},
      {"beyond the far corner", {4, 3, INT_MAX, INT_MAX}, 0},
      {"before the first corner", {INT_MIN, INT_MIN, -1, -1}, 0},
      {"one column, all rows", {2, INT_MAX, 2, INT_MIN}, 3},
      {"NaN corners read as the lowest integer", {kExtremeNaN, kExtremeNaN, 1, 1}, 4},
      {"2^31 reads as the highest integer", {2147483648.0, 0, 0, 0}, 4},
      {"2^32 + 1 is no column 1", {4294967297.0, 0, 4294967297.0, 2}, 0},
      {"-2^32 + 1 is no column 1", {-4294967295.0, 0, -4294967295.0, 2}, 0},
  };
  for (const ExtremeAreaCase& c : regions) {
    const int32_t g = NewGrid(4, 3);
    Run(F_DsGridSetRegion, {Ref(g), Real(c.where[0]), Real(c.where[1]), Real(c.where[2]),
                            Real(c.where[3]), Real(1)});
    EXPECT_EQ(ResultText(Call(F_DsGridGetSum, {Ref(g), Real(0), Real(0), Real(3), Real(2)})),
              ResultText(Real(c.cells)))
        << c.what;
    Run(F_DsGridDestroy, {Ref(g)});
  }
  // The radius -1 squares to 1, so a test on squared distances alone would reach 5 cells around
  // (1, 1); the expected count is 0. The radius 1e300 overflows to infinity when squared and still
  // has to reach all 12 cells.
  const ExtremeAreaCase disks[] = {
      {"infinite radius", {1, 1, kExtremeInf}, 12},
      {"radius 1e300", {1, 1, 1e300}, 12},
      {"NaN radius", {1, 1, kExtremeNaN}, 0},
      {"NaN centre", {kExtremeNaN, 1, 2}, 0},
      {"negative radius", {1, 1, -1}, 0},
      {"minus infinite radius", {1, 1, -kExtremeInf}, 0},
      {"centre far right", {1e300, 1, 5}, 0},
      {"centre far left", {-1e300, 1, 5}, 0},
      {"centre at 2^31", {2147483648.0, 0, 2}, 0},
      {"centre below -2^31", {-2147483649.0, 0, 2}, 0},
  };
  for (const ExtremeAreaCase& c : disks) {
    const int32_t g = NewGrid(4, 3);
    Run(F_DsGridSetDisk, {Ref(g), Real(c.where[0]), Real(c.where[1]), Real(c.where[2]), Real(1)});
    EXPECT_EQ(ResultText(Call(F_DsGridGetSum, {Ref(g), Real(0), Real(0), Real(3), Real(2)})),
              ResultText(Real(c.cells)))
        << c.what;
    EXPECT_EQ(ResultText(Call(F_DsGridGetDiskSum,
                              {Ref(g), Real(c.where[0]), Real(c.where[1]), Real(c.where[2])})),
              ResultText(Real(c.cells)))
        << c.what;
    Run(F_DsGridDestroy, {Ref(g)});
  }
}

TEST_F(DsGridTest, GridRegionsAtExtremePositionsCopyOnlyPairsInsideBoth) {
  struct Case {
    const char* what;
    std::vector<double> args;  // x1, y1, x2, y2, xpos, ypos
    const char* after;
  };
  // Corners are clipped to the source before the position applies: with INT_MIN as x1, source cell
  // (0, 0) still lands on (xpos, ypos). In the last case (1, 1) puts 1 and 2 in row 1 at columns 1
  // and 2, while 3 and the row 4 5 6 fall outside the 3 x 2 target.
  const Case cases[] = {
      {"far right", {0, 0, 2, 1, INT_MAX, 0}, "0 0 0/0 0 0"},
      {"far left", {0, 0, 2, 1, INT_MIN, 0}, "0 0 0/0 0 0"},
      {"far below", {0, 0, 2, 1, 0, INT_MAX}, "0 0 0/0 0 0"},
      {"far above", {0, 0, 2, 1, 0, INT_MIN}, "0 0 0/0 0 0"},
      {"whole range of corners", {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0}, "1 2 3/4 5 6"},
      {"whole range shifted left", {INT_MIN, INT_MIN, INT_MAX, INT_MAX, -1, 0}, "2 3 0/5 6 0"},
      {"whole range shifted right", {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1, 1}, "0 0 0/0 1 2"},
  };
  for (const Case& c : cases) {
    const int32_t source = GridOf({{1, 2, 3}, {4, 5, 6}});
    const int32_t g = NewGrid(3, 2);
    std::vector<RValue> args = {Ref(g), Ref(source)};
    for (double d : c.args) args.push_back(Real(d));
    Run(F_DsGridSetGridRegion, args);
    EXPECT_EQ(Dump(g), c.after) << c.what;
    Run(F_DsGridDestroy, {Ref(g)});
    Run(F_DsGridDestroy, {Ref(source)});
  }
}

TEST_F(DsGridTest, SizesWhoseProductOverflowsMakeNoCells) {
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, and 46341 x 46341 is 2147488281, just past
  // INT_MAX. 2^14 x 2^14 is 2^28, which fits a 32-bit count and is refused all the same.
  const double sizes[][2] = {{INT_MAX, 1}, {1, INT_MAX}, {INT_MAX, INT_MAX}, {65536, 65536},
                             {46341, 46341}, {1 << 14, 1 << 14}};
  for (const auto& s : sizes) {
    EXPECT_TRUE(Contains(RaisedBy([&] { NewGrid(static_cast<int32_t>(s[0]), static_cast<int32_t>(s[1])); }),
                         "invalid ds_grid size"))
        << s[0] << " x " << s[1];
    const int32_t g = GridOf({{1, 2}});
    // Creation raises on these sizes, but a resize takes effect as 0 x 0 and drops the cells 1 and
    // 2.
    Run(F_DsGridResize, {Ref(g), Real(s[0]), Real(s[1])});
    EXPECT_FALSE(Grid(g)->HasCells()) << s[0] << " x " << s[1];
    EXPECT_EQ(Grid(g)->Width(), 0);
    EXPECT_EQ(Grid(g)->Height(), 0);
    // Nothing reads or writes outside: every operation sees no cell.
    Run(F_DsGridShuffle, {Ref(g)});
    Run(F_DsGridSort, {Ref(g), Real(0), convert_test::Bool(1)});
    Run(F_DsGridSetRegion, {Ref(g), Real(0), Real(0), Real(INT_MAX), Real(INT_MAX), Real(1)});
    EXPECT_EQ(ResultText(Call(F_DsGridGetMax, {Ref(g), Real(0), Real(0), Real(5), Real(5)})), "u");
    Run(F_DsGridDestroy, {Ref(g)});
  }
}

TEST_F(DsGridTest, NegativeSizesKeepTheirNumbersAndHaveNoCells) {
  const int32_t g = GridOf({{1, 2}, {3, 4}});
  const int32_t h = GridOf({{5}});
  Run(F_DsGridResize, {Ref(g), Real(INT_MIN), Real(-3)});
  EXPECT_EQ(ResultText(Call(F_DsGridWidth, {Ref(g)})), ResultText(Real(INT_MIN)));
  EXPECT_EQ(ResultText(Call(F_DsGridHeight, {Ref(g)})), "-3");
  Random_Reset();
  const uint32_t first = Random_NextUInt32();
  // The second reset returns the generator to where the first number was drawn, so a draw inside
  // the shuffle would make the next number differ from it.
  Random_Reset();
  Run(F_DsGridShuffle, {Ref(g)});
  EXPECT_EQ(Random_NextUInt32(), first);  // no draws
  Run(F_DsGridCopy, {Ref(h), Ref(g)});
  EXPECT_FALSE(Grid(h)->HasCells());
  EXPECT_EQ(Grid(h)->Width(), INT_MIN);
  RValue text = Call(F_DsGridWrite, {Ref(g)});
  Run(F_DsGridResize, {Ref(g), Real(1), Real(1)});
  Run(F_DsGridRead, {Ref(g), text});
  EXPECT_EQ(Grid(g)->Width(), INT_MIN);
  EXPECT_EQ(Grid(g)->Height(), -3);
  EXPECT_FALSE(Grid(g)->HasCells());
  Run(F_DsGridResize, {Ref(g), Real(2), Real(1)});
  EXPECT_EQ(Dump(g), "0 0");
}

}  // namespace
}  // namespace ds_grid_test
