// Motion grids: creation and its refusals, cells and rectangles, the cells
// under instances, the path search against a reference breadth-first
// search, drawing and the conversions with ds_grids.
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "ds/ds_families.h"
#include "ds/ds_grid.h"
#include "ds/ds_grid_functions.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "motion_test_support.h"
#include "support/recorded_batches.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"

namespace motion_test {
namespace {

using Cell = std::pair<int32_t, int32_t>;

class MotionGridTest : public MotionTest {
 protected:
  static int32_t NewDsGrid(int32_t w, int32_t h) {
    RValue args[2] = {Real(w), Real(h)};
    RValue r;
    F_DsGridCreate(&r, nullptr, nullptr, 2, args);
    return RValue_RefIndex(&r);
  }
  // The blocked cells of a grid.
  static std::set<Cell> Blocked(int32_t id) {
    std::set<Cell> out;
    const MotionGrid* g = MotionGrid_Get(id);
    for (int32_t v = 0; v < g->VCells(); ++v) {
      for (int32_t h = 0; h < g->HCells(); ++h) {
        if (g->GetCell(h, v) == -1) out.insert({h, v});
      }
    }
    return out;
  }
  // True when every cell is 0 or -1 (no distance left behind by a search).
  static bool OnlyFreeOrBlocked(int32_t id) {
    const MotionGrid* g = MotionGrid_Get(id);
    for (int32_t v = 0; v < g->VCells(); ++v) {
      for (int32_t h = 0; h < g->HCells(); ++h) {
        if (g->GetCell(h, v) != 0 && g->GetCell(h, v) != -1) return false;
      }
    }
    return true;
  }
};

// ---- A reference search, written apart from the engine's -------------------------

// The path the grid search must give, from a distance table of its own: a
// flood that judges every neighbour on the values before the cell's own
// writes (so a diagonal needs both straight neighbours newly reached), and
// a trace back that prefers left, right, up, down, then down-left,
// down-right, up-left, up-right. Empty when there is no path.
std::vector<std::pair<float, float>> ReferencePath(const std::vector<int8_t>& blocked, int32_t w, int32_t h,
                                                   int32_t cell, Cell start, Cell goal, bool diagonal) {
  std::vector<int32_t> dist(blocked.size(), 0);
  auto id = [w](int32_t x, int32_t y) { return static_cast<size_t>(x + y * w); };
  auto is_free = [&](int32_t x, int32_t y) { return !blocked[id(x, y)] && dist[id(x, y)] == 0; };
  std::vector<Cell> queue = {start};
  dist[id(start.first, start.second)] = 1;
  bool reached = false;
  for (size_t next = 0; next < queue.size(); ++next) {
    const auto [x, y] = queue[next];
    if (queue[next] == goal) {
      reached = true;
      break;
    }
    const bool l = x > 0 && is_free(x - 1, y), r = x < w - 1 && is_free(x + 1, y);
    const bool u = y > 0 && is_free(x, y - 1), d = y < h - 1 && is_free(x, y + 1);
    std::vector<Cell> take;
    if (l) take.push_back({x - 1, y});
    if (r) take.push_back({x + 1, y});
    if (u) take.push_back({x, y - 1});
    if (d) take.push_back({x, y + 1});
    if (diagonal) {
      if (d && l && is_free(x - 1, y + 1)) take.push_back({x - 1, y + 1});
      if (u && l && is_free(x - 1, y - 1)) take.push_back({x - 1, y - 1});
      if (d && r && is_free(x + 1, y + 1)) take.push_back({x + 1, y + 1});
      if (u && r && is_free(x + 1, y - 1)) take.push_back({x + 1, y - 1});
    }
    for (const Cell& c : take) {
      dist[id(c.first, c.second)] = dist[id(x, y)] + 1;
      queue.push_back(c);
    }
  }
  if (!reached) return {};
  auto centre = [cell](Cell c) {
    return std::pair<float, float>(c.first * cell + cell * 0.5f, c.second * cell + cell * 0.5f);
  };
  auto open = [&](int32_t x, int32_t y) { return !blocked[id(x, y)]; };
  std::vector<std::pair<float, float>> back;
  Cell c = goal;
  while (c != start) {
    const auto [x, y] = c;
    const int32_t want = dist[id(x, y)] - 1;
    auto is = [&](int32_t xx, int32_t yy) { return dist[id(xx, yy)] == want; };
    if (x > 0 && is(x - 1, y)) c = {x - 1, y};
    else if (x < w - 1 && is(x + 1, y)) c = {x + 1, y};
    else if (y > 0 && is(x, y - 1)) c = {x, y - 1};
    else if (y < h - 1 && is(x, y + 1)) c = {x, y + 1};
    else if (diagonal && y < h - 1 && x > 0 && open(x, y + 1) && open(x - 1, y) && is(x - 1, y + 1)) c = {x - 1, y + 1};
    else if (diagonal && y < h - 1 && x < w - 1 && open(x, y + 1) && open(x + 1, y) && is(x + 1, y + 1)) c = {x + 1, y + 1};
    else if (diagonal && y > 0 && x > 0 && open(x, y - 1) && open(x - 1, y) && is(x - 1, y - 1)) c = {x - 1, y - 1};
    else if (diagonal && y > 0 && x < w - 1 && open(x, y - 1) && open(x + 1, y) && is(x + 1, y - 1)) c = {x + 1, y - 1};
    else return {{-1.0f, -1.0f}};  // the reference itself is broken
    if (c != start) back.push_back(centre(c));
  }
  std::vector<std::pair<float, float>> out;
  out.push_back(centre(start));
  out.insert(out.end(), back.rbegin(), back.rend());
  out.push_back(centre(goal));
  return out;
}

// ---- Creation and the table -------------------------------------------------------

TEST_F(MotionGridTest, CreateRefusesEmptyCellsAndOverflowingCounts) {
  struct Case {
    double hcells, vcells, w, h;
  };
  const Case refused[] = {
      {0, 10, 32, 32},          {10, -1, 32, 32},     {10, 10, 0, 32},
      {10, 10, 32, -4},         {65536, 65536, 1, 1}, {2147483647.0, 2, 1, 1},
      {46341, 46341, 1, 1},
      // Counts that fit in int32 but would take gigabytes of cells.
      {46340, 46340, 1, 1},     {65536, 32767, 1, 1}, {2147483647.0, 1, 1, 1},
      {16384, 8193, 1, 1},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Call(F_MpGridCreate, {0, 0, c.hcells, c.vcells, c.w, c.h}), -1)
        << c.hcells << "x" << c.vcells << " of " << c.w << "x" << c.h;
  }
  EXPECT_EQ(MotionGrid_TableCounts().allocated, 0);
  EXPECT_EQ(Call(F_MpGridCreate, {0, 0, 1, 1, 1, 1}), 0);
}

TEST_F(MotionGridTest, TableReusesTheFirstEmptySlotAndCountsForTheDebugReport) {
  EXPECT_EQ(Call(F_MpGridCreate, {0, 0, 4, 4, 8, 8}), 0);
  EXPECT_EQ(Call(F_MpGridCreate, {0, 0, 4, 4, 8, 8}), 1);
  EXPECT_EQ(Call(F_MpGridCreate, {0, 0, 4, 4, 8, 8}), 2);
  Call(F_MpGridDestroy, {0});
  Call(F_MpGridDestroy, {2});
  Call(F_MpGridDestroy, {7});  // a bad index does nothing
  ResourceTableCounts counts = MotionGrid_TableCounts();
  EXPECT_EQ(counts.count, 1);
  EXPECT_EQ(counts.max_index, 1);
  EXPECT_EQ(counts.allocated, 3);
  EXPECT_EQ(Call(F_MpGridCreate, {0, 0, 2, 2, 8, 8}), 0);
  EXPECT_EQ(MotionGrid_Get(0)->HCells(), 2);
  MotionGrid_FreeAll();
  counts = MotionGrid_TableCounts();
  EXPECT_EQ(counts.count, 0);
  EXPECT_EQ(counts.max_index, -1);
  EXPECT_EQ(counts.allocated, 0);
  EXPECT_TRUE(Errors().empty());
}

// ---- Cells and rectangles ------------------------------------------------------------

TEST_F(MotionGridTest, CellsOutsideTheGridAreIgnoredAndReadBlocked) {
  const double id = Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32});
  EXPECT_EQ(Call(F_MpGridGetCell, {id, -1, 0}), -1);
  EXPECT_EQ(Call(F_MpGridGetCell, {id, 10, 0}), -1);
  EXPECT_EQ(Call(F_MpGridGetCell, {id, 0, 10}), -1);
  EXPECT_EQ(Call(F_MpGridGetCell, {id, 9, 9}), 0);
  EXPECT_EQ(Call(F_MpGridGetCell, {id + 1, 0, 0}), -1);  // no such grid
  Call(F_MpGridAddCell, {id, 10, 0});
  Call(F_MpGridAddCell, {id, 0, -1});
  EXPECT_TRUE(Blocked(0).empty());
  Call(F_MpGridAddCell, {id, 3, 4});
  Call(F_MpGridClearCell, {id, -1, 4});
  EXPECT_EQ(Blocked(0), (std::set<Cell>{{3, 4}}));
  Call(F_MpGridClearCell, {id, 3, 4});
  EXPECT_TRUE(Blocked(0).empty());
  Call(F_MpGridAddCell, {id, 1, 1});
  Call(F_MpGridClearAll, {id});
  EXPECT_TRUE(Blocked(0).empty());
}

