// Audio groups, their loader threads and the pending group files.
#include "audio/audio_groups.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "al/al.h"
#include "audio/audio_front.h"
#include "audio/audio_state.h"
#include "audio/ogg_audio.h"
#include "ds/ds_native.h"
#include "io/file_system.h"
#include "services/async_event.h"

namespace {

// A group moves in a ring from kUnloaded to kLoading, kLoaded, kUnloading and back to kUnloaded.
// The values also index kStateNames, so the two must keep the same order.
constexpr int32_t kUnloaded = 0;
constexpr int32_t kLoading = 1;
constexpr int32_t kLoaded = 2;
constexpr int32_t kUnloading = 3;
constexpr int32_t kSubtypeSaveLoad = 72;

const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// One group and its load. While a loader runs it owns loadedSounds and the sounds' loading; the
// main thread learns about it only through the two atomics, progress and loaderFinished. The state
// field is changed by AudioGroup_Load, AudioGroup_Unload and AudioGroup_Tick, not by the loader.
struct CAudioGroup {
  int32_t state = kUnloaded;
  int32_t id = 0;
  int32_t soundCount = 0;
  int32_t loadedSounds = 0;
  std::atomic<int32_t> progress{0};
  bool loaderStarted = false;
  std::atomic<uint8_t> loaderFinished{0};
  // The malloc'd file block that the group's sounds point into; owned by the group from an
  // accepted AudioGroup_Load until the tick moves it to the released queue or teardown frees it.
  uint8_t* data = nullptr;
  std::string name;
  // Must be joined before it is reassigned or destroyed, because std::thread ends the process if
  // it is still joinable then.
  std::thread loader;
  std::vector<int32_t> sounds;  // sound asset indexes
  CGainRamp gain{1.0f};

