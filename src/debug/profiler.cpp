/*
 * Builds a tree of the time spent in scripts, built-in functions and engine regions, and gives it
 * out as a binary reply or a text table. Profiler_Init must come first. StartFrame then clears the
 * stack and the overhead, the begin and end calls move down and up the tree, and EndFrame adds the
 * frame to the totals. All of them share g_profiler, whose overhead is taken off every start and
 * end time, so the bookkeeping cancels out of the spans. Nodes link by index into one vector, so
 * they survive its growth.
 */
#include "debug/profiler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "io/load_save.h"
#include "services/engine_settings.h"
#include "services/game_header.h"
#include "value/buffer.h"
#include "value/builtin_table.h"
#include "vm/code.h"
#include "vm/code_load_state.h"

namespace {

Profiler g_profiler;
// Null selects CounterNow. An installed clock also turns off the tick-based charge in
// Profiler_BeginSampleAt. It is kept outside g_profiler, so neither Init nor Shutdown removes it.
int64_t (*g_clock)() = nullptr;

// The profiler's own clock, in microseconds of the engine's clock. On x86
// with an invariant time-stamp counter (the rate never changes) the counter
// is read and scaled by the rate measured once against the engine's clock:
// a read costs some nanoseconds, where the engine's clock goes through the
// platform layer, and a sample reads it at its start and at its end (and
// now and then once more, see BookkeepingCharge). Elsewhere it is the
// engine's clock.
struct CounterClock {
  bool measured = false;
  // Set only once the rate and the base pair below are filled in; until then readings come from
  // the engine's clock.
  bool counter = false;
  // base_ticks and base_us name the same moment on both clocks; later readings are scaled as a
  // distance from it.
  uint64_t base_ticks = 0;
  int64_t base_us = 0;
  double us_per_tick = 0.0;
  // us_per_tick in fixed point (kTickShift fraction bits): a read's scaling
  // is one integer multiply.
  int64_t us_per_tick_fixed = 0;
};
CounterClock g_counter_clock;
// At 3000 ticks per microsecond the rate is 1/3000, kept as 2^40 / 3000, or about 366,503,876.
constexpr int kTickShift = 40;

#if defined(__x86_64__) || defined(__i386__)
// The highest extended leaf is asked for first, because leaf 0x80000007 may be queried only where
// it exists. Bit 8 of its EDX is the invariant counter flag.
bool InvariantCounter() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
  if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
  return (d & (1u << 8)) != 0;
}

// The rate over 2 ms of the engine's clock (once per process).
void MeasureCounter() {
  CounterClock& c = g_counter_clock;
  // Set before the early returns, so a processor without a usable counter is tested once and not
  // again on every reading.
  c.measured = true;
  if (!InvariantCounter()) return;
  const int64_t t0 = Timing_Microseconds();
  const uint64_t k0 = __rdtsc();
  // Busy-waits until the engine's clock has moved by at least 2000 microseconds. The counter is
  // read straight after the last t1, so the two can serve as the base pair.
  int64_t t1 = t0;
  while (t1 - t0 < 2000) t1 = Timing_Microseconds();
  const uint64_t k1 = __rdtsc();
  // A counter that did not advance would give a zero or wrapped divisor.
  if (k1 <= k0) return;
  c.us_per_tick = static_cast<double>(t1 - t0) / static_cast<double>(k1 - k0);
  c.us_per_tick_fixed = static_cast<int64_t>(c.us_per_tick * static_cast<double>(int64_t{1} << kTickShift) + 0.5);
  if (c.us_per_tick_fixed <= 0) return;
  c.base_ticks = k1;
  c.base_us = t1;
  c.counter = true;
}

// The time a reading of the counter stands for.
inline int64_t CounterTicksToUs(uint64_t ticks) {
  const CounterClock& c = g_counter_clock;
  // The signed cast gives a reading from before the base a negative distance. The product is
  // microseconds times 2^40, which would outgrow a signed 64-bit integer about 8.4 seconds (2^23
  // microseconds) after the base, hence the 128-bit type.
  const __int128 since = static_cast<int64_t>(ticks - c.base_ticks);
  return c.base_us + static_cast<int64_t>((since * c.us_per_tick_fixed) >> kTickShift);
}

