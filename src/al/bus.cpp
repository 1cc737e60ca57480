/*
 * Mixes sound through buses that feed one main bus. For each block, PrepareBuffers shapes and
 * clears the buffers, the buses' buffers are filled, and Mix then runs each bus that holds
 * emitters, adds all of them into the main bus, processes that and adds it to the output. Effects
 * are shared between the manager's id map and the bus slots, so one lives until its last holder
 * lets go. g_AudioMutex is held while buses are created or destroyed, emitters moved or slots
 * replaced.
 */
#include "al/bus.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "al/audio_alloc.h"
#include "al/device.h"

std::mutex g_AudioMutex;

namespace {

std::atomic<const AudioEmitterRouting*> g_routing{nullptr};
std::atomic<AudioBusManager*> g_manager{nullptr};

constexpr double kBusGainValues[] = {0.0, 1.0};

}  // namespace

// Only the pointer is kept, so the table must stay alive while it is installed.
void AudioBus_InstallEmitterRouting(const AudioEmitterRouting* routing) { g_routing.store(routing); }

AudioBusManager* AudioBusManager_Get() { return g_manager.load(std::memory_order_acquire); }

// The release pairs with the acquire in AudioBusManager_Get: a thread that sees the pointer also
// sees the finished manager.
void AudioBusManager_Set(AudioBusManager* manager) { g_manager.store(manager, std::memory_order_release); }

// --- AudioBuffer ---

AudioBuffer::~AudioBuffer() { Audio_AlignedFree(data_); }

bool AudioBuffer::Resize(int32_t channels, int32_t frames) {
  channels = std::max(channels, 1);
  frames = std::max(frames, 1);
  // Each dimension is compared by itself, not the product: storage for 2 channels of 100 frames is
  // replaced when 1 channel of 200 is asked for, though both take 200 floats.
  if (capacityChannels_ < channels || capacityFrames_ < frames) {
    Audio_AlignedFree(data_);
    const size_t count = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    data_ = static_cast<float*>(Audio_AlignedCalloc(count * sizeof(float), 0));
    if (data_ == nullptr) {
      // With the shape at zero, Get and Set refuse every index and never reach the null pointer.
      capacityChannels_ = capacityFrames_ = channels_ = frames_ = 0;
      return false;
    }
    capacityChannels_ = channels;
    capacityFrames_ = frames;
  }
  channels_ = channels;
  frames_ = frames;
  Clear();
  return true;
}

float AudioBuffer::Get(int32_t channel, int32_t frame) const {
  if (channel < 0 || channel >= channels_ || frame < 0 || frame >= frames_) return 0.0f;
  // Frames lie one after another: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
  return data_[static_cast<size_t>(frame) * channels_ + channel];
}

void AudioBuffer::Set(int32_t channel, int32_t frame, float value) {
  if (channel < 0 || channel >= channels_ || frame < 0 || frame >= frames_) return;
  data_[static_cast<size_t>(frame) * channels_ + channel] = value;
}

void AudioBuffer::Clear() {
  if (data_ != nullptr) std::memset(data_, 0, static_cast<size_t>(channels_) * frames_ * sizeof(float));
}

// --- AudioBusEmitters ---

void AudioBusEmitters::Add(CAudioEmitter* emitter) {
  // The new link already points back at the old last emitter; an emitter held before keeps its
  // link and its place.
  auto [at, added] = links_.try_emplace(emitter, Link{last_, nullptr});
  if (!added) return;
  if (last_ != nullptr) {
    links_[last_].next = emitter;
  } else {
    first_ = emitter;
  }
  last_ = emitter;
}

void AudioBusEmitters::Remove(CAudioEmitter* emitter) {
  auto at = links_.find(emitter);
  if (at == links_.end()) return;
  // Copied because the erase destroys the entry, while both neighbours still have to be joined.
  const Link link = at->second;
  links_.erase(at);
  if (link.previous != nullptr) {
    links_[link.previous].next = link.next;
  } else {
    first_ = link.next;
  }
  if (link.next != nullptr) {
    links_[link.next].previous = link.previous;
  } else {
    last_ = link.previous;
  }
}

