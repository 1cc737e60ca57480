// The game window's message handling: the window procedure and its
// main-thread half turn window messages into changes of the live input
// state (input/input_state.h) and the display state (game_window.h).
//
// Messages arrive from the window system's pump (pal/window_system.h): the
// window's own messages through Window_WndProc, thread messages (WM_QUIT and
// the engine's own) through Window_ThreadMessage.
//
// After a game change the relaunched engine opens a window of its own and
// reads its own input, so the window of the engine that relaunched it keeps
// no input and asks nothing of the game (the shared block's forward_input
// is clear): its key, mouse, character, activation and close messages are
// dropped. That engine closes its window once the new one is under way.
#pragma once

#include <cstdint>

#include "pal/window_messages.h"

// The engine's own thread messages.
constexpr uint32_t kMsgKeyDown = pal::win::WM_USER;          // wParam key, lParam repeat
constexpr uint32_t kMsgKeyUp = pal::win::WM_USER + 1;        // wParam key, lParam modifiers
constexpr uint32_t kMsgMouseDown = pal::win::WM_USER + 2;    // wParam button, lParam point
constexpr uint32_t kMsgMouseUp = pal::win::WM_USER + 3;
constexpr uint32_t kMsgClientResized = pal::win::WM_USER + 4;
constexpr uint32_t kMsgSizeMoveEnded = pal::win::WM_USER + 5;

pal::win::LResult Window_WndProc(uint32_t message, pal::win::WParam wparam, pal::win::LParam lparam);
void Window_HandleMessage(uint32_t id, pal::win::WParam wparam, pal::win::LParam lparam);
// The pump's procedure for thread messages: WM_QUIT ends the game's run,
// everything else goes to Window_HandleMessage.
void Window_ThreadMessage(uint32_t message, pal::win::WParam wparam, pal::win::LParam lparam);
// Installs the window's services of the input state (the side shift keys'
// state, the cursor position, the client size, pointer moves); run by
// Window_Create.
void Window_InstallInput();

// Called on every device-change message, after the joystick presence is
// brought up to date (the joystick events' detection; null: none). Filled at
// start-up.
using WindowDeviceChangeHook = void (*)();
void Window_SetDeviceChangeHook(WindowDeviceChangeHook hook);
void Window_KeyDown(uint32_t key, bool repeat);
void Window_KeyUp(uint32_t key);
