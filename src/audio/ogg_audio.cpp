// The Ogg manager, its streaming threads and channels, the whole-sound
// decoder and the stream-information read.
#include "audio/ogg_audio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <time.h>

#include "al/al.h"
#include "al/audio_alloc.h"
#include "al/command_queue.h"
#include "audio/audio_front.h"
#include "audio/audio_state.h"

namespace {

// Set by Suspend and cleared by Resume. While it is set, Tick only acknowledges it and does no
// work, on a thread or when polled.
std::atomic<uint8_t> g_suspended{0};
// Makes StartThread behave as if the system had refused the thread, which leads to polling.
std::atomic<bool> g_refuseThreads{false};

// The shortest time between the starts of two passes, 16 ms, both in the thread's loop and in
// Poll.
constexpr int64_t kPassNs = 16000000;
// A streaming thread with nothing signalled still passes this often.
constexpr int64_t kIdlePassNs = 250000000;
// Limit on the error text a thread collects between two calls of Poll.
constexpr size_t kErrorKeep = 2047;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Memory callbacks -------------------------------------------------------

size_t OggMem_Read(void* destination, size_t size, size_t count, void* source) {
  auto* channel = static_cast<SOggChannel*>(source);
  const uint8_t* data = channel->MemoryData();
  const uint32_t total = channel->MemorySize();
  if (data == nullptr || size == 0 || count == 0 || channel->readPosition >= total) return 0;
  const size_t left = total - channel->readPosition;
  // A product too large for size_t is taken as "everything", so it cannot wrap to a small number.
  // The read is then cut to what is left: at position 900 of 1000 bytes, a request for 4096 copies
  // 100.
  const size_t asked = count > SIZE_MAX / size ? SIZE_MAX : size * count;
  const size_t n = std::min(asked, left);
  std::memcpy(destination, data + channel->readPosition, n);
  channel->readPosition += static_cast<uint32_t>(n);
  // The result is in bytes, which equals fread's item count when `size` is 1.
  return n;
}

int OggMem_Seek(void* source, ogg_int64_t offset, int whence) {
  auto* channel = static_cast<SOggChannel*>(source);
  const int64_t total = channel->MemorySize();
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = channel->readPosition; break;
    case SEEK_END: base = total; break;
    default: return -1;
  }
  // Offsets far outside the block cannot overflow the sum.
  if (offset > total || offset < -total) {
    if (offset > 0) channel->readPosition = static_cast<uint32_t>(total);
    return -1;
  }
  // With a block of 1000 bytes, SEEK_END and -200 gives 800. SEEK_CUR and +200 from 900 gives
  // 1100, which fails and leaves the position at 1000; a target before the start fails and leaves
  // the position as it was.
  const int64_t position = base + offset;
  if (position < 0) return -1;
  if (position > total) {
    channel->readPosition = static_cast<uint32_t>(total);
    return -1;
  }
  channel->readPosition = static_cast<uint32_t>(position);
  return 0;
}

// The channel does not own the compressed block, so closing the decoder frees nothing.
int OggMem_Close(void*) { return 0; }

long OggMem_Tell(void* source) { return static_cast<long>(static_cast<SOggChannel*>(source)->readPosition); }

const ov_callbacks kMemoryCallbacks = {OggMem_Read, OggMem_Seek, OggMem_Close, OggMem_Tell};

// A downmix sums several channels and can leave the 16-bit range; clamping keeps it from wrapping
// into noise.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// One frame of `in` channels (Vorbis order) as a stereo pair; the LFE is
// dropped and the centre and the surrounds join both sides at -3 dB.
void Downmix(const int16_t* f, int32_t in, int32_t* left, int32_t* right) {
  constexpr int32_t k = 181;  // 0.707 x 256
  // The sums are kept in 32 bits and handed back unclamped; Read clamps them. For six channels
  // with left 1000, centre 1000 and silent surrounds, the left side is 1000 + 181000 / 256 = 1707.
  int32_t l = 0, r = 0, c = 0, sl = 0, sr = 0, both = 0;
  switch (in) {
    case 3: l = f[0]; c = f[1]; r = f[2]; break;
    case 4: l = f[0]; r = f[1]; sl = f[2]; sr = f[3]; break;
    case 5:
    // With six channels f[5] is the LFE and is never read, so five and six share a case.
    case 6: l = f[0]; c = f[1]; r = f[2]; sl = f[3]; sr = f[4]; break;
    // f[5] is the single back centre, which joins both sides; the LFE is f[6].
    case 7: l = f[0]; c = f[1]; r = f[2]; sl = f[3]; sr = f[4]; both = f[5]; break;
    case 8: l = f[0]; c = f[1]; r = f[2]; sl = f[3] + f[5]; sr = f[4] + f[6]; break;
    // Two channels, and layouts of more than eight, use the first two channels only.
    default: l = f[0]; r = f[1]; break;
  }
  *left = l + (k * (c + sl + both)) / 256;
  *right = r + (k * (c + sr + both)) / 256;
}

}  // namespace

const char* Ogg_ErrorText(int32_t code) {
  // The numbers are the decoder library's OV_ codes. The texts are literals, so callers may keep
  // the pointer and must not free it.
  switch (code) {
    case -1: return "The call returned a 'false' status.";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)";
    case -128: return "A read from media returned an error.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -131: return "Invalid argument value.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -134: return "Vorbis version mismatch.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -138: return "Bitstream is not seekable.";
    default: return "Unknown return/error code.";
  }
}

void Ogg_RefuseThreadsForTests(bool refuse) { g_refuseThreads = refuse; }

// ---- SOggChannel --------------------------------------------------------------

SOggChannel::SOggChannel() { std::memset(static_cast<void*>(&decoder), 0, sizeof(decoder)); }

SOggChannel::~SOggChannel() { Free(); }

void SOggChannel::Init(int32_t src, bool deferBuffers) {
  source = src;
  // Setup defers this, so a voice that never streams costs no AL buffers and no storage;
  // StartSound then makes them.
  if (!deferBuffers) EnsureBuffers();
}

void SOggChannel::EnsureBuffers() {
  if (buffersGenerated == 0) {
    Audio_CheckALError("SOggChannel before alGenBuffers");
    alGenBuffers(2, alBuffers);
    Audio_CheckALError("SOggChannel alGenBuffers");
    buffersGenerated = 1;
  }
  // Names and storage are checked separately, so a call after a failed allocation tries the
  // storage again without generating new names. If it fails, decodeBuffers stays null and
  // FillBuffer gives 0, which ends the stream.
  if (storage != nullptr) return;
  // One block serves both halves; the second starts kOggFillBytes into it.
  storage = static_cast<uint8_t*>(Audio_AlignedCalloc(2 * kOggFillBytes, 16));
  decodeBuffers[0] = storage;
  decodeBuffers[1] = storage != nullptr ? storage + kOggFillBytes : nullptr;
}

void SOggChannel::Free() {
  if (buffersGenerated != 0) {
    // Names can be deleted only with a current context; without one they are just forgotten.
    if (alcGetCurrentContext() != nullptr) alDeleteBuffers(2, alBuffers);
    buffersGenerated = 0;
    alBuffers[0] = alBuffers[1] = 0;
  }
  if (storage != nullptr) Audio_AlignedFree(storage);
  storage = nullptr;
  // FillBuffer can point these into aheadStorage_, so they are cleared and never freed themselves.
  decodeBuffers[0] = decodeBuffers[1] = nullptr;
  if (decoderOpen) ov_clear(&decoder);
  decoderOpen = false;
  info = nullptr;
  markers.clear();
  DropAhead();
  slotOfHalf_[0] = slotOfHalf_[1] = -1;
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<uint8_t>().swap(aheadStorage_);
}

