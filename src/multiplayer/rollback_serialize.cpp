// The rollback state writer (see rollback_serialize.h).
#include "multiplayer/rollback_serialize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtins/method_functions.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_object.h"
#include "value/error.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/variable_names.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/path_timeline_state.h"
#include "world/room.h"

namespace {

struct DepthGuard {
  explicit DepthGuard(int32_t* d) : depth(d) { ++*depth; }
  ~DepthGuard() { --*depth; }
  int32_t* depth;
};

bool TooDeep(int32_t depth) {
  if (depth <= kRollbackMaxNesting) return false;
  Error_Raise("Rollback state: values nested deeper than %d levels cannot be saved.", kRollbackMaxNesting);
  return true;
}

// Whether a value of the kind is written without a call that may fail or
// number an object (numbers, strings, pointers, int32/int64, undefined,
// null, refs).
bool WritesAlone(uint32_t kind) {
  constexpr uint32_t kAlone = (1u << VALUE_REAL) | (1u << VALUE_STRING) | (1u << VALUE_PTR) |
                              (1u << VALUE_UNDEFINED) | (1u << VALUE_INT32) | (1u << VALUE_INT64) |
                              (1u << VALUE_NULL) | (1u << VALUE_BOOL) | (1u << VALUE_REF);
  return kind < 32 && ((kAlone >> kind) & 1u) != 0;
}

}  // namespace

namespace {

// Blocks of tables gone, kept for the next tables of this thread.
constexpr size_t kSpareBlocks = 8;
// A number element: its kind word and 8 payload bytes. An array's numbers
// are written this many at a time into one span.
constexpr size_t kNumberBytes = 12;
constexpr int32_t kNumberRun = 64;

// The elements from k up to end as number elements from out, as far as the
// first that is not a number: gives where it stopped, out moved past them.
inline int32_t PutNumbers(const RValue* elements, int32_t k, int32_t end, uint8_t*& out) {
  for (; k < end; ++k) {
    const RValue* element = elements + k;
    const uint32_t element_kind = element->kind & KIND_MASK;
    if (element_kind != VALUE_REAL && element_kind != VALUE_BOOL) break;
    std::memcpy(out, &element->kind, 4);
    std::memcpy(out + 4, &element->val, 8);
    out += kNumberBytes;
  }
  return k;
}

// Set when the thread's store of spare blocks is gone (a table the thread
// keeps may go after it, at the thread's end).
template <typename Slot>
bool& SpareBlocksGone() {
  thread_local bool gone = false;
  return gone;
}

template <typename Slot>
std::vector<std::vector<Slot>>& SpareBlocks() {
  struct Store {
    ~Store() { SpareBlocksGone<Slot>() = true; }
    std::vector<std::vector<Slot>> blocks;
  };
  thread_local Store store;
  return store.blocks;
}

}  // namespace

RollbackKeyTable::~RollbackKeyTable() {
  if (slots_.empty() || SpareBlocksGone<Slot>()) return;
  auto& spare = SpareBlocks<Slot>();
  if (spare.size() < kSpareBlocks) {
    spare.push_back(std::move(slots_));
    return;
  }
  // Keep the larger blocks.
  auto smallest = std::min_element(spare.begin(), spare.end(),
                                   [](const auto& a, const auto& b) { return a.size() < b.size(); });
  if (smallest->size() < slots_.size()) *smallest = std::move(slots_);
}

void RollbackKeyTable::Grow() {
  const auto take = [this](std::vector<Slot>&& block) {
    slots_ = std::move(block);
    data_ = slots_.data();
    mask_ = slots_.size() - 1;
    limit_ = slots_.size() / 2;
  };
  if (slots_.empty()) {
    // The largest spare block, emptied.
    auto& spare = SpareBlocks<Slot>();
    if (!spare.empty()) {
      auto largest = std::max_element(spare.begin(), spare.end(),
                                      [](const auto& a, const auto& b) { return a.size() < b.size(); });
      std::vector<Slot> block = std::move(*largest);
      spare.erase(largest);
      if (!block.empty()) {
        std::fill(block.begin(), block.end(), Slot{});
        take(std::move(block));
        return;
      }
    }
  }
  std::vector<Slot> old = std::move(slots_);
  take(std::vector<Slot>(old.empty() ? 64 : old.size() * 2));
  for (const Slot& slot : old) {
    if (slot.mark != mark_) continue;
    size_t at = Home(slot.key);
    while (data_[at].mark == mark_) at = (at + 1) & mask_;
    data_[at] = slot;
  }
}

std::pair<int32_t*, bool> RollbackKeyTable::EmplacePastHome(uint64_t key, int32_t value) {
  if (count_ >= limit_) Grow();
  size_t at = Home(key);
  while (data_[at].mark == mark_) {
    if (data_[at].key == key) return {&data_[at].value, false};
    at = (at + 1) & mask_;
  }
  data_[at].key = key;
  data_[at].value = value;
  data_[at].mark = mark_;
  ++count_;
  return {&data_[at].value, true};
}

const int32_t* RollbackKeyTable::FindPastHome(uint64_t key) const {
  size_t at = (Home(key) + 1) & mask_;
  while (data_[at].mark == mark_) {
    if (data_[at].key == key) return &data_[at].value;
    at = (at + 1) & mask_;
  }
  return nullptr;
}

void Rollback_CollectManagedInstances(std::vector<CInstance*>* out) {
  out->clear();
  if (Run_Room == nullptr) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    const uint32_t f = i->m_instanceFlags;
    if ((f & INSTANCE_FLAG_MANAGED) == 0) continue;
    if ((f & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING)) != 0) continue;
    out->push_back(i);
  }
}

RollbackSerializer::RollbackSerializer(const std::vector<CInstance*>& instances)
    : instances_(instances.empty() ? nullptr : &instances) {
  player_local_id_ = Variable_FindIdByName("player_local");
}