inline int64_t CounterNow() {
  const CounterClock& c = g_counter_clock;
  // The first call pays for the 2 ms measurement. If the counter turns out unusable, this branch
  // is taken on each call and goes to the engine's clock.
  if (!c.counter) [[unlikely]] {
    if (!c.measured) MeasureCounter();
    if (!g_counter_clock.counter) return Timing_Microseconds();
  }
  return CounterTicksToUs(__rdtsc());
}
inline bool CounterInUse() {
  if (!g_counter_clock.measured) [[unlikely]]
    MeasureCounter();
  return g_counter_clock.counter;
}
inline uint64_t CounterTicks() { return __rdtsc(); }
#else
inline int64_t CounterNow() { return Timing_Microseconds(); }
// CounterInUse is false here, so the zeros of the two tick functions are never used as times; they
// let Profiler_BeginSampleAt compile unchanged.
inline int64_t CounterTicksToUs(uint64_t) { return 0; }
inline bool CounterInUse() { return false; }
inline uint64_t CounterTicks() { return 0; }
#endif

inline int64_t Now() { return g_clock != nullptr ? g_clock() : CounterNow(); }

// A sample's own bookkeeping on the counter, in ticks. A read of the
// counter is the dearest part of a sample (more than the bookkeeping it
// measures), so the time from a sample's first read to its end is read on
// every 16th sample only (the first included), which is charged what it
// read; the others are charged the least of the last 16 readings (a
// reading that met a cache miss or a page fault is no sample's usual
// cost). What is charged gathers here until it makes whole microseconds of
// the overhead.
struct BookkeepingCharge {
  uint32_t samples = 0;
  uint64_t usual = 0;         // ticks a sample
  uint64_t readings[16] = {};
  uint32_t taken = 0;         // readings taken so far (all 16 used once full)
  uint64_t pending = 0;       // ticks charged, less the whole microseconds moved
  uint64_t ticks_per_us = 0;  // 0 until the counter's rate is known
};
// Shared by all samples and not part of g_profiler: Init and Shutdown leave the readings in place,
// and only the pending ticks are cleared at each frame start.
BookkeepingCharge g_charge;

// The overhead of the sample whose first read was `k0`.
inline void ChargeSample(Profiler& p, uint64_t k0) {
  BookkeepingCharge& c = g_charge;
  uint64_t cost = c.usual;
  // Samples 0, 16, 32 and so on take the reading. Sample 0 must, since `usual` and `ticks_per_us`
  // are still 0 before it.
  if ((c.samples++ & 15u) == 0) [[unlikely]] {
    cost = CounterTicks() - k0;
    c.readings[c.taken & 15u] = cost;
    ++c.taken;
    // Keeps unfilled slots out of the minimum: after 3 readings only slots 0 to 2 count, otherwise
    // the zeros behind them would win.
    const uint32_t n = c.taken < 16 ? c.taken : 16;
    c.usual = *std::min_element(c.readings, c.readings + n);
    if (c.ticks_per_us == 0) {
      const double rate = 1.0 / g_counter_clock.us_per_tick;
      // At least 1, because the loop below would never end with a step of 0.
      c.ticks_per_us = rate >= 1.0 ? static_cast<uint64_t>(rate + 0.5) : 1;
    }
  }
  c.pending += cost;
  // With 3000 ticks per microsecond and 120 ticks a sample, 25 samples add one microsecond to the
  // overhead. The remainder waits for later samples.
  while (c.pending >= c.ticks_per_us) {
    c.pending -= c.ticks_per_us;
    ++p.overhead;
  }
}

// The time from `start` (overhead taken off when it was read) to `t`, less
// the overhead since. The overhead charged on the counter is whole
// microseconds of an estimate, so a short span may come out below 0: it
// took 0.
inline int64_t Span(const Profiler& p, int64_t t, int64_t start) {
  // For example, a start read at 1000 with 10 of overhead is stored as 990. At 1100 with 25 of
  // overhead the span is 1100 - 25 - 990 = 85: 100 elapsed, less the 15 charged in between.
  const int64_t span = t - static_cast<int64_t>(p.overhead) - start;
  return span > 0 ? span : 0;
}

