/*
 * Keeps the table of playing sequence instances, and makes, marks, pauses and ends them together
 * with their evaluated nodes. When an element becomes active, an instance is placed in a slot,
 * given its sequence and the element's head and speed, and only then runs its create member.
 * Removal runs the clean-up member first and SequenceInstance_Destroy after it, which gives up the
 * track instances, sounds and particle systems before the slot. The event members are script code
 * that can end the instance or its element, so state is checked again after each of them.
 */
#include "sequence/sequence_instance.h"

#include <unordered_set>
#include <vector>

#include "layer/sequence_stack.h"
#include "particle/particle_system.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance_tracks.h"
#include "sequence/sequence_structs.h"
#include "sequence/slot_table.h"
#include "value/gc.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/room.h"

namespace {

CScriptObject* s_instancePrototype = nullptr;
CScriptObject* s_nodePrototype = nullptr;

// Destroy, Release, ClearWeakRefs and the destructor each call Remove, so one instance can go
// through it several times. Only Destroy passes true.
SlotTable<SequenceInstance> g_instances;

}  // namespace

// ---- Evaluated nodes ------------------------------------------------------------------

SequenceEvalNode::SequenceEvalNode() : SequenceObject(kObjectKind_SequenceEvalNode) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_EvalNodeProperties(&count);
  CScriptObject::BindClass(this, &s_nodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype", records, count);
}

// Only the text effects are deleted here. The linked nodes are collected objects and must not be
// deleted through next, firstChild or parent.
SequenceEvalNode::~SequenceEvalNode() { delete textEffects; }

void SequenceEvalNode::RebuildMatrix() {
  SequenceEvalNode_LocalMatrix(&matrix, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
  matrixStale = false;
}

// A script that holds one node keeps its later siblings, its ancestors and all nodes below them
// alive through these links. The nested sequence is kept by index, so it is looked up anew at each
// marking.
bool SequenceEvalNode::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (track != nullptr) GC_PushMark(const_cast<SequenceTrack*>(track), false);
  if (Sequence* nested = Sequence_Get(sequenceIndex)) GC_PushMark(nested, false);
  if (next != nullptr) GC_PushMark(next, false);
  if (parent != nullptr) GC_PushMark(parent, false);
  if (firstChild != nullptr) GC_PushMark(firstChild, false);
  return true;
}

// ---- Instances ------------------------------------------------------------------------

SequenceInstance::SequenceInstance() : SequenceObject(kObjectKind_SequenceInstance) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_InstanceProperties(&count);
  CScriptObject::BindClass(this, &s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype", records,
                           count);
}

SequenceInstance::~SequenceInstance() { g_instances.Remove(this, false); }

namespace {

// A path item or a recorded data object: a sequence-family object.
CScriptObject* PathObject(const void* item) {
  // The items are untyped, so the cast cannot check them: whatever is put in a path must be a
  // SequenceObject.
  return const_cast<SequenceObject*>(static_cast<const SequenceObject*>(item));
}

}  // namespace

bool SequenceInstance::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  // The two can differ. Once the given sequence has left its slot the lookup yields null, yet the
  // pointer is still compared with the slot's occupant, so it is marked too and no new sequence
  // can take its address and pass for it.
  if (Sequence* played = SequenceInstance_Sequence(this)) GC_PushMark(played, false);
  if (sequence != nullptr) GC_PushMark(sequence, false);
  // Marked from the flat list, so a node stays alive with the instance even if it is no longer
  // linked in the tree.
  for (SequenceEvalNode* node : ownedNodes) GC_PushMark(node, false);
  // What the entries are keyed by stays alive with them.
  for (const SequenceTrackInstance& entry : trackInstances) {
    for (const void* item : entry.path) {
      if (item != nullptr) GC_PushMark(PathObject(item), false);
    }
  }
  for (const SequenceTrackSound& sound : trackSounds) {
    for (const void* item : sound.path) {
      if (item != nullptr) GC_PushMark(PathObject(item), false);
    }
  }
  for (const auto& [track, data] : trackParticleLastDrawn) {
    if (data != nullptr) GC_PushMark(PathObject(data), false);
  }
  return true;
}

// Raises the barriers only; the caller stores the path itself. Null items are passed by, as they
// are in Mark.
void SequenceInstance_HoldPath(SequenceInstance* instance, const std::vector<const void*>& path) {
  if (instance == nullptr) return;
  for (const void* item : path) {
    if (item != nullptr) GC_WriteBarrier(instance, PathObject(item));
  }
}

void SequenceInstance_SetParticleDrawn(SequenceInstance* instance, int32_t track_id, const SequenceKeyframeData* data) {
  if (instance == nullptr) return;
  // A null is stored as an entry rather than erasing the track's key, so readers and Mark must
  // expect null values.
  instance->trackParticleLastDrawn[track_id] = data;
  if (data != nullptr) GC_WriteBarrier(instance, PathObject(data));
}

