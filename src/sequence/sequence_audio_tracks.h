// Audio tracks: each channel of an audio track's keyframes that names a
// sound gets an emitter at the sequence instance's first update (kept under
// the channel's path); while the head is inside a keyframe its sound plays
// on the channel's emitter from the head's offset into the keyframe, with
// the track's gain (times the instance's and the sequence's volume), pitch
// and position; leaving the keyframe, pausing the instance (no active
// keyframe while paused) or reversing stops it. Finishing stops every
// sound, releasing the element frees the emitters.
//
// The audio front end lies above this folder: the engine installs the
// calls (engine/layer_hooks.cpp). Without them audio counts as off: no
// emitter is made and no sound played.
#pragma once

#include <cstdint>

#include "core/matrix.h"

class SequenceTrack;
struct Sequence;
struct SequenceEvalNode;
struct SequenceInstance;

struct SequenceAudioCalls {
  bool (*audio_off)() = nullptr;
  int32_t (*create_emitter)() = nullptr;
  bool (*emitter_exists)(int32_t emitter) = nullptr;
  int32_t (*free_emitter)(int32_t emitter) = nullptr;  // 0 done
  // A voice of the sound on the emitter, priority 1; -1 none.
  int32_t (*play_on_emitter)(int32_t sound, int32_t emitter, bool loop) = nullptr;
  void (*stop)(int32_t voice) = nullptr;
  void (*pause)(int32_t voice) = nullptr;
  void (*resume)(int32_t voice) = nullptr;
  bool (*is_paused)(int32_t voice) = nullptr;
  void (*set_position)(int32_t voice, float seconds) = nullptr;
  int32_t (*emitter_gain)(int32_t emitter, float gain) = nullptr;  // 0 done
  int32_t (*emitter_pitch)(int32_t emitter, float pitch) = nullptr;
  int32_t (*emitter_position)(int32_t emitter, float x, float y, float z) = nullptr;
};
// Installs the calls (copied); null uninstalls them.
void SequenceAudio_Install(const SequenceAudioCalls* calls);
// The installed calls, or null.
const SequenceAudioCalls* SequenceAudio_Installed();

// The first update's emitters for a track list; the caller pushed the
// sequence on the sequence stack.
void SequenceInstance_CreateEmitters(SequenceInstance* instance, SequenceTrack* last);
// The evaluation step of an audio track.
void SequenceInstance_AudioTrackStep(SequenceInstance* instance, const Sequence* sequence, SequenceTrack* track,
                                     SequenceEvalNode* node, const Matrix& running, float head, float previous,
                                     float direction);
// Every track sound stops (the emitters stay).
void SequenceInstance_StopAudio(SequenceInstance* instance);
// Every track sound stops and every emitter is freed.
void SequenceInstance_FreeAudio(SequenceInstance* instance);
// Pausing and resuming the instance's track sounds.
void SequenceInstance_PauseAudio(SequenceInstance* instance);
void SequenceInstance_ResumeAudio(SequenceInstance* instance);