void RollbackSerializer::StartSection(const std::vector<CInstance*>& instances) {
  instances_ = instances.empty() ? nullptr : &instances;
  next_id_ = 0;
  objects_.Clear();
  positions_.Clear();
  // A section given up half way (an error thrown) may have left these.
  depth_ = 0;
  scratch_.clear();
  skip_id_ = -1;
  root_map_ = nullptr;
  // The names' bytes, the member left out and the plan (its names' bytes,
  // and maps holding that member given none) hold while no id can have
  // another name: the names' count (which the built-in rows move too) as it
  // was.
  const uint64_t changes = Variable_NamesChangeCount();
  if (learned_ && changes == names_changes_) return;
  for (NameEntry& name : names_) name = NameEntry{};
  plan_.clear();
  plan_bytes_.clear();
  plan_slots_ = 0;
  player_local_id_ = Variable_FindIdByName("player_local");
  names_changes_ = changes;
  learned_ = true;
}

const int32_t* RollbackSerializer::PositionOf(int32_t id) {
  if (positions_.Empty()) {
    const std::vector<CInstance*>& instances = *instances_;
    for (size_t n = 0; n < instances.size(); ++n) {
      positions_.Emplace(static_cast<uint32_t>(instances[n]->m_id), static_cast<int32_t>(n));
    }
  }
  return positions_.Find(static_cast<uint32_t>(id));
}

bool RollbackSerializer::WriteInstance(RollbackWriter& w, CInstance* inst) {
  if (inst->IsBBoxDirty()) Compute_BoundingBox(inst, true);
  const uint32_t flags = inst->m_instanceFlags & ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE);
  const PathTimelineState* p = inst->GetPathTimelineState();
  // The head, and (without a path record) the mouse-over, the last frame
  // and the member count after it, stored straight into one room.
  using Head = RollbackInstanceHead;
  constexpr size_t kTrail = 2 + 4 + 4;
  uint8_t* const at = w.Reserve(sizeof(Head) + kTrail);
  // Every field of the head is a 4-byte word (the instance's fields have
  // the head's types).
  const auto put = [at](size_t offset, auto v) {
    static_assert(sizeof v == 4);
    std::memcpy(at + offset, &v, sizeof v);
  };
  // Two fields that lie side by side in the instance as they do in the head
  // go as one word of 8 bytes (the test is folded away: the fields' places
  // are fixed).
  const auto* const base = reinterpret_cast<const uint8_t*>(inst);
  const auto put_pair = [&](size_t offset, const auto& first, const auto& second) {
    const auto* const a = reinterpret_cast<const uint8_t*>(&first);
    if (reinterpret_cast<const uint8_t*>(&second) == a + 4) {
      std::memcpy(at + offset, base + (a - base), 8);
    } else {
      put(offset, first);
      put(offset + 4, second);
    }
  };
  // The fields are gathered in the order they lie in the instance.
  put(offsetof(Head, flags), flags);
  put(offsetof(Head, object), inst->m_objectIndex);
  put_pair(offsetof(Head, x), inst->x, inst->y);
  put_pair(offsetof(Head, hspeed), inst->hspeed, inst->vspeed);
  put(offsetof(Head, friction), inst->friction);
  put(offsetof(Head, gravity), inst->gravity);
  put_pair(offsetof(Head, xprev), inst->xprevious, inst->yprevious);
  put(offsetof(Head, sprite), inst->sprite_index);
  put_pair(offsetof(Head, image_index), inst->image_index, inst->image_speed);
  put(offsetof(Head, mask), inst->mask_index);
  put_pair(offsetof(Head, xscale), inst->image_xscale, inst->image_yscale);
  put(offsetof(Head, angle), inst->image_angle);
  static_assert(offsetof(Head, right) == offsetof(Head, left) + 4 && offsetof(Head, top) == offsetof(Head, left) + 8 &&
                offsetof(Head, bottom) == offsetof(Head, left) + 12);
#if defined(__SSE2__)
  const auto* const box = reinterpret_cast<const uint8_t*>(&inst->bbox_left);
  if (reinterpret_cast<const uint8_t*>(&inst->bbox_top) == box + 4 &&
      reinterpret_cast<const uint8_t*>(&inst->bbox_right) == box + 8 &&
      reinterpret_cast<const uint8_t*>(&inst->bbox_bottom) == box + 12) {
    // The box as left, top, right, bottom in the instance, as left, right,
    // top, bottom in the head: one load, a shuffle and one store.
    const __m128i ltrb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + (box - base)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + offsetof(Head, left)), _mm_shuffle_epi32(ltrb, 0xD8));
  } else
#endif
  {
    put(offsetof(Head, left), inst->bbox_left);
    put(offsetof(Head, top), inst->bbox_top);
    put(offsetof(Head, right), inst->bbox_right);
    put(offsetof(Head, bottom), inst->bbox_bottom);
  }
  put(offsetof(Head, speed), inst->speed);
  put(offsetof(Head, direction), inst->direction);
  put(offsetof(Head, gravdir), inst->gravity_direction);
  static_assert(sizeof inst->alarm == sizeof Head::alarms);
  std::memcpy(at + offsetof(Head, alarms), inst->alarm, sizeof Head::alarms);
  put_pair(offsetof(Head, alpha), inst->image_alpha, inst->image_blend);
  put_pair(offsetof(Head, xstart), inst->xstart, inst->ystart);
  put(offsetof(Head, seq_dir), inst->m_imageSpeedMultiplier);
  put_pair(offsetof(Head, seq_pos), inst->m_sequenceHeadPosition, inst->m_sequenceHeadPositionPrevious);
  put(offsetof(Head, depth), inst->depth);
  put(offsetof(Head, persistent), int32_t{(inst->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0});
  put(offsetof(Head, has_path), int32_t{p != nullptr ? 1 : 0});
  if (p == nullptr) {
    const int16_t mouse_over = static_cast<int16_t>(inst->m_mouseOver);
    std::memcpy(at + sizeof(Head), &mouse_over, 2);
    put(sizeof(Head) + 2, inst->m_lastFrameCount);
    put(sizeof(Head) + 6, int32_t{0});
    w.Advance(sizeof(Head) + kTrail);
  } else {
    w.Advance(sizeof(Head));
    PathTimeline_Write(w, *p);
    w.S16(static_cast<int16_t>(inst->m_mouseOver));
    w.F32(inst->m_lastFrameCount);
    w.S32(0);
  }
  // The member block: its count (written as 0 above), then the members.
  const size_t count_at = w.Tell() - 4;
  const CSlotMap* map = inst->m_slotMap;
  if (map == nullptr) return true;
  // A player object's "player_local" differs from machine to machine: it
  // stays out of the state, which every peer must checksum alike (the
  // loader sets it again on player objects it makes).
  skip_id_ = player_local_id_;
  root_map_ = map;
  int32_t count = 0;
  // A map laid out as the last instance's goes by the list (see
  // WritePlanned), any other by the walk.
  Planned planned = Planned::kMisfit;
  if (plan_slots_ != 0 && map->SlotCount() == plan_slots_ && map->count == plan_.size()) {
    planned = WritePlanned(w, inst, map, &count);
  }
  const bool ok = planned == Planned::kMisfit ? WriteMembers(w, inst, map, &count) : planned == Planned::kWritten;
  w.PatchS32(count_at, count);
  skip_id_ = -1;
  root_map_ = nullptr;
  return ok;
}

