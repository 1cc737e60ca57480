#include "world/collision_queries.h"

#include <algorithm>

#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int32_t kTargetAll = -3;
constexpr int32_t kFirstInstanceId = 100000;

enum class Shape { kPoint, kRectangle, kEllipse, kLine };

// One query: the shape, its arguments, and (for the tree callbacks) the
// target, the list and the first hit.
struct ShapeQuery {
  Shape shape = Shape::kPoint;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  bool precise = false;
  bool notme = false;
  CInstance* self = nullptr;
  int32_t target = kTargetAll;
  std::vector<CInstance*>* list = nullptr;
  CInstance* found = nullptr;

  bool Meets(CInstance* instance) const {
    switch (shape) {
      case Shape::kPoint:
        return instance->CollisionPoint(x1, y1, precise);
      case Shape::kRectangle:
        return instance->CollisionRectangle(x1, y1, x2, y2, precise);
      case Shape::kEllipse:
        return instance->CollisionEllipse(x1, y1, x2, y2, precise);
      case Shape::kLine:
        return instance->CollisionLine(x1, y1, x2, y2, precise);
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
    if (instance == nullptr || (q.notme && instance == q.self) || Skipped(instance) || !q.Meets(instance)) {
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
    if (q.notme && q.self != nullptr && q.self->m_id == q.target) return nullptr;
    return visit(Instance_FindByID(q.target)) ? q.found : nullptr;
  }
  if (q.target < 0) return nullptr;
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
  if (!MatchesTarget(instance, q.target) || (q.notme && instance == q.self) || !q.Meets(instance)) return true;
  return !q.Take(instance);
}

// Rectangles and segments: the tree when the target allows it.
CInstance* SearchTree(ShapeQuery& q) {
  if (Run_Room == nullptr) return nullptr;
  CObjectDef* object = nullptr;
  const int32_t how = Collision_PrepareTarget(q.target, &object);
  if (how == -1) return nullptr;
  if (how == 2) return WalkLists(q, object);
  Collision_UpdateDirtyBBoxes();
  g_treeQuery = &q;
  if (q.shape == Shape::kRectangle) {
    Collision_QueryRect(std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2),
                        TreeCallback, nullptr);
  } else {
    // From the end with the smaller x, so the segment runs rightwards.
    const bool first = q.x2 > q.x1;
    CollisionTreeSegment segment;
    segment.x0 = first ? q.x1 : q.x2;
    segment.y0 = first ? q.y1 : q.y2;
    segment.dx = first ? q.x2 - q.x1 : q.x1 - q.x2;
    segment.dy = first ? q.y2 - q.y1 : q.y1 - q.y2;
    Collision_QuerySegment(segment, TreeCallback, nullptr);
  }
  g_treeQuery = nullptr;
  return q.list != nullptr ? nullptr : q.found;
}

ShapeQuery MakeQuery(Shape shape, CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                     bool precise, bool notme, std::vector<CInstance*>* list) {
  ShapeQuery q;
  q.shape = shape;
  q.self = self;
  q.x1 = x1;
  q.y1 = y1;
  q.x2 = x2;
  q.y2 = y2;
  q.target = target;
  q.precise = precise;
  q.notme = notme;
  q.list = list;
  return q;
}

}  // namespace

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list) {
  ShapeQuery q = MakeQuery(Shape::kPoint, self, x, y, x, y, target, precise, notme, list);
  return WalkLists(q, nullptr);
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notme, std::vector<CInstance*>* list) {
  ShapeQuery q = MakeQuery(Shape::kRectangle, self, x1, y1, x2, y2, target, precise, notme, list);
  return SearchTree(q);
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list) {
  ShapeQuery q = MakeQuery(Shape::kEllipse, self, x1, y1, x2, y2, target, precise, notme, list);
  return WalkLists(q, nullptr);
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notme, std::vector<CInstance*>* list) {
  ShapeQuery q = MakeQuery(Shape::kLine, self, x1, y1, x2, y2, target, precise, notme, list);
  return SearchTree(q);
}
