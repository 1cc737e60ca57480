// The entry points over the current session.
#include <memory>

#include "rollback/local_sessions.h"
#include "rollback/session.h"

namespace rollback {

// The holder is built on the first call and lives until the program ends. Callers get a reference
// to the same object, so a session or info stored through it is what later calls see.
RollbackSessionHolder& Rollback_CurrentHolder() {
  static RollbackSessionHolder holder;
  return holder;
}

namespace {
// Borrowed pointer, null while no session is open. The holder keeps ownership, so the pointer is
// good only until the next open or destroy; fetch it afresh in each call.
RollbackSession* Current() { return Rollback_CurrentHolder().session.get(); }
}  // namespace

int Rollback_OpenLocalSession(SessionCallbacks* callbacks, bool manual_start, bool prefs_in_use) {
  // The old session must go first. make_unique runs the new constructor before the assignment
  // frees the old object, so without this reset both sessions would exist at once.
  Rollback_CurrentHolder().session.reset();
  Rollback_CurrentHolder().session = std::make_unique<SinglePlayerSession>(callbacks, manual_start, prefs_in_use);
  return kRollbackOk;
}

int Rollback_OpenSyncTest(SessionCallbacks* callbacks, int num_players, int input_size, bool manual_start,
                          bool prefs_in_use) {
  // Same order as in Rollback_OpenLocalSession: the old session is destroyed before the new one is
  // constructed.
  Rollback_CurrentHolder().session.reset();
  Rollback_CurrentHolder().session =
      std::make_unique<SyncTestSession>(callbacks, num_players, input_size, manual_start, prefs_in_use);
  return kRollbackOk;
}

// Works on the holder passed in, not on the current one. A second call on the same holder finds it
// empty and returns kRollbackNoSession; the holder's info is left as it was.
int Rollback_DestroySession(RollbackSessionHolder* holder) {
  if (holder == nullptr || !holder->session) return kRollbackNoSession;
  holder->session.reset();
  return kRollbackOk;
}

int Rollback_PollSession() {
  RollbackSession* s = Current();
  if (s == nullptr) return kRollbackNoSession;
  int result = s->Poll();
  // Refreshed after the poll so that info reflects its effects, and also when Poll reports an
  // error. The caller gets Poll's result, not GetInfo's.
  s->GetInfo(&Rollback_CurrentHolder().info);
  return result;
}

// Expands to a declaration and two returns, so it has to be the whole body of a function returning
// int. The arguments are not evaluated when there is no session.
#define ROLLBACK_FORWARD(call)         \
  RollbackSession* s = Current();      \
  if (s == nullptr) return kRollbackNoSession; \
  return s->call

int Rollback_RegisterPlayer(const RollbackPlayer& player, int* handle) { ROLLBACK_FORWARD(RegisterPlayer(player, handle)); }
int Rollback_PushLocalInput(int handle, const void* bytes, int size) { ROLLBACK_FORWARD(PushLocalInput(handle, bytes, size)); }
int Rollback_GetFrameInputs(void* values, int size, int* flags) { ROLLBACK_FORWARD(GetFrameInputs(values, size, flags)); }
int Rollback_EndFrame() { ROLLBACK_FORWARD(EndFrame()); }
int Rollback_SetInputDelay(int delay) { ROLLBACK_FORWARD(SetInputDelay(delay)); }
int Rollback_SetRandomInput(bool on) { ROLLBACK_FORWARD(SetRandomInput(on)); }
int Rollback_SyncOnFrame(bool apply) { ROLLBACK_FORWARD(SyncOnFrame(apply)); }
int Rollback_StartGame() { ROLLBACK_FORWARD(StartGame()); }
int Rollback_SetPlayerPrefs(const void* data, int size) { ROLLBACK_FORWARD(SetPlayerPrefs(data, size)); }
int Rollback_SetPlayerPrefsFor(const void* data, int size, int player) { ROLLBACK_FORWARD(SetPlayerPrefsFor(data, size, player)); }
int Rollback_SetExtraLatency(int ms) { ROLLBACK_FORWARD(SetExtraLatency(ms)); }
#undef ROLLBACK_FORWARD

// The result is a frame number, not a status, so a missing session gives -1 instead of
// kRollbackNoSession.
int Rollback_GetConfirmedFrame() {
  RollbackSession* s = Current();
  return s == nullptr ? -1 : s->GetConfirmedFrame();
}

// For calls that name their session: the current holder is not consulted. The session argument is
// expanded twice, so pass a plain variable without side effects.
#define ROLLBACK_FORWARD_TO(session, call) \
  if ((session) == nullptr) return kRollbackNoSession; \
  return (session)->call

int Rollback_DropPlayer(RollbackSession* session, int handle) { ROLLBACK_FORWARD_TO(session, DropPlayer(handle)); }
int Rollback_QueryNetworkFigures(RollbackSession* session, NetworkFigures* stats, int handle) {
  ROLLBACK_FORWARD_TO(session, QueryNetworkFigures(stats, handle));
}
int Rollback_SetSilenceTimeout(RollbackSession* session, int ms) { ROLLBACK_FORWARD_TO(session, SetSilenceTimeout(ms)); }
int Rollback_SetSilenceNotice(RollbackSession* session, int ms) { ROLLBACK_FORWARD_TO(session, SetSilenceNotice(ms)); }
int Rollback_SetChecksumReporting(RollbackSession* session, bool on) {
  ROLLBACK_FORWARD_TO(session, SetChecksumReporting(on));
}
int Rollback_SendChat(RollbackSession* session, const char* text, int destination) {
  ROLLBACK_FORWARD_TO(session, SendChat(text, destination));
}
#undef ROLLBACK_FORWARD_TO

}  // namespace rollback
