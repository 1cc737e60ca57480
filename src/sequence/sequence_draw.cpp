/*
 * Draws a layer's sequence element: the element is updated, its placement goes into the world
 * matrix, and its tracks are walked from last to first, side by side with the evaluated nodes. The
 * walk hands a track to the drawing function for its type; nested sequences, clip masks and tracks
 * with children lead back into the same walk. The parts share the world matrix, which scopes put
 * back on leaving, and the sequence stack, whose entries are pushed in walk order because instance
 * tracks find their instances by the path.
 */
#include "sequence/sequence_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/matrix.h"
#include "core/timing.h"
#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "world/layer_records.h"
#include "sequence/sequence_draw_internal.h"
#include "layer/sequence_stack.h"
#include "particle/particle_assets.h"
#include "particle/particle_system.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/instance_sprite.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"

namespace sequence_draw {

WorldMatrixScope::WorldMatrixScope() { Graphics::GetMatrix(2, saved_.m); }

WorldMatrixScope::~WorldMatrixScope() {
  // A scope that never set a matrix leaves the current one and the local cull rectangle alone, so
  // opening one just in case costs only the read.
  if (!changed_) return;
  Graphics::SetMatrix(2, saved_.m);
  GR_MarkLocalCullRectStale();
}

void WorldMatrixScope::Premultiply(const Matrix& m) {
  Matrix out;
  // The product is built on the matrix saved at construction, not on the current one, so a second
  // call on the same scope replaces the first instead of adding to it. Nesting transforms takes
  // nested scopes.
  Matrix_Multiply(&out, m, saved_);
  Set(out);
}

void WorldMatrixScope::Set(const Matrix& m) {
  Graphics::SetMatrix(2, m.m);
  GR_MarkLocalCullRectStale();
  changed_ = true;
}

// The store and index outputs are optional and are written even when no keyframe is active, so a
// caller must test the returned keyframe before using the index.
const SequenceKeyframe* ActiveKeyframe(SequenceTrack* track, float head, const Sequence* sequence,
                                       const SequenceKeyframeStore** store, int32_t* index) {
  const SequenceKeyframeStore* s = SequenceTrack_GetKeyframeStore(track);
  const int32_t k = KeyframeStore_FindIndexAt(s, head, sequence != nullptr ? sequence->length : 0.0f);
  if (store != nullptr) *store = s;
  if (index != nullptr) *index = k;
  return s != nullptr ? s->Get(k) : nullptr;
}

// Truncates toward zero, so -2.7 gives -2. NaN gives 0 and values outside the int32 range stop at
// its ends, because casting either directly is undefined in C++.
int32_t TruncToInt(double value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace sequence_draw

using sequence_draw::ActiveKeyframe;
using sequence_draw::TruncToInt;
using sequence_draw::WorldMatrixScope;

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Visible, and neither dead, deactivated nor waiting for its destruction.
constexpr uint32_t kDrawableMask =
    INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DESTROY_PENDING;

// fmod(fmod(t, L) + L, L): t wrapped into [0, L) for L > 0.
float Wrap(float t, float length) { return std::fmod(std::fmod(t, length) + length, length); }

}  // namespace

// Folds a running head into a sequence's length. The direction is written only by ping-pong, and
// there only outside the first run, so the caller must set it beforehand.
float Sequence_LoopHead(float t, float length, int32_t mode, float* direction) {
  switch (mode) {
    case eSeqLoop_Once:
      return t <= 0.0f ? 0.0f : std::min(length, t);
    case eSeqLoop_Loop:
      // The upper end is excluded: with length 4, a head of 4 gives 0 and -1 gives 3. Without a
      // positive length the head passes through unchanged.
      if (length > 0.0f && (t < 0.0f || t >= length)) t = Wrap(t, length);
      return t;
    case eSeqLoop_PingPong: {
      if (t >= 0.0f && t < length) return t;
      // Without a length there are no runs to count.
      if (!(length > 0.0f)) return t < 0.0f ? -t : t;
      // Time before 0 is mirrored, so -1 plays like 1.
      if (t < 0.0f) t = -t;
      // Odd runs play backwards. With length 4, a head of 5 is in run 1, wraps to 1 and becomes 3
      // with direction -1; 9 is in run 2 and gives 1 with direction 1. A head of exactly 4 gives
      // 4, so here the length itself can be returned.
      const int32_t runs = TruncToInt(t / length);
      t = Wrap(t, length);
      if ((runs & 1) != 0) {
        t = length - t;
        if (direction != nullptr) *direction = -1.0f;
      } else if (direction != nullptr) {
        *direction = 1.0f;
      }
      return t;
    }
    default:
      return t;
  }
}

namespace {

// Makes an instance the current one for the duration of a draw event. The previous pointer is put
// back on leaving, so draws nested inside one another each return to their own instance.
class DrawingInstanceScope {
 public:
  explicit DrawingInstanceScope(CInstance* instance) : saved_(Draw_CurrentInstance) { Draw_CurrentInstance = instance; }
  ~DrawingInstanceScope() { Draw_CurrentInstance = saved_; }
  DrawingInstanceScope(const DrawingInstanceScope&) = delete;
  DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;

