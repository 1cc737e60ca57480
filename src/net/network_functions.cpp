// The 17 network built-ins (registered in this order) and their registrar.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/wallpaper_mode.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"

namespace {

// Every network built-in is refused in a live wallpaper.
void RefuseInWallpaper(const char* name) {
  if (Wallpaper_IsActive()) Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
}

// Whether the built-in must stop after reading its arguments [first, last]:
// reading a struct's text or number runs its toString or valueOf, script code
// that may have thrown to a handler outside (then nothing may be made, sent
// or changed).
bool ArgsThrew(const RValue* args, int32_t first, int32_t last) {
  // Both ends of the range are inclusive, so a caller with an optional argument must lower last
  // when it is absent. network_send_raw passes 3 with four arguments and 2 with three.
  for (int32_t i = first; i <= last; ++i) {
    // Both tests must hold: the argument may have run script code and a handler was found for a
    // throw. The loop looks only at arguments the caller has already read, so it must come after
    // the getters.
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

// A buffer argument: an index or a buffer reference; -1 for a reference of
// another kind (after the type error).
int32_t BufferIndexArg(const RValue* args, int32_t n) {
  // The reference kind is tested first because a reference carries a tag as well as an index; any
  // other value is read as a plain number.
  if (RValue_GetKind(&args[n]) == VALUE_REF) {
    if (RValue_RefTag(&args[n]) != kBufferRefTag) {
      const char* name = Builtin_CurrentName();
      // Arguments count from 0 here and from 1 in the message, hence n + 1: a wrong reference in
      // args[1] is reported as argument 2.
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", name != nullptr ? name : "Unknown Function", n + 1,
                  Ref_TypeName(RValue_RefTag(&args[n])), "buffer");
      return -1;
    }
    return RValue_RefIndex(&args[n]);
  }
  return ZZGetInt32Saturated(args, n);
}

// The entry's socket, when the id is in the table and holds a socket.
zzSocket* SocketOf(int32_t id) {
  // A server's entry has its server set and not its socket, so this gives null for a server id.
  // That is how connects and the packet and raw sends turn servers away.
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use) return nullptr;
  return e->socket;
}

// The entry's socket, or its server's listening socket.
zzSocket* SocketOrListener(int32_t id) {
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use) return nullptr;
  if (e->socket != nullptr) return e->socket;
  // The listening socket still belongs to the server, so callers may use it only while they hold
  // the network lock and must not delete it.
  if (e->server != nullptr) return e->server->m_listen;
  return nullptr;
}

bool IsServer(int32_t id) {
  SocketTableEntry* e = Network_Entry(id);
  return e != nullptr && e->in_use && e->server != nullptr;
}

// The bytes a send built-in may take from a buffer: null (nothing sent)
// for a missing buffer, a negative size or one past the buffer's bytes.
const uint8_t* SendBytes(int32_t buffer, int32_t size) {
  IBuffer* b = Buffer_Get(buffer);
  // The sign is tested before the cast, since a negative size would turn into a huge size_t. Zero
  // and the exact buffer size both pass: for a 16-byte buffer, 16 is accepted and 17 refused. The
  // bytes are taken from the buffer's start.
  if (b == nullptr || size < 0 || static_cast<size_t>(size) > b->Size()) return nullptr;
  return b->DataPtr();
}

// A port the system can take: 0 to 65535. Any other is refused with a
// console line (cut to 16 bits it would name an unrelated port).
bool PortInRange(int32_t port, const char* name) {
  // Without this test 65537 would be cut to port 1. Port 0 passes, and in a bind it asks the
  // system to pick a free port.
  if (port >= 0 && port <= 65535) return true;
  DebugOutputConsole.Output("%s - port %d is out of range\n", name, port);
  return false;
}

