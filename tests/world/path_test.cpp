// Paths: the computed polyline of straight and smooth paths (open, closed,
// precision 0, one point), sampling, the control-point operations and their
// growth, the transforms, drawing through the vertex batch, the path table
// and the PATH chunk read through gamekit-made games (a corrupt chunk too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/thread.h"
#include "services/engine_globals.h"
#include "services/game_load_error.h"
#include "gamekit/data_writer.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/recording_fixture.h"
#include "support/recorded_batches.h"
#include "value/error.h"
#include "world/path.h"
#include "world/world_load_fixture.h"

namespace {

// A bare position, used for the expected polylines and control points in the tables below.
// Computed turns a path's computed points into a list of these and ExpectPoints compares two such
// lists, so a case can state its geometry without the speeds and lengths that a computed point
// also carries.
struct Pt {
  float x, y;
};

std::vector<Pt> Computed(const CPath& path) {
  std::vector<Pt> out;
  for (int32_t i = 0; i < path.GetComputedCount(); ++i) {
    const PathComputedPoint* p = path.GetComputedPoint(i);
    out.push_back({p->x, p->y});
  }
  return out;
}

// The size check must come first, since the loop indexes both lists by the wanted size. A failed
// ASSERT leaves only this helper; the calling test goes on with its next case.
void ExpectPoints(const std::vector<Pt>& got, const std::vector<Pt>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << "point " << i;
  }
}

// The defaults match those of a new CPath: straight, closed, precision 4.
struct PathSpec {
  int32_t kind = 0;
  bool closed = true;
  int32_t precision = 4;
  std::vector<PathControlPoint> points;
};

// The settings go in before the points, through the clamping setters, so a spec can't give a path
// a kind or precision outside their range. LoadFromRecord is the way to do that.
void Build(CPath* path, const PathSpec& spec) {
  path->SetKind(spec.kind);
  path->SetClosed(spec.closed);
  path->SetPrecision(spec.precision);
  for (const PathControlPoint& p : spec.points) path->AddPoint(p.x, p.y, p.speed);
}

// ---- The polyline -------------------------------------------------------------

TEST(Path, ANewPathIsClosedStraightWithPrecisionFour) {
  CPath path;
  EXPECT_TRUE(path.GetClosed());
  EXPECT_EQ(path.GetKind(), 0);
  EXPECT_EQ(path.GetPrecision(), 4);
  EXPECT_EQ(path.GetPointCount(), 0);
  EXPECT_EQ(path.GetLength(), 0.0f);
  EXPECT_EQ(path.GetComputedCount(), 0);
}

TEST(Path, ComputedPointsAndLengthsOfStraightAndSmoothPaths) {
  struct Case {
    const char* label;
    PathSpec spec;
    std::vector<Pt> computed;
    // A negative length means that no figure is given; such a case is still checked against the
    // summed segments.
    float length;
  };
  // A smooth path curves around a control point, from the midpoint before it to the midpoint after
  // it. For (0, 0), (100, 0), (100, 100) these are (50, 0) and (100, 50), and the curve's middle
  // is ((50 + 2 * 100 + 100) / 4, (0 + 0 + 50) / 4) = (87.5, 12.5). Precision 2 splits each half
  // once more: (50, 0), (75, 0), (87.5, 12.5) gives (71.875, 3.125). An open path adds its first
  // and last control points; a closed one ends by repeating its first curve point.
  const Case cases[] = {
      {"closed straight returns to its first point",
       {0, true, 4, {{0, 0, 100}, {100, 0, 100}}}, {{0, 0}, {100, 0}, {0, 0}}, 200.0f},
      {"open straight", {0, false, 4, {{0, 0, 100}, {100, 0, 100}}}, {{0, 0}, {100, 0}}, 100.0f},
      {"open straight, three sides", {0, false, 4, {{0, 0, 100}, {30, 40, 100}, {30, 0, 100}}},
       {{0, 0}, {30, 40}, {30, 0}}, 90.0f},
      {"straight, no points", {0, true, 4, {}}, {}, 0.0f},
      {"straight closed, one point", {0, true, 4, {{5, 6, 100}}}, {{5, 6}, {5, 6}}, 0.0f},
      {"straight open, one point", {0, false, 4, {{5, 6, 100}}}, {{5, 6}}, 0.0f},
      {"smooth open, precision 0: the line from first to last",
       {1, false, 0, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}}, {{0, 0}, {100, 100}},
       static_cast<float>(std::sqrt(20000.0))},
      {"smooth open, precision 1: one curve point",
       {1, false, 1, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}},
       {{0, 0}, {87.5f, 12.5f}, {100, 100}}, -1.0f},
      {"smooth open, precision 2: both halves subdivided",
       {1, false, 2, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}},
       {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}}, -1.0f},
      {"smooth: a control within 4 pixels of its ends is not subdivided",
       {1, false, 4, {{0, 0, 100}, {2, 0, 100}, {2, 2, 100}}}, {{0, 0}, {1.75f, 0.25f}, {2, 2}}, -1.0f},
      {"smooth open, two points: the straight line", {1, false, 4, {{0, 0, 100}, {10, 0, 100}}},
       {{0, 0}, {10, 0}}, 10.0f},
      {"smooth closed square, precision 1: the midpoints' curve points, then the first again",
       {1, true, 1, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}},
       {{87.5f, 12.5f}, {87.5f, 87.5f}, {12.5f, 87.5f}, {12.5f, 12.5f}, {87.5f, 12.5f}}, 300.0f},
      {"smooth closed, one point: two points there, length 0", {1, true, 4, {{7, 8, 100}}},
       {{7, 8}, {7, 8}}, 0.0f},
      {"smooth closed, precision 0: nothing at all",
       {1, true, 0, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}}, {}, 0.0f},
      {"smooth open, one point: the point twice", {1, false, 4, {{3, 4, 100}}}, {{3, 4}, {3, 4}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPath path;
    Build(&path, c.spec);
    ExpectPoints(Computed(path), c.computed);
    if (c.length >= 0.0f) {
      EXPECT_NEAR(path.GetLength(), c.length, 1e-3);
    }
    // Lengths are cumulative and the path's length is the last one.
    float running = 0.0f;
    // Sums the distances between neighbouring points independently, so a wrong stored length shows
    // at the point where it starts.
    for (int32_t i = 0; i < path.GetComputedCount(); ++i) {
      const PathComputedPoint* p = path.GetComputedPoint(i);
      if (i > 0) {
        const PathComputedPoint* q = path.GetComputedPoint(i - 1);
        running += std::hypot(p->x - q->x, p->y - q->y);
      }
      EXPECT_NEAR(p->length, running, 1e-3);
    }
    EXPECT_NEAR(path.GetLength(), running, 1e-3);
  }
}

