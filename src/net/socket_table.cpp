#include "net/socket_table.h"

#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/timing.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/reliable_udp.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/async_event.h"
#include "services/engine_settings.h"
#include "value/ref_string.h"

namespace {

pal::RecursiveLock s_mutex;
SocketTableEntry s_table[kSocketTableSize];
// Whether any entry may differ from an empty one: set whenever an entry is
// handed out (Network_Entry, Network_AllocSocketSlot). While it is clear the
// table's clear and the closing walks (no entry is in use) are skipped: the
// table lies in zero-filled memory, and walking it unwritten would fault in
// each of its pages.
std::atomic<bool> s_tableWritten{false};
NetworkSettings s_settings;
std::atomic<bool> s_interfacesChanged{true};
std::set<uint32_t> s_interfaces;
int s_watcher = -1;

// The pass's poll set, kept between frames so a steady frame allocates
// nothing.
struct PollPlan {
  std::vector<pollfd> fds;
  std::vector<int16_t> slots;
  // Per entry: the first fd index and the count (-1: not polled).
  int32_t first[kSocketTableSize];
  int32_t count[kSocketTableSize];
};
PollPlan s_plan;

bool ReceivesInPass(const SocketTableEntry& e) {
  const zzSocket* s = e.socket;
  if (e.server != nullptr || s == nullptr || e.server_client || s->m_owner != nullptr) return false;
  if (s->m_connectPending || s->m_webSocketConnectPending || s->m_handshakeRunning) return false;
  return s->m_receive.size() > 0 || Socket_IsDatagramKind(s->m_kind);
}

void AddString(CDsMap* map, const char* key, const char* text) { DS_MapAddKeyValue(map, key, 0, text != nullptr ? text : ""); }

// "ip" and "port" of an entry: its socket's, or its server's listening
// socket's.
const zzSocket* AddressSocket(int32_t id) {
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use) return nullptr;
  if (e->socket != nullptr) return e->socket;
  if (e->server != nullptr) return e->server->m_listen;
  return nullptr;
}

}  // namespace

NetworkSettings& Network_Settings() { return s_settings; }

namespace {
std::atomic<NetworkClock> s_clock{nullptr};
}  // namespace
int64_t Network_Now() {
  NetworkClock c = s_clock.load();
  return c != nullptr ? c() : Timing_Microseconds();
}
void Network_SetClock(NetworkClock clock) { s_clock.store(clock); }
bool Network_DebugDumps() { return Engine_Settings().network_debug; }

// The table lock holds the thread's posts back (see AsyncEvent_BeginPostDeferral):
// the events a pass under it makes are built and posted once it is let go.
void Network_Lock() {
  AsyncEvent_BeginPostDeferral();
  s_mutex.lock();
}
void Network_Unlock() {
  s_mutex.unlock();
  AsyncEvent_EndPostDeferral();
}

// ---- Start-up ------------------------------------------------------------------

void Network_Startup() {
  pal::net::RaiseOpenFileLimit(4096);
  s_watcher = pal::net::OpenAddressWatcher();
  if (s_watcher < 0) {
    DebugOutputConsole.Output("Unable to register for network interface change events (%u)\n",
                              static_cast<unsigned>(pal::net::LastError()));
  }
  s_interfacesChanged.store(true);
}

void Network_StartIfNeeded() {
  if (s_settings.started) return;
  s_settings.started = true;
  Network_Startup();
}

void Network_Cleanup() {
  if (s_watcher >= 0) pal::net::Close(s_watcher);
  s_watcher = -1;
  s_settings.started = false;
}

bool Network_IsWindows8OrNewer() { return true; }