TEST_F(MotionGridTest, RectanglesSetEveryCellTheyTouchBothEdgesIncluded) {
  struct Case {
    double x1, y1, x2, y2;
    std::set<Cell> blocked;
  };
  // 10 x 10 cells of 32 pixels at (0, 0): a corner on a border lies in the
  // next cell; corners come in any order and are clipped to the grid.
  const Case cases[] = {
      {0, 0, 32, 32, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {0, 0, 31, 31, {{0, 0}}},
      {31, 63, 0, 32, {{0, 1}}},
      {-100, -100, 5, 5, {{0, 0}}},
      {300, 300, 1000, 1000, {{9, 9}}},
      {-31, 0, -1, 0, {{0, 0}}},  // less than a cell to the left still maps to column 0
      {-40, 0, -33, 0, {}},
      {320, 0, 400, 0, {}},
  };
  for (const Case& c : cases) {
    const double id = Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32});
    Call(F_MpGridAddRectangle, {id, c.x1, c.y1, c.x2, c.y2});
    EXPECT_EQ(Blocked(static_cast<int32_t>(id)), c.blocked) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    Call(F_MpGridAddRectangle, {id, 0, 0, 1000, 1000});
    Call(F_MpGridClearRectangle, {id, c.x1, c.y1, c.x2, c.y2});
    EXPECT_EQ(Blocked(static_cast<int32_t>(id)).size(), 100u - c.blocked.size());
    Call(F_MpGridDestroy, {id});
  }
}