void SOggChannel::SetMemory(const uint8_t* data, uint32_t size) {
  // The block is not copied and must outlive the decoder. Once set, it takes precedence over the
  // sound's own data, even when it is null.
  memData_ = data;
  memSize_ = size;
  memSet_ = true;
}

const uint8_t* SOggChannel::MemoryData() const {
  if (memSet_) return memData_;
  return sound != nullptr ? sound->compressedData : nullptr;
}

uint32_t SOggChannel::MemorySize() const {
  if (memSet_) return memSize_;
  // No data means size 0, so the read callback and the page check never touch a null pointer.
  return sound != nullptr && sound->compressedData != nullptr ? sound->compressedSize : 0;
}

int32_t SOggChannel::OutChannels() const { return outChannels_; }

namespace {

void Report(SOggThread* thread, const char* format, int32_t code, const char* text) {
  // Whole-sound decoding and the information read have no thread and so report nothing here; they
  // use the return value.
  if (thread != nullptr) thread->ReportError(format, code, text);
}

}  // namespace

namespace {

// Whether every Ogg page of the bytes belongs to one logical stream. The
// decoder's seeks are not safe on a block that mixes the pages of several
// streams (a chained or spliced file), so such a block is refused.
bool SingleStream(const uint8_t* data, uint64_t size) {
  bool seen = false;
  uint32_t serial = 0;
  uint64_t at = 0;
  // 27 bytes is the fixed part of an Ogg page header; a shorter rest cannot hold a page.
  while (at + 27 <= size) {
    if (std::memcmp(data + at, "OggS", 4) != 0) {
      // Not at a page: move on one byte, so garbage between pages is stepped over.
      ++at;
      continue;
    }
    // Byte 26 is the number of segments, and that many length bytes follow. Their sum is the page
    // body: two segments of 255 and 10 make a page of 27 + 2 + 265 = 294 bytes.
    const uint64_t segments = data[at + 26];
    if (at + 27 + segments > size) break;
    uint64_t body = 0;
    for (uint64_t i = 0; i < segments; ++i) body += data[at + 27 + i];
    // The stream's serial number, stored little-endian at bytes 14 to 17.
    const uint32_t s = static_cast<uint32_t>(data[at + 14]) | static_cast<uint32_t>(data[at + 15]) << 8 |
                       static_cast<uint32_t>(data[at + 16]) << 16 | static_cast<uint32_t>(data[at + 17]) << 24;
    if (seen && s != serial) return false;
    seen = true;
    serial = s;
    at += 27 + segments + body;
  }
  // Data with no page at all also passes; opening the decoder is what refuses it.
  return true;
}

}  // namespace

int32_t SOggChannel::Unusable() {
  if (info == nullptr || info->channels <= 0 || info->rate <= 0) return OV_EBADHEADER;
  // Chained streams are refused: the decoder's seeks across damaged links
  // are not safe, and a sound is one stream.
  if (ov_streams(&decoder) != 1) return OV_EBADLINK;
  return 0;
}

bool SOggChannel::OpenFile(const char* path, SOggThread* thread) {
  if (decoderOpen) {
    ov_clear(&decoder);
    decoderOpen = false;
  }
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    if (thread != nullptr) thread->ReportError("Could not open Ogg file %s\n", path != nullptr ? path : "");
    return false;
  }
  {
    // The whole file is checked as a block is (bounded: a stream file of
    // more than 1 GiB is refused).
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    // Reading stops once 1 GiB has been collected, so the test after the loop can tell such a file
    // from one that simply ended.
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && bytes.size() < (1ull << 30)) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (bytes.size() >= (1ull << 30) || !SingleStream(bytes.data(), bytes.size())) {
      std::fclose(file);
      Report(thread, "ov_open returned %d -> %s\n", OV_EBADLINK, Ogg_ErrorText(OV_EBADLINK));
      return false;
    }
    // The check read to the end, and ov_open reads from the file's current position.
    std::rewind(file);
  }
  // On success the decoder owns the file and ov_clear closes it; on failure it is still ours, so
  // it is closed just below.
  const int result = ov_open(file, &decoder, nullptr, 0);
  if (result != 0) {
    std::fclose(file);
    std::memset(static_cast<void*>(&decoder), 0, sizeof(decoder));
    Report(thread, "ov_open returned %d -> %s\n", result, Ogg_ErrorText(result));
    return false;
  }
  decoderOpen = true;
  info = ov_info(&decoder, -1);
  if (const int32_t bad = Unusable(); bad != 0) {
    // Close releases the decoder and, through it, the file. It also sets the state to 0, so Tick
    // sees that the stream did not open.
    Close(nullptr);
    Report(thread, "ov_open returned %d -> %s\n", bad, Ogg_ErrorText(bad));
    return false;
  }
  // Mono stays mono; every other layout leaves Read as stereo.
  outChannels_ = info->channels == 1 ? 1 : 2;
  state = 2;
  return true;
}

bool SOggChannel::OpenMemory(SOggThread* thread) {
  if (decoderOpen) {
    ov_clear(&decoder);
    decoderOpen = false;
  }
  // The callbacks continue from readPosition, so a reopened block must start again at 0.
  readPosition = 0;
  if (!SingleStream(MemoryData(), MemorySize())) {
    openResult_ = OV_EBADLINK;
    Report(thread, "ov_open_callbacks returned %d -> %s\n", OV_EBADLINK, Ogg_ErrorText(OV_EBADLINK));
    return false;
  }
  // The decoder keeps `this` as its data source, so the channel must not move in memory while the
  // decoder is open.
  const int result = ov_open_callbacks(this, &decoder, nullptr, 0, kMemoryCallbacks);
  // Kept for Ogg_DecodeWhole, which has no thread to report to and prints the code itself.
  openResult_ = result;
  if (result != 0) {
    std::memset(static_cast<void*>(&decoder), 0, sizeof(decoder));
    Report(thread, "ov_open_callbacks returned %d -> %s\n", result, Ogg_ErrorText(result));
    return false;
  }
  decoderOpen = true;
  info = ov_info(&decoder, -1);
  if (const int32_t bad = Unusable(); bad != 0) {
    Close(nullptr);
    openResult_ = bad;
    Report(thread, "ov_open_callbacks returned %d -> %s\n", bad, Ogg_ErrorText(bad));
    return false;
  }
  outChannels_ = info->channels == 1 ? 1 : 2;
  state = 2;
  return true;
}

// Decodes up to `bytes` into `out` and returns the bytes written in the output layout, 0 at the
// end of the stream or a negative OV_ code. One call may give less than asked, so callers loop.
long SOggChannel::Read(uint8_t* out, int32_t bytes) {
  if (!decoderOpen) return OV_EINVAL;
  const vorbis_info* vi = ov_info(&decoder, -1);
  const int32_t in = vi != nullptr ? vi->channels : 0;
  if (in <= 0) return OV_EBADLINK;
  const int32_t oc = outChannels_;
  // Rounded down to whole frames, so a frame is never split between two calls.
  const int32_t frames = bytes / (oc * 2);
  if (frames <= 0) return 0;
  int bitstream = 0;
  if (in == oc) return ov_read(&decoder, reinterpret_cast<char*>(out), frames * oc * 2, &bitstream);
  // The request is sized in the file's layout, so the folded result cannot overrun `out`. A stereo
  // request of 4096 bytes is 1024 frames, or 12288 bytes of six-channel data. If ov_read gives
  // 4092 of them, that is 341 frames and 1364 bytes are returned.
  const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(in) * 2;
  if (scratch_.size() < want) scratch_.resize(want);
  const long n = ov_read(&decoder, reinterpret_cast<char*>(scratch_.data()), static_cast<int>(want), &bitstream);
  if (n <= 0) return n;
  const int32_t got = static_cast<int32_t>(n / (in * 2));
  const auto* src = reinterpret_cast<const int16_t*>(scratch_.data());
  auto* dst = reinterpret_cast<int16_t*>(out);
  for (int32_t i = 0; i < got; ++i) {
    const int16_t* f = src + static_cast<size_t>(i) * in;
    // A mono frame is repeated on both sides; Downmix expects at least two channels.
    int32_t l = f[0], r = f[0];
    if (in >= 2) Downmix(f, in, &l, &r);
    if (oc == 1) {
      dst[i] = Clamp16((Clamp16(l) + Clamp16(r)) / 2);
    } else {
      dst[2 * i] = Clamp16(l);
      dst[2 * i + 1] = Clamp16(r);
    }
  }
  return static_cast<long>(got) * oc * 2;
}

