// The rollback game state's instance section: the writer.
//
// The section is s32 N and N instance records of the managed instances of
// the running room (active list order; deactivated, dead and destroyed-in-
// session instances left out). A record is the instance's built-in fields
// (flags, object, sprite and image state, depth, position and motion, the
// box as left, right, top, bottom, persistent, the 12 alarms, the optional
// path/timeline record, mouse-over, the last image number) and its own
// variables as a member block: s32 M, then M entries of name and value in
// ascending variable id order.
//
// A value is its u32 kind word and the payload of its kind: f64 (number,
// bool), a string (bytes and a zero; no text is the text 0x04), an array
// (reference header, then s32 count and the elements when new), u64 (ptr,
// int64), nothing (undefined, null), an object (struct, method), s32 (int32),
// and for a ref s32 index then s32 type tag. An instance ref whose instance
// is saved is written as its position in the instance-id list; one whose
// instance is not saved becomes the kind word 5 (undefined) alone.
//
// Objects are numbered from 0 in order of first appearance over the whole
// section; a reference header is a byte (0 new + s32 id + content, 1 existing
// + s32 id, 2 the instance being written, 3 an array without record) so that
// shared and cyclic structures are written once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "multiplayer/rollback_bytes.h"
#include "value/rvalue.h"
#include "value/script_object.h"

class CInstance;
class AnimationCurve;
class AnimationCurveChannel;
class CurvePoint;

// Deeper nesting of arrays and objects than this is refused by the writer
// and the reader (a runtime error; the save or load fails).
constexpr int32_t kRollbackMaxNesting = 512;
// The type tag of instance references.
constexpr uint32_t kRollbackInstanceTag = 0x04000001u;

// A table of 64-bit keys and int32 values held in one block (open
// addressing): a save looks up every array, struct and instance reference
// it meets, and this costs it no allocation per entry.
class RollbackKeyTable {
 public:
  RollbackKeyTable() = default;
  RollbackKeyTable(const RollbackKeyTable&) = delete;
  RollbackKeyTable& operator=(const RollbackKeyTable&) = delete;
  // The block goes back to a small per-thread store, where the next table
  // takes it up emptied: a save or load every frame grows no table again.
  ~RollbackKeyTable();
  // The value held for the key and false when present; else the key gets
  // the value, and true. The pointer holds until the next Emplace. The
  // key's first place is looked at inline.
  std::pair<int32_t*, bool> Emplace(uint64_t key, int32_t value) {
    if (count_ < limit_) {
      Slot& slot = data_[Home(key)];
      if (slot.mark != mark_) {
        slot.key = key;
        slot.value = value;
        slot.mark = mark_;
        ++count_;
        return {&slot.value, true};
      }
      if (slot.key == key) return {&slot.value, false};
    }
    return EmplacePastHome(key, value);
  }
  // The value held for the key, or null. The key's first place is looked
  // at inline.
  const int32_t* Find(uint64_t key) const {
    if (count_ == 0) return nullptr;
    const Slot& slot = data_[Home(key)];
    if (slot.mark != mark_) return nullptr;
    if (slot.key == key) return &slot.value;
    return FindPastHome(key);
  }
  bool Empty() const { return count_ == 0; }
  // No key held; the block is kept, its slots emptied (the mark of a used
  // slot moves on: no slot is written, but when the mark comes round again).
  void Clear() {
    if (count_ == 0) return;
    count_ = 0;
    if (++mark_ != 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    mark_ = 1;
  }

 private:
  // A slot is used when its mark is the table's (0 in a slot never used).
  struct Slot {
    uint64_t key = 0;
    int32_t value = 0;
    uint32_t mark = 0;
  };
  size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 24) & mask_; }
  // Emplace when the key's first place holds another key or the table is
  // to grow (kept out of line: the first place is the common case).
  [[gnu::noinline]] std::pair<int32_t*, bool> EmplacePastHome(uint64_t key, int32_t value);
  // Find past the key's first place (which holds another key).
  const int32_t* FindPastHome(uint64_t key) const;
  void Grow();
  // The block, its first slot, its size less one, and how many keys it
  // takes before it grows (at most half full; 0 without a block).
  std::vector<Slot> slots_;
  Slot* data_ = nullptr;
  size_t mask_ = 0;
  size_t limit_ = 0;
  size_t count_ = 0;
  uint32_t mark_ = 1;
};

