// The profiler: per frame, the time spent in engine regions, built-in
// functions and scripts as a call tree. The debugger's status reply carries
// the accumulated tree (Profiler_WriteStream); "-profiledump FILE SECONDS"
// writes a text dump instead.
//
// Samples are opened by the sites that test the profiling-on switch first
// (Profiler_IsRecording, vm/debug_link.h); Profiler_Init installs the
// sample hooks the interpreter's sites call. Every time the profiler
// measures has its own bookkeeping (the overhead) taken off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/debug_link.h"

class IBuffer;

// Sample kinds.
constexpr int32_t kProfileBuiltin = 0;
constexpr int32_t kProfileScript = 1;
constexpr int32_t kProfileRegion = 6;

// The engine regions (kind 6), by index.
enum ProfileRegion : int32_t {
  kRegionHandleCollision = 0,
  kRegionCollisionInstance = 1,
  kRegionComputeBoundingBox = 2,
  kRegionPreciseCollision = 3,
  kRegionHandleStep = 4,
  kRegionRoomSpeedSync = 20,
  kRegionDoAStep = 21,
  kRegionStartFrame = 25,
  kRegionEndFrame = 26,
  kProfileRegionCount = 27,
};
const char* Profiler_RegionName(int32_t index);

struct ProfilerNode {
  uint32_t id;  // kind << 28 | (index & 0x0FFFFFFF)
  uint64_t calls;
  uint64_t time;
  int32_t first_child;
  int32_t next_sibling;
  int32_t frame_time;
};

struct ProfilerSampleEntry {
  int32_t kind;
  int32_t index;
  int32_t node;
  int64_t start;
};

struct Profiler {
  uint64_t overhead = 0;
  uint64_t previous_overhead = 0;
  std::vector<ProfilerSampleEntry> stack;
  std::vector<ProfilerNode> nodes;
  bool initialised = false;
  bool enabled = false;
  bool suspended = false;
  bool in_frame = false;
  bool record_frames = false;
  bool dump_to_file = false;
  std::string dump_file;
  int64_t last_dump_time = 0;
  std::vector<std::string> script_names;
  bool script_names_built = false;
  int32_t dump_interval = 0;
  int32_t frames = 0;
  uint32_t function_count = 0;
  uint32_t code_count = 0;
  int64_t frame_start = 0;
  uint64_t total_frame_time = 0;
  uint64_t total_period = 0;
  int64_t step_start = 0;
  uint64_t total_step_time = 0;
  uint64_t last_step_time = 0;
  uint32_t current_node = 0;
  std::vector<int32_t> stream;  // the frame records (older-format games)
};

// The process's one record (read-only outside the profiler; tests).
const Profiler& Profiler_State();

// file: null or empty for none; a name without a directory part goes into
// the save area.
void Profiler_Init(const char* dump_file, int32_t dump_interval);
void Profiler_StartFrame();
void Profiler_EndFrame();
int64_t Profiler_BeginSampleAt(int32_t kind, int32_t index);
void Profiler_EndSampleNow();
uint32_t Profiler_FindOrAddNode(int32_t kind, int32_t index);
void Profiler_BeginStep();
void Profiler_EndStep();
void Profiler_SetEnabled(bool enabled);
void Profiler_SetSuspended(bool suspended);
bool Profiler_Enabled();
// The previous frame's overhead in microseconds while profiling, else 0.
uint64_t Profiler_PreviousOverhead();
void Profiler_WriteStream(IBuffer* reply);
void Profiler_Reset();
void Profiler_Dump();
void Profiler_Shutdown();
bool Profiler_Initialised();
bool Profiler_DumpsToFile();
// The clock (microseconds; Timing_Microseconds unless a test installs one;
// null puts it back).
void Profiler_SetClock(int64_t (*clock)());

// Opens a kind-6 region sample when profiling is on and closes it on every
// way out of the scope.
class ProfilerScope {
 public:
  explicit ProfilerScope(int32_t region) : open_(Profiler_IsRecording()) {
    if (open_) Profiler_BeginSample(kProfileRegion, region);
  }
  ~ProfilerScope() {
    if (open_) Profiler_EndSample();
  }
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  bool open_;
};
