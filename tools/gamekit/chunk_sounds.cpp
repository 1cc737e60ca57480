/*
 * Writes sound records, group names and sample data, and can make the WAV bytes of a simple tone.
 * A sound's record and its bytes are joined only by group and data index, which ResolveDataIndices
 * settles. WriteSond resolves them in the caller's list, so it has to run before WriteAudo, which
 * skips sounds whose index is still negative. WriteAudo covers group 0, while AudioGroupFile
 * builds a separate container for a given group from its own copy of the list.
 */
#include "gamekit/chunk_sounds.h"

#include <map>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gamekit {

// Walks the list in order and keeps a next free index per group. For one group, a sound with data,
// one with explicit index 5 and another with data get 0, 5 and 6. Indices already set are kept, so
// a second run changes nothing.
void ResolveDataIndices(std::vector<SoundDesc>* sounds) {
  // Each group numbers its own entries.
  std::map<uint32_t, int32_t> next;
  for (SoundDesc& s : *sounds) {
    if (s.empty_slot) continue;
    int32_t& n = next[s.group];
    if (s.data_index < 0 && !s.data.empty()) s.data_index = n;
    // An explicit index moves the counter even when the sound has no data; a sound with neither
    // stays at -1.
    if (s.data_index >= 0) n = std::max(n, s.data_index + 1);
  }
}

void WriteSond(DataWriter& w, std::vector<SoundDesc>* sounds) {
  ResolveDataIndices(sounds);
  w.BeginChunk("SOND");
  w.U32(static_cast<uint32_t>(sounds->size()));
  std::vector<std::string> labels;
  for (const SoundDesc& s : *sounds) {
    labels.push_back(w.NewLabel("sound"));
    if (s.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < sounds->size(); ++i) {
    const SoundDesc& s = (*sounds)[i];
    if (s.empty_slot) continue;
    w.Label(labels[i]);
    // The split is at the last dot: "a.b.wav" gives the name "a.b" and the type ".wav". Without a
    // dot the whole text is the name and the type is empty.
    const size_t dot = s.file_name.rfind('.');
    w.StringRef(dot == std::string::npos ? s.file_name : s.file_name.substr(0, dot));
    w.I32(s.flags);
    w.StringRef(dot == std::string::npos ? std::string() : s.file_name.substr(dot));
    w.StringRef(s.file_name);
    w.U32(0);
    w.F32(s.volume);
    w.F32(1.0f);
    w.U32(s.group);
    w.I32(s.data_index);
  }
  w.EndChunk();
}

void WriteAgrp(DataWriter& w, const std::vector<std::string>& groups) {
  // Returning before BeginChunk leaves the chunk out altogether, rather than writing one with a
  // count of 0.
  if (groups.empty()) return;
  w.BeginChunk("AGRP");
  w.U32(static_cast<uint32_t>(groups.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < groups.size(); ++i) {
    labels.push_back(w.NewLabel("group"));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    w.Label(labels[i]);
    w.StringRef(groups[i]);
  }
  w.EndChunk();
}

void WriteAudo(DataWriter& w, const std::vector<SoundDesc>& sounds) {
  std::vector<const SoundDesc*> entries;
  for (const SoundDesc& s : sounds) {
    if (s.empty_slot || s.group != 0 || s.data.empty() || s.data_index < 0) continue;
    // Growing the list fills gaps with null pointers, which become zero offsets, so positions
    // still equal the data indices in SOND.
    if (entries.size() <= static_cast<size_t>(s.data_index)) entries.resize(static_cast<size_t>(s.data_index) + 1);
    // When two sounds share an index, the first one in the list supplies the bytes.
    if (entries[static_cast<size_t>(s.data_index)] == nullptr) entries[static_cast<size_t>(s.data_index)] = &s;
  }
  w.BeginChunk("AUDO");
  w.U32(static_cast<uint32_t>(entries.size()));
  std::vector<std::string> labels;
  for (const SoundDesc* s : entries) {
    labels.push_back(w.NewLabel("audio"));
    if (s == nullptr) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == nullptr) continue;
    w.Align(4);
    w.Label(labels[i]);
    w.U32(static_cast<uint32_t>(entries[i]->data.size()));
    w.Raw(entries[i]->data);
  }
  w.EndChunk();
}

std::vector<uint8_t> AudioGroupFile(std::vector<SoundDesc> sounds, uint32_t group) {
  ResolveDataIndices(&sounds);
  std::vector<const SoundDesc*> entries;
  for (const SoundDesc& s : sounds) {
    if (s.empty_slot || s.group != group || s.data.empty() || s.data_index < 0) continue;
    if (entries.size() <= static_cast<size_t>(s.data_index)) entries.resize(static_cast<size_t>(s.data_index) + 1);
    if (entries[static_cast<size_t>(s.data_index)] == nullptr) entries[static_cast<size_t>(s.data_index)] = &s;
  }
  std::vector<uint8_t> out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  out.insert(out.end(), {'F', 'O', 'R', 'M'});
  u32(0);
  out.insert(out.end(), {'A', 'U', 'D', 'O'});
  u32(0);
  u32(static_cast<uint32_t>(entries.size()));
  // The table starts at byte 20 and is filled with zeros to be patched below. With two entries the
  // first lands at 28; if it holds 3 bytes it ends at 35, and the second starts at 36.
  const size_t table = out.size();
  for (size_t i = 0; i < entries.size(); ++i) u32(0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == nullptr) continue;
    while (out.size() % 4 != 0) out.push_back(0);
    put(table + 4 * i, static_cast<uint32_t>(out.size()));
    u32(static_cast<uint32_t>(entries[i]->data.size()));
    out.insert(out.end(), entries[i]->data.begin(), entries[i]->data.end());
  }
  // Both sizes are known only now. Each leaves out its own tag and size word and what precedes
  // them: a 48-byte file stores 40 and 32.
  put(4, static_cast<uint32_t>(out.size() - 8));
  put(12, static_cast<uint32_t>(out.size() - 16));
  return out;
}

