// The geometry and angle built-ins, called directly, with exact expectations
// (single-precision results widened to double).
#include "builtins/geometry_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "value/convert_test_support.h"

namespace {

using builtin_test::Call;
using builtin_test::SameDouble;
using convert_test::Contains;
using convert_test::kNaN;
using convert_test::RaisedBy;

class GeometryBuiltinsTest : public value_test::ValueTest {};

struct Case {
  const char* name;
  BuiltinHandler handler;
  std::vector<double> args;
  // Held as a double, so a row for a handler that works in float must give the float widened: 0.1f
  // is written static_cast<double>(0.1f), since plain 0.1 is a different double.
  double expected;
};

// Every argument reaches the handler as a real, built anew for each row. The row name is streamed
// into both checks because a failure in this shared loop would otherwise not tell which row it
// came from.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    const RValue r = Call(c.handler, args);
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL) << c.name;
    // Some rows expect NaN, which == would never match, so the values go through SameDouble.
    EXPECT_TRUE(SameDouble(r.val, c.expected))
        << c.name << ": got " << r.val << " expected " << c.expected;
  }
}

// Screen y grows downwards, so the mathematical angle is negated: (1, 1) lies at 45 degrees by
// atan2, becomes -45, and is expected as 315 after adding a full turn.
TEST_F(GeometryBuiltinsTest, PointDirectionInScreenDegrees) {
  RunCases({
      {"right: the negated zero angle", F_PointDirection, {0, 0, 1, 0}, -0.0},
      {"up (smaller y)", F_PointDirection, {0, 0, 0, -1}, 90.0},
      {"left", F_PointDirection, {0, 0, -1, 0}, 180.0},
      {"down", F_PointDirection, {0, 0, 0, 1}, 270.0},
      {"down right", F_PointDirection, {0, 0, 1, 1}, 315.0},
      {"up right", F_PointDirection, {0, 0, 1, -1}, 45.0},
      {"same point", F_PointDirection, {5, 5, 5, 5}, 0.0},
      {"single precision", F_PointDirection, {0, 0, 3, -1},
       static_cast<double>(-(std::atan2(-1.0f, 3.0f) * 180.0f / 3.14159265f))},
  });
}

// The y component is negated for the same downward axis, so 90 degrees gives -10. Length 1 at 60
// degrees stays at the float just below 0.5, which shows that the snap does not touch values far
// from an integer.
TEST_F(GeometryBuiltinsTest, LengthDirSnapsJustPastIntegers) {
  RunCases({
      {"x at 90 snaps to zero", F_LengthDirX, {10, 90}, -0.0},
      {"y at 90", F_LengthDirY, {10, 90}, -10.0},
      {"y at 270", F_LengthDirY, {10, 270}, 10.0},
      {"x at 0", F_LengthDirX, {10, 0}, 10.0},
      {"x at 180", F_LengthDirX, {10, 180}, -10.0},
      {"x at 60 unsnapped", F_LengthDirX, {1, 60}, 0.4999999701976776},
      {"y at 30 single precision", F_LengthDirY, {2, 30},
       static_cast<double>(-(2.0f * std::sin(30.0f * 3.14159265f / 180.0f)))},
  });
  // lengthdir_x(10, 90) is a tiny value before the snap; check it is a zero.
  EXPECT_EQ(Call(F_LengthDirX, {Real(10), Real(90)}).val, 0.0);
}

// The distance rows expect float results, while the plain dot product must keep double precision.
// The normalised forms divide by both lengths: 2 * 5 / (2 * 5) is 1, and a zero vector makes it 0
// / 0, hence NaN.
TEST_F(GeometryBuiltinsTest, DistancesAndDotProducts) {
  RunCases({
      {"distance 3-4-5", F_PointDistance, {0, 0, 3, 4}, 5.0},
      {"distance in single precision", F_PointDistance, {0, 0, 0.1, 0}, static_cast<double>(0.1f)},
      {"distance 3d", F_PointDistance3D, {0, 0, 0, 1, 2, 2}, 3.0},
      {"dot double precision", F_DotProduct, {0.1, 0.2, 0.3, 0.4}, 0.1 * 0.3 + 0.2 * 0.4},
      {"dot 3d", F_DotProduct3D, {1, 2, 3, 4, 5, 6}, 32.0},
      {"normalised perpendicular", F_DotProductNormalised, {1, 0, 0, 1}, 0.0},
      {"normalised parallel", F_DotProductNormalised, {2, 0, 5, 0}, 1.0},
      {"normalised opposite", F_DotProductNormalised, {0, 3, 0, -7}, -1.0},
      {"normalised zero vector", F_DotProductNormalised, {0, 0, 1, 0}, kNaN},
      {"normalised 3d parallel", F_DotProduct3DNormalised, {0, 0, 2, 0, 0, 9}, 1.0},
      {"normalised 3d zero vector", F_DotProduct3DNormalised, {0, 0, 0, 1, 1, 1}, kNaN},
  });
}

// The range is -180 up to but not including 180. For 10 and 350 the difference is -340; adding 540
// gives 200, the remainder by 360 is still 200, and taking off 180 leaves 20. A half turn either
// way reaches a multiple of 360, so its remainder is 0 and the result -180.
TEST_F(GeometryBuiltinsTest, AngleDifferenceWrapsIntoHalfOpenRange) {
  RunCases({
      {"across 0 forward", F_AngleDifference, {10, 350}, 20.0},
      {"across 0 back", F_AngleDifference, {350, 10}, -20.0},
      {"half turn", F_AngleDifference, {180, 0}, -180.0},
      {"half turn other way", F_AngleDifference, {0, 180}, -180.0},
      {"many turns", F_AngleDifference, {725, -10}, 15.0},
      {"fraction in single precision", F_AngleDifference, {0.1, 0},
       static_cast<double>(std::fmod(std::fmod(0.1f, 360.0f) + 540.0f, 360.0f) - 180.0f)},
  });
}

TEST_F(GeometryBuiltinsTest, AngleDifferenceNeedsTwoArguments) {
  // Registered with one argument; a one-argument call is refused, not read past.
  const std::string raised = RaisedBy([] { Call(F_AngleDifference, {Real(10)}); });
  EXPECT_TRUE(Contains(raised, "expects 2 arguments, got 1")) << raised;
}

}  // namespace
