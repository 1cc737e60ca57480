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

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notme, std::vector<CInstance*>* list);
// The ellipse inscribed in the box (x1, y1) - (x2, y2).
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notme, std::vector<CInstance*>* list);
