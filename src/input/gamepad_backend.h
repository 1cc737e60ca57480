// The controller backend: where the pads' raw states come from.
//
// Two kinds of devices stand behind it: gamepad users 0-3 (read in the
// XInput layout, gamepad.h) and joysticks (read in the DirectInput layout:
// axes -1000..1000, point-of-view hats in hundredths of a degree, button
// bytes; dinput_devices.h). The first two joysticks of the backend's list
// also serve as the legacy joysticks 1 and 2 (joystick.h).
//
// The SDL backend (gamepad_backend_sdl.cpp) maps SDL game controllers to the
// users and every other SDL joystick to the joysticks; the fake backend
// (FakeControllerBackend) is scripted by tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/gamepad.h"

namespace input {

// Result codes of a joystick poll (the DirectInput values).
constexpr uint32_t kJoyOk = 0;
constexpr uint32_t kJoyAccessDenied = 0x80070005u;  // window in the background
constexpr uint32_t kJoyInputLost = 0x8007001Eu;
constexpr uint32_t kJoyNotAttached = 0x80040154u;

// Room in one joystick state.
constexpr int32_t kJoyMaxAxes = 8;  // X, Y, Z, Rx, Ry, Rz, slider 0, slider 1
constexpr int32_t kJoyMaxPovs = 4;
constexpr int32_t kJoyMaxButtons = 128;
constexpr uint32_t kJoyPovCentred = 0xFFFFu;

// One joystick state in the DirectInput layout.
struct JoystickState {
  int32_t axes[kJoyMaxAxes] = {};    // -1000..1000
  uint32_t povs[kJoyMaxPovs] = {kJoyPovCentred, kJoyPovCentred, kJoyPovCentred, kJoyPovCentred};
  uint8_t buttons[kJoyMaxButtons] = {};  // non-zero while pressed
};

// An attached joystick as an enumeration lists it.
struct JoystickInfo {
  uint64_t instance_id = 0;      // stays the same while attached
  uint8_t product_guid[16] = {};  // vendor/product form or the device's own
  std::string sdl_guid;           // the device's own GUID text (32 hex digits)
  std::string instance_name;
  std::string product_name;
  bool gamepad_user = false;      // served as a gamepad user, not a joystick
  int32_t axes = 0;               // objects present (counts of the state)
  int32_t povs = 0;
  int32_t buttons = 0;
};

// A legacy joystick's position: axes 0..65535, a bit per button.
struct LegacyJoystickPos {
  uint32_t x = 32767;
  uint32_t y = 32767;
  uint32_t buttons = 0;
};

class ControllerBackend {
 public:
  virtual ~ControllerBackend() = default;

  // Once a frame before the reads (the SDL backend updates its devices).
  virtual void BeginPoll() {}

  // Gamepad users 0-3. False: the user does not answer.
  virtual bool UserGetState(int32_t user, XInputPadState* state) = 0;
  // The device subtype (1 standard gamepad, 2 wheel, ...); false: unknown.
  virtual bool UserGetSubtype(int32_t user, int32_t* subtype) = 0;
  virtual void UserSetVibration(int32_t user, uint16_t left, uint16_t right) = 0;

  // Every attached joystick, in the backend's order (the first two are the
  // legacy joysticks); false when the enumeration fails.
  virtual bool EnumerateJoysticks(std::vector<JoystickInfo>* out) = 0;
  // Opens / closes a listed joystick for polling.
  virtual bool OpenJoystick(uint64_t instance_id) = 0;
  virtual void CloseJoystick(uint64_t instance_id) = 0;
  // Reads an open joystick; returns a result code above.
  virtual uint32_t PollJoystick(uint64_t instance_id, JoystickState* state) = 0;

  // Legacy joystick 0 or 1 (the first two joysticks, whatever kind).
  virtual bool LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) = 0;

  // Releases every device (shutdown).
  virtual void CloseAll() {}
};

// The scripted backend of the tests: users and joysticks are plain fields.
class FakeControllerBackend : public ControllerBackend {
 public:
  struct User {
    bool answers = false;
    int32_t subtype = 1;
    XInputPadState state;
    uint16_t left_motor = 0;  // the last vibration sent
    uint16_t right_motor = 0;
    int32_t vibration_sends = 0;
  };
  struct Joystick {
    JoystickInfo info;
    JoystickState state;
    uint32_t poll_result = kJoyOk;
    bool open = false;
    bool fail_open = false;
  };

  bool UserGetState(int32_t user, XInputPadState* state) override;
  bool UserGetSubtype(int32_t user, int32_t* subtype) override;
  void UserSetVibration(int32_t user, uint16_t left, uint16_t right) override;
  bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override;
  bool OpenJoystick(uint64_t instance_id) override;
  void CloseJoystick(uint64_t instance_id) override;
  uint32_t PollJoystick(uint64_t instance_id, JoystickState* state) override;
  bool LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) override;
  void CloseAll() override;

  // Adds a joystick of that many objects; vendor/product 0 gives a GUID
  // without the vendor/product form. Returns it (stable until removed).
  Joystick& AddJoystick(uint64_t instance_id, uint16_t vendor, uint16_t product, int32_t buttons,
                        int32_t axes, int32_t povs, const std::string& name = "Fake Joystick");
  void RemoveJoystick(uint64_t instance_id);
  Joystick* FindJoystick(uint64_t instance_id);

  User users[kGamepadUserSlots];
  std::vector<std::unique_ptr<Joystick>> joysticks;
  bool enumeration_fails = false;
  int32_t enumerations = 0;
  int32_t begin_polls = 0;
};

// The SDL2 backend (opens SDL's game-controller subsystem; closes it when
// destroyed). Null when SDL's subsystem does not start.
std::unique_ptr<ControllerBackend> MakeSdlControllerBackend();

// The product GUID of the vendor/product form: 03 00 00 00, vendor (LE),
// 00 00, product (LE), six zero bytes.
void MakeVendorProductGuid(uint16_t vendor, uint16_t product, uint8_t out[16]);

}  // namespace input
