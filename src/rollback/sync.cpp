#include "rollback/sync.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pal/processor_features.h"
#include "rollback/rollback_log.h"
#include "rollback/session.h"

namespace rollback {

// Block by block in closed form, eight words at a time: over a block of n
// words w0..w(n-1) the first sum grows by the words' total and the second by
// n times the first sum's start value plus the sum of (n - i) wi, all modulo
// 2^32 as a word-by-word loop's sums wrap; the fold after each block of 360
// words then sees the very same sums, so the result is the word-by-word one.
namespace {

constexpr int kFletcherBlock = 360;

inline uint32_t FletcherFold(uint32_t s) {
  return static_cast<uint32_t>(static_cast<int32_t>(s & 0xFFFF) + (static_cast<int32_t>(s) >> 16));
}

// Adds the words of one block from word `i` on to the sums, one by one.
inline void FletcherTail(const uint8_t* p, int i, int block, uint32_t* sum1, uint32_t* sum2) {
  for (; i < block; ++i) {
    const int16_t word = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    *sum1 += static_cast<uint32_t>(static_cast<int32_t>(word));
    *sum2 += *sum1;
  }
}

inline uint32_t FletcherFinish(const uint8_t* bytes, int size, uint32_t sum1, uint32_t sum2) {
  if (size > 0 && size % 2 != 0) {
    sum1 += bytes[size - 1];
    sum2 += sum1;
  }
  const uint32_t high = (sum2 & 0xFFFF0000u) + (sum2 << 16);
  return high | FletcherFold(sum1);
}

#if defined(__x86_64__)
#define ROLLBACK_FLETCHER_AVX2 1
#define ROLLBACK_AVX2 __attribute__((target("avx2")))

// The sum of a vector's eight 32-bit lanes, wrapping.
ROLLBACK_AVX2 inline uint32_t LaneTotal(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Thirty-two words at a time where the processor has AVX2 (then a step of
// sixteen and one of eight where the block leaves them), the same closed
// form. Within a block, the words of step k lie at 32k + j: their weighted
// sum is 32k times the step's total plus the sum of j wj, so a step adds its
// words against fixed weights 0..31 and the sum of k times the steps' totals
// comes from a running sum of the running total: with K steps, the sum of
// the totals before each step is (K - 1) times the whole total less the sum
// of k times step k's total. All of it wraps at 2^32 lane by lane, as the
// word-by-word sums do.
ROLLBACK_AVX2 uint32_t Fletcher32Avx2(const void* data, int size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum1 = 0xFFFF;
  uint32_t sum2 = 0xFFFF;
  int words = size / 2;
  const uint8_t* p = bytes;
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i low = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i high = _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  while (words > 0) {
    const int block = words > kFletcherBlock ? kFletcherBlock : words;
    words -= block;
    int i = 0;
    __m256i total = _mm256_setzero_si256();     // the words' total
    __m256i before = _mm256_setzero_si256();    // the totals before each step
    __m256i weighted = _mm256_setzero_si256();  // each word times its place in its step
    for (; i + 32 <= block; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i + 32));
      before = _mm256_add_epi32(before, total);
      total = _mm256_add_epi32(total, _mm256_add_epi32(_mm256_madd_epi16(a, ones), _mm256_madd_epi16(b, ones)));
      weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(_mm256_madd_epi16(a, low), _mm256_madd_epi16(b, high)));
    }
    // Lane by lane: the weighted sum of the steps so far, then the words of
    // a last step of sixteen and of eight at their places i + j.
    const __m256i steps_before = _mm256_set1_epi32(i / 32 - 1);
    __m256i places =
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(total, steps_before), before), 5), weighted);
    if (i + 16 <= block) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
      const __m256i part = _mm256_madd_epi16(w, ones);
      places = _mm256_add_epi32(places, _mm256_add_epi32(_mm256_mullo_epi32(part, _mm256_set1_epi32(i)),
                                                         _mm256_madd_epi16(w, low)));
      total = _mm256_add_epi32(total, part);
      i += 16;
    }
    if (i + 8 <= block) {
      const __m256i w = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)));
      const __m256i part = _mm256_madd_epi16(w, ones);
      places = _mm256_add_epi32(places, _mm256_add_epi32(_mm256_mullo_epi32(part, _mm256_set1_epi32(i)),
                                                         _mm256_madd_epi16(w, low)));
      total = _mm256_add_epi32(total, part);
      i += 8;
    }
    const uint32_t sum_w = LaneTotal(total);
    const uint32_t sum_iw = LaneTotal(places);
    const uint32_t n = static_cast<uint32_t>(i);
    sum2 += n * sum1 + n * sum_w - sum_iw;
    sum1 += sum_w;
    FletcherTail(p, i, block, &sum1, &sum2);
    p += 2 * block;
    sum1 = FletcherFold(sum1);
    sum2 = FletcherFold(sum2);
  }
  return FletcherFinish(bytes, size, sum1, sum2);
}

