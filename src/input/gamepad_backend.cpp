// The scripted controller backend of the tests.
#include <algorithm>
#include <cstring>

#include "input/gamepad_backend.h"

namespace input {

// A user outside slots 0-3, or one whose answers flag is off, gives false and leaves *state as it
// was, so a caller may read the state only after true. UserGetSubtype keeps the same rule.
bool FakeControllerBackend::UserGetState(int32_t user, XInputPadState* state) {
  if (user < 0 || user >= kGamepadUserSlots || !users[user].answers) return false;
  *state = users[user].state;
  return true;
}

bool FakeControllerBackend::UserGetSubtype(int32_t user, int32_t* subtype) {
  if (user < 0 || user >= kGamepadUserSlots || !users[user].answers) return false;
  *subtype = users[user].subtype;
  return true;
}

// The answers flag is not consulted here, so levels sent to a silent user are recorded and counted
// too. Only a bad index is dropped without a trace.
void FakeControllerBackend::UserSetVibration(int32_t user, uint16_t left, uint16_t right) {
  if (user < 0 || user >= kGamepadUserSlots) return;
  users[user].left_motor = left;
  users[user].right_motor = right;
  ++users[user].vibration_sends;
}

void FakeControllerBackend::UsersSetVibration(uint32_t sends, const pal::VibrationLevels levels[kGamepadUserSlots]) {
  for (int32_t user = 0; user < kGamepadUserSlots; ++user) {
    // Bit n of the mask stands for user n: a mask of 5 updates users 0 and 2, while users 1 and 3
    // keep their last levels and their send counts.
    if ((sends & (1u << user)) == 0) continue;
    users[user].left_motor = levels[user].left;
    users[user].right_motor = levels[user].right;
    ++users[user].vibration_sends;
  }
}

bool FakeControllerBackend::EnumerateJoysticks(std::vector<JoystickInfo>* out) {
  // Counted before the failure test, so a failing enumeration counts as well. The list is emptied
  // either way, and a failed call never leaves old entries in it.
  ++enumerations;
  out->clear();
  if (enumeration_fails) return false;
  for (const auto& j : joysticks) out->push_back(j->info);
  return true;
}

bool FakeControllerBackend::OpenJoystick(uint64_t instance_id) {
  Joystick* j = FindJoystick(instance_id);
  if (j == nullptr || j->fail_open) return false;
  j->open = true;
  return true;
}

void FakeControllerBackend::CloseJoystick(uint64_t instance_id) {
  if (Joystick* j = FindJoystick(instance_id)) j->open = false;
}

// An unknown id reports kJoyNotAttached. A listed joystick reports its scripted result, and *state
// is written only when that result is kJoyOk. Whether the joystick was opened plays no part.
uint32_t FakeControllerBackend::PollJoystick(uint64_t instance_id, JoystickState* state) {
  Joystick* j = FindJoystick(instance_id);
  if (j == nullptr) return kJoyNotAttached;
  if (j->poll_result == kJoyOk) *state = j->state;
  return j->poll_result;
}

uint32_t FakeControllerBackend::UserChanges(int32_t user) {
  // Counted ahead of every early return, so a query answered with 0 still shows up in
  // count_queries.
  ++count_queries;
  if (!counts_changes || user < 0 || user >= kGamepadUserSlots) return 0;
  return users[user].changes;
}

uint32_t FakeControllerBackend::JoystickChanges(uint64_t instance_id) {
  ++count_queries;
  if (!counts_changes) return 0;
  const Joystick* j = FindJoystick(instance_id);
  return j != nullptr ? j->changes : 0;
}

// Sums list_changes with the counts of all users and joysticks. Four fresh users give 4; adding
// one fresh joystick moves list_changes and brings its own count of 1, giving 6. Leaves
// count_queries alone, as no single device is asked.
uint32_t FakeControllerBackend::AllChanges() {
  if (!counts_changes || !counts_all_changes) return 0;
  uint32_t n = list_changes;
  for (const User& u : users) n += u.changes;
  for (const auto& j : joysticks) n += j->changes;
  // 0 is the answer for "no whole count kept", so a sum that wraps round to exactly 0 is reported
  // as 1.
  return n != 0 ? n : 1;
}

bool FakeControllerBackend::LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) {
  // The index is a position in the list, not an instance id, so removing a joystick shifts the
  // ones behind it.
  if (joystick < 0 || static_cast<size_t>(joystick) >= joysticks.size()) return false;
  const Joystick& j = *joysticks[static_cast<size_t>(joystick)];
  if (j.poll_result != kJoyOk) return false;
  // -1000..1000 onto 0..65535.
  const auto scale = [](int32_t v) {
    // Clamping first bounds the product to 2000 * 65535, which fits 32 bits. -1000 gives 0, 0
    // gives 32767 (the half is cut off) and 1000 gives 65535.
    return static_cast<uint32_t>((std::clamp(v, -1000, 1000) + 1000) * 65535 / 2000);
  };
  pos->x = scale(j.state.axes[0]);
  pos->y = scale(j.state.axes[1]);
  pos->buttons = 0;
  for (int32_t b = 0; b < 32; ++b) {
    if (j.state.buttons[b] != 0) pos->buttons |= 1u << b;
  }
  return true;
}

