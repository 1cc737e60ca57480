// Playback of sequence instances: the play head's advance and the loop
// modes, the per-frame update of a sequence element and the sequence phase
// of a room's update.
//
// Head advance: head += speedScale * direction * s, where s is the
// sequence's playback speed per game frame (speed type 1) or per second
// divided by the frame rate (speed type 0). The loop mode then brings the
// head back inside [0, length): play once clamps it and finishes when it
// reaches the end it moves to; loop wraps it; ping-pong reflects it, the
// direction following the parity of the overshoot. The head exactly at the
// length counts as outside in every mode.
#pragma once

#include <cstdint>

struct CRoom;
struct CLayerSequenceElement;
struct Sequence;
struct SequenceInstance;

// Brings the head inside the sequence under its loop mode; *finished and
// *wrapped are only ever set (the caller clears them).
void Sequence_ApplyLoopMode(const Sequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);
// The head's move for one update at the frame rate `fps` (lastHeadPosition
// takes the old head); no move at draw time, paused or finished.
void SequenceInstance_AdvanceHead(SequenceInstance* instance, const Sequence* sequence, double fps,
                                  bool draw_time);
// The update of one element: nothing without an instance, or unless the
// element is dirty or (outside drawing) the instance is neither finished
// nor, once started, paused. The head advances (outside drawing), the loop
// mode applies, the tracks are evaluated at the head, finished follows the
// loop step and the element's dirty mask clears; an update of a playing
// instance outside drawing queues the message events and moments it crossed.
void SequenceElement_Update(CRoom* room, CLayerSequenceElement* element, bool draw_time);
// The sequence phase of a room: the pending events emptied, every element
// of its sequence-element list updated once (SequenceElements_ForEach:
// elements ended meanwhile are skipped), then the message events broadcast
// and the moments run.
void Sequence_UpdateRoom(CRoom* room);
// Shutdown: every sequence instance, sequence and animation curve goes
// (out of their tables and the object container), the sequence stack's
// storage is freed.
void SequenceManager_Free();