std::vector<uint8_t> PcmWav(const int16_t* samples, int32_t frames, int32_t channels, int32_t rate) {
  // A frame is one 16-bit sample per channel, hence the factor 2; the 44 bytes added below are the
  // RIFF, format and data headers.
  const uint32_t bytes = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 2;
  std::vector<uint8_t> out(44 + bytes);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
  std::memcpy(out.data(), "RIFF", 4);
  put32(4, static_cast<uint32_t>(out.size() - 8));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, static_cast<uint16_t>(channels));
  put32(24, static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: mono at 22050 gives 44100 and 2.
  put32(28, static_cast<uint32_t>(rate * channels * 2));
  put16(32, static_cast<uint16_t>(channels * 2));
  put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, bytes);
  if (bytes > 0) std::memcpy(out.data() + 44, samples, bytes);
  return out;
}

std::vector<uint8_t> SynthesiseToneWav(double hz, int32_t ms, int32_t rate, double amplitude) {
  // The 64-bit product avoids overflow, which 22050 Hz would reach in 32 bits after about 97
  // seconds. At least one frame is made, even for 0 ms.
  const int32_t frames = std::max<int32_t>(1, static_cast<int32_t>(int64_t{rate} * ms / 1000));
  // The fade is 5 ms but at most a quarter of the tone: 100 ms at 22050 Hz has 2205 frames and
  // fades over 110. It brings the first and last samples to zero, avoiding clicks.
  const int32_t fade = std::min(frames / 4, rate / 200);
  std::vector<int16_t> samples(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    double env = 1.0;
    if (fade > 0 && i < fade) env = static_cast<double>(i) / fade;
    if (fade > 0 && frames - 1 - i < fade) env = std::min(env, static_cast<double>(frames - 1 - i) / fade);
    const double v = amplitude * env * std::sin(2.0 * 3.141592653589793 * hz * i / rate);
    // An amplitude of at most 1 keeps the result within 16 bits; 0.5 peaks near 16384.
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v * 32767.0));
  }
  return PcmWav(samples.data(), frames, 1, rate);
}

}  // namespace gamekit
