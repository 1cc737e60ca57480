// gamekit's builders of the audio chunks: SOND (sound records), AGRP (audio
// group names) and AUDO (the sample data of group 0's sounds), and a small
// synthesiser of tone WAV files for games that need a sound without a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct SoundDesc {
  std::string file_name;  // the engine names the sound by it, up to its last '.'
  int32_t flags = 101;    // storage kind (101: uncompressed, 100: streamed, ...)
  float volume = 1.0f;
  uint32_t group = 0;
  // The entry's index in its group's data; -1: the next AUDO entry when the
  // sound has data.
  int32_t data_index = -1;
  std::vector<uint8_t> data;  // RIFF/WAVE (or Ogg) bytes; empty: no AUDO entry
  bool empty_slot = false;    // writes offset 0 for this index
};

// Gives each sound with data and no data index the next index of its
// group.
void ResolveDataIndices(std::vector<SoundDesc>* sounds);
// The file "audiogroup%d.dat" of a group other than 0: 8 bytes of
// container header, then the chunk "AUDO" {u32 N, N entry offsets from the
// file's start, entries {u32 length; bytes}} of the group's sounds at their
// data indices.
std::vector<uint8_t> AudioGroupFile(std::vector<SoundDesc> sounds, uint32_t group);

// SOND: u32 N, N record offsets; a record of nine words {name, flags, type,
// file name, 0, volume, pitch 1.0, group, data index} (string references for
// the texts). The data indices are resolved in place (-1 becomes the entry's
// AUDO index).
void WriteSond(DataWriter& w, std::vector<SoundDesc>* sounds);
// AGRP: u32 N, N record offsets; a record {name}. Nothing without groups.
void WriteAgrp(DataWriter& w, const std::vector<std::string>& groups);
// AUDO: u32 N, N entry offsets; an entry {u32 length; bytes}: the data of
// the group-0 sounds, at their data indices.
void WriteAudo(DataWriter& w, const std::vector<SoundDesc>& sounds);

// A RIFF/WAVE file of 16-bit PCM: `frames` frames of `channels` interleaved
// samples at `rate`.
std::vector<uint8_t> PcmWav(const int16_t* samples, int32_t frames, int32_t channels, int32_t rate);

// A RIFF/WAVE file of 16-bit mono PCM: a sine tone of `hz` lasting `ms`
// milliseconds at `rate`, with a short fade at both ends.
std::vector<uint8_t> SynthesiseToneWav(double hz, int32_t ms, int32_t rate = 22050, double amplitude = 0.5);

}  // namespace gamekit
