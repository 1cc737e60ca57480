// stand-in: see audio_assets_stand_in.h.
#include "audio/audio_assets_stand_in.h"

namespace {
AudioAssetsState g_audio;
}

void Audio_AddSoundAsset(const char* name, const char* path, uint32_t flags, float volume,
                         uint32_t word7, uint32_t word8) {
  // Null texts become empty ones, because a std::string must not be built from a null pointer.
  g_audio.sounds.push_back(
      SoundAssetRecord{name != nullptr ? name : "", path != nullptr ? path : "", flags, volume,
                       word7, word8});
}
void Audio_AddGroup(const char* name) { g_audio.groups.emplace_back(name != nullptr ? name : ""); }
void Audio_SetSoundData(int32_t, int32_t index, uint32_t record) {
  if (index < 0) return;
  // Grows just far enough and fills the gap with 0, meaning no record: index 5 on two entries
  // makes six, with 2 to 4 zero.
  if (static_cast<size_t>(index) >= g_audio.sound_data.size()) {
    g_audio.sound_data.resize(static_cast<size_t>(index) + 1, 0);
  }
  g_audio.sound_data[static_cast<size_t>(index)] = record;
}
void Audio_Init() { ++g_audio.init_calls; }
bool Audio_IsAvailable() { return g_audio.init_calls > 0; }
void Audio_PrepareGroups() { ++g_audio.prepare_calls; }
AudioAssetsState& AudioAssets() { return g_audio; }
// Assigns in place, so references from AudioAssets stay valid, and Audio_IsAvailable is false
// until the next Audio_Init.
void AudioAssets_Reset() { g_audio = AudioAssetsState{}; }
