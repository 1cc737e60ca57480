/*
 * Routes time reads and sleeps to one replaceable clock: each read or sleep loads the installed
 * pointer afresh and falls back to the platform clock when it is null.
 */
#include "al/audio_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "pal/clock.h"

namespace {

class RealAudioClock final : public AudioClock {
 public:
  int64_t NowNanoseconds() override {
    pal::Clock& clock = pal::GetClock();
    const int64_t frequency = clock.Frequency();
    // Without a positive frequency the counter cannot be scaled, so the millisecond tick serves.
    if (frequency <= 0) return clock.TickMilliseconds() * 1000000;
    // At frequency 10000000 a counter of 25000000 gives 2 whole seconds plus 5000000 * 1000000000
    // / 10000000, so 2500000000.
    const int64_t counter = clock.Counter();
    if (frequency == 1000000000) return counter;
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return counter / frequency * 1000000000 + counter % frequency * 1000000000 / frequency;
  }
  void SleepUntil(int64_t deadline) override {
    const int64_t wait = deadline - NowNanoseconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
};

RealAudioClock g_real_clock;
std::atomic<AudioClock*> g_clock{nullptr};

AudioClock& Current() {
  AudioClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : g_real_clock;
}

}  // namespace

AudioClock* AudioClock_Install(AudioClock* clock) { return g_clock.exchange(clock); }

int64_t Audio_NowNanoseconds() { return Current().NowNanoseconds(); }

void Audio_SleepUntil(int64_t deadline) { Current().SleepUntil(deadline); }

bool Audio_RealClockInstalled() { return g_clock.load(std::memory_order_acquire) == nullptr; }
