/*
 * Turns a sequence's track tree at one head position into a tree of nodes that is kept between
 * calls. A track list is walked from its last track along prev, and a track that gets a node has
 * its parameter children read into it, its sprite origin added, its matrix rebuilt, its parent's
 * values merged and its draw flags set, in that order. Steps by track type follow, then the walk
 * goes down into the child list or a nested sequence. The masks setMask and appliedMask carry
 * state from parent to child, so a parent must be finished before its children start.
 */
#include "sequence/sequence_evaluate.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <strings.h>
#include <vector>

#include "layer/sequence_stack.h"
#include "particle/particle_system.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance_tracks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "core/timing.h"
#include "sprite/sprite.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite_table.h"
#include "value/gc.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Limits appliedMask to kinds 0 to 31, so kinds 32 and 33 are not remembered there from one
// evaluation to the next.
constexpr uint64_t kLow32 = 0xFFFFFFFFull;
// The 1 is widened to 64 bits before the shift because kinds reach 33. k must lie in 0 to 63,
// since a larger or negative shift is undefined.
constexpr uint64_t Bit(int32_t k) { return uint64_t{1} << k; }

bool IsParameterTrack(const SequenceTrack* t) {
  return t->type == eSTT_Real || t->type == eSTT_Colour || t->type == eSTT_Bool || t->type == eSTT_String;
}

// The end of a track's link chain (the track itself without a link); null
// for a chain that loops.
SequenceTrack* ChainEnd(SequenceTrack* track) {
  if (track != nullptr && track->tags == nullptr) return track;  // no link tag
  // The registry's track count bounds the hops: a chain that still has a link after count + 1
  // steps is taken as a loop. With 3 tracks registered, the fourth step is the last one tried.
  const int32_t hops = TrackRegistry_Count();
  for (int32_t n = 0; track != nullptr && n <= hops; ++n) {
    SequenceTrack* linked = SequenceTrack_GetLinkedTrack(track);
    if (linked == nullptr) return track;
    track = linked;
  }
  return nullptr;
}

// When the chain loops or ends in a track that is not real, out is left untouched, so a node field
// passed here keeps its earlier value.
bool RealValue(SequenceTrack* track, int32_t channel, float t, float length, float* out) {
  SequenceTrack* end = ChainEnd(track);
  if (end == nullptr || end->type != eSTT_Real) return false;
  return static_cast<RealTrack*>(end)->GetValue(channel, t, length, out);
}

// Channels 0 and 1 of the real track at the chain's end; each output is
// written only when its channel has points.
void RealPair(SequenceTrack* track, float t, float length, float* first, float* second) {
  SequenceTrack* end = ChainEnd(track);
  if (end == nullptr || end->type != eSTT_Real) return;
  float v[2] = {0.0f, 0.0f};
  // The result is a bit set, one bit per channel. A result of 2 writes the second output alone, so
  // a position track with points just in channel 1 moves posy and leaves posx.
  const int32_t found = static_cast<RealTrack*>(end)->GetValues(2, t, length, v);
  if ((found & 1) != 0) *first = v[0];
  if ((found & 2) != 0) *second = v[1];
}

bool ColourValue(SequenceTrack* track, float t, float length, uint32_t* out) {
  SequenceTrack* end = ChainEnd(track);
  if (end == nullptr || end->type != eSTT_Colour) return false;
  return static_cast<ColourTrack*>(end)->GetValue(t, length, out);
}

// The lowest byte goes to out[0] and the highest to out[3], scaled to 0 to 1. 0xFF0000FF becomes
// 1, 0, 0, 1.
void Unpack(uint32_t colour, float out[4]) {
  for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<float>((colour >> (8 * i)) & 0xFFu) / 255.0f;
}

// The node in the slot, made when empty; the slot moves to its next link.
SequenceEvalNode* Obtain(SequenceInstance* instance, SequenceEvalNode* parent, SequenceEvalNode*** slot) {
  // The new node is entered in ownedNodes and reported to the write barrier before it is linked
  // into the list. Its parent is set here once and not touched on later passes.
  if (**slot == nullptr) {
    auto* made = new SequenceEvalNode();
    instance->ownedNodes.push_back(made);
    GC_WriteBarrier(instance, made);
    made->parent = parent;
    **slot = made;
  }
  // The node is read before the slot moves, because afterwards **slot is the following node, or
  // null at the end of the list, where the next call will make one.
  SequenceEvalNode* node = **slot;
  *slot = &node->next;
  return node;
}

