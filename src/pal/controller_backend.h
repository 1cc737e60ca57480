// The controller backend: where the game controllers' raw states come from.
//
// Two kinds of devices stand behind it: gamepad users 0-3, read in the
// XInput layout (16 buttons in the XInput bit order, triggers 0-255, sticks
// signed 16-bit with Y growing upwards), and joysticks, read in the
// DirectInput layout (axes -1000..1000, point-of-view hats in hundredths of
// a degree, button bytes). The first two joysticks of the backend's list
// also serve as the legacy joysticks 1 and 2.
//
// The SDL backend (controller_backend_sdl.cpp) maps SDL game controllers to
// the users and lists every SDL joystick for the joystick side (the game
// controllers among them marked as gamepad users); tests script a fake
// (input/gamepad_backend.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pal {

constexpr int32_t kControllerUsers = 4;

// One state of a gamepad user (XInput layout).
struct XInputPadState {
  uint16_t buttons = 0;  // the bits below
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx = 0;
  int16_t thumb_ly = 0;  // up positive
  int16_t thumb_rx = 0;
  int16_t thumb_ry = 0;  // up positive
};

// XInput button bits.
enum : uint16_t {
  kXInputDpadUp = 0x0001,
  kXInputDpadDown = 0x0002,
  kXInputDpadLeft = 0x0004,
  kXInputDpadRight = 0x0008,
  kXInputStart = 0x0010,
  kXInputBack = 0x0020,
  kXInputLeftThumb = 0x0040,
  kXInputRightThumb = 0x0080,
  kXInputLeftShoulder = 0x0100,
  kXInputRightShoulder = 0x0200,
  kXInputA = 0x1000,
  kXInputB = 0x2000,
  kXInputX = 0x4000,
  kXInputY = 0x8000,
};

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

// One gamepad user's vibration levels (0..65535 per motor).
struct VibrationLevels {
  uint16_t left = 0;
  uint16_t right = 0;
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
  // The vibration of every user whose bit is set in `users` (bit n: user
  // n), levels[n] each, in user order: the poll's one call for all users.
  // The default sends each through UserSetVibration.
  virtual void UsersSetVibration(uint32_t users, const VibrationLevels levels[kControllerUsers]);

  // Every attached joystick, in the backend's order (the first two are the
  // legacy joysticks); false when the enumeration fails.
  virtual bool EnumerateJoysticks(std::vector<JoystickInfo>* out) = 0;
  // Opens / closes a listed joystick for polling.
  virtual bool OpenJoystick(uint64_t instance_id) = 0;
  virtual void CloseJoystick(uint64_t instance_id) = 0;
  // Reads an open joystick; returns a result code above.
  virtual uint32_t PollJoystick(uint64_t instance_id, JoystickState* state) = 0;

  // Change counts: a number that moves whenever the device's state may have
  // changed since the count was last taken (the SDL backend counts SDL's
  // events of the device). A poll that finds the count it stored with the
  // state it last read may leave the device unread. 0: not counted, the
  // device is read every poll (the default).
  virtual uint32_t UserChanges(int32_t /*user*/) { return 0; }
  virtual uint32_t JoystickChanges(uint64_t /*instance_id*/) { return 0; }
  // The whole backend's change count: it moves whenever any device's count
  // above moves or a device comes or goes, so while it stands every count
  // taken since it was last read stands too. 0: not counted (the default).
  virtual uint32_t AllChanges() { return 0; }

  // Legacy joystick 0 or 1 (the first two joysticks, whatever kind).
  virtual bool LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) = 0;

  // Releases every device (shutdown).
  virtual void CloseAll() {}
};

// The SDL2 backend (opens SDL's game-controller subsystem; closes it when
// destroyed). Null when SDL's subsystem does not start.
std::unique_ptr<ControllerBackend> MakeSdlControllerBackend();

// The product GUID a device with vendor and product ids reports: vendor
// (LE), product (LE), six zero bytes, then "PIDVID" in bytes 10-15.
void MakePidVidGuid(uint16_t vendor, uint16_t product, uint8_t out[16]);

// True when SDL's video runs (an SDL window system was made).
bool SdlVideoRunning();
// The rows of SDL's own controller database (its game-controller subsystem
// must be running) as one mapping text, a row per line, each row marked
// "platform:Linux" when it names no platform.
std::string SdlControllerDatabaseText();

}  // namespace pal