TEST_F(MotionGridTest, InstancesBlockTheCellsTheirBoxesTouch) {
  const int32_t sprite = world_.AddSprite(32, 32);
  world_.AddObject(0, sprite, true);
  world_.AddObject(1, sprite, false);
  world_.Finish();
  // A box from 32 to 64 ends exactly on the border of column 2.
  world_.Add(0, 32, 32);
  CInstance* away = world_.Add(0, 200, 200);
  away->SetDeactivated(true);
  world_.Add(1, 100, 0);  // another object
  const double id = Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32});
  Call(F_MpGridAddInstances, {id, 0, 0});
  EXPECT_EQ(Blocked(0), (std::set<Cell>{{1, 1}}));
  // With whole-pixel boxes right and bottom are the last pixels: a box whose
  // last pixel is 64 blocks column and row 2, one ending at 63 does not.
  GameOptions().flags |= kOptionWholePixelBoxes;
  for (CInstance* i = world_.room().m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->SetBBoxDirty(true);
  Call(F_MpGridClearAll, {id});
  Call(F_MpGridAddInstances, {id, 0, 0});
  EXPECT_EQ(Blocked(0), (std::set<Cell>{{1, 1}}));
  world_.Add(0, 33, 33);
  Call(F_MpGridClearAll, {id});
  Call(F_MpGridAddInstances, {id, 0, 0});
  EXPECT_EQ(Blocked(0), (std::set<Cell>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  GameOptions().flags &= ~kOptionWholePixelBoxes;
  for (CInstance* i = world_.room().m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->SetBBoxDirty(true);
  // Precise testing keeps blocked cells and adds the cells the shape meets;
  // all instances of the room count.
  Call(F_MpGridClearAll, {id});
  Call(F_MpGridAddCell, {id, 9, 9});
  Call(F_MpGridAddInstances, {id, -3, 1});
  EXPECT_EQ(Blocked(0), (std::set<Cell>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 0}, {4, 0}, {9, 9}}));
  // A bad grid or a missing object does nothing.
  Call(F_MpGridAddInstances, {id + 1, 0, 0});
  Call(F_MpGridAddInstances, {id, 57, 0});
  EXPECT_TRUE(Errors().empty());
}

// ---- The path search ----------------------------------------------------------------

TEST_F(MotionGridTest, PathWithoutDiagonalsGoesDownThenRight) {
  const double id = Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32});
  const int32_t path = Path_Add();
  EXPECT_EQ(Call(F_MpGridPath, {id, static_cast<double>(path), 10, 12, 100, 110, 0}), 1);
  const std::vector<std::pair<float, float>> expected = {{10, 12}, {16, 48}, {16, 80}, {16, 112},
                                                         {48, 112}, {80, 112}, {100, 110}};
  EXPECT_EQ(Points(path), expected);
  const CPath* p = Path_Get(path);
  EXPECT_EQ(p->GetKind(), 0);
  EXPECT_FALSE(p->GetClosed());
  EXPECT_EQ(p->GetControlPoint(3)->speed, 100.0f);
  EXPECT_TRUE(OnlyFreeOrBlocked(0));
}

