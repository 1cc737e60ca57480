// The mix pass, the resamplers, the source gains and the advance step.
#include "al/mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "al/al_internal.h"
#include "al/audio_alloc.h"
#include "al/audio_clock.h"
#include "al/bus.h"
#include "al/command_queue.h"
#include "al/device.h"
#include "al/stream_wake.h"

namespace {

// Nanoseconds taken at the end of a mix pass. 0 means no mix yet, and then the pass does not delay
// a newly started source.
std::atomic<int64_t> g_lastMixTime{0};
std::atomic<int64_t> g_playStamp{0};
std::atomic<int64_t> g_mixEndTime{0};
// The fraction of a frame Audio_FramesSinceLastMix could not return, added to its next result.
double g_catchUpCarry = 0.0;
// 0 while a change of the default device waits to be taken by Audio_TakeDeviceChange, 1 otherwise.
std::atomic<int32_t> g_deviceCurrent{1};
std::atomic<bool> g_firstDevice{true};

// The mix log: written by the pass and reset by the advance step, both under
// the context mutex; readers copy it under the same mutex.
std::vector<MixLogEntry> g_mixLog;
// The longest the log has been; neither clearing the log nor Mixer_ResetTiming lowers it.
int32_t g_mixLogHighWater = 0;

// The largest step taken: 65536 frames per output frame keeps every sum of
// a position and a step inside 32 bits.
constexpr float kMaxStep = 1073741824.0f;

// --- Sample readers ---

struct Read8 {
  // Unsigned samples centred on 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
  static float At(const uint8_t* p) { return (static_cast<float>(*p) - 128.0f) / 128.0f; }
};
struct Read16 {
  static float At(const uint8_t* p) {
    // Copied bytewise, because p need not be aligned for the sample type.
    int16_t v;
    std::memcpy(&v, p, sizeof(v));
    return static_cast<float>(v) / 32768.0f;
  }
};
struct ReadFloat {
  static float At(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
};

// A place in the sample data; index counts frames within that buffer, not bytes.
struct Frame {
  const ALbuffer_struct* buffer;
  uint64_t index;
};

// The frame interpolated with frame p of b.
Frame Partner(const ALsource_struct* s, const ALbuffer_struct* b, uint64_t p) {
  // At the loop end the partner is the frame at the loop start: with loopEnd 100 and a loop length
  // of 80, frame 99 pairs with frame 20. At the end of the data it comes from the next queued
  // buffer, if that has data of the same format. Failing that, the frame pairs with itself and its
  // value is held.
  const uint64_t q = p + 1;
  if (s->looping && q >= b->loopEnd && p < b->loopEnd && b->LoopLength() > 0) {
    return {b, q - b->LoopLength()};
  }
  if (q >= b->frames) {
    const ALbuffer_struct* n = b->queueNext;
    if (n != nullptr && n->data != nullptr && n->format == b->format && n->frames > q - b->frames) {
      return {n, q - b->frames};
    }
    return {b, p};
  }
  return {b, q};
}

// Reads C channels of K bytes each and writes interpolated frames at the device's rate. The
// position is cur plus frac / 16384. The source is not moved here; Mixer_AdvanceSources does that
// later with the same step. Returns the frames that count, fewer than asked when the data ends,
// and 0 when there is none at the offset.
template <int C, int K, typename Reader>
int32_t Resample(float* out, int32_t count, ALbuffer_struct* buffer, const ALsource_struct* s,
                 const ALCdevice_struct* device) {
  const uint32_t step = Mixer_SourceStep(s, buffer, device);
  const bool looping = s->looping != 0;
  uint32_t frac = s->fraction;
  const ALbuffer_struct* b = buffer;
  uint64_t cur = s->offset;
  if (b->data == nullptr || cur >= b->frames) return 0;
  // The buffer's figures, read once: while cur + 1 stays below `limit` the
  // partner of cur is the next frame of the same buffer, and a step that
  // reaches `limit` is the only one that can cross the loop end or the end
  // of the data.
  constexpr uint64_t kFrameSize = C * K;  // every buffer read here has this layout
  const uint8_t* base = nullptr;
  uint64_t frames = 0, loopEnd = 0, loopStart = 0, loopLength = 0, limit = 0;
  // Has to run again whenever cur or b jumps, since the limit depends on both. A position already
  // past loopEnd runs on to the end of the data instead of looping.
  auto load = [&]() {
    base = static_cast<const uint8_t*>(b->data);
    frames = b->frames;
    loopEnd = b->loopEnd;
    loopStart = b->loopStart;
    loopLength = b->LoopLength();
    limit = looping && cur < loopEnd ? loopEnd : frames;
  };
  load();
  // What a step that reached `limit` crossed: the loop end (back by the
  // loop's length) or the end of the data (on into the next queued buffer).
  // False when the data ended.
  auto cross = [&](uint32_t adv) {
    // cur - adv is where the last step began, so a source that started beyond the loop end is not
    // pulled back into the loop.
    if (looping && loopLength > 0 && cur >= loopEnd && cur - adv < loopEnd) {
      // The modulo covers steps longer than the loop: with a loop from 20 to 100, position 265 is
      // 165 past the end, 165 % 80 = 5, and lands on 25.
      cur = (cur - loopEnd) % loopLength + loopStart;
    } else {
      // One long step may pass over several short queued buffers.
      while (cur >= b->frames) {
        const ALbuffer_struct* n = b->queueNext;
        // A queued buffer of another layout ends what this routine can read.
        if (n == nullptr || n->data == nullptr || n->format != b->format) return false;
        cur -= b->frames;
        b = n;
      }
    }
    load();
    return true;
  };
  int32_t i = 0;
  while (i < count) {
    if (cur + 1 < limit) {
      // A run of frames whose partners are the next frames of this buffer:
      // each frame's position counts from the run's start, so no frame
      // waits for the one before.
      const uint64_t span = (limit - 1 - cur) << 14;  // span > frac: the run holds a frame
      // Rounded up to the number of frames whose position stays below limit - 1. With limit 100,
      // cur 97, frac 0 and a step of 16384 the span is 32768 and the run has 2 frames, 97 and 98;
      // frame 99 goes to the single-frame path. A step of 0 never leaves the frame, so it fills
      // all that was asked for.
      const uint64_t fit = step > 0 ? (span - frac + step - 1) / step : static_cast<uint64_t>(count - i);
      const int32_t run = static_cast<int32_t>(std::min<uint64_t>(fit, static_cast<uint64_t>(count - i)));
      const uint8_t* first = base + cur * kFrameSize;
      float* o = out + static_cast<size_t>(i) * C;
      int32_t r = 0;
      if constexpr (C == 1) {
        // When the run reads a short stretch of the buffer, its samples are
        // converted first in one plain loop; the interpolation then reads
        // floats. The values are the same.
        constexpr uint64_t kStretch = 1024;
        // The whole frames up to the last position, plus that frame itself and its partner: 256
        // frames at a step of 16384 need 257.
        const uint64_t needed = ((frac + static_cast<uint64_t>(run - 1) * step) >> 14) + 2;
        if (needed <= kStretch) {
          float converted[kStretch];
          for (uint64_t f = 0; f < needed; ++f) converted[f] = Reader::At(first + f * kFrameSize);
          for (; r < run; ++r) {
            const uint64_t pos = frac + static_cast<uint64_t>(r) * step;
            const float* p = converted + (pos >> 14);
            const float t = static_cast<float>(static_cast<uint32_t>(pos) & 0x3FFFu) * (1.0f / 16384.0f);
            o[r] = (1.0f - t) * p[0] + t * p[1];
          }
        }
      }
      for (; r < run; ++r) {
        const uint64_t pos = frac + static_cast<uint64_t>(r) * step;
        const uint8_t* p = first + (pos >> 14) * kFrameSize;
        const float t = static_cast<float>(static_cast<uint32_t>(pos) & 0x3FFFu) * (1.0f / 16384.0f);
        for (int ch = 0; ch < C; ++ch) {
          o[r * C + ch] = (1.0f - t) * Reader::At(p + ch * K) + t * Reader::At(p + kFrameSize + ch * K);
        }
      }
      const uint64_t last = frac + static_cast<uint64_t>(run - 1) * step;
      // The position after the run. cross gets the whole frames of the final step alone, because
      // its loop test asks where that step began.
      const uint64_t end = last + step;
      cur += end >> 14;
      frac = static_cast<uint32_t>(end & 0x3FFF);
      i += run;
      // The frame whose step ran off the data is not counted, hence i - 1; the single-frame path
      // below keeps the same rule by returning before its increment.
      if (cur >= limit && !cross(static_cast<uint32_t>((end >> 14) - (last >> 14)))) return i - 1;
      continue;
    }
    // The frame before the loop end or the end of the data.
    const float t = static_cast<float>(frac) * (1.0f / 16384.0f);
    const uint8_t* p = base + cur * kFrameSize;
    const Frame next = Partner(s, b, cur);
    // The partner may lie in another buffer, so its address is built from next and not from base.
    const uint8_t* z = static_cast<const uint8_t*>(next.buffer->data) + next.index * kFrameSize;
    for (int ch = 0; ch < C; ++ch) {
      out[i * C + ch] = (1.0f - t) * Reader::At(p + ch * K) + t * Reader::At(z + ch * K);
    }
    frac += step;
    const uint32_t adv = frac >> 14;
    frac &= 0x3FFF;
    cur += adv;
    if (cur >= limit && !cross(adv)) return i;
    ++i;
  }
  return count;
}

// Compares pointers without reading through bus, so it may be asked about a bus that has already
// been destroyed.
bool BusListed(AudioBusManager* manager, CAudioBus* bus) {
  if (bus == manager->GetMainBus()) return true;
  for (const std::unique_ptr<CAudioBus>& b : manager->GetBuses()) {
    if (b.get() == bus) return true;
  }
  return false;
}

}  // namespace

// The template arguments are the channels, the bytes per sample and the matching reader. The six
// functions give Mixer_Resampler plain addresses for its table.
int32_t Mixer_ResampleMono8(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<1, 1, Read8>(o, n, b, s, d);
}
int32_t Mixer_ResampleMono16(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<1, 2, Read16>(o, n, b, s, d);
}
int32_t Mixer_ResampleMonoFloat(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<1, 4, ReadFloat>(o, n, b, s, d);
}
int32_t Mixer_ResampleStereo8(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<2, 1, Read8>(o, n, b, s, d);
}
int32_t Mixer_ResampleStereo16(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<2, 2, Read16>(o, n, b, s, d);
}
int32_t Mixer_ResampleStereoFloat(float* o, int32_t n, ALbuffer_struct* b, const ALsource_struct* s, const ALCdevice_struct* d) {
  return Resample<2, 4, ReadFloat>(o, n, b, s, d);
}

MixerResampler Mixer_Resampler(int32_t channels, int32_t bytes) {
  static constexpr MixerResampler kTable[3][5] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr},
      {nullptr, Mixer_ResampleMono8, Mixer_ResampleMono16, nullptr, Mixer_ResampleMonoFloat},
      {nullptr, Mixer_ResampleStereo8, Mixer_ResampleStereo16, nullptr, Mixer_ResampleStereoFloat},
  };
  // Null stands for a layout without a reader, such as 3 bytes per sample; the mix pass reports it
  // and skips the source.
  if (channels < 0 || channels > 2 || bytes < 0 || bytes > 4) return nullptr;
  return kTable[channels][bytes];
}

