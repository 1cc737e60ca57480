/*
 * Does the protocol work of a WebSocket connection on plain bytes: it splits URLs, checks the
 * server's answer to the upgrade request, writes frame headers and cuts received bytes back into
 * messages. The URL, handshake and frame-writing functions keep no state between calls. The reader
 * does: Begin hands it a chunk of received bytes, and Next is then called until it returns a
 * default event, which means that more bytes are needed. An incomplete frame is carried over to
 * the next Begin, and the fragments of a message are gathered across frames until the last one
 * arrives.
 */
#include "net/websocket.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/base64.h"
#include "core/sha1.h"

// ---- URLs ------------------------------------------------------------------------

bool WebSocketURL::Parse(const char* text, bool default_secure, WebSocketURL* out, std::string* error) {
  // A null text becomes an empty string, which then fails the empty-host test below.
  const std::string s = text != nullptr ? text : "";
  auto invalid = [&] {
    if (error != nullptr) *error = "Invalid WebSocket URL '" + s + "'";
    return false;
  };
  // Filled in locally and copied out only at the end, so a refused URL leaves the caller's object
  // untouched.
  WebSocketURL url;
  url.secure = default_secure ? 1 : 0;
  size_t host_start = 0;
  const size_t scheme_end = s.size() >= 3 ? s.find("://") : std::string::npos;
  // With "://" at the very start there is no scheme to read; the host scan then stops at once on
  // the ':' and the URL is refused.
  if (scheme_end != std::string::npos && scheme_end > 0) {
    const std::string scheme = s.substr(0, scheme_end);
    if (scheme == "ws") {
      url.secure = 0;
    } else if (scheme == "wss") {
      url.secure = 1;
    } else {
      return invalid();
    }
    // Starts just after the colon and skips the whole run of slashes, however many there are.
    host_start = scheme_end + 1;
    while (host_start < s.size() && s[host_start] == '/') ++host_start;
    if (host_start >= s.size()) return invalid();
  }
  size_t host_end = host_start;
  while (host_end < s.size() && s[host_end] != ':' && s[host_end] != '/') ++host_end;
  if (host_end == host_start) return invalid();
  url.host = s.substr(host_start, host_end - host_start);
  size_t at = host_end;
  url.port = url.secure ? 443 : 80;
  if (at < s.size() && s[at] == ':') {
    ++at;
    if (at >= s.size() || s[at] < '0' || s[at] > '9') return invalid();
    uint32_t port = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      port = port * 10 + static_cast<uint32_t>(s[at] - '0');
      // Tested after each digit, so the number cannot overflow however long the digits run:
      // "65536" is refused at its last digit.
      if (port > 65535) return invalid();
      ++at;
    }
    url.port = static_cast<int32_t>(port);
  }
  if (at >= s.size()) {
    url.path.assign(1, '/');
  } else if (s[at] == '/') {
    url.path = s.substr(at);
  } else {
    // Reached when something other than a path follows the port digits, as in "host:80x".
    return invalid();
  }
  *out = url;
  return true;
}

std::string WebSocketURL::ToString() const {
  std::string s = secure ? "wss://" : "ws://";
  s += host;
  if (port != (secure ? 443 : 80)) {
    s += ':';
    s += std::to_string(port);
  }
  s += path;
  return s;
}

// ---- The upgrade -----------------------------------------------------------------

std::string WebSocket_AcceptValue(const char* key, size_t key_length) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1Context sha;
  SHA1_Reset(&sha);
  SHA1_Input(&sha, key, key_length);
  // The size less one keeps the string's terminating zero out of the hash.
  SHA1_Input(&sha, kGuid, sizeof kGuid - 1);
  SHA1_Result(&sha);
  uint8_t digest[20];
  // The hash words are written out high byte first whatever the machine's byte order: 0x01020304
  // becomes 1, 2, 3, 4.
  for (int i = 0; i < 5; ++i) {
    const uint32_t w = sha.intermediateHash[i];
    digest[i * 4] = static_cast<uint8_t>(w >> 24);
    digest[i * 4 + 1] = static_cast<uint8_t>(w >> 16);
    digest[i * 4 + 2] = static_cast<uint8_t>(w >> 8);
    digest[i * 4 + 3] = static_cast<uint8_t>(w);
  }
  // 20 digest bytes encode to 28 Base64 characters, so the text and its terminator fit.
  char text[32] = {};
  Base64_EncodeBuffer(digest, sizeof digest, text, sizeof text);
  return text;
}

