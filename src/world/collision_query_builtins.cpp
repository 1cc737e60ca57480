/*
 * Turns script arguments into collision queries and their hits into script values. Each builtin
 * names its shape and error message and goes through one of two workers: the plain one stops at
 * the first hit and returns it, the list one gathers the hits of every target, appends them to a
 * script list and returns their number. Both read the arguments in the same way, then send tilemap
 * targets to the tilemap tests and everything else to the instance queries. The list worker reads
 * all targets before it queries, because reading one can run script code.
 */
#include "world/collision_query_builtins.h"

#include <vector>

#include "ds/ds_list.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "world/collision_queries.h"
#include "world/instance.h"
#include "world/query_results.h"
#include "world/tilemap_collision.h"

namespace {

using Shape = CollisionShape;

// The query's arguments as its form reads them.
struct Query {
  CollisionQueryArgs args;
  bool circle = false;  // a centre and a radius instead of a box
  const char* handle_message = nullptr;  // a ref of another type
};

constexpr const char* kEllipseMessage =
    "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// The arguments after the shape: obj, prec, notme (and list, ordered).
int32_t ReadShape(Query* q, Shape shape, int32_t argc, const RValue* args) {
  CollisionQueryArgs& a = q->args;
  a.shape = shape;
  int32_t next = 0;
  // Coordinates are read as floats and only then widened, so the circle's box below is worked out
  // in doubles from float inputs.
  const auto real = [&](int32_t i) { return static_cast<double>(ZZGetFloat(Query_Arg(argc, args, i), 0)); };
  if (shape == Shape::kPoint) {
    a.x1 = a.x2 = real(0);
    a.y1 = a.y2 = real(1);
    // `next` is the index of obj, and the later arguments are counted from it. A point has obj at
    // 2, prec at 3 and notme at 4, then list at 5 and ordered at 6 in the list form; a box or line
    // starts the same run at 4.
    next = 2;
  } else if (q->circle) {
    const double x = real(0);
    const double y = real(1);
    const double r = real(2);
    // The circle becomes its bounding box, whose inscribed ellipse is the circle itself: centre
    // (100, 50) with radius 10 gives (90, 40) - (110, 60).
    a.x1 = x - r;
    a.y1 = y - r;
    a.x2 = x + r;
    a.y2 = y + r;
    next = 3;
  } else {
    a.x1 = real(0);
    a.y1 = real(1);
    a.x2 = real(2);
    a.y2 = real(3);
    next = 4;
  }
  a.precise = ZZGetBool(Query_Arg(argc, args, next + 1), 0);
  a.notme = ZZGetBool(Query_Arg(argc, args, next + 2), 0);
  return next;  // the index of obj
}

// With a null `hits` the answer is only whether the tilemap is touched; the list form passes a
// vector to collect the handles. The point test takes no precise flag.
bool TilemapHit(const Query& q, int64_t handle, std::vector<int64_t>* hits) {
  const CollisionQueryArgs& a = q.args;
  const float x1 = static_cast<float>(a.x1), y1 = static_cast<float>(a.y1);
  const float x2 = static_cast<float>(a.x2), y2 = static_cast<float>(a.y2);
  switch (a.shape) {
    case Shape::kPoint:
      return Tilemap_PointPlace(x1, y1, handle, hits);
    case Shape::kRectangle:
      return Tilemap_CollisionRect(x1, y1, x2, y2, handle, hits, a.precise);
    case Shape::kEllipse:
      return Tilemap_CollisionEllipse(x1, y1, x2, y2, handle, hits, a.precise);
    case Shape::kLine:
      return Tilemap_CollisionLine(x1, y1, x2, y2, handle, hits, a.precise);
  }
  return false;
}

// A ref of neither object nor instance type: the message, then it is read
// as a target all the same.
void CheckHandle(const Query& q, const RValue* obj) {
  // Plain numbers pass unchecked, since only a ref carries a type tag to compare.
  if (RValue_GetKind(obj) != VALUE_REF) return;
  const uint32_t tag = RValue_RefTag(obj);
  if (tag != kObjectRefTag && tag != kInstanceRefTag) Error_Raise(q.handle_message, static_cast<int32_t>(tag));
}

// Takes the query by value, so filling in self and the shape changes only this call's copy.
void Plain(RValue* result, Query q, CScriptObject* self, int32_t argc, const RValue* args, Shape shape) {
  q.args.self = Query_AsInstance(self);
  const int32_t at = ReadShape(&q, shape, argc, args);
  const RValue* obj = Query_Arg(argc, args, at);
  // The answer for no hit is written before the search, so every path that finds nothing can
  // simply return.
  RValue_SetReal(result, -4.0);
  if (RValue_GetKind(obj) == VALUE_ARRAY) {
    // The callback answers false for an element without a hit and true once the result is set. A
    // tilemap that is hit is returned as the very handle the script passed, an instance through
    // the instance result helper.
    Query_ForEachElement(obj, [&](const RValue* element) {
      if (Query_IsTilemap(element)) {
        if (!TilemapHit(q, element->v64, nullptr)) return false;
        *result = *element;
        return true;
      }
      CInstance* found = Command_CollisionQuery(q.args, ZZGetInt32(element, 0), nullptr);
      if (found == nullptr) return false;
      Query_SetInstanceResult(result, found);
      return true;
    });
    return;
  }
  if (Query_IsTilemap(obj)) {
    if (TilemapHit(q, obj->v64, nullptr)) *result = *obj;
    return;
  }
  // Tilemaps have already returned above, so a tilemap handle never reaches this type check.
  CheckHandle(q, obj);
  CInstance* found = Command_CollisionQuery(q.args, ZZGetInt32(obj, 0), nullptr);
  if (found != nullptr) Query_SetInstanceResult(result, found);
}

void List(RValue* result, Query q, CScriptObject* self, int32_t argc, const RValue* args, Shape shape) {
  q.args.self = Query_AsInstance(self);
  const int32_t at = ReadShape(&q, shape, argc, args);
  int32_t list_index = -1;
  // The index is kept beside the pointer so that the list can be looked up again after script code
  // has run.
  CDsList* list = Query_ListArg(Query_Arg(argc, args, at + 3), &list_index);
  if (list == nullptr) return;
  const bool ordered = ZZGetBool(Query_Arg(argc, args, at + 4), 0);
  const RValue* obj = Query_Arg(argc, args, at);
  RValue_SetReal(result, -4.0);

  // Every target is read before the first query: the valueOf of a struct
  // target is script code, which may destroy the list or what a query found.
  std::vector<QueryTarget> targets;
  const bool ran_code = Query_ReadTargets(
      obj, [](const RValue* target) { return ZZGetInt32(target, 0); },
      [&](const RValue* target) { CheckHandle(q, target); }, &targets);
  // Script code may have destroyed the list and left the pointer dangling, so it is fetched again
  // by index before use. If it is gone, the call ends with the -4 set above instead of a count.
  if (ran_code && (list = Query_ListAgain(list_index)) == nullptr) return;

  std::vector<QueryHit> hits;
  std::vector<CInstance*> instances;
  std::vector<int64_t> handles;
  for (const QueryTarget& target : targets) {
    if (target.tilemap) {
      // The queries append to their vector, so it is emptied for each target; otherwise the hits
      // of earlier targets would be added again.
      handles.clear();
      TilemapHit(q, target.value, &handles);
      Query_AddHandles(&hits, handles);
      continue;
    }
    instances.clear();
    Command_CollisionQuery(q.args, static_cast<int32_t>(target.value), &instances);
    Query_AddInstances(&hits, instances);
  }
  if (!hits.empty()) {
    // The sort point: the point, the box's centre, or a segment's first end.
    const CollisionQueryArgs& a = q.args;
    // A line from (0, 0) to (100, 0) sorts from (0, 0), not from its middle. The circle box (90,
    // 40) - (110, 60) averages back to the circle's centre (100, 50).
    const bool first_end = a.shape == Shape::kPoint || a.shape == Shape::kLine;
    const double sx = first_end ? a.x1 : (a.x1 + a.x2) * 0.5;
    const double sy = first_end ? a.y1 : (a.y1 + a.y2) * 0.5;
    Query_AppendHits(list, hits, ordered, static_cast<float>(sx), static_cast<float>(sy));
  }
  // Replaces the -4 even when nothing was hit, so a completed list query that finds nothing
  // returns 0.
  RValue_SetReal(result, static_cast<double>(hits.size()));
}

Query Named(const char* message, bool circle = false) {
  Query q;
  q.handle_message = message;
  q.circle = circle;
  return q;
}

}  // namespace

