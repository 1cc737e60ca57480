// The mixer: one pass turns the playing sources of the current context into
// a block of the device's samples (resampling, spatialised gains with a ramp
// from the last pass, the buses, conversion); the advance step then moves
// every playing source on by the same time. Also the timing state of the
// device changes and the mix log the debug overlay reads.
#pragma once

#include <cstdint>
#include <vector>

#include "al/al.h"

class ALCdevice_struct;

// Gains per output channel (nine at most) and the doppler shift of a pass.
struct MixParams {
  float gains[9];
  float doppler;
};

void Mixer_MixDevice(ALCdevice_struct* device, void* out, int32_t frames, int32_t rampFlag);
void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames);

// The resamplers: `count` float frames of the source's channel count from
// its position (the source is not moved); returns the frames produced.
using MixerResampler = int32_t (*)(float* out, int32_t count, ALbuffer_struct* buffer,
                                   const ALsource_struct* source, const ALCdevice_struct* device);
int32_t Mixer_ResampleMono8(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
int32_t Mixer_ResampleMono16(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
int32_t Mixer_ResampleMonoFloat(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
int32_t Mixer_ResampleStereo8(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
int32_t Mixer_ResampleStereo16(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
int32_t Mixer_ResampleStereoFloat(float*, int32_t, ALbuffer_struct*, const ALsource_struct*, const ALCdevice_struct*);
// The table by [channels][bytes per sample]; null where no routine serves.
MixerResampler Mixer_Resampler(int32_t channels, int32_t bytes);
// The 14-bit fixed-point step of a source on its buffer at the device rate.
uint32_t Mixer_SourceStep(const ALsource_struct* source, const ALbuffer_struct* buffer,
                          const ALCdevice_struct* device);

void Mixer_ApplySourceGains(const ALCdevice_struct* device, int32_t sourceChannels, const float* in,
                            int32_t outChannels, float* out, const MixParams& oldParams,
                            const MixParams& newParams, int32_t rampFrames, int32_t startFrame,
                            int32_t count);
float Mixer_ChannelWeight(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outChannels,
                          int32_t sourceChannel, int32_t outChannel);

// Spatialisation.
void Mixer_CalcSourceParams(const ALsource_struct* source, const ALCcontext_struct* context,
                            const ALCdevice_struct* device, float gain, MixParams* out, int32_t panFlag);
// The distance attenuation of a source at that distance (its own model).
float Mixer_Attenuation(const ALsource_struct* source, float distance);
int32_t Mixer_PanIndex(float re, float im);
void Mixer_Normalize(float* v);
// Applies a layout text ("fl = -60, fr=60") to a speaker circle. The lookup
// form reads the text of `key` from the configuration (always empty).
void Mixer_ParseSpeakerLayout(const char* key, float* angles, int32_t* speakers, int32_t count);
void Mixer_ParseSpeakerLayoutText(const char* text, const char* key, float* angles, int32_t* speakers,
                                  int32_t count);

// Timing state (steady-clock nanoseconds of the audio clock).
int64_t Mixer_LastMixTime();
void Mixer_SetLastMixTime(int64_t time);
int64_t Mixer_PlayStamp();
void Mixer_SetPlayStamp(int64_t stamp);
int64_t Mixer_MixEndTime();
void Audio_NoteMixTime(int32_t frames, int32_t frequency);
int32_t Audio_FramesSinceLastMix(int32_t frames, int32_t frequency);
void Audio_OnDefaultDeviceChanged();
bool Audio_TakeDeviceChange();
bool Audio_IsFirstDevice();
// Back to the start values (tests).
void Mixer_ResetTiming();

// One entry of the mix log: the output the last pass wrote.
struct MixLogEntry {
  const void* out;
  int32_t frames;
  int32_t channels;
  int32_t bytesPerSample;
};
// A copy of the log, taken under the context mutex; the high-water count too.
std::vector<MixLogEntry> Mixer_MixLog(int32_t* highWater = nullptr);
