// What the game-controller tests share: a scripted controller backend
// installed in the gamepad module, clean async-event and ds tables, the
// console lines each test produced, and readers for the connection events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/shared_block_view.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "services/game_header.h"
#include "input/dinput_devices.h"
#include "input/gamepad.h"
#include "input/gamepad_backend.h"
#include "input/gamepad_mapping.h"
#include "value/convert_test_support.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace gamepad_test {

using PadBuiltin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// One posted connection event.
struct PadEvent {
  std::string type;
  // Stays at -99 when the event's map is gone or has no "pad_index" entry, so such an event never
  // compares equal to one for a real slot such as 4.
  double pad_index = -99;
  bool operator==(const PadEvent& o) const { return type == o.type && pad_index == o.pad_index; }
};
// gtest finds this by argument-dependent lookup, so a failed comparison of event lists prints
// readable entries such as {gamepad lost, 5}.
inline std::ostream& operator<<(std::ostream& os, const PadEvent& e) {
  return os << "{" << e.type << ", " << e.pad_index << "}";
}

class GamepadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    DS_ResetTables();
    AsyncEvent_Reset();
    Gamepad_Reset();
    GamepadMapping_ResetDatabase();
    GameHeader_Reset();
    SharedVeskerBlock_Get().data->window_active.store(1);
    // Emptied before the callback below starts collecting, so Reported and CountReported see no
    // line of an earlier test.
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
    auto fake = std::make_unique<input::FakeControllerBackend>();
    // Taken before the move, which leaves the unique_ptr empty; from then on tests script the
    // devices through this plain pointer.
    fake_ = fake.get();
    Gamepad_SetBackend(std::move(fake));
    XInput_Load();
  }

  void TearDown() override {
    Gamepad_Reset();
    Gamepad_SetBackend(nullptr);
    fake_ = nullptr;
    GamepadMapping_ResetDatabase();
    GameHeader_Reset();
    // A test may have put the window in the background; the block is shared, so the next user must
    // find it active again.
    SharedVeskerBlock_Get().data->window_active.store(1);
    AsyncEvent_Reset();
    DS_ResetTables();
    Console_SetOutputCallback(nullptr);
    // Runs before the value subsystem is reset, while the references are still valid; plain
    // numbers hold nothing to free.
    for (RValue& v : owned_) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    owned_.clear();
    value_test::ResetValueSubsystem();
  }

  // Window creation's start-up of the controllers.
  void Start(bool no_direct_input = false) { Gamepad_WindowCreate(no_direct_input); }

  // The connection events posted since the last call (their maps freed).
  static std::vector<PadEvent> TakeEvents() {
    // Taking the queue empties it, so a second call returns only what was posted in between.
    // Events keep their queue order, which the expected lists rely on.
    std::vector<PadEvent> events;
    for (const AsyncPostedData& posted : AsyncEvent_TakeQueued()) {
      EXPECT_EQ(posted.subtype, kGamepadEventSubtype);
      PadEvent e;
      {
        // Held for as long as the map pointer is in use; the inner block ends it before the map is
        // destroyed.
        DsLockGuard lock;
        const CDsMap* map = DS_GetMap(posted.map_index);
        if (map != nullptr) {
          e.type = MapText(map, "event_type");
          RValue key;
          RValue_SetUndefined(&key);
          RValue_SetString(&key, "pad_index");
          if (const CDsMapEntry* entry = map->Find(&key)) e.pad_index = entry->value.val;
          RValue_Free(&key);
        }
      }
      DS_DestroyMap(posted.map_index);
      events.push_back(e);
    }
    return events;
  }

  static std::string MapText(const CDsMap* map, const char* name) {
    RValue key;
    RValue_SetUndefined(&key);
    RValue_SetString(&key, name);
    const CDsMapEntry* entry = map->Find(&key);
    // The key can go before the entry is read, because the entry belongs to the map.
    RValue_Free(&key);
    if (entry == nullptr || RValue_GetKind(&entry->value) != VALUE_STRING) return "(none)";
    return RefString_Text(entry->value.pRefString);
  }

  // Calls a built-in; the result is released at tear-down.
  RValue Call(PadBuiltin f, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    f(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // owned_ does the releasing, so callers use the returned value without freeing it.
    owned_.push_back(result);
    return result;
  }
  // Reads val without checking the kind, so use it only for built-ins that return a number.
  double Number(PadBuiltin f, std::vector<RValue> args) { return Call(f, std::move(args)).val; }
  std::string Text(PadBuiltin f, std::vector<RValue> args) {
    const RValue r = Call(f, std::move(args));
    return RValue_GetKind(&r) == VALUE_STRING ? RefString_Text(r.pRefString) : "(not a string)";
  }
  // A string argument (released with the results).
  RValue Str(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    owned_.push_back(v);
    return v;
  }

  static bool Reported(const std::string& text) {
    for (const auto& line : value_test::TestNames().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static int CountReported(const std::string& text) {
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds 1.
    for (const auto& line : value_test::TestNames().lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  input::FakeControllerBackend* fake_ = nullptr;
  std::vector<RValue> owned_;
};

}  // namespace gamepad_test
