// Instance tracks: at a sequence instance's first update every channel of
// every instance track's keyframes that names an object gets an instance of
// it (at 0, 0, on the element's layer), kept under the channel's path (the
// sequence stack: the sequence, the enclosing tracks, the keyframe and its
// data). Each evaluation marks those instances in_sequence, shows the one
// of the keyframe under the head and places, turns, scales and tints it
// with the track's running matrix and colour; the others are hidden. An
// override replaces a channel's object (made at the next creation pass) or
// hands it an existing instance (an id of 10000 or more, never destroyed).
// Releasing destroys the instances made for the sequence.
#pragma once

#include <cstdint>

#include "core/matrix.h"

class SequenceTrack;
struct CLayerSequenceElement;
struct Sequence;
struct SequenceEvalNode;
struct SequenceInstance;

// The creation (match -1) or override (match an object index, or -3 for
// every channel) pass over a track list; the caller has pushed the sequence
// on the sequence stack. layer -1: instances at depth 0.
void SequenceInstance_CreateTrackInstances(SequenceInstance* instance, SequenceTrack* last, int32_t match,
                                           int32_t replacement, int32_t layer);
// sequence_instance_override_object's work on an instance of a sequence.
void SequenceInstance_OverrideObject(SequenceInstance* instance, int32_t match, int32_t replacement);
// The evaluation step of an instance track (its node, the running matrix).
void SequenceInstance_InstanceTrackStep(SequenceInstance* instance, const Sequence* sequence,
                                        const CLayerSequenceElement* element, SequenceTrack* track,
                                        SequenceEvalNode* node, const Matrix& running, float head);
// Every track instance leaves the sequence; owned ones are destroyed.
void SequenceInstance_ReleaseTrackInstances(SequenceInstance* instance);
// Every track instance loses its in_sequence mark (pause, finish).
void SequenceInstance_ClearInstanceFlags(SequenceInstance* instance);
