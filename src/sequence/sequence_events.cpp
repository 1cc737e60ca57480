/*
 * Collects the keyframes that a head move crossed and later runs the handlers attached to them.
 * Queueing functions fill three lists shared by the whole program: sequence messages, moments and
 * sprite messages. Dispatch then walks a list, handing messages to sequence methods and object
 * events through a data map, and calling the method stored on a moment. The lists hold plain
 * keyframe pointers, so dispatch has to come before those keyframes go away. Methods that a
 * sequence holds under fixed event names are run from here too.
 */
#include "sequence/sequence_events.h"

#include <vector>

#include "ds/ds_native.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sprite/sprite_sequence_calls.h"
#include "services/frame_values.h"
#include "value/method.h"
#include "value/property.h"
#include "value/rvalue.h"
#include "vm/variable_names.h"
#include "world/event_pass_walk.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "world/room.h"

namespace {

// The keyframe is not owned. elementId is whatever id the queueing caller gave; for sprite
// messages of graphic tracks that is the sequence instance's index.
struct PendingMessage {
  const SequenceKeyframe* keyframe;
  int32_t elementId;
};
// The instance is kept to tell it from one that took its slot after it
// ended (queue and dispatch fall in one sequence phase: nothing is freed
// between them).
struct PendingMoment {
  const SequenceKeyframe* keyframe;
  int32_t instanceIndex;
  const SequenceInstance* instance;
};
std::vector<PendingMessage> g_messages;
std::vector<PendingMoment> g_moments;
std::vector<PendingMessage> g_spriteMessages;
// Counts calls of SequenceInstance_RunEvent with an instance and a known kind, whether or not the
// sequence has a method for it.
int32_t g_eventCount = 0;

// The head move of one update: from, to, direction, speed scale, wrap.
struct HeadMove {
  float from, to, direction, scale;
  bool wrapped;
};

// Appends every keyframe of the crossed runs to the list, run 0 first.
template <typename Add>
void QueueCrossed(const SequenceKeyframeStore* store, const Sequence* s, const HeadMove& move, double fps, Add add) {
  if (store == nullptr || store->GetCount() == 0) return;
  // Frames moved per update. Speed 30 of type 0 at 60 fps gives 0.5, and the store is handed the
  // inverse, 2.
  double step = s->playbackSpeed;
  if (s->playbackSpeedType == 0) step /= fps;
  // A scale of 0 is ignored, as it would make the step zero and the inverse below infinite.
  if (move.scale != 0.0f) step *= move.scale;
  float direction = move.direction;
  // The step is made positive and its sign moved into the direction: a scale of -1 on step 0.5
  // gives 0.5 with the direction turned round.
  if (step < 0) {
    step = -step;
    direction = -direction;
  }
  int32_t starts[2] = {-1, -1}, ends[2] = {-1, -1};
  if (!store->GetCrossedKeyframes(s->loopMode, static_cast<float>(1.0 / step), s->length, move.from, move.to,
                                  direction, starts, ends, true, move.wrapped))
    return;
  // A start of -1 marks an unused run. Both ends belong to the run and it may count down: start 5
  // and end 3 queue keyframes 5, 4 and 3. The end is tested after adding, so a run from 2 to 2
  // still queues one.
  for (int32_t r = 0; r < 2; ++r) {
    if (starts[r] < 0) continue;
    const int32_t by = starts[r] <= ends[r] ? 1 : -1;
    for (int32_t k = starts[r];; k += by) {
      if (const SequenceKeyframe* keyframe = store->Get(k)) add(keyframe);
      if (k == ends[r]) break;
    }
  }
}

// Calls the method a member value holds, with the self given; its bound
// self is cleared first.
void CallMethodMember(const RValue* value, CScriptObject* self) {
  // A missing member or a value that is no method is passed over quietly, so a sequence need not
  // define every event.
  if (value == nullptr) return;
  CMethod* method = Method_FromValue(value);
  if (method == nullptr) return;
  // Frees the old bound self before marking it unset, so the call below is not tied to an object
  // bound earlier. The change stays on the method after the call.
  RValue_Free(&method->m_boundSelf);
  RValue_SetUnset(&method->m_boundSelf);
  RValue result;
  RValue_SetUndefined(&result);
  JS_Call(self, self, &result, method, 0, nullptr);
  RValue_Free(&result);
}

// The sequence's member of that name when the name has a variable id.
const RValue* Member(CScriptObject* object, const char* name) {
  if (object == nullptr || Variable_FindByName(name) == nullptr) return nullptr;
  return object->FindSlot(*Variable_FindByName(name));
}

// Other pairs give null, on which Sequence_RunObjectEvent returns without visiting an element.
const char* ObjectEventMember(int32_t type, int32_t subtype) {
  if (type == 3 && subtype == 0) return "event_step";
  if (type == 3 && subtype == 1) return "event_step_begin";
  if (type == 3 && subtype == 2) return "event_step_end";
  if (type == 7 && subtype == 75) return "event_async_system";
  if (type == 7 && subtype == 76) return "event_broadcast_message";
  return nullptr;
}

}  // namespace

