// A rollback game in a test room: the built-ins called through the table,
// the engine's phases replaced by counters and a step routine the test
// gives, the frame hook run by hand, the program's parameters set by the
// test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "builtins/math_builtins.h"
#include "core/run_flags.h"
#include "input/input_state.h"
#include "multiplayer/rollback_builtins.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_state_support.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "world/layer_ops.h"

namespace rollback_test {

// Holds what the engine hooks count and the callbacks a test supplies. SetUp resets it and
// installs hooks that write here; the code under test hands its frame hook over through them, and
// Frame then runs that hook by hand. A test sets step, on_draw and args after SetUp, since SetUp
// replaces the whole object.
struct Phases {
  int update = 0;
  int draw = 0;
  int collect = 0;
  int begin = 0;
  int io = 0;
  std::vector<int32_t> room_changes;
  // Null until set_frame_hook stores one. The context pointer given with it is dropped, so the
  // hook is run with null.
  void (*hook)(void*) = nullptr;
  std::vector<std::string> args{"program"};
  std::function<void()> step;
  std::function<void()> on_draw;
};
// A static inside an inline function is one object for the whole program, which lets the
// captureless hook lambdas reach the same state as the test.
inline Phases& P() {
  static Phases phases;
  return phases;
}

class RollbackGameTest : public RollbackStateTest {
 protected:
  void SetUp() override {
    RollbackStateTest::SetUp();
    // Registered only when the lookup fails, so a later test in the same process does not add the
    // built-ins twice.
    if (BuiltinFunction_Find("rollback_create_game") < 0) Multiplayer_InitFunctions();
    if (BuiltinFunction_Find("random_set_seed") < 0) Function_Add("random_set_seed", F_RandomSetSeed, 1);
    P() = Phases{};
    RollbackEngineHooks hooks;
    hooks.begin_frame = [] { ++P().begin; };
    hooks.process_io = [] { ++P().io; };
    hooks.update = [] {
      // Counted before the step runs, so the first step sees update == 1.
      ++P().update;
      if (P().step) P().step();
    };
    hooks.draw = [] {
      ++P().draw;
      if (P().on_draw) P().on_draw();
    };
    hooks.collect = [] { ++P().collect; };
    hooks.handle_room_change = [] {
      // The request is recorded and then cleared, so one room change gives one entry however often
      // the hook runs.
      P().room_changes.push_back(New_Room);
      New_Room = kRoomChangeNone;
      return false;
    };
    hooks.set_frame_hook = [](void (*hook)(void*), void*) { P().hook = hook; };
    hooks.parameter_count = [] { return static_cast<int32_t>(P().args.size()); };
    // The pointer is into P().args and lasts only while that string is unchanged; i is not checked
    // against the count.
    hooks.parameter = [](int32_t i) { return P().args[static_cast<size_t>(i)].c_str(); };
    Rollback_InstallEngineHooks(hooks);
    New_Room = kRoomChangeNone;
    room_.m_speed = 60;
  }
  void TearDown() override {
    Rollback_InstallEngineHooks(RollbackEngineHooks{});
    New_Room = kRoomChangeNone;
    Random_SetSeedReadOnly(false);
    IO_State() = InputState{};
    RollbackStateTest::TearDown();
  }

  // An unknown name fails the test and gives undefined. String arguments are freed after the call,
  // so the caller must not use or free them again; other kinds are left alone.
  RValue Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    RValue_SetUndefined(&result);
    const char* found = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t count = 0;
    if (index >= 0 && BuiltinFunction_Get(index, &found, &handler, &count)) {
      handler(&result, self, self, static_cast<int32_t>(args.size()), args.data());
    }
    // The arguments' strings were the call's own.
    for (RValue& arg : args) {
      if ((arg.kind & KIND_MASK) == VALUE_STRING) RValue_Free(&arg);
    }
    return result;
  }
  // One engine frame: the hook when one is installed, else nothing.
  void Frame() {
    if (P().hook != nullptr) P().hook(nullptr);
  }
  static RValue Bool(bool b) {
    RValue v;
    RValue_SetBool(&v, b);
    return v;
  }
  static RValue Text(const char* s) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, s);
    return v;
  }
  // Gives -12345 for a null object or absent member. An int32 is widened to double; any other kind
  // is read through val unchecked.
  static double Member(CScriptObject* obj, const char* name) {
    const RValue* v = obj != nullptr ? obj->FindSlot(Variable_SlotIdFromName(name)) : nullptr;
    if (v == nullptr) return -12345;
    if ((v->kind & KIND_MASK) == VALUE_INT32) return v->v32;
    return v->val;
  }
  static std::string MemberText(CScriptObject* obj, const char* name) {
    const RValue* v = obj != nullptr ? obj->FindSlot(Variable_SlotIdFromName(name)) : nullptr;
    if (v == nullptr || (v->kind & KIND_MASK) != VALUE_STRING || v->pRefString == nullptr ||
        v->pRefString->text == nullptr) {
      return "<none>";
    }
    return v->pRefString->text;
  }
  // Searches all the console text held, so an earlier message can match too.
  bool ConsoleHas(const std::string& part) const {
    return world_test::ConsoleText().find(part) != std::string::npos;
  }
};

}  // namespace rollback_test
