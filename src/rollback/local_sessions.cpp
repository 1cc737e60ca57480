/*
 * Runs the two offline sessions, in which the game drives each frame by pushing inputs, reading
 * them back and ending the frame. Both refuse pushes until a Poll has reported the running event,
 * which may wait for StartGame and the player preferences. The single player session just ORs
 * pushes together and clears them at the frame's end. The sync test also keeps what the game was
 * given, restores the earlier state when a live frame ends, has the game step again on the same
 * inputs and compares the checksums of both results.
 */
#include "rollback/local_sessions.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "rollback/rollback_log.h"

namespace rollback {
namespace {

// Raises the start event once the game may begin.
bool MayStart(bool manual_start, bool prefs_in_use, bool start_requested) {
  // With neither flag set the first Poll starts the game; with either one it waits for StartGame.
  return !((manual_start || prefs_in_use) && !start_requested);
}

// True when a debugger is attached (TracerPid in /proc/self/status).
bool TracerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The search at position 0 is a prefix test, and 10 is the length of "TracerPid:". A file that
    // can't be opened yields no lines and so counts as no debugger.
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
}

}  // namespace

void RaiseChatEvent(SessionCallbacks* callbacks, int source, int destination, const char* text) {
  RollbackEvent event;
  event.code = kEventChat;
  event.u.chat.source = source;
  event.u.chat.destination = destination;
  // Longer text is cut: the copy stops one byte short of the field and leaves its last byte alone.
  if (text != nullptr) std::strncpy(event.u.chat.text, text, sizeof event.u.chat.text - 1);
  callbacks->ReportEvent(event);
}

int RaisePrefsEvent(SessionCallbacks* callbacks, int player, const void* data, int size) {
  // Too much data is refused before any event is raised, and the callers then don't count the
  // preferences as sent. A negative size is reported as an empty record.
  if (size > kMaxPlayerPrefs) return kRollbackPrefsTooLarge;
  if (size < 0) size = 0;
  RollbackEvent event;
  event.code = kEventPlayerPrefs;
  event.u.prefs.player = player;
  event.u.prefs.size = size;
  if (data != nullptr && size > 0) std::memcpy(event.u.prefs.data, data, static_cast<size_t>(size));
  callbacks->ReportEvent(event);
  return kRollbackOk;
}

// ---- single player ----

SinglePlayerSession::SinglePlayerSession(SessionCallbacks* callbacks, bool manual_start, bool prefs_in_use)
    : callbacks_(callbacks), _manual_start(manual_start), _prefs_in_use(prefs_in_use) {
  // This session is given no input size, so it keeps the full 30 bytes.
  _frame_input.size = kGameInputCapacity;
}

int SinglePlayerSession::Poll() {
  if (_running) return 0;
  if (!MayStart(_manual_start, _prefs_in_use, _start_requested)) return 0;
  RollbackEvent event;
  event.code = kEventRunning;
  callbacks_->ReportEvent(event);
  // Set after the callback, so a push made from inside the running event is still refused.
  _running = true;
  return 0;
}

int SinglePlayerSession::RegisterPlayer(const RollbackPlayer& player, int* handle) {
  if (player.player_index != 1) return kRollbackPlayerOutOfRange;
  *handle = 0;
  return kRollbackOk;
}

int SinglePlayerSession::PushLocalInput(int handle, const void* bytes, int size) {
  (void)handle;
  if (!_running) return kRollbackNotSynchronized;
  if (size > kGameInputCapacity) size = kGameInputCapacity;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // OR-ing lets several pushes within a frame add up instead of replacing one another.
  for (int i = 0; i < size; ++i) _frame_input.bits[i] |= in[i];
  return kRollbackOk;
}

int SinglePlayerSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  if (size > kGameInputCapacity) {
    // Clears the part no input can fill. For a size of 40, all 40 bytes are zeroed and the first
    // 30 then copied over.
    std::memset(values, 0, static_cast<size_t>(size));
    size = kGameInputCapacity;
  }
  if (size > 0) std::memcpy(values, _frame_input.bits, static_cast<size_t>(size));
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  return kRollbackOk;
}

