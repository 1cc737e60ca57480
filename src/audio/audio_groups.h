// Audio groups: the groups' names from the game data, their states
// (unloaded, loading, loaded, unloading), the loader threads that make a
// group's sounds playable from its file "audiogroup%d.dat", the gains, and
// the pending group files that the per-frame update parses.
#pragma once

#include <cstdint>
#include <vector>

void AudioGroup_Add(const char* name);
int32_t AudioGroup_Count();
// The name; null for no group.
const char* AudioGroup_Name(int32_t group);
bool AudioGroup_IsLoaded(int32_t group);
bool AudioGroup_IsLoading(int32_t group);
int32_t AudioGroup_LoadProgress(int32_t group);
// The group's gain, 1 when the group does not exist.
float AudioGroup_Gain(int32_t group);
void AudioGroup_SetGain(int32_t group, float gain, float ms);
int32_t AudioGroup_AssetCount(int32_t group);
void AudioGroup_ListAssets(int32_t group, std::vector<int32_t>* out);
// Fades out every active voice of the group; the number of voices.
int32_t AudioGroup_StopAll(int32_t group);
void AudioGroup_AssignSounds();
// Hands a group file block (malloc'd) to the group; true when a load began
// (the group owns the block then).
bool AudioGroup_Load(int32_t group, uint8_t* data, uint32_t size);
bool AudioGroup_Unload(int32_t group);
void AudioGroup_Tick();
int32_t AudioGroup_PopLoaded();
uint8_t* AudioGroup_PopReleasedData();
void AudioGroup_RemoveSound(int32_t index);
// Every group torn down (loader threads joined first), the table emptied.
void AudioGroup_Teardown();
// Tests: refuse to create loader threads.
void AudioGroup_RefuseThreadsForTests(bool refuse);

// audio_group_load: reads "audiogroup%d.dat" and queues it for the next
// update; false when refused or the file cannot be read.
bool AudioGroup_RequestLoad(int32_t group);
// Attaches the entries of a group file to the group's sounds; false with
// the format-error line when the file is not an audio-group file. Entries
// that do not fit in the file give their sound no data (one line each).
bool AudioGroup_AttachFile(int32_t group, const char* name, const uint8_t* data, uint64_t size);
// Step 5 of the per-frame update: pending files parsed and handed over,
// "audiogroup_load" events posted, released blocks freed.
void AudioGroup_ProcessLoaded();
