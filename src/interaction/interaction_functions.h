// The interaction family's rules and hooks, beside its registrar
// (Interaction_InitFunctions, value/builtin_registrars.h), and the
// per-device mouse handlers the platform family registers.
#pragma once

#include <cstdint>
#include <string>

#include "input/input_state.h"
#include "value/builtin_table.h"

// Whether a virtual key is held on the keyboard now.
using KeyHeldSource = bool (*)(int32_t vk);

// The keyboard checks over one flag array (down, pressed or released): key 0
// is 1 when no entry is 1, key 1 when some entry is; keys 2-255 give 1 for a
// stored byte that is not 0 (as_flag: keyboard_check) or the stored byte
// itself (the pressed and released checks); every other key 0.
int32_t Keyboard_Check(const uint8_t* flags, int32_t key, bool as_flag);
// keyboard_check_direct: key 1 is 1 when any key from 8 to 254 is held; keys
// 0-255 whether that key is held; other keys 0.
int32_t Keyboard_CheckDirect(int32_t key, KeyHeldSource held);
// The mouse checks over one device table: button 0 is 1 when none of the
// device's five flags is 1 (and for a device outside 0-9), button -1 when
// some is (0 outside 0-9); buttons 1-5 the stored flag (0 outside 0-9);
// other codes 0.
int32_t Mouse_CheckFlags(const uint8_t (*flags)[kMouseButtonCount], int32_t button, int32_t device);
// Num Lock as the game sees it: SDL's modifier state, flipped by every
// keyboard_set_numlock that changed it.
bool Keyboard_NumLockOn();

// Tests: keyboard_check_direct asks this in place of SDL's keyboard state
// (null: SDL's).
void Interaction_SetDirectKeySource(KeyHeldSource source);
// Num Lock back to SDL's state, SDL's keyboard state for the direct check.
void Interaction_ResetForTests();
// The title of the family's dialogs (copied at registration).
const std::string& Interaction_DialogCaption();

void F_DeviceMouseCheckButton(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DeviceMouseCheckButtonPressed(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                     RValue* args);
void F_DeviceMouseCheckButtonReleased(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                      RValue* args);
void F_DeviceMouseX(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DeviceMouseY(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// device_mouse_x_to_gui / device_mouse_y_to_gui: the pointer of device 0..9
// (its window position) in GUI pixels, through the display's window-to-GUI
// inverse, floored; another device leaves the result.
void F_DeviceMouseXToGui(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DeviceMouseYToGui(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
