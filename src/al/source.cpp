// Sources, the source API and the listener.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "al/al.h"
#include "al/al_internal.h"
#include "al/device.h"
#include "al/mixer.h"

namespace {

// Zeroes the whole record first, so links, queue fields, counters and flags start at 0 or null and
// only the non-zero defaults need a line of their own. alGenSources calls it for a newly allocated
// record only; one from the free list skips it and keeps its old settings.
void InitSource(ALsource_struct* s, int32_t id) {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->listenerMask = 1;
  s->id = id;
  s->state = AL_INITIAL;
  s->pitch = 1.0f;
  s->lastGain = 1.0f;
  s->gain = 1.0f;
  s->coneOuterGain = 0.0f;
  s->minGain = 0.0f;
  s->maxGain = 1.0f;
  s->coneInnerAngle = 360.0f;
  s->coneOuterAngle = 360.0f;
  s->referenceDistance = 1.0f;
  // The largest finite float, the same upper limit that alSourcef accepts for this field.
  s->maxDistance = 3.4028235e38f;
  s->rolloffFactor = 1.0f;
  s->distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  s->dopplerFactor = 1.0f;
  s->sourceType = AL_UNDETERMINED;
}

// Goes through AL_SetSourceState so that the source is also entered in context->playing. The
// playback offset is left alone here; a caller that wants a rewind does it first, as alSourcePlayv
// does.
void Play(ALCcontext_struct* context, ALsource_struct* s) {
  AL_SetSourceState(context, s, AL_PLAYING);
  s->listenerMask = static_cast<uint32_t>(context->playListenerMask.load());
  s->startStamp = Mixer_PlayStamp();
  s->justStarted = 1;
  s->firstPassFrames = 0;
}

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// The source a getter reads: a null output stores AL_INVALID_VALUE before
// the lookup, an unknown id AL_INVALID_NAME.
template <typename T>
ALsource_struct* QueriedSource(ALCcontext_struct* c, int32_t id, T* out) {
  if (out == nullptr) {
    c->SetError(AL_INVALID_VALUE);
    return nullptr;
  }
  ALsource_struct* s = AL_FindSource(c, id);
  if (s == nullptr) c->SetError(AL_INVALID_NAME);
  return s;
}

}  // namespace

// Only a change to AL_PLAYING touches context->playing. A source that pauses or stops is not taken
// out here, and its listedPlaying flag keeps a later play from inserting it a second time.
void AL_SetSourceState(ALCcontext_struct* context, ALsource_struct* s, int32_t state) {
  s->state = state;
  if (state != AL_PLAYING || s->listedPlaying != 0) return;
  std::vector<ALsource_struct*>& playing = context->playing;
  // Keeps the list sorted by listOrder: with orders 2, 5 and 9 listed, a source of order 7 goes in
  // before 9. The search needs the list sorted already, so a listed source's listOrder must not
  // change.
  const auto at = std::upper_bound(playing.begin(), playing.end(), s->listOrder,
                                   [](uint64_t order, const ALsource_struct* p) { return order < p->listOrder; });
  playing.insert(at, s);
  s->listedPlaying = 1;
  if (ALCdevice_struct* device = context->GetDevice()) device->WakeMixing();
}

// The id is a direct index into sourcesById. Zero, negative and too large ids give null, and so
// does the id of a deleted source, whose slot alDeleteSources clears.
ALsource_struct* AL_FindSource(ALCcontext_struct* context, int32_t id) {
  const std::vector<ALsource_struct*>& byId = context->sourcesById;
  if (id <= 0 || static_cast<size_t>(id) >= byId.size()) return nullptr;
  return byId[static_cast<size_t>(id)];
}

