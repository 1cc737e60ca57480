/*
 * Makes, drives and takes away the room instances that stand for a sequence's instance tracks. A
 * creation pass walks the tracks, pushing each track, keyframe and data object on the sequence
 * stack, and records one entry for each resulting path. The track step later pushes the same
 * objects and finds the instance by that path, so both walks must build identical paths. Creating
 * and destroying instances runs object code that can change the entries or end the sequence
 * instance, so entry pointers are not used after such a call without a new search.
 */
#include "sequence/sequence_instance_tracks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "layer/sequence_stack.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "value/gc.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/instance_id_table.h"
#include "world/layer_records.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// The track step sets both flags and the release clears both, while pausing clears only
// INSTANCE_FLAG_SEQUENCE_DRIVEN.
constexpr uint32_t kSequenceFlags = INSTANCE_FLAG_SEQUENCE_DRIVEN | INSTANCE_FLAG_SEQUENCE_OWNED;

// The entry of the current stack path, or null.
SequenceTrackInstance* FindEntry(SequenceInstance* instance) {
  // The key is the stack as it stands at the call, so the caller must have pushed the keyframe and
  // its data first.
  const SequenceStackPath path;
  return const_cast<SequenceTrackInstance*>(SequenceInstance_FindTrackInstance(instance, path.Get()));
}

// Matches by address, so the entry must point into this very list. Erasing makes other pointers to
// entries unusable.
void RemoveEntry(SequenceInstance* instance, const SequenceTrackInstance* entry) {
  for (auto it = instance->trackInstances.begin(); it != instance->trackInstances.end(); ++it) {
    if (&*it == entry) {
      instance->trackInstances.erase(it);
      return;
    }
  }
}

// The new entry has no instance, no object and is not owned until the caller fills it in. The
// returned pointer holds only until the list next changes.
SequenceTrackInstance* AddEntry(SequenceInstance* instance, const SequenceKeyframeData* data) {
  const SequenceStackPath path;
  SequenceTrackInstance entry;
  entry.path.assign(path.Get().items, path.Get().items + path.Get().count);
  entry.data = data;
  SequenceInstance_HoldPath(instance, entry.path);
  instance->trackInstances.push_back(std::move(entry));
  return &instance->trackInstances.back();
}

// The instance's events run with the sequence stack set aside.
int32_t MakeInstance(SequenceInstance* owner, int32_t object, int32_t layer) {
  const SequenceStackAside aside;
  // A layer of -1 means none was given and the instance is made by depth. The track step gives it
  // its place later.
  CInstance* made = layer == -1 ? Command_InstanceCreateDepth(object, 0, 0, 0, owner, nullptr)
                                : Command_InstanceCreateLayer(object, 0, 0, layer, owner, nullptr);
  return made != nullptr ? made->m_id : -1;
}

void DestroyInstance(int32_t id) {
  // An id without an instance is ignored, so callers can pass -1 when there is nothing to destroy.
  CInstance* q = Instance_FindByID(id);
  if (q == nullptr) return;
  const SequenceStackAside aside;
  Command_InstanceDestroy(q);
}

