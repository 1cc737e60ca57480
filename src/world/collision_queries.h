// The collision query workers: which instances of a target overlap a point,
// a rectangle, an ellipse or a segment. Point and ellipse queries walk the
// instance lists; rectangle and segment queries search the collision tree
// unless Collision_PrepareTarget says walking the target's list is cheaper.
//
// Targets: all (-3), an instance id (100000 and above) or an object index
// (the object and its descendants); other negative values find nothing.
// `notme` leaves `self` out; `precise` asks for pixel masks. Without a list
// the answer is the first hit (null for none); with one every hit is
// appended and the answer is null. Main thread only; queries do not nest.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// The shape of a query over (x1, y1) - (x2, y2): a point (x1, y1), a
// rectangle, the ellipse inscribed in the box, or a segment.
enum class CollisionShape { kPoint, kRectangle, kEllipse, kLine };

// What a query reads besides its target. The corners are doubles, as the
// rectangle query keeps them; the point, ellipse and line queries take
// theirs as floats (the values scripts give are floats, so nothing is lost
// on the way).
struct CollisionQueryArgs {
  CollisionShape shape = CollisionShape::kPoint;
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  bool precise = false;
  bool notme = false;
  CInstance* self = nullptr;
};

// The query of the args' shape.
CInstance* Command_CollisionQuery(const CollisionQueryArgs& args, int32_t target, std::vector<CInstance*>* list);

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list);
CInstance* Command_CollisionRectangle(CInstance* self, double x1, double y1, double x2, double y2, int32_t target,
                                      bool precise, bool notme, std::vector<CInstance*>* list);
// The ellipse inscribed in the box (x1, y1) - (x2, y2).
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notme, std::vector<CInstance*>* list);