#endif

}  // namespace

uint32_t Rollback_Fletcher32Baseline(const void* data, int size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum1 = 0xFFFF;
  uint32_t sum2 = 0xFFFF;
  int words = size / 2;
  const uint8_t* p = bytes;
  while (words > 0) {
    const int block = words > kFletcherBlock ? kFletcherBlock : words;
    words -= block;
    int i = 0;
#if defined(__SSE2__)
    const int vectored = block - block % 8;
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i step = _mm_set1_epi16(8);
    __m128i total = _mm_setzero_si128();
    __m128i weighted = _mm_setzero_si128();
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (; i < vectored; i += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
      total = _mm_add_epi32(total, _mm_madd_epi16(w, ones));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(w, index));
      index = _mm_add_epi16(index, step);
    }
    uint32_t t[4];
    uint32_t x[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), total);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x), weighted);
    const uint32_t sum_w = t[0] + t[1] + t[2] + t[3];
    const uint32_t sum_iw = x[0] + x[1] + x[2] + x[3];
    const uint32_t n = static_cast<uint32_t>(vectored);
    sum2 += n * sum1 + n * sum_w - sum_iw;
    sum1 += sum_w;
#endif
    FletcherTail(p, i, block, &sum1, &sum2);
    p += 2 * block;
    sum1 = FletcherFold(sum1);
    sum2 = FletcherFold(sum2);
  }
  return FletcherFinish(bytes, size, sum1, sum2);
}

uint32_t Rollback_Fletcher32(const void* data, int size) {
#if defined(ROLLBACK_FLETCHER_AVX2)
  if (pal::ProcessorHasAvx2()) return Fletcher32Avx2(data, size);
#endif
  return Rollback_Fletcher32Baseline(data, size);
}

Sync::~Sync() {
  for (SavedState& entry : _state_ring) ReleaseEntry(entry);
}

void Sync::Init(const Config& config) {
  _config = config;
  callbacks = config.callbacks;
  _framecount = 0;
  _frame_entry = &_state_ring[0];
  _in_rollback = false;
  _frames_resimulated = 0;
  _inputs_rejected = 0;
  _prediction_limit = config.prediction_frames;
  BuildQueues();
}

void Sync::BuildQueues() {
  _queues.clear();
  _queues.resize(static_cast<size_t>(_config.num_players > 0 ? _config.num_players : 0));
  for (int i = 0; i < _config.num_players; ++i) _queues[i].Init(i, _config.input_size);
}

int Sync::GetMinConfirmedFrame(const std::vector<bool>& active) const {
  ROLLBACK_ASSERT(active.size() == (size_t)_config.num_players);
  int min = -1;
  for (int i = 0; i < _config.num_players; ++i) {
    if (!active[i]) continue;
    int confirmed = _queues[i].ConfirmedFrame();
    ROLLBACK_LOG("considering last confirmed frame %d reported by queue %d.\n", confirmed, i);
    // A queue without input (-1) holds the minimum back: it wins over any
    // other queue's frame.
    if (confirmed == -1) return -1;
    if (min == -1 || confirmed < min) min = confirmed;
  }
  return min;
}

int Sync::SubmitLocalInput(int queue, GameInput& input, const std::vector<bool>& active,
                           std::vector<GameInput>* stored) {
  stored->clear();
  int min = GetMinConfirmedFrame(active);
  if (!(_framecount < _prediction_limit || _framecount - min < _prediction_limit)) {
    ++_inputs_rejected;
    ROLLBACK_LOG("Rejecting input from emulator: reached prediction barrier.\n");
    return 4;
  }
  if (_framecount == 0) SaveFrame();
  ROLLBACK_LOG("Sending undelayed local frame (%d, %d) to queue %d.\n", _generation, _framecount, queue);
  input.generation = _generation;
  input.frame = _framecount;
  *stored = _queues[queue].StoreInput(input);
  return 0;
}

