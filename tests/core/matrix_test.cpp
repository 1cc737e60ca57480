/*
 * Checks the vector and 4x4 matrix functions against values worked out by hand. Points are row
 * vectors, so element 4 * r + c is row r, column c, and an offset sits in elements 12 to 14. Small
 * helpers build simple matrices and push a point through them, so many checks look at where a
 * point lands instead of at raw elements. Builders that must write the whole matrix start from one
 * filled with NaN.
 */
#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Matrix Identity() {
  // The braces zero the matrix, so only the diagonal needs setting.
  Matrix m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

Matrix Translation(float x, float y, float z) {
  Matrix m = Identity();
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

Matrix Scale(float s) {
  Matrix m = Identity();
  m.m[0] = m.m[5] = m.m[10] = s;
  return m;
}

// The row vector (x, y, z, 1) times the matrix.
Vec3 Transform(const Vec3& p, const Matrix& m) {
  // The w column is left out and nothing is divided by w, so this suits rotations, offsets and
  // views but not perspective matrices.
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
          p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

void ExpectNear(const Vec3& v, const Vec3& expected) {
  // The cosine of 90 degrees in float is a few 1e-8 away from 0, which the tolerance absorbs. A
  // NaN fails the check.
  EXPECT_NEAR(v.x, expected.x, 1e-6f);
  EXPECT_NEAR(v.y, expected.y, 1e-6f);
  EXPECT_NEAR(v.z, expected.z, 1e-6f);
}

// A garbage-filled output shows a builder that does not write every element.
Matrix Poisoned() {
  Matrix m;
  // NaN equals nothing, not even itself, so an element left unwritten fails an equality check.
  for (float& e : m.m) e = std::numeric_limits<float>::quiet_NaN();
  return m;
}

void ExpectMatrixEq(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.m[i], b.m[i]) << "element " << i;
}

Matrix Sample(float base) {
  Matrix m;
  // Two elements would be equal only for i + j = 1.3 / 0.37, about 3.5, so they all differ and a
  // swapped pair shows. With base 1 they start 1, 0.07, -0.12.
  for (int i = 0; i < 16; ++i) m.m[i] = base + 0.37f * static_cast<float>(i * i) - 1.3f * static_cast<float>(i);
  return m;
}

TEST(MatrixTest, VectorOperations) {
  EXPECT_EQ(Vec3_Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
  Vec3 out;
  Vec3_Cross({1, 0, 0}, {0, 1, 0}, &out);
  ExpectNear(out, {0, 0, 1});
  Vec3_Cross({0, 1, 0}, {1, 0, 0}, &out);
  ExpectNear(out, {0, 0, -1});
  Vec3_Cross({2, 3, 4}, {5, 6, 7}, &out);
  ExpectNear(out, {3 * 7 - 6 * 4, 5 * 4 - 2 * 7, 6 * 2 - 3 * 5});
  Vec3 v{3, 0, 4};
  // Source and destination are the same vector, so normalising in place has to work: length 5
  // gives 3/5, 0, 4/5.
  Vec3_Normalise(v, &v);
  ExpectNear(v, {0.6f, 0, 0.8f});
  // A zero vector has no direction and yields a NaN or infinity, not zeros; callers have to test
  // for it themselves.
  Vec3_Normalise({0, 0, 0}, &out);
  EXPECT_FALSE(std::isfinite(out.x));
}

TEST(MatrixTest, BothProductsAgreeAndIdentityIsNeutral) {
  const Matrix a = Sample(1.0f), b = Sample(-2.5f);
  Matrix p1, p2;
  Matrix_Multiply(&p1, a, b);
  Matrix_Multiply2(&p2, a, b);
  // Exact equality: both products must round alike, while the plain sum below may differ in the
  // last bits.
  ExpectMatrixEq(p1, p2);
  // Row r of a times column c of b.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * r + k] * b.m[4 * k + c];
      EXPECT_FLOAT_EQ(p1.m[4 * r + c], sum);
    }
  }
  Matrix_Multiply(&p1, a, Identity());
  ExpectMatrixEq(p1, a);
  Matrix_Multiply2(&p2, Identity(), a);
  ExpectMatrixEq(p2, a);
}

TEST(MatrixTest, ProductAppliesLeftOperandFirst) {
  Matrix ts;
  // Offset first, then scale: (1 + 5) * 2 = 12. With the operands swapped it is 1 * 2 + 5 = 7.
  Matrix_Multiply(&ts, Translation(5, 0, 0), Scale(2));
  ExpectNear(Transform({1, 0, 0}, ts), {12, 0, 0});
  Matrix_Multiply2(&ts, Scale(2), Translation(5, 0, 0));
  ExpectNear(Transform({1, 0, 0}, ts), {7, 0, 0});
}