int SinglePlayerSession::EndFrame() {
  // The count starts at -1, so the confirmed frame is 0 after the first frame ends.
  ++frame_;
  _frame_input.EraseBits();
  return kRollbackOk;
}

int SinglePlayerSession::SyncOnFrame(bool apply) {
  (void)apply;
  return kRollbackOk;
}

int SinglePlayerSession::StartGame() {
  // With preferences in use, one successful SetPlayerPrefs must come first. The start itself is
  // only noted here; the next Poll reports it.
  if (_prefs_in_use && !_prefs_sent) return kRollbackInvalidRequest;
  _start_requested = true;
  return kRollbackOk;
}

int SinglePlayerSession::SendChat(const char* text, int destination) {
  RaiseChatEvent(callbacks_, 0, destination, text);
  return kRollbackOk;
}

int SinglePlayerSession::SetPlayerPrefs(const void* data, int size) {
  if (!(_prefs_in_use && !_running)) return kRollbackInvalidRequest;
  int result = RaisePrefsEvent(callbacks_, 0, data, size);
  if (result == kRollbackOk) _prefs_sent = true;
  return result;
}

// ---- sync test ----

namespace {

// ORs n bytes into out the same way: overlapping parts are OR-ed twice,
// which changes nothing.
inline void OrInputBytes(uint8_t* out, const uint8_t* in, int n) {
  // Going through memcpy allows words at any alignment.
  auto or_part = [](uint8_t* to, const uint8_t* from, auto word) {
    decltype(word) a, b;
    std::memcpy(&a, to, sizeof a);
    std::memcpy(&b, from, sizeof b);
    a = static_cast<decltype(word)>(a | b);
    std::memcpy(to, &a, sizeof a);
  };
  if (n == 1) {
    out[0] = static_cast<uint8_t>(out[0] | in[0]);
    return;
  }
  // Leaves 9 to 16 bytes, which two overlapping words cover. For n = 30 the loop handles bytes 0
  // to 15, then the words at 16 and 22 finish, with bytes 22 and 23 OR-ed twice. A count of zero
  // or less matches no branch.
  for (; n > 16; n -= 8, out += 8, in += 8) or_part(out, in, uint64_t{});
  if (n >= 8) {
    or_part(out, in, uint64_t{});
    or_part(out + n - 8, in + n - 8, uint64_t{});
  } else if (n >= 4) {
    or_part(out, in, uint32_t{});
    or_part(out + n - 4, in + n - 4, uint32_t{});
  } else if (n >= 2) {
    or_part(out, in, uint16_t{});
    or_part(out + n - 2, in + n - 2, uint16_t{});
  } else if (n == 1) {
    out[0] = static_cast<uint8_t>(out[0] | in[0]);
  }
}

}  // namespace

SyncTestSession::SyncTestSession(SessionCallbacks* callbacks, int num_players, int input_size, bool manual_start,
                                 bool prefs_in_use)
    : callbacks_(callbacks),
      sync_(nullptr),
      num_players_(num_players < 1 ? 1 : num_players),
      input_size_(input_size < 1 ? 1 : input_size),
      _manual_start(manual_start),
      _prefs_in_use(prefs_in_use) {
  if (input_size_ > kGameInputCapacity) input_size_ = kGameInputCapacity;
  Sync::Config config;
  config.callbacks = callbacks;
  config.prediction_frames = 8;
  // Sync is set up without players or inputs because this session stores and replays the inputs
  // itself.
  config.num_players = 0;
  config.input_size = 0;
  sync_.Init(config);
  inputs_bytes_ = num_players_ * input_size_;
  // Rounds up to whole 32-byte blocks. Two players of 15 bytes need 30, so one block inside the
  // session does; four players of 10 need 40, so 64 bytes per buffer come from the vector.
  buffer_bytes_ = (inputs_bytes_ + kInputBlock - 1) / kInputBlock * kInputBlock;
  if (buffer_bytes_ == kInputBlock) {
    current_ = block_inputs_;
  } else {
    wide_inputs_.assign(2 * static_cast<size_t>(buffer_bytes_), 0);
    current_ = wide_inputs_.data();
  }
  // Both buffers lie in one allocation, so the vector must not be resized while these pointers are
  // in use.
  spare_ = current_ + buffer_bytes_;
  given_ = spare_;
  UpdateInputPath();
}

