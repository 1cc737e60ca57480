#include "engine/time_sources.h"

#include <cinttypes>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/console.h"
#include "services/frame_values.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/held_object.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/calls.h"

// The collected object that keeps a method callback alive: object kind 7,
// its only content the method; while a time source holds it, it sits in the
// global object container.
class TimeSourceCallbackHolder : public HeldObject {
 public:
  explicit TimeSourceCallbackHolder(const RValue* method) {
    // The holder is the youngest object, so holding an older method needs
    // no barrier.
    m_method = *method;
    ObjectContainer_Add(this);
  }

  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override {
    if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
    if (RValue_GetKind(&m_method) == VALUE_OBJECT && m_method.pObj != nullptr) {
      GC_PushMark(m_method.pObj, false);
    }
    return true;
  }

  RValue m_method;
};

namespace {

constexpr const char kIndexMessage[] = "Error: Index %d does not correspond to an existing time source\n";
constexpr const char kCreateFailed[] = "Error: Failed to create the time source\n";
constexpr const char kBuiltinDestroy[] = "Error: Cannot destroy a built-in time source\n";
constexpr const char kStatelessChange[] =
    "Error: Cannot change the state of a stateless built-in time source\n";

// 64-bit FNV-1a over the id's four bytes.
struct TimeSourceIdHash {
  size_t operator()(int32_t id) const {
    uint64_t hash = 0xCBF29CE484222325ull;
    const uint32_t bits = static_cast<uint32_t>(id);
    for (int i = 0; i < 4; ++i) {
      hash ^= (bits >> (8 * i)) & 0xFFu;
      hash *= 0x100000001B3ull;
    }
    return static_cast<size_t>(hash);
  }
};

struct TimeSourceTables {
  TimeSourceNode global{kTimeSourceKindStateless, kTimeSourceGlobalId};
  BuiltinTimeSource game{kTimeSourceKindBuiltin, kTimeSourceGameId};
  TimeSourceNode call_later{kTimeSourceKindStateless, kTimeSourceCallLaterRootId};
  std::unordered_map<int32_t, TimeSourceNode*, TimeSourceIdHash> index;
  // Every script and call-later source alive, with its id. Sources leave
  // their parent only by being deleted (never to another parent), so a child
  // seen by a fire pass is still among its parent's children exactly while
  // it is here: the pass asks in one look-up instead of searching children
  // that may number thousands.
  std::unordered_map<const TimeSourceNode*, int32_t> live;
  // Sources deleted so far: while it has not moved since a snapshot was
  // taken, every source of the snapshot is still there.
  uint64_t deletions = 0;
  int32_t next_id = 3;

