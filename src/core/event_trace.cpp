#include "core/event_trace.h"

namespace {

constexpr uint32_t kEventNameMapCapacity = 8;

// Owned here; keys would be copies owned by the map (none are ever entered
// while the trace stays off).
struct EventTraceState {
  CHashMapTextInt* names = nullptr;
};
constinit EventTraceState s_trace;

}  // namespace

void EventTrace_Init() {
  EventTrace_Shutdown();
  s_trace.names = new CHashMapTextInt(kEventNameMapCapacity);
}

void EventTrace_Shutdown() {
  delete s_trace.names;
  s_trace.names = nullptr;
}

const CHashMapTextInt* EventTrace_NameMap() { return s_trace.names; }
