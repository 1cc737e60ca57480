// Sound records, the four sound tables, the id space, attaching sample data
// and making it playable, and the queries by id.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "al/al.h"
#include "al/audio_clock.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "audio/audio_state.h"
#include "audio/ogg_audio.h"

// The first call builds the state, and the language runs that construction once even if several
// threads arrive together. Later calls hand out the same object and add no lock around its
// contents.
AudioFrontState& AudioFront() {
  static AudioFrontState* state = new AudioFrontState();  // lives to the process's end
  return *state;
}

int64_t Audio_Now() { return Audio_NowNanoseconds(); }

// Deletes the AL buffer together with its record, so voices still playing it have to be stopped
// first, as Audio_FreeSoundAsset does. An alBuffer of 0 means none was made.
CSoundAsset::~CSoundAsset() {
  if (alBuffer > 0 && alIsBuffer(alBuffer)) alDeleteBuffers(1, &alBuffer);
}

namespace {

// The cast turns a negative index into a very large one, so a single comparison covers both ends.
// A slot inside the table can still hold null, and callers must test for that.
CSoundAsset* FromTable(const std::vector<CSoundAsset*>& table, int32_t index) {
  if (static_cast<size_t>(index) >= table.size()) {
    std::printf("invalid vector subscript\n");
    return nullptr;
  }
  return table[static_cast<size_t>(index)];
}

// The storage kind of a SOND entry's flags.
void ApplyFlags(CSoundAsset* s, int32_t flags) {
  s->streamed = 0;
  s->compressed = 0;
  s->decodeOnLoad = 0;
  // For example, 50 gives streamed and compressed, 102 compressed alone and 103 decodeOnLoad
  // alone. Other values, such as 0 or 101, leave all three at 0, and LoadData then reads the data
  // as WAV.
  if (flags >= 1 && flags <= 100) {
    s->streamed = 1;
    s->compressed = 1;
  } else if (flags == 102) {
    s->compressed = 1;
  } else if (flags == 103) {
    s->decodeOnLoad = 1;
  }
}

}  // namespace

// The id holds the table in its hundred thousands and the slot in the rest: 200003 / 100000 = 2
// and 200003 % 100000 = 3, which is queues[3].
CSoundAsset* Audio_GetSoundAsset(int32_t id) {
  if (id < 0) return nullptr;
  AudioFrontState& st = AudioFront();
  const int32_t index = id % 100000;
  switch (id / 100000) {
    case 1:
      return FromTable(st.bufferSounds, index);
    case 2:
      return FromTable(st.queues, index);
    case 3: {
      CSoundAsset* s = FromTable(st.streams, index);
      return s != nullptr && s->destroyed == 0 ? s : nullptr;
    }
    // Quotient 0 lands here, but so does 4 and above: 400002 would give sounds[2]. SoundOfId and
    // Audio_SoundExists therefore sort out instance ids before calling.
    default:
      return FromTable(st.sounds, index);
  }
}

bool Audio_IsQueueId(int32_t id) { return id >= kSoundIdQueue && id - kSoundIdQueue < 100000; }
bool Audio_IsStreamId(int32_t id) { return id > 299999 && id < kSoundIdInstance; }

int32_t Audio_AddSoundAsset(const SoundEntryView& entry) {
  AudioFrontState& st = AudioFront();
  auto* s = new CSoundAsset();
  s->fileName = entry.fileName != nullptr ? entry.fileName : "";
  if (entry.path != nullptr) s->path = entry.path;
  s->gain.Set(entry.volume);
  s->pitch = 1.0f;
  s->dataIndex = entry.dataIndex;
  s->group = entry.group;
  s->alBuffer = 0;
  // A negative length means not yet known; Audio_GetSoundLength works it out on request.
  s->length = -1.0f;
  ApplyFlags(s, entry.flags);
  // Cuts at the last dot only, so "a.b.ogg" is named "a.b".
  const size_t dot = s->fileName.rfind('.');
  std::string name = dot == std::string::npos ? s->fileName : s->fileName.substr(0, dot);
  // The first slot emptied by Audio_FreeSoundAsset is reused, so a freed id can come back for a
  // different sound. sounds and soundNames share one index and must be changed together.
  for (size_t i = 0; i < st.sounds.size(); ++i) {
    if (st.sounds[i] == nullptr) {
      st.sounds[i] = s;
      st.soundNames[i] = std::move(name);
      return static_cast<int32_t>(i);
    }
  }
  st.sounds.push_back(s);
  st.soundNames.push_back(std::move(name));
  return static_cast<int32_t>(st.sounds.size()) - 1;
}

