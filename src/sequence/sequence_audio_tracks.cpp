/*
 * Plays the sounds of audio tracks through a table of installed function pointers.
 * SequenceInstance_CreateEmitters walks the tracks and adds an entry with an emitter to the
 * instance's trackSounds, keyed by the path on the sequence stack at that moment.
 * SequenceInstance_AudioTrackStep later rebuilds that path to find the entry and starts, keeps or
 * stops its voice. Both walks must therefore push the same objects in the same order, and the
 * emitters must be made before a step can play anything. Stopping, pausing, resuming and freeing
 * work on trackSounds alone and need no stack.
 */
#include "sequence/sequence_audio_tracks.h"

#include <algorithm>
#include <cmath>

#include "layer/sequence_stack.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "value/error.h"

namespace {

SequenceAudioCalls g_calls;
bool g_installed = false;

// An installed table that lacks audio_off counts as audio on.
bool AudioOn() { return g_installed && (g_calls.audio_off == nullptr || !g_calls.audio_off()); }

// The key is whatever the sequence stack holds now, so the caller must have pushed the keyframe
// and its data first. Null means that no emitter was made for this path.
SequenceTrackSound* FindSound(SequenceInstance* instance) {
  const SequenceStackPath path;
  for (SequenceTrackSound& s : instance->trackSounds) {
    const SequenceStackCopy key{static_cast<int32_t>(s.path.size()), const_cast<const void**>(s.path.data())};
    if (SequenceStackCopy_Equal(key, path.Get())) return &s;
  }
  return nullptr;
}

// The voice number is dropped even when no stop call could be made, so the next step sees the
// entry as silent and may start a new voice.
void Stop(SequenceTrackSound* s) {
  if (s->soundInstance != -1 && AudioOn() && g_calls.stop != nullptr) g_calls.stop(s->soundInstance);
  s->soundInstance = -1;
}

void EmitterFailed(int32_t emitter) { Error_Raise("Audio emitter with index %d does not exist!\n", emitter); }

// Walks a track list for the emitters' pass.
void CreateIn(SequenceInstance* instance, SequenceTrack* last) {
  for (SequenceTrack* t = last; t != nullptr; t = t->prev) {
    // This entry stays in scope during the recursion below, so the path of a child track includes
    // its parents.
    SequenceStackEntry track_entry(t);
    if (t->type == eSTT_Audio && t->keyframes != nullptr) {
      for (int32_t k = 0; k < t->keyframes->GetCount(); ++k) {
        const SequenceKeyframe* keyframe = t->keyframes->Get(k);
        SequenceStackEntry keyframe_entry(keyframe);
        uint32_t at = 0;
        while (const auto* channel = IntHashMap_Next(keyframe->channels, &at)) {
          const auto* data = KeyframeData_As<SequenceAudioKeyframeData>(channel->value);
          if (data == nullptr || data->soundIndex == -1) continue;
          SequenceStackEntry data_entry(data);
          // A path that already has an entry keeps its emitter, so walking the same tracks again
          // adds no second one.
          if (FindSound(instance) != nullptr || !AudioOn() || g_calls.create_emitter == nullptr) continue;
          const int32_t emitter = g_calls.create_emitter();
          if (g_calls.emitter_exists == nullptr || !g_calls.emitter_exists(emitter)) continue;
          const SequenceStackPath path;
          SequenceTrackSound entry;
          entry.path.assign(path.Get().items, path.Get().items + path.Get().count);
          entry.emitter = emitter;
          // The path has to be held before the push, because the move takes the path out of the
          // entry.
          SequenceInstance_HoldPath(instance, entry.path);
          instance->trackSounds.push_back(std::move(entry));
        }
      }
    }
    if (t->lastChild != nullptr) CreateIn(instance, t->lastChild);
  }
}

}  // namespace

void SequenceAudio_Install(const SequenceAudioCalls* calls) {
  g_installed = calls != nullptr;
  g_calls = calls != nullptr ? *calls : SequenceAudioCalls{};
}

const SequenceAudioCalls* SequenceAudio_Installed() { return g_installed ? &g_calls : nullptr; }

void SequenceInstance_CreateEmitters(SequenceInstance* instance, SequenceTrack* last) {
  if (instance != nullptr) CreateIn(instance, last);
}

