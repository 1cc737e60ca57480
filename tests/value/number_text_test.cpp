// The script-visible number text: shortest round-trip digits and their
// layout, checked against a table of layouts and against python3's repr over
// a million doubles.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "value/number_text.h"

namespace {

std::string Text(double d) {
  char out[kNumberTextSize];
  Number_ToJSText(d, out, sizeof(out));
  return out;
}

double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

struct LayoutCase {
  double value;
  const char* text;
};

// One row per layout rule and boundary: e <= -6 / -6 < e <= 0 / 0 < e <= n
// / n < e <= n + 20 / e > n + 20 (e the exponent of 0.d1..dn x 10^e).
const LayoutCase kLayoutCases[] = {
    {123.456, "123.456"},
    {100.0, "100"},
    {-2.5, "-2.5"},
    {0.5, "0.5"},
    {0.000001, "0.000001"},        // e = -5: still fixed
    {0.0000012345, "0.0000012345"},
    {0.0000001, "1e-7"},           // e = -6: exponent form
    {1.2345e-7, "1.2345e-7"},
    {-1.2345e-7, "-1.2345e-7"},
    {1e21, "1e+21"},               // n = 1, e = 22 > 21
    {1.5e21, "1500000000000000000000"},  // n = 2, e = 22 <= 22
    {1e20, "100000000000000000000"},
    {1.2345678901234568e36, "1234567890123456800000000000000000000"},  // e = n + 20
    {1.2345678901234568e37, "1.2345678901234568e+37"},                 // e = n + 21
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {9007199254740993.0, "9007199254740992"},
    {0.1 + 0.2, "0.30000000000000004"},
    {0.0, "0"},
    {-0.0, "0"},
    {std::numeric_limits<double>::infinity(), "Infinity"},
    {-std::numeric_limits<double>::infinity(), "-Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
};

TEST(NumberTextTest, LayoutTable) {
  for (const LayoutCase& c : kLayoutCases) {
    EXPECT_EQ(Text(c.value), c.text) << "value " << c.value;
  }
}

TEST(NumberTextTest, ShortestDigitsOfSmallValues) {
  ShortestDigits digits;
  ASSERT_TRUE(Number_ShortestDigits(-0.00125, &digits));
  EXPECT_STREQ(digits.digits, "125");
  EXPECT_EQ(digits.count, 3);
  EXPECT_EQ(digits.exponent, -2);
  EXPECT_TRUE(digits.negative);
  EXPECT_FALSE(Number_ShortestDigits(0.0, &digits));
  EXPECT_FALSE(Number_ShortestDigits(std::nan(""), &digits));
}

TEST(NumberTextTest, ShortBufferIsCutAndTerminated) {
  char out[4];
  std::memset(out, 'x', sizeof(out));
  Number_ToJSText(123.456, out, sizeof(out));
  EXPECT_STREQ(out, "123");
}

// ---- Agreement with python3's repr -----------------------------------------
//
// python3 prints, for each double, its bit pattern as 16 hex digits and its
// repr. Mapping repr -> (sign, digits d1..dn, exponent e of 0.d1..dn x 10^e):
//   - "nan", "inf", "-inf" stand for NaN, +inf and -inf; "0.0" and "-0.0" for
//     the zeros (the engine writes "NaN", "Infinity", "-Infinity", "0");
//   - otherwise a leading "-" is the sign; the rest is a mantissa "I[.F]"
//     with an optional exponent "e(+|-)X". The digits are I followed by F,
//     the decimal point stands after |I| of them, so e = |I| + X; every
//     leading zero removed from the digits lowers e by one, and trailing
//     zeros are removed (python writes 100.0 as "100.0": digits 1, e = 3).
// repr gives the shortest digits that read back to the double (ties go to the
// digits nearest the value), which is what the engine's digit generator must
// give. The engine's layout differs from repr's (repr switches to exponent
// form for e < -3 or e > 16); the expected text is built from python's
// digits and exponent by the engine's rules, written here independently.

struct Decomposed {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

bool DecomposeRepr(const std::string& repr, Decomposed* out) {
  std::string s = repr;
  out->negative = !s.empty() && s[0] == '-';
  if (out->negative) s.erase(0, 1);
  int x = 0;
  const size_t e = s.find('e');
  if (e != std::string::npos) {
    x = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  const size_t dot = s.find('.');
  std::string integer = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string digits = integer + fraction;
  int exponent = static_cast<int>(integer.size()) + x;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  exponent -= static_cast<int>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return false;  // a zero
  out->digits = digits;
  out->exponent = exponent;
  return true;
}

std::string ExpectedLayout(const Decomposed& d) {
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  std::string text = d.negative ? "-" : "";
  if (e <= -6 || e > n + 20) {
    text += d.digits.substr(0, 1);
    if (n > 1) text += "." + d.digits.substr(1);
    text += (e - 1 >= 0) ? "e+" : "e-";
    text += std::to_string(std::abs(e - 1));
  } else if (e <= 0) {
    text += "0." + std::string(static_cast<size_t>(-e), '0') + d.digits;
  } else if (e >= n) {
    text += d.digits + std::string(static_cast<size_t>(e - n), '0');
  } else {
    text += d.digits.substr(0, static_cast<size_t>(e)) + "." + d.digits.substr(static_cast<size_t>(e));
  }
  return text;
}

// Half random bit patterns (every exponent, subnormals, NaNs, infinities),
// the rest values of everyday size, integers and short decimals.
constexpr const char kGenerator[] = R"PY(
import random, struct, sys
random.seed(20240607)
out = sys.stdout
lines = []
for i in range(1000000):
    r = i % 8
    if r < 4:
        bits = random.getrandbits(64)
        f = struct.unpack('<d', struct.pack('<Q', bits))[0]
    else:
        if r < 6:
            f = random.uniform(0.0, 1.0) * 10.0 ** random.randint(-30, 40)
        elif r == 6:
            f = float(random.randint(-2**62, 2**62))
        else:
            f = round(random.uniform(-1000.0, 1000.0), random.randint(0, 7))
        if random.getrandbits(1):
            f = -f
        bits = struct.unpack('<Q', struct.pack('<d', f))[0]
    lines.append('%016x %r\n' % (bits, f))
    if len(lines) == 10000:
        out.write(''.join(lines))
        lines = []
out.write(''.join(lines))
)PY";

TEST(NumberTextTest, AgreesWithPythonReprOverAMillionDoubles) {
  if (std::system("python3 -c \"\" >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "python3 is not available";
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/number_text_generator.py";
  FILE* script = std::fopen(path.c_str(), "w");
  ASSERT_NE(script, nullptr);
  std::fputs(kGenerator, script);
  std::fclose(script);
  FILE* pipe = popen(("python3 " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);

  char line[128];
  int64_t compared = 0;
  int64_t exponentForms = 0;
  int64_t fixedForms = 0;
  int failures = 0;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    char* space = std::strchr(line, ' ');
    if (space == nullptr) continue;
    *space = '\0';
    std::string repr = space + 1;
    while (!repr.empty() && (repr.back() == '\n' || repr.back() == '\r')) repr.pop_back();
    const double d = FromBits(std::strtoull(line, nullptr, 16));
    std::string expected;
    if (repr == "nan") {
      expected = "NaN";
    } else if (repr == "inf") {
      expected = "Infinity";
    } else if (repr == "-inf") {
      expected = "-Infinity";
    } else {
      Decomposed parts;
      if (!DecomposeRepr(repr, &parts)) {
        expected = "0";
      } else {
        ShortestDigits digits;
        ASSERT_TRUE(Number_ShortestDigits(d, &digits)) << repr;
        if (parts.digits != digits.digits || parts.exponent != digits.exponent ||
            parts.negative != digits.negative) {
          if (++failures <= 10) {
            ADD_FAILURE() << "digits of " << repr << ": python " << parts.digits << " e" << parts.exponent
                          << ", engine " << digits.digits << " e" << digits.exponent;
          }
        }
        expected = ExpectedLayout(parts);
        const int n = static_cast<int>(parts.digits.size());
        ((parts.exponent <= -6 || parts.exponent > n + 20) ? exponentForms : fixedForms) += 1;
      }
    }
    const std::string text = Text(d);
    if (text != expected && ++failures <= 10) {
      ADD_FAILURE() << "text of " << repr << ": expected " << expected << ", engine " << text;
    }
    if (!std::isnan(d) && std::strtod(text.c_str(), nullptr) != d && !(d == 0.0) && ++failures <= 10) {
      ADD_FAILURE() << "text " << text << " does not read back as " << repr;
    }
    ++compared;
  }
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(compared, 1000000);
  EXPECT_EQ(failures, 0);
  // Both layouts were exercised in quantity.
  EXPECT_GT(exponentForms, 100000);
  EXPECT_GT(fixedForms, 100000);
}

}  // namespace
