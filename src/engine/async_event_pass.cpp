// The per-frame async pass (Run_ProcessAsyncEvents) and the firing of one
// async event on its listeners (Run_PerformAsyncEvent).
#include <memory>
#include <vector>

#include "core/console.h"
#include "ds/ds_families.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "net/http.h"
#include "net/http_threads.h"
#include "sequence/sequence_events.h"
#include "services/async_event.h"
#include "services/async_event_internal.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

bool IsServedSubtype(int32_t subtype) {
  return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

bool IsLive(const CInstance* instance) {
  return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0;
}

// Step 1: finished HTTP threads leave the table (their requests complete),
// then waiting requests start while fewer than kHttpMaxThreads run, the one
// nearest the tail of the list first.
void ReapAndStartHttpThreads() {
  for (int32_t slot = 0; slot < Http_ThreadCount(); ++slot) {
    if (!Http_ThreadFinished(slot)) continue;
    CAsyncEvent* request = Http_ThreadRequest(slot);
    const std::string& error = Http_ThreadErrorText(slot);
    if (!error.empty() && Http_PrintErrors()) {
      DebugOutputConsole.Output("HttpError:%s\n", error.c_str());
    }
    if (request != nullptr) request->m_state.store(kAsyncStateComplete);
    // The last entry moves into this slot; it is looked at next frame.
    Http_CloseThread(slot);
  }
  while (Http_ThreadCount() < kHttpMaxThreads) {
    CAsyncEvent* waiting = nullptr;
    {
      AsyncListLockGuard list_lock;
      for (CAsyncEvent* r = AsyncEvent_Head(); r != nullptr; r = r->m_pNext) {
        const int32_t state = r->m_state.load();
        if (r->m_active && state >= kAsyncStateWaitingPost && state <= kAsyncStateWaitingRequest) {
          waiting = r;
        }
      }
      if (waiting == nullptr) return;
    }
    if (!Http_StartWaiting(waiting)) return;
  }
}

// Step 3: the queued callbacks, in order, until none is left.
void RunQueuedCallbacks() {
  for (;;) {
    std::vector<QueuedCallback> nodes = AsyncEvent_TakeCallbacks();
    if (nodes.empty()) return;
    // Every node is released, however its call ends.
    struct Release {
      std::vector<QueuedCallback>& nodes;
      ~Release() {
        for (QueuedCallback& node : nodes) {
          RValue_Free(&node.callable);
          RValue_Free(&node.argument);
        }
      }
    } release{nodes};
    CScriptObject* global = Value_GlobalObject();
    for (QueuedCallback& node : nodes) {
      RValue result;
      RValue_SetUndefined(&result);
      RValue* args[1] = {&node.argument};
      try {
        VM_CallMethod(global, global, &result, 1, &node.callable, args);
      } catch (const ZZKZLException& e) {
        Exception_Unhandled(&e.value);
      }
      RValue_Free(&result);
    }
  }
}

// Fires the event, a script exception going to the unhandled-exception path.
void PerformCaught(int32_t subtype) {
  try {
    Run_PerformAsyncEvent(subtype);
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

// A state-3 record: the progress event, its map destroyed afterwards.
void FireProgress(CAsyncEvent* record) {
  AsyncLoadMapIndex = -1;
  if (record->m_pProcess != nullptr) {
    AsyncEvent_ProcessHttpProgress(record);
    // A listener may destroy the map and make another in its slot.
    const uint64_t payload = DS_MapSerial(AsyncLoadMapIndex);
    PerformCaught(kAsyncSubtypeHttp);
    DS_MapDestroyIfSerial(AsyncLoadMapIndex, payload);
  }
  AsyncLoadMapIndex = -1;
}

// A completed record, already unlinked: its event, then the map, the free
// callback and the record itself.
void Complete(CAsyncEvent* unlinked) {
  std::unique_ptr<CAsyncEvent> record(unlinked);
  AsyncLoadMapIndex = -1;
  if (record->m_pProcess != nullptr) {
    const int32_t subtype =
        record->m_pProcess(record.get(), record->m_pUserData, &AsyncLoadMapIndex);
    // A listener may destroy the map and make another in its slot.
    const uint64_t payload = DS_MapSerial(AsyncLoadMapIndex);
    if (subtype >= kAsyncSubtypeFirst) PerformCaught(subtype);
    DS_MapDestroyIfSerial(AsyncLoadMapIndex, payload);
  }
  AsyncLoadMapIndex = -1;
  if (record->m_pFree != nullptr) record->m_pFree(record.get());
}

// Step 4: the walk. A completed record restarts it at the head (its event
// may have changed the list), so earlier records are visited again.
void WalkRecords() {
  CAsyncEvent* previous = nullptr;
  CAsyncEvent* record = AsyncEvent_Head();
  while (record != nullptr) {
    if (!record->m_active) {
      previous = record;
      record = record->m_pNext;
      continue;
    }
    if (record->m_pTick != nullptr) record->m_pTick(record);
    const int32_t state = record->m_state.load();
    if (state == kAsyncStateComplete) {
      AsyncEvent_UnlinkAfter(previous, record);
      Complete(record);
      previous = nullptr;
      record = AsyncEvent_Head();
      continue;
    }
    if (state == kAsyncStateInProgress) FireProgress(record);
    previous = record;
    record = record->m_pNext;
  }
}

}  // namespace

void Run_ProcessAsyncEvents() {
  ReapAndStartHttpThreads();
  // Both locks to the end of the pass, in the house order.
  AsyncListLockGuard list_lock;
  DsLockGuard ds_lock;
  RunQueuedCallbacks();
  WalkRecords();
}

void Run_PerformAsyncEvent(int32_t subtype) {
  if (!IsServedSubtype(subtype)) return;
  // The playing sequences hear the event first (only async system names a
  // member). The listeners are the running room's live instances in list
  // order; those created while the event runs are not among them.
  if (Run_Room == nullptr) return;
  Sequence_RunObjectEvent(EVENT_OTHER, subtype);
  std::vector<CInstance*> listeners;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    listeners.push_back(i);
  }
  for (CInstance* instance : listeners) {
    if (!IsLive(instance)) continue;
    PerformEvent(instance, instance, instance->m_objectIndex, EVENT_OTHER, subtype);
  }
}