// An instance record's first 46 words as they lie in the state: flags to
// the box, persistent, the 12 alarms and whether a path record follows.
struct RollbackInstanceHead {
  uint32_t flags;
  int32_t object, sprite;
  float seq_pos, seq_last, seq_dir, image_index, image_speed, xscale, yscale, angle, alpha;
  uint32_t blend;
  int32_t mask;
  float depth, x, y, xstart, ystart, xprev, yprev, direction, speed, friction, gravdir, gravity, hspeed, vspeed;
  float left, right, top, bottom;
  int32_t persistent;
  int32_t alarms[12];
  int32_t has_path;
};
static_assert(sizeof(RollbackInstanceHead) == 4 * 46);

class RollbackSerializer {
 public:
  // Positions 0..n-1 for the instances of the list, in list order (the
  // list is kept by reference: it outlives the serializer). No list: an
  // instance reference is written with the id it holds.
  RollbackSerializer() = default;
  explicit RollbackSerializer(const std::vector<CInstance*>& instances);

  // Another instance section by the same writer (the saves of a thread,
  // one after another): positions for the instances of the new list,
  // nothing numbered yet. What it learned of the names (their bytes, the
  // member left out) and of the last instance's map is kept while the
  // variable names and the built-in rows stand as they were; else it is
  // learned afresh.
  void StartSection(const std::vector<CInstance*>& instances);

  bool WriteInstance(RollbackWriter& w, CInstance* instance);
  bool WriteValue(RollbackWriter& w, CInstance* root, const RValue* value);
  // An array value's kind word, then the array.
  bool WriteArray(RollbackWriter& w, CInstance* root, const RValue* value);
  // The elements of an array from `from` on (its head and count written).
  bool WriteArrayElements(RollbackWriter& w, CInstance* root, const RefArray* array, int32_t from);
  // An object value's kind word, then the object.
  bool WriteObject(RollbackWriter& w, CInstance* root, const RValue* value);
  bool WriteMembers(RollbackWriter& w, CInstance* root, const CSlotMap* map, int32_t* count);
  bool WriteCurve(RollbackWriter& w, const AnimationCurve* curve);
  bool WriteCurveChannel(RollbackWriter& w, const AnimationCurveChannel* channel);
  bool WriteCurvePoint(RollbackWriter& w, const CurvePoint* point);
  // Name and value; an unset value writes nothing and gives false.
  bool WriteNamedValue(RollbackWriter& w, CInstance* root, int32_t id, const RValue* value);

 private:
  bool WriteMemberBlock(RollbackWriter& w, CInstance* root, const CSlotMap* map);
  // A reference header stored at `at` (room for kReferenceRoom bytes): its
  // length, and whether the reference is complete (self or existing; not
  // when the object is new and its content must follow).
  static constexpr size_t kReferenceRoom = 5;
  size_t PutReference(uint8_t* at, CInstance* root, const CScriptObject* object, bool* complete);

  // The member names met in this save with their lengths (a direct-mapped
  // cache by id: the instances of an object repeat the same names).
  struct NameEntry {
    int32_t id = -1;
    uint32_t length = 0;
    const char* text = nullptr;
    // A name of at most 15 bytes: its bytes, its zero and zeros to 16.
    uint8_t padded[16] = {};
  };
  NameEntry names_[64];
  // The entry of a member name (looked up when not cached), or null when
  // the id has no name.
  const NameEntry* NameOf(int32_t id);
  // A member of a plain kind (a number, bool, pointer, int32/int64,
  // undefined, null) or a string with text, whose name is short and was met
  // before in this save, written in one piece; false (and nothing written)
  // for any other.
  bool WriteShortPlain(RollbackWriter& w, int32_t id, const RValue* value);
  // The same in two steps: the room the member's bytes are stored into (0:
  // not such a member), then the store, which gives the member's length.
  struct ShortMember {
    const uint8_t* padded = nullptr;  // the name's 16 padded bytes
    size_t name_length = 0;
    const char* text = nullptr;  // a string's text, else null
    size_t text_length = 0;
    size_t payload = 0;          // the bytes after the kind word
  };
  size_t ShortMemberRoom(int32_t id, const RValue* value, ShortMember* out) const;
  // The room as ShortMemberRoom gives it, for a value whose short name is
  // already in `out`.
  static size_t ShortValueRoom(const RValue* value, ShortMember* out);
  static size_t PutShortMember(uint8_t* at, const RValue* value, const ShortMember& m);
  // Short members stored into the writer's room as one span, its end given
  // to the writer before any other write (Commit) and at the end.
  class MemberSpan;