// The position is the region number, so the order must follow ProfileRegion: entry 21 is
// kRegionDoAStep. A missing last entry would be a null pointer, which the dump prints as "<?>".
constexpr const char* kRegionNames[kProfileRegionCount] = {"HandleCollision",
                                                           "Collision_Instance",
                                                           "Compute_BoundingBox",
                                                           "PreciseCollision",
                                                           "HandleStep",
                                                           "HandleInstanceMovement",
                                                           "PhysicsWorldUpdate",
                                                           "UpdateActiveLists",
                                                           "HandleAlarm",
                                                           "HandleMouse",
                                                           "HandleOther",
                                                           "ParticleSystem_UpdateAll",
                                                           "DrawRoom",
                                                           "DrawTheRoom",
                                                           "GraphicsFlush",
                                                           "SpriteDraw",
                                                           "SpriteDrawSimple",
                                                           "SoundTick",
                                                           "ProcessMessages",
                                                           "Mainloop_Process",
                                                           "RoomSpeedSync",
                                                           "DoAStep",
                                                           "RoundTrip",
                                                           "ProfileCode",
                                                           "TickDebugger",
                                                           "Start_Frame",
                                                           "End_Frame"};

// The kind takes the top 4 bits and the index the low 28, so region 21 becomes 0x60000015.
uint32_t NodeId(int32_t kind, int32_t index) {
  return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(index) & 0x0FFFFFFFu);
}
int32_t KindOf(uint32_t id) { return static_cast<int32_t>(id >> 28); }
int32_t IndexOf(uint32_t id) { return static_cast<int32_t>(id & 0x0FFFFFFFu); }
// The id as readers of the reply see it, in decimal groups of 100000 per kind: script 12 is
// 100012, region 21 is 600021.
uint32_t OutsideId(uint32_t node_index, uint32_t id) {
  (void)node_index;
  return static_cast<uint32_t>(IndexOf(id)) + static_cast<uint32_t>(KindOf(id)) * 100000u;
}

// The root's id 0 equals that of built-in function 0. They are not confused because lookups search
// only children and the dump starts at node 1.
void AddRoot(Profiler& p) {
  p.nodes.clear();
  p.nodes.push_back(ProfilerNode{0, 0, 0, -1, -1, 0});
  p.current_node = 0;
}

void SetOn(bool on) { Debug_State().profiling = on; }

// Drops the start time that Profiler_BeginSampleAt returns, which the hook has no use for.
void HookBegin(int32_t kind, int32_t index) { Profiler_BeginSampleAt(kind, index); }
void HookEnd() { Profiler_EndSampleNow(); }

void PutU32(IBuffer* b, uint32_t v) { b->WriteBytes(&v, 4, 1); }
void PutS32(IBuffer* b, int32_t v) { b->WriteBytes(&v, 4, 1); }
void PutF32(IBuffer* b, float v) { b->WriteBytes(&v, 4, 1); }

}  // namespace

const char* Profiler_RegionName(int32_t index) {
  return index >= 0 && index < kProfileRegionCount ? kRegionNames[index] : nullptr;
}

const Profiler& Profiler_State() { return g_profiler; }
void Profiler_SetClock(int64_t (*clock)()) { g_clock = clock; }

void Profiler_Init(const char* dump_file, int32_t dump_interval) {
  Profiler& p = g_profiler;
  // Discards the tree, totals and open samples of an earlier run, so everything below starts from
  // the defaults.
  p = Profiler{};
  p.initialised = true;
  const bool file = dump_file != nullptr && dump_file[0] != '\0';
  p.dump_to_file = file;
  // Per-frame records are kept only for the debugger's reply, and only for games not in format2.
  p.record_frames = !file && !GameHeader().format2;
  p.dump_interval = dump_interval;
  p.stack.reserve(10);
  // Negative counts become 0 here, as they would turn into huge unsigned bounds. The counts are
  // taken once, so an index registered later lies outside them and is dumped as "<?>".
  p.function_count = static_cast<uint32_t>(std::max(0, BuiltinFunction_Count()));
  p.code_count = static_cast<uint32_t>(std::max(0, CodeLoad_State().code_count));
  p.nodes.reserve(128);
  AddRoot(p);
  // Sampling stays off until the next Profiler_StartFrame, even in dump mode, where the profiler
  // is enabled right away.
  SetOn(false);
  if (p.record_frames) p.stream.reserve(32768);
  if (file) {
    p.enabled = true;
    // A name with either kind of slash is used as given; a bare name is mapped to the save area,
    // or kept as it is if the mapping gives null.
    if (std::strchr(dump_file, '/') != nullptr || std::strchr(dump_file, '\\') != nullptr) {
      p.dump_file = dump_file;
    } else {
      char* mapped = LoadSave_MapToSaveArea(dump_file);
      p.dump_file = mapped != nullptr ? mapped : dump_file;
      // The mapped name is owned here and is freed only after the string has copied it.
      if (mapped != nullptr) MemoryManager::Free(mapped);
    }
  }
  DebuggerState& d = Debug_State();
  d.on_sample_begin = HookBegin;
  d.on_sample_end = HookEnd;
}

