// Buffers, sample formats and the WAVE reader.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <new>

#include "al/al.h"
#include "al/al_internal.h"
#include "al/audio_alloc.h"

namespace {

// The bytes are those of one sample of one channel, so a frame takes bytes * channels:
// AL_FORMAT_STEREO16 gives 2 * 2 = 4.
struct FormatInfo {
  int32_t format;
  int32_t bytes;
  int32_t channels;
};

// The size and channel queries know every row here, while alBufferData takes only the ids that
// AcceptedByBufferData lets through.
constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},           {AL_FORMAT_MONO16, 2, 1},
    {AL_FORMAT_STEREO8, 1, 2},         {AL_FORMAT_STEREO16, 2, 2},
    {0x1204, 1, 4},                    {0x1205, 2, 4},
    {0x1206, 4, 4},                    {0x120A, 1, 6},
    {0x120B, 2, 6},                    {0x120C, 4, 6},
    {0x120D, 1, 7},                    {0x120E, 2, 7},
    {0x120F, 4, 7},                    {0x1210, 1, 8},
    {0x1211, 2, 8},                    {0x1212, 4, 8},
    {AL_FORMAT_QUAD8_LOKI, 1, 4},      {AL_FORMAT_QUAD16_LOKI, 2, 4},
    {AL_FORMAT_MONO_FLOAT32, 4, 1},    {AL_FORMAT_STEREO_FLOAT32, 4, 2},
    {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1}, {AL_FORMAT_STEREO_DOUBLE_EXT, 8, 2},
};

const FormatInfo* Find(int32_t format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return &info;
  }
  return nullptr;
}

// alBufferData divides by the frame size it gets from kFormats, so each id inside these two ranges
// needs a row there.
bool AcceptedByBufferData(int32_t format) {
  return (format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
         (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE_EXT);
}

}  // namespace

// Frees the record only: alDeleteBuffers first takes it out of the context's list, the id table
// and the sources. Sample data not flagged as owned stays with whoever supplied it.
void AL_FreeBufferRecord(ALbuffer_struct* b) {
  if ((b->flags & kBufferOwnsData) != 0) Audio_AlignedFree(const_cast<void*>(b->data));
  delete[] b->name;
  delete b;
}

namespace {

// A reader over bytes in memory; every read fails, consuming nothing, when
// fewer bytes remain than it needs.
class WAVReader {
 public:
  WAVReader(const uint8_t* data, uint64_t size) : remaining_(size), cursor_(data) {}
  // The low byte comes first: bytes 0x44 0xAC read as 0xAC44, which is 44100.
  bool Read16(uint32_t* v) {
    uint8_t b[2];
    if (!Copy(b, 2)) return false;
    *v = b[0] | (b[1] << 8);
    return true;
  }
  bool Read32(uint32_t* v) {
    uint8_t b[4];
    if (!Copy(b, 4)) return false;
    *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  // The length is tested before the copy, so the Skip that follows cannot fail.
  bool Copy(void* out, uint64_t n) {
    if (n > remaining_) return false;
    std::memcpy(out, cursor_, n);
    Skip(n);
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > remaining_) return false;
    cursor_ += n;
    remaining_ -= n;
    return true;
  }
  uint64_t Remaining() const { return remaining_; }
  const uint8_t* Cursor() const { return cursor_; }

  // The buffer id of the file's samples, or 0.
  int32_t Parse();

