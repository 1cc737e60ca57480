/*
 * Runs the debug connection for the game: a TCP server that serves the debugger's packets, UDP
 * pings that go out until a debugger connects, and the paused, waiting and connected state.
 * Debug_StartServer fills g_link and installs hooks in the interpreter's DebuggerState, and from
 * then on the interpreter's tick, pause loop and start-up wait drive the server. While a dialog
 * blocks that path, a background thread polls the server instead. Debug_DestroyLink undoes all of
 * this, and a null g_link.server is how the functions here recognise that there is no link.
 */
#include <poll.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debugger.h"
#include "debug/debugger_commands.h"
#include "debug/profiler.h"
#include "net/packet_framing.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/game_data.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/text_capture_console.h"
#include "vm/debug_support.h"
#include "vm/debug_support_lines.h"
#include "vm/interpreter.h"

namespace {

DebugLinkState g_link;
DebuggerHostHooks g_host;
std::vector<DebugLogMessage> g_log;

constexpr size_t kMaxFpsSamples = 128;
// Upper limit of one wait for network data, so window messages are still pumped between waits.
constexpr int32_t kWaitSliceMs = 16;

// Made by Debug_StartBackgroundPoll and deleted by Debug_StopBackgroundPoll once the thread is
// joined. The lock guards stop.
struct PollThread {
  std::thread thread;
  std::mutex lock;
  bool stop = false;
};
// Read by Debug_BackgroundPollRunning from any thread while a dialog runs.
std::atomic<PollThread*> g_poll_thread{nullptr};

void LinkTickHook();
void PauseLoopHook() { Debug_PauseLoop(); }
void EvaluateHook(RValue* result, IBuffer* expression) { Debug_EvaluateCondition(result, expression); }
bool WaitTurnHook();

void OnConnected() { Debug_SetConnected(true); }
void OnDisconnected() { Debug_SetConnected(false); }
void OnPacket(zzSocket* client, IBuffer* reply, const uint8_t* packet, size_t size) {
  ProcessDebugPacket(client, reply, packet, size);
}

// Can be called again without harm: an id of -1 means there is no socket. It runs both when a
// debugger connects and when the link is destroyed.
void DestroyPingSocket() {
  if (g_link.ping_socket < 0) return;
  OutputConsole.Output("DebuggerDestroyIPSocket %d\n", g_link.ping_socket);
  // The socket layer's shutdown may have freed it already.
  SocketTableEntry* e = Network_Entry(g_link.ping_socket);
  if (e != nullptr && e->in_use) Network_FreeSocket(g_link.ping_socket);
  g_link.ping_socket = -1;
  g_link.pinging = false;
}

// Tries the debug port and the four after it.
bool CreateServer() {
  zzServer* server = g_link.server;
  for (int32_t attempt = 0; attempt < kDebuggerPortAttempts; ++attempt) {
    OutputConsole.Output("Creating Debugger server port:%d\n", g_link.debug_port);
    server->m_loopbackOnly = true;
    if (server->Start(eSocketType_tcp, g_link.debug_port, 1, true) == 0) {
      OutputConsole.Output("[DbgServer]%d\n", g_link.debug_port);
      return true;
    }
    // The port moves on only if another attempt follows, so debug_port names the last port tried.
    // Starting at 7000 with five attempts, a full failure leaves 7004.
    if (attempt + 1 < kDebuggerPortAttempts) ++g_link.debug_port;
  }
  return false;
}

// The newer format keeps single samples and drops further ones when the list is full; the other
// keeps a sum and a count. Without the host hook a sample of 0 is still recorded.
void TakeFpsSample() {
  const float fps = g_host.fps_real != nullptr ? g_host.fps_real() : 0.0f;
  if (g_link.newer_format) {
    if (g_link.fps_samples.capacity() < kMaxFpsSamples) g_link.fps_samples.reserve(kMaxFpsSamples);
    if (g_link.fps_samples.size() < kMaxFpsSamples) g_link.fps_samples.push_back(fps);
  } else {
    g_link.fps_sum += fps;
    ++g_link.fps_count;
  }
}

void LinkTickHook() {
  if (g_link.server == nullptr) return;
  // Breakpoints are out of the code while packets are served and go back in afterwards, so changes
  // a command makes to their list apply from that install on.
  VM_RemoveBreakpoints();
  g_link.server->Process();
  // Serving a packet can run code that ends the link, so the pointer is read again before anything
  // else uses the link.
  if (g_link.server == nullptr) return;
  VM_InstallBreakpoints();
  // The waiting state outlives a tick only while the link is also paused, which is what
  // Debug_EnterMainLoop sets up.
  if (g_link.waiting && !g_link.paused) g_link.waiting = false;
  // The interpreter's start-up wait holds until the breakpoint list came.
  Debug_State().hold_wait = !g_link.breakpoints_received;
  if (g_link.pinging) Debug_Ping();
  if (g_link.paused) {
    Debug_UpdatePickedInstance();
  } else {
    TakeFpsSample();
  }
  // The quit command only sets a flag. The link is destroyed here, after Process has returned and
  // the client has gone, because destroying it deletes the server that would still be serving the
  // packet.
  if (g_link.quit_requested && !g_link.connected) {
    OutputConsole.Output("Killing debug server\n");
    g_link.quit_requested = false;
    Debug_DestroyLink();
  }
}

uint32_t QuitMessages() { return g_host.quit_messages != nullptr ? g_host.quit_messages() : 0; }
uint32_t g_quit_baseline = 0;
// Compares with the count taken when the current wait began, so older quit messages don't end a
// new wait: with a baseline of 2, only a change such as 3 counts. Without the hook both are 0 and
// this stays false.
bool Quitting() { return QuitMessages() != g_quit_baseline; }
void PumpWindow() {
  if (g_host.process_messages != nullptr) g_host.process_messages();
}

// -1 means no start-up wait is running. Each way out of the wait sets it back, so a later wait
// takes a fresh start time and quit baseline.
int64_t g_wait_start = -1;
bool g_closed_during_wait = false;

// One turn of the start-up wait after its tick: false ends the wait.
bool WaitTurnHook() {
  if (g_link.server == nullptr) return false;
  if (g_wait_start < 0) {
    g_wait_start = Debug_Now();
    g_quit_baseline = QuitMessages();
    if (g_host.show_window != nullptr) g_host.show_window();
  }
  PumpWindow();
  if (Quitting()) {
    g_wait_start = -1;
    g_closed_during_wait = true;
    return false;
  }
  Debug_PollServer(kWaitSliceMs);
  // True is returned although the wait is over: the next LinkTickHook sees breakpoints_received
  // and clears hold_wait itself.
  if (g_link.connected && g_link.breakpoints_received) {
    g_wait_start = -1;
    return true;
  }
  // Giving up ends only the wait. The server and hooks stay, so a debugger can still connect while
  // the game runs.
  if (Debug_Now() - g_wait_start >= kDebuggerWaitBound) {
    OutputConsole.Output("Debugger not connected, running without it\n");
    g_link.waiting = false;
    DebuggerState& d = Debug_State();
    d.wait_request = false;
    d.hold_wait = false;
    g_wait_start = -1;
    return false;
  }
  return true;
}

void InstallInterpreterHooks() {
  DebuggerState& d = Debug_State();
  d.on_tick = LinkTickHook;
  d.on_wait_while_paused = PauseLoopHook;
  d.on_evaluate = EvaluateHook;
  d.on_wait_turn = WaitTurnHook;
}

void LogEventV(int32_t category, const char* format, va_list args) {
  // A full queue drops the new message and keeps the older ones.
  if (format == nullptr || g_log.size() > kDebugLogMaxQueued - 1) return;
  if (g_log.capacity() == 0) g_log.reserve(64);
  // Grows before the push needs it: with capacity 64 and 63 messages held, 63 + 1 reaches 64 and
  // the capacity becomes 128.
  if (g_log.size() + 1 >= g_log.capacity()) g_log.reserve(g_log.capacity() * 2);
  char text[kDebugLogMaxText + 1];
  // Longer text is cut to fit the buffer. A formatting error logs an empty text, so the category
  // still reaches the queue.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) text[0] = '\0';
  text[kDebugLogMaxText] = '\0';
  g_log.push_back(DebugLogMessage{category, text});
}

}  // namespace

