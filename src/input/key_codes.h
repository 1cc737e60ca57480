// The window system's keys as the virtual-key codes 0-255 that games
// compare with.
//
// Scancodes are the window system's numbering (the USB keyboard usage ids).
// Both shift, control and alt keys give the generic codes 16, 17 and 18; the
// left and right codes 160-165 come from the key messages: control and alt
// from the message's extended bit (the window procedure's companion keys),
// shift from the scancode byte of the message (KeyCodes_ShiftSideOfMessage)
// through the key state the input poll reads.
#pragma once

#include <cstdint>

// Virtual-key codes the input code names.
constexpr int32_t kVkBack = 0x08;
constexpr int32_t kVkTab = 0x09;
constexpr int32_t kVkReturn = 0x0D;
constexpr int32_t kVkShift = 0x10;
constexpr int32_t kVkControl = 0x11;
constexpr int32_t kVkMenu = 0x12;
constexpr int32_t kVkEscape = 0x1B;
constexpr int32_t kVkSpace = 0x20;
constexpr int32_t kVkLeft = 0x25;
constexpr int32_t kVkUp = 0x26;
constexpr int32_t kVkRight = 0x27;
constexpr int32_t kVkDown = 0x28;
constexpr int32_t kVkLShift = 0xA0;
constexpr int32_t kVkRShift = 0xA1;
constexpr int32_t kVkLControl = 0xA2;
constexpr int32_t kVkRControl = 0xA3;
constexpr int32_t kVkLMenu = 0xA4;
constexpr int32_t kVkRMenu = 0xA5;

// The virtual key of a scancode; 0 for a scancode without one.
uint32_t KeyCodes_VirtualKeyOfScancode(int32_t scancode);

// The side of a shift key message: 161 (right) when the message's scancode
// byte (bits 16-23 of the key message's parameter) names the right shift
// key, else 160.
int32_t KeyCodes_ShiftSideOfMessage(uint64_t lparam);
