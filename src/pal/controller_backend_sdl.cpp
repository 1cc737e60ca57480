// The SDL2 controller backend: SDL game controllers are the gamepad users
// (claimed in the order SDL lists them, the lowest free user first), every
// SDL joystick is listed for the joystick side (those that are game
// controllers marked as gamepad users), and the first two SDL joysticks are
// the legacy joysticks.

#include <algorithm>
#include <atomic>
#include <map>

#include "pal/controller_backend.h"
#include "pal/sdl_library.h"

namespace pal {
namespace {

// SDL's game-controller buttons in the XInput bit order.
struct ButtonBit {
  SDL_GameControllerButton button;
  uint16_t bit;
};
constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kXInputDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kXInputDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kXInputDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kXInputDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kXInputStart},
    {SDL_CONTROLLER_BUTTON_BACK, kXInputBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kXInputLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kXInputRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kXInputLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kXInputRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kXInputA},
    {SDL_CONTROLLER_BUTTON_B, kXInputB},
    {SDL_CONTROLLER_BUTTON_X, kXInputX},
    {SDL_CONTROLLER_BUTTON_Y, kXInputY},
};

// SDL's stick y grows downwards; the pads' grows upwards.
int16_t Up(int16_t v) { return static_cast<int16_t>(std::clamp(-static_cast<int32_t>(v), -32768, 32767)); }
// SDL triggers 0..32767 onto 0..255.
uint8_t Trigger(int16_t v) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 32767) * 255 / 32767); }

uint32_t HatToPov(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kJoyPovCentred;
  }
}

// SDL's event types that follow every change of what the backend reads of
// a device: SDL changes a joystick's axes, hats and buttons only together
// with posting their event, a game controller's values come from its
// joystick's and its mapping, and the device events mark the comings and
// goings.
constexpr uint32_t kCountedEvents[] = {
    SDL_JOYAXISMOTION,   SDL_JOYHATMOTION,      SDL_JOYBUTTONDOWN,          SDL_JOYBUTTONUP,
    SDL_JOYDEVICEADDED,  SDL_JOYDEVICEREMOVED,  SDL_CONTROLLERDEVICEREMAPPED,
};

class SdlControllerBackend : public ControllerBackend {
 public:
  SdlControllerBackend() { Sdl().SDL_AddEventWatch(&SdlControllerBackend::CountEvent, this); }

  ~SdlControllerBackend() override {
    Sdl().SDL_DelEventWatch(&SdlControllerBackend::CountEvent, this);
    CloseAll();
    Sdl().SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  void BeginPoll() override {
    // Events switched off (or dropped before the watch) go uncounted: the
    // counts are given out only while every counted type is posted, and
    // they all move when counting starts again.
    bool posted = true;
    for (const uint32_t type : kCountedEvents) posted = posted && Sdl().SDL_EventState(type, SDL_QUERY) == SDL_ENABLE;
    if (posted && !counting_) {
      epoch_.fetch_add(1, std::memory_order_relaxed);
      all_.fetch_add(1, std::memory_order_relaxed);
    }
    counting_ = posted;
    Sdl().SDL_GameControllerUpdate();
  }

  uint32_t UserChanges(int32_t user) override {
    if (user < 0 || user >= kControllerUsers || users_[user] == nullptr) return 0;
    return Changes(Sdl().SDL_JoystickInstanceID(Sdl().SDL_GameControllerGetJoystick(users_[user])));
  }

  uint32_t JoystickChanges(uint64_t instance_id) override {
    return Changes(static_cast<SDL_JoystickID>(instance_id));
  }

  uint32_t AllChanges() override {
    if (!counting_) return 0;
    const uint32_t n = all_.load(std::memory_order_acquire);
    return n != 0 ? n : 1;
  }

  bool UserGetState(int32_t user, XInputPadState* state) override {
    if (user < 0 || user >= kControllerUsers) return false;
    SDL_GameController*& gc = users_[user];
    if (gc != nullptr && !Sdl().SDL_GameControllerGetAttached(gc)) {
      Sdl().SDL_GameControllerClose(gc);
      gc = nullptr;
    }
    if (gc == nullptr) gc = ClaimController();
    if (gc == nullptr) return false;
    XInputPadState s;
    for (const ButtonBit& b : kButtonBits) {
      if (Sdl().SDL_GameControllerGetButton(gc, b.button) != 0) s.buttons = static_cast<uint16_t>(s.buttons | b.bit);
    }
    s.left_trigger = Trigger(Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.right_trigger = Trigger(Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    s.thumb_lx = Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    s.thumb_ly = Up(Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY));
    s.thumb_rx = Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX);
    s.thumb_ry = Up(Sdl().SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY));
    *state = s;
    return true;
  }

  bool UserGetSubtype(int32_t user, int32_t* subtype) override {
    if (user < 0 || user >= kControllerUsers || users_[user] == nullptr) return false;
    *subtype = 1;  // a standard gamepad
    return true;
  }

  void UserSetVibration(int32_t user, uint16_t left, uint16_t right) override {
    if (user < 0 || user >= kControllerUsers) return;
    Rumble(user, left, right);
  }