namespace {

// The thread's lock when there is a thread.
class OptionalHold {
 public:
  explicit OptionalHold(SOggThread* thread) : lock_(thread != nullptr ? &thread->Lock() : nullptr) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~OptionalHold() {
    if (lock_ != nullptr) lock_->unlock();
  }
  OptionalHold(const OptionalHold&) = delete;
  OptionalHold& operator=(const OptionalHold&) = delete;

 private:
  // The mutex must be recursive: Tick's stop pass holds it while Close takes it again.
  std::recursive_mutex* lock_;
};

void UnqueueAll(int32_t source) {
  int32_t queued = 0;
  // The count is read once, so the caller must have stopped the source first; on a playing source
  // some buffers could not be unqueued yet.
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (int32_t i = 0; i < queued; ++i) {
    int32_t name = 0;
    alSourceUnqueueBuffers(source, 1, &name);
  }
}

}  // namespace

// Ends one stream but keeps the AL buffers and storage for the channel's next sound; Free releases
// those. It does not report the end of the voice, which lets Tick restart a channel without the
// old sound counting as finished.
void SOggChannel::Close(SOggThread* thread) {
  if (state != 0 || decoderOpen) {
    if (source >= 0) {
      alSourceStop(source);
      OptionalHold hold(thread);
      // A stopped source counts every queued buffer as processed.
      UnqueueAll(source);
      ZZAL_SourceSetStreaming(source, false);
      markers.clear();
    }
    if (decoderOpen) ov_clear(&decoder);
    decoderOpen = false;
    // `info` points into the decoder just cleared, so it must not survive it.
    info = nullptr;
  }
  state = 0;
  refillCount = 0;
  // Otherwise pieces of the old sound would be handed to the next one.
  DropAhead();
}