DebugLinkState& Debug_Link() { return g_link; }
void Debug_SetHostHooks(const DebuggerHostHooks& hooks) { g_host = hooks; }
const DebuggerHostHooks& Debug_HostHooks() { return g_host; }
int64_t Debug_Now() { return Network_Now(); }

// ---- Event log and capture --------------------------------------------------------

void Debug_LogEvent(int32_t category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogEventV(category, format, args);
  va_end(args);
}

const std::vector<DebugLogMessage>& Debug_LogQueue() { return g_log; }
// Empties the list but keeps its capacity for later messages; Debug_ResetState also gives the
// memory back.
void Debug_FreeEventTexts() { g_log.clear(); }

// The capture is the console's own (every line written while it is on).
void Debug_CaptureOutput(const char* text) {
  if (!g_link.capture_on || text == nullptr) return;
  Console_CaptureAppend(text);
}

std::string Debug_TakeCapture() {
  std::string out;
  Console_CaptureCollect(
      [](void* user, const char* text, uint32_t length_plus_one) {
        // The length counts the closing zero, so 6 for "hello" stores 5 characters. A length of 0
        // gives an empty string instead of wrapping around.
        static_cast<std::string*>(user)->assign(text, length_plus_one > 0 ? length_plus_one - 1 : 0);
      },
      &out);
  return out;
}