// Prefers a record from the free list, which comes back under the id it had before. If an
// allocation fails, the sources already made stay in place with their ids written, and the
// remaining entries of ids are not filled.
void alGenSources(int32_t count, int32_t* ids) {
  AL_WithContext([&](ALCcontext_struct* c) {
    for (int32_t i = 0; i < count; ++i) {
      ALsource_struct* s = c->freeSources;
      if (s != nullptr) {
        // The free list is chained through next, so its head has to move on before the record
        // joins the live list.
        c->freeSources = s->next;
      } else {
        s = new (std::nothrow) ALsource_struct;
        if (s == nullptr) {
          c->SetError(AL_INVALID_VALUE);
          return;
        }
        // Ids are handed out here alone, one per allocated record, and the record keeps its id
        // through deletion and reuse.
        InitSource(s, c->nextSourceId++);
      }
      AL_ListAppend(c->sourceHead, c->sourceTail, s);
      // A rising number gives each generated source a place behind all earlier ones, which matches
      // its place at the tail of the source list.
      s->listOrder = c->nextListOrder++;
      // A record taken back from the free list keeps its state.
      s->listedPlaying = 0;
      // Deletion removed the record from context->playing but left its state, so a reused record
      // that still says AL_PLAYING has to be listed again.
      if (s->state == AL_PLAYING) AL_SetSourceState(c, s, AL_PLAYING);
      // Grows the table just far enough: id 5 with a size of 5 resizes to 6. Slots skipped over
      // are null and read as unknown ids.
      if (c->sourcesById.size() <= static_cast<size_t>(s->id)) c->sourcesById.resize(static_cast<size_t>(s->id) + 1, nullptr);
      c->sourcesById[static_cast<size_t>(s->id)] = s;
      if (ids != nullptr) ids[i] = s->id;
    }
  });
}

// Unknown ids are passed over without an error. The record is not freed but moved to the free
// list, and its buffer queue stays attached. That is why a buffer's queuedOn can still be followed
// after its source was deleted.
void alDeleteSources(int32_t count, const int32_t* ids) {
  if (ids == nullptr) return;
  AL_WithContext([&](ALCcontext_struct* c) {
    for (int32_t i = 0; i < count; ++i) {
      ALsource_struct* s = AL_FindSource(c, ids[i]);
      if (s == nullptr) continue;
      // Must come before next is overwritten below, since the live list and the free list share
      // that field.
      AL_ListUnlink(c->sourceHead, c->sourceTail, s);
      c->sourcesById[static_cast<size_t>(s->id)] = nullptr;
      if (s->listedPlaying != 0) {
        // The flag guarantees that find hits; erasing at end() would be undefined. Code that
        // changes context->playing therefore has to keep listedPlaying in step.
        c->playing.erase(std::find(c->playing.begin(), c->playing.end(), s));
        s->listedPlaying = 0;
      }
      // A reused record must not go on signalling the wake of its former user.
      s->wake = nullptr;
      s->next = c->freeSources;
      c->freeSources = s;
    }
  });
}

void alSourcePlay(int32_t id) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) Play(c, s);
  });
}

void alSourcePlayv(int32_t count, const int32_t* ids) {
  if (ids == nullptr) return;
  AL_WithContext([&](ALCcontext_struct* c) {
    for (int32_t i = 0; i < count; ++i) {
      ALsource_struct* s = AL_FindSource(c, ids[i]);
      if (s == nullptr) continue;
      // A paused source resumes where it was. In any other state, AL_PLAYING included, it starts
      // again from the first frame.
      if (s->state != AL_PAUSED) {
        s->offset = 0;
        s->fraction = 0;
      }
      Play(c, s);
    }
  });
}

void alSourcePause(int32_t id) {
  AL_WithContext([&](ALCcontext_struct* c) {
    // Written directly, since only AL_PLAYING needs the list. The source stays listed, so playing
    // it again inserts nothing.
    if (ALsource_struct* s = AL_FindSource(c, id)) s->state = AL_PAUSED;
  });
}

void alSourceStop(int32_t id) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) {
      // Counts every queued buffer as finished, so that alSourceUnqueueBuffers will hand all of
      // them back: with 3 queued and 1 processed, 3 can be taken after the stop.
      s->buffersProcessed = s->buffersQueued;
      s->state = AL_STOPPED;
    }
  });
}