// Instances are made and destroyed with their Create and Destroy events,
// whose code may change the entries (an override adds and removes them) or
// end the sequence instance: no entry is held across one, and nothing is
// made for an instance that left the table (nothing would destroy it).
void ChannelPass(SequenceInstance* instance, const SequenceInstanceKeyframeData* data, int32_t match,
                 int32_t replacement, int32_t layer) {
  if (!instance->inTable) return;
  SequenceTrackInstance* x = FindEntry(instance);
  // A match of -3 takes every channel and a match of 0 or more takes the channels of that object.
  // Other negative values, such as -1, match nothing and leave plain creation.
  if (match == -3 || (match >= 0 && match == data->objectIndex)) {
    // Read before the entry is erased. An instance the sequence does not own is only forgotten,
    // not destroyed.
    const int32_t replaced = x != nullptr && x->owned ? x->instanceId : -1;
    if (x != nullptr) RemoveEntry(instance, x);
    SequenceTrackInstance* e = AddEntry(instance, data);
    // From 10000 up the replacement is an existing instance's id, used as it is and not owned.
    // Below that it is an object: a replacement of 12 leaves instanceId at -1, and a later
    // creation pass makes an instance of object 12. A replacement of -1 leaves the channel empty,
    // since that pass finds no object to make.
    if (replacement >= 10000) {
      e->instanceId = replacement;
      e->owned = false;
    } else {
      e->objectIndex = replacement;
      e->owned = true;
    }
    // Comes last because the Destroy event may change the list and leave the new entry's pointer
    // unusable.
    DestroyInstance(replaced);
    return;
  }
  if (x != nullptr) {
    // Nothing to make, or made already. The id stays in the entry after its room instance is gone,
    // so a later pass does not make it again.
    if (x->objectIndex == -1 || x->instanceId != -1) return;
    const int32_t object = x->objectIndex;
    const int32_t id = MakeInstance(instance, object, layer);
    // The entry again: its Create event may have replaced the channel's
    // object (the instance then goes, as an override's do) or ended the
    // sequence instance (which no longer holds it).
    SequenceTrackInstance* again = FindEntry(instance);
    if (instance->inTable && again != nullptr && again->objectIndex == object && again->instanceId == -1) {
      again->instanceId = id;
    } else {
      DestroyInstance(id);
    }
    return;
  }
  const int32_t id = MakeInstance(instance, data->objectIndex, layer);
  // The entry is added only after the instance exists, so a failed creation leaves none and a
  // later pass tries again.
  if (id == -1) return;
  if (!instance->inTable) {
    DestroyInstance(id);
    return;
  }
  SequenceTrackInstance* e = AddEntry(instance, data);
  e->instanceId = id;
  e->owned = true;
}

}  // namespace

namespace {

// The sequences on the current pass's walk (a nested sequence is entered
// once on a walk, as evaluation does).
std::vector<const Sequence*>& PassWalk() {
  static std::vector<const Sequence*> walk;
  return walk;
}

void CreatePass(SequenceInstance* instance, SequenceTrack* last, int32_t match, int32_t replacement, int32_t layer) {
  for (SequenceTrack* t = last; t != nullptr; t = t->prev) {
    // These stack entries are scoped: the track stays on the stack for its keyframes and child
    // tracks, and each inner entry goes at the end of its own block.
    SequenceStackEntry track_entry(t);
    // Evaluation reads instance tracks through links; the pass makes the
    // instances of the keyframes it will read, under the same paths.
    const SequenceKeyframeStore* store =
        t->type == eSTT_Instance || t->type == eSTT_Sequence ? SequenceTrack_GetKeyframeStore(t) : t->keyframes;
    for (int32_t k = 0; store != nullptr && k < store->GetCount(); ++k) {
      const SequenceKeyframe* keyframe = store->Get(k);
      SequenceStackEntry keyframe_entry(keyframe);
      uint32_t at = 0;
      while (const auto* channel = IntHashMap_Next(keyframe->channels, &at)) {
        if (t->type == eSTT_Instance) {
          const auto* data = KeyframeData_As<SequenceInstanceKeyframeData>(channel->value);
          // A channel without an object gets no entry, not even when the match takes everything.
          if (data == nullptr || data->objectIndex == -1) continue;
          SequenceStackEntry data_entry(data);
          ChannelPass(instance, data, match, replacement, layer);
        } else if (t->type == eSTT_Sequence && channel == IntHashMap_FirstUsed(keyframe->channels)) {
          // A nested sequence's instance tracks, under the path evaluation
          // gives them (the keyframe, its data, the nested sequence).
          const auto* data = KeyframeData_As<SequenceSequenceKeyframeData>(channel->value);
          const Sequence* nested = data != nullptr ? data->Nested() : nullptr;
          std::vector<const Sequence*>& walk = PassWalk();
          // Stops a sequence that contains itself. If A holds B and B holds A, the walk is A, B
          // when A comes up again, and it is passed by.
          if (nested == nullptr || std::find(walk.begin(), walk.end(), nested) != walk.end()) continue;
          SequenceStackEntry data_entry(data);
          SequenceStackEntry nested_entry(nested);
          walk.push_back(nested);
          CreatePass(instance, nested->lastTrack, match, replacement, layer);
          // Taken off again so that another track or keyframe using the same sequence still enters
          // it; only nesting is barred.
          walk.pop_back();
        }
      }
    }
    if (t->lastChild != nullptr) CreatePass(instance, t->lastChild, match, replacement, layer);
  }
}

}  // namespace