void SequenceInstance::Release(bool keepMap) {
  // Leaves the table before the base class lets go of the object, so a lookup by index cannot
  // return a released instance.
  g_instances.Remove(this, false);
  SequenceObject::Release(keepMap);
}

void SequenceInstance::ClearWeakRefs() {
  g_instances.Remove(this, false);
  CScriptObject::ClearWeakRefs();
}

SequenceInstance* SequenceInstance_Create() { return g_instances.Place(new SequenceInstance()); }

// Runs no create member and ties the instance to no element. An index without a sequence is still
// stored: the pointer is then null and the index alone decides what is played.
int32_t SequenceInstance_New(int32_t sequence_index) {
  SequenceInstance* instance = SequenceInstance_Create();
  if (instance == nullptr) return -1;
  instance->sequenceIndex = sequence_index;
  instance->sequence = Sequence_Get(sequence_index);
  GC_WriteBarrier(instance, instance->sequence);
  return instance->index;
}

// Index and pointer are set together so that a reused slot is noticed. If sequence A was given at
// index 4, is destroyed, and B then takes slot 4, SequenceInstance_Sequence finds B where A is
// expected and returns null instead of playing B.
void SequenceInstance_SetSequence(SequenceInstance* instance, Sequence* sequence) {
  if (instance == nullptr) return;
  instance->sequenceIndex = sequence != nullptr ? sequence->index : -1;
  instance->sequence = sequence;
  GC_WriteBarrier(instance, sequence);
}

SequenceInstance* SequenceInstance_Get(int32_t index) { return g_instances.Get(index); }

void SequenceInstance_Destroy(SequenceInstance* instance) {
  // An instance that already left the table has given up its resources, so a second call does
  // nothing.
  if (instance == nullptr || !instance->inTable) return;
  // Runs while the instance is still in its slot, because Destroy events of the track instances
  // may look it up or add entries, which the release loop also covers.
  SequenceInstance_ReleaseTrackInstances(instance);
  SequenceInstance_FreeAudio(instance);
  for (const auto& [track, system] : instance->trackParticleSystems) {
    if (system != -1) ParticleSystem_Destroy(system);
  }
  instance->trackParticleSystems.clear();
  instance->trackParticleLastDrawn.clear();
  g_instances.Remove(instance, true);
}

void SequenceInstance_Free(int32_t index) { SequenceInstance_Destroy(SequenceInstance_Get(index)); }

int32_t SequenceInstance_TableCount() { return g_instances.SlotCount(); }

void SequenceInstance_Pause(SequenceInstance* instance) {
  if (instance == nullptr || instance->paused != 0) return;
  instance->paused = 1;
  SequenceInstance_PauseAudio(instance);
  // The track instances are no longer marked as driven while paused. SequenceInstance_Play does
  // not put the flag back; the next instance track step does.
  SequenceInstance_ClearInstanceFlags(instance);
}

void SequenceInstance_Play(SequenceInstance* instance) {
  if (instance == nullptr || instance->paused == 0) return;
  instance->paused = 0;
  SequenceInstance_ResumeAudio(instance);
}

namespace {

// The element type is tested before the cast, since an id may belong to another kind of element.
bool Plays(CRoom* room, int32_t id, const SequenceInstance* instance) {
  const CLayerElement* e = Layer_FindElementById(room, id);
  return e != nullptr && e->m_type == eLayerElementType_Sequence &&
         static_cast<const CLayerSequenceElement*>(e)->m_instanceIndex == instance->index;
}

}  // namespace

int32_t SequenceInstance_FindElementId(SequenceInstance* instance) {
  if (instance == nullptr) return -1;
  CRoom* room = Run_Room;
  const CRoomLayers* layers = room != nullptr ? Room_Layers(room) : nullptr;
  if (layers == nullptr) {
    instance->elementId = -1;
    return -1;
  }
  // The cached id is used only after the element is confirmed to play this instance still;
  // otherwise the list is searched and the cache is refreshed, or left at -1.
  if (instance->elementId != -1 && Plays(room, instance->elementId, instance)) return instance->elementId;
  instance->elementId = -1;
  for (int32_t i = 0; i < layers->sequenceElementCount; ++i) {
    if (Plays(room, layers->sequenceElementIds[i], instance)) {
      instance->elementId = layers->sequenceElementIds[i];
      break;
    }
  }
  return instance->elementId;
}

