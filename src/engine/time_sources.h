// Time sources: the engine's timers for scripts. A time source counts
// seconds or frames and calls a script function or method every period, a
// given number of times or forever. Sources form trees under three built-in
// roots:
//   id 0, the global source: stateless, advanced by real time;
//   id 1, the game source: with state (initially active), advanced by the
//         game frame's delta time;
//   id 2, the call-later root: stateless, advanced by real time, parent of
//         every source made by call_later.
// Ids come from one counter for the process and are never reused; sources of
// scripts and of call_later start at 3. The index (id -> node) holds the
// roots 0 and 1 and every source made by TimeSource_Create; call-later
// sources and root 2 are not in it.
//
// The workers below report unknown ids and wrong kinds as plain lines on the
// debug console; configure reports its errors through Error_Raise (a runtime
// error in a running script), before anything of the source has changed.
//
// Main thread only (the update phase and the built-ins run under the main
// game lock); callbacks run inside the fire pass.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class CScriptObject;
class TimeSourceCallbackHolder;
struct RefArray;

// The ref tag of time-source handles given to scripts (index = id).
constexpr uint32_t kTimeSourceRefTag = 0x08000005u;

enum : int32_t {
  kTimeSourceGlobalId = 0,
  kTimeSourceGameId = 1,
  kTimeSourceCallLaterRootId = 2,
};

// Node kinds.
enum : int32_t {
  kTimeSourceKindStateless = 0,   // the global source, the call-later root
  kTimeSourceKindBuiltin = 1,     // the game source
  kTimeSourceKindScript = 2,      // made by time_source_create
  kTimeSourceKindCallLater = 3,   // made by call_later
};

// States.
enum : int32_t {
  kTimeSourceInitial = 0,
  kTimeSourceActive = 1,
  kTimeSourcePaused = 2,
  kTimeSourceStopped = 3,
};

// Units.
enum : int32_t {
  kTimeSourceSeconds = 0,
  kTimeSourceFrames = 1,
};

// The base node: accumulated time (µs) and the owned children in creation
// order.
class TimeSourceNode {
 public:
  TimeSourceNode(int32_t kind, int32_t id) : m_kind(kind), m_id(id) {}
  // Deletes the children first.
  virtual ~TimeSourceNode();
  TimeSourceNode(const TimeSourceNode&) = delete;
  TimeSourceNode& operator=(const TimeSourceNode&) = delete;

  // Removes the child from the children and deletes it; given the node
  // itself, deletes all children and keeps the node.
  virtual void RemoveChild(TimeSourceNode* child);
  // The node itself (a root has no parent).
  virtual TimeSourceNode* GetParent() { return this; }
  // Adds the amount to the accumulated time.
  virtual void Tick(int64_t amount) { m_accumulated += amount; }
  // True when a descendant is firing.
  virtual bool IsFiring() const;
  // Passes the mark to every child when recursive.
  virtual void MarkDestroyed(bool recursive);
  // The state field of nodes that have one, else null.
  virtual int32_t* StateSlot() { return nullptr; }
  // State active, every descendant active.
  virtual void Start();

  int64_t m_accumulated = 0;
  std::vector<TimeSourceNode*> m_children;
  int32_t m_kind;
  int32_t m_id;
};

// The game source's class: a node with a state.
class BuiltinTimeSource : public TimeSourceNode {
 public:
  BuiltinTimeSource(int32_t kind, int32_t id) : TimeSourceNode(kind, id) {}
  int32_t* StateSlot() override { return &m_state; }

  int32_t m_state = kTimeSourceActive;
};

// Sources made by scripts (kind 2); call-later sources derive from it.
class CTimeSource : public TimeSourceNode {
 public:
  CTimeSource(int32_t kind, int32_t id, TimeSourceNode* parent);
  // Releases the callback holder and the argument copy, then the children.
  ~CTimeSource() override;