TEST_F(MotionGridTest, PathEndsAndFailures) {
  const double id = Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32});
  const double path = Path_Add();
  Path_Get(static_cast<int32_t>(path))->AddPoint(7, 7, 50);
  const std::vector<std::pair<float, float>> untouched = {{7, 7}};
  // Start less than a cell left of the grid: column 0.
  EXPECT_EQ(Call(F_MpGridPath, {id, path, -5, 3, 20, 3, 1}), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), (std::vector<std::pair<float, float>>{{-5, 3}, {20, 3}}));
  // Start and goal in the same cell: exactly those two points.
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 40, 40, 60, 50, 1}), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), (std::vector<std::pair<float, float>>{{40, 40}, {60, 50}}));

  Path_Get(static_cast<int32_t>(path))->ReplacePoints(0, false, nullptr, 0);
  Path_Get(static_cast<int32_t>(path))->AddPoint(7, 7, 50);
  Call(F_MpGridAddCell, {id, 5, 5});
  // Start 40 pixels left of the grid, goal blocked, goal walled off.
  EXPECT_EQ(Call(F_MpGridPath, {id, path, -40, 3, 20, 3, 1}), 0);
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 0, 0, 5 * 32 + 1, 5 * 32 + 1, 1}), 0);
  Call(F_MpGridAddRectangle, {id, 0, 64, 319, 64});
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 0, 0, 300, 300, 1}), 0);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), untouched);
  EXPECT_TRUE(OnlyFreeOrBlocked(0));
  // A bad grid answers 0; a bad path raises and leaves the result alone.
  EXPECT_EQ(Call(F_MpGridPath, {id + 1, path, 0, 0, 10, 10, 1}), 0);
  EXPECT_EQ(Call(F_MpGridPath, {id, path + 1, 0, 0, 10, 10, 1}), -999);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Trying to assign to a non-existing path.");
}

