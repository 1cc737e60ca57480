// The rollback state reader (see rollback_deserialize.h).
#include "multiplayer/rollback_deserialize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtins/method_functions.h"
#include "core/console.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_state.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_object.h"
#include "value/array_owner.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

// Instance records hold at least this many bytes (fields 1 to 38 without
// the path record, and the member count).
constexpr size_t kMinRecordBytes = 4 * 46 + 2 + 4 + 4;
// A value takes at least its kind word.
constexpr size_t kMinValueBytes = 4;

struct DepthGuard {
  explicit DepthGuard(int32_t* d) : depth(d) { ++*depth; }
  ~DepthGuard() { --*depth; }
  int32_t* depth;
};

bool Truncated(RollbackReader& r) {
  if (!r.Failed()) return false;
  Error_Raise("Rollback state: the data ends inside a record (malformed input?).");
  return true;
}

// A count read from the state, checked against the bytes left (each item
// taking at least `min_bytes`).
bool CountFits(RollbackReader& r, int32_t count, size_t min_bytes) {
  if (count >= 0 && static_cast<uint64_t>(count) * min_bytes <= r.Remaining()) return true;
  Error_Raise("Rollback state: count %d does not fit the data (malformed input?).", count);
  r.Fail();
  return false;
}

// The count at the reader's position, not read; 0 when none is there or it
// does not fit the data (each item taking at least `min_bytes`).
int32_t PeekedCount(const RollbackReader& r, size_t min_bytes) {
  if (r.Failed() || r.Remaining() < 4) return 0;
  int32_t count = 0;
  std::memcpy(&count, r.Data() + r.Tell(), 4);
  if (count < 0 || static_cast<uint64_t>(count) * min_bytes > r.Remaining() - 4) return 0;
  return count;
}

void Barrier(CScriptObject* holder, CScriptObject* target) {
  if (holder != nullptr && target != nullptr) GC_WriteBarrier(holder, target);
}

// The cell of a member, created when missing, its old content kept.
RValue* MemberCell(CScriptObject* object, int32_t id) {
  if (id < 0) return nullptr;
  return CScriptObject::GetSlotById(object, id);
}

// When the next value of the state is a number or bool, it goes straight
// into the cell (whatever the cell held released first); true then. Other
// kinds are left to be read.
bool TakesNumber(RollbackReader& r, RValue* cell) {
  if (r.Failed() || r.Remaining() < 12) return false;
  const uint8_t* at = r.Data() + r.Tell();
  uint32_t kind_word = 0;
  std::memcpy(&kind_word, at, 4);
  const uint32_t kind = kind_word & KIND_MASK;
  if (kind != VALUE_REAL && kind != VALUE_BOOL) return false;
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  std::memcpy(&cell->val, at + 4, 8);
  cell->flags = 0;
  cell->kind = kind_word;
  r.Skip(12);
  return true;
}

// Whether the `n` bytes at `text` (8 to 16 of them, the last a zero) are
// those at `old_text` with no zero before the last: two words a side.
inline bool SameShortText(const uint8_t* text, const uint8_t* old_text, size_t n) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, text, 8);
  std::memcpy(&a1, text + n - 8, 8);
  std::memcpy(&b0, old_text, 8);
  std::memcpy(&b1, old_text + n - 8, 8);
  if (((a0 ^ b0) | (a1 ^ b1)) != 0 || (a1 >> 56) != 0) return false;
  // No zero byte before the last (see Rollback_EndsText).
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t b = a1 | (0xFFull << 56);
  const uint64_t a = n == 8 ? b : a0;
  return ((((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs) == 0;
}

// Whether the n bytes at `text` (a text of 8 to 15 bytes and its zero: n
// from 9 to 16) are the n bytes at `old_text` and hold no zero before the
// last: the first and last 8 bytes of each side in one register each, read
// once, compared at once.
inline bool SameMiddleText(const uint8_t* text, const uint8_t* old_text, size_t n) {
#if defined(__SSE2__)
  const __m128i ours = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(text)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8)));
  const __m128i theirs = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(old_text)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(old_text + n - 8)));
  const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(ours, theirs));
  const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(ours, _mm_setzero_si128()));
  return ((equal ^ 0xFFFF) | (zeros ^ 0x8000)) == 0;
#else
  return SameShortText(text, old_text, n);
#endif
}

// When the cell holds a string whose text and zero byte are the `text`'s
// (before `end`) and no zero comes before the end of it, the cell keeps its
// string (the same value, nothing allocated: a load of the frame before
// mostly meets unchanged strings): where the text ends. Null otherwise (an
// old text with a zero inside is not the state's text, which ends there).
// Texts of 7 to 15 bytes are compared as two words each side.
inline const uint8_t* PastKeptText(const uint8_t* text, const uint8_t* end, const RValue* cell) {
  if ((cell->kind & KIND_MASK) != VALUE_STRING || cell->pRefString == nullptr) return nullptr;
  const RefString* old = cell->pRefString;
  const auto* old_text = reinterpret_cast<const uint8_t*>(old->text);
  if (old_text == nullptr || old->length < 0) return nullptr;
  const size_t n = static_cast<size_t>(old->length) + 1;
  if (static_cast<size_t>(end - text) < n) return nullptr;
  if (n - 9 <= 7) return SameMiddleText(text, old_text, n) ? text + n : nullptr;
  if (n - 8 <= 8) return SameShortText(text, old_text, n) ? text + n : nullptr;
  if (!Rollback_EqualShort(text, old_text, n) || !Rollback_EndsText(text, n)) return nullptr;
  return text + n;
}

// Whether the cell holds a string of n - 1 bytes (n from 9 to 16) whose
// text and zero are the n bytes at `text`, with no zero before the last:
// the cell keeps its string.
inline bool KeepsMiddleText(const uint8_t* text, uint32_t n, const RValue* cell) {
  if ((cell->kind & KIND_MASK) != VALUE_STRING || cell->pRefString == nullptr) return false;
  const RefString* old = cell->pRefString;
  if (old->text == nullptr || old->length != static_cast<int32_t>(n) - 1) return false;
  return SameMiddleText(text, reinterpret_cast<const uint8_t*>(old->text), n);
}

// As PastKeptText for the value at `at`: where the value ends when it is a
// string of the cell's text; null otherwise.
const uint8_t* PastEqualString(const uint8_t* at, const uint8_t* end, const RValue* cell) {
  if (end - at < 5) return nullptr;
  uint32_t kind_word = 0;
  std::memcpy(&kind_word, at, 4);
  if ((kind_word & KIND_MASK) != VALUE_STRING) return nullptr;
  return PastKeptText(at + 4, end, cell);
}

// As PastEqualString at the reader's position (passed over, the cell's kind
// word set, true) when the reader has not failed.
bool KeepsEqualString(RollbackReader& r, RValue* cell) {
  if (r.Failed()) return false;
  const uint8_t* past = PastEqualString(r.Here(), r.End(), cell);
  if (past == nullptr) return false;
  uint32_t kind_word = 0;
  std::memcpy(&kind_word, r.Here(), 4);
  r.MoveTo(past);
  cell->kind = kind_word;
  cell->flags = 0;
  return true;
}

}  // namespace

namespace {

// The object list of the last reader gone on this thread, kept for the next
// one: a load every frame grows no list again.
template <typename T>
std::vector<T>& Spare() {
  thread_local std::vector<T> spare;
  return spare;
}

template <typename T>
void TakeSpare(std::vector<T>* list) {
  *list = std::move(Spare<T>());
}

template <typename T>
void GiveBack(std::vector<T>* list) {
  std::vector<T>& spare = Spare<T>();
  if (list->capacity() > spare.capacity()) spare = std::move(*list);
}

}  // namespace