  TimeSourceTables() {
    index[kTimeSourceGlobalId] = &global;
    index[kTimeSourceGameId] = &game;
  }
};

// The roots live for the process and are never freed (built on first use,
// whatever the order of static initialisation; nothing runs at exit that
// could reach collected objects already gone).
TimeSourceTables& Tables() {
  static TimeSourceTables* tables = new TimeSourceTables;
  return *tables;
}

TimeSourceNode* Lookup(int32_t id) {
  TimeSourceTables& t = Tables();
  auto it = t.index.find(id);
  return it == t.index.end() ? nullptr : it->second;
}

// The node of an id, or null after the index message.
TimeSourceNode* LookupOrReport(int32_t id) {
  TimeSourceNode* node = Lookup(id);
  if (node == nullptr) DebugOutputConsole.Output(kIndexMessage, id);
  return node;
}

void ReleaseHeld(CScriptObject* obj) { HeldObject_Release(obj); }

bool IsScriptKind(const TimeSourceNode* node) {
  return node->m_kind == kTimeSourceKindScript || node->m_kind == kTimeSourceKindCallLater;
}
bool HasState(const TimeSourceNode* node) {
  return node->m_kind == kTimeSourceKindBuiltin || node->m_kind == kTimeSourceKindScript;
}

// The first descendant of the node (not the node itself), depth first in
// creation order, for which `found` is true; null when none is. A script may
// chain sources as deep as it likes, so no walk of a tree recurses: the
// pending nodes wait on a stack of their own. `found` must leave the tree as
// it is.
template <typename Found>
TimeSourceNode* FindDescendant(const TimeSourceNode* node, Found&& found) {
  if (node->m_children.empty()) return nullptr;
  std::vector<TimeSourceNode*> pending(node->m_children.rbegin(), node->m_children.rend());
  while (!pending.empty()) {
    TimeSourceNode* next = pending.back();
    pending.pop_back();
    if (found(next)) return next;
    pending.insert(pending.end(), next->m_children.rbegin(), next->m_children.rend());
  }
  return nullptr;
}

// Visits every descendant of the node (not the node itself), depth first.
template <typename Visit>
void ForEachDescendant(const TimeSourceNode* node, Visit&& visit) {
  FindDescendant(node, [&visit](TimeSourceNode* d) {
    visit(d);
    return false;
  });
}

void SetDescendantStates(TimeSourceNode* node, int32_t state) {
  ForEachDescendant(node, [state](TimeSourceNode* d) {
    if (int32_t* s = d->StateSlot()) *s = state;
  });
}

// Every state `from` in the node and its descendants becomes `to`.
void ChangeStates(TimeSourceNode* node, int32_t from, int32_t to) {
  if (int32_t* s = node->StateSlot(); s != nullptr && *s == from) *s = to;
  ForEachDescendant(node, [from, to](TimeSourceNode* d) {
    if (int32_t* s = d->StateSlot(); s != nullptr && *s == from) *s = to;
  });
}

void StopOne(TimeSourceNode* node) {
  auto* source = dynamic_cast<CTimeSource*>(node);
  if (source == nullptr) return;
  if (source->m_state != kTimeSourceInitial && source->m_remaining != 0) {
    source->m_state = kTimeSourceStopped;
    source->m_elapsed = 0;
  }
}

void ForgetIds(TimeSourceNode* node) {
  Tables().index.erase(node->m_id);
  ForEachDescendant(node, [](TimeSourceNode* d) { Tables().index.erase(d->m_id); });
}

// A source leaves its parent: marked when something in it is firing (the fire
// pass removes it), else removed and deleted now.
void RemoveOrMark(TimeSourceNode* node, bool recursive) {
  if (node->IsFiring()) {
    node->MarkDestroyed(recursive);
    return;
  }
  TimeSourceNode* parent = node->GetParent();
  if (parent != nullptr && parent != node) parent->RemoveChild(node);
}

// True while the source seen with that id, when `deletions` sources had
// been deleted, is alive (ids are never reused, so a new source at the same
// address does not count).
bool Alive(const TimeSourceNode* child, int32_t id, uint64_t deletions) {
  const TimeSourceTables& t = Tables();
  if (t.deletions == deletions) return true;
  const auto it = t.live.find(child);
  return it != t.live.end() && it->second == id;
}

bool IsMarked(const TimeSourceNode* node) {
  const auto* source = dynamic_cast<const CTimeSource*>(node);
  return source != nullptr && source->m_destroyed;
}

// The fire pass over a node's children (depth first: each child fires, then
// its own children; sources added during the pass wait for the next update).
// The nodes being walked are kept on a stack of their own, one snapshot of
// children each. A node on that stack is never deleted meanwhile: while a
// callback runs, every ancestor of its source is firing, so destroying one
// only marks it.
void FirePass(TimeSourceNode* root) {
  struct Entry {
    TimeSourceNode* child;
    int32_t id;
  };
  struct Level {
    TimeSourceNode* node;
    std::vector<Entry> snapshot;
    size_t next = 0;
    uint64_t deletions = 0;  // when the snapshot was taken
  };
  const auto level_of = [](TimeSourceNode* node) {
    Level level{node, {}, 0, Tables().deletions};
    level.snapshot.reserve(node->m_children.size());
    for (TimeSourceNode* child : node->m_children) level.snapshot.push_back({child, child->m_id});
    return level;
  };
  std::vector<Level> levels;
  levels.push_back(level_of(root));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.snapshot.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      // The child whose subtree was just walked goes when it is now marked.
      Level& parent = levels.back();
      const Entry& done = parent.snapshot[parent.next - 1];
      if (Alive(done.child, done.id, parent.deletions) && IsMarked(done.child)) parent.node->RemoveChild(done.child);
      continue;
    }
    const Entry entry = level.snapshot[level.next++];
    TimeSourceNode* node = level.node;
    // A child deleted meanwhile is no longer among the children.
    if (!Alive(entry.child, entry.id, level.deletions)) continue;
    if (IsMarked(entry.child)) {
      node->RemoveChild(entry.child);
      continue;
    }
    auto* source = dynamic_cast<CTimeSource*>(entry.child);
    if (source != nullptr && source->m_state == kTimeSourceActive &&
        source->m_elapsed >= source->m_period) {
      source->Fire();
    }
    // The child is still there (it was firing, if anything ran). Without
    // children of its own it is done at once; else its children are walked
    // first (`level` may move as the stack grows: nothing reads it past
    // this point).
    if (entry.child->m_children.empty()) {
      if (IsMarked(entry.child)) node->RemoveChild(entry.child);
      continue;
    }
    levels.push_back(level_of(entry.child));
  }
}