TEST_F(MotionGridTest, DiagonalsNeverCutACorner) {
  // . X .
  // X . .     from the top-left cell to the centre the path may not squeeze
  // . . .     between the two blocked cells; it has to go around.
  const double id = Call(F_MpGridCreate, {0, 0, 3, 3, 10, 10});
  Call(F_MpGridAddCell, {id, 1, 0});
  Call(F_MpGridAddCell, {id, 0, 1});
  const double path = Path_Add();
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 5, 5, 15, 15, 1}), 0);  // walled in
  Call(F_MpGridClearCell, {id, 0, 1});
  // One blocked cell beside the diagonal forbids it too: (0,0) -> (0,1) -> (1,1).
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 5, 5, 15, 15, 1}), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), (std::vector<std::pair<float, float>>{{5, 5}, {5, 15}, {15, 15}}));
  // With both free the diagonal is one step.
  Call(F_MpGridClearCell, {id, 1, 0});
  EXPECT_EQ(Call(F_MpGridPath, {id, path, 5, 5, 15, 15, 1}), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), (std::vector<std::pair<float, float>>{{5, 5}, {15, 15}}));
}

TEST_F(MotionGridTest, RandomGridsMatchTheReferenceSearch) {
  std::mt19937 random(1234);
  const int32_t path = Path_Add();
  for (int round = 0; round < 60; ++round) {
    const int32_t w = 3 + static_cast<int32_t>(random() % 14), h = 3 + static_cast<int32_t>(random() % 14);
    const int32_t id = MotionGrid_Create(0, 0, w, h, 8, 8);
    std::vector<int8_t> blocked(static_cast<size_t>(w * h), 0);
    for (int32_t v = 0; v < h; ++v) {
      for (int32_t c = 0; c < w; ++c) {
        if (random() % 100 < 30) {
          blocked[static_cast<size_t>(c + v * w)] = 1;
          MotionGrid_Get(id)->AddCell(c, v);
        }
      }
    }
    const std::set<Cell> before = Blocked(id);
    for (int search = 0; search < 6; ++search) {
      const Cell start = {static_cast<int32_t>(random() % w), static_cast<int32_t>(random() % h)};
      const Cell goal = {static_cast<int32_t>(random() % w), static_cast<int32_t>(random() % h)};
      const bool diagonal = (search & 1) != 0;
      Path_Get(path)->ReplacePoints(0, false, nullptr, 0);
      const bool found = MotionGrid_Get(id)->FindPath(Path_Get(path), start.first * 8 + 4, start.second * 8 + 4,
                                                      goal.first * 8 + 4, goal.second * 8 + 4, diagonal);
      const bool start_ok = !blocked[static_cast<size_t>(start.first + start.second * w)];
      const bool goal_ok = !blocked[static_cast<size_t>(goal.first + goal.second * w)];
      const auto expected = start_ok && goal_ok ? ReferencePath(blocked, w, h, 8, start, goal, diagonal)
                                                : std::vector<std::pair<float, float>>{};
      EXPECT_EQ(found, !expected.empty()) << "round " << round << " search " << search;
      EXPECT_EQ(Points(path), expected) << "round " << round << " search " << search;
      // The cells are reset after every search, found or not.
      EXPECT_EQ(Blocked(id), before);
      EXPECT_TRUE(OnlyFreeOrBlocked(id));
    }
    MotionGrid_Destroy(id);
  }
}

