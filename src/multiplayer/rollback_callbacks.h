// The engine's side of a rollback session: saving and loading the game
// state (u64 frame, s32 room, the instance section, the last inputs, the 72
// bytes of the random generator), compressing them, logging and comparing
// them, running a frame again, and turning session events into the
// script's rollback event (rollback_event_id, rollback_event_param and Other
// event 78 on every active instance).
#pragma once

#include <cstdint>
#include <vector>

#include "rollback/session.h"
#include "value/rvalue.h"

class GameSessionCallbacks final : public rollback::SessionCallbacks {
 public:
  bool CaptureState(uint8_t** state, int32_t* state_size, void** extra, int32_t* extra_size) override;
  bool CompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) override;
  bool RestoreState(const uint8_t* state, int32_t state_size, void* extra, int32_t extra_size) override;
  bool DecompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) override;
  bool DumpState(const char* file_name, const uint8_t* state, int32_t size) override;
  bool CompareStates(const uint8_t* a, int32_t a_size, const uint8_t* b, int32_t b_size) override;
  void* AllocateBuffer(int32_t size) override;
  void ReleaseBuffer(void* memory) override;
  bool StepOneFrame() override;
  bool ReportEvent(const rollback::RollbackEvent& event) override;
  bool ReadyToStart(int spectators, int players) override;
};

GameSessionCallbacks& Rollback_Callbacks();

// The state of the running room: bytes and the instance-id list. The bytes
// replace what `state` held, written into its storage (its capacity is
// kept; on failure it may be left empty).
bool Rollback_SaveState(std::vector<uint8_t>* state, std::vector<int32_t>* ids);
// Loads a state; `ids` / `id_words` the instance-id list or null / 0.
bool Rollback_LoadState(const uint8_t* state, size_t size, const int32_t* ids, size_t id_words);
void Rollback_PrintStateSummary(const uint8_t* state, size_t size);
// True when the whole state reads (into detached instances): a state that
// did not come from this session's own saves (no instance-id list, a
// peer's) is loaded only then, so that a bad one leaves the room as it was.
bool Rollback_StateReads(const uint8_t* state, size_t size);
void Rollback_OnEvent(const rollback::RollbackEvent& event);
bool Rollback_ReadyToStart();

// The state's diff report on the debug console (rollback_diff.cpp).
void Rollback_DiffStates(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size);

// The player preferences' value form (the state's value encoding).
bool PlayerPrefs_FromValue(const RValue* value, struct PlayerPrefs* out);
void PlayerPrefs_ToValue(const struct PlayerPrefs& prefs, RValue* out);
