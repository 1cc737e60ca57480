#include "world/instance_save.h"

#include <vector>

#include "value/buffer.h"
#include "value/convert.h"
#include "value/gc_write_target.h"
#include "value/rvalue.h"
#include "value/serialise.h"
#include "world/bounding_box.h"
#include "world/instance.h"

namespace {

// Flag bits that name where the engine currently keeps the instance (the
// collision tree, the object-change queue, a layer): they describe this
// process's lists, not the instance, so the record carries them as 0 and a
// loaded instance keeps its own values.
constexpr uint32_t kMembershipBits =
    INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_RELINK_QUEUED;

// The bytes of the path and timeline block, and of one variable at least
// (its id and the kind word of its value).
constexpr int64_t kPathBlockBytes = 13 * 4;
constexpr int64_t kMinVariableBytes = 4 + 4;

struct RecordWriter {
  IBuffer* buffer;
  bool ok = true;

  void Put(int32_t type, double d) {
    RValue v;
    RValue_SetReal(&v, d);
    if (ok && buffer->Write(type, &v) != 0) ok = false;
  }
  void S32(int32_t v) { Put(BUFFER_TYPE_S32, v); }
  void U32(uint32_t v) { Put(BUFFER_TYPE_U32, v); }
  void F32(float v) { Put(BUFFER_TYPE_F32, v); }
};

struct RecordReader {
  IBuffer* buffer;
  bool ok = true;

  double Get(int32_t type) {
    if (!ok) return 0.0;
    RValue v;
    RValue_SetUndefined(&v);
    double d = 0.0;
    if (buffer->Read(type, &v) == 0) {
      d = RValue_ToReal(&v);
    } else {
      ok = false;
    }
    if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    return d;
  }
  int32_t S32() { return Real_ToInt32(Get(BUFFER_TYPE_S32)); }
  uint32_t U32() { return static_cast<uint32_t>(Real_ToInt64(Get(BUFFER_TYPE_U32))); }
  float F32() { return static_cast<float>(Get(BUFFER_TYPE_F32)); }
  // A stored boolean: true above 0.5.
  bool Bool() { return Get(BUFFER_TYPE_S32) > 0.5; }
  int64_t Left() const {
    const int64_t used = static_cast<int64_t>(buffer->UsedSize());
    const int64_t at = static_cast<int64_t>(buffer->Tell());
    return used > at ? used - at : 0;
  }
};

// Everything a record holds, read before the instance is touched.
struct LoadedRecord {
  int32_t id = 0;
  uint32_t flags = 0;
  int32_t object_index = -1;
  int32_t sprite_index = -1;
  float image_index = 0, image_speed = 0, image_xscale = 0, image_yscale = 0, image_angle = 0,
        image_alpha = 0;
  uint32_t image_blend = 0;
  int32_t mask_index = -1;
  float depth = 0, x = 0, y = 0, xstart = 0, ystart = 0, xprevious = 0, yprevious = 0,
        direction = 0, speed = 0, friction = 0, gravity_direction = 0, gravity = 0, hspeed = 0,
        vspeed = 0;
  float bbox_left = 0, bbox_right = 0, bbox_top = 0, bbox_bottom = 0;
  bool persistent = false;
  int32_t alarm[CInstance::kAlarmCount] = {};
  bool has_path = false;
  PathTimelineState path;
  int32_t layer = -1;
  struct Variable {
    int32_t id;
    RValue value;
  };
  std::vector<Variable> variables;