TEST_F(MotionGridTest, SearchQueueGrowsPastItsFirstStorageAndKeepsIt) {
  // A flood with diagonals from the middle of an open grid keeps a ring of
  // about 8r cells pending: more than the 4,096 entries of the first storage.
  const int32_t id = MotionGrid_Create(0, 0, 1201, 1201, 1, 1);
  const int32_t path = Path_Add();
  ASSERT_TRUE(MotionGrid_Get(id)->FindPath(Path_Get(path), 600, 600, 0, 0, true));
  EXPECT_EQ(Path_Get(path)->GetPointCount(), 601);  // start, 599 cells, goal
  EXPECT_GT(MotionGrid_SearchQueueCapacity(), 4096);
  const int32_t capacity = MotionGrid_SearchQueueCapacity();
  ASSERT_TRUE(MotionGrid_Get(id)->FindPath(Path_Get(path), 0, 0, 3, 0, false));
  EXPECT_EQ(MotionGrid_SearchQueueCapacity(), capacity);
  EXPECT_TRUE(OnlyFreeOrBlocked(id));
}

TEST_F(MotionGridTest, ASerpentineThroughABigGridPlansAPathOfMillionsOfPoints) {
  // Corridors on the even rows, walls on the odd ones with one gap, at the
  // right and the left end in turn: the only way from the top-left cell to
  // the end of the last corridor runs through every corridor cell.
  constexpr int32_t kWidth = 2000, kCorridors = 1000, kHeight = 2 * kCorridors - 1;
  const double id = Call(F_MpGridCreate, {0, 0, kWidth, kHeight, 1, 1});
  for (int32_t wall = 1; wall < kHeight; wall += 2) {
    const bool gap_right = (wall / 2) % 2 == 0;
    Call(F_MpGridAddRectangle, {id, gap_right ? 0.0 : 1.0, static_cast<double>(wall),
                                gap_right ? kWidth - 2.0 : kWidth - 1.0, static_cast<double>(wall)});
  }
  const double goal_x = (kCorridors - 1) % 2 == 0 ? kWidth - 1 : 0;
  const double path = Path_Add();
  ASSERT_EQ(Call(F_MpGridPath, {id, path, 0, 0, goal_x, kHeight - 1.0, 0}), 1);
  // The start point, the centres of the cells between and the goal point.
  const int32_t cells = kCorridors * kWidth + (kCorridors - 1);
  const CPath* p = Path_Get(static_cast<int32_t>(path));
  ASSERT_EQ(p->GetPointCount(), cells);
  ASSERT_EQ(p->GetComputedCount(), cells);
  EXPECT_EQ(p->GetControlPoint(cells - 1)->x, goal_x);
  EXPECT_EQ(p->GetControlPoint(cells - 1)->y, kHeight - 1.0f);
  EXPECT_NEAR(p->GetLength(), cells - 1.0f, cells * 0.001);
  EXPECT_TRUE(OnlyFreeOrBlocked(static_cast<int32_t>(id)));
}

// ---- Drawing and ds_grids -------------------------------------------------------------