uint32_t Mixer_SourceStep(const ALsource_struct* s, const ALbuffer_struct* b, const ALCdevice_struct* device) {
  if (device->frequency == 0) return 0;
  // Source frames per output frame, in units of 1/16384: 44100 Hz on a 48000 Hz device at pitch 1
  // gives 15052. The resampler and the advance step both take it from here, so what is heard and
  // where the source moves agree.
  const float step = s->dopplerPitch * s->pitch * static_cast<float>(b->frequency) /
                     static_cast<float>(device->frequency) * 16384.0f;
  // Zero, negative and NaN pitches all hold the source where it is.
  if (!(step > 0.0f)) return 0;
  return static_cast<uint32_t>(std::min(step, kMaxStep));
}

float Mixer_ChannelWeight(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outChannels,
                          int32_t sourceChannel, int32_t outChannel) {
  // A mono source reaches every output in full; the per-channel gains alone place it.
  if (sourceChannels == 1) return 1.0f;
  if (sourceChannels != 2 || outChannel < 0 || outChannel > 8) return 0.0f;
  // The comparisons below use the speaker number from the device's table, not the output index, so
  // the device may order its channels freely. On 6 outputs the left source channel feeds speakers
  // 0 and 4 in full, speaker 2 at 0.707 and the others not at all.
  const int32_t s = device->mixer.speakerTable[outChannel];
  const bool left = sourceChannel == 0;
  const int32_t front = left ? 0 : 1;
  const int32_t back = left ? 4 : 5;
  switch (outChannels) {
    // Both source channels go to the single output at 0.707 each, so two equal channels add up to
    // 1.414 times one of them.
    case 1: return 0.707f;
    case 2: return s == front ? 1.0f : 0.0f;
    case 4: return s == front || s == back ? 1.0f : 0.0f;
    case 6:
      if (s == front || s == back) return 1.0f;
      return s == 2 ? 0.707f : 0.0f;
    case 7:
      if (s == front || s == back) return 1.0f;
      return s == 2 || s == 6 ? 0.707f : 0.0f;
    case 8:
      if (s == front || s == back) return 1.0f;
      if (s == 2) return 0.707f;
      return s == (left ? 7 : 8) ? 0.5f : 0.0f;
    default: return 0.0f;
  }
}