void F_CollisionPoint(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Plain(result, Named("collision_point being called with handle that isn't a tilemap, instance or object %d\n"),
        self, argc, args, Shape::kPoint);
}
void F_CollisionPointList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  List(result, Named("collision_point_list being called with handle that isn't a tilemap, instance or object %d\n"),
       self, argc, args, Shape::kPoint);
}
void F_CollisionRectangle(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Plain(result,
        Named("collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n"), self,
        argc, args, Shape::kRectangle);
}
void F_CollisionRectangleList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  List(result,
       Named("collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n"),
       self, argc, args, Shape::kRectangle);
}
// collision_circle: the ellipse of a centre and a radius.
void F_CollisionCircle(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  // `true` makes the argument reader expect a centre and a radius; from there on the query is an
  // ordinary ellipse.
  Plain(result, Named(kEllipseMessage, true), self, argc, args, Shape::kEllipse);
}
void F_CollisionCircleList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  List(result, Named(kEllipseMessage, true), self, argc, args, Shape::kEllipse);
}
void F_CollisionEllipse(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Plain(result, Named(kEllipseMessage), self, argc, args, Shape::kEllipse);
}
void F_CollisionEllipseList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  List(result, Named(kEllipseMessage), self, argc, args, Shape::kEllipse);
}
void F_CollisionLine(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  Plain(result, Named("collision_line being called with handle that isn't a tilemap, instance or object %d\n"),
        self, argc, args, Shape::kLine);
}
void F_CollisionLineList(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  List(result, Named("collision_line_list being called with handle that isn't a tilemap, instance or object %d\n"),
       self, argc, args, Shape::kLine);
}