// Reads the last and current head from the instance, so it belongs after the head has moved and
// before the next move overwrites them.
void SequenceInstance_QueueMessageEvents(const SequenceInstance* instance, const Sequence* sequence,
                                         int32_t element_id, double fps) {
  if (instance == nullptr || sequence == nullptr) return;
  const HeadMove move{instance->lastHeadPosition, instance->headPosition, instance->headDirection,
                      instance->speedScale, instance->wrapped != 0};
  QueueCrossed(sequence->messageEventKeyframes, sequence, move, fps,
               [&](const SequenceKeyframe* k) { g_messages.push_back({k, element_id}); });
}

// Stores the index for the lookup at dispatch and the pointer for checking what that lookup finds.
void SequenceInstance_QueueMoments(const SequenceInstance* instance, const Sequence* sequence, double fps) {
  if (instance == nullptr || sequence == nullptr) return;
  const int32_t index = instance->index;
  const HeadMove move{instance->lastHeadPosition, instance->headPosition, instance->headDirection,
                      instance->speedScale, instance->wrapped != 0};
  QueueCrossed(sequence->momentKeyframes, sequence, move, fps,
               [&](const SequenceKeyframe* k) { g_moments.push_back({k, index, instance}); });
}

// Leaves the sprite messages alone; they have their own clear function.
void SequenceEvents_Clear() {
  g_messages.clear();
  g_moments.clear();
}
int32_t SequenceMessageEvents_Count() { return static_cast<int32_t>(g_messages.size()); }
int32_t SequenceMoments_Count() { return static_cast<int32_t>(g_moments.size()); }

// The times are passed as a move that did not wrap, even if the sprite's own sequence looped
// between them.
void SpriteSequence_QueueMessageEvents(const Sequence* sequence, int32_t id, double fps, float scale, float direction,
                                      float previous, float time) {
  if (sequence == nullptr) return;
  const HeadMove move{previous, time, direction, scale, false};
  QueueCrossed(sequence->messageEventKeyframes, sequence, move, fps,
               [&](const SequenceKeyframe* k) { g_spriteMessages.push_back({k, id}); });
}