TEST(Path, SamplesAlongThePolyline) {
  struct Sample {
    float position, x, y, speed;
  };
  struct Case {
    const char* label;
    PathSpec spec;
    std::vector<Sample> samples;
  };
  // A position is a share of the length, not of the point count. The path (0, 0), (30, 40), (30,
  // 0) has sides of 50 and 40, so position 0.5 is 45 pixels along: 0.9 of the first side, or (27,
  // 36). Position 0.75 is 67.5 pixels along, 17.5 into the second side, which gives y = 40 - 17.5
  // = 22.5.
  const Case cases[] = {
      {"closed: a quarter out, three quarters back",
       {0, true, 4, {{0, 0, 100}, {100, 0, 100}}},
       {{0.25f, 50, 0, 100}, {0.75f, 50, 0, 100}, {0.5f, 100, 0, 100}, {0.0f, 0, 0, 100}}},
      {"open: the speed interpolates between the points",
       {0, false, 4, {{0, 0, 100}, {100, 0, 50}}},
       {{0.5f, 50, 0, 75}, {0.1f, 10, 0, 95}, {1.0f, 100, 0, 50}}},
      {"positions are clamped to 0..1", {0, false, 4, {{0, 0, 20}, {100, 0, 60}}},
       {{-3.0f, 0, 0, 20}, {7.0f, 100, 0, 60}}},
      {"the segment holding the distance", {0, false, 4, {{0, 0, 100}, {30, 40, 100}, {30, 0, 100}}},
       {{0.5f, 27, 36, 100}, {0.25f, 13.5f, 18, 100}, {0.75f, 30, 22.5f, 100}}},
      {"no computed points: (0, 0) at speed 100", {1, true, 0, {{5, 5, 10}}}, {{0.5f, 0, 0, 100}}},
      {"one computed point: that point", {0, false, 4, {{5, 6, 40}}}, {{0.7f, 5, 6, 40}}},
      {"length 0: the first point", {0, true, 4, {{5, 6, 40}}}, {{0.7f, 5, 6, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPath path;
    Build(&path, c.spec);
    for (const Sample& s : c.samples) {
      SCOPED_TRACE(s.position);
      // None of the expected values is -1, so an output that GetPosition leaves unwritten fails
      // the check.
      float x = -1, y = -1, speed = -1;
      path.GetPosition(s.position, &x, &y, &speed);
      EXPECT_NEAR(x, s.x, 1e-3);
      EXPECT_NEAR(y, s.y, 1e-3);
      EXPECT_NEAR(speed, s.speed, 1e-3);
      // The single-value getters must agree with GetPosition at the same position.
      EXPECT_NEAR(path.GetX(s.position), s.x, 1e-3);
      EXPECT_NEAR(path.GetY(s.position), s.y, 1e-3);
      EXPECT_NEAR(path.GetSpeed(s.position), s.speed, 1e-3);
    }
  }
}

TEST(Path, KindAndPrecisionAreClamped) {
  struct Case {
    int32_t kind, want_kind;
    int32_t precision, want_precision;
  };
  // A kind other than 0 or 1 becomes 0, so 2 turns into 0 and not into the nearest valid kind.
  // Precision is held to 0..8: 12 becomes 8 and -1 becomes 0.
  const Case cases[] = {{5, 0, 12, 8}, {-1, 0, -1, 0}, {1, 1, 8, 8}, {0, 0, 0, 0}, {2, 0, 3, 3}};
  for (const Case& c : cases) {
    CPath path;
    path.SetKind(c.kind);
    path.SetPrecision(c.precision);
    EXPECT_EQ(path.GetKind(), c.want_kind) << c.kind;
    EXPECT_EQ(path.GetPrecision(), c.want_precision) << c.precision;
  }
}

TEST(Path, ChangingKindClosedOrPrecisionRecomputesAtOnce) {
  CPath path;
  Build(&path, {0, true, 4, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}});
  // Three control points and the first one again, because the path is closed.
  EXPECT_EQ(path.GetComputedCount(), 4);
  path.SetClosed(false);
  EXPECT_EQ(path.GetComputedCount(), 3);
  path.SetKind(1);
  path.SetPrecision(0);
  // Smooth, open and without subdivision, only the first and last points remain.
  EXPECT_EQ(path.GetComputedCount(), 2);
  path.SetPrecision(1);
  // Precision 1 adds one curve point, around the middle control point.
  EXPECT_EQ(path.GetComputedCount(), 3);
}

// ---- Control points -----------------------------------------------------------

TEST(Path, ControlPointOperationsAndTheirBadIndices) {
  CPath path;
  // Open, so that the lengths below have no return leg in them.
  path.SetClosed(false);
  EXPECT_EQ(path.AddPoint(0, 0, 100), 0);
  EXPECT_EQ(path.AddPoint(20, 0, 100), 1);
  path.InsertPoint(1, 10, 0, 50);  // between the two
  path.InsertPoint(-1, 99, 99, 99);
  // The count is 3 by now, which makes 3 the last index that InsertPoint takes; 4 is ignored.
  path.InsertPoint(4, 99, 99, 99);  // beyond the count
  ASSERT_EQ(path.GetPointCount(), 3);
  EXPECT_EQ(path.GetControlPoint(1)->x, 10.0f);
  EXPECT_EQ(path.GetControlPoint(1)->speed, 50.0f);
  EXPECT_EQ(path.GetControlPoint(2)->x, 20.0f);
  path.InsertPoint(3, 30, 0, 100);  // at the count: appended
  EXPECT_EQ(path.GetControlPoint(3)->x, 30.0f);
  EXPECT_FLOAT_EQ(path.GetLength(), 30.0f);

  path.ChangePoint(3, 40, 0, 100);
  // ChangePoint needs an existing point, so here the count itself, 4, is already out of range,
  // unlike in InsertPoint.
  path.ChangePoint(4, 0, 0, 0);
  path.ChangePoint(-1, 0, 0, 0);
  EXPECT_FLOAT_EQ(path.GetLength(), 40.0f) << "a change recomputes";

  path.DeletePoint(0);
  // The deletion above left three points, so index 3 no longer exists and this call does nothing.
  path.DeletePoint(3);
  path.DeletePoint(-1);
  ASSERT_EQ(path.GetPointCount(), 3);
  EXPECT_EQ(path.GetControlPoint(0)->x, 10.0f) << "later points move down";
  EXPECT_EQ(path.GetControlPoint(3), nullptr);
  // The points left are at 10, 20 and 40.
  EXPECT_FLOAT_EQ(path.GetLength(), 30.0f);
}

TEST(Path, ArraysGrowByTheirStepsAndClearKeepsTheSettings) {
  CPath path;
  path.SetClosed(false);
  path.SetPrecision(2);
  path.AddPoint(0, 0, 100);
  // An open straight path has one computed point for each control point, so both arrays hold the
  // same count here and differ only in how they grow.
  EXPECT_EQ(path.GetControlCapacity(), 5) << "control points grow to count + 5";
  EXPECT_EQ(path.GetComputedCapacity(), 11) << "computed points grow to the new count + 10";
  for (int i = 1; i < 6; ++i) path.AddPoint(static_cast<float>(i), 0, 100);
  // The sixth point no longer fits into 5 entries, so the array grows to 5 + 5.
  EXPECT_EQ(path.GetControlCapacity(), 10);
  EXPECT_EQ(path.GetComputedCapacity(), 11);
  for (int i = 6; i < 12; ++i) path.AddPoint(static_cast<float>(i), 0, 100);
  // The twelfth point is the first that 11 entries can't hold; the new size is 12 + 10 = 22.
  EXPECT_EQ(path.GetComputedCapacity(), 22);

  // Clear gives back both arrays, hence the capacities of 0, but leaves closed and precision as
  // they were set.
  path.Clear();
  EXPECT_EQ(path.GetPointCount(), 0);
  EXPECT_EQ(path.GetComputedCount(), 0);
  EXPECT_EQ(path.GetControlCapacity(), 0);
  EXPECT_EQ(path.GetComputedCapacity(), 0);
  EXPECT_EQ(path.GetLength(), 0.0f);
  EXPECT_FALSE(path.GetClosed());
  EXPECT_EQ(path.GetPrecision(), 2);
  path.AddPoint(1, 1, 100);  // usable again
  EXPECT_EQ(path.GetPointCount(), 1);
}

// Polylines of about two million points, as a long planned path or a big
// smooth path gives: computing one takes a moment and memory near its size
// (growing by ten entries at a time copied the array some 200,000 times).
TEST(Path, PolylinesOfMillionsOfPointsAreComputedAtOnce) {
  struct Case {
    const char* name;
    int32_t kind;
    int32_t controls;
    int32_t computed;  // expected computed points
  };
  // Straight: every control point. Smooth and open, the control points
  // 2,000 pixels apart in a zigzag: the first and last points and 255 curve
  // points for each of the controls - 2 segments at precision 8.
  const Case cases[] = {
      {"straight", 0, 2000000, 2000000},
      {"smooth", 1, 8000, 2 + 7998 * 255},
  };
  // Precision 8 yields 2^8 - 1 = 255 curve points for an inner control point. That full count
  // needs the wide spacing: with controls close together, the 4 pixel rule would stop the
  // subdivision early.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PathControlPoint> points;
    points.reserve(static_cast<size_t>(c.controls));
    for (int32_t i = 0; i < c.controls; ++i) {
      const float x = c.kind == 0 ? static_cast<float>(i) : static_cast<float>(i) * 2000.0f;
      points.push_back({x, c.kind == 0 ? 0.0f : static_cast<float>(i % 2) * 2000.0f, 100.0f});
    }
    CPath path;
    // ReplacePoints takes the kind and the closed flag but no precision, so that is set
    // beforehand.
    path.SetPrecision(8);
    path.ReplacePoints(c.kind, false, points.data(), c.controls);
    ASSERT_EQ(path.GetComputedCount(), c.computed);
    // Allows growth by half plus a small fixed amount; doubling the array could break this limit.
    EXPECT_LE(path.GetComputedCapacity(), c.computed + c.computed / 2 + 11) << "memory near the polyline's size";
    const PathComputedPoint* last = path.GetComputedPoint(c.computed - 1);
    // Exact equality holds for both kinds, because an open polyline ends on the last control point
    // itself and not on a calculated one.
    EXPECT_EQ(last->x, points.back().x);
    EXPECT_EQ(last->y, points.back().y);
    EXPECT_EQ(path.GetLength(), last->length);
    // A lower bound only. The smooth curve cuts the corners of the zigzag, but it can't be shorter
    // than its horizontal extent of 2,000 pixels for each pair of neighbours. The straight path
    // gets one percent of slack for summing in floats.
    EXPECT_GT(path.GetLength(), static_cast<float>(c.controls - 1) * (c.kind == 0 ? 0.99f : 2000.0f));
    float x = 0.0f, y = 0.0f;
    // The speed output may be null when the caller doesn't need it.
    path.GetPosition(1.0f, &x, &y, nullptr);
    EXPECT_EQ(x, points.back().x);
  }
}

// Every computed point (position, speed, length) and the length of `got`
// are exactly those of `want`.
void ExpectSamePolyline(const CPath& got, const CPath& want) {
  ASSERT_EQ(got.GetComputedCount(), want.GetComputedCount());
  for (int32_t i = 0; i < want.GetComputedCount(); ++i) {
    const PathComputedPoint& g = *got.GetComputedPoint(i);
    const PathComputedPoint& w = *want.GetComputedPoint(i);
    ASSERT_TRUE(g.x == w.x && g.y == w.y && g.speed == w.speed && g.length == w.length) << "point " << i;
  }
  EXPECT_EQ(got.GetLength(), want.GetLength());
}

// Points added one by one at the end give exactly the polyline of the same
// points set at once, for each kind, both closed flags and precisions from
// none to the deepest, after every point; and a path of 100,000 points built
// that way is made at once (each point remade the whole polyline before,
// the square of the count).
TEST(Path, PointsAddedAtTheEndGiveThePolylineOfAllThePointsAtOnce) {
  // The y values repeat after 3 points and the speeds, 50 to 110, after 7, so neighbouring points
  // differ in both and a mixed-up point or speed shows.
  auto zigzag = [](int32_t i, float step) {
    return PathControlPoint{static_cast<float>(i) * step, static_cast<float>(i % 3) * step * 0.7f,
                            static_cast<float>(50 + i % 7 * 10)};
  };
  for (const int32_t kind : {0, 1}) {
    for (const bool closed : {false, true}) {
      for (const int32_t precision : {0, 1, 4, 8}) {
        SCOPED_TRACE("kind " + std::to_string(kind) + (closed ? " closed" : " open") + " precision " +
                     std::to_string(precision));
        CPath built;
        Build(&built, {kind, closed, precision, {}});
        std::vector<PathControlPoint> points;
        // Comparing after each point matters most for closed paths: their polyline ends with a
        // return to the start, and that tail has to give way when the next point arrives.
        for (int32_t i = 0; i < 12; ++i) {
          points.push_back(zigzag(i, 40.0f));
          built.AddPoint(points.back().x, points.back().y, points.back().speed);
          // The reference path is new for each comparison and gets its points in a single call, so
          // it carries no state from earlier additions.
          CPath whole;
          whole.SetPrecision(precision);
          whole.ReplacePoints(kind, closed, points.data(), static_cast<int32_t>(points.size()));
          ExpectSamePolyline(built, whole);
        }
        // Another change and then more points at the end.
        built.ChangePoint(5, 3.0f, 300.0f, 100.0f);
        points[5] = {3.0f, 300.0f, 100.0f};
        // Inserting at the count appends, so this covers the other way to add a point at the end.
        built.InsertPoint(built.GetPointCount(), 500.0f, -20.0f, 10.0f);
        points.push_back({500.0f, -20.0f, 10.0f});
        CPath whole;
        whole.SetPrecision(precision);
        whole.ReplacePoints(kind, closed, points.data(), static_cast<int32_t>(points.size()));
        ExpectSamePolyline(built, whole);
      }
    }
  }
  for (const int32_t kind : {0, 1}) {
    for (const bool closed : {false, true}) {
      SCOPED_TRACE("long, kind " + std::to_string(kind) + (closed ? " closed" : " open"));
      constexpr int32_t kCount = 100000;
      std::vector<PathControlPoint> points;
      CPath built;
      // With points only 6 pixels apart, the 4 pixel rule ends the subdivision early, so even at
      // precision 8 the smooth polyline stays near the size of the control points.
      Build(&built, {kind, closed, 8, {}});
      for (int32_t i = 0; i < kCount; ++i) {
        points.push_back(zigzag(i, 6.0f));
        built.AddPoint(points.back().x, points.back().y, points.back().speed);
      }
      CPath whole;
      whole.SetPrecision(8);
      whole.ReplacePoints(kind, closed, points.data(), kCount);
      ExpectSamePolyline(built, whole);
      EXPECT_LE(built.GetControlCapacity(), kCount + kCount / 2 + 5) << "memory near the count";
    }
  }
}

TEST(Path, AssignAppendAndLoadFromRecord) {
  CPath source;
  Build(&source, {1, false, 2, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}});
  CPath copy;
  // Gives the target a point of its own, which Assign must replace and not keep in front of the
  // copied ones.
  copy.AddPoint(5, 5, 5);
  copy.Assign(source);
  EXPECT_EQ(copy.GetKind(), 1);
  EXPECT_FALSE(copy.GetClosed());
  EXPECT_EQ(copy.GetPrecision(), 2);
  EXPECT_EQ(copy.GetPointCount(), 3);
  EXPECT_EQ(copy.GetControlCapacity(), 3) << "sized exactly to the other's count";
  EXPECT_FLOAT_EQ(copy.GetLength(), source.GetLength());

  CPath line;
  line.SetClosed(false);
  line.AddPoint(0, 0, 100);
  // A null or empty source adds nothing; the count stays 1.
  line.Append(nullptr);
  CPath empty;
  line.Append(&empty);
  EXPECT_EQ(line.GetPointCount(), 1);
  CPath more;
  more.AddPoint(10, 0, 100);
  more.AddPoint(20, 0, 100);
  // Only the points are taken over. The source is closed, but the line stays open and measures 20,
  // without a way back.
  line.Append(&more);
  EXPECT_EQ(line.GetPointCount(), 3);
  EXPECT_FLOAT_EQ(line.GetLength(), 20.0f);
  // The source is also the target here. The number of points to copy has to be the count before
  // the call, 3, and the copying must survive the array growing under it. Point 3 is then the copy
  // of point 0.
  line.Append(&line);
  EXPECT_EQ(line.GetPointCount(), 6);
  EXPECT_EQ(line.GetControlPoint(3)->x, 0.0f);

  const PathControlPoint points[] = {{0, 0, 100}, {0, 50, 100}};
  PathRecord record;
  record.kind = 7;  // kept as read
  record.closed = true;
  record.precision = 30;
  // The record only points at the array, so the array has to live until LoadFromRecord has run.
  record.points = points;
  record.count = 2;
  CPath loaded;
  loaded.LoadFromRecord(record);
  // Loading bypasses the clamps of SetKind and SetPrecision, which would have turned 7 into 0 and
  // 30 into 8. Code that reads these values from a loaded path must cope with numbers outside the
  // usual range.
  EXPECT_EQ(loaded.GetKind(), 7);
  EXPECT_EQ(loaded.GetPrecision(), 30);
  EXPECT_FLOAT_EQ(loaded.GetLength(), 100.0f) << "an unknown kind is computed straight";
}

