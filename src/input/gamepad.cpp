#include "input/gamepad.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/shared_block_view.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "services/game_header.h"
#include "input/dinput_devices.h"
#include "input/gamepad_backend.h"
#include "input/gamepad_mapping.h"

constinit uint32_t input::g_pad_changes = 0;

namespace {

using input::NotePadChange;

// The game's function-usage bit that asks for the gamepad users.
constexpr uint64_t kUsesGamepads = 4;

struct GamepadModule {
  std::vector<GamepadDevice*> slots;
  // The four gamepad-user pads (slots 0-3); the pool pads belong to the
  // joystick side.
  std::unique_ptr<GamepadDevice> user_pads[kGamepadUserSlots];
  std::unique_ptr<pal::ControllerBackend> backend;
  bool xinput_loaded = false;
  bool warned = false;
  bool no_direct_input = false;
  bool started = false;
  bool own_sdl_backend = false;  // made at window creation, closed at shutdown
  // The raw state each gamepad user's pad last took its values from (see
  // GamepadDevice::polled_serial: a new pad never matches it).
  XInputPadState polled_users[kGamepadUserSlots];
  // The backend's change count of each user when that state was read (0:
  // none, see ControllerBackend::UserChanges).
  uint32_t polled_user_changes[kGamepadUserSlots] = {};
  // Each user's count as the last poll took it (0: ask the backend), and
  // the backend's whole count at the last poll that took every device's
  // count (0: none). While the whole count stands, a count taken since
  // stands too, so a poll takes it from here instead of the backend.
  uint32_t asked_user_changes[kGamepadUserSlots] = {};
  uint32_t polled_all_changes = 0;
  // The last poll changed nothing (every device's count stood, its raw
  // state repeated and its pad took nothing) with input::g_pad_changes at
  // settled_changes; settled_sends: the users whose vibration it renewed,
  // settled_levels: the levels it sent.
  bool settled = false;
  uint32_t settled_changes = 0;
  uint32_t settled_sends = 0;
  pal::VibrationLevels settled_levels[kGamepadUserSlots];
};

bool SameUserState(const XInputPadState& a, const XInputPadState& b) {
  return a.buttons == b.buttons && a.left_trigger == b.left_trigger && a.right_trigger == b.right_trigger &&
         a.thumb_lx == b.thumb_lx && a.thumb_ly == b.thumb_ly && a.thumb_rx == b.thumb_rx && a.thumb_ry == b.thumb_ry;
}

// The levels every poll renews at the backend.
pal::VibrationLevels VibrationOf(const GamepadDevice* pad) {
  return {static_cast<uint16_t>(pad->left_motor * 65535.0f), static_cast<uint16_t>(pad->right_motor * 65535.0f)};
}

// The vibration of the users in `sends` (bit n: the pad of slot n) in one
// backend call; `levels` receives what was sent.
void SendVibration(pal::ControllerBackend* backend, GamepadDevice* const* slots, uint32_t sends,
                   pal::VibrationLevels levels[kGamepadUserSlots]) {
  if (sends == 0) return;
  for (int32_t i = 0; i < kGamepadUserSlots; ++i) {
    if ((sends & (1u << i)) != 0) levels[i] = VibrationOf(slots[i]);
  }
  backend->UsersSetVibration(sends, levels);
}

// A gamepad user's pad has the layout the XInput state fills.
bool HasUserLayout(const GamepadDevice* pad) {
  return pad->button_count >= kGamepadUserButtons && pad->axis_count >= kGamepadUserAxes;
}

// The pad's values from an XInput state (the pad has the user layout).
void StoreUserState(GamepadDevice* pad, const XInputPadState& state) {
  float buttons[kGamepadUserButtons];
  for (int32_t b = 0; b < kGamepadUserButtons; ++b) buttons[b] = ((state.buttons >> b) & 1) != 0 ? 1.0f : 0.0f;
  buttons[10] = static_cast<float>(state.left_trigger) / 255.0f;
  buttons[11] = static_cast<float>(state.right_trigger) / 255.0f;
  const auto stick = [](int16_t v) {
    return static_cast<float>(((static_cast<double>(v) + 32768.0) / 65535.0 - 0.5) * 2.0);
  };
  const float axes[kGamepadUserAxes] = {stick(state.thumb_lx), stick(state.thumb_ly), stick(state.thumb_rx),
                                        stick(state.thumb_ry)};
  pad->SetValues(buttons, axes);
}

GamepadModule& M() {
  static GamepadModule m;
  return m;
}

bool UsersActive(const GamepadModule& m) {
  return m.xinput_loaded && m.backend != nullptr && (GameHeader().function_usage_mask & kUsesGamepads) != 0;
}
bool UsersActive() { return UsersActive(M()); }

void PostConnectionEvent(const GamepadDevice* pad, bool connected) {
  const int32_t map = DS_CreateMap(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                                   "pad_index", static_cast<double>(Gamepad_SlotOf(pad)),
                                   static_cast<const char*>(nullptr));
  AsyncEvent_Post(map, kGamepadEventSubtype);
}

const char* SubtypeDescription(int32_t subtype) {
  switch (subtype) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: case 7: case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

void FreeOwnedMapping(GamepadDevice* pad) {
  if (pad->mapping != nullptr && pad->mapping_owned) delete pad->mapping;
  pad->mapping = nullptr;
  pad->mapping_owned = false;
}

}  // namespace

// ---- GamepadDevice ----------------------------------------------------------

GamepadDevice::GamepadDevice(int32_t buttons, int32_t axes)
    : button_count(buttons),
      axis_count(axes),
      previous_buttons(static_cast<size_t>(std::max(buttons, 0)), 0.0f),
      current_buttons(static_cast<size_t>(std::max(buttons, 0)), 0.0f),
      current_axes(static_cast<size_t>(std::max(axes, 0)), 0.0f),
      previous_axes(static_cast<size_t>(std::max(axes, 0)), 0.0f) {}

GamepadDevice::~GamepadDevice() {
  FreeOwnedMapping(this);
  for (GamepadOption& o : options) RValue_Free(&o.value);
}

bool GamepadDevice::ButtonDown(int32_t code) const {
  if (code < 0) return false;
  if ((code & kGamepadCodeAxis) != 0) return Gamepad_AxisAsButton(this, code, current_axes.data()) >= button_threshold;
  return code < button_count && current_buttons[static_cast<size_t>(code)] >= button_threshold;
}

bool GamepadDevice::ButtonPressed(int32_t code) const {
  if (code < 0) return false;
  if ((code & kGamepadCodeAxis) != 0) {
    return Gamepad_AxisAsButton(this, code, current_axes.data()) >= button_threshold &&
           !(Gamepad_AxisAsButton(this, code, previous_axes.data()) >= button_threshold);
  }
  if (code >= button_count) return false;
  const size_t i = static_cast<size_t>(code);
  return current_buttons[i] >= button_threshold && !(previous_buttons[i] >= button_threshold);
}

bool GamepadDevice::ButtonReleased(int32_t code) const {
  if (code < 0) return false;
  if ((code & kGamepadCodeAxis) != 0) {
    return !(Gamepad_AxisAsButton(this, code, current_axes.data()) >= button_threshold) &&
           Gamepad_AxisAsButton(this, code, previous_axes.data()) >= button_threshold;
  }
  if (code >= button_count) return false;
  const size_t i = static_cast<size_t>(code);
  return !(current_buttons[i] >= button_threshold) && previous_buttons[i] >= button_threshold;
}

float GamepadDevice::ButtonValue(int32_t code) const {
  if (code < 0) return 0.0f;
  if ((code & kGamepadCodeAxis) != 0) return Gamepad_AxisAsButton(this, code, current_axes.data());
  return code < button_count ? current_buttons[static_cast<size_t>(code)] : 0.0f;
}

int32_t GamepadDevice::HatValue(int32_t hat) const {
  return hat >= 0 && hat < hat_count ? current_hats[static_cast<size_t>(hat)] : 0;
}

int32_t GamepadDevice::ButtonCount() const { return connected ? button_count : 0; }
int32_t GamepadDevice::AxisCount() const { return connected ? axis_count : 0; }
int32_t GamepadDevice::HatCount() const { return connected ? hat_count : 0; }

void GamepadDevice::SetConnected(bool flag) {
  NotePadChange();
  const bool was = connected != 0;
  connected = flag ? 1 : 0;
  if (was != flag) PostConnectionEvent(this, flag);
  if (!flag) ClearValues();
}

void GamepadDevice::Disconnect() {
  if (connected) description[0] = 0;
  SetConnected(false);
}

void GamepadDevice::ClearValues() {
  ++value_serial;
  NotePadChange();
  std::fill(previous_buttons.begin(), previous_buttons.end(), 0.0f);
  std::fill(current_buttons.begin(), current_buttons.end(), 0.0f);
  std::fill(current_axes.begin(), current_axes.end(), 0.0f);
  std::fill(previous_axes.begin(), previous_axes.end(), 0.0f);
  std::fill(current_hats.begin(), current_hats.end(), 0);
  std::fill(previous_hats.begin(), previous_hats.end(), 0);
  for (GamepadOption& o : options) {
    o.name.reset();
    o.set = 0;
    RValue_Free(&o.value);
    RValue_SetUndefined(&o.value);
  }
}

void GamepadDevice::Resize(int32_t buttons, int32_t axes, int32_t hats) {
  if ((buttons >= 0 && buttons != button_count) || (axes >= 0 && axes != axis_count) ||
      (hats >= 0 && hats != hat_count)) {
    ++value_serial;
    NotePadChange();
  }
  if (buttons >= 0 && buttons != button_count) {
    button_count = buttons;
    previous_buttons.assign(static_cast<size_t>(buttons), 0.0f);
    current_buttons.assign(static_cast<size_t>(buttons), 0.0f);
  }
  if (axes >= 0 && axes != axis_count) {
    axis_count = axes;
    previous_axes.assign(static_cast<size_t>(axes), 0.0f);
    current_axes.assign(static_cast<size_t>(axes), 0.0f);
  }
  if (hats >= 0 && hats != hat_count) {
    hat_count = hats;
    previous_hats.assign(static_cast<size_t>(hats), 0);
    current_hats.assign(static_cast<size_t>(hats), 0);
  }
}

void GamepadDevice::SetValues(const float* buttons, const float* axes, const int32_t* hats) {
  ++value_serial;
  NotePadChange();
  previous_buttons = current_buttons;
  if (axis_count > 0) previous_axes = current_axes;
  if (hats != nullptr && hat_count > 0) previous_hats = current_hats;
  if (buttons != nullptr) std::copy(buttons, buttons + button_count, current_buttons.begin());
  if (axes != nullptr) std::copy(axes, axes + axis_count, current_axes.begin());
  if (hats != nullptr) std::copy(hats, hats + hat_count, current_hats.begin());
}

void GamepadDevice::SetVibration(float left, float right) {
  NotePadChange();
  left_motor = std::clamp(left, 0.0f, 1.0f);
  right_motor = std::clamp(right, 0.0f, 1.0f);
  if (std::isnan(left)) left_motor = 0.0f;
  if (std::isnan(right)) right_motor = 0.0f;
}

void GamepadDevice::SetMapping(GamepadMapping* new_mapping, bool owned) {
  ++value_serial;
  NotePadChange();
  if (new_mapping == mapping) {
    mapping_owned = owned;
    return;
  }
  FreeOwnedMapping(this);
  mapping = new_mapping;
  mapping_owned = new_mapping != nullptr && owned;
}

void GamepadDevice::SetMappingByGUID(const uint8_t guid[16]) { SetMappingByGUIDOrLinux(guid, std::string()); }

void GamepadDevice::SetMappingByGUIDOrLinux(const uint8_t guid[16], const std::string& fallback_guid) {
  ++value_serial;
  NotePadChange();
  FreeOwnedMapping(this);
  guid_text = GamepadMapping_GUIDText(guid);
  GamepadMapping* found = GamepadMapping_FindByGUIDText(guid_text, kMappingWindows);
  if (found == nullptr && !fallback_guid.empty()) found = GamepadMapping_FindByGUIDText(fallback_guid, kMappingLinux);
  mapping = found;
  mapping_owned = false;
  if (found == nullptr) DebugOutputConsole.Output("No gamepad mapping found for GUID %s\n", guid_text.c_str());
}

GamepadOption* GamepadDevice::FindOption(const char* name) {
  if (name == nullptr) return nullptr;
  for (GamepadOption& o : options) {
    if (o.name != nullptr && strcasecmp(o.name.get(), name) == 0) return &o;
  }
  return nullptr;
}

void GamepadDevice::SetOption(GamepadOption* option, const RValue& value) {
  RValue_Free(&option->value);
  RValue_Copy(&option->value, &value);
  option->set = 1;
}

void GamepadDevice::SetDescription(const char* text) {
  if (text == nullptr) text = "";
  std::strncpy(description, text, sizeof(description) - 1);
  description[sizeof(description) - 1] = 0;
}

// ---- The slot table ---------------------------------------------------------

void Gamepad_SetBackend(std::unique_ptr<pal::ControllerBackend> backend) {
  NotePadChange();
  M().backend = std::move(backend);
  M().own_sdl_backend = false;
  // Counts taken from another backend say nothing about this one.
  M().polled_all_changes = 0;
  std::fill(std::begin(M().asked_user_changes), std::end(M().asked_user_changes), 0u);
}
pal::ControllerBackend* Gamepad_Backend() { return M().backend.get(); }

void XInput_Load() {
  M().xinput_loaded = M().backend != nullptr;
  NotePadChange();
}
bool XInput_IsLoaded() { return M().xinput_loaded; }

void XInput_WarnMissing() {
  if (M().xinput_loaded || M().warned) return;
  M().warned = true;
  DebugOutputConsole.Output("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
}

void Gamepad_SetCount(int32_t count) {
  OutputConsole.Output("Attempting to set gamepadcount to %d\n", count);
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) == M().slots.size()) return;
  M().slots.resize(static_cast<size_t>(count), nullptr);
  NotePadChange();
}

