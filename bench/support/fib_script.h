// A game holding fib(n) as a script (the compiler's layout: the argument
// read from its slot, typed int operands, the two calls by function id, no
// locals struct) and a main code calling it, for the benchmarks that time
// the interpreter under the debugger and the profiler.
#pragma once

#include <string>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "services/game_header.h"
#include "value/builtin_registrars.h"
#include "value/rvalue.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace bench {

inline std::string FibScriptSource() {
  return R"(
        push.v argslot.#0
        push.i.e 2
        set.i.v lt
        bf recurse
        push.v argslot.#0
        ret.v
recurse:
        push.v argslot.#0
        push.i.e 2
        sub.i.v
        call.i fib 1
        push.v argslot.#0
        push.i.e 1
        sub.i.v
        call.i fib 1
        add.v.v
        ret.v
)";
}

// fib(n) for n = n_main; Run gives its value.
struct FibGame {
  gamekit::LoaderState state;
  gamekit::ScptBuilder scripts;
  int32_t main = -1;

  explicit FibGame(int n) {
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    GameHeader().major_version = 2;
    BuiltinRegistration_Reset();
    Camera_InitFunctions();
    InitZAVFunctions();
    scripts.Add("fib", 0);
    scripts.Load();
    state.AddCode("fib", FibScriptSource(), gamekit::EntryOptions{.args = 1, .arg_flags = 4});
    main = state.AddCode("fib_main", "push.i.e " + std::to_string(n) + "\nconv.i.v\ncall.i fib 1\nret.v");
    state.Commit();
    Script_Prepare();
  }
  ~FibGame() {
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }
  FibGame(const FibGame&) = delete;
  FibGame& operator=(const FibGame&) = delete;

  double Run() {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(main), nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result.val;
  }
};

}  // namespace bench