// Checks the parameter first, then the value, then the id. A bad parameter is thus reported even
// for an unknown source, while an unknown source by itself is ignored without an error.
void alSourcei(int32_t id, int32_t param, int32_t value) {
  AL_WithContext([&](ALCcontext_struct* c) {
    switch (param) {
      case AL_SOURCE_RELATIVE:
      case AL_LOOPING:
      case AL_BUFFER:
      case AL_SOURCE_DISTANCE_MODEL:
      case AL_SOURCE_FLAT:
        break;
      default:
        c->SetError(AL_INVALID_ENUM);
        return;
    }
    if ((param == AL_SOURCE_RELATIVE || param == AL_LOOPING) && value != 0 && value != 1) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    ALsource_struct* s = AL_FindSource(c, id);
    if (s == nullptr) return;
    switch (param) {
      case AL_SOURCE_RELATIVE: s->relative = static_cast<uint8_t>(value); break;
      case AL_LOOPING: s->looping = static_cast<uint8_t>(value); break;
      case AL_SOURCE_DISTANCE_MODEL: s->distanceModel = value; break;
      case AL_SOURCE_FLAT: s->flat = value != 0 ? 1 : 0; break;
      case AL_BUFFER:
        // The buffer can be changed only while the source is initial or stopped; a paused source
        // counts as still using its buffer.
        if (s->state == AL_PLAYING || s->state == AL_PAUSED) {
          c->SetError(AL_INVALID_VALUE);
          return;
        }
        if (value == 0) {
          AL_SetCurrentBuffer(s, nullptr);
          s->offset = 0;
          s->buffersProcessed = 0;
        } else {
          AL_SetCurrentBuffer(s, AL_FindBuffer(c, value));
          s->offset = 0;
          // A lookup that gives null ends up the same as detaching with 0. With a buffer found,
          // the processed count is kept.
          if (s->currentBuffer == nullptr) s->buffersProcessed = 0;
        }
        break;
      default: break;
    }
  });
}

// Picks the allowed range by parameter, checks the value against it, and only then looks up the
// source. Cone angles run from 0 to 360, the gain limits, outer cone gain and doppler factor from
// 0 to 1, and the rest from 0 to the largest float.
void alSourcef(int32_t id, int32_t param, float value) {
  AL_WithContext([&](ALCcontext_struct* c) {
    constexpr float kMax = 3.4028235e38f;
    float lo = 0.0f;
    float hi = kMax;
    switch (param) {
      case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: hi = 360.0f; break;
      case AL_MIN_GAIN: case AL_MAX_GAIN: case AL_CONE_OUTER_GAIN: case AL_DOPPLER_FACTOR: hi = 1.0f; break;
      case AL_PITCH: case AL_GAIN: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
      case AL_MAX_DISTANCE: case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        break;
      default:
        c->SetError(AL_INVALID_ENUM);
        return;
    }
    // Infinity passes the open ranges as the largest float would not: keep
    // every stored value finite.
    if (!InRange(value, lo, hi)) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    ALsource_struct* s = AL_FindSource(c, id);
    if (s == nullptr) return;
    switch (param) {
      case AL_CONE_INNER_ANGLE: s->coneInnerAngle = value; break;
      case AL_CONE_OUTER_ANGLE: s->coneOuterAngle = value; break;
      // Zero passes the range check but is stored as 0.001, so a pitch set here is never zero.
      case AL_PITCH: s->pitch = value < 0.001f ? 0.001f : value; break;
      case AL_GAIN: s->gain = value; break;
      case AL_MIN_GAIN: s->minGain = value; break;
      case AL_MAX_GAIN: s->maxGain = value; break;
      case AL_CONE_OUTER_GAIN: s->coneOuterGain = value; break;
      case AL_DOPPLER_FACTOR: s->dopplerFactor = value; break;
      case AL_REFERENCE_DISTANCE: s->referenceDistance = value; break;
      case AL_ROLLOFF_FACTOR: s->rolloffFactor = value; break;
      case AL_MAX_DISTANCE: s->maxDistance = value; break;
      case AL_SEC_OFFSET:
        if (ALbuffer_struct* b = s->currentBuffer) {
          // Seconds become frames: 0.5 at 44100 Hz gives frame 22050. The comparison comes before
          // the cast because converting a float too large for uint32_t is undefined; a position at
          // or past the end becomes the frame count.
          const float at = value * static_cast<float>(b->frequency);
          s->offset = at >= static_cast<float>(b->frames) ? b->frames : static_cast<uint32_t>(at);
        }
        break;
      case AL_SAMPLE_OFFSET:
        if (ALbuffer_struct* b = s->currentBuffer) {
          s->offset = value >= static_cast<float>(b->frames) ? b->frames : static_cast<uint32_t>(value);
        }
        break;
      default: break;  // AL_BYTE_OFFSET: accepted, no effect
    }
  });
}