namespace {

// A time as whole frames: 1.5 s at 44100 Hz is 66150. The result -1 means there is no open stream
// to convert with, and the loop setters then do nothing.
int64_t FramesOf(const vorbis_info* info, double seconds) {
  if (info == nullptr || info->rate <= 0) return -1;
  const double f = std::floor(static_cast<double>(info->rate) * seconds);
  // Negated so that NaN, too, becomes frame 0.
  if (!(f >= 0.0)) return 0;
  // Converting a double beyond the int64 range is undefined, so it is capped first.
  if (f > 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(f);
}

}  // namespace

void SOggChannel::SetLoopEnd(double seconds) {
  const int64_t f = FramesOf(info, seconds);
  if (f < 0) return;
  const int64_t total = totalFrames > 0 ? totalFrames : 0;
  // An end of 0 means the end of the sound.
  const int64_t b = f == 0 ? total : f;
  // The loop keeps at least one frame and stays inside the sound. With 1000 frames and a start of
  // 400, an end of 300 becomes 401.
  loopEnd = std::min(total, std::max(b, std::min(total, loopStart + 1)));
  // Pieces decoded ahead were cut by the old loop. FillBuffer sees the flag at its next call and
  // decodes them again.
  aheadStale_ = true;
}

void SOggChannel::SetLoopStart(double seconds) {
  const int64_t f = FramesOf(info, seconds);
  if (f < 0) return;
  const int64_t e = loopEnd > 0 ? loopEnd : totalFrames;
  // The start stays below the end in force: with an end of 500, a start of 800 becomes 499.
  loopStart = std::min(std::max<int64_t>(e - 1, 0), std::max<int64_t>(f, 0));
  aheadStale_ = true;
}

void SOggChannel::SetLooping(bool flag) {
  looping = flag ? 1 : 0;
  // 3 plays once and 4 loops, so the sum picks the state. Other states, such as 5 where the queue
  // only drains, are left alone.
  if (state == 3 || state == 4) state = 3 + looping;
  aheadStale_ = true;
}

// Fills one piece of up to kOggFillBytes and returns its size, 0 at the end or after a read error.
// Each mark pairs a frame in the piece with the sound position heard there. With a loop from 200
// to 1000 and a piece starting at 900, the marks begin {0, 900}, {100, 200}.
int32_t SOggChannel::DecodePiece(SOggThread* thread, uint8_t* out, bool loop, std::vector<OggLoopMark>* marksOut) {
  const int32_t frameSize = outChannels_ * 2;
  const int32_t framesPerBuffer = kOggFillBytes / frameSize;
  const int32_t capacity = framesPerBuffer * frameSize;
  int64_t p = decodePosition;
  int64_t start = 0, end = 0, fieldEnd = 0;
  {
    // Other threads move the loop points under this lock, so one consistent pair is copied for the
    // whole piece.
    OptionalHold hold(thread);
    start = loopStart;
    fieldEnd = loopEnd;
    end = loopEnd > 0 ? loopEnd : totalFrames;
  }
  std::vector<OggLoopMark>& marks = *marksOut;
  marks.clear();
  marks.push_back({0, p});
  int32_t sum = 0;
  int jumps = 0;
  while (sum < capacity) {
    const bool beforeEnd = p < end;
    // A position before the loop start is not yet in the loop, and one past its end plays on to
    // the end of the sound.
    const bool inLoop = start <= p && p < (fieldEnd > 0 ? fieldEnd : end);
    int32_t request = capacity - sum;
    if (inLoop && loop) {
      // The read is cut at the loop end so that the jump falls on the exact frame: at 900 with an
      // end of 1000, at most 100 frames are asked for, 400 bytes in stereo. At least one frame is
      // asked for, since 0 would look like the end.
      const int64_t frames = std::min<int64_t>(framesPerBuffer - sum / frameSize, end - p);
      request = static_cast<int32_t>(std::max<int64_t>(frames, 1)) * frameSize;
    }
    const long n = Read(out + sum, request);
    if (n < 0) {
      if (thread != nullptr) thread->ReportError("ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int32_t>(n)));
      // An error throws away what this piece already held, so the caller sees 0 and treats the
      // stream as finished.
      marks.clear();
      sum = 0;
      break;
    }
    if (n == 0) {
      // A loop whose start keeps giving nothing must not spin.
      if (!loop || !inLoop || ++jumps > 2) break;
      // The data ran out inside the loop before its end was reached, so the jump is made here
      // instead.
      const int result = ov_pcm_seek(&decoder, start);
      p = ov_pcm_tell(&decoder);
      marks.push_back({sum / frameSize, p});
      if (result != 0) {
        if (thread != nullptr) thread->ReportError("ov_pcm_seek returned %d -> %s\n", result, Ogg_ErrorText(result));
        break;
      }
      continue;
    }
    // Only jumps in a row without data count towards the limit; a very short loop may wrap many
    // times in one piece.
    jumps = 0;
    sum += static_cast<int32_t>(n);
    p = ov_pcm_tell(&decoder);
    // `beforeEnd` makes the jump happen only when this read crossed the end, not when playback was
    // already past it.
    if (p >= end && beforeEnd && loop) {
      const int result = ov_pcm_seek(&decoder, start);
      p = ov_pcm_tell(&decoder);
      marks.push_back({sum / frameSize, p});
      if (result != 0) {
        if (thread != nullptr) thread->ReportError("ov_pcm_seek returned %d -> %s\n", result, Ogg_ErrorText(result));
        break;
      }
    }
  }
  if (sum > 0) decodePosition = ov_pcm_tell(&decoder);
  return sum;
}

void SOggChannel::SeekTime(int64_t milliseconds) {
  ov_time_seek(&decoder, milliseconds);
  decodePosition = ov_pcm_tell(&decoder);
  // Nothing is decoded ahead after a seek, so the uploaded and decoded positions are the same
  // again.
  uploadedPosition_ = decodePosition;
  DropAhead();
}

void SOggChannel::DropAhead() {
  aheadFirst_ = 0;
  aheadCount_ = 0;
  aheadDone_ = false;
  aheadStale_ = false;
}

void SOggChannel::RewindAhead(SOggThread* thread) {
  // The decoder runs ahead of the buffers. If the last uploaded piece ended at frame 10000 and the
  // decoder stands at 40000, it must go back to 10000 or the frames between would be skipped. With
  // no piece held the two positions already match.
  const bool held = aheadCount_ > 0;
  // This also clears aheadDone_, so a sound decoded to its end can go on when looping has been
  // switched on meanwhile.
  DropAhead();
  if (!held || !decoderOpen) return;
  const int result = ov_pcm_seek(&decoder, uploadedPosition_);
  decodePosition = ov_pcm_tell(&decoder);
  if (result != 0) {
    if (thread != nullptr) thread->ReportError("ov_pcm_seek returned %d -> %s\n", result, Ogg_ErrorText(result));
    // After a failed seek the position is not the wanted one, so nothing more is decoded and the
    // stream runs out.
    aheadDone_ = true;
  }
}

void SOggChannel::DecodeAhead(SOggThread* thread, bool loop) {
  // Pieces take rising slots and skip at most two that are in use, so there must be at least
  // kOggAheadPieces + 2 slots. If the buffers hold slots 0 and 2, the pieces go to 1, 3, 4 and on.
  if (aheadStorage_.empty()) aheadStorage_.resize(static_cast<size_t>(kOggAheadSlots) * kOggFillBytes);
  aheadFirst_ = 0;
  aheadCount_ = 0;
  int32_t slot = 0;
  while (aheadCount_ < kOggAheadPieces && !aheadDone_) {
    // The slots the AL buffers point at stay as they are: one of them may
    // be playing.
    while (slot == slotOfHalf_[0] || slot == slotOfHalf_[1]) ++slot;
    AheadPiece& piece = ahead_[aheadCount_];
    piece.slot = slot++;
    uint8_t* out = aheadStorage_.data() + static_cast<size_t>(piece.slot) * kOggFillBytes;
    piece.bytes = DecodePiece(thread, out, loop, &piece.marks);
    if (piece.bytes == 0) {
      // Remembered so that later fills return 0 without reading the decoder again.
      aheadDone_ = true;
      break;
    }
    // Where the sound continues after this piece; it becomes uploadedPosition_ when the piece is
    // handed over.
    piece.endPosition = decodePosition;
    ++aheadCount_;
  }
}

// Gives one AL buffer its next decoded piece and returns the bytes, 0 when the stream has nothing
// more. The decoder is used only when no piece is waiting, so most of the work comes in batches
// from DecodeAhead.
int32_t SOggChannel::FillBuffer(SOggThread* thread, int32_t buffer, bool loop) {
  // The half follows from the buffer's name, so its slot is the one released. Buffer 0 matches
  // neither name and takes the halves in turn.
  int32_t half = currentBuffer;
  if (buffer != 0 && buffer == alBuffers[0]) half = 0;
  if (buffer != 0 && buffer == alBuffers[1]) half = 1;
  currentBuffer = half ^ 1;
  if (decodeBuffers[half] == nullptr || !decoderOpen) return 0;
  bool stale = false;
  {
    OptionalHold hold(thread);
    // The flag is taken and cleared in one hold, so a loop change made just after it marks the
    // pieces stale again. The rewind itself runs outside that hold.
    stale = aheadStale_;
    aheadStale_ = false;
  }
  if (stale) RewindAhead(thread);
  if (aheadCount_ == 0) {
    if (aheadDone_) return 0;
    DecodeAhead(thread, loop);
    if (aheadCount_ == 0) return 0;
  }
  // The AL buffer takes the piece where it was decoded (no copy); its slot
  // is kept until the buffer's next fill.
  AheadPiece& piece = ahead_[aheadFirst_];
  const int32_t sum = piece.bytes;
  uint8_t* out = aheadStorage_.data() + static_cast<size_t>(piece.slot) * kOggFillBytes;
  decodeBuffers[half] = out;
  // Overwriting the old slot number frees that slot for DecodeAhead; this buffer has finished
  // playing it.
  slotOfHalf_[half] = piece.slot;
  ++aheadFirst_;
  --aheadCount_;
  uploadedPosition_ = piece.endPosition;
  {
    OptionalHold hold(thread);
    if (buffer != 0) alBufferData(buffer, outChannels_ == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out, sum, Rate());
    // Markers run parallel to the AL queue, one entry per buffer. Data and marker change under one
    // hold, so that TrackPosition does not see one without the other.
    markers.push_back(piece.marks);
  }
  return sum;
}

namespace {

// The end of a voice's stream, told to the command queue (the mixer does not
// report a streaming source's stop).
void ReportEnded(int32_t source) {
  if (source >= 0) AL_CommandQueue().OnSourcesStopped({source});
}

void QueueAndPlay(SOggChannel* c, int32_t count) {
  alSourceQueueBuffers(c->source, count, c->alBuffers);
  // The mask applies to the play call that follows, so it must be set directly before it.
  ZZAL_SetPlayListenerMask(static_cast<int32_t>(c->listenerMask));
  alSourcePlay(c->source);
}

}  // namespace

void SOggChannel::End(SOggThread* thread) {
  const int32_t src = source;
  // The source is stopped and emptied before `active` drops, because Update releases the voice as
  // soon as it reads 0.
  Close(thread);
  {
    OptionalHold hold(thread);
    active = 0;
  }
  ReportEnded(src);
}

void SOggChannel::Start(SOggThread* thread) {
  state = looping != 0 ? 4 : 3;
  info = ov_info(&decoder, -1);
  refillCount = 0;
  if (source >= 0) {
    // Drops an older error so that the check below speaks only for the detach.
    alGetError();
    // A source with a buffer attached directly cannot take a queue, so a previous static sound is
    // removed first.
    alSourcei(source, AL_BUFFER, 0);
    if (const int32_t e = alGetError(); e != 0 && thread != nullptr) thread->ReportError("AL Error %x detaching buffer", e);
    // Loops are made by the decoder. A looping source would replay its queue and never report
    // buffers as processed.
    alSourcei(source, AL_LOOPING, 0);
    if (const int32_t e = alGetError(); e != 0 && thread != nullptr) thread->ReportError("AL Error %x set looping to false", e);
    ZZAL_SourceSetStreaming(source, true);
  }
  bool atEnd = false;
  if (startOffset > 0) {
    const int64_t total = ov_time_total(&decoder, -1);
    // Both values are in milliseconds. An offset of 5000 in a sound of 3000 is cut to 3000 and
    // counts as the end.
    const int64_t offset = std::min<int64_t>(startOffset, total);
    if (offset < total) {
      ov_time_seek(&decoder, offset);
    } else {
      // At the end: nothing is left to decode (the last page may still
      // decode after a raw seek, so nothing is read at all).
      ov_raw_seek(&decoder, ov_raw_total(&decoder, -1));
      atEnd = true;
    }
  }
  decodePosition = ov_pcm_tell(&decoder);
  uploadedPosition_ = decodePosition;
  // Must be known before the loop points are set below, since both setters clamp against it.
  totalFrames = ov_pcm_total(&decoder, -1);
  if (totalFrames < 0) totalFrames = 0;
  {
    OptionalHold hold(thread);
    const double ls = voice != nullptr ? voice->loopStart : 0.0;
    const double le = voice != nullptr ? voice->loopEnd : 0.0;
    // The loop end first, so that the new start is clamped against this
    // sound's end and not the previous sound's.
    loopStart = 0;
    loopEnd = 0;
    SetLoopEnd(le);
    SetLoopStart(ls);
    // The two setters have just marked the pieces stale; nothing is decoded yet, so the mark is
    // cleared.
    DropAhead();
  }
  currentBuffer = 0;
  const bool loop = state == 4;
  if (!atEnd && FillBuffer(thread, alBuffers[0], loop) > 0) {
    // A very short sound fits in one buffer, and then only that one is queued.
    const int32_t count = FillBuffer(thread, alBuffers[1], loop) > 0 ? 2 : 1;
    if (source >= 0) QueueAndPlay(this, count);
    return;
  }
  // No data at all, or a start at the end: the voice finishes at once instead of staying active in
  // silence.
  End(thread);
}

// Runs in each pass for a started stream: takes back the played buffers, fills and queues them
// again, and then decides whether a stopped source should play on or has ended.
void SOggChannel::Refill(SOggThread* thread, bool loop) {
  if (source < 0) return;
  int32_t processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (int32_t i = 0; i < processed; ++i) {
    int32_t name = 0;
    {
      OptionalHold hold(thread);
      alSourceUnqueueBuffers(source, 1, &name);
      // The oldest marker belongs to the buffer just unqueued; keeping them in step is what makes
      // TrackPosition right.
      if (!markers.empty()) markers.pop_front();
    }
    if (name == 0) break;
    ++refillCount;
    // Once a fill gives nothing the state is 5, and later buffers are only taken back. If two are
    // processed and the second finds no data, the first still plays, and the stream ends only when
    // the source stops.
    if (state == 5 || FillBuffer(thread, name, loop) == 0) {
      state = 5;
    } else {
      alSourceQueueBuffers(source, 1, &name);
    }
  }
  int32_t sourceState = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
  if (sourceState != AL_STOPPED) return;
  if (state != 5) {
    // Ran dry before a refill (a hitch, suspension, polling): play on.
    ZZAL_SetPlayListenerMask(static_cast<int32_t>(listenerMask));
    alSourcePlay(source);
    return;
  }
  End(thread);
}

// ---- SOggThread -----------------------------------------------------------------

bool SOggThread::Setup(int32_t t, int32_t stride, int32_t count) {
  if (count <= 0 || stride <= 0) return false;
  // The last voice this thread serves must exist. Thread 1 of 4 with 8 channels ends at voice 1 +
  // 4 * 7 = 29. The sum is made in 64 bits so that it cannot overflow.
  if (static_cast<int64_t>(t) + static_cast<int64_t>(stride) * (count - 1) >= Audio_SourceCount()) return false;
  Audio_EnsureSources();
  const std::vector<int32_t>& sources = AudioFront().sources;
  channels_.clear();
  for (int32_t i = 0; i < count; ++i) {
    auto channel = std::make_unique<SOggChannel>();
    const size_t v = static_cast<size_t>(t + i * stride);
    // A voice's buffers and storage are made when it first streams.
    channel->Init(v < sources.size() ? sources[v] : -1, true);
    channel->voiceNumber = static_cast<int32_t>(v);
    // The source holds a pointer to this thread's wake_, which Release takes back.
    if (channel->source >= 0) ZZAL_SourceSetWake(channel->source, &wake_);
    channels_.push_back(std::move(channel));
  }
  // One request byte per channel, kept at index i * 16; Tick uses the same spacing.
  snapshots_.assign(static_cast<size_t>(count) * 16, 0);
  errorPending_ = false;
  stopRequest_ = false;
  suspendedAck_ = 0;
  index_ = t;
  // Started last, because the new thread reads the channels and snapshots at once.
  StartThread();
  setUp_ = true;
  return true;
}

void SOggThread::StartThread() {
  polling_ = false;
  try {
    // Throws what std::thread itself throws when no thread can be had, so both cases take the same
    // way out.
    if (g_refuseThreads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    thread_ = std::thread([this] {
      for (;;) {
        const int64_t start = SteadyNs();
        // Tick returns true only after a stop request.
        if (Tick()) return;
        // The next pass when a source needs a buffer, ran dry or a request
        // came (at once if that happened during this pass), at least 16 ms
        // after this one.
        wake_.Wait(kIdlePassNs);
        // The wait counts towards the 16 ms: if pass and wait took 5 ms together, 11 ms are slept.
        const int64_t left = kPassNs - (SteadyNs() - start);
        if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
      }
    });
  } catch (const std::system_error&) {
    std::printf("Error: Ogg thread was not created, swapping to main thread polling\n");
    // From now on Poll runs the passes on its caller's thread.
    polling_ = true;
  }
}

double SOggThread::ThreadCpuSeconds() {
  // No thread, because of polling or a finished stop, counts as 0 seconds.
  if (!thread_.joinable()) return 0.0;
  clockid_t clock = 0;
  if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0) return 0.0;
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double COggAudio::ThreadsCpuSeconds() {
  double total = 0.0;
  for (int32_t t = 0; t < threadCount_; ++t) total += threads_[static_cast<size_t>(t)].ThreadCpuSeconds();
  return total;
}

void SOggThread::ReportError(const char* format, ...) {
  // One message is cut at 254 characters.
  char text[255];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  errorPending_ = true;
  // Text is only collected here; Poll prints it on its caller's thread. With 2000 characters
  // already held, 47 more fit and the rest is dropped.
  if (errorText_.size() < kErrorKeep) errorText_.append(text, std::min(std::strlen(text), kErrorKeep - errorText_.size()));
}

void SOggThread::Poll() {
  bool pass = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (errorPending_) {
      std::printf("Error (thread index %d): ", index_);
      std::printf("%s", errorText_.c_str());
      errorText_.clear();
      errorPending_ = false;
    }
    if (polling_) {
      const int64_t now = Audio_Now();
      // True from 16 ms after the last polled pass, so frequent calls do not decode more often
      // than a thread would.
      if (now - lastPoll_ > kPassNs - 1) {
        lastPoll_ = now;
        pass = true;
      }
    }
  }
  // Run after the hold ends, so the lock is not kept for the length of a whole pass.
  if (pass) Tick();
}

void SOggThread::StartSound(int32_t i, CSoundAsset* sound, CSoundInstance* voice) {
  if (i < 0 || i >= ChannelCount()) return;
  SOggChannel* c = Channel(i);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Assigned, not added: a new sound replaces whatever request was still waiting, a stop included.
  c->requests = kOggRequestPlay;
  c->listenerMask = voice->listenerMask;
  c->requestedStart = voice->GetStartOffset();
  if (c->requestedStart > 0.0f) c->requests |= kOggRequestSeek;
  if (voice->loop != 0) c->requests |= kOggRequestLoop;
  // The thread may still be decoding the channel's current sound, so the new one waits in the
  // pending fields until Tick takes it over.
  c->pendingSound = sound;
  c->pendingVoice = voice;
  // Set here and not by the thread; otherwise Update could see 0 and release the voice before the
  // stream has started.
  c->active = 1;
  c->refillCount = 0;
  // The buffers must exist before they can be named.
  c->EnsureBuffers();
  ZZAL_BufferSetName(c->alBuffers[0], sound->fileName.c_str());
  ZZAL_BufferSetName(c->alBuffers[1], sound->fileName.c_str());
  wake_.Signal();
}

// One pass over the channels: copy the requests, serve them, then refill. It runs on the streaming
// thread or, when polling, inside Poll, and returns true when the thread should finish.
bool SOggThread::Tick() {
  const uint8_t suspended = g_suspended.load();
  // The acknowledgement Suspend waits for; it is also cleared here in the first pass after Resume.
  suspendedAck_.store(suspended);
  if (suspended != 0) return false;
  bool stop = false;
  const int32_t n = ChannelCount();
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    stop = stopRequest_;
    for (int32_t i = 0; i < n; ++i) {
      SOggChannel* c = Channel(i);
      // Requests are copied and cleared in one hold. The rest of the pass works from the copy, and
      // whatever arrives meanwhile waits for the next pass.
      snapshots_[static_cast<size_t>(i) * 16] = c->requests;
      if (c->requests != 0) {
        c->sound = c->pendingSound;
        c->voice = c->pendingVoice;
        // Seconds become whole milliseconds, 1.2345 giving 1234. Negative values and NaN become 0,
        // and the cap keeps the number within int32.
        const double ms = std::trunc(static_cast<double>(c->requestedStart) * 1000.0);
        c->startOffsetRequest = ms > 0.0 ? static_cast<int32_t>(std::min(ms, 2.0e9)) : 0;
      }
      c->requests = 0;
    }
  }
  if (stop) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (int32_t i = 0; i < n; ++i) {
      SOggChannel* c = Channel(i);
      if (c->state != 0) c->Close(this);
      c->active = 0;
    }
    return true;
  }
  for (int32_t i = 0; i < n; ++i) {
    SOggChannel* c = Channel(i);
    // The states: 0 idle, 1 opening, 2 opened, 3 playing once, 4 looping, 5 out of data while the
    // queue drains.
    const int32_t s = c->state;
    const uint8_t r = snapshots_[static_cast<size_t>(i) * 16];
    if (s == 1) continue;
    if (s == 2) {
      c->Start(this);
      continue;
    }
    if (r == 0 && s == 0) continue;
    // A play request first closes what is running. Close is used rather than End, so the channel
    // stays active and no end is reported for the voice.
    if ((r & kOggRequestPlay) != 0 || r == kOggRequestStop) {
      if (s != 0) c->Close(this);
      if (r == kOggRequestStop) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Tells Update that the voice can be released; the stream is already closed by then.
        c->active = 0;
      }
    }
    if ((r & kOggRequestPlay) != 0) {
      c->startOffset = (r & kOggRequestSeek) != 0 ? c->startOffsetRequest : 0;
      c->state = 1;
      c->looping = (r & kOggRequestLoop) != 0 ? 1 : 0;
      bool opened = false;
      // A streamed sound is read from its path only when its data is not in memory.
      if (c->sound != nullptr && c->sound->streamed != 0 && c->sound->compressedData == nullptr) {
        opened = c->OpenFile(c->sound->path.c_str(), this);
      } else {
        opened = c->OpenMemory(this);
      }
      if (opened && c->state == 2) {
        c->Start(this);
        // Paused before the stream started: it starts paused.
        if ((r & kOggRequestStartPaused) != 0 && c->state != 0 && c->source >= 0) alSourcePause(c->source);
      } else {
        // A stream that does not open ends its voice.
        c->state = 0;
        {
          std::lock_guard<std::recursive_mutex> hold(lock_);
          c->active = 0;
        }
        // A failed stream never reaches Start or End, so its end has to be reported here.
        ReportEnded(c->source);
      }
    } else if ((r & kOggRequestSeek) != 0 && s != 0 && c->source >= 0) {
      int32_t sourceState = 0;
      alGetSourcei(c->source, AL_SOURCE_STATE, &sourceState);
      // The stop below would lose the pause, so it is noted now and restored after the buffers are
      // queued again.
      const bool paused = sourceState == AL_PAUSED;
      alSourceStop(c->source);
      {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Both buffers must be out of the queue before they can be filled with data from the new
        // position.
        UnqueueAll(c->source);
        c->refillCount = 0;
        c->markers.clear();
      }
      c->SeekTime(c->startOffsetRequest);
      c->currentBuffer = 0;
      const bool loop = c->state == 4;
      if (c->FillBuffer(this, c->alBuffers[0], loop) == 0) {
        // No data at the target, for example a seek to the very end, finishes the voice.
        c->End(this);
      } else {
        const int32_t count = c->FillBuffer(this, c->alBuffers[1], loop) > 0 ? 2 : 1;
        QueueAndPlay(c, count);
        alSourcef(c->source, AL_SAMPLE_OFFSET, 0.0f);
        if (paused) alSourcePause(c->source);
      }
    }
    // A stream started or moved in this pass is looked at here too; the opening states 1 and 2
    // have no queue to serve.
    if (c->state != 0 && c->state != 1 && c->state != 2) c->Refill(this, c->state == 4);
  }
  return false;
}

