// The per-view part of the outside-room pass: Outside View n (7, 40 + n) and
// Boundary View n (7, 50 + n) for the room's enabled, visible views.
#include <cmath>
#include <cstdint>

#include "world/event_pass_walk.h"
#include "engine/event_passes.h"
#include "services/game_header.h"
#include "world/room_walk.h"
#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/bounding_box.h"
#include "world/event_dispatch.h"

namespace {

// A corner coordinate as an integer edge of the view's rectangle: truncated,
// held to the 32-bit range (a view larger than that reaches its ends) and 0
// for a coordinate that is not a number.
int32_t EdgeOf(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// A view's area: its corners (clockwise on screen), the integer rectangle
// around them and the angle value (0: an unrotated rectangle).
struct ViewArea {
  Point corner[4];
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  double angle = 0.0;

  // Negative for a point inside, against every edge.
  double Side(int edge, double px, double py) const {
    const Point& c = corner[edge];
    const Point& d = corner[(edge + 1) % 4];
    return (py - c.y) * (d.x - c.x) - (px - c.x) * (d.y - c.y);
  }

  // The integer rectangle around the corners.
  void BoundCorners() {
    double min_x = corner[0].x, max_x = min_x, min_y = corner[0].y, max_y = min_y;
    for (const Point& p : corner) {
      min_x = std::fmin(min_x, p.x);
      max_x = std::fmax(max_x, p.x);
      min_y = std::fmin(min_y, p.y);
      max_y = std::fmax(max_y, p.y);
    }
    left = EdgeOf(min_x);
    top = EdgeOf(min_y);
    right = EdgeOf(max_x);
    bottom = EdgeOf(max_y);
  }
};

ViewArea AreaOf(const CView& view) {
  ViewArea area;
  if (GameHeader().format2) {
    // The view's camera (none: an empty area), its matrices rebuilt first when
    // it is dirty: the clip-space corners through its inverse view-projection
    // (no perspective divide), angle value -1.
    CCamera* camera = g_CameraManager.GetCamera(view.camera_id);
    if (camera == nullptr) return area;
    // An update script that destroys the camera leaves the area empty.
    if (camera->IsDirty() && !camera->Update()) return area;
    const float* m = camera->inverse_view_projection.m;
    const double sx[4] = {-1.0, 1.0, 1.0, -1.0};
    const double sy[4] = {1.0, 1.0, -1.0, -1.0};
    for (int i = 0; i < 4; ++i) {
      area.corner[i] = {m[12] + sx[i] * m[0] + sy[i] * m[4], m[13] + sx[i] * m[1] + sy[i] * m[5]};
    }
    area.BoundCorners();
    area.angle = -1.0;
    return area;
  }
  if (view.angle <= 0.0001f) {
    area.left = EdgeOf(std::round(view.xview));
    area.top = EdgeOf(std::round(view.yview));
    area.right = EdgeOf(std::round(view.xview + view.wview));
    area.bottom = EdgeOf(std::round(view.yview + view.hview));
    area.corner[0] = {static_cast<double>(area.left), static_cast<double>(area.top)};
    area.corner[1] = {static_cast<double>(area.right), static_cast<double>(area.top)};
    area.corner[2] = {static_cast<double>(area.right), static_cast<double>(area.bottom)};
    area.corner[3] = {static_cast<double>(area.left), static_cast<double>(area.bottom)};
    return area;
  }
  const double a = -static_cast<double>(view.angle) * 0.017453292;
  const double w = view.wview / 2.0;
  const double h = view.hview / 2.0;
  const double cx = view.xview + w;
  const double cy = view.yview + h;
  const double ca = std::cos(a);
  const double sa = std::sin(a);
  area.corner[0] = {cx + (-w * ca + h * sa), cy + (w * sa + h * ca)};
  area.corner[1] = {cx + (w * ca + h * sa), cy + (-w * sa + h * ca)};
  area.corner[2] = {cx + (w * ca - h * sa), cy + (-w * sa - h * ca)};
  area.corner[3] = {cx + (-w * ca - h * sa), cy + (w * sa - h * ca)};
  area.BoundCorners();
  area.angle = view.angle;
  return area;
}

bool HasShape(const CInstance* instance) {
  return Sprite_Get(instance->sprite_index) != nullptr || Sprite_Get(instance->mask_index) != nullptr;
}

bool BoxMisses(const CInstance* i, const ViewArea& v) {
  return i->bbox_right < v.left || i->bbox_left > v.right || i->bbox_bottom < v.top ||
         i->bbox_top > v.bottom;
}

// True when some edge has every box corner at side value 0 or more.
bool BoxBeyondAnEdge(const CInstance* i, const ViewArea& v) {
  const Point box[4] = {{i->bbox_left, i->bbox_top},
                        {i->bbox_right, i->bbox_top},
                        {i->bbox_right, i->bbox_bottom},
                        {i->bbox_left, i->bbox_bottom}};
  for (int edge = 0; edge < 4; ++edge) {
    bool all = true;
    for (const Point& p : box) all = all && v.Side(edge, p.x, p.y) >= 0.0;
    if (all) return true;
  }
  return false;
}

bool BoxInside(const CInstance* i, const ViewArea& v) {
  const Point box[4] = {{i->bbox_left, i->bbox_top},
                        {i->bbox_right, i->bbox_top},
                        {i->bbox_right, i->bbox_bottom},
                        {i->bbox_left, i->bbox_bottom}};
  for (int edge = 0; edge < 4; ++edge) {
    for (const Point& p : box) {
      if (v.Side(edge, p.x, p.y) > 0.0) return false;
    }
  }
  return true;
}

bool OutsideView(CInstance* instance, const ViewArea& v) {
  if (HasShape(instance)) {
    Compute_BoundingBoxWhenDirty(instance);
    if (BoxMisses(instance, v)) return true;
    return v.angle != 0.0 && BoxBeyondAnEdge(instance, v);
  }
  const double x = instance->x;
  const double y = instance->y;
  if (v.left > x || x > v.right || v.top > y || y > v.bottom) return true;
  if (v.angle == 0.0) return false;
  for (int edge = 0; edge < 4; ++edge) {
    if (v.Side(edge, x, y) >= 0.0) return true;
  }
  return false;
}

bool OnViewBoundary(CInstance* instance, const ViewArea& v) {
  if (!HasShape(instance)) return false;
  Compute_BoundingBoxWhenDirty(instance);
  if (BoxMisses(instance, v)) return false;
  if (v.angle == 0.0) {
    return !(v.left < instance->bbox_left && instance->bbox_right < v.right &&
             v.top < instance->bbox_top && instance->bbox_bottom < v.bottom);
  }
  return !BoxBeyondAnEdge(instance, v) && !BoxInside(instance, v);
}

}  // namespace

void HandleViewEvents() {
  if (Run_Room == nullptr || !Run_Room->m_enableViews) return;
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    const CView& view = Run_Room->m_views[v];
    if (!view.visible) continue;
    const ViewArea area = AreaOf(view);
    {
      const int64_t stamp = EventPass_TakeStamp();
      EventPass_ForEachListed(EVENT_OTHER, 40 + v, stamp, [&](CInstance* instance) {
        if (OutsideView(instance, area)) DispatchEvent(instance, instance, EVENT_OTHER, 40 + v);
      });
    }
    {
      const int64_t stamp = EventPass_TakeStamp();
      EventPass_ForEachListed(EVENT_OTHER, 50 + v, stamp, [&](CInstance* instance) {
        if (OnViewBoundary(instance, area)) DispatchEvent(instance, instance, EVENT_OTHER, 50 + v);
      });
    }
  }
}
