// The input events of the window system, in a neutral form, and their
// translation into the window messages the engine's window procedure takes.
//
// The SDL window system turns each SDL input event into an InputEvent and
// hands it to TranslateInputEvent; tests drive the same translation from a
// scripted list of events (a fake event source), without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pal/window_messages.h"

namespace pal {

struct WindowRect;

struct InputEvent {
  enum Kind {
    kKeyDown,
    kKeyUp,
    kText,        // text: UTF-8
    kMouseMove,   // x, y: client coordinates
    kButtonDown,  // button 1 left, 2 middle, 3 right, 4 and 5 extra (SDL's order)
    kButtonUp,
    kWheel,       // wheel: notches, positive away from the user
    kFingerDown,  // finger: the device's finger id; fx, fy: 0..1 over the client area
    kFingerMove,
    kFingerUp,
    kDeviceChange,
  };
  Kind kind = kKeyDown;
  int32_t scancode = 0;  // SDL's scancode numbering (USB usage ids)
  bool repeat = false;
  bool alt = false;  // an Alt key is held
  std::string text;
  int32_t x = 0, y = 0;
  int32_t button = 0;
  int32_t wheel = 0;
  int64_t finger = 0;
  float fx = 0.0f, fy = 0.0f;
};

using MessageSink = std::function<void(uint32_t message, win::WParam wparam, win::LParam lparam)>;

// The messages of one event, in order: key downs and ups as WM_KEYDOWN /
// WM_SYSKEYDOWN with the virtual key of the scancode table, the scancode's
// low byte in bits 16-23, the extended bit for right-hand and navigation
// keys and bit 30 for a repeat; WM_CHAR for backspace, tab, return and
// escape key downs (text input does not give them) and for each code point
// of a text event; mouse buttons as their button messages; the wheel as
// WM_MOUSEWHEEL; fingers as pointer messages at screen positions with
// pointer ids that are never 0 (0 is the mouse's).
void TranslateInputEvent(const InputEvent& event, const WindowRect& client, const MessageSink& emit);

// The pointer id of a finger: 1..65535.
int32_t InputEvent_PointerId(int64_t finger);

// Decodes one UTF-8 code point and advances *p past it; a malformed
// sequence gives U+FFFD and *p stops at the byte that broke it.
uint32_t InputEvent_NextCodePoint(const unsigned char** p);

}  // namespace pal