void SOggThread::Stop() {
  if (!setUp_) return;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    stopRequest_ = true;
  }
  // Wakes the thread from its idle wait, so that the stop does not take up to a quarter of a
  // second longer.
  wake_.Signal();
  if (thread_.joinable()) {
    // The join must come before Release, which destroys the channels the thread is using.
    thread_.join();
  } else {
    // There is no thread to serve the request, so the stopping pass runs here.
    Tick();
  }
  Release();
}

void SOggThread::Release() {
  for (const auto& channel : channels_) {
    // The sources outlast this object's channels, so they must let go of its wake_ pointer first.
    if (channel->source >= 0) ZZAL_SourceSetWake(channel->source, nullptr);
  }
  channels_.clear();
  snapshots_.clear();
  setUp_ = false;
}

// ---- COggAudio ------------------------------------------------------------------

COggAudio& OggAudio() {
  static COggAudio* manager = new COggAudio();  // lives to the process's end
  return *manager;
}

void COggAudio::Init(int32_t threads, int32_t sources) {
  if (threads_ != nullptr) Shutdown();
  if (threads <= 0) return;
  threadCount_ = threads;
  // Rounded down so that each thread serves equally many voices: 30 sources on 4 threads give 28
  // voices.
  voiceCount_ = sources > 0 ? sources - sources % threads : 0;
  // Only the objects are made here; GetThread sets each one up when a voice first needs it.
  threads_ = std::make_unique<SOggThread[]>(static_cast<size_t>(threads));
}