void SequenceInstance_CreateTrackInstances(SequenceInstance* instance, SequenceTrack* last, int32_t match,
                                           int32_t replacement, int32_t layer) {
  if (instance == nullptr) return;
  // The walk starts with the instance's own sequence.
  std::vector<const Sequence*>& walk = PassWalk();
  // Only the outermost call puts the instance's own sequence on the walk and clears it at the end;
  // a call made during a walk leaves that to it.
  const bool top = walk.empty();
  if (top) walk.push_back(SequenceInstance_Sequence(instance));
  CreatePass(instance, last, match, replacement, layer);
  if (top) walk.clear();
}

void SequenceInstance_OverrideObject(SequenceInstance* instance, int32_t match, int32_t replacement) {
  if (instance == nullptr) return;
  Sequence* sequence = SequenceInstance_Sequence(instance);
  if (sequence == nullptr) return;
  // The sequence is the first item of each path, so it must be on the stack before the tracks are
  // walked. Channels that do not match take the ordinary route, so those still without an entry
  // get their instance here, with no layer.
  SequenceStackEntry entry(sequence);
  SequenceInstance_CreateTrackInstances(instance, sequence->lastTrack, match, replacement, -1);
}

void SequenceInstance_InstanceTrackStep(SequenceInstance* instance, const Sequence* sequence,
                                        const CLayerSequenceElement* element, SequenceTrack* track,
                                        SequenceEvalNode* node, const Matrix& m, float head) {
  const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  if (store == nullptr) return;
  const int32_t active = KeyframeStore_FindIndexAt(store, head, sequence->length);
  const uint64_t dirty = element != nullptr ? element->m_overrideMask : 0;
  const CLayer* layer = element != nullptr ? element->m_layer : nullptr;
  // Stays at -4 unless the active keyframe has a living instance.
  node->instanceId = -4;
  const bool offset = layer != nullptr && (layer->m_xOffset != 0.0f || layer->m_yOffset != 0.0f);
  // All keyframes are visited, not just the active one, because the instances of the others must
  // be hidden.
  for (int32_t i = 0; i < store->GetCount(); ++i) {
    const SequenceKeyframe* keyframe = store->Get(i);
    SequenceStackEntry keyframe_entry(keyframe);
    uint32_t at = 0;
    while (const auto* channel = IntHashMap_Next(keyframe->channels, &at)) {
      SequenceStackEntry data_entry(channel->value);
      SequenceTrackInstance* x = FindEntry(instance);
      CInstance* q = x != nullptr ? Instance_FindByID(x->instanceId) : nullptr;
      if (q == nullptr) continue;
      // Set at each step, which also restores the driven flag after a pause.
      q->m_instanceFlags |= kSequenceFlags;
      if (i != active) {
        q->SetVisible(false);
        continue;
      }
      q->SetVisible(true);
      node->instanceId = q->m_id;
      // A property is written only if evaluation set it or the element overrides it; otherwise the
      // instance keeps its own value.
      const auto bit = [&](int32_t k) { return ((node->setMask | dirty) & (uint64_t{1} << k)) != 0; };
      // A layer offset moves the instance even when no track sets a position.
      if (bit(kSeqParam_Position) || offset) q->SetPosition(m.m[12], m.m[13]);
      const float old_angle = q->image_angle, old_xs = q->image_xscale, old_ys = q->image_yscale;
      float angle = old_angle, xs = old_xs, ys = old_ys;
      // The sign is turned round: a matrix with m[0] = 0 and m[1] = -1 gives an atan2 of -90
      // degrees and so an angle of 90.
      if (bit(kSeqParam_Rotation)) angle = -std::atan2(m.m[1], m.m[0]) * (180.0f / kPi);
      if (bit(kSeqParam_Scale)) {
        xs = std::sqrt(m.m[0] * m.m[0] + m.m[1] * m.m[1]);
        ys = std::sqrt(m.m[4] * m.m[4] + m.m[5] * m.m[5]);
      }
      // The square roots lose the sign of a mirrored scale, but a negative determinant shows it.
      // With rotation 0 and a y scale of -1 the angle agrees with the node's rotation, so ys is
      // negated. With an x scale of -1 the angle comes out half a turn away, so it is turned back
      // by 180 and xs is negated.
      if ((bit(kSeqParam_Rotation) || bit(kSeqParam_Scale)) && m.m[0] * m.m[5] - m.m[1] * m.m[4] < 0.0f) {
        if (std::fabs(angle - node->rotation) > 0.0001f) {
          angle -= 180.0f;
          xs = -xs;
        } else {
          ys = -ys;
        }
      }
      // The bounding box is marked dirty only when something really changed.
      if (angle != old_angle || xs != old_xs || ys != old_ys) {
        q->image_angle = angle;
        q->image_xscale = xs;
        q->image_yscale = ys;
        q->UpdatePlainDrawFlag();
        q->MarkBBoxDirty();
      }
      const uint32_t blend = element != nullptr ? element->m_blend : 0xFFFFFFu;
      const float alpha = element != nullptr ? element->m_alpha : 1.0f;
      const bool white = (blend & 0xFFFFFFu) == 0xFFFFFFu;
      // With a white, opaque element and no colour set by track or override, the blend and alpha
      // the instance's own code chose are left alone.
      if (bit(kSeqParam_BlendMultiply) || !white || alpha != 1.0f) {
        uint32_t out[3];
        for (int32_t c = 0; c < 3; ++c) {
          float v = node->colourmultiply[c];
          if (!white) v *= static_cast<float>((blend >> (8 * c)) & 0xFFu) / 255.0f;
          // Clamped to 0..1 and cut, not rounded: 0.5 gives 127. Channel 0 is the low byte both in
          // the element's blend and in the result.
          out[c] = static_cast<uint32_t>(std::trunc(std::fmax(0.0f, std::fmin(v, 1.0f)) * 255.0f));
        }
        q->image_blend = out[2] << 16 | out[1] << 8 | out[0];
        q->image_alpha = alpha * node->colourmultiply[3];
        q->UpdatePlainDrawFlag();
      }
      // Image speed and index follow the evaluated mask alone; the element's override mask is not
      // consulted.
      if ((node->setMask & (uint64_t{1} << kSeqParam_ImageSpeed)) != 0) q->image_speed = node->imagespeed;
      if ((node->setMask & (uint64_t{1} << kSeqParam_ImageIndex)) != 0) q->image_index = node->imageindex;
    }
  }
}

void SequenceInstance_ReleaseTrackInstances(SequenceInstance* instance) {
  if (instance == nullptr) return;
  // By position: a Destroy event may add or remove entries (those it adds
  // are released too).
  for (size_t i = 0; i < instance->trackInstances.size(); ++i) {
    SequenceTrackInstance& e = instance->trackInstances[i];
    // Copied out first, since a Destroy event may grow the list and move the entry.
    const int32_t id = e.instanceId;
    const bool owned = e.owned;
    // Cleared before the Destroy event runs, so a release started from within it does not destroy
    // the same instance again.
    e.instanceId = -1;
    CInstance* q = Instance_FindByID(id);
    if (q == nullptr) continue;
    // Done for instances that are not owned as well: they live on in the room without the
    // sequence.
    q->m_instanceFlags &= ~kSequenceFlags;
    if (owned) DestroyInstance(id);
  }
}

void SequenceInstance_ClearInstanceFlags(SequenceInstance* instance) {
  if (instance == nullptr) return;
  for (SequenceTrackInstance& e : instance->trackInstances) {
    if (CInstance* q = Instance_FindByID(e.instanceId)) q->m_instanceFlags &= ~INSTANCE_FLAG_SEQUENCE_DRIVEN;
  }
}
