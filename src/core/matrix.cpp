/*
 * Builds and combines 4x4 float transforms and the few vector operations they need. The builders
 * write straight into the caller's matrix and keep no state between calls, so the results can be
 * chained through the two multiply functions. Shared helpers hold the common parts: one fills
 * plane rotations for the three coordinate axes, another fills both perspective forms. Angle units
 * differ: the rotation builders take degrees and convert them, while the transform and
 * field-of-view builders pass their angles to the trig functions as radians.
 */
#include "core/matrix.h"

#include <cmath>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

void SetIdentity(Matrix* out) {
  // The diagonal elements 0, 5, 10 and 15 are exactly the multiples of 5.
  for (int i = 0; i < 16; ++i) out->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void SetZero(Matrix* out) {
  for (float& e : out->m) e = 0.0f;
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

float Vec3_Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void Vec3_Normalise(const Vec3& v, Vec3* out) {
  // The scale is computed before anything is stored, which is what lets out alias v.
  const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  *out = {v.x * inv, v.y * inv, v.z * inv};
}

void Vec3_Cross(const Vec3& a, const Vec3& b, Vec3* out) {
  *out = {a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, b.y * a.x - a.y * b.x};
}

void Matrix_Multiply(Matrix* out, const Matrix& a, const Matrix& b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * r + k] * b.m[4 * k + c];
      // Stored while later columns still read row r of a and later rows still read b, so an out
      // that shares storage with an input would corrupt the remaining sums.
      out->m[4 * r + c] = sum;
    }
  }
}

void Matrix_Multiply2(Matrix* out, const Matrix& a, const Matrix& b) {
  // One row of a at a time, summed in the same order as Matrix_Multiply so
  // both give bit-identical products.
  for (int r = 0; r < 4; ++r) {
    const float a0 = a.m[4 * r + 0], a1 = a.m[4 * r + 1], a2 = a.m[4 * r + 2], a3 = a.m[4 * r + 3];
    // The leading 0.0f matters for signed zeros: if all four products are -0, the sum is +0, as in
    // Matrix_Multiply, instead of -0.
    out->m[4 * r + 0] = 0.0f + a0 * b.m[0] + a1 * b.m[4] + a2 * b.m[8] + a3 * b.m[12];
    out->m[4 * r + 1] = 0.0f + a0 * b.m[1] + a1 * b.m[5] + a2 * b.m[9] + a3 * b.m[13];
    out->m[4 * r + 2] = 0.0f + a0 * b.m[2] + a1 * b.m[6] + a2 * b.m[10] + a3 * b.m[14];
    out->m[4 * r + 3] = 0.0f + a0 * b.m[3] + a1 * b.m[7] + a2 * b.m[11] + a3 * b.m[15];
  }
}

void Matrix_Transpose(Matrix* out, const Matrix& m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out->m[4 * r + c] = m.m[4 * c + r];
  }
}

void Matrix_BuildRotationAxis(Matrix* out, Vec3* axis, float degrees) {
  // The formula below is a pure rotation only for a unit axis; any other length would also scale
  // and skew.
  Vec3_Normalise(*axis, axis);
  const float angle = degrees * kDegreesToRadians;
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  const float t = 1.0f - c;
  const float x = axis->x, y = axis->y, z = axis->z;
  float* m = out->m;
  // With axis (0, 0, 1) and 90 degrees, s = 1, c = 0 and t = 1, so row 0 becomes (0, 1, 0): the
  // point (1, 0, 0) turns to (0, 1, 0).
  m[0] = t * x * x + c;
  m[1] = t * x * y + z * s;
  m[2] = t * x * z - y * s;
  m[3] = 0.0f;
  m[4] = t * x * y - z * s;
  m[5] = t * y * y + c;
  m[6] = t * y * z + x * s;
  m[7] = 0.0f;
  m[8] = t * x * z + y * s;
  m[9] = t * y * z - x * s;
  m[10] = t * z * z + c;
  m[11] = 0.0f;
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = 0.0f;
  m[15] = 1.0f;
}

namespace {

// A rotation in the plane of axes a and b: identity but for rows and
// columns a and b, {cos, -sin} in row a and {sin, cos} in row b.
void SetPlaneRotation(Matrix* out, float degrees, int a, int b) {
  const float angle = degrees * kDegreesToRadians;
  const float s = std::sin(angle), c = std::cos(angle);
  SetIdentity(out);
  out->m[a * 4 + a] = c;
  out->m[a * 4 + b] = -s;
  out->m[b * 4 + a] = s;
  out->m[b * 4 + b] = c;
}

}  // namespace

void Matrix_BuildRotationZ(Matrix* out, float degrees) { SetPlaneRotation(out, degrees, 0, 1); }

// The axes are passed as 2, 0 and not 0, 2 to keep the cyclic order x, y, z, x; swapping them
// would flip the sign of the sines and reverse the turn.
void Matrix_BuildRotationY(Matrix* out, float degrees) { SetPlaneRotation(out, degrees, 2, 0); }

