// The two sessions that run without a network: the single player (one local
// player, no rollback) and the sync test, which re-runs every frame from the
// state saved at its start with the same inputs and compares the checksums
// of the two results, proving that the game is deterministic.
#pragma once

#include <vector>

#include "rollback/game_input.h"
#include "rollback/session.h"
#include "rollback/sync.h"

namespace rollback {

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
  // The first frame's save and the random inputs, before the game is given
  // its inputs.
  [[gnu::noinline]] void PrepareFrameInputs();
  // GetFrameInputs for what its in-line path leaves: the first frame, random
  // inputs, inputs wider than one block, a size outside the inputs or above
  // 16 bytes.
  [[gnu::noinline]] int GatherInputs(void* values, int size, int* disconnect_flags);
  // The copy of what the game was given into values.
  [[gnu::noinline]] int GiveInputs(void* values, int size, int* disconnect_flags);
  // The check of a frame the game has just ended (not a re-run's end).
  [[gnu::noinline]] int CheckFrame(int prev);
  // The two stderr lines (and the dumps) of a frame that ran differently.
  [[gnu::noinline, gnu::cold]] void ReportMismatch(int frame, const SavedState& original);
  void UpdateInputPath() {
    plain_inputs_ = !(_random_input && num_players_ > 1) && buffer_bytes_ == kInputBlock;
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
  // No random inputs and the inputs in one block: GetFrameInputs copies them
  // in line.
  bool plain_inputs_ = false;
  // The players' inputs side by side (input_size_ bytes each), padded with
  // zeros to a whole number of 32-byte blocks: the local inputs of the frame
  // being built, OR-ed together, and what the game was given for it, which
  // the check replays. Up to one block each they live in the session.
  int inputs_bytes_ = 0;
  int buffer_bytes_ = 0;
  uint8_t* current_ = nullptr;
  uint8_t* given_ = nullptr;
  alignas(16) uint8_t block_inputs_[2 * kInputBlock] = {};
  std::vector<uint8_t> wide_inputs_;
  int mismatches_ = 0;
};

}  // namespace rollback