bool Profiler_Initialised() { return g_profiler.initialised; }
bool Profiler_DumpsToFile() { return g_profiler.initialised && g_profiler.dump_to_file; }
bool Profiler_Enabled() { return g_profiler.enabled; }

void Profiler_StartFrame() {
  Profiler& p = g_profiler;
  if (!p.initialised || !p.enabled || p.suspended) {
    SetOn(false);
    // Zero marks a gap, so the first frame recorded after it adds no period spanning the time when
    // nothing was measured.
    p.frame_start = 0;
    return;
  }
  SetOn(true);
  p.in_frame = true;
  // Saved before the reset for Profiler_PreviousOverhead.
  p.previous_overhead = p.overhead;
  p.overhead = 0;
  g_charge.pending = 0;
  // Samples still open hold starts reduced by the old overhead, which no longer fit once it is 0,
  // so they are dropped without being counted.
  p.stack.clear();
  p.current_node = 0;
  const int64_t now = Now();
  // The period runs from start to start and so includes the time between frames: starts at 1,000
  // and 17,667 add 16,667.
  if (p.frame_start != 0) p.total_period += static_cast<uint64_t>(now - p.frame_start);
  p.frame_start = now;
}

uint64_t Profiler_PreviousOverhead() { return Profiler_IsRecording() ? g_profiler.previous_overhead : 0; }

// Searches the children of the current node and appends a new one at the end of their list, so the
// same function called from two places has two nodes. It does not move current_node; the caller
// does.
uint32_t Profiler_FindOrAddNode(int32_t kind, int32_t index) {
  Profiler& p = g_profiler;
  if (p.nodes.empty()) AddRoot(p);
  const uint32_t id = NodeId(kind, index);
  ProfilerNode& current = p.nodes[p.current_node];
  int32_t last = -1;
  for (int32_t c = current.first_child; c >= 0; c = p.nodes[static_cast<size_t>(c)].next_sibling) {
    if (p.nodes[static_cast<size_t>(c)].id == id) return static_cast<uint32_t>(c);
    last = c;
  }
  if (p.nodes.size() + 1 >= p.nodes.capacity()) p.nodes.reserve(p.nodes.capacity() * 2);
  const int32_t added = static_cast<int32_t>(p.nodes.size());
  p.nodes.push_back(ProfilerNode{id, 0, 0, -1, -1, 0});
  if (last < 0) {
    // Indexed afresh, because the growth above may have moved the nodes and left `current`
    // dangling.
    p.nodes[p.current_node].first_child = added;
  } else {
    p.nodes[static_cast<size_t>(last)].next_sibling = added;
  }
  return static_cast<uint32_t>(added);
}

