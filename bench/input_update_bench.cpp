// One frame's input update against plain copies, in the same run.
//
// Ours: 100 window messages handed to the input state's handlers (key downs
// and ups, mouse moves, characters, as the message pump delivers them), then
// IO_UpdateFrame with 8 game controllers attached (4 gamepad users and 4
// joysticks of the scripted backend, which keeps change counts as the SDL
// backend does): the pending-to-live copy, the controller polls, the
// virtual keys, the recorder step.
// Reference: the same 100 event records and the 8 pad states copied into
// new std::vectors.
// Reports the thread CPU time of one frame of each and the ratio (ours /
// reference).
//
// Figures (Release, both on one core, builds of before and after run in
// turn, seven runs each on two cores): ours 139-156 ns a frame against
// 50-54 ns for the copies on a quiet core, ratio 2.6-3.0, median 2.8; on a
// busy one 220 ns against 86, ratio 2.5-2.6 (before: 178-191 ns against
// 49-53, ratio 2.9-4.0, median 3.4-3.6). Callgrind: about 2,600
// instructions a frame against about 965 for the copies (before: 2,875).
// The 100 messages take about 2,100 of them, some 900 of those the switch
// and loop below; the frame's update about 500: the poll of the key, text
// and mouse state about 290 (moving the 768 key bytes 160), the
// controllers about 150 in a frame where nothing moved (the scripted
// backend's count sum and vibration record about 60 of it). The message
// path no longer waits on a chain of stores and loads through the current
// key, so the wall figure follows the instruction count.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/shared_block_view.h"
#include "input/dinput_devices.h"
#include "input/gamepad.h"
#include "input/gamepad_backend.h"
#include "input/input_state.h"

namespace {

// Thread CPU time: the machine is shared, and wall time would count the
// waits for a core.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int32_t kEvents = 100;
constexpr int32_t kFramesPerSample = 1000;

enum class EventKind : int32_t { kKeyDown, kKeyUp, kMouseMove, kChar };
struct BenchEvent {
  EventKind kind;
  int32_t a;
  int32_t b;
  int32_t c;
};

std::vector<BenchEvent> MakeEvents() {
  std::vector<BenchEvent> events;
  for (int32_t i = 0; events.size() < static_cast<size_t>(kEvents); ++i) {
    const int32_t key = 65 + i % 26;
    events.push_back({EventKind::kKeyDown, key, 0, 0});
    events.push_back({EventKind::kMouseMove, 10 + i, 20 + 2 * i, 0});
    events.push_back({EventKind::kChar, 97 + i % 26, 0, 0});
    events.push_back({EventKind::kKeyUp, key, 0, 0});
  }
  events.resize(kEvents);
  return events;
}

void Deliver(const BenchEvent& e) {
  switch (e.kind) {
    case EventKind::kKeyDown: IO_OnKeyDown(e.a, false); break;
    case EventKind::kKeyUp: IO_OnKeyUp(e.a); break;
    case EventKind::kMouseMove: IO_OnMouseMove(e.a, e.b); break;
    case EventKind::kChar: IO_OnChar(e.a); break;
  }
}

// Eight controllers on the scripted backend, started as window creation
// starts them; the pads are taken back in the destructor.
struct Controllers {
  input::FakeControllerBackend* backend = nullptr;
  Controllers() {
    auto fake = std::make_unique<input::FakeControllerBackend>();
    backend = fake.get();
    // Change counts as the SDL backend keeps them; the states below stay
    // as they are, so the counts do not move.
    backend->counts_changes = true;
    for (int32_t u = 0; u < kGamepadUserSlots; ++u) {
      backend->users[u].answers = true;
      backend->users[u].state.thumb_lx = static_cast<int16_t>(1000 * u);
      backend->users[u].state.buttons = static_cast<uint16_t>(1u << u);
    }
    for (int32_t j = 0; j < 4; ++j) {
      input::FakeControllerBackend::Joystick& joy =
          backend->AddJoystick(100 + static_cast<uint64_t>(j), 0x1234, static_cast<uint16_t>(0x100 + j), 12, 6, 1);
      joy.state.axes[0] = 250 * j;
      joy.state.buttons[j] = 1;
    }
    SharedVeskerBlock_Get().data->window_active.store(1);
    Gamepad_SetBackend(std::move(fake));
    Gamepad_WindowCreate(false);
    XInput_Load();
    Gamepad_Rescan();
    IO_Init();
  }
  ~Controllers() {
    IO_Shutdown();
    Gamepad_Reset();
    Gamepad_SetBackend(nullptr);
  }
  int32_t Connected() const {
    int32_t n = 0;
    for (int32_t i = 0; i < Gamepad_GetCount(); ++i) {
      const GamepadDevice* pad = Gamepad_GetPad(i);
      if (pad != nullptr && pad->connected) ++n;
    }
    return n;
  }
};

void BM_InputUpdateFrame(benchmark::State& state) {
  Controllers controllers;
  IO_UpdateFrame();
  if (controllers.Connected() != 8) {
    std::fprintf(stderr, "connected: %d of %d slots\n", controllers.Connected(), Gamepad_GetCount());
    state.SkipWithError("eight controllers did not connect");
    return;
  }
  const std::vector<BenchEvent> events = MakeEvents();
  std::vector<pal::XInputPadState> user_states;
  std::vector<pal::JoystickState> joystick_states;
  for (const auto& u : controllers.backend->users) user_states.push_back(u.state);
  for (const auto& j : controllers.backend->joysticks) joystick_states.push_back(j->state);

  double ours = 0, reference = 0, frames = 0;
  for (auto _ : state) {
    double t0 = CpuSeconds();
    for (int32_t f = 0; f < kFramesPerSample; ++f) {
      for (const BenchEvent& e : events) Deliver(e);
      IO_UpdateFrame();
    }
    benchmark::DoNotOptimize(IO_State().window_mouse_x);
    double t1 = CpuSeconds();
    ours += t1 - t0;

    t0 = CpuSeconds();
    for (int32_t f = 0; f < kFramesPerSample; ++f) {
      std::vector<BenchEvent> copied_events(events.begin(), events.end());
      std::vector<pal::XInputPadState> copied_users(user_states.begin(), user_states.end());
      std::vector<pal::JoystickState> copied_joysticks(joystick_states.begin(), joystick_states.end());
      benchmark::DoNotOptimize(copied_events.data());
      benchmark::DoNotOptimize(copied_users.data());
      benchmark::DoNotOptimize(copied_joysticks.data());
      benchmark::ClobberMemory();
    }
    t1 = CpuSeconds();
    reference += t1 - t0;
    frames += kFramesPerSample;
  }
  state.counters["update_ns"] = ours * 1e9 / frames;
  state.counters["copy_ns"] = reference * 1e9 / frames;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_InputUpdateFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
