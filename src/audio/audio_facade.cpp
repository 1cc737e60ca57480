// The guarded entry points and the readers of the SOND, AGRP and AUDO chunks.
#include "audio/audio_facade.h"

#include <cstdio>
#include <cstring>

#include "audio/audio_bus.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "core/memory_manager.h"
#include "io/load_save.h"
#include "services/engine_settings.h"
#include "services/game_data_reader.h"
#include "vm/code_load_state.h"

bool Audio_NoAudio() { return Engine_Settings().no_audio; }

void Audio_Startup() {
  if (Audio_NoAudio()) return;
  Audio_Init();
  AudioBus_StartupMainBus();
}

void Audio_PrepareGameSounds() {
  if (!Audio_NoAudio()) Audio_PrepareSounds();
}

namespace {

uint32_t Word(uint64_t offset) {
  uint32_t v = 0;
  CodeLoad_ReadU32(offset, &v);
  return v;
}

// Whether the bundle has the file of a streamed entry: the name is mapped,
// and the mapped path mapped once more and opened. *mapped gets the first
// mapping (the caller frees it).
bool StreamedFileExists(const char* name, char** mapped) {
  *mapped = LoadSave_MapToBundle(name != nullptr ? name : "");
  char* again = *mapped != nullptr ? LoadSave_MapToBundle(*mapped) : nullptr;
  const bool exists = again != nullptr && again[0] != '\0' && LoadSave_FileExists(again);
  MemoryManager::Free(again);
  return exists;
}

}  // namespace

bool Audio_LoadSoundChunk(uint32_t data_offset, uint32_t size) {
  if (Audio_NoAudio()) return false;
  GameDataWordList list;
  if (!GameData_CheckListChunk("SOND", data_offset, size, false, 36, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint64_t entry = GameData_ListWord(list, i);
    if (entry == 0) continue;
    SoundEntryView view;
    if (!GameData_ReadString("SOND", Word(entry + 12), &view.fileName)) return false;
    view.flags = static_cast<int32_t>(Word(entry + 4));
    const uint32_t volume_bits = Word(entry + 20);
    std::memcpy(&view.volume, &volume_bits, 4);
    view.group = Word(entry + 28);
    view.dataIndex = Word(entry + 32);
    char* mapped = nullptr;
    if (view.flags == 100) {
      if (StreamedFileExists(view.fileName, &mapped)) {
        view.path = mapped;
      } else {
        // The sound keeps its slot, so the later sounds keep the indices the
        // game's code uses; it has no data and plays nothing.
        std::printf("Failed to find streamed sound with path '%s'\n", mapped != nullptr ? mapped : "");
        view.flags = 0;
      }
    }
    Audio_AddSoundAsset(view);
    MemoryManager::Free(mapped);
  }
  return true;
}

bool Audio_LoadGroupChunk(uint32_t data_offset, uint32_t size) {
  if (Audio_NoAudio()) return false;
  GameDataWordList list;
  if (!GameData_CheckListChunk("AGRP", data_offset, size, false, 4, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t entry = GameData_ListWord(list, i);
    const char* name = nullptr;
    // An empty entry still takes its group index.
    if (entry != 0 && !GameData_ReadString("AGRP", Word(entry), &name)) return false;
    AudioGroup_Add(name);
  }
  return true;
}

bool Audio_LoadAudioChunk(uint32_t data_offset, uint32_t size) {
  if (Audio_NoAudio()) return false;
  GameDataWordList list;
  if (!GameData_CheckListChunk("AUDO", data_offset, size, false, 4, &list)) return false;
  const CodeLoadState& block = CodeLoad_State();
  Audio_SetGroupSoundData(0, list.count, [&list, &block](uint32_t i, const uint8_t** data, uint32_t* size) {
    const uint64_t entry = GameData_ListWord(list, i);
    if (entry == 0) return;
    const uint32_t length = Word(entry);
    // A length running past the file gives the sound no data.
    if (entry + 4 + uint64_t{length} > block.size) return;
    *data = block.base + entry + 4;
    *size = length;
  });
  return true;
}

void Audio_Update() {
  if (Audio_NoAudio()) return;
  AudioBus_DrainReleases();
  Audio_UpdateNow();
}

void Audio_PassUpdate() {
  if (!Audio_NoAudio()) Audio_UpdateOggOnMainThread();
}

void Audio_ShutdownSystem() {
  if (!Audio_NoAudio()) Audio_Shutdown();
}

void Audio_StopAllSounds(bool immediate) {
  if (!Audio_NoAudio()) Audio_StopAll(immediate);
}

void Audio_PostSystemStatus() { Audio_PostSystemStatusNow(!Audio_NoAudio() && Audio_IsAvailable()); }

int32_t Audio_FindSound(const char* name) { return Audio_NoAudio() ? -1 : Audio_FindSoundByName(name); }

bool Audio_SoundIdExists(int32_t id) { return !Audio_NoAudio() && Audio_SoundExists(id); }

const char* Audio_SoundIdName(int32_t id) { return Audio_NoAudio() ? nullptr : Audio_GetName(id); }

void Audio_ListSoundIds(std::vector<int32_t>* out) {
  out->assign(static_cast<size_t>(Audio_CountSounds()), 0);
  Audio_ListSounds(out->data());
}

ResourceTableCounts Audio_EmitterTableCounts() {
  ResourceTableCounts counts;
  counts.count = Audio_GetEmitterStats(&counts.max_index, &counts.allocated);
  return counts;
}