// Opens a sample as a child of the current node and makes that node current. The time is read
// first, so the tree search and the push fall into the overhead charged at the end. Returns the
// overhead-adjusted start, or 0 before Init.
int64_t Profiler_BeginSampleAt(int32_t kind, int32_t index) {
  Profiler& p = g_profiler;
  if (!p.initialised) return 0;
  // On the counter the first read is kept in ticks for the bookkeeping's
  // charge; with another clock the sample reads it again at its end.
  const bool counter = g_clock == nullptr && CounterInUse();
  const uint64_t k0 = counter ? CounterTicks() : 0;
  const int64_t t0 = counter ? CounterTicksToUs(k0) : Now();
  // Most often the current node's first child is the one (a call made
  // again from the same place).
  uint32_t node = 0;
  const int32_t first = p.nodes.empty() ? -1 : p.nodes[p.current_node].first_child;
  if (first >= 0 && p.nodes[static_cast<size_t>(first)].id == NodeId(kind, index)) {
    node = static_cast<uint32_t>(first);
  } else {
    node = Profiler_FindOrAddNode(kind, index);
  }
  p.current_node = node;
  if (p.stack.size() >= p.stack.capacity()) p.stack.reserve(p.stack.capacity() + 10);
  const int64_t start = t0 - static_cast<int64_t>(p.overhead);
  p.stack.push_back(ProfilerSampleEntry{kind, index, static_cast<int32_t>(node), start});
  if (counter) {
    // Must come last, so that a measured cost covers all the work since k0.
    ChargeSample(p, k0);
  } else {
    p.overhead += static_cast<uint64_t>(Now() - t0);
  }
  return start;
}

void Profiler_EndSampleNow() {
  Profiler& p = g_profiler;
  if (!p.initialised || p.stack.empty()) return;
  // Read before the work below, which therefore stays out of the sample being closed.
  const int64_t t = Now();
  const ProfilerSampleEntry e = p.stack.back();
  p.stack.pop_back();
  const uint32_t d = static_cast<uint32_t>(Span(p, t, e.start));
  ProfilerNode& n = p.nodes[static_cast<size_t>(e.node)];
  // Times include the children: a script that runs 50 microseconds, 30 of them in a built-in, gets
  // 50 and the built-in's node gets 30.
  n.calls += 1;
  n.time += d;
  n.frame_time += static_cast<int32_t>(d);
  // Nodes have no parent link; the way up comes from the sample now on top of the stack, or is the
  // root when none is left.
  p.current_node = p.stack.empty() ? 0 : static_cast<uint32_t>(p.stack.back().node);
}

void Profiler_BeginStep() {
  Profiler& p = g_profiler;
  if (!Profiler_IsRecording()) return;
  p.step_start = Now() - static_cast<int64_t>(p.overhead);
  // A step that is opened but never closed is thus recorded as 0 and not with the previous step's
  // time.
  p.last_step_time = 0;
  Profiler_BeginSampleAt(kProfileRegion, kRegionDoAStep);
}

void Profiler_EndStep() {
  Profiler& p = g_profiler;
  if (!Profiler_IsRecording()) return;
  // Closes whatever sample is on top, so samples opened inside the step must be closed before this
  // call to leave the DoAStep sample there.
  Profiler_EndSampleNow();
  p.last_step_time = static_cast<uint64_t>(Span(p, Now(), p.step_start));
  p.total_step_time += p.last_step_time;
}

void Profiler_EndFrame() {
  Profiler& p = g_profiler;
  // Cleared even when nothing is recorded, since Profiler_WriteStream sends no data while a frame
  // is open.
  p.in_frame = false;
  if (!p.initialised || !Profiler_IsRecording()) return;
  ++p.frames;
  const int64_t t = Now();
  // frame_start needs no adjustment of its own: it was read just after the overhead was set to 0.
  const int64_t frame = Span(p, t, p.frame_start);
  p.total_frame_time += static_cast<uint64_t>(frame);
  if (p.record_frames) {
    // A frame record is the frame time, the step time and the node count, then three values a
    // node: id, time in this frame and links. With only the root there are no node values. Records
    // gather until Profiler_WriteStream sends them.
    p.stream.push_back(static_cast<int32_t>(frame));
    p.stream.push_back(static_cast<int32_t>(p.last_step_time));
    p.stream.push_back(static_cast<int32_t>(p.nodes.size()));
    if (p.nodes.size() > 1) {
      for (size_t i = 0; i < p.nodes.size(); ++i) {
        ProfilerNode& n = p.nodes[i];
        p.stream.push_back(static_cast<int32_t>(OutsideId(static_cast<uint32_t>(i), n.id)));
        p.stream.push_back(n.frame_time);
        // Only the frame's share restarts; calls and time go on adding up until a reset.
        n.frame_time = 0;
        // The next sibling is in the upper 16 bits and the first child in the lower, with 0xFFFF
        // for none: sibling 5 and no child give 0x0005FFFF. Without the mask a child of -1 would
        // overwrite the sibling.
        p.stream.push_back(static_cast<int32_t>((static_cast<uint32_t>(n.next_sibling) << 16) |
                                                (static_cast<uint32_t>(n.first_child) & 0xFFFFu)));
      }
    }
  }
  if (p.dump_to_file && p.dump_interval > 0) {
    // The first recorded frame only starts the interval. The product below is taken in 64 bits, as
    // 32 would overflow past 2147 seconds.
    if (p.last_dump_time == 0) {
      p.last_dump_time = t;
    } else if (t - p.last_dump_time > static_cast<int64_t>(p.dump_interval) * 1000000) {
      Profiler_Dump();
      p.last_dump_time = t;
    }
  }
}

