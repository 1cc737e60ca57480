// stand-in: see audio_groups_stand_in.h.
#include "audio/audio_groups_stand_in.h"

#include <string>
#include <vector>

namespace {
// Keeps the group names in one table indexed by group number, in the order they were added. The
// remaining calls give fixed answers or do nothing.
std::vector<std::string>& Groups() {
  static std::vector<std::string> groups;
  return groups;
}
}  // namespace

void AudioGroup_Add(const char* name) { Groups().emplace_back(name != nullptr ? name : ""); }
int32_t AudioGroup_Count() { return static_cast<int32_t>(Groups().size()); }
// The text belongs to the table: AudioGroup_Teardown ends it, and a later AudioGroup_Add may move
// it.
const char* AudioGroup_Name(int32_t group) {
  if (group < 0 || group >= AudioGroup_Count()) return nullptr;
  return Groups()[static_cast<size_t>(group)].c_str();
}
bool AudioGroup_IsLoaded(uint32_t group) { return group == 0; }
float AudioGroup_Gain(uint32_t) { return 1.0f; }
void AudioGroup_AssignSounds() {}
void AudioGroup_Tick() {}
void AudioGroup_RemoveSound(int32_t) {}
void AudioGroup_Teardown() { Groups().clear(); }
