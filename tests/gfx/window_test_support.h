// A game window on the null window system for the window tests: created in
// SetUp at 640 x 480, everything the window code and the live input state
// keep put back in TearDown (the window system is uninstalled, so no
// pointer to the fixture stays in the engine).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/console.h"
#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/window_messages.h"
#include "input/input_state.h"
#include "pal/window_system.h"
#include "value/value_links.h"

namespace window_test {

inline std::string& Output() {
  static std::string text;
  return text;
}
inline void Collect(const char* text) { Output() += text != nullptr ? text : ""; }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetShared();
    GameWindow_SetSystem(&windows);
    params.requested_width = 640;
    params.requested_height = 480;
    params.options = kWindowOptionShowCursor;
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    ResetShared();
  }
  static void ResetShared() {
    Graphics::ResetAll();
    SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
    SharedVeskerBlock_Get().forward_input = true;
    IO_Reset();
    IO_UpdateFrame();  // the first poll, after which messages are kept
    Output().clear();
  }

 public:
  void Create() { ASSERT_TRUE(Window_Create(params)); }
  SharedVeskerBlockData& Block() { return *SharedVeskerBlock_Get().data; }

  pal::NullWindowSystem windows;
  WindowCreateParams params;
};

}  // namespace window_test
