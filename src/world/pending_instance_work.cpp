/*
 * Applies the changes that had to wait while instance lists were being walked, each queue in turn,
 * then runs the audio step. The activation queue needs no search for duplicates: each queued
 * instance is stamped with the current generation, and emptying the queue raises the generation,
 * so older stamps lapse at once. The queues hold bare pointers, so an instance must leave them
 * through Run_RemoveFromInstanceQueues before it is freed.
 */
#include "world/pending_instance_work.h"

#include <algorithm>
#include <cmath>

#include "world/layer_instances.h"
#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

CInstanceQueue Instance_RelinkQueue;
CInstanceQueue Instance_ActivationQueue;
std::vector<int32_t> ParticleSystem_DepthQueue;

namespace {

PassAudioHook s_passAudio = nullptr;
uint64_t s_activationGeneration = 1;  // never 0, the mark of an instance never queued

// The remaining entries keep their order; the pointer is compared, not followed.
void RemoveAll(std::vector<CInstance*>* items, const CInstance* instance) {
  items->erase(std::remove(items->begin(), items->end(), instance), items->end());
}

}  // namespace

void Instance_QueueActivation(CInstance* instance) {
  // Under generation 1 a first call stamps 1 and appends, and a second returns here; after a clear
  // the generation is 2 and the instance can be queued again.
  if (instance->m_activationQueueGeneration == s_activationGeneration) return;
  instance->m_activationQueueGeneration = s_activationGeneration;
  Instance_ActivationQueue.items.push_back(instance);
}

void Instance_ClearActivationQueue() {
  Instance_ActivationQueue.items.clear();
  ++s_activationGeneration;  // 64 bits: never comes round again
}

void UpdateActiveLists() {
  if (!Instance_ActivationQueue.items.empty()) {
    Room_ApplyActivations();
    Instance_ClearActivationQueue();
  }
  if (!Instance_RelinkQueue.items.empty()) Instance_ApplyObjectRelinks();
  if (DepthChangeQueue.count > 0) Instance_ApplyDepthChanges();
  if (!ParticleSystem_DepthQueue.empty()) ParticleSystem_ApplyDepthChanges();
  if (s_passAudio != nullptr) s_passAudio();
}

void UpdateActiveLists_SetAudioHook(PassAudioHook hook) { s_passAudio = hook; }

void Instance_ApplyObjectRelinks() {
  // Relinking never adds to the queue, so the walk may run over it in place.
  for (CInstance* instance : Instance_RelinkQueue.items) {
    instance->RelinkObject();
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_RELINK_QUEUED);
  }
  Instance_RelinkQueue.items.clear();
}

void Instance_ApplyDepthChanges() {
  PtrArray& queue = DepthChangeQueue;
  // Count and items are read afresh on each step, so an entry appended during the walk is handled
  // too. Without a room the entries are dropped, not kept.
  for (int32_t i = 0; i < queue.count; ++i) {
    auto* instance = static_cast<CInstance*>(queue.items[i]);
    if (Run_Room == nullptr || instance == nullptr) continue;
    Layer_UpdateInstanceDepth(instance);
  }
  queue.count = 0;
}

namespace {
void (*s_particleDepthApply)(int32_t index) = nullptr;
}  // namespace

void PendingWork_SetParticleDepthHook(void (*apply)(int32_t index)) { s_particleDepthApply = apply; }

void ParticleSystem_ApplyDepthChanges() {
  if (s_particleDepthApply != nullptr) {
    for (size_t i = 0; i < ParticleSystem_DepthQueue.size(); ++i) s_particleDepthApply(ParticleSystem_DepthQueue[i]);
  }
  // Emptied even when no hook is installed, so indices do not pile up.
  ParticleSystem_DepthQueue.clear();
}

void Run_RemoveFromInstanceQueues(CInstance* instance) {
  if (instance->m_activationQueueGeneration == s_activationGeneration) {
    RemoveAll(&Instance_ActivationQueue.items, instance);
    // Back to 0, or the still current stamp would make Instance_QueueActivation refuse the
    // instance until the next clear.
    instance->m_activationQueueGeneration = 0;
  }
  if (DepthChangeQueue.count > 0) DepthChangeQueue_Remove(instance);
  if (!Instance_RelinkQueue.items.empty()) RemoveAll(&Instance_RelinkQueue.items, instance);
}

bool Run_ActivationQueueHasObject(int32_t object_index) {
  for (const CInstance* instance : Instance_ActivationQueue.items) {
    if (instance == nullptr) continue;
    if (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) continue;
    if (Object_IsA(instance->m_pObject, object_index)) return true;
  }
  return false;
}

void PendingWork_Reset() {
  Instance_RelinkQueue.items.clear();
  Instance_ClearActivationQueue();
  ParticleSystem_DepthQueue.clear();
  DepthChangeQueue_Reset();
}