  void SetState(int32_t s) {
    state = s;
    std::printf("Audio group %d -> %s\n", id, kStateNames[s]);
  }
};

// A group file read by audio_group_load, parsed at the next update.
struct AudioGroupLoadRequest {
  std::string fileName;
  // Owned, but with no destructor to free it: whoever takes a request out of the queue must free
  // the block or hand it to AudioGroup_Load.
  uint8_t* data = nullptr;
  uint64_t size = 0;
  int32_t group = 0;
};

// A group's id is its index in groups. finished holds ids whose loading ended and that still need
// their event; released holds blocks no longer used by their group and waiting to be freed.
struct GroupTable {
  std::vector<std::unique_ptr<CAudioGroup>> groups;
  std::deque<int32_t> finished;
  std::deque<uint8_t*> released;
  std::deque<AudioGroupLoadRequest> pending;  // newest first
};

GroupTable& Table() {
  static GroupTable* table = new GroupTable();  // lives to the process's end
  return *table;
}

std::atomic<bool> g_refuseThreads{false};

// Null for a negative index or one past the end, which the public functions turn into their own
// default answers.
CAudioGroup* Group(int32_t group) {
  GroupTable& t = Table();
  if (group < 0 || static_cast<size_t>(group) >= t.groups.size()) return nullptr;
  return t.groups[static_cast<size_t>(group)].get();
}

// Reads little-endian byte by byte, so neither alignment nor host byte order matters: 10 02 00 00
// gives 0x210, or 528. Each byte is widened before shifting to keep a high top byte out of the
// sign bit.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Runs on the loader thread, or on the caller's when no thread could be started. The sounds must
// already have their data attached.
void LoadGroupSounds(CAudioGroup* g) {
  const AudioFrontState& st = AudioFront();
  for (size_t i = 0; i < st.sounds.size(); ++i) {
    CSoundAsset* s = st.sounds[i];
    if (s == nullptr || static_cast<int32_t>(s->group) != g->id) continue;
    s->LoadData(static_cast<uint32_t>(g->id));
    ++g->loadedSounds;
    // Whole percent, rounded down: 3 of 8 sounds gives 300 / 8 = 37. The test keeps a zero count
    // out of the division.
    if (g->soundCount > 0) g->progress.exchange(g->loadedSounds * 100 / g->soundCount);
  }
}

void StartLoaderThread(CAudioGroup* g) {
  if (g->loader.joinable()) g->loader.join();
  // Cleared before the thread exists; cleared later, it could overwrite the 1 of a quick loader
  // and the group would stay in kLoading.
  g->loaderFinished = 0;
  try {
    // Takes the same path as a real refusal by the system, so the catch below and the fallback in
    // AudioGroup_Load both run.
    if (g_refuseThreads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    g->loader = std::thread([g] {
      LoadGroupSounds(g);
      g->loaderFinished.exchange(1);
    });
    g->loaderStarted = true;
  } catch (const std::system_error& e) {
    std::printf("%s\n", e.what());
    g->loaderStarted = false;
  }
}

// Cuts every tie between the group's sounds and its block, so it has to run before the block is
// freed and only once nothing plays or decodes them.
void DeleteBuffers(CAudioGroup* g) {
  for (int32_t index : g->sounds) {
    CSoundAsset* s = Audio_GetSoundAsset(index);
    if (s == nullptr) continue;
    // Both 0 and -1 mean no buffer.
    if (s->alBuffer > 0 && alIsBuffer(s->alBuffer)) alDeleteBuffers(1, &s->alBuffer);
    s->alBuffer = -1;
    s->data = nullptr;
    s->dataSize = 0;
    s->compressedData = nullptr;
    s->compressedSize = 0;
  }
}

// Stops the sync groups that may read a sound of the group (their threads
// decode from the group's block); true when none does any more.
bool StopSyncGroups(const CAudioGroup* g) {
  // The loop goes on after a hit so that each sync group reading any of the sounds is told to stop
  // in the same call.
  bool none = true;
  for (int32_t index : g->sounds) {
    const CSoundAsset* s = Audio_GetSoundAsset(index);
    if (s != nullptr && OggAudio().StopSyncGroupsReading(s)) none = false;
  }
  return none;
}

// No voice plays a sound of the group, no streaming channel decodes one (a
// voice taken by another Ogg sound names the new sound before its channel
// lets the old one go) and no sync group reads one.
bool GroupIsIdle(const CAudioGroup* g) {
  for (const CSoundInstance* v : AudioFront().voices) {
    if (v->active == 0) continue;
    const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
    // Ids from kSoundIdBuffer up are buffer sounds, queues and streams, which do not live in a
    // group's block even if their record's group number matches.
    if (s != nullptr && v->soundId < kSoundIdBuffer && static_cast<int32_t>(s->group) == g->id) return false;
  }
  for (int32_t index : g->sounds) {
    const CSoundAsset* s = Audio_GetSoundAsset(index);
    if (s != nullptr && s->IsOgg() && OggAudio().ChannelsRead(s)) return false;
  }
  return StopSyncGroups(g);
}

}  // namespace

void AudioGroup_RefuseThreadsForTests(bool refuse) { g_refuseThreads = refuse; }

// Ids follow the order of the calls: the first group added is 0, the default group.
void AudioGroup_Add(const char* name) {
  GroupTable& t = Table();
  auto g = std::make_unique<CAudioGroup>();
  g->id = static_cast<int32_t>(t.groups.size());
  g->name = name != nullptr ? name : "";
  t.groups.push_back(std::move(g));
}

int32_t AudioGroup_Count() { return static_cast<int32_t>(Table().groups.size()); }

// The pointer refers to the group's own string and is valid until AudioGroup_Teardown.
const char* AudioGroup_Name(int32_t group) {
  const CAudioGroup* g = Group(group);
  return g != nullptr ? g->name.c_str() : nullptr;
}

// Group 0 counts as loaded whatever its state field says, even when the table is empty.
bool AudioGroup_IsLoaded(int32_t group) {
  if (group == 0) return true;
  const CAudioGroup* g = Group(group);
  return g != nullptr && g->state == kLoaded;
}

bool AudioGroup_IsLoading(int32_t group) {
  if (group <= 0) return false;
  const CAudioGroup* g = Group(group);
  return g != nullptr && g->state == kLoading;
}

int32_t AudioGroup_LoadProgress(int32_t group) {
  if (group == 0) return 100;
  const CAudioGroup* g = Group(group);
  if (g == nullptr) return 0;
  if (g->state == kLoaded) return 100;
  return g->state == kLoading ? g->progress.load() : 0;
}

float AudioGroup_Gain(int32_t group) {
  const CAudioGroup* g = Group(group);
  return g != nullptr ? g->gain.value : 1.0f;
}

// The comparisons are false for NaN, so a NaN or negative gain becomes 0 and a NaN or negative
// time sets the gain at once.
void AudioGroup_SetGain(int32_t group, float gain, float ms) {
  CAudioGroup* g = Group(group);
  if (g == nullptr) return;
  g->gain.Start(gain > 0.0f ? gain : 0.0f, ms > 0.0f ? ms : 0.0f);
}

int32_t AudioGroup_AssetCount(int32_t group) {
  const CAudioGroup* g = Group(group);
  return g != nullptr ? g->soundCount : 0;
}

// Walks the sound table itself, not the lists made by AudioGroup_AssignSounds; an unknown group
// gives an empty list.
void AudioGroup_ListAssets(int32_t group, std::vector<int32_t>* out) {
  out->clear();
  const AudioFrontState& st = AudioFront();
  for (size_t i = 0; i < st.sounds.size(); ++i) {
    if (st.sounds[i] != nullptr && static_cast<int32_t>(st.sounds[i]->group) == group) {
      out->push_back(static_cast<int32_t>(i));
    }
  }
}

// Returns the size of the voice table, not the number of voices stopped.
int32_t AudioGroup_StopAll(int32_t group) {
  const std::vector<CSoundInstance*>& voices = AudioFront().voices;
  for (CSoundInstance* v : voices) {
    if (v->active == 0 || v->soundId >= kSoundIdBuffer) continue;
    const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
    if (s != nullptr && static_cast<int32_t>(s->group) == group) Audio_StopSoundInstance(v, false);
  }
  return static_cast<int32_t>(voices.size());
}

// Rebuilds counts and lists from nothing, so it can be repeated. It needs both the groups and the
// sounds in place: a sound naming no existing group is put in none, and a group left with a count
// of 0 is refused by AudioGroup_Load.
void AudioGroup_AssignSounds() {
  GroupTable& t = Table();
  if (t.groups.empty()) return;
  for (auto& g : t.groups) {
    g->soundCount = 0;
    g->sounds.clear();
  }
  const AudioFrontState& st = AudioFront();
  for (size_t i = 0; i < st.sounds.size(); ++i) {
    const CSoundAsset* s = st.sounds[i];
    if (s == nullptr) continue;
    if (CAudioGroup* g = Group(static_cast<int32_t>(s->group))) {
      ++g->soundCount;
      g->sounds.push_back(static_cast<int32_t>(i));
    }
  }
}

// Takes ownership of the block only when it returns true; after false the caller still has to free
// it. Entries must be attached beforehand, since the loader starts reading them at once.
bool AudioGroup_Load(int32_t group, uint8_t* data, uint32_t) {
  CAudioGroup* g = Group(group);
  if (g == nullptr || g->soundCount <= 0 || g->state != kUnloaded) return false;
  g->data = data;
  g->SetState(kLoading);
  g->loadedSounds = 0;
  g->progress = 0;
  StartLoaderThread(g);
  // Without a thread the sounds load here, blocking the caller. The state stays kLoading all the
  // same, so the next tick finishes both cases in one way and the event is still posted.
  if (!g->loaderStarted) {
    LoadGroupSounds(g);
    g->loaderFinished.exchange(1);
  }
  return true;
}

// Only begins the unload. Voices and sync groups may need time to let go, so the buffers and the
// block stay until AudioGroup_Tick finds the group idle.
bool AudioGroup_Unload(int32_t group) {
  CAudioGroup* g = Group(group);
  if (group <= 0 || g == nullptr || g->state != kLoaded) return false;
  g->SetState(kUnloading);
  AudioGroup_StopAll(group);
  StopSyncGroups(g);
  return true;
}

void AudioGroup_Tick() {
  GroupTable& t = Table();
  // Starts at 1 because group 0 is never unloaded or loaded from a group file; its gain is still
  // updated below.
  for (size_t i = 1; i < t.groups.size(); ++i) {
    CAudioGroup* g = t.groups[i].get();
    if (g->state == kUnloading) {
      // A busy group is simply tried again at the next tick.
      if (!GroupIsIdle(g)) continue;
      DeleteBuffers(g);
      if (g->data != nullptr) t.released.push_back(g->data);
      g->data = nullptr;
      g->SetState(kUnloaded);
    } else if (g->state == kLoading && g->loaderFinished.load() != 0) {
      g->SetState(kLoaded);
      // The finished flag is the loader's last action, so this join hardly waits.
      if (g->loader.joinable()) g->loader.join();
      t.finished.push_back(g->id);
    }
  }
  for (auto& g : t.groups) g->gain.Update();
}

int32_t AudioGroup_PopLoaded() {
  GroupTable& t = Table();
  if (t.finished.empty()) return -1;
  const int32_t id = t.finished.front();
  t.finished.pop_front();
  return id;
}

uint8_t* AudioGroup_PopReleasedData() {
  GroupTable& t = Table();
  if (t.released.empty()) return nullptr;
  uint8_t* data = t.released.front();
  t.released.pop_front();
  return data;
}

// Keeps soundCount equal to the list's length. A sound is listed in one group at most, and once
// there.
void AudioGroup_RemoveSound(int32_t index) {
  for (auto& g : Table().groups) {
    for (size_t i = 0; i < g->sounds.size(); ++i) {
      if (g->sounds[i] == index) {
        g->sounds.erase(g->sounds.begin() + static_cast<std::ptrdiff_t>(i));
        --g->soundCount;
        break;
      }
    }
  }
}

void AudioGroup_Teardown() {
  GroupTable& t = Table();
  for (auto& g : t.groups) {
    // A loader still running is joined before its group goes.
    if (g->loader.joinable()) g->loader.join();
    if (g->data != nullptr) {
      DeleteBuffers(g.get());
      std::free(g->data);
      g->data = nullptr;
    }
  }
  t.groups.clear();
  t.finished.clear();
  for (uint8_t* block : t.released) std::free(block);
  t.released.clear();
  for (AudioGroupLoadRequest& r : t.pending) std::free(r.data);
  t.pending.clear();
}

// ---- Group files --------------------------------------------------------------

bool AudioGroup_RequestLoad(int32_t group) {
  // A group that is unloading passes this test; its file is read now and waits in
  // AudioGroup_ProcessLoaded.
  if (group <= 0 || group >= AudioGroup_Count() || AudioGroup_IsLoaded(group) || AudioGroup_IsLoading(group)) {
    return false;
  }
  GroupTable& t = Table();
  // A load already read and waiting for the update counts as loading.
  for (const AudioGroupLoadRequest& r : t.pending) {
    if (r.group == group) return false;
  }
  char name[128];
  std::snprintf(name, sizeof(name), "audiogroup%d.dat", group);
  const FileSystem& fs = FileSystem::Engine();
  std::string bytes;
  const std::string path = fs.MapToBundle(name);
  if (path.empty() || !fs.ReadFile(path, &bytes)) {
    std::printf("Failed to load %s\n", name);
    return false;
  }
  AudioGroupLoadRequest r;
  r.fileName = name;
  r.group = group;
  r.size = bytes.size();
  // malloc(0) may return null, so an empty file gets one byte; it is then rejected by the size
  // check in AudioGroup_AttachFile.
  r.data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (r.data == nullptr) return false;
  std::memcpy(r.data, bytes.data(), bytes.size());
  t.pending.push_front(std::move(r));
  return true;
}

// Layout read here: the id at byte 8, the chunk size at 12, the entry count at 16 and the offset
// table from 20. The sounds keep pointers into data, so it must outlive them or be detached.
bool AudioGroup_AttachFile(int32_t group, const char* name, const uint8_t* data, uint64_t size) {
  const uint32_t id = size >= 12 ? ReadU32(data + 8) : 0;
  const uint32_t chunk = size >= 16 ? ReadU32(data + 12) : 0;
  // The id is the letters AUDO read as a little-endian number. The size test comes first, so size
  // - 16 cannot wrap around.
  if (size < 20 || chunk == 0 || id != 0x4F445541u || uint64_t{chunk} > size - 16) {
    std::printf("Format error loading %s, id=%08x, size=%08x\n", name, id, chunk);
    return false;
  }
  const uint32_t n = ReadU32(data + 16);
  // Widened to 64 bits, as a count of 0x40000000 times 4 would be 0 in 32 bits and pass.
  if (uint64_t{n} * 4 > size - 20) {
    std::printf("Format error loading %s, id=%08x, size=%08x\n", name, id, chunk);
    return false;
  }
  // Entry i: its offset, 0 for none; it fits when its length and bytes lie
  // inside the file.
  auto offset_of = [data](uint32_t i) { return ReadU32(data + 20 + uint64_t{i} * 4); };
  auto fits = [data, size](uint32_t offset) {
    // The first half proves the length can be read before the second reads it. In a 100-byte file
    // an entry at 90 passes with length 6 (90 + 4 + 6 = 100) and fails with 7.
    return uint64_t{offset} + 4 <= size && uint64_t{offset} + 4 + ReadU32(data + offset) <= size;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = offset_of(i);
    if (offset != 0 && !fits(offset)) {
      std::printf("Error: audio group file %s entry %u does not fit in the file\n", name, i);
    }
  }
  Audio_SetGroupSoundData(static_cast<uint32_t>(group), n, [&](uint32_t i, const uint8_t** bytes, uint32_t* length) {
    const uint32_t offset = offset_of(i);
    // Leaving both outputs unset gives the sound no data; one bad entry does not reject the file.
    if (offset == 0 || !fits(offset)) return;
    *length = ReadU32(data + offset);
    *bytes = data + offset + 4;
  });
  return true;
}

// Runs in three steps: waiting files are attached and loaded, finished loads get their event, and
// released blocks are freed. Finished and released entries come from AudioGroup_Tick.
void AudioGroup_ProcessLoaded() {
  GroupTable& t = Table();
  // A file read for a group still unloading waits for the unload to end:
  // attached now, its entries would go with the old block's and the load
  // would be refused.
  std::deque<AudioGroupLoadRequest> waiting;
  while (!t.pending.empty()) {
    AudioGroupLoadRequest r = std::move(t.pending.front());
    t.pending.pop_front();
    if (const CAudioGroup* g = Group(r.group); g != nullptr && g->state == kUnloading) {
      waiting.push_back(std::move(r));
      continue;
    }
    if (AudioGroup_AttachFile(r.group, r.fileName.c_str(), r.data, r.size)) {
      if (!AudioGroup_Load(r.group, r.data, ReadU32(r.data + 12))) {
        // No load began: no sound keeps a pointer into the block.
        Audio_SetGroupSoundData(static_cast<uint32_t>(r.group), ReadU32(r.data + 16),
                                [](uint32_t, const uint8_t**, uint32_t*) {});
        std::free(r.data);
      }
    } else {
      std::free(r.data);
    }
  }
  // Put back only after the loop has emptied pending; returned to it inside the loop, a request
  // for an unloading group would be taken out again without end.
  t.pending = std::move(waiting);
  // -1 marks the empty queue and cannot be confused with a group id.
  for (int32_t id = AudioGroup_PopLoaded(); id != -1; id = AudioGroup_PopLoaded()) {
    const int32_t map = DS_CreateMap(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(id),
                                     static_cast<const char*>(nullptr));
    AsyncEvent_Post(map, kSubtypeSaveLoad);
  }
  for (uint8_t* block = AudioGroup_PopReleasedData(); block != nullptr; block = AudioGroup_PopReleasedData()) {
    std::free(block);
  }
}
