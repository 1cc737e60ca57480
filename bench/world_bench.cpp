// The world's step path: 10,000 instances in a running room whose Step event
// runs `x += hspeed; if (x > room_width) x = 0;`, one Run_Update (every
// update pass) per frame, against the same loop in Lua 5.4 over a table of
// 10,000 objects with fields x and hspeed, and against the same room whose
// Step event is empty code, all in the same run.
//
// The game is a gamekit-made data file started by the engine's own start-up
// (Vesker_Run in-process, null display, real clock): after the loop's first
// turn the room is running with its 10,000 instances created (their Create
// event sets hspeed to 2), and the bench calls Run_Update itself, frame after
// frame, with nothing else between (no draw, no collector step). So the
// figure holds every pass of the update phase over the instances: the
// previous-position and animation walk, begin step, alarms, the step itself,
// motion (which moves x by hspeed once more), outside room, the async pass
// and end step, with the pending-work rule after each.
//
// The Step event as the compiler lays it out:
//   push.v self.x; push.v self.hspeed; add.v.v; pop.v.v self.x
//   push.v self.x; push.b.v room_width; set.v.v gt; bf done
//   push.i.e 0; pop.v.i self.x
// Lua: for i = 1, #objs do local o = objs[i] o.x = o.x + o.hspeed
//      if o.x > room_width then o.x = 0 end end   (room_width a local)
//
// Times are CPU time, as Lua's os.clock measures it: the main thread's CPU
// clock around each Run_Update (the engine's idle workers are left out), so
// other processes on the machine stretch neither side. Reported, in ns per
// instance (the median frame's time / 10,000):
//   step_ns   one Run_Update of the room with the Step event above;
//   empty_ns  the same room whose Step event is empty code (exit.i);
//   lua_ns    one turn of the Lua loop over the 10,000 objects;
//   ratio_lua = step / lua (target: at most 1), ratio_empty = step / empty,
//   and the step event's own share: event_ns = step - empty with
//   event_ratio_lua = event_ns / lua.
//
// Target: step no slower than Lua: met at the median (the last figures
// below). Measured (Release, an 8-core VM
// shared with other builds and test runs, so the CPU times vary; the
// instruction counts are callgrind's, per instance and frame, over 20
// frames of one room, and do not vary):
//   step       632 instructions (676 before the runner's turn to the next
//            instance wrote only the first frame's fields a run may change
//            and took the code's own checks once at the batch's start, and
//            the loop went on from the code's entry without reloading its
//            tables; 933 before the step pass ran an object's events one
//            after another inside one loop of the interpreter, the runner
//            took the code-execution entry's checks itself and
//            self.x = self.x + self.hspeed of float rows ran as one step;
//            1,361 before the earlier entry work, 2,713 before that),
//            wall figures, the build before and this one interleaved in
//            the same sitting and pinned to one core, vary with the
//            machine's load more than they differ: medians 57.7 and 54.0 ns
//            over nine runs each (Lua 22-27 ns beside them), 78.4 and 75.3
//            ns over eight runs each in a busier sitting (Lua 36-45 ns), but
//            54 and 67 ns in an earlier one of seven; 53.6-55.7 ns at 676
//            in a quieter sitting before
//   empty      232 instructions (275 before, 492 before that); medians 40.1
//            and 37.7 ns in the busier sitting
//   Lua      22.0-23.4 ns in a quiet sitting
//   ratio_lua median 2.34 for both builds over the nine runs (2.38-2.48
//            before in the quiet sitting), not met.
// Of the 632: the interpreter's loop about 380 (the step code's ten
// instructions, and the way back to the code's entry for the next
// instance), the runner's turn to the next instance 62 (the checks that
// keep a run in the batch: the run's own state, the execution switch, the
// profiler, trace, listing and debugger flags, which a run may change; the
// error-pending flag; self and other written again), the walk's next
// instance and the gate 56 (the walk 16, the gate and the event record and
// flags 40), x's row setter with its box and position updates 36,
// room_width's getter 9, and the other update passes about 85 (motion 30,
// previous positions and animation about 27, the layers' element walk 16,
// the frame's own 13).
// What holds the target back: the loop's own cost per step instruction (the
// ten instructions take about 300 of the 380, where Lua's loop runs its
// table reads and writes in a few machine instructions each), the per
// instance work that is left between two runs, the world's other passes,
// and, most likely, memory: the update passes read 10,000 large instances
// several times a frame where Lua reads one small table each (this VM has
// no hardware counters to show the misses).
// Memory, as callgrind's cache simulation counts it on the build before the
// step pass ran in one loop (48 KiB L1 data cache,
// 64-byte lines; misses per instance and frame, step room / empty room):
// before, 15.3 / 13.5 read misses and 1.5 write misses, the passes reading
// seven of the eight lines of each record, with the records wherever the
// heap put them (natively 528 bytes apart and off the line boundaries: the
// bench links no engine allocator). Since: records come 64-byte aligned and
// in creation order from the instance store; what every walk reads (list
// link, object, flags, stamp, object index, position, speeds, friction and
// gravity) shares one line, the previous position and image the next; the
// previous-position walk advances a spriteless image inline; and with no
// background, sprite or tilemap element in use the layers' walk over their
// instance elements is skipped: 4.8 / 3.8 read misses and 1.0 write miss,
// 907 / 466 instructions (933 / 492 before). Wall, interleaved with the
// old build and pinned to one core at load 17: 66-76 ns / 34-40 ns against
// 88-116 ns / 43-50 ns before, Lua 22.5-23.7 ns (37.8 in one run),
// ratio_lua 2.80-3.19 (3.07-4.23 before). The read misses left: the object
// list's node and the walk line in the step walk, the script object's
// second line (the interpreter's instance check), the walk line again in
// the motion walk, and the walk line and the next in the previous-position
// walk.
//
// Since (step 514 -> 412 instructions, callgrind over 20 frames): the float
// rows whose setters cannot fail on a real (x, y, hspeed, vspeed and the
// plain float fields) have a store of reals that the member store calls with
// the number, and self.a = self.b + self.c hands it the sum at once;
// room_width and room_height have a read of their number that the fused
// comparison and push.b.v take without the getter's result, position store
// and report checks; the member forms index the rows of instance ids
// without the table's bound test. The interpreter's loop 363 -> 280 of
// the 412. Wall (load 8-13, pinned to three cores, 15 runs): step
// 37.5-41.8 ns, Lua 33.8-36.1 ns, ratio_lua 1.06-1.18, median about 1.11
// (1.34 twice before in the same sitting; runs with a stall on either side
// left out), not met.
// Tried and dropped: a batch's promise that it gives instances only, so
// that the member forms skip the kind test on the run's self: one data-cache
// read miss fewer per instance (4.78 -> 3.78) but 8 instructions more, and
// no gain in wall time over 10 interleaved runs; taking the error state's
// address once in the turn to the next instance instead of calling its
// accessor: no fewer instructions (the registers are spilled instead).
// Left per instance: the runner's turn to the next instance about 55 (its
// checks, and the error-pending store, a call to an out-of-line accessor),
// the walk's next instance 49 (and 1.75 of the read misses), motion 26 (1
// miss), the box mark 18, the frame 17; in the loop, the fused forms' own
// pattern tests on the op bytes (about 40 per instance), which the op table
// could decide once at preparation.
// Since (412 -> 359 instructions, callgrind over 20 frames): the op table
// gives self.a = self.b + self.c and self.x against a number-reading
// built-in with its branch ops of their own (the comparison's kind and the
// branch's in the word beside the op), so the loop reads no op bytes after
// the first to find them (412 -> 370, the loop 280 -> 239); the error
// state is a global the header reaches inline, so the pending flag's clear
// in the turn to the next instance is one store, not a call (370 -> 359,
// the loop 234). Wall (load 4-6, pinned to three cores, 10 runs each,
// interleaved with the build before): step 33.9-38.7 ns against 37.7-41.1,
// Lua 35.2-36.5 ns, ratio_lua 0.94-1.10, median 0.98, against 1.07-1.16,
// median 1.08: met at the median, not in every run.
//
// Since (359 -> 351 instructions, callgrind over 20 frames): the batch's
// turn to the next instance takes the walk's list without the held-instance
// test (the walk holds none while a batch runs) and, for any event but
// Clean Up, tests only the running room and the pending room change before
// the full gate (NextOfWalk 45 -> 37). Wall (load 4-6, pinned to one core,
// 12 runs each, interleaved with the build before): step 35.2-37.7 ns
// against 35.9-38.1, ratio_lua 1.00-1.07, median 1.035, against 1.01-1.12,
// median 1.07 (a sitting where Lua ran at 34-36 ns): within the runs'
// spread, not met reliably.
// Tried and dropped: asking for the next instance's two lines and the node
// after it (prefetch) in the batch's turn: 4 instructions more and no gain
// in wall time over 12 interleaved runs (the records come in creation order,
// which the hardware's own prefetch follows).
// Left per instance: the interpreter's loop about 175 for the ten step
// instructions (room_width's getter call with its register spills among
// them), the runner's turn to the next instance about 60 (its checks and
// the first frame's stores, and the call through the batch), the walk 37,
// motion 26, the two box marks 18, the frame's previous-position walk 17.
//
// Since (351 -> 262 instructions, callgrind over 20 frames): the two member
// runs of self take what the rows give them (the float fields' offsets, the
// store of reals, the built-in's read and the branch's target) from a site
// beside the op table, filled at the first turn and again after any change
// of the rows (the built-in table's epoch), so a turn tests no row ids or
// rows; room_width's read is spelled out as the running room's field, read
// in place without the getter's call and its register spills; a sum into
// self's row goes straight on to the test of self's row after it (its site
// the next one, the stack already tested, the flags already clear); the
// position moves on after the store's call, which saves its spills. The
// interpreter's loop 233 -> 151 per instance (the ten step instructions
// about 175 -> 92). Wall (load 8-9, pinned to one core, 20 runs each,
// interleaved with the build before): step 29.8-48.4 ns, median 32.1,
// against 32.3-38.6, median 34.4; ratio_lua 0.82-1.34, median 0.91, 18 of
// the 20 at most 1 (the two others runs with a stall, step 47-48 ns),
// against 0.91-1.11, median 0.97 (Lua 33-38 ns); in an earlier sitting
// (load 7-8) medians 32.3 and 35.9 ns, ratio_lua 0.89 and 0.96.
// Left per instance: the runner's turn to the next instance about 58, the
// step runs about 92 (among them the store's call with its spills, the two
// sites' epoch tests, the branch count), the walk 37, motion 26, the box
// mark 18 and the position store 11 behind x's store, the frame's
// previous-position walk 17. In time (perf's clock samples) the walks'
// reads of the instances weigh more than the instruction counts: the
// frame's own pass and motion together take nearly as long as the
// interpreter's loop. The loop's one data-cache read miss per instance is
// the member runs' test that self is an instance (its kind lies on the
// script object's second line, which no other pass reads): a build without
// that test (not a correct one) ran the step at a median 31.6 ns against
// 33.2 over 15 interleaved runs, so a run that knew its self to be an
// instance (the batch's walk gives only instances) would gain about 5%.
// Beside those steps, measured against the same build before (351 -> 338 instructions, callgrind over 20 frames; the empty room
// 153 -> 140 by the same count): the run's exit no longer tests again what
// no run can leave changed there (the current and live contexts, which
// every nested run, call and caught throw puts back; a held result, which a
// top-level ret never leaves at an exit; the first frame's locals, which a
// batch's code has none of; a Debug build checks the three), and tests the
// debugger, profiler, trace, listing and execution switches as one word (the
// execution switch lies beside the trace and listing ones): the exit and the
// turn 74 -> 55; the previous-position walk gathers the flag words and tests
// the timeline bit once (17 -> 16). Wall (load 5-8, pinned to one core,
// 12-20 runs each in four sittings, interleaved with the build before):
// step median 32.6-33.4 ns against 33.4-34.7; ratio_lua medians 0.92-0.93
// against 0.95-0.99, the highest run of each sitting 0.98-1.01 against
// 1.01-1.12 (one run with a stall left out); in a fifth, busier sitting
// (stalls on both sides, Lua 39 ns) medians 37.6 against 38.5 ns, ratio_lua
// 0.94 against 0.96: met at the median, not yet in every run.
// Tried and dropped: the walk's next instance taken at once in the usual
// case, with the skip flags and the object index (side by side in the
// record) read as one 8-byte word and tested together (NextOfWalk 37 -> 31
// instructions): step 39-42 ns against 33-34 in the same sittings, every
// run; the same path with the two read as they are (4 bytes each): no
// slower than before, but no faster than the old walk either (34.8 against
// 33.2 ns over 20 interleaved runs).
// Read misses per instance (callgrind's cache simulation, 48 KiB L1): 4.77,
// of which one is the member forms' kind test on self (the record's second
// line, which no pass reads otherwise), one the walk's line in each of the
// step, motion and previous-position walks, and 0.75 the list's node.
// Left per instance: the interpreter's loop about 170, the exit and the turn
// about 55 (the call through the batch with its spills, the first frame's
// stores), the walk 37, motion 26, the box marks 18 and 8, the previous
// positions 16.
//
// Since (245 -> 235 instructions per instance, callgrind over 20 frames; the
// empty room 135 -> 127 by the same count; read misses 4.77 -> 3.77): the
// batch's walk gives instances only, and the interpreter holds the running
// run's self as the known instance (set at each turn to the next instance,
// put back when the batch ends), so the member runs of self take that self
// as an instance with one comparison, in place of the null and kind tests,
// and read nothing of the record's second line: the loop's read misses 1.0
// -> 0.0 per instance, its instructions 138.6 -> 135.6. (The promise tried
// before was a flag kept with the batch, a load and a test more in every
// form, with the kind still read for code outside a batch; this one is one
// store per turn and no more tests.) The batch's turn no longer writes the
// current-event record and the two relative flags, nor clears the loop's
// local cells: the first instance's dispatch set the record and cleared the
// flags, every change of them inside a run is put back by its scope (the
// resets only clear the flags), and the cells are empty at a batch run's
// exit (only a frame with locals fills them, and each way back from one
// forgets them); a Debug build checks all of them (NextOfWalk 37 -> 30).
// Wall (load 2-6, pinned to one core, 10-12 runs each in three sittings,
// interleaved with the build before): step median 27.2-27.3 ns against
// 28.4-29.7; ratio_lua medians 0.75-0.77 against 0.81-0.83, the highest
// run of each sitting 0.82-0.85 against 0.89-0.90 (Lua 34-37 ns); in a
// fourth, busier sitting (Lua 35-64 ns) medians 30.3 against 32.4 ns,
// ratio_lua 0.76 against 0.86, the highest run 0.82 against 1.17: met in
// every run of the four sittings.
// Left per instance: the interpreter's loop about 136 (the store's call
// with its spills, the exit and the turn about 40), the walk 30 (and its
// 1.75 read misses: the list's node and the walk line), motion 30 (1 miss),
// the store of x with its box mark 21, the frame's own 16; the read misses
// left are the walk line in each of the step, motion and previous-position
// walks and the list's node.
//
// For a profile of one room alone (callgrind with --toggle-collect on
// TimeFrames), WORLD_BENCH_ROOM=step or =empty runs only that room and
// reports only its time; WORLD_BENCH_FRAMES=N times N frames instead of 300.
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"
#include "support/scratch_dir.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "engine/frame_phases.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "world/instance.h"
#include "world/instance_id_table.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kFrames = 300;       // Run_Update calls timed per room (WORLD_BENCH_FRAMES)
constexpr int kLuaRuns = 300;      // turns of the Lua loop
constexpr int kRoomWidth = 640;
constexpr int kFirstId = 100001;