void Mixer_ApplySourceGains(const ALCdevice_struct* device, int32_t sourceChannels, const float* in,
                            int32_t outChannels, float* out, const MixParams& oldParams,
                            const MixParams& newParams, int32_t rampFrames, int32_t startFrame,
                            int32_t count) {
  // No more than the lanes array holds, and no index beyond what Mixer_ChannelWeight accepts.
  const int32_t channels = std::min(outChannels, 9);
  for (int32_t j = 0; j < sourceChannels; ++j) {
    // The output channels this source channel reaches: each from its start
    // gain, by its step per frame (0 for a constant gain), for its frames.
    struct Lane {
      int32_t k;
      float g0;
      float d;
      int32_t frames;
    } lanes[9];
    int32_t used = 0;
    int32_t longest = 0;
    for (int32_t k = 0; k < channels; ++k) {
      const float w = Mixer_ChannelWeight(device, sourceChannels, outChannels, j, k);
      const float g0 = w * oldParams.gains[k];
      const float g1 = w * newParams.gains[k];
      // Going from 0.2 to 0.8 over 480 frames adds 0.00125 per frame. With rampFrames 0 there is
      // no slope, and the old gain holds for the whole count.
      const float d = rampFrames > 0 ? (g1 - g0) / static_cast<float>(rampFrames) : 0.0f;
      // The slope is tested before the level, so a source fading in from silence still gets a
      // lane. A constant gain of 0.001 or less gets none.
      if (std::fabs(d) > 1.1920929e-7f) {
        lanes[used++] = {k, g0, d, std::min(rampFrames, count)};
      } else if (std::fabs(g0) > 0.001f) {
        lanes[used++] = {k, g0, 0.0f, count};
      } else {
        continue;
      }
      longest = std::max(longest, lanes[used - 1].frames);
    }
    if (used == 0) continue;
    const float* src = in + j;
    float* dst = out + static_cast<size_t>(startFrame) * outChannels;
    bool even = true;
    // A ramp shorter than count ends before the constant lanes do. Lanes of equal length share one
    // pass over the frames; otherwise each runs on its own.
    for (int32_t l = 0; l < used; ++l) even = even && lanes[l].frames == longest;
    if (even && used == 2 && sourceChannels == 1 && outChannels == 2) {
      // The common case, a mono source on a stereo output, in one plain
      // loop the compiler can widen.
      const float a0 = lanes[0].g0, ad = lanes[0].d, b0 = lanes[1].g0, bd = lanes[1].d;
      for (int32_t i = 0; i < longest; ++i) {
        const float v = src[i];
        // The gain is worked out from the frame index instead of being summed up, so rounding does
        // not build up and the iterations do not depend on each other.
        const float fi = static_cast<float>(i);
        dst[2 * i] += (a0 + fi * ad) * v;
        dst[2 * i + 1] += (b0 + fi * bd) * v;
      }
    } else if (even) {
      for (int32_t i = 0; i < longest; ++i) {
        const float v = src[static_cast<size_t>(i) * sourceChannels];
        float* frame = dst + static_cast<size_t>(i) * outChannels;
        const float fi = static_cast<float>(i);
        // Added, not stored: the bus buffer may already hold other sources.
        for (int32_t l = 0; l < used; ++l) frame[lanes[l].k] += (lanes[l].g0 + fi * lanes[l].d) * v;
      }
    } else {
      for (int32_t l = 0; l < used; ++l) {
        for (int32_t i = 0; i < lanes[l].frames; ++i) {
          dst[static_cast<size_t>(i) * outChannels + lanes[l].k] +=
              (lanes[l].g0 + static_cast<float>(i) * lanes[l].d) * src[static_cast<size_t>(i) * sourceChannels];
        }
      }
    }
  }
}