// The node's text-effect block, made with the defaults when it has none.
FontEffects* TextEffectsOf(SequenceEvalNode* n) {
  if (n->textEffects == nullptr) n->textEffects = new FontEffects();
  return n->textEffects;
}

// A text-effect colour track: the packed colour (red in the low byte) and
// the alpha.
void TextColour(SequenceTrack* track, float t, float length, uint32_t* colour, float* alpha) {
  // Without a value both outputs stay as they were. The colour's own top byte is forced to 0xFF
  // because the alpha is returned apart: 0x80FF0000 gives colour 0xFFFF0000 and alpha 128 / 255,
  // about 0.5.
  uint32_t packed = 0xFFFFFFFFu;
  if (!ColourValue(track, t, length, &packed)) return;
  *colour = (packed & 0x00FFFFFFu) | 0xFF000000u;
  *alpha = static_cast<float>(packed >> 24) / 255.0f;
}

// A text track's step: with a keyframe under the head, the effect switches
// follow the text-effect values the node was given (bits 24 to 33).
void TextStep(const Sequence* sequence, SequenceTrack* track, SequenceEvalNode* n, float head) {
  // Between keyframes the function leaves early and the switches keep their last state.
  if (KeyframeStore_FindAt(SequenceTrack_GetKeyframeStore(track), head, sequence->length) == nullptr) return;
  const auto set = [n](int32_t k) { return (n->setMask & Bit(k)) != 0; };
  bool any = false;
  for (int32_t k = kSeqParam_TextThickness; k <= kSeqParam_TextShadowColour; ++k) any |= set(k);
  // With none of the ten kinds set, an existing block is switched off but no block is made for a
  // node that has none.
  if (!any) {
    if (n->textEffects != nullptr) n->textEffects->effectsEnabled = false;
    return;
  }
  // The block can still be missing here although a bit is set, because Inherit merges the parent's
  // bits into setMask without creating a block. The defaults are then what the tests below look
  // at.
  FontEffects* fx = TextEffectsOf(n);
  const bool thick = set(24) && fx->thickness != 0.0f;
  // The core counts once its colour differs from white or its alpha from 1. The glow, outline and
  // shadow colours (28, 30, 33) switch nothing on by themselves; they need their distance,
  // softness, offset or start and end values.
  const bool core = set(25) && ((fx->coreColour & 0xFFFFFFu) != 0xFFFFFFu || fx->coreAlpha != 1.0f);
  fx->glowEnable = (set(26) && fx->glowStart != 0.0f) || (set(27) && fx->glowEnd != 0.0f);
  fx->outlineEnable = set(29) && fx->outlineDistance != 0.0f;
  fx->dropShadowEnable = (set(31) && fx->dropShadowSoftness != 0.0f) ||
                         (set(32) && (fx->dropShadowOffsetX != 0.0f || fx->dropShadowOffsetY != 0.0f));
  fx->effectsEnabled = thick || core || fx->glowEnable || fx->outlineEnable || fx->dropShadowEnable;
}

// The time inside a sprite's own sequence at a head of the playing
// sequence, as the draw computes it (the keyframe's time scaled by the
// rate, brought into the sprite's sequence by its loop mode).
float OwnSequenceTime(const CSprite* sprite, const Sequence* sequence, const SequenceKeyframe& keyframe,
                      float keyframe_length, float head) {
  const Sequence* own = sprite->sequence;
  // The head is held inside the keyframe and then made relative to its start. With a keyframe at
  // 10 of length 20, head 15 gives 5 and head 40 gives 20.
  float t = std::min(std::max(head, keyframe.frame), keyframe.frame + keyframe_length) - keyframe.frame;
  const float drawn_speed = sequence->playbackSpeed;
  float f = 1.0f;
  // A playing sequence at speed 0 would divide by zero, so the factor stays 1. Otherwise own speed
  // 30 under a playing speed of 60 gives 0.5, and time 5 becomes 2.5 before looping. A nonzero
  // speed type counts per game frame, so the game's rate is multiplied in.
  if (drawn_speed != 0.0f) {
    f = own->playbackSpeed / drawn_speed;
    if (own->playbackSpeedType != 0) f *= static_cast<float>(Timing_GetFPS());
  }
  return Sequence_LoopHead(t * f, own->length, own->loopMode, nullptr);
}