void Network_LogLocalAddresses() {
  DebugOutputConsole.Output("Local addresses --------------------------------------------------------------\n");
  char host[81] = {};
  if (gethostname(host, sizeof host - 1) != 0) {
    DebugOutputConsole.Output("Error %d when getting local host name.\n", pal::net::LastError());
  } else {
    DebugOutputConsole.Output("Host name is %s.\n", host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) == 0) {
      int n = 0;
      for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next, ++n) {
        char text[129] = {};
        if (pal::net::AddressText(ai->ai_addr, ai->ai_addrlen, text, sizeof text)) {
          DebugOutputConsole.Output("Address %d: %s\n", n, text);
        } else {
          DebugOutputConsole.Output("Address %d: Error retrieving: %d\n", n, pal::net::LastError());
        }
      }
      freeaddrinfo(list);
    }
  }
  DebugOutputConsole.Output("---------------------------------------------------------------------------------\n");
}
int32_t Network_IsConnected() { return pal::net::HasNonLoopbackAddress() ? 2 : 0; }

void Network_MarkInterfacesChanged() { s_interfacesChanged.store(true); }

bool Network_RefreshInterfaces() {
  if (pal::net::DrainAddressWatcher(s_watcher)) s_interfacesChanged.store(true);
  if (!s_interfacesChanged.exchange(false)) return false;
  s_interfaces = pal::net::LinkLocalInterfaces();
  return true;
}

const std::set<uint32_t>& Network_Interfaces() { return s_interfaces; }

// ---- The table -------------------------------------------------------------------

SocketTableEntry* Network_Entry(int32_t id) {
  if (id < 0 || id >= kSocketTableSize) return nullptr;
  s_tableWritten.store(true, std::memory_order_relaxed);
  return &s_table[id];
}

void Network_ClearTable() {
  NetworkLockHold hold;
  if (!s_tableWritten.exchange(false, std::memory_order_relaxed)) return;
  for (SocketTableEntry& e : s_table) e = SocketTableEntry{};
}

int32_t Network_AllocSocketSlot() {
  NetworkLockHold hold;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (!s_table[i].in_use) {
      s_tableWritten.store(true, std::memory_order_relaxed);
      s_table[i] = SocketTableEntry{};
      s_table[i].in_use = true;
      return i;
    }
  }
  return -1;
}

void Network_FreeSocket(int32_t id) {
  if (id < 0 || id >= kSocketTableSize) {
    DebugOutputConsole.Output("FreeSocket: Specified socket %d invalid\n", id);
    return;
  }
  NetworkLockHold hold;
  SocketTableEntry& e = s_table[id];
  if (!e.in_use) return;
  e.in_use = false;
  if (e.server != nullptr) {
    zzServer* server = e.server;
    for (SocketTableEntry& c : s_table) {
      if (!c.in_use || !c.server_client || c.socket == nullptr) continue;
      if (!server->RemoveClient(c.socket)) continue;
      delete c.socket;
      c = SocketTableEntry{};
    }
    e.server = nullptr;
    delete server;
  }
  if (e.socket != nullptr) {
    zzSocket* socket = e.socket;
    for (SocketTableEntry& other : s_table) {
      if (other.in_use && other.server != nullptr) other.server->RemoveClient(socket);
    }
    socket->Close();
    socket->m_state = kSocketStateClosed;
    e.socket = nullptr;
    delete socket;
  }
  ReliableUdp_ForgetSocket(id);
  e = SocketTableEntry{};
}

int32_t Network_FindSocketSlot(const zzSocket* socket) {
  if (socket == nullptr) return -1;
  NetworkLockHold hold;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (s_table[i].in_use && s_table[i].socket == socket) return i;
  }
  return -1;
}

int32_t Network_FreeSocketByPointer(zzSocket* socket) {
  NetworkLockHold hold;
  const int32_t id = Network_FindSocketSlot(socket);
  if (id >= 0) Network_FreeSocket(id);
  return id;
}

// The table's walks below hold the lock once for the whole walk (each entry
// is freed with it held either way); a free entry has nothing to free
// (Network_FreeSocket would return at once), so only entries in use are
// passed on.
void Network_FreeAll() {
  NetworkLockHold hold;
  if (!s_tableWritten.load(std::memory_order_relaxed)) return;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (s_table[i].in_use) Network_FreeSocket(i);
  }
}

