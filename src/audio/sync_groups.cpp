// Sync groups as the front end sees them: creation, adding a sound with the
// checks that keep the tracks compatible, and the pass-throughs to the Ogg
// manager.
#include <cstdio>

#include "al/al.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "audio/ogg_audio.h"

int32_t ZZAL_SyncGroupCreate(bool looping) {
  const int32_t index = OggAudio().CreateSyncGroup(looping);
  Audio_CheckALError("ZZAL_SyncGroupCreate");
  return index;
}

int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId) {
  CSoundAsset* s = Audio_GetSoundAsset(soundId);
  if (s == nullptr) {
    std::printf("Error: no sound exists for soundid %d\n", soundId);
    return -1;
  }
  if (!s->IsOgg()) {
    std::printf("Error: cannot play uncompressed sounds in a sync group\n");
    return -1;
  }
  if (!AudioGroup_IsLoaded(static_cast<int32_t>(s->group))) {
    const char* name = Audio_GetName(soundId);
    std::printf("%s: Audio Group %d is not loaded\n", name != nullptr ? name : "<undefined>",
                static_cast<int>(s->group));
    return -1;
  }
  COggAudio& ogg = OggAudio();
  const int32_t groupRate = ogg.GetSyncGroupSampleRate(group);
  if (s->sampleRate == 0) Audio_EnsureSoundInfo(s);
  const int32_t rate = s->sampleRate;
  const int32_t groupChannels = ogg.GetSyncGroupChannels(group);
  const int32_t channels = s->channels == 1 ? 1 : 2;
  const char* name = Audio_GetSoundName(soundId);
  if (groupRate > 0 && groupRate != rate) {
    std::printf(
        "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group %d uses assets with a "
        "sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
        group, groupRate, name != nullptr ? name : "<undefined>", rate);
    return -1;
  }
  if (groupChannels > 0 && groupChannels != channels) {
    std::printf(
        "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group %d uses assets "
        "with %d channel(s), but asset %s has %d channel(s)\n",
        group, groupChannels, name != nullptr ? name : "<undefined>", channels);
    return -1;
  }
  if (ogg.SyncGroup(group) == nullptr) return -1;
  return ogg.PlaySound(s, nullptr, group);
}

void Audio_DestroySyncGroup(int32_t group) { OggAudio().DestroySyncGroup(group); }
void Audio_StartSyncGroup(int32_t group) {
  SOggSyncGroup* g = OggAudio().SyncGroup(group);
  if (g == nullptr) return;
  // A sound whose audio group was unloaded since it was added has no data
  // to open: the start is refused, as the add would be, and the group waits
  // for a start once the audio group is loaded again (a start that failed
  // to open it ended the group, and its index went to the next one made).
  const int32_t tracks = g->TracksInUse();
  for (int32_t i = 0; i < tracks; ++i) {
    const CSoundAsset* s = g->TrackSound(i);
    if (s == nullptr || AudioGroup_IsLoaded(static_cast<int32_t>(s->group))) continue;
    std::printf("%s: Audio Group %d is not loaded\n", s->fileName.c_str(), static_cast<int>(s->group));
    return;
  }
  OggAudio().StartSyncGroup(group);
}
void Audio_StopSyncGroup(int32_t group) { OggAudio().StopSyncGroup(group); }
void Audio_PauseSyncGroup(int32_t group) { OggAudio().PauseSyncGroup(group); }
void Audio_ResumeSyncGroup(int32_t group) { OggAudio().ResumeSyncGroup(group); }
float Audio_GetSyncGroupTrackPos(int32_t group) { return OggAudio().GetSyncGroupPosition(group); }
bool Audio_SyncGroupIsPlaying(int32_t group) { return OggAudio().IsSyncGroupPlaying(group); }
bool Audio_SyncGroupIsPaused(int32_t group) { return OggAudio().IsSyncGroupPaused(group); }
void Audio_SetSyncGroupDebug(int32_t group) { OggAudio().SetDebugSyncGroup(group); }