TEST_F(MotionGridTest, DrawAppendsOneQuadACellRedWhenBlocked) {
  Start();
  RecordedBatches(Gpu());  // whatever the start drew
  const double id = Call(F_MpGridCreate, {10, 20, 2, 1, 16, 8});
  Call(F_MpGridAddCell, {id, 1, 0});
  GR_Draw_SetColour(0x123456u);
  GR_Draw_SetAlpha(0.5);  // alpha byte 127
  Graphics::SetDrawDepth(-5.0f);
  Call(F_MpGridDraw, {id});
  Call(F_MpGridDraw, {id + 1});  // no grid: nothing
  // The batch may join the cells' triangles or split them across draws:
  // every draw is a white triangle list, the cells' vertices in order.
  std::vector<Vertex24> v;
  for (const RecordedBatch& b : RecordedBatches(Gpu())) {
    EXPECT_EQ(b.topology, pal::GpuTopology::kTriangleList);
    EXPECT_EQ(b.texture, WhiteTextureId());
    v.insert(v.end(), b.v24.begin(), b.v24.end());
  }
  ASSERT_EQ(v.size(), 12u);
  const uint32_t colours[2] = {0x7F008000u, 0x7F0000FFu};
  const float lefts[2] = {10.0f, 26.0f};
  for (size_t i = 0; i < 2; ++i) {
    const float x1 = lefts[i], x2 = lefts[i] + 17.01f, y1 = 20.0f, y2 = 29.01f;
    const float xs[6] = {x1, x2, x2, x2, x1, x1};
    const float ys[6] = {y1, y1, y2, y2, y2, y1};
    for (size_t k = 0; k < 6; ++k) {
      const Vertex24& p = v[6 * i + k];
      EXPECT_FLOAT_EQ(p.x, xs[k]) << i << "/" << k;
      EXPECT_FLOAT_EQ(p.y, ys[k]) << i << "/" << k;
      EXPECT_EQ(p.z, -5.0f);
      EXPECT_EQ(p.colour, colours[i]);
    }
  }
}

TEST_F(MotionGridTest, ToDsGridCopiesCellsAndChecksBothGrids) {
  const double id = Call(F_MpGridCreate, {0, 0, 3, 2, 16, 16});
  Call(F_MpGridAddCell, {id, 2, 1});
  Call(F_MpGridAddCell, {id, 0, 0});
  const int32_t ds = NewDsGrid(3, 2);
  const int32_t wrong = NewDsGrid(2, 3);
  Call(F_MpGridToDsGrid, {id, static_cast<double>(ds)});
  std::vector<double> cells;
  for (int32_t v = 0; v < 2; ++v) {
    for (int32_t h = 0; h < 3; ++h) cells.push_back(DS_GetGrid(ds)->Cell(h, v)->val);
  }
  EXPECT_EQ(cells, (std::vector<double>{-1, 0, 0, 0, 0, -1}));
  EXPECT_TRUE(Errors().empty());
  Call(F_MpGridToDsGrid, {id, static_cast<double>(wrong)});
  Call(F_MpGridToDsGrid, {id + 1, static_cast<double>(ds)});
  Call(F_MpGridToDsGrid, {id});  // one argument: there is no destination
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error, grid sizes do not match (mp_grid_to_ds_grid) ",
                                                "Invalid source or destination grid",
                                                "Invalid source or destination grid"}));
  DS_GridDestroyAt(ds);
  DS_GridDestroyAt(wrong);
}

// ---- Struct arguments ---------------------------------------------------------------

// What a number argument's valueOf does while an mp_grid built-in runs, and
// the number it gives.
std::function<void()> g_gridNumberAction;
double g_gridNumber = 0.0;

void GridActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_gridNumberAction) g_gridNumberAction();
  RValue_SetReal(result, g_gridNumber);
}

class MotionGridValueOfTest : public MotionGridTest {
 protected:
  void SetUp() override {
    MotionGridTest::SetUp();
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
  }
  void TearDown() override {
    g_gridNumberAction = nullptr;
    MotionGridTest::TearDown();
    Value_ResetLinks();
    Variable_FreeTables();
  }
};