// What the last reader of the thread learned, for the next one.
struct RollbackDeserializer::Learned {
  std::vector<NameSlot> names;
  std::vector<Expected> expected;
  std::vector<Run> runs;
  std::vector<RunMember> run_members;
  std::vector<SeenMember> seen;  // (its list only: emptied)
  bool learn_runs = true;
  // Whether it holds for the count of name changes `names_count`.
  bool holds = false;
  uint64_t names_count = 0;
  uint64_t serial = 0;  // the number of the last learning begun
  bool taken = false;   // a reader holds it now
};

RollbackDeserializer::Learned& RollbackDeserializer::ThreadLearned() {
  thread_local Learned learned;
  return learned;
}

RollbackDeserializer::RollbackDeserializer(std::vector<int32_t> mapping) : mapping_(std::move(mapping)) {
  TakeSpare(&objects_);
  objects_.clear();
  names_count_ = Variable_NamesChangeCount();
  Learned& learned = ThreadLearned();
  if (learned.taken) {
    // A reader made while another lives (a value read inside a load) learns
    // on its own and leaves the thread's as it is.
    serial_ = 1;
    return;
  }
  learned.taken = true;
  owns_learned_ = true;
  names_ = std::move(learned.names);
  expected_ = std::move(learned.expected);
  runs_ = std::move(learned.runs);
  run_members_ = std::move(learned.run_members);
  seen_ = std::move(learned.seen);
  seen_.clear();
  if (learned.holds && learned.names_count == names_count_) {
    serial_ = learned.serial;
    learn_runs_ = learned.learn_runs;
    return;
  }
  // The names may have other ids now: every name slot of an earlier
  // learning is empty, and the places and runs are learned anew.
  serial_ = ++learned.serial;
  expected_.clear();
  runs_.clear();
  run_members_.clear();
  learn_runs_ = true;
}

RollbackDeserializer::~RollbackDeserializer() {
  GiveBack(&objects_);
  if (!owns_learned_) return;
  Learned& learned = ThreadLearned();
  seen_.clear();
  learned.names = std::move(names_);
  learned.expected = std::move(expected_);
  learned.runs = std::move(runs_);
  learned.run_members = std::move(run_members_);
  learned.seen = std::move(seen_);
  learned.learn_runs = learn_runs_;
  // Names changed while this reader lived, by others than itself: what it
  // learned before may not hold.
  learned.holds = Variable_NamesChangeCount() == names_count_;
  learned.names_count = names_count_;
  learned.taken = false;
}

int32_t RollbackDeserializer::LookUpName(const char* name) {
  const uint64_t before = Variable_NamesChangeCount();
  const int32_t id = Variable_SlotIdFromName(name);
  // A name added here gives no other name another id.
  if (before == names_count_) names_count_ = Variable_NamesChangeCount();
  return id;
}

void RollbackDeserializer::RememberObject(int32_t id, CScriptObject* object) {
  if (dense_) {
    // A state numbers its objects 0, 1, 2... as they first appear: the list
    // is then indexed by id.
    if (id >= 0 && static_cast<size_t>(id) < objects_.size()) {
      objects_[static_cast<size_t>(id)] = object;
      return;
    }
    if (id >= 0 && static_cast<size_t>(id) == objects_.size()) {
      objects_.push_back(object);
      return;
    }
    // Another numbering (a state made otherwise): the ids so far go into
    // the table, each at its own place in the list.
    dense_ = false;
    for (size_t k = 0; k < objects_.size(); ++k) object_ids_.Emplace(static_cast<uint32_t>(k), static_cast<int32_t>(k));
  }
  const auto [at, inserted] = object_ids_.Emplace(static_cast<uint32_t>(id), static_cast<int32_t>(objects_.size()));
  if (inserted) {
    objects_.push_back(object);
  } else {
    objects_[static_cast<size_t>(*at)] = object;
  }
}

CScriptObject* RollbackDeserializer::FindObject(int32_t id) const {
  if (dense_) return id >= 0 && static_cast<size_t>(id) < objects_.size() ? objects_[static_cast<size_t>(id)] : nullptr;
  const int32_t* at = object_ids_.Find(static_cast<uint32_t>(id));
  return at != nullptr ? objects_[static_cast<size_t>(*at)] : nullptr;
}

int32_t RollbackDeserializer::NameId(const char* name, size_t length) {
  constexpr size_t kSlots = 256;
  if (length >= sizeof(NameSlot::text)) return LookUpName(name);
  // The first eight bytes gathered in a register (copying them into a word
  // in memory would stall the word's read behind the byte stores).
  uint64_t head = 0;
  const size_t first = length < 8 ? length : 8;
  for (size_t k = 0; k < first; ++k) head |= static_cast<uint64_t>(static_cast<uint8_t>(name[k])) << (8 * k);
  const size_t at = static_cast<size_t>(((head ^ (static_cast<uint64_t>(length) << 56)) * 0x9E3779B97F4A7C15ull) >> 56);
  if (names_.size() < kSlots) names_.resize(kSlots);
  NameSlot& slot = names_[at];
  if (slot.reader == serial_ && slot.length == length && slot.head == head &&
      (length <= 8 || std::memcmp(slot.text + 8, name + 8, length - 8) == 0)) {
    return slot.id;
  }
  const int32_t id = LookUpName(name);
  if (id >= 0) {
    std::memcpy(slot.text, name, length + 1);
    slot.head = head;
    slot.length = static_cast<uint32_t>(length);
    slot.id = id;
    slot.reader = serial_;
  }
  return id;
}

CScriptObject* RollbackDeserializer::KnownObjectAt(const uint8_t* at, const uint8_t* end) const {
  if (end - at < static_cast<ptrdiff_t>(kKnownObjectBytes) || depth_ >= kRollbackMaxNesting) return nullptr;
  int32_t null_flag = 0, kind = 0, id = 0;
  std::memcpy(&null_flag, at, 4);
  std::memcpy(&kind, at + 4, 4);
  std::memcpy(&id, at + 9, 4);
  if (null_flag != 0 || kind == OBJECT_KIND_INSTANCE || kind == OBJECT_KIND_ARRAY_OWNER || at[8] != 1) return nullptr;
  CScriptObject* object = FindObject(id);
  if (object == nullptr || object->m_objectKind == OBJECT_KIND_ARRAY_OWNER) return nullptr;
  return object;
}

int32_t RollbackDeserializer::NumberArrayAt(const uint8_t* at, const uint8_t* end) {
  if (end - at < static_cast<ptrdiff_t>(kNewArrayHead) || at[0] != 0) return -1;
  int32_t count = 0;
  std::memcpy(&count, at + 5, 4);
  if (count < 0 || count > kRunArrayLongest ||
      static_cast<size_t>(count) * 12 > static_cast<size_t>(end - at) - kNewArrayHead) {
    return -1;
  }
  // Kind words of plain numbers (all zero bits) first, all at once; then
  // each element's kind.
  const uint8_t* const elements = at + kNewArrayHead;
  uint32_t any = 0;
  for (int32_t k = 0; k < count; ++k) {
    uint32_t kind_word = 0;
    std::memcpy(&kind_word, elements + 12 * k, 4);
    any |= kind_word;
  }
  static_assert(VALUE_REAL == 0, "a plain number's kind word is 0");
  if (any == 0) return count;
  for (int32_t k = 0; k < count; ++k) {
    uint32_t kind_word = 0;
    std::memcpy(&kind_word, elements + 12 * k, 4);
    const uint32_t kind = kind_word & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_BOOL) return -1;
  }
  return count;
}

bool RollbackDeserializer::RunTail(const RunMember& m, const uint8_t* at, const RValue* cell) {
  uint64_t a1;
  std::memcpy(&a1, at + 8, 8);
  return ((a1 ^ m.fixed[1]) & m.mask[1]) == 0 && (cell->kind & KIND_MASK) != VALUE_STRING;
}