// Gives the IPv6 wildcard address, so a bind to it covers every local interface. The port must
// have passed PortInRange first because the cast drops the high bits. htons puts it in network
// byte order: 8080 (0x1F90) is stored as the bytes 1F 90.
sockaddr_in6 AnyAddress(int32_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Takes a table slot and gives it a new socket, without opening a system socket or binding.
// Callers hold the network lock. A full table raises the error here, so on a negative id callers
// just return.
int32_t NewSocketEntry(int32_t kind) {
  const int32_t id = Network_AllocSocketSlot();
  if (id < 0) {
    Error_Raise("Cannot allocate any more sockets");
    return -1;
  }
  auto* s = new zzSocket(kind);
  s->m_id = id;
  s->m_receive.resize(65536);
  // From here the table entry holds the only lasting pointer to the socket, and a caller that
  // fails later must release it by id with Network_FreeSocket.
  Network_Entry(id)->socket = s;
  return id;
}

void F_NetworkCreateSocket(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_create_socket");
  // The result starts as -1, so each early return below reports failure without setting it again.
  RValue_SetReal(result, -1);
  if (argc < 1) return;
  const int32_t kind = ZZGetInt32(args, 0);
  if (ArgsThrew(args, 0, 0)) return;
  // The lock is taken only after the arguments are read, because reading them can run script code
  // that may itself call network built-ins.
  NetworkLockHold hold;
  Network_StartIfNeeded();
  if (kind == eSocketType_bluetooth) {
    Error_Raise("Error: Bluetooth not yet implemented");
    return;
  }
  const int32_t id = NewSocketEntry(kind);
  if (id < 0) return;
  // Only datagram kinds get their system socket at once. Other kinds leave here with just a table
  // entry, ready to be given to one of the connects.
  if (Socket_IsDatagramKind(kind)) Network_Entry(id)->socket->CreateSocket();
  RValue_SetReal(result, id);
}

}  // namespace

// Lets C++ code create a socket through the same path as scripts, by building a one-element
// argument list. The wallpaper refusal, locking and error reports therefore apply here too, and
// failure comes back as -1.
int32_t Network_CreateSocket(int32_t kind) {
  RValue result;
  RValue_SetUndefined(&result);
  RValue arg;
  RValue_SetReal(&arg, kind);
  F_NetworkCreateSocket(&result, nullptr, nullptr, 1, &arg);
  return static_cast<int32_t>(result.val);
}

namespace {

void F_NetworkCreateSocketExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_create_socket_ext");
  RValue_SetReal(result, -1);
  if (argc < 2) return;
  const int32_t kind = ZZGetInt32(args, 0);
  const int32_t port = ZZGetInt32Saturated(args, 1);
  if (ArgsThrew(args, 0, 1)) return;
  NetworkLockHold hold;
  Network_StartIfNeeded();
  if (kind == eSocketType_bluetooth) {
    Error_Raise("Error: Bluetooth not yet implemented");
    return;
  }
  // Kind 3 skips both the port check and the bind below, so for it a port of 70000 is ignored and
  // not refused.
  if (kind != 3 && !PortInRange(port, "network_create_socket_ext")) return;
  const int32_t id = NewSocketEntry(kind);
  if (id < 0) return;
  zzSocket* s = Network_Entry(id)->socket;
  s->CreateSocket();
  if (kind != 3) {
    if (!s->HasSystemSocket() || s->Bind(AnyAddress(port)) != 0) {
      // The slot was already taken, so a socket that can't be opened or bound must be freed here
      // or its id would stay in use. The result is still -1.
      Network_FreeSocket(id);
      return;
    }
    // With port 0 the system chose the port during the bind, so the real number is read back from
    // the socket. With any other value the requested port is the bound one.
    s->m_port = port != 0 ? port : pal::net::LocalPort(s->Fd());
  }
  RValue_SetReal(result, id);
}

// Shared body of both server built-ins, which differ only in the raw flag and the name used in
// messages. The client limit, kind and port are all checked before a slot is taken, so those
// refusals have nothing to undo.
void CreateServer(RValue* result, int32_t argc, RValue* args, bool raw, const char* name) {
  RefuseInWallpaper(name);
  RValue_SetReal(result, -1);
  if (argc < 3) return;
  const int32_t kind = ZZGetInt32(args, 0);
  const int32_t port = ZZGetInt32Saturated(args, 1);
  const int32_t max_clients = ZZGetInt32Saturated(args, 2);
  if (ArgsThrew(args, 0, 2)) return;
  NetworkLockHold hold;
  Network_StartIfNeeded();
  if (max_clients >= kServerMaxClients + 1) {
    Error_Raise("Maximum number of clients for server must be less than %d on this platform", kServerMaxClients);
    return;
  }
  if (max_clients < 1) {
    Error_Raise("Maximum number of clients for server cannot be less than 1");
    return;
  }
  if (kind == eSocketType_bluetooth) {
    Error_Raise("Error: Bluetooth not yet implemented");
    return;
  }
  if (kind == eSocketType_wss) {
    Error_Raise("Error: WSS not yet implemented");
    return;
  }
  if (!PortInRange(port, name)) return;
  const int32_t id = Network_AllocSocketSlot();
  if (id < 0) {
    Error_Raise("Cannot allocate anymore sockets");
    return;
  }
  auto* server = new zzServer(raw);
  if (server->Start(kind, port, max_clients, false) != 0) {
    // The entry never pointed at this server, so it is deleted directly, and the slot claimed
    // above is reset to a default entry so that it can be used again.
    delete server;
    *Network_Entry(id) = SocketTableEntry{};
    return;
  }
  server->m_id = id;
  // The server and its listening socket share one id. This relies on Start having succeeded, since
  // m_listen is used without a null test.
  server->m_listen->m_id = id;
  // Ownership passes to the table here. The entry's socket is left alone, which is what lets
  // IsServer and SocketOf tell servers from plain sockets.
  Network_Entry(id)->server = server;
  RValue_SetReal(result, id);
}