void Sync::SubmitRemoteInput(int queue, GameInput& input) {
  if (input.generation < _generation) {
    ROLLBACK_LOG("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
    return;
  }
  (void)_queues[queue].StoreInput(input);
}

int Sync::GatherInputs(void* values, int size) {
  ROLLBACK_ASSERT(size >= _config.num_players * _config.input_size);
  std::memset(values, 0, static_cast<size_t>(size));
  uint8_t* out = static_cast<uint8_t*>(values);
  int flags = 0;
  for (int i = 0; i < _config.num_players; ++i) {
    InputQueue& q = _queues[i];
    bool gone = _local_connect_status != nullptr && _local_connect_status[i].disconnected &&
                _local_connect_status[i].last_frame < _framecount;
    if (gone || _framecount < q.FirstValidFrame()) {
      flags |= 1 << i;
      continue;
    }
    GameInput input;
    q.InputFor(_generation, _framecount, &input);
    std::memcpy(out + i * _config.input_size, input.bits, static_cast<size_t>(_config.input_size));
  }
  return flags;
}

int Sync::GatherConfirmedInputs(void* values, int size, int frame) {
  ROLLBACK_ASSERT(size >= _config.num_players * _config.input_size);
  std::memset(values, 0, static_cast<size_t>(size));
  uint8_t* out = static_cast<uint8_t*>(values);
  int flags = 0;
  for (int i = 0; i < _config.num_players; ++i) {
    if (_local_connect_status != nullptr && _local_connect_status[i].disconnected &&
        _local_connect_status[i].last_frame < frame) {
      flags |= 1 << i;
      continue;
    }
    GameInput input;
    if (_queues[i].ConfirmedInputAt(frame, &input)) {
      std::memcpy(out + i * _config.input_size, input.bits, static_cast<size_t>(_config.input_size));
    }
  }
  return flags;
}

void Sync::ClearPrediction(int frame) {
  for (InputQueue& q : _queues) q.ClearPrediction(frame);
}

void Sync::RollbackTo(int seek_to) {
  int framecount = _framecount;
  ROLLBACK_LOG("Reset from: %d, to: %d. Now catching up one frame at the time!\n", framecount, seek_to);
  _frames_resimulated += framecount - seek_to;
  _in_rollback = true;
  RestoreFrame(seek_to);
  ROLLBACK_ASSERT(_framecount == seek_to);
  ClearPrediction(_framecount);
  _reset_on_frame = -1;
  int count = framecount - seek_to;
  for (int i = 0; i < count; ++i) {
    callbacks->StepOneFrame();
    if (_reset_on_frame != -1) {
      ROLLBACK_ASSERT(_reset_on_frame == _framecount - 1);
      break;
    }
  }
  ROLLBACK_ASSERT(_framecount <= framecount);
  _in_rollback = false;
  ROLLBACK_LOG("---\n");
}

void Sync::CheckForRollback() {
  int incorrect = -1;
  for (int i = 0; i < _config.num_players; ++i) {
    int wrong = _queues[i].FirstWrongFrame();
    ROLLBACK_LOG("considering incorrect frame %d reported by queue %d.\n", wrong, i);
    if (wrong != -1 && (incorrect == -1 || wrong < incorrect)) incorrect = wrong;
  }
  if (incorrect == -1 && _rerun_frame == -1) {
    ROLLBACK_LOG("prediction ok.  proceeding.\n");
    return;
  }
  ROLLBACK_LOG("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", incorrect, _rerun_frame);
  int seek_to = incorrect;
  if (seek_to == -1 || (_rerun_frame != -1 && _rerun_frame < seek_to)) seek_to = _rerun_frame;
  _rerun_frame = -1;
  RollbackTo(seek_to);
}

bool Sync::SyncOnFrame(bool apply, const std::vector<bool>& active) {
  int min = GetMinConfirmedFrame(active);
  ROLLBACK_LOG("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", _framecount, min);
  if (min < _framecount) {
    if (_rerun_frame == -1) _rerun_frame = _framecount;
    return false;
  }
  ROLLBACK_LOG("SyncOnFrame sync succeeded!.\n");
  if (!apply) return true;
  _reset_on_frame = _framecount;
  _confirmed_frame = _framecount;
  _generation = _framecount + 1;
  for (InputQueue& q : _queues) {
    q.DropFramesBefore(_generation, _generation);
    q.ClearPrediction(_framecount);
  }
  return true;
}

const SavedState& Sync::FindSavedFrame(int frame) const {
  const SavedState& state = _state_ring[SlotOf(frame)];
  ROLLBACK_ASSERT(state.frame == frame);
  return state;
}

bool Sync::GetSavedChecksum(int frame, uint32_t* checksum) const {
  if (frame < 0) return false;
  const SavedState& state = _state_ring[SlotOf(frame)];
  if (state.frame != frame) return false;
  *checksum = state.checksum;
  return true;
}

uint32_t Sync::StoreState(int generation, int frame, const void* data, int size) {
  SavedState& e = _state_ring[SlotOf(frame)];
  ReleaseEntry(e);
  e.state = static_cast<uint8_t*>(callbacks->AllocateBuffer(size));
  if (size > 0) std::memcpy(e.state, data, static_cast<size_t>(size));
  e.state_size = size;
  e.extra = nullptr;
  e.extra_size = 0;
  e.frame = frame;
  e.generation = generation;
  e.checksum = Rollback_Fletcher32(e.state, size);
  return e.checksum;
}

void FrameAdvantageTracker::RecordFrame(const GameInput& input, int advantage) {
  int f = input.frame < 0 ? 0 : input.frame;
  inputs_[f % 10] = input;
  advantages_[f % 40] = advantage;
}

int FrameAdvantageTracker::SuggestWait() const {
  int64_t sum = 0;
  for (int a : advantages_) sum += a;
  float average = static_cast<float>(sum) / 40.0f;
  int result = static_cast<int>(std::lround(average));
  if (result < 3) return 0;
  return result > 9 ? 9 : result;
}

}  // namespace rollback
