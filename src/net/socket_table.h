// The socket table: the 1,024 ids scripts hold for sockets and servers, its
// lock, the network's process-wide settings, the once-per-frame network
// pass and the "Networking" async events (subtype 68).
//
// Event maps ("type" first): 1 connect / 2 disconnect {"type", "id",
// "socket", "port", "other_port", "ip"}; 3 data {"type", "id", "size",
// "buffer", "ip", "port"[, "message_type"]}; 4 connect result {"type",
// "socket", "id", "succeeded", "ip", "port"}.
#pragma once

#include <cstdint>
#include <set>

#include "pal/lock.h"

class zzSocket;
class zzServer;

constexpr int32_t kSocketTableSize = 1024;
constexpr int32_t kAsyncSubtypeNetworking = 68;

struct SocketTableEntry {
  bool in_use = false;
  bool server_client = false;
  zzSocket* socket = nullptr;
  zzServer* server = nullptr;
};

// Process-wide settings.
struct NetworkSettings {
  int32_t connect_timeout_ms = 50000;
  bool async_connect = false;
  bool started = false;
};
NetworkSettings& Network_Settings();
// The network's clock in microseconds (Timing_Microseconds unless a test
// installs its own; null puts it back).
using NetworkClock = int64_t (*)();
int64_t Network_Now();
void Network_SetClock(NetworkClock clock);
// Whether "-networkdebug" dumps are on.
bool Network_DebugDumps();

// The table lock (recursive). While a thread holds it, its async posts wait:
// the Networking events are built and posted after the outermost hold ends,
// in the order they were made, so a thread never takes the async-list lock or
// the ds lock under it (the pass takes those first, then game code takes
// this one).
void Network_Lock();
void Network_Unlock();
class NetworkLockHold {
 public:
  NetworkLockHold() { Network_Lock(); }
  ~NetworkLockHold() { Network_Unlock(); }
  NetworkLockHold(const NetworkLockHold&) = delete;
  NetworkLockHold& operator=(const NetworkLockHold&) = delete;
};

// Start-up (once per process until Network_Cleanup): the address watcher
// and the open-file limit.
void Network_Startup();
void Network_StartIfNeeded();
void Network_Cleanup();
bool Network_IsWindows8OrNewer();
// The host name and each of its addresses, between two lines of dashes.
void Network_LogLocalAddresses();
int32_t Network_IsConnected();
// Rebuilds the interface set when the watcher reported a change (or at the
// first call); true when it was rebuilt.
bool Network_RefreshInterfaces();
const std::set<uint32_t>& Network_Interfaces();
// Marks the interface set stale (the watcher's news, tests).
void Network_MarkInterfacesChanged();

// The table.
SocketTableEntry* Network_Entry(int32_t id);
void Network_ClearTable();
int32_t Network_AllocSocketSlot();
void Network_FreeSocket(int32_t id);
int32_t Network_FreeSocketByPointer(zzSocket* socket);
int32_t Network_FindSocketSlot(const zzSocket* socket);
void Network_FreeAll();
// The engine's shutdown: every entry in use closed.
void Network_CloseAllSockets();
// The whole shutdown: every socket and server, reliable UDP's peers and
// pending packets, then Network_Cleanup (the next start-up runs again).
void Network_Shutdown();
// Engine reset: the table, the servers, reliable UDP and the settings.
void Network_Reset();

// network_create_socket for the engine's own callers: the id or -1.
int32_t Network_CreateSocket(int32_t kind);

// The per-frame pass and the servers' pass of a synchronous connect.
void Network_Poll();
void Network_PollServers();

// Events.
void Network_PostConnectEvent(int32_t server_id, int32_t client_id, int32_t port, int32_t other_port,
                              const char* address, bool connected);
void Network_PostConnectResult(int32_t id, bool succeeded);
void Network_PostDataEvent(int32_t id, int32_t buffer, int32_t size, int32_t message_type);

// The framed or raw UDP send of the built-ins and of reliable UDP.
long Network_SendUDP(int32_t id, const char* host, int32_t port, int32_t buffer, int32_t size, bool framed);