// A graphic track's sprite with its own sequence (at least two frames, a
// sprite-frames track first, the image index not set by the node): the
// message events between the times of the previous and the current head
// are queued as sprite events with the instance's index.
void QueueSpriteEvents(const SequenceInstance* instance, const Sequence* sequence, const CSprite* sprite,
                       const SequenceKeyframe& keyframe, float keyframe_length, const SequenceEvalNode* n,
                       float head) {
  const Sequence* own = sprite->sequence;
  if (own == nullptr || sprite->frameCount < 2 || (n->flags & kEvalNode_ImageIndex) != 0) return;
  if (own->lastTrack == nullptr || own->lastTrack->type != eSTT_SpriteFrames) return;
  // A paused, finished or unmoved instance has crossed nothing, and this pass may run again at the
  // same head.
  if (instance->paused != 0 || instance->finished != 0 || instance->lastHeadPosition == instance->headPosition) return;
  // Shifts the instance's previous head into the timeline of this sequence. With head 12 here, the
  // instance at 40 and before that at 39, delta is -28 and the previous head here becomes 11.
  const float delta = head - instance->headPosition;  // a nested sequence's head runs beside the instance's
  const float from = OwnSequenceTime(sprite, sequence, keyframe, keyframe_length, instance->lastHeadPosition + delta);
  const float to = OwnSequenceTime(sprite, sequence, keyframe, keyframe_length, head);
  SpriteSequence_QueueMessageEvents(own, instance->index, Timing_GetFPS(), own->playbackSpeed,
                                    instance->headDirection, from, to);
}

// The draw's flags from what the evaluation set.
void SetDrawFlags(SequenceEvalNode* n) {
  // Must run after Inherit, since setMask then holds the ancestors' bits too and a value that came
  // from a parent also raises its flag. Bits 8 and 4 of explicitFlags are written by the image
  // index and image speed cases of the parameter pass.
  uint32_t f = 0;
  if ((n->explicitFlags & 8) != 0 || (n->setMask & Bit(kSeqParam_ImageIndex)) != 0) f |= kEvalNode_ImageIndex;
  if ((n->explicitFlags & 4) != 0 || (n->setMask & Bit(kSeqParam_ImageSpeed)) != 0) f |= kEvalNode_ImageSpeed;
  if ((n->setMask & Bit(kSeqParam_FrameSize)) != 0) f |= kEvalNode_FrameSizeX | kEvalNode_FrameSizeY;
  if ((n->setMask & Bit(kSeqParam_CharacterSpacing)) != 0) f |= kEvalNode_CharacterSpacing;
  if ((n->setMask & Bit(kSeqParam_LineSpacing)) != 0) f |= kEvalNode_LineSpacing;
  if ((n->setMask & Bit(kSeqParam_ParagraphSpacing)) != 0) f |= kEvalNode_ParagraphSpacing;
  n->flags = f;
}

// Inheritance from the parent node.
void Inherit(SequenceEvalNode* n, const SequenceEvalNode* p) {
  // Position, scale and rotation are missing below because they reach the children through the
  // matrices. The merged mask is stored back, so the node's own children see what any ancestor
  // set.
  const uint64_t u = n->setMask | p->setMask;
  const uint64_t only_parent = p->setMask & ~n->setMask;
  n->setMask = u;
  // A kind set by neither side is left alone. For gain, 0.5 on the node and 0.8 on the parent give
  // 0.4, while a gain set by the parent alone is copied as 0.8. If just the node set it, the
  // parent's stored value still enters the product or sum.
  auto combine = [&](int32_t bit, float* value, float parent, bool add) {
    if ((u & Bit(bit)) == 0) return;
    if ((only_parent & Bit(bit)) != 0) *value = parent;
    else *value = add ? *value + parent : *value * parent;
  };
  for (int32_t i = 0; i < 4; ++i) {
    combine(kSeqParam_BlendMultiply, &n->colourmultiply[i], p->colourmultiply[i], false);
    combine(kSeqParam_BlendAdd, &n->colouradd[i], p->colouradd[i], true);
  }
  combine(kSeqParam_Gain, &n->gain, p->gain, false);
  combine(kSeqParam_Pitch, &n->pitch, p->pitch, false);
  combine(kSeqParam_Falloff, &n->falloff, p->falloff, false);
  combine(kSeqParam_ImageSpeed, &n->imagespeed, p->imagespeed, false);
  combine(kSeqParam_ImageIndex, &n->imageindex, p->imageindex, true);
}

