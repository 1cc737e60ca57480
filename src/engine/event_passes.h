// The event passes the update phase runs over the running room once per
// frame: step events (begin, normal, end), alarms, timelines, motion, and the
// outside-room, boundary and per-view events.
//
// Each pass visits only the objects listed for its event and walks each
// object's own instance list from head to tail, taking the successor before
// it fires the event, so the current instance may leave the list during its
// event. Each pass takes a new event pass stamp and skips instances made
// after it: an instance created during a pass gets no event from it.
// Instances destroyed during a pass are only flagged; they leave the lists
// when the update phase applies the pending work.
#pragma once

#include <cstdint>

// Step event (3, kind) on every live instance: kind 0 step, 1 begin step,
// 2 end step.
void HandleStep(int32_t kind);
// Counts the 12 alarms down; Alarm (2, n) fires when a counter reaches 0.
void HandleAlarm();
// Advances the running timelines of the active instances and runs the
// moments passed.
void Run_TimeLineStep();
// Friction, gravity, path step and motion by hspeed / vspeed for every
// active instance, or the room's physics world step when it has one; true
// when a physics world stepped (the update then skips the collision events).
bool HandleInstanceMovement(bool some_path);
// Outside Room, Intersect Boundary, Outside View n and Boundary View n.
void HandleOther();
// Outside View n (7, 40 + n) and Boundary View n (7, 50 + n) for the running
// room's enabled, visible views (part of HandleOther).
void HandleViewEvents();