  // The used slots of the last instance's own map (its keys ascending in
  // slot order), and that map's slot count (0: none): the next instance's
  // map, when it holds the same keys in the same slots and no others, is
  // written from this list, without a walk over its empty slots or a check
  // of its order.
  struct PlanSlot {
    // The slot's key and hash words as that map held them: a map holds the
    // key in the slot when its words there are these.
    uint64_t key_hash;
    // The slot's entry, as its byte offset in the map's array of entries.
    uint32_t entry_at;
    int32_t key;
    // The key's name when it is short (as NameEntry has it), else a
    // length of kLongName.
    uint32_t name_length;
    // The kind word the slot's value had when a value of that very kind
    // word is written as its `length` bytes: the prefix and the payload at
    // `payload_at` (a plain kind), or as the prefix and the text at
    // `payload_at` (a string); else kNoKind. A kind word read as 64 bits
    // never equals kNoKind.
    uint64_t plain_kind;
    uint64_t text_kind;
    // The kind word the slot's value had when it was an array or an object
    // (struct, method ...), else kNoKind: a value of that very kind word
    // goes out as the prefix and its reference header, and an array new to
    // the section with its count and (numbers) its elements, without a call.
    uint64_t array_kind;
    uint64_t object_kind;
    uint32_t length;
    uint32_t payload_at;
    // A short name's bytes, its zero, the kind word and zeros to 32 (the
    // padded name as NameEntry has it, with the kind word after the zero).
    uint8_t prefix[32];
    // Slots in a row whose recorded kinds have 8 payload bytes (a number,
    // bool, pointer or int64) and whose names are short make a run: their
    // members' bytes lie one after another in plan_bytes_, the payloads
    // zero. A run is stored whole and its payloads over it. `run_left`:
    // the slots of the run from this one on (0: in no run); `run_at`: where
    // this slot's member starts in plan_bytes_, `run_payload` its payload;
    // `run_stop`: where the run ends there.
    uint32_t run_left;
    uint32_t run_at;
    uint32_t run_payload;
    uint32_t run_stop;
    // Slots in a row whose recorded kinds are strings (their names short)
    // make a run of texts: the slots of it from this one on (0: in none).
    // Each member of it that holds a text of 8 to 15 bytes of the recorded
    // kind word goes out in one tight loop; the first that does not ends
    // the run there.
    uint32_t text_left;
  };
  static constexpr uint32_t kLongName = ~0u;
  static constexpr uint64_t kNoKind = uint64_t{1} << 32;
  // The room a member in the plain or text form is stored into (its
  // prefix is stored whole).
  static constexpr size_t kPrefixRoom = sizeof PlanSlot::prefix;
  // The room each member of a run of texts is given: its prefix and its
  // text's 16 bytes at most (a member's bytes are fewer).
  static constexpr size_t kTextRoom = kPrefixRoom + 16;
  std::vector<PlanSlot> plan_;
  std::vector<uint8_t> plan_bytes_;
  uint32_t plan_slots_ = 0;
  void RecordPlan(const CSlotMap* map);
  // What WritePlanned did: wrote the members, failed (the error raised),
  // or found the map not as the list has it (nothing written).
  enum class Planned { kWritten, kFailed, kMisfit };
  Planned WritePlanned(RollbackWriter& w, CInstance* root, const CSlotMap* map, int32_t* count);

  int32_t next_id_ = 0;
  RollbackKeyTable objects_;  // object address -> reference id
  // Instance id -> list position, made at the first instance reference
  // met (most states hold none).
  const std::vector<CInstance*>* instances_ = nullptr;
  RollbackKeyTable positions_;
  // The list position of an instance id, or null when the id is not in
  // the list.
  const int32_t* PositionOf(int32_t id);
  int32_t depth_ = 0;
  std::vector<std::pair<int32_t, const RValue*>> scratch_;
  // The member left out of the instance record being written (its own
  // slot map only), -1 for none.
  int32_t skip_id_ = -1;
  // The id of "player_local", looked up once per serializer (or once
  // while the names stand, see StartSection).
  int32_t player_local_id_ = -1;
  // What the names were when the names, the plan and the id above were
  // learned (StartSection); `learned_`: they were.
  uint64_t names_changes_ = 0;
  bool learned_ = false;
  const CSlotMap* root_map_ = nullptr;
};

// The managed instances a state holds, in the order of their records.
void Rollback_CollectManagedInstances(std::vector<CInstance*>* out);

// Writes the instance section at the writer's end; `ids` receives the
// instance-id list {N, id 0, ..., id N-1}. False when a value could not be
// written (the error was raised).
bool Rollback_SaveInstances(RollbackWriter& w, std::vector<int32_t>* ids, int32_t* count);

// One value without instances (the player preferences' form).
bool Rollback_WriteLooseValue(RollbackWriter& w, const RValue* value);
