// Running an event on every instance of the running room, and the relative
// flag of the event being executed.
//
// stand-in: event dispatch (object events, PerformEvent, CEvent::Execute) is
// not built yet. DispatchEventAll only records the (type, subtype) pairs it
// was asked for, and the relative flag is a plain value that nothing clears
// around an event's code.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Runs an event on every active instance of the running room that is neither
// dead nor deactivated; nothing while a room change is pending.
void DispatchEventAll(int32_t type, int32_t subtype);
// The (type, subtype) pairs DispatchEventAll was called with since the reset.
const std::vector<std::pair<int32_t, int32_t>>& Event_DispatchedAll();

// The relative flag (argument_relative): cleared while an event's code runs.
extern bool Event_RelativeFlag;

// Forgets the recorded dispatches and clears the relative flag.
void EventDispatch_StandInReset();
