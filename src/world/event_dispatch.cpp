#include "world/event_dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "core/run_flags.h"
#include "value/error.h"
#include "value/exception.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "world/instance.h"
#include "world/timeline.h"

namespace {

// A pending room change is any code but this one.
constexpr int32_t kNoRoomChange = -1;

int32_t g_depth = 0;

bool RunsWhileRoomChanges(int32_t type) {
  return type == EVENT_CREATE || type == EVENT_DESTROY || type == EVENT_ALARM ||
         type == EVENT_OTHER || type == EVENT_PRE_CREATE;
}

// Holds the current-event record for the length of an event: the three
// fields an event sets are put back (the action and room fields change only
// inside scopes that put the whole record back themselves).
class CurrentEventScope {
 public:
  CurrentEventScope(int32_t type, int32_t subtype, int32_t object_index)
      : current_(Event_Current()),
        type_(current_.type),
        number_(current_.number),
        object_index_(current_.object_index) {
    current_.type = type;
    current_.number = subtype;
    current_.object_index = object_index;
  }
  ~CurrentEventScope() {
    current_.type = type_;
    current_.number = number_;
    current_.object_index = object_index_;
  }
  CurrentEventScope(const CurrentEventScope&) = delete;
  CurrentEventScope& operator=(const CurrentEventScope&) = delete;

