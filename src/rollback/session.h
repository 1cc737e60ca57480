// The rollback library's session interface: the abstract session with the
// defaults of its operations, the player descriptor, the result codes, the
// event records a session raises, the callbacks a session needs from the
// game, and the entry points that create sessions and forward into the
// current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rollback {

// Result codes of the session operations.
enum RollbackResult : int {
  // The values are explicit and have gaps (2 and 8 are not used), so a new code needs its own
  // number rather than a place in the order.
  kRollbackOk = 0,
  kRollbackNoSession = 1,
  kRollbackPlayerOutOfRange = 3,
  kRollbackPredictionThreshold = 4,
  kRollbackUnsupported = 5,
  kRollbackNotSynchronized = 6,
  kRollbackInRollback = 7,
  kRollbackPlayerDisconnected = 9,
  kRollbackTooManySpectators = 10,
  kRollbackInvalidRequest = 11,
  kRollbackSyncPending = 12,
  kRollbackInvalidToken = 13,
  kRollbackPrefsTooLarge = 14,
  // The only negative code: a test such as result > 0 would let it through as success, so compare
  // with kRollbackOk.
  kRollbackInputsDropped = -1,
};

// Sizes the data array of the prefs event, the largest one, so changing it changes
// sizeof(RollbackEvent) and fails the assertion below.
constexpr int kMaxPlayerPrefs = 800;
constexpr int kMaxSpectators = 32;

enum RollbackPlayerType : int32_t { kPlayerLocal = 0, kPlayerRemote = 1, kPlayerSpectator = 2 };

struct RollbackPlayer {
  // A plain int32_t rather than the enum, so it can hold a number that no RollbackPlayerType
  // names.
  int32_t type = kPlayerLocal;
  int32_t player_index = 1;  // 1-based; the handle is player_index - 1
  uint32_t address = 0;      // IPv4, network order
  uint16_t port = 0;
};

// The code tells the receiver which member of RollbackEvent's union to read.
enum RollbackEventCode : int32_t {
  kEventConnectedToPeer = 1000,
  kEventSynchronizingWithPeer = 1001,
  kEventSynchronizedWithPeer = 1002,
  kEventRunning = 1003,
  kEventDisconnectedFromPeer = 1004,
  kEventTimeSync = 1005,
  kEventConnectionInterrupted = 1006,
  kEventConnectionResumed = 1007,
  kEventGameFull = 1008,
  kEventConnectedToRelay = 1009,
  kEventConnectionRejected = 1010,
  kEventVersionUnsupported = 1011,
  kEventGameEnded = 1012,
  kEventChat = 1013,
  kEventPlayerPrefs = 1014,
  kEventHighLatency = 1015,
  kEventPlayerJoined = 1016,
};

// The event record: the code, then the fields of that code (texts end in a
// zero byte). Packed as the fields are laid out; 812 bytes at most.
#pragma pack(push, 4)
struct RollbackEvent {
  int32_t code = 0;
  // All members share the same bytes, starting at offset 4. Only the one that belongs to the code
  // is meaningful.
  union {
    // Four names for one layout: these events carry nothing but the player.
    struct { int32_t player; } connected, synchronized, disconnected, resumed;
    struct { int32_t player, count, total; } synchronizing;
    struct { int32_t frames_ahead; } timesync;
    struct { int32_t player, disconnect_timeout; } interrupted;
    struct { int32_t local_player, num_players, start_frame; } relay_connected;
    // Both fields align to one byte, so the text follows the value directly, at offset 1 of the
    // union.
    struct { uint8_t value; char text[256]; } version;
    struct { char text[256]; } ended;
    struct { int32_t source, destination; char text[128]; } chat;
    // The largest member: 4 + 4 + 800 = 808 bytes, which with the 4 bytes of code gives 812. A
    // text or array that outgrows this one enlarges every event.
    struct { int32_t player, size; uint8_t data[kMaxPlayerPrefs]; } prefs;
    struct { int32_t player, frame; } joined;
  } u;
  // The empty braces initialise the union's first member, so player starts at 0. Whoever raises an
  // event sets the code and then writes each field of that code.
  RollbackEvent() : code(0), u{} {}
};
#pragma pack(pop)
static_assert(sizeof(RollbackEvent) == 812);

