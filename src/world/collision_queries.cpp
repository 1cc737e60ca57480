/*
 * Finds the instances of a target that overlap a shape, by packing the arguments into one query
 * object and handing it to one of two searchers. Points and ellipses walk the instance lists;
 * rectangles and segments go to the tree, or to the same walk when the target preparation asks for
 * it. Both routes apply the same skip, self and shape tests and then offer the hit to the query,
 * which either keeps it and stops or appends it and goes on. The tree route reaches its query
 * through a file-level pointer, so no second query may start inside a callback.
 */
#include "world/collision_queries.h"

#include <algorithm>

#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int32_t kTargetAll = -3;
constexpr int32_t kFirstInstanceId = 100000;

// One query: its arguments and (for the tree callbacks) the target, the
// list and the first hit.
struct ShapeQuery {
  CollisionQueryArgs args;
  int32_t target = kTargetAll;
  std::vector<CInstance*>* list = nullptr;
  CInstance* found = nullptr;

  bool Meets(CInstance* instance) const {
    const float x1 = static_cast<float>(args.x1), y1 = static_cast<float>(args.y1);
    const float x2 = static_cast<float>(args.x2), y2 = static_cast<float>(args.y2);
    switch (args.shape) {
      case CollisionShape::kPoint:
        return instance->CollisionPoint(x1, y1, args.precise);
      case CollisionShape::kRectangle:
        return instance->CollisionRectangle(x1, y1, x2, y2, args.precise);
      case CollisionShape::kEllipse:
        return instance->CollisionEllipse(x1, y1, x2, y2, args.precise);
      case CollisionShape::kLine:
        return instance->CollisionLine(x1, y1, x2, y2, args.precise);
    }
    return false;
  }
  // A hit without a list ends the query (true); with one it is appended.
  bool Take(CInstance* instance) {
    if (list != nullptr) {
      list->push_back(instance);
      return false;
    }
    found = instance;
    return true;
  }
};

bool Skipped(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0; }

// The tree holds instances of many objects, so its hits are filtered here. Target 100005 is
// compared with the id alone; target 7 accepts an instance whose object index is 7 or whose object
// descends from 7.
bool MatchesTarget(const CInstance* instance, int32_t target) {
  if (target == kTargetAll) return true;
  if (target >= kFirstInstanceId) return instance->m_id == target;
  if (instance->m_objectIndex == target) return true;
  return instance->m_pObject != nullptr && instance->m_pObject->IsChildOf(target);
}

// The walk over the instance lists.
CInstance* WalkLists(ShapeQuery& q, CObjectDef* object) {
  if (Run_Room == nullptr) return nullptr;
  auto visit = [&q](CInstance* instance) -> bool {
    // The null test comes first because the id lookup below passes its answer straight in; the
    // shape test comes last, so it runs only for instances that passed the rest.
    if (instance == nullptr || (q.args.notme && instance == q.args.self) || Skipped(instance) || !q.Meets(instance)) {
      return false;
    }
    return q.Take(instance);
  };
  if (q.target == kTargetAll) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (visit(i)) return q.found;
    }
    return nullptr;
  }
  if (q.target >= kFirstInstanceId) {
    if (q.args.notme && q.args.self != nullptr && q.args.self->m_id == q.target) return nullptr;
    return visit(Instance_FindByID(q.target)) ? q.found : nullptr;
  }
  if (q.target < 0) return nullptr;
  // The tree route may have resolved the object already; point and ellipse queries arrive with
  // null and look it up here.
  if (object == nullptr) object = Object_FindByIndex(q.target);
  if (object == nullptr) return nullptr;
  for (CInstanceNode* n = object->m_allInstances.first; n != nullptr;) {
    CInstanceNode* next = n->next;
    if (visit(n->instance)) return q.found;
    n = next;
  }
  return nullptr;
}

// The query the tree callbacks serve (queries do not nest).
ShapeQuery* g_treeQuery = nullptr;

