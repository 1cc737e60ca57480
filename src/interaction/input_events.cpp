/*
 * Turns one frame's input state into object events by running dispatch passes over the instances
 * listed for each event subtype. The keyboard, mouse and joystick steps decide which subtypes fire
 * and in what order, and the small IO_Dispatch functions run one pass each. The mouse step first
 * stores the pointer's room position in g_events, which the pointer passes and the enter/leave
 * test then read, so it has to be set before them. Joystick polling is gated by a cached check for
 * listed joystick events and by a presence word that detection fills in.
 */
#include "interaction/input_events.h"

#include "services/engine_settings.h"
#include "world/event_pass_walk.h"
#include "services/game_header.h"
#include "gfx/views.h"
#include "interaction/gestures.h"
#include "input/input_state.h"
#include "input/joystick.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/room.h"

// The gesture events' dispatch (gesture_events.h of the gesture module).

namespace {

constexpr int32_t kJoystickDetectRequested = 0x10000;
// A legacy joystick axis below / above these reads as pushed.
constexpr uint32_t kJoystickLow = 20000;
// Both comparisons are strict, so an axis reading from 20000 to 44000 inclusive counts as centred
// and fires no direction.
constexpr uint32_t kJoystickHigh = 44000;

// A fresh value of this struct is the start of a run: detection is requested, and whether joystick
// events are used is still to be worked out.
struct InputEventState {
  int32_t room_x = 0;
  int32_t room_y = 0;
  int32_t joystick_presence = kJoystickDetectRequested;
  bool joystick_events_used = false;
  bool joystick_used_computed = false;
};

InputEventState g_events;
// Kept outside g_events so that InputEvents_Reset leaves an installed source in place.
JoystickSource g_joystick_source{Joystick_Query, Joystick_IsAttached};

void DispatchPass(int32_t type, int32_t subtype) {
  const int64_t stamp = EventPass_TakeStamp();
  EventPass_ForEachListedEvent(type, subtype, stamp, [](CInstance* instance, ListedEvent& listed) {
    EventPass_Dispatch(instance, listed);
  });
}

// Reads the position stored by the mouse step, so a call made before that step sees the previous
// frame's point.
bool ContainsPointer(CInstance* instance) {
  return instance->CollisionPoint(static_cast<float>(g_events.room_x),
                                  static_cast<float>(g_events.room_y), true);
}

// Held buttons of device 0: "Left/Right/Middle Button" at the pointer and
// globally, or "No Button" when none of the three is held.
void HeldButtonEvents(const InputState& s) {
  bool any = false;
  for (int32_t b = 0; b < 3; ++b) {
    // The pressed flag counts as held too, so a click that went down and up within one frame still
    // fires its held event and suppresses "No Button".
    if (s.mouse_down[0][b] == 0 && s.mouse_pressed[0][b] == 0) continue;
    any = true;
    IO_DispatchMouseEventAtPointer(kMouseLeftButton + b);
    IO_DispatchMouseEvent(kMouseGlobalLeftButton + b);
  }
  if (!any) IO_DispatchMouseEventAtPointer(kMouseNoButton);
}

void PressedButtonEvents(const InputState& s) {
  for (int32_t b = 0; b < 3; ++b) {
    if (s.mouse_pressed[0][b] == 0) continue;
    IO_DispatchMouseEventAtPointer(kMouseLeftPressed + b);
    IO_DispatchMouseEvent(kMouseAnyPressed);
    IO_DispatchMouseEvent(kMouseGlobalLeftPressed + b);
  }
}

void ReleasedButtonEvents(const InputState& s) {
  for (int32_t b = 0; b < 3; ++b) {
    if (s.mouse_released[0][b] == 0) continue;
    IO_DispatchMouseEventAtPointer(kMouseLeftReleased + b);
    IO_DispatchMouseEvent(kMouseAnyReleased);
    IO_DispatchMouseEvent(kMouseGlobalLeftReleased + b);
  }
}

// Sums the listings of both joysticks' directions and buttons. One listed event for either
// joystick is enough to make the joystick step poll.
bool JoystickEventsListed() {
  int32_t total = 0;
  for (int32_t s = 16; s <= 19; ++s) total += EventList_Count(EVENT_MOUSE, s);
  for (int32_t s = 21; s <= 28; ++s) total += EventList_Count(EVENT_MOUSE, s);
  for (int32_t s = 31; s <= 34; ++s) total += EventList_Count(EVENT_MOUSE, s);
  for (int32_t s = 36; s <= 43; ++s) total += EventList_Count(EVENT_MOUSE, s);
  return total > 0;
}

// One legacy joystick's events: the four directions, then one subtype per
// held button (bit n of the button word fires button n + 1).
void JoystickEvents(int32_t joystick, int32_t first_direction, int32_t first_button) {
  JoystickPosition pos;
  // A joystick that fails to answer fires nothing this frame, and its presence bit stays as it
  // was.
  if (!g_joystick_source.query(joystick, &pos)) return;
  if (pos.x < kJoystickLow) IO_DispatchJoystickEvent(first_direction);
  if (pos.x > kJoystickHigh) IO_DispatchJoystickEvent(first_direction + 1);
  if (pos.y < kJoystickLow) IO_DispatchJoystickEvent(first_direction + 2);
  if (pos.y > kJoystickHigh) IO_DispatchJoystickEvent(first_direction + 3);
  if (pos.buttons == 0) return;
  // Only bits 0 to 7 are looked at. A button word of 5 (bits 0 and 2) on joystick 1 fires subtypes
  // 21 and 23.
  for (int32_t n = 0; n < 8; ++n) {
    if ((pos.buttons & (1u << n)) != 0) IO_DispatchJoystickEvent(first_button + n);
  }
}

}  // namespace

