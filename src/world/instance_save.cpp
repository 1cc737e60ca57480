#include "world/instance_save.h"

#include <cstring>
#include <vector>

#include "value/buffer.h"
#include "value/convert.h"
#include "value/gc_write_target.h"
#include "value/rvalue.h"
#include "value/serialise.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/path_timeline_state.h"
#include "world/record_stream.h"

namespace {

// Flag bits that name where the engine currently keeps the instance (the
// collision tree, the object-change queue, a layer): they describe this
// process's lists, not the instance, so the record carries them as 0 and a
// loaded instance keeps its own values.
constexpr uint32_t kMembershipBits =
    INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_RELINK_QUEUED;

// Flag bits that only the engine's own bookkeeping sets and that stand for
// state the record does not carry: which instance list of the room holds it
// (the room parse sets that bit), a deferred destruction (its request frame
// and the room's count of pending ones are not saved, so nothing would ever
// carry it out), Destroy or Clean Up under way (a save taken inside them
// holds an instance that then could never be destroyed), the managed mark
// (the object's, given by the binding), and the owning sequence (not saved
// either, so an instance it owned would be drawn by nobody). A loaded
// instance keeps its own values of these and of the membership bits
// whatever the stored word says.
constexpr uint32_t kNotFromRecord = kMembershipBits | INSTANCE_FLAG_IN_DEACTIVATED_LIST |
                                    INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DESTROY_EVENT_DEFERRED |
                                    INSTANCE_FLAG_DESTROYING |
                                    INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_SEQUENCE_OWNED |
                                    INSTANCE_FLAG_SEQUENCE_MADE | INSTANCE_FLAG_SEQUENCE_DRIVEN;

// The bytes of the path and timeline block, and of one variable at least
// (its id and the kind word of its value).
constexpr int64_t kPathBlockBytes = 13 * 4;
constexpr int64_t kMinVariableBytes = 4 + 4;

// The bytes of a record's fields up to and including the path flag: 44
// four-byte fields.
constexpr size_t kHeadFields = 44;
constexpr size_t kHeadBytes = kHeadFields * 4;
// The field that says whether the path and timeline block follows.
constexpr size_t kPathFlagField = 43;

// Everything a record holds, read before the instance is touched.
struct LoadedRecord {
  // The head's fields as an alignment-1 buffer lays them out: the buffer's
  // own bytes when it can be read directly (they stay as they are while the
  // record is read and applied), else `head_copy` filled field by field.
  const uint8_t* head = nullptr;
  uint8_t head_copy[kHeadBytes];
  bool has_path = false;
  PathTimelineState path;
  int32_t layer = -1;
  struct Variable {
    int32_t id;
    RValue value;
  };
  // The variables read, in place for the few an instance usually has.
  struct Variables {
    static constexpr int32_t kInPlace = 4;
    Variable in_place[kInPlace];
    std::vector<Variable> more;
    int32_t count = 0;
    bool spilled = false;

    void reserve(size_t n) {
      if (n > static_cast<size_t>(kInPlace)) Spill(n);
    }
    [[gnu::always_inline]] void push_back(const Variable& v) {
      if (!spilled && count == kInPlace) Spill(static_cast<size_t>(count) + 1);
      if (spilled) {
        more.push_back(v);
      } else {
        in_place[count] = v;
      }
      ++count;
    }
    // The next variable's place, filled by the caller (a number is written
    // field by field there, not built aside and copied in).
    [[gnu::always_inline]] Variable* Add() {
      if (!spilled && count == kInPlace) Spill(static_cast<size_t>(count) + 1);
      Variable* v;
      if (spilled) {
        v = &more.emplace_back();
      } else {
        v = &in_place[count];
      }
      ++count;
      return v;
    }
    Variable* begin() { return spilled ? more.data() : in_place; }
    Variable* end() { return begin() + count; }
    const Variable* begin() const { return spilled ? more.data() : in_place; }
    const Variable* end() const { return begin() + count; }

   private:
    [[gnu::noinline]] void Spill(size_t n) {
      if (spilled) return;
      more.reserve(n);
      more.assign(in_place, in_place + count);
      spilled = true;
    }
  };
  Variables variables;