bool RollbackDeserializer::TakesRunObject(const RunMember& m, const uint8_t* at, RValue* cell, CScriptObject* object) {
  if (!RunTail(m, at, cell)) return false;
  const uint8_t* const value = at + (m.payload - m.start);
  CScriptObject* found = KnownObjectAt(value, value + kKnownObjectBytes);
  if (found == nullptr) return false;
  RValue_SetObject(cell, found);
  Barrier(object, found);
  return true;
}

bool RollbackDeserializer::TakesRunArray(const RunMember& m, const uint8_t* at, RValue* cell, CScriptObject* object) {
  // A new array of the learned length, its elements all numbers (checked
  // before it is made): made, filled, then stored.
  const auto count = static_cast<int32_t>(m.count);
  const uint8_t* const value = at + (m.payload - m.start);
  if (!RunTail(m, at, cell) || depth_ >= kRollbackMaxNesting ||
      NumberArrayAt(value, value + kNewArrayHead + 12 * m.count) != count) {
    return false;
  }
  RefArray* array = Array_CreateUnfilled(count);
  if (array == nullptr) return false;
  const uint8_t* bytes = value + kNewArrayHead;
  for (RValue *e = array->pElements, *const end = e + count; e != end; ++e, bytes += 12) {
    std::memcpy(&e->val, bytes + 4, 8);
    e->flags = 0;
    std::memcpy(&e->kind, bytes, 4);
  }
  RValue_SetArray(cell, array);
  Barrier(object, array->pOwner);
  int32_t id = 0;
  std::memcpy(&id, value + 1, 4);
  RememberNew(id, array->pOwner);
  return true;
}

bool RollbackDeserializer::ReadInstance(RollbackReader& r, CInstance* inst, bool set_object, bool detached) {
  if (r.Remaining() < kMinRecordBytes) {
    r.Fail();
    Truncated(r);
    return false;
  }
  RollbackInstanceHead head;
  r.Take(&head, sizeof head);
  const uint32_t flags = head.flags;
  const int32_t object_index = head.object;
  // What the live instance keeps: the marks of the lists and the tree that
  // hold it, its activation and whether it is dead.
  constexpr uint32_t kLive = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_RELINK_QUEUED |
                             INSTANCE_FLAG_IN_DEACTIVATED_LIST | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DEAD;
  uint32_t restored = detached ? (flags & ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_ON_LAYER))
                               : ((flags & ~kLive) | (inst->m_instanceFlags & kLive));
  if (set_object) {
    if (detached) {
      inst->m_objectIndex = object_index;
    } else if (Object_FindByIndex(object_index) != nullptr) {
      inst->SetObjectIndex(object_index, (restored & INSTANCE_FLAG_DEACTIVATED) == 0);
      restored = (restored & ~kLive) | (inst->m_instanceFlags & kLive);
    }
  }
  inst->m_instanceFlags = restored;
  inst->sprite_index = head.sprite;
  inst->m_sequenceHeadPosition = head.seq_pos;
  inst->m_sequenceHeadPositionPrevious = head.seq_last;
  inst->m_imageSpeedMultiplier = head.seq_dir;
  inst->image_index = head.image_index;
  inst->image_speed = head.image_speed;
  inst->image_xscale = head.xscale;
  inst->image_yscale = head.yscale;
  inst->image_angle = head.angle;
  inst->image_alpha = head.alpha;
  inst->image_blend = head.blend;
  inst->mask_index = head.mask;
  inst->depth = head.depth;
  inst->x = head.x;
  inst->y = head.y;
  inst->xstart = head.xstart;
  inst->ystart = head.ystart;
  inst->xprevious = head.xprev;
  inst->yprevious = head.yprev;
  inst->direction = head.direction;
  inst->speed = head.speed;
  inst->friction = head.friction;
  inst->gravity_direction = head.gravdir;
  inst->gravity = head.gravity;
  inst->hspeed = head.hspeed;
  inst->vspeed = head.vspeed;
  inst->bbox_left = head.left;
  inst->bbox_right = head.right;
  inst->bbox_top = head.top;
  inst->bbox_bottom = head.bottom;
  if (head.persistent != 0) {
    inst->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
  } else {
    inst->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_PERSISTENT);
  }
  for (int k = 0; k < 12; ++k) inst->alarm[k] = head.alarms[k];
  if (head.has_path == 1) {
    inst->SetPathIndex(r.S32());
    inst->SetPathPosition(r.F32());
    inst->SetPathPositionPrevious(r.F32());
    inst->SetPathSpeed(r.F32());
    inst->SetPathScale(r.F32());
    inst->SetPathOrientation(r.F32());
    inst->SetPathEndAction(r.S32());
    inst->SetPathOriginX(r.F32());
    inst->SetPathOriginY(r.F32());
    PathTimelineState* p = inst->PathTimeline();
    // The timeline fields as stored (the setters would restart the timeline).
    p->timelineIndex = r.S32();
    p->timelinePositionPrevious = r.F32();
    p->timelinePosition = r.F32();
    p->timelineSpeed = r.F32();
  }
  inst->m_mouseOver = static_cast<uint16_t>(r.S16());
  inst->m_lastFrameCount = r.F32();
  if (Truncated(r)) return false;
  return ReadMembers(r, inst, inst);
}