void Matrix_BuildRotationX(Matrix* out, float degrees) { SetPlaneRotation(out, degrees, 1, 2); }

void Matrix_BuildTransform(Matrix* out, float x, float y, float z, float xrot, float yrot, float zrot, float xs,
                           float ys, float zs) {
  const float sa = std::sin(xrot), ca = std::cos(xrot), sb = std::sin(yrot), cb = std::cos(yrot),
              sc = std::sin(zrot), cc = std::cos(zrot);
  float* m = out->m;
  // The rotation part is the product Y × X × Z, so a point turns about y first, then x, then z,
  // each in the direction of Matrix_BuildRotationAxis. Scaling the columns acts on the rotated
  // coordinates, and the translation in row 3 stays unscaled.
  m[0] = (cc * cb - sa * sc * sb) * xs;
  m[1] = (sc * cb + sa * cc * sb) * ys;
  m[2] = -sb * ca * zs;
  m[3] = 0;
  m[4] = -sc * ca * xs;
  m[5] = cc * ca * ys;
  m[6] = sa * zs;
  m[7] = 0;
  m[8] = (sa * sc * cb + cc * sb) * xs;
  m[9] = (sc * sb - sa * cc * cb) * ys;
  m[10] = cb * ca * zs;
  m[11] = 0;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  m[15] = 1;
}

void Matrix_BuildLookAt(Matrix* out, const Vec3& eye, const Vec3& target, const Vec3& up) {
  Vec3 z, u, x, y;
  Vec3_Normalise(Sub(target, eye), &z);
  Vec3_Normalise(up, &u);
  Vec3_Cross(u, z, &x);
  // The cross product of two unit vectors is shorter than 1 unless they are perpendicular, so x
  // needs normalising when up is tilted towards the view direction.
  Vec3_Normalise(x, &x);
  Vec3_Cross(z, x, &y);
  Vec3_Normalise(y, &y);
  float* m = out->m;
  // The camera axes go into the columns, so multiplying a point takes its dot product with each
  // axis.
  m[0] = x.x, m[1] = y.x, m[2] = z.x, m[3] = 0.0f;
  m[4] = x.y, m[5] = y.y, m[6] = z.y, m[7] = 0.0f;
  m[8] = x.z, m[9] = y.z, m[10] = z.z, m[11] = 0.0f;
  // Moves the eye to the origin. With eye (0, 0, -5), target (0, 0, 0) and up (0, 1, 0), element
  // 14 is 5, so the target lands 5 units ahead.
  m[12] = -Vec3_Dot(x, eye);
  m[13] = -Vec3_Dot(y, eye);
  m[14] = -Vec3_Dot(z, eye);
  m[15] = 1.0f;
}

namespace {

// The left-handed perspective projection with the given x and y scales.
void SetPerspective(Matrix* out, float xs, float ys, float znear, float zfar) {
  SetZero(out);
  out->m[0] = xs;
  out->m[5] = ys;
  // Together with element 14 this maps depth to 0 at znear and 1 at zfar after the divide by w.
  // For 1 and 101 the elements are 1.01 and -1.01: z = 101 gives 101, divided by w = 101 is 1.
  out->m[10] = zfar / (zfar - znear);
  // Copies view-space z into w; element 15 stays 0 from SetZero, so w is z alone.
  out->m[11] = 1.0f;
  out->m[14] = -znear * zfar / (zfar - znear);
}

}  // namespace

void Matrix_BuildPerspectiveFOV(Matrix* out, float fov, float aspect, float znear, float zfar) {
  if (fov == 0.0f || aspect == 0.0f || znear == zfar) {
    SetIdentity(out);
    return;
  }
  // fov is the full vertical angle. For a right angle and aspect 2, ys is 1 and xs is 0.5.
  const float ys = 1.0f / std::tan(fov * 0.5f);
  SetPerspective(out, ys / aspect, ys, znear, zfar);
}

void Matrix_BuildPerspective(Matrix* out, float width, float height, float znear, float zfar) {
  if (width == 0.0f || height == 0.0f || znear == zfar) {
    SetIdentity(out);
    return;
  }
  // width and height are measured on the near plane: x = width / 2 at z = znear gives x = w, the
  // edge of the view.
  SetPerspective(out, 2.0f * znear / width, 2.0f * znear / height, znear, zfar);
}

void Matrix_BuildOrtho(Matrix* out, float width, float height, float znear, float zfar) {
  if (width == 0.0f || height == 0.0f || znear == zfar) {
    SetIdentity(out);
    return;
  }
  SetZero(out);
  out->m[0] = 2.0f / width;
  out->m[5] = 2.0f / height;
  // Depth becomes (z - znear) / (zfar - znear), linear from 0 to 1, and w stays 1, so there is no
  // perspective divide.
  out->m[10] = 1.0f / (zfar - znear);
  out->m[14] = znear / (znear - zfar);
  out->m[15] = 1.0f;
}
