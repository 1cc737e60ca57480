// The layer room fixture with what the element built-in tests need: a call
// helper, the console lines and the last runtime error of each call, a
// second room that can be made the target room, and every stand-in table
// the handlers reach emptied again in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "core/run_flags.h"
#include "layer/element_builtins.h"
#include "layer/layer_builtins.h"
#include "sequence/sequence_instance.h"
#include "sprite/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "layer/layer_fixture.h"
#include "support/layer_support.h"
#include "support/struct_values.h"
#include "support/test_sprites.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/instance_activation.h"
#include "world/layer_ops.h"
#include "world/pending_instance_work.h"
#include "world/room_table.h"

namespace layer_test {

using ElementHandler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

class ElementBuiltinTest : public LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    saved_headless_ = Run_Headless;
    Run_Headless = true;  // runtime errors go to standard error, no dialog
    Thread_InitMainThread();
    Error_ResetState();
    ConsoleText().clear();
    Console_SetOutputCallback(&Collect);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Instance_ClearActivationQueue();
    Instance_ResetSnapshots();
    if (other_room_ != nullptr) Layer_FreeRoomLayers(other_room_);
    LayerRoomTest::TearDown();
    Layer_SetSequenceHooks(SequenceInstance_CreateForElement, SequenceInstance_FreeForElement);
    SequenceInstances_Reset();
    Background_Shutdown();
    TestSprites_Reset();
    if (other_room_ != nullptr) Room_FreeAll();
    other_room_ = nullptr;
    Error_ResetState();
    // A headless runtime error is fatal and asks the game to abort; the next
    // suite's events would otherwise never run.
    Run_PendingRoomChange = kRoomChangeNone;
    Thread_ShutdownMainThread();
    Run_Headless = saved_headless_;
  }

  // Calls the handler with exactly these arguments (freed afterwards); the
  // console text and the error text are those of this call only.
  RValue Call(ElementHandler handler, std::vector<RValue> args, CScriptObject* self = nullptr) {
    ConsoleText().clear();
    Error_ResetState();
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, self, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  double Num(ElementHandler handler, std::vector<RValue> args) {
    RValue r = Call(handler, std::move(args));
    return r.val;
  }

  static std::string ErrorText() { return Error_LastText(); }
  static std::string Console() { return ConsoleText(); }

  static RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }
  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }

  // A named layer of the current room.
  CLayer* NamedLayer(int32_t id, int32_t depth, const char* name) {
    CLayer* layer = layer_support::MakeLayer(&room_, id, depth, false);
    layer->m_name = Layer_CopyText(name);
    return layer;
  }

  // A second room in the room table, made the target room.
  CRoom* TargetOtherRoom() {
    other_room_ = new CRoom;
    Room_SetSlot(0, other_room_, nullptr);
    Layer_SetTargetRoomIndex(0);
    return other_room_;
  }

  CRoom* other_room_ = nullptr;

 private:
  static std::string& ConsoleText() {
    static std::string text;
    return text;
  }
  static void Collect(const char* text) { ConsoleText() += text; }
  bool saved_headless_ = false;
};

using test_values::ActingValueOf;
using test_values::g_valueOfAction;
using test_values::g_valueOfNumber;

// A case's valueOf action: on its first run only, a throw to a handler
// outside (`thrown`) or `destroy`; `fired` counts the runs.
inline std::function<void()> ThrowOrDestroyOnce(bool thrown, std::function<void()> destroy, int32_t* fired) {
  return [thrown, destroy = std::move(destroy), fired] {
    if ((*fired)++ > 0) return;
    if (thrown) {
      vm::g_exception_state.handler_found = true;
    } else {
      destroy();
    }
  };
}

// A fixture whose struct arguments' members resolve their names through the
// game's tables, as in a game; the valueOf's number is `number` at the start
// of each test.
template <class Base>
class ValueOfFixture : public Base {
 protected:
  explicit ValueOfFixture(double number) : number_(number) {}
  void SetUp() override {
    Base::SetUp();
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
    g_valueOfNumber = number_;
  }
  void TearDown() override {
    g_valueOfAction = nullptr;
    Base::TearDown();
    Value_ResetLinks();
    Variable_FreeTables();
  }

  // A create on layer 7 (made here) whose argument `struct_arg` is a struct
  // whose valueOf destroys the layer or throws to a handler outside: the
  // call makes nothing, and raises `gone` when the layer went (with the
  // game's tables as the script's exception).
  void ExpectCreateOnAGoneLayerMakesNothing(ElementHandler create, std::vector<RValue> args, size_t struct_arg,
                                            bool thrown, const std::string& gone) {
    ASSERT_NE(layer_support::MakeLayer(&this->room_, 7, 0, true), nullptr);
    int32_t fired = 0;
    g_valueOfAction = ThrowOrDestroyOnce(thrown, [this] { this->Call(F_LayerDestroy, {this->N(7)}); }, &fired);
    args[struct_arg] = StructWithValueOf(ActingValueOf);
    const int32_t before = Layer_Globals().nextElementId;
    std::string raised;
    RValue r;
    RValue_SetReal(&r, -1);
    try {
      r = this->Call(create, std::move(args));
    } catch (const std::exception& e) {
      raised = e.what();
    }
    raised += this->Console();
    g_valueOfAction = nullptr;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(RValue_GetKind(&r) == VALUE_REF ? RValue_RefIndex(&r) : r.val, -1);
    EXPECT_EQ(Layer_Globals().nextElementId, before) << "no element made";
    if (thrown) {
      EXPECT_TRUE(Exception_HandlerFound());
      Exception_ResetState();
      EXPECT_EQ(raised, "");
      ASSERT_NE(Layer_FindById(&this->room_, 7), nullptr);
      EXPECT_EQ(Layer_FindById(&this->room_, 7)->m_elements.count, 0);
      this->Call(F_LayerDestroy, {this->N(7)});
    } else {
      EXPECT_EQ(Layer_FindById(&this->room_, 7), nullptr);
      EXPECT_NE(raised.find(gone), std::string::npos) << raised;
    }
  }

 private:
  double number_;
};

}  // namespace layer_test
