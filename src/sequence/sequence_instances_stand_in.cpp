// stand-in: see sequence_instances_stand_in.h.
#include "sequence/sequence_instances_stand_in.h"

#include <memory>
#include <vector>

#include "world/layer_records.h"
#include "layer/sequence_stack.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_instance_tracks.h"

namespace {

// A freed slot stays in the table as null, so the other indices keep their meaning. Each record
// has its own heap allocation, so pointers from SequenceInstance_Get stay valid while the table
// grows.
std::vector<std::unique_ptr<SequenceInstanceRecord>>& Instances() {
  static std::vector<std::unique_ptr<SequenceInstanceRecord>> table;
  return table;
}

}  // namespace

int32_t SequenceInstance_New(int32_t sequence_index) {
  auto& table = Instances();
  auto record = std::make_unique<SequenceInstanceRecord>();
  record->sequenceIndex = sequence_index;
  // The lowest empty slot is taken first: with slots 0 to 2 made and 1 freed, the next instance
  // gets index 1. An index kept past SequenceInstance_Free can therefore name a different instance
  // later.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == nullptr) {
      record->index = static_cast<int32_t>(i);
      table[i] = std::move(record);
      return static_cast<int32_t>(i);
    }
  }
  record->index = static_cast<int32_t>(table.size());
  table.push_back(std::move(record));
  return static_cast<int32_t>(table.size() - 1);
}

SequenceInstanceRecord* SequenceInstance_Get(int32_t index) {
  // An index of -1, which an element holds after its instance is freed, gives null here.
  if (index < 0 || static_cast<size_t>(index) >= Instances().size()) return nullptr;
  return Instances()[static_cast<size_t>(index)].get();
}

void SequenceInstance_Free(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Instances().size()) return;
  Instances()[static_cast<size_t>(index)].reset();
}

// Counts freed slots too, so it is the bound for a walk by index and not the number of live
// instances.
int32_t SequenceInstance_TableCount() { return static_cast<int32_t>(Instances().size()); }

void SequenceInstance_Pause(SequenceInstanceRecord* instance) {
  if (instance == nullptr || instance->paused != 0) return;
  instance->paused = 1;
  SequenceInstance_PauseAudio(instance);
  SequenceInstance_ClearInstanceFlags(instance);
}

void SequenceInstance_Play(SequenceInstanceRecord* instance) {
  if (instance == nullptr || instance->paused == 0) return;
  instance->paused = 0;
  SequenceInstance_ResumeAudio(instance);
}

bool SequenceInstance_CreateForElement(CRoom*, CLayerSequenceElement* element) {
  if (element == nullptr || !Sequence_Exists(element->m_sequenceIndex)) return false;
  element->m_instanceIndex = SequenceInstance_New(element->m_sequenceIndex);
  SequenceInstanceRecord* instance = SequenceInstance_Get(element->m_instanceIndex);
  if (instance == nullptr) return false;
  // The element's head and speed are copied before event 0 runs, so its handler sees the values
  // set on the element.
  instance->headPosition = element->m_headPosition;
  instance->speedScale = element->m_speedScale;
  SequenceInstance_RunEvent(instance, 0);
  return true;
}

void SequenceInstance_FreeForElement(CRoom*, CLayerSequenceElement* element) {
  if (element == nullptr) return;
  // Event 12 runs while the track instances, the sounds and the record still exist. The index is
  // looked up again for each step, so no record pointer is held across the event.
  SequenceInstance_RunEvent(SequenceInstance_Get(element->m_instanceIndex), 12);
  SequenceInstance_ReleaseTrackInstances(SequenceInstance_Get(element->m_instanceIndex));
  SequenceInstance_FreeAudio(SequenceInstance_Get(element->m_instanceIndex));
  SequenceInstance_Free(element->m_instanceIndex);
  element->m_instanceIndex = -1;
}

SequenceEvalNode* SequenceInstance_StandInAddNode(SequenceInstanceRecord* instance, SequenceEvalNode* parent) {
  if (instance == nullptr) return nullptr;
  // ownedNodes holds the node's lifetime; the tree's links are plain pointers into it. Walking the
  // links to their null end keeps siblings in the order they were added.
  instance->ownedNodes.push_back(std::make_unique<SequenceEvalNode>());
  SequenceEvalNode* node = instance->ownedNodes.back().get();
  SequenceEvalNode** link = parent != nullptr ? &parent->firstChild : &instance->evalNodes;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return node;
}

void SequenceInstance_StandInAddTrackInstance(SequenceInstanceRecord* instance, const SequenceStackCopy& path,
                                              int32_t instance_id) {
  if (instance == nullptr) return;
  SequenceTrackInstance entry;
  entry.path.assign(path.items, path.items + path.count);
  entry.instanceId = instance_id;
  instance->trackInstances.push_back(std::move(entry));
}

const SequenceTrackInstance* SequenceInstance_FindTrackInstance(const SequenceInstanceRecord* instance,
                                                                const SequenceStackCopy& path) {
  if (instance == nullptr) return nullptr;
  // The key borrows the entry's path without copying it. With equal paths the earliest entry wins,
  // and the result points into trackInstances, so adding an entry can invalidate it.
  for (const SequenceTrackInstance& entry : instance->trackInstances) {
    const SequenceStackCopy key{static_cast<int32_t>(entry.path.size()),
                                const_cast<const void**>(entry.path.data())};
    if (SequenceStackCopy_Equal(key, path)) return &entry;
  }
  return nullptr;
}

void SequenceInstances_StandInReset() {
  SequenceTable_Clear();
  Instances().clear();
  Instances().shrink_to_fit();
  SequenceEvents_Reset();
}