  ~LoadedRecord() {
    for (Variable& v : variables) {
      if (RValue_IsRefKind(v.value.kind)) RValue_Free(&v.value);
    }
  }
};

bool ReadRecord(RecordReader& r, LoadedRecord& rec) {
  if (r.Left() < kInstanceSaveMinBytes) return false;
  rec.id = r.S32();
  rec.flags = r.U32();
  rec.object_index = r.S32();
  rec.sprite_index = r.S32();
  rec.image_index = r.F32();
  rec.image_speed = r.F32();
  rec.image_xscale = r.F32();
  rec.image_yscale = r.F32();
  rec.image_angle = r.F32();
  rec.image_alpha = r.F32();
  rec.image_blend = r.U32();
  rec.mask_index = r.S32();
  rec.depth = r.F32();
  rec.x = r.F32();
  rec.y = r.F32();
  rec.xstart = r.F32();
  rec.ystart = r.F32();
  rec.xprevious = r.F32();
  rec.yprevious = r.F32();
  rec.direction = r.F32();
  rec.speed = r.F32();
  rec.friction = r.F32();
  rec.gravity_direction = r.F32();
  rec.gravity = r.F32();
  rec.hspeed = r.F32();
  rec.vspeed = r.F32();
  rec.bbox_left = r.F32();
  rec.bbox_right = r.F32();
  rec.bbox_top = r.F32();
  rec.bbox_bottom = r.F32();
  rec.persistent = r.Bool();
  for (int32_t& a : rec.alarm) a = r.S32();
  rec.has_path = r.Bool();
  if (!r.ok) return false;
  if (rec.has_path) {
    if (r.Left() < kPathBlockBytes + 8) return false;
    PathTimelineState& p = rec.path;
    p.pathIndex = r.S32();
    p.pathPosition = r.F32();
    p.pathPositionPrevious = r.F32();
    p.pathSpeed = r.F32();
    p.pathScale = r.F32();
    p.pathOrientation = r.F32();
    p.pathEndAction = r.S32();
    p.pathXStart = r.F32();
    p.pathYStart = r.F32();
    p.timelineIndex = r.S32();
    p.timelinePositionPrevious = r.F32();
    p.timelinePosition = r.F32();
    p.timelineSpeed = r.F32();
  }
  rec.layer = r.S32();
  const int32_t n = r.S32();
  if (!r.ok || n < 0 || n > r.Left() / kMinVariableBytes) return false;
  rec.variables.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = r.S32();
    if (!r.ok) return false;
    RValue value;
    RValue_SetUndefined(&value);
    if (!RValue_Deserialise(&value, r.buffer)) return false;
    // A struct is saved as its kind alone and would come back as a struct
    // reference to nothing: it loads as undefined.
    if (RValue_GetKind(&value) == VALUE_OBJECT && value.pObj == nullptr) RValue_SetUndefined(&value);
    rec.variables.push_back({id, value});
  }
  return true;
}

void StoreVariable(CInstance* inst, int32_t id, const RValue& value) {
  RValue* cell = CScriptObject::GetSlotById(inst, id);
  if (cell == nullptr) return;
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  WriteTargetScope scope(inst);
  RValue_Copy(cell, &value);
}

}  // namespace

bool Instance_Save(CInstance* inst, IBuffer* buf) {
  if (inst == nullptr || buf == nullptr) return false;
  if (inst->IsBBoxDirty()) Compute_BoundingBox(inst, true);
  RecordWriter w{buf};
  w.S32(inst->m_id);
  w.U32(inst->m_instanceFlags & ~kMembershipBits);
  w.S32(inst->m_objectIndex);
  w.S32(inst->sprite_index);
  w.F32(inst->image_index);
  w.F32(inst->image_speed);
  w.F32(inst->image_xscale);
  w.F32(inst->image_yscale);
  w.F32(inst->image_angle);
  w.F32(inst->image_alpha);
  w.U32(inst->image_blend);
  w.S32(inst->mask_index);
  w.F32(inst->depth);
  w.F32(inst->x);
  w.F32(inst->y);
  w.F32(inst->xstart);
  w.F32(inst->ystart);
  w.F32(inst->xprevious);
  w.F32(inst->yprevious);
  w.F32(inst->direction);
  w.F32(inst->speed);
  w.F32(inst->friction);
  w.F32(inst->gravity_direction);
  w.F32(inst->gravity);
  w.F32(inst->hspeed);
  w.F32(inst->vspeed);
  w.F32(inst->bbox_left);
  w.F32(inst->bbox_right);
  w.F32(inst->bbox_top);
  w.F32(inst->bbox_bottom);
  w.S32(inst->IsPersistent() ? 1 : 0);
  for (int32_t a : inst->alarm) w.S32(a);
  const PathTimelineState* p = inst->GetPathTimelineState();
  w.S32(p != nullptr ? 1 : 0);
  if (p != nullptr) {
    w.S32(p->pathIndex);
    w.F32(p->pathPosition);
    w.F32(p->pathPositionPrevious);
    w.F32(p->pathSpeed);
    w.F32(p->pathScale);
    w.F32(p->pathOrientation);
    w.S32(p->pathEndAction);
    w.F32(p->pathXStart);
    w.F32(p->pathYStart);
    w.S32(p->timelineIndex);
    w.F32(p->timelinePositionPrevious);
    w.F32(p->timelinePosition);
    w.F32(p->timelineSpeed);
  }
  w.S32(inst->m_layerID);
  const CSlotMap* map = inst->m_slotMap;
  int32_t n = 0;
  if (map != nullptr) {
    for (uint32_t i = 0; i < map->SlotCount(); ++i) {
      if (map->IsUsedAt(i)) ++n;
    }
  }
  w.S32(n);
  if (map != nullptr) {
    for (uint32_t i = 0; i < map->SlotCount() && w.ok; ++i) {
      if (!map->IsUsedAt(i)) continue;
      w.S32(map->KeyAt(i));
      if (!w.ok) break;
      const int64_t before = static_cast<int64_t>(buf->Tell());
      RValue_Serialise(map->ValueAt(i), buf);
      // A full fixed buffer takes nothing more.
      if (static_cast<int64_t>(buf->Tell()) == before) w.ok = false;
    }
  }
  return w.ok;
}