// ---- Transforms ---------------------------------------------------------------

TEST(Path, TransformsWorkAboutTheCentreOfTheControlPoints) {
  // The centre is the middle of the bounding box, not the average of the points, which would be
  // near (6.7, 6.7). Rotating counts counterclockwise with y downwards: (0, 0) lies at (-5, -10)
  // from the centre, turns to (-10, 5) and ends at (-5, 15). Rescaling by (2, 3) takes the same
  // offset to (-10, -30), which gives (-5, -20).
  struct Case {
    const char* label;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*apply)(CPath*);
    std::vector<Pt> want;
  };
  // The points (0, 0), (10, 0), (10, 20): centre (5, 10).
  const Case cases[] = {
      {"shift", [](CPath* p) { p->Shift(3, -4); }, {{3, -4}, {13, -4}, {13, 16}}},
      {"reverse", [](CPath* p) { p->Reverse(); }, {{10, 20}, {10, 0}, {0, 0}}},
      {"mirror", [](CPath* p) { p->Mirror(); }, {{10, 0}, {0, 0}, {0, 20}}},
      {"flip", [](CPath* p) { p->Flip(); }, {{0, 20}, {10, 20}, {10, 0}}},
      {"rotate 90", [](CPath* p) { p->Rotate(90); }, {{-5, 15}, {-5, 5}, {15, 5}}},
      {"rescale", [](CPath* p) { p->Rescale(2, 3); }, {{-5, -20}, {15, -20}, {15, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPath path;
    Build(&path, {0, false, 4, {{0, 0, 100}, {10, 0, 100}, {10, 20, 100}}});
    c.apply(&path);
    std::vector<Pt> got;
    for (int32_t i = 0; i < path.GetPointCount(); ++i) {
      got.push_back({path.GetControlPoint(i)->x, path.GetControlPoint(i)->y});
    }
    ExpectPoints(got, c.want);
    // An open straight polyline equals its control points, so the same list also proves that the
    // transform recomputed it.
    ExpectPoints(Computed(path), c.want);  // recomputed
  }
  CPath none;
  // Starting at 1 shows that GetCentre writes both outputs even for a path without points.
  float cx = 1, cy = 1;
  none.GetCentre(&cx, &cy);
  EXPECT_EQ(cx, 0.0f);
  EXPECT_EQ(cy, 0.0f);
  CPath one;
  one.AddPoint(4, 4, 100);
  one.Reverse();
  EXPECT_EQ(one.GetControlPoint(0)->x, 4.0f);
}

// ---- Drawing ------------------------------------------------------------------

class PathDrawTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Start();
    RecordedBatches(Gpu());  // whatever the start drew
  }
};