namespace {

void Broadcast(std::vector<PendingMessage>* list, const char* event_type, bool sequences_first) {
  // Entries added while dispatching are dispatched too.
  for (size_t e = 0; e < list->size(); ++e) {
    // Copied, and the loop goes by index, because a handler may queue more entries and make the
    // vector reallocate.
    const PendingMessage entry = (*list)[e];
    const auto* data = Keyframe_FirstChannelOf<SequenceMessageEventKeyframeData>(entry.keyframe);
    if (data == nullptr) continue;
    const std::vector<std::string> texts = data->events;  // a handler may change the keyframe
    for (const std::string& message : texts) {
      // A new map is made for each message text, so a keyframe with three texts runs the handlers
      // three times.
      const int32_t map = DS_CreateMap(3, "event_type", 0.0, event_type, "element_id",
                                       static_cast<double>(entry.elementId), nullptr, "message", 0.0, message.c_str());
      // A handler may destroy the map, and a map it makes then take the slot.
      const uint64_t serial = DS_MapSerial(map);
      // Set before the sequence methods and the object events run, so both can read the map, and
      // put back to -1 after each message.
      EventDataMapIndex = map;
      if (sequences_first) Sequence_RunObjectEvent(7, 76);
      const int64_t stamp = EventPass_TakeStamp();
      EventPass_ForEachListed(7, 76, stamp,
                              [](CInstance* instance) { DispatchEvent(instance, instance, 7, 76); });
      DS_MapDestroyIfSerial(map, serial);
      EventDataMapIndex = -1;
    }
  }
}

}  // namespace

// The list is not emptied here, so SequenceEvents_Clear has to run before another broadcast or the
// same messages go out again.
void Sequence_BroadcastMessageEvents() { Broadcast(&g_messages, "sequence event", true); }

void Sprite_BroadcastMessageEvents() {
  // Cleared after the loop, so messages queued by a handler on the way are still sent before the
  // list is emptied.
  Broadcast(&g_spriteMessages, "sprite event", true);
  g_spriteMessages.clear();
}
void SpriteMessageEvents_Clear() { g_spriteMessages.clear(); }
int32_t SpriteMessageEvents_Count() { return static_cast<int32_t>(g_spriteMessages.size()); }

void Sequence_DispatchMoments() {
  for (size_t e = 0; e < g_moments.size(); ++e) {
    // Copied for the same reason as in Broadcast: the method called below may queue further
    // moments.
    const PendingMoment entry = g_moments[e];
    SequenceInstance* instance = SequenceInstance_Get(entry.instanceIndex);
    if (instance == nullptr || instance != entry.instance || entry.keyframe == nullptr) continue;
    auto* data = Keyframe_FirstChannelOf<SequenceMomentKeyframeData>(entry.keyframe);
    if (data == nullptr) continue;
    // The method is stored on the keyframe data, but it runs with the sequence instance as self.
    CallMethodMember(Member(data, "event"), instance);
  }
}

void Sequence_RunObjectEvent(int32_t type, int32_t subtype) {
  const char* name = ObjectEventMember(type, subtype);
  if (name == nullptr || Room_Layers(Run_Room) == nullptr) return;
  // A member may end elements, its own among them.
  SequenceElements_ForEach(
      Run_Room,
      [](CLayerSequenceElement* element, const void* member) {
        SequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
        if (instance == nullptr || instance->paused != 0 || instance->finished != 0) return;
        CallMethodMember(Member(SequenceInstance_Sequence(instance), static_cast<const char*>(member)), instance);
      },
      name);
}

// Does not look at paused or finished, unlike Sequence_RunObjectEvent, so create, destroy and
// clean up also reach a paused instance. Kinds other than 0, 1, 3 and 12 do nothing and are not
// counted.
void SequenceInstance_RunEvent(SequenceInstance* instance, int32_t kind) {
  const char* name = kind == 0 ? "event_create" : kind == 1 ? "event_destroy" : kind == 3 ? "event_step"
                     : kind == 12 ? "event_clean_up" : nullptr;
  if (instance == nullptr || name == nullptr) return;
  ++g_eventCount;
  CallMethodMember(Member(SequenceInstance_Sequence(instance), name), instance);
}

int32_t SequenceInstance_EventCount() { return g_eventCount; }

// Empties all three lists without running handlers and restarts the event count.
void SequenceEvents_Reset() {
  SequenceEvents_Clear();
  g_spriteMessages.clear();
  g_eventCount = 0;
}