 private:
  uint64_t remaining_;
  const uint8_t* cursor_;
};

// Walks the chunks in file order and stops at the first data chunk, which must come after a format
// chunk. The samples are not copied: the new buffer points into the bytes the reader was given, so
// those must outlive it.
int32_t WAVReader::Parse() {
  char riff[4];
  char wave[4];
  uint32_t riff_size = 0;
  // The 12-byte header whole, before bytes 8 to 11 are looked at.
  if (remaining_ < 12) return 0;
  Copy(riff, 4);
  // Read only to step over it; the chunk walk is bounded by remaining_, not by the size the header
  // claims.
  Read32(&riff_size);
  Copy(wave, 4);
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(wave, "WAVE", 4) != 0) return 0;
  bool have_format = false;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  for (;;) {
    char id[4];
    uint32_t size = 0;
    // Running out of bytes is also how a file without a data chunk ends, with 0.
    if (!Copy(id, 4) || !Read32(&size)) return 0;
    if (size > remaining_) return 0;  // a chunk past the end refuses the file
    if (std::memcmp(id, "fmt ", 4) == 0) {
      uint32_t tag = 0;
      uint32_t byte_rate = 0;
      uint32_t align = 0;
      // The six reads below take exactly 16 bytes (2 + 2 + 4 + 4 + 2 + 2), so size - 16 cannot
      // wrap and bytes past them are skipped.
      if (size < 16) return 0;
      Read16(&tag);
      Read16(&channels);
      Read32(&rate);
      Read32(&byte_rate);
      Read16(&align);
      Read16(&bits);
      // Tag 1 is integer PCM; other encodings are refused.
      if (tag != 1) return 0;
      // Zero channels, rate 0 and a block alignment that disagrees with
      // the samples describe no playable data.
      if (channels == 0 || rate == 0 || align != channels * ((bits + 7) / 8)) return 0;
      Skip(size - 16);
      have_format = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!have_format) return 0;
      // The size is passed on as int32_t, where a larger value would turn negative.
      if (size > 0x7FFFFFFFu) return 0;
      return Audio_CreatePCMBuffer(cursor_, static_cast<int32_t>(size), static_cast<int32_t>(channels),
                                   static_cast<int32_t>(bits), static_cast<double>(rate));
    } else {
      Skip(size);
    }
    // Chunks start at even offsets and the size leaves out the padding: a chunk of 5 bytes is
    // followed by 1 more before the next id.
    if ((size & 1) != 0 && !Skip(1)) return 0;  // the pad byte must be there
  }
}

}  // namespace

int32_t ALFormat_BytesPerSample(int32_t format) {
  const FormatInfo* info = Find(format);
  return info != nullptr ? info->bytes : 0;
}

int32_t ALFormat_Channels(int32_t format) {
  const FormatInfo* info = Find(format);
  return info != nullptr ? info->channels : 0;
}

// The id is the index into the table. Ids of deleted buffers stay as null entries, so they are
// answered like ids that were never given out.
ALbuffer_struct* AL_FindBuffer(ALCcontext_struct* context, int32_t id) {
  const std::vector<ALbuffer_struct*>& byId = context->buffersById;
  if (id <= 0 || static_cast<size_t>(id) >= byId.size()) return nullptr;
  return byId[static_cast<size_t>(id)];
}

namespace {

// Whole frames, held inside what a 64-bit count can say; not a number is 0.
int64_t WholeFrames(double at) {
  // Tested first because a not-a-number passes neither comparison below and would reach the cast,
  // whose result is then undefined. The limits of 9.0e18 lie just inside the int64_t range for the
  // same reason.
  if (std::isnan(at)) return 0;
  return at >= 9.0e18 ? INT64_MAX : at <= -9.0e18 ? INT64_MIN : static_cast<int64_t>(at);
}

}  // namespace

// Puts the end between one frame past loopStart and the buffer's last frame, so the loop holds at
// least one frame when the buffer has room. At frequency 44100 with loopStart 100, 0.001 seconds
// is frame 44 and is raised to 101.
void ALbuffer_struct::SetLoopEnd(double seconds) {
  const double at = static_cast<double>(frequency) * seconds;
  const int64_t f = WholeFrames(at);
  // A time that truncates to frame 0 selects the end of the whole buffer instead of an empty loop.
  if (f == 0) {
    loopEnd = frames;
    return;
  }
  const int64_t lower = std::min<int64_t>(frames, static_cast<int64_t>(loopStart) + 1);
  loopEnd = static_cast<uint32_t>(std::min<int64_t>(frames, std::max<int64_t>(lower, f)));
}

// Holds the start at least one frame before the loop end, or before the buffer's end while loopEnd
// is 0. With loopEnd 1000, 2 seconds at 44100 is frame 88200 and becomes 999; a negative frame
// also becomes 999.
void ALbuffer_struct::SetLoopStart(double seconds) {
  const double at = static_cast<double>(frequency) * seconds;
  const int64_t f = WholeFrames(at);
  const uint32_t e = loopEnd != 0 ? loopEnd : frames;
  const uint32_t last = e > 0 ? e - 1 : 0;
  // Taken as unsigned: a negative f counts as very large.
  const uint64_t fu = f < 0 ? UINT64_MAX : static_cast<uint64_t>(f);
  loopStart = static_cast<uint32_t>(std::min<uint64_t>(last, fu));
}

