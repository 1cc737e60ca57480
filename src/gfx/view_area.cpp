/*
 * Keeps the current view rectangle and the culling data derived from it and from the device's
 * matrices. Setting a view area, from a rectangle or from matrices, updates GR_ViewArea and
 * GR_CullRect at once and marks the local cull rectangle stale; the rectangle form also sends its
 * matrices to the device. The local rectangle, the frustum planes and the sphere-cull planes are
 * rebuilt only when asked for, guarded by stale flags and the transform serial, so a change of
 * matrix has to reach one of those guards. The pixel read-back uses none of this state.
 */
#include "gfx/view_area.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "gfx/graphics.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "gfx/view_world.h"

ViewAreaRect GR_ViewArea;
CullRect GR_CullRect;
LocalCullRect GR_LocalCullRect;

namespace {

Frustum s_frustum;
// Starts true so that the first request builds the planes instead of returning the empty ones.
bool s_transform_changed = true;

// The 2-D cameras of the last two view areas set: drawing into a surface
// and back switches between two rectangles again and again, and the
// matrices of a rectangle never change.
struct ViewAreaMemo {
  ViewAreaRect rect;
  Matrix view{}, projection{};
  // Keeps an unused entry from matching an all-zero rectangle.
  bool filled = false;
};
ViewAreaMemo s_memo[2];
// The entry to overwrite next; it alternates between 0 and 1 whichever entry was used last.
int32_t s_memo_next = 0;

// Compares bytes, so 0 and -0 count as different, which only costs a recomputation, while a NaN
// with the same bits matches itself.
bool SameRect(const ViewAreaRect& a, const ViewAreaRect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Decodes a 16-bit float: one sign bit, five exponent bits, ten mantissa bits. 0x3C00 has exponent
// 15 and mantissa 0, giving 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0) {
    // Exponent 0 has no implied leading bit, so the mantissa counts in steps of 2^-24, and zero
    // falls out of the same formula.
    v = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa != 0 ? NAN : INFINITY;
  } else {
    // Or-ing in 1024 restores the implied leading bit; the 25 is the exponent bias of 15 plus the
    // ten mantissa bits.
    v = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  }
  return sign != 0 ? -v : v;
}

float Distance(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const float sq = dx * dx + dy * dy + dz * dz;
  return sq > 0 ? std::sqrt(sq) : 0.0f;
}

}  // namespace

// Inverts in place by cofactors: inv collects the transposed cofactor matrix, which is then
// divided by the determinant. When the determinant is 0 the result is false and the matrix keeps
// its old values.
bool Matrix_Invert(Matrix* mat) {
  const float* m = mat->m;
  // A separate array is needed because m points into the matrix being replaced, and each entry
  // reads many of the old values.
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands along the first row, reusing the four cofactors already computed.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0) return false;
  const float r = 1.0f / det;
  for (int i = 0; i < 16; ++i) mat->m[i] = inv[i] * r;
  return true;
}

// Multiplies the row vector (x, y, z, 1) by the matrix, with the translation in m[12] to m[14].
// There is no division by w, so the result is a true point only for matrices that leave w at 1.
void Matrix_TransformPoint(const Matrix& m, Vec3* out, const Vec3* p) {
  if (p == nullptr) {
    *out = Vec3{0, 0, 0};
    return;
  }
  // Copied first so that out and p may be the same point.
  const Vec3 v = *p;
  out->x = v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8] + m.m[12];
  out->y = v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9] + m.m[13];
  out->z = v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10] + m.m[14];
}

// Looks along +z at the rectangle's centre from z = -16000. With the near and far distances of 1
// and 32000, world depths from -15999 to 16000 are in view. The rotation is put into the up
// vector, which is (0, 1, 0) at angle 0, and the negative height turns the vertical axis over.
void GR_Build2DViewMatrices(float x, float y, float w, float h, float angle, Matrix* view, Matrix* projection) {
  const float r = -angle * 0.017453292f;
  const float cx = x + w * 0.5f, cy = y + h * 0.5f;
  Matrix_BuildLookAt(view, Vec3{cx, cy, -16000.0f}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(r), std::cos(r), 0.0f});
  Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
}

