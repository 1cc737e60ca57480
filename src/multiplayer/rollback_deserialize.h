// The rollback game state's instance section: the reader, the loader onto
// the running room, the reader into detached instances and the reference
// check of persistent instances.
//
// A state may come from outside (a peer, a script's buffer): every count,
// kind, id, string and nesting level is checked, and a state that does not
// hold what it claims fails with a runtime error and false, never a read
// past its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "multiplayer/rollback_bytes.h"
#include "multiplayer/rollback_serialize.h"
#include "value/rvalue.h"
#include "value/script_object.h"

class CInstance;
class AnimationCurve;
class AnimationCurveChannel;
class CurvePoint;

class RollbackDeserializer {
 public:
  // The instance ids of the instance-id list, in list order (empty: no
  // instance mapping).
  explicit RollbackDeserializer(std::vector<int32_t> mapping);
  ~RollbackDeserializer();
  RollbackDeserializer(const RollbackDeserializer&) = delete;
  RollbackDeserializer& operator=(const RollbackDeserializer&) = delete;

  // One instance record. With set_object the instance takes the record's
  // object; a detached instance is bound to nothing (its object index only).
  bool ReadInstance(RollbackReader& r, CInstance* instance, bool set_object, bool detached = false);
  // One value into `out` (which holds nothing); the container is the
  // object that will hold it (the write barrier's holder), or null.
  bool ReadValue(RollbackReader& r, CInstance* root, CScriptObject* container, RValue* out);
  bool ReadObject(RollbackReader& r, CInstance* root, CScriptObject* container, RValue* out);
  bool ReadMembers(RollbackReader& r, CInstance* root, CScriptObject* object);
  // `position`: the member's place in an instance's own member block (-1
  // for other blocks).
  bool ReadMember(RollbackReader& r, CInstance* root, CScriptObject* object, int32_t position = -1);
  bool ReadCurve(RollbackReader& r, AnimationCurve* curve);
  bool ReadCurveChannel(RollbackReader& r, AnimationCurveChannel* channel);
  bool ReadCurvePoint(RollbackReader& r, CurvePoint* point);
  // Stores the instances that were read after the references to them.
  void ResolvePendingInstances();

 private:
  enum class Ref { kDone, kNew, kFail };
  Ref ReadReference(RollbackReader& r, CInstance* root, CScriptObject* container, RValue* out, int32_t kind);
  // An array value's record byte, id and count.
  static constexpr size_t kNewArrayHead = 1 + 4 + 4;
  // When the reader is at a new array's record whose count fits the data
  // (each element taking at least its kind word): the count, nothing read.
  // -1 otherwise.
  static int32_t NewArrayCount(const RollbackReader& r);
  // When the reader is at an object value (past its kind word) that refers
  // to a struct or other object (not an instance or an array's owner) made
  // earlier in the state, within the nesting bound: the object into `out`
  // (the write barrier run), its bytes passed over, true. False with nothing
  // read otherwise; ReadObject then reads it and reports what is wrong.
  bool TakesKnownObject(RollbackReader& r, CScriptObject* container, RValue* out);
  // An object value's null flag, object kind, record byte and id.
  static constexpr size_t kKnownObjectBytes = 4 + 4 + 1 + 4;
  // The object that the object value at `at` (past its kind word, before
  // `end`) refers to when TakesKnownObject takes it; null otherwise.
  inline CScriptObject* KnownObjectAt(const uint8_t* at, const uint8_t* end) const;
  // When the bytes at `at` (past an array value's kind word) are a new
  // array's record with at most kRunArrayLongest elements, all of them
  // numbers, wholly before `end`: the count. -1 otherwise.
  static inline int32_t NumberArrayAt(const uint8_t* at, const uint8_t* end);
  // A new object under its id: the next id of a state numbered 0, 1, 2...
  // goes on the list at once, any other through RememberObject.
  void RememberNew(int32_t id, CScriptObject* object) {
    if (dense_ && static_cast<size_t>(id) == objects_.size() && objects_.size() < objects_.capacity()) {
      objects_.push_back(object);
    } else {
      RememberObject(id, object);
    }
  }
  // Reads and drops a member block (an object that could not be made).
  bool SkipMembers(RollbackReader& r, CInstance* root);
  // The slot id of a member name (Variable_SlotIdFromName), remembered for
  // the names the state repeats (every instance of an object has the same
  // members, every state of a session the same names); -1 when the name has
  // none.
  int32_t NameId(const char* name, size_t length);
  // Variable_SlotIdFromName; a name it adds (the count of name changes moved
  // on by this reader alone) leaves what the reader learned true.
  int32_t LookUpName(const char* name);

