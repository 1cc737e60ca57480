// The source API: parameter ranges and errors, recycling, play control,
// buffers and queues, the listener.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "al_world.h"

namespace {

class SourceTest : public AlWorld {
 protected:
  void SetUp() override { Open(); }
};

struct FloatCase {
  int32_t param;
  float value;
  int32_t error;  // expected latch after the set
  float readBack;  // what alGetSourcef then gives
};

TEST_F(SourceTest, FloatParametersCheckTheirRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FloatCase cases[] = {
      {AL_PITCH, 0.0005f, 0, 0.001f},
      {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
      {AL_PITCH, nan, AL_INVALID_VALUE, 1.0f},
      {AL_PITCH, 2.0f, 0, 2.0f},
      {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
      {AL_MIN_GAIN, 0.25f, 0, 0.25f},
      {AL_MAX_GAIN, -0.1f, AL_INVALID_VALUE, 1.0f},
      {AL_CONE_INNER_ANGLE, 400.0f, AL_INVALID_VALUE, 360.0f},
      {AL_CONE_INNER_ANGLE, 90.0f, 0, 90.0f},
      {AL_CONE_OUTER_ANGLE, 360.0f, 0, 360.0f},
      {AL_CONE_OUTER_GAIN, 1.01f, AL_INVALID_VALUE, 0.0f},
      {AL_DOPPLER_FACTOR, 1.5f, AL_INVALID_VALUE, 1.0f},
      {AL_REFERENCE_DISTANCE, -2.0f, AL_INVALID_VALUE, 1.0f},
      {AL_ROLLOFF_FACTOR, 3.0f, 0, 3.0f},
      {AL_MAX_DISTANCE, 100.0f, 0, 100.0f},
      {AL_GAIN, 0.5f, 0, 1.0f},  // reads the gain of the last pass
      {AL_GAIN, -0.5f, AL_INVALID_VALUE, 1.0f},
      {AL_POSITION, 1.0f, AL_INVALID_ENUM, 0.0f},
  };
  for (const FloatCase& c : cases) {
    int32_t id = Source(0);
    alGetError();
    alSourcef(id, c.param, c.value);
    EXPECT_EQ(alGetError(), c.error) << std::hex << c.param << " " << c.value;
    if (c.param == AL_POSITION) continue;
    float out = -9.0f;
    alGetSourcef(id, c.param, &out);
    EXPECT_EQ(out, c.readBack) << std::hex << c.param << " " << c.value;
  }
}

TEST_F(SourceTest, IntegerParametersAndQueries) {
  int32_t id = Source(0);
  struct Case {
    int32_t param;
    int32_t value;
    int32_t error;
  };
  const Case cases[] = {
      {AL_LOOPING, 1, 0},          {AL_LOOPING, 2, AL_INVALID_VALUE}, {AL_SOURCE_RELATIVE, 1, 0},
      {AL_SOURCE_RELATIVE, -1, AL_INVALID_VALUE}, {AL_SOURCE_DISTANCE_MODEL, 12345, 0},
      {AL_SOURCE_FLAT, 5, 0},      {AL_GAIN, 1, AL_INVALID_ENUM},     {AL_SOURCE_STATE, AL_PLAYING, AL_INVALID_ENUM},
  };
  for (const Case& c : cases) {
    alSourcei(id, c.param, c.value);
    EXPECT_EQ(alGetError(), c.error) << std::hex << c.param;
  }
  int32_t out = 0;
  alGetSourcei(id, AL_LOOPING, &out);
  EXPECT_EQ(out, 1);
  alGetSourcei(id, AL_SOURCE_DISTANCE_MODEL, &out);
  EXPECT_EQ(out, 12345);
  alGetSourcei(id, AL_SOURCE_TYPE, &out);
  EXPECT_EQ(out, AL_UNDETERMINED);
  alGetSourcei(id, AL_SOURCE_STATE, &out);
  EXPECT_EQ(out, AL_INITIAL);
  EXPECT_EQ(Find(id)->flat, 1);

  // Getters: a null output first, then the source lookup.
  alGetSourcei(999, AL_LOOPING, nullptr);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alGetSourcei(999, AL_LOOPING, &out);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  float f = 0.0f;
  alGetSourcef(999, AL_PITCH, &f);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  alGetSourcef(id, AL_POSITION, &f);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // Setters on an unknown source are ignored.
  alSourcef(999, AL_PITCH, 2.0f);
  alSourcePlay(999);
  EXPECT_EQ(alGetError(), 0);
  alSourcef(id, AL_CONE_INNER_ANGLE, 45.7f);
  alGetSourcei(id, AL_CONE_INNER_ANGLE, &out);
  EXPECT_EQ(out, 45);
}

TEST_F(SourceTest, DeletedSourcesComeBackLastInFirstOutWithTheirParameters) {
  int32_t ids[3];
  alGenSources(3, ids);
  alSourcef(ids[0], AL_PITCH, 1.5f);
  for (int32_t id : ids) alDeleteSources(1, &id);
  int32_t again[3];
  alGenSources(3, again);
  EXPECT_EQ(again[0], ids[2]);
  EXPECT_EQ(again[1], ids[1]);
  EXPECT_EQ(again[2], ids[0]);
  float pitch = 0.0f;
  alGetSourcef(ids[0], AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 1.5f);
  int32_t fresh = 0;
  alGenSources(1, &fresh);
  EXPECT_EQ(fresh, 4);
}

TEST_F(SourceTest, PlayControlAndBufferAttachment) {
  std::vector<int16_t> samples(100000);
  const int32_t buffer = Buffer(AL_FORMAT_MONO16, samples.data(), 200000, 44100);
  const int32_t other = Buffer(AL_FORMAT_MONO16, samples.data(), 2000, 44100);
  const int32_t id = Source(buffer);
  int32_t state = 0;
  alSourcePause(id);
  alGetSourcei(id, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PAUSED);

  alSourcef(id, AL_SEC_OFFSET, 10.0f);
  EXPECT_EQ(Find(id)->offset, 100000u);
  alSourcef(id, AL_SAMPLE_OFFSET, 1234.9f);
  EXPECT_EQ(Find(id)->offset, 1234u);
  float seconds = 0.0f;
  alGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, 1234.0f / 44100.0f);

  alSourcePlay(id);
  alSourcei(id, AL_BUFFER, other);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Find(id)->currentBuffer->id, buffer);
  int32_t has = 0;
  alGetSourcei(id, AL_BUFFER, &has);
  EXPECT_EQ(has, 1);

  alSourceStop(id);
  alGetSourcei(id, AL_SAMPLE_OFFSET, &has);
  EXPECT_EQ(has, 0);  // read only while playing or paused
  EXPECT_EQ(Find(id)->offset, 1234u);
  alSourcei(id, AL_BUFFER, other);
  EXPECT_EQ(alGetError(), 0);
  EXPECT_EQ(Find(id)->currentBuffer->id, other);
  EXPECT_EQ(Find(id)->offset, 0u);
  alSourcei(id, AL_BUFFER, 999);  // no such buffer: none, no error
  EXPECT_EQ(alGetError(), 0);
  EXPECT_EQ(Find(id)->currentBuffer, nullptr);

  // Play takes the context's listener mask and the play stamp.
  ZZAL_SetPlayListenerMask(6);
  Mixer_SetPlayStamp(777);
  alSourcePlay(id);
  EXPECT_EQ(Find(id)->listenerMask, 6u);
  EXPECT_EQ(Find(id)->startStamp, 777);
  EXPECT_EQ(Find(id)->justStarted, 1);
}

TEST_F(SourceTest, QueueAndUnqueue) {
  std::vector<int16_t> samples(100);
  const int32_t a = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t id = Source(0);
  const int32_t queue[] = {a, 0, 999, b};
  alSourceQueueBuffers(id, 4, queue);
  int32_t n = 0;
  alGetSourcei(id, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Find(id)->currentBuffer->id, a);

  Find(id)->buffersProcessed = 1;
  int32_t out[2] = {0, 0};
  alSourceUnqueueBuffers(id, 2, out);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alGetSourcei(id, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 2);
  alSourceUnqueueBuffers(id, 1, out);
  EXPECT_EQ(alGetError(), 0);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(Find(id)->currentBuffer, nullptr);
  alGetSourcei(id, AL_BUFFERS_PROCESSED, &n);
  EXPECT_EQ(n, 0);
  alGetSourcei(id, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 1);

  // A buffer deleted while queued leaves the queue with it.
  alDeleteBuffers(1, &b);
  alGetSourcei(id, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Find(id)->queueHead, nullptr);
  EXPECT_FALSE(alIsBuffer(b));
  alGetBufferi(b, AL_SIZE, &n);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

// A buffer deleted while its source plays it: a queue goes on with the next
// buffer from its start, or ends after the last one; a deleted buffer before
// the current one leaves the processed count; a source playing the buffer as
// its own stops. The source stayed playing with no buffer, for ever.
TEST_F(SourceTest, DeletingTheBufferASourcePlaysMovesItOnOrEndsIt) {
  static std::vector<int16_t> samples(100);
  int32_t q[4];
  for (int32_t& b : q) b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t id = Source(0);
  alSourceQueueBuffers(id, 4, q);
  ALsource_struct* s = Find(id);
  AL_SetSourceState(context_, s, AL_PLAYING);
  s->dopplerPitch = 1.0f;
  Mixer_AdvanceSources(device_, 130);  // the first done, 30 frames into the second
  ASSERT_EQ(s->currentBuffer->id, q[1]);
  ASSERT_EQ(s->buffersProcessed, 1);
  alDeleteBuffers(1, &q[1]);
  ASSERT_NE(s->currentBuffer, nullptr);
  EXPECT_EQ(s->currentBuffer->id, q[2]);
  EXPECT_EQ(s->offset, 0u);
  EXPECT_EQ(s->state, AL_PLAYING);
  EXPECT_EQ(s->buffersQueued, 3);
  EXPECT_EQ(s->buffersProcessed, 1);
  alDeleteBuffers(1, &q[0]);
  EXPECT_EQ(s->buffersQueued, 2);
  EXPECT_EQ(s->buffersProcessed, 0);
  int32_t out = 0;
  alSourceUnqueueBuffers(id, 1, &out);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);  // the current buffer is not processed
  EXPECT_EQ(s->currentBuffer->id, q[2]);
  Mixer_AdvanceSources(device_, 120);
  ASSERT_EQ(s->currentBuffer->id, q[3]);
  alDeleteBuffers(1, &q[3]);
  EXPECT_EQ(s->currentBuffer, nullptr);
  EXPECT_EQ(s->state, AL_STOPPED);
  EXPECT_EQ(s->buffersQueued, 1);
  EXPECT_EQ(s->buffersProcessed, 1);
  alSourceUnqueueBuffers(id, 1, &out);
  EXPECT_EQ(out, q[2]);
  EXPECT_EQ(alGetError(), 0);

  const int32_t own = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t plain = Source(own);
  AL_SetSourceState(context_, Find(plain), AL_PLAYING);
  alDeleteBuffers(1, &own);
  EXPECT_EQ(Find(plain)->currentBuffer, nullptr);
  EXPECT_EQ(Find(plain)->state, AL_STOPPED);
  Mixer_AdvanceSources(device_, 10);
  EXPECT_TRUE(context_->playing.empty());
  alDeleteBuffers(1, &q[2]);
}

// A buffer delete looks at the sources (the free ones too, which keep their
// buffers) only when one may name the buffer: as current buffer, held now or
// when the source was deleted, or in a queue that still holds it. With many sources made once
// (audio_channel_num keeps them), every delete walked them all.
TEST_F(SourceTest, ABufferDeleteWalksTheSourcesOnlyWhenOneMayNameIt) {
  static std::vector<int16_t> samples(100);
  std::vector<int32_t> made(2000);
  alGenSources(static_cast<int32_t>(made.size()), made.data());
  alDeleteSources(static_cast<int32_t>(made.size()) - 2, made.data() + 2);
  const int32_t live = made[0];
  const int32_t other = made[1];
  struct Case {
    const char* what;
    void (*before)(int32_t buffer, int32_t live, int32_t other);
    bool walks;
    bool liveHoldsNext;  // the live source's current buffer after the delete: the other one made
  };
  const Case cases[] = {
      {"never attached", [](int32_t, int32_t, int32_t) {}, false, false},
      {"attached, then let go",
       [](int32_t b, int32_t l, int32_t) {
         alSourcei(l, AL_BUFFER, b);
         alSourcei(l, AL_BUFFER, 0);
       },
       false, false},
      {"replaced by another buffer",
       [](int32_t b, int32_t l, int32_t) {
         alSourcei(l, AL_BUFFER, b);
         alSourcei(l, AL_BUFFER, b + 1);
       },
       false, true},
      {"still attached", [](int32_t b, int32_t l, int32_t) { alSourcei(l, AL_BUFFER, b); }, true, false},
      {"attached to two, one let go",
       [](int32_t b, int32_t l, int32_t o) {
         alSourcei(l, AL_BUFFER, b);
         alSourcei(o, AL_BUFFER, b);
         alSourcei(o, AL_BUFFER, 0);
       },
       true, false},
      {"queued, then unqueued",
       [](int32_t b, int32_t l, int32_t) {
         alSourceQueueBuffers(l, 1, &b);
         AL_FindSource(alcGetCurrentContext(), l)->buffersProcessed = 1;
         int32_t out = 0;
         alSourceUnqueueBuffers(l, 1, &out);
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
    const int32_t next = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
    ASSERT_EQ(next, b + 1);
    c.before(b, live, other);
    const uint64_t visits = context_->bufferDeleteVisits;
    alDeleteBuffers(1, &b);
    EXPECT_EQ(context_->bufferDeleteVisits > visits, c.walks);
    EXPECT_FALSE(alIsBuffer(b));
    const ALbuffer_struct* current = Find(live)->currentBuffer;
    EXPECT_EQ(current != nullptr ? current->id : 0, c.liveHoldsNext ? next : 0);
    alSourcei(live, AL_BUFFER, 0);
    alSourcei(other, AL_BUFFER, 0);
    alDeleteBuffers(1, &next);
    EXPECT_EQ(alGetError(), 0);
  }

  // A source deleted while it had the buffer keeps it on the free list; the
  // buffer's delete lets go of it there, so the record comes back with none.
  const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  alSourcei(other, AL_BUFFER, b);
  AL_SetSourceState(context_, Find(other), AL_PLAYING);
  ALsource_struct* record = Find(other);
  alDeleteSources(1, &other);
  alDeleteBuffers(1, &b);
  EXPECT_EQ(record->currentBuffer, nullptr);
  EXPECT_EQ(record->state, AL_STOPPED);
  int32_t again = 0;
  alGenSources(1, &again);
  EXPECT_EQ(Find(again), record);
  int32_t n = -1;
  alGetSourcei(again, AL_BUFFER, &n);
  EXPECT_EQ(n, 0);

  // The counts follow a queue the mixer moves through, to its end.
  int32_t q[2];
  for (int32_t& id : q) id = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  alSourceQueueBuffers(live, 2, q);
  ALsource_struct* s = Find(live);
  EXPECT_EQ(AL_FindBuffer(context_, q[0])->currentOf, 1);
  AL_SetSourceState(context_, s, AL_PLAYING);
  s->dopplerPitch = 1.0f;
  Mixer_AdvanceSources(device_, 130);
  EXPECT_EQ(AL_FindBuffer(context_, q[0])->currentOf, 0);
  EXPECT_EQ(AL_FindBuffer(context_, q[1])->currentOf, 1);
  Mixer_AdvanceSources(device_, 130);
  EXPECT_EQ(s->state, AL_STOPPED);
  EXPECT_EQ(s->currentBuffer, nullptr);
  EXPECT_EQ(AL_FindBuffer(context_, q[1])->currentOf, 0);
  alDeleteBuffers(2, q);
  EXPECT_EQ(alGetError(), 0);
}

// A play queue's pieces are freed once they are unqueued: such a delete looks
// at no source, while one still in a queue, live or deleted, is taken out of
// it as before. Each case queues some of three buffers and deletes the middle
// one; the record's queue is then read, as buffer indices from its head.
TEST_F(SourceTest, ABufferDeleteWalksTheSourcesOnlyWhileAQueueHoldsIt) {
  static std::vector<int16_t> samples(100);
  std::vector<int32_t> made(2000);
  alGenSources(static_cast<int32_t>(made.size()), made.data());
  alDeleteSources(static_cast<int32_t>(made.size()) - 1, made.data() + 1);
  const int32_t other = made[0];
  struct Case {
    const char* what;
    void (*before)(ALCdevice_struct* device, const int32_t* q, int32_t source, int32_t other);
    bool walks;
    const char* queueAfter;
  };
  const Case cases[] = {
      {"queued behind another", [](ALCdevice_struct*, const int32_t* q, int32_t s, int32_t) { alSourceQueueBuffers(s, 3, q); },
       true, "02"},
      {"at the head of the queue", [](ALCdevice_struct*, const int32_t* q, int32_t s, int32_t) { alSourceQueueBuffers(s, 2, q + 1); },
       true, "2"},
      {"played through and unqueued, the next still queued",
       [](ALCdevice_struct* d, const int32_t* q, int32_t s, int32_t) {
         alSourceQueueBuffers(s, 2, q + 1);
         ALsource_struct* record = AL_FindSource(alcGetCurrentContext(), s);
         AL_SetSourceState(alcGetCurrentContext(), record, AL_PLAYING);
         record->dopplerPitch = 1.0f;
         Mixer_AdvanceSources(d, 130);
         int32_t out = 0;
         alSourceUnqueueBuffers(s, 1, &out);
         EXPECT_EQ(out, q[1]);
       },
       false, "2"},
      {"cleared by a stop and unqueueing all",
       [](ALCdevice_struct*, const int32_t* q, int32_t s, int32_t) {
         alSourceQueueBuffers(s, 3, q);
         alSourcePlay(s);
         alSourceStop(s);
         int32_t out[3] = {};
         alSourceUnqueueBuffers(s, 3, out);
       },
       false, ""},
      {"queued on a source since deleted",
       [](ALCdevice_struct*, const int32_t* q, int32_t s, int32_t) {
         alSourceQueueBuffers(s, 3, q);
         alDeleteSources(1, &s);
       },
       true, "02"},
      {"head of a deleted source's queue, queued on another and unqueued there",
       [](ALCdevice_struct*, const int32_t* q, int32_t s, int32_t o) {
         alSourceQueueBuffers(s, 1, q + 1);
         alDeleteSources(1, &s);
         alSourceQueueBuffers(o, 1, q + 1);
         alSourceStop(o);
         int32_t out = 0;
         alSourceUnqueueBuffers(o, 1, &out);
         EXPECT_EQ(out, q[1]);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t q[3];
    for (int32_t& id : q) id = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
    int32_t source = 0;
    alGenSources(1, &source);
    ALsource_struct* record = Find(source);
    c.before(device_, q, source, other);
    const uint64_t visits = context_->bufferDeleteVisits;
    alDeleteBuffers(1, &q[1]);
    EXPECT_EQ(context_->bufferDeleteVisits > visits, c.walks);
    EXPECT_FALSE(alIsBuffer(q[1]));
    std::string queue;
    for (const ALbuffer_struct* b = record->queueHead; b != nullptr; b = b->queueNext) {
      queue += b->id == q[0] ? '0' : b->id == q[2] ? '2' : '?';
    }
    EXPECT_EQ(queue, c.queueAfter);
    EXPECT_EQ(record->buffersQueued, static_cast<int32_t>(queue.size()));
    EXPECT_TRUE(record->currentBuffer == nullptr || record->currentBuffer->id != q[1]);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &q[0]);
    alDeleteBuffers(1, &q[2]);
    EXPECT_EQ(record->queueHead, nullptr);
    EXPECT_EQ(alGetError(), 0);
  }
}

// The head of a deleted source's queue queued on another source leaves the
// deleted one's queue: a buffer's links serve one queue, and the deleted
// record (taken back by the next source made) kept naming the buffer, and
// the rest of its queue through it, after the buffer was freed.
TEST_F(SourceTest, AHeadTakenFromADeletedSourcesQueueLeavesIt) {
  static std::vector<int16_t> samples(100);
  const int32_t first = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t second = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t other = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  int32_t ids[2] = {};
  alGenSources(2, ids);
  ALsource_struct* dead = Find(ids[0]);
  ALsource_struct* live = Find(ids[1]);
  const int32_t queued[2] = {first, second};
  alSourceQueueBuffers(ids[0], 2, queued);
  alDeleteSources(1, &ids[0]);
  alSourceQueueBuffers(ids[1], 1, &other);
  alSourceQueueBuffers(ids[1], 1, &first);
  ALbuffer_struct* secondRecord = AL_FindBuffer(context_, second);
  EXPECT_EQ(dead->queueHead, secondRecord);
  EXPECT_EQ(dead->queueTail, secondRecord);
  EXPECT_EQ(dead->buffersQueued, 1);
  EXPECT_EQ(secondRecord->queuePrev, nullptr);
  alDeleteBuffers(1, &first);
  EXPECT_EQ(dead->queueHead, secondRecord);
  EXPECT_EQ(dead->buffersQueued, 1);
  ASSERT_NE(live->queueHead, nullptr);
  EXPECT_EQ(live->queueHead->id, other);
  EXPECT_EQ(live->queueHead->queueNext, nullptr);
  EXPECT_EQ(live->buffersQueued, 1);
  // The record comes back with the rest of its queue.
  int32_t again = 0;
  alGenSources(1, &again);
  ASSERT_EQ(Find(again), dead);
  int32_t count = 0;
  alGetSourcei(again, AL_BUFFERS_QUEUED, &count);
  EXPECT_EQ(count, 1);
  alSourceStop(again);
  int32_t out = 0;
  alSourceUnqueueBuffers(again, 1, &out);
  EXPECT_EQ(out, second);
  const int32_t sources[2] = {again, ids[1]};
  alDeleteSources(2, sources);
  alDeleteBuffers(1, &second);
  alDeleteBuffers(1, &other);
  EXPECT_EQ(alGetError(), 0);
}

// A buffer queued on a source whose queue has run dry, before the finished
// buffers are unqueued, becomes its current buffer: the finished one came
// back as current, and was played and counted again, or unqueued and left
// the queue with no current buffer, so that it never played.
TEST_F(SourceTest, ABufferQueuedAfterTheQueueRanDryIsTheOneThatPlays) {
  static std::vector<int16_t> samples(100);
  const int32_t a = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  for (const bool unqueueFirst : {true, false}) {
    SCOPED_TRACE(unqueueFirst ? "unqueued, then played" : "played, then unqueued");
    const int32_t id = Source(0);
    ALsource_struct* s = Find(id);
    alSourceQueueBuffers(id, 1, &a);
    alSourcePlay(id);
    s->dopplerPitch = 1.0f;
    Mixer_AdvanceSources(device_, 150);
    ASSERT_EQ(s->state, AL_STOPPED);
    ASSERT_EQ(s->buffersProcessed, 1);
    alSourceQueueBuffers(id, 1, &b);
    ASSERT_NE(s->currentBuffer, nullptr);
    EXPECT_EQ(s->currentBuffer->id, b);
    int32_t out = 0;
    if (unqueueFirst) {
      alSourceUnqueueBuffers(id, 1, &out);
      EXPECT_EQ(out, a);
      alSourcePlay(id);
    } else {
      alSourcePlay(id);
      Mixer_AdvanceSources(device_, 50);
      EXPECT_EQ(s->buffersProcessed, 1);  // the first only
      alSourceUnqueueBuffers(id, 1, &out);
      EXPECT_EQ(out, a);
    }
    ASSERT_NE(s->currentBuffer, nullptr);
    EXPECT_EQ(s->currentBuffer->id, b);
    EXPECT_EQ(s->buffersProcessed, 0);
    Mixer_AdvanceSources(device_, 150);
    EXPECT_EQ(s->state, AL_STOPPED);
    EXPECT_EQ(s->buffersProcessed, 1);
    alSourceUnqueueBuffers(id, 1, &out);
    EXPECT_EQ(out, b);
    EXPECT_EQ(alGetError(), 0);
    alDeleteSources(1, &id);
  }
}

TEST_F(SourceTest, ABufferSitsInOneLiveQueueAtATime) {
  std::vector<int16_t> samples(100);
  const int32_t a = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t first = Source(0);
  const int32_t second = Source(0);
  int32_t n = 0;
  alSourceQueueBuffers(first, 1, &a);
  // The head of the first source's queue, with nothing after it.
  alSourceQueueBuffers(second, 1, &a);
  alGetSourcei(second, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 0);
  alSourceQueueBuffers(first, 1, &a);
  alGetSourcei(first, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 1);
  // Unqueued, it may go on the other source.
  Find(first)->buffersProcessed = 1;
  int32_t out = 0;
  alSourceUnqueueBuffers(first, 1, &out);
  EXPECT_EQ(out, a);
  alSourceQueueBuffers(second, 1, &a);
  alGetSourcei(second, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 1);
  // The queue of a deleted source holds nothing back.
  alDeleteSources(1, &second);
  alSourceQueueBuffers(first, 1, &a);
  alGetSourcei(first, AL_BUFFERS_QUEUED, &n);
  EXPECT_EQ(n, 1);
  // Ids are not reused: many buffers later every one is still found.
  std::vector<int32_t> more(300);
  alGenBuffers(300, more.data());
  for (size_t i = 0; i < more.size(); i += 37) EXPECT_TRUE(alIsBuffer(more[i]));
  EXPECT_FALSE(alIsBuffer(more.back() + 1));
  EXPECT_FALSE(alIsBuffer(-1));
  alDeleteBuffers(300, more.data());
  EXPECT_FALSE(alIsBuffer(more[0]));
}

TEST_F(SourceTest, ListenerAndDistanceModel) {
  alDistanceModel(0xD009);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alDistanceModel(AL_EXPONENT_DISTANCE_CLAMPED_FADE);
  EXPECT_EQ(alGetError(), 0);
  EXPECT_EQ(context_->distanceModel, AL_EXPONENT_DISTANCE_CLAMPED_FADE);

  alListener3f(AL_POSITION, 1, 2, 3);
  EXPECT_EQ(context_->listenerPosition[2], 3.0f);
  alListener3f(AL_DIRECTION, 1, 2, 3);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  alListenerf(AL_GAIN, -1.0f);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alListenerf(AL_GAIN, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  const float orientation[] = {1, 0, 0, 0, 0, 1};
  alListenerfv(AL_ORIENTATION, orientation);
  EXPECT_EQ(context_->listenerAt[0], 1.0f);
  EXPECT_EQ(context_->listenerUp[2], 1.0f);
  const float gain[] = {0.5f};
  alListenerfv(AL_GAIN, gain);
  EXPECT_EQ(context_->listenerGain, 0.5f);
}

}  // namespace
