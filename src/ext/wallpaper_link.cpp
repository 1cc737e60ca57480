/*
 * Runs the client side of the companion link as a state machine stepped once per frame by Process.
 * A socket starts out connecting, becomes usable once ConnectState reports success, and is
 * discarded by DropSocket, after which the next ping period makes a new one. Incoming bytes flow
 * from Process through Receive and CutMessages to HandleMessage, which passes the decoded value to
 * the wallpaper functions and may answer through Send. The free functions at the end manage the
 * one process-wide link.
 */
#include "ext/wallpaper_link.h"

#include <json-c/json.h>
#include <poll.h>

#include <cstring>

#include "core/console.h"
#include "ext/wallpaper.h"
#include "io/json.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "services/wallpaper_mode.h"
#include "value/error.h"
#include "value/held_value.h"

namespace {

std::unique_ptr<NetworkManager> g_link;
// Read when the link is created, so a later change does not move an existing link.
int32_t g_start_port = kWallpaperLinkPort;

// Reads per frame at most: a companion that sends without pause cannot hold
// the frame.
constexpr int32_t kMaxReadsPerFrame = 64;

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 10 00 00 00
// gives 16.
uint32_t ReadLength(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// zero byte (the text goes on as a zero-terminated string).
bool ValidText(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong two-byte forms, so leaving them out here means the range
    // check below needs no two-byte case.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // n - i still counts the lead byte, so a sequence cut off by the end of the text fails before
    // s[i + k] can read past it.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t t = s[i + k];
      if ((t & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (t & 0x3Fu);
    }
    // Examples: E0 80 80 decodes to 0 and is overlong, ED A0 80 gives the surrogate D800, and F4
    // 90 80 80 gives 110000, above the limit.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

NetworkManager::NetworkManager(const char* host, int32_t port, int32_t read_size, int64_t ping_interval)
    : read_size_(read_size < 16 ? 16 : read_size),
      host_(host != nullptr ? host : kWallpaperLinkHost),
      port_(port),
      ping_interval_(ping_interval) {}

// Defined here because destroying the unique_ptr needs the complete zzSocket type, which the
// header only declares.
NetworkManager::~NetworkManager() = default;

void NetworkManager::Connect() {
  if (socket_ != nullptr) return;
  socket_ = std::make_unique<zzSocket>(eSocketType_tcp);
  socket_->m_receive.resize(static_cast<size_t>(read_size_));
  connected_ = false;
  Network_StartIfNeeded();
  if (socket_->CreateSocket() != 0 && !socket_->HasSystemSocket()) {
    DropSocket();
    return;
  }
  DebugOutputConsole.Output("Connecting to %s:%i...\n", host_.c_str(), port_);
  NetworkSettings& settings = Network_Settings();
  // The setting is shared, so it is switched on just for this call and then put back for other
  // sockets.
  const bool was_async = settings.async_connect;
  settings.async_connect = true;
  const int32_t result = socket_->ConnectTCP(host_.c_str(), port_);
  settings.async_connect = was_async;
  if (result != 0 || !socket_->HasSystemSocket()) {
    // Read before logging and closing the socket, since either could overwrite the last error.
    const int error = pal::net::LastError();
    DebugOutputConsole.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host_.c_str(), port_,
                              result, error);
    DropSocket();
  }
}

// Polls with a zero timeout and only reports: the callers set connected_ or drop the socket.
int32_t NetworkManager::ConnectState() {
  if (socket_ == nullptr || !socket_->HasSystemSocket()) return -1;
  if (connected_) return 1;
  pollfd p{socket_->Fd(), POLLOUT, 0};
  const int ready = pal::net::Poll(&p, 1, 0);
  if (ready == 0) return 0;
  // A failed connect can also make a socket writable, so POLLOUT alone proves nothing and the
  // socket's pending error must be checked too.
  const int error = ready < 0 ? pal::net::LastError() : pal::net::PendingError(socket_->Fd());
  if (ready > 0 && error == 0 && (p.revents & (POLLERR | POLLHUP)) == 0 && (p.revents & POLLOUT) != 0) return 1;
  DebugOutputConsole.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host_.c_str(), port_, -1,
                            error);
  return -1;
}

// The kept bytes must go with the socket: half a message from the old stream would make the new
// stream's first length be read from the wrong place. last_ping_ stays, so the retry waits for the
// next period.
void NetworkManager::DropSocket() {
  socket_.reset();
  connected_ = false;
  ping_wanted_ = false;
  kept_.clear();
}

long NetworkManager::Send(const char* text, size_t length) {
  if (socket_ == nullptr) return -1;
  if (!connected_) {
    // Nothing is sent before the connect has completed.
    const int32_t state = ConnectState();
    if (state < 0) DropSocket();
    if (state <= 0) return -1;
    connected_ = true;
  }
  if (length > 0x7FFFFFFFu) return -1;
  const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  const long result = socket_->Send(header, sizeof header, text, length);
  if (result < 0) DebugOutputConsole.Output("Error sending packet. Error code: %i!\n", static_cast<int>(result));
  return result;
}

void NetworkManager::Process() {
  // 1. The ping period: reconnect when down, and ping once connected.
  const int64_t now = Network_Now();
  if (now - last_ping_ >= ping_interval_) {
    // Set before the attempt, so a failed connect waits a full period instead of retrying each
    // frame.
    last_ping_ = now;
    Connect();
    if (socket_ == nullptr) return;
    ping_wanted_ = true;
  }
  if (socket_ == nullptr) return;
  if (!connected_) {
    const int32_t state = ConnectState();
    if (state == 0) return;
    if (state < 0) {
      DropSocket();
      return;
    }
    connected_ = true;
  }
  if (ping_wanted_) {
    ping_wanted_ = false;
    if (Send(kWallpaperPing, std::strlen(kWallpaperPing)) < 0) {
      DropSocket();
      return;
    }
  }
  if (socket_->HasQueuedSend() && !socket_->FlushQueue()) {
    DropSocket();
    return;
  }
  // 2. One system call when the companion is silent.
  if (pal::net::BytesPending(socket_->Fd()) <= 0) return;
  // 3. Every read appends to the bytes kept from earlier frames; every whole
  //    message is handled.
  for (int32_t reads = 0; reads < kMaxReadsPerFrame && socket_ != nullptr; ++reads) {
    uint8_t* buffer = socket_->m_receive.data();
    const long got = pal::net::Recv(socket_->Fd(), buffer, socket_->m_receive.size(), true);
    DebugOutputConsole.Output("NetworkManager::Process, read %i bytes.\n", static_cast<int>(got));
    if (got <= 0) break;
    if (!Receive(buffer, static_cast<size_t>(got))) return;
  }
}

bool NetworkManager::Receive(const uint8_t* bytes, size_t size) {
  kept_.insert(kept_.end(), bytes, bytes + size);
  return CutMessages();
}

bool NetworkManager::CutMessages() {
  size_t at = 0;
  while (kept_.size() - at >= 4) {
    const uint32_t length = ReadLength(kept_.data() + at);
    // Added in 64 bits because FFFFFFFF + 4 would wrap to 3 in 32 bits and pass. With the default
    // size the longest text is 65,532 bytes.
    if (static_cast<uint64_t>(length) + 4 > static_cast<uint64_t>(read_size_)) {
      DebugOutputConsole.Output(
          "NetworkManager::Process, a message of %u bytes cannot fit the %i-byte buffer: closing the link.\n", length,
          read_size_);
      DropSocket();
      return false;
    }
    // With a length of 16 and only 14 bytes kept, 20 are needed, so header and partial text both
    // stay.
    if (kept_.size() - at < static_cast<size_t>(length) + 4) break;
    // The message leaves the kept bytes before it is handled: an error it
    // raises leaves the rest for the next frame.
    std::string message(reinterpret_cast<const char*>(kept_.data() + at + 4), length);
    at += static_cast<size_t>(length) + 4;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
    DebugOutputConsole.Output("NetworkManager::Process, processing message of %i bytes: %.*s.\n",
                              static_cast<int>(length), static_cast<int>(length), message.c_str());
    // Receive also works on a link without a socket, so only a socket lost during handling counts
    // as a closed link.
    const bool had_socket = socket_ != nullptr;
    HandleMessage(message.data(), message.size());
    if (had_socket && socket_ == nullptr) return false;
  }
  if (at > 0) kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void NetworkManager::HandleMessage(const char* text, size_t length) {
  // 1.
  if (text == nullptr || !ValidText(reinterpret_cast<const uint8_t*>(text), length)) {
    Error_Raise("JSON parse error of packet.");
    return;
  }
  // The parser needs a terminating zero, which the received bytes lack.
  const std::string copy(text, length);
  JsonTree tree(Json_Parse(copy.c_str()));
  if (tree == nullptr) {
    Error_Raise("JSON parse error of packet.");
    return;
  }
  if (json_object_get_type(tree.get()) != json_type_object) {
    Error_Raise("Unsupported structure of packet.");
    return;
  }
  // 2.
  json_object* type_node = nullptr;
  if (!json_object_object_get_ex(tree.get(), "type", &type_node) ||
      json_object_get_type(type_node) != json_type_string) {
    return;
  }
  const std::string type = json_object_get_string(type_node);
  json_object* value_node = nullptr;
  // Tells a missing value from a JSON null, for which json-c also yields a null node.
  const bool has_value = json_object_object_get_ex(tree.get(), "value", &value_node);
  HeldValue value;
  if (has_value) Json_ToValue(value.Get(), value_node);
  // Type and value have been copied out by now; type_node and value_node dangle from here on.
  tree.reset();
  if (type == "config_update") {
    // 3.
    Wallpaper_ApplyConfigUpdate(value.Get());
  } else if (type == "config_reset") {
    // 4.
    Wallpaper_ApplyConfigReset();
    if (Wallpaper_IsActive()) Send(Wallpaper_ConfigMessage());
  } else if (type == "connected") {
    // 5.
    if (has_value) Wallpaper_ApplyConfigUpdate(value.Get());
    if (!Wallpaper_DefinitionMessage().empty()) Send(Wallpaper_DefinitionMessage());
    if (Wallpaper_HasConfig()) Send(Wallpaper_ConfigMessage());
    if (!Wallpaper_SubscriptionsMessage().empty()) Send(Wallpaper_SubscriptionsMessage());
  } else if (type == "subscription_data") {
    // 6.
    Wallpaper_ApplySubscriptionData(value.Get());
  }
  // 7. Any other type is ignored.
}

NetworkManager* NetworkManager_Get() { return g_link.get(); }

// An existing link is returned unchanged and the port is then ignored.
NetworkManager* NetworkManager_Create(int32_t port) {
  if (g_link == nullptr) g_link = std::make_unique<NetworkManager>(kWallpaperLinkHost, port);
  return g_link.get();
}

NetworkManager* NetworkManager_Create() { return NetworkManager_Create(g_start_port); }

void NetworkManager_SetStartPort(int32_t port) { g_start_port = port; }

void NetworkManager_Connect(NetworkManager* link) {
  if (link != nullptr) link->Connect();
}

void NetworkManager_ProcessAll() {
  if (g_link != nullptr) g_link->Process();
}

// A text sent while the link is down or connecting is not queued; the "connected" reply sends the
// stored messages later.
void Wallpaper_SendMessage(const std::string& text) {
  if (!Wallpaper_IsActive() || g_link == nullptr || text.empty()) return;
  g_link->Send(text);
}

// Pointers obtained from NetworkManager_Get or NetworkManager_Create dangle afterwards.
void NetworkManager_Destroy() { g_link.reset(); }