// The vertex count is the length divided by 4, rounded with halves going to the even number, plus
// one for a closed path. Vertex k of n sits at position k / n, so position 1 is not drawn. Length
// 6 gives 1.5, rounded to 2: positions 0 and 1/2. Closed, it gets 3 vertices at 0, 1/3 and 2/3.
// Length 2 rounds to 0 and draws nothing, and 5,000,000 would need 1,250,000 vertices, above the
// limit of a million.
TEST_F(PathDrawTest, VertexCountsFollowTheLengthAndClosedPathsGetOneMore) {
  struct Case {
    const char* label;
    PathSpec spec;
    std::vector<float> positions;  // the sampled positions, empty: nothing drawn
  };
  const Case cases[] = {
      {"length 2: nothing", {0, false, 4, {{0, 0, 100}, {2, 0, 100}}}, {}},
      {"length 6 open: 0 and 1/2", {0, false, 4, {{0, 0, 100}, {6, 0, 100}}}, {0.0f, 0.5f}},
      {"length 6 closed: 0, 1/3 and 2/3", {0, true, 4, {{0, 0, 100}, {3, 0, 100}}},
       {0.0f, 1.0f / 3, 2.0f / 3}},
      {"length 10: 2.5 rounds to 2", {0, false, 4, {{0, 0, 100}, {10, 0, 100}}}, {0.0f, 0.5f}},
      {"length 14: 3.5 rounds to 4", {0, false, 4, {{0, 0, 100}, {14, 0, 100}}},
       {0.0f, 0.25f, 0.5f, 0.75f}},
      {"no points: nothing", {0, true, 4, {}}, {}},
      {"length 5,000,000: too many vertices, nothing", {0, false, 4, {{0, 0, 100}, {5.0e6f, 0, 100}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPath path;
    Build(&path, c.spec);
    path.Draw(0, 0, true);
    // Returns what was drawn since the previous call, so each case sees its own batches only. This
    // is also why SetUp calls it once and drops the result.
    const std::vector<RecordedBatch> drawn = RecordedBatches(Gpu());
    if (c.positions.empty()) {
      EXPECT_TRUE(drawn.empty());
      continue;
    }
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].topology, pal::GpuTopology::kLineStrip);
    EXPECT_EQ(drawn[0].texture, WhiteTextureId());
    EXPECT_EQ(drawn[0].stride, 16u);
    const std::vector<Vertex16>& v = drawn[0].v16;
    ASSERT_EQ(v.size(), c.positions.size());
    for (size_t k = 0; k < v.size(); ++k) {
      // The expected place comes from the path's own sampling, which the polyline tests check
      // separately; here only the choice of positions is in question.
      EXPECT_NEAR(v[k].x, path.GetX(c.positions[k]), 1e-4) << k;
      EXPECT_NEAR(v[k].y, path.GetY(c.positions[k]), 1e-4) << k;
    }
  }
}

TEST_F(PathDrawTest, APathOfAMillionSegmentsDrawsAMillionVerticesAlongIt) {
  // 1,000,001 points 4 pixels apart: a length of 4,000,000 and as many
  // vertices as the batch takes, each sampled from the polyline.
  constexpr int32_t kPoints = 1000001;
  std::vector<PathControlPoint> points;
  points.reserve(kPoints);
  // Whole numbers up to 4,000,000 are exact in a float, which is why the length below can be
  // compared without a tolerance.
  for (int32_t i = 0; i < kPoints; ++i) points.push_back({4.0f * static_cast<float>(i), 7.0f, 100.0f});
  CPath path;
  path.ReplacePoints(0, false, points.data(), kPoints);
  ASSERT_EQ(path.GetLength(), 4.0e6f);
  path.Draw(0, 0, true);
  const std::vector<RecordedBatch> drawn = RecordedBatches(Gpu());
  ASSERT_EQ(drawn.size(), 1u);
  const std::vector<Vertex16>& v = drawn[0].v16;
  ASSERT_EQ(v.size(), 1000000u);
  int32_t off = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    // A position k / n is rounded to a float and then multiplied by 4,000,000, which can shift a
    // vertex by a fraction of a pixel; one pixel of tolerance covers that. Counting the misses
    // gives one message instead of up to a million.
    if (std::fabs(v[k].x - 4.0f * static_cast<float>(k)) > 1.0f || v[k].y != 7.0f) ++off;
  }
  EXPECT_EQ(off, 0) << "vertices away from 4k";
}