// Ids only count up and are not reused after a delete. When a record cannot be had, the buffers
// made earlier in the same call stay valid and their ids are already written.
void alGenBuffers(int32_t count, int32_t* ids) {
  AL_WithContext([&](ALCcontext_struct* c) {
    for (int32_t i = 0; i < count; ++i) {
      auto* b = new (std::nothrow) ALbuffer_struct();
      if (b == nullptr) {
        c->SetError(AL_INVALID_VALUE);
        return;
      }
      // Overwrites the record's raw bytes, so a member whose constructor sets up state of its own
      // would be broken by this.
      std::memset(static_cast<void*>(b), 0, sizeof(*b));
      b->id = c->nextBufferId++;
      if (c->buffersById.size() <= static_cast<size_t>(b->id)) c->buffersById.resize(static_cast<size_t>(b->id) + 1, nullptr);
      c->buffersById[static_cast<size_t>(b->id)] = b;
      AL_ListAppend(c->bufferHead, c->bufferTail, b);
      if (ids != nullptr) ids[i] = b->id;
    }
  });
}

// Takes b out of one source: first out of its queue, then out of the playing position. The queue
// links live in the buffer record itself, so b can stand in a queue only once and the search ends
// at the first match.
void AL_TakeBufferFromSource(ALsource_struct* s, ALbuffer_struct* b) {
  const bool current = s->currentBuffer == b;
  bool queued = false;
  int32_t position = 0;
  for (ALbuffer_struct* q = s->queueHead; q != nullptr; q = q->queueNext, ++position) {
    if (q != b) continue;
    // Only the neighbours are relinked; b->queueNext must stay as it is, because the step for the
    // current buffer below reads it.
    if (b->queuePrev != nullptr) b->queuePrev->queueNext = b->queueNext; else AL_SetQueueHead(s, b->queueNext);
    if (b->queueNext != nullptr) b->queueNext->queuePrev = b->queuePrev; else s->queueTail = b->queuePrev;
    --s->buffersQueued;
    // With two of A B C D processed, taking A (position 0) lowers the count to 1, while taking C
    // (position 2) leaves it at 2.
    if (position < s->buffersProcessed) --s->buffersProcessed;
    queued = true;
    break;
  }
  if (current) {
    // A buffer played without being queued has no successor, so the source is left with none.
    AL_SetCurrentBuffer(s, queued ? b->queueNext : nullptr);
    s->offset = 0;
    s->fraction = 0;
    if (s->currentBuffer == nullptr) {
      // With nothing left to play, whatever remains in the queue counts as processed.
      s->buffersProcessed = s->buffersQueued;
      if (s->state == AL_PLAYING || s->state == AL_PAUSED) s->state = AL_STOPPED;
    }
  }
  if (s->buffersProcessed > s->buffersQueued) s->buffersProcessed = s->buffersQueued;
}

void alDeleteBuffers(int32_t count, const int32_t* ids) {
  if (ids == nullptr) return;
  AL_WithContext([&](ALCcontext_struct* c) {
    for (int32_t i = 0; i < count; ++i) {
      ALbuffer_struct* b = AL_FindBuffer(c, ids[i]);
      // Unknown ids and buffers in use are passed over without an error, and the rest of the ids
      // are still handled.
      if (b == nullptr || b->inUse != 0) continue;
      AL_ListUnlink(c->bufferHead, c->bufferTail, b);
      c->buffersById[static_cast<size_t>(b->id)] = nullptr;
      // A source that still refers to the buffer lets go of it, so the
      // mixer never reads a freed record. A queue playing it goes on with
      // the next buffer from its start, or ends after the last one; a
      // buffer before the current one leaves the processed count with it;
      // a source playing the buffer as its own stops. A buffer no source
      // has as current, heading no queue and linked after no buffer is named
      // by none: the walk over every source, free ones too, is for the others.
      const bool named = b->currentOf != 0 || b->headOf != 0 || b->queuePrev != nullptr;
      // When named is false s starts out null, so neither list is walked.
      for (ALsource_struct* list : {c->sourceHead, c->freeSources})
      for (ALsource_struct* s = named ? list : nullptr; s != nullptr; s = s->next) {
        ++c->bufferDeleteVisits;
        AL_TakeBufferFromSource(s, b);
      }
      AL_FreeBufferRecord(b);
    }
  });
}

bool alIsBuffer(int32_t id) {
  ALCcontext_struct* c = alcGetCurrentContext();
  if (c == nullptr || id == 0) return false;
  std::lock_guard<std::mutex> hold(c->mutex);
  return AL_FindBuffer(c, id) != nullptr;
}

