/*
 * Reads the arguments of the query built-ins and writes their answers. Hits gather in one vector,
 * instances and tilemap handles mixed, and are turned into reference values only when they are
 * appended to the ds_list. A list is looked up by index, and looked up again by that index once
 * script code may have run in between.
 */
#include "world/query_results.h"

#include <algorithm>

#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/instance.h"
#include "world/tilemap_collision.h"

namespace {

// The id goes through uint32_t so that a negative one cannot sign-extend over the tag: null gives
// id -1 and the payload 0x04000001FFFFFFFF.
int64_t InstancePayload(const CInstance* instance) {
  const int32_t id = instance != nullptr ? instance->m_id : -1;
  return static_cast<int64_t>((static_cast<uint64_t>(kInstanceRefTag) << 32) | static_cast<uint32_t>(id));
}

void AppendPayload(CDsList* list, int64_t payload) {
  RValue value;
  value.kind = VALUE_REF;
  value.v64 = payload;
  list->Add(&value);
}

}  // namespace

const RValue* Query_Arg(int32_t argc, const RValue* args, int32_t index) {
  static const RValue kMissing = [] {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }();
  // The missing value is one static shared by all calls, so the pointer stays valid but must not
  // be written through.
  return index < argc ? &args[index] : &kMissing;
}

CInstance* Query_AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

void Query_SetInstanceResult(RValue* result, const CInstance* found) {
  if (found != nullptr) {
    RValue_SetRef(result, kInstanceRefTag, found->m_id);
  } else {
    RValue_SetReal(result, -4.0);
  }
}

CDsList* Query_ListArg(const RValue* arg, int32_t* index) {
  // A missing list argument names no list (rather than list 0).
  const int32_t read = RValue_GetKind(arg) == VALUE_UNDEFINED ? -1 : ZZGetInt32(arg, 0);
  // Stored before the lookup, so the caller has the index even when no list is found; -1 stands
  // for a missing argument.
  if (index != nullptr) *index = read;
  CDsList* list = RValue_GetKind(arg) == VALUE_UNDEFINED ? nullptr : DS_GetList(read);
  if (list == nullptr) Error_Raise("Data structure with index does not exist.");
  return list;
}

bool Query_NumberMayHaveRunCode(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT; }

CDsList* Query_ListAgain(int32_t index) {
  if (Exception_HandlerFound()) return nullptr;
  CDsList* list = DS_GetList(index);
  if (list == nullptr) Error_Raise("Data structure with index does not exist.");
  return list;
}

void Query_AppendHits(CDsList* list, const std::vector<QueryHit>& hits, bool ordered, float sx, float sy) {
  if (!ordered) {
    for (const QueryHit& hit : hits) AppendPayload(list, hit.instance != nullptr ? InstancePayload(hit.instance) : hit.handle);
    return;
  }
  struct Entry {
    int64_t payload;
    float key;
  };
  std::vector<Entry> entries;
  entries.reserve(hits.size());
  // Keys are computed once, before sorting. From (0, 0), a hit at (3, 4) gets 25 and one at (0, 6)
  // gets 36; squared distances sort like the real ones, without a root.
  for (const QueryHit& hit : hits) {
    float x = sx;
    float y = sy;
    int64_t payload = hit.handle;
    if (hit.instance != nullptr) {
      x = hit.instance->x;
      y = hit.instance->y;
      payload = InstancePayload(hit.instance);
    } else if (!Tilemap_ElementPosition(hit.handle, &x, &y)) {
      // Back to the origin, whatever the failed lookup left in x and y, so the key is 0 and the
      // hit sorts to the front.
      x = sx;
      y = sy;
    }
    const float dx = x - sx;
    const float dy = y - sy;
    entries.push_back({payload, dx * dx + dy * dy});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (const Entry& e : entries) AppendPayload(list, e.payload);
}

void Query_AddInstances(std::vector<QueryHit>* hits, const std::vector<CInstance*>& instances) {
  // The instances must not be null: Query_AppendHits tells the two kinds of hit apart by that
  // pointer and would list a null one as handle 0.
  for (CInstance* i : instances) hits->push_back({i, 0});
}

void Query_AddHandles(std::vector<QueryHit>* hits, const std::vector<int64_t>& handles) {
  for (int64_t h : handles) hits->push_back({nullptr, h});
}