// ---- The server -------------------------------------------------------------------

bool Debug_StartServer(int32_t port, const char* ping_host, int32_t ping_port, bool newer_format) {
  // A running server is kept and the new arguments are ignored.
  if (g_link.server != nullptr) return true;
  OutputConsole.Output("Start debug server2\n");
  g_link = DebugLinkState{};
  g_link.newer_format = newer_format;
  g_link.debug_port = port > 0 ? port : kDebuggerDefaultPort;
  g_link.server = new zzServer(false);
  // The server object already exists at this point, so a failure must go through Debug_DestroyLink
  // to delete it.
  if (!Network_Settings().started) {
    OutputConsole.Output("m_Debugger already set\n");
    Debug_DestroyLink();
    OutputConsole.Output("[DbgServer]Failed\n");
    return false;
  }
  if (!CreateServer()) {
    OutputConsole.Output("[DbgServer]Failed\n");
    Debug_DestroyLink();
    return false;
  }
  DebuggerServerHooks hooks;
  hooks.connected = OnConnected;
  hooks.disconnected = OnDisconnected;
  hooks.packet = OnPacket;
  Network_SetDebuggerHooks(hooks);
  Debug_ClearBreakpoints();
  g_link.capture_on = !newer_format;
  Console_SetCaptureOn(g_link.capture_on);
  if (ping_host != nullptr && ping_host[0] != '\0') {
    OutputConsole.Output("DebuggerCreateIPSocket\n");
    g_link.ping_host = ping_host;
    g_link.ping_port = ping_port;
    g_link.ping_socket = Network_CreateSocket(eSocketType_udp);
    g_link.pinging = g_link.ping_socket >= 0;
    // Dated back by one more than the period, so the first Debug_Ping passes its time test and
    // sends at once.
    g_link.last_ping_time = Debug_Now() - kDebuggerPingPeriod - 1;
  }
  g_link.waiting = true;
  InstallInterpreterHooks();
  DebuggerState& d = Debug_State();
  d.polling = true;
  // These two make the interpreter hold at start-up; LinkTickHook lets go once the breakpoint list
  // has come, WaitTurnHook when the time runs out.
  d.wait_request = true;
  d.hold_wait = true;
  return true;
}

bool Debug_ServerStarted() { return g_link.server != nullptr; }
// Reads the port from the listening socket, so it is the one CreateServer ended on; -1 without a
// server or listener.
int32_t Debug_ServerPort() {
  return g_link.server != nullptr && g_link.server->m_listen != nullptr ? g_link.server->m_listen->m_port : -1;
}