  // What the reader learns (the names' ids, the members' places, the runs)
  // outlives it: the next reader on the thread takes it up while the
  // variable names stand as they were (Variable_NamesChangeCount), and
  // starts afresh otherwise. Nothing of it points into a state's bytes.
  struct Learned;
  static Learned& ThreadLearned();
  bool owns_learned_ = false;  // this reader took the thread's (none other held it)
  // The count of name changes what this reader knows holds for.
  uint64_t names_count_ = 0;

  // A name remembered with its id: short names only, their text copied. A
  // slot counts only while it carries the number of the learning it was
  // made in (a new number each time the reader starts afresh).
  struct NameSlot {
    char text[24] = {};
    uint64_t head = 0;  // the first eight bytes (zeros past the end)
    uint64_t reader = 0;
    uint32_t length = 0;
    int32_t id = -1;
  };
  std::vector<NameSlot> names_;
  uint64_t serial_ = 0;  // the learning's number (never 0)

  // The members of the last instance block read, by place: the name (its
  // text copied), its id and where the id's cell lay in that instance's
  // map. The instances of an object repeat the names in one order and their
  // maps mostly one layout, so a member matching its place takes the id
  // without a lookup and the cell from that place once its key is checked.
  struct Expected {
    bool named = false;     // a name was learned at this place
    std::string long_name;  // a name of 16 bytes or more (shorter ones: padded)
    uint32_t length = 0;
    int32_t id = -1;
    int32_t slot = -1;
    // A name of at most 15 bytes: its bytes and zero (zeros to 16), and the
    // masks of those bytes in the two words they fill (zero for longer ones).
    uint8_t padded[16] = {};
    uint64_t mask[2] = {};
    // For a short name with an id and a place: the place, and the id and
    // its map hash as they lie together in a map entry (see Expect); the
    // place is past any map otherwise.
    uint32_t short_slot = UINT32_MAX;
    uint64_t key_hash = 0;
    // The run that begins at this place (an index into runs_), or -1.
    int32_t run = -1;
  };
  std::vector<Expected> expected_;

