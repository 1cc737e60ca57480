// A scope in which a raised runtime error unwinds as a script exception, as
// it does in a running game (the interpreter's reporter throws), so that a
// test can see what a built-in leaves behind when an error leaves it early.
#pragma once

#include <string>

#include "core/thread.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/value_hooks.h"

namespace io_test {

class ThrowingReporter {
 public:
  ThrowingReporter() : saved_(Value_Hooks()) {
    Thread_InitMainThread();  // errors are reported (not only logged) on it
    ValueHooks hooks = saved_;
    hooks.report_runtime_error = [](const char* message) {
      RValue thrown;
      RValue_SetUndefined(&thrown);
      RValue_SetString(&thrown, message);
      throw ZZKZLException(thrown);
    };
    Value_InstallHooks(&hooks);
  }
  ~ThrowingReporter() {
    Value_InstallHooks(&saved_);
    Thread_ShutdownMainThread();
  }
  ThrowingReporter(const ThrowingReporter&) = delete;
  ThrowingReporter& operator=(const ThrowingReporter&) = delete;

  // Runs f; the message of the error it raised ("" when none), the thrown
  // value released.
  template <typename F>
  static std::string Raised(F&& f) {
    try {
      f();
    } catch (const ZZKZLException& e) {
      RValue thrown = e.value;
      const std::string message = e.what();
      RValue_Free(&thrown);
      return message;
    }
    return std::string();
  }

 private:
  ValueHooks saved_;
};

}  // namespace io_test