int32_t Gamepad_GetCount() { return static_cast<int32_t>(M().slots.size()); }
GamepadDevice** Gamepad_GetSlots() { return M().slots.data(); }

GamepadDevice* Gamepad_GetPad(int32_t slot) {
  if (slot < 0 || slot >= Gamepad_GetCount()) return nullptr;
  return M().slots[static_cast<size_t>(slot)];
}

int32_t Gamepad_SlotOf(const GamepadDevice* pad) {
  for (size_t i = 0; i < M().slots.size(); ++i) {
    if (M().slots[i] == pad && pad != nullptr) return static_cast<int32_t>(i);
  }
  return -1;
}

void Gamepad_InitSlots(int32_t pool_pads) {
  GamepadModule& m = M();
  NotePadChange();
  Gamepad_SetCount(pool_pads + kGamepadUserSlots);
  for (int32_t i = 0; i < kGamepadUserSlots && i < Gamepad_GetCount(); ++i) {
    m.user_pads[i] = std::make_unique<GamepadDevice>(kGamepadUserButtons, kGamepadUserAxes);
    m.slots[static_cast<size_t>(i)] = m.user_pads[i].get();
  }
  if (!m.no_direct_input) {
    DInput_LendFirst(pool_pads);
    for (int32_t i = 0; i < pool_pads; ++i) m.slots[static_cast<size_t>(kGamepadUserSlots + i)] = DInput_PoolPad(i);
  }
  XInput_ScanConnections();
}