void COggAudio::Shutdown() {
  // Every thread is stopped before the array that holds it is freed.
  for (int32_t t = 0; t < threadCount_; ++t) threads_[static_cast<size_t>(t)].Stop();
  threads_.reset();
  threadCount_ = 0;
  voiceCount_ = 0;
  for (auto& group : syncGroups_) {
    if (group != nullptr) group->StopThread();
    group.reset();
  }
  syncGroups_.clear();
}

SOggThread* COggAudio::GetThread(int32_t voice, int32_t* channel) {
  if (threads_ == nullptr || voice < 0 || voice >= voiceCount_) return nullptr;
  // Voices are dealt out in turn: with 4 threads, voice 13 is channel 3 of thread 1. Setup uses
  // the same rule the other way round, and FindChannel repeats it.
  const int32_t t = voice % threadCount_;
  *channel = voice / threadCount_;
  SOggThread& thread = threads_[static_cast<size_t>(t)];
  if (!thread.IsSetUp() && !thread.Setup(t, threadCount_, voiceCount_ / threadCount_)) return nullptr;
  return &thread;
}

int32_t COggAudio::PlaySound(CSoundAsset* sound, CSoundInstance* voice, int32_t group) {
  // A voice may be missing only when the sound goes to a sync group.
  if (sound == nullptr || (voice == nullptr && group == -1)) return -1;
  if (sound->streamed != 0 && sound->compressedData == nullptr && sound->path.empty()) {
    std::printf("COggAudio::PlaySound- could not find audio file for sound %s\n", sound->fileName.c_str());
    return -1;
  }
  if (group >= 0) {
    SOggSyncGroup* g = SyncGroup(group);
    // With a group the result is AddTrack's, or 0 when the group does not exist; without one it is
    // the channel, or -1 on failure.
    return g != nullptr ? g->AddTrack(sound) : 0;
  }
  if (group != -1) return 0;
  const int32_t v = voice->sourceIndex;
  int32_t channel = 0;
  SOggThread* thread = GetThread(v, &channel);
  if (thread == nullptr) return -1;
  thread->StartSound(channel, sound, voice);
  return channel;
}