SyncTestSession::~SyncTestSession() = default;

int SyncTestSession::Poll() {
  if (_running) return 0;
  if (!MayStart(_manual_start, _prefs_in_use, _start_requested)) return 0;
  RollbackEvent event;
  event.code = kEventRunning;
  callbacks_->ReportEvent(event);
  _running = true;
  // Wider inputs leave this at 0, which sends all their pushes through PushInput: the in-line path
  // writes straight to the session's own block.
  if (buffer_bytes_ == kInputBlock) running_push_players_ = num_players_;
  // While the game's inputs are still the current buffer, an in-line push would alter what the
  // check replays; KeepGivenInputs restores the count later.
  if (given_ != current_) byte_push_players_ = running_push_players_;
  return 0;
}

int SyncTestSession::RegisterPlayer(const RollbackPlayer& player, int* handle) {
  if (player.player_index < 1 || player.player_index > num_players_) return kRollbackPlayerOutOfRange;
  *handle = player.player_index - 1;
  return kRollbackOk;
}

int SyncTestSession::PushInput(int handle, const void* bytes, int size) {
  if (!_running) return kRollbackNotSynchronized;
  // The unsigned compare also rejects negative handles.
  if (static_cast<unsigned>(handle) >= static_cast<unsigned>(num_players_)) return kRollbackPlayerOutOfRange;
  // Copied before the OR, so that the re-run sees what the game read and not this later push.
  if (given_ == current_) KeepGivenInputs();
  // A longer push would spill into the next player's bytes.
  if (size > input_size_) size = input_size_;
  OrInputBytes(current_ + handle * input_size_, static_cast<const uint8_t*>(bytes), size);
  return kRollbackOk;
}

void SyncTestSession::PrepareFrameInputs() {
  // The check of a frame restores an earlier state, so the starting state has to be saved before
  // the game changes it.
  if (sync_.FrameCount() == 0) sync_.SaveFrame();
  if (_random_input && num_players_ > 1) {
    // Player 0 keeps its pushed input; the bytes of the others are overwritten.
    for (int p = 1; p < num_players_; ++p) {
      uint8_t* bits = current_ + p * input_size_;
      for (int b = 0; b < input_size_; ++b) bits[b] = static_cast<uint8_t>(std::rand());
    }
  }
}

int SyncTestSession::GatherInputs(void* values, int size, int* disconnect_flags) {
  // A re-run skips this and gets the same bytes again, without drawing new random ones.
  if (!_in_rollback) {
    PrepareFrameInputs();
    given_ = spare_;
    std::memcpy(given_, current_, static_cast<size_t>(buffer_bytes_));
    // A read at a nonzero frame count can switch the in-line path on here for the reads that
    // follow.
    UpdateInputPath();
  }
  return GiveInputs(values, size, disconnect_flags);
}

int SyncTestSession::GiveInputs(void* values, int size, int* disconnect_flags) {
  uint8_t* out = static_cast<uint8_t*>(values);
  const int wanted = size > 0 ? size : 0;
  // With 8 bytes of inputs and a size of 12, the 8 are copied and the last 4 zeroed. A negative
  // size copies nothing.
  if (wanted <= inputs_bytes_) {
    detail::CopyInputBytes(out, given_, wanted);
  } else {
    std::memcpy(out, given_, static_cast<size_t>(inputs_bytes_));
    std::memset(out + inputs_bytes_, 0, static_cast<size_t>(wanted - inputs_bytes_));
  }
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  return kRollbackOk;
}