 private:
  CInstance* saved_;
};

void DrawTrackInstance(CInstance* instance) {
  const uint32_t flags = instance->m_instanceFlags;
  // One comparison checks four flags at once: the visible bit must be set and the other three of
  // the mask clear.
  if ((flags & INSTANCE_FLAG_SEQUENCE_DRAWN) == 0 || (flags & kDrawableMask) != INSTANCE_FLAG_VISIBLE) return;
  CObjectDef* object = instance->m_pObject;
  // A draw event replaces the default drawing: the sprite below is used only when the object has
  // no such event or there is no object.
  if (object != nullptr && object->HasEvent(EVENT_DRAW, 0)) {
    DrawingInstanceScope drawing(instance);
    const SequenceStackAside aside;
    DispatchEvent(instance, instance, EVENT_DRAW, 0);
    return;
  }
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (sprite == nullptr) return;
  if ((flags & INSTANCE_FLAG_PLAIN_DRAW) != 0) {
    Instance_DrawSpriteSimple(sprite, instance);
  } else {
    Instance_DrawSprite(sprite, instance);
  }
}

}  // namespace

// Multiplies the element's blend colour by the node's multiply and add terms, lowest byte first. A
// missing element counts as opaque white and a missing node as a factor of 1. The top byte of the
// result stays 0; opacity leaves only through the alpha pointer, limited to 0..1.
uint32_t Sequence_ElementColour(const CLayerSequenceElement* element, const SequenceEvalNode* node, float* alpha) {
  const uint32_t blend = element != nullptr ? element->m_blend : 0xFFFFFFFFu;
  uint32_t colour = 0;
  for (int32_t c = 0; c < 3; ++c) {
    // The add term is a part of the factor, not an amount added to the colour: multiply 0.5 and
    // add 0.25 on a blend byte of 200 give 0.75 x 200 = 150.
    const float k = node != nullptr ? node->colourmultiply[c] + node->colouradd[c] : 1.0f;
    const float v = k * static_cast<float>((blend >> (8 * c)) & 0xFFu);
    // NaN compares false everywhere and gives 0.
    const uint32_t byte = v > 0.0f ? (v < 255.0f ? static_cast<uint32_t>(v) : 255u) : 0u;
    colour |= byte << (8 * c);
  }
  if (alpha != nullptr) {
    const float k = node != nullptr ? node->colourmultiply[3] + node->colouradd[3] : 1.0f;
    const float a = k * (element != nullptr ? element->m_alpha : 1.0f);
    *alpha = a > 0.0f ? std::min(a, 1.0f) : 0.0f;
  }
  return colour;
}

// ---- The element and the walk -----------------------------------------------------

void Layer_DrawSequenceElement(CLayer* layer, CLayerSequenceElement* element) {
  if (element == nullptr) return;
  // The update comes before the instance index, the nodes and the heads are read, so the drawing
  // uses the state it leaves behind.
  SequenceElement_Update(Run_Room, element, true);
  SequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
  if (instance == nullptr || instance->evalNodes == nullptr) return;
  Sequence* sequence = SequenceInstance_Sequence(instance);
  if (sequence == nullptr) return;

  WorldMatrixScope world;
  // An element at the origin, unrotated and at scale 1 would only multiply by the identity, so the
  // matrix is left alone.
  if (element->m_x != 0.0f || element->m_y != 0.0f || element->m_angle != 0.0f || element->m_xScale != 1.0f ||
      element->m_yScale != 1.0f) {
    // The angle is in degrees, and a positive one turns the x axis toward negative y: at 90
    // degrees and scale 1, the local point (1, 0) lands at (x, y - 1).
    const float a = element->m_angle * (kPi / 180.0f);
    const float cs = std::cos(a), sn = std::sin(a);
    // scale(xs, ys) × rotation, moved to (x, y).
    Matrix m{{element->m_xScale * cs, -element->m_xScale * sn, 0, 0, element->m_yScale * sn, element->m_yScale * cs, 0,
              0, 0, 0, 1, 0, element->m_x, element->m_y, 0, 1}};
    world.Premultiply(m);
  }
  // The sequence is the root of the stack path; tracks, keyframes and their data are pushed below
  // it as the walk descends.
  SequenceStackEntry entry(sequence);
  Sequence_Draw(GR_CullRect, layer, element, instance->evalNodes, instance->headPosition, instance->lastHeadPosition,
                instance->headDirection, sequence, false);
}

void Sequence_Draw(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, SequenceEvalNode* first_node,
                   float head, float previous_head, float direction, Sequence* sequence, bool nested) {
  if (sequence == nullptr) return;
  WorldMatrixScope world;
  // Moves the sequence's origin onto the element's position: with origin (32, 16), the point (32,
  // 16) of the sequence lands there. A nested sequence gets no such shift here.
  if (!nested && (sequence->xOrigin != 0.0f || sequence->yOrigin != 0.0f)) {
    Matrix shift;
    Matrix_BuildTransform(&shift, -sequence->xOrigin, -sequence->yOrigin, 0, 0, 0, 0, 1, 1, 1);
    world.Premultiply(shift);
  }
  Sequence_DrawTrackList(rect, layer, element, first_node, head, previous_head, direction, sequence->lastTrack, sequence);
}

// Walks the sibling tracks through prev, so what stands first in the list is drawn last, over the
// others. The nodes must come in the same order, since they are matched by position and not by
// name or id.
void Sequence_DrawTrackList(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                            SequenceEvalNode* first_node, float head, float previous_head, float direction,
                            SequenceTrack* first_track, Sequence* sequence) {
  if (first_track == nullptr || sequence == nullptr) return;
  SequenceEvalNode* node = first_node;
  for (SequenceTrack* track = first_track; track != nullptr; track = track->prev) {
    if (!sequence_draw::TakesNode(track)) continue;
    SequenceEvalNode* own = node;
    // The node is used up before the visibility and type tests. If a hidden track kept its node,
    // the tracks after it would draw with their neighbour's transform and colour.
    if (node != nullptr) node = node->next;
    if (!track->IsVisible()) continue;
    SequenceStackEntry entry(track);
    // A clip mask draws its mask and subject itself; a track without a node
    // draws nothing.
    if (track->type == eSTT_ClipMask_Mask || track->type == eSTT_ClipMask_Subject || own == nullptr) continue;
    // The scope lasts for one pass of the loop, so the track's matrix reaches its children below
    // but not its siblings.
    WorldMatrixScope world;
    world.Premultiply(own->LocalMatrix());
    switch (track->type) {
      case eSTT_Graphic:
        Sequence_DrawGraphicTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      case eSTT_Sequence:
        Sequence_DrawSequenceTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      case eSTT_ClipMask:
        Sequence_DrawClipMaskTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      case eSTT_Instance:
        Sequence_DrawInstanceTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      case eSTT_Text:
        Sequence_DrawTextTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      case eSTT_Particle:
        Sequence_DrawParticleTrack(rect, layer, element, own, track, head, previous_head, direction, sequence);
        break;
      default:
        break;  // audio, group, sprite frames: nothing of their own
    }
    // The children come after the track's own drawing and so appear over it. For a clip mask this
    // walk passes over the mask and subject, which have been drawn already, and draws only
    // children of other types.
    if (track->lastChild != nullptr) {
      Sequence_DrawTrackList(rect, layer, element, own->firstChild, head, previous_head, direction, track->lastChild,
                             sequence);
    }
  }
}

// ---- Graphic tracks ---------------------------------------------------------------------

int32_t Sequence_GraphicTrackFrame(const CSprite* sprite, const SequenceKeyframe& keyframe, float keyframe_length,
                                   const SequenceEvalNode* node, float head, const Sequence* sequence) {
  const int32_t count = sprite->frameCount;
  // One frame or none needs no timing, and the early return also keeps a count of 0 away from the
  // remainder below.
  if (count <= 1) return 0;
  // Time since the keyframe's start, held within its length: for a keyframe at 10 with length 5,
  // head 12 gives 2 and head 20 gives 5.
  float t = std::min(std::max(head, keyframe.frame), keyframe.frame + keyframe_length) - keyframe.frame;
  // A drawn sequence without a speed plays its sprites' frames one to one.
  const float drawn_speed = sequence->playbackSpeed;
  const Sequence* own = sprite->sequence;
  float f = 1.0f;
  if (own != nullptr) {
    // The factor turns steps of the drawn sequence into sprite frames. Type 0 is divided directly:
    // speed 15 in a sequence of speed 60 gives 0.25, so 8 steps advance 2 frames. Another type is
    // first multiplied by the game's frame rate.
    if (own->playbackSpeedType == 0) {
      f = drawn_speed != 0.0f ? own->playbackSpeed / drawn_speed : 1.0f;
    } else {
      f = drawn_speed != 0.0f ? own->playbackSpeed * static_cast<float>(Timing_GetFPS()) / drawn_speed : 1.0f;
    }
  } else if (sprite->playbackSpeed != 0.0f) {
    f = sprite->playbackSpeed;
    if (sprite->playbackSpeedType == 0) f = drawn_speed != 0.0f ? f / drawn_speed : 1.0f;
  }
  t *= f;
  // With an image-speed channel the node's image time replaces the time since the keyframe, under
  // the same factor. A negative image time keeps the keyframe's time.
  if (node != nullptr && (node->flags & kEvalNode_ImageSpeed) != 0 && node->imageTime >= 0.0f) t = node->imageTime * f;
  // An explicit image index overrides the timing worked out above. It is limited, not wrapped:
  // index 7 on a sprite of 4 frames shows frame 3.
  if (node != nullptr && (node->flags & kEvalNode_ImageIndex) != 0) {
    return std::clamp(TruncToInt(node->imageindex), 0, count - 1);
  }
  if (own != nullptr) {
    // A sprite with its own sequence follows that sequence's loop mode, and its frames are looked
    // up in the last track, which must be a sprite-frames track.
    t = Sequence_LoopHead(t, own->length, own->loopMode, nullptr);
    SequenceTrack* frames = own->lastTrack;
    if (frames == nullptr || frames->type != eSTT_SpriteFrames) return 0;
    const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(frames);
    if (store == nullptr) return 0;
    const auto* d = Keyframe_FirstChannelOf<SequenceSpriteFramesKeyframeData>(KeyframeStore_FindAt(store, t, own->length));
    return d != nullptr ? d->imageIndex : -1;
  }
  // 64 bits let the lowest int32 be negated without overflow. Negative frames count back from the
  // end: with 4 frames, -1 gives 3 and -4 gives 0.
  const int64_t frame = TruncToInt(t);
  if (frame < 0) {
    const int64_t r = (-frame) % count;
    return r == 0 ? 0 : static_cast<int32_t>(count - r);
  }
  return static_cast<int32_t>(frame % count);
}

void Sequence_DrawGraphicTrack(const CullRect&, CLayer* layer, CLayerSequenceElement* element, SequenceEvalNode* node,
                               SequenceTrack* track, float head, float, float, Sequence* sequence) {
  if (node == nullptr || track == nullptr || sequence == nullptr) return;
  const SequenceKeyframeStore* store = nullptr;
  int32_t index = -1;
  const SequenceKeyframe* keyframe = ActiveKeyframe(track, head, sequence, &store, &index);
  const auto* data = Keyframe_FirstChannelOf<SequenceGraphicKeyframeData>(keyframe);
  if (data == nullptr) return;
  CSprite* sprite = Sprite_Get(data->spriteIndex);
  if (sprite == nullptr) return;
  const int32_t frame = Sequence_GraphicTrackFrame(
      sprite, *keyframe, KeyframeStore_GetLength(store, index, sequence->length), node, head, sequence);
  float alpha = 1.0f;
  const uint32_t colour = Sequence_ElementColour(element, node, &alpha);

  // A nine-slice sprite stretches its slices: the node's scale leaves the
  // world matrix and becomes the sprite's own.
  float xscale = 1.0f, yscale = 1.0f;
  WorldMatrixScope world;
  if (sprite->IsNineSlice()) {
    const float* m = node->LocalMatrix().m;
    // The lengths of the matrix rows give the scale whatever the rotation. They are never
    // negative, so a mirrored axis keeps its sign in the matrix.
    const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    const float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    const auto near_one = [](float s) { return s >= 0.999f && s <= 1.001f; };
    // A collapsed axis stays in the matrix: there is no scale to take out.
    if ((!near_one(sx) || !near_one(sy)) && sx > 0.0f && sy > 0.0f && std::isfinite(sx) && std::isfinite(sy)) {
      // The saved matrix is the track's own, set by the walk with the node's matrix as the left
      // factor. Dividing its first two rows therefore takes out just the node's scale and leaves
      // the rotation and the scale of the parents.
      Matrix w = world.Saved();
      w.m[0] /= sx;
      w.m[1] /= sx;
      w.m[4] /= sy;
      w.m[5] /= sy;
      world.Set(w);
      xscale = sx;
      yscale = sy;
    }
  }
  const float x_offset = layer != nullptr ? layer->m_xOffset : 0.0f;
  const float y_offset = layer != nullptr ? layer->m_yOffset : 0.0f;
  // The sprite's origin is scaled by hand because the stretch has left the matrix: an origin of 10
  // at scale 2 is passed as 20. The layer's offset is added unscaled.
  sprite->Draw(frame, static_cast<float>(sprite->xoffset) * xscale + x_offset,
               static_cast<float>(sprite->yoffset) * yscale + y_offset, xscale, yscale, 0.0f, colour, alpha);
}

// ---- Nested sequences ---------------------------------------------------------------------

void Sequence_DrawSequenceTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head, float,
                                Sequence* sequence) {
  if (node == nullptr || track == nullptr || sequence == nullptr) return;
  const SequenceKeyframeStore* store = nullptr;
  int32_t index = -1;
  const SequenceKeyframe* keyframe = ActiveKeyframe(track, head, sequence, &store, &index);
  if (keyframe == nullptr) return;
  const float start = keyframe->frame;
  float stop = start + keyframe->length;
  // A stretched keyframe ignores its own length and lasts until the next keyframe, or to the end
  // of the sequence when it is the last.
  if (keyframe->stretch != 0) {
    const SequenceKeyframe* next = store->Get(index + 1);
    stop = next != nullptr ? next->frame : sequence->length;
  }
  // The test uses whole frames and excludes the end: for a keyframe over 5..10, head 9.7 counts as
  // 9 and draws, while 10 does not. Written as a negation, it also turns away a NaN head.
  const float whole = std::trunc(head);
  if (!(whole >= start && whole < stop)) return;
  const auto* data = Keyframe_FirstChannelOf<SequenceSequenceKeyframeData>(keyframe);
  if (data == nullptr) return;
  Sequence* nested = data->Nested();
  if (nested == nullptr) return;

  SequenceStackEntry keyframe_entry(keyframe);
  SequenceStackEntry data_entry(data);
  SequenceStackEntry nested_entry(nested);
  // Local time stops at the last whole frame, so in that 5..10 keyframe head 9.7 becomes 9 and
  // then 4. The previous head gets the same limits, which makes a jump in from outside count as
  // starting at the keyframe's edge.
  const float last = stop - 1.0f;  // s + u - 1
  float local = std::min(std::max(head, start), last) - start;
  float local_previous = std::min(std::max(previous_head, start), last) - start;
  float rate = 1.0f;
  if (sequence->playbackSpeed != 0.0f) {
    // Converts parent steps to nested ones: a nested speed of 30 in a parent of 60 with type 0
    // gives 0.5, so 4 steps become 2. A parent speed of 0 leaves the rate at 1.
    rate = nested->playbackSpeed;
    if (sequence->playbackSpeedType == 0) rate /= sequence->playbackSpeed;
  }
  if ((node->flags & kEvalNode_ImageSpeed) != 0) rate *= node->imagespeed;
  local *= rate;
  local_previous *= rate;
  // The direction is compared before looping, as a wrap from the end to the start would otherwise
  // look like playing backwards. Equal heads count as forward, and a ping-pong nested sequence may
  // then overwrite the result.
  float direction = local_previous > local ? -1.0f : 1.0f;
  local = Sequence_LoopHead(local, nested->length, nested->loopMode, &direction);
  // The nested tracks take their nodes from this track's first child. The element is still the
  // outer one, so its colour and owning instance apply at any depth.
  Sequence_Draw(rect, layer, element, node->firstChild, local, local_previous, direction, nested, true);
}

