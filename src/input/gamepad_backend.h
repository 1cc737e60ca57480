// The scripted controller backend of the tests (the backend interface is
// the platform layer's, pal/controller_backend.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/gamepad.h"
#include "pal/controller_backend.h"

namespace input {

using pal::ControllerBackend;
using pal::JoystickInfo;
using pal::JoystickState;
using pal::LegacyJoystickPos;
using pal::kJoyAccessDenied;
using pal::kJoyInputLost;
using pal::kJoyMaxAxes;
using pal::kJoyMaxButtons;
using pal::kJoyMaxPovs;
using pal::kJoyNotAttached;
using pal::kJoyOk;
using pal::kJoyPovCentred;
using pal::MakePidVidGuid;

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
    // Its change count while counts_changes is set; whoever writes the
    // state or the answer moves it.
    uint32_t changes = 1;
  };
  struct Joystick {
    JoystickInfo info;
    JoystickState state;
    uint32_t poll_result = kJoyOk;
    bool open = false;
    bool fail_open = false;
    uint32_t changes = 1;  // as User::changes
  };

  void BeginPoll() override;
  bool UserGetState(int32_t user, XInputPadState* state) override;
  bool UserGetSubtype(int32_t user, int32_t* subtype) override;
  void UserSetVibration(int32_t user, uint16_t left, uint16_t right) override;
  void UsersSetVibration(uint32_t users, const pal::VibrationLevels levels[kGamepadUserSlots]) override;
  bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override;
  bool OpenJoystick(uint64_t instance_id) override;
  void CloseJoystick(uint64_t instance_id) override;
  uint32_t PollJoystick(uint64_t instance_id, JoystickState* state) override;
  uint32_t UserChanges(int32_t user) override;
  uint32_t JoystickChanges(uint64_t instance_id) override;
  uint32_t AllChanges() override;
  bool LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) override;
  void CloseAll() override;

  // Adds a joystick of that many objects; vendor and product 0 give a GUID
  // without the vendor/product form (its SDL GUID text as bytes). Returns it
  // (stable until removed).
  Joystick& AddJoystick(uint64_t instance_id, uint16_t vendor, uint16_t product, int32_t buttons,
                        int32_t axes, int32_t povs, const std::string& name = "Fake Joystick");
  void RemoveJoystick(uint64_t instance_id);
  Joystick* FindJoystick(uint64_t instance_id);

  User users[kGamepadUserSlots];
  std::vector<std::unique_ptr<Joystick>> joysticks;
  // Off: no change counts (every poll reads every device); on: the users'
  // and joysticks' `changes` fields, and 0 for a joystick not listed.
  // Counts only grow.
  bool counts_changes = false;
  // With counts_changes: the whole count (the sum of every count and of
  // list_changes); off, the whole count is 0 and every poll asks each device
  // for its count.
  bool counts_all_changes = true;
  // Moves by one for each joystick added and removed (a removed joystick's
  // count is added here as it leaves the sum).
  uint32_t list_changes = 0;
  // UserChanges and JoystickChanges calls.
  int32_t count_queries = 0;
  bool enumeration_fails = false;
  int32_t enumerations = 0;
  int32_t begin_polls = 0;
};

}  // namespace input
