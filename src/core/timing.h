// The engine's microsecond clock, its two sleeps and the frame clock.
//
// Every time stamp, frame delta, profiler mark and time-out of the engine is
// in microseconds of Timing_Microseconds, which reads the installed
// pal::Clock (the real monotonic clock unless a test installed a fake one).
//
// The frame clock turns the game speed into a frame delta: with a fixed
// target rate every update advances by exactly one frame of the game speed,
// whatever real time passed; with target 0 it follows the clock. Its fields
// are atomic because the collector's worker reads the delta and the target
// from its own thread; only the main thread updates them.
#pragma once

#include <atomic>
#include <cstdint>

// Small atomic accessors over 64-bit values.
inline int64_t Atomic_Load64(const std::atomic<int64_t>& value) { return value.load(); }
inline int64_t Atomic_Exchange64(std::atomic<int64_t>& value, int64_t desired) {
  return value.exchange(desired);
}
inline int64_t Atomic_FetchAdd64(std::atomic<int64_t>& value, int64_t add) {
  return value.fetch_add(add);
}

// Reads the counter frequency and the start value of the installed clock.
// Called by early start-up before anything is timed; the first reading of
// the clock does it too when start-up has not.
void Timing_Init();
// Back to the state before Timing_Init: frame clock target 0, stamps 0, the
// sleep margin 10 (engine shutdown, so a later start-up begins afresh).
void Timing_Shutdown();
// Microseconds since Timing_Init.
int64_t Timing_Microseconds();
// The raw clock reading taken by Timing_Init (counter ticks, or the tick
// count times 1000 without a counter); randomize mixes it into its seed.
int64_t Timing_StartCount();

// Longest single sleep; longer requests are cut to it.
constexpr int64_t kTimingMaxSleep = 3000000;
// Sleeps the given microseconds; 0 or less returns at once. Plain mode waits
// on a timer. Precise mode waits on a timer for all but the sleep margin
// (whole milliseconds) and then spins to the end, pumping the main thread's
// window messages; on a precise timer (pal::Clock::HasPreciseTimer) the spin
// is at most min(margin, 0.5 ms) and the timer takes the rest.
void Timing_Sleep(int64_t microseconds, bool precise);

// The sleep margin in milliseconds (10 at start): how much of a precise
// sleep is spun instead of waited on the timer.
void Timing_SetSleepMargin(int32_t milliseconds);
int32_t Timing_GetSleepMargin();

// last stamp = now when the target is above 0, else 0; delta = 0.
void Timing_Reset();
// Sets the target frame rate (0 = real time) and resets the frame clock. A
// rate above kTimingMaxTargetFPS (infinity included) is stored as that
// maximum: callers take the rate as a whole number of frames per second.
constexpr double kTimingMaxTargetFPS = 2147483647.0;
void Timing_SetTargetFPS(double rate);
double Timing_GetTargetFPS();
// The update step of one frame: advances the last stamp and sets the delta.
void Timing_Update();
// The target when above 0, else 1,000,000 / delta when delta >= 1, else 30.
double Timing_GetFPS();
// Microseconds of the last frame.
int64_t Timing_GetDelta();
int64_t Timing_GetLastStamp();