void SequenceInstance_AudioTrackStep(SequenceInstance* instance, const Sequence* sequence, SequenceTrack* track,
                                     SequenceEvalNode* node, const Matrix& m, float head, float previous,
                                     float direction) {
  // Cleared first, so a step that finds no sound leaves -1 in both fields and not the values of an
  // earlier step.
  node->emitterIndex = -1;
  node->soundIndex = -1;
  const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  if (store == nullptr) return;
  int32_t active = KeyframeStore_FindIndexAt(store, head, sequence->length);
  // With -1 no index matches, so the loop below stops the voice of every entry it finds.
  if (instance->finished != 0 || instance->paused != 0 || !track->IsVisible()) active = -1;
  const float gain = instance->volume * node->gain * sequence->volume;
  const float pitch = node->pitch;
  // Goes through the inactive keyframes too, since that is how the voice of a keyframe the head
  // has just left gets stopped.
  for (int32_t i = 0; i < store->GetCount(); ++i) {
    const SequenceKeyframe* keyframe = store->Get(i);
    SequenceStackEntry keyframe_entry(keyframe);
    uint32_t at = 0;
    while (const auto* channel = IntHashMap_Next(keyframe->channels, &at)) {
      SequenceStackEntry data_entry(channel->value);
      SequenceTrackSound* x = FindSound(instance);
      if (x == nullptr) continue;
      if (i != active) {
        Stop(x);
        continue;
      }
      const auto* data = KeyframeData_As<SequenceAudioKeyframeData>(channel->value);
      // A voice runs on only if the direction still agrees with the one it started in and the head
      // really moved that way. Going from 10 to 12 with direction 1 keeps it; a loop wrap from 58
      // to 2 gives -56 and restarts it.
      const bool keeps = x->soundInstance != -1 && static_cast<float>(x->playDirection) * direction > 0.0f &&
                         (head - previous) * static_cast<float>(x->playDirection) > 0.0f;
      if (!keeps && data != nullptr) {
        Stop(x);
        x->playDirection = static_cast<int32_t>(direction);
        if (AudioOn() && g_calls.play_on_emitter != nullptr) {
          x->soundInstance = g_calls.play_on_emitter(data->soundIndex, x->emitter, data->playbackMode == 0);
        }
        // Forwards this is the distance from the keyframe's start, backwards the distance to its
        // last frame. With frame 10, length 20 and the head at 25, it is 15 forwards and 20 - 1 +
        // 10 - 25 = 4 backwards.
        const float offset = x->playDirection > 0 ? head - keyframe->frame
                                                  : std::max(0.0f, keyframe->length - 1.0f + keyframe->frame - head);
        const float rate = sequence->playbackSpeed * instance->speedScale;
        if (x->soundInstance != -1 && g_calls.set_position != nullptr) {
          // Dividing by the rate turns frames into seconds: 15 frames at speed 30 and scale 1 give
          // 0.5. A rate of 0 or less passes the frame count on and avoids the division.
          g_calls.set_position(x->soundInstance, rate > 0.0f ? offset / rate : offset);
        }
      }
      // Runs for a kept voice as well, so gain, pitch and position follow the track at each step.
      // The first call that returns nonzero ends the chain and is reported once.
      if (AudioOn() && g_calls.emitter_exists != nullptr && g_calls.emitter_exists(x->emitter)) {
        if ((g_calls.emitter_gain != nullptr && g_calls.emitter_gain(x->emitter, gain) != 0) ||
            (g_calls.emitter_pitch != nullptr && g_calls.emitter_pitch(x->emitter, pitch) != 0) ||
            (g_calls.emitter_position != nullptr && g_calls.emitter_position(x->emitter, m.m[12], m.m[13], 0) != 0)) {
          EmitterFailed(x->emitter);
        }
      }
      // When the active keyframe has several sounding channels, the node ends up with the last one
      // met.
      node->emitterIndex = x->emitter;
      node->soundIndex = x->soundInstance;
    }
  }
}

void SequenceInstance_StopAudio(SequenceInstance* instance) {
  if (instance == nullptr) return;
  for (SequenceTrackSound& s : instance->trackSounds) Stop(&s);
}

void SequenceInstance_FreeAudio(SequenceInstance* instance) {
  if (instance == nullptr) return;
  for (SequenceTrackSound& s : instance->trackSounds) {
    if (!AudioOn() || g_calls.emitter_exists == nullptr || !g_calls.emitter_exists(s.emitter)) continue;
    // The voice is stopped while its emitter still exists. The entry itself stays in the list,
    // marked by emitter -1.
    Stop(&s);
    if (g_calls.free_emitter != nullptr && g_calls.free_emitter(s.emitter) != 0) EmitterFailed(s.emitter);
    s.emitter = -1;
  }
}

void SequenceInstance_PauseAudio(SequenceInstance* instance) {
  if (instance == nullptr || !AudioOn()) return;
  for (SequenceTrackSound& s : instance->trackSounds) {
    // Voices that are already paused are left alone, and the voice number is kept so that resuming
    // can find it.
    if (s.soundInstance != -1 && g_calls.is_paused != nullptr && !g_calls.is_paused(s.soundInstance) &&
        g_calls.pause != nullptr) {
      g_calls.pause(s.soundInstance);
    }
  }
}

void SequenceInstance_ResumeAudio(SequenceInstance* instance) {
  if (instance == nullptr || !AudioOn()) return;
  for (SequenceTrackSound& s : instance->trackSounds) {
    if (s.soundInstance != -1 && g_calls.is_paused != nullptr && g_calls.is_paused(s.soundInstance) &&
        g_calls.resume != nullptr) {
      g_calls.resume(s.soundInstance);
    }
  }
}