  void UsersSetVibration(uint32_t users, const VibrationLevels levels[kControllerUsers]) override {
    for (int32_t user = 0; user < kControllerUsers; ++user) {
      if ((users & (1u << user)) != 0) Rumble(user, levels[user].left, levels[user].right);
    }
  }

  bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override {
    out->clear();
    for (auto it = joysticks_.begin(); it != joysticks_.end();) {
      if (Sdl().SDL_JoystickGetAttached(it->second)) {
        ++it;
      } else {
        Sdl().SDL_JoystickClose(it->second);
        it = joysticks_.erase(it);
      }
    }
    const int count = Sdl().SDL_NumJoysticks();
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
      JoystickInfo info;
      info.instance_id = static_cast<uint64_t>(Sdl().SDL_JoystickGetDeviceInstanceID(i));
      const uint16_t vendor = Sdl().SDL_JoystickGetDeviceVendor(i);
      const uint16_t product = Sdl().SDL_JoystickGetDeviceProduct(i);
      const SDL_JoystickGUID guid = Sdl().SDL_JoystickGetDeviceGUID(i);
      char text[33] = {};
      Sdl().SDL_JoystickGetGUIDString(guid, text, sizeof(text));
      info.sdl_guid = text;
      if (vendor != 0 || product != 0) {
        MakePidVidGuid(vendor, product, info.product_guid);
      } else {
        std::copy(guid.data, guid.data + 16, info.product_guid);
      }
      const char* name = Sdl().SDL_JoystickNameForIndex(i);
      info.instance_name = info.product_name = name != nullptr ? name : "";
      info.gamepad_user = Sdl().SDL_IsGameController(i) == SDL_TRUE;
      SDL_Joystick* j = Joystick(info.instance_id, i);
      if (j != nullptr) {
        info.axes = Sdl().SDL_JoystickNumAxes(j);
        info.povs = Sdl().SDL_JoystickNumHats(j);
        info.buttons = Sdl().SDL_JoystickNumButtons(j);
      }
      out->push_back(std::move(info));
    }
    return true;
  }

  bool OpenJoystick(uint64_t instance_id) override {
    return joysticks_.count(static_cast<SDL_JoystickID>(instance_id)) != 0;
  }

  void CloseJoystick(uint64_t instance_id) override {
    auto it = joysticks_.find(static_cast<SDL_JoystickID>(instance_id));
    if (it == joysticks_.end()) return;
    Sdl().SDL_JoystickClose(it->second);
    joysticks_.erase(it);
  }

  uint32_t PollJoystick(uint64_t instance_id, JoystickState* state) override {
    auto it = joysticks_.find(static_cast<SDL_JoystickID>(instance_id));
    if (it == joysticks_.end()) return kJoyNotAttached;
    SDL_Joystick* j = it->second;
    if (!Sdl().SDL_JoystickGetAttached(j)) return kJoyInputLost;
    const int axes = std::min(Sdl().SDL_JoystickNumAxes(j), kJoyMaxAxes);
    for (int a = 0; a < axes; ++a) {
      state->axes[a] = std::clamp(static_cast<int32_t>(Sdl().SDL_JoystickGetAxis(j, a)) * 1000 / 32767, -1000, 1000);
    }
    const int hats = std::min(Sdl().SDL_JoystickNumHats(j), kJoyMaxPovs);
    for (int h = 0; h < hats; ++h) state->povs[h] = HatToPov(Sdl().SDL_JoystickGetHat(j, h));
    const int buttons = std::min(Sdl().SDL_JoystickNumButtons(j), kJoyMaxButtons);
    for (int b = 0; b < buttons; ++b) state->buttons[b] = Sdl().SDL_JoystickGetButton(j, b);
    return kJoyOk;
  }

  bool LegacyGetPos(int32_t joystick, LegacyJoystickPos* pos) override {
    if (joystick < 0 || joystick >= Sdl().SDL_NumJoysticks()) return false;
    SDL_Joystick* j = Joystick(static_cast<uint64_t>(Sdl().SDL_JoystickGetDeviceInstanceID(joystick)), joystick);
    if (j == nullptr || !Sdl().SDL_JoystickGetAttached(j)) return false;
    const auto scale = [](int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) + 32768); };
    pos->x = Sdl().SDL_JoystickNumAxes(j) > 0 ? scale(Sdl().SDL_JoystickGetAxis(j, 0)) : 32767u;
    pos->y = Sdl().SDL_JoystickNumAxes(j) > 1 ? scale(Sdl().SDL_JoystickGetAxis(j, 1)) : 32767u;
    pos->buttons = 0;
    const int buttons = std::min(Sdl().SDL_JoystickNumButtons(j), 32);
    for (int b = 0; b < buttons; ++b) {
      if (Sdl().SDL_JoystickGetButton(j, b) != 0) pos->buttons |= 1u << b;
    }
    return true;
  }

  void CloseAll() override {
    for (SDL_GameController*& gc : users_) {
      if (gc != nullptr) Sdl().SDL_GameControllerClose(gc);
      gc = nullptr;
    }
    for (auto& [id, j] : joysticks_) Sdl().SDL_JoystickClose(j);
    joysticks_.clear();
    std::fill(std::begin(sent_), std::end(sent_), 0u);
  }

 private:

  // Each poll renews the rumble; stopping is sent once.
  void Rumble(int32_t user, uint16_t left, uint16_t right) {
    if (users_[user] == nullptr) return;
    const uint32_t levels = (static_cast<uint32_t>(left) << 16) | right;
    if (levels == 0 && sent_[user] == 0) return;
    Sdl().SDL_GameControllerRumble(users_[user], left, right, 250);
    sent_[user] = levels;
  }
  // Counts per instance id bucket; ids sharing a bucket only make each
  // other read more often. A device's count is its bucket's plus the
  // epoch, which moves for events of no one device (a device added: its
  // event carries a device index).
  static constexpr uint32_t kBuckets = 64;

  static int SDLCALL CountEvent(void* self, SDL_Event* e) {
    auto* backend = static_cast<SdlControllerBackend*>(self);
    SDL_JoystickID id = -1;
    switch (e->type) {
      case SDL_JOYAXISMOTION: id = e->jaxis.which; break;
      case SDL_JOYHATMOTION: id = e->jhat.which; break;
      case SDL_JOYBUTTONDOWN: case SDL_JOYBUTTONUP: id = e->jbutton.which; break;
      case SDL_JOYDEVICEREMOVED: id = e->jdevice.which; break;
      case SDL_CONTROLLERDEVICEREMAPPED: id = e->cdevice.which; break;
      case SDL_JOYDEVICEADDED:
        backend->epoch_.fetch_add(1, std::memory_order_relaxed);
        backend->all_.fetch_add(1, std::memory_order_release);
        return 1;
      default: return 1;
    }
    backend->buckets_[static_cast<uint32_t>(id) % kBuckets].fetch_add(1, std::memory_order_relaxed);
    // The whole count after the bucket: a poll that reads the moved whole
    // count (acquire) reads the moved bucket after it; one that reads the
    // old whole count finds it moved at the next poll.
    backend->all_.fetch_add(1, std::memory_order_release);
    return 1;
  }

  uint32_t Changes(SDL_JoystickID id) const {
    if (!counting_ || id < 0) return 0;
    const uint32_t n = buckets_[static_cast<uint32_t>(id) % kBuckets].load(std::memory_order_relaxed) +
                       epoch_.load(std::memory_order_relaxed);
    return n != 0 ? n : 1;  // 0 means "not counted"
  }

  // The first game controller SDL lists that no user holds yet.
  SDL_GameController* ClaimController() {
    const int count = Sdl().SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (!Sdl().SDL_IsGameController(i)) continue;
      const SDL_JoystickID id = Sdl().SDL_JoystickGetDeviceInstanceID(i);
      const bool held = std::any_of(std::begin(users_), std::end(users_), [id](SDL_GameController* gc) {
        return gc != nullptr && Sdl().SDL_JoystickInstanceID(Sdl().SDL_GameControllerGetJoystick(gc)) == id;
      });
      if (!held) return Sdl().SDL_GameControllerOpen(i);
    }
    return nullptr;
  }

  // The open joystick of that instance (opened from its device index when
  // it is not open yet).
  SDL_Joystick* Joystick(uint64_t instance_id, int device_index) {
    const auto id = static_cast<SDL_JoystickID>(instance_id);
    auto it = joysticks_.find(id);
    if (it != joysticks_.end()) return it->second;
    SDL_Joystick* j = Sdl().SDL_JoystickOpen(device_index);
    if (j != nullptr) joysticks_[id] = j;
    return j;
  }

  SDL_GameController* users_[kControllerUsers] = {};
  uint32_t sent_[kControllerUsers] = {};
  std::map<SDL_JoystickID, SDL_Joystick*> joysticks_;
  bool counting_ = false;
  // Event watches may run on a thread of SDL's.
  std::atomic<uint32_t> buckets_[kBuckets] = {};
  std::atomic<uint32_t> epoch_{1};
  // Moves with every bucket and with the epoch (AllChanges).
  std::atomic<uint32_t> all_{1};
};

}  // namespace

bool SdlVideoRunning() { return Sdl_InProcess() && Sdl().SDL_WasInit(SDL_INIT_VIDEO) != 0; }

std::string SdlControllerDatabaseText() {
  std::string text;
  const int count = Sdl().SDL_GameControllerNumMappings();
  for (int i = 0; i < count; ++i) {
    char* row = Sdl().SDL_GameControllerMappingForIndex(i);
    if (row == nullptr) continue;
    std::string line(row);
    Sdl().SDL_free(row);
    if (line.find("platform:") == std::string::npos) {
      if (!line.empty() && line.back() != ',') line += ',';
      line += "platform:Linux,";
    }
    text += line;
    text += '\n';
  }
  return text;
}

std::unique_ptr<ControllerBackend> MakeSdlControllerBackend() {
  if (Sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
  return std::make_unique<SdlControllerBackend>();
}

}  // namespace pal
