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
  std::vector<GameInput> _current_inputs;
  std::vector<GameInput> _last_inputs;
  int _checked_frame = 0;
  std::vector<uint8_t> original_state_;
  uint32_t original_checksum_ = 0;
  std::vector<GameInput> _saved_inputs;
  int mismatches_ = 0;
};

}  // namespace rollback