// Depth-first search of the call-later tree.
TimeSourceNode* FindBelow(TimeSourceNode* node, int32_t id) {
  return FindDescendant(node, [id](const TimeSourceNode* d) { return d->m_id == id; });
}

int32_t CountBelow(const TimeSourceNode* node) {
  int32_t count = 0;
  ForEachDescendant(node, [&count](const TimeSourceNode*) { ++count; });
  return count;
}

// Deletes the nodes and all their descendants, one at a time (a node's
// destructor then finds no children left to delete).
void DeleteTrees(std::vector<TimeSourceNode*> pending) {
  while (!pending.empty()) {
    TimeSourceNode* node = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), node->m_children.begin(), node->m_children.end());
    node->m_children.clear();
    delete node;
  }
}

// The period in microseconds or frames; warnings for clipped or rounded
// periods. Periods too large for 64 bits get the largest double below 2^63.
int64_t PeriodFor(double period, int32_t units) {
  double value = period;
  if (units == kTimeSourceSeconds) {
    if (value < 0.000001) {
      DebugOutputConsole.Output(
          "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
      value = 0.000001;
    }
    // A NaN period counts as the smallest (no number to convert).
    if (std::isnan(value)) value = 0.000001;
    value *= 1000000.0;
  } else {
    if (value < 1.0) {
      DebugOutputConsole.Output(
          "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
      value = 1.0;
    } else if (value != std::floor(value) && std::isfinite(value)) {
      DebugOutputConsole.Output(
          "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    }
    if (std::isnan(value)) value = 1.0;
  }
  if (value > 9.223372036854775807e18) return 0x7FFFFFFFFFFFFC00ll;
  const int64_t result = static_cast<int64_t>(value);
  return result < 1 ? 1 : result;
}

// True when the arguments value is acceptable (an array with storage for its
// length).
bool ArgumentsValid(const RValue* arguments) {
  if (arguments == nullptr) return true;
  if (RValue_GetKind(arguments) != VALUE_ARRAY) return false;
  const RefArray* array = arguments->pRefArray;
  if (array == nullptr) return false;
  return !(array->pElements == nullptr && array->length > 0);
}

// A new source of a kind under a parent, configured; null after a configure
// error that returned (a raised one unwinds and deletes the new source).
template <typename Source, typename... Extra>
std::unique_ptr<Source> MakeConfigured(double period, int32_t units, const RValue* callback,
                                       const RValue* arguments, int64_t repetitions,
                                       int32_t expiry_type, Extra... extra) {
  std::unique_ptr<Source> source(new (std::nothrow) Source(extra...));
  if (source == nullptr) {
    DebugOutputConsole.Output(kCreateFailed);
    return nullptr;
  }
  if (!source->Configure(period, units, callback, arguments, repetitions, expiry_type)) return nullptr;
  return source;
}

}  // namespace

// ---- Nodes -----------------------------------------------------------------------

TimeSourceNode::~TimeSourceNode() {
  std::vector<TimeSourceNode*> children;
  children.swap(m_children);
  DeleteTrees(std::move(children));
}

void TimeSourceNode::RemoveChild(TimeSourceNode* child) {
  if (child == this) {
    std::vector<TimeSourceNode*> children;
    children.swap(m_children);
    DeleteTrees(std::move(children));
    return;
  }
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (*it == child) {
      m_children.erase(it);
      delete child;
      return;
    }
  }
}

bool TimeSourceNode::IsFiring() const {
  return FindDescendant(this, [](const TimeSourceNode* d) {
           const auto* source = dynamic_cast<const CTimeSource*>(d);
           return source != nullptr && source->m_firing;
         }) != nullptr;
}

void TimeSourceNode::MarkDestroyed(bool recursive) {
  if (!recursive) return;
  ForEachDescendant(this, [](TimeSourceNode* d) {
    if (auto* source = dynamic_cast<CTimeSource*>(d)) source->m_destroyed = true;
  });
}

void TimeSourceNode::Start() {
  if (int32_t* s = StateSlot()) *s = kTimeSourceActive;
  SetDescendantStates(this, kTimeSourceActive);
}

CTimeSource::CTimeSource(int32_t kind, int32_t id, TimeSourceNode* parent)
    : TimeSourceNode(kind, id), m_parent(parent) {
  RValue_SetUnset(&m_callback);
  Tables().live[this] = id;
}

CTimeSource::~CTimeSource() {
  TimeSourceTables& t = Tables();
  t.live.erase(this);
  ++t.deletions;
  ReleaseCallback();
  ReleaseArguments();
  for (TimeSourceCallbackHolder* holder : m_retiredHolders) ReleaseHeld(holder);
  for (CScriptObject* owner : m_retiredArguments) ReleaseHeld(owner);
}

void CTimeSource::ReleaseCallback() {
  if (m_holder != nullptr) {
    // While the callback runs, the holder keeps its method alive until the
    // call has returned.
    if (m_firing) {
      m_retiredHolders.push_back(m_holder);
    } else {
      ReleaseHeld(m_holder);
    }
    m_holder = nullptr;
  }
  RValue_Free(&m_callback);
  RValue_SetUnset(&m_callback);
}

void CTimeSource::ReleaseArguments() {
  if (m_arguments != nullptr) {
    if (m_firing) {
      m_retiredArguments.push_back(m_argumentOwner);
    } else {
      ReleaseHeld(m_argumentOwner);
    }
    m_arguments = nullptr;
    m_argumentOwner = nullptr;
  }
  m_argumentPointers.clear();
  m_argumentCount = 0;
}

bool CTimeSource::Configure(double period, int32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, int32_t expiry_type) {
  // 1. Validation, in its order; nothing has changed when it fails.
  if (units != kTimeSourceSeconds && units != kTimeSourceFrames) {
    Error_Raise("Illegal time source unit type: %d", units);
    DebugOutputConsole.Output("Error: Time source units were invalid and so the period could not be validated.\n");
    Error_Raise("Illegal time source unit type: %d", units);
    return false;
  }
  const int64_t period_value = PeriodFor(period, units);
  if (!VM_IsCallable(callback)) {
    Error_Raise("Time source callback must be a method or function");
    return false;
  }
  if (!ArgumentsValid(arguments)) {
    Error_Raise("Time source callback arguments must be an array");
    return false;
  }
  if (repetitions == 0 || repetitions < -1) {
    Error_Raise("Illegal time source repetition value: %" PRId64, repetitions);
    return false;
  }
  if (expiry_type != 0 && expiry_type != 1) {
    Error_Raise("Illegal time source expiry type: %d", expiry_type);
    return false;
  }

  // The argument copy first: the only step that can run out of memory.
  RefArray* copy = nullptr;
  if (arguments != nullptr) {
    copy = Array_Copy(arguments->pRefArray, 0, 2147483647);
    if (copy == nullptr) {
      DebugOutputConsole.Output(kCreateFailed);
      return false;
    }
    ObjectContainer_Add(copy->pOwner);
  }

  // 2, 3. Period, units, repetitions, expiry type.
  m_period = period_value;
  m_units = units;
  m_repetitions = repetitions;
  m_expiryType = expiry_type;

  // 4. Callback: a method value gets a holder that keeps it alive.
  ReleaseCallback();
  if (RValue_GetKind(callback) == VALUE_OBJECT) {
    m_holder = new (std::nothrow) TimeSourceCallbackHolder(callback);
  }
  RValue_Copy(&m_callback, callback);

  // 5. Arguments.
  ReleaseArguments();
  if (copy != nullptr) {
    m_arguments = copy;
    m_argumentOwner = copy->pOwner;
    m_argumentCount = copy->length;
    m_argumentPointers.reserve(static_cast<size_t>(copy->length));
    for (int32_t i = 0; i < copy->length; ++i) m_argumentPointers.push_back(copy->pElements + i);
  }

  // 6. State and counters.
  m_state = kTimeSourceInitial;
  SetDescendantStates(this, kTimeSourceInitial);
  m_elapsed = 0;
  m_remaining = repetitions;
  m_completed = 0;
  return true;
}

void CTimeSource::Tick(int64_t amount) {
  // The source and every descendant count by their own states; the amount is
  // remembered while the subtree is ticked.
  const auto count_own = [amount](CTimeSource* source) {
    source->m_tickAmount = amount;
    if (source->m_state == kTimeSourceActive) source->m_elapsed += source->m_units == kTimeSourceSeconds ? amount : 1;
  };
  count_own(this);
  if (m_children.empty()) {
    m_tickAmount = 0;
    return;
  }
  ForEachDescendant(this, [amount, &count_own](TimeSourceNode* node) {
    if (auto* source = dynamic_cast<CTimeSource*>(node)) {
      count_own(source);
    } else {
      node->Tick(amount);
    }
  });
  m_tickAmount = 0;
  ForEachDescendant(this, [](TimeSourceNode* node) {
    if (auto* source = dynamic_cast<CTimeSource*>(node)) source->m_tickAmount = 0;
  });
}

bool CTimeSource::IsFiring() const { return m_firing || TimeSourceNode::IsFiring(); }

void CTimeSource::MarkDestroyed(bool recursive) {
  m_destroyed = true;
  TimeSourceNode::MarkDestroyed(recursive);
}

void CTimeSource::Start() {
  if (m_remaining == 0) {
    m_remaining = m_repetitions;
    m_elapsed = 0;
  }
  m_state = kTimeSourceActive;
  SetDescendantStates(this, kTimeSourceActive);
}

bool CTimeSource::CountFiring() {
  ++m_completed;
  if (m_remaining > 0) --m_remaining;
  if (m_remaining == 0) return false;
  // At most one firing per update: time beyond a whole period is dropped.
  m_elapsed = m_elapsed < m_period ? m_elapsed - m_period : m_elapsed % m_period;
  return true;
}

void CTimeSource::CallCallback() {
  // The source stays alive through its callback: destroying it only marks it.
  struct Firing {
    CTimeSource* source;
    explicit Firing(CTimeSource* s) : source(s) { source->m_firing = true; }
    ~Firing() {
      source->m_firing = false;
      for (TimeSourceCallbackHolder* holder : source->m_retiredHolders) ReleaseHeld(holder);
      for (CScriptObject* owner : source->m_retiredArguments) ReleaseHeld(owner);
      source->m_retiredHolders.clear();
      source->m_retiredArguments.clear();
    }
  } firing(this);
  // The callback may reconfigure its own source: call a copy of the value and
  // of the argument pointers.
  RValue callee;
  RValue_Copy(&callee, &m_callback);
  std::vector<RValue*> pointers = m_argumentPointers;
  RValue result;
  RValue_SetUndefined(&result);
  CScriptObject* global = Value_GlobalObject();
  try {
    VM_CallMethod(global, global, &result, static_cast<int32_t>(pointers.size()), &callee, pointers.data());
  } catch (const ZZKZLException& e) {
    RValue_Free(&result);
    RValue_Free(&callee);
    Exception_Unhandled(&e.value);
    return;
  }
  RValue_Free(&result);
  RValue_Free(&callee);
}

void CTimeSource::Fire() {
  if (!CountFiring()) {
    m_state = kTimeSourceStopped;
    m_elapsed = m_period;
  }
  CallCallback();
}

void CallLaterTimeSource::Fire() {
  if (!CountFiring()) {
    m_state = kTimeSourceStopped;
    m_elapsed = m_period;
    m_destroyed = true;
  }
  CallCallback();
}

// ---- Workers ---------------------------------------------------------------------

int32_t TimeSource_Create(int32_t parent, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry_type) {
  TimeSourceNode* parent_node = LookupOrReport(parent);
  if (parent_node == nullptr) return -1;
  TimeSourceTables& t = Tables();
  std::unique_ptr<CTimeSource> source = MakeConfigured<CTimeSource>(
      period, units, callback, arguments, repetitions, expiry_type, kTimeSourceKindScript, t.next_id, parent_node);
  if (source == nullptr) return -1;
  ++t.next_id;
  CTimeSource* made = source.release();
  parent_node->m_children.push_back(made);
  t.index[made->m_id] = made;
  return made->m_id;
}

void TimeSource_Destroy(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  if (!IsScriptKind(node)) {
    DebugOutputConsole.Output(kBuiltinDestroy);
    return;
  }
  if (!node->m_children.empty()) {
    DebugOutputConsole.Output(
        "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
    return;
  }
  Tables().index.erase(id);
  RemoveOrMark(node, false);
}

void TimeSource_DestroyTree(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  if (!IsScriptKind(node)) {
    DebugOutputConsole.Output(kBuiltinDestroy);
    return;
  }
  ForgetIds(node);
  RemoveOrMark(node, true);
}

void TimeSource_Start(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  if (!HasState(node)) {
    DebugOutputConsole.Output(kStatelessChange);
    return;
  }
  node->Start();
}

void TimeSource_Stop(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  if (!IsScriptKind(node)) {
    DebugOutputConsole.Output("Error: Cannot stop a built-in time source\n");
    return;
  }
  StopOne(node);
  ForEachDescendant(node, StopOne);
}

namespace {

// Pause and resume: the source and its descendants in state `from` move to
// `to`; a source without a state of its own reports and changes nothing.
void SwitchState(int32_t id, int32_t from, int32_t to) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  if (!HasState(node)) {
    DebugOutputConsole.Output(kStatelessChange);
    return;
  }
  ChangeStates(node, from, to);
}

}  // namespace

void TimeSource_Pause(int32_t id) { SwitchState(id, kTimeSourceActive, kTimeSourcePaused); }

void TimeSource_Resume(int32_t id) { SwitchState(id, kTimeSourcePaused, kTimeSourceActive); }

void TimeSource_Reset(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  auto* source = IsScriptKind(node) ? dynamic_cast<CTimeSource*>(node) : nullptr;
  if (source == nullptr) {
    DebugOutputConsole.Output("Error: Cannot reset a built-in time source\n");
    return;
  }
  source->m_state = kTimeSourceInitial;
  SetDescendantStates(source, kTimeSourceInitial);
  source->m_remaining = source->m_repetitions;
  source->m_elapsed = 0;
  source->m_completed = 0;
}

void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiry_type) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return;
  auto* source = IsScriptKind(node) ? dynamic_cast<CTimeSource*>(node) : nullptr;
  if (source == nullptr) {
    DebugOutputConsole.Output("Error: Cannot reset a built-in time source\n");
    return;
  }
  source->Configure(period, units, callback, arguments, repetitions, expiry_type);
}