void Network_CloseAllSockets() {
  // Servers first, so their clients go with them.
  {
    NetworkLockHold hold;
    // Nothing handed out since the last clear: every entry is free, and the
    // walks would only fault in the table's untouched pages.
    if (!s_tableWritten.load(std::memory_order_relaxed)) return;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
      if (s_table[i].in_use && s_table[i].server != nullptr) Network_FreeSocket(i);
    }
  }
  Network_FreeAll();
}

void Network_Shutdown() {
  Network_CloseAllSockets();
  ReliableUdp_Reset();
  Network_Cleanup();
}

void Network_Reset() {
  Network_CloseAllSockets();
  Network_ClearTable();
  ReliableUdp_Reset();
  const bool started = s_settings.started;
  s_settings = NetworkSettings{};
  s_settings.started = started;
}

// ---- The pass ----------------------------------------------------------------------

void Network_PollServers() {
  NetworkLockHold hold;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (s_table[i].in_use && s_table[i].server != nullptr) s_table[i].server->Process();
  }
}

void Network_Poll() {
  const bool rebuilt = Network_RefreshInterfaces();
  NetworkLockHold hold;
  // Nothing handed out since the last clear: no entry is in use, and the
  // walks over the whole table would find nothing (every frame of a game
  // without sockets).
  if (!s_tableWritten.load(std::memory_order_relaxed)) {
    ReliableUdp_Tick();
    return;
  }
  PollPlan& plan = s_plan;
  plan.fds.clear();
  plan.slots.clear();
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    plan.first[i] = -1;
    plan.count[i] = 0;
    const SocketTableEntry& e = s_table[i];
    if (!e.in_use) continue;
    const int32_t first = static_cast<int32_t>(plan.fds.size());
    if (e.server != nullptr) {
      e.server->AppendPollSet(&plan.fds, &plan.slots);
    } else if (e.socket != nullptr && !e.server_client && e.socket->Fd() >= 0) {
      short events = 0;
      if (ReceivesInPass(e)) events |= POLLIN;
      if (e.socket->HasQueuedSend()) events |= POLLOUT;
      if (events == 0) continue;
      plan.fds.push_back(pollfd{e.socket->Fd(), events, 0});
      plan.slots.push_back(0);
    } else {
      continue;
    }
    plan.first[i] = first;
    plan.count[i] = static_cast<int32_t>(plan.fds.size()) - first;
  }
  bool any_ready = false;
  if (!plan.fds.empty()) any_ready = pal::net::Poll(plan.fds.data(), plan.fds.size(), 0) > 0;
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    SocketTableEntry& e = s_table[i];
    if (!e.in_use) continue;
    if (e.server != nullptr) {
      zzServer* server = e.server;
      if (rebuilt && server->m_listen != nullptr && server->m_listen->m_multicast) {
        server->m_listen->UpdateMulticastGroups(s_interfaces);
      }
      if (any_ready && plan.first[i] >= 0) {
        server->ProcessReady(plan.fds.data() + plan.first[i], plan.slots.data() + plan.first[i],
                             static_cast<size_t>(plan.count[i]));
      }
      if (e.in_use && e.server == server) server->DropStalledClients();
      continue;
    }
    zzSocket* s = e.socket;
    if (s == nullptr) continue;
    if (rebuilt && s->m_multicast) s->UpdateMulticastGroups(s_interfaces);
    s->Tick();
    if (!e.in_use || e.socket != s) continue;
    if (s->m_webSocket != nullptr) {
      // A WebSocket client has no system socket of its own here: its
      // connection reads what came (TLS may hold bytes poll cannot see).
      if (ReceivesInPass(e)) s->ReceiveStream(nullptr);
      continue;
    }
    if (!any_ready || plan.first[i] < 0) continue;
    const pollfd& p = plan.fds[static_cast<size_t>(plan.first[i])];
    if (p.fd != s->Fd() || p.revents == 0) continue;
    if ((p.revents & POLLOUT) != 0) s->FlushQueue();
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0 || !ReceivesInPass(e)) continue;
    if (Socket_IsStreamKind(s->m_kind)) {
      s->ReceiveStream(nullptr);
    } else if (Socket_IsDatagramKind(s->m_kind)) {
      s->ReceiveDatagrams();
    }
  }
  ReliableUdp_Tick();
}

