/*
 * Translates window-system scancodes into Windows virtual-key codes and tells the two shift keys
 * apart from a key message. A 512-entry table is filled once, from runs of consecutive keys plus a
 * list of single pairs, and each lookup is then one range check and one array read. Both shift
 * scancodes translate to the same code 0x10, so the side comes from a separate function that reads
 * the message's own scancode byte and does not use the table.
 */
#include "input/key_codes.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

// Scancodes: the USB keyboard usage ids (page 7) and the consumer keys
// numbered after them, as the window system numbers them.
enum Scancode : int32_t {
  // Where keys are numbered consecutively only the first is named: kScA stands for 4 to 29, kSc1
  // for 30 to 38. BuildTable relies on these runs having no gaps.
  kScA = 4, kSc1 = 30, kSc0 = 39, kScReturn = 40, kScEscape = 41, kScBackspace = 42, kScTab = 43,
  kScSpace = 44, kScMinus = 45, kScEquals = 46, kScLeftBracket = 47, kScRightBracket = 48,
  kScBackslash = 49, kScNonUsHash = 50, kScSemicolon = 51, kScApostrophe = 52, kScGrave = 53,
  kScComma = 54, kScPeriod = 55, kScSlash = 56, kScCapsLock = 57, kScF1 = 58, kScPrintScreen = 70,
  kScScrollLock = 71, kScPause = 72, kScInsert = 73, kScHome = 74, kScPageUp = 75, kScDelete = 76,
  kScEnd = 77, kScPageDown = 78, kScRight = 79, kScLeft = 80, kScDown = 81, kScUp = 82,
  kScNumLock = 83, kScKpDivide = 84, kScKpMultiply = 85, kScKpMinus = 86, kScKpPlus = 87,
  kScKpEnter = 88, kScKp1 = 89, kScKp0 = 98, kScKpPeriod = 99, kScNonUsBackslash = 100,
  kScApplication = 101, kScF13 = 104, kScExecute = 116, kScHelp = 117, kScMenu = 118,
  kScSelect = 119, kScMute = 127, kScVolumeUp = 128, kScVolumeDown = 129, kScKpComma = 133,
  kScLang1 = 144, kScLang2 = 145, kScSysReq = 154, kScCancel = 155, kScClear = 156,
  kScPrior = 157, kScReturn2 = 158, kScSeparator = 159, kScCrSel = 163, kScExSel = 164,
  kScLCtrl = 224, kScLShift = 225, kScLAlt = 226, kScLGui = 227, kScRCtrl = 228, kScRShift = 229,
  kScRAlt = 230, kScRGui = 231, kScAudioNext = 258, kScAudioPrev = 259, kScAudioStop = 260,
  kScAudioPlay = 261, kScAudioMute = 262, kScMediaSelect = 263, kScWww = 264, kScMail = 265,
  kScAcSearch = 268, kScAcHome = 269, kScAcBack = 270, kScAcForward = 271, kScAcStop = 272,
  kScAcRefresh = 273, kScAcBookmarks = 274, kScSleep = 282, kScApp1 = 283, kScApp2 = 284,
  // Table size, one past the highest valid index; a scancode added above must stay below it.
  kScCount = 512,
};

