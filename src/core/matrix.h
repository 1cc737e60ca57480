// The small 3-vector and 4x4 matrix library behind every transform.
//
// All arithmetic is 32-bit float. A Matrix is row-major (element 4·r + c is
// row r, column c) and uses row vectors: a point is the row (x, y, z, 1) times
// the matrix, so the translation sits in elements 12, 13, 14 and A × B applies
// A first, then B. View and projection builders are left-handed.
//
// The output of a matrix operation must not share storage with an input.
// Every builder writes all 16 elements.
#pragma once

struct Vec3 {
  float x;
  float y;
  float z;
};

struct Matrix {
  float m[16];
};

float Vec3_Dot(const Vec3& a, const Vec3& b);
// out = v / |v|. out may be v itself. A zero vector gives non-finite elements.
void Vec3_Normalise(const Vec3& v, Vec3* out);
// out = a × b. out may be a or b.
void Vec3_Cross(const Vec3& a, const Vec3& b, Vec3* out);

void Matrix_Multiply(Matrix* out, const Matrix& a, const Matrix& b);
// The same product as Matrix_Multiply, written out element by element.
void Matrix_Multiply2(Matrix* out, const Matrix& a, const Matrix& b);
void Matrix_Transpose(Matrix* out, const Matrix& m);

// Rotation about an axis by an angle in degrees. The axis is normalised in
// place first, so the caller's vector changes.
void Matrix_BuildRotationAxis(Matrix* out, Vec3* axis, float degrees);
// Rotations about one coordinate axis, in degrees. They turn the opposite way
// to Matrix_BuildRotationAxis with the same angle about the same axis.
void Matrix_BuildRotationZ(Matrix* out, float degrees);
void Matrix_BuildRotationY(Matrix* out, float degrees);
void Matrix_BuildRotationX(Matrix* out, float degrees);

// A rotation about x, y and z (radians) whose columns are then scaled by
// xs, ys and zs, moved to (x, y, z): the transform of matrix_build (which
// hands it negated angles) and of sequence origins.
void Matrix_BuildTransform(Matrix* out, float x, float y, float z, float xrot, float yrot, float zrot, float xs,
                           float ys, float zs);

// Left-handed view matrix. Eye equal to target, or up parallel to the view
// direction, gives non-finite elements.
void Matrix_BuildLookAt(Matrix* out, const Vec3& eye, const Vec3& target, const Vec3& up);
// Left-handed projections. A zero field of view / width / height / aspect or
// near equal to far gives the identity (exact comparisons: NaN counts as
// non-zero and unequal).
void Matrix_BuildPerspectiveFOV(Matrix* out, float fov, float aspect, float znear, float zfar);
void Matrix_BuildPerspective(Matrix* out, float width, float height, float znear, float zfar);
void Matrix_BuildOrtho(Matrix* out, float width, float height, float znear, float zfar);