// A number argument's valueOf destroys the grid (or, for mp_grid_path,
// deletes the path) or throws to a handler outside: the call neither writes
// nor reads the freed grid and answers as for a missing grid; one that does
// neither acts on its number.
TEST_F(MotionGridValueOfTest, NumbersThatDestroyTheGridOrThrowEndTheCall) {
  struct Case {
    const char* what;
    Handler handler;
    std::vector<double> args;  // after the grid (the path's place holds -1)
    size_t struct_at;
    double missing;  // the answer without a grid
  };
  const Case cases[] = {
      {"add_cell", F_MpGridAddCell, {1, 2}, 1, -999},
      {"clear_cell", F_MpGridClearCell, {6, 6}, 0, -999},
      {"get_cell", F_MpGridGetCell, {1, 1}, 1, -1},
      {"add_rectangle", F_MpGridAddRectangle, {0, 0, 40, 40}, 2, -999},
      {"clear_rectangle", F_MpGridClearRectangle, {180, 180, 220, 220}, 3, -999},
      {"path", F_MpGridPath, {-1, 10, 12, 100, 110, 0}, 3, 0},
  };
  enum class Action { kNone, kDestroy, kDeletePath, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDestroy, Action::kDeletePath, Action::kThrow}) {
      if (action == Action::kDeletePath && c.handler != F_MpGridPath) continue;
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(action)));
      const int32_t id = static_cast<int32_t>(Call(F_MpGridCreate, {0, 0, 10, 10, 32, 32}));
      Call(F_MpGridAddCell, {double(id), 6, 6});
      const int32_t path = Path_Add();
      std::vector<RValue> args = {Real(id)};
      for (double a : c.args) args.push_back(Real(a == -1 ? path : a));
      g_gridNumber = c.args[c.struct_at];
      args[c.struct_at + 1] = StructWithValueOf(GridActingNumber);
      if (action == Action::kDestroy) {
        g_gridNumberAction = [id] { MotionGrid_Destroy(id); };
      } else if (action == Action::kDeletePath) {
        g_gridNumberAction = [path] { Path_Delete(path); };
      } else if (action == Action::kThrow) {
        g_gridNumberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      const std::set<Cell> before = Blocked(id);
      const double answer = CallValues(c.handler, args);
      g_gridNumberAction = nullptr;
      Exception_ResetState();
      EXPECT_TRUE(Errors().empty());
      const bool query = c.handler == F_MpGridGetCell || c.handler == F_MpGridPath;
      if (query && action == Action::kNone) {
        EXPECT_NE(answer, c.missing);
      } else {
        EXPECT_EQ(answer, c.missing);
      }
      if (c.handler == F_MpGridPath && Path_Exists(path)) {
        EXPECT_EQ(Path_Get(path)->GetPointCount() > 0, action == Action::kNone);
      }
      if (action != Action::kDestroy) {
        EXPECT_EQ(Blocked(id) != before, action == Action::kNone && !query);
        EXPECT_TRUE(OnlyFreeOrBlocked(id));
        Call(F_MpGridDestroy, {double(id)});
      }
      Path_Delete(path);
    }
  }
}

// ds_grid_to_mp_grid over cells holding structs: the first cell's valueOf
// throws to a handler outside and the conversion ends there (it ran every
// other cell's valueOf and set the cells before).
TEST_F(MotionGridValueOfTest, ACellWhoseValueOfThrowsEndsTheConversion) {
  const int32_t id = static_cast<int32_t>(Call(F_MpGridCreate, {0, 0, 2, 2, 32, 32}));
  const int32_t ds = NewDsGrid(2, 2);
  for (int32_t v = 0; v < 2; ++v) {
    for (int32_t h = 0; h < 2; ++h) {
      const RValue cell = StructWithValueOf(GridActingNumber);
      DS_GetGrid(ds)->SetCell(h, v, &cell);
    }
  }
  int32_t runs = 0;
  g_gridNumber = 1;
  g_gridNumberAction = [&runs] {
    ++runs;
    vm::g_exception_state.handler_found = true;
  };
  Call(F_DsGridToMpGrid, {double(ds), double(id)});
  g_gridNumberAction = nullptr;
  Exception_ResetState();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Blocked(id).empty());
  EXPECT_TRUE(Errors().empty());
  DS_GridDestroyAt(ds);
  Call(F_MpGridDestroy, {double(id)});
}

}  // namespace
}  // namespace motion_test
