// Sequence events: the message events and moments a playing instance's head
// crosses are queued while the elements update and dispatched after the
// sequence phase; the sequences' event members run at fixed points of the
// frame.
//
// - Message events: each message of a crossed keyframe is broadcast with a
//   ds_map {"event_type": "sequence event", "element_id", "message"} in
//   EventDataMapIndex (-1 outside a broadcast), first to the
//   "event_broadcast_message" members of the playing sequences, then to the
//   Broadcast Message event (Other 76) of the room's instances that existed
//   when the broadcast began.
// - Moments: the method in the moment data's member "event" is called.
// - Members: "event_step_begin", "event_step", "event_step_end",
//   "event_async_system" and "event_broadcast_message" run for every
//   playing (not paused, not finished) instance of the running room's
//   sequence elements; "event_create", "event_destroy" and "event_clean_up"
//   for one instance whatever its state.
//
// Members and moments run with the sequence instance as self and other.
#pragma once

#include <cstdint>

struct Sequence;
struct SequenceInstance;

// Queue the keyframes the instance's last head move crossed (its previous
// and current head, direction, speed scale and wrap).
void SequenceInstance_QueueMessageEvents(const SequenceInstance* instance, const Sequence* sequence,
                                         int32_t element_id, double fps);
void SequenceInstance_QueueMoments(const SequenceInstance* instance, const Sequence* sequence, double fps);
// Empty both lists (the start of the sequence phase).
void SequenceEvents_Clear();
int32_t SequenceMessageEvents_Count();
int32_t SequenceMoments_Count();
void Sequence_BroadcastMessageEvents();
// The sprites' own sequences' message events ("sprite event", the id the
// queue gave), queued while instances animate (SpriteSequence_Queue-
// MessageEvents, sprite/sprite_sequence_calls.h); the list is emptied after.
void Sprite_BroadcastMessageEvents();
// Drops the queued sprite events: an update that ended early (a room change
// before its step) leaves them for no broadcast, naming the old room's
// elements and keyframes of sprites that may be gone.
void SpriteMessageEvents_Clear();
int32_t SpriteMessageEvents_Count();
void Sequence_DispatchMoments();
// type 3 subtype 0, 1, 2 (step, begin step, end step), type 7 subtype 75 and
// 76 (async system, broadcast message); other pairs do nothing.
void Sequence_RunObjectEvent(int32_t type, int32_t subtype);
// kind 0 create, 1 destroy, 3 step, 12 clean up; counted (for tests).
void SequenceInstance_RunEvent(SequenceInstance* instance, int32_t kind);
int32_t SequenceInstance_EventCount();
// Empties the lists and the count (tests).
void SequenceEvents_Reset();