namespace {

// The script source of an id for a getter: null (and -1 to answer) for an
// unknown id (after the message) or a built-in one.
const CTimeSource* ScriptSourceFor(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr || !IsScriptKind(node)) return nullptr;
  return dynamic_cast<const CTimeSource*>(node);
}

double InUnits(const CTimeSource* source, int64_t value) {
  return source->m_units == kTimeSourceSeconds ? static_cast<double>(value) / 1000000.0
                                               : static_cast<double>(value);
}

}  // namespace

double TimeSource_GetPeriod(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  return source == nullptr ? -1.0 : InUnits(source, source->m_period);
}

double TimeSource_GetRepsCompleted(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  return source == nullptr ? -1.0 : static_cast<double>(source->m_completed);
}

double TimeSource_GetRepsRemaining(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  return source == nullptr ? -1.0 : static_cast<double>(source->m_remaining);
}

double TimeSource_GetUnits(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  return source == nullptr ? -1.0 : static_cast<double>(source->m_units);
}

double TimeSource_GetTimeRemaining(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  if (source == nullptr) return -1.0;
  const int64_t left = source->m_period > source->m_elapsed ? source->m_period - source->m_elapsed : 0;
  return InUnits(source, left);
}

double TimeSource_GetState(int32_t id) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr || !HasState(node)) return -1.0;
  const int32_t* state = node->StateSlot();
  return state == nullptr ? -1.0 : static_cast<double>(*state);
}