TEST(MatrixTest, Transpose) {
  const Matrix a = Sample(0.5f);
  Matrix t;
  Matrix_Transpose(&t, a);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[4 * r + c], a.m[4 * c + r]);
}

TEST(MatrixTest, SingleAxisRotationsTurnOppositeToAxisRotation) {
  struct Case {
    void (*build)(Matrix*, float);
    Vec3 axis;
    Vec3 point;
    Vec3 expected;  // the point through the single-axis rotation by 90
  };
  const Case cases[] = {
      {Matrix_BuildRotationZ, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
      {Matrix_BuildRotationY, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {Matrix_BuildRotationX, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    Matrix single = Poisoned(), about_axis = Poisoned();
    c.build(&single, 90.0f);
    ExpectNear(Transform(c.point, single), c.expected);
    // The builder takes the axis by pointer and normalises it in place, so it gets a copy of the
    // const table entry.
    Vec3 axis = c.axis;
    Matrix_BuildRotationAxis(&about_axis, &axis, 90.0f);
    // The points are perpendicular to their axes, so a quarter turn the other way lands on the
    // negated point.
    ExpectNear(Transform(c.point, about_axis), {-c.expected.x, -c.expected.y, -c.expected.z});
    // Every element is written; the last row and column are the identity's.
    for (int i = 0; i < 16; ++i) {
      EXPECT_FALSE(std::isnan(single.m[i])) << i;
      EXPECT_FALSE(std::isnan(about_axis.m[i])) << i;
    }
    EXPECT_EQ(single.m[15], 1.0f);
    EXPECT_EQ(about_axis.m[15], 1.0f);
    EXPECT_EQ(about_axis.m[12], 0.0f);
  }
}

TEST(MatrixTest, RotationZElementsFollowTheTable) {
  Matrix m = Poisoned();
  Matrix_BuildRotationZ(&m, 30.0f);
  // The exact comparisons below need the builder to round the conversion to radians as this does;
  // 30 degrees gives about 0.5236.
  const float a = 30.0f * 0.017453292f;
  EXPECT_EQ(m.m[0], std::cos(a));
  EXPECT_EQ(m.m[1], -std::sin(a));
  EXPECT_EQ(m.m[4], std::sin(a));
  EXPECT_EQ(m.m[5], std::cos(a));
  EXPECT_EQ(m.m[10], 1.0f);
  EXPECT_EQ(m.m[2], 0.0f);
}

TEST(MatrixTest, RotationAxisNormalisesTheCallersAxis) {
  Vec3 axis{0, 0, 2};
  Matrix m;
  // The axis is written back at unit length, from (0, 0, 2) to (0, 0, 1), so its length does not
  // affect the rotation.
  Matrix_BuildRotationAxis(&m, &axis, 90.0f);
  EXPECT_EQ(axis.x, 0.0f);
  EXPECT_EQ(axis.y, 0.0f);
  EXPECT_EQ(axis.z, 1.0f);
  ExpectNear(Transform({1, 0, 0}, m), {0, 1, 0});
  // A general axis: a rotation keeps points on the axis fixed.
  Vec3 diagonal{1, 1, 1};
  Matrix_BuildRotationAxis(&m, &diagonal, 77.0f);
  ExpectNear(Transform({2, 2, 2}, m), {2, 2, 2});
}

TEST(MatrixTest, LookAtDownTheZAxis) {
  Matrix m = Poisoned();
  Matrix_BuildLookAt(&m, {0, 0, -10}, {0, 0, 0}, {0, 1, 0});
  // The eye looks along +z with y up, so the view axes are the world axes and only the offset of
  // 10 remains.
  Matrix expected = Identity();
  expected.m[14] = 10.0f;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], expected.m[i]) << i;
  // The target lies straight ahead at distance 10.
  ExpectNear(Transform({0, 0, 0}, m), {0, 0, 10});
}

TEST(MatrixTest, LookAtFromTheSide) {
  Matrix m;
  Matrix_BuildLookAt(&m, {10, 0, 0}, {0, 0, 0}, {0, 1, 0});
  ExpectNear(Transform({0, 0, 0}, m), {0, 0, 10});
  // Seen from the eye the point is (0, 5, 0): no depth, 5 up.
  ExpectNear(Transform({10, 5, 0}, m), {0, 5, 0});
  Matrix degenerate;
  // Eye and target coincide, so there is no view direction. One non-finite term is enough to make
  // the sum non-finite.
  Matrix_BuildLookAt(&degenerate, {1, 2, 3}, {1, 2, 3}, {0, 1, 0});
  EXPECT_FALSE(std::isfinite(degenerate.m[0] + degenerate.m[10]));
}

TEST(MatrixTest, ProjectionsDegenerateToIdentity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int kind;  // 0 FOV, 1 perspective, 2 ortho
    // For kind 0, a and b are the field of view and the aspect; for the others, width and height.
    float a, b, n, f;
    bool identity;
  };
  const Case cases[] = {
      {"fov 0", 0, 0.0f, 1.0f, 1.0f, 100.0f, true},
      {"aspect 0", 0, 1.0f, 0.0f, 1.0f, 100.0f, true},
      {"fov near = far", 0, 1.0f, 1.0f, 5.0f, 5.0f, true},
      {"fov NaN is non-zero", 0, nan, 1.0f, 1.0f, 100.0f, false},
      {"width 0", 1, 0.0f, 480.0f, 1.0f, 100.0f, true},
      {"height 0", 1, 640.0f, 0.0f, 1.0f, 100.0f, true},
      {"perspective near = far", 1, 640.0f, 480.0f, 2.0f, 2.0f, true},
      {"ortho width 0", 2, 0.0f, 480.0f, 0.0f, 1.0f, true},
      {"ortho height 0", 2, 640.0f, 0.0f, 0.0f, 1.0f, true},
      {"ortho near = far", 2, 640.0f, 480.0f, 1.0f, 1.0f, true},
      {"ortho NaN near is unequal", 2, 640.0f, 480.0f, nan, nan, false},
  };
  for (const auto& c : cases) {
    Matrix m = Poisoned();
    if (c.kind == 0) Matrix_BuildPerspectiveFOV(&m, c.a, c.b, c.n, c.f);
    if (c.kind == 1) Matrix_BuildPerspective(&m, c.a, c.b, c.n, c.f);
    if (c.kind == 2) Matrix_BuildOrtho(&m, c.a, c.b, c.n, c.f);
    if (c.identity) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], Identity().m[i]) << c.what << " element " << i;
    } else {
      bool differs = false;
      // A NaN element compares unequal and so counts as a difference.
      for (int i = 0; i < 16; ++i) differs |= !(m.m[i] == Identity().m[i]);
      EXPECT_TRUE(differs) << c.what;
    }
  }
}