// Stores the pointer without copying the bytes, so the block must stay valid while the sound can
// use it. Only the first sound matching both group and dataIndex is given the data.
CSoundAsset* Audio_SetSoundData(uint32_t group, uint32_t dataIndex, const uint8_t* data, uint32_t size) {
  for (CSoundAsset* s : AudioFront().sounds) {
    if (s == nullptr || s->group != group || s->dataIndex != dataIndex) continue;
    s->data = data;
    s->dataSize = data != nullptr ? size : 0;
    return s;
  }
  return nullptr;
}

void Audio_SetGroupSoundData(uint32_t group, uint32_t count, const SoundDataEntry& entry) {
  std::unordered_set<uint32_t> taken;
  for (CSoundAsset* s : AudioFront().sounds) {
    if (s == nullptr || s->group != group || s->dataIndex >= count) continue;
    if (!taken.insert(s->dataIndex).second) continue;  // a later sound of an index already given
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Asked once per dataIndex, for the first sound carrying it. A null answer clears that sound's
    // earlier data and size.
    entry(s->dataIndex, &data, &size);
    s->data = data;
    s->dataSize = data != nullptr ? size : 0;
  }
}

void CSoundAsset::LoadData(uint32_t loadingGroup) {
  if (data == nullptr) return;
  // With no groups defined, every sound counts as group 0 and loads whatever loadingGroup says;
  // otherwise only the matching group goes on.
  if (AudioGroup_Count() == 0) {
    group = 0;
  } else if (group != loadingGroup) {
    return;
  }
  // A streamed sound gets neither an AL buffer nor a compressed block here.
  if (streamed != 0) return;
  if (decodeOnLoad != 0) {
    // Keeps the encoded block as well as the decoded buffer.
    compressedData = data;
    compressedSize = dataSize;
    alBuffer = DecompressOgg(compressedData, compressedSize, fileName.c_str());
    return;
  }
  // Stays encoded: only the pointer and size are noted, and alBuffer is left as it was.
  if (compressed != 0) {
    compressedData = data;
    compressedSize = dataSize;
    return;
  }
  // Clears any older error, so the test after loading sees only what the load itself caused.
  alGetError();
  const int32_t buffer = Audio_LoadWAV(data, dataSize);
  if (alGetError() != 0 || buffer <= 0) {
    if (buffer > 0) alDeleteBuffers(1, &buffer);
    alBuffer = 0;
    return;
  }
  alBuffer = buffer;
}

void Audio_PrepareSounds() {
  // Groups must be assigned first, because LoadData(0) skips sounds of other groups when groups
  // exist.
  AudioGroup_AssignSounds();
  for (CSoundAsset* s : AudioFront().sounds) {
    if (s != nullptr) s->LoadData(0);
  }
}

void Audio_FreeSoundAsset(int32_t index) {
  AudioFrontState& st = AudioFront();
  if (index < 0 || static_cast<size_t>(index) >= st.sounds.size()) return;
  // Voices refer to the sound by its index, so they are stopped before the record and its AL
  // buffer go.
  for (CSoundInstance* v : st.voices) {
    if (v->active != 0 && v->soundId == index) Audio_StopSoundInstance(v, true);
  }
  AudioGroup_RemoveSound(index);
  delete st.sounds[static_cast<size_t>(index)];
  // The slot is emptied rather than erased, which keeps the ids of all later sounds unchanged.
  st.sounds[static_cast<size_t>(index)] = nullptr;
  st.soundNames[static_cast<size_t>(index)].clear();
}

bool Audio_SoundExists(int32_t id) {
  if (id < kSoundIdInstance) return Audio_GetSoundAsset(id) != nullptr;
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->instanceId != id) continue;
    if (v->active == 0 || v->stopping != 0) return false;
    CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
    if (s == nullptr) return false;
    // An Ogg voice counts as existing without a look at its source state; other voices must be
    // playing or paused.
    if (s->IsOgg()) return true;
    const int32_t state = Audio_SourceState(v);
    return state == AL_PLAYING || state == AL_PAUSED;
  }
  return false;
}

const char* Audio_GetSoundName(int32_t index) {
  const AudioFrontState& st = AudioFront();
  if (index < 0 || static_cast<size_t>(index) >= st.sounds.size()) return nullptr;
  if (st.sounds[static_cast<size_t>(index)] == nullptr) return nullptr;
  return st.soundNames[static_cast<size_t>(index)].c_str();
}

const char* Audio_GetName(int32_t id) {
  if (id < kSoundIdInstance) return Audio_GetSoundName(id);
  for (CSoundInstance* v : AudioFront().voices) {
    // Only ids of the first table have names, so a voice of a buffer sound, queue or stream gives
    // null.
    if (v->instanceId == id) return v->soundId < kSoundIdBuffer ? Audio_GetSoundName(v->soundId) : nullptr;
  }
  return nullptr;
}