// ---- Events --------------------------------------------------------------------------
//
// What an event reports is read when it is made (under the table lock, which
// the makers hold); its map is built and posted once the lock is let go.

namespace {

// "ip" and "port" of an entry now (empty and 0 without one).
void ReadAddress(int32_t id, std::string* ip, int32_t* port) {
  const zzSocket* s = AddressSocket(id);
  *ip = s != nullptr ? s->m_addressText : "";
  *port = s != nullptr ? s->m_port : 0;
}

}  // namespace

void Network_PostConnectEvent(int32_t server_id, int32_t client_id, int32_t port, int32_t other_port,
                              const char* address, bool connected) {
  AsyncEvent_PostAfterLocks([server_id, client_id, port, other_port, connected,
                             ip = std::string(address != nullptr ? address : "")] {
    const int32_t map = DS_CreateMap(6, "type", connected ? 1.0 : 2.0, nullptr, "id", static_cast<double>(server_id),
                                     nullptr, "socket", static_cast<double>(client_id), nullptr, "port",
                                     static_cast<double>(port), nullptr, "other_port",
                                     static_cast<double>(other_port), nullptr, "ip", 0.0, ip.c_str());
    AsyncEvent_Post(map, kAsyncSubtypeNetworking);
  });
}

void Network_PostConnectResult(int32_t id, bool succeeded) {
  NetworkLockHold hold;
  std::string ip;
  int32_t port = 0;
  ReadAddress(id, &ip, &port);
  AsyncEvent_PostAfterLocks([id, succeeded, ip = std::move(ip), port] {
    const int32_t map = DS_CreateMap(6, "type", 4.0, nullptr, "socket", static_cast<double>(id), nullptr, "id",
                                     static_cast<double>(id), nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr,
                                     "ip", 0.0, ip.c_str(), "port", static_cast<double>(port), nullptr);
    AsyncEvent_Post(map, kAsyncSubtypeNetworking);
  });
}

void Network_PostDataEvent(int32_t id, int32_t buffer, int32_t size, int32_t message_type) {
  NetworkLockHold hold;
  std::string ip;
  int32_t port = 0;
  ReadAddress(id, &ip, &port);
  AsyncEvent_PostAfterLocks([id, buffer, size, message_type, ip = std::move(ip), port] {
    const int32_t map = DS_CreateMap(3, "type", 3.0, nullptr, "id", static_cast<double>(id), nullptr, "size",
                                     static_cast<double>(size), nullptr);
    {
      DsLockGuard guard;
      CDsMap* m = DS_GetMap(map);
      if (m != nullptr) {
        RValue key;
        RValue_SetUndefined(&key);
        RValue_InitString(&key, "buffer");
        key.flags = 0;
        RValue value;
        RValue_SetUndefined(&value);
        RValue_SetRef(&value, kBufferRefTag, buffer);
        m->Add(&key, &value);
        RValue_Free(&key);
        AddString(m, "ip", ip.c_str());
        DS_MapAddKeyValue(m, "port", static_cast<double>(port), nullptr);
        if (message_type >= 0) DS_MapAddKeyValue(m, "message_type", static_cast<double>(message_type), nullptr);
      }
    }
    AsyncEvent_PostWithBuffer(map, buffer, kAsyncSubtypeNetworking);
  });
}

// ---- UDP sends -------------------------------------------------------------------------

long Network_SendUDP(int32_t id, const char* host, int32_t port, int32_t buffer, int32_t size, bool framed) {
  NetworkLockHold hold;
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use) return -1;
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) return -1;
  if (size < 0 || static_cast<size_t>(size) > b->Size()) return -1;
  if (framed && e->socket != nullptr && e->socket->m_reliable) {
    return ReliableUdp_Send(id, host, port, buffer, size);
  }
  zzSocket* s = e->socket != nullptr ? e->socket : (e->server != nullptr ? e->server->m_listen : nullptr);
  if (s == nullptr) return -1;
  return s->SendTo(host, port, b->DataPtr(), static_cast<size_t>(size), framed);
}
