// The audio front end's game data services: sound assets, audio groups and
// sound data, and the preparation steps of a game load.
//
// stand-in: the audio front end is not built yet. Sound assets, groups and
// sound data are only recorded (nothing is decoded or played); Audio_Init
// and Audio_PrepareGroups only count their calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SoundAssetRecord {
  std::string name;
  std::string path;  // the mapped file of a streamed sound ("" otherwise)
  uint32_t flags = 0;
  float volume = 0.0f;
  uint32_t word7 = 0;
  uint32_t word8 = 0;
};

void Audio_AddSoundAsset(const char* name, const char* path, uint32_t flags, float volume,
                         uint32_t word7, uint32_t word8);
void Audio_AddGroup(const char* name);
void Audio_SetSoundData(int32_t kind, int32_t index, uint32_t record);
void Audio_Init();
// Whether the audio front end works: true once Audio_Init has run (the
// stand-in has no device that could fail).
bool Audio_IsAvailable();
void Audio_PrepareGroups();

struct AudioAssetsState {
  std::vector<SoundAssetRecord> sounds;
  std::vector<std::string> groups;
  std::vector<uint32_t> sound_data;  // record offset per index (0: none)
  int32_t init_calls = 0;
  int32_t prepare_calls = 0;
};
AudioAssetsState& AudioAssets();
void AudioAssets_Reset();