bool TreeCallback(CInstance* instance, void*) {
  ShapeQuery& q = *g_treeQuery;
  if (Skipped(instance) || instance->m_objectKind != OBJECT_KIND_INSTANCE) return true;
  if (!MatchesTarget(instance, q.target) || (q.args.notme && instance == q.args.self) || !q.Meets(instance)) return true;
  // The answer is inverted: Take returns true to stop, while the tree search goes on for as long
  // as its callback returns true.
  return !q.Take(instance);
}

// Rectangles and segments: the tree when the target allows it.
CInstance* SearchTree(ShapeQuery& q) {
  if (Run_Room == nullptr) return nullptr;
  CObjectDef* object = nullptr;
  const int32_t how = Collision_PrepareTarget(q.target, &object);
  // -1 ends the query with no hit and 2 sends it to the list walk; any other answer searches the
  // tree.
  if (how == -1) return nullptr;
  if (how == 2) return WalkLists(q, object);
  // Boxes that changed since the last update are brought up to date first, since the search
  // compares against the rectangles stored in the tree.
  Collision_UpdateDirtyBBoxes();
  g_treeQuery = &q;
  const CollisionQueryArgs& a = q.args;
  if (a.shape == CollisionShape::kRectangle) {
    // The overlap test needs ordered corners, but callers may give them in any order: (30, 5) -
    // (10, 20) is searched as (10, 5) - (30, 20). The shape test still gets the corners as given.
    Collision_QueryRect(static_cast<float>(std::min(a.x1, a.x2)), static_cast<float>(std::min(a.y1, a.y2)),
                        static_cast<float>(std::max(a.x1, a.x2)), static_cast<float>(std::max(a.y1, a.y2)),
                        TreeCallback, nullptr);
  } else {
    // From the end with the smaller x, so the segment runs rightwards.
    const float x1 = static_cast<float>(a.x1), y1 = static_cast<float>(a.y1);
    const float x2 = static_cast<float>(a.x2), y2 = static_cast<float>(a.y2);
    const bool first = x2 > x1;
    CollisionTreeSegment segment;
    // The segment test takes x0 as the left end and x0 + dx as the right one. A line from (30, 5)
    // to (10, 20) therefore starts at (10, 20) with dx 20 and dy -15.
    segment.x0 = first ? x1 : x2;
    segment.y0 = first ? y1 : y2;
    segment.dx = first ? x2 - x1 : x1 - x2;
    segment.dy = first ? y2 - y1 : y1 - y2;
    Collision_QuerySegment(segment, TreeCallback, nullptr);
  }
  g_treeQuery = nullptr;
  return q.list != nullptr ? nullptr : q.found;
}

}  // namespace

CInstance* Command_CollisionQuery(const CollisionQueryArgs& args, int32_t target, std::vector<CInstance*>* list) {
  ShapeQuery q;
  q.args = args;
  q.target = target;
  q.list = list;
  if (args.shape == CollisionShape::kPoint || args.shape == CollisionShape::kEllipse) return WalkLists(q, nullptr);
  return SearchTree(q);
}

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list) {
  return Command_CollisionQuery({CollisionShape::kPoint, x, y, x, y, precise, notme, self}, target, list);
}

CInstance* Command_CollisionRectangle(CInstance* self, double x1, double y1, double x2, double y2, int32_t target,
                                      bool precise, bool notme, std::vector<CInstance*>* list) {
  return Command_CollisionQuery({CollisionShape::kRectangle, x1, y1, x2, y2, precise, notme, self}, target, list);
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list) {
  return Command_CollisionQuery({CollisionShape::kEllipse, x1, y1, x2, y2, precise, notme, self}, target, list);
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notme, std::vector<CInstance*>* list) {
  return Command_CollisionQuery({CollisionShape::kLine, x1, y1, x2, y2, precise, notme, self}, target, list);
}