double TimeSource_GetParent(int32_t id) {
  const CTimeSource* source = ScriptSourceFor(id);
  if (source == nullptr || source->m_parent == nullptr) return -1.0;
  return static_cast<double>(source->m_parent->m_id);
}

bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* ids) {
  TimeSourceNode* node = LookupOrReport(id);
  if (node == nullptr) return false;
  ids->clear();
  for (const TimeSourceNode* child : node->m_children) ids->push_back(child->m_id);
  return true;
}

bool TimeSource_Exists(int32_t id) { return Lookup(id) != nullptr; }

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
  TimeSourceTables& t = Tables();
  std::unique_ptr<CallLaterTimeSource> source = MakeConfigured<CallLaterTimeSource>(
      period, units, callback, nullptr, loop ? -1 : 1, 1, t.next_id, &t.call_later);
  if (source == nullptr) return -1;
  ++t.next_id;
  source->m_state = kTimeSourceActive;
  CallLaterTimeSource* made = source.release();
  t.call_later.m_children.push_back(made);
  return made->m_id;
}

void TimeSource_CallCancel(int32_t id) {
  TimeSourceTables& t = Tables();
  TimeSourceNode* node = id == kTimeSourceCallLaterRootId ? &t.call_later : FindBelow(&t.call_later, id);
  if (node == nullptr) {
    DebugOutputConsole.Output(kIndexMessage, id);
    return;
  }
  if (!IsScriptKind(node)) {
    DebugOutputConsole.Output(kBuiltinDestroy);
    return;
  }
  RemoveOrMark(node, false);
}