  ~LoadedRecord() {
    for (Variable& v : variables) {
      if (RValue_IsRefKind(v.value.kind)) RValue_Free(&v.value);
    }
  }
};

// 4-byte fields from bytes known to be there.
struct SpanReader {
  const uint8_t* at;
  bool ok = true;
  template <typename T>
  T Take() {
    T v;
    std::memcpy(&v, at, 4);
    at += 4;
    return v;
  }
  int32_t S32() { return Take<int32_t>(); }
  uint32_t U32() { return Take<uint32_t>(); }
  float F32() { return Take<float>(); }
};

// The head's fields from a buffer read through its typed access, each
// stored as the four bytes an alignment-1 buffer holds for it. A u32 read
// gives back the bits of whichever four-byte field it reads.
void CopyHead(RecordIn& r, uint8_t* out) {
  for (size_t i = 0; i < kHeadFields; ++i) {
    const uint32_t v = r.U32();
    std::memcpy(out + i * 4, &v, 4);
  }
}

template <typename Reader>
void ReadPath(Reader& r, LoadedRecord& rec) {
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

bool ReadRecord(RecordIn& r, LoadedRecord& rec) {
  if (r.Left() < kInstanceSaveMinBytes) return false;
  // A buffer that can be read directly gives the head in one piece.
  if (const uint8_t* bytes = r.Peek(kHeadBytes)) {
    rec.head = bytes;
    r.Skip(kHeadBytes);
  } else {
    CopyHead(r, rec.head_copy);
    rec.head = rec.head_copy;
  }
  if (!r.ok) return false;
  int32_t path_flag;
  std::memcpy(&path_flag, rec.head + kPathFlagField * 4, 4);
  rec.has_path = path_flag > 0;
  if (rec.has_path) {
    if (r.Left() < kPathBlockBytes + 8) return false;
    if (const uint8_t* bytes = r.Peek(kPathBlockBytes)) {
      SpanReader span{bytes};
      ReadPath(span, rec);
      r.Skip(kPathBlockBytes);
    } else {
      ReadPath(r, rec);
    }
  }
  rec.layer = r.S32();
  const int32_t n = r.S32();
  if (!r.ok || n < 0 || n > r.Left() / kMinVariableBytes) return false;
  rec.variables.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = r.S32();
    if (!r.ok) return false;
    // A number (the common case) straight from its kind word and payload,
    // as the general reader takes it.
    if (const uint8_t* bytes = r.Peek(12)) {
      int32_t kind;
      std::memcpy(&kind, bytes, 4);
      if (kind == static_cast<int32_t>(VALUE_REAL) || kind == static_cast<int32_t>(VALUE_BOOL)) {
        LoadedRecord::Variable* v = rec.variables.Add();
        v->id = id;
        v->value.kind = static_cast<uint32_t>(kind);
        v->value.flags = 0;
        std::memcpy(&v->value.val, bytes + 4, 8);
        r.Skip(12);
        continue;
      }
    }
    RValue value;
    RValue_SetUndefined(&value);
    r.Sync();
    const bool read = RValue_Deserialise(&value, r.buffer());
    r.Load();
    if (!read) return false;
    // A struct is saved as its kind alone and would come back as a struct
    // reference to nothing: it loads as undefined.
    if (RValue_GetKind(&value) == VALUE_OBJECT && value.pObj == nullptr) RValue_SetUndefined(&value);
    rec.variables.push_back({id, value});
  }
  return true;
}

// 4-byte fields into bytes known to have room.
struct SpanWriter {
  uint8_t* at;
  template <typename T>
  void Put(T v) {
    std::memcpy(at, &v, 4);
    at += 4;
  }
  void S32(int32_t v) { Put(v); }
  void U32(uint32_t v) { Put(v); }
  void F32(float v) { Put(v); }
};

// The fields up to the path flag, into a RecordOut or a SpanWriter.
template <typename Writer>
void WriteHead(Writer& w, const CInstance* inst, bool has_path) {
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
  w.S32(has_path ? 1 : 0);
}

// The instance is bound to no object and on no collision list: the room
// parse's, made for this record. Binding it there needs no list work.
bool FreshForBinding(const CInstance* inst) {
  return inst->m_pObject == nullptr && inst->m_pPreviousObject == nullptr && inst->m_dirtyBoundsNode.list == nullptr &&
         inst->m_collisionNode.list == nullptr && (inst->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) == 0;
}

// The binding of SetObjectIndex without joining the object's lists, for a
// fresh instance whose record then gives the mask, depth and sprite: the
// object's solid, visible, persistent and managed bits, the box marked
// dirty. The instance is not enlisted for collision updates (the room parse
// would take it off those lists again at once).
void BindFresh(CInstance* inst, int32_t object_index) {
  inst->m_objectIndex = object_index == -1 ? 0 : object_index;
  CObjectDef* object = Object_FindByIndex(object_index);
  if (object == nullptr) return;
  inst->m_pObject = object;
  constexpr uint32_t kFromObject =
      INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED;
  uint32_t taken = INSTANCE_FLAG_BBOX_DIRTY;
  if ((object->m_flags & OBJECTDEF_FLAG_SOLID) != 0) taken |= INSTANCE_FLAG_SOLID;
  if ((object->m_flags & OBJECTDEF_FLAG_VISIBLE) != 0) taken |= INSTANCE_FLAG_VISIBLE;
  if ((object->m_flags & OBJECTDEF_FLAG_PERSISTENT) != 0) taken |= INSTANCE_FLAG_PERSISTENT;
  if ((object->m_flags & OBJECTDEF_FLAG_MANAGED) != 0) taken |= INSTANCE_FLAG_MANAGED;
  inst->m_instanceFlags = (inst->m_instanceFlags & ~kFromObject) | taken;
}

void StoreVariable(CInstance* inst, int32_t id, const RValue& value) {
  RValue* cell = CScriptObject::GetSlotById(inst, id);
  if (cell == nullptr) return;
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  // A number, bool or undefined refers to nothing: no write barrier runs for
  // it, so the copy needs no write target.
  if (!RValue_IsRefKind(value.kind)) {
    RValue_Copy(cell, &value);
    return;
  }
  WriteTargetScope scope(inst);
  RValue_Copy(cell, &value);
}

}  // namespace