bool RollbackDeserializer::ReadMembers(RollbackReader& r, CInstance* root, CScriptObject* object) {
  const int32_t count = r.S32();
  if (Truncated(r) || !CountFits(r, count, 1 + kMinValueBytes)) return false;
  if (object == nullptr || object != root) {
    for (int32_t n = 0; n < count; ++n) {
      if (!ReadMember(r, root, object, -1)) return false;
    }
    return true;
  }
  // An instance's own block. A member whose short name is the one of its
  // place in the last block, and whose id's entry lies in this map where it
  // lay in that one, goes straight into the entry's cell: a number, or a
  // string equal to the cell's, without a call; other values through
  // ReadIntoCellAnew. Anything else (another name, a long one, another
  // place, less than the longest such member's bytes left) goes through
  // ReadMember. The reader's position, its end and the map's entries are
  // held here, and taken again after each call.
  //
  // A run known at a place (see Run) is taken first, as far as its first
  // member whose bytes, entry or cell do not fit (a number's cell holding a
  // reference, which the member's way releases; a string's cell holding
  // another text or one of another length): the members from there on go
  // their own way. A block that notes its members takes no runs.
  if (expected_.size() < static_cast<size_t>(count)) expected_.resize(static_cast<size_t>(count));
  // A short name (16 bytes read) and a number's kind word and payload: the
  // fast path runs while the position is at most `last`.
  constexpr uintptr_t kNumberMember = 16 + 12;
  const uint8_t* p = nullptr;
  uintptr_t last = 0;
  const uint8_t* stop = nullptr;  // the end of the bytes (the position when failed)
  const CSlotMap::Entry* entries = nullptr;
  uint32_t slots = 0;
  const auto take_map = [&]() {
    const CSlotMap* map = object->m_slotMap;
    entries = map != nullptr && map->SlotCount() > 0 ? map->EntryAt(0) : nullptr;
    slots = entries != nullptr ? map->SlotCount() : 0;
  };
  const auto take_again = [&]() {
    p = r.Here();
    const auto end = reinterpret_cast<uintptr_t>(r.End());
    last = !r.Failed() && end >= kNumberMember ? end - kNumberMember : 0;
    stop = r.Failed() ? p : r.End();
    take_map();
  };
  take_again();
  const bool learning = learn_runs_;
  bool misfit = false;  // a run known here did not fit the block
  bool made_object = false;  // (learning) an object value that is no reference to one made earlier
  if (learning) seen_.clear();
  for (int32_t n = 0; n < count; ++n) {
    const Expected& e = expected_[static_cast<size_t>(n)];
    if (e.run >= 0 && !learning) {
      const Run& run = runs_[static_cast<size_t>(e.run)];
      const RunMember* const first = run_members_.data() + run.first_member;
      const RunMember* m = first;
      const RunMember* const end = first + run.members;
      if (run.members <= static_cast<uint32_t>(count - n) && run.max_slot < slots &&
          run.reach <= static_cast<size_t>(stop - p)) {
        // A run whose numbers and texts have all their fixed bytes in their
        // first 8 (names of up to 3 bytes) checks that word alone here.
        const auto take = [&](auto two_words) {
          for (; m != end; ++m) {
            const uint8_t* const at = p + m->start;
            uint64_t a0;
            std::memcpy(&a0, at, 8);
            uint64_t differ = (a0 ^ m->fixed[0]) & m->mask[0];
            if constexpr (decltype(two_words)::value) {
              uint64_t a1;
              std::memcpy(&a1, at + 8, 8);
              differ |= (a1 ^ m->fixed[1]) & m->mask[1];
            }
            if (differ != 0) break;
            const CSlotMap::Entry& entry = entries[m->slot];
            RValue* cell = entry.value;
            if (Rollback_KeyHashWord(entry) != m->key_hash || cell == nullptr) break;
            if (m->form == kRunNumber) {
              if (RValue_IsRefKind(cell->kind)) break;
              std::memcpy(&cell->val, p + m->payload, 8);
            } else if (m->form == kRunText) {
              if (!KeepsMiddleText(p + m->payload, m->text, cell)) break;
            } else if (m->form == kRunObject) {
              if (!TakesRunObject(*m, at, cell, object)) break;
            } else if (!TakesRunArray(*m, at, cell, object)) {
              break;
            }
            std::memcpy(&cell->flags, &m->flags_kind, 8);
          }
        };
        if (run.one_word) {
          take(std::false_type{});
        } else {
          take(std::true_type{});
        }
      }
      if (m != first) {
        // All of the run, or as far as the member that did not fit (which
        // goes its own way).
        const bool whole = m == end;
        misfit |= !whole;
        p += whole ? run.bytes : m->start;
        n += static_cast<int32_t>(m - first) - 1;
        continue;
      }
      misfit = true;
    }
    if (reinterpret_cast<uintptr_t>(p) <= last && e.short_slot < slots && MatchesShort(e, p)) {
      const CSlotMap::Entry& entry = entries[e.short_slot];
      RValue* cell = entry.value;
      if (Rollback_KeyHashWord(entry) == e.key_hash && cell != nullptr) {
        const uint8_t* at = p + e.length + 1;
        uint32_t kind_word = 0;
        std::memcpy(&kind_word, at, 4);
        const uint32_t kind = kind_word & KIND_MASK;
        // The cell's flags and kind words, together.
        const uint64_t flags_kind = static_cast<uint64_t>(kind_word) << 32;
        static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + 4, "a value's flags and kind lie together");
        if (kind == VALUE_REAL || kind == VALUE_BOOL) {
          if (RValue_IsRefKind(cell->kind)) {
            RValue_Free(cell);
            take_map();
          }
          double value = 0;
          std::memcpy(&value, at + 4, 8);
          cell->val = value;
          std::memcpy(&cell->flags, &flags_kind, 8);
          if (learning) seen_.push_back(Seen(p, n, e, kind_word, kRunNumber, 8));
          p = at + 12;
          continue;
        }
        if (kind == VALUE_STRING) {
          // (The fast path runs with `last` the end less kNumberMember.)
          const uint8_t* past = PastKeptText(at + 4, reinterpret_cast<const uint8_t*>(last + kNumberMember), cell);
          if (past != nullptr) {
            std::memcpy(&cell->flags, &flags_kind, 8);
            const auto text = static_cast<uint32_t>(past - (at + 4));
            if (learning && text - 9 <= 7) seen_.push_back(Seen(p, n, e, kind_word, kRunText, text));
            p = past;
            continue;
          }
        }
        // A reference to an object made earlier or a new array of numbers:
        // what a run learns from this block (once the value is read whole).
        // Another object value (a struct made here, mostly) may be a
        // reference to one made earlier in the next block.
        RunForm form = kRunNumber;
        uint32_t bytes = 0;
        if (learning && kind == VALUE_OBJECT) {
          if (KnownObjectAt(at + 4, stop) != nullptr) {
            form = kRunObject;
            bytes = kKnownObjectBytes;
          } else {
            made_object = true;
          }
        } else if (learning && kind == VALUE_ARRAY) {
          const int32_t elements = NumberArrayAt(at + 4, stop);
          if (elements >= 0) {
            form = kRunArray;
            bytes = static_cast<uint32_t>(kNewArrayHead + 12 * static_cast<size_t>(elements));
          }
        }
        const uint8_t* const member = p;
        r.MoveTo(at);
        if (!ReadIntoCellAnew(r, root, object, cell)) return false;
        take_again();
        if (form != kRunNumber && p == at + 4 + bytes) seen_.push_back(Seen(member, n, e, kind_word, form, bytes));
        continue;
      }
    }
    r.MoveTo(p);
    if (!ReadMember(r, root, object, n)) return false;
    take_again();
  }
  r.MoveTo(p);
  if (learning) {
    LearnRuns();
    // A block with an object value that was no reference to one made
    // earlier learns again at the next (once): it may refer to the object
    // there.
    learn_runs_ = runs_.empty() || (made_object && !learned_after_made_);
    learned_after_made_ = made_object;
  } else if (misfit) {
    learn_runs_ = true;
  }
  return true;
}

void RollbackDeserializer::LearnRuns() {
  for (const Run& run : runs_) expected_[run.place].run = -1;
  runs_.clear();
  run_members_.clear();
  // A member's bytes: its name, the name's zero, the kind word and the
  // payload (a string's text and zero); its fixed bytes are checked as two
  // words.
  constexpr uint32_t kLongestName = 16 - 1 - 4;
  const auto bytes_of = [](const SeenMember& s) { return s.name_length + 1 + 4 + s.bytes; };
  const auto joins = [&](size_t k) {
    return seen_[k].name_length <= kLongestName && seen_[k].place == seen_[k - 1].place + 1 &&
           seen_[k].at == seen_[k - 1].at + bytes_of(seen_[k - 1]);
  };
  for (size_t i = 0; i < seen_.size();) {
    size_t j = i + 1;
    if (seen_[i].name_length <= kLongestName) {
      while (j < seen_.size() && joins(j)) ++j;
    }
    if (j - i >= 2) {
      const uint8_t* const from = seen_[i].at;
      Run run;
      run.place = seen_[i].place;
      run.members = static_cast<uint32_t>(j - i);
      run.bytes = static_cast<uint32_t>(seen_[j - 1].at + bytes_of(seen_[j - 1]) - from);
      run.first_member = static_cast<uint32_t>(run_members_.size());
      for (size_t k = i; k < j; ++k) {
        const SeenMember& seen = seen_[k];
        RunMember m;
        uint8_t fixed[16] = {};
        uint8_t mask[16] = {};
        const size_t fixed_bytes = seen.name_length + 1 + 4;
        std::memcpy(fixed, seen.at, fixed_bytes);
        std::memset(mask, 0xFF, fixed_bytes);
        std::memcpy(m.fixed, fixed, 16);
        std::memcpy(m.mask, mask, 16);
        m.key_hash = seen.key_hash;
        m.flags_kind = static_cast<uint64_t>(seen.kind_word) << 32;
        m.slot = seen.slot;
        m.start = static_cast<uint32_t>(seen.at - from);
        m.payload = m.start + static_cast<uint32_t>(fixed_bytes);
        m.text = seen.text;
        m.form = seen.form;
        m.count = seen.form == kRunArray ? static_cast<uint32_t>((seen.bytes - kNewArrayHead) / 12) : 0;
        run.max_slot = std::max(run.max_slot, m.slot);
        run.reach = std::max(run.reach, m.start + 16);
        // (A reference's or array's second word is checked as it is taken.)
        run.one_word = run.one_word && (fixed_bytes <= 8 || m.form == kRunObject || m.form == kRunArray);
        run_members_.push_back(m);
      }
      // (The payloads and texts read reach the run's end.)
      run.reach = std::max(run.reach, run.bytes);
      expected_[run.place].run = static_cast<int32_t>(runs_.size());
      runs_.push_back(run);
    }
    i = j;
  }
  seen_.clear();
}

