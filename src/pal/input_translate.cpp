/*
 * Turns one neutral input event into zero or more window messages, handed to the caller's sink in
 * order before the call returns. Nothing is kept between events, so held Alt and key repeat must
 * arrive in the event itself. TranslateInputEvent picks the path by kind: keys go through
 * TranslateKey, text is decoded one code point at a time, and buttons and fingers are mapped to a
 * message plus a packed position.
 */
#include "pal/input_translate.h"

#include <SDL_scancode.h>

#include "pal/window_system.h"

namespace pal {

namespace {

using namespace win;

// Right-hand and navigation keys carry the extended bit.
bool IsExtendedKey(int32_t sc) {
  switch (sc) {
    case SDL_SCANCODE_RALT: case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE: case SDL_SCANCODE_HOME: case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE: case SDL_SCANCODE_RGUI:
      return true;
    default:
      return false;
  }
}

// A scancode without a virtual key emits nothing. The Alt key counts as its own modifier, so its
// press and release go out as system key messages even when the event's alt flag is clear.
void TranslateKey(const InputEvent& k, bool down, const MessageSink& emit) {
  const uint32_t vk = WindowSystem_VirtualKeyOfScancode(k.scancode);
  if (vk == 0) return;
  const bool alt = k.alt || vk == VK_MENU;
  // The low bits hold a repeat count of 1. Scancode 40 gives 40 << 16 | 1 = 0x280001.
  LParam lparam = (static_cast<LParam>(k.scancode & 0xFF) << 16) | 1;
  if (IsExtendedKey(k.scancode)) lparam |= kKeyExtendedBit;
  if (alt) lparam |= kKeyAltBit;
  if (down) {
    if (k.repeat) lparam |= kKeyWasDownBit;
    emit(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lparam);
    // The characters text input does not give.
    if (!alt && (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE)) {
      emit(WM_CHAR, vk, lparam);
    }
    // Alt+Return also sends a system command, after its key message. Auto-repeat is excluded so
    // that holding the keys sends it once.
    if (alt && vk == VK_RETURN && !k.repeat) emit(WM_SYSCOMMAND, SC_KEYMENU, 13);
  } else {
    lparam |= kKeyWasDownBit | kKeyReleaseBit;
    emit(alt ? WM_SYSKEYUP : WM_KEYUP, vk, lparam);
  }
}

// Returns 0 for a button it does not know. The two extra buttons share one message, so wparam
// tells them apart; it is zeroed for the others.
uint32_t ButtonDownMessage(int32_t button, WParam* wparam) {
  *wparam = 0;
  switch (button) {
    case 1: return WM_LBUTTONDOWN;
    case 2: return WM_MBUTTONDOWN;
    case 3: return WM_RBUTTONDOWN;
    case 4: *wparam = MakeWParam(0, XBUTTON1); return WM_XBUTTONDOWN;
    case 5: *wparam = MakeWParam(0, XBUTTON2); return WM_XBUTTONDOWN;
    default: return 0;
  }
}

}  // namespace

// The unsigned cast keeps the remainder from going negative. Ids 0 and 65535 both give 1, so ids
// that far apart share a pointer id.
int32_t InputEvent_PointerId(int64_t finger) {
  const uint64_t f = static_cast<uint64_t>(finger);
  return static_cast<int32_t>(f % 0xFFFFu) + 1;
}

// The lead byte gives the count of continuation bytes, each adding six bits: E2 82 AC goes 0x02,
// 0x82, 0x20AC.
uint32_t InputEvent_NextCodePoint(const unsigned char** p) {
  const unsigned char* s = *p;
  uint32_t c = s[0];
  int extra = 0;
  if (c < 0x80) {
    extra = 0;
  } else if ((c & 0xE0) == 0xC0) {
    c &= 0x1F, extra = 1;
  } else if ((c & 0xF0) == 0xE0) {
    c &= 0x0F, extra = 2;
  } else if ((c & 0xF8) == 0xF0) {
    c &= 0x07, extra = 3;
  } else {
    *p = s + 1;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    // A terminating zero fails this test too, so a sequence cut short never reads past the end of
    // the string.
    if ((s[i] & 0xC0) != 0x80) {
      *p = s + i;
      return 0xFFFD;
    }
    c = (c << 6) | (s[i] & 0x3F);
  }
  *p = s + 1 + extra;
  return c;
}

void TranslateInputEvent(const InputEvent& e, const WindowRect& client, const MessageSink& emit) {
  switch (e.kind) {
    case InputEvent::kKeyDown: TranslateKey(e, true, emit); break;
    case InputEvent::kKeyUp: TranslateKey(e, false, emit); break;
    case InputEvent::kText: {
      const auto* p = reinterpret_cast<const unsigned char*>(e.text.c_str());
      while (*p != 0) emit(WM_CHAR, InputEvent_NextCodePoint(&p), 1);
      break;
    }
    case InputEvent::kMouseMove: emit(WM_MOUSEMOVE, 0, MakePointParam(e.x, e.y)); break;
    case InputEvent::kButtonDown:
    case InputEvent::kButtonUp: {
      WParam wparam = 0;
      uint32_t message = ButtonDownMessage(e.button, &wparam);
      if (message == 0) break;
      // Each button's up message follows its down message.
      if (e.kind == InputEvent::kButtonUp) message += 1;
      emit(message, wparam, MakePointParam(e.x, e.y));
      break;
    }
    case InputEvent::kWheel:
      if (e.wheel != 0) emit(WM_MOUSEWHEEL, MakeWParam(0, e.wheel * kWheelDelta), 0);
      break;
    case InputEvent::kFingerDown:
    case InputEvent::kFingerMove:
    case InputEvent::kFingerUp: {
      // Fractions scale to the client size, truncate, then shift by the client origin: left 100,
      // width 800 and fx 0.25 give 300.
      const int32_t x = client.left + static_cast<int32_t>(e.fx * static_cast<float>(client.Width()));
      const int32_t y = client.top + static_cast<int32_t>(e.fy * static_cast<float>(client.Height()));
      const uint32_t message = e.kind == InputEvent::kFingerDown   ? WM_POINTERDOWN
                               : e.kind == InputEvent::kFingerMove ? WM_POINTERUPDATE
                                                                   : WM_POINTERUP;
      emit(message, static_cast<WParam>(InputEvent_PointerId(e.finger)), MakePointParam(x, y));
      break;
    }
    case InputEvent::kDeviceChange: emit(WM_DEVICECHANGE, 7, 0); break;
  }
}

}  // namespace pal