int SyncTestSession::EndAndCheckFrame(int prev) {
  sync_.StepFrame();
  // Must come before the clearing, or the re-run would be given zeros.
  if (given_ == current_) KeepGivenInputs();
  ClearInputs();
  const int frame = sync_.FrameCount();
  // prev is the mark or the frame after it.
  if (static_cast<unsigned>(prev) - static_cast<unsigned>(_sync_mark) <= 1u) {
    // Taken as verified without a re-run. The unsigned difference is 0 or 1 for these two frames
    // and wraps to a huge number for one before the mark. The initial mark of -1 makes frame 0
    // such a frame too.
    _verified_up_to = frame;
    return kRollbackOk;
  }
  if (frame <= _verified_up_to) return kRollbackOk;

  // The frame runs again from the state the check last verified; its first
  // result stays aside, uncopied, for the comparison.
  Sync::TakenState original = sync_.TakeLatestState();
  sync_.RestoreFrame(_verified_up_to);
  // Must be set before the game steps: it makes input reads replay the kept bytes and EndFrame
  // only advance, instead of starting another check. FinishCheck clears it.
  _in_rollback = true;
  callbacks_->StepOneFrame();
  FinishCheck(frame, original);
  return kRollbackOk;
}

void SyncTestSession::BreakForDeveloper() {
  ++mismatches_;
  // Without a debugger SIGTRAP would by default end the process, so the mismatch is then only
  // counted and logged.
  if (TracerAttached()) {
    std::raise(SIGTRAP);
  } else {
    ROLLBACK_LOG("sync test mismatch: no debugger attached, going on.\n");
  }
}

void SyncTestSession::SettleCheck(int frame, Sync::TakenState& original) {
  // The re-run has to end exactly one frame. This test and the checksum test are separate, so one
  // check can count two mismatches.
  if (sync_.FrameCount() != frame) {
    std::fprintf(stderr, "Frame number %d does not match saved frame number %d\n", sync_.FrameCount(), frame);
    BreakForDeveloper();
  }
  const SavedState& rerun = sync_.LatestSavedFrame();
  if (rerun.checksum != original.checksum) {
    callbacks_->DumpState("state-original.log", original.state, original.state_size);
    callbacks_->DumpState("state-rollback.log", rerun.state, rerun.state_size);
    callbacks_->CompareStates(original.state, original.state_size, rerun.state, rerun.state_size);
    std::fprintf(stderr, "Checksum for frame %d does not match saved (%u != %u)\n", frame, rerun.checksum,
                 original.checksum);
    BreakForDeveloper();
  }
  // If the re-run saved its own state for the frame, the first one is no longer needed; otherwise
  // it goes back so the frame still has a saved state.
  if (rerun.state != nullptr && rerun.frame == frame) {
    sync_.ReleaseState(original);
  } else {
    sync_.ReturnState(original);
  }
}

int SyncTestSession::SetRandomInput(bool on) {
  _random_input = on;
  // Takes effect at once; otherwise the in-line read would go on skipping the random bytes.
  UpdateInputPath();
  return kRollbackOk;
}

int SyncTestSession::SyncOnFrame(bool apply) {
  (void)apply;
  // The frame now running and the one after it escape the check. With a mark of 20, frames 20 and
  // 21 are accepted as they are, and the end of frame 22 is checked again from state 22.
  _sync_mark = sync_.FrameCount();
  return kRollbackOk;
}

int SyncTestSession::StartGame() {
  if (_prefs_in_use && !_prefs_sent) return kRollbackInvalidRequest;
  _start_requested = true;
  return kRollbackOk;
}

int SyncTestSession::SendChat(const char* text, int destination) {
  RaiseChatEvent(callbacks_, 0, destination, text);
  return kRollbackOk;
}

int SyncTestSession::SetPlayerPrefsFor(const void* data, int size, int player) {
  if (!(_prefs_in_use && !_running)) return kRollbackInvalidRequest;
  int result = RaisePrefsEvent(callbacks_, player, data, size);
  if (result == kRollbackOk) _prefs_sent = true;
  return result;
}

int SyncTestSession::SetPlayerPrefs(const void* data, int size) { return SetPlayerPrefsFor(data, size, 0); }

int SyncTestSession::GetConfirmedFrame() {
  // In a re-run the count still stands at the frame being repeated. Ending frame 10 live would
  // move it to 11 and give 10; in the re-run it is 10 already, so nothing is subtracted.
  int frame = sync_.FrameCount() - (_in_rollback ? 0 : 1);
  return frame < 0 ? 0 : frame;
}

}  // namespace rollback