TEST_F(PathDrawTest, VerticesTakeTheOffsetDepthAndDrawColour) {
  CPath path;
  Build(&path, {0, false, 4, {{10, 20, 100}, {10, 28, 100}}});  // length 8: 2 vertices
  GR_Draw_SetColour(0x0000FFu);
  GR_Draw_SetAlpha(0.5);  // alpha byte 127
  Graphics::SetDrawDepth(-5.0f);
  path.Draw(100, 200, true);  // absolute: moved by (100, 200)
  path.Draw(100, 200, false);  // relative: starts at (100, 200)
  // Line strips are never joined: one draw each.
  const std::vector<RecordedBatch> drawn = RecordedBatches(Gpu());
  ASSERT_EQ(drawn.size(), 2u);
  const std::vector<Vertex16>& absolute = drawn[0].v16;
  const std::vector<Vertex16>& relative = drawn[1].v16;
  ASSERT_EQ(absolute.size(), 2u);
  ASSERT_EQ(relative.size(), 2u);
  EXPECT_FLOAT_EQ(absolute[0].x, 110.0f);
  EXPECT_FLOAT_EQ(absolute[0].y, 220.0f);
  // Two vertices sit at positions 0 and 1/2, so the second is 4 pixels along the path: 20 + 4 +
  // 200 = 224. In the relative drawing the first point itself moves to (100, 200), and the second
  // vertex follows at 204.
  EXPECT_FLOAT_EQ(absolute[1].y, 224.0f);
  EXPECT_FLOAT_EQ(relative[0].x, 100.0f);
  EXPECT_FLOAT_EQ(relative[0].y, 200.0f);
  EXPECT_FLOAT_EQ(relative[1].y, 204.0f);
  for (const Vertex16& v : absolute) {
    // The alpha byte is the highest one: 0.5 * 255 = 127.5 is cut to 127, or 0x7F. The draw colour
    // fills the three bytes below it.
    EXPECT_EQ(v.colour, 0x7F0000FFu);
    EXPECT_EQ(v.z, -5.0f);
  }
}

