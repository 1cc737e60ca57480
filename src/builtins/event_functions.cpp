/*
 * Turns script calls into event dispatches. The handlers that take arguments check their count
 * first and return without dispatching when the check fails, while F_EventInherited takes its
 * numbers from the event now running. Events run directly with the caller's self and other, except
 * that F_EventPerformAsync only posts to the async queue.
 */
#include "builtins/event_functions.h"

#include "services/async_event.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

// None of these sets a result: it stays undefined.

void F_EventPerform(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t type = ZZGetInt32(args, 0);
  const int32_t subtype = ZZGetInt32(args, 1);
  DispatchEvent(self, other, type, subtype);
}

void F_EventUser(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t n = ZZGetInt32(args, 0);
  // Numbers so large that n + 10 would overflow name no event either.
  if (n > INT32_MAX - kEventOtherUser0) return;
  // User event 3, for instance, becomes subtype 13 of EVENT_OTHER.
  DispatchEvent(self, other, EVENT_OTHER, n + kEventOtherUser0);
}

void F_EventPerformObject(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                          RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const int32_t object = ZZGetInt32Saturated(args, 0);
  const int32_t type = ZZGetInt32(args, 1);
  const int32_t subtype = ZZGetInt32(args, 2);
  DispatchEventNoCatch(self, other, object, type, subtype);
}

void F_EventInherited(RValue*, CScriptObject* self, CScriptObject* other, int32_t, RValue*) {
  const EventCurrent current = Event_Current();
  // The search starts from the object recorded for the running event, not from self.
  const CObjectDef* definer = Object_FindByIndex(current.object_index);
  if (definer == nullptr) {
    Error_Raise("Attempt to dispatch event on non-instance object");
    // Needed should Error_Raise come back, because definer is dereferenced next.
    return;
  }
  // An object without a parent still dispatches, with -1 as the object index.
  const int32_t parent = definer->m_pParent != nullptr ? definer->m_pParent->m_index : -1;
  DispatchEventNoCatch(self, other, parent, current.type, current.number);
}

void F_EventPerformAsync(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t subtype = ZZGetInt32(args, 0);
  const int32_t map = ZZGetInt32(args, 1);
  // The script passes subtype first, but the queue takes the map first.
  AsyncEvent_Post(map, subtype);
}