void alSource3f(int32_t id, int32_t param, float x, float y, float z) {
  AL_WithContext([&](ALCcontext_struct* c) {
    float* target = nullptr;
    ALsource_struct* s = nullptr;
    if (param != AL_POSITION && param != AL_DIRECTION && param != AL_VELOCITY) {
      c->SetError(AL_INVALID_ENUM);
      return;
    }
    s = AL_FindSource(c, id);
    if (s == nullptr) return;
    // The check above leaves AL_VELOCITY as the only parameter that can reach the last branch.
    target = param == AL_POSITION ? s->position : param == AL_DIRECTION ? s->direction : s->velocity;
    target[0] = x;
    target[1] = y;
    target[2] = z;
  });
}

// The loop points belong to the current buffer, not to the source, so another source using the
// same buffer sees them too. Without a current buffer the call does nothing.
void alSourced(int32_t id, int32_t param, double seconds) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (param != AL_LOOP_START && param != AL_LOOP_END) {
      c->SetError(AL_INVALID_ENUM);
      return;
    }
    ALsource_struct* s = AL_FindSource(c, id);
    if (s == nullptr || s->currentBuffer == nullptr) return;
    if (param == AL_LOOP_START) {
      s->currentBuffer->SetLoopStart(seconds);
    } else {
      s->currentBuffer->SetLoopEnd(seconds);
    }
  });
}

void alGetSourcei(int32_t id, int32_t param, int32_t* out) {
  AL_WithContext([&](ALCcontext_struct* c) {
    ALsource_struct* s = QueriedSource(c, id, out);
    if (s == nullptr) return;
    // Casting a float outside the int32_t range is undefined, so it is clamped first. 12.9 gives
    // 12, the default maximum distance gives INT32_MAX, and the negated comparison sends NaN to
    // INT32_MIN.
    auto truncated = [](float v) -> int32_t {
      if (!(v > -2147483648.0f)) return INT32_MIN;
      if (v >= 2147483648.0f) return INT32_MAX;
      return static_cast<int32_t>(v);
    };
    // Offsets are reported only while playing or paused. A stopped source answers 0 even though
    // its offset field may hold another value.
    const bool active = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (param) {
      case AL_SOURCE_RELATIVE: *out = s->relative; break;
      case AL_LOOPING: *out = s->looping; break;
      case AL_BUFFER: *out = s->currentBuffer != nullptr ? 1 : 0; break;
      case AL_SOURCE_STATE: *out = s->state; break;
      case AL_BUFFERS_QUEUED: *out = s->buffersQueued; break;
      case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; break;
      case AL_SOURCE_TYPE: *out = s->sourceType; break;
      case AL_SOURCE_DISTANCE_MODEL: *out = s->distanceModel; break;
      case AL_CONE_INNER_ANGLE: *out = truncated(s->coneInnerAngle); break;
      case AL_CONE_OUTER_ANGLE: *out = truncated(s->coneOuterAngle); break;
      case AL_REFERENCE_DISTANCE: *out = truncated(s->referenceDistance); break;
      case AL_ROLLOFF_FACTOR: *out = truncated(s->rolloffFactor); break;
      case AL_MAX_DISTANCE: *out = truncated(s->maxDistance); break;
      case AL_DOPPLER_FACTOR: *out = truncated(s->dopplerFactor); break;
      // Frames divided by the rate, then cut to whole seconds: frame 66150 at 44100 Hz is 1.5 and
      // reads as 1. The frequency test prevents a division by zero.
      case AL_SEC_OFFSET:
        *out = active && s->currentBuffer != nullptr && s->currentBuffer->frequency > 0
                   ? truncated(static_cast<float>(static_cast<double>(s->offset) / s->currentBuffer->frequency))
                   : 0;
        break;
      case AL_SAMPLE_OFFSET: *out = active ? static_cast<int32_t>(s->offset) : 0; break;
      case AL_BYTE_OFFSET: *out = 0; break;
      default: c->SetError(AL_INVALID_ENUM); break;
    }
  });
}