void Debug_DestroyLink() {
  // The poll thread is joined first because it uses the server that is deleted below.
  Debug_StopBackgroundPoll();
  DestroyPingSocket();
  if (g_link.capture_on) {
    Console_SetCaptureOn(false);
    g_link.capture_on = false;
  }
  if (g_link.server != nullptr) {
    // The clients the debugger server accepted are its own.
    zzServer* server = g_link.server;
    g_link.server = nullptr;
    for (int32_t i = 0; i < kClientListSize; ++i) {
      zzSocket* s = server->m_clients.At(i);
      if (s != nullptr && s != server->m_listen) {
        // Each client leaves the server's list before it is deleted, so the server holds no
        // pointer to a freed socket when its own turn comes.
        server->RemoveClient(s);
        delete s;
      }
    }
    delete server;
  }
  Network_SetDebuggerHooks(DebuggerServerHooks{});
  Debug_ForgetSentObjects();
  if (g_link.connected) {
    g_link.connected = false;
    Debug_State().connected = false;
    Debug_State().attached = false;
  }
  DebuggerState& d = Debug_State();
  // The interpreter must not call back into a link that no longer exists. These are the four hooks
  // InstallInterpreterHooks sets, so a new one belongs in both places.
  d.on_tick = nullptr;
  d.on_wait_while_paused = nullptr;
  d.on_evaluate = nullptr;
  d.on_wait_turn = nullptr;
  d.polling = false;
  d.hold_wait = false;
  d.wait_request = false;
  g_link.paused = false;
  g_link.waiting = false;
}

size_t Debug_LinkBufferBytes() {
  // The capture counts with its full buffer size as soon as it holds anything.
  size_t n = Console_CaptureUsed() > 0 ? kConsoleCaptureSize : 0;
  zzServer* server = g_link.server;
  if (server == nullptr) return n;
  n += server->m_receive.size();
  for (int32_t i = 0; i < kClientListSize; ++i) {
    const zzSocket* s = server->m_clients.At(i);
    if (s != nullptr && s->m_replyBuffer != nullptr) n += s->m_replyBuffer->Size();
  }
  return n;
}

bool Debug_IsConnected() { return g_link.connected; }

void Debug_SetConnected(bool connected) {
  DebuggerState& d = Debug_State();
  if (connected) {
    // With a debugger connected the pings have done their job.
    DestroyPingSocket();
    g_link.connected = true;
    d.connected = true;
    d.attached = true;
    return;
  }
  // The breakpoints must come out of the code before their entries are cleared, since clearing
  // alone does not write the original words back.
  VM_RemoveBreakpoints();
  Debug_ClearBreakpoints();
  // Also ends a running Debug_PauseLoop, which returns once the link is no longer paused;
  // otherwise the game would stay halted with nobody to resume it.
  Debug_SetPaused(false);
  g_link.connected = false;
  d.connected = false;
  d.attached = false;
  d.step_mode = DEBUG_STEP_NONE;
  Debug_ForgetSentObjects();
  OutputConsole.Output("Debugger disconnected\n");
  // Settings the debugger may have changed return to normal running: limiter on, profiler off.
  g_link.frame_limiter = true;
  Profiler_SetEnabled(false);
}

void Debug_PollServer(int32_t wait_ms) {
  zzServer* server = g_link.server;
  if (server == nullptr) return;
  std::vector<pollfd> fds;
  std::vector<int16_t> slots;
  server->AppendPollSet(&fds, &slots);
  if (fds.empty()) return;
  // A timeout and a poll error both end here; the next call simply tries again.
  if (pal::net::Poll(fds.data(), fds.size(), wait_ms) <= 0) {
    return;
  }
  server->ProcessReady(fds.data(), slots.data(), fds.size());
}

void Debug_LinkTick() { LinkTickHook(); }

void Debug_Ping() {
  NetworkLockHold hold;
  const int64_t now = Debug_Now();
  if (now - g_link.last_ping_time <= kDebuggerPingPeriod) return;
  // Noted before the socket is checked, so an unusable socket is also retried, and logged, just
  // once per period.
  g_link.last_ping_time = now;
  OutputConsole.Output("PingIP %s Port:%d\n", g_link.ping_host.c_str(), g_link.ping_port);
  const int32_t id = g_link.ping_socket;
  if (id < 0 || id > 1023) return;
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use || e->socket == nullptr) return;
  const long sent =
      e->socket->SendTo(g_link.ping_host.c_str(), g_link.ping_port, kDebuggerPingText, kDebuggerPingSize, true);
  ++g_link.pings_sent;
  DebugOutputConsole.Output("---sent= %ld\n", sent);
}