// ---- The step ----------------------------------------------------------------------

void TimeSource_Update(int64_t frame_delta) {
  TimeSourceTables& t = Tables();
  for (TimeSourceNode* root : {static_cast<TimeSourceNode*>(&t.global), &t.call_later}) {
    const int64_t amount = root->m_accumulated;
    for (TimeSourceNode* child : root->m_children) child->Tick(amount);
    root->m_accumulated = 0;
  }
  t.game.m_accumulated += frame_delta;
  for (TimeSourceNode* child : t.game.m_children) child->Tick(t.game.m_accumulated);
  t.game.m_accumulated = 0;
  FirePass(&t.global);
  FirePass(&t.call_later);
  FirePass(&t.game);
}

void Run_UpdateTimeSources() { TimeSource_Update(DeltaTime); }

void TimeSource_AddRealTime(int64_t microseconds) {
  TimeSourceTables& t = Tables();
  t.global.Tick(microseconds);
  t.call_later.Tick(microseconds);
}

TimeSourceNode* TimeSource_Find(int32_t id) { return Lookup(id); }

TimeSourceNode* TimeSource_Root(int32_t id) {
  TimeSourceTables& t = Tables();
  switch (id) {
    case kTimeSourceGlobalId: return &t.global;
    case kTimeSourceGameId: return &t.game;
    case kTimeSourceCallLaterRootId: return &t.call_later;
    default: return nullptr;
  }
}

int32_t TimeSource_DebugCount() {
  TimeSourceTables& t = Tables();
  // The index's entries and the call-later tree with its root, less the
  // three roots.
  return static_cast<int32_t>(t.index.size()) + 1 + CountBelow(&t.call_later) - 3;
}

void TimeSource_ResetAll() {
  TimeSourceTables& t = Tables();
  for (TimeSourceNode* root : {static_cast<TimeSourceNode*>(&t.global), static_cast<TimeSourceNode*>(&t.game),
                               &t.call_later}) {
    root->RemoveChild(root);
    root->m_accumulated = 0;
  }
  t.game.m_state = kTimeSourceActive;
  t.index.clear();
  t.index[kTimeSourceGlobalId] = &t.global;
  t.index[kTimeSourceGameId] = &t.game;
}
