// Game controllers: the gamepad slot table, the pad record and the XInput-
// style side of the controllers.
//
// Slots 0-3 hold the pads of the controller backend's four gamepad users
// (SDL game controllers in the real backend): 16 buttons in the XInput bit
// order, triggers 0-255 as buttons 10 and 11, sticks as signed 16-bit values
// with Y growing upwards. Slots 4-11 hold the eight pool pads that the other
// joysticks borrow while attached (dinput_devices.h); with "-nodirectinput"
// there are only the four gamepad slots.
//
// Once a frame the input update calls Gamepad_PollAll; connection changes
// post a system async event (subtype 75) whose map holds "event_type"
// ("gamepad discovered" / "gamepad lost") and "pad_index".
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pal/controller_backend.h"
#include "value/rvalue.h"

struct GamepadMapping;

// Slot layout.
constexpr int32_t kGamepadUserSlots = pal::kControllerUsers;  // slots 0-3
constexpr int32_t kGamepadPoolPads = 8;    // slots 4-11
constexpr int32_t kGamepadUserButtons = 16;
constexpr int32_t kGamepadUserAxes = 4;
constexpr int32_t kGamepadPoolButtons = 128;
constexpr int32_t kGamepadPoolAxes = 40;

// Input codes of the value reads. A button code with kGamepadCodeAxis reads
// an axis as a button (kGamepadCodeNegative: its negative direction); an axis
// code with kGamepadCodeAxis reads a button, kGamepadCodeInverted inverts.
constexpr int32_t kGamepadCodeAxis = 0x1000;
constexpr int32_t kGamepadCodeNegative = 0x2000;
constexpr int32_t kGamepadCodeSpare = 0x4000;
constexpr int32_t kGamepadCodeInverted = 0x8000;

// Script constants: buttons 32769-32784, axes 32785-32788.
constexpr int32_t kGamepadConstantBase = 32768;
constexpr int32_t kGamepadAxisConstantFirst = 32785;

// The connection event's subtype (the system event).
constexpr int32_t kGamepadEventSubtype = 75;

// One state of a gamepad user, as the backend reports it, and its button
// bits (pal/controller_backend.h).
using XInputPadState = pal::XInputPadState;
using pal::kXInputA;
using pal::kXInputB;
using pal::kXInputBack;
using pal::kXInputDpadDown;
using pal::kXInputDpadLeft;
using pal::kXInputDpadRight;
using pal::kXInputDpadUp;
using pal::kXInputLeftShoulder;
using pal::kXInputLeftThumb;
using pal::kXInputRightShoulder;
using pal::kXInputRightThumb;
using pal::kXInputStart;
using pal::kXInputX;
using pal::kXInputY;

// One entry of a pad's option table (a null name marks a free entry). No
// operation adds options on this platform.
struct GamepadOption {
  std::unique_ptr<char[]> name;
  RValue value;
  uint8_t set = 0;
};

namespace input {
// Moves with every change of what the per-frame poll reads besides the
// backend's raw states and change counts: a pad's values, counts, mapping,
// connection and vibration levels (through GamepadDevice's member
// functions), the slot table, the backend and the joystick side's devices.
// A poll that finds it, and the backend's whole change count, where a poll
// that changed nothing left them would change nothing either.
extern constinit uint32_t g_pad_changes;
inline void NotePadChange() { ++g_pad_changes; }
}  // namespace input

class GamepadDevice {
 public:
  GamepadDevice(int32_t buttons, int32_t axes);
  ~GamepadDevice();
  GamepadDevice(const GamepadDevice&) = delete;
  GamepadDevice& operator=(const GamepadDevice&) = delete;

  // Button reads take a button code (see the code constants above).
  bool ButtonDown(int32_t code) const;
  bool ButtonPressed(int32_t code) const;
  bool ButtonReleased(int32_t code) const;
  float ButtonValue(int32_t code) const;
  // Current hat bits (1 up, 2 right, 4 down, 8 left) or 0 out of range.
  int32_t HatValue(int32_t hat) const;
  // The counts while connected, 0 while not.
  int32_t ButtonCount() const;
  int32_t AxisCount() const;
  int32_t HatCount() const;

  // Stores the flag; a change posts the connection event; false (changed or
  // not) clears the values.
  void SetConnected(bool connected);
  // Empties the description when connected, then SetConnected(false).
  void Disconnect();
  // Zeroes the six value arrays and frees every option entry.
  void ClearValues();
  // Reallocates each kind whose count differs (hats < 0: unchanged).
  void Resize(int32_t buttons, int32_t axes, int32_t hats = -1);
  // previous := current, then current := the given arrays (null: unchanged).
  void SetValues(const float* buttons, const float* axes, const int32_t* hats = nullptr);
  // Both levels clamped to 0..1.
  void SetVibration(float left, float right);
  // Stores the GUID text and binds the first Windows mapping of the database
  // for it (gamepad_mapping.cpp).
  void SetMappingByGUID(const uint8_t guid[16]);
  // As SetMappingByGUID, and when no Windows mapping matches, the first
  // Linux mapping whose GUID text equals `fallback_guid` (the device's own
  // SDL GUID string; empty: none).
  void SetMappingByGUIDOrLinux(const uint8_t guid[16], const std::string& fallback_guid);
  // Replaces the mapping: a pad-owned one is freed first. `owned`: the new
  // mapping belongs to the pad (a test mapping).
  void SetMapping(GamepadMapping* mapping, bool owned);
  // The option entry of that name (case-insensitive), or null.
  GamepadOption* FindOption(const char* name);
  void SetOption(GamepadOption* option, const RValue& value);
  void SetDescription(const char* text);

