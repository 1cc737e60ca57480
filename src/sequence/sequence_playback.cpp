/*
 * Moves the play heads of sequence instances and evaluates their tracks during a room update. For
 * each element the head is advanced, brought back by the loop mode and then used with the
 * element's matrix to evaluate the tracks. Message events and moments are only queued on the way
 * and go out once the last element is done. Create events are the exception: they run inside an
 * element's update, which checks afterwards that its instance and sequence are still there.
 * Evaluation has to follow the loop step, since it reads the corrected head.
 */
#include "sequence/sequence_playback.h"

#include <cmath>

#include "core/timing.h"
#include "layer/sequence_stack.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance_tracks.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sprite/sprite.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"

void Sequence_ApplyLoopMode(const Sequence* sequence, float* head, float* direction, bool* finished,
                            bool* wrapped) {
  if (sequence == nullptr) return;
  const float length = sequence->length;
  switch (sequence->loopMode) {
    case eSeqLoop_Once:
      if (*head <= 0.0f) {
        *head = 0.0f;
        // Only a head moving towards this end finishes. A fresh instance at head 0 with direction
        // 1 passes through here without finishing.
        if (*direction < 0.0f) *finished = *wrapped = true;
      } else if (*head >= length) {
        *head = length;
        if (*direction > 0.0f) *finished = *wrapped = true;
      }
      break;
    case eSeqLoop_Loop:
      if (*head < 0.0f || *head >= length) {
        *wrapped = true;
        *head = Math_WrapFloat(*head, length);
      }
      break;
    case eSeqLoop_PingPong:
      if (*head < 0.0f || *head >= length) {
        const float c = std::fabs(*head);
        const float d = Math_WrapFloat(c, length);
        // A length of 0 or less leaves the head where it is (the wrap does).
        const double turns = length > 0.0f ? std::trunc(static_cast<double>(c) / length) : 0.0;
        // With length 60, a head of 70 gives d 10 and 1 turn, which is odd: the head becomes 50
        // and the direction -1. A head of -5 gives 0 turns, so it becomes 5 moving forward.
        const bool odd = std::fmod(turns, 2.0) != 0.0;
        if (length > 0.0f) {
          *head = odd ? length - d : d;
          *direction = odd ? -1.0f : 1.0f;
        }
        *wrapped = true;
      }
      break;
    default:
      break;
  }
}

void SequenceInstance_AdvanceHead(SequenceInstance* instance, const Sequence* sequence, double fps,
                                  bool draw_time) {
  if (instance == nullptr || sequence == nullptr) return;
  instance->lastHeadPosition = instance->headPosition;
  if (draw_time || instance->paused != 0 || instance->finished != 0) return;
  float step = sequence->playbackSpeed;
  // At speed 30 and 60 fps the step is 0.5; with speedScale 2 and direction -1 a head at 10 goes
  // to 9.
  if (sequence->playbackSpeedType == 0) step = static_cast<float>(static_cast<double>(sequence->playbackSpeed) / fps);
  const float scaled = instance->speedScale * instance->headDirection;
  instance->headPosition = instance->headPosition + scaled * step;
}

void SequenceElement_Update(CRoom* room, CLayerSequenceElement* element, bool draw_time) {
  (void)room;
  if (element == nullptr) return;
  SequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
  if (instance == nullptr) return;
  // An instance paused before its first update still counts as moving, so that its track instances
  // get made; SequenceInstance_AdvanceHead keeps its head in place.
  const bool moving = !draw_time && instance->finished == 0 && (instance->paused == 0 || instance->started == 0);
  if (element->m_overrideMask == 0 && !moving) return;
  const double fps = Timing_GetFPS();
  instance->wrapped = 0;
  const Sequence* sequence = SequenceInstance_Sequence(instance);
  if (instance->started == 0 && sequence != nullptr) {
    instance->started = 1;
    SequenceStackEntry entry(sequence);
    SequenceInstance_CreateTrackInstances(instance, sequence->lastTrack, -1, -1,
                                          element->m_layer != nullptr ? element->m_layer->m_id : -1);
    // The Create events of the instances made may have ended the element
    // (its record back in its pool), its instance or the sequence: the
    // update ends there.
    if (!instance->inTable || SequenceInstance_Get(element->m_instanceIndex) != instance ||
        SequenceInstance_Sequence(instance) != sequence)
      return;
    SequenceInstance_CreateEmitters(instance, sequence->lastTrack);
  }
  instance->started = 1;
  if (sequence == nullptr) return;
  SequenceStackEntry sequence_entry(sequence);
  // Read before the loop step can set finished, so the update that reaches the end still queues
  // what it crossed.
  const bool playing = !draw_time && instance->paused == 0 && instance->finished == 0;
  SequenceInstance_AdvanceHead(instance, sequence, fps, draw_time);
  bool finished = false, wrapped = false;
  Sequence_ApplyLoopMode(sequence, &instance->headPosition, &instance->headDirection, &finished, &wrapped);
  instance->wrapped = wrapped ? 1 : 0;
  // The element's matrix: T(-origin) S(scale) R(angle) T(position + layer offset).
  Matrix m{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  const float lx = element->m_layer != nullptr ? element->m_layer->m_xOffset : 0.0f;
  const float ly = element->m_layer != nullptr ? element->m_layer->m_yOffset : 0.0f;
  SequenceEvalNode_BuildMatrix(&m, element->m_x + lx, element->m_y + ly, element->m_xScale, element->m_yScale,
                               element->m_angle, sequence->xOrigin, sequence->yOrigin);
  Sequence_EvaluateTracks(instance, sequence, element, &instance->evalNodes, nullptr, nullptr, sequence->lastTrack, m,
                          instance->headPosition, false);
  if (playing) {
    SequenceInstance_QueueMessageEvents(instance, sequence, element->m_id, fps);
    SequenceInstance_QueueMoments(instance, sequence, fps);
  }
  if (finished) {
    SequenceInstance_ClearInstanceFlags(instance);
    SequenceInstance_StopAudio(instance);
  }
  // Written from this update alone: a finished instance whose head was moved back from the end
  // goes to 0 when its dirty mask brings it here.
  instance->finished = finished ? 1 : 0;
  element->m_overrideMask = 0;
}

void Sequence_UpdateRoom(CRoom* room) {
  // Runs before the layer test, so a room without layers also starts with empty queues.
  SequenceEvents_Clear();
  if (Room_Layers(room) == nullptr) return;
  // An update may end elements (the Create events of the instances it makes).
  SequenceElements_ForEach(
      room,
      [](CLayerSequenceElement* e, const void* r) {
        SequenceElement_Update(static_cast<CRoom*>(const_cast<void*>(r)), e, false);
      },
      room);
  Sequence_BroadcastMessageEvents();
  Sequence_DispatchMoments();
}

void SequenceManager_Free() {
  SequenceInstances_Reset();
  AnimCurve_FreeAll();
  SequenceStack_Reset();
}
