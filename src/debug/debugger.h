// The debugger link: the debug server the development environment's
// debugger connects to, the UDP ping that tells it where the engine is, the
// tick that polls the link once per frame (and from long scripts), the pause
// loop, the background poll around modal dialogs, the event log and console
// capture handed over with every status reply, and the error wait.
//
// The interpreter's side of the link (attached, step and pause state, the
// hooks the debug loop calls) is vm/debug_link.h; this file fills its hooks
// when the server starts. The commands are debugger_commands.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/debugger_protocol.h"
#include "vm/debug_link.h"

class CScriptObject;
class IBuffer;
class zzServer;
class zzSocket;

// ---- Event log ----------------------------------------------------------------

constexpr size_t kDebugLogMaxText = 511;
constexpr size_t kDebugLogMaxQueued = 4096;
// Category of user messages and debug_event commands.
constexpr int32_t kDebugLogUser = 1;
struct DebugLogMessage {
  int32_t category;
  std::string text;
};
// Formats a message (cut to kDebugLogMaxText characters) and queues it;
// dropped when kDebugLogMaxQueued are waiting.
void Debug_LogEvent(int32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The waiting messages, oldest first.
const std::vector<DebugLogMessage>& Debug_LogQueue();
// Empties the log (the status reply, after writing it).
void Debug_FreeEventTexts();
// One console line for the console capture (on for older-format games
// with a running server).
void Debug_CaptureOutput(const char* text);
// The captured text since the last hand-over (emptied by the call).
std::string Debug_TakeCapture();

// ---- Link state ---------------------------------------------------------------

struct DebugLinkState {
  zzServer* server = nullptr;  // null: no link
  int32_t debug_port = kDebuggerDefaultPort;
  std::string ping_host;
  int32_t ping_port = 0;
  int32_t ping_socket = -1;
  bool pinging = false;
  int64_t last_ping_time = 0;
  int32_t pings_sent = 0;
  bool connected = false;
  bool quit_requested = false;
  bool waiting = false;
  bool breakpoints_received = false;
  bool breakpoints_suspended = false;
  bool paused = false;
  int32_t step_kind = -1;
  int32_t picked_instance = -1;
  bool last_left_button = false;
  std::vector<float> fps_samples;  // newer-format games, at most 128
  float fps_sum = 0.0f;            // older-format games
  int32_t fps_count = 0;
  bool capture_on = false;
  bool frame_limiter = true;
  std::string pending_error;
  bool has_pending_error = false;
  bool newer_format = true;
};
DebugLinkState& Debug_Link();

// What the link needs of higher layers (the engine fills them; each may be
// null).
struct DebuggerHostHooks {
  // Pumps the window messages once (closing the window posts the quit).
  void (*process_messages)() = nullptr;
  // The quit messages the window's pump has handed out so far (closing
  // the window gives one).
  uint32_t (*quit_messages)() = nullptr;
  // Brings the window to the front (resuming).
  void (*raise_window)() = nullptr;
  // Shows the window before the first frame does (the start-up wait, so
  // that it can be closed).
  void (*show_window)() = nullptr;
  // The left mouse button is held; the id of the first instance under the
  // mouse (-1 none).
  bool (*left_button_held)() = nullptr;
  int32_t (*instance_at_mouse)() = nullptr;
  // fps_real and the whole-second frame count.
  float (*fps_real)() = nullptr;
  int32_t (*fps)() = nullptr;
  // The id of an object of the instance kind.
  int32_t (*instance_id)(CScriptObject* instance) = nullptr;
  // Writes the instance record of id (false when there is none).
  bool (*write_instance)(IBuffer* reply, int32_t id) = nullptr;
  // Writes the instance list record (u32 count, per instance id and object).
  void (*write_instance_list)(IBuffer* reply, bool include) = nullptr;
  // Starts the restart of the game (the pending room change).
  void (*restart)() = nullptr;
  // The game data packet's sections of the world's tables, each after its
  // tag: objects, room code, timelines.
  void (*write_objects)(IBuffer* reply) = nullptr;
  void (*write_room_code)(IBuffer* reply) = nullptr;
  void (*write_timelines)(IBuffer* reply) = nullptr;
  // The paused-state record's render state (u32 38 and its words) and its
  // textures and surfaces (both counts, then the entries).
  void (*write_render_state)(IBuffer* reply) = nullptr;
  void (*write_textures)(IBuffer* reply) = nullptr;
  // One entry of the surface images reply (id kind 0: a surface id, else a
  // texture id); false writes the not-found form.
  bool (*write_surface_image)(IBuffer* reply, uint32_t id, uint32_t id_kind) = nullptr;
  // The debugger's own instance (made on first use, never in a room): self
  // and other of a watch while no script is stopped.
  CScriptObject* (*debugger_instance)() = nullptr;
};
void Debug_SetHostHooks(const DebuggerHostHooks& hooks);
const DebuggerHostHooks& Debug_HostHooks();

// Start-up: opens the server on `port` (up to five ports from it) and, with
// a ping host, the ping socket. False ("[DbgServer]Failed\n") when no port
// could be opened. Nothing when a link exists. newer_format: the game data
// header's newer format.
bool Debug_StartServer(int32_t port, const char* ping_host, int32_t ping_port, bool newer_format);
bool Debug_ServerStarted();
// The port the server listens on (-1 without a link).
int32_t Debug_ServerPort();
void Debug_DestroyLink();
bool Debug_IsConnected();
// Bytes of the link's own buffers (receive, replies, console capture), left
// out of the memory figures.
size_t Debug_LinkBufferBytes();
void Debug_SetConnected(bool connected);

// The link's poll (no link: nothing).
void Debug_LinkTick();
void Debug_Ping();
// The pause loop: true when it ended because a step was requested.
bool Debug_PauseLoop();
void Debug_SetPaused(bool paused);
bool Debug_LinkPaused();
void Debug_UpdatePickedInstance();
void Debug_RequestQuit();
// The restart was carried out: breakpoints are installed again (with a
// link).
void Debug_ResumeBreakpoints();
// Polls the server once, waiting on its sockets at most `wait_ms`.
void Debug_PollServer(int32_t wait_ms);

// Around a modal dialog while connected.
void Debug_StartBackgroundPoll();
void Debug_StopBackgroundPoll();
bool Debug_BackgroundPollRunning();

// The start-up wait's bound (microseconds of the link's clock).
constexpr int64_t kDebuggerWaitBound = 60'000'000;
// The link's clock (Network_Now, which tests may replace).
int64_t Debug_Now();

// The error path: the text waits for the debugger; the pause loop runs until
// resumed.
void Debug_ReportErrorAndWait(const char* text);
// The current script call stack, one line per interpreter frame (a new
// memory-manager text owned by the caller; never null).
char* Debug_GetCallStackText();

// The debug-information file kept at load, or u32 0 without one.
void Debug_SendZZDebug(zzSocket* client);

// Sends the reply buffer's bytes (its position is the length) whole through
// the client's send queue.
void Debug_SendReply(zzSocket* client, IBuffer* reply);

// Entering the main loop: a wait for the debugger still set starts the game
// paused.
void Debug_EnterMainLoop();
// The window was closed during the start-up wait: the game ends before its
// first frame.
bool Debug_WindowClosedDuringWait();

// Back to the start state: no link, the interpreter's record reset, an
// empty log.
void Debug_ResetState();