// ---- The path table -----------------------------------------------------------

class PathTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is global, so it is emptied before and after each test; the indices below rely on
    // the first path being 0.
    Vesker_ResetEngine();
    Thread_InitMainThread();  // runtime errors are reported on the main thread
  }
  void TearDown() override { Vesker_ResetEngine(); }
};

TEST_F(PathTableTest, AddNamesEachPathAfterItsIndexAndGrowsByHalf) {
  EXPECT_EQ(Path_Add(), 0);
  EXPECT_STREQ(Path_GetName(0), "__newpath0");
  EXPECT_EQ(Path_Capacity(), 11) << "from nothing: the old count + 11";
  for (int i = 1; i < 11; ++i) Path_Add();
  EXPECT_EQ(Path_Capacity(), 11);
  // The twelfth path is the first that doesn't fit into 11 slots.
  EXPECT_EQ(Path_Add(), 11);
  // Integer division cuts 16.5 down to 16.
  EXPECT_EQ(Path_Capacity(), 16) << "11 x 3 / 2";
  EXPECT_STREQ(Path_GetName(11), "__newpath11");
  const CPath* fresh = Path_Get(11);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->GetClosed());
  EXPECT_EQ(fresh->GetPointCount(), 0);
  EXPECT_EQ(Path_GetCount(), 12);
  EXPECT_EQ(Path_CountLive(), 12);
}