void RollbackDeserializer::Expect(Expected* e) {
  e->short_slot = UINT32_MAX;
  e->key_hash = 0;
  if (e->mask[0] == 0 || e->id < 0 || e->slot < 0) return;
  e->short_slot = static_cast<uint32_t>(e->slot);
  const uint32_t hash = CSlotMap::HashKey(e->id);
  e->key_hash = static_cast<uint64_t>(static_cast<uint32_t>(e->id)) | (static_cast<uint64_t>(hash) << 32);
}

bool RollbackDeserializer::MatchesShort(const Expected& e, const uint8_t* at) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, at, 8);
  std::memcpy(&a1, at + 8, 8);
  std::memcpy(&b0, e.padded, 8);
  std::memcpy(&b1, e.padded + 8, 8);
  return (((a0 ^ b0) & e.mask[0]) | ((a1 ^ b1) & e.mask[1])) == 0;
}

RValue* RollbackDeserializer::CellAndSlot(CScriptObject* object, int32_t id, int32_t* slot) {
  *slot = -1;
  RValue* cell = MemberCell(object, id);
  if (cell != nullptr && object->m_slotMap != nullptr) *slot = object->m_slotMap->FindIndex(id);
  return cell;
}

bool RollbackDeserializer::SkipMembers(RollbackReader& r, CInstance* root) {
  const int32_t count = r.S32();
  if (Truncated(r) || !CountFits(r, count, 1 + kMinValueBytes)) return false;
  for (int32_t n = 0; n < count; ++n) {
    if (r.String() == nullptr) return !Truncated(r);
    RValue dropped;
    RValue_SetUndefined(&dropped);
    const bool ok = ReadValue(r, root, nullptr, &dropped);
    if (RValue_IsRefKind(dropped.kind)) RValue_Free(&dropped);
    if (!ok) return false;
  }
  return true;
}

bool RollbackDeserializer::ReadMember(RollbackReader& r, CInstance* root, CScriptObject* object, int32_t position) {
  RValue* cell = nullptr;
  Expected* expected = position >= 0 ? &expected_[static_cast<size_t>(position)] : nullptr;
  const uint8_t* at = r.Data() + r.Tell();
  if (expected != nullptr && expected->named && !r.Failed() && r.Remaining() > expected->length &&
      (expected->mask[0] != 0 && r.Remaining() >= 16
           ? MatchesShort(*expected, at)
           : Rollback_EqualShort(at,
                                 expected->mask[0] != 0 ? expected->padded
                                                        : reinterpret_cast<const uint8_t*>(expected->long_name.c_str()),
                                 expected->length + 1))) {
    // The name of this place in the last instance block.
    r.Skip(expected->length + 1);
    const CSlotMap* map = object->m_slotMap;
    const auto slot = static_cast<uint32_t>(expected->slot);
    if (expected->id < 0) {
      cell = nullptr;
    } else if (map != nullptr && expected->slot >= 0 && slot < map->SlotCount() && map->IsUsedAt(slot) &&
               map->KeyAt(slot) == expected->id) {
      cell = map->ValueAt(slot);
    } else {
      cell = CellAndSlot(object, expected->id, &expected->slot);
      Expect(expected);
    }
  } else {
    size_t length = 0;
    const char* name = r.String(&length);
    if (name == nullptr) return !Truncated(r);
    const int32_t id = object != nullptr ? NameId(name, length) : -1;
    if (expected != nullptr) {
      expected->named = true;
      if (length >= sizeof expected->padded) expected->long_name.assign(name, length);
      expected->length = static_cast<uint32_t>(length);
      expected->id = id;
      expected->slot = -1;
      std::memset(expected->padded, 0, sizeof expected->padded);
      expected->mask[0] = 0;
      expected->mask[1] = 0;
      if (length < sizeof expected->padded) {
        const size_t bytes = length + 1;
        std::memcpy(expected->padded, name, bytes);
        expected->mask[0] = bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
        expected->mask[1] = bytes <= 8 ? 0 : bytes == 16 ? ~0ull : (1ull << (8 * (bytes - 8))) - 1;
      }
      cell = id >= 0 ? CellAndSlot(object, id, &expected->slot) : nullptr;
      Expect(expected);
    } else {
      cell = object != nullptr ? MemberCell(object, id) : nullptr;
    }
  }
  return ReadIntoCell(r, root, object, cell);
}

bool RollbackDeserializer::ReadIntoCell(RollbackReader& r, CInstance* root, CScriptObject* object, RValue* cell) {
  if (cell == nullptr) {
    RValue dropped;
    RValue_SetUndefined(&dropped);
    const bool ok = ReadValue(r, root, nullptr, &dropped);
    if (RValue_IsRefKind(dropped.kind)) RValue_Free(&dropped);
    return ok;
  }
  if (TakesNumber(r, cell) || KeepsEqualString(r, cell)) return true;
  return ReadIntoCellAnew(r, root, object, cell);
}

bool RollbackDeserializer::ReadIntoCellAnew(RollbackReader& r, CInstance* root, CScriptObject* object, RValue* cell) {
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  RValue_SetUndefined(cell);
  if (!ReadValue(r, root, object, cell)) {
    if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
    RValue_SetUndefined(cell);
    return false;
  }
  cell->flags = 0;
  return true;
}