// Points an existing buffer at samples and derives its frame counts from them. An error leaves the
// record as it was, since every check comes before the first write.
void alBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
  AL_WithContext([&](ALCcontext_struct* c) {
    ALbuffer_struct* b = AL_FindBuffer(c, id);
    if (b == nullptr || size <= 0 || b->inUse != 0) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    if (!AcceptedByBufferData(format)) {
      c->SetError(AL_INVALID_ENUM);
      return;
    }
    const int32_t frame_size = ALFormat_BytesPerSample(format) * ALFormat_Channels(format);
    // Only whole frames are taken: 16-bit stereo has 4-byte frames, so a size of 10 is refused.
    if (size % frame_size != 0 || data == nullptr || frequency <= 0) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    // The pointer is kept, not the samples, so the memory must stay valid as long as the buffer
    // uses it.
    b->data = data;
    b->size = size;
    b->format = format;
    b->frequency = frequency;
    b->frameSize = frame_size;
    b->frames = static_cast<uint32_t>(size / frame_size);
    // New data drops earlier loop points and loops over the whole buffer.
    b->loopStart = 0;
    b->loopEnd = b->frames;
  });
}

void alGetBufferi(int32_t id, int32_t param, int32_t* out) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (out == nullptr) {
      c->SetError(AL_INVALID_VALUE);
      return;
    }
    ALbuffer_struct* b = AL_FindBuffer(c, id);
    if (b == nullptr) {
      c->SetError(AL_INVALID_NAME);
      return;
    }
    switch (param) {
      case AL_FREQUENCY: *out = b->frequency; break;
      case AL_BITS: *out = 8 * ALFormat_BytesPerSample(b->format); break;
      case AL_CHANNELS: *out = ALFormat_Channels(b->format); break;
      case AL_SIZE: *out = b->size; break;
      default: c->SetError(AL_INVALID_ENUM); break;
    }
  });
}

// Stores a copy of the text, so the caller may free its own; null removes the name, and an unknown
// id is ignored without an error.
void ZZAL_BufferSetName(int32_t id, const char* text) {
  AL_WithContext([&](ALCcontext_struct* c) {
    ALbuffer_struct* b = AL_FindBuffer(c, id);
    if (b == nullptr) return;
    delete[] b->name;
    b->name = nullptr;
    if (text == nullptr) return;
    const size_t n = std::strlen(text);
    b->name = new (std::nothrow) char[n + 1];
    if (b->name != nullptr) std::memcpy(b->name, text, n + 1);
  });
}

// From here on AL_FreeBufferRecord releases the samples with Audio_AlignedFree, so they must have
// come from Audio_AlignedCalloc, which keeps the raw pointer that call reads.
void ZZAL_BufferSetOwnsData(int32_t id) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALbuffer_struct* b = AL_FindBuffer(c, id)) b->flags |= kBufferOwnsData;
  });
}

int32_t Audio_CreatePCMBuffer(const void* data, int32_t size, int32_t channels, int32_t bitsPerSample,
                              double sampleRate) {
  int32_t id = 0;
  alGenBuffers(1, &id);
  if (alGetError() != 0 || id == 0) return 0;
  int32_t format = 0;
  // Only one or two channels of 8 or 16 bits have a format here, so a 24-bit file that gets
  // through Parse still ends as 0.
  if (channels == 1 && bitsPerSample == 8) format = AL_FORMAT_MONO8;
  else if (channels == 1 && bitsPerSample == 16) format = AL_FORMAT_MONO16;
  else if (channels == 2 && bitsPerSample == 8) format = AL_FORMAT_STEREO8;
  else if (channels == 2 && bitsPerSample == 16) format = AL_FORMAT_STEREO16;
  else return 0;
  // Casting a double outside the int32_t range is undefined, hence the limits; a rate of 0 is then
  // refused by alBufferData.
  const int32_t rate = sampleRate >= 2147483647.0 ? INT32_MAX : sampleRate <= 0.0 ? 0 : static_cast<int32_t>(sampleRate);
  alBufferData(id, format, data, size, rate);
  if (alGetError() != 0) return 0;
  return id;
}

int32_t Audio_LoadWAV(const void* data, uint64_t size) {
  if (data == nullptr) return 0;
  WAVReader reader(static_cast<const uint8_t*>(data), size);
  return reader.Parse();
}