bool RollbackSerializer::WriteMemberBlock(RollbackWriter& w, CInstance* root, const CSlotMap* map) {
  const size_t at = w.Tell();
  w.S32(0);
  if (map == nullptr) return true;
  int32_t count = 0;
  const bool ok = WriteMembers(w, root, map, &count);
  w.PatchS32(at, count);
  return ok;
}

namespace {

// The key and hash words of a map's slot, as one word.
uint64_t KeyHashAt(const CSlotMap::Entry* entries, uint32_t slot) { return Rollback_KeyHashWord(entries[slot]); }

// The entry at a byte offset in a map's array of entries.
const CSlotMap::Entry& EntryAt(const CSlotMap::Entry* entries, uint32_t offset) {
  return *reinterpret_cast<const CSlotMap::Entry*>(reinterpret_cast<const char*>(entries) + offset);
}

}  // namespace

void RollbackSerializer::RecordPlan(const CSlotMap* map) {
  // The payload bytes of each plain kind below 16; -1: not a plain kind.
  static constexpr int8_t kPayload[16] = {8, -1, -1, 8, -1, 0, -1, 4, -1, -1, 8, -1, 0, 8, -1, -1};
  plan_.clear();
  plan_.reserve(map->count);
  plan_slots_ = 0;
  const uint32_t slots = map->SlotCount();
  for (uint32_t i = 0; i < slots; ++i) {
    if (!map->IsUsedAt(i)) continue;
    // A map holding the member left out (a player object's) gets no plan:
    // a planned map then never holds it.
    const int32_t key = map->KeyAt(i);
    if (key == skip_id_) return;
    PlanSlot p{};
    p.key_hash = KeyHashAt(map->EntryAt(0), i);
    p.entry_at = i * static_cast<uint32_t>(sizeof(CSlotMap::Entry));
    p.key = key;
    p.name_length = kLongName;
    p.plain_kind = kNoKind;
    p.text_kind = kNoKind;
    p.array_kind = kNoKind;
    p.object_kind = kNoKind;
    const NameEntry* name = NameOf(key);
    if (name != nullptr && name->length < sizeof name->padded) {
      p.name_length = name->length;
      std::memcpy(p.prefix, name->padded, sizeof name->padded);
      const RValue* value = map->ValueAt(i);
      const uint32_t kind = value != nullptr ? value->kind & KIND_MASK : VALUE_UNSET;
      if (kind < 16 && (kPayload[kind] >= 0 || kind == VALUE_STRING)) {
        (kind == VALUE_STRING ? p.text_kind : p.plain_kind) = value->kind;
        std::memcpy(p.prefix + name->length + 1, &value->kind, 4);
        p.payload_at = name->length + 1 + 4;
        p.length = kind == VALUE_STRING ? 0 : p.payload_at + static_cast<uint32_t>(kPayload[kind]);
      } else if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) {
        (kind == VALUE_ARRAY ? p.array_kind : p.object_kind) = value->kind;
        std::memcpy(p.prefix + name->length + 1, &value->kind, 4);
        p.payload_at = name->length + 1 + 4;
      }
    }
    plan_.push_back(p);
  }
  // The count is what the next map is checked against: a map whose count
  // does not tell its used slots gets no plan.
  if (plan_.size() != map->count) return;
  plan_slots_ = slots;
  // The runs: each member's bytes in a row, then from the last slot back,
  // how many of the run are left and where it ends.
  plan_bytes_.clear();
  const auto in_run = [](const PlanSlot& slot) {
    return slot.plain_kind != kNoKind && slot.length == slot.payload_at + 8;
  };
  for (PlanSlot& slot : plan_) {
    if (!in_run(slot)) continue;
    slot.run_at = static_cast<uint32_t>(plan_bytes_.size());
    slot.run_payload = slot.run_at + slot.payload_at;
    plan_bytes_.insert(plan_bytes_.end(), slot.prefix, slot.prefix + slot.length);
  }
  uint32_t left = 0;
  uint32_t texts = 0;
  uint32_t stop = 0;
  for (size_t n = plan_.size(); n-- > 0;) {
    PlanSlot& slot = plan_[n];
    texts = slot.text_kind != kNoKind ? texts + 1 : 0;
    slot.text_left = texts;
    if (!in_run(slot)) {
      left = 0;
      continue;
    }
    if (left == 0) stop = slot.run_at + slot.length;
    slot.run_left = ++left;
    slot.run_stop = stop;
  }
}

