/*
 * Resets the current-event record in place, so references to it stay valid.
 */
#include "services/event_current.h"

namespace event_detail {
EventCurrent g_event_current;
}  // namespace event_detail

void Event_ResetCurrent() { event_detail::g_event_current = EventCurrent{}; }