// ---- Run state ----------------------------------------------------------------------

void Debug_SetPaused(bool paused) {
  Profiler_SetSuspended(paused);
  DebuggerState& d = Debug_State();
  // A step's source position does not outlive a change of the paused state in either direction.
  d.step_line = -1;
  d.step_source = nullptr;
  g_link.paused = paused;
  d.paused = paused;
  if (!paused && g_host.raise_window != nullptr) g_host.raise_window();
}

bool Debug_LinkPaused() { return g_link.server != nullptr && g_link.paused; }

void Debug_UpdatePickedInstance() {
  if (g_host.left_button_held == nullptr) return;
  const bool held = g_host.left_button_held();
  // Only the change from released to held picks an instance, so holding the button keeps the first
  // pick even if the mouse moves. Without instance_at_mouse the pick is -1.
  if (held == g_link.last_left_button) return;
  g_link.last_left_button = held;
  if (!held) return;
  g_link.picked_instance = g_host.instance_at_mouse != nullptr ? g_host.instance_at_mouse() : -1;
}

bool Debug_PauseLoop() {
  if (g_link.server == nullptr) return false;
  g_link.paused = true;
  g_quit_baseline = QuitMessages();
  DebuggerState& d = Debug_State();
  // Bounded by the debugger or the window: every turn waits at most 16 ms.
  for (;;) {
    Debug_UpdatePickedInstance();
    d.last_poll_us = Debug_Now();
    PumpWindow();
    Debug_PollServer(kWaitSliceMs);
    // A step request returns true and is tested first, so it wins over a resume in the same turn.
    // False means resumed, link gone or window closing.
    if (d.step_mode >= 0) return true;
    if (g_link.server == nullptr || !g_link.paused || Quitting()) return false;
  }
}

void Debug_ResumeBreakpoints() {
  if (g_link.server == nullptr) return;
  g_link.breakpoints_suspended = false;
  Breakpoint_SetSuspended(false);
  VM_InstallBreakpoints();
}

void Debug_RequestQuit() {
  g_link.quit_requested = true;
  OutputConsole.Output("Got Debugger quit command\n");
}

// ---- Background poll ------------------------------------------------------------------