  // Runs of members: places in a row whose members an instance block had
  // as short names (11 bytes at most) with numbers, with strings its cells
  // kept (texts of 8 to 15 bytes), with references to structs or other
  // objects made earlier in the state (see KnownObjectAt) or with new arrays
  // of numbers only (see NumberArrayAt), their bytes one after another. A
  // block whose bytes at such a place hold the run's fixed bytes (names,
  // zeros, kind words) and whose map holds each member's key at its slot
  // takes the run's numbers into their cells, keeps its strings where each
  // cell holds the state's text (of the length learned), refers to the
  // objects and makes the arrays (of the length learned), with one check of
  // the bytes left and of the slots. Each run holds what it was learned with
  // (the bytes, slots and keys of one block), so a place learned again later
  // leaves it sound.
  struct Run {
    uint32_t place = 0;         // the first member's place in the block
    uint32_t members = 0;
    uint32_t bytes = 0;         // the run's bytes in the state
    uint32_t reach = 0;         // the bytes its members' checks read
    uint32_t max_slot = 0;      // the largest slot of its members
    uint32_t first_member = 0;  // into run_members_
    bool one_word = true;       // every number's and text's fixed bytes in its first word
  };
  struct RunMember {
    // The 16 bytes from the member's start as recorded, and the mask of its
    // fixed ones (its name, zero and kind word; 0 from the payload on).
    uint64_t fixed[2] = {};
    uint64_t mask[2] = {};
    uint64_t key_hash = 0;    // the key and hash as a map entry holds them
    uint64_t flags_kind = 0;  // the cell's flags (0) and kind words
    uint32_t slot = 0;
    uint32_t start = 0;    // where the member begins in the run
    uint32_t payload = 0;  // where its payload (8 bytes, a text, an object's or array's record) lies in the run
    uint32_t text = 0;     // a string's text bytes with the zero (0: another kind)
    uint32_t form = 0;     // what its value is (a RunForm)
    uint32_t count = 0;    // a new array's elements
  };
  // What a run member's value is.
  enum RunForm : uint32_t { kRunNumber = 0, kRunText, kRunObject, kRunArray };
  // The longest new array a run takes.
  static constexpr int32_t kRunArrayLongest = 1024;
  // A number or kept string an instance block had on its way past the
  // places: what a run is learned from.
  struct SeenMember {
    const uint8_t* at = nullptr;  // the member's bytes in the state
    uint32_t place = 0;
    uint32_t name_length = 0;
    uint32_t slot = 0;
    uint32_t kind_word = 0;
    uint32_t text = 0;  // as RunMember::text
    uint64_t key_hash = 0;
    uint32_t form = 0;   // as RunMember::form
    uint32_t bytes = 0;  // the bytes past its kind word
  };
  std::vector<Run> runs_;
  std::vector<RunMember> run_members_;
  std::vector<SeenMember> seen_;
  // A member the learning block read at its expected place.
  static SeenMember Seen(const uint8_t* at, int32_t place, const Expected& e, uint32_t kind_word, RunForm form,
                         uint32_t bytes) {
    return SeenMember{at,         static_cast<uint32_t>(place), e.length, e.short_slot, kind_word,
                      form == kRunText ? bytes : 0, e.key_hash, form, bytes};
  }
  // A run member's reference or new array (its bytes at `at`, within the
  // run's reach, the fixed ones of its first word checked) into its cell, as
  // the member's own way would read it, the cell's kind word left to the
  // caller: true. False with nothing changed when the bytes are not of the
  // member's name, form and length, or the array cannot be made (the
  // member's own way then reads them and reports what is wrong).
  inline bool TakesRunObject(const RunMember& m, const uint8_t* at, RValue* cell, CScriptObject* object);
  bool TakesRunArray(const RunMember& m, const uint8_t* at, RValue* cell, CScriptObject* object);
  // Whether the member's fixed bytes in its second word (a run of names of
  // up to 3 bytes checks only the first) are the run's, and its cell holds
  // no string (which the member's own way releases; a value of any other
  // kind needs no release: arrays and structs are the collector's, see
  // RValue_Free).
  static inline bool RunTail(const RunMember& m, const uint8_t* at, const RValue* cell);
  // Whether the next instance block notes its members for runs (none are
  // known, or one did not fit the last block) instead of taking runs.
  bool learn_runs_ = true;
  // Whether the last block learned because the one before it had an object
  // value that was no reference to one made earlier.
  bool learned_after_made_ = false;
  // The runs of seen_ (two or more members in a row, their bytes adjoining)
  // in place of the ones known.
  void LearnRuns();
  // Sets the short name's place and entry words from its name, id and slot.
  static void Expect(Expected* e);
  // Whether the state's bytes at `at` (16 of them there) begin with the
  // expected short name and its zero.
  static bool MatchesShort(const Expected& e, const uint8_t* at);
  // A member's value into its cell (null: read and dropped), as ReadMember
  // does once it has the cell.
  bool ReadIntoCell(RollbackReader& r, CInstance* root, CScriptObject* object, RValue* cell);
  // The value into the cell (not null) made anew, whatever it held dropped.
  bool ReadIntoCellAnew(RollbackReader& r, CInstance* root, CScriptObject* object, RValue* cell);
  // The member's cell of the object (made when missing), and its place in
  // the object's map (-1 when it has none).
  RValue* CellAndSlot(CScriptObject* object, int32_t id, int32_t* slot);

  struct Pending {
    RValue* slot;
    CScriptObject* container;
    int32_t id;
    int32_t object_index;
  };
  std::vector<int32_t> mapping_;
  // Reference id -> the object made for it (an index into objects_), or
  // while dense_ the id itself is the index (the ids so far 0, 1, 2...).
  RollbackKeyTable object_ids_;
  std::vector<CScriptObject*> objects_;
  bool dense_ = true;
  void RememberObject(int32_t id, CScriptObject* object);
  CScriptObject* FindObject(int32_t id) const;
  std::vector<Pending> pending_;
  int32_t depth_ = 0;
};

// Loads the instance section at the reader's position onto the running
// room. `ids` is the instance-id list {N, ids...} the save gave (null: none);
// `state_frame` the frame of the state (instances destroyed in the session
// after it are destroyed, those destroyed at or before it survive).
bool Rollback_LoadInstances(RollbackReader& r, const int32_t* ids, size_t id_words, int64_t state_frame);

// Reads the instance section into new instances of no room, appended to
// `out` (the caller owns them, also after a failure).
bool Rollback_ReadInstancesDetached(RollbackReader& r, std::vector<std::unique_ptr<CInstance>>* out);

// One value without instances (the player preferences' form).
bool Rollback_ReadLooseValue(RollbackReader& r, RValue* out);

class RollbackReferenceCheck {
 public:
  explicit RollbackReferenceCheck(const std::vector<CInstance*>& instances);
  void CheckValue(CInstance* root, int32_t id, const RValue* value);
  void CheckMembers(CInstance* root, const CSlotMap* map);

 private:
  std::unordered_set<int32_t> ids_;
  std::unordered_set<const CScriptObject*> visited_;
  int32_t depth_ = 0;
};