// Keys outside the consecutive runs. Several scancodes may share one code (Return, keypad Enter
// and Return2 all give 0x0D), so the table cannot be inverted. Codes must fit in a byte, because
// BuildTable narrows them.
constexpr std::pair<int32_t, uint32_t> kNamedKeys[] = {
    {kScReturn, 0x0D},        {kScEscape, 0x1B},       {kScBackspace, 0x08},
    {kScTab, 0x09},           {kScSpace, 0x20},        {kScMinus, 0xBD},
    {kScEquals, 0xBB},        {kScLeftBracket, 0xDB},  {kScRightBracket, 0xDD},
    {kScBackslash, 0xDC},     {kScNonUsHash, 0xDC},    {kScSemicolon, 0xBA},
    {kScApostrophe, 0xDE},    {kScGrave, 0xC0},        {kScComma, 0xBC},
    {kScPeriod, 0xBE},        {kScSlash, 0xBF},        {kScCapsLock, 0x14},
    {kScPrintScreen, 0x2C},   {kScScrollLock, 0x91},   {kScPause, 0x13},
    {kScInsert, 0x2D},        {kScHome, 0x24},         {kScPageUp, 0x21},
    {kScDelete, 0x2E},        {kScEnd, 0x23},          {kScPageDown, 0x22},
    {kScRight, 0x27},         {kScLeft, 0x25},         {kScDown, 0x28},
    {kScUp, 0x26},            {kScNumLock, 0x90},      {kScKpDivide, 0x6F},
    {kScKpMultiply, 0x6A},    {kScKpMinus, 0x6D},      {kScKpPlus, 0x6B},
    {kScKpEnter, 0x0D},       {kScKp0, 0x60},          {kScKpPeriod, 0x6E},
    {kScNonUsBackslash, 0xE2}, {kScApplication, 0x5D}, {kScExecute, 0x2B},
    {kScHelp, 0x2F},          {kScMenu, 0x5D},         {kScSelect, 0x29},
    {kScMute, 0xAD},          {kScVolumeUp, 0xAF},     {kScVolumeDown, 0xAE},
    {kScKpComma, 0x6C},       {kScLang1, 0x15},        {kScLang2, 0x19},
    {kScSysReq, 0x2C},        {kScCancel, 0x03},       {kScClear, 0x0C},
    {kScPrior, 0x21},         {kScReturn2, 0x0D},      {kScSeparator, 0x6C},
    {kScCrSel, 0xF7},         {kScExSel, 0xF8},        {kScLCtrl, 0x11},
    {kScLShift, 0x10},        {kScLAlt, 0x12},         {kScLGui, 0x5B},
    {kScRCtrl, 0x11},         {kScRShift, 0x10},       {kScRAlt, 0x12},
    {kScRGui, 0x5C},          {kScAudioNext, 0xB0},    {kScAudioPrev, 0xB1},
    {kScAudioStop, 0xB2},     {kScAudioPlay, 0xB3},    {kScAudioMute, 0xAD},
    {kScMediaSelect, 0xB5},   {kScWww, 0xAC},          {kScMail, 0xB4},
    {kScAcSearch, 0xAA},      {kScAcHome, 0xAC},       {kScAcBack, 0xA6},
    {kScAcForward, 0xA7},     {kScAcStop, 0xA9},       {kScAcRefresh, 0xA8},
    {kScAcBookmarks, 0xAB},   {kScSleep, 0x5F},        {kScApp1, 0xB6},
    {kScApp2, 0xB7},
};

// Value-initialised, so a scancode that nothing below fills stays 0, which lookups report as no
// key.
std::array<uint8_t, kScCount> BuildTable() {
  std::array<uint8_t, kScCount> t{};
  for (int32_t i = 0; i < 26; ++i) t[kScA + i] = static_cast<uint8_t>('A' + i);
  for (int32_t i = 0; i < 9; ++i) t[kSc1 + i] = static_cast<uint8_t>('1' + i);
  // Scancode 39 follows the 9 key's 38, but the character '0' precedes '1', so the loop above
  // cannot include it.
  t[kSc0] = '0';
  for (int32_t i = 0; i < 12; ++i) t[kScF1 + i] = static_cast<uint8_t>(0x70 + i);
  // Continues the codes of F1 to F12: scancode 69 gets 0x7B, 104 gets 0x7C and 115 gets 0x87.
  for (int32_t i = 0; i < 12; ++i) t[kScF13 + i] = static_cast<uint8_t>(0x7C + i);
  for (int32_t i = 0; i < 9; ++i) t[kScKp1 + i] = static_cast<uint8_t>(0x61 + i);
  for (const auto& [scancode, vk] : kNamedKeys) t[static_cast<size_t>(scancode)] = static_cast<uint8_t>(vk);
  return t;
}

// The scancode byte of a key message for the right shift key: the window
// system's own (229's low byte) or the PC keyboard's (0x36).
constexpr uint32_t kRightShiftByte = kScRShift & 0xFF;
// 0x36 is 54, also kScComma's number, so the byte identifies a shift key only when the message is
// already known to be for shift.
constexpr uint32_t kRightShiftPcScan = 0x36;

}  // namespace

// The table is built on the first call and kept. Scancode 4 gives 0x41; negative values, 512 and
// above, and unfilled entries all give 0.
uint32_t KeyCodes_VirtualKeyOfScancode(int32_t scancode) {
  static const std::array<uint8_t, kScCount> table = BuildTable();
  if (scancode < 0 || scancode >= kScCount) return 0;
  return table[static_cast<size_t>(scancode)];
}

// The scancode byte sits in bits 16 to 23: an lparam of 0x00360001 yields 0x36, so the right
// shift. Every other byte, 0 included, falls back to the left one.
int32_t KeyCodes_ShiftSideOfMessage(uint64_t lparam) {
  const uint32_t scan = static_cast<uint32_t>((lparam >> 16) & 0xFF);
  return scan == kRightShiftByte || scan == kRightShiftPcScan ? kVkRShift : kVkLShift;
}