  TimeSourceNode* GetParent() override { return m_parent; }
  // Counts when active (seconds: the amount; frames: one per update), then
  // ticks every child with the same amount whatever its own state.
  void Tick(int64_t amount) override;
  bool IsFiring() const override;
  void MarkDestroyed(bool recursive) override;
  int32_t* StateSlot() override { return &m_state; }
  // Repetitions restored when none remain; state active, every descendant
  // active.
  void Start() override;
  // One firing: the counters, then the callback.
  virtual void Fire();

  // Validates and applies a configuration (construction and reconfigure).
  // False when Error_Raise returned after an error; nothing changed then.
  bool Configure(double period, int32_t units, const RValue* callback, const RValue* arguments,
                 int64_t repetitions, int32_t expiry_type);

  int32_t m_state = kTimeSourceInitial;
  int64_t m_elapsed = 0;
  int64_t m_period = 1;
  bool m_destroyed = false;
  TimeSourceNode* m_parent;
  TimeSourceCallbackHolder* m_holder = nullptr;
  RValue m_callback;
  RefArray* m_arguments = nullptr;
  CScriptObject* m_argumentOwner = nullptr;  // the copy's array owner
  std::vector<RValue*> m_argumentPointers;
  int32_t m_argumentCount = 0;
  int32_t m_units = kTimeSourceSeconds;
  int64_t m_repetitions = 1;
  int64_t m_remaining = 1;
  int64_t m_completed = 0;
  int32_t m_expiryType = 1;
  bool m_firing = false;
  int64_t m_tickAmount = 0;  // the amount of the tick in progress

 protected:
  // The counters of a firing; true when repetitions remain.
  bool CountFiring();
  // Calls the callback with the global object as self and other.
  void CallCallback();

 private:
  void ReleaseCallback();
  void ReleaseArguments();
  // Holders replaced while the callback ran, released once it returned.
  std::vector<TimeSourceCallbackHolder*> m_retiredHolders;
  std::vector<CScriptObject*> m_retiredArguments;  // argument copies' owners
};

// Sources made by call_later (kind 3): marked destroyed, not stopped, after
// the last repetition.
class CallLaterTimeSource : public CTimeSource {
 public:
  CallLaterTimeSource(int32_t id, TimeSourceNode* parent)
      : CTimeSource(kTimeSourceKindCallLater, id, parent) {}
  void Fire() override;
};

// ---- Workers -------------------------------------------------------------------

// The new source's id, or -1 (unknown parent, no memory; a configure error
// raises, or gives -1 when the reporter returns).
int32_t TimeSource_Create(int32_t parent, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry_type);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiry_type);

// Getters: the value, or -1 (unknown id: after the index message; wrong
// kind: without one).
double TimeSource_GetPeriod(int32_t id);
double TimeSource_GetRepsCompleted(int32_t id);
double TimeSource_GetRepsRemaining(int32_t id);
double TimeSource_GetUnits(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
double TimeSource_GetState(int32_t id);
double TimeSource_GetParent(int32_t id);
// The children's ids in creation order; false (after the index message) for
// an unknown id.
bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* ids);
// Whether the id is in the index (no message).
bool TimeSource_Exists(int32_t id);

// A call-later source under root 2, active at once; its id or -1.
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_CallCancel(int32_t id);

// The time-source step of the update phase: the real time accumulated in
// roots 0 and 2 goes to their children, `frame_delta` (µs) to those of root 1;
// the accumulators are cleared; then the fire pass on roots 0, 2 and 1.
void TimeSource_Update(int64_t frame_delta);
// The same with the frame's DeltaTime.
void Run_UpdateTimeSources();
// Every turn of the main loop, also while no game frame runs: the
// microseconds since the previous turn, added to roots 0 and 2.
void TimeSource_AddRealTime(int64_t microseconds);

// The node of an id in the index, or null (tests, debugging).
TimeSourceNode* TimeSource_Find(int32_t id);
// A root (0, 1 or 2).
TimeSourceNode* TimeSource_Root(int32_t id);
// Script and call-later sources alive (the debug resource count).
int32_t TimeSource_DebugCount();
// Deletes every source below the roots, empties the index of everything but
// the roots 0 and 1, clears the roots' accumulated time and makes the game
// source active again. The id counter goes on (ids are never reused).
void TimeSource_ResetAll();