void Gamepad_WindowCreate(bool no_direct_input, bool real_devices) {
  GamepadModule& m = M();
  NotePadChange();
  if (m.started) Gamepad_Shutdown();
  if (m.backend == nullptr && real_devices && pal::SdlVideoRunning()) {
    // An SDL window: SDL's controllers, and SDL's own rows in the database
    // (the registration ran before there were devices to read).
    m.backend = pal::MakeSdlControllerBackend();
    m.own_sdl_backend = m.backend != nullptr;
    if (m.own_sdl_backend) {
      const std::string rows = pal::SdlControllerDatabaseText();
      if (GamepadMapping_BuiltinText().empty()) GamepadMapping_LoadText(rows.c_str(), rows.size());
      XInput_Load();
    }
  }
  m.no_direct_input = no_direct_input;
  m.started = true;
  DInput_CreatePoolPads();
  if (no_direct_input) {
    Gamepad_InitSlots(0);
    return;
  }
  DInput_Initialize();
  Gamepad_InitSlots(kGamepadPoolPads);
}

void XInput_ScanConnections() {
  if (!UsersActive()) return;
  pal::ControllerBackend* backend = M().backend.get();
  for (int32_t i = 0; i < kGamepadUserSlots; ++i) {
    GamepadDevice* pad = Gamepad_GetPad(i);
    if (pad == nullptr) continue;
    XInputPadState state;
    if (!backend->UserGetState(i, &state)) {
      pad->Disconnect();
      continue;
    }
    if (pad->connected) continue;
    pad->connected = 1;
    NotePadChange();
    PostConnectionEvent(pad, true);
    int32_t subtype = 0;
    if (backend->UserGetSubtype(i, &subtype)) pad->SetDescription(SubtypeDescription(subtype));
  }
}