void Debug_StartBackgroundPoll() {
  // Suspended before the early returns, because Debug_StopBackgroundPoll lifts the suspension
  // whether or not a thread was started.
  Profiler_SetSuspended(true);
  if (g_poll_thread.load(std::memory_order_acquire) != nullptr || g_link.server == nullptr) return;
  // A dialog that a watch of the request being served opened: a poll would
  // serve the link from another thread while this one is inside it (the
  // same server, client and reply buffer).
  if (Debug_ServingPacket()) return;
  auto* t = new PollThread;
  g_poll_thread.store(t, std::memory_order_release);
  try {
    t->thread = std::thread([t] {
      for (;;) {
        // Polls without waiting and sleeps outside the lock, so a stop request is seen after about
        // one slice at most, plus the packets being served.
        Debug_PollServer(0);
        {
          std::lock_guard<std::mutex> hold(t->lock);
          if (t->stop) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
      }
    });
  } catch (const std::system_error&) {
    // No polling while this dialog runs; Stop still frees the record.
  }
}

void Debug_StopBackgroundPoll() {
  Profiler_SetSuspended(false);
  PollThread* t = g_poll_thread.load(std::memory_order_acquire);
  if (t == nullptr) return;
  {
    // The lock is released before the join: the thread needs it to read stop, and joining while
    // holding it would block both forever.
    std::lock_guard<std::mutex> hold(t->lock);
    t->stop = true;
  }
  // Not joinable when the thread could not be created.
  if (t->thread.joinable()) t->thread.join();
  g_poll_thread.store(nullptr, std::memory_order_release);
  delete t;
}

bool Debug_BackgroundPollRunning() { return g_poll_thread.load(std::memory_order_acquire) != nullptr; }

// ---- Error wait and call stack ----------------------------------------------------------

void Debug_ReportErrorAndWait(const char* text) {
  if (g_link.server == nullptr) return;
  // Kept in the link while the loop below serves packets. The separate flag lets an empty text
  // still count as an error.
  g_link.pending_error = text != nullptr ? text : "";
  g_link.has_pending_error = true;
  // Debug_PauseLoop returns at once for a step mode of 0 or more, so a leftover step would skip
  // the wait.
  Debug_State().step_mode = DEBUG_STEP_NONE;
  Debug_State().paused = true;
  Debug_PauseLoop();
  Debug_State().paused = false;
  g_link.pending_error.clear();
  g_link.has_pending_error = false;
}

// The caller owns the returned text. An empty capture becomes an allocated empty string, so null
// comes back only if that allocation fails.
char* Debug_GetCallStackText() {
  int32_t count = 0;
  char** lines = Error_BuildStackLines(&count, nullptr);
  TextCaptureConsole text;
  if (VM_CurrentContext() == nullptr) {
    text.Output("allocated_outside_vm:-1\n");
  } else {
    for (int32_t i = 0; i < count; ++i) text.Output("%s\n", lines[i] != nullptr ? lines[i] : "");
  }
  Error_FreeStackLines(lines, count);
  char* result = text.Release();
  if (result == nullptr) {
    result = static_cast<char*>(MemoryManager::Alloc(1, __FILE__, __LINE__, true));
    if (result != nullptr) result[0] = '\0';
  }
  return result;
}

// ---- Debug information and replies ----------------------------------------------------------

void Debug_SendReply(zzSocket* client, IBuffer* reply) {
  if (client == nullptr || reply == nullptr) return;
  const size_t n = reply->Tell();
  // The second word of a packet is its whole size, header included: a 12-byte reply carries 12.
  // The buffer position must be at the end of the reply, as it sets both this size and the bytes
  // sent.
  if (n >= 8) {
    const uint32_t size = static_cast<uint32_t>(n);
    std::memcpy(reply->DataPtr() + 4, &size, 4);
  }
  if (client->Send(reply->DataPtr(), n) < 0) {
    DebugOutputConsole.Output("Debugger reply of %zu bytes not sent\n", n);
  }
}

void Debug_SendZZDebug(zzSocket* client) {
  if (client == nullptr) return;
  std::vector<uint8_t> packet(8);
  WriteU32(packet.data(), kDebuggerTag);
  const GameDataInfo& info = GameData_Info();
  if (info.debug_block == nullptr || info.debug_size == 0) {
    // Without debug information the reply is still valid: tag, size 12 and a zero word. A block of
    // 100 bytes gives size 108.
    packet.resize(12, 0);
  } else {
    packet.insert(packet.end(), info.debug_block, info.debug_block + info.debug_size);
  }
  WriteU32(packet.data() + 4, static_cast<uint32_t>(packet.size()));
  DebugOutputConsole.Output("Debug_SendZZDebug: packet size %d\n", static_cast<int>(packet.size()));
  client->Send(packet.data(), packet.size());
}

bool Debug_WindowClosedDuringWait() { return g_closed_during_wait; }

void Debug_EnterMainLoop() {
  // Does nothing if the start-up wait already ended, whether by a debugger or by running out of
  // time.
  if (g_link.server == nullptr || !g_link.waiting) return;
  OutputConsole.Output("...Waiting for debugger to connect...\n");
  g_link.paused = true;
  Debug_State().paused = true;
  Profiler_SetSuspended(true);
}

void Debug_ResetState() {
  // The breakpoints the link set go with it (their words are not written
  // back: the code may be gone).
  if (g_link.server != nullptr) Debug_ClearBreakpoints();
  Debug_DestroyLink();
  g_link = DebugLinkState{};
  Debug_SetReplyBound(0);
  DebugLink_Reset();
  g_log.clear();
  g_log.shrink_to_fit();
  Console_SetCaptureOn(false);
  // The result is thrown away, so output captured in this session does not turn up in the next
  // one.
  Debug_TakeCapture();
  g_wait_start = -1;
  g_closed_during_wait = false;
  Debug_ResetGameData();
}
