// The heart of a rollback session: one input queue per player, the ring of
// the game states saved at the last 22 frames, the prediction barrier,
// rollback and re-simulation, and generations (SyncOnFrame). Also the
// checksum of saved states and the frame-advantage tracker of the peer
// endpoints.
#pragma once

#include <cstdint>
#include <vector>

#include "rollback/game_input.h"
#include "rollback/input_queue.h"
#include "rollback/rollback_log.h"
#include "rollback/session.h"

namespace rollback {

class SessionCallbacks;

constexpr int kSavedStateCount = 22;

// One player's connection status, also sent to peers: bit 0 of the first
// word is the disconnected flag, bits 1-31 the reported generation.
struct ConnectStatus {
  uint32_t disconnected : 1;
  int32_t generation : 31;
  int32_t last_frame;
  ConnectStatus() : disconnected(0), generation(-1), last_frame(-1) {}
};
static_assert(sizeof(ConnectStatus) == 8);

struct SavedState {
  uint8_t* state = nullptr;
  int32_t state_size = 0;
  void* extra = nullptr;
  int32_t extra_size = 0;
  int32_t frame = 0;
  int32_t generation = 0;
  uint32_t checksum = 0;
};

uint32_t Rollback_Fletcher32(const void* data, int size);
// The same sums without the processor's wider vectors (what the checksum
// uses where the processor lacks them).
uint32_t Rollback_Fletcher32Baseline(const void* data, int size);

class Sync {
 public:
  struct Config {
    SessionCallbacks* callbacks = nullptr;
    int prediction_frames = 8;
    int num_players = 0;
    int input_size = 0;
  };

  explicit Sync(ConnectStatus* connect_status) : _local_connect_status(connect_status) {
    for (int i = 0; i < kSavedStateCount; ++i) {
      _state_ring[i].next = &_state_ring[(i + 1) % kSavedStateCount];
      _state_ring[i].prev = &_state_ring[(i + kSavedStateCount - 1) % kSavedStateCount];
    }
  }
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(const Config& config);
  void BuildQueues();

  int FrameCount() const { return _framecount; }
  void ConfirmFrame(int frame) { _confirmed_frame = frame; }
  int ConfirmedFrame() const { return _confirmed_frame; }
  int Generation() const { return _generation; }
  bool InRollback() const { return _in_rollback; }
  int FramesResimulated() const { return _frames_resimulated; }
  int InputsRejected() const { return _inputs_rejected; }
  int RerunFrame() const { return _rerun_frame; }
  int NumPlayers() const { return _config.num_players; }
  int NewestSavedFrame() const { return _newest_saved_frame; }
  void SetGenerationNumber(int generation) { _generation = generation; }
  // A player joining a running game starts at the game's frame.
  void SetFrameCount(int frame) {
    _framecount = frame;
    _frame_entry = &_state_ring[SlotOf(frame)];
  }

  // 0 with the inputs stored, or 4 at the prediction barrier.
  int SubmitLocalInput(int queue, GameInput& input, const std::vector<bool>& active,
                       std::vector<GameInput>* stored);
  void SubmitRemoteInput(int queue, GameInput& input);
  int GatherInputs(void* values, int size);
  int GatherConfirmedInputs(void* values, int size, int frame);
  int GetMinConfirmedFrame(const std::vector<bool>& active) const;

  void StepFrame();
  void SaveFrame();
  void RestoreFrame(int frame);
  void RollbackTo(int seek_to);
  void CheckForRollback();
  bool SyncOnFrame(bool apply, const std::vector<bool>& active);

