// The message numbers, key codes and word packings of the window procedure.
//
// The engine's window code is written against the message model of the
// desktop it was designed for: a window procedure receives (message, wParam,
// lParam) and the pump delivers thread messages. The window system of this
// layer (window_system.h) translates its own events into these messages, so
// the engine side handles one set of numbers whatever delivers them. The
// values are the numbers the engine's data and forwarding messages use.
#pragma once

#include <cstdint>

namespace pal::win {

using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

// Window messages.
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_NCACTIVATE = 0x0086;
constexpr uint32_t WM_NCLBUTTONUP = 0x00A2;
constexpr uint32_t WM_NCRBUTTONUP = 0x00A5;
constexpr uint32_t WM_NCMBUTTONUP = 0x00A8;
constexpr uint32_t WM_NCXBUTTONUP = 0x00AC;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_POINTERUPDATE = 0x0245;
constexpr uint32_t WM_POINTERDOWN = 0x0246;
constexpr uint32_t WM_POINTERUP = 0x0247;
constexpr uint32_t WM_IME_NOTIFY = 0x0282;
constexpr uint32_t WM_USER = 0x0400;

// Message arguments.
constexpr WParam SC_KEYMENU = 0xF100;
constexpr LParam HTCLIENT = 1;
constexpr WParam WA_INACTIVE = 0;
constexpr WParam IMN_OPENCANDIDATE = 5;
constexpr WParam XBUTTON1 = 1;
constexpr WParam XBUTTON2 = 2;

// Key-message lParam bits: 24 the extended (right-hand) key, 30 the key was
// already down (auto-repeat), 29 Alt held, 31 a release.
constexpr LParam kKeyExtendedBit = LParam{1} << 24;
constexpr LParam kKeyAltBit = LParam{1} << 29;
constexpr LParam kKeyWasDownBit = LParam{1} << 30;
constexpr LParam kKeyReleaseBit = LParam{1} << 31;

// Virtual keys the message handling names.
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_F4 = 0x73;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;

// Word packing of mouse positions and wheel deltas.
constexpr LParam MakePointParam(int32_t x, int32_t y) {
  return static_cast<LParam>((static_cast<uint32_t>(y & 0xFFFF) << 16) |
                             static_cast<uint32_t>(x & 0xFFFF));
}
constexpr int32_t LowWord(uint64_t v) { return static_cast<int32_t>(v & 0xFFFF); }
constexpr int32_t HighWord(uint64_t v) { return static_cast<int32_t>((v >> 16) & 0xFFFF); }
constexpr int32_t SignedLowWord(uint64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int32_t SignedHighWord(uint64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }
constexpr WParam MakeWParam(int32_t low, int32_t high) {
  return (static_cast<WParam>(static_cast<uint32_t>(high) & 0xFFFF) << 16) |
         (static_cast<uint32_t>(low) & 0xFFFF);
}
// WM_GETMINMAXINFO's lParam points at this: the tracking limits of the
// whole window (0: no limit).
struct MinMaxInfo {
  int32_t min_track_x = 0, min_track_y = 0;
  int32_t max_track_x = 0, max_track_y = 0;
};

// One notch of the wheel.
constexpr int32_t kWheelDelta = 120;

}  // namespace pal::win
