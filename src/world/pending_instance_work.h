// The instance work that waits for the end of the current event pass.
// Scripts activate and deactivate instances, change an instance's object, its
// depth, and a particle system's depth while the engine walks instance lists;
// each change is queued and applied by UpdateActiveLists, which the frame
// runs after every event pass and the room switch at its safe points.
//
// The queues only hold references: removing an instance from them
// (Run_RemoveFromInstanceQueues) never unlinks or releases it; the room's
// removal pass is the one owner that does.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// A growable array of instance pointers.
struct CInstanceQueue {
  std::vector<CInstance*> items;
};
// The object-change queue: each instance at most once (Instance_QueueObjectRelink).
extern CInstanceQueue Instance_RelinkQueue;
// The activation queue: instances to activate or deactivate, each at most
// once. Added to by Instance_QueueActivation and emptied by
// Instance_ClearActivationQueue only: each instance keeps the generation of
// the queue it went into, so that the test takes the same time however many
// are queued (deactivating a room's every instance was quadratic in them).
extern CInstanceQueue Instance_ActivationQueue;
void Instance_QueueActivation(CInstance* instance);
void Instance_ClearActivationQueue();
// The particle-depth queue: particle system indices.
extern std::vector<int32_t> ParticleSystem_DepthQueue;
// The depth-change queue is world/depth_change_queue.h.

// Applies the queues: activations, object changes, depth changes, particle
// depth changes.
void UpdateActiveLists();
// The audio step that ends every pass (the engine installs it; none: no
// step).
using PassAudioHook = void (*)();
void UpdateActiveLists_SetAudioHook(PassAudioHook hook);
// Removes every entry of the instance from the activation, depth-change and
// object-change queues (nothing else).
void Run_RemoveFromInstanceQueues(CInstance* instance);
void Instance_ApplyObjectRelinks();
void Instance_ApplyDepthChanges();
// Moves each queued particle system to the layer of its depth through the
// hook the engine installs (the particle subsystem's), then empties the queue.
void ParticleSystem_ApplyDepthChanges();
void PendingWork_SetParticleDepthHook(void (*apply)(int32_t index));
// True when the activation queue holds a live instance whose object, or an
// ancestor of it, has the index.
bool Run_ActivationQueueHasObject(int32_t object_index);

// Empties every queue.
void PendingWork_Reset();

