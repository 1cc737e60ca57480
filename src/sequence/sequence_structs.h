// The script-visible properties of the sequence family: the property tables
// the constructors bind their classes with (sequence, track kinds, keyframe,
// keyframe data, sequence instance, evaluated node, animation curve, its
// channels and points) and the keyframe store's own "keyframes" member.
//
// Scalars read as numbers and take no index; object references read as
// struct values (-1 without one); list properties read as fresh arrays and
// are written whole. Writing a list of tracks detaches each named track
// from the list it was in, takes a track named twice once, and refuses a
// track written under itself or one of its descendants, so track lists stay
// acyclic.
#pragma once

#include <cstdint>

#include "value/class_binding.h"

class SequenceKeyframeStore;

const ClassPropertyRecord* SequenceStructs_SequenceProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_TrackProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_ClipMaskTrackProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_InterpolatedTrackProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_KeyframeProperties(int32_t* count);
// The table of a keyframe-data kind ("channel" first).
const ClassPropertyRecord* SequenceStructs_KeyframeDataProperties(int32_t kind, int32_t* count);
const ClassPropertyRecord* SequenceStructs_InstanceProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_EvalNodeProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_CurvePointProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_CurveChannelProperties(int32_t* count);
const ClassPropertyRecord* SequenceStructs_CurveProperties(int32_t* count);
// Gives the store its own "keyframes" member.
void SequenceStructs_BindStore(SequenceKeyframeStore* store);
