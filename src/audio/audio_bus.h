// Buses and effects as the front end and scripts see them: the id-based
// calls over the bus manager, the AudioBus struct (object kind 26) with its
// eight effect slots, the twelve effect struct classes (object kind 27),
// the main bus struct that start-up makes, and the bus and effect built-ins.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"
#include "value/script_object.h"

constexpr int32_t kAudioBusObjectKind = 26;
constexpr int32_t kAudioEffectObjectKind = 27;

// ---- Id-based calls ---------------------------------------------------------------

// The new bus id; -1 without a bus manager or when no bus could be made.
int32_t Audio_BusCreate();
// Bus 0 and ids that name nothing are left alone.
void Audio_BusDestroy(int32_t bus);
// 1 when the id names no bus; else 0 with parameter 0 (bypass, 0 or 1) or
// 1 (gain) written; another parameter writes nothing.
int32_t Audio_BusGetParam(int32_t bus, int32_t param, double* out);
void Audio_BusSetParam(int32_t bus, int32_t param, double value);
// Empties the slot; the id of the effect that was in it, or -1.
int32_t Audio_BusTakeEffect(int32_t bus, int32_t slot);
void Audio_BusSetEffect(int32_t bus, int32_t slot, int32_t effect);
// The new effect id; -1 when no effect could be made.
int32_t Audio_EffectCreate(int32_t type, const double* values);
void Audio_EffectDestroy(int32_t effect);
void Audio_EffectSetParam(int32_t effect, int32_t param, double value);
void Audio_EffectSetSubEffect(int32_t eq, int32_t band, int32_t effect);

// ---- Structs -------------------------------------------------------------------------

class AudioEffectStruct;

class AudioBusStruct final : public CScriptObject {
 public:
  explicit AudioBusStruct(int32_t busId);
  ~AudioBusStruct() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  // Called by the collector's sweep on the main thread: the engine bus goes.
  void ClearWeakRefs() override;

  int32_t BusId() const { return busId_; }
  AudioEffectStruct* Slot(int32_t i) const { return i >= 0 && i < 8 ? slots_[i] : nullptr; }
  // Puts the struct (or nothing) into slot i: the slot's old engine effect
  // is destroyed and a fresh one made from the struct.
  void SetEffect(int32_t i, AudioEffectStruct* effect);

 private:
  void Teardown();

  int32_t busId_;
  AudioEffectStruct* slots_[8] = {};
  bool tornDown_ = false;
};

class AudioEffectStruct final : public CScriptObject {
 public:
  AudioEffectStruct(int32_t type);
  ~AudioEffectStruct() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  void ClearWeakRefs() override;

  int32_t Type() const { return type_; }
  double Param(int32_t n) const { return n >= 0 && n < static_cast<int32_t>(values_.size()) ? values_[n] : 0.0; }
  int32_t ParamCount() const { return static_cast<int32_t>(values_.size()); }
  // Clamps (the filters' frequency by the device rate), stores and sends the
  // value to every engine effect made from the struct.
  void SetParam(int32_t n, float value);
  // Makes one engine effect from the current values; its id or -1.
  int32_t Instantiate();
  // Destroys one engine effect made from the struct (an EQ's bands' too).
  void RemoveInstance(int32_t id);
  const std::vector<int32_t>& Instances() const { return instances_; }
  AudioEffectStruct* Band(int32_t i) const { return i >= 0 && i < 8 ? bands_[i] : nullptr; }

 private:
  friend CScriptObject* AudioEffectStruct_Create(int32_t type, CScriptObject* init);
  struct EqInstance {
    int32_t eq;
    int32_t bands[8];
  };
  void Teardown();

  int32_t type_;
  std::vector<double> values_;
  std::vector<int32_t> instances_;
  std::vector<EqInstance> eqInstances_;  // EQ: the band effects of each instance
  AudioEffectStruct* bands_[8] = {};
  bool tornDown_ = false;
};

// A new bus with its struct (entered in the id-to-struct map); null with
// audio off or without a bus.
CScriptObject* AudioBusStruct_Create();
// The main bus struct when the id is 0, else the map's entry; or null.
AudioBusStruct* AudioBusStruct_FindById(int32_t busId);
// The struct of an effect type 0..11 from its optional init struct; null
// for another type or with audio off.
CScriptObject* AudioEffectStruct_Create(int32_t type, CScriptObject* init);

// The main bus struct (audio_bus_main), made by start-up; null before, with
// audio off and once the game's object container let it go.
CScriptObject* Audio_MainBus();
// Start-up's step after the audio system is up: the main bus struct, kept
// in the global object container.
void AudioBus_StartupMainBus();
// Destroys the engine buses and effects whose structs were released off the
// main thread (each bus or effect call does it too; the audio update once a
// frame).
void AudioBus_DrainReleases();

// ---- Built-ins ----------------------------------------------------------------------

void F_AudioBusCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_AudioEffectCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_AudioBusGetEmitters(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_AudioBusClearEmitters(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
void F_AudioEmitterGetBus(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_AudioEmitterBus(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
