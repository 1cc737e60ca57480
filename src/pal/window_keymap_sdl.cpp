// The SDL-scancode-to-virtual-key table.
#include <SDL_scancode.h>

#include <array>
#include <utility>

#include "pal/window_system.h"

namespace pal {

namespace {

// Translates SDL scancodes, which name physical key positions, into Windows virtual-key codes. The
// irregular pairs are listed here; BuildTable adds the runs that are consecutive in both
// numberings and yields an array indexed by scancode. Lookups go to an installed table function if
// there is one, else to that array. Left and right Shift, Control and Alt share one generic code
// each, so the side is lost here.
constexpr std::pair<int32_t, uint32_t> kNamedKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D},       {SDL_SCANCODE_ESCAPE, 0x1B},
    {SDL_SCANCODE_BACKSPACE, 0x08},    {SDL_SCANCODE_TAB, 0x09},
    {SDL_SCANCODE_SPACE, 0x20},        {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_EQUALS, 0xBB},       {SDL_SCANCODE_LEFTBRACKET, 0xDB},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_NONUSHASH, 0xDC},    {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_COMMA, 0xBC},        {SDL_SCANCODE_PERIOD, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C},  {SDL_SCANCODE_SCROLLLOCK, 0x91},
    {SDL_SCANCODE_PAUSE, 0x13},        {SDL_SCANCODE_INSERT, 0x2D},
    {SDL_SCANCODE_HOME, 0x24},         {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_DELETE, 0x2E},       {SDL_SCANCODE_END, 0x23},
    {SDL_SCANCODE_PAGEDOWN, 0x22},     {SDL_SCANCODE_RIGHT, 0x27},
    {SDL_SCANCODE_LEFT, 0x25},         {SDL_SCANCODE_DOWN, 0x28},
    {SDL_SCANCODE_UP, 0x26},           {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F},    {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_PLUS, 0x6B},
    {SDL_SCANCODE_KP_ENTER, 0x0D},     {SDL_SCANCODE_KP_0, 0x60},
    {SDL_SCANCODE_KP_PERIOD, 0x6E},    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_APPLICATION, 0x5D},  {SDL_SCANCODE_LCTRL, 0x11},
    {SDL_SCANCODE_LSHIFT, 0x10},       {SDL_SCANCODE_LALT, 0x12},
    {SDL_SCANCODE_LGUI, 0x5B},         {SDL_SCANCODE_RCTRL, 0x11},
    {SDL_SCANCODE_RSHIFT, 0x10},       {SDL_SCANCODE_RALT, 0x12},
    {SDL_SCANCODE_RGUI, 0x5C},
};

// Starts zeroed, so a scancode nothing fills in reads as 0, no key.
std::array<uint32_t, SDL_NUM_SCANCODES> BuildTable() {
  std::array<uint32_t, SDL_NUM_SCANCODES> t{};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = 'A' + static_cast<uint32_t>(i);
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = '1' + static_cast<uint32_t>(i);
  // SDL puts 0 after 9 while the virtual keys put it before 1, so it can't join the loop.
  t[SDL_SCANCODE_0] = '0';
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = 0x70 + static_cast<uint32_t>(i);
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = 0x7C + static_cast<uint32_t>(i);
  // Keypad 1 to 9 become 0x61 to 0x69; keypad 0 comes from the named pairs.
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = 0x61 + static_cast<uint32_t>(i);
  for (const auto& [scancode, vk] : kNamedKeys) t[static_cast<size_t>(scancode)] = vk;
  return t;
}

ScancodeTable g_installed_table = nullptr;

}  // namespace

void WindowSystem_SetScancodeTable(ScancodeTable table) { g_installed_table = table; }

uint32_t WindowSystem_VirtualKeyOfScancode(int32_t scancode) {
  // An installed table replaces the lookup entirely and gets the scancode before any range check,
  // so it must handle every value itself.
  if (g_installed_table != nullptr) return g_installed_table(scancode);
  // Built on the first lookup that gets here, then reused.
  static const std::array<uint32_t, SDL_NUM_SCANCODES> table = BuildTable();
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return table[static_cast<size_t>(scancode)];
}

}  // namespace pal