  const SavedState& LatestSavedFrame() const { return *_newest_entry; }
  const SavedState& FindSavedFrame(int frame) const;
  // The buffers of a saved state, taken out of their ring entry, with what
  // tells them apart from a later save of the same frame.
  struct TakenState {
    uint8_t* state = nullptr;
    void* extra = nullptr;
    // Not in the entry's order: no two neighbours here are read as one.
    int32_t state_size = 0;
    int32_t frame = 0;
    uint32_t checksum = 0;
    int32_t extra_size = 0;
  };
  // Hands the newest saved state's buffers to the caller, who gives them
  // back with ReturnState; the entry keeps its frame, sizes and checksum
  // meanwhile. A check that saves the same frame again keeps the first state
  // this way without copying it.
  TakenState TakeLatestState() {
    SavedState& entry = *_newest_entry;
    TakenState taken;
    taken.state = entry.state;
    taken.extra = entry.extra;
    taken.state_size = entry.state_size;
    taken.frame = entry.frame;
    taken.checksum = entry.checksum;
    taken.extra_size = entry.extra_size;
    entry.state = nullptr;
    entry.extra = nullptr;
    return taken;
  }
  // The buffers go back to their entry when it was not saved again since
  // (the entry is then as it was), and to the game otherwise.
  void ReturnState(TakenState& taken) {
    SavedState& entry = taken.frame == _framecount ? *_frame_entry : _state_ring[SlotOf(taken.frame)];
    if (entry.frame == taken.frame && entry.state == nullptr && entry.extra == nullptr) {
      entry.state = taken.state;
      entry.extra = taken.extra;
      entry.state_size = taken.state_size;
      entry.extra_size = taken.extra_size;
      entry.checksum = taken.checksum;
      taken.state = nullptr;
      taken.extra = nullptr;
    } else {
      ReleaseState(taken);
    }
  }
  // A sync test's check of the frame after the frame count: the frame's
  // save goes straight to the caller, out of the ring (as if saved and
  // taken), and the frame count stays, so the load of its own state follows
  // without a seek. The frame's ring entry gives back the state it held and
  // is marked with the frame, empty, as TakeLatestState leaves an entry (its
  // sizes and checksum are not the frame's until ReturnState).
  TakenState SaveNextFrameAside();
  // Loads the frame count's state (saved at the frame count's last step).
  void RestoreCurrentFrame();
  // Gives a taken state's buffers back to the game.
  void ReleaseState(TakenState& taken) {
    // Buffers were taken only from a save, made through the callbacks.
    if (taken.state != nullptr) callbacks->ReleaseBuffer(taken.state);
    if (taken.extra != nullptr) callbacks->ReleaseBuffer(taken.extra);
    taken.state = nullptr;
    taken.extra = nullptr;
  }
  bool GetSavedChecksum(int frame, uint32_t* checksum) const;
  uint32_t StoreState(int generation, int frame, const void* data, int size);

  void SetInputDelay(int queue, int delay) { _queues[queue].SetInputDelay(delay); }
  void AdjustInputDelay(int queue, int target) { _queues[queue].AdjustInputDelay(target); }
  int InputDelay(int queue) const { return _queues[queue].InputDelay(); }
  int SetStartFrame(int queue, int frame) { return _queues[queue].SetStartFrame(frame); }
  void SetGeneration(int queue, int generation, int frame) { _queues[queue].SetGeneration(generation, frame); }
  void ClearPrediction(int frame);
  InputQueue& Queue(int i) { return _queues[i]; }

 private:
  static int SlotOf(int frame) {
    if (frame >= 0) return static_cast<int>(static_cast<unsigned>(frame) % kSavedStateCount);
    const int slot = frame % kSavedStateCount;
    return slot < 0 ? slot + kSavedStateCount : slot;
  }
  void ReleaseEntry(SavedState& entry);
  // The buffers an entry holds back to the game, before a save into it (the
  // callbacks are there: no test for their absence).
  static void ReleaseForSave(SavedState* e, SessionCallbacks* cb) {
    if (e->state != nullptr) {
      cb->ReleaseBuffer(e->state);
      e->state = nullptr;
    }
    if (e->extra != nullptr) {
      cb->ReleaseBuffer(e->extra);
      e->extra = nullptr;
    }
  }

  // A ring entry knows its neighbours: a step or a load of the frame before
  // reaches them without a wrap test.
  struct RingEntry : SavedState {
    RingEntry* next = nullptr;
    RingEntry* prev = nullptr;
  };
  // Hands the entry's state, which must be the frame's, to the game and
  // makes it the newest saved one.
  void LoadEntry(RingEntry* state, int frame);