// Resamples each audible source into the scratch buffer, adds it with its gains to its bus, has
// the manager mix the buses, and converts the result for the device. It leaves source offsets
// alone; Mixer_AdvanceSources moves them.
void Mixer_MixDevice(ALCdevice_struct* device, void* out, int32_t frames, int32_t rampFlag) {
  ALCcontext_struct* context = alcGetCurrentContext();
  AudioBusManager* manager = AudioBusManager_Get();
  if (context == nullptr || manager == nullptr || manager->GetMainBus() == nullptr || device == nullptr ||
      frames <= 0) {
    return;
  }
  // The audio mutex comes first and the context's second. Code that needs both has to take them in
  // this order, or the two can deadlock.
  std::lock_guard<std::mutex> audio(g_AudioMutex);
  std::lock_guard<std::mutex> hold(context->mutex);

  auto audible = [device](const ALsource_struct* s) {
    return s->state == AL_PLAYING && s->currentBuffer != nullptr && (s->listenerMask & device->listenerMask) != 0;
  };
  // The playing sources, in the order of the source list.
  const std::vector<ALsource_struct*>& playing = context->playing;
  int32_t count = 0;
  for (const ALsource_struct* s : playing) count += audible(s) ? 1 : 0;
  auto** list = static_cast<ALsource_struct**>(Audio_AlignedCalloc(sizeof(ALsource_struct*) * count, 0));
  // Without the list no source is mixed, but the pass still runs the buses, fills the output and
  // records its time.
  if (list == nullptr) count = 0;
  int32_t maxSourceChannels = 0;
  {
    int32_t at = 0;
    for (size_t p = 0; p < playing.size() && at < count; ++p) {
      ALsource_struct* s = playing[p];
      if (!audible(s)) continue;
      list[at++] = s;
      // The widest source sets the room the scratch buffer needs for resampled frames.
      maxSourceChannels = std::max(maxSourceChannels, ALFormat_Channels(s->currentBuffer->format));
    }
  }
  const int32_t outChannels = ALFormat_Channels(device->format);
  const int32_t outBytes = ALFormat_BytesPerSample(device->format);
  const bool prepared = manager->PrepareBuffers(maxSourceChannels, outChannels, frames);
  AudioBuffer& scratch = manager->GetScratchBuffer();
  const int64_t lastMix = g_lastMixTime.load();

  for (int32_t i = 0; prepared && i < count; ++i) {
    ALsource_struct* s = list[i];
    // A source whose bus is unset or no longer listed falls back to the main bus for good, before
    // the pointer is used.
    if (s->bus == nullptr || !BusListed(manager, s->bus)) s->bus = manager->GetMainBus();
    float* dst = s->bus->GetBuffer().GetData();
    ALbuffer_struct* b = s->currentBuffer;
    const int32_t c = ALFormat_Channels(b->format);
    const int32_t k = ALFormat_BytesPerSample(b->format);

    int32_t m = frames;
    s->firstPassFrames = 0;
    // A source still at its beginning that was started after the last mix comes in part way
    // through the pass. At 48000 Hz a start 5 ms after that mix skips 240 frames, so 240 of a
    // 480-frame pass remain. firstPassFrames tells the advance step to move the source by those
    // alone.
    if (s->offset == 0 && lastMix > 0) {
      const double delay = static_cast<double>(s->startStamp - lastMix) / 1e9 * b->frequency;
      if (delay > 0.0 && delay < frames) {
        const int32_t d = static_cast<int32_t>(delay);
        if (d > 0) {
          dst += static_cast<size_t>(d) * outChannels;
          m = frames - d;
          s->firstPassFrames = m;
        }
      }
    }
    MixParams last;
    std::memcpy(&last, s->lastParams, sizeof(last));
    bool started = false;
    // A new source has no earlier gains to ramp from, so its own current ones are taken as the
    // previous set; the ramp length of 0 below then keeps them constant.
    if (s->justStarted) {
      s->lastGain = s->gain;
      Mixer_CalcSourceParams(s, context, device, s->gain, &last, rampFlag);
      std::memcpy(s->lastParams, &last, sizeof(last));
      s->justStarted = 0;
      started = true;
    }
    MixParams params;
    Mixer_CalcSourceParams(s, context, device, s->gain, &params, rampFlag);
    MixerResampler resample = Mixer_Resampler(c, k);
    if (resample == nullptr) {
      std::printf("no mixing function for %d source channels %d source bytes\n", c, k);
      continue;
    }
    // Has to be set before resampling, since Mixer_SourceStep reads it. The advance step later
    // finds the same value.
    s->dopplerPitch = params.doppler;
    // A buffer never filled is silence: no sample memory is read for it.
    if (b->data != nullptr && b->frames > 0) {
      const int32_t produced = resample(scratch.GetData(), m, b, s, device);
      // When the data ends early, the rest of the bus buffer gets nothing from this source.
      const int32_t n = std::min(m, produced);
      // Without rampFlag the old and new gains are the same set, so every lane is constant.
      Mixer_ApplySourceGains(device, c, scratch.GetData(), outChannels, dst, rampFlag ? last : params, params,
                             started ? 0 : m, 0, n);
    }
    // The gains reached here are where the next pass starts its ramp, which avoids a jump between
    // passes.
    std::memcpy(s->lastParams, &params, sizeof(params));
    s->lastGain = s->gain;
  }
  Audio_AlignedFree(list);

  // The scratch buffer takes on the output's layout only now, because the sources were resampled
  // into it until here.
  const bool mixed = scratch.Resize(outChannels, frames) && prepared;
  if (mixed) manager->Mix(scratch.GetData(), outChannels, frames);
  const float* mix = scratch.GetData();
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(outChannels);
  // With no output the buses are still mixed and the pass is still logged.
  if (out != nullptr) {
    if (outBytes == 2) {
      auto* o = static_cast<int16_t*>(out);
      for (size_t i = 0; i < samples; ++i) {
        // Full scale is 32768, which the upper bound below limits: 1.0 gives 32767 and -1.0 gives
        // -32768. A pass that could not be mixed writes zeros.
        const float v = mixed ? mix[i] * 32768.0f : 0.0f;
        // NaN becomes silence rather than an undefined conversion.
        o[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v > -32768.0f ? v : (v != v ? 0.0f : -32768.0f));
      }
    } else if (outBytes == 4) {
      if (mixed) {
        std::memcpy(out, mix, samples * sizeof(float));
      } else {
        std::memset(out, 0, samples * sizeof(float));
      }
    }
  }
  if (g_mixLog.size() == g_mixLog.capacity()) {
    // Grows by half, from 2 to 3, 4 and 6 entries. The advance step clears the log but keeps its
    // capacity, so a steady rhythm of passes soon stops allocating.
    g_mixLog.reserve(std::max<size_t>(2, g_mixLog.capacity() * 3 / 2));
  }
  g_mixLog.push_back({out, frames, outChannels, outBytes});
  g_mixLogHighWater = std::max(g_mixLogHighWater, static_cast<int32_t>(g_mixLog.size()));
  // Stored before Audio_NoteMixTime, which adds the length of the pass to it.
  g_lastMixTime.store(Audio_NowNanoseconds());
  Audio_NoteMixTime(frames, static_cast<int32_t>(device->frequency));
}