// A particle track: the system the draw made for the track's active
// keyframe takes the running matrix, its burst emitters burst again when
// the head wrapped, and it steps once.
void ParticleStep(SequenceInstance* instance, const Sequence* sequence, SequenceTrack* track, const Matrix& m,
                  float head) {
  const auto* data =
      ParticleKeyframe_FirstChannel(KeyframeStore_FindAt(SequenceTrack_GetKeyframeStore(track), head, sequence->length));
  if (data == nullptr) return;
  const auto found = instance->trackParticleSystems.find(track->serial);
  // The draw makes the system, so the track may have no entry yet; -1 in the map counts as none.
  if (found == instance->trackParticleSystems.end() || found->second == -1) return;
  const int32_t system = found->second;
  CParticleSystem* p = ParticleSystem_Get(system);
  if (p == nullptr) return;
  // The matrix goes in ahead of the bursts and the update, so both follow the placement for this
  // head.
  ParticleSystem_SetMatrix(system, m.m);
  if (instance->wrapped != 0) {
    for (int32_t id = 0; id < p->emitter_count(); ++id) {
      CParticleEmitter* e = p->emitters[static_cast<size_t>(id)];
      if (e == nullptr) continue;
      // The delay is reset before delay_left is tested, so an emitter whose fresh delay is above
      // zero does not burst now. The reset also reaches emitters that are disabled.
      ParticleSystem_EmitterResetDelay(e);
      if (e->enabled && e->parttype >= 0 && e->mode == 1 && e->delay_left <= 0) {
        ParticleSystem_EmitterBurst(system, id, e->parttype, e->number);
      }
    }
  }
  ParticleSystem_Update(system);
}

// The sequences on the current evaluation walk: a nested sequence track
// naming one of them (a sequence that contains itself, directly or through
// others) is not entered again.
std::vector<const Sequence*>& Walk() {
  // One list serves all evaluations, so pushes and pops must stay paired. A return added between
  // them would leave a sequence on the list and block it from being entered later.
  static std::vector<const Sequence*> walk;
  return walk;
}

