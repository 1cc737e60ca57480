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
  return !((manual_start || prefs_in_use) && !start_requested);
}

// True when a debugger is attached (TracerPid in /proc/self/status).
bool TracerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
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
  if (text != nullptr) std::strncpy(event.u.chat.text, text, sizeof event.u.chat.text - 1);
  callbacks->ReportEvent(event);
}

int RaisePrefsEvent(SessionCallbacks* callbacks, int player, const void* data, int size) {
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
  _frame_input.size = kGameInputCapacity;
}

int SinglePlayerSession::Poll() {
  if (_running) return 0;
  if (!MayStart(_manual_start, _prefs_in_use, _start_requested)) return 0;
  RollbackEvent event;
  event.code = kEventRunning;
  callbacks_->ReportEvent(event);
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
  for (int i = 0; i < size; ++i) _frame_input.bits[i] |= in[i];
  return kRollbackOk;
}

int SinglePlayerSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  if (size > kGameInputCapacity) {
    std::memset(values, 0, static_cast<size_t>(size));
    size = kGameInputCapacity;
  }
  if (size > 0) std::memcpy(values, _frame_input.bits, static_cast<size_t>(size));
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  return kRollbackOk;
}

int SinglePlayerSession::EndFrame() {
  ++frame_;
  _frame_input.EraseBits();
  return kRollbackOk;
}

int SinglePlayerSession::SyncOnFrame(bool apply) {
  (void)apply;
  return kRollbackOk;
}

int SinglePlayerSession::StartGame() {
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
  config.num_players = 0;
  config.input_size = 0;
  sync_.Init(config);
  GameInput zero;
  zero.Reset(nullptr, input_size_);
  _current_inputs.assign(static_cast<size_t>(num_players_), zero);
  _last_inputs = _current_inputs;
  _saved_inputs = _current_inputs;
}

SyncTestSession::~SyncTestSession() = default;

int SyncTestSession::Poll() {
  if (_running) return 0;
  if (!MayStart(_manual_start, _prefs_in_use, _start_requested)) return 0;
  RollbackEvent event;
  event.code = kEventRunning;
  callbacks_->ReportEvent(event);
  _running = true;
  return 0;
}

int SyncTestSession::RegisterPlayer(const RollbackPlayer& player, int* handle) {
  if (player.player_index < 1 || player.player_index > num_players_) return kRollbackPlayerOutOfRange;
  *handle = player.player_index - 1;
  return kRollbackOk;
}

int SyncTestSession::PushLocalInput(int handle, const void* bytes, int size) {
  if (!_running) return kRollbackNotSynchronized;
  if (handle < 0 || handle >= num_players_) return kRollbackPlayerOutOfRange;
  if (size > input_size_) size = input_size_;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  GameInput& target = _current_inputs[static_cast<size_t>(handle)];
  for (int i = 0; i < size; ++i) target.bits[i] |= in[i];
  return kRollbackOk;
}

int SyncTestSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  const GameInput* source = _saved_inputs.data();
  if (!_in_rollback) {
    if (sync_.FrameCount() == 0) sync_.SaveFrame();
    if (_random_input && num_players_ > 1) {
      for (int p = 1; p < num_players_; ++p) {
        for (int b = 0; b < input_size_; ++b) {
          _current_inputs[static_cast<size_t>(p)].bits[b] = static_cast<uint8_t>(std::rand());
        }
      }
    }
    source = _current_inputs.data();
    // What the game is given is what the check replays: whole records (a
    // fixed size the compiler copies in place).
    GameInput* last = _last_inputs.data();
    for (int i = 0; i < num_players_; ++i) std::memcpy(last[i].bits, source[i].bits, sizeof last[i].bits);
  }
  // Only the bits in use are copied: the records keep their size.
  uint8_t* out = static_cast<uint8_t*>(values);
  const int wanted = size > 0 ? size : 0;
  const int n = input_size_;
  if (wanted == num_players_ * n) {
    for (int i = 0; i < num_players_; ++i) std::memcpy(out + i * n, source[i].bits, static_cast<size_t>(n));
  } else {
    const int filled = std::min(wanted, num_players_ * n);
    if (filled < wanted) std::memset(out + filled, 0, static_cast<size_t>(wanted - filled));
    for (int i = 0; i < num_players_ && i * n < wanted; ++i) {
      std::memcpy(out + i * n, source[i].bits, static_cast<size_t>(std::min(n, wanted - i * n)));
    }
  }
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  return kRollbackOk;
}

void SyncTestSession::BreakForDeveloper() {
  ++mismatches_;
  if (TracerAttached()) {
    std::raise(SIGTRAP);
  } else {
    ROLLBACK_LOG("sync test mismatch: no debugger attached, going on.\n");
  }
}

int SyncTestSession::EndFrame() {
  int prev = sync_.FrameCount();
  sync_.StepFrame();
  for (GameInput& input : _current_inputs) std::memset(input.bits, 0, sizeof input.bits);
  if (_in_rollback) return kRollbackOk;

  int frame = sync_.FrameCount();
  _checked_frame = frame;
  for (int i = 0; i < num_players_; ++i) {
    std::memcpy(_saved_inputs[static_cast<size_t>(i)].bits, _last_inputs[static_cast<size_t>(i)].bits,
                sizeof _saved_inputs[0].bits);
  }
  const SavedState& saved = sync_.LatestSavedFrame();
  original_state_.assign(saved.state, saved.state + saved.state_size);
  original_checksum_ = saved.checksum;

  if (prev == _sync_mark || prev == _sync_mark + 1) {
    _verified_up_to = frame;
    return kRollbackOk;
  }
  if (frame <= _verified_up_to) return kRollbackOk;

  sync_.RestoreFrame(_verified_up_to);
  _in_rollback = true;
  callbacks_->StepOneFrame();
  if (sync_.FrameCount() != _checked_frame) {
    std::fprintf(stderr, "Frame number %d does not match saved frame number %d\n", _checked_frame, frame);
    BreakForDeveloper();
  }
  const SavedState& rerun = sync_.LatestSavedFrame();
  if (rerun.checksum != original_checksum_) {
    callbacks_->DumpState("state-original.log", original_state_.data(), static_cast<int32_t>(original_state_.size()));
    callbacks_->DumpState("state-rollback.log", rerun.state, rerun.state_size);
    callbacks_->CompareStates(original_state_.data(), static_cast<int32_t>(original_state_.size()), rerun.state,
                              rerun.state_size);
    std::fprintf(stderr, "Checksum for frame %d does not match saved (%u != %u)\n", frame, rerun.checksum,
                 original_checksum_);
    BreakForDeveloper();
  }
  _in_rollback = false;
  _verified_up_to = frame;
  return kRollbackOk;
}

int SyncTestSession::SetRandomInput(bool on) {
  _random_input = on;
  return kRollbackOk;
}

int SyncTestSession::SyncOnFrame(bool apply) {
  (void)apply;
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
  int frame = sync_.FrameCount() - (_in_rollback ? 0 : 1);
  return frame < 0 ? 0 : frame;
}

}  // namespace rollback