// On false the buffer may be partly filled and must not be used.
bool WebSocket_RandomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  // Bounded: getrandom gives at least 256 bytes a call once the pool is up;
  // interrupted calls are retried a few times only.
  for (int turn = 0; turn < 64 && got < n; ++turn) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return got == n;
}

namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char can
    // hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Whether a comma-separated header value holds the token (any case).
bool HasToken(const std::string& value, const char* token) {
  size_t at = 0;
  // In "keep-alive, Upgrade" the pieces are [0, 10) and [11, 19), the second trimmed to "Upgrade".
  // The last piece sets the position to 20, one past the size, which ends the loop.
  while (at <= value.size()) {
    size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    size_t a = at, b = end;
    while (a < b && (value[a] == ' ' || value[a] == '\t')) ++a;
    while (b > a && (value[b - 1] == ' ' || value[b - 1] == '\t')) --b;
    if (EqualsNoCase(value.substr(a, b - a), token)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// The result only says whether the status line could be read; whether the server accepted the
// upgrade is in upgrade_ok. A refusal such as a 404 therefore returns true, with its status filled
// in.
bool WebSocket_ParseResponse(const char* text, size_t n, const std::string& key, WebSocketResponse* out) {
  const std::string head(text, n);
  *out = WebSocketResponse{};
  // The status line: "HTTP/1.x NNN ...".
  size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) line_end = head.size();
  const std::string status_line = head.substr(0, line_end);
  const size_t space = status_line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 101" the space is at 8 and the size is
  // 12, which just passes.
  if (status_line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos || space + 4 > status_line.size()) {
    return false;
  }
  unsigned status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    const char c = status_line[i];
    if (c < '0' || c > '9') return false;
    status = status * 10 + static_cast<unsigned>(c - '0');
  }
  out->status = status;
  std::string upgrade, connection, accept;
  bool have_upgrade = false, have_connection = false, have_accept = false;
  size_t at = line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    std::string value = line.substr(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Header names match in any case, and a repeated header replaces the earlier value.
    if (EqualsNoCase(name, "Upgrade")) {
      upgrade = value;
      have_upgrade = true;
    } else if (EqualsNoCase(name, "Connection")) {
      connection = value;
      have_connection = true;
    } else if (EqualsNoCase(name, "Sec-WebSocket-Accept")) {
      accept = value;
      have_accept = true;
    } else if (EqualsNoCase(name, "Content-Length")) {
      // Digits only, at most 18 of them (no overflow).
      size_t length = 0;
      bool digits = !value.empty() && value.size() <= 18;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) length = length * 10 + static_cast<size_t>(c - '0');
      }
      if (digits) out->content_length = length;
    }
  }
  // The accept value is compared exactly because case carries meaning in Base64. Connection may be
  // a list that holds the token, while Upgrade must be the one word.
  out->upgrade_ok = status == 101 && have_upgrade && EqualsNoCase(upgrade, "websocket") && have_connection &&
                    HasToken(connection, "upgrade") && have_accept &&
                    accept == WebSocket_AcceptValue(key.data(), key.size());
  return true;
}

// ---- Frames ----------------------------------------------------------------------

size_t WebSocket_HeaderLength(uint64_t size, bool masked) {
  // Must agree with the branches of WebSocket_WriteHeader, since WebSocket_BuildFrame places the
  // payload by this length. Sizes 125, 126 and 65536 give 2, 4 and 10 bytes before the mask key.
  const size_t base = size <= 125 ? 2 : (size < 65536 ? 4 : 10);
  return base + (masked ? 4 : 0);
}

