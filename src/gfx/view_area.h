// The view area: the rectangle of the room (with an angle in degrees) that
// 2-D drawing shows. From it come the 2-D camera (view and projection handed
// to the back end), the culling rectangle that sprite and layer drawing test
// against, its copy mapped back through the world matrix, and on demand the
// six frustum planes of view x projection. Also the read-back of one pixel
// of the current render target.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/matrix.h"
#include "gfx/graphics.h"

struct RValue;

struct ViewAreaRect {
  float x = 0, y = 0, width = 0, height = 0, angle = 0;
};
struct CullRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};
struct LocalCullRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool stale = true;  // set by every change of the world matrix or the target
};
struct FrustumPlane {
  float a = 0, b = 0, c = 1, d = 0;
};
// Planes in the order left, right, top, bottom, near, far.
struct Frustum {
  FrustumPlane planes[6];
};

extern ViewAreaRect GR_ViewArea;
extern CullRect GR_CullRect;
extern LocalCullRect GR_LocalCullRect;

// The 2-D camera of a view area: a look from z -16000 toward +z at the
// area's centre, turned by the angle, and an orthographic projection with y
// flipped so that room y grows down the target.
void GR_Build2DViewMatrices(float x, float y, float width, float height, float angle, Matrix* view,
                            Matrix* projection);
// Records the area and its culling rectangle; with a device, flushes the
// batch and hands the 2-D camera to the back end (the world matrix stays).
void GR_D3D_SetViewArea(float x, float y, float width, float height, float angle);
// The area and culling rectangle seen through given matrices (the back
// end's matrices are not touched). The inverses are computed when null.
void GR_D3D_SetViewAreaFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* inverse_view,
                                    const Matrix* inverse_view_projection);
void GR_SetCullRect(float x, float y, float width, float height, float angle);
void GR_MarkLocalCullRectStale();
void GR_UpdateLocalCullRect();
// The planes of the current view x projection (recomputed after a change).
const Frustum& GR_GetFrustumPlanes();
void GR_ExtractFrustumPlanes(const Matrix& view_projection);
// Marks the view or projection changed (the frustum is then recomputed).
void GR_MarkTransformChanged();
// Whether a sphere (centre before the world transform) reaches inside all
// six frustum planes; the radius grows with the world matrix's largest
// scale. Sprite culling asks it for every sprite drawn: what it needs of
// the matrices is kept until a matrix or the view changes, and the test is
// then one transform and six plane products (out of line), or the 2-D form
// below (inline).
//
// The 2-D form: while the world matrix only moves, mirrors or turns by
// quarter turns and the camera looks straight down z unturned (a 2-D view
// area), the planes taken back through the world matrix are x planes
// (a = +-1, b = c = 0), y planes (b = +-1, a = c = 0) and depth planes
// (a = b = 0). For a finite centre
// each plane's product then reduces to one signed coordinate plus d, and
// the depth planes give one margin per depth: the same sums rounded the
// same way, so the answers are the plane test's, with four comparisons
// and the kept depth's margin instead of the transform and plane products.
// Any other matrix, a non-finite centre or a new depth takes the plane test.
namespace view_area_internal {
struct SphereCull {
  bool valid = false;
  uint32_t serial = 0;  // Graphics::internal::g_transformSerial of the copy
  float scale = 1.0f;   // the world matrix's largest basis-vector length
  float negative_scale = -1.0f;  // -scale: the limit -(radius scale) as one product
  // The six planes taken back through the world matrix (a point before the
  // world transform tests against them directly), one array per
  // coefficient so the six products run side by side; lanes 6 and 7 pass
  // every point.
  alignas(32) float a[8] = {};
  alignas(32) float b[8] = {};
  alignas(32) float c[8] = {};
  alignas(32) float d[8] = {};
  // The 2-D form (valid while `flat`): the d of the planes with a = +1,
  // a = -1, b = +1 and b = -1, in that order.
  bool flat = false;
  float flat_d[4] = {};
  // The depth planes' smaller product at `flat_depth` (NaN: none kept;
  // always NaN while `valid` is false).
  float flat_depth = __builtin_nanf("");
  float flat_depth_margin = 0.0f;
};
extern SphereCull g_sphereCull;
void RefreshSphereCull();
// Marks the kept copy stale (a view or plane change the serial does not
// count).
void InvalidateSphereCull();
// Every case but the 2-D form's kept depth: keeps a new depth's margin
// when the 2-D form holds, then answers by the plane test.
bool SphereVisibleSlow(float x, float y, float z, float radius);
// The plane test itself (the cull kept must be valid).
inline bool SphereVisibleByPlanes(const SphereCull& c, float x, float y, float z, float radius) {
  const float limit = -(radius * c.scale);
  int outside = 0;
  for (int i = 0; i < 8; ++i) outside |= (c.a[i] * x + c.b[i] * y + c.c[i] * z + c.d[i] < limit) ? 1 : 0;
  return outside == 0;
}
}  // namespace view_area_internal
// The 2-D form's answer where it holds: 1 when the sphere reaches into the
// view, 0 when it does not, -1 when the 2-D form cannot tell (the kept
// copy is stale, the matrices are not 2-D, the depth is not the kept one
// or the centre is not finite): GR_IsSphereVisible then answers.
inline int GR_SphereVisibleIn2D(float x, float y, float z, float radius) {
  const view_area_internal::SphereCull& c = view_area_internal::g_sphereCull;
  // (x - x) + (y - y) is 0 for a finite centre and NaN otherwise; a kept
  // depth is always finite, and no depth is kept while the copy is invalid.
  if (!(c.serial == Graphics::internal::g_transformSerial && z == c.flat_depth && (x - x) + (y - y) == 0.0f))
      [[unlikely]]
    return -1;
  // No sum here is NaN (finite terms; an overflow gives an infinity), so
  // the smallest is below the limit exactly when one of them is.
  const float limit = radius * c.negative_scale;
  const float sx = std::min(x + c.flat_d[0], c.flat_d[1] - x), sy = std::min(y + c.flat_d[2], c.flat_d[3] - y);
  return std::min(std::min(sx, sy), c.flat_depth_margin) < limit ? 0 : 1;
}
inline bool GR_IsSphereVisible(float x, float y, float z, float radius) {
  const int seen = GR_SphereVisibleIn2D(x, y, z, radius);
  if (seen >= 0) [[likely]]
    return seen != 0;
  return view_area_internal::SphereVisibleSlow(x, y, z, radius);
}

// One pixel of the current render target as a script value (a number or an
// array by the target's format); false when nothing could be read.
bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* out);
uint32_t GR_MakeColourAlpha(uint32_t colour, uint32_t alpha);

// 4 x 4 inverse by cofactors in place; false (matrix unchanged) when the
// determinant is 0.
bool Matrix_Invert(Matrix* m);
// (x, y, z, 1) times the matrix.
void Matrix_TransformPoint(const Matrix& m, Vec3* out, const Vec3* point);

// Back to the process-start records (tests, engine restart).
void ViewArea_Reset();
