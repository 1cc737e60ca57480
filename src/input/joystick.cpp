#include "input/joystick.h"

#include "input/gamepad.h"
#include "input/gamepad_backend.h"

bool Joystick_Query(int32_t joystick, JoystickPosition* pos) {
  input::ControllerBackend* backend = Gamepad_Backend();
  if (backend == nullptr || joystick < 0 || joystick > 1 || pos == nullptr) return false;
  input::LegacyJoystickPos p;
  if (!backend->LegacyGetPos(joystick, &p)) return false;
  pos->x = p.x & 0xFFFFu;
  pos->y = p.y & 0xFFFFu;
  pos->buttons = p.buttons;
  return true;
}

bool Joystick_IsAttached(int32_t joystick) {
  JoystickPosition pos;
  return Joystick_Query(joystick, &pos);
}

void Joystick_UpdatePresence() {
  // The backend's joysticks are listed again, so the legacy joysticks are
  // the first two that are attached now.
  if (input::ControllerBackend* backend = Gamepad_Backend()) {
    std::vector<input::JoystickInfo> list;
    backend->EnumerateJoysticks(&list);
  }
}