void XInput_UpdatePad(int32_t user, const XInputPadState& state) {
  GamepadDevice* pad = Gamepad_GetPad(user);
  if (pad == nullptr || user >= kGamepadUserSlots || !HasUserLayout(pad)) return;
  StoreUserState(pad, state);
  if (pal::ControllerBackend* backend = M().backend.get()) {
    const pal::VibrationLevels levels = VibrationOf(pad);
    backend->UserSetVibration(user, levels.left, levels.right);
  }
}

namespace {

// The poll of a frame in which something may have moved (out of line, so
// that the settled frames' path of Gamepad_PollAll stays short).
[[gnu::noinline]] void PollChanged(GamepadModule& m, pal::ControllerBackend* backend, uint32_t all_changes,
                                   bool counts_stand, bool window_active) {
  m.settled = false;
  bool untouched = counts_stand;
  if (!m.no_direct_input) {
    bool joysticks_untouched = false;
    if (!DInput_PollDevices(counts_stand, &joysticks_untouched)) return;
    untouched = untouched && joysticks_untouched;
  }
  if (!window_active) return;
  if (!UsersActive(m)) {
    // The users' counts are taken afresh once they are read again.
    std::fill(std::begin(m.asked_user_changes), std::end(m.asked_user_changes), 0u);
    m.polled_all_changes = all_changes;
    return;
  }
  // The users' vibration goes to the backend in one call once every user
  // is read: each pad with the user layout that the poll left connected,
  // whether its values were stored or skipped.
  uint32_t sends = 0;
  GamepadDevice* const* slots = m.slots.data();
  const int32_t users = std::min(kGamepadUserSlots, static_cast<int32_t>(m.slots.size()));
  for (int32_t i = 0; i < users; ++i) {
    GamepadDevice* pad = slots[i];
    if (pad == nullptr || !pad->connected) {
      m.asked_user_changes[i] = 0;
      continue;
    }
    // A count that has not moved since the last read: the device would
    // answer with the state read then, so it is not asked.
    uint32_t changes = m.asked_user_changes[i];
    if (!counts_stand || changes == 0) changes = backend->UserChanges(i);
    m.asked_user_changes[i] = changes;
    bool same_raw = changes != 0 && changes == m.polled_user_changes[i];
    if (!same_raw) {
      untouched = false;
      XInputPadState state;
      if (!backend->UserGetState(i, &state)) {
        pad->Disconnect();
        m.polled_user_changes[i] = 0;
        continue;
      }
      same_raw = SameUserState(state, m.polled_users[i]);
      m.polled_users[i] = state;
      m.polled_user_changes[i] = changes;
    }
    const bool layout = HasUserLayout(pad);
    if (!pad->PollMaySkip(same_raw)) {
      untouched = false;
      const uint32_t serial_before = pad->value_serial;
      if (layout) StoreUserState(pad, m.polled_users[i]);
      pad->NotePolled(same_raw, serial_before);
    }
    if (layout) sends |= 1u << i;
  }
  SendVibration(backend, slots, sends, m.settled_levels);
  m.polled_all_changes = all_changes;
  m.settled = untouched;
  m.settled_changes = input::g_pad_changes;
  m.settled_sends = sends;
}

}  // namespace

