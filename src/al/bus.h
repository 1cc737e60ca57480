// Mixing buses: the float sample block buses and effects use, the bus with
// its eight effect slots and embedded gain, the one bus manager that owns
// every bus and effect, and the global audio mutex (taken before the
// context's mutex, never after it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "al/effect.h"

class CAudioEmitter;
class CAudioBus;

extern std::mutex g_AudioMutex;

// Interleaved float samples, frame after frame.
class AudioBuffer {
 public:
  AudioBuffer() = default;
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Arguments below 1 count as 1. Keeps the storage when it holds the shape
  // in both dimensions; every resize clears the shape. False when new
  // storage could not be had (the buffer is then empty).
  virtual bool Resize(int32_t channels, int32_t frames);
  float* GetData() { return data_; }
  const float* GetData() const { return data_; }
  float Get(int32_t channel, int32_t frame) const;
  void Set(int32_t channel, int32_t frame, float value);
  void Clear();
  int32_t GetChannels() const { return channels_; }
  int32_t GetFrames() const { return frames_; }

 private:
  float* data_ = nullptr;
  int32_t capacityChannels_ = 0;
  int32_t capacityFrames_ = 0;
  int32_t channels_ = 0;
  int32_t frames_ = 0;
};

// What the bus manager knows of the front end's emitters: the routing call
// that moves an emitter (and its voices' sources) to a bus, and its current
// bus. Installed by the front end; without it emitters are only listed.
struct AudioEmitterRouting {
  CAudioBus* (*getBus)(CAudioEmitter* emitter);
  void (*setBus)(CAudioEmitter* emitter, CAudioBus* bus);
};
void AudioBus_InstallEmitterRouting(const AudioEmitterRouting* routing);

// The emitters a bus holds, in the order they came: adding, finding and
// removing one each take constant time, however many the bus holds.
class AudioBusEmitters {
 public:
  bool Contains(CAudioEmitter* emitter) const { return links_.count(emitter) != 0; }
  // At the end; nothing when held already.
  void Add(CAudioEmitter* emitter);
  // Nothing when not held.
  void Remove(CAudioEmitter* emitter);
  size_t Count() const { return links_.size(); }
  bool Empty() const { return links_.empty(); }
  void Clear();
  // Every emitter held, first come first.
  std::vector<CAudioEmitter*> InOrder() const;

 private:
  struct Link {
    CAudioEmitter* previous = nullptr;
    CAudioEmitter* next = nullptr;
  };
  std::unordered_map<CAudioEmitter*, Link> links_;
  CAudioEmitter* first_ = nullptr;
  CAudioEmitter* last_ = nullptr;
};

class CAudioBus {
 public:
  explicit CAudioBus(int32_t id);

  int32_t GetId() const { return id_; }
  AudioBuffer& GetBuffer() { return buffer_; }
  AudioBusEmitters& GetEmitters() { return emitters_; }
  std::shared_ptr<AudioEffect>* GetEffectSlots() { return slots_; }
  bool GetBypass() const { return bypass_.load(std::memory_order_relaxed); }
  void SetBypass(bool bypass) { bypass_.store(bypass, std::memory_order_relaxed); }
  float GetGain() const { return gain_.GetGain(); }
  void SetGain(float gain) { gain_.SetGain(gain); }
  // Slots 0..7; others store nothing and read empty.
  void SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect);
  std::shared_ptr<AudioEffect> GetEffect(int32_t slot) const;
  GainEffect& GetGainEffect() { return gain_; }

  // The bus's slots and then its gain over its buffer, unless bypassed.
  void Process(int32_t channels, int32_t frames);

 private:
  int32_t id_;
  std::atomic<bool> bypass_{false};
  GainEffect gain_;
  std::shared_ptr<AudioEffect> slots_[8];
  AudioBuffer buffer_;
  AudioBusEmitters emitters_;
};

// The id maps' hash: 64-bit FNV-1a over the id's four bytes, lowest first.
struct AudioIdHash {
  size_t operator()(int32_t id) const;
};

class AudioBusManager {
 public:
  AudioBusManager();
  ~AudioBusManager();
  AudioBusManager(const AudioBusManager&) = delete;
  AudioBusManager& operator=(const AudioBusManager&) = delete;

  int32_t CreateBus();
  void DestroyBus(CAudioBus* bus);
  CAudioBus* FindBus(int32_t id);
  CAudioBus* GetMainBus() { return main_.get(); }
  const std::vector<std::unique_ptr<CAudioBus>>& GetBuses() const { return buses_; }

  int32_t CreateEffect(int32_t kind, const double* values);
  // Enters an effect made elsewhere in the map under its id.
  int32_t AddEffect(std::shared_ptr<AudioEffect> effect);
  void DestroyEffect(int32_t id);
  std::shared_ptr<AudioEffect> FindEffect(int32_t id);

  void SetEmitterBus(CAudioEmitter* emitter, CAudioBus* bus);
  void ResetEmitterBus(CAudioEmitter* emitter) { SetEmitterBus(emitter, main_.get()); }
  void OnDeviceReset(const DeviceSettings& settings);

  // False when a buffer could not be had.
  bool PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
  AudioBuffer& GetScratchBuffer() { return scratch_; }
  void Mix(float* output, int32_t deviceChannels, int32_t frames);

 private:
  void MoveEmitterLocked(CAudioEmitter* emitter, CAudioBus* from, CAudioBus* to);

  int32_t nextBusId_ = 0;
  std::unique_ptr<CAudioBus> main_;
  std::vector<std::unique_ptr<CAudioBus>> buses_;
  AudioBuffer scratch_;
  std::unordered_map<int32_t, std::shared_ptr<AudioEffect>, AudioIdHash> effects_;
};

// The one manager while the audio system runs, null otherwise (the front
// end makes and destroys it).
AudioBusManager* AudioBusManager_Get();
void AudioBusManager_Set(AudioBusManager* manager);