void alGetSourcef(int32_t id, int32_t param, float* out) {
  AL_WithContext([&](ALCcontext_struct* c) {
    ALsource_struct* s = QueriedSource(c, id, out);
    if (s == nullptr) return;
    const bool active = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (param) {
      case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; break;
      case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; break;
      case AL_PITCH: *out = s->pitch; break;
      // Answers with lastGain, a separate field from the gain that alSourcef stores; both start at
      // 1.
      case AL_GAIN: *out = s->lastGain; break;
      case AL_MIN_GAIN: *out = s->minGain; break;
      case AL_MAX_GAIN: *out = s->maxGain; break;
      case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; break;
      case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; break;
      case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; break;
      case AL_MAX_DISTANCE: *out = s->maxDistance; break;
      case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; break;
      case AL_SEC_OFFSET:
        *out = active && s->currentBuffer != nullptr && s->currentBuffer->frequency > 0
                   ? static_cast<float>(static_cast<double>(s->offset) / s->currentBuffer->frequency)
                   : 0.0f;
        break;
      case AL_SAMPLE_OFFSET: *out = active ? static_cast<float>(s->offset) : 0.0f; break;
      case AL_BYTE_OFFSET: *out = 0.0f; break;
      default: c->SetError(AL_INVALID_ENUM); break;
    }
  });
}

// Appends to a doubly linked queue whose links are stored in the buffers themselves. Ids that are
// 0, unknown or already queued are skipped, and the rest of the call goes on.
void alSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds) {
  if (bufferIds == nullptr) return;
  AL_WithContext([&](ALCcontext_struct* c) {
    ALsource_struct* s = AL_FindSource(c, id);
    if (s == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
      if (bufferIds[i] == 0) continue;
      ALbuffer_struct* b = AL_FindBuffer(c, bufferIds[i]);
      // A buffer sits in one queue at most: its links live in the buffer.
      if (b == nullptr || b->queuePrev != nullptr || s->queueHead == b) continue;
      // The head of another live source's queue: the source it was queued on.
      ALsource_struct* o = b->queuedOn;
      // A queue's head has no queuePrev, so the test above cannot tell that it is queued
      // elsewhere; queuedOn and the owner's queueHead reveal it.
      if (o != nullptr && o->queueHead == b) {
        // The slot of a deleted source is null, so a match means the owner is alive and keeps the
        // buffer.
        if (AL_FindSource(c, o->id) == o) continue;
        // The head of a deleted source's queue leaves it first: the buffer's
        // links serve one queue.
        AL_TakeBufferFromSource(o, b);
      }
      b->queuedOn = s;
      b->queueNext = nullptr;
      b->queuePrev = s->queueTail;
      // Only the first buffer of an empty queue becomes the head; a later one is hooked behind the
      // old tail.
      if (s->queueTail != nullptr) s->queueTail->queueNext = b; else AL_SetQueueHead(s, b);
      s->queueTail = b;
      ++s->buffersQueued;
    }
    // Without a current buffer the first buffer not yet processed becomes
    // it (the head, unless a queue that ran dry still holds finished
    // buffers, which would play and count again).
    if (s->currentBuffer == nullptr) {
      ALbuffer_struct* next = s->queueHead;
      // Steps over the finished buffers: with A, B and C queued and 2 processed, C becomes
      // current. If all are processed, the walk ends at null and no buffer is set.
      for (int32_t i = 0; next != nullptr && i < s->buffersProcessed; ++i) next = next->queueNext;
      AL_SetCurrentBuffer(s, next);
    }
  });
}