class RollbackSerializer::MemberSpan {
 public:
  explicit MemberSpan(RollbackWriter& w) : w_(w) {}
  MemberSpan(const MemberSpan&) = delete;
  MemberSpan& operator=(const MemberSpan&) = delete;
  // Room for n bytes at the span's end.
  uint8_t* Room(size_t n) {
    if (static_cast<size_t>(stop_ - at_) < n) {
      Commit();
      span_ = at_ = w_.Reserve(n);
      stop_ = at_ + w_.Room();
    }
    return at_;
  }
  // The span's end moves on by n bytes stored at Room's pointer.
  void Took(size_t n) { at_ += n; }
  void Put(size_t room, const RValue* value, const ShortMember& m) { Took(PutShortMember(Room(room), value, m)); }
  void Commit() {
    if (span_ != nullptr) w_.Advance(static_cast<size_t>(at_ - span_));
    span_ = at_ = stop_ = nullptr;
  }

 private:
  RollbackWriter& w_;
  uint8_t* span_ = nullptr;
  uint8_t* at_ = nullptr;
  uint8_t* stop_ = nullptr;
};

RollbackSerializer::Planned RollbackSerializer::WritePlanned(RollbackWriter& w, CInstance* root, const CSlotMap* map,
                                                             int32_t* count) {
  // As the walk in WriteMembers with its order known: the same members in
  // the same order, written the same way (none of them the member left
  // out). Whether each listed slot holds its key is checked on the way, as
  // far as the first member that may fail or number an object; there the
  // rest of the list is checked first. A slot found otherwise takes the
  // writer back to where it was: only members that number nothing were
  // written by then.
  const size_t start = w.Tell();
  int32_t written = 0;
  MemberSpan span(w);
  // Locals: a store of the members' bytes may alias any field.
  const PlanSlot* p = plan_.data();
  const PlanSlot* const end = p + plan_.size();
  const PlanSlot* checked = p;  // the slots before it hold their keys
  const CSlotMap::Entry* const entries = map->EntryAt(0);
  const uint8_t* const run_bytes = plan_bytes_.data();
  for (; p != end; ++p) {
    if (p->run_left >= 2) {
      // A run: its bytes as recorded, each payload stored over its zeros,
      // as far as the first member whose kind word is not the recorded one
      // (or that has no value): that one goes the member's way below.
      const PlanSlot* const stop = p + p->run_left;
      const uint32_t from = p->run_at;
      uint8_t* const at = span.Room(p->run_stop - from);
      std::memcpy(at, run_bytes + from, p->run_stop - from);
      // Where a payload's place in the recorded bytes lies in the room.
      const uintptr_t base = reinterpret_cast<uintptr_t>(at) - from;
      // Each key of the run is checked here (those checked before too:
      // they hold as they were).
      const PlanSlot* q = p;
      for (; q != stop; ++q) {
        const CSlotMap::Entry& entry = EntryAt(entries, q->entry_at);
        if (KeyHashAt(&entry, 0) != q->key_hash) goto misfit;
        const RValue* value = entry.value;
        if (value == nullptr || value->kind != q->plain_kind) break;
        std::memcpy(reinterpret_cast<uint8_t*>(base + q->run_payload), &value->v64, 8);
      }
      // The slots before q hold their keys (q too when the run ends early).
      if (checked < q) checked = q;
      written += static_cast<int32_t>(q - p);
      span.Took((q == stop ? p->run_stop : q->run_at) - from);
      if (q == stop) {
        p = q - 1;
        continue;
      }
      p = q;
    }
#if defined(__SSE2__)
    else if (p->text_left >= 2) {
      // A run of texts: each member whose value has the recorded kind word
      // and a text of 8 to 15 bytes (as its length says, its first and last
      // 8 bytes holding its zero and no other) goes out as its prefix and
      // the two words read; the first that does not, or has no value, goes
      // the member's way below.
      const PlanSlot* const stop = p + p->text_left;
      uint8_t* const from = span.Room(kTextRoom * p->text_left);
      uint8_t* at = from;
      const PlanSlot* q = p;
      for (; q != stop; ++q) {
        const CSlotMap::Entry& entry = EntryAt(entries, q->entry_at);
        if (KeyHashAt(&entry, 0) != q->key_hash) goto misfit;
        const RValue* value = entry.value;
        if (value == nullptr || value->kind != q->text_kind) break;
        const RefString* record = value->pRefString;
        if (record == nullptr || record->text == nullptr) break;
        // 8 to 15 (a negative length, a constant's, is none of them).
        const uint32_t past_eight = static_cast<uint32_t>(record->length) - 8u;
        if (past_eight >= 8u) break;
        const size_t n = past_eight + 9u;  // with the zero
        const char* text = record->text;
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8));
        const __m128i zeros = _mm_cmpeq_epi8(_mm_unpacklo_epi64(first, last), _mm_setzero_si128());
        if (_mm_movemask_epi8(zeros) != 0x8000) break;
        std::memcpy(at, q->prefix, kPrefixRoom);
        uint8_t* const payload = at + q->payload_at;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(payload), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(payload + n - 8), last);
        at = payload + n;
      }
      // The slots before q hold their keys (q too when the run ends early).
      if (checked < q) checked = q;
      written += static_cast<int32_t>(q - p);
      span.Took(static_cast<size_t>(at - from));
      if (q == stop) {
        p = q - 1;
        continue;
      }
      p = q;
    }
#endif
    // A value written below never changes the plan.
    if (p >= checked) {
      if (Rollback_KeyHashWord(EntryAt(entries, p->entry_at)) != p->key_hash) goto misfit;
      checked = p + 1;
    }
    const RValue* value = EntryAt(entries, p->entry_at).value;
    if (value == nullptr) continue;
    const uint32_t kind = value->kind;
    if (kind == p->plain_kind) {
      // The prefix holds the name, its zero and this kind word.
      uint8_t* at = span.Room(kPrefixRoom);
      std::memcpy(at, p->prefix, kPrefixRoom);
      std::memcpy(at + p->payload_at, &value->v64, 8);
      span.Took(p->length);
      ++written;
      continue;
    }
    if (kind == p->text_kind) {
      const RefString* record = value->pRefString;
      if (record != nullptr && record->text != nullptr) {
#if defined(__SSE2__)
        // A text of 8 to 15 bytes, as its length says when its first and
        // last 8 bytes (with its zero) have that zero and no other: both
        // words checked at once and stored as they were read.
        const int64_t known = record->length;
        if (known >= 8 && known < 16) {
          const size_t n = static_cast<size_t>(known) + 1;
          const char* text = record->text;
          const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
          const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8));
          const __m128i zeros = _mm_cmpeq_epi8(_mm_unpacklo_epi64(first, last), _mm_setzero_si128());
          if (_mm_movemask_epi8(zeros) == 0x8000) {
            uint8_t* at = span.Room(kPrefixRoom + 16);
            std::memcpy(at, p->prefix, kPrefixRoom);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + p->payload_at), first);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + p->payload_at + n - 8), last);
            span.Took(p->payload_at + n);
            ++written;
            continue;
          }
        }
