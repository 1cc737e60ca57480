// The frame string pool: scratch memory that lives until the start of the next
// main-loop turn. Allocation is a pointer bump inside the main block; a frame
// that needs more takes overflow blocks and leaves the target size larger by
// half, so the next frame starts from one main block of that size.
#pragma once

#include <cstddef>

// n bytes of pool memory (zero-filled when they come from a fresh block)
// valid until the next TempString_Reset.
void* TempString_Alloc(size_t n);
// Gives the bytes back when p is the most recent allocation; else nothing.
void TempString_Free(void* p);
// Take and leave the pool lock (exception clean-up paths release it with the
// latter).
void TempString_Lock();
void TempString_Unlock();
// Takes the pool lock and leaves it at once.
void TempString_Wait();
// Start of every main-loop turn: frees the overflow blocks, resizes the main
// block to the target size, and starts allocating from its start again.
void TempString_Reset();
// Frees every block and returns the pool to its start state (target size 0).
void TempString_Shutdown();

// Observers for statistics and tests.
size_t TempString_TargetSize();
size_t TempString_MainCapacity();
size_t TempString_BytesLeft();
int TempString_OverflowBlockCount();