void AudioBusEmitters::Clear() {
  links_.clear();
  first_ = last_ = nullptr;
}

std::vector<CAudioEmitter*> AudioBusEmitters::InOrder() const {
  std::vector<CAudioEmitter*> order;
  order.reserve(links_.size());
  for (CAudioEmitter* e = first_; e != nullptr; e = links_.at(e).next) order.push_back(e);
  return order;
}

// --- CAudioBus ---

CAudioBus::CAudioBus(int32_t id) : id_(id), gain_(kBusGainValues) {}

void CAudioBus::SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect) {
  if (slot < 0 || slot > 7) return;
  std::shared_ptr<AudioEffect> dropped;
  {
    std::lock_guard<std::mutex> hold(g_AudioMutex);
    dropped = std::move(slots_[slot]);
    slots_[slot] = std::move(effect);
  }
  // The reference the slot held goes after the lock: its effect may be
  // destroyed here.
}

std::shared_ptr<AudioEffect> CAudioBus::GetEffect(int32_t slot) const {
  if (slot < 0 || slot > 7) return {};
  return slots_[slot];
}

// Runs slots 0 to 7 in order, each on what the one before left in the buffer, with the gain last.
// Bypass skips the gain too, leaving the samples as they were mixed.
void CAudioBus::Process(int32_t channels, int32_t frames) {
  if (GetBypass()) return;
  float* samples = buffer_.GetData();
  if (samples == nullptr) return;
  for (const std::shared_ptr<AudioEffect>& effect : slots_) {
    if (effect) effect->Process(samples, channels, frames);
  }
  gain_.Process(samples, channels, frames);
}

// --- AudioBusManager ---

