// The audio-group table as the sounds and voices see it: the groups' names
// from the game data, whether a group is loaded, its gain, the sounds'
// registration with their groups and the per-tick step.
//
// stand-in: audio groups are not built yet. The names are kept; only group 0
// counts as loaded; every group's gain is 1; the registration and the tick
// do nothing.
#pragma once

#include <cstdint>

void AudioGroup_Add(const char* name);
int32_t AudioGroup_Count();
const char* AudioGroup_Name(int32_t group);
bool AudioGroup_IsLoaded(uint32_t group);
// The group's gain, 1 when the group does not exist.
float AudioGroup_Gain(uint32_t group);
void AudioGroup_AssignSounds();
void AudioGroup_Tick();
void AudioGroup_RemoveSound(int32_t index);
// Every group torn down, the table emptied.
void AudioGroup_Teardown();