bool Instance_Save(CInstance* inst, IBuffer* buf) {
  if (inst == nullptr || buf == nullptr) return false;
  if (inst->IsBBoxDirty()) Compute_BoundingBox(inst, true);
  RecordOut w(buf);
  const PathTimelineState* p = inst->GetPathTimelineState();
  // A buffer that takes the bytes directly gets each block in one piece.
  uint8_t bytes[kHeadBytes];
  SpanWriter span{bytes};
  WriteHead(span, inst, p != nullptr);
  if (!w.Bytes(bytes, kHeadBytes)) WriteHead(w, inst, p != nullptr);
  if (p != nullptr) {
    SpanWriter path{bytes};
    PathTimeline_Write(path, *p);
    if (!w.Bytes(bytes, kPathBlockBytes)) PathTimeline_Write(w, *p);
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
      const RValue* value = map->ValueAt(i);
      const uint32_t kind = value->kind & KIND_MASK;
      if (kind == VALUE_REAL || kind == VALUE_BOOL) {
        // A number as the general writer lays it out: the kind word, then
        // the double.
        uint8_t item[12];
        std::memcpy(item, &value->kind, 4);
        std::memcpy(item + 4, &value->val, 8);
        if (w.Bytes(item, sizeof item)) continue;
      }
      w.Sync();
      const int64_t before = static_cast<int64_t>(buf->Tell());
      RValue_Serialise(map->ValueAt(i), buf);
      // A full fixed buffer takes nothing more.
      if (static_cast<int64_t>(buf->Tell()) == before) w.ok = false;
      w.Load();
    }
  }
  w.Sync();
  return w.ok;
}

bool Instance_Load(CInstance* inst, IBuffer* buf, bool join_lists) {
  if (inst == nullptr || buf == nullptr) return false;
  RecordIn r(buf);
  LoadedRecord rec;
  const bool read = ReadRecord(r, rec);
  r.Sync();
  if (!read) return false;

  // The head's fields go straight from their bytes into the instance.
  SpanReader head{rec.head};
  inst->m_id = head.S32();
  const uint32_t flags = head.U32();
  inst->m_instanceFlags = (flags & ~kNotFromRecord) | (inst->m_instanceFlags & kNotFromRecord);
  const int32_t object_index = head.S32();
  if (!join_lists && FreshForBinding(inst)) {
    BindFresh(inst, object_index);
  } else {
    inst->SetObjectIndex(object_index, join_lists && (flags & INSTANCE_FLAG_DEACTIVATED) == 0);
  }
  inst->m_lastFrameCount = -1.0f;
  inst->sprite_index = head.S32();
  inst->image_index = head.F32();
  inst->image_speed = head.F32();
  inst->image_xscale = head.F32();
  inst->image_yscale = head.F32();
  inst->image_angle = head.F32();
  inst->image_alpha = head.F32();
  inst->image_blend = head.U32();
  inst->mask_index = head.S32();
  inst->depth = head.F32();
  inst->x = head.F32();
  inst->y = head.F32();
  inst->xstart = head.F32();
  inst->ystart = head.F32();
  inst->xprevious = head.F32();
  inst->yprevious = head.F32();
  inst->direction = head.F32();
  inst->speed = head.F32();
  inst->friction = head.F32();
  inst->gravity_direction = head.F32();
  inst->gravity = head.F32();
  inst->hspeed = head.F32();
  inst->vspeed = head.F32();
  inst->bbox_left = head.F32();
  inst->bbox_right = head.F32();
  inst->bbox_top = head.F32();
  inst->bbox_bottom = head.F32();
  inst->SetPersistent(head.S32() > 0);
  for (int32_t i = 0; i < CInstance::kAlarmCount; ++i) inst->alarm[i] = head.S32();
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