// Stores the upright box that encloses the rectangle turned about its centre. For x = y = 0, w =
// 200, h = 100 and 90 degrees, W is 100 and H is 200, so the box runs from (50, -50) to (150,
// 150).
void GR_SetCullRect(float x, float y, float w, float h, float a) {
  GR_LocalCullRect.stale = true;  // derived from the rectangle set here
  // Below a thousandth of a degree the rectangle counts as unrotated, and the box gets a margin of
  // 0.999 on each side; the rotated branch adds none.
  if (std::fabs(a) < 0.001f) {
    GR_CullRect = CullRect{x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
    return;
  }
  const float r = a * 0.017453292f;
  // The absolute values make one formula serve all four quadrants.
  const float s = std::fabs(std::sin(r)), c = std::fabs(std::cos(r));
  const float W = c * w + s * h, H = s * w + c * h;
  GR_CullRect = CullRect{x + (w - W) * 0.5f, y + (h - H) * 0.5f, x + (w + W) * 0.5f, y + (h + H) * 0.5f};
}

void GR_D3D_SetViewArea(float x, float y, float w, float h, float a) {
  GR_ViewArea = ViewAreaRect{x, y, w, h, a};
  GR_SetCullRect(x, y, w, h, a);
  const ViewAreaMemo* memo = nullptr;
  for (const ViewAreaMemo& m : s_memo)
    if (m.filled && SameRect(m.rect, GR_ViewArea)) memo = &m;
  if (memo == nullptr) {
    ViewAreaMemo& m = s_memo[s_memo_next];
    s_memo_next ^= 1;
    m.rect = GR_ViewArea;
    GR_Build2DViewMatrices(x, y, w, h, a, &m.view, &m.projection);
    m.filled = true;
    memo = &m;
  }
  // Without a device the rectangles and the remembered matrices are still up to date; only the
  // sending is skipped.
  if (!Graphics::HasDevice()) return;
  // Vertices still in the batch were meant for the old matrices, so they are drawn before the new
  // ones are set.
  Graphics::Flush();
  s_transform_changed = true;
  view_area_internal::InvalidateSphereCull();
  // Both at once: the products are formed once, not once per matrix.
  Graphics::SetMatrices(nullptr, memo->view.m, memo->projection.m);
}

void GR_D3D_SetViewAreaFromMatrices(const Matrix& V, const Matrix& P, const Matrix* Vi, const Matrix* VPi) {
  // A nonzero m[11] makes w depend on depth, as in a perspective projection, which no single
  // rectangle describes. The whole running room is used instead, or a 1 by 1 area when it has no
  // views.
  if (P.m[11] != 0) {
    const ViewRoom room = View_RunningRoom();
    const float w = room.views != nullptr ? static_cast<float>(room.width) : 1.0f;
    const float h = room.views != nullptr ? static_cast<float>(room.height) : 1.0f;
    GR_ViewArea = ViewAreaRect{0, 0, w, h, 0};
    GR_SetCullRect(0, 0, w, h, 0);
    return;
  }
  Matrix inv_view, inv_vp;
  if (Vi != nullptr) {
    inv_view = *Vi;
  } else {
    inv_view = V;
    Matrix_Invert(&inv_view);
  }
  if (VPi != nullptr) {
    inv_vp = *VPi;
  } else {
    Matrix_Multiply(&inv_vp, V, P);
    Matrix_Invert(&inv_vp);
  }
  // The midpoints of the four edges of clip space, taken back to the world: the distance between
  // opposite ones is the width or height of the visible area.
  const Vec3 px{1, 0, 0}, nx{-1, 0, 0}, py{0, 1, 0}, ny{0, -1, 0};
  Vec3 ipx, inx, ipy, iny;
  Matrix_TransformPoint(inv_vp, &ipx, &px);
  Matrix_TransformPoint(inv_vp, &inx, &nx);
  Matrix_TransformPoint(inv_vp, &ipy, &py);
  Matrix_TransformPoint(inv_vp, &iny, &ny);
  const float width = Distance(ipx, inx), height = Distance(ipy, iny);
  // The inverse view matrix holds the camera's position in its translation; half the size is taken
  // off to get from the centre to the corner.
  const float x = inv_view.m[12] - width / 2, y = inv_view.m[13] - height / 2;
  // The direction of clip space's y axis in the world, at unit length: dy is the cosine of the
  // angle, and the sign of dx tells which half turn it lies in.
  const float dx = (ipy.x - iny.x) / height, dy = (ipy.y - iny.y) / height;
  // Rounding can push dy slightly past 1, where acos would return NaN.
  float angle = std::acos(std::clamp(dy, -1.0f, 1.0f));
  // acos covers only 0 to 180 degrees; with dx negative, 90 becomes 270.
  if (dx < 0) angle = 2.0f * 3.14159265f - angle;
  angle = angle / (2.0f * 3.14159265f) * 360.0f;
  GR_ViewArea = ViewAreaRect{x, y, width, height, angle};
  GR_SetCullRect(x, y, width, height, angle);
}

void GR_MarkLocalCullRectStale() { GR_LocalCullRect.stale = true; }

// Takes the cull rectangle's corners back through the inverse world matrix and keeps the box
// around them, so that local coordinates can be compared directly. It works only when marked
// stale, so a new world matrix needs GR_MarkLocalCullRectStale first.
void GR_UpdateLocalCullRect() {
  if (!GR_LocalCullRect.stale) return;
  Matrix world;
  Graphics::GetMatrix(2, world.m);
  Matrix_Invert(&world);
  const float xs[4] = {GR_CullRect.left, GR_CullRect.right, GR_CullRect.right, GR_CullRect.left};
  const float ys[4] = {GR_CullRect.top, GR_CullRect.top, GR_CullRect.bottom, GR_CullRect.bottom};
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (int i = 0; i < 4; ++i) {
    // The corners are taken at z = 0, and the results are cut toward zero: 10.9 becomes 10 and
    // -10.9 becomes -10.
    const float lx = std::trunc(xs[i] * world.m[0] + ys[i] * world.m[4] + world.m[12]);
    const float ly = std::trunc(xs[i] * world.m[1] + ys[i] * world.m[5] + world.m[13]);
    // The first corner seeds all four bounds; otherwise the initial zeros would pull the origin
    // into the box.
    if (i == 0 || lx < min_x) min_x = lx;
    if (i == 0 || lx > max_x) max_x = lx;
    if (i == 0 || ly < min_y) min_y = ly;
    if (i == 0 || ly > max_y) max_y = ly;
  }
  GR_LocalCullRect = LocalCullRect{min_x, min_y, max_x, max_y, false};
}

void GR_MarkTransformChanged() {
  s_transform_changed = true;
  view_area_internal::InvalidateSphereCull();
}

// With row vectors, each clip coordinate is the point's product with one column of M. A point is
// inside when -w <= x <= w, -w <= y <= w and 0 <= z <= w, and each of these six conditions becomes
// a plane whose product is not negative inside.
void GR_ExtractFrustumPlanes(const Matrix& M) {
  auto col = [&M](int j, float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = M.m[r * 4 + j];
  };
  float c0[4], c1[4], c2[4], c3[4];
  col(0, c0);
  col(1, c1);
  col(2, c2);
  col(3, c3);
  float p[6][4];
  for (int k = 0; k < 4; ++k) {
    p[0][k] = c3[k] + c0[k];
    p[1][k] = c3[k] - c0[k];
    p[2][k] = c3[k] - c1[k];
    p[3][k] = c3[k] + c1[k];
    // Depth starts at 0 rather than -w, so the third column alone is the near plane.
    p[4][k] = c2[k];
    p[5][k] = c3[k] - c2[k];
  }
  for (int i = 0; i < 6; ++i) {
    const float sq = p[i][0] * p[i][0] + p[i][1] * p[i][1] + p[i][2] * p[i][2];
    const float len = sq > 0 ? std::sqrt(sq) : 0.0f;
    // Dividing by the normal's length turns the plane's product into a distance that can be
    // compared with a radius.
    s_frustum.planes[i] = FrustumPlane{p[i][0] / len, p[i][1] / len, p[i][2] / len, p[i][3] / len};
  }
  view_area_internal::InvalidateSphereCull();
}

const Frustum& GR_GetFrustumPlanes() {
  // The back end notes every view or projection it is given (matrix_set
  // among them), so planes never outlive the matrices they came from.
  Graphics::ViewFlagsState& flags = Graphics::ViewFlags();
  if (s_transform_changed || flags.view_projection_changed) {
    Matrix view, projection, vp;
    Graphics::GetMatrix(0, view.m);
    Graphics::GetMatrix(1, projection.m);
    // View times projection, with no world matrix, so the planes are in world space.
    Matrix_Multiply2(&vp, view, projection);
    GR_ExtractFrustumPlanes(vp);
    s_transform_changed = false;
    flags.view_projection_changed = false;
  }
  return s_frustum;
}

namespace view_area_internal {
SphereCull g_sphereCull;

namespace {
// Whether the planes kept have the 2-D form (see view_area.h), and its
// lanes when they do: the x planes a = +1 and a = -1, the y planes b = +1
// and b = -1, two depth planes, every coefficient finite. Clears the kept
// depth either way.
void DetectFlatForm(SphereCull& c) {
  // Cleared first, so that every early return below leaves the general form in force.
  c.flat = false;
  // NaN differs from every depth, so the next finite z on a flat set has its margin computed anew.
  c.flat_depth = std::numeric_limits<float>::quiet_NaN();
  c.flat_depth_margin = 0.0f;
  if (!std::isfinite(c.scale)) return;
  bool seen[4] = {};
  float d[4] = {};
  int depth_planes = 0;
  for (int i = 0; i < 6; ++i) {
    const float a = c.a[i], b = c.b[i], cz = c.c[i], di = c.d[i];
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(cz) || !std::isfinite(di)) return;
    int lane = -1;
    // The comparisons are exact on purpose: a world scale of 2 gives a = 2, which fits no lane,
    // and the general test stays in use.
    if (b == 0.0f && cz == 0.0f && (a == 1.0f || a == -1.0f)) lane = a > 0 ? 0 : 1;
    else if (a == 0.0f && cz == 0.0f && (b == 1.0f || b == -1.0f)) lane = b > 0 ? 2 : 3;
    // A second plane for a lane already seen falls through to the return, because its a or b is
    // not 0 and it cannot pass as a depth plane.
    if (lane >= 0 && !seen[lane]) {
      seen[lane] = true;
      d[lane] = di;
    } else if (a == 0.0f && b == 0.0f && depth_planes < 2) {
      ++depth_planes;
    } else {
      return;
    }
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3] || depth_planes != 2) return;
  for (int i = 0; i < 4; ++i) c.flat_d[i] = d[i];
  c.flat = true;
}
}  // namespace