// Moves every playing source past the frames just put out, through loops and queued buffers, stops
// those that ran out and wakes the threads that feed streams.
void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames) {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr || device == nullptr || frames < 0) return;
  std::vector<int32_t> stopped;
  // The feeding threads to wake: signalled once the context is released, so
  // that a woken thread does not wait for it at once.
  constexpr int32_t kSignalled = 8;
  AL_StreamWake* signalled[kSignalled];
  int32_t signalledCount = 0;
  std::unique_lock<std::mutex> signalling;
  {
    std::lock_guard<std::mutex> hold(context->mutex);
    std::vector<ALsource_struct*>& playing = context->playing;
    for (ALsource_struct* s : playing) {
      if (s->state != AL_PLAYING || s->currentBuffer == nullptr) continue;
      const int32_t processedBefore = s->buffersProcessed;
      ALbuffer_struct* b = s->currentBuffer;
      // A source that came in late during its first pass moves by the frames it really had; the
      // count is used once.
      const uint64_t n = s->firstPassFrames > 0 ? static_cast<uint64_t>(s->firstPassFrames) : static_cast<uint64_t>(frames);
      s->firstPassFrames = 0;
      // In 64 bits: a long outage's catch-up never wraps.
      const uint64_t total = n * Mixer_SourceStep(s, b, device) + s->fraction;
      // 480 frames at a step of 15052 make 7224960, which is 440 whole frames and a remainder of
      // 16000 kept in fraction.
      const uint64_t adv = total >> 14;
      uint64_t offset = s->offset + adv;
      s->fraction = static_cast<uint32_t>(total & 0x3FFF);
      // Each turn removes one crossing, a loop end or a finished buffer, until the offset lies
      // inside the buffer or the source has stopped.
      for (;;) {
        const uint32_t length = b->LoopLength();
        if (s->looping && length > 0 && offset >= b->loopEnd && offset - adv < b->loopEnd) {
          offset = (offset - b->loopEnd) % length + b->loopStart;
          continue;
        }
        if (offset < b->frames) break;
        if (s->queueHead != nullptr) {
          // What is left over carries into the next buffer, so queued buffers join without a gap.
          // When the finished one was the last, the source stops and goes back to offset 0.
          offset -= b->frames;
          b = b->queueNext;
          AL_SetCurrentBuffer(s, b);
          ++s->buffersProcessed;
          if (b == nullptr) {
            s->state = AL_STOPPED;
            offset = 0;
            // Streaming sources are left out of the stop report; their wake is signalled instead.
            if (s->streaming == 0) stopped.push_back(s->id);
            break;
          }
          continue;
        }
        s->state = AL_STOPPED;
        offset = 0;
        if (s->streaming == 0) stopped.push_back(s->id);
        break;
      }
      s->offset = static_cast<uint32_t>(offset);
      // The feeding thread wakes once per advance.
      if (s->wake != nullptr && (s->buffersProcessed != processedBefore || s->state != AL_PLAYING) &&
          std::find(signalled, signalled + signalledCount, s->wake) == signalled + signalledCount) {
        // Once eight different wakes are collected, further ones are signalled at once, with the
        // context still held.
        if (signalledCount < kSignalled) {
          signalled[signalledCount++] = s->wake;
        } else {
          s->wake->Signal();
        }
      }
    }
    // The sources that stopped or paused leave the list; the order of the
    // rest stays.
    size_t kept = 0;
    for (ALsource_struct* s : playing) {
      if (s->state == AL_PLAYING) {
        // Compacts in place: kept never runs ahead of the entry being read. listedPlaying has to
        // be cleared for each source dropped, to match the list.
        playing[kept++] = s;
      } else {
        s->listedPlaying = 0;
      }
    }
    playing.resize(kept);
    g_mixLog.clear();
    // Taken before the context is let go: a wake detached meanwhile is not
    // freed until these signals are given.
    if (signalledCount > 0) signalling = std::unique_lock<std::mutex>(AL_StreamWakeSignalLock());
  }
  for (int32_t i = 0; i < signalledCount; ++i) signalled[i]->Signal();
  if (signalling.owns_lock()) signalling.unlock();
  // Reported after both locks are released, and by id instead of pointer, so a source freed in the
  // meantime does no harm here.
  if (!stopped.empty()) AL_CommandQueue().OnSourcesStopped(stopped);
}