void FakeControllerBackend::BeginPoll() { ++begin_polls; }

void FakeControllerBackend::CloseAll() {
  for (auto& j : joysticks) j->open = false;
}

FakeControllerBackend::Joystick& FakeControllerBackend::AddJoystick(uint64_t instance_id, uint16_t vendor,
                                                                    uint16_t product, int32_t buttons,
                                                                    int32_t axes, int32_t povs,
                                                                    const std::string& name) {
  auto j = std::make_unique<Joystick>();
  j->info.instance_id = instance_id;
  if (vendor != 0 || product != 0) {
    MakePidVidGuid(vendor, product, j->info.product_guid);
  } else {
    // Bytes 0x10 to 0x1F, the same for each joystick added without vendor and product; such
    // joysticks differ by instance id and sdl_guid.
    for (int i = 0; i < 16; ++i) j->info.product_guid[i] = static_cast<uint8_t>(0x10 + i);
  }
  static const char kHex[] = "0123456789abcdef";
  // The device's own GUID text: bus 0x0005, then the instance id's bytes.
  j->info.sdl_guid = "05000000";
  for (int i = 0; i < 12; ++i) {
    // Low byte first; after eight bytes the id starts over, so the last four repeat the first
    // four. Id 0x1234 gives 3412000000000000 and then 34120000, which makes 32 characters with the
    // prefix.
    const uint8_t byte = static_cast<uint8_t>(instance_id >> (8 * (i % 8)));
    j->info.sdl_guid += kHex[byte >> 4];
    j->info.sdl_guid += kHex[byte & 15];
  }
  j->info.instance_name = name;
  j->info.product_name = name;
  j->info.buttons = buttons;
  j->info.axes = axes;
  j->info.povs = povs;
  // The list holds pointers, so the returned reference survives the vector growing and ends only
  // when that joystick is removed.
  joysticks.push_back(std::move(j));
  ++list_changes;
  return *joysticks.back();
}

void FakeControllerBackend::RemoveJoystick(uint64_t instance_id) {
  for (const auto& j : joysticks) {
    // Must run before the erase, while the count can still be read. A joystick with count 3 takes
    // 3 out of the sum and puts 4 into list_changes, so AllChanges moves up by one instead of
    // falling back.
    if (j->info.instance_id == instance_id) list_changes += j->changes + 1;
  }
  joysticks.erase(std::remove_if(joysticks.begin(), joysticks.end(),
                                 [instance_id](const std::unique_ptr<Joystick>& j) {
                                   return j->info.instance_id == instance_id;
                                 }),
                  joysticks.end());
}

FakeControllerBackend::Joystick* FakeControllerBackend::FindJoystick(uint64_t instance_id) {
  for (auto& j : joysticks) {
    if (j->info.instance_id == instance_id) return j.get();
  }
  return nullptr;
}

}  // namespace input