// A nested sequence track: the nested sequence of the keyframe under the
// head, evaluated at its local time into the node's children.
void EvaluateNested(SequenceInstance* instance, const Sequence* sequence, const CLayerSequenceElement* element,
                    SequenceTrack* track, SequenceEvalNode* node, const Matrix& m, float head, bool evaluated) {
  // Cleared first, so that the early returns below leave the node naming no nested sequence.
  node->sequenceIndex = -1;
  const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  const int32_t index = KeyframeStore_FindIndexAt(store, head, sequence->length);
  const SequenceKeyframe* keyframe = store != nullptr ? store->Get(index) : nullptr;
  if (keyframe == nullptr) return;
  const float start = keyframe->frame;
  float stop = start + keyframe->length;
  // A stretched keyframe runs up to the next keyframe, or to the end of the sequence when it is
  // the last one.
  if (keyframe->stretch != 0) {
    const SequenceKeyframe* next = store->Get(index + 1);
    stop = next != nullptr ? next->frame : sequence->length;
  }
  // The range test uses whole frames and excludes the end. With start 5 and stop 10, head 9.7 is
  // inside as 9, and 10.0 is outside.
  const float whole = std::trunc(head);
  if (!(whole >= start && whole < stop)) return;
  const auto* data = Keyframe_FirstChannelOf<SequenceSequenceKeyframeData>(keyframe);
  const Sequence* nested = data != nullptr ? data->Nested() : nullptr;
  if (nested == nullptr) return;
  // Set before the cycle test, so a sequence that contains itself is still named on the node
  // although its tracks are not evaluated again.
  node->sequenceIndex = nested->index;
  std::vector<const Sequence*>& walk = Walk();
  if (std::find(walk.begin(), walk.end(), nested) != walk.end()) return;
  // These three entries stay in scope across the recursive call below, so the keyframe, its data
  // and the nested sequence are on the stack while the nested tracks run.
  SequenceStackEntry keyframe_entry(keyframe);
  SequenceStackEntry data_entry(data);
  SequenceStackEntry nested_entry(nested);
  // The local time as the draw computes it.
  float local = std::min(std::max(head, start), stop - 1.0f) - start;
  // Converts frames of the outer sequence to frames of the nested one. With outer speed 60 of type
  // 0 and nested speed 30 the rate is 0.5, so 10 frames into the keyframe become local time 5. For
  // another outer type the nested speed is used undivided, and an outer speed of 0 leaves 1.
  float rate = 1.0f;
  if (sequence->playbackSpeed != 0.0f) {
    rate = nested->playbackSpeed;
    if (sequence->playbackSpeedType == 0) rate /= sequence->playbackSpeed;
  }
  // The flag was set by SetDrawFlags when the node was last evaluated, so an image speed inherited
  // from a parent scales the nested time as well.
  if ((node->flags & kEvalNode_ImageSpeed) != 0) rate *= node->imagespeed;
  local *= rate;
  float direction = 1.0f;
  local = Sequence_LoopHead(local, nested->length, nested->loopMode, &direction);
  walk.push_back(nested);
  // The nested list hangs under this node's firstChild with the node as its parent, so its tracks
  // inherit colours, gain and the rest as ordinary children do.
  Sequence_EvaluateTracks(instance, nested, element, &node->firstChild, node, track, nested->lastTrack, m, local,
                          evaluated);
  walk.pop_back();
}

}  // namespace

int32_t SequenceTrack_ResolveParameterKind(const char* name) {
  // The numbers are the parameter kinds of the header written as literals and must change together
  // with them. Several names share a kind: image_angle is rotation (8) and image_blend is
  // blend_multiply (10).
  static const struct {
    const char* name;
    int32_t kind;
  } kNames[] = {{"position", 14},
                {"scale", 15},
                {"gain", 5},
                {"pitch", 6},
                {"falloff", 7},
                {"rotation", 8},
                {"blend_add", 9},
                {"blend_multiply", 10},
                {"mask", 12},
                {"subject", 13},
                {"origin", 16},
                {"image_speed", 17},
                {"image_index", 18},
                {"image_angle", 8},
                {"image_blend", 10},
                {"frameSize", 20},
                {"frame_size", 20},
                {"characterSpacing", 21},
                {"character_spacing", 21},
                {"lineSpacing", 22},
                {"line_spacing", 22},
                {"paragraphSpacing", 23},
                {"paragraph_spacing", 23},
                {"texteffect_thickness", 24},
                {"texteffect_coreColour", 25},
                {"texteffect_glowStart", 26},
                {"texteffect_glowEnd", 27},
                {"texteffect_glowColour", 28},
                {"texteffect_outlineDist", 29},
                {"texteffect_outlineColour", 30},
                {"textEffect_shadowSoftness", 31},
                {"textEffect_shadowOffset", 32},
                {"textEffect_shadowColour", 33}};
  // 0 is free to mean no match because no entry of the table uses it.
  if (name == nullptr) return 0;
  for (const auto& n : kNames) {
    if (strcasecmp(name, n.name) == 0) return n.kind;
  }
  return 0;
}

// Points are row vectors with the translation in elements 12 and 13, and rotation is in degrees.
// The origin is scaled and rotated before the position is added, so the origin point lands on (x,
// y): with x 100, xorigin 8, xscale 2 and no rotation, element 12 is 84. At 90 degrees the point
// (1, 0) turns to (0, -1).
void SequenceEvalNode_LocalMatrix(Matrix* matrix, float x, float y, float xscale, float yscale, float rotation,
                                  float xorigin, float yorigin) {
  const float a = rotation * (kPi / 180.0f);
  const float cs = std::cos(a), sn = std::sin(a);
  // T(-origin) * S * R * T(position), formed directly.
  const float m0 = xscale * cs, m1 = -xscale * sn, m4 = yscale * sn, m5 = yscale * cs;
  *matrix = Matrix{{m0, m1, 0, 0, m4, m5, 0, 0, 0, 0, 1, 0, -xorigin * m0 - yorigin * m4 + x,
                    -xorigin * m1 - yorigin * m5 + y, 0, 1}};
}