  SessionCallbacks* callbacks = nullptr;
  RingEntry _state_ring[kSavedStateCount];
  int _newest_saved_frame = -1;
  // The ring entries of the newest saved frame and of the frame count.
  RingEntry* _newest_entry = &_state_ring[kSavedStateCount - 1];
  RingEntry* _frame_entry = &_state_ring[0];
  Config _config;
  bool _in_rollback = false;
  int _confirmed_frame = -1;
  int _generation = 0;
  int _reset_on_frame = -1;
  int _rerun_frame = -1;
  int _framecount = 0;
  int _prediction_limit = 8;
  int _frames_resimulated = 0;
  int _inputs_rejected = 0;
  std::vector<InputQueue> _queues;
  ConnectStatus* _local_connect_status;
};

// Recommends how many frames a peer that runs ahead should wait, from the
// last 40 frame advantages.
class FrameAdvantageTracker {
 public:
  void RecordFrame(const GameInput& input, int advantage);
  int SuggestWait() const;

 private:
  int advantages_[40] = {};
  GameInput inputs_[10];
};


// The steps every frame takes, in line.

inline void Sync::ReleaseEntry(SavedState& entry) {
  if (callbacks != nullptr) {
    if (entry.state != nullptr) callbacks->ReleaseBuffer(entry.state);
    if (entry.extra != nullptr) callbacks->ReleaseBuffer(entry.extra);
  }
  entry.state = nullptr;
  entry.extra = nullptr;
}

inline void Sync::SaveFrame() {
  RingEntry* const e = _frame_entry;
  SessionCallbacks* const cb = callbacks;
  const int frame = _framecount;
  ReleaseForSave(e, cb);
  e->state_size = 0;
  e->extra_size = 0;
  e->frame = frame;
  e->generation = _generation;
  cb->CaptureState(&e->state, &e->state_size, &e->extra, &e->extra_size);
  e->checksum = Rollback_Fletcher32(e->state, e->state_size);
  ROLLBACK_LOG("=== Saved frame info %d (size: %d  checksum: %08x).\n", e->frame, e->state_size, e->checksum);
  _newest_saved_frame = frame;
  _newest_entry = e;
}

inline void Sync::StepFrame() {
  ++_framecount;
  _frame_entry = _frame_entry->next;
  SaveFrame();
}

inline Sync::TakenState Sync::SaveNextFrameAside() {
  RingEntry* const e = _frame_entry->next;
  SessionCallbacks* const cb = callbacks;
  const int frame = _framecount + 1;
  ReleaseForSave(e, cb);
  e->frame = frame;
  e->generation = _generation;
  TakenState held;
  cb->CaptureState(&held.state, &held.state_size, &held.extra, &held.extra_size);
  held.frame = frame;
  held.checksum = Rollback_Fletcher32(held.state, held.state_size);
  ROLLBACK_LOG("=== Saved frame info %d (size: %d  checksum: %08x).\n", frame, held.state_size, held.checksum);
  return held;
}

inline void Sync::LoadEntry(RingEntry* state, int frame) {
  ROLLBACK_ASSERT(state->frame == frame);
  ROLLBACK_LOG("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->state_size, state->checksum);
  ROLLBACK_ASSERT(state->state && state->state_size);
  callbacks->RestoreState(state->state, state->state_size, state->extra, state->extra_size);
  _newest_saved_frame = frame;
  _newest_entry = state;
}

inline void Sync::RestoreCurrentFrame() { LoadEntry(_frame_entry, _framecount); }

inline void Sync::RestoreFrame(int frame) {
  // The frame before the frame count (a rollback of one frame) sits in the
  // entry before the frame count's.
  RingEntry* const state = frame != _framecount - 1 ? &_state_ring[SlotOf(frame)] : _frame_entry->prev;
  LoadEntry(state, frame);
  _framecount = frame;
  _frame_entry = state;
}

}  // namespace rollback