// Brings the six frustum planes into the local space of the current world matrix, so that a
// sphere's centre can be tested without transforming it first.
void RefreshSphereCull() {
  SphereCull& c = g_sphereCull;
  float m[16];
  Graphics::GetMatrix(2, m);
  // The largest length of the basis vectors (columns of the 3 x 3 block).
  float scale_sq = 0.0f;
  for (int j = 0; j < 3; ++j) {
    const float sq = m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j];
    scale_sq = std::max(scale_sq, sq);
  }
  c.scale = std::sqrt(scale_sq);
  c.negative_scale = -c.scale;
  // With the point transformed as p = (x, y, z, 1) M (rows of M), the
  // plane's product n . p + d is (x, y, z, 1) . (M n) + d.
  const Frustum& f = GR_GetFrustumPlanes();
  for (int i = 0; i < 6; ++i) {
    const FrustumPlane& p = f.planes[i];
    c.a[i] = m[0] * p.a + m[1] * p.b + m[2] * p.c;
    c.b[i] = m[4] * p.a + m[5] * p.b + m[6] * p.c;
    c.c[i] = m[8] * p.a + m[9] * p.b + m[10] * p.c;
    c.d[i] = m[12] * p.a + m[13] * p.b + m[14] * p.c + p.d;
  }
  // Fills the lanes beyond the six planes: a zero normal and an infinite d give +infinity for any
  // finite centre, so they rule nothing out.
  for (int i = 6; i < 8; ++i) {
    c.a[i] = c.b[i] = c.c[i] = 0.0f;
    c.d[i] = std::numeric_limits<float>::infinity();
  }
  DetectFlatForm(c);
  // Lets SphereVisibleSlow notice a changed transform even when nobody called
  // InvalidateSphereCull.
  c.serial = Graphics::internal::g_transformSerial;
  // Set last, because GR_GetFrustumPlanes above may rebuild the planes and in doing so invalidate
  // this same record.
  c.valid = true;
}