void SequenceElements_ForEach(CRoom* room, void (*visit)(CLayerSequenceElement* element, const void* context),
                              const void* context) {
  // With ids 5, 6, 7, a visit to 5 that removes it moves 7 into the first place. The copied turn
  // still holds 6 and 7, so both are visited. An element 8 added meanwhile is the only new id of
  // the next pass, and the pass after that finds none and ends the loop.
  std::unordered_set<int32_t> met;
  std::vector<int32_t> turn;
  for (;;) {
    const CRoomLayers* layers = Room_Layers(room);
    if (layers == nullptr) return;
    turn.clear();
    for (int32_t i = 0; i < layers->sequenceElementCount; ++i) {
      if (met.insert(layers->sequenceElementIds[i]).second) turn.push_back(layers->sequenceElementIds[i]);
    }
    if (turn.empty()) return;
    for (const int32_t id : turn) {
      // Looked up at its turn, not when the ids were gathered, because an earlier visit may have
      // removed the element.
      CLayerElement* element = Layer_FindElementById(room, id);
      if (element != nullptr && element->m_type == eLayerElementType_Sequence) {
        visit(static_cast<CLayerSequenceElement*>(element), context);
      }
    }
  }
}

bool SequenceInstance_CreateForElement(CRoom*, CLayerSequenceElement* element) {
  if (element == nullptr || !Sequence_Exists(element->m_sequenceIndex)) return false;
  SequenceInstance* instance = SequenceInstance_Create();
  if (instance == nullptr) return false;
  SequenceInstance_SetSequence(instance, Sequence_Get(element->m_sequenceIndex));
  element->m_instanceIndex = instance->index;
  // Head, speed and element id are in place before the create member runs, so the member sees them
  // and FindElementId can answer from the cache.
  instance->headPosition = element->m_headPosition;
  instance->speedScale = element->m_speedScale;
  instance->elementId = element->m_id;
  const int32_t id = element->m_id;
  SequenceInstance_RunEvent(instance, 0);
  // The create member may have destroyed the element before it was active
  // (its record back in its pool, or already another element's): nothing
  // would free the instance, which goes as a removed element's does.
  if (element->m_id != id || element->m_instanceIndex != instance->index || !instance->inTable) {
    // If the create member already destroyed the instance, no clean-up member is run for it.
    if (instance->inTable) {
      SequenceInstance_RunEvent(instance, 12);
      SequenceInstance_Destroy(instance);
    }
    return false;
  }
  return true;
}

void SequenceInstance_FreeForElement(CRoom*, CLayerSequenceElement* element) {
  if (element == nullptr) return;
  const int32_t index = element->m_instanceIndex;
  SequenceInstance* instance = SequenceInstance_Get(index);
  // The clean-up member may remove the element (at a room's end it can still
  // find it, or destroy its layer): that removal frees nothing again and runs
  // no second clean-up; this call destroys the instance (a no-op when the
  // member ended it), and clears the element's index unless its record went
  // back to its pool and serves another element now.
  if (instance != nullptr && !instance->cleaningUp) {
    // Set before the member runs, so a nested removal skips this block. It is not reset, as the
    // instance is destroyed right after.
    instance->cleaningUp = true;
    SequenceInstance_RunEvent(instance, 12);
    SequenceInstance_Destroy(instance);
  }
  if (element->m_instanceIndex == index) element->m_instanceIndex = -1;
}

SequenceEvalNode* SequenceInstance_AddNode(SequenceInstance* instance, SequenceEvalNode* parent) {
  if (instance == nullptr) return nullptr;
  auto* node = new SequenceEvalNode();
  instance->ownedNodes.push_back(node);
  GC_WriteBarrier(instance, node);
  node->parent = parent;
  // The link points at the pointer to fill, so an empty list and the end of a longer one are
  // handled alike. Nodes stay in the order they were added.
  SequenceEvalNode** link = parent != nullptr ? &parent->firstChild : &instance->evalNodes;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return node;
}

void SequenceInstance_AddTrackInstance(SequenceInstance* instance, const SequenceStackCopy& path,
                                       int32_t instance_id) {
  if (instance == nullptr) return;
  SequenceTrackInstance entry;
  // The items are copied because the entry outlives the path it is given. The entry keeps owned
  // false, so releasing it does not destroy the room instance. Duplicates are not checked: the
  // search returns the first match.
  entry.path.assign(path.items, path.items + path.count);
  entry.instanceId = instance_id;
  SequenceInstance_HoldPath(instance, entry.path);
  instance->trackInstances.push_back(std::move(entry));
}

const SequenceTrackInstance* SequenceInstance_FindTrackInstance(const SequenceInstance* instance,
                                                                const SequenceStackCopy& path) {
  if (instance == nullptr) return nullptr;
  for (const SequenceTrackInstance& entry : instance->trackInstances) {
    // The key borrows the entry's own array for the comparison without a copy. The returned
    // pointer is good only until an entry is added or removed.
    const SequenceStackCopy key{static_cast<int32_t>(entry.path.size()),
                                const_cast<const void**>(entry.path.data())};
    if (SequenceStackCopy_Equal(key, path)) return &entry;
  }
  return nullptr;
}

void SequenceInstances_Reset() {
  SequenceTable_Clear();
  g_instances.Clear();
  SequenceEvents_Reset();
}