int32_t Audio_FindSoundByName(const char* name) {
  if (name == nullptr) return -1;
  const AudioFrontState& st = AudioFront();
  int32_t found = -1;
  for (size_t i = 0; i < st.sounds.size(); ++i) {
    // The search goes on after a match, so with equal names the highest index wins.
    if (st.sounds[i] != nullptr && st.soundNames[i] == name) found = static_cast<int32_t>(i);
  }
  return found;
}

int32_t Audio_GetType(int32_t id) {
  const CSoundAsset* s = Audio_GetSoundAsset(id);
  if (s == nullptr) return -1;
  return s->streamed != 0 ? 1 : 0;
}

int32_t Audio_CountSounds() {
  const AudioFrontState& st = AudioFront();
  int32_t n = 0;
  for (const auto* table : {&st.sounds, &st.bufferSounds, &st.queues, &st.streams}) {
    for (const CSoundAsset* s : *table) n += s != nullptr ? 1 : 0;
  }
  return n;
}

// The caller provides room for as many ids as Audio_CountSounds returns. Both walk the tables in
// the same order, which must match the id ranges, since base grows by 100000 per table.
void Audio_ListSounds(int32_t* out) {
  const AudioFrontState& st = AudioFront();
  int32_t base = 0;
  for (const auto* table : {&st.sounds, &st.bufferSounds, &st.queues, &st.streams}) {
    for (size_t i = 0; i < table->size(); ++i) {
      if ((*table)[i] != nullptr) *out++ = base + static_cast<int32_t>(i);
    }
    base += 100000;
  }
}

namespace {

// The sound of an id: an instance id gives its voice's sound (null without
// a voice).
CSoundAsset* SoundOfId(int32_t id) {
  if (id < kSoundIdInstance) return Audio_GetSoundAsset(id);
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->instanceId == id) return Audio_GetSoundAsset(v->soundId);
  }
  return nullptr;
}

}  // namespace

int32_t Audio_GetSoundGroup(int32_t id) {
  const CSoundAsset* s = SoundOfId(id);
  return s != nullptr ? static_cast<int32_t>(s->group) : -1;
}

float Audio_GetSoundLength(int32_t id) {
  CSoundAsset* s = SoundOfId(id);
  if (s == nullptr) return -1.0f;
  // Only a positive length counts as known; the -1 of a new sound and the 0 of a new stream both
  // lead to the work below.
  if (s->length > 0.0f) return s->length;
  if (s->IsOgg()) {
    Audio_EnsureSoundInfo(s);
    return s->length;
  }
  if (s->alBuffer > 0) {
    alGetError();
    int32_t size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(s->alBuffer, AL_SIZE, &size);
    alGetBufferi(s->alBuffer, AL_BITS, &bits);
    alGetBufferi(s->alBuffer, AL_CHANNELS, &channels);
    alGetBufferi(s->alBuffer, AL_FREQUENCY, &frequency);
    if (alGetError() != 0) return -1.0f;
    // Requiring 8 bits keeps bits / 8 at 1 or more, so none of the divisions below is by zero.
    if (channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // Bytes to frames to seconds: 176400 bytes, 2 channels, 16 bits at 44100 Hz is 176400 / 2 / 2
    // = 44100 frames, or 1 second.
    s->length = static_cast<float>(size / channels / (bits / 8)) / static_cast<float>(frequency);
  }
  return s->length;
}

int32_t Audio_SoundAssetCount() { return static_cast<int32_t>(AudioFront().sounds.size()); }

int32_t Audio_CreateStream(const char* path) {
  AudioFrontState& st = AudioFront();
  auto* s = new CSoundAsset();
  s->alBuffer = 0;
  s->channels = 1;
  s->length = 0.0f;
  s->streamed = 1;
  s->compressed = 1;
  s->fileName = path != nullptr ? path : "";
  s->path = s->fileName;
  for (size_t i = 0; i < st.streams.size(); ++i) {
    if (st.streams[i] == nullptr) {
      st.streams[i] = s;
      return kSoundIdStream + static_cast<int32_t>(i);
    }
  }
  st.streams.push_back(s);
  return kSoundIdStream + static_cast<int32_t>(st.streams.size()) - 1;
}

int32_t Audio_DestroyStream(int32_t id) {
  if (!Audio_IsStreamId(id)) {
    std::printf("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
  }
  CSoundAsset* s = Audio_GetSoundAsset(id);
  if (s == nullptr) return -1;
  // Voices are stopped while the id still resolves; once destroyed is set, Audio_GetSoundAsset
  // returns null for it. The record itself stays in its slot, so Audio_CreateStream does not reuse
  // that id.
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->soundId == id) Audio_StopSoundInstance(v, true);
  }
  s->destroyed = 1;
  return 1;
}