TEST(MatrixTest, OrthoElements) {
  Matrix m = Poisoned();
  Matrix_BuildOrtho(&m, 640, 480, 0, 1);
  Matrix expected{};
  expected.m[0] = 2.0f / 640.0f;
  expected.m[5] = 2.0f / 480.0f;
  expected.m[10] = 1.0f;
  expected.m[15] = 1.0f;
  // Negative zero equals zero here, so the sign of element 14 needs its own check.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected.m[i]) << i;
  EXPECT_TRUE(std::signbit(m.m[14]));  // 0 / (0 - 1) is a negative zero
}

TEST(MatrixTest, PerspectiveElements) {
  Matrix m = Poisoned();
  const float n = 1.0f, f = 101.0f;
  Matrix_BuildPerspectiveFOV(&m, 1.5707964f, 2.0f, n, f);
  // The field of view is in radians, unlike the degrees of the rotations. Half of it is 45
  // degrees, so ys is about 1.
  const float ys = 1.0f / std::tan(1.5707964f * 0.5f);
  Matrix expected{};
  expected.m[0] = ys / 2.0f;
  expected.m[5] = ys;
  expected.m[10] = f / (f - n);
  expected.m[11] = 1.0f;
  expected.m[14] = -n * f / (f - n);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected.m[i]) << i;

  Matrix p = Poisoned();
  Matrix_BuildPerspective(&p, 4.0f, 2.0f, n, f);
  // Width and height are those of the view at the near plane: 2 * 1 / 4 = 0.5 and 2 * 1 / 2 = 1.
  // The depth elements stay as above.
  expected.m[0] = 2.0f * n / 4.0f;
  expected.m[5] = 2.0f * n / 2.0f;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.m[i], expected.m[i]) << i;
  // Depth: the near plane maps to 0 and the far plane to w.
  EXPECT_FLOAT_EQ(n * p.m[10] + p.m[14], 0.0f);
  // Element 11 copies z into w, so w is f here: 101 * 1.01 - 1.01 = 101.
  EXPECT_FLOAT_EQ(f * p.m[10] + p.m[14], f);
}

}  // namespace
