// The allocator of the audio code's names and sample arrays: zero-filled
// blocks from the global operator new, with the raw pointer kept in the 8
// bytes just before the block.
#pragma once

#include <cstddef>

// Null for size 0 (or when the block cannot be had). alignment 0 gives the
// block 8 bytes in; otherwise it is moved up to the next multiple of
// alignment (a power of two).
void* Audio_AlignedCalloc(size_t size, size_t alignment);
// Null does nothing.
void Audio_AlignedFree(void* block);
