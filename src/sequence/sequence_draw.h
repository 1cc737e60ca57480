// Drawing a sequence element: the evaluated track tree of its sequence
// instance, walked side by side with the sequence's tracks, each track drawn
// by its kind (graphic, nested sequence, instance, particle, clip mask,
// text). The sequence stack records which sequences, tracks and keyframes
// are being drawn, so that objects made for a track can be found again.
//
// Invariants:
// - The walk of a track list keeps tracks and evaluated nodes aligned: a
//   parameter track (real, colour, bool, string) and a disabled track take
//   no node; an invisible track takes its node and draws nothing.
// - Every world matrix change is undone, every push on the sequence stack
//   popped, the clip-mask depth brought back and the render states pushed
//   for a clip mask popped, however a track's drawing ends.
// - A text track's stencil clip leaves its list of clip states empty and
//   the nine states it changed as they were before the first clip.
//
// Main thread, during layer drawing.
#pragma once

#include <cstdint>

class CLayer;
class CSprite;
struct CLayerSequenceElement;
struct CullRect;
struct Sequence;
class SequenceTrack;
struct SequenceEvalNode;
class SequenceKeyframe;

void Layer_DrawSequenceElement(CLayer* layer, CLayerSequenceElement* element);

// One sequence's track list; unless nested, shifted by the sequence's origin.
void Sequence_Draw(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, SequenceEvalNode* first_node,
                   float head, float previous_head, float direction, Sequence* sequence, bool nested);
void Sequence_DrawTrackList(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                            SequenceEvalNode* first_node, float head, float previous_head, float direction,
                            SequenceTrack* first_track, Sequence* sequence);

// The drawers of one track with its evaluated node, the world matrix already
// set to the node's.
void Sequence_DrawGraphicTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                               SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                               float direction, Sequence* sequence);
void Sequence_DrawSequenceTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                                float direction, Sequence* sequence);
void Sequence_DrawInstanceTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                                float direction, Sequence* sequence);
void Sequence_DrawParticleTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                                float direction, Sequence* sequence);
// Shows the subject child track only where the mask child track has drawn
// pixels with alpha above 0 (stencil buffer).
void Sequence_DrawClipMaskTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                                float direction, Sequence* sequence);
// Lays out and draws the keyframe's text; a wrapped text that overflows its
// frame by more than 2 pixels is clipped to the frame (stencil buffer).
void Sequence_DrawTextTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, SequenceEvalNode* node,
                            SequenceTrack* track, float head, float previous_head, float direction, Sequence* sequence);

// The colour of a track under the element: per channel (multiply + add) of
// the node times the element's blend channel, clamped to 0..255 and
// truncated, as 0xBBGGRR; the alpha (multiply + add) times the element's
// alpha, clamped to 0..1.
uint32_t Sequence_ElementColour(const CLayerSequenceElement* element, const SequenceEvalNode* node, float* alpha);

// The frame a graphic track draws of the sprite at the head: the time into
// the keyframe at the sprite's rate against the sequence's (an image time
// or image index of the node overriding), then brought into the sprite's
// own sequence by its loop mode and looked up in its sprite-frames track
// (-1 where that shows no frame), or wrapped into the frame count.
// Without a speed of the drawn sequence the sprite plays one to one.
int32_t Sequence_GraphicTrackFrame(const CSprite* sprite, const SequenceKeyframe& keyframe, float keyframe_length,
                                   const SequenceEvalNode* node, float head, const Sequence* sequence);

// A head brought into [0, L] by a loop mode (0 once, 1 loop, 2 ping-pong);
// ping-pong sets `direction` (when given) to -1 on a backward run and 1 on a
// forward one once the head has left [0, L).
float Sequence_LoopHead(float head, float length, int32_t loop_mode, float* direction);

// The clip-mask nesting depth (0: no clip mask is being drawn) and the text
// clip states held, for tests; and the reset of both and of the base record.
int32_t Sequence_ClipMaskDepth();
int32_t Sequence_TextClipCount();
void SequenceDraw_Reset();