size_t WebSocket_WriteHeader(uint8_t* out, uint64_t size, uint8_t opcode, const uint8_t* mask_key) {
  // The top bit marks a final fragment, so each frame written here is a whole message.
  out[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
  const uint8_t mask_bit = mask_key != nullptr ? 0x80 : 0;
  size_t n;
  if (size <= 125) {
    out[1] = static_cast<uint8_t>(mask_bit | size);
    n = 2;
  } else if (size < 65536) {
    // A size of 300 is written as 126, 0x01, 0x2C.
    out[1] = static_cast<uint8_t>(mask_bit | 126);
    out[2] = static_cast<uint8_t>(size >> 8);
    out[3] = static_cast<uint8_t>(size);
    n = 4;
  } else {
    out[1] = static_cast<uint8_t>(mask_bit | 127);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
    n = 10;
  }
  if (mask_key != nullptr) {
    std::memcpy(out + n, mask_key, 4);
    n += 4;
  }
  return n;
}

// On entry out_length holds the room in the buffer, on return the frame's full length. A null or
// short buffer writes nothing and returns false, so a first call can ask for the size.
bool WebSocket_BuildFrame(uint8_t* out, size_t* out_length, const uint8_t* payload, size_t size, uint8_t opcode,
                          const uint8_t* mask_key) {
  const size_t header = WebSocket_HeaderLength(size, mask_key != nullptr);
  if (out == nullptr || *out_length < header + size) {
    *out_length = header + size;
    return false;
  }
  WebSocket_WriteHeader(out, size, opcode, mask_key);
  uint8_t* body = out + header;
  if (mask_key != nullptr) {
    // Masks while copying, which leaves the caller's payload unchanged.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(payload[i] ^ mask_key[i & 3]);
  } else if (size > 0) {
    std::memcpy(body, payload, size);
  }
  *out_length = header + size;
  return true;
}

// ---- The reader ------------------------------------------------------------------

void WebSocketFrameReader::Begin(uint8_t* data, size_t n) {
  // With nothing kept the caller's buffer is read in place, so it must stay valid while events are
  // drawn from it, and unmasking writes into it. Otherwise the chunk is appended first and the
  // pointers set afterwards, as the insert may move the storage.
  if (!m_kept.empty()) {
    m_kept.insert(m_kept.end(), data, data + n);
    m_inKept = true;
    m_cur = m_kept.data();
    m_end = m_kept.data() + m_kept.size();
  } else {
    m_inKept = false;
    m_cur = data;
    m_end = data + n;
  }
}

void WebSocketFrameReader::Clear() {
  m_kept.clear();
  m_assembly.clear();
  m_assembling = false;
  m_inKept = false;
  m_cur = m_end = nullptr;
}

void WebSocketFrameReader::KeepRest() {
  if (m_inKept) {
    // Removes the frames already read. This shifts the bytes that earlier events may point to, so
    // an event's data must be used before Next is called again.
    m_kept.erase(m_kept.begin(), m_kept.begin() + (m_cur - m_kept.data()));
  } else {
    m_kept.assign(m_cur, m_end);
  }
  m_inKept = false;
  m_cur = m_end = nullptr;
}

// Leaves a half-gathered message alone; the caller clears that itself where it must go too.
void WebSocketFrameReader::DropRest() {
  m_kept.clear();
  m_inKept = false;
  m_cur = m_end = nullptr;
}

WebSocketEvent WebSocketFrameReader::Next() {
  WebSocketEvent ev;
  // Bounded: each turn consumes one whole frame.
  for (;;) {
    if (m_cur == nullptr || m_cur >= m_end) {
      // The pointer is null once the rest was kept or dropped, so further calls simply return a
      // default event.
      if (m_cur != nullptr) KeepRest();
      return ev;
    }
    const uint64_t avail = static_cast<uint64_t>(m_end - m_cur);
    if (avail < 2) {
      KeepRest();
      return ev;
    }
    const uint8_t b0 = m_cur[0];
    const uint8_t b1 = m_cur[1];
    const bool fin = (b0 & 0x80) != 0;
    const uint8_t opcode = b0 & 0x0F;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t length = b1 & 0x7F;
    uint64_t header = 2;
    if (length == 126) {
      header = 4;
    } else if (length == 127) {
      header = 10;
    }
    if (masked) header += 4;
    // The extended length bytes may be read only after this test.
    if (avail < header) {
      KeepRest();
      return ev;
    }
    if (length == 126) {
      length = (static_cast<uint64_t>(m_cur[2]) << 8) | m_cur[3];
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | m_cur[2 + i];
    }
    const bool control = (opcode & 0x08) != 0;
    const bool known = opcode <= kWsOpBinary || opcode == kWsOpClose || opcode == kWsOpPing || opcode == kWsOpPong;
    if (!known) {
      ev.kind = WebSocketEvent::kBadOpcode;
      ev.opcode = opcode;
      ev.header = b0;
      ev.left = static_cast<size_t>(avail);
      DropRest();
      return ev;
    }
    // Checked before anything of the payload is kept: a claim over the
    // caps (a top bit set included) ends the read.
    const uint64_t assembled = (opcode == kWsOpContinuation ? m_assembly.size() : 0) + length;
    // The length is tested on its own as well as in the sum, so a sum that wraps around cannot
    // slip under the cap.
    if ((length >> 63) != 0 || length > kWebSocketMessageCap || (control && length > kWebSocketControlCap) ||
        (!control && assembled > kWebSocketMessageCap)) {
      ev.kind = WebSocketEvent::kTooLarge;
      ev.length = length;
      DropRest();
      m_assembly.clear();
      m_assembling = false;
      return ev;
    }
    if (masked && m_refuseMasked) {
      ev.kind = WebSocketEvent::kMasked;
      DropRest();
      return ev;
    }
    // An incomplete frame is kept still masked. Unmasking it before it is whole would apply the
    // key twice when the frame is read again.
    if (avail - header < length) {
      KeepRest();
      return ev;
    }
    uint8_t* payload = m_cur + header;
    const size_t size = static_cast<size_t>(length);
    if (masked) {
      // The mask key is the last four bytes of the header.
      const uint8_t* key = m_cur + header - 4;
      for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(payload[i] ^ key[i & 3]);
    }
    m_cur = payload + size;
    if (opcode == kWsOpClose) {
      ev.kind = WebSocketEvent::kClose;
      // A close frame may come without a code. With one, the bytes 0x03 0xE8 give 1000.
      if (size >= 2) {
        ev.has_code = true;
        ev.code = (payload[0] << 8) | payload[1];
      }
      DropRest();
      return ev;
    }
    // Returns without touching the assembly, so a ping between two fragments does not disturb the
    // message.
    if (opcode == kWsOpPing || opcode == kWsOpPong) {
      ev.kind = opcode == kWsOpPing ? WebSocketEvent::kPing : WebSocketEvent::kPong;
      ev.data = payload;
      ev.size = size;
      return ev;
    }
    if (opcode != kWsOpContinuation) {
      // Set by the first frame only, as continuation frames do not say the type. Text "Hel"
      // without the final bit, then a final continuation "lo", gives one text message "Hello".
      m_assemblyText = opcode == kWsOpText;
      m_assembly.clear();
      if (fin) {
        m_assembling = false;
        ev.kind = WebSocketEvent::kMessage;
        ev.data = payload;
        ev.size = size;
        ev.text = m_assemblyText;
        return ev;
      }
      m_assembling = true;
    }
    m_assembly.insert(m_assembly.end(), payload, payload + size);
    if (!fin) continue;
    // The last fragment: the assembled message, handed out from a buffer
    // of its own so the assembly can start afresh at once.
    m_delivered.swap(m_assembly);
    // After the swap this holds the previously delivered message, which must not lead the next
    // one.
    m_assembly.clear();
    m_assembling = false;
    ev.kind = WebSocketEvent::kMessage;
    ev.data = m_delivered.data();
    ev.size = m_delivered.size();
    ev.text = m_assemblyText;
    return ev;
  }
}
