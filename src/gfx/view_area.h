// The view area: the rectangle of the room (with an angle in degrees) that
// 2-D drawing shows. From it come the 2-D camera (view and projection handed
// to the back end), the culling rectangle that sprite and layer drawing test
// against, its copy mapped back through the world matrix, and on demand the
// six frustum planes of view x projection. Also the read-back of one pixel
// of the current render target.
#pragma once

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
// then one transform and six plane products, inline.
namespace view_area_internal {
struct SphereCull {
  bool valid = false;
  uint32_t serial = 0;  // Graphics::internal::g_transformSerial of the copy
  float scale = 1.0f;   // the world matrix's largest basis-vector length
  // The six planes taken back through the world matrix (a point before the
  // world transform tests against them directly), one array per
  // coefficient so the six products run side by side; lanes 6 and 7 pass
  // every point.
  alignas(32) float a[8] = {};
  alignas(32) float b[8] = {};
  alignas(32) float c[8] = {};
  alignas(32) float d[8] = {};
};
extern SphereCull g_sphereCull;
void RefreshSphereCull();
}  // namespace view_area_internal
inline bool GR_IsSphereVisible(float x, float y, float z, float radius) {
  const view_area_internal::SphereCull& c = view_area_internal::g_sphereCull;
  if (!c.valid || c.serial != Graphics::internal::g_transformSerial) [[unlikely]]
    view_area_internal::RefreshSphereCull();
  const float limit = -(radius * c.scale);
  int outside = 0;
  for (int i = 0; i < 8; ++i) outside |= (c.a[i] * x + c.b[i] * y + c.c[i] * z + c.d[i] < limit) ? 1 : 0;
  return outside == 0;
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
