// Buffer sounds (raw PCM over a script buffer's bytes), play queues (pieces
// played back to back on one voice, each reported when it is consumed) and
// their queue events.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "al/al.h"
#include "audio/audio_front.h"
#include "audio/audio_state.h"
#include "core/console.h"
#include "ds/ds_native.h"
#include "io/buffer_table.h"
#include "services/async_event.h"
#include "value/buffer.h"

namespace {

// Turns ranges of script buffers into sound assets whose id is a base plus a table slot. A play
// queue is an asset with no AL buffer of its own: each queued piece becomes a buffer sound chained
// onto the source of the queue's voice. The audio tick drains the consumed pieces, which frees
// them and adds events to one shared list. Audio_ProcessQueueEvents later empties that list,
// lowers the script buffers' use counts and posts the events.
constexpr int32_t kSubtypePlayback = 74;

std::vector<AudioQueueEvent>& QueueEvents() {
  static std::vector<AudioQueueEvent>* events = new std::vector<AudioQueueEvent>();  // lives to the process's end
  return *events;
}

// The lowest free slot of the table, from `from` (no slot below it is
// free), holding s; `from` moves past it.
int32_t FirstFree(std::vector<CSoundAsset*>* table, size_t* from, CSoundAsset* s) {
  // With three slots, slot 1 empty and the mark at 0, this gives slot 1 and moves the mark to 2.
  // With all three taken the asset is appended as slot 3 and the mark becomes 4.
  for (size_t i = std::min(*from, table->size()); i < table->size(); ++i) {
    if ((*table)[i] == nullptr) {
      (*table)[i] = s;
      *from = i + 1;
      return static_cast<int32_t>(i);
    }
  }
  table->push_back(s);
  *from = table->size();
  return static_cast<int32_t>(table->size()) - 1;
}

// Slot `slot` of a table is free again.
void Freed(size_t* from, int32_t slot) { *from = std::min(*from, static_cast<size_t>(slot)); }

// The channels argument is a code, not a count: 1 means stereo, and any other value is treated as
// mono.
int32_t ALFormatOf(int32_t bytesPerSample, int32_t channels) {
  const bool stereo = channels == 1;
  if (bytesPerSample == 1) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
  return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Unqueues every processed piece of the voice, frees its buffer sound and
// records the event.
void DrainProcessed(CSoundInstance* voice, int32_t queueId, bool shutdown) {
  const int32_t src = voice->Source();
  if (src < 0) return;
  const CSoundAsset* sound = Audio_GetSoundAsset(voice->soundId);
  // Without the queue's record no events are recorded, which is why Audio_FreePlayQueue drains
  // before deleting it.
  const bool events = sound != nullptr && sound->queueEvents != 0;
  int32_t processed = 0, queued = 0;
  alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
  alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
  for (int32_t i = 0; i < processed; ++i) {
    // Stays 0 when the unqueue fails, and the search below then matches no buffer sound.
    int32_t name = 0;
    alSourceUnqueueBuffers(src, 1, &name);
    int32_t bufferIndex = -1;
    const std::vector<CSoundAsset*>& table = AudioFront().bufferSounds;
    for (size_t k = 0; k < table.size(); ++k) {
      if (table[k] != nullptr && name != 0 && table[k]->alBuffer == name) {
        // Freed only after the unqueue, as AL refuses to delete a buffer still attached to a
        // source. The result is the script buffer's index; it stays -1 if no buffer sound matches.
        bufferIndex = Audio_FreeBufferSound(kSoundIdBuffer + static_cast<int32_t>(k));
        break;
      }
    }
    if (Audio_IsQueueId(voice->soundId) && events) {
      QueueEvents().push_back({static_cast<uint32_t>(queueId), bufferIndex, static_cast<uint8_t>(shutdown ? 1 : 0)});
    }
  }
}

}  // namespace

// Takes a table slot first and gives it back if AL reports an error. Offset and length are in
// bytes. The result is the sound's id, or -1.
int32_t Audio_CreateBufferSound(const uint8_t* data, int32_t bufferIndex, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t channels) {
  AudioFrontState& st = AudioFront();
  auto* s = new CSoundAsset();
  const int32_t slot = FirstFree(&st.bufferSounds, &st.bufferSoundFreeFrom, s);
  auto undo = [&] {
    st.bufferSounds[static_cast<size_t>(slot)] = nullptr;
    Freed(&st.bufferSoundFreeFrom, slot);
    // The failing path deals with the AL buffer itself, so the record is marked as having none
    // before it is deleted.
    s->alBuffer = -1;
    delete s;
  };
  int32_t buffer = 0;
  alGenBuffers(1, &buffer);
  if (Audio_CheckALError("Audio_CreateBufferSound(1)") != 0) {
    undo();
    return -1;
  }
  alBufferData(buffer, ALFormatOf(bytesPerSample, channels), data + offset, length, rate);
  if (Audio_CheckALError("Audio_CreateBufferSound(2)") != 0) {
    alDeleteBuffers(1, &buffer);
    undo();
    std::printf("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
    return -1;
  }
  s->alBuffer = buffer;
  // Here the code becomes a real channel count, which the frame size below needs.
  s->channels = channels == 1 ? 2 : 1;
  // 176400 bytes of 16-bit stereo are 176400 / (2 * 2) = 44100 frames, which last 1 second at a
  // rate of 44100. A partial frame at the end is not counted.
  const int32_t frames = length / (bytesPerSample * s->channels);
  s->length = static_cast<float>(frames) / static_cast<float>(rate);
  s->sampleRate = rate;
  s->sourceBuffer = static_cast<uint32_t>(bufferIndex);
  return kSoundIdBuffer + slot;
}

// Returns the index of the script buffer the sound was made from, so that the caller can release
// its use; -1 for an unknown id.
int32_t Audio_FreeBufferSound(int32_t id) {
  AudioFrontState& st = AudioFront();
  // Below the first id the difference could pass the smallest int.
  const int32_t index = id >= kSoundIdBuffer ? id - kSoundIdBuffer : -1;
  if (index < 0 || static_cast<size_t>(index) >= st.bufferSounds.size() ||
      st.bufferSounds[static_cast<size_t>(index)] == nullptr) {
    return -1;
  }
  // Voices playing the sound are stopped while its record still exists.
  for (CSoundInstance* v : st.voices) {
    if (v->soundId == id) Audio_StopSoundInstance(v, true);
  }
  CSoundAsset* s = st.bufferSounds[static_cast<size_t>(index)];
  const int32_t result = static_cast<int32_t>(s->sourceBuffer);
  delete s;
  st.bufferSounds[static_cast<size_t>(index)] = nullptr;
  Freed(&st.bufferSoundFreeFrom, index);
  return result;
}

// Makes only the record; a voice is found when a piece is queued.
int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t channels, bool events) {
  AudioFrontState& st = AudioFront();
  auto* s = new CSoundAsset();
  s->alBuffer = -1;
  s->channels = 1;
  s->length = 0.0f;
  s->sampleRate = rate;
  // Kept as bytes per sample, 1 or 2, and passed back for each piece. The channels stay in their
  // coded form, since Audio_CreateBufferSound expects the code.
  s->queueFormat = bytesPerSample == 1 ? 1 : 2;
  s->queueChannels = channels;
  s->isPlayQueue = 1;
  s->queueEvents = events ? 1 : 0;
  const int32_t id = kSoundIdQueue + FirstFree(&st.queues, &st.queueFreeFrom, s);
  std::printf("create queue %d\n", id);
  return id;
}

// Returns the instance id of the voice that took the piece, or -1. The voice is the queue's own
// one if still valid, else one already playing the queue, else a new one.
int32_t Audio_QueueBufferSound(int32_t queueId, const uint8_t* data, int32_t bufferIndex, int32_t offset,
                               int32_t length) {
  AudioFrontState& st = AudioFront();
  const int32_t index = queueId >= kSoundIdQueue ? queueId - kSoundIdQueue : -1;
  CSoundAsset* queue = index >= 0 && static_cast<size_t>(index) < st.queues.size()
                           ? st.queues[static_cast<size_t>(index)]
                           : nullptr;
  if (queue == nullptr) {
    std::printf("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
    return -1;
  }
  // Each piece takes the queue's format and rate, because AL wants the buffers queued on one
  // source to share a format.
  const int32_t piece = Audio_CreateBufferSound(data, bufferIndex, queue->queueFormat, queue->sampleRate, offset,
                                                length, queue->queueChannels);
  CSoundAsset* sound = piece >= 0 ? Audio_GetSoundAsset(piece) : nullptr;
  if (sound == nullptr) {
    std::printf("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", piece);
    return -1;
  }
  CSoundInstance* voice = queue->queueVoice;
  // The remembered voice may be stopping or may have been given to another sound since; the sound
  // id comparison catches the second case.
  if (voice == nullptr || voice->stopping != 0 || voice->soundId != queueId) {
    // A queue played before its first piece: the voice playing it takes
    // the piece (a queue plays on one voice).
    CSoundInstance* playing = Audio_FindPlayingInstance(queueId);
    if (playing != nullptr && playing->active != 0 && playing->Source() >= 0) voice = playing;
  }
  // Tested again, as the search above may have found nothing usable; only then is a new voice
  // taken.
  if (voice == nullptr || voice->stopping != 0 || voice->soundId != queueId) {
    CAudioPlayParams params;
    params.sound = queueId;
    params.priority = 10.0;
    CAudioResolvedPlay r;
    r.params = &params;
    r.sound = queue;
    r.priority = 10.0f;
    voice = Audio_AllocSoundInstance(queueId, 10.0f);
    if (voice == nullptr) {
      std::printf("audio_queue_buffer_sound: Failed to find free voice\n");
      // No source will ever consume the piece, so it is freed here instead of by a drain.
      Audio_FreeBufferSound(piece);
      return -1;
    }
    voice->ApplyPlayParams(r);
  }
  queue->queueVoice = voice;
  const int32_t src = voice->Source();
  alSourceQueueBuffers(src, 1, &sound->alBuffer);
  Audio_CheckALError("audio_queue_buffer_sound (queueing buffer)");
  // A looping source never marks its buffers as processed, so its pieces would never be drained or
  // reported.
  alSourcei(src, AL_LOOPING, 0);
  return voice->instanceId;
}

void Audio_DrainQueueVoice(CSoundInstance* voice, int32_t queueId, bool shutdown) {
  if (voice != nullptr) DrainProcessed(voice, queueId, shutdown);
}

// Ends each voice that plays the queue, reports its remaining pieces with the shutdown flag, then
// deletes the record. False for an unknown id.
bool Audio_FreePlayQueue(int32_t queueId) {
  AudioFrontState& st = AudioFront();
  const int32_t index = queueId >= kSoundIdQueue ? queueId - kSoundIdQueue : -1;
  if (index < 0 || static_cast<size_t>(index) >= st.queues.size() || st.queues[static_cast<size_t>(index)] == nullptr) {
    return false;
  }
  CSoundAsset* queue = st.queues[static_cast<size_t>(index)];
  // The queue's voice and any other voice still playing its pieces (one
  // fading out after a stop while the next piece took a new voice): once
  // the record goes, a voice of it could not be stopped or drained.
  for (CSoundInstance* voice : st.voices) {
    if (voice->soundId != queueId) continue;
    const int32_t src = voice->Source();
    if (src >= 0) {
      // Stopping marks all queued buffers as processed, but has no effect on a source that never
      // started. Playing it first lets the drain below reach every piece.
      alSourcePlay(src);
      alSourceStop(src);
    }
    // Drained before the voice is stopped and while the queue's record exists, as the drain needs
    // both the source and the record's event setting.
    DrainProcessed(voice, queueId, true);
    Audio_StopSoundInstance(voice, true);
  }
  delete queue;
  st.queues[static_cast<size_t>(index)] = nullptr;
  Freed(&st.queueFreeFrom, index);
  return true;
}

void Audio_DrainQueues() {
  AudioFrontState& st = AudioFront();
  for (size_t i = 0; i < st.queues.size(); ++i) {
    CSoundAsset* q = st.queues[i];
    if (q == nullptr || q->queueVoice == nullptr) continue;
    // The voice may have passed to another sound; draining it would then unqueue buffers that are
    // not this queue's.
    if (q->queueVoice->soundId != kSoundIdQueue + static_cast<int32_t>(i)) continue;
    DrainProcessed(q->queueVoice, kSoundIdQueue + static_cast<int32_t>(i), false);
  }
}

// Includes pieces already consumed but not yet drained. An unknown queue, one without a voice and
// one whose voice is stopping all give 0.
int32_t Audio_GetQueuedCount(int32_t queueId) {
  const CSoundAsset* queue = Audio_GetSoundAsset(queueId);
  if (queue == nullptr || !Audio_IsQueueId(queueId) || queue->queueVoice == nullptr ||
      queue->queueVoice->stopping != 0) {
    return 0;
  }
  int32_t queued = 0;
  alGetSourcei(queue->queueVoice->Source(), AL_BUFFERS_QUEUED, &queued);
  return queued;
}

int32_t Audio_CountQueueEvents() { return static_cast<int32_t>(QueueEvents().size()); }

// The array needs room for Audio_CountQueueEvents entries; the list is empty afterwards.
void Audio_TakeQueueEvents(AudioQueueEvent* out) {
  for (const AudioQueueEvent& e : QueueEvents()) *out++ = e;
  QueueEvents().clear();
}

// Takes one use off the script buffer, never leaving the count below 0. An index of -1, from a
// piece whose buffer sound was not found, does nothing.
void Audio_ReleaseBufferUse(int32_t bufferIndex) {
  IBuffer* b = bufferIndex >= 0 ? Buffer_Get(bufferIndex) : nullptr;
  if (b == nullptr) return;
  if (--b->m_useCount < 0) {
    DebugOutputConsole.Output("Decrementing buffer ref count to less than zero\n");
    b->m_useCount = 0;
  }
}

void Audio_ProcessQueueEvents() {
  const int32_t count = Audio_CountQueueEvents();
  if (count == 0) return;
  std::vector<AudioQueueEvent> events(static_cast<size_t>(count));
  Audio_TakeQueueEvents(events.data());
  for (const AudioQueueEvent& e : events) {
    // Released before the event is posted, so the piece no longer counts as a use of the buffer
    // when the event is handled.
    Audio_ReleaseBufferUse(e.bufferId);
    const int32_t map = DS_CreateMap(3, "queue_id", static_cast<double>(e.queueId), static_cast<const char*>(nullptr),
                                     "buffer_id", static_cast<double>(e.bufferId), static_cast<const char*>(nullptr),
                                     "queue_shutdown", static_cast<double>(e.shutdown),
                                     static_cast<const char*>(nullptr));
    AsyncEvent_Post(map, kSubtypePlayback);
  }
}
