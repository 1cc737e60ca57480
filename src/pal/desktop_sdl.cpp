// The SDL parts of the desktop services: message boxes, the clipboard, the
// display's DPI and SDL's keyboard state.

#include "pal/desktop.h"
#include "pal/sdl_library.h"
#include "pal/window_system.h"

namespace pal {

// The SDL button records borrow each label's characters instead of copying them. This holds
// because SDL_ShowMessageBox blocks until the box is closed, and caption, text and buttons outlive
// the call.
bool Desktop_ShowMessageBox(const std::string& caption, const std::string& text,
                            const std::vector<DesktopButton>& buttons, bool left_to_right, int32_t* pressed) {
  std::vector<SDL_MessageBoxButtonData> data_buttons;
  data_buttons.reserve(buttons.size());
  for (const DesktopButton& b : buttons) {
    Uint32 flags = 0;
    if (b.return_default) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (b.escape_default) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    // A button carrying both defaults answers Return as well as Escape, since the flags are or-ed
    // together.
    data_buttons.push_back({flags, b.id, b.label.c_str()});
  }
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (left_to_right) flags |= SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  const SDL_MessageBoxData data = {flags,
                                   nullptr,
                                   caption.c_str(),
                                   text.c_str(),
                                   static_cast<int>(data_buttons.size()),
                                   data_buttons.data(),
                                   nullptr};
  int id = 0;
  if (Sdl().SDL_ShowMessageBox(&data, &id) != 0) return false;
  if (pressed != nullptr) *pressed = id;
  return true;
}

// The order matters: Sdl() is reached only once Sdl_InProcess() holds.
bool Desktop_VideoRunning() { return Sdl_InProcess() && Sdl().SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool Desktop_ClipboardHasText() { return Sdl().SDL_HasClipboardText() == SDL_TRUE; }

std::string Desktop_ClipboardText() {
  if (Sdl().SDL_HasClipboardText() != SDL_TRUE) return std::string();
  char* text = Sdl().SDL_GetClipboardText();
  std::string result = text != nullptr ? text : "";
  // SDL allocated the text and the caller owns it, so it goes back through SDL_free, after the
  // copy into result.
  Sdl().SDL_free(text);
  return result;
}

void Desktop_SetClipboardText(const char* text) { Sdl().SDL_SetClipboardText(text != nullptr ? text : ""); }

// SDL also reports a diagonal figure, which is dropped here; its zero return means success.
bool Desktop_DisplayDpi(int32_t display, float* horizontal, float* vertical) {
  float diagonal = 0.0f;
  return Sdl().SDL_GetDisplayDPI(display, &diagonal, horizontal, vertical) == 0;
}

// The state array belongs to SDL and is not freed. Its index is the scancode: with only the A key
// down, state[4] is nonzero and the result is the one virtual key of scancode 4.
std::vector<int32_t> Desktop_HeldVirtualKeys() {
  std::vector<int32_t> keys;
  int count = 0;
  const Uint8* state = Sdl().SDL_GetKeyboardState(&count);
  if (state == nullptr) return keys;
  for (int scancode = 0; scancode < count; ++scancode) {
    if (state[scancode] == 0) continue;
    keys.push_back(static_cast<int32_t>(WindowSystem_VirtualKeyOfScancode(scancode)));
  }
  return keys;
}

// KMOD_NUM is one bit of a mask, so Num Lock is found whatever other modifiers are set.
bool Desktop_NumLockOn() { return (Sdl().SDL_GetModState() & KMOD_NUM) != 0; }

}  // namespace pal