#endif
        const size_t length = Rollback_TextLength(record->text, record->length);
        uint8_t* at = span.Room(kPrefixRoom + length + 1);
        std::memcpy(at, p->prefix, kPrefixRoom);
        Rollback_CopyShort(at + p->payload_at, record->text, length + 1);
        span.Took(p->payload_at + length + 1);
        ++written;
        continue;
      }
    }
    if (kind == p->object_kind) {
      // An object other than an instance met before in this section: its
      // head and its reference to the number it has (nothing numbered).
      const CScriptObject* obj = value->pObj;
      const int32_t* id =
          obj != nullptr && obj->m_objectKind != OBJECT_KIND_INSTANCE ? objects_.Find(reinterpret_cast<uintptr_t>(obj))
                                                                      : nullptr;
      if (id != nullptr) {
        uint8_t* const at = span.Room(kPrefixRoom + kReferenceRoom + 8);
        std::memcpy(at, p->prefix, kPrefixRoom);
        uint8_t* const head = at + p->payload_at;
        const int32_t words[2] = {0, obj->m_objectKind};
        std::memcpy(head, words, 8);
        head[8] = 1;
        std::memcpy(head + 9, id, 4);
        span.Took(p->payload_at + 8 + kReferenceRoom);
        ++written;
        continue;
      }
    }
    if (kind == p->array_kind && value->pRefArray != nullptr && value->pRefArray->pOwner != nullptr &&
        value->pRefArray->pOwner != root) {
      // An array: its reference, and when it is new to the section its
      // count and its numbers (at most kNumberRun of them here; the rest,
      // and all from the first element of another kind, by the elements'
      // writer). Numbering it comes after the rest of the list is checked.
      for (; checked != end; ++checked) {
        if (Rollback_KeyHashWord(EntryAt(entries, checked->entry_at)) != checked->key_hash) goto misfit;
      }
      const RefArray* array = value->pRefArray;
      const auto [id, inserted] = objects_.Emplace(reinterpret_cast<uintptr_t>(array->pOwner), next_id_);
      ++written;
      if (!inserted) {
        uint8_t* const at = span.Room(kPrefixRoom + kReferenceRoom);
        std::memcpy(at, p->prefix, kPrefixRoom);
        at[p->payload_at] = 1;
        std::memcpy(at + p->payload_at + 1, id, 4);
        span.Took(p->payload_at + kReferenceRoom);
        continue;
      }
      ++next_id_;
      const int32_t n = array->length;
      const int32_t most = n < 0 ? 0 : n < kNumberRun ? n : kNumberRun;
      uint8_t* const at = span.Room(kPrefixRoom + kReferenceRoom + 4 + kNumberBytes * static_cast<size_t>(most));
      std::memcpy(at, p->prefix, kPrefixRoom);
      uint8_t* out = at + p->payload_at;
      out[0] = 0;
      std::memcpy(out + 1, id, 4);
      std::memcpy(out + kReferenceRoom, &n, 4);
      out += kReferenceRoom + 4;
      const int32_t k = PutNumbers(array->pElements, 0, most, out);
      span.Took(static_cast<size_t>(out - at));
      if (k < n) {
        span.Commit();
        // One level down from the instance's members: never too deep.
        static_assert(kRollbackMaxNesting >= 1);
        DepthGuard guard(&depth_);
        if (!WriteArrayElements(w, root, array, k)) {
          *count = written;
          return Planned::kFailed;
        }
      }
      continue;
    }
    if ((kind & KIND_MASK) == VALUE_UNSET) continue;
    ++written;
    if (p->name_length != kLongName) {
      ShortMember m;
      // The prefix holds the padded name (the kind word stored over it).
      m.padded = p->prefix;
      m.name_length = p->name_length;
      const size_t room = ShortValueRoom(value, &m);
      if (room != 0) {
        span.Put(room, value, m);
        continue;
      }
    }
    span.Commit();
    if (checked != end) {
      // A member that may fail or number objects: the rest of the list first.
      for (; checked != end; ++checked) {
        if (Rollback_KeyHashWord(EntryAt(entries, checked->entry_at)) != checked->key_hash) {
          w.Rewind(start);
          return Planned::kMisfit;
        }
      }
    }
    bool ok;
    if (p->name_length != kLongName) {
      // Not a member of a plain kind: its name, then its value.
      const size_t name = p->name_length + 1;
      std::memcpy(w.Reserve(sizeof NameEntry::padded), p->prefix, sizeof NameEntry::padded);
      w.Advance(name);
      // The kinds a member of this path mostly has, without the switch.
      const uint32_t kind_of = kind & KIND_MASK;
      ok = kind_of == VALUE_ARRAY    ? WriteArray(w, root, value)
           : kind_of == VALUE_OBJECT ? WriteObject(w, root, value)
                                     : WriteValue(w, root, value);
    } else {
      ok = WriteNamedValue(w, root, p->key, value);
    }
    if (!ok) {
      *count = written;
      return Planned::kFailed;
    }
  }
  span.Commit();
  *count = written;
  return Planned::kWritten;
misfit:
  // A slot found otherwise: the writer back to where it was.
  span.Commit();
  w.Rewind(start);
  return Planned::kMisfit;
}