// ---- Instances and particle systems ------------------------------------------------------

void Sequence_DrawInstanceTrack(const CullRect&, CLayer*, CLayerSequenceElement* element, SequenceEvalNode*,
                                SequenceTrack* track, float head, float, float, Sequence* sequence) {
  if (element == nullptr || track == nullptr || sequence == nullptr) return;
  const SequenceKeyframe* keyframe = ActiveKeyframe(track, head, sequence);
  if (keyframe == nullptr) return;
  SequenceStackEntry keyframe_entry(keyframe);
  const SequenceInstance* owner = SequenceInstance_Get(element->m_instanceIndex);
  if (owner == nullptr) return;
  // Instances stand at their own positions, which the update has set.
  WorldMatrixScope world;
  // Set replaces the inherited matrix, where Premultiply would keep the element's and tracks'
  // transforms and move the instances twice.
  world.Set(Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
  uint32_t at = 0;
  while (const auto* channel = IntHashMap_Next(keyframe->channels, &at)) {
    if (channel->value == nullptr) continue;
    SequenceStackEntry data_entry(channel->value);
    // The path is taken after the channel's data has been pushed, so it ends in that data and
    // tells this channel's instance from those of the others.
    const SequenceStackPath path;
    const SequenceTrackInstance* made = SequenceInstance_FindTrackInstance(owner, path.Get());
    if (made == nullptr) continue;
    // The record holds an id rather than a pointer, and an id that finds no instance is skipped.
    if (CInstance* instance = Instance_FindByID(made->instanceId)) DrawTrackInstance(instance);
  }
}

void Sequence_DrawParticleTrack(const CullRect&, CLayer*, CLayerSequenceElement* element, SequenceEvalNode* node,
                                SequenceTrack* track, float head, float, float, Sequence* sequence) {
  if (element == nullptr || track == nullptr || sequence == nullptr) return;
  SequenceInstance* owner = SequenceInstance_Get(element->m_instanceIndex);
  if (owner == nullptr) return;
  const auto* d = ParticleKeyframe_FirstChannel(ActiveKeyframe(track, head, sequence));
  const int32_t id = track->serial;
  const auto last = owner->trackParticleLastDrawn.find(id);
  // Different keyframe data since the last draw, including none at all, ends the old system. On a
  // track's first draw there is no entry to compare and nothing is destroyed.
  if (last != owner->trackParticleLastDrawn.end() && last->second != d) {
    const auto made = owner->trackParticleSystems.find(id);
    if (made != owner->trackParticleSystems.end() && made->second != -1) ParticleSystem_Destroy(made->second);
    owner->trackParticleSystems[id] = -1;
  }
  const auto found = owner->trackParticleSystems.find(id);
  int32_t system = found != owner->trackParticleSystems.end() ? found->second : -1;
  if (system == -1) {
    if (d == nullptr || d->particleSystemIndex == -1) {
      // The data is recorded even when nothing is drawn, so the next draw compares against this
      // state and not an older one.
      SequenceInstance_SetParticleDrawn(owner, id, d);
      return;
    }
    system = ParticleSystemAsset_CreateInstance(d->particleSystemIndex, -1, false, nullptr);
    CParticleSystem* made = ParticleSystem_Get(system);
    if (made == nullptr) {
      SequenceInstance_SetParticleDrawn(owner, id, d);
      return;
    }
    // This track draws the system itself, with its own matrix and colour; automatic drawing would
    // show it a second time.
    made->automatic_draw = false;
    made->automatic_update = false;
    // The id is stored only once the system is known to exist; after a failure the entry stays
    // unset and the next draw tries again.
    owner->trackParticleSystems[id] = system;
  }
  float alpha = 1.0f;
  const uint32_t colour = Sequence_ElementColour(element, node, &alpha);
  // A system the particle subsystem freed meanwhile draws nothing.
  // The system draws under the track's matrix, which it keeps (its global
  // space emission reads it).
  float world[16];
  Graphics::GetMatrix(2, world);
  ParticleSystem_SetMatrix(system, world);
  ParticleSystem_Draw(system, colour, alpha);
  SequenceInstance_SetParticleDrawn(owner, id, d);
}
