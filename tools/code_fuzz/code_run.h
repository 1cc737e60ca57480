// Running a game whose code may be damaged, within bounds the caller sets:
// the engine runs in this process on a data file, without a window (no
// display, a fake clock whose sleeps take no time), for at most a number of
// frames, and a run whose scripts take more branches than the budget is
// ended as if the process had been asked to end. Used by the code fuzz
// target and by the code mutation run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codefuzz {

struct RunLimits {
  int64_t frames = 10;               // main-loop turns
  uint64_t branches = uint64_t{1} << 22;  // script branches over the whole run
};

enum class Outcome {
  kRefused,      // the loader refused the file
  kRan,          // it loaded and ran its frames (or ended itself)
  kScriptError,  // it loaded and a script error ended it
  kBudget,       // the branch budget ended it
};

const char* OutcomeName(Outcome outcome);

// Once per process: the engine's static set-up, a private save area, no
// display, the fake clock and the counting message pump. Console output is
// dropped when `quiet`.
void Setup(bool quiet);
// Removes the private save area and game file Setup made (call it before the
// process ends; the fuzz target registers it with atexit).
void Teardown();

// Runs the data file at `path` within `limits`.
Outcome RunFile(const std::string& path, const RunLimits& limits);

// Writes `bytes` to a file of this process's own and runs it.
Outcome RunBytes(const uint8_t* data, size_t size, const RunLimits& limits);

// The span of a chunk's data in a data file ("FORM", size, then chunks
// {id, size, data}); false when there is no such chunk.
bool FindChunk(const uint8_t* data, size_t size, const char id[4], size_t* start, size_t* length);

}  // namespace codefuzz