bool RollbackSerializer::WriteMembers(RollbackWriter& w, CInstance* root, const CSlotMap* map, int32_t* count) {
  *count = 0;
  if (map == nullptr) return true;
  // An instance's own map (one laid out as the last one's went by the
  // list before).
  const bool own = map == root_map_;
  // A map whose cells already lie in ascending id order (the common case)
  // is written as it is walked, its order checked on the way. Until the
  // rest of the map is known to be in order, only values that can neither
  // fail nor number an object are written: a key out of order then takes
  // the writer back to the block's start, with nothing else to undo, and
  // the members go out sorted.
  const size_t start = w.Tell();
  bool checked = false;
  bool first = true;
  int32_t last = 0;
  const uint32_t slots = map->SlotCount();
  bool ascending = true;
  const bool skipping = skip_id_ >= 0 && map == root_map_;
  const int32_t skipped = skip_id_;
  int32_t written = 0;
  MemberSpan span(w);
  for (uint32_t i = 0; i < slots; ++i) {
    if (!map->IsUsedAt(i)) continue;
    const int32_t key = map->KeyAt(i);
    if (!checked) {
      if (!first && key <= last) {
        ascending = false;
        break;
      }
      first = false;
      last = key;
    }
    const RValue* value = map->ValueAt(i);
    if (value == nullptr) continue;
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_UNSET) continue;
    if (skipping && key == skipped) continue;
    if (!checked && !WritesAlone(kind)) {
      // A value that may fail or number objects: the rest of the map first.
      for (uint32_t j = i + 1; j < slots && ascending; ++j) {
        if (!map->IsUsedAt(j)) continue;
        ascending = map->KeyAt(j) > last;
        last = map->KeyAt(j);
      }
      if (!ascending) break;
      checked = true;
    }
    ++written;
    ShortMember m;
    const size_t room = ShortMemberRoom(key, value, &m);
    if (room != 0) {
      span.Put(room, value, m);
      continue;
    }
    span.Commit();
    if (!WriteNamedValue(w, root, key, value)) {
      *count = written;
      return false;
    }
  }
  span.Commit();
  *count = written;
  if (ascending) {
    if (own) RecordPlan(map);
    return true;
  }
  if (own) plan_slots_ = 0;
  w.Rewind(start);
  *count = 0;
  // The scratch list is shared by the nesting levels: each level uses the
  // part past what its callers hold.
  const size_t base = scratch_.size();
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->ValueAt(i);
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
    if (map->KeyAt(i) == skip_id_ && skip_id_ >= 0 && map == root_map_) continue;
    scratch_.emplace_back(map->KeyAt(i), value);
  }
  // A map's keys are distinct: any sort gives the one ascending order (and
  // a map's cells are often in that order already).
  const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  const auto from = scratch_.begin() + static_cast<std::ptrdiff_t>(base);
  if (!std::is_sorted(from, scratch_.end(), by_id)) std::sort(from, scratch_.end(), by_id);
  const size_t end = scratch_.size();
  *count = static_cast<int32_t>(end - base);
  bool ok = true;
  for (size_t n = base; n < end && ok; ++n) {
    // Read the pair by value: deeper levels may grow the list.
    const auto pair = scratch_[n];
    ok = WriteNamedValue(w, root, pair.first, pair.second);
  }
  scratch_.resize(base);
  return ok;
}

const RollbackSerializer::NameEntry* RollbackSerializer::NameOf(int32_t id) {
  NameEntry& name = names_[static_cast<uint32_t>(id) & 63u];
  if (name.id == id && name.text != nullptr) return &name;
  const char* text = Variable_GetName(id);
  if (text == nullptr) return nullptr;
  name.id = id;
  name.text = text;
  name.length = static_cast<uint32_t>(std::strlen(text));
  std::memset(name.padded, 0, sizeof name.padded);
  if (name.length < sizeof name.padded) std::memcpy(name.padded, text, name.length);
  return &name;
}

inline size_t RollbackSerializer::ShortMemberRoom(int32_t id, const RValue* value, ShortMember* out) const {
  if ((value->kind & KIND_MASK) >= 16) return 0;
  const NameEntry& name = names_[static_cast<uint32_t>(id) & 63u];
  if (name.id != id || name.text == nullptr || name.length >= sizeof name.padded) return 0;
  out->padded = name.padded;
  out->name_length = name.length;
  return ShortValueRoom(value, out);
}

inline size_t RollbackSerializer::ShortValueRoom(const RValue* value, ShortMember* out) {
  // The payload bytes of each plain kind below 16; -1: not a plain kind.
  static constexpr int8_t kPayload[16] = {8, -1, -1, 8, -1, 0, -1, 4, -1, -1, 8, -1, 0, 8, -1, -1};
  constexpr size_t kPadded = sizeof NameEntry::padded;
  const uint32_t kind = value->kind & KIND_MASK;
  if (kind >= 16) return 0;
  if (kind == VALUE_STRING) {
    const RefString* record = value->pRefString;
    if (record == nullptr || record->text == nullptr) return 0;
    out->text = record->text;
    out->text_length = Rollback_TextLength(record->text, record->length);
    out->payload = out->text_length + 1;
    return kPadded + 4 + out->payload;
  }
  if (kPayload[kind] < 0) return 0;
  out->text = nullptr;
  out->payload = static_cast<size_t>(kPayload[kind]);
  return kPadded + 12;
}

inline size_t RollbackSerializer::PutShortMember(uint8_t* at, const RValue* value, const ShortMember& m) {
  // The padded name, the kind word and (for the plain kinds) eight payload
  // bytes are stored whole into room for all of them; the member's bytes are
  // the name, its zero, the kind and the payload only (the bytes past them
  // are not part of the data, or overwritten next).
  std::memcpy(at, m.padded, sizeof NameEntry::padded);
  uint8_t* after = at + m.name_length + 1;
  std::memcpy(after, &value->kind, 4);
  if (m.text != nullptr) {
    Rollback_CopyShort(after + 4, m.text, m.text_length + 1);
  } else {
    std::memcpy(after + 4, &value->v64, 8);
  }
  return m.name_length + 1 + 4 + m.payload;
}

