// What the sprite code asks of a sprite's own sequence. The sequence folder
// (sequence/, above this one) defines these functions; the engine is one
// library, so sprites reach them without knowing the class.
#pragma once

#include <cstdint>

struct Sequence;

// Reads the sequence a sprite record embeds at a file offset; null after the
// load error was reported.
Sequence* SpriteSequence_Load(uint32_t offset);
// The sequence's origin, truncated to integers.
void SpriteSequence_Origin(const Sequence* sequence, int32_t* x, int32_t* y);
// The sprite lets its sequence go (the collector takes it).
void SpriteSequence_Release(Sequence* sequence);
// The sequence's playback speed and speed type.
void SpriteSequence_Playback(const Sequence* sequence, double* speed, double* type);

// What the instance animation reads of a sprite's own sequence: its length,
// loop mode, playback speed and speed type, and whether its first track in
// walk order is a sprite-frames track (with that track's keyframe count).
struct SpriteSequenceInfo {
  float length = 0.0f;
  int32_t loopMode = 0;
  float speed = 0.0f;
  int32_t speedType = 0;
  bool framesTrack = false;
  int32_t keyCount = 0;
};
void SpriteSequence_GetInfo(const Sequence* sequence, SpriteSequenceInfo* info);
// The start and span of keyframe k of the sprite-frames track (k clamped to
// the keyframes that exist); false without keyframes.
bool SpriteSequence_FramesKey(const Sequence* sequence, int32_t k, float* start, float* span);
// The image index the sprite-frames track shows at the head; -1 for none.
float SpriteSequence_FrameAt(const Sequence* sequence, float head);
// Queues the message events a sprite's own sequence crossed from `previous`
// to `time` (speed scale and direction as the animation moved), under the
// id given; broadcast after the step events.
void SpriteSequence_QueueMessageEvents(const Sequence* sequence, int32_t id, double fps, float scale, float direction,
                                      float previous, float time);