namespace {

// Runs `f` on the voice's channel under its thread's lock; a request the
// thread serves in its next pass (`wake`) asks for that pass.
template <typename F>
void WithChannel(COggAudio* manager, CSoundInstance* voice, F f, bool wake = false) {
  if (voice == nullptr) return;
  int32_t channel = 0;
  // GetThread may set the thread up, so even a stop or a loop change can start it.
  SOggThread* thread = manager->GetThread(voice->sourceIndex, &channel);
  if (thread == nullptr || channel >= thread->ChannelCount()) return;
  {
    std::lock_guard<std::recursive_mutex> hold(thread->Lock());
    f(thread->Channel(channel));
  }
  if (wake) thread->Wake();
}

}  // namespace

void COggAudio::StopSound(CSoundInstance* voice) {
  // Assigned, so it wipes out a play request that has not been served yet; that sound is then
  // never opened.
  WithChannel(this, voice, [](SOggChannel* c) { c->requests = kOggRequestStop; }, true);
}

void COggAudio::PauseSound(CSoundInstance* voice) {
  const int32_t state = voice != nullptr ? Audio_SourceState(voice) : 0;
  // A source that already plays is paused directly in AL. Before the stream has started there is
  // nothing to pause, so the wish is noted on the waiting play request and Tick pauses right after
  // Start.
  if (state == AL_PLAYING) {
    alSourcePause(voice->Source());
  } else if (state != AL_PAUSED) {
    WithChannel(this, voice, [](SOggChannel* c) {
      if ((c->requests & kOggRequestPlay) != 0) c->requests |= kOggRequestStartPaused;
    });
  }
}

void COggAudio::ResumeSound(CSoundInstance* voice) {
  const int32_t state = voice != nullptr ? Audio_SourceState(voice) : 0;
  if (state == AL_PAUSED) {
    ZZAL_SetPlayListenerMask(static_cast<int32_t>(voice->listenerMask));
    alSourcePlay(voice->Source());
  } else if (state != AL_PLAYING) {
    WithChannel(this, voice, [](SOggChannel* c) {
      // Takes back a pause that was noted before the stream started.
      if ((c->requests & kOggRequestPlay) != 0) c->requests &= static_cast<uint8_t>(~kOggRequestStartPaused);
    });
  }
}

void COggAudio::SetStartPosition(CSoundInstance* voice, float seconds) {
  WithChannel(
      this, voice,
      [seconds](SOggChannel* c) {
        c->requestedStart = seconds;
        // Added to the other bits: on a waiting play request it sets the start position, and on a
        // running stream it makes Tick move it.
        c->requests |= kOggRequestSeek;
      },
      true);
}

void COggAudio::SetLoopStart(CSoundInstance* voice, double seconds) {
  // No wake is needed: the setter changes the channel at once, and the next fill notices the stale
  // pieces.
  WithChannel(this, voice, [seconds](SOggChannel* c) { c->SetLoopStart(seconds); });
}

void COggAudio::SetLoopEnd(CSoundInstance* voice, double seconds) {
  WithChannel(this, voice, [seconds](SOggChannel* c) { c->SetLoopEnd(seconds); });
}

void COggAudio::SetLooping(CSoundInstance* voice, bool loop) {
  WithChannel(this, voice, [loop](SOggChannel* c) { c->SetLooping(loop); });
}

SOggChannel* COggAudio::FindChannel(int32_t voice, int32_t group) {
  if (group != -1 || threads_ == nullptr || voice < 0 || voice >= voiceCount_) return nullptr;
  SOggThread& thread = threads_[static_cast<size_t>(voice % threadCount_)];
  // Unlike GetThread, a lookup never sets a thread up.
  if (!thread.IsSetUp()) return nullptr;
  const int32_t channel = voice / threadCount_;
  return channel < thread.ChannelCount() ? thread.Channel(channel) : nullptr;
}

bool COggAudio::TrackPosition(CSoundInstance* voice, float* seconds) {
  if (voice == nullptr || threads_ == nullptr) return false;
  SOggChannel* c = FindChannel(voice->sourceIndex, -1);
  if (c == nullptr) return false;
  SOggThread& thread = threads_[static_cast<size_t>(voice->sourceIndex % threadCount_)];
  std::lock_guard<std::recursive_mutex> hold(thread.Lock());
  const int32_t rate = c->Rate();
  // Before the first buffer is filled the position is 0 and the call still succeeds; false means
  // there is no channel to ask.
  if (rate <= 0 || c->markers.empty() || c->source < 0) {
    *seconds = 0.0f;
    return true;
  }
  int32_t offset = 0;
  alGetSourcei(c->source, AL_SAMPLE_OFFSET, &offset);
  int32_t processed = 0;
  alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
  // A processed buffer still waiting to be unqueued is behind the current
  // one.
  const size_t list = std::min(static_cast<size_t>(std::max(processed, 0)), c->markers.size() - 1);
  const std::vector<OggLoopMark>& marks = c->markers[list];
  int64_t position = 0;
  for (const OggLoopMark& m : marks) {
    // The last mark at or before the offset wins. With marks {0, 900} and {100, 200}, an offset of
    // 150 lies 50 frames past the jump, so the position is 250 and not 1050.
    if (m.frame <= offset) position = m.position + (offset - m.frame);
  }
  *seconds = static_cast<float>(static_cast<double>(position) / rate);
  return true;
}