inline bool RollbackSerializer::WriteShortPlain(RollbackWriter& w, int32_t id, const RValue* value) {
  ShortMember m;
  const size_t room = ShortMemberRoom(id, value, &m);
  if (room == 0) return false;
  w.Advance(PutShortMember(w.Reserve(room), value, m));
  return true;
}

bool RollbackSerializer::WriteNamedValue(RollbackWriter& w, CInstance* root, int32_t id, const RValue* value) {
  if ((value->kind & KIND_MASK) == VALUE_UNSET) return false;
  if (WriteShortPlain(w, id, value)) return true;
  const NameEntry* found = NameOf(id);
  if (found == nullptr) {
    w.String(nullptr);
    return WriteValue(w, root, value);
  }
  const NameEntry& name = *found;
  // The plain kinds go out with their name in one piece.
  const uint32_t kind = value->kind & KIND_MASK;
  size_t payload = 0;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_PTR:
    case VALUE_INT64:
      payload = 8;
      break;
    case VALUE_INT32:
      payload = 4;
      break;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      break;
    default:
      Rollback_CopyShort(w.Reserve(name.length + 1), name.text, name.length + 1);
      w.Advance(name.length + 1);
      return WriteValue(w, root, value);
  }
  const size_t n = name.length + 1 + 4 + payload;
  uint8_t* at = w.Reserve(n);
  Rollback_CopyShort(at, name.text, name.length + 1);
  at += name.length + 1;
  std::memcpy(at, &value->kind, 4);
  if (payload == 8) std::memcpy(at + 4, &value->v64, 8);
  if (payload == 4) std::memcpy(at + 4, &value->v32, 4);
  w.Advance(n);
  return true;
}

inline size_t RollbackSerializer::PutReference(uint8_t* at, CInstance* root, const CScriptObject* object, bool* complete) {
  *complete = true;
  if (object != nullptr && object == root) {
    at[0] = 2;
    return 1;
  }
  const auto [id, inserted] = objects_.Emplace(reinterpret_cast<uintptr_t>(object), next_id_);
  at[0] = inserted ? 0 : 1;
  std::memcpy(at + 1, id, 4);
  if (inserted) {
    *complete = false;
    ++next_id_;
  }
  return 5;
}

bool RollbackSerializer::WriteValue(RollbackWriter& w, CInstance* root, const RValue* value) {
  const uint32_t kind = value->kind & KIND_MASK;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      w.KindAndPayload(value->kind, &value->val, 8);
      return true;
    case VALUE_STRING: {
      const RefString* text = value->pRefString;
      if (text == nullptr || text->text == nullptr) {
        w.KindAndString(&value->kind, nullptr);
      } else {
        w.KindAndText(&value->kind, text->text, Rollback_TextLength(text->text, text->length));
      }
      return true;
    }
    case VALUE_ARRAY:
      return WriteArray(w, root, value);
    case VALUE_PTR:
    case VALUE_INT64:
      w.KindAndPayload(value->kind, &value->v64, 8);
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      w.U32(value->kind);
      return true;
    case VALUE_OBJECT:
      return WriteObject(w, root, value);
    case VALUE_INT32:
      w.KindAndPayload(value->kind, &value->v32, 4);
      return true;
    case VALUE_REF: {
      const uint32_t tag = RValue_RefTag(value);
      int32_t index = RValue_RefIndex(value);
      if (tag == kRollbackInstanceTag && instances_ != nullptr) {
        const int32_t* found = PositionOf(index);
        if (found == nullptr) {
          w.U32(VALUE_UNDEFINED);
          return true;
        }
        index = *found;
      }
      w.U32(value->kind);
      w.S32(index);
      w.U32(tag);
      return true;
    }
    default:
      w.U32(value->kind);
      Error_Raise("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(value->kind),
                  RValue_KindName(value));
      return false;
  }
}

bool RollbackSerializer::WriteArray(RollbackWriter& w, CInstance* root, const RValue* value) {
  RefArray* array = value->pRefArray;
  if (array == nullptr) {
    w.U32(value->kind);
    w.U8(3);
    w.S32(0);
    return true;
  }
  // The kind word, the reference header and (an array met first) the
  // count, in one piece.
  uint8_t* const head = w.Reserve(4 + kReferenceRoom + 4);
  std::memcpy(head, &value->kind, 4);
  bool complete = false;
  const size_t reference = PutReference(head + 4, root, array->pOwner, &complete);
  if (complete) {
    w.Advance(4 + reference);
    return true;
  }
  DepthGuard guard(&depth_);
  if (TooDeep(depth_)) {
    w.Advance(4 + reference);
    return false;
  }
  const int32_t n = array->length;
  std::memcpy(head + 4 + reference, &n, 4);
  w.Advance(4 + reference + 4);
  return WriteArrayElements(w, root, array, 0);
}

bool RollbackSerializer::WriteArrayElements(RollbackWriter& w, CInstance* root, const RefArray* array, int32_t from) {
  const int32_t n = array->length;
  const RValue* elements = array->pElements;
  for (int32_t k = from; k < n;) {
    // Numbers, the common element, without the call: a run of them goes
    // into one span of room (at most kNumberRun elements at a time).
    const int32_t most = n - k < kNumberRun ? n - k : kNumberRun;
    uint8_t* const span = w.Reserve(kNumberBytes * static_cast<size_t>(most));
    uint8_t* at = span;
    const int32_t end = k + most;
    k = PutNumbers(elements, k, end, at);
    w.Advance(static_cast<size_t>(at - span));
    if (k < end) {
      if (!WriteValue(w, root, elements + k)) return false;
      ++k;
      elements = array->pElements;
    }
  }
  return true;
}

