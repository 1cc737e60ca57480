// The two sessions that run without a network: the single player (one local
// player, no rollback) and the sync test, which re-runs every frame from the
// state saved at its start with the same inputs and compares the checksums
// of the two results, proving that the game is deterministic.
#pragma once

#include <cstring>
#include <vector>

#include "rollback/game_input.h"
#include "rollback/session.h"
#include "rollback/sync.h"

namespace rollback {
namespace detail {

// Copies n bytes (n at most 16 in the common case) with fixed-size moves the
// compiler places in line, each pair of overlapping parts read before either
// is written; longer copies go to memcpy.
template <typename Word>
inline void CopyInputParts(uint8_t* out, const uint8_t* in, int n) {
  Word head, tail;
  std::memcpy(&head, in, sizeof head);
  std::memcpy(&tail, in + n - sizeof tail, sizeof tail);
  std::memcpy(out, &head, sizeof head);
  std::memcpy(out + n - sizeof tail, &tail, sizeof tail);
}

inline void CopyInputBytes(uint8_t* out, const uint8_t* in, int n) {
  if (n < 4) {
    // Byte by byte: a wider read of bytes just written one by one (one
    // player's push each) would wait for them to reach the cache.
    if (n >= 1) out[0] = in[0];
    if (n >= 2) out[1] = in[1];
    if (n >= 3) out[2] = in[2];
  } else if (n >= 8) {
    if (n > 16) {
      std::memcpy(out, in, static_cast<size_t>(n));
      return;
    }
    CopyInputParts<uint64_t>(out, in, n);
  } else {
    CopyInputParts<uint32_t>(out, in, n);
  }
}

}  // namespace detail

class SinglePlayerSession final : public RollbackSession {
 public:
  SinglePlayerSession(SessionCallbacks* callbacks, bool manual_start, bool prefs_in_use);

  int Poll() override;
  int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
  int PushLocalInput(int handle, const void* bytes, int size) override;
  int GetFrameInputs(void* values, int size, int* disconnect_flags) override;
  int EndFrame() override;
  int SyncOnFrame(bool apply) override;
  int StartGame() override;
  int SendChat(const char* text, int destination) override;
  int SetPlayerPrefs(const void* data, int size) override;
  int GetConfirmedFrame() override { return frame_; }

 private:
  SessionCallbacks* callbacks_;
  bool _running = false;
  int frame_ = -1;
  GameInput _frame_input;
  bool _manual_start;
  bool _prefs_in_use;
  bool _prefs_sent = false;
  bool _start_requested = false;
};

class SyncTestSession final : public RollbackSession {
 public:
  SyncTestSession(SessionCallbacks* callbacks, int num_players, int input_size, bool manual_start,
                  bool prefs_in_use);
  ~SyncTestSession() override;

  int Poll() override;
  int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
  // The three calls of every frame are defined in line below: a caller that
  // holds the session as a SyncTestSession runs their usual path without a
  // call.
  int PushLocalInput(int handle, const void* bytes, int size) override;
  int GetFrameInputs(void* values, int size, int* disconnect_flags) override;
  int EndFrame() override;
  int SetRandomInput(bool on) override;
  int SyncOnFrame(bool apply) override;
  int StartGame() override;
  int SendChat(const char* text, int destination) override;
  int SetPlayerPrefsFor(const void* data, int size, int player) override;
  int SetPlayerPrefs(const void* data, int size) override;
  int GetConfirmedFrame() override;

  // Checks that failed (the mismatch lines were written); tests read it.
  int Mismatches() const { return mismatches_; }

 private:
  void BreakForDeveloper();
  // PushLocalInput past its one-byte path: before the start, a handle out of
  // range, other sizes, inputs wider than one block.
  [[gnu::noinline]] int PushInput(int handle, const void* bytes, int size);
  void ClearInputs() {
    if (buffer_bytes_ == kInputBlock) [[likely]] {
      std::memset(current_, 0, kInputBlock);
    } else {
      std::memset(current_, 0, static_cast<size_t>(buffer_bytes_));
    }
  }
  // What the game was given, kept apart from the pushes that follow (given_
  // is the current buffer only after a live read of one block).
  void KeepGivenInputs() {
    std::memcpy(spare_, current_, kInputBlock);
    given_ = spare_;
    byte_push_players_ = running_push_players_;
  }
  // The first frame's save and the random inputs, before the game is given
  // its inputs.
  [[gnu::noinline]] void PrepareFrameInputs();
  // GetFrameInputs for what its in-line path leaves: the first frame, random
  // inputs, inputs wider than one block, a size outside the inputs or above
  // 16 bytes.
  [[gnu::noinline]] int GatherInputs(void* values, int size, int* disconnect_flags);
  // The copy of what the game was given into values.
  [[gnu::noinline]] int GiveInputs(void* values, int size, int* disconnect_flags);
  // The end and check of the frame the game has just run live, in the usual
  // case: the frame before was checked (or skipped) and neither is the
  // mark. The frame's state is saved aside, the frame count not moved, and
  // the frame runs again from the frame count's state.
  int CheckNextFrame(int frame);
  // The end and check of a live frame in the other cases: the two frames
  // from a mark, and the frames after a re-run that did not end its one
  // frame.
  [[gnu::noinline]] int EndAndCheckFrame(int prev);
  // The end of a check whose re-run did not save a like state of the frame:
  // the two stderr lines (and the dumps) of a frame that ran differently,
  // then the first state back to its entry or to the game.
  [[gnu::noinline, gnu::cold]] void SettleCheck(int frame, Sync::TakenState& original);
  // After a check's re-run: the first state released when the re-run saved
  // the frame alike, else settled; the frame verified.
  void FinishCheck(int frame, Sync::TakenState& original);
  void UpdateInputPath() {
    plain_inputs_ = !(_random_input && num_players_ > 1) && buffer_bytes_ == kInputBlock && sync_.FrameCount() != 0;
  }