// Switching off stops sampling at once; switching on waits for the next Profiler_StartFrame, so no
// frame is measured from its middle.
void Profiler_SetEnabled(bool enabled) {
  g_profiler.enabled = enabled;
  if (!enabled) SetOn(false);
}

// Leaves `enabled` alone, so after a suspension the next Profiler_StartFrame resumes by itself.
void Profiler_SetSuspended(bool suspended) {
  g_profiler.suspended = suspended;
  if (suspended) SetOn(false);
}

void Profiler_Reset() {
  Profiler& p = g_profiler;
  p.frames = 0;
  p.total_frame_time = 0;
  p.total_period = 0;
  p.total_step_time = 0;
  p.last_step_time = 0;
  // The entries hold node indices that AddRoot is about to make invalid, so the stack must go with
  // the tree.
  p.stack.clear();
  AddRoot(p);
}

void Profiler_WriteStream(IBuffer* reply) {
  Profiler& p = g_profiler;
  // A lone 0 means nothing to report. In the middle of a frame the data is kept for a later reply,
  // as the reset at the end would throw away the nodes of open samples.
  if (!p.initialised || p.in_frame || p.frames <= 0) {
    PutS32(reply, 0);
    return;
  }
  PutS32(reply, p.frames);
  // Totals are kept in microseconds and sent in milliseconds; the node times below go out in
  // microseconds.
  PutF32(reply, static_cast<float>(static_cast<double>(p.total_frame_time) / 1000.0));
  PutF32(reply, static_cast<float>(static_cast<double>(p.total_step_time) / 1000.0));
  PutF32(reply, static_cast<float>(static_cast<double>(p.total_period) / 1000.0));
  PutS32(reply, static_cast<int32_t>(p.nodes.size()));
  if (p.nodes.size() > 1) {
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      const ProfilerNode& n = p.nodes[i];
      PutU32(reply, OutsideId(static_cast<uint32_t>(i), n.id));
      PutU32(reply, static_cast<uint32_t>(n.calls));
      PutU32(reply, static_cast<uint32_t>(n.time));
      // Links are sent as full 32-bit indices into this same list, with -1 for none, unlike the
      // packed pair in the frame records.
      PutS32(reply, n.first_child);
      PutS32(reply, n.next_sibling);
    }
  }
  if (p.record_frames) {
    // The flag tells the reader whether frame records follow. No length is sent with them; each
    // record carries its own node count.
    PutU32(reply, 1);
    if (!p.stream.empty()) reply->WriteBytes(p.stream.data(), 4, static_cast<int64_t>(p.stream.size()));
    p.stream.clear();
  } else {
    PutU32(reply, 0);
  }
  // Each reply therefore covers only the frames since the one before it.
  Profiler_Reset();
}