bool RollbackSerializer::WriteObject(RollbackWriter& w, CInstance* root, const RValue* value) {
  CScriptObject* obj = value->pObj;
  // The kind word, the object's head and an instance's id and object or
  // another object's reference header, in one piece.
  uint8_t* const head = w.Reserve(4 + 4 + 4 + std::max<size_t>(8, kReferenceRoom));
  const auto put = [head](size_t at, int32_t v) { std::memcpy(head + at, &v, 4); };
  std::memcpy(head, &value->kind, 4);
  if (obj == nullptr) {
    put(4, 1);
    w.Advance(8);
    return true;
  }
  put(4, 0);
  put(8, obj->m_objectKind);
  if (obj->m_objectKind == OBJECT_KIND_INSTANCE) {
    const CInstance* inst = static_cast<const CInstance*>(obj);
    put(12, obj == root ? -1 : inst->m_id);
    put(16, inst->m_objectIndex);
    w.Advance(20);
    return true;
  }
  bool complete = false;
  w.Advance(12 + PutReference(head + 12, root, obj, &complete));
  if (complete) return true;
  DepthGuard guard(&depth_);
  if (TooDeep(depth_)) return false;
  switch (obj->m_objectKind) {
    case OBJECT_KIND_METHOD: {
      const CMethod* method = Method_From(obj);
      w.S32(Method_GetFunctionIndex(value));
      const bool bound = method != nullptr && (method->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT &&
                         method->m_boundSelf.pObj != nullptr;
      w.S32(bound ? 1 : 0);
      if (bound && !WriteValue(w, root, &method->m_boundSelf)) return false;
      break;
    }
    case kObjectKind_AnimationCurve:
      if (!WriteCurve(w, static_cast<const AnimationCurve*>(obj))) return false;
      break;
    case kObjectKind_AnimationCurveChannel:
      if (!WriteCurveChannel(w, static_cast<const AnimationCurveChannel*>(obj))) return false;
      break;
    case kObjectKind_CurvePoint:
      if (!WriteCurvePoint(w, static_cast<const CurvePoint*>(obj))) return false;
      break;
    default:
      break;
  }
  return WriteMemberBlock(w, root, obj->m_slotMap);
}

bool RollbackSerializer::WriteCurve(RollbackWriter& w, const AnimationCurve* curve) {
  w.String(curve->name.c_str());
  w.S32(static_cast<int32_t>(curve->channels.size()));
  w.S32(curve->fromDataFile != 0 ? 1 : 0);
  for (const AnimationCurveChannel* channel : curve->channels) {
    if (channel == nullptr) {
      w.String("");
      w.S32(0);
      w.S32(0);
      w.S32(0);
      continue;
    }
    if (!WriteCurveChannel(w, channel)) return false;
  }
  return true;
}

bool RollbackSerializer::WriteCurveChannel(RollbackWriter& w, const AnimationCurveChannel* channel) {
  w.String(channel->name.c_str());
  w.S32(channel->type);
  w.S32(channel->iterations);
  w.S32(static_cast<int32_t>(channel->points.size()));
  for (const CurvePoint* point : channel->points) {
    if (point == nullptr) {
      const float zeros[6] = {};
      w.Bytes(zeros, sizeof zeros);
      continue;
    }
    WriteCurvePoint(w, point);
  }
  return true;
}

bool RollbackSerializer::WriteCurvePoint(RollbackWriter& w, const CurvePoint* point) {
  const float six[6] = {point->posx, point->value, point->beforeX, point->beforeY, point->afterX, point->afterY};
  w.Bytes(six, sizeof six);
  return true;
}

namespace {

// The instance list of the last save on this thread, kept for the next one:
// a save every frame grows no list again.
std::vector<CInstance*>& SpareInstanceList() {
  thread_local std::vector<CInstance*> spare;
  return spare;
}

struct InstanceList {
  InstanceList() : list(std::move(SpareInstanceList())) {}
  ~InstanceList() {
    std::vector<CInstance*>& spare = SpareInstanceList();
    if (list.capacity() > spare.capacity()) spare = std::move(list);
  }
  std::vector<CInstance*> list;
};

// The writer of the saves on this thread, kept from one save to the next
// (see StartSection), and whether a save has it now.
struct KeptSerializer {
  RollbackSerializer serializer;
  bool busy = false;
};

KeptSerializer& SaveSerializer() {
  thread_local KeptSerializer kept;
  return kept;
}

// Holds the kept writer for one save (free again when the save ends, an
// error thrown or not); a save inside another gets a writer of its own.
class HeldSerializer {
 public:
  explicit HeldSerializer(const std::vector<CInstance*>& instances) : kept_(SaveSerializer()) {
    if (kept_.busy) {
      own_.emplace(instances);
      return;
    }
    kept_.busy = true;
    kept_.serializer.StartSection(instances);
  }
  ~HeldSerializer() {
    if (!own_) kept_.busy = false;
  }
  HeldSerializer(const HeldSerializer&) = delete;
  HeldSerializer& operator=(const HeldSerializer&) = delete;
  RollbackSerializer& Get() { return own_ ? *own_ : kept_.serializer; }

 private:
  KeptSerializer& kept_;
  std::optional<RollbackSerializer> own_;
};

}  // namespace

bool Rollback_SaveInstances(RollbackWriter& w, std::vector<int32_t>* ids, int32_t* count) {
  InstanceList held;
  std::vector<CInstance*>& instances = held.list;
  Rollback_CollectManagedInstances(&instances);
  // The list's words stored in place (a list as long as the last one's is
  // neither grown nor cleared).
  ids->resize(instances.size() + 1);
  int32_t* id = ids->data();
  *id++ = static_cast<int32_t>(instances.size());
  for (CInstance* i : instances) *id++ = i->m_id;
  *count = static_cast<int32_t>(instances.size());
  HeldSerializer held_serializer(instances);
  RollbackSerializer& serializer = held_serializer.Get();
  w.S32(*count);
  for (CInstance* i : instances) {
    if (!serializer.WriteInstance(w, i)) return false;
  }
  return true;
}

bool Rollback_WriteLooseValue(RollbackWriter& w, const RValue* value) {
  RollbackSerializer serializer;
  return serializer.WriteValue(w, nullptr, value);
}