  static constexpr int kInputBlock = 32;

  SessionCallbacks* callbacks_;
  Sync sync_;
  int num_players_;
  int input_size_;
  int _verified_up_to = 0;
  int _sync_mark = -1;
  bool _in_rollback = false;
  bool _running = false;
  bool _random_input = true;
  bool _manual_start;
  bool _prefs_in_use;
  bool _start_requested = false;
  bool _prefs_sent = false;
  // Past the first frame, no random inputs and the inputs in one block:
  // GetFrameInputs copies them in line.
  bool plain_inputs_ = false;
  // The players whose one-byte pushes go in line: all of them once running
  // with the inputs in one block (running_push_players_), none before, and
  // none while given_ is the current buffer.
  int byte_push_players_ = 0;
  int running_push_players_ = 0;
  // The players' inputs side by side (input_size_ bytes each), padded with
  // zeros to a whole number of 32-byte blocks, in two buffers: current_, the
  // local inputs of the frame being built, OR-ed together, and spare_, which
  // holds what the game was given for the frame (given_), replayed by the
  // check. After a live read given_ is the current buffer itself until the
  // frame's end or a push copies it to the spare one: a read right after the
  // pushes reads the bytes they wrote, with no wider copy waiting for them.
  // Up to one block each the buffers live in the session.
  int inputs_bytes_ = 0;
  int buffer_bytes_ = 0;
  uint8_t* current_ = nullptr;
  uint8_t* spare_ = nullptr;
  uint8_t* given_ = nullptr;
  alignas(16) uint8_t block_inputs_[2 * kInputBlock] = {};
  std::vector<uint8_t> wide_inputs_;
  int mismatches_ = 0;
};

// The usual paths of every frame, in line.

inline int SyncTestSession::PushLocalInput(int handle, const void* bytes, int size) {
  // One compare for the start and the handle.
  if (static_cast<unsigned>(handle) >= static_cast<unsigned>(byte_push_players_) || size != 1) [[unlikely]] {
    return PushInput(handle, bytes, size);
  }
  // The session's own block: the compiler sees that the byte written is
  // none of the fields read before it.
  uint8_t& to = block_inputs_[handle * input_size_];
  to = static_cast<uint8_t>(to | *static_cast<const uint8_t*>(bytes));
  return kRollbackOk;
}

inline int SyncTestSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  // In line: one block of inputs, no random inputs, past the first frame and
  // at most 16 bytes asked for, all within the inputs.
  const uint8_t* from = given_;
  if (!_in_rollback) {
    if (!plain_inputs_) [[unlikely]] return GatherInputs(values, size, disconnect_flags);
    // What the game is given is what the check replays: the current block
    // itself until the frame's end copies it aside; a push before that
    // takes the long way, which copies it first.
    from = current_;
    given_ = current_;
    byte_push_players_ = 0;
  }
  if (size > inputs_bytes_ || static_cast<unsigned>(size) > 16u) [[unlikely]] {
    return GiveInputs(values, size, disconnect_flags);
  }
  detail::CopyInputBytes(static_cast<uint8_t*>(values), from, size);
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  return kRollbackOk;
}

inline int SyncTestSession::CheckNextFrame(int frame) {
  // The session is in the re-run from the save on: the frame count stays
  // the frame before, and what the game asks in the save and the load (the
  // confirmed frame) comes out as if the count had moved.
  _in_rollback = true;
  // The first result stays aside, out of the ring, for the comparison.
  Sync::TakenState original = sync_.SaveNextFrameAside();
  if (given_ == current_) KeepGivenInputs();
  ClearInputs();
  sync_.RestoreCurrentFrame();
  callbacks_->StepOneFrame();
  FinishCheck(frame, original);
  return kRollbackOk;
}

inline void SyncTestSession::FinishCheck(int frame, Sync::TakenState& original) {
  const SavedState& rerun = sync_.LatestSavedFrame();
  if (sync_.FrameCount() == frame && rerun.frame == frame && rerun.checksum == original.checksum &&
      rerun.state != nullptr) [[likely]] {
    // The re-run saved the frame again, alike: the first state goes back to
    // the game.
    sync_.ReleaseState(original);
  } else {
    SettleCheck(frame, original);
  }
  _in_rollback = false;
  _verified_up_to = frame;
}

inline int SyncTestSession::EndFrame() {
  if (_in_rollback) {
    sync_.StepFrame();
    ClearInputs();
    return kRollbackOk;
  }
  const int prev = sync_.FrameCount();
  // prev is neither the mark nor the frame after it.
  if (prev == _verified_up_to && static_cast<unsigned>(prev) - static_cast<unsigned>(_sync_mark) > 1u) [[likely]] {
    return CheckNextFrame(prev + 1);
  }
  return EndAndCheckFrame(prev);
}

}  // namespace rollback