void COggAudio::Suspend() {
  if (threads_ == nullptr) return;
  // The flag is set before the wake, so that a woken thread finds it in its next pass.
  g_suspended = 1;
  for (int32_t t = 0; t < threadCount_; ++t) threads_[static_cast<size_t>(t)].Wake();
  for (int32_t t = 0; t < threadCount_; ++t) {
    SOggThread& thread = threads_[static_cast<size_t>(t)];
    // A polled thread has nobody to wait for; its next Tick sees the flag by itself.
    if (!thread.IsSetUp() || !thread.RunsThread()) continue;
    // Bounded: a pass comes every 16 ms.
    for (int i = 0; i < 2000 && thread.SuspendedAck().load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("Ogg thread %d suspended\n", thread.Index());
  }
}

void COggAudio::Resume() {
  g_suspended = 0;
  for (int32_t t = 0; t < threadCount_; ++t) threads_[static_cast<size_t>(t)].Wake();
}

// Only while a thread that could not start is set up: once the threads are
// released (audio restarts), new ones that do start are not polled as well.
bool COggAudio::PollingMode() const {
  for (int32_t t = 0; t < threadCount_; ++t) {
    const SOggThread& thread = threads_[static_cast<size_t>(t)];
    if (thread.IsSetUp() && thread.Polling()) return true;
  }
  return false;
}

bool COggAudio::ChannelsRead(const CSoundAsset* sound) {
  for (int32_t t = 0; t < threadCount_; ++t) {
    SOggThread& thread = threads_[static_cast<size_t>(t)];
    if (!thread.IsSetUp()) continue;
    std::lock_guard<std::recursive_mutex> hold(thread.Lock());
    for (int32_t i = 0; i < thread.ChannelCount(); ++i) {
      const SOggChannel* c = thread.Channel(i);
      // The pending sound counts as well, since the thread will open it in its next pass.
      if (c->active != 0 && (c->sound == sound || c->pendingSound == sound)) return true;
    }
  }
  return false;
}

// The game-side upkeep: prints errors and polls where needed, releases voices whose streams ended,
// deletes destroyed sounds that nothing reads any more, and removes finished sync groups.
void COggAudio::Update() {
  AudioFrontState& st = AudioFront();
  for (int32_t t = 0; t < threadCount_; ++t) {
    SOggThread& thread = threads_[static_cast<size_t>(t)];
    if (!thread.IsSetUp()) continue;
    thread.Poll();
    for (int32_t i = 0; i < thread.ChannelCount(); ++i) {
      SOggChannel* c = thread.Channel(i);
      // Voice numbers rise with the channel index, so once one lies past the table the rest do
      // too.
      if (c->voiceNumber < 0 || static_cast<size_t>(c->voiceNumber) >= st.voices.size()) break;
      CSoundInstance* v = st.voices[static_cast<size_t>(c->voiceNumber)];
      if (v->active == 0 || v->oggVoice == 0) continue;
      // The flag is atomic: read without the thread's lock every tick.
      if (c->active.load() == 0) Audio_ReleaseVoice(v);
    }
  }
  for (size_t k = st.streams.size(); k-- > 0;) {
    CSoundAsset* s = st.streams[k];
    // A destroyed sound is only marked at first; its record stays until no channel or group uses
    // it, because a streaming thread may still be reading it.
    if (s == nullptr || s->destroyed == 0) continue;
    int32_t users = ChannelsRead(s) ? 1 : 0;
    // A sync group's tracks read their sounds' records while the group
    // lives, playing or not (a start opens them again).
    for (const auto& group : syncGroups_) {
      if (group != nullptr && group->HoldsSound(s)) ++users;
    }
    if (users == 0) {
      delete s;
      // Nulled, not erased, so the other streams keep their indices.
      st.streams[k] = nullptr;
    }
  }
  for (auto& group : syncGroups_) {
    if (group != nullptr && group->TakeFinished()) {
      // The group's thread must have stopped before the group is destroyed.
      group->StopThread();
      group.reset();
    }
  }
}

// ---- Whole decoding and stream information --------------------------------------

bool Ogg_DecodeWhole(const uint8_t* data, uint32_t size, const char* name, std::vector<uint8_t>* out,
                     int32_t* channels, int32_t* rate) {
  out->clear();
  if (data == nullptr || size == 0) return false;
  // A channel used only as a decoder, without a thread; its destructor clears the decoder on each
  // way out.
  SOggChannel channel;
  channel.SetMemory(data, size);
  if (!channel.OpenMemory(nullptr)) {
    std::printf("Error %d opening ogg stream for %s\n", channel.OpenResult(), name);
    return false;
  }
  const int64_t frames = ov_pcm_total(channel.Decoder(), -1);
  const uint64_t frameSize = static_cast<uint64_t>(channel.OutChannels()) * 2;
  // What the file can hold: no Vorbis packet stands for more than 8192
  // frames, and a packet takes at least one byte.
  const uint64_t most = std::min<uint64_t>(kOggMaxDecodedBytes, static_cast<uint64_t>(size) * 8192 * frameSize);
  const uint64_t bytes = frames > 0 ? static_cast<uint64_t>(frames) * frameSize : 0;
  // The frame count is also compared by itself, because a huge count times the frame size could
  // wrap to a small number and pass the first test.
  if (frames < 0 || bytes > most || frames > static_cast<int64_t>(most)) {
    std::printf("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                static_cast<long long>(frames < 0 ? frames : static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX))),
                name);
    return false;
  }
  out->resize(static_cast<size_t>(bytes));
  size_t n = 0;
  while (n < out->size()) {
    // At most 1 MiB per call, which always fits Read's int32 size.
    const size_t left = std::min<size_t>(out->size() - n, 1u << 20);
    const long got = channel.Read(out->data() + n, static_cast<int32_t>(left));
    if (got < 0) {
      std::printf("ov_read error: %d\n", static_cast<int>(got));
      break;
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  if (n != out->size()) {
    std::printf("Ogg unexpected decompressed size: %d (expected: %lld)\n", static_cast<int>(n),
                static_cast<long long>(out->size()));
    // A stream that ends early or fails midway keeps what was decoded and still counts as a
    // success, only shorter.
    out->resize(n);
  }
  *channels = channel.OutChannels();
  *rate = channel.Rate();
  return true;
}

// Decodes a whole sound into a new AL buffer and returns its name, or 0 when decoding, allocation
// or the upload fails or the sound is empty.
int32_t DecompressOgg(const uint8_t* data, uint32_t size, const char* name) {
  if (data == nullptr || size == 0) return 0;
  if (name == nullptr) name = "";
  std::printf("Decoding ogg %s ...\n", name);
  std::vector<uint8_t> pcm;
  int32_t channels = 0, rate = 0;
  if (!Ogg_DecodeWhole(data, size, name, &pcm, &channels, &rate) || pcm.empty() || rate <= 0) return 0;
  void* block = Audio_AlignedCalloc(pcm.size(), 16);
  if (block == nullptr) {
    std::printf("ERROR: failed to allocate buffer of %lld bytes for sound %s\n", static_cast<long long>(pcm.size()),
                name);
    return 0;
  }
  std::memcpy(block, pcm.data(), pcm.size());
  int32_t buffer = 0;
  // Drops an older error, which would otherwise make the check after the upload fail.
  alGetError();
  alGenBuffers(1, &buffer);
  alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block, static_cast<int32_t>(pcm.size()),
               rate);
  if (Audio_CheckALError("DecompressOgg: alBufferData") != 0 || buffer <= 0) {
    if (buffer > 0) alDeleteBuffers(1, &buffer);
    // Ownership has not passed to the buffer yet, so the block is freed here.
    Audio_AlignedFree(block);
    return 0;
  }
  // From here on the block belongs to the AL buffer and must not be freed by this code.
  ZZAL_BufferSetOwnsData(buffer);
  return buffer;
}

void Ogg_ReadStreamInfo(CSoundAsset* sound) {
  if (sound == nullptr) return;
  SOggChannel channel;
  channel.sound = sound;
  bool opened = false;
  if (sound->streamed != 0 && sound->compressedData == nullptr) {
    if (sound->path.empty()) {
      std::printf("Warning: No path found for asset '%s'\n", sound->fileName.c_str());
      return;
    }
    opened = channel.OpenFile(sound->path.c_str(), nullptr);
  } else {
    opened = channel.OpenMemory(nullptr);
  }
  // When the stream does not open, the sound's fields keep their old values.
  if (!opened) return;
  const int64_t total = ov_pcm_total(channel.Decoder(), -1);
  const int32_t rate = channel.Rate();
  // Frames over rate: 66150 at 44100 Hz is 1.5 s. An unknown total or rate gives 0.
  sound->length = total == OV_EINVAL || total < 0 || rate <= 0 ? 0.0f
                                                               : static_cast<float>(static_cast<double>(total) / rate);
  sound->sampleRate = rate;
  // The file's own channel count, not the folded one that Read delivers: a six-channel file is
  // recorded as 6.
  sound->channels = channel.info != nullptr ? channel.info->channels : 0;
  sound->pcmFrames = total > 0 ? total : 0;
  channel.Close(nullptr);
}

void Audio_EnsureSoundInfo(CSoundAsset* sound) {
  if (sound == nullptr) return;
  if (sound->streamed == 0 || !sound->path.empty() || sound->compressedData != nullptr) {
    Ogg_ReadStreamInfo(sound);
  } else {
    std::printf("Warning: No path found for asset '%s'\n", sound->fileName.c_str());
  }
  // A length that is still negative because nothing could be read becomes 0.
  if (sound->length < 0.0f) sound->length = 0.0f;
}