void Gamepad_PollAll() {
  GamepadModule& m = M();
  if (!m.started) return;
  pal::ControllerBackend* backend = m.backend.get();
  // Taken after BeginPoll, which brings the backend's devices up to date.
  uint32_t all_changes = 0;
  if (backend != nullptr) {
    backend->BeginPoll();
    all_changes = backend->AllChanges();
  }
  // (A poll that does not take every count leaves the whole count of the
  // last one that did: if it stands, nothing moved since then.)
  const bool counts_stand = all_changes != 0 && all_changes == m.polled_all_changes;
  const bool window_active = SharedVeskerBlock_Get().data->window_active.load() != 0;
  if (counts_stand && m.settled && m.settled_changes == input::g_pad_changes && window_active && UsersActive(m)) {
    // The last poll changed nothing and nothing it reads has moved since
    // (the vibration levels included): this one would find every device as
    // that one did, and only renews the users' vibration.
    if (m.settled_sends != 0) backend->UsersSetVibration(m.settled_sends, m.settled_levels);
    return;
  }
  PollChanged(m, backend, all_changes, counts_stand, window_active);
}

void Gamepad_Shutdown() {
  GamepadModule& m = M();
  if (!m.started) return;
  NotePadChange();
  for (auto& pad : m.user_pads) pad.reset();
  std::fill(std::begin(m.polled_user_changes), std::end(m.polled_user_changes), 0u);
  std::fill(std::begin(m.asked_user_changes), std::end(m.asked_user_changes), 0u);
  m.polled_all_changes = 0;
  std::fill(m.slots.begin(), m.slots.end(), nullptr);
  Gamepad_SetCount(0);
  // The pool pads go with the joystick side, whether or not it ran.
  DInput_Release();
  if (m.backend != nullptr) m.backend->CloseAll();
  if (m.own_sdl_backend) {
    m.backend.reset();
    m.own_sdl_backend = false;
    m.xinput_loaded = false;
  }
  m.started = false;
}

