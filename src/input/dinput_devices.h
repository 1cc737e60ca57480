// Joysticks that are not gamepad users, read in the DirectInput layout.
//
// Each attached joystick of the controller backend gets a DInputDevice
// record; while it has one it borrows a pool pad (slots 4-11). The record's
// object table lists the joystick's axes (state offsets 0-28: X, Y, Z, Rx,
// Ry, Rz, slider 0, slider 1), point-of-view hats (32 + 4n) and buttons
// (48 + n), sorted by offset and numbered per kind. Once a frame the poll
// converts the state into the pad: axes -1000..1000 become -1..1, a hat's
// point of view becomes direction bits, buttons 0 or 1; a pad whose mapping
// the database knows gets the standard layout (17 buttons, 4 axes, then the
// raw objects no mapping entry names).
//
// The product GUID is the vendor/product form
// "03000000vvvv0000pppp000000000000" when the device reports ids, else the
// device's own GUID. Controllers with the three excluded product GUIDs (the
// wired and wireless XInput controllers and the game platform's virtual
// gamepad) and those the backend serves as gamepad users are never opened.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/gamepad.h"
#include "input/gamepad_backend.h"

enum : uint32_t { kDInputObjectButton = 0, kDInputObjectAxis = 1, kDInputObjectHat = 2 };

struct DInputObject {
  uint32_t offset = 0;  // byte offset in the joystick state
  uint32_t kind = kDInputObjectButton;
  uint8_t index = 0;
};

constexpr int32_t kDInputMaxObjects = 256;

struct DInputDevice {
  DInputDevice* next = nullptr;  // device list link, newest first
  uint64_t instance_id = 0;
  uint8_t product_guid[16] = {};
  std::string sdl_guid;  // the device's own GUID text (Linux mapping rows)
  input::JoystickState state;
  std::string instance_name;
  std::string product_name;
  GamepadDevice* pad = nullptr;
  int32_t button_count = 0;
  int32_t pov_count = 0;
  int32_t axis_count = 0;
  int32_t axes_present = 0;  // axes the backend lists (before the object enumeration)
  int32_t povs_present = 0;
  int32_t buttons_present = 0;
  DInputObject objects[kDInputMaxObjects];
  int32_t object_count = 0;
  int32_t slider_count = 0;
  bool opened = false;
  // The backend's change count when `state` was last read (0: none, see
  // ControllerBackend::JoystickChanges).
  uint32_t polled_changes = 0;
  // Its count as the last poll took it (0: ask the backend).
  uint32_t asked_changes = 0;
};

// The three product GUIDs that are never opened here (vendor, product).
bool DInput_IsExcludedProduct(const uint8_t product_guid[16]);
// The stored form of a product GUID: bytes 10-15 "PIDVID" (vendor and
// product in the first four bytes) give the vendor/product form; any other
// GUID is kept as it is.
void DInput_StoredProductGuid(const uint8_t product_guid[16], uint8_t out[16]);
// The direction bits of a point-of-view value (0 when centred).
int32_t DInput_PovToHat(uint32_t pov);

// The eight pool pads, made at window creation before anything else.
void DInput_CreatePoolPads();
GamepadDevice* DInput_PoolPad(int32_t index);  // creation order, null when absent

// Enumerates the backend's joysticks into the device list and sets them up.
void DInput_Initialize();
// Sets a device up (object table); false when it cannot be opened.
bool DInputDevice_Init(DInputDevice* device);
// Lends the next free pool pad to the device and binds its mapping; false
// when no pad is free.
bool DInput_LendPad(DInputDevice* device);
// Lends pads to the first n devices of the list, in list order.
void DInput_LendFirst(int32_t n);
// Once a frame: every device's state into its pad. `counts_stand`: the
// backend's whole change count has not moved since the last poll that took
// every count, so each device's count is the one that poll took. False when
// the devices were not polled (no backend, window in the background).
bool DInput_PollDevices(bool counts_stand = false);
// As above; *changed_nothing says whether the poll left every device and
// pad as it was (each count stood, each raw state repeated, each pad was
// connected already and took nothing).
bool DInput_PollDevices(bool counts_stand, bool* changed_nothing);
void DInput_UpdateMappedPad(DInputDevice* device, const float* axes, const float* buttons,
                            const int32_t* hats);
// The device-change hook: devices that came are set up and lent a pad,
// devices that went give theirs back.
void DInput_RefreshDevices();
// Closes every device and frees the records and the pool pads.
void DInput_Release();

// The device list (newest first) and its length.
DInputDevice* DInput_DeviceList();
int32_t DInput_DeviceCount();
// The free pool pads (top of the stack last).
int32_t DInput_FreePadCount();