TEST_F(PathTableTest, DuplicateCopiesIntoANewSlotSizedToTheCount) {
  const int32_t a = Path_Add();
  Path_Get(a)->AddPoint(0, 0, 100);
  Path_Get(a)->AddPoint(10, 0, 100);
  const int32_t copy = Path_Duplicate(a);
  EXPECT_EQ(copy, 1);
  // Path_Add had made room for 11, so Path_Duplicate sets the capacity to the new count even when
  // that makes it smaller.
  EXPECT_EQ(Path_Capacity(), 2) << "exactly the new count";
  EXPECT_STREQ(Path_GetName(copy), "__newpath1");
  // The source is closed as created, so 10 pixels out and 10 back give 20.
  EXPECT_FLOAT_EQ(Path_Get(copy)->GetLength(), 20.0f);
  EXPECT_NE(Path_Get(copy), Path_Get(a));

  // With two slots in use, 2 is the first index past the end.
  for (int32_t bad : {-1, 2, 100}) {
    EXPECT_EQ(Path_Duplicate(bad), -1) << bad;
  }
  ASSERT_TRUE(Path_Delete(a));
  EXPECT_EQ(Path_Duplicate(a), -1) << "an empty slot";
  EXPECT_EQ(Path_GetCount(), 2) << "no growth for a bad source";
}

TEST_F(PathTableTest, DeleteLeavesAFreeSlotAndTheLookUpsSkipIt) {
  for (int i = 0; i < 3; ++i) Path_Add();
  ASSERT_TRUE(Path_Delete(1));
  EXPECT_FALSE(Path_Delete(1));
  EXPECT_FALSE(Path_Delete(-1));
  EXPECT_FALSE(Path_Delete(3));
  // Slots are not closed up, so the other paths keep their indices and scripts or instances that
  // hold one still reach the same path.
  EXPECT_EQ(Path_GetCount(), 3) << "the count does not shrink";
  EXPECT_EQ(Path_CountLive(), 2);
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_TRUE(Path_Exists(2));
  EXPECT_FALSE(Path_Exists(3));
  EXPECT_FALSE(Path_Exists(-1));
  EXPECT_EQ(Path_Get(1), nullptr);
  EXPECT_EQ(Path_Get(-1), nullptr);
  EXPECT_EQ(Path_Get(3), nullptr);
  // An empty slot and an index outside the table both give this placeholder text, not null, so the
  // result can be printed directly.
  EXPECT_STREQ(Path_GetName(1), "<undefined>");
  EXPECT_STREQ(Path_GetName(7), "<undefined>");
  EXPECT_STREQ(Path_GetName(-2), "<undefined>");
  EXPECT_EQ(Path_FindByName("__newpath1"), -1);
  EXPECT_EQ(Path_FindByName("__newpath2"), 2);
  EXPECT_EQ(Path_FindByName("__NEWPATH2"), -1) << "case-sensitive";
  EXPECT_EQ(Path_FindByName(nullptr), -1);
  // The 99 put in beforehand shows that the list is appended to and not cleared.
  std::vector<int32_t> indices = {99};
  Path_ListIndices(&indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{99, 0, 2})) << "appended, ascending";

  Path_FreeAll();
  EXPECT_EQ(Path_GetCount(), 0);
  EXPECT_EQ(Path_Capacity(), 0);
  // After Path_FreeAll the numbering starts at 0 again, so indices kept from before may come to
  // name other paths.
  EXPECT_EQ(Path_Add(), 0);
}

TEST_F(PathTableTest, AssignCopiesOverAndRefusesBadIndices) {
  const int32_t a = Path_Add();
  const int32_t b = Path_Add();
  const int32_t c = Path_Add();
  Path_Get(a)->SetClosed(false);
  Path_Get(a)->AddPoint(0, 0, 100);
  Path_Get(a)->AddPoint(0, 30, 100);
  // The target comes first, the source second. The closed flag is copied along with the points.
  ASSERT_TRUE(Path_Assign(b, a));
  EXPECT_FLOAT_EQ(Path_Get(b)->GetLength(), 30.0f);
  EXPECT_FALSE(Path_Get(b)->GetClosed());

  ASSERT_TRUE(Path_Delete(c));
  EXPECT_FALSE(Path_Assign(a, c)) << "empty source";
  EXPECT_FALSE(Path_Assign(a, -1));
  EXPECT_FALSE(Path_Assign(a, 3));
  EXPECT_FALSE(Path_Assign(-1, a));
  EXPECT_FALSE(Path_Assign(3, a));
  // Slot c was emptied above but still lies inside the table, so it can be filled again. Index 3
  // lies outside it and was refused; Path_Assign does not grow the table.
  ASSERT_TRUE(Path_Assign(c, a)) << "an empty target gets a new path";
  ASSERT_NE(Path_Get(c), nullptr);
  EXPECT_FLOAT_EQ(Path_Get(c)->GetLength(), 30.0f);
}

