/*
 * Keeps a linked list of the joysticks not served as gamepad users and feeds their state into a
 * fixed pool of pads. The pool must be created before pads can be lent; DInput_Initialize
 * enumerates and opens the devices, and DInput_LendFirst gives pads to the first of them. A poll
 * turns a device's state into button, axis and hat arrays through the object table built when it
 * was opened, then passes them to the pad directly or through its mapping. Devices only borrow
 * their pads, which the pool owns.
 */
#include "input/dinput_devices.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/shared_block_view.h"
#include "input/gamepad_mapping.h"

namespace {

struct DInputModule {
  DInputDevice* devices = nullptr;  // newest first
  std::unique_ptr<GamepadDevice> pool[kGamepadPoolPads];
  // Free pool pads; the top of the stack is the back.
  std::vector<GamepadDevice*> free_pads;
  // Scratch arrays of the poll.
  std::vector<float> buttons;
  std::vector<float> axes;
  std::vector<int32_t> hats;
};

DInputModule& D() {
  static DInputModule d;
  return d;
}

constexpr uint16_t kExcluded[3][2] = {{0x045E, 0x028E}, {0x045E, 0x02A1}, {0x28DE, 0x11FF}};

bool HasPidVid(const uint8_t guid[16]) { return std::memcmp(guid + 10, "PIDVID", 6) == 0; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Does not give back device->pad: a caller whose device may hold one returns it first or drops the
// whole pool afterwards. Records that were never opened can come here too.
void FreeDevice(DInputDevice* device) {
  if (device->opened && Gamepad_Backend() != nullptr) Gamepad_Backend()->CloseJoystick(device->instance_id);
  delete device;
}

// The enumeration callback's work over the backend's list: a new list of
// the joysticks this side serves, in the order the records were pushed
// (each at the head). False when the enumeration fails.
bool EnumerateInto(DInputDevice** head) {
  input::ControllerBackend* backend = Gamepad_Backend();
  *head = nullptr;
  if (backend == nullptr) return false;
  std::vector<input::JoystickInfo> infos;
  if (!backend->EnumerateJoysticks(&infos)) return false;
  for (const input::JoystickInfo& info : infos) {
    // Has to test the guid as the backend gives it: the stored form written below no longer
    // carries the "PIDVID" mark and would match no excluded pair.
    if (DInput_IsExcludedProduct(info.product_guid)) continue;
    if (info.gamepad_user) continue;  // served as a gamepad user
    auto* device = new DInputDevice;
    device->instance_id = info.instance_id;
    DInput_StoredProductGuid(info.product_guid, device->product_guid);
    device->sdl_guid = info.sdl_guid;
    device->instance_name = info.instance_name;
    device->product_name = info.product_name;
    device->axes_present = std::clamp(info.axes, 0, input::kJoyMaxAxes);
    device->povs_present = std::clamp(info.povs, 0, input::kJoyMaxPovs);
    device->buttons_present = std::clamp(info.buttons, 0, input::kJoyMaxButtons);
    device->next = *head;
    *head = device;
  }
  return true;
}

void PushFree(GamepadDevice* pad) { D().free_pads.push_back(pad); }

}  // namespace

bool DInput_IsExcludedProduct(const uint8_t product_guid[16]) {
  if (!HasPidVid(product_guid)) return false;
  const uint16_t vendor = Le16(product_guid);
  const uint16_t product = Le16(product_guid + 2);
  for (const auto& e : kExcluded) {
    if (e[0] == vendor && e[1] == product) return true;
  }
  return false;
}

// Moves the vendor id to bytes 4 and 5 and the product id to 8 and 9: a marked guid beginning 5E
// 04 8E 02 becomes 03 00 00 00 5E 04 00 00 8E 02, then zeros. out must not overlap product_guid,
// which is read after out is cleared.
void DInput_StoredProductGuid(const uint8_t product_guid[16], uint8_t out[16]) {
  if (!HasPidVid(product_guid)) {
    std::memcpy(out, product_guid, 16);
    return;
  }
  std::memset(out, 0, 16);
  out[0] = 0x03;
  out[4] = product_guid[0];
  out[5] = product_guid[1];
  out[8] = product_guid[2];
  out[9] = product_guid[3];
}

int32_t DInput_PovToHat(uint32_t pov) {
  if ((pov & 0xFFFFu) == 0xFFFFu) return 0;
  static const int32_t kOctants[8] = {1, 3, 2, 6, 4, 12, 8, 9};
  // Adding half an octant, 2250 hundredths of a degree, centres each direction in its range. 9000
  // gives 11250 / 4500 = 2, so hat 2; 35000 wraps to 1250, octant 0, so hat 1. Diagonals add their
  // neighbours: 3 is 1 + 2.
  return kOctants[((pov + 2250u) % 36000u) / 4500u];
}

// Call it while no device holds a pad: replacing the pool destroys the old pads, and device->pad
// would point at freed memory.
void DInput_CreatePoolPads() {
  DInputModule& d = D();
  input::NotePadChange();
  d.free_pads.clear();
  for (auto& pad : d.pool) pad = std::make_unique<GamepadDevice>(kGamepadPoolButtons, kGamepadPoolAxes);
  // The first-created pad is handed out first.
  for (int32_t i = kGamepadPoolPads - 1; i >= 0; --i) PushFree(d.pool[i].get());
}

GamepadDevice* DInput_PoolPad(int32_t index) {
  return index >= 0 && index < kGamepadPoolPads ? D().pool[index].get() : nullptr;
}

// Builds the table that ties each state offset to an index within its kind. Objects beyond
// kDInputMaxObjects are dropped, and as buttons are added first, axes would be the first to go.
bool DInputDevice_Init(DInputDevice* device) {
  input::ControllerBackend* backend = Gamepad_Backend();
  if (backend == nullptr || !backend->OpenJoystick(device->instance_id)) return false;
  device->opened = true;
  device->object_count = device->button_count = device->pov_count = device->axis_count = 0;
  device->slider_count = 0;
  const auto add = [device](uint32_t offset, uint32_t kind) {
    if (device->object_count >= kDInputMaxObjects) return;
    device->objects[device->object_count++] = DInputObject{offset, kind, 0};
  };
  for (int32_t b = 0; b < device->buttons_present; ++b) add(48u + static_cast<uint32_t>(b), kDInputObjectButton);
  for (int32_t p = 0; p < device->povs_present; ++p) add(32u + 4u * static_cast<uint32_t>(p), kDInputObjectHat);
  for (int32_t a = 0; a < device->axes_present; ++a) {
    // X, Y, Z, Rx, Ry, Rz, then the sliders.
    uint32_t offset = 4u * static_cast<uint32_t>(a);
    if (a >= 6) offset = 24u + 4u * static_cast<uint32_t>(device->slider_count++);
    add(offset, kDInputObjectAxis);
  }
  // Puts the axes (from 0) ahead of the sliders (from 24), hats (from 32) and buttons (from 48).
  // The indexes below count in this order, so they must be given after the sort.
  std::stable_sort(device->objects, device->objects + device->object_count,
                   [](const DInputObject& x, const DInputObject& y) { return x.offset < y.offset; });
  for (int32_t i = 0; i < device->object_count; ++i) {
    DInputObject& o = device->objects[i];
    int32_t* counter = o.kind == kDInputObjectButton ? &device->button_count
                       : o.kind == kDInputObjectAxis ? &device->axis_count
                                                     : &device->pov_count;
    o.index = static_cast<uint8_t>(*counter);
    ++*counter;
  }
  return true;
}

// Overwrites device->pad, so it is for a device without one. False means the pool is used up; the
// device then stays listed and is polled without a pad.
bool DInput_LendPad(DInputDevice* device) {
  DInputModule& d = D();
  if (d.free_pads.empty()) return false;
  input::NotePadChange();
  GamepadDevice* pad = d.free_pads.back();
  d.free_pads.pop_back();
  device->pad = pad;
  pad->SetMappingByGUIDOrLinux(device->product_guid, device->sdl_guid);
  if (pad->mapping != nullptr) {
    pad->SetDescription(pad->mapping->name.c_str());
  } else {
    pad->SetDescription(device->product_name.substr(0, 511).c_str());
  }
  return true;
}

void DInput_Initialize() {
  DInputModule& d = D();
  input::NotePadChange();
  DInputDevice* head = nullptr;
  if (!EnumerateInto(&head)) return;
  // Set up every listed device; those that fail are dropped.
  DInputDevice** link = &head;
  // link is the pointer that leads to the current device, so a failed one is cut out, even at the
  // head, without a special case. It then stays put, as it already leads to the next device.
  while (*link != nullptr) {
    DInputDevice* device = *link;
    if (DInputDevice_Init(device)) {
      link = &device->next;
    } else {
      *link = device->next;
      FreeDevice(device);
    }
  }
  d.devices = head;
}

// Counts devices visited, not pads handed out: with n = 2 and a pad already on the first device,
// only the second is given one.
void DInput_LendFirst(int32_t n) {
  int32_t lent = 0;
  for (DInputDevice* device = D().devices; device != nullptr && lent < n; device = device->next, ++lent) {
    if (device->pad == nullptr) DInput_LendPad(device);
  }
}

bool DInput_PollDevices(bool counts_stand) {
  bool changed_nothing = false;
  return DInput_PollDevices(counts_stand, &changed_nothing);
}

// False means nothing was polled, for want of a backend or an active window; a lost device does
// not change the result. *changed_nothing is true only if counts_stand was given and no device
// needed a read, a pad update or a reconnection.
bool DInput_PollDevices(bool counts_stand, bool* changed_nothing) {
  DInputModule& d = D();
  *changed_nothing = false;
  input::ControllerBackend* backend = Gamepad_Backend();
  if (backend == nullptr) return false;
  // While the game window is in the background the devices refuse.
  const bool window_active = SharedVeskerBlock_Get().data->window_active.load() != 0;
  if (!window_active) return false;
  bool untouched = counts_stand;
  for (DInputDevice* device = d.devices; device != nullptr; device = device->next) {
    // A count that has not moved since the last read: the device would
    // answer with the state read then, so it is not asked.
    uint32_t changes = device->asked_changes;
    // A count of 0 stands for no known count: it is asked for again here and cannot pass as
    // unchanged below. A failed read sets polled_changes to 0 to force a new read.
    if (!counts_stand || changes == 0) changes = backend->JoystickChanges(device->instance_id);
    device->asked_changes = changes;
    bool same_raw = changes != 0 && changes == device->polled_changes;
    if (!same_raw) {
      untouched = false;
      input::JoystickState state;
      const uint32_t result = backend->PollJoystick(device->instance_id, &state);
      // Leaves the state, polled_changes and the pad as they were, so the last values stand until
      // a read succeeds.
      if (result == input::kJoyAccessDenied) continue;
      if ((result & 0x80000000u) != 0) {
        device->state = input::JoystickState{};
        std::memset(device->state.povs, 0, sizeof(device->state.povs));
        device->polled_changes = 0;
        if (device->pad != nullptr) device->pad->SetConnected(false);
        OutputConsole.Output("Lost device -> %s - %08x\n", device->instance_name.c_str(), result);
        continue;
      }
      same_raw = std::memcmp(&state, &device->state, sizeof state) == 0;
      if (!same_raw) device->state = state;
      device->polled_changes = changes;
    }
    const input::JoystickState& state = device->state;
    GamepadDevice* pad = device->pad;
    if (pad == nullptr) continue;
    if (pad->PollMaySkip(same_raw)) {
      // A pad marked disconnected by a failed read must come back even if its values need no
      // update.
      if (pad->connected == 0) {
        pad->SetConnected(true);
        untouched = false;
      }
      continue;
    }
    untouched = false;
    const uint32_t serial_before = pad->value_serial;
    d.buttons.assign(static_cast<size_t>(device->button_count), 0.0f);
    d.axes.assign(static_cast<size_t>(device->axis_count), 0.0f);
    d.hats.assign(static_cast<size_t>(device->pov_count), 0);
    for (int32_t i = 0; i < device->object_count; ++i) {
      const DInputObject& o = device->objects[i];
      if (o.kind == kDInputObjectButton) {
        if (o.index < device->button_count) d.buttons[o.index] = state.buttons[o.offset - 48u] != 0 ? 1.0f : 0.0f;
      } else if (o.kind == kDInputObjectAxis) {
        // The low 16 bits are read as a signed number of thousandths: 1000 gives 1.0, and 0xFC18
        // is -1000 and gives -1.0.
        const int16_t raw = static_cast<int16_t>(static_cast<uint32_t>(state.axes[o.offset / 4u]) & 0xFFFFu);
        if (o.index < device->axis_count) d.axes[o.index] = static_cast<float>(raw) / 1000.0f;
      } else {
        if (o.index < device->pov_count) d.hats[o.index] = DInput_PovToHat(state.povs[(o.offset - 32u) / 4u]);
      }
    }
    if (pad->mapping != nullptr) {
      DInput_UpdateMappedPad(device, d.axes.data(), d.buttons.data(), d.hats.data());
    } else {
      pad->Resize(device->button_count, device->axis_count, device->pov_count);
      pad->SetValues(d.buttons.data(), d.axes.data(), d.hats.data());
    }
    pad->NotePolled(same_raw, serial_before);
    pad->SetConnected(true);
  }
  *changed_nothing = untouched;
  return true;
}

// Lays the pad out as 17 mapped buttons and 4 mapped axes, then the raw ones that no mapping entry
// names. With 12 device buttons, 0 to 9 of them named, the pad gets 19: raw 10 and 11 land at 17
// and 18. The pad must have a mapping.
void DInput_UpdateMappedPad(DInputDevice* device, const float* axes, const float* buttons,
                            const int32_t* hats) {
  GamepadDevice* pad = device->pad;
  const GamepadMapping* mapping = pad->mapping;
  const auto eval = [&](int32_t input) {
    return GamepadMapping_EvaluateInput(mapping, input, axes, device->axis_count, buttons, device->button_count,
                                        hats, device->pov_count);
  };
  std::vector<float> new_buttons;
  std::vector<float> new_axes;
  new_buttons.reserve(17u + static_cast<size_t>(device->button_count));
  new_axes.reserve(4u + static_cast<size_t>(device->axis_count));
  for (int32_t i = 0; i < 16; ++i) new_buttons.push_back(eval(i));
  new_buttons.push_back(eval(kPadBack));
  for (int32_t input : {kPadLeftX, kPadLeftY, kPadRightX, kPadRightY}) new_axes.push_back(eval(input));
  const auto named = [mapping](uint32_t kind, int32_t index) {
    for (const GamepadMappingEntry& e : mapping->entries) {
      if (e.kind == kind && e.index == index) return true;
    }
    return false;
  };
  for (int32_t b = 0; b < device->button_count; ++b) {
    if (!named(kSourceButton, b)) new_buttons.push_back(buttons[b]);
  }
  for (int32_t a = 0; a < device->axis_count; ++a) {
    if (!named(kSourceAxis, a)) new_axes.push_back(axes[a]);
  }
  pad->Resize(static_cast<int32_t>(new_buttons.size()), static_cast<int32_t>(new_axes.size()));
  pad->SetValues(new_buttons.data(), new_axes.data());
}

// A device found in the old list by instance id keeps its record, with its open handle and pad; an
// unknown one is opened and lent a pad; what is left in old afterwards has gone. A failed
// enumeration returns before the list is touched.
void DInput_RefreshDevices() {
  if (!Gamepad_UsesJoysticks()) return;
  DInputModule& d = D();
  DInputDevice* fresh = nullptr;
  if (!EnumerateInto(&fresh)) return;
  input::NotePadChange();
  DInputDevice* old = d.devices;
  d.devices = nullptr;
  while (fresh != nullptr) {
    DInputDevice* record = fresh;
    fresh = fresh->next;
    DInputDevice** link = &old;
    while (*link != nullptr && (*link)->instance_id != record->instance_id) link = &(*link)->next;
    if (*link != nullptr) {
      DInputDevice* kept = *link;
      *link = kept->next;
      kept->next = d.devices;
      d.devices = kept;
      delete record;  // never opened
      continue;
    }
    if (!DInputDevice_Init(record)) {
      FreeDevice(record);
      continue;
    }
    record->next = d.devices;
    d.devices = record;
    DInput_LendPad(record);
  }
  while (old != nullptr) {
    DInputDevice* gone = old;
    old = old->next;
    if (gone->pad != nullptr) {
      gone->pad->SetConnected(false);
      gone->pad->description[0] = 0;
      // Goes on top of the free stack, so it is the next pad lent. This has to precede FreeDevice,
      // which deletes the record that points to it.
      PushFree(gone->pad);
    }
    FreeDevice(gone);
  }
}

// Devices go before the pool, as their records point into it, and free_pads is cleared because its
// pointers would dangle after the resets.
void DInput_Release() {
  DInputModule& d = D();
  input::NotePadChange();
  while (d.devices != nullptr) {
    DInputDevice* next = d.devices->next;
    FreeDevice(d.devices);
    d.devices = next;
  }
  d.free_pads.clear();
  for (auto& pad : d.pool) pad.reset();
  d.buttons.clear();
  d.axes.clear();
  d.hats.clear();
}

DInputDevice* DInput_DeviceList() { return D().devices; }

int32_t DInput_DeviceCount() {
  int32_t n = 0;
  for (DInputDevice* device = D().devices; device != nullptr; device = device->next) ++n;
  return n;
}

int32_t DInput_FreePadCount() { return static_cast<int32_t>(D().free_pads.size()); }