// The game's side. Implemented by the runtime (and by the tests' games).
class SessionCallbacks {
 public:
  // The state and the extra block come back through the pointers, each with its own size.
  // RestoreState takes the same four values, so what is captured here must be enough to rebuild
  // the frame.
  virtual bool CaptureState(uint8_t** state, int32_t* state_size, void** extra, int32_t* extra_size) = 0;
  // The default returns false and leaves out and out_size unwritten, so a caller must test the
  // result before it reads them. A game that overrides this needs a matching DecompressState,
  // whose default also refuses.
  virtual bool CompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) {
    (void)data, (void)size, (void)out, (void)out_size;
    return false;
  }
  virtual bool RestoreState(const uint8_t* state, int32_t state_size, void* extra, int32_t extra_size) = 0;
  virtual bool DecompressState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) {
    (void)data, (void)size, (void)out, (void)out_size;
    return false;
  }
  // The default returns true without writing a file, so true alone does not prove that a dump
  // exists.
  virtual bool DumpState(const char* file_name, const uint8_t* state, int32_t size) {
    (void)file_name, (void)state, (void)size;
    return true;
  }
  // The default returns true without looking at either buffer, so differing states go unnoticed
  // unless the game overrides it.
  virtual bool CompareStates(const uint8_t* a, int32_t a_size, const uint8_t* b, int32_t b_size) {
    (void)a, (void)a_size, (void)b, (void)b_size;
    return true;
  }
  virtual void* AllocateBuffer(int32_t size) = 0;
  virtual void ReleaseBuffer(void* memory) = 0;
  virtual bool StepOneFrame() = 0;
  virtual bool ReportEvent(const RollbackEvent& event) = 0;
  // The default agrees for any counts, so a game that does not override it never holds back the
  // start.
  virtual bool ReadyToStart(int spectators, int players) {
    (void)spectators, (void)players;
    return true;
  }
  virtual ~SessionCallbacks() = default;
};

struct NetworkFigures {
  int32_t send_queue_len = 0;
  int32_t recv_queue_len = 0;
  int32_t ping = 0;
  int32_t kbps_sent = 0;
  int32_t local_frame_advantage = 0;
};

// Unlike the records around it, this one has no default values: a plain local variable starts with
// indeterminate fields, so fill all five or create it with empty braces.
struct SessionPlayerInfo {
  int32_t player, frame_advantage, round_trip_ms, remote_fps, remote_input_delay;
};

struct SessionInfo {
  int32_t kbps_a = 0, kbps_b = 0, packets_a = 0, packets_b = 0;
  int32_t fps = 0, frames_resimulated = 0, input_delay = 0, frames_to_wait = 0, inputs_rejected = 0;
  // The local player starts at -1 because 0 is a valid handle, that of player_index 1.
  int32_t relay_ping = 0, local_player = -1, remote_count = 0;
  // A bare pointer that pairs with remote_count. The record has no destructor, so destroying or
  // overwriting it does not free the array.
  SessionPlayerInfo* players = nullptr;
};