void Profiler_Dump() {
  Profiler& p = g_profiler;
  if (!p.initialised) return;
  // Every dump replaces the file. The totals are not reset afterwards, so the newest dump covers
  // everything since they were last cleared.
  std::FILE* f = std::fopen(p.dump_file.c_str(), "w");
  DebugOutputConsole.Output("Dumping profile data to %s\n", p.dump_file.c_str());
  if (f == nullptr) {
    DebugOutputConsole.Output("...FAILED to open file\n");
    return;
  }
  // Built at the first dump and kept for later ones. Entries without a name stay empty and are
  // printed as "<?>".
  if (!p.script_names_built) {
    p.script_names.assign(p.code_count, std::string());
    for (CCode* c = Code_ListHead(); c != nullptr; c = c->m_next) {
      if (c->m_codeIndex >= 0 && static_cast<uint32_t>(c->m_codeIndex) < p.code_count && c->m_name != nullptr) {
        p.script_names[static_cast<size_t>(c->m_codeIndex)] = c->m_name;
      }
    }
    p.script_names_built = true;
  }
  struct Row {
    uint32_t id;
    uint64_t calls;
    uint64_t time;
  };
  // Adds up nodes with the same id from different places in the tree. The map is ordered by id and
  // the sort is stable, so rows with equal times come out in id order.
  std::map<uint32_t, Row> merged;
  for (size_t i = 1; i < p.nodes.size(); ++i) {
    Row& r = merged.try_emplace(p.nodes[i].id, Row{p.nodes[i].id, 0, 0}).first->second;
    r.calls += p.nodes[i].calls;
    r.time += p.nodes[i].time;
  }
  std::vector<Row> rows;
  rows.reserve(merged.size());
  for (const auto& entry : merged) rows.push_back(entry.second);
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time > b.time; });
  char line[1023];
  // Takes the result of snprintf: a negative value is a formatting error and writes no line, and a
  // text too long for the buffer is written cut off.
  auto put = [&](int n) {
    if (n < 0) return;
    std::fputs(line, f);
    std::fputc('\n', f);
  };
  const std::string& game = Engine_Settings().game_file;
  put(std::snprintf(line, sizeof line, "%s (%s)", game.empty() ? "<no game>" : game.c_str(), "Win32"));
  // Counts as 1 when no frame was recorded, to avoid dividing by zero.
  const double frames = p.frames > 0 ? static_cast<double>(p.frames) : 1.0;
  const double total_ms = static_cast<double>(p.total_frame_time) / 1000.0;
  put(std::snprintf(line, sizeof line, "%-30s %d", "Frame Count:", p.frames));
  put(std::snprintf(line, sizeof line, "%-30s %d", "Frame total ms:", static_cast<int>(total_ms)));
  put(std::snprintf(line, sizeof line, "%-30s %.2f", "Average frame time(ms):", total_ms / frames));
  put(std::snprintf(line, sizeof line, "%-30s %.2f",
                    "Average step time(ms):", static_cast<double>(p.total_step_time) / 1000.0 / frames));
  line[0] = '\0';
  // Writes a blank line, since the buffer was just emptied.
  put(0);
  put(std::snprintf(line, sizeof line, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME"));
  for (const Row& r : rows) {
    const int32_t kind = KindOf(r.id);
    const int32_t index = IndexOf(r.id);
    std::string name = "<?>";
    if (kind == kProfileRegion && Profiler_RegionName(index) != nullptr) {
      name = std::string("[") + Profiler_RegionName(index) + "]";
    } else if (kind == kProfileScript && static_cast<uint32_t>(index) < p.code_count &&
               !p.script_names[static_cast<size_t>(index)].empty()) {
      name = p.script_names[static_cast<size_t>(index)];
    } else if (kind == kProfileBuiltin && static_cast<uint32_t>(index) < p.function_count) {
      const char* fn = nullptr;
      if (BuiltinFunction_Get(index, &fn, nullptr, nullptr) && fn != nullptr) name = fn;
    }
    const double calls = static_cast<double>(r.calls);
    // For example, 30,000 microseconds in 60 calls over 20 frames print as 1.500 ms a frame, 0.500
    // ms a call and 3.000 calls a frame.
    put(std::snprintf(line, sizeof line, "%-50s %-12.3f %-12.3f %.3f", name.c_str(),
                      static_cast<double>(r.time) / frames * 0.001,
                      calls > 0 ? static_cast<double>(r.time) / calls * 0.001 : 0.0, calls / frames));
  }
  std::fclose(f);
}

void Profiler_Shutdown() {
  Profiler& p = g_profiler;
  if (!p.initialised) return;
  // No final dump is written here, and the data is gone after this line; a caller who wants one
  // must call Profiler_Dump first.
  p = Profiler{};
  SetOn(false);
  DebuggerState& d = Debug_State();
  // Clears what Profiler_Init installed, so the interpreter's sites no longer reach the profiler
  // through these hooks.
  d.on_sample_begin = nullptr;
  d.on_sample_end = nullptr;
}