 private:
  EventCurrent& current_;
  int32_t type_;
  int32_t number_;
  int32_t object_index_;
};

class DepthScope {
 public:
  DepthScope() { ++g_depth; }
  ~DepthScope() { --g_depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// Clears both relative-argument flags while an event's code runs.
class RelativeScope {
 public:
  RelativeScope() : world_(Event_RelativeFlag), code_(Code_GetArgumentRelative()) {
    Event_RelativeFlag = false;
    Code_SetArgumentRelative(0);
  }
  ~RelativeScope() {
    Event_RelativeFlag = world_;
    Code_SetArgumentRelative(code_ ? 1 : 0);
  }
  RelativeScope(const RelativeScope&) = delete;
  RelativeScope& operator=(const RelativeScope&) = delete;

 private:
  bool world_;
  bool code_;
};

}  // namespace

bool Event_RelativeFlag = false;

namespace {

// The result of an event's code is dropped: only strings and owned pointers
// hold anything to release.
inline void DropResult(RValue* result) {
  const uint32_t kind = result->kind & KIND_MASK;
  if (kind == VALUE_STRING || kind == VALUE_PTR) RValue_Free(result);
}

// CEvent::Execute, inlined into the dispatcher's own path; an event pass's
// runs go through its runner (null: none).
inline void ExecuteEvent(CEvent* event, CScriptObject* self, CScriptObject* other,
                         VMEventRunner* runner = nullptr, VMEventBatch* batch = nullptr) {
  RelativeScope relative;
  if (event->native) {
    // A copy: the routine may replace its own event while it runs.
    const EventCode routine = event->native;
    routine(self, other);
    return;
  }
  if (event->code == nullptr) return;
  RValue result;
  RValue_SetUnset(&result);
  if (runner != nullptr) {
    runner->Run(event->code, self, other, &result, batch);
  } else {
    Code_ExecuteReport(self, other, event->code, &result, 0);
  }
  DropResult(&result);
}

}  // namespace

void CEvent::Execute(CScriptObject* self, CScriptObject* other) { ExecuteEvent(this, self, other); }

namespace {

// The event itself: the depth guard, the current-event record, the code.
void RunEvent(CScriptObject* self, CScriptObject* other, CEvent* event, int32_t type,
              int32_t subtype, VMEventRunner* runner = nullptr, VMEventBatch* batch = nullptr) {
  DepthScope depth;
  if (g_depth > kEventMaxDepth) {
    Error_Raise(
        "PerformEvent recursion depth failure - check for infinite loops, check objects for "
        "parenting");
    return;
  }
  CurrentEventScope scope(type, subtype, event->owner);
  if (event->HasCode()) ExecuteEvent(event, self, other, runner, batch);
}

// The gate in front of an instance's event: a running room, Clean Up only
// without a pending error, and while a room change is pending only the
// events that run then, for a persistent instance or in a persistent room.
bool PassesGate(const CInstance* instance, int32_t type) {
  if (Run_Room == nullptr) return false;
  if (type == EVENT_CLEAN_UP) return !Error_Pending();
  if (!Event_RoomChangePending()) return true;
  const bool persistent =
      (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 || Run_Room->m_persistent;
  return RunsWhileRoomChanges(type) && persistent;
}

}  // namespace

void PerformEvent(CScriptObject* self, CScriptObject* other, int32_t object_index, int32_t type,
                  int32_t subtype) {
  const CObjectDef* object = Object_FindByIndex(object_index);
  if (object == nullptr) return;
  CEvent* event = object->GetEvent(type, subtype);
  if (event == nullptr) return;
  RunEvent(self, other, event, type, subtype);
}

bool Event_RoomChangePending() { return Run_PendingRoomChange != kNoRoomChange; }

void DispatchEventNoCatch(CScriptObject* self, CScriptObject* other, int32_t object_index,
                          int32_t type, int32_t subtype) {
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) {
    Error_Raise("Attempt to dispatch event on non-instance object");
    return;
  }
  if (!PassesGate(static_cast<const CInstance*>(self), type)) return;
  PerformEvent(self, other, object_index, type, subtype);
}

void DispatchEvent(CScriptObject* self, CScriptObject* other, int32_t type, int32_t subtype) {
  if (self == nullptr) return;
  try {
    const int32_t object_index = self->m_objectKind == OBJECT_KIND_INSTANCE
                                     ? static_cast<const CInstance*>(self)->m_objectIndex
                                     : -1;
    DispatchEventNoCatch(self, other, object_index, type, subtype);
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

void DispatchLookedUpEvent(CInstance* instance, CEvent* event, int32_t type, int32_t subtype,
                           VMEventRunner* runner) {
  try {
    if (event == nullptr || !PassesGate(instance, type)) return;
    RunEvent(instance, instance, event, type, subtype, runner);
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

namespace {

// The batch of DispatchLookedUpEvents: the walk's next instances for the
// same event.
struct WalkBatch {
  VMEventBatch batch;
  EventPassWalk* walk;
  int32_t type;
  int32_t subtype;
  int32_t object_index;
  int32_t owner;
  uint64_t generation;
};

// The batch's next instance. For any event but Clean Up (kCleanUp false)
// the gate passes every instance while the room runs with no change
// pending, so only that is tested before the full gate.
template <bool kCleanUp>
CScriptObject* NextOfWalk(VMEventBatch* batch) {
  WalkBatch* const run = reinterpret_cast<WalkBatch*>(batch);
  EventPassWalk* const walk = run->walk;
  // The walk holds no instance here: the pass's own Next gave the batch's
  // first, and only this function hands one back, ending the batch as it
  // does. So the list's next is taken directly.
  for (;;) {
    CInstance* const instance = walk->NextListed();
    if (instance == nullptr) return nullptr;
    if (instance->m_objectIndex != run->object_index ||
        run->generation != Object_EventEntryGeneration) [[unlikely]] {
      walk->held = instance;
      return nullptr;
    }
    const bool plain = !kCleanUp && Run_Room != nullptr && !Event_RoomChangePending();
    if (!plain && !PassesGate(instance, run->type)) [[unlikely]] continue;
    // The record and the two relative flags are as the instance's own
    // dispatch sets them already: the dispatch of the batch's first instance
    // set them, and whatever a run does to them puts them back (every
    // event's own scope, and the scopes that mark the record for a while)
    // or clears the flags (the resets), so no store is needed; a Debug build
    // checks it.
#ifndef NDEBUG
    const EventCurrent& current = Event_Current();
    if (current.type != run->type || current.number != run->subtype ||
        current.object_index != run->owner || Event_RelativeFlag || Code_GetArgumentRelative()) {
      std::fprintf(stderr, "a batch's next run finds the event record or a relative flag changed\n");
      std::abort();
    }
#endif
    return instance;
  }
}

}  // namespace

void DispatchLookedUpEvents(CInstance* instance, CEvent* event, int32_t type, int32_t subtype,
                            VMEventRunner* runner, EventPassWalk* walk, int32_t object_index,
                            uint64_t generation) {
  try {
    if (event == nullptr || !PassesGate(instance, type)) return;
    WalkBatch run{{type == EVENT_CLEAN_UP ? NextOfWalk<true> : NextOfWalk<false>}, walk, type, subtype, object_index, event->owner, generation};
    RunEvent(instance, instance, event, type, subtype, runner, &run.batch);
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

int32_t Event_Depth() { return g_depth; }

void DispatchEventAll(int32_t type, int32_t subtype) {
  if (Event_RoomChangePending() || Run_Room == nullptr) return;
  // Instances the events make (after the stamp) get no event from this walk,
  // as in the event passes: a Room End event making an instance of its own
  // object would otherwise keep the walk going for ever.
  const int64_t stamp = EventPass_Take();
  for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr;) {
    // The event may unlink the instance from the list; its successor is
    // read first.
    CInstance* next = instance->m_pNext;
    if ((instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0 && instance->m_eventPassStamp <= stamp) {
      DispatchEventNoCatch(instance, instance, instance->m_objectIndex, type, subtype);
    }
    instance = next;
  }
}

void TimeLine_ExecuteMoment(CScriptObject* self, CScriptObject* other, int32_t timeline, int32_t moment) {
  if (Event_RoomChangePending()) return;
  CTimeLine* line = TimeLine_Get(timeline);
  if (line == nullptr || moment < 0 || moment >= line->GetMomentCount()) return;
  const uint64_t entry = line->GetMomentEvent(moment);
  if (entry == 0) return;
  CurrentEventScope scope(EVENT_TIMELINE, line->GetMomentTime(moment), timeline);
  if (entry & 1) {
    RValue result;
    RValue_SetUnset(&result);
    Script_Perform(static_cast<int32_t>(entry >> 1), self, other, 0, &result, nullptr);
    RValue_Free(&result);
    return;
  }
  reinterpret_cast<CEvent*>(static_cast<uintptr_t>(entry))->Execute(self, other);
}

void EventDispatch_Reset() {
  g_depth = 0;
  Event_RelativeFlag = false;
}
