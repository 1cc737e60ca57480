// The front end's id-based bus and effect calls over the bus manager.
#include <cfloat>
#include <memory>

#include "al/bus.h"
#include "al/effect_kinds.h"
#include "audio/audio_bus.h"

namespace {

CAudioBus* FindBus(int32_t id) {
  AudioBusManager* manager = AudioBusManager_Get();
  return manager != nullptr ? manager->FindBus(id) : nullptr;
}

// Returns shared ownership, so the effect stays alive while a caller works on it.
std::shared_ptr<AudioEffect> FindEffect(int32_t id) {
  AudioBusManager* manager = AudioBusManager_Get();
  return manager != nullptr ? manager->FindEffect(id) : nullptr;
}

}  // namespace

int32_t Audio_BusCreate() {
  AudioBusManager* manager = AudioBusManager_Get();
  if (manager == nullptr) return -1;
  // Running out of memory becomes the -1 that callers already handle; other exceptions pass
  // through.
  try {
    return manager->CreateBus();
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void Audio_BusDestroy(int32_t bus) {
  // Bus 0 is the main bus and must outlive every script request to destroy it.
  if (bus == 0) return;
  AudioBusManager* manager = AudioBusManager_Get();
  if (manager == nullptr) return;
  if (CAudioBus* found = manager->FindBus(bus)) manager->DestroyBus(found);
}

int32_t Audio_BusGetParam(int32_t bus, int32_t param, double* out) {
  CAudioBus* found = FindBus(bus);
  if (found == nullptr) return 1;
  if (param == 0) *out = found->GetBypass() ? 1.0 : 0.0;
  if (param == 1) *out = static_cast<double>(found->GetGain());
  return 0;
}

void Audio_BusSetParam(int32_t bus, int32_t param, double value) {
  CAudioBus* found = FindBus(bus);
  if (found == nullptr) return;
  // Any value but zero turns bypass on, NaN included, since NaN never equals 0.0.
  if (param == 0) found->SetBypass(!(value == 0.0));
  if (param == 1) found->SetGain(static_cast<float>(value));
}

int32_t Audio_BusTakeEffect(int32_t bus, int32_t slot) {
  CAudioBus* found = FindBus(bus);
  if (found == nullptr) return -1;
  // This copy keeps the effect alive once the slot lets go of it, so its id can still be read
  // below.
  const std::shared_ptr<AudioEffect> effect = found->GetEffect(slot);
  found->SetEffect(slot, nullptr);
  return effect ? effect->GetId() : -1;
}

void Audio_BusSetEffect(int32_t bus, int32_t slot, int32_t effect) {
  CAudioBus* found = FindBus(bus);
  std::shared_ptr<AudioEffect> e = FindEffect(effect);
  // An unknown effect leaves the slot as it was; emptying one is the job of Audio_BusTakeEffect.
  if (found == nullptr || !e) return;
  found->SetEffect(slot, std::move(e));
}

int32_t Audio_EffectCreate(int32_t type, const double* values) {
  AudioBusManager* manager = AudioBusManager_Get();
  // The type is checked here, before the manager sees it: 0 to 11 are accepted.
  if (manager == nullptr || type < 0 || type > 11) return -1;
  try {
    return manager->CreateEffect(type, values);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void Audio_EffectDestroy(int32_t effect) {
  AudioBusManager* manager = AudioBusManager_Get();
  if (manager != nullptr) manager->DestroyEffect(effect);
}

void Audio_EffectSetParam(int32_t effect, int32_t param, double value) {
  if (std::shared_ptr<AudioEffect> e = FindEffect(effect)) e->SetParam(param, static_cast<float>(value));
}

void Audio_EffectSetSubEffect(int32_t eq, int32_t band, int32_t effect) {
  std::shared_ptr<AudioEffect> e = FindEffect(eq);
  // The cast of a null pointer is null, so one test covers both an unknown id and an effect that
  // is no equaliser.
  auto* equaliser = dynamic_cast<EQEffect*>(e.get());
  if (equaliser == nullptr) return;
  // An unknown effect id reaches SetBand as a null pointer.
  equaliser->SetBand(band, FindEffect(effect));
}
