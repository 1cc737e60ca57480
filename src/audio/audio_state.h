// The front end's process-wide state, shared by its files: the four sound
// tables with the asset names, the voices and their AL sources, the
// emitters, the listener and the counters. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_front.h"

struct AudioFrontState {
  std::vector<CSoundAsset*> sounds;
  std::vector<std::string> soundNames;
  std::vector<CSoundAsset*> bufferSounds;
  std::vector<CSoundAsset*> queues;
  std::vector<CSoundAsset*> streams;
  std::vector<CSoundInstance*> voices;
  std::vector<int32_t> sources;  // entry v is the source of voice v
  int32_t sourceCount = 128;
  std::vector<CAudioEmitter*> emitters;
  // No slot below these is free (of the buffer sounds, the queues and the
  // emitters): creation looks from there, so making very many of them takes
  // each in constant time.
  size_t bufferSoundFreeFrom = 0, queueFreeFrom = 0, emitterFreeFrom = 0;
  CAudioListener* listener = nullptr;
  uint32_t listenerMask = 1;
  int32_t falloffModel = 0;
  bool suspended = false;
  bool running = false;
  bool ownsBusManager = false;  // the bus manager was made by start-up
};

AudioFrontState& AudioFront();
// Kept across an in-process restart: the next instance id and the voice
// limit.
int32_t& Audio_InstanceCounter();
int32_t& Audio_VoiceLimitRef();
// Prints "OpenAL error: %d (%s)\n" when the latch holds an error; the code.
int32_t Audio_ReportALError(const char* text);
// The state of a voice's source (AL_INITIAL without a source).
int32_t Audio_SourceState(const CSoundInstance* voice);