void SequenceEvalNode_BuildMatrix(Matrix* matrix, float x, float y, float xscale, float yscale, float rotation,
                                  float xorigin, float yorigin) {
  Matrix local;
  SequenceEvalNode_LocalMatrix(&local, x, y, xscale, yscale, rotation, xorigin, yorigin);
  // The product is built in a separate matrix because *matrix is one of its factors.
  Matrix out;
  Matrix_Multiply(&out, *matrix, local);
  *matrix = out;
}

void SequenceTrack_EvaluateParameters(SequenceTrack* track, float t, float length, SequenceEvalNode* n,
                                      uint64_t inherited) {
  // Starts from the kinds recorded at the last evaluation that the parent still lets through.
  // Origin is left out because it is zeroed just below and has to be read again on each
  // evaluation.
  uint64_t applied = inherited & (n->appliedMask & kLow32) & ~Bit(kSeqParam_Origin);
  n->appliedMask = applied;
  n->setMask = 0;
  // The origin must restart at zero since the caller adds the sprite's offset to it after this
  // call. Fields such as posx are not reset and hold their last value when nothing writes them.
  n->xorigin = n->yorigin = 0.0f;
  n->explicitFlags = 0;
  for (SequenceTrack* p = track->lastChild; p != nullptr; p = p->prev) {
    if (!IsParameterTrack(p) || !p->IsEnabled()) continue;
    const int32_t k = p->subType;
    // Keeps Bit inside its 64-bit range.
    if (k < 0 || k >= 64) continue;
    const uint64_t b = Bit(k);
    bool apply = true;
    // A track that is not exclusive applies and clears the record, so among several of one kind
    // the one read last wins. An exclusive track is passed over when the kind is recorded, or when
    // an earlier track of this pass already set it. Of two exclusive position tracks, the first
    // read records bit 14 and the second stops at the continue.
    if (!p->exclusive) {
      applied &= ~b;
    } else {
      if ((applied & b) != 0) continue;
      if ((n->setMask & b) == 0) applied |= b;
      apply = (n->setMask & b) == 0;
    }
    if (!apply) continue;
    // The bit is set before the value is read and stays set even if the track yields none.
    n->setMask |= b;
    float v = 0.0f;
    switch (k) {
      case kSeqParam_Position:
        RealPair(p, t, length, &n->posx, &n->posy);
        break;
      case kSeqParam_Scale:
        RealPair(p, t, length, &n->scalex, &n->scaley);
        break;
      case kSeqParam_Origin:
        RealPair(p, t, length, &n->xorigin, &n->yorigin);
        break;
      case kSeqParam_FrameSize:
        RealPair(p, t, length, &n->frameSizeX, &n->frameSizeY);
        break;
      case kSeqParam_Gain: RealValue(p, 0, t, length, &n->gain); break;
      case kSeqParam_Pitch: RealValue(p, 0, t, length, &n->pitch); break;
      case kSeqParam_Falloff: RealValue(p, 0, t, length, &n->falloff); break;
      case kSeqParam_Rotation: RealValue(p, 0, t, length, &n->rotation); break;
      case kSeqParam_CharacterSpacing: RealValue(p, 0, t, length, &n->characterSpacing); break;
      case kSeqParam_LineSpacing: RealValue(p, 0, t, length, &n->lineSpacing); break;
      case kSeqParam_ParagraphSpacing: RealValue(p, 0, t, length, &n->paragraphSpacing); break;
      case kSeqParam_ImageIndex:
        RealValue(p, 0, t, length, &n->imageindex);
        n->explicitFlags |= 8;
        break;
      case kSeqParam_BlendAdd:
      case kSeqParam_BlendMultiply: {
        // The starting colours are neutral, 0 for adding and white for multiplying, so a link
        // chain that loops or ends in another type does not tint the node.
        uint32_t packed = k == kSeqParam_BlendAdd ? 0u : 0xFFFFFFFFu;
        ColourValue(p, t, length, &packed);
        Unpack(packed, k == kSeqParam_BlendAdd ? n->colouradd : n->colourmultiply);
        break;
      }
      // Text values go to the separate block that TextEffectsOf makes on demand, so nodes without
      // such tracks carry no block.
      case 24: RealValue(p, 0, t, length, &TextEffectsOf(n)->thickness); break;
      case 26: RealValue(p, 0, t, length, &TextEffectsOf(n)->glowStart); break;
      case 27: RealValue(p, 0, t, length, &TextEffectsOf(n)->glowEnd); break;
      case 29: RealValue(p, 0, t, length, &TextEffectsOf(n)->outlineDistance); break;
      case 31: RealValue(p, 0, t, length, &TextEffectsOf(n)->dropShadowSoftness); break;
      case 32:
        RealPair(p, t, length, &TextEffectsOf(n)->dropShadowOffsetX, &TextEffectsOf(n)->dropShadowOffsetY);
        break;
      case 25: TextColour(p, t, length, &TextEffectsOf(n)->coreColour, &TextEffectsOf(n)->coreAlpha); break;
      case 28: TextColour(p, t, length, &TextEffectsOf(n)->glowColour, &TextEffectsOf(n)->glowAlpha); break;
      case 30: TextColour(p, t, length, &TextEffectsOf(n)->outlineColour, &TextEffectsOf(n)->outlineAlpha); break;
      case 33:
        TextColour(p, t, length, &TextEffectsOf(n)->dropShadowColour, &TextEffectsOf(n)->dropShadowAlpha);
        break;
      case kSeqParam_ImageSpeed: {
        RealValue(p, 0, t, length, &n->imagespeed);
        n->explicitFlags |= 4;
        // -1 marks that there is no integrated time, and it stays when one of the conditions below
        // fails.
        n->imageTime = -1.0f;
        SequenceTrack* end = ChainEnd(p);
        const SequenceKeyframe* active = nullptr;
        // The keyframe is looked up on the owning track, not on the speed track, because the image
        // time counts from where the graphic or instance keyframe starts. With that keyframe at 10
        // and t at 15, the speed is integrated from 10 to 15.
        if (track->type == eSTT_Graphic || track->type == eSTT_Instance) {
          active = KeyframeStore_FindAt(SequenceTrack_GetKeyframeStore(track), t, length);
        }
        if (active != nullptr && end != nullptr && end->type == eSTT_Real &&
            static_cast<RealTrack*>(end)->Integrate(active->frame, t, &v)) {
          n->imageTime = v;
        }
        break;
      }
      default:
        break;  // text effects and the rest write nothing here
    }
  }
  // A kind recorded during this pass is kept only if the inherited mask allows it.
  n->appliedMask = (inherited & applied & ~Bit(kSeqParam_Origin)) & kLow32;
}