// The defaults come in two kinds. Poll, EndFrame, DropPlayer and QueryNetworkFigures report
// success and do nothing, while the optional settings and requests return kRollbackUnsupported, so
// a session overrides just what it offers. The three pure virtual methods have no sensible default
// and must be supplied.
class RollbackSession {
 public:
  // Virtual because the holder deletes sessions through a pointer to this base class.
  virtual ~RollbackSession() = default;
  virtual int Poll() { return 0; }
  virtual int RegisterPlayer(const RollbackPlayer& player, int* handle) = 0;
  virtual int PushLocalInput(int handle, const void* bytes, int size) = 0;
  virtual int GetFrameInputs(void* values, int size, int* disconnect_flags) = 0;
  virtual int EndFrame() { return 0; }
  virtual int DropPlayer(int handle) { (void)handle; return 0; }
  // The default returns 0 with stats untouched, so the caller sees whatever it passed in: zeros
  // for a freshly built NetworkFigures.
  virtual int QueryNetworkFigures(NetworkFigures* stats, int handle) { (void)stats, (void)handle; return 0; }
  virtual int SetInputDelay(int delay) { (void)delay; return kRollbackUnsupported; }
  virtual int SetSilenceTimeout(int ms) { (void)ms; return kRollbackUnsupported; }
  virtual int SetSilenceNotice(int ms) { (void)ms; return kRollbackUnsupported; }
  virtual int SetChecksumReporting(bool on) { (void)on; return kRollbackUnsupported; }
  virtual int SetRandomInput(bool on) { (void)on; return kRollbackUnsupported; }
  virtual int SyncOnFrame(bool apply) { (void)apply; return kRollbackUnsupported; }
  virtual int StartGame() { return kRollbackUnsupported; }
  virtual int SendChat(const char* text, int destination) { (void)text, (void)destination; return kRollbackUnsupported; }
  virtual int SetPlayerPrefsFor(const void* data, int size, int player) {
    (void)data, (void)size, (void)player;
    return kRollbackUnsupported;
  }
  virtual int SetPlayerPrefs(const void* data, int size) { (void)data, (void)size; return kRollbackUnsupported; }
  virtual int SetUserToken(const char* text) { (void)text; return kRollbackUnsupported; }
  virtual int SetExtraLatency(int ms) { (void)ms; return kRollbackUnsupported; }
  // The result is a frame number, not a result code: -1 means no confirmed frame here, although
  // kRollbackInputsDropped has the same value.
  virtual int GetConfirmedFrame() { return -1; }
  // The default writes nothing, so a fresh SessionInfo keeps local_player -1 and a null players
  // pointer.
  virtual void GetInfo(SessionInfo* info) { (void)info; }
};

// Event helpers shared by the backends.
void RaiseChatEvent(SessionCallbacks* callbacks, int source, int destination, const char* text);
// 14 above 800 bytes (no event), else raises 1014 and returns 0.
int RaisePrefsEvent(SessionCallbacks* callbacks, int player, const void* data, int size);

// The holder of the current session (the runtime's).
struct RollbackSessionHolder {
  // The holder is the sole owner: resetting or replacing this pointer destroys the session, and
  // raw pointers taken from it then dangle.
  std::unique_ptr<RollbackSession> session;
  SessionInfo info;
};

// The process's holder, which the forwarding entry points use.
RollbackSessionHolder& Rollback_CurrentHolder();

int Rollback_OpenLocalSession(SessionCallbacks* callbacks, bool manual_start, bool prefs_in_use);
int Rollback_OpenSyncTest(SessionCallbacks* callbacks, int num_players, int input_size, bool manual_start,
                          bool prefs_in_use);
// Takes its holder explicitly, whereas the calls after it that name neither holder nor session act
// on the current one.
int Rollback_DestroySession(RollbackSessionHolder* holder);
int Rollback_PollSession();
int Rollback_RegisterPlayer(const RollbackPlayer& player, int* handle);
int Rollback_PushLocalInput(int handle, const void* bytes, int size);
int Rollback_GetFrameInputs(void* values, int size, int* flags);
int Rollback_EndFrame();
int Rollback_SetInputDelay(int delay);
int Rollback_SetRandomInput(bool on);
int Rollback_SyncOnFrame(bool apply);
int Rollback_GetConfirmedFrame();
int Rollback_StartGame();
int Rollback_SetPlayerPrefs(const void* data, int size);
int Rollback_SetPlayerPrefsFor(const void* data, int size, int player);
int Rollback_SetExtraLatency(int ms);
// From here on the caller passes the session itself, so these calls can reach one that is not in
// the current holder.
int Rollback_DropPlayer(RollbackSession* session, int handle);
int Rollback_QueryNetworkFigures(RollbackSession* session, NetworkFigures* stats, int handle);
int Rollback_SetSilenceTimeout(RollbackSession* session, int ms);
int Rollback_SetSilenceNotice(RollbackSession* session, int ms);
int Rollback_SetChecksumReporting(RollbackSession* session, bool on);
int Rollback_SendChat(RollbackSession* session, const char* text, int destination);

}  // namespace rollback
