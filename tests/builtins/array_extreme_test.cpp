// The array built-ins given offsets, lengths, indices and counts at the ends
// of the number range (huge, infinite, NaN, the integer limits): every range
// stays inside the array, nothing is read or written outside it, and no
// storage is asked for that the call cannot name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"

namespace array_test {
namespace {

constexpr double kExtremeInf = std::numeric_limits<double>::infinity();
const double kExtremeNaN = std::nan("");

struct ExtremeEditCase {
  const char* name;
  // After the array [0, 1, 2, 3, 4]; for array_copy the second number's
  // place takes the same array as the source.
  std::vector<double> args;
  const char* after;
};

TEST_F(ArrayBuiltinTest, EditsAtExtremeIndicesStayInsideTheArray) {
  const ExtremeEditCase cases[] = {
      {"array_delete", {1e300, -2}, "[0,1,2,3]"},
      {"array_delete", {-1e300, 2}, "[2,3,4]"},
      {"array_delete", {kExtremeInf, -kExtremeInf}, "[]"},
      {"array_delete", {-kExtremeInf, kExtremeInf}, "[]"},
      {"array_delete", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_delete", {2, 1e300}, "[0,1]"},
      {"array_delete", {2, -1e300}, "[3,4]"},
      {"array_delete", {9007199254740993.0, -1}, "[0,1,2,3,4]"},
      {"array_copy", {-1e300, 0, 3, 2}, "[3,4,2,3,4]"},
      {"array_copy", {-kExtremeInf, 0, 0, 2}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, kExtremeNaN, 2}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, 3, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, 3, 1e300}, "[3,4,2,3,4]"},
      {"array_copy", {0, 1e300, 0, 1e300}, "[0,1,2,3,4]"},
      {"array_copy", {0, -1e300, 0, kExtremeInf}, "[0,1,2,3,4]"},
      {"array_copy", {1, 0, 0, -kExtremeInf}, "[0,0,2,3,4]"},
      {"array_copy", {0, 0, 4, -1e300}, "[0,1,2,1,0]"},
      {"array_resize", {-1}, "[]"},
      {"array_resize", {INT_MIN}, "[]"},
      {"array_resize", {kExtremeNaN}, "[]"},
      {"array_resize", {-kExtremeInf}, "[]"},
      {"array_insert", {INT_MIN, 9}, "[9,0,1,2,3,4]"},
      {"array_insert", {-1e300, 9}, "[9,0,1,2,3,4]"},
      {"array_insert", {kExtremeNaN, 9}, "[9,0,1,2,3,4]"},
      {"array_shuffle_ext", {1e300, 1e300}, "[0,1,2,3,4]"},
      {"array_shuffle_ext", {-1e300, 0}, "[0,1,2,3,4]"},
      {"array_shuffle_ext", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_reverse_ext", {4, -1e300}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {-1e300, kExtremeInf}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {1e300, -kExtremeInf}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {1e300, -2}, "[0,1,2,3,4]"},
      {"array_reverse_ext", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
  };
  for (const ExtremeEditCase& c : cases) {
    RValue a = Nums({0, 1, 2, 3, 4});
    std::vector<RValue> args = {a};
    const bool copy = std::string(c.name) == "array_copy";
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (copy && i == 1) args.push_back(a);
      args.push_back(Real(c.args[i]));
      if (copy && i == 1) args.back() = Real(c.args[++i]);
    }
    std::string label = c.name;
    for (double d : c.args) label += " " + std::to_string(d);
    EXPECT_EQ(ErrorsOfCall(c.name, args), "") << label;
    EXPECT_EQ(Show(a), c.after) << label;
  }
}

TEST_F(ArrayBuiltinTest, SearchesAtExtremeOffsetsLookOnlyInsideTheArray) {
  struct Case {
    double offset, length;
    double found;  // array_get_index of 3 in [0, 1, 2, 3, 4]
  };
  const Case cases[] = {
      {1e300, 1e300, -1},
      {-1e300, 1e300, 3},
      {kExtremeInf, -kExtremeInf, 3},
      {-kExtremeInf, kExtremeInf, 3},
      {kExtremeNaN, kExtremeNaN, -1},
      {kExtremeNaN, 4, 3},
      {4, -1e300, 3},
      {2147483648.0, -2, -1},
      {2147483648.0, -3, 3},
      {-2147483649.0, 5, 3},
      {9007199254740992.0, -2, -1},
      {3, 0, -1},
      {3, -0.5, -1},
  };
  for (const Case& c : cases) {
    const RValue a = Nums({0, 1, 2, 3, 4});
    const RValue got = Call("array_get_index", {a, Real(3), Real(c.offset), Real(c.length)});
    EXPECT_EQ(got.val, c.found) << c.offset << ", " << c.length;
    const RValue has = Call("array_contains", {a, Real(3), Real(c.offset), Real(c.length)});
    EXPECT_EQ(has.val != 0, c.found >= 0) << c.offset << ", " << c.length;
  }
}

TEST_F(ArrayBuiltinTest, CreateAtExtremeSizesMakesAnEmptyArray) {
  const double sizes[] = {-1.0, -1e300, kExtremeNaN, -kExtremeInf, kExtremeInf, 1e300, 2147483648.0, INT_MIN};
  for (double size : sizes) {
    const RValue a = Call("array_create", {Real(size), Real(7)});
    EXPECT_EQ(Show(a), "[]") << size;
  }
}

}  // namespace
}  // namespace array_test