// Returns a copy made under the context mutex, so the caller can read it while further passes run.
// highWater may be null.
std::vector<MixLogEntry> Mixer_MixLog(int32_t* highWater) {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return {};
  std::lock_guard<std::mutex> hold(context->mutex);
  if (highWater != nullptr) *highWater = g_mixLogHighWater;
  return g_mixLog;
}

int64_t Mixer_LastMixTime() { return g_lastMixTime.load(); }
void Mixer_SetLastMixTime(int64_t time) { g_lastMixTime.store(time); }
int64_t Mixer_PlayStamp() { return g_playStamp.load(); }
void Mixer_SetPlayStamp(int64_t stamp) { g_playStamp.store(stamp); }
int64_t Mixer_MixEndTime() { return g_mixEndTime.load(); }

void Audio_NoteMixTime(int32_t frames, int32_t frequency) {
  if (frequency <= 0) return;
  // When the mixed frames run out if played from the last mix on: 480 frames at 48000 Hz end
  // 10,000,000 ns after it.
  g_mixEndTime.store(g_lastMixTime.load() + static_cast<int64_t>(static_cast<double>(frames) * 1e9 / frequency));
}

int32_t Audio_FramesSinceLastMix(int32_t frames, int32_t frequency) {
  // Time past the end of the last mix, in frames. If 480.48 frames have gone by and frames is 480,
  // the result is 0 and 0.48 is carried; another 480.6 then count as 481.08. Before that end the
  // value is negative, and trunc keeps the sign of the carry.
  const double x = static_cast<double>(Audio_NowNanoseconds() - g_mixEndTime.load()) / 1e9 * frequency + g_catchUpCarry;
  const double whole = std::trunc(x);
  g_catchUpCarry = x - whole;
  const double n = whole - frames;
  // Saturates, because converting a double outside the range of int32_t is undefined.
  if (n >= 2147483647.0) return INT32_MAX;
  if (n <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(n);
}

void Audio_OnDefaultDeviceChanged() {
  g_deviceCurrent.exchange(0);
  // Stays false until Mixer_ResetTiming.
  g_firstDevice.store(false);
}

// Reads and clears in one step, so a change is handed to one caller; several changes before a call
// count as one.
bool Audio_TakeDeviceChange() { return g_deviceCurrent.exchange(1) == 0; }

bool Audio_IsFirstDevice() { return g_firstDevice.load(); }

// Puts the stamps, the carry and the device flags back to their starting values. The mix log and
// its high-water mark are not touched.
void Mixer_ResetTiming() {
  g_lastMixTime.store(0);
  g_playStamp.store(0);
  g_mixEndTime.store(0);
  g_catchUpCarry = 0.0;
  g_deviceCurrent.store(1);
  g_firstDevice.store(true);
}