TEST_F(PathTableTest, AssigningAPathToItselfIsARuntimeError) {
  Run_Headless = true;  // the error text goes to standard error, no dialog
  const int32_t a = Path_Add();
  Path_Get(a)->AddPoint(1, 1, 100);
  EXPECT_FALSE(Path_Assign(a, a));
  EXPECT_NE(std::string(Error_LastText()).find("ERROR: Can not assign a path to itself!"),
            std::string::npos)
      << Error_LastText();
  // The refusal comes before anything is changed, so the path still has its point.
  EXPECT_EQ(Path_Get(a)->GetPointCount(), 1);
}

// ---- The PATH chunk -----------------------------------------------------------

class PathChunkTest : public world_test::WorldLoadTest {
 protected:
  // Four slots cover the cases the loader has to tell apart: a path that uses the defaults, a slot
  // without a path, a smooth open path, and one whose kind and precision are outside the range the
  // setters allow.
  static gamekit::GameDesc GameWithPaths() {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
    gamekit::PathDesc square;
    square.name = "pth_square";
    square.points = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}, {0, 100, 100}};
    gamekit::PathDesc gap;
    gap.empty_slot = true;
    gamekit::PathDesc curve;
    curve.name = "pth_curve";
    curve.kind = 1;
    curve.closed = false;
    curve.precision = 2;
    curve.points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}};
    gamekit::PathDesc odd;
    odd.name = "pth_odd";
    odd.kind = 9;
    odd.precision = -3;
    desc.paths = {square, gap, curve, odd};
    return desc;
  }
  bool LoadBytes(std::vector<uint8_t> bytes) {
    // GameData_SetBlock receives only a pointer and a size, so the bytes move into a member that
    // outlives this call and stays valid while the test looks at the loaded game.
    bytes_ = std::move(bytes);
    GameData_SetBlock(bytes_.data(), bytes_.size());
    // Code_Load has to run first, because LoadGameData takes its base and size from the state that
    // Code_Load fills.
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(PathChunkTest, TheTableComesFromTheChunk) {
  ASSERT_TRUE(Load(GameWithPaths())) << GameLoad_LastError();
  ASSERT_EQ(Path_GetCount(), 4);
  // The loaded table has exactly one entry for each slot in the chunk, the empty one included,
  // with no room to spare.
  EXPECT_EQ(Path_Capacity(), 4);
  EXPECT_EQ(Path_CountLive(), 3);
  EXPECT_STREQ(Path_GetName(0), "pth_square");
  EXPECT_STREQ(Path_GetName(1), "<undefined>");
  EXPECT_EQ(Path_FindByName("pth_curve"), 2);
  const CPath* square = Path_Get(0);
  ASSERT_NE(square, nullptr);
  EXPECT_TRUE(square->GetClosed());
  EXPECT_EQ(square->GetPointCount(), 4);
  EXPECT_FLOAT_EQ(square->GetLength(), 400.0f);
  // A quarter of 400 is 100 pixels, which is the second corner, and its speed is 50.
  EXPECT_FLOAT_EQ(square->GetSpeed(0.25f), 50.0f);
  const CPath* curve = Path_Get(2);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->GetKind(), 1);
  EXPECT_FALSE(curve->GetClosed());
  // The same three points at precision 2 as in the polyline table: two ends and three curve
  // points.
  EXPECT_EQ(curve->GetComputedCount(), 5);
  const CPath* odd = Path_Get(3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->GetKind(), 9) << "kind and precision are kept unclamped";
  EXPECT_EQ(odd->GetPrecision(), -3);
  EXPECT_EQ(odd->GetPointCount(), 0);
  // A second path added at run time grows the loaded table.
  EXPECT_EQ(Path_Add(), 4);
  // The full table grows by half, 4 * 3 / 2 = 6, just as one filled by Path_Add does.
  EXPECT_EQ(Path_Capacity(), 6);
}

TEST_F(PathChunkTest, ACorruptChunkIsALoadErrorNotACrash) {
  const gamekit::BuiltGame good = gamekit::BuildGame(GameWithPaths());
  const gamekit::ChunkSpan* chunk = good.Chunk("PATH");
  ASSERT_NE(chunk, nullptr);
  // The chunk data begins with the slot count, followed by one file offset for each slot. The
  // first record therefore lies at the value stored 4 bytes in; it starts with the offset of its
  // name and holds its point count 16 bytes further on.
  const uint32_t list = chunk->data_offset;
  const uint32_t first = gamekit::GetU32(good.bytes, list + 4);
  struct Case {
    const char* label;
    uint32_t at;
    uint32_t value;
  };
  // Each case replaces one 32-bit value of an otherwise good file. The offsets lie so close to
  // 2^32 that adding even a small size wraps round to a low number, and 0xFFFFFFFF is -1 when read
  // as a signed count.
  const Case cases[] = {
      {"a slot count beyond the chunk", list, 0x10000000u},
      {"a record outside the file", list + 4, 0xFFFFFFF0u},
      {"a name outside the file", first, 0xFFFFFF00u},
      {"a point count beyond the file", first + 16, 0x00FFFFFFu},
      {"a negative point count", first + 16, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops whatever the previous case left behind, so the count of 0 below belongs to this load.
    // The reset is followed by setting the output callback again.
    Vesker_ResetEngine();
    Console_SetOutputCallback(world_test::CollectLine);
    // Each case damages a fresh copy, so the faults don't add up.
    std::vector<uint8_t> bytes = good.bytes;
    // Copied byte by byte, as the offset need not be aligned for a 32-bit write.
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    EXPECT_FALSE(LoadBytes(bytes));
    EXPECT_NE(std::string(GameLoad_LastError()).find("PATH"), std::string::npos) << GameLoad_LastError();
    // A failed load must leave no partly filled table behind, including the case where the bad
    // value sits in the record of the first path.
    EXPECT_EQ(Path_GetCount(), 0);
  }
}

}  // namespace
