// What the error and exception tests share: the process marked as the game's
// main thread (so that Error_Raise reports rather than only logging), every
// piece of error-path state at its start value, a scripted "Code Error"
// dialog, a fake clock (the dialog's pauses do not sleep) and a process-end
// hook that records the exit status instead of ending the test process.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/thread.h"
#include "services/engine_globals.h"
#include "gfx/shaders.h"
#include "input/input_state.h"
#include "pal/clock.h"
#include "pal/dialog.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/event_current.h"

namespace error_test {

inline std::vector<int32_t>& EndedWith() {
  static std::vector<int32_t> codes;
  return codes;
}
inline void RecordEnd(int32_t code) { EndedWith().push_back(code); }

class ErrorEnvironment {
 public:
  ErrorEnvironment() : clock_(&fake_clock_) {
    Thread_InitMainThread();
    ResetAll();
    pal::InstallDialog(&dialog_);
    previous_hook_ = Run_SetEndProcessHook(RecordEnd);
  }
  ~ErrorEnvironment() {
    Run_SetEndProcessHook(previous_hook_);
    pal::InstallDialog(nullptr);
    ResetAll();
    Thread_ShutdownMainThread();
  }
  ErrorEnvironment(const ErrorEnvironment&) = delete;
  ErrorEnvironment& operator=(const ErrorEnvironment&) = delete;

  pal::ScriptedDialog& Dialog() { return dialog_; }

 private:
  static void ResetAll() {
    Error_ResetState();
    EngineGlobals_Reset();
    Event_ResetCurrent();
    Shader_ResetBuildError();
    IO_ResetClearCount();
    EndedWith().clear();
  }

  pal::FakeClock fake_clock_;
  pal::ScopedClock clock_;
  pal::ScriptedDialog dialog_;
  ProcessEndHook previous_hook_ = nullptr;
};

}  // namespace error_test