void Sequence_EvaluateTracks(SequenceInstance* instance, const Sequence* sequence,
                             const CLayerSequenceElement* element, SequenceEvalNode** slot, SequenceEvalNode* parent,
                             const SequenceTrack* parent_track, SequenceTrack* last, const Matrix& running,
                             float head, bool force) {
  if (instance == nullptr || sequence == nullptr) return;
  // Under the identity the running matrix of a track is its node's own.
  static const Matrix kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // An exact comparison is enough: a matrix that is merely close to the identity takes the
  // multiplication below and gives a correct result too.
  const bool plain = std::equal(std::begin(running.m), std::end(running.m), std::begin(kIdentity.m));
  for (SequenceTrack* t = last; t != nullptr; t = t->prev) {
    // Parameter tracks are read by their owning track instead. Skipped tracks take no node, so
    // disabling one moves the later tracks of the list to earlier nodes.
    if (IsParameterTrack(t) || !t->IsEnabled()) continue;
    SequenceStackEntry track_entry(t);
    SequenceEvalNode* n = Obtain(instance, parent, &slot);
    // The next node's fields are read soon: start loading them.
    if (const SequenceEvalNode* ahead = n->next) {
      __builtin_prefetch(&ahead->lastHead);
      __builtin_prefetch(&ahead->posx);
      __builtin_prefetch(&ahead->matrix);
      __builtin_prefetch(&ahead->colourmultiply);
    }
    // A node that held another track (a track disabled or enabled before
    // it, the list or the instance's sequence changed) has none of this
    // one's values: it is evaluated at any head.
    const bool other_track = n->track != t;
    n->track = t;
    bool evaluated = false;
    // At an unchanged head the node's parameters, matrix and inherited values from the last
    // evaluation are reused, and just the steps below run.
    if (force || other_track || !(n->lastHead == head)) {
      evaluated = true;
      // A kind passes when the parent did not set it or has it recorded as applied. If the
      // parent's gain came from a track that is not exclusive, bit 5 is cleared here, the child
      // forgets its record and reads its own exclusive gain track again.
      const uint64_t inherited = parent == nullptr ? ~uint64_t{0} : ((~parent->setMask) | parent->appliedMask) & kLow32;
      SequenceTrack_EvaluateParameters(t, head, sequence->length, n, inherited);
      n->lastHead = head;
    }
    // Graphic tracks: the active keyframe's sprite, its origin added once
    // the parameters were read again; a sprite with its own sequence queues
    // the message events its time crossed.
    if (t->type == eSTT_Graphic) {
      // The keyframe is looked up on every pass, also for a reused node, so the index drops back
      // to -1 once the keyframe's sprite no longer exists.
      n->spriteIndex = -1;
      const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(t);
      const int32_t index = KeyframeStore_FindIndexAt(store, head, sequence->length);
      const SequenceKeyframe* keyframe = store != nullptr ? store->Get(index) : nullptr;
      const auto* data = Keyframe_FirstChannelOf<SequenceGraphicKeyframeData>(keyframe);
      if (data != nullptr && Sprite_Get(data->spriteIndex) != nullptr) {
        const CSprite* sprite = Sprite_Get(data->spriteIndex);
        n->spriteIndex = data->spriteIndex;
        // Added just after the parameter pass zeroed the origin. On a reused node it would pile
        // up, an offset of 16 becoming 32 on the second pass. It must also come before
        // RebuildMatrix, which needs the full origin.
        if (evaluated) {
          n->xorigin += static_cast<float>(sprite->xoffset);
          n->yorigin += static_cast<float>(sprite->yoffset);
        }
        QueueSpriteEvents(instance, sequence, sprite, *keyframe,
                          KeyframeStore_GetLength(store, index, sequence->length), n, head);
      }
    }
    if (evaluated) {
      n->RebuildMatrix();
      if (parent != nullptr) {
        // Cancels the T(-origin) in the parent's matrix, so a child at (0, 0) lands on the
        // parent's position and not on its top left corner.
        if (parent_track == nullptr || (parent_track->traits & 1) == 0) {
          n->matrix.m[12] += parent->xorigin;
          n->matrix.m[13] += parent->yorigin;
        }
        Inherit(n, parent);
      }
      SetDrawFlags(n);
    }
    Matrix m;
    // Needed on reused nodes too, because the steps and children below take the matrix on every
    // pass.
    if (plain) {
      m = n->LocalMatrix();
    } else {
      Matrix_Multiply(&m, n->LocalMatrix(), running);
    }
    if (t->type == eSTT_Instance) SequenceInstance_InstanceTrackStep(instance, sequence, element, t, n, m, head);
    if (t->type == eSTT_Particle) ParticleStep(instance, sequence, t, m, head);
    if (t->type == eSTT_Text) TextStep(sequence, t, n, head);
    if (t->type == eSTT_Audio) {
      SequenceInstance_AudioTrackStep(instance, sequence, t, n, m, head, instance->lastHeadPosition,
                                      instance->headDirection);
    }
    // For a sequence track firstChild holds the nested sequence's nodes, so the track's own child
    // list is not walked as well.
    if (t->type == eSTT_Sequence) {
      // The walk starts with the sequence being evaluated at the top.
      const bool top = Walk().empty();
      // Whoever finds the walk empty pushes and later pops the outer sequence; calls further down
      // see it filled and leave it alone.
      if (top) Walk().push_back(sequence);
      EvaluateNested(instance, sequence, element, t, n, m, head, evaluated);
      if (top) Walk().pop_back();
    } else if (t->lastChild != nullptr) {
      // Passing evaluated as force makes the children evaluate again whenever this node did, since
      // their inherited values and origin shift depend on it.
      Sequence_EvaluateTracks(instance, sequence, element, &n->firstChild, n, t, t->lastChild, m, head, evaluated);
    }
  }
}