  uint8_t connected = 0;
  int32_t button_count = 0;
  int32_t axis_count = 0;
  int32_t hat_count = 0;
  std::vector<float> previous_buttons;
  std::vector<float> current_buttons;
  std::vector<float> current_axes;
  std::vector<float> previous_axes;
  std::vector<int32_t> current_hats;
  std::vector<int32_t> previous_hats;
  GamepadMapping* mapping = nullptr;
  bool mapping_owned = false;  // the pad's own test mapping
  std::string guid_text;       // empty: none (every gamepad-user pad)
  float button_threshold = 0.5f;
  float axis_deadzone = 0.0f;
  float left_motor = 0.0f;
  float right_motor = 0.0f;
  char description[512] = {};
  std::vector<GamepadOption> options;

  // The poll's record. value_serial counts the changes of the values, their
  // counts and their mapping made through the member functions above (the
  // values are written only through them); polled_serial is its value right
  // after the poll last stored values, and poll_settled says that store
  // repeated the raw state of the one before, so previous and current
  // values are equal. A poll that reads that raw state again while the
  // serial is unchanged would change nothing and skips the pad.
  uint32_t value_serial = 0;
  uint32_t polled_serial = ~0u;
  bool poll_settled = false;
  // Whether a poll that read this raw state may skip the pad; `same_raw`:
  // the raw state equals the one the poll last stored.
  bool PollMaySkip(bool same_raw) const { return same_raw && poll_settled && polled_serial == value_serial; }
  // After the poll stored values from a raw state (same_raw as above).
  void NotePolled(bool same_raw, uint32_t serial_before) {
    poll_settled = same_raw && polled_serial == serial_before;
    polled_serial = value_serial;
  }
};

// The backend the pads are read from. Gamepad_SetBackend hands one over
// (tests: the fake backend; the game window: the SDL backend); without one
// there are no controllers. Takes effect at the next Gamepad_WindowCreate.
void Gamepad_SetBackend(std::unique_ptr<pal::ControllerBackend> backend);
pal::ControllerBackend* Gamepad_Backend();

// True while the slots exist and the joystick side runs (no
// "-nodirectinput").
bool Gamepad_UsesJoysticks();
// Posts "gamepad discovered" for every slot whose pad is connected (the
// game restart).
void Gamepad_PostConnectedEvents();

// Start-up at window creation: the eight pool pads, the joystick side
// (unless `no_direct_input`), the slot table and the first scan. Uses the
// backend installed; without one and with `real_devices`, the SDL backend
// when SDL's video runs (an SDL window), which also adds SDL's own mapping
// rows to the database and closes again at shutdown; else no controllers.
void Gamepad_WindowCreate(bool no_direct_input, bool real_devices = false);

void XInput_Load();
bool XInput_IsLoaded();
void XInput_WarnMissing();
void Gamepad_InitSlots(int32_t pool_pads);
void Gamepad_SetCount(int32_t count);
int32_t Gamepad_GetCount();
GamepadDevice** Gamepad_GetSlots();
// The pad of a slot, or null (bad slot or empty).
GamepadDevice* Gamepad_GetPad(int32_t slot);
// The slot of a pad, -1 when it is in no slot.
int32_t Gamepad_SlotOf(const GamepadDevice* pad);
void XInput_ScanConnections();
void XInput_UpdatePad(int32_t user, const XInputPadState& state);
// The per-frame poll: the joystick side, then the gamepad users.
void Gamepad_PollAll();
// Frees the pads, the joystick side and the backend's devices; the slot
// count is 0 afterwards. Safe to call again.
void Gamepad_Shutdown();

int32_t Gamepad_MapConstant(int32_t slot, int32_t code);
int32_t Gamepad_MapAxisConstant(int32_t slot, int32_t code);
float Gamepad_AxisAsButton(const GamepadDevice* pad, int32_t code, const float* axes);
float Gamepad_GetInputValue(const GamepadDevice* pad, int32_t code);

// The device-change hook of the window's message handling: the gamepad
// users are scanned again.
void Gamepad_Rescan();

// Everything back to the state before start-up (engine reset, tests): the
// pads, the mapping database stays (see gamepad_mapping.h), the backend is
// kept.
void Gamepad_Reset();