// Takes finished buffers from the head, oldest first. A count above buffersProcessed is refused as
// a whole, with nothing removed; a count of 0 is valid even with a null array.
void alSourceUnqueueBuffers(int32_t id, int32_t count, int32_t* bufferIds) {
  AL_WithContext([&](ALCcontext_struct* c) {
    ALsource_struct* s = AL_FindSource(c, id);
    if (s == nullptr) return;
    if (count > s->buffersProcessed || count < 0 || (count > 0 && bufferIds == nullptr)) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      ALbuffer_struct* b = s->queueHead;
      if (b == nullptr) break;
      AL_SetQueueHead(s, b->queueNext);
      // The new head loses its queuePrev, since a null there is what marks a head. When the last
      // buffer leaves, the tail has to go as well.
      if (s->queueHead != nullptr) s->queueHead->queuePrev = nullptr; else s->queueTail = nullptr;
      if (s->currentBuffer == b) AL_SetCurrentBuffer(s, nullptr);
      // With links and owner cleared, the buffer can pass the checks of alSourceQueueBuffers and
      // be queued again.
      b->queueNext = b->queuePrev = nullptr;
      b->queuedOn = nullptr;
      bufferIds[i] = b->id;
      // Both counts drop together: 3 queued with 2 processed becomes 2 with 1.
      --s->buffersQueued;
      --s->buffersProcessed;
    }
  });
}

void alDistanceModel(int32_t model) {
  AL_WithContext([&](ALCcontext_struct* c) {
    // The range test relies on the model constants having consecutive values between the two named
    // ones; 0 is accepted separately.
    if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_CLAMPED_FADE)) {
      c->distanceModel = model;
    } else {
      c->SetError(AL_INVALID_VALUE);
    }
  });
}

void ZZAL_SourceSetBus(int32_t id, CAudioBus* bus) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) s->bus = bus;
  });
}

// The mask holds until the next play, because Play replaces it with the context's
// playListenerMask. A mask meant for one playback is therefore set after the source is started.
void ZZAL_SourceSetListenerMask(int32_t id, uint32_t mask) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) s->listenerMask = mask;
  });
}

void ZZAL_SourceSetStreaming(int32_t id, bool streaming) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) s->streaming = streaming ? 1 : 0;
  });
}

namespace {

// Shared by alListener3f and alListenerfv, and called with the context they got from
// AL_WithContext.
void Listener3f(ALCcontext_struct* c, int32_t param, float x, float y, float z) {
  float* target = param == AL_POSITION ? c->listenerPosition : param == AL_VELOCITY ? c->listenerVelocity : nullptr;
  if (target == nullptr) {
    c->SetError(AL_INVALID_ENUM);
    return;
  }
  target[0] = x;
  target[1] = y;
  target[2] = z;
}

void Listenerf(ALCcontext_struct* c, int32_t param, float value) {
  if (param != AL_GAIN) {
    c->SetError(AL_INVALID_ENUM);
  } else if (!(value >= 0.0f) || std::isinf(value)) {
    c->SetError(AL_INVALID_VALUE);
  } else {
    c->listenerGain = value;
  }
}

}  // namespace

void alListener3f(int32_t param, float x, float y, float z) {
  AL_WithContext([&](ALCcontext_struct* c) { Listener3f(c, param, x, y, z); });
}

void alListenerf(int32_t param, float value) {
  AL_WithContext([&](ALCcontext_struct* c) { Listenerf(c, param, value); });
}

// The array must hold 6 floats for AL_ORIENTATION, 3 for a position or velocity and 1 for the
// gain. For the orientation, values 0 to 2 are the forward vector and 3 to 5 the up vector.
void alListenerfv(int32_t param, const float* values) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (values == nullptr) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    switch (param) {
      case AL_ORIENTATION:
        for (int i = 0; i < 3; ++i) {
          c->listenerAt[i] = values[i];
          c->listenerUp[i] = values[3 + i];
        }
        break;
      case AL_POSITION:
      case AL_VELOCITY: Listener3f(c, param, values[0], values[1], values[2]); break;
      case AL_GAIN: Listenerf(c, param, values[0]); break;
      default: c->SetError(AL_INVALID_ENUM); break;
    }
  });
}
