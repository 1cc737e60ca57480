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