size_t AudioIdHash::operator()(int32_t id) const {
  uint64_t hash = 14695981039346656037ull;
  // Unsigned, so the shifts below take a negative id byte by byte without sign bits.
  const uint32_t bits = static_cast<uint32_t>(id);
  for (int i = 0; i < 4; ++i) {
    hash ^= (bits >> (8 * i)) & 0xFFu;
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

AudioBusManager::AudioBusManager() : effects_(8) {
  effects_.max_load_factor(1.0f);
  // The main bus takes id 0, so the first bus from CreateBus gets 1.
  main_ = std::make_unique<CAudioBus>(nextBusId_++);
}

AudioBusManager::~AudioBusManager() {
  main_.reset();
  buses_.clear();
  effects_.clear();
}

int32_t AudioBusManager::CreateBus() {
  std::lock_guard<std::mutex> hold(g_AudioMutex);
  const int32_t id = nextBusId_++;
  buses_.push_back(std::make_unique<CAudioBus>(id));
  return id;
}

// The caller holds g_AudioMutex. A null from means there is no list to take the emitter off.
void AudioBusManager::MoveEmitterLocked(CAudioEmitter* emitter, CAudioBus* from, CAudioBus* to) {
  if (from != nullptr) from->GetEmitters().Remove(emitter);
  to->GetEmitters().Add(emitter);
  if (const AudioEmitterRouting* routing = g_routing.load()) routing->setBus(emitter, to);
}

// Sends the bus's emitters to the main bus in their order before the bus goes. The main bus is not
// in buses_, so passing it does nothing. The bus is dereferenced only once it has been found in
// the list.
void AudioBusManager::DestroyBus(CAudioBus* bus) {
  std::unique_ptr<CAudioBus> doomed;
  {
    std::lock_guard<std::mutex> hold(g_AudioMutex);
    auto at = std::find_if(buses_.begin(), buses_.end(),
                           [bus](const std::unique_ptr<CAudioBus>& b) { return b.get() == bus; });
    if (at == buses_.end()) return;
    const std::vector<CAudioEmitter*> emitters = bus->GetEmitters().InOrder();
    for (CAudioEmitter* emitter : emitters) MoveEmitterLocked(emitter, nullptr, main_.get());
    // Declared outside the locked block, doomed destroys the bus, and perhaps the last reference
    // to an effect, after the mutex is released.
    doomed = std::move(*at);
    buses_.erase(at);
  }
}

CAudioBus* AudioBusManager::FindBus(int32_t id) {
  if (main_->GetId() == id) return main_.get();
  for (const std::unique_ptr<CAudioBus>& bus : buses_) {
    if (bus->GetId() == id) return bus.get();
  }
  return nullptr;
}

int32_t AudioBusManager::CreateEffect(int32_t kind, const double* values) {
  return AddEffect(AudioEffect_Create(kind, values, DeviceSettings::FromPacked(Audio_GetDeviceSettings())));
}

// Returns -1 for an empty pointer; an effect with an id already in the map replaces the older
// entry.
int32_t AudioBusManager::AddEffect(std::shared_ptr<AudioEffect> effect) {
  if (!effect) return -1;
  const int32_t id = effect->GetId();
  effects_[id] = std::move(effect);
  return id;
}

// A bus slot that holds the effect keeps it alive and processing; only the map's reference goes.
void AudioBusManager::DestroyEffect(int32_t id) { effects_.erase(id); }

std::shared_ptr<AudioEffect> AudioBusManager::FindEffect(int32_t id) {
  auto at = effects_.find(id);
  return at != effects_.end() ? at->second : nullptr;
}

void AudioBusManager::SetEmitterBus(CAudioEmitter* emitter, CAudioBus* bus) {
  if (emitter == nullptr || bus == nullptr) return;
  const AudioEmitterRouting* routing = g_routing.load();
  auto current = [&]() -> CAudioBus* {
    // Installed routing has the final word; the lists are searched only without it.
    if (routing != nullptr) return routing->getBus(emitter);
    auto lists = [emitter](CAudioBus* b) { return b->GetEmitters().Contains(emitter); };
    if (lists(main_.get())) return main_.get();
    for (const std::unique_ptr<CAudioBus>& b : buses_) {
      if (lists(b.get())) return b.get();
    }
    return nullptr;
  };
  CAudioBus* from = current();
  // Moving an emitter to the bus it is on would put it at the end of that bus's order.
  if (from == bus) return;
  std::lock_guard<std::mutex> hold(g_AudioMutex);
  MoveEmitterLocked(emitter, from, bus);
}

void AudioBusManager::OnDeviceReset(const DeviceSettings& settings) {
  std::lock_guard<std::mutex> hold(g_AudioMutex);
  for (auto& [id, effect] : effects_) effect->OnDeviceReset(settings);
}

bool AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
  bool ok = scratch_.Resize(sourceChannels, frames);
  // Resize stands before && ok so that it still runs after an earlier failure, and every buffer
  // gets the new shape it can have.
  ok = main_->GetBuffer().Resize(deviceChannels, frames) && ok;
  for (const std::unique_ptr<CAudioBus>& bus : buses_) ok = bus->GetBuffer().Resize(deviceChannels, frames) && ok;
  return ok;
}

// Expects PrepareBuffers to have run with the same channels and frames, as count comes from the
// arguments and not from the buffers.
void AudioBusManager::Mix(float* output, int32_t deviceChannels, int32_t frames) {
  const size_t count = static_cast<size_t>(deviceChannels) * static_cast<size_t>(frames);
  float* main = main_->GetBuffer().GetData();
  if (main == nullptr) return;
  for (const std::unique_ptr<CAudioBus>& bus : buses_) {
    // A bus without emitters skips its effects, but its buffer is still added below.
    if (!bus->GetEmitters().Empty()) bus->Process(deviceChannels, frames);
    const float* samples = bus->GetBuffer().GetData();
    if (samples == nullptr) continue;
    for (size_t i = 0; i < count; ++i) main[i] += samples[i];
  }
  main_->Process(deviceChannels, frames);
  // The main bus's effects have run by now, so their state advances even without an output.
  if (output == nullptr) return;
  // Added to what the output holds, not written over it.
  for (size_t i = 0; i < count; ++i) output[i] += main[i];
}