void Gamepad_Rescan() { XInput_ScanConnections(); }

bool Gamepad_UsesJoysticks() { return M().started && !M().no_direct_input; }

void Gamepad_PostConnectedEvents() {
  for (GamepadDevice* pad : M().slots) {
    if (pad != nullptr && pad->connected) PostConnectionEvent(pad, true);
  }
}

void Gamepad_Reset() {
  Gamepad_Shutdown();
  GamepadModule& m = M();
  NotePadChange();
  m.slots.clear();
  m.xinput_loaded = false;
  m.warned = false;
  m.no_direct_input = false;
}

// ---- Value reads --------------------------------------------------------------

int32_t Gamepad_MapConstant(int32_t slot, int32_t code) {
  if (code < kGamepadConstantBase) return code;
  if (slot >= 0 && slot < kGamepadUserSlots) {
    static const int32_t kUserButtons[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
    const int32_t i = code - (kGamepadConstantBase + 1);
    return i >= 0 && i < 16 ? kUserButtons[i] : 0;
  }
  if (code >= kGamepadConstantBase + 1 && code <= kGamepadConstantBase + 16) return code - (kGamepadConstantBase + 1);
  return code;
}

int32_t Gamepad_MapAxisConstant(int32_t slot, int32_t code) {
  if (code < kGamepadConstantBase) return code;
  const int32_t i = code - kGamepadAxisConstantFirst;
  if (slot >= 0 && slot < kGamepadUserSlots) {
    static const int32_t kUserAxes[4] = {0, kGamepadCodeInverted | 1, 2, kGamepadCodeInverted | 3};
    return i >= 0 && i < 4 ? kUserAxes[i] : 0;
  }
  return i >= 0 && i < 4 ? i : code;
}

float Gamepad_AxisAsButton(const GamepadDevice* pad, int32_t code, const float* axes) {
  const int32_t index = code & ~(kGamepadCodeAxis | kGamepadCodeNegative | kGamepadCodeSpare);
  if (index < 0 || index >= pad->axis_count || axes == nullptr) return 0.0f;
  const float v = axes[index];
  const float d = pad->axis_deadzone;
  if ((code & kGamepadCodeNegative) != 0) return v < -d ? std::fabs(v) : 0.0f;
  return v > d ? v : 0.0f;
}

float Gamepad_GetInputValue(const GamepadDevice* pad, int32_t code) {
  if (pad == nullptr || code < 0) return 0.0f;
  if ((code & kGamepadCodeAxis) != 0) {
    const int32_t button = code & ~kGamepadCodeAxis;
    return button < pad->button_count ? pad->current_buttons[static_cast<size_t>(button)] : 0.0f;
  }
  const float sign = (code & kGamepadCodeInverted) != 0 ? -1.0f : 1.0f;
  const int32_t axis = code & ~kGamepadCodeInverted;
  if (axis >= pad->axis_count) return 0.0f;
  const float v = pad->current_axes[static_cast<size_t>(axis)];
  const float d = pad->axis_deadzone;
  if (d <= 0.0f) return v * sign;
  if (std::fabs(v) < d) return 0.0f;
  const float s = v >= 0.0f ? 1.0f : -1.0f;
  if (d >= 1.0f) return s * sign;
  return (std::fabs(v) - d) / (1.0f - d) * s * sign;
}