const char kStep[] = R"(
        push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.x
        push.b.v room_width
        set.v.v gt
        bf done
        push.i.e 0
        pop.v.i self.x
  done: exit.i
)";

const char kEmpty[] = "exit.i\n";

const char kCreate[] = R"(
        push.d 2
        pop.v.d self.hspeed
        exit.i
)";

// Adds a code block; returns its index.
int32_t AddCode(gamekit::GameDesc& desc, const char* name, const char* listing) {
  gamekit::CodeBlockDesc block;
  block.name = name;
  block.listing = listing;
  desc.code.push_back(block);
  return static_cast<int32_t>(desc.code.size()) - 1;
}

std::vector<uint8_t> BuildRoomGame(const char* step_listing) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  const int32_t create = AddCode(desc, "gml_Object_obj_mover_Create_0", kCreate);
  const int32_t step = AddCode(desc, "gml_Object_obj_mover_Step_0", step_listing);
  gamekit::ObjectDesc mover;
  mover.name = "obj_mover";
  mover.events = {{0, 0, create}, {3, 0, step}};
  desc.objects.push_back(mover);
  gamekit::RoomDesc& room = desc.rooms.at(0);
  room.width = kRoomWidth;
  room.height = 480;
  room.speed = 60;
  for (int i = 0; i < kInstances; ++i) {
    gamekit::RoomInstanceDesc record;
    record.x = i % kRoomWidth;
    record.y = (i / kRoomWidth) * 16 % 480;
    record.object_index = 0;
    record.instance_id = kFirstId + i;
    room.instances.push_back(record);
  }
  return gamekit::BuildGame(desc).bytes;
}

