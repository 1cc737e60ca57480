// The Audio window's reads of the mixer's captures and the source table.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

struct MixLogEntry;

// The plots' value range: starts inverted (largest float down to the
// smallest positive one) and only widens.
struct AudioPlotRange {
  float min = FLT_MAX;
  float max = FLT_MIN;
};
void AudioWindow_ResetRange();
const AudioPlotRange& AudioWindow_Range();
// Sample k of a channel (16-bit / 32768 or float; 0 for other sizes or past
// the end); widens the range.
float AudioWindow_GetSample(int32_t k, const MixLogEntry& entry, int32_t channel, AudioPlotRange* range);

// One table row per playing, paused or stopped source, in its colour.
struct AudioSourceRow {
  int32_t state = 0;
  uint32_t colour = 0;
  std::string cells[7];
};
std::vector<AudioSourceRow> AudioWindow_Rows();