void InvalidateSphereCull() {
  g_sphereCull.valid = false;
  g_sphereCull.flat_depth = std::numeric_limits<float>::quiet_NaN();
}

// Refreshes the planes if they are out of date, remembers the depth margin for this z, and then
// answers with the full plane test. With depth planes z + 15999 and 16000 - z, a z of 100 gives
// 16099 and 15900, and the smaller is kept.
bool SphereVisibleSlow(float x, float y, float z, float radius) {
  SphereCull& c = g_sphereCull;
  if (!c.valid || c.serial != Graphics::internal::g_transformSerial) RefreshSphereCull();
  if (c.flat && std::isfinite(z) && z != c.flat_depth) {
    // The depth planes' products as the plane test forms them for a finite
    // centre (their a and b are 0).
    float margin = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 6; ++i)
      if (c.a[i] == 0.0f && c.b[i] == 0.0f) margin = std::min(margin, c.c[i] * z + c.d[i]);
    c.flat_depth = z;
    c.flat_depth_margin = margin;
  }
  return SphereVisibleByPlanes(c, x, y, z, radius);
}
}  // namespace view_area_internal

// Only the low eight bits of alpha survive the shift: 0x1FF gives the same colour as 0xFF.
uint32_t GR_MakeColourAlpha(uint32_t colour, uint32_t alpha) { return (alpha << 24) | (colour & 0xFFFFFFu); }

bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* out) {
  // Draws still in the batch must reach the surface before it is read.
  Graphics::Flush();
  Graphics::BackendTexture* target = Graphics::TargetSlot(Graphics::TargetLevel(), 0);
  if (target == nullptr) target = Graphics::ApplicationTarget();
  // With neither a bound target nor an application surface, the pixel is read as format 6.
  const int32_t format = target != nullptr ? target->format : 6;
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(target, x, y, 1, 1);
  // Set before the failure return, so out holds 0 then, and also for a format the switch does not
  // list.
  RValue_SetReal(out, 0.0);
  if (pixels == nullptr) return false;
  const uint8_t* p = pixels.get();
  // The pixel's bytes only: a one- or two-byte format holds no more.
  uint32_t word = 0;
  const int32_t size = Graphics::GetFormatPixelSize(format);
  // Clamped to the four bytes of word; the wider formats are read straight from p by the two
  // helpers below.
  std::memcpy(&word, p, static_cast<size_t>(std::clamp(size, 0, 4)));
  auto half = [p](int i) {
    uint16_t h;
    std::memcpy(&h, p + 2 * i, 2);
    return static_cast<double>(HalfToFloat(h));
  };
  auto single = [p](int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return static_cast<double>(f);
  };
  switch (format) {
    case 6: RValue_SetReal(out, static_cast<double>(word)); break;
    // One-channel float formats still return four entries, the last three 0.
    case 9: Array_CreateReals(out, 4, half(0), 0.0, 0.0, 0.0); break;
    case 10: Array_CreateReals(out, 4, single(0), 0.0, 0.0, 0.0); break;
    case 11: {
      auto channel = [word](int shift) -> uint32_t {
        // Widens four bits to eight, so that 15 becomes 255.
        const uint32_t n = (word >> shift) & 15;
        return std::min<uint32_t>(static_cast<uint32_t>(static_cast<double>(n) / 15.0 * 255.0), 255);
      };
      // Reorders the channels as it packs them: bits 12-15 go to the top byte, 0-3 to the next,
      // then 4-7, then 8-11. The word 0xF00F becomes 0xFFFF0000.
      const double v = static_cast<double>(channel(12)) * 16777216.0 + static_cast<double>(channel(0)) * 65536.0 +
                       static_cast<double>(channel(4)) * 256.0 + static_cast<double>(channel(8));
      RValue_SetReal(out, v);
      break;
    }
    case 12: RValue_SetReal(out, p[0]); break;
    case 13: RValue_SetReal(out, static_cast<double>(word & 0xFFFF)); break;
    case 14: Array_CreateReals(out, 4, half(0), half(1), half(2), half(3)); break;
    case 15: Array_CreateReals(out, 4, single(0), single(1), single(2), single(3)); break;
    default: break;
  }
  // The float formats made arrays and are left alone. The cast passes through 64 bits because a
  // value such as 0xFFFFFFFF does not fit a signed 32-bit integer.
  if (out->kind == VALUE_REAL)
    RValue_SetReal(out, static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(out->val))));
  return true;
}

void ViewArea_Reset() {
  GR_ViewArea = ViewAreaRect{};
  GR_CullRect = CullRect{};
  GR_LocalCullRect = LocalCullRect{};
  s_frustum = Frustum{};
  // The planes were just emptied, so the next request must rebuild them.
  s_transform_changed = true;
  view_area_internal::InvalidateSphereCull();
  for (ViewAreaMemo& m : s_memo) m = ViewAreaMemo{};
  s_memo_next = 0;
}