void IO_DispatchKeyboardEvent(int32_t subtype) { DispatchPass(EVENT_KEYBOARD, subtype); }
void IO_DispatchKeyPressEvent(int32_t subtype) { DispatchPass(EVENT_KEYPRESS, subtype); }
void IO_DispatchKeyReleaseEvent(int32_t subtype) { DispatchPass(EVENT_KEYRELEASE, subtype); }
void IO_DispatchMouseEvent(int32_t subtype) { DispatchPass(EVENT_MOUSE, subtype); }
void IO_DispatchJoystickEvent(int32_t subtype) { DispatchPass(EVENT_MOUSE, subtype); }

void IO_DispatchMouseEventAtPointer(int32_t subtype) {
  const int64_t stamp = EventPass_TakeStamp();
  EventPass_ForEachListedEvent(EVENT_MOUSE, subtype, stamp, [](CInstance* instance, ListedEvent& listed) {
    // The point test runs inside the walk, just before the instance's own event, so an instance
    // moved by an earlier event of the pass is tested where it is now.
    if (ContainsPointer(instance)) EventPass_Dispatch(instance, listed);
  });
}

void IO_UpdateMouseEnterLeave() {
  // The test pass: each instance listed for enter or leave is tested once;
  // the stamp marks it as tested, so the walk passes over instances whose
  // stamp already reached it (the walk's limit is one below).
  const int64_t test = EventPass_TakeStamp();
  for (const int32_t subtype : {kMouseEnter, kMouseLeave}) {
    EventPass_ForEachListed(EVENT_MOUSE, subtype, test - 1, [test](CInstance* instance) {
      instance->m_eventPassStamp = test;
      const uint16_t now = ContainsPointer(instance) ? 1 : 2;
      const uint16_t state = instance->m_mouseOver;
      // Bits 0-1 hold the new state (1 inside, 2 outside) and bits 2-3 what changed. Going from
      // outside to inside gives ((2 ^ 1) << 2) | 1 = 13, which matches the enter mask 0x5; the way
      // back gives 14, which matches the leave mask 0xA. With no change the upper bits are 0 and
      // neither mask matches.
      instance->m_mouseOver = static_cast<uint16_t>((((state & 3u) ^ now) << 2) | now);
    });
  }
  const int64_t enter = EventPass_TakeStamp();
  EventPass_ForEachListedEvent(EVENT_MOUSE, kMouseEnter, enter, [](CInstance* instance, ListedEvent& listed) {
    if ((instance->m_mouseOver & 0x5u) == 0x5u) EventPass_Dispatch(instance, listed);
  });
  const int64_t leave = EventPass_TakeStamp();
  EventPass_ForEachListedEvent(EVENT_MOUSE, kMouseLeave, leave, [](CInstance* instance, ListedEvent& listed) {
    if ((instance->m_mouseOver & 0xAu) == 0xAu) EventPass_Dispatch(instance, listed);
  });
}

