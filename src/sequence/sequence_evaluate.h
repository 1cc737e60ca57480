// Track evaluation: a sequence's track tree at one head position becomes a
// tree of evaluated nodes, one per evaluated track (parameter tracks, kinds
// Real, Colour, Bool and String, and disabled tracks get none). The k-th
// evaluated track of a list always gets the k-th node of that list, made
// the first time and kept.
//
// A node's parameters are read from its track's parameter children (their
// sub type is the parameter kind) when the head moved since the node's last
// evaluation, the caller forces it or the parent was re-evaluated. The node
// matrix is T(-origin) * S(scale) * R(rotation) * T(position), moved by the
// parent's origin unless the parent track's traits bit 0 is set; colours,
// gain, pitch, falloff, image speed and image index are inherited from the
// parent node (copied when only the parent set them, else multiplied or,
// for coloradd and image index, added). An exclusive parameter track
// applies only while its parameter is not yet recorded as applied.
//
// The layer draw composes the node matrices itself (each node holds its
// local matrix); the element's and the sequence's placement are the draw's.
#pragma once

#include <cstdint>

#include "core/matrix.h"

class SequenceTrack;
struct CLayerSequenceElement;
struct Sequence;
struct SequenceEvalNode;
struct SequenceInstance;

// Parameter kinds (a parameter track's sub type).
enum : int32_t {
  kSeqParam_Gain = 5,
  kSeqParam_Pitch = 6,
  kSeqParam_Falloff = 7,
  kSeqParam_Rotation = 8,
  kSeqParam_BlendAdd = 9,
  kSeqParam_BlendMultiply = 10,
  kSeqParam_Mask = 12,
  kSeqParam_Subject = 13,
  kSeqParam_Position = 14,
  kSeqParam_Scale = 15,
  kSeqParam_Origin = 16,
  kSeqParam_ImageSpeed = 17,
  kSeqParam_ImageIndex = 18,
  kSeqParam_FrameSize = 20,
  kSeqParam_CharacterSpacing = 21,
  kSeqParam_LineSpacing = 22,
  kSeqParam_ParagraphSpacing = 23,
  // Text effects: 24 thickness, 25 core colour, 26 glow start, 27 glow end,
  // 28 glow colour, 29 outline distance, 30 outline colour, 31 shadow
  // softness, 32 shadow offset (x, y), 33 shadow colour.
  kSeqParam_TextThickness = 24,
  kSeqParam_TextShadowColour = 33,
};

// The parameter kind of a track name (compared without regard to case; 0
// for a name that names none or no name).
int32_t SequenceTrack_ResolveParameterKind(const char* name);

// matrix = T(-xorigin, -yorigin) * S(xscale, yscale) * R(rotation) * T(x, y).
void SequenceEvalNode_LocalMatrix(Matrix* matrix, float x, float y, float xscale, float yscale, float rotation,
                                  float xorigin, float yorigin);
// matrix = matrix * T(-xorigin, -yorigin) * S(xscale, yscale) * R(rotation) * T(x, y).
void SequenceEvalNode_BuildMatrix(Matrix* matrix, float x, float y, float xscale, float yscale, float rotation,
                                  float xorigin, float yorigin);

// Evaluates the parameter children of a track into the node under the
// inherited mask.
void SequenceTrack_EvaluateParameters(SequenceTrack* track, float head, float length, SequenceEvalNode* node,
                                      uint64_t inherited);

// Evaluates one track list, from its last track along prev; `slot` holds
// the list's first node, `parent` is the parent node (null at the top).
// `running` is the matrix from the element down to the list (each track's
// node matrix is applied to it for the track's own steps and children);
// each track is pushed on the sequence stack while it is evaluated.
void Sequence_EvaluateTracks(SequenceInstance* instance, const Sequence* sequence,
                             const CLayerSequenceElement* element, SequenceEvalNode** slot, SequenceEvalNode* parent,
                             const SequenceTrack* parent_track, SequenceTrack* last, const Matrix& running,
                             float head, bool force);