std::string WriteGame(const std::filesystem::path& dir, const std::string& name, const char* step) {
  const std::string path = (dir / name).string();
  const std::vector<uint8_t> bytes = BuildRoomGame(step);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> times) {
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The timed frames of one room, run from the loop's first turn.
struct RoomRun {
  std::vector<double> frames;  // seconds per Run_Update
  bool ran = false;
  bool moved = false;  // the first instance's x changed as the step says
  float first_x_before = 0, first_x_after = 0;
};

void TimeFrames(void* user) {
  auto* run = static_cast<RoomRun*>(user);
  if (run->ran) return;
  run->ran = true;
  CInstance* first = Instance_FindByID(kFirstId);
  if (first != nullptr) run->first_x_before = first->x;
  int frames = kFrames;
  if (const char* text = std::getenv("WORLD_BENCH_FRAMES")) frames = std::max(1, std::atoi(text));
  run->frames.reserve(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const double t0 = ThreadSeconds();
    Run_Update();
    run->frames.push_back(ThreadSeconds() - t0);
  }
  first = Instance_FindByID(kFirstId);
  if (first != nullptr) {
    run->first_x_after = first->x;
    run->moved = first->x != run->first_x_before;
  }
  // The game ends at the next turn.
  New_Room = kRoomChangeEndGame;
}

void DropLine(const char*) {}

// ns per instance of the median frame; negative when the room did not run.
double RunRoom(const std::string& game, RoomRun* run) {
  VeskerRunOptions options;
  options.max_turns = 3;
  options.after_turn = TimeFrames;
  options.user = run;
  const char* argv[] = {"vesker", "-game", game.c_str()};
  Vesker_ResetEngine();
  Console_SetOutputCallback(DropLine);
  Vesker_Run(3, argv, options);
  Console_SetOutputCallback(nullptr);
  Vesker_ResetEngine();
  if (!run->ran) return -1;
  return Median(run->frames) * 1e9 / kInstances;
}

// The Lua loop's median turn, in seconds.
double RunLuaLoop() {
  const std::string n = std::to_string(kInstances);
  const std::string program =
      "local objs = {} for i = 1, " + n + " do objs[i] = {x = (i - 1) % " +
      std::to_string(kRoomWidth) + ", hspeed = 2} end local room_width = " +
      std::to_string(kRoomWidth) + " local times = {} for r = 1, " + std::to_string(kLuaRuns) +
      " do local t = os.clock() for i = 1, #objs do local o = objs[i] o.x = o.x + o.hspeed "
      "if o.x > room_width then o.x = 0 end end times[r] = os.clock() - t end "
      "table.sort(times) assert(objs[1].x ~= 0 or objs[2].x ~= 1) "
      "print(string.format(\"%.9f\", times[#times // 2 + 1]))";
  return bench::RunLua(program);
}

void BM_WorldStep(benchmark::State& state) {
  const bench::ScratchDir scratch("vesker_world_bench");
  if (!scratch.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& dir = scratch.Path();
  const std::string step_game = WriteGame(dir, "step.win", kStep);
  const std::string empty_game = WriteGame(dir, "empty.win", kEmpty);
  double step_ns = -1, empty_ns = -1, lua_ns = -1;
  RoomRun step_run, empty_run;
  const char* only = std::getenv("WORLD_BENCH_ROOM");
  const std::string one = only != nullptr ? only : "";
  for (auto _ : state) {
    if (one.empty()) {
      const double lua = RunLuaLoop();
      lua_ns = lua > 0 ? lua * 1e9 / kInstances : -1;
    }
    if (one.empty() || one == "step") step_ns = RunRoom(step_game, &step_run);
    if (one.empty() || one == "empty") empty_ns = RunRoom(empty_game, &empty_run);
  }
  if (!one.empty()) {
    const double ns = one == "step" ? step_ns : empty_ns;
    if (ns < 0) {
      state.SkipWithError("WORLD_BENCH_ROOM names no room (step or empty)");
      return;
    }
    state.counters[one + "_ns"] = ns;
    return;
  }
  if (step_ns < 0 || empty_ns < 0) {
    state.SkipWithError("a room did not run its frames");
    return;
  }
  if (!step_run.moved) {
    state.SkipWithError("the step event did not move the instances");
    return;
  }
  state.counters["step_ns"] = step_ns;
  state.counters["empty_ns"] = empty_ns;
  state.counters["ratio_empty"] = step_ns / empty_ns;
  state.counters["event_ns"] = step_ns - empty_ns;
  if (lua_ns > 0) {
    state.counters["lua_ns"] = lua_ns;
    state.counters["ratio_lua"] = step_ns / lua_ns;
    state.counters["event_ratio_lua"] = (step_ns - empty_ns) / lua_ns;
  }
}
BENCHMARK(BM_WorldStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