bool RollbackDeserializer::ReadValue(RollbackReader& r, CInstance* root, CScriptObject* container, RValue* out) {
  const uint32_t kind_word = r.U32();
  if (Truncated(r)) return false;
  RValue_SetUndefined(out);
  switch (kind_word & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      out->val = r.F64();
      out->kind = kind_word;
      return !Truncated(r);
    case VALUE_STRING: {
      const char* text = r.String();
      if (text == nullptr) {
        Truncated(r);
        return false;
      }
      RValue_InitString(out, text);
      out->flags = 0;
      out->kind = kind_word;
      return true;
    }
    case VALUE_ARRAY: {
      RefArray* array = nullptr;
      // A new array's elements are left unwritten until the loop below
      // writes them; anything that may see the array before (an error, a
      // value read through ReadValue) comes after the rest is set to 0.
      bool unfilled = false;
      int32_t count = NewArrayCount(r);
      if (count >= 0) {
        // A new array (its record byte, id and count read at once), made at
        // its length as ReadReference makes it.
        int32_t id = 0;
        std::memcpy(&id, r.Here() + 1, 4);
        r.Skip(kNewArrayHead);
        array = Array_CreateUnfilled(count);
        RValue_SetArray(out, array);
        if (array != nullptr) {
          Barrier(container, array->pOwner);
          RememberNew(id, array->pOwner);
        }
        out->kind = kind_word;
        if (array == nullptr) {
          Error_Raise("Rollback state: an array of %d elements cannot be made.", count);
          return false;
        }
        unfilled = true;
      } else {
        const Ref ref = ReadReference(r, root, container, out, OBJECT_KIND_ARRAY_OWNER);
        if (ref == Ref::kFail) return false;
        out->kind = (out->kind & KIND_MASK) == VALUE_ARRAY ? kind_word : out->kind;
        if (ref == Ref::kDone) return true;
        count = r.S32();
        if (Truncated(r) || !CountFits(r, count, kMinValueBytes)) return false;
        array = out->pRefArray;
        if (array == nullptr || !Array_Resize(array, count)) {
          Error_Raise("Rollback state: an array of %d elements cannot be made.", count);
          return false;
        }
      }
      // The elements from k on become the number 0 (once).
      const auto fill_rest = [&](int32_t k) {
        if (!unfilled) return;
        unfilled = false;
        RValue* rest = array->pElements;
        for (int32_t i = k; i < count; ++i) RValue_SetReal(&rest[i], 0.0);
      };
      DepthGuard guard(&depth_);
      if (depth_ > kRollbackMaxNesting) {
        fill_rest(0);
        Error_Raise("Rollback state: values nested deeper than %d levels (malformed input?).", kRollbackMaxNesting);
        return false;
      }
      // Numbers straight into their elements (the position and the
      // elements held here); other values through ReadValue, once the rest
      // of a new array's elements are set. The array is new: its elements
      // hold nothing to release.
      constexpr uintptr_t kNumber = 12;
      const uint8_t* p = r.Here();
      uintptr_t last = 0;
      const auto take_end = [&]() {
        const auto end = reinterpret_cast<uintptr_t>(r.End());
        last = !r.Failed() && end >= kNumber ? end - kNumber : 0;
      };
      take_end();
      RValue* elements = array->pElements;
      int32_t k = 0;
      while (k < count) {
        // The elements from k on whose number bytes lie wholly before the
        // end (all of them, mostly) go without a test of the end each.
        const auto at = reinterpret_cast<uintptr_t>(p);
        const auto wanted = static_cast<uintptr_t>(count - k);
        uintptr_t run = 0;
        if (at <= last) run = last - at >= (wanted - 1) * kNumber ? wanted : (last - at) / kNumber + 1;
        RValue* e = elements + k;
        RValue* const run_end = e + run;
        for (; e != run_end; ++e, p += kNumber) {
          uint32_t element_kind = 0;
          std::memcpy(&element_kind, p, 4);
          const uint32_t element = element_kind & KIND_MASK;
          if (element != VALUE_REAL && element != VALUE_BOOL) break;
          double value = 0;
          std::memcpy(&value, p + 4, 8);
          const uint64_t flags_kind = static_cast<uint64_t>(element_kind) << 32;
          e->val = value;
          std::memcpy(&e->flags, &flags_kind, 8);
        }
        k = static_cast<int32_t>(e - elements);
        if (k == count) break;
        fill_rest(k);
        r.MoveTo(p);
        if (!ReadValue(r, root, array->pOwner, elements + k)) return false;
        ++k;
        p = r.Here();
        take_end();
        elements = array->pElements;
      }
      r.MoveTo(p);
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
      out->v64 = static_cast<int64_t>(r.U64());
      out->kind = kind_word;
      return !Truncated(r);
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      out->kind = kind_word;
      return true;
    case VALUE_OBJECT:
      if (TakesKnownObject(r, container, out)) {
        out->kind = kind_word;
        return true;
      }
      if (!ReadObject(r, root, container, out)) return false;
      out->kind = (out->kind & KIND_MASK) == VALUE_OBJECT ? kind_word : out->kind;
      return true;
    case VALUE_INT32:
      out->v64 = 0;
      out->v32 = r.S32();
      out->kind = kind_word;
      return !Truncated(r);
    case VALUE_REF: {
      int32_t index = r.S32();
      const uint32_t tag = r.U32();
      if (Truncated(r)) return false;
      if (tag == kRollbackInstanceTag && !mapping_.empty()) {
        if (index >= 0 && static_cast<size_t>(index) < mapping_.size()) {
          index = mapping_[static_cast<size_t>(index)];
        } else {
          Error_Raise(
              "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
              index, static_cast<int32_t>(mapping_.size()));
        }
      }
      RValue_SetRef(out, tag, index);
      out->kind = kind_word;
      return true;
    }
    default:
      Error_Raise("Invalid RValue in deserialisation.");
      r.Fail();
      return false;
  }
}

RollbackDeserializer::Ref RollbackDeserializer::ReadReference(RollbackReader& r, CInstance* root,
                                                              CScriptObject* container, RValue* out, int32_t kind) {
  const uint8_t ref_kind = r.U8();
  if (Truncated(r)) return Ref::kFail;
  auto make = [&](bool enter, int32_t id) -> Ref {
    CScriptObject* made = nullptr;
    switch (kind) {
      case OBJECT_KIND_STRUCT: {
        made = Struct_NewPlain(out);
        break;
      }
      case OBJECT_KIND_ARRAY_OWNER: {
        // The element count follows: an array made at its length takes its
        // storage at once, a short one inside its owner's block (a count that
        // does not fit the data is refused once the array is made, as before).
        RefArray* array = Array_CreateSized(PeekedCount(r, kMinValueBytes));
        RValue_SetArray(out, array);
        made = array != nullptr ? array->pOwner : nullptr;
        break;
      }
      case kObjectKind_AnimationCurve: {
        AnimationCurve* curve = AnimCurve_Create();
        if (curve != nullptr) RValue_SetObject(out, curve);
        made = curve;
        break;
      }
      case kObjectKind_AnimationCurveChannel: {
        auto* channel = new AnimationCurveChannel();
        RValue_SetObject(out, channel);
        made = channel;
        break;
      }
      case kObjectKind_CurvePoint: {
        auto* point = new CurvePoint();
        RValue_SetObject(out, point);
        made = point;
        break;
      }
      default:
        Error_Raise("No idea how to create OBJECT_KIND=%d.", kind);
        break;
    }
    if (made != nullptr) {
      Barrier(container, made);
      if (enter) RememberObject(id, made);
    }
    return Ref::kNew;
  };
  switch (ref_kind) {
    case 0: {
      const int32_t id = r.S32();
      if (Truncated(r)) return Ref::kFail;
      if (kind == OBJECT_KIND_METHOD) {
        const int32_t function = r.S32();
        if (Truncated(r)) return Ref::kFail;
        RValue args[2];
        RValue_SetUndefined(&args[0]);
        RValue_SetReal(&args[1], static_cast<double>(function));
        RValue made;
        RValue_SetUndefined(&made);
        F_Method(&made, container, container, 2, args);
        CMethod* method = Method_FromValue(&made);
        if (method != nullptr) {
          *out = made;
          Barrier(container, method);
          RememberObject(id, method);
        } else if (RValue_IsRefKind(made.kind)) {
          RValue_Free(&made);
        }
        const int32_t has_self = r.S32();
        if (Truncated(r)) return Ref::kFail;
        if (has_self != 0) {
          RValue self;
          RValue_SetUndefined(&self);
          RValue* into = method != nullptr ? &method->m_boundSelf : &self;
          if (RValue_IsRefKind(into->kind)) RValue_Free(into);
          if (!ReadValue(r, root, method, into)) {
            RValue_SetUnset(into);
            return Ref::kFail;
          }
          if ((into->kind & KIND_MASK) != VALUE_OBJECT) {
            if (RValue_IsRefKind(into->kind)) RValue_Free(into);
            RValue_SetUnset(into);
          }
          if (method == nullptr && RValue_IsRefKind(self.kind)) RValue_Free(&self);
        } else if (method != nullptr) {
          method->SetBoundSelf(nullptr);
        }
        return Ref::kNew;
      }
      return make(true, id);
    }
    case 1: {
      const int32_t id = r.S32();
      if (Truncated(r)) return Ref::kFail;
      CScriptObject* object = FindObject(id);
      if (object == nullptr) {
        Error_Raise("RefID %d has no object (malformed input?).", id);
        return Ref::kDone;
      }
      if (kind == OBJECT_KIND_ARRAY_OWNER) {
        // The owner's array record: only an array owner has one.
        if (object->m_objectKind != OBJECT_KIND_ARRAY_OWNER) {
          Error_Raise("RefID %d has no object (malformed input?).", id);
          return Ref::kDone;
        }
        RefArray* array = static_cast<CArrayOwner*>(object)->m_array;
        if (array == nullptr) return Ref::kDone;
        RValue_SetArray(out, array);
      } else {
        if (object->m_objectKind == OBJECT_KIND_ARRAY_OWNER) {
          Error_Raise("RefID %d has no object (malformed input?).", id);
          return Ref::kDone;
        }
        RValue_SetObject(out, object);
      }
      Barrier(container, object);
      return Ref::kDone;
    }
    case 2:
      if (root != nullptr) {
        if (kind == OBJECT_KIND_ARRAY_OWNER) {
          Error_Raise("Invalid ReferenceKind %d (malformed input?).", 2);
          r.Fail();
          return Ref::kFail;
        }
        RValue_SetObject(out, root);
        Barrier(container, root);
      }
      return Ref::kDone;
    case 3:
      return make(false, 0);
    default:
      Error_Raise("Invalid ReferenceKind %d (malformed input?).", ref_kind);
      r.Fail();
      return Ref::kFail;
  }
}

int32_t RollbackDeserializer::NewArrayCount(const RollbackReader& r) {
  if (r.Failed() || r.Remaining() < kNewArrayHead) return -1;
  const uint8_t* at = r.Here();
  if (at[0] != 0) return -1;
  int32_t count = 0;
  std::memcpy(&count, at + 5, 4);
  if (count < 0 || static_cast<uint64_t>(count) * kMinValueBytes > r.Remaining() - kNewArrayHead) return -1;
  return count;
}

bool RollbackDeserializer::TakesKnownObject(RollbackReader& r, CScriptObject* container, RValue* out) {
  if (r.Failed()) return false;
  CScriptObject* object = KnownObjectAt(r.Here(), r.End());
  if (object == nullptr) return false;
  r.Skip(kKnownObjectBytes);
  RValue_SetObject(out, object);
  Barrier(container, object);
  return true;
}


bool RollbackDeserializer::ReadObject(RollbackReader& r, CInstance* root, CScriptObject* container, RValue* out) {
  const int32_t null_flag = r.S32();
  if (Truncated(r)) return false;
  if (null_flag != 0) {
    RValue_SetObject(out, nullptr);
    return true;
  }
  const int32_t kind = r.S32();
  if (Truncated(r)) return false;
  if (kind == OBJECT_KIND_INSTANCE) {
    const int32_t id = r.S32();
    const int32_t object_index = r.S32();
    if (Truncated(r)) return false;
    RValue_SetObject(out, nullptr);
    if (id == -1) {
      RValue_SetObject(out, root);
      Barrier(container, root);
      return true;
    }
    CInstance* found = Instance_FindByID(id);
    if (found != nullptr) {
      RValue_SetObject(out, found);
      Barrier(container, found);
    } else {
      pending_.push_back({out, container, id, object_index});
    }
    return true;
  }
  DepthGuard guard(&depth_);
  if (depth_ > kRollbackMaxNesting) {
    Error_Raise("Rollback state: values nested deeper than %d levels (malformed input?).", kRollbackMaxNesting);
    return false;
  }
  if (kind == OBJECT_KIND_ARRAY_OWNER) {
    // An array owner is written as an array value, never as an object.
    Error_Raise("No idea how to create OBJECT_KIND=%d.", kind);
    r.Fail();
    return false;
  }
  const Ref ref = ReadReference(r, root, container, out, kind);
  if (ref == Ref::kFail) return false;
  if (ref == Ref::kDone) return true;
  CScriptObject* object = (out->kind & KIND_MASK) == VALUE_OBJECT ? out->pObj : nullptr;
  if (object == nullptr) RValue_SetObject(out, nullptr);
  bool ok = true;
  switch (kind) {
    case kObjectKind_AnimationCurve: {
      ok = object != nullptr ? ReadCurve(r, static_cast<AnimationCurve*>(object)) : false;
      break;
    }
    case kObjectKind_AnimationCurveChannel:
      ok = object != nullptr ? ReadCurveChannel(r, static_cast<AnimationCurveChannel*>(object)) : false;
      break;
    case kObjectKind_CurvePoint:
      ok = object != nullptr ? ReadCurvePoint(r, static_cast<CurvePoint*>(object)) : false;
      break;
    default:
      break;
  }
  if (!ok) return false;
  return object != nullptr ? ReadMembers(r, root, object) : SkipMembers(r, root);
}

bool RollbackDeserializer::ReadCurve(RollbackReader& r, AnimationCurve* curve) {
  const char* name = r.String();
  const int32_t count = r.S32();
  const int32_t from_data = r.S32();
  if (Truncated(r) || name == nullptr) return false;
  // A channel takes at least its name's zero byte and three s32.
  if (!CountFits(r, count, 13)) return false;
  curve->name = name;
  curve->hasName = true;
  curve->fromDataFile = from_data != 0 ? 1 : 0;
  for (int32_t n = 0; n < count; ++n) {
    auto* channel = new AnimationCurveChannel();
    curve->AddChannel(channel);
    if (!ReadCurveChannel(r, channel)) return false;
  }
  return true;
}

bool RollbackDeserializer::ReadCurveChannel(RollbackReader& r, AnimationCurveChannel* channel) {
  const char* name = r.String();
  const int32_t type = r.S32();
  const int32_t iterations = r.S32();
  const int32_t count = r.S32();
  if (Truncated(r) || name == nullptr) return false;
  if (!CountFits(r, count, 24)) return false;
  channel->name = name;
  channel->hasName = true;
  channel->type = type;
  channel->iterations = iterations;
  for (int32_t n = 0; n < count; ++n) {
    auto* point = new CurvePoint();
    channel->AddPoint(point);
    if (!ReadCurvePoint(r, point)) return false;
  }
  channel->Invalidate();
  return true;
}

bool RollbackDeserializer::ReadCurvePoint(RollbackReader& r, CurvePoint* point) {
  float six[6];
  if (!r.Take(six, sizeof six)) {
    Truncated(r);
    return false;
  }
  point->posx = six[0];
  point->value = six[1];
  point->beforeX = six[2];
  point->beforeY = six[3];
  point->afterX = six[4];
  point->afterY = six[5];
  return true;
}

void RollbackDeserializer::ResolvePendingInstances() {
  for (const Pending& p : pending_) {
    CInstance* found = Instance_FindByID(p.id);
    // The slot must still be the empty object value the reader left there.
    if (found != nullptr && (p.slot->kind & KIND_MASK) == VALUE_OBJECT && p.slot->pObj == nullptr) {
      p.slot->pObj = found;
      Barrier(p.container, found);
      continue;
    }
    if (found == nullptr) {
      const char* name = Object_Exists(p.object_index) ? Object_GetName(p.object_index) : nullptr;
      Error_Raise("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.object_index,
                  name != nullptr ? name : "<undefined>");
    }
  }
  pending_.clear();
}

namespace {

void DestroyForLoad(CInstance* inst) {
  if (inst->m_pObject != nullptr && (inst->m_pObject->m_flags & OBJECTDEF_FLAG_MANAGED) != 0 &&
      Rollback_ReadOnlyDepth > 0) {
    Error_Raise("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    return;
  }
  if ((inst->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
  DispatchEvent(inst, inst, EVENT_CLEAN_UP, 0);
  inst->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  ++Room_DeadInstanceCount;
}

// When the room's managed instances that are not deactivated are those of
// the list, in its order, and the list's ids rise (each then names one of
// them): each place's instance into `matched`, true. Nothing is then
// destroyed. False otherwise (`matched` emptied).
bool MatchInListOrder(const std::vector<int32_t>& listed, std::vector<CInstance*>* matched) {
  matched->clear();
  if (Run_Room == nullptr) return listed.empty();
  matched->reserve(listed.size());
  const size_t n = listed.size();
  size_t k = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    const uint32_t f = i->m_instanceFlags;
    if ((f & INSTANCE_FLAG_MANAGED) == 0 || (f & INSTANCE_FLAG_DEACTIVATED) != 0) continue;
    if (k == n || i->m_id != listed[k] || (k > 0 && listed[k - 1] >= listed[k])) {
      matched->clear();
      return false;
    }
    matched->push_back(i);
    ++k;
  }
  if (k == n) return true;
  matched->clear();
  return false;
}

void RepairLayer(CInstance* inst) {
  if (Run_Room == nullptr || inst->m_layerID == -1) return;
  CLayer* layer = Layer_FindById(Run_Room, inst->m_layerID);
  if (layer == nullptr) {
    DebugOutputConsole.Output("Rollback: instance %d names layer %d, which the room does not have; it stays where it is.\n",
                              inst->m_id, inst->m_layerID);
    return;
  }
  if ((inst->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) Layer_AddInstance(Run_Room, layer, inst);
}

}  // namespace

bool Rollback_LoadInstances(RollbackReader& r, const int32_t* ids, size_t id_words, int64_t state_frame) {
  std::vector<int32_t> listed;
  if (ids != nullptr && id_words > 0) {
    const int32_t n = ids[0];
    if (n < 0 || static_cast<size_t>(n) > id_words - 1) {
      Error_Raise("Rollback state: the instance-id list is malformed.");
      return false;
    }
    listed.assign(ids + 1, ids + 1 + n);
  }
  // The live managed instance of each place of the list (null: none lives).
  std::vector<CInstance*> matched;
  if (!MatchInListOrder(listed, &matched)) {
    // The managed instances of the list that live: id -> index into live.
    RollbackKeyTable live_ids;
    std::vector<CInstance*> live;
    live.reserve(listed.size());
    RollbackKeyTable wanted;
    for (int32_t id : listed) wanted.Emplace(static_cast<uint32_t>(id), 0);
    std::vector<CInstance*> doomed;
    if (Run_Room != nullptr) {
      for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        const uint32_t f = i->m_instanceFlags;
        if ((f & INSTANCE_FLAG_MANAGED) == 0 || (f & INSTANCE_FLAG_DEACTIVATED) != 0) continue;
        if (wanted.Find(static_cast<uint32_t>(i->m_id)) != nullptr) {
          if (live_ids.Emplace(static_cast<uint32_t>(i->m_id), static_cast<int32_t>(live.size())).second) {
            live.push_back(i);
          }
          continue;
        }
        if ((f & INSTANCE_FLAG_DESTROY_PENDING) != 0 && i->m_destroyRequestFrame <= state_frame) continue;
        doomed.push_back(i);
      }
    }
    // Clean Up events may create or destroy instances: the list walk ends first.
    for (CInstance* i : doomed) DestroyForLoad(i);
    matched.assign(listed.size(), nullptr);
    for (size_t k = 0; k < listed.size(); ++k) {
      const int32_t* found = live_ids.Find(static_cast<uint32_t>(listed[k]));
      if (found != nullptr) matched[k] = live[static_cast<size_t>(*found)];
    }
  }
  RollbackDeserializer reader(listed);
  const int32_t n = r.S32();
  if (Truncated(r) || !CountFits(r, n, kMinRecordBytes)) return false;
  auto read_new = [&]() -> bool {
    CInstance* made = Room_CreateInstance(0.0f, 0.0f, Object_InternalIndex());
    if (made == nullptr) {
      Error_Raise("Rollback state: no room to load instances into.");
      return false;
    }
    if (!reader.ReadInstance(r, made, true)) return false;
    // A player object's "player_local" is not in the state.
    const int32_t player = Variable_FindIdByName("player_id");
    const RValue* id = player >= 0 ? made->FindSlot(player) : nullptr;
    if (id != nullptr && (id->kind & KIND_MASK) == VALUE_REAL) {
      // A number outside the int range (or NaN) names no player.
      const double v = id->val;
      const bool in_range = v > -2147483649.0 && v < 2147483648.0;
      made->SetMemberBool("player_local", in_range && static_cast<int32_t>(v) == Rollback_State().local_player);
    }
    return true;
  };
  if (!listed.empty() || n == 0) {
    if (static_cast<size_t>(n) != listed.size()) {
      Error_Raise("Rollback state: %d instance records for an instance-id list of %d.", n,
                  static_cast<int32_t>(listed.size()));
      return false;
    }
    for (CInstance* inst : matched) {
      bool ok;
      if (inst != nullptr) {
        ok = reader.ReadInstance(r, inst, false);
        if (ok) RepairLayer(inst);
      } else {
        ok = read_new();
      }
      if (!ok) return false;
    }
  } else {
    for (int32_t k = 0; k < n; ++k) {
      if (!read_new()) return false;
    }
  }
  reader.ResolvePendingInstances();
  return true;
}

bool Rollback_ReadInstancesDetached(RollbackReader& r, std::vector<std::unique_ptr<CInstance>>* out) {
  RollbackDeserializer reader({});
  const int32_t n = r.S32();
  if (Truncated(r) || !CountFits(r, n, kMinRecordBytes)) return false;
  for (int32_t k = 0; k < n; ++k) {
    out->push_back(std::make_unique<CInstance>(0.0f, 0.0f, 0, -1, false));
    if (!reader.ReadInstance(r, out->back().get(), true, true)) return false;
  }
  reader.ResolvePendingInstances();
  return true;
}

bool Rollback_ReadLooseValue(RollbackReader& r, RValue* out) {
  RollbackDeserializer reader({});
  RValue_SetUndefined(out);
  const bool ok = reader.ReadValue(r, nullptr, nullptr, out);
  reader.ResolvePendingInstances();
  return ok;
}

// ---- The reference check ----------------------------------------------------------

RollbackReferenceCheck::RollbackReferenceCheck(const std::vector<CInstance*>& instances) {
  for (CInstance* i : instances) ids_.insert(i->m_id);
}

void RollbackReferenceCheck::CheckMembers(CInstance* root, const CSlotMap* map) {
  if (map == nullptr) return;
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    const RValue* value = map->ValueAt(i);
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
    CheckValue(root, map->KeyAt(i), value);
  }
}

void RollbackReferenceCheck::CheckValue(CInstance* root, int32_t id, const RValue* value) {
  if (depth_ > kRollbackMaxNesting) return;
  DepthGuard guard(&depth_);
  switch (value->kind & KIND_MASK) {
    case VALUE_ARRAY: {
      RefArray* array = value->pRefArray;
      if (array == nullptr || array->pOwner == root || !visited_.insert(array->pOwner).second) return;
      for (int32_t k = 0; k < array->length; ++k) CheckValue(root, id, array->pElements + k);
      return;
    }
    case VALUE_OBJECT: {
      CScriptObject* obj = value->pObj;
      if (obj == nullptr || obj->m_objectKind == OBJECT_KIND_INSTANCE || obj == root) return;
      if (!visited_.insert(obj).second) return;
      CheckMembers(root, obj->m_slotMap);
      return;
    }
    case VALUE_REF:
      if (RValue_RefTag(value) == kRollbackInstanceTag && ids_.count(RValue_RefIndex(value)) == 0) {
        DebugOutputConsole.Output(
            "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
            "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
            "state.\n",
            Variable_GetName(id));
      }
      return;
    default:
      return;
  }
}