bool Instance_Load(CInstance* inst, IBuffer* buf, bool join_lists) {
  if (inst == nullptr || buf == nullptr) return false;
  RecordReader r{buf};
  LoadedRecord rec;
  if (!ReadRecord(r, rec)) return false;

  inst->m_id = rec.id;
  inst->m_instanceFlags = (rec.flags & ~kMembershipBits) | (inst->m_instanceFlags & kMembershipBits);
  inst->SetObjectIndex(rec.object_index, join_lists && (rec.flags & INSTANCE_FLAG_DEACTIVATED) == 0);
  inst->m_lastFrameCount = -1.0f;
  inst->sprite_index = rec.sprite_index;
  inst->image_index = rec.image_index;
  inst->image_speed = rec.image_speed;
  inst->image_xscale = rec.image_xscale;
  inst->image_yscale = rec.image_yscale;
  inst->image_angle = rec.image_angle;
  inst->image_alpha = rec.image_alpha;
  inst->image_blend = rec.image_blend;
  inst->mask_index = rec.mask_index;
  inst->depth = rec.depth;
  inst->x = rec.x;
  inst->y = rec.y;
  inst->xstart = rec.xstart;
  inst->ystart = rec.ystart;
  inst->xprevious = rec.xprevious;
  inst->yprevious = rec.yprevious;
  inst->direction = rec.direction;
  inst->speed = rec.speed;
  inst->friction = rec.friction;
  inst->gravity_direction = rec.gravity_direction;
  inst->gravity = rec.gravity;
  inst->hspeed = rec.hspeed;
  inst->vspeed = rec.vspeed;
  inst->bbox_left = rec.bbox_left;
  inst->bbox_right = rec.bbox_right;
  inst->bbox_top = rec.bbox_top;
  inst->bbox_bottom = rec.bbox_bottom;
  inst->SetPersistent(rec.persistent);
  for (int32_t i = 0; i < CInstance::kAlarmCount; ++i) inst->alarm[i] = rec.alarm[i];
  if (rec.has_path) {
    const PathTimelineState& p = rec.path;
    inst->SetPathIndex(p.pathIndex);
    inst->SetPathPosition(p.pathPosition);
    inst->SetPathPositionPrevious(p.pathPositionPrevious);
    inst->SetPathSpeed(p.pathSpeed);
    inst->SetPathScale(p.pathScale);
    inst->SetPathOrientation(p.pathOrientation);
    inst->SetPathEndAction(p.pathEndAction);
    inst->SetPathOriginX(p.pathXStart);
    inst->SetPathOriginY(p.pathYStart);
    inst->SetTimelineIndex(p.timelineIndex);
    inst->PathTimeline()->timelinePositionPrevious = p.timelinePositionPrevious;
    inst->SetTimelinePosition(p.timelinePosition);
    inst->SetTimelineSpeed(p.timelineSpeed);
  }
  inst->m_layerID = rec.layer;
  for (const LoadedRecord::Variable& v : rec.variables) StoreVariable(inst, v.id, v.value);
  return true;
}