void F_NetworkCreateServer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CreateServer(result, argc, args, false, "network_create_server");
}
void F_NetworkCreateServerRaw(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CreateServer(result, argc, args, true, "network_create_server_raw");
}

// The four connects: raw or not, waiting or not.
void Connect(RValue* result, int32_t argc, RValue* args, bool raw, bool async, const char* name) {
  RefuseInWallpaper(name);
  // Plain network_connect starts from 0 and the other three from -1. The difference shows on early
  // exits, such as a wrong argument count or a negative socket index.
  RValue_SetReal(result, raw || async ? -1 : 0);
  // The non-raw forms demand exactly three arguments and raise an error otherwise. The raw forms
  // ignore extra ones and quietly return -1 when there are fewer.
  if (!raw && argc != 3) {
    Error_Raise("Illegal argument count");
    return;
  }
  if (argc < 3) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  // The id is checked on its own first, so a throw while reading it stops the call before the
  // index error is raised or the host's toString runs.
  if (ArgsThrew(args, 0, 0)) return;
  if (id < 0) {
    Error_Raise("Illegal socket index");
    return;
  }
  const char* host = ZZGetString(args, 1);
  const int32_t port = ZZGetInt32Saturated(args, 2);
  if (ArgsThrew(args, 1, 2)) return;
  NetworkLockHold hold;
  Network_StartIfNeeded();
  // The lookup comes after all arguments are read, because a toString among them could have
  // destroyed the socket and left an earlier pointer dangling.
  zzSocket* s = SocketOf(id);
  // Besides missing ids and servers, a socket that has an owner can't be connected. The result is
  // set explicitly because plain network_connect would otherwise return 0.
  if (s == nullptr || s->m_owner != nullptr) {
    RValue_SetReal(result, -1);
    return;
  }
  if (!PortInRange(port, name)) {
    RValue_SetReal(result, -1);
    return;
  }
  // Set before connecting and kept on the socket: the send built-ins compare it with their own
  // style and print a warning when raw and non-raw calls are mixed.
  s->m_raw = raw;
  NetworkSettings& settings = Network_Settings();
  // The async forms switch the shared setting on for this one connect and then put the old value
  // back, all under the lock. The waiting forms leave it alone, so if network_set_config has
  // turned it on, it stays on for them too.
  const bool saved = settings.async_connect;
  if (async) settings.async_connect = true;
  int32_t r;
  // Only a raw, waiting connect on a kind other than 6 or 7 goes straight to ConnectTCP.
  // Everything else uses ConnectWrap, whose last argument is true for the non-raw forms.
  if (raw && !async && s->m_kind != 6 && s->m_kind != 7) {
    r = s->ConnectTCP(host, port);
  } else {
    r = s->ConnectWrap(host, port, !raw);
  }
  settings.async_connect = saved;
  // Async forms return the socket id on success, the others the connect's own result. For socket 4
  // and a result of 0, the async form gives 4 and the waiting form gives 0.
  if (async) {
    RValue_SetReal(result, r >= 0 ? id : -1);
  } else {
    RValue_SetReal(result, r);
  }
}

void F_NetworkConnect(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Connect(result, argc, args, false, false, "network_connect");
}
void F_NetworkConnectRaw(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Connect(result, argc, args, true, false, "network_connect_raw");
}
void F_NetworkConnectAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Connect(result, argc, args, false, true, "network_connect_async");
}
void F_NetworkConnectRawAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Connect(result, argc, args, true, true, "network_connect_raw_async");
}