void IO_HandleKeyboardEvents() {
  const InputState& s = IO_State();
  // Seeded from the state's own summary flags, so "any key" can fire even when no code from 8 up
  // is set.
  bool any_down = s.any_key_down != 0 || s.any_key_pressed != 0;
  bool any_pressed = s.any_key_pressed != 0;
  bool any_released = s.any_key_released != 0;
  // Codes 0 to 7 never fire their own events.
  for (int32_t key = 8; key < kKeyCount; ++key) {
    if (s.key_down[key] != 0 || s.key_pressed[key] != 0) {
      any_down = true;
      IO_DispatchKeyboardEvent(key);
      if (s.key_pressed[key] != 0) {
        any_pressed = true;
        IO_DispatchKeyPressEvent(key);
      }
    }
    if (s.key_released[key] != 0) {
      any_released = true;
      IO_DispatchKeyReleaseEvent(key);
    }
  }
  // Each of the three event types gets exactly one closing pass per frame, either any or none,
  // after the events of the single keys.
  IO_DispatchKeyboardEvent(any_down ? kKeySubtypeAny : kKeySubtypeNone);
  IO_DispatchKeyPressEvent(any_pressed ? kKeySubtypeAny : kKeySubtypeNone);
  IO_DispatchKeyReleaseEvent(any_released ? kKeySubtypeAny : kKeySubtypeNone);
}

void IO_HandleMouseEvents() {
  // (The profiler's sample around the step belongs to the profiler, which
  // records nothing here.)
  // The step hands its events to the instances itself.
  Gesture_Step();
  const InputState& s = IO_State();
  g_events.room_x = s.mouse_x[0];
  g_events.room_y = s.mouse_y[0];
  if (Run_Room != nullptr) {
    GR_Window_ToRoomPosition(s.mouse_x[0], s.mouse_y[0], &g_events.room_x, &g_events.room_y);
  }
  // The major version decides whether a newly pressed button fires its pressed event before its
  // held event (2 and up) or after it (below 2).
  const bool format2 = GameHeader().major_version >= 2;
  if (!format2) HeldButtonEvents(s);
  PressedButtonEvents(s);
  if (format2) HeldButtonEvents(s);
  ReleasedButtonEvents(s);
  IO_UpdateMouseEnterLeave();
  if (s.wheel_up[0] != 0) IO_DispatchMouseEvent(kMouseWheelUp);
  if (s.wheel_down[0] != 0) IO_DispatchMouseEvent(kMouseWheelDown);
}

void Joystick_HandleEvents() {
  if (Engine_Settings().no_direct_input) return;
  // Decided once and kept until InputEvents_Reset, so joystick events listed later in the run do
  // not switch polling on.
  if (!g_events.joystick_used_computed) {
    g_events.joystick_used_computed = true;
    g_events.joystick_events_used = JoystickEventsListed();
  }
  if (!g_events.joystick_events_used) return;
  if ((g_events.joystick_presence & kJoystickDetectRequested) != 0) {
    g_events.joystick_presence &= ~kJoystickDetectRequested;
    Joystick_Detect();
  }
  if (g_events.joystick_presence == 0) return;
  if ((g_events.joystick_presence & 1) != 0) JoystickEvents(0, kJoystick1Left, kJoystick1Button1);
  if ((g_events.joystick_presence & 2) != 0) JoystickEvents(1, kJoystick2Left, kJoystick2Button1);
}

void Joystick_Detect() {
  // A device change that arrives before the joystick step has found listed events does nothing
  // here. The request bit stays set, so the step detects later.
  if (!g_events.joystick_events_used) return;
  for (int32_t j = 0; j < 2; ++j) {
    if (g_joystick_source.attached(j)) {
      g_events.joystick_presence |= 1 << j;
    } else {
      g_events.joystick_presence &= ~(1 << j);
    }
  }
}

void IO_MouseRoomPosition(int32_t* x, int32_t* y) {
  *x = g_events.room_x;
  *y = g_events.room_y;
}

int32_t Joystick_PresenceWord() { return g_events.joystick_presence; }

// The struct is copied, so the caller need not keep it. The presence word is not refreshed until
// the next detection.
void Joystick_SetSource(const JoystickSource* source) {
  g_joystick_source = source != nullptr ? *source : JoystickSource{Joystick_Query, Joystick_IsAttached};
}

void InputEvents_Reset() { g_events = InputEventState{}; }