void F_NetworkSendPacket(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_send_packet");
  RValue_SetReal(result, -1);
  if (argc < 3) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const int32_t buffer = BufferIndexArg(args, 1);
  const int32_t size = ZZGetInt32Saturated(args, 2);
  if (ArgsThrew(args, 0, 2)) return;
  NetworkLockHold hold;
  zzSocket* s = SocketOf(id);
  if (s == nullptr) return;
  // This is only a warning; the packet is still sent with its header. Datagram sockets are exempt
  // from it.
  if (Socket_IsStreamKind(s->m_kind) && s->m_raw) {
    DebugOutputConsole.Output(
        "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  }
  const uint8_t* bytes = SendBytes(buffer, size);
  if (bytes == nullptr) return;
  // On these kinds success returns the size the script passed, so a 100-byte payload gives 100
  // whatever the header adds. Other kinds return whatever SendFramed reports.
  if (s->m_kind == 6 || s->m_kind == 7) {
    // The header and payload form one WebSocket message.
    RValue_SetReal(result, s->SendWebSocket(bytes, static_cast<size_t>(size), true, false) < 0 ? -1 : size);
    return;
  }
  RValue_SetReal(result, static_cast<double>(s->SendFramed(bytes, static_cast<size_t>(size))));
}

void F_NetworkSendRaw(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_send_raw");
  RValue_SetReal(result, -1);
  if (argc < 3) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const int32_t buffer = BufferIndexArg(args, 1);
  const int32_t size = ZZGetInt32Saturated(args, 2);
  // The options argument may be left out and then counts as 0. It is still read before the lock,
  // like the rest.
  const int32_t options = argc > 3 ? ZZGetInt32(args, 3) : 0;
  if (ArgsThrew(args, 0, argc > 3 ? 3 : 2)) return;
  // Tested before the range so that setting both bits gets the more specific message. For example,
  // 3 and 7 are reported as a combined use, while 4 falls through to the invalid options error.
  if ((options & 3) == 3) {
    Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    return;
  }
  if (options > 3 || options < 0) {
    Error_Raise("network_send_raw() - Invalid 'options' parameter");
    return;
  }
  NetworkLockHold hold;
  zzSocket* s = SocketOf(id);
  if (s == nullptr) return;
  if (Socket_IsStreamKind(s->m_kind) && !s->m_raw) {
    DebugOutputConsole.Output(
        "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  }
  const uint8_t* bytes = SendBytes(buffer, size);
  if (bytes == nullptr) return;
  if (s->m_kind == 6 || s->m_kind == 7) {
    // Bit 2 selects a text message; options 0 and 1 both leave that flag false. The third argument
    // is false because a raw send adds no packet header.
    RValue_SetReal(result, s->SendWebSocket(bytes, static_cast<size_t>(size), false, (options & 2) != 0) < 0 ? -1 : size);
    return;
  }
  // Both option bits apply to WebSocket kinds alone, so on any other socket only 0 gets through to
  // the plain send.
  if ((options & 1) != 0) {
    Error_Raise("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    return;
  }
  if ((options & 2) != 0) {
    Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    return;
  }
  RValue_SetReal(result, static_cast<double>(s->Send(bytes, static_cast<size_t>(size))));
}

void F_NetworkSendBroadcast(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_send_broadcast");
  RValue_SetReal(result, -1);
  // The row says 3 arguments; the size is the fourth and must be passed.
  if (argc < 4) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const int32_t port = ZZGetInt32Saturated(args, 1);
  const int32_t buffer = BufferIndexArg(args, 2);
  const int32_t size = ZZGetInt32Saturated(args, 3);
  if (ArgsThrew(args, 0, 3)) return;
  NetworkLockHold hold;
  // A missing buffer raises an error here, whereas the packet and raw sends just return -1. A bad
  // size is still left to SendBytes below and quietly gives -1.
  if (Buffer_Get(buffer) == nullptr) {
    Error_Raise("Illegal Buffer ID");
    return;
  }
  if (!PortInRange(port, "network_send_broadcast")) return;
  // A server id is accepted as well, so a UDP server can broadcast from its own listening socket.
  zzSocket* s = SocketOrListener(id);
  if (s == nullptr) {
    DebugOutputConsole.Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
    return;
  }
  if (Socket_IsStreamKind(s->m_kind)) {
    DebugOutputConsole.Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
    return;
  }
  const uint8_t* bytes = SendBytes(buffer, size);
  if (bytes == nullptr) return;
  const int32_t r = s->SendBroadcast(port, bytes, static_cast<size_t>(size));
  // A negative result is handed on unchanged, so a failure may be a value other than -1. Success
  // reports the requested size.
  RValue_SetReal(result, r < 0 ? r : size);
}

void SendUdp(RValue* result, int32_t argc, RValue* args, bool framed, const char* name) {
  RefuseInWallpaper(name);
  RValue_SetReal(result, -1);
  if (argc < 5) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const char* host = ZZGetString(args, 1);
  const int32_t port = ZZGetInt32Saturated(args, 2);
  const int32_t buffer = BufferIndexArg(args, 3);
  const int32_t size = ZZGetInt32Saturated(args, 4);
  // Only the arguments and port are checked here. The socket id, buffer index and size go to
  // Network_SendUDP as they are, and this function takes no lock itself.
  if (ArgsThrew(args, 0, 4) || !PortInRange(port, name)) return;
  RValue_SetReal(result, static_cast<double>(Network_SendUDP(id, host, port, buffer, size, framed)));
}

void F_NetworkSendUdp(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SendUdp(result, argc, args, true, "network_send_udp");
}
void F_NetworkSendUdpRaw(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SendUdp(result, argc, args, false, "network_send_udp_raw");
}

void F_NetworkResolve(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_resolve");
  {
    // The inner block limits the lock to the start-up call. The name lookup below can take long
    // and reading the name can run script code, so neither happens while the lock is held.
    NetworkLockHold hold;
    Network_StartIfNeeded();
  }
  // Zero-filled, so a missing argument or a failed lookup returns empty text and raises no error.
  // The longest IPv6 address text needs 46 bytes with its terminator, so 64 is enough.
  char text[64] = {};
  if (argc >= 1) {
    const char* name = ZZGetString(args, 0);
    if (ArgsThrew(args, 0, 0)) return;
    sockaddr_in6 a{};
    if (pal::net::Resolve(name, &a) == 0) {
      pal::net::AddressText(reinterpret_cast<sockaddr*>(&a), sizeof a, text, sizeof text);
    }
  }
  RValue_SetString(result, text);
}

void F_NetworkDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_destroy");
  (void)result;
  if (argc < 1) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  // If reading the id threw, nothing is destroyed. The result is left untouched on all paths.
  if (!ArgsThrew(args, 0, 0)) Network_FreeSocket(id);
}

void F_NetworkSetTimeout(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_set_timeout");
  RValue_SetReal(result, 0);
  if (argc < 3) return;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const int32_t read_ms = ZZGetInt32Saturated(args, 1);
  const int32_t write_ms = ZZGetInt32Saturated(args, 2);
  if (ArgsThrew(args, 0, 2)) return;
  NetworkLockHold hold;
  // For a server id the timeouts go to its listening socket, not to the clients connected to it.
  zzSocket* s = SocketOrListener(id);
  if (s == nullptr) return;
  RValue_SetReal(result, s->SetTimeouts(read_ms, write_ms));
}

void F_NetworkSetConfig(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefuseInWallpaper("network_set_config");
  RValue_SetReal(result, 0);
  if (argc < 1) return;
  // The option is read first because it decides how many arguments are needed and what type they
  // have.
  const int32_t option = ZZGetInt32(args, 0);
  if (ArgsThrew(args, 0, 0)) return;
  if (option == 0 || option == 1) {
    if (argc < 2) return;
    // Only the reading that fits the option is made, so the argument's valueOf runs at most once
    // and is never asked for the wrong type.
    const int32_t timeout = option == 0 ? ZZGetInt32Saturated(args, 1) : 0;
    const bool async = option == 1 && ZZGetBool(args, 1);
    if (ArgsThrew(args, 1, 1)) return;
    NetworkLockHold hold;
    if (option == 0) {
      // Options 0 and 1 change settings shared by all sockets, which is why no socket id is read
      // for them.
      Network_Settings().connect_timeout_ms = timeout;
    } else {
      Network_Settings().async_connect = async;
    }
    return;
  }
  // Checked before the argument count, so an unknown option raises its error even when it is the
  // only argument. Past this point the option is 2 to 7.
  if (option < 0 || option > 7) {
    Error_Raise("network_set_config : unknown parameter");
    return;
  }
  if (argc < 2) return;
  // The socket and the protocol's text before the socket is looked up: a
  // toString or valueOf among them may destroy the socket or throw.
  const int32_t id = ZZGetInt32Saturated(args, 1);
  // The protocol text is optional: option 5 with just a socket clears the protocol set earlier.
  const bool has_protocol = option == 5 && argc >= 3;
  // The text is copied into a string of its own, so it no longer depends on the argument by the
  // time the socket is updated.
  const std::string protocol = has_protocol ? ZZGetString(args, 2) : "";
  if (ArgsThrew(args, 1, has_protocol ? 2 : 1)) return;
  NetworkLockHold hold;
  SocketTableEntry* e = Network_Entry(id);
  if (e == nullptr || !e->in_use) return;
  switch (option) {
    case 2:
    case 3:
      // Options 2 and 3 turn the same flag on and off. It is kept on a plain socket, so a server
      // id is an error and not redirected to the listening socket.
      if (IsServer(id)) {
        Error_Raise(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                : "unable to disable reliable UDP on a server it must be a socket");
        return;
      }
      if (e->socket != nullptr) e->socket->m_reliable = option == 2;
      return;
    case 4: {
      zzSocket* s = SocketOrListener(id);
      // Of options 2 to 7, only this one changes the result; the others leave it at 0 even when
      // they succeed.
      if (s != nullptr) RValue_SetReal(result, s->SetAbortiveClose());
      return;
    }
    case 5: {
      if (IsServer(id)) {
        Error_Raise("unable to set WS Protocol on a server it must be a socket");
        return;
      }
      zzSocket* s = e->socket;
      if (s == nullptr) return;
      // The old protocol is dropped first, so a call without text leaves none set.
      s->m_webSocketProtocol.reset();
      if (has_protocol) {
        // The copy includes the terminator: "chat" has n = 4 and takes five bytes. The socket owns
        // the array and frees it on the next reset.
        const size_t n = std::strlen(protocol.c_str());
        s->m_webSocketProtocol = std::make_unique<char[]>(n + 1);
        std::memcpy(s->m_webSocketProtocol.get(), protocol.c_str(), n + 1);
      }
      return;
    }
    case 6:
    case 7: {
      // Options 6 and 7 turn multicast on and off, and for a server they act on its listening
      // socket.
      zzSocket* s = SocketOrListener(id);
      if (s != nullptr) s->SetMulticast(option == 6);
      return;
    }
    default:
      return;
  }
}

// Each row gives the script name, an argument count and the function. The functions test argc
// themselves because they may read more than the count says: network_send_raw has 3 but accepts a
// fourth, and network_set_config, marked -1, reads one to three.
constexpr BuiltinStandInRow kRows[] = {
    {"network_create_socket", 1, F_NetworkCreateSocket},
    {"network_create_socket_ext", 2, F_NetworkCreateSocketExt},
    {"network_create_server", 3, F_NetworkCreateServer},
    {"network_create_server_raw", 3, F_NetworkCreateServerRaw},
    {"network_connect", 3, F_NetworkConnect},
    {"network_connect_raw", 3, F_NetworkConnectRaw},
    {"network_connect_async", 3, F_NetworkConnectAsync},
    {"network_connect_raw_async", 3, F_NetworkConnectRawAsync},
    {"network_send_packet", 3, F_NetworkSendPacket},
    {"network_send_raw", 3, F_NetworkSendRaw},
    {"network_send_broadcast", 3, F_NetworkSendBroadcast},
    {"network_send_udp", 5, F_NetworkSendUdp},
    {"network_send_udp_raw", 5, F_NetworkSendUdpRaw},
    {"network_resolve", 1, F_NetworkResolve},
    {"network_destroy", 1, F_NetworkDestroy},
    {"network_set_timeout", 3, F_NetworkSetTimeout},
    {"network_set_config", -1, F_NetworkSetConfig},
};

}  // namespace

// Fails the build when a row is added or lost, so the number must be changed together with the
// table.
static_assert(std::size(kRows) == 17);

// The socket table is emptied before the built-ins are registered, so scripts can reach these
// functions only once it is in a known state.
void Networking_InitFunctions() {
  Network_ClearTable();
  BuiltinStandIn_AddRows<kRows>();
}
