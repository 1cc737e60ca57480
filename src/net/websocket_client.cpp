/*
 * Runs one client connection as a state machine that Pump moves from connect through optional TLS
 * and the upgrade to open frames, going through as many phases in a call as the socket allows.
 * Outgoing messages become masked frames in m_out, and Flush passes them through WriteRaw to TLS
 * or straight to m_transport. Incoming bytes go from ReadSome to m_reader, and whole messages wait
 * in m_messages until Receive takes them. With TLS, OpenSSL reads and writes the same socket
 * through a custom BIO. Lost records that an open connection ended, while Fail releases the
 * socket, so Lost comes first where both are needed.
 */
#include "net/websocket_client.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/base64.h"
#include "core/console.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "pal/tls_library.h"

namespace {

// Bytes handed to the system before the next piece of a queued message is
// written; bounds what a slow server leaves in the socket's send queue.
constexpr size_t kTransportHighWater = 256 * 1024;
// The piece size also keeps each length passed to SSL_write well inside an int.
constexpr size_t kWriteChunk = 64 * 1024;
// What Send accepts in all before refusing.
constexpr size_t kOutgoingCap = 2 * kWebSocketMessageCap;
// The body of a refused upgrade is logged up to this many bytes.
constexpr size_t kBodyCap = 64 * 1024;
// Reads of one pass.
constexpr int kReadTurns = 64;
// A scratch buffer of this size is kept between reads, so it is allocated once and not on each
// pass.
constexpr size_t kReadSize = 64 * 1024;
// Whole messages held before reading pauses.
constexpr size_t kMessagesWaiting = 4096;

// Text that may stand in a request line or header: printable ASCII only.
bool IsHeaderSafe(const std::string& s, bool allow_space) {
  // Refusing control bytes keeps CR and LF out, so a host, path or protocol can't end its line
  // early and add header lines to the request. An empty string passes.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || (c == ' ' && !allow_space)) return false;
  }
  return true;
}

// The TLS library is called through its tables (pal/tls_library.h): it is
// opened at the first secure connection.
using pal::Crypto;
using pal::Ssl;

// A context of its own for every connection, so the certificate store in
// force (SSL_CERT_FILE, SSL_CERT_DIR) is the one of the connect.
SSL_CTX* NewClientContext() {
  SSL_CTX* ctx = Ssl().SSL_CTX_new(Ssl().TLS_client_method());
  if (ctx == nullptr) return nullptr;
  // The ctrl call with this command is what the library's SSL_CTX_set_min_proto_version macro
  // expands to; servers that offer nothing newer than TLS 1.1 fail the handshake.
  Ssl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  Ssl().SSL_CTX_set_default_verify_paths(ctx);
  // On a client, SSL_VERIFY_PEER makes SSL_connect fail when the certificate chain doesn't verify.
  // The name check is set for each connection in Pump.
  Ssl().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// Declared ahead because TransportMethod needs their addresses, while their bodies need the
// complete WebSocketClientImpl.
int BioWrite(BIO* bio, const char* data, int n);
int BioRead(BIO* bio, char* out, int n);
// OpenSSL flushes its BIO during the handshake and takes a result of 0 or less as a failure, so
// flush must report 1 although nothing is buffered here.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write a BIO whose init flag is not set.
  Crypto().BIO_set_init(bio, 1);
  return 1;
}

// The method table is built once and shared by all connections; the connection itself is attached
// to each BIO with BIO_set_data. If the table can't be built the result stays null, and Pump
// reports a failed handshake.
BIO_METHOD* TransportMethod() {
  static std::once_flag once;
  static BIO_METHOD* method = nullptr;
  std::call_once(once, [] {
    const pal::CryptoEntries& crypto = Crypto();
    method = crypto.BIO_meth_new(crypto.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "engine socket");
    if (method == nullptr) return;
    crypto.BIO_meth_set_write(method, BioWrite);
    crypto.BIO_meth_set_read(method, BioRead);
    crypto.BIO_meth_set_ctrl(method, BioCtrl);
    crypto.BIO_meth_set_create(method, BioCreate);
  });
  return method;
}

// A certificate verdict is preferred because it names the cause, where the error queue would only
// say that verification failed. With a null ssl only the queue is looked at. The queue is emptied
// at the end so that old entries don't colour a later SSL_get_error. Call it before Fail, which
// frees the SSL object.
std::string TlsErrorText(SSL* ssl) {
  const pal::CryptoEntries& crypto = Crypto();
  const long verify = ssl != nullptr ? Ssl().SSL_get_verify_result(ssl) : X509_V_OK;
  std::string text;
  if (verify != X509_V_OK) {
    text = crypto.X509_verify_cert_error_string(verify);
  } else if (const unsigned long e = crypto.ERR_get_error()) {
    char buf[256];
    crypto.ERR_error_string_n(e, buf, sizeof buf);
    text = buf;
  } else {
    text = "connection closed";
  }
  crypto.ERR_clear_error();
  return text;
}

}  // namespace

// Holds the connection's state for WebSocketClient. The BIO stores a plain pointer to this object,
// so it must stay at one address for as long as m_ssl lives.
class WebSocketClientImpl {
 public:
  // The usual path is kConnecting, kTls for secure URLs, kResponse, kOpen. A status other than 101
  // leads to kBody, which logs the server's answer and then fails. kFailed is final.
  enum class Phase { kConnecting, kTls, kResponse, kBody, kOpen, kFailed };

  WebSocketClientImpl(int32_t id, const WebSocketURL& url, const char* protocol)
      : m_id(id), m_url(url), m_transport(0) {
    m_transport.m_id = id;
    // Servers must send unmasked frames, so a masked one is reported as kMasked and ends the
    // connection. This is set before Start, ahead of any received byte.
    m_reader.SetRefuseMasked(true);
    if (protocol != nullptr) m_protocol = protocol;
    Start();
  }
  ~WebSocketClientImpl() {
    // The SSL object goes before its context. Fail may already have freed it and set it to null,
    // but the context is released only here.
    if (m_ssl != nullptr) Ssl().SSL_free(m_ssl);
    if (m_ctx != nullptr) Ssl().SSL_CTX_free(m_ctx);
  }

  void Start();
  void Pump();
  // A connection that was once open keeps giving 1 after it fails, so its end shows through Closed
  // and not as a failed connect. Messages already received can still be taken then.
  int32_t State() const {
    if (m_phase == Phase::kOpen) return 1;
    if (m_phase == Phase::kFailed) return m_wasOpen ? 1 : 2;
    return 0;
  }
  bool Send(const uint8_t* bytes, size_t size, bool text);
  bool Receive(const uint8_t** bytes, size_t* size, bool* text);
  bool Closed() const { return m_closed; }
  int Fd() const { return m_transport.Fd(); }
  // m_outBytes counts the front frame in full until its last byte is written, so the written part
  // is subtracted. Bytes the transport holds are added.
  size_t Queued() const { return m_outBytes - m_outOffset + m_transport.QueuedBytes(); }
  short WantedEvents() const;

  // The transport under OpenSSL.
  bool TransportWrite(const char* data, int n) { return m_transport.Send(data, static_cast<size_t>(n)) == n; }

 private:
  void Fail();
  void Lost();
  void SendUpgrade();
  void ReadResponse();
  void ReadBody();
  void ReadFrames();
  bool HandleResponse(size_t header_end);
  void FinishBody();
  void Flush();
  bool QueueFrame(const uint8_t* payload, size_t size, uint8_t opcode);
  // Reads into out: bytes, 0 for nothing now, -1 for the end or an error.
  long ReadSome(uint8_t* out, size_t n);
  bool WriteRaw(const uint8_t* data, size_t n);

  int32_t m_id;
  WebSocketURL m_url;
  std::string m_protocol;
  zzSocket m_transport;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  Phase m_phase = Phase::kConnecting;
  // Set once by a good upgrade and never reset; it separates a lost connection from one that never
  // opened.
  bool m_wasOpen = false;
  bool m_closed = false;
  // Keeps a second close frame from being queued.
  bool m_closeSent = false;
  std::string m_key;
  // Holds the header block first, then the body of a refused upgrade; it is emptied once the
  // connection opens.
  std::vector<uint8_t> m_in;  // the response being read
  // Stays SIZE_MAX when the response gives no length; the body then runs to the end of the
  // connection or to kBodyCap.
  size_t m_bodyWanted = SIZE_MAX;
  WebSocketFrameReader m_reader;
  std::deque<std::pair<std::vector<uint8_t>, bool>> m_messages;
  std::vector<uint8_t> m_current;
  std::deque<std::vector<uint8_t>> m_out;  // whole frames, oldest first
  size_t m_outBytes = 0;                   // bytes in m_out
  size_t m_outOffset = 0;                  // of the front frame, written
  std::vector<uint8_t> m_readScratch;
  bool m_pendingBegun = false;  // bytes that came with the response, begun
  uint8_t m_random[256] = {};
  // Unused bytes at the end of m_random; 0 makes the next QueueFrame refill it.
  size_t m_randomLeft = 0;
};

namespace {
// BIO_clear_retry_flags and BIO_set_retry_read of the library's headers.
void ClearRetry(BIO* bio) { Crypto().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }
// Without these flags SSL_get_error would report a hard error for an empty socket instead of
// SSL_ERROR_WANT_READ.
void SetRetryRead(BIO* bio) { Crypto().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY); }

// The transport takes all n bytes or the write fails; there is no partial result. As no retry flag
// is set, OpenSSL treats -1 as final.
int BioWrite(BIO* bio, const char* data, int n) {
  ClearRetry(bio);
  auto* c = static_cast<WebSocketClientImpl*>(Crypto().BIO_get_data(bio));
  return c != nullptr && c->TransportWrite(data, n) ? n : -1;
}
// Reads straight from the system socket, past m_transport. An ended connection and a hard error
// both give 0, and only a socket with nothing to read asks for a retry.
int BioRead(BIO* bio, char* out, int n) {
  ClearRetry(bio);
  auto* c = static_cast<WebSocketClientImpl*>(Crypto().BIO_get_data(bio));
  if (c == nullptr || c->Fd() < 0) return 0;
  const long r = pal::net::Recv(c->Fd(), out, static_cast<size_t>(n), true);
  if (r > 0) return static_cast<int>(r);
  if (r == 0) return 0;
  if (pal::net::WouldBlock(pal::net::LastError())) {
    SetRetryRead(bio);
    return -1;
  }
  return 0;
}
}  // namespace

// Runs from the constructor, so failures are recorded in m_phase instead of being returned. The
// strings are checked before the host is resolved or a socket exists.
void WebSocketClientImpl::Start() {
  if (!IsHeaderSafe(m_url.host, false) || !IsHeaderSafe(m_url.path, false) || !IsHeaderSafe(m_protocol, true)) {
    DebugOutputConsole.Output("Socket(%d): Error opening WebSocket request (error code %u)\n", m_id,
                              static_cast<unsigned>(EINVAL));
    m_phase = Phase::kFailed;
    return;
  }
  if (m_protocol.size() > 512) {
    DebugOutputConsole.Output("Socket(%d): Error add request headers (error code %u)\n", m_id,
                              static_cast<unsigned>(EINVAL));
    m_phase = Phase::kFailed;
    return;
  }
  sockaddr_in6 address{};
  if (pal::net::Resolve(m_url.host.c_str(), &address) != 0) {
    DebugOutputConsole.Output("Socket(%d): WebSocket connection failed\n", m_id);
    m_phase = Phase::kFailed;
    return;
  }
  address.sin6_port = htons(static_cast<uint16_t>(m_url.port));
  if (m_transport.CreateSocket() != 0 && !m_transport.HasSystemSocket()) {
    DebugOutputConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                              static_cast<unsigned>(pal::net::LastError()));
    m_phase = Phase::kFailed;
    return;
  }
  if (pal::net::Connect(m_transport.Fd(), address) != 0) {
    const int error = pal::net::LastError();
    // A non-blocking connect normally reports EINPROGRESS; the outcome is picked up later in Pump.
    if (error != EINPROGRESS && error != EAGAIN) {
      DebugOutputConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                                static_cast<unsigned>(error));
      Fail();
      return;
    }
  }
  m_phase = Phase::kConnecting;
}

// Ends the connection for good: TLS is freed before the transport under it closes, and unsent
// frames are dropped. m_messages is left alone so that Receive can still hand out what arrived.
// m_closed isn't touched either; callers that lose an open connection call Lost first.
void WebSocketClientImpl::Fail() {
  m_phase = Phase::kFailed;
  if (m_ssl != nullptr) {
    Ssl().SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  m_transport.Close();
  m_out.clear();
  m_outBytes = m_outOffset = 0;
}

// Marks the connection closed and logs it once, however often it is called. The phase stays as it
// is, so after a close frame Pump can still write the answer.
void WebSocketClientImpl::Lost() {
  if (!m_closed) DebugOutputConsole.Output("Socket(%d) - Lost connection to %s\n", m_id, m_url.host.c_str());
  m_closed = true;
}

// POLLOUT is asked for only when there is something to wait for. An idle socket is nearly always
// writable, so asking every time would make Wait spin.
short WebSocketClientImpl::WantedEvents() const {
  short events = POLLIN;
  if (m_phase == Phase::kConnecting || m_transport.HasQueuedSend()) events |= POLLOUT;
  return events;
}

bool WebSocketClientImpl::WriteRaw(const uint8_t* data, size_t n) {
  // SSL_write with a length of 0 has no defined result, so empty writes end here.
  if (n == 0) return true;
  if (m_ssl != nullptr) {
    Crypto().ERR_clear_error();
    const int r = Ssl().SSL_write(m_ssl, data, static_cast<int>(n));
    return r == static_cast<int>(n);
  }
  return m_transport.Send(data, n) == static_cast<long>(n);
}

long WebSocketClientImpl::ReadSome(uint8_t* out, size_t n) {
  if (m_ssl != nullptr) {
    // SSL_get_error also looks at the thread's error queue, so entries left by earlier calls must
    // be gone before the read.
    Crypto().ERR_clear_error();
    const int r = Ssl().SSL_read(m_ssl, out, static_cast<int>(n));
    if (r > 0) return r;
    const int e = Ssl().SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    Crypto().ERR_clear_error();
    return -1;
  }
  if (m_transport.Fd() < 0) return -1;
  const long r = pal::net::Recv(m_transport.Fd(), out, n, true);
  if (r > 0) return r;
  if (r < 0 && pal::net::WouldBlock(pal::net::LastError())) return 0;
  return -1;
}

// Sends the request and moves to kResponse only when the transport took all of it. The random key
// is kept in m_key because the response's accept value is checked against it.
void WebSocketClientImpl::SendUpgrade() {
  uint8_t key[16];
  if (!WebSocket_RandomBytes(key, sizeof key)) {
    DebugOutputConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                              static_cast<unsigned>(errno));
    Fail();
    return;
  }
  // Base64 turns 16 bytes into 24 characters, which fit here with the terminator.
  char text[32] = {};
  Base64_EncodeBuffer(key, sizeof key, text, sizeof text);
  m_key = text;
  std::string request = "GET " + m_url.path + " HTTP/1.1\r\nHost: " + m_url.host;
  // The default port is left out of Host: 80 for plain and 443 for secure URLs. Port 8080 gives
  // "Host: name:8080".
  if (m_url.port != (m_url.secure ? 443 : 80)) {
    request += ':';
    request += std::to_string(m_url.port);
  }
  request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key +
             "\r\nSec-WebSocket-Version: 13\r\n";
  if (!m_protocol.empty()) request += "Sec-WebSocket-Protocol: " + m_protocol + "\r\n";
  request += "User-Agent: Kestrelon\r\n\r\n";
  if (!WriteRaw(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
    DebugOutputConsole.Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                              static_cast<unsigned>(pal::net::LastError()));
    Fail();
    return;
  }
  m_phase = Phase::kResponse;
}

void WebSocketClientImpl::Pump() {
  if (m_phase == Phase::kConnecting) {
    pollfd p{m_transport.Fd(), POLLOUT, 0};
    // A timeout of 0 only asks whether the connect has finished; until then each Pump returns
    // here.
    if (pal::net::Poll(&p, 1, 0) <= 0) return;
    // A finished connect may have failed, and the socket also becomes writable then, so the
    // pending error decides.
    const int error = pal::net::PendingError(m_transport.Fd());
    if (error != 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
      DebugOutputConsole.Output("Socket(%d): WebSocket connection failed\n", m_id);
      Fail();
      return;
    }
    if (m_url.secure) {
      m_ctx = NewClientContext();
      BIO_METHOD* method = TransportMethod();
      m_ssl = m_ctx != nullptr ? Ssl().SSL_new(m_ctx) : nullptr;
      BIO* bio = m_ssl != nullptr && method != nullptr ? Crypto().BIO_new(method) : nullptr;
      // A null at any step above ends up here, so one check covers the context, the SSL object,
      // the method and the BIO.
      if (bio == nullptr) {
        DebugOutputConsole.Output("Socket(%d): TLS handshake failed (%s)\n", m_id, TlsErrorText(nullptr).c_str());
        Fail();
        return;
      }
      Crypto().BIO_set_data(bio, this);
      // The SSL object takes over the BIO, one reference for both directions, so nothing else
      // frees it.
      Ssl().SSL_set_bio(m_ssl, bio, bio);
      Ssl().SSL_ctrl(m_ssl, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
      in6_addr ip6{};
      in_addr ip4{};
      // An address is matched against the certificate's IP entries and gets no server name, since
      // SNI carries DNS names only. Any other host is sent as SNI and must match the certificate's
      // names.
      const bool literal = inet_pton(AF_INET6, m_url.host.c_str(), &ip6) == 1 ||
                           inet_pton(AF_INET, m_url.host.c_str(), &ip4) == 1;
      if (literal) {
        Crypto().X509_VERIFY_PARAM_set1_ip_asc(Ssl().SSL_get0_param(m_ssl), m_url.host.c_str());
      } else {
        // SSL_set_tlsext_host_name of the library's headers.
        Ssl().SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(m_url.host.c_str()));
        Ssl().SSL_set1_host(m_ssl, m_url.host.c_str());
      }
      m_phase = Phase::kTls;
    } else {
      SendUpgrade();
    }
  }
  if (m_phase == Phase::kTls) {
    Crypto().ERR_clear_error();
    const int r = Ssl().SSL_connect(m_ssl);
    if (r == 1) {
      SendUpgrade();
    } else {
      const int e = Ssl().SSL_get_error(m_ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        DebugOutputConsole.Output("Socket(%d): TLS handshake failed (%s)\n", m_id, TlsErrorText(m_ssl).c_str());
        Fail();
        return;
      }
    }
  }
  if (m_phase == Phase::kResponse) ReadResponse();
  if (m_phase == Phase::kBody) ReadBody();
  if (m_phase == Phase::kOpen) {
    // The phase is tested again after each step because Flush and ReadFrames may call Fail, which
    // frees the TLS object. The second Flush sends the pongs and close answers that ReadFrames
    // queued.
    Flush();
    if (m_phase == Phase::kOpen) ReadFrames();
    if (m_phase == Phase::kOpen) Flush();
  }
  // Covers each phase, so handshake bytes and the upgrade request left in the transport also get
  // out.
  if (m_phase != Phase::kFailed && m_transport.HasQueuedSend()) {
    if (!m_transport.FlushQueue()) {
      if (m_phase == Phase::kOpen) Lost();
      Fail();
      return;
    }
  }
  // A closed connection whose last frames are out gives its socket back.
  if (m_phase == Phase::kOpen && m_closed && m_out.empty() && !m_transport.HasQueuedSend()) Fail();
}

void WebSocketClientImpl::ReadResponse() {
  for (int turn = 0; turn < kReadTurns; ++turn) {
    const size_t old = m_in.size();
    if (old >= kWebSocketHeaderCap) break;
    // The buffer is opened to the full cap for the read and cut back to what arrived, so
    // m_in.size() is the true count after each turn.
    m_in.resize(kWebSocketHeaderCap);
    const long n = ReadSome(m_in.data() + old, kWebSocketHeaderCap - old);
    m_in.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      DebugOutputConsole.Output("Socket(%d): Bad response (error code %u)\n", m_id, static_cast<unsigned>(ECONNRESET));
      Fail();
      return;
    }
    // The end of the header block: a blank line.
    const size_t from = old >= 3 ? old - 3 : 0;
    // Starts three bytes back because the blank line may be split between reads. With 100 old
    // bytes ending in CR LF CR, the scan starts at 97, finds the LF at 100 and gives a header end
    // of 101.
    for (size_t i = from; i + 3 < m_in.size(); ++i) {
      if (m_in[i] == '\r' && m_in[i + 1] == '\n' && m_in[i + 2] == '\r' && m_in[i + 3] == '\n') {
        HandleResponse(i + 4);
        return;
      }
    }
    if (n == 0) return;
  }
  if (m_in.size() >= kWebSocketHeaderCap) {
    DebugOutputConsole.Output("Socket(%d): Bad response (error code %u)\n", m_id, static_cast<unsigned>(EMSGSIZE));
    Fail();
  }
}

// The result shows in m_phase: kOpen, kBody or kFailed. Bytes after header_end belong to the body
// or to the first frames and are kept for them.
bool WebSocketClientImpl::HandleResponse(size_t header_end) {
  WebSocketResponse response;
  if (!WebSocket_ParseResponse(reinterpret_cast<const char*>(m_in.data()), header_end, m_key, &response)) {
    DebugOutputConsole.Output("Socket(%d): Bad response (error code %u)\n", m_id, static_cast<unsigned>(EPROTO));
    Fail();
    return false;
  }
  const unsigned status = response.status;
  const size_t content_length = response.content_length;
  if (status != 101) {
    DebugOutputConsole.Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_id, status);
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(header_end));
    m_bodyWanted = content_length;
    m_phase = Phase::kBody;
    return false;
  }
  if (!response.upgrade_ok) {
    DebugOutputConsole.Output("Socket(%d): WebSocket upgrade failed (error code %u)\n", m_id,
                              static_cast<unsigned>(EPROTO));
    Fail();
    return false;
  }
  DebugOutputConsole.Output("Socket(%d): WebSocket connection established\n", m_id);
  m_phase = Phase::kOpen;
  m_wasOpen = true;
  // Frames that came in the same read as the response.
  std::vector<uint8_t> rest(m_in.begin() + static_cast<std::ptrdiff_t>(header_end), m_in.end());
  m_in.clear();
  m_in.shrink_to_fit();
  if (!rest.empty()) {
    // The reader keeps pointers into this buffer. Swapping the vectors moves ownership but not the
    // bytes, so the pointers stay good as long as m_readScratch isn't resized before ReadFrames
    // has drained them.
    m_reader.Begin(rest.data(), rest.size());
    // Parsed through the same path as later reads.
    m_readScratch.swap(rest);
    m_pendingBegun = true;
  }
  return true;
}

// Collects the body over as many Pump calls as it takes and ends at the announced length, at
// kBodyCap or when the connection ends. An announced length of 0 ends at once.
void WebSocketClientImpl::ReadBody() {
  bool ended = false;
  for (int turn = 0; turn < kReadTurns; ++turn) {
    if (m_in.size() >= kBodyCap || m_in.size() >= m_bodyWanted) {
      ended = true;
      break;
    }
    const size_t old = m_in.size();
    const size_t room = kBodyCap - old;
    m_in.resize(kBodyCap);
    const long n = ReadSome(m_in.data() + old, room);
    m_in.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      ended = true;
      break;
    }
    if (n == 0) break;
  }
  if (m_in.size() >= kBodyCap || m_in.size() >= m_bodyWanted) ended = true;
  if (ended) FinishBody();
}

// Logs the body and then fails the connection; as it was never open, State gives 2. For "a", CR,
// LF, "b" the first line ends at 1, the pair is skipped and the next line starts at 3.
void WebSocketClientImpl::FinishBody() {
  size_t n = m_in.size();
  if (n > kBodyCap) n = kBodyCap;
  if (m_bodyWanted < n) n = m_bodyWanted;
  size_t at = 0;
  // Line by line; CR LF, CR or LF end a line.
  while (at < n) {
    size_t end = at;
    while (end < n && m_in[end] != '\r' && m_in[end] != '\n') ++end;
    const std::string line(reinterpret_cast<const char*>(m_in.data()) + at, end - at);
    DebugOutputConsole.Output("Socket(%d): %s\n", m_id, line.c_str());
    if (end < n && m_in[end] == '\r' && end + 1 < n && m_in[end + 1] == '\n') ++end;
    at = end + 1;
  }
  Fail();
}

// Masks and queues one frame without writing it. It returns false when the unsent bytes plus this
// payload pass kOutgoingCap or when no random bytes can be had, and nothing is queued then.
bool WebSocketClientImpl::QueueFrame(const uint8_t* payload, size_t size, uint8_t opcode) {
  if (m_outBytes - m_outOffset + size > kOutgoingCap) return false;
  uint8_t key[4];
  if (m_randomLeft < 4) {
    if (!WebSocket_RandomBytes(m_random, sizeof m_random)) return false;
    m_randomLeft = sizeof m_random;
  }
  // Each frame uses four fresh bytes, so one fill of 256 serves 64 frames. With 252 left the key
  // is taken from offset 4.
  std::memcpy(key, m_random + sizeof m_random - m_randomLeft, 4);
  m_randomLeft -= 4;
  std::vector<uint8_t> frame;
  size_t length = 0;
  // The first call has room for 0 bytes, so it only stores the frame's full length; the second one
  // builds it.
  WebSocket_BuildFrame(nullptr, &length, payload, size, opcode, key);
  frame.resize(length);
  WebSocket_BuildFrame(frame.data(), &length, payload, size, opcode, key);
  m_outBytes += frame.size();
  m_out.push_back(std::move(frame));
  return true;
}

// Writes queued frames in order until none are left or the transport holds too much. A frame of
// 150000 bytes goes out as 65536, 65536 and 18928, with m_outOffset marking the place between
// pieces and between calls.
void WebSocketClientImpl::Flush() {
  // Bounded: every turn writes a piece of a frame or stops.
  for (int turn = 0; turn < 4096 && !m_out.empty(); ++turn) {
    if (m_transport.QueuedBytes() >= kTransportHighWater) {
      // The transport is full enough, so it gets one chance to drain. If it stays above the mark,
      // the rest waits for a later Pump.
      if (!m_transport.FlushQueue()) {
        Lost();
        Fail();
        return;
      }
      if (m_transport.QueuedBytes() >= kTransportHighWater) return;
    }
    std::vector<uint8_t>& front = m_out.front();
    size_t n = front.size() - m_outOffset;
    if (n > kWriteChunk) n = kWriteChunk;
    if (!WriteRaw(front.data() + m_outOffset, n)) {
      Lost();
      Fail();
      return;
    }
    m_outOffset += n;
    if (m_outOffset == front.size()) {
      m_outBytes -= front.size();
      m_outOffset = 0;
      m_out.pop_front();
    }
  }
}

void WebSocketClientImpl::ReadFrames() {
  // Reading stops while whole messages wait to be taken, so a peer sending
  // faster than the game takes them is held back by the connection.
  for (int turn = 0; turn < kReadTurns && m_phase == Phase::kOpen && !m_closed && m_messages.size() < kMessagesWaiting;
       ++turn) {
    long n = 0;
    if (m_pendingBegun) {
      m_pendingBegun = false;
      // Any value above 0 will do: these bytes were given to Begin by HandleResponse, and they
      // must be parsed before the scratch buffer is resized or read into again.
      n = 1;
    } else {
      // Resizing is allowed here because the last read was drained to kNone, and the reader keeps
      // an incomplete frame in its own storage.
      if (m_readScratch.size() < kReadSize) m_readScratch.resize(kReadSize);
      n = ReadSome(m_readScratch.data(), m_readScratch.size());
      if (n == 0) return;
      if (n < 0) {
        Lost();
        Fail();
        return;
      }
      m_reader.Begin(m_readScratch.data(), static_cast<size_t>(n));
    }
    // Bounded by the bytes of the read: every event consumes a frame.
    for (;;) {
      const WebSocketEvent ev = m_reader.Next();
      if (ev.kind == WebSocketEvent::kNone) break;
      if (ev.kind == WebSocketEvent::kMessage) {
        // Copied because the event's bytes are only valid until the next call of Next. One read
        // may carry m_messages past kMessagesWaiting, as the limit is tested between reads.
        m_messages.emplace_back(std::vector<uint8_t>(ev.data, ev.data + ev.size), ev.text);
      } else if (ev.kind == WebSocketEvent::kPing) {
        if (!QueueFrame(ev.data, ev.size, kWsOpPong)) {
          Lost();
          Fail();
          return;
        }
      } else if (ev.kind == WebSocketEvent::kPong) {
        continue;
      } else if (ev.kind == WebSocketEvent::kClose) {
        // The close is answered with the same code (none without one).
        uint8_t code[2] = {static_cast<uint8_t>(ev.code >> 8), static_cast<uint8_t>(ev.code)};
        // The code goes out high byte first: 1000 is 0x03E8, sent as 03 E8.
        if (!m_closeSent) QueueFrame(code, ev.has_code ? 2 : 0, kWsOpClose);
        m_closeSent = true;
        // Fail is not called here: the phase stays kOpen so that Pump can write the close frame,
        // and it releases the socket once both queues are empty. Reading stops through m_closed.
        Lost();
        return;
      } else {
        if (ev.kind == WebSocketEvent::kTooLarge) {
          DebugOutputConsole.Output("Socket(%d): WebSocket frame too large (%llu)\n", m_id,
                                    static_cast<unsigned long long>(ev.length));
        } else if (ev.kind == WebSocketEvent::kBadOpcode) {
          DebugOutputConsole.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id,
                                    ev.opcode, ev.header, static_cast<int>(ev.left));
        } else {
          DebugOutputConsole.Output("Socket(%d): Masked WebSocket frame from the server\n", m_id);
        }
        // A protocol error (1002) or a message too big (1009) ends the
        // connection.
        const uint16_t status = ev.kind == WebSocketEvent::kTooLarge ? 1009 : 1002;
        uint8_t code[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
        if (!m_closeSent) QueueFrame(code, 2, kWsOpClose);
        m_closeSent = true;
        Lost();
        return;
      }
    }
  }
}

// Pumps first so that a close that has already arrived is noticed before the message is queued.
// True means the message was queued; a write that fails afterwards shows through Closed.
bool WebSocketClientImpl::Send(const uint8_t* bytes, size_t size, bool text) {
  Pump();
  if (m_closed) {
    DebugOutputConsole.Output("Attempted to send packet on closed WebSocket\n");
    return false;
  }
  if (m_phase != Phase::kOpen) return false;
  if (size > kWebSocketMessageCap) return false;
  if (!QueueFrame(bytes, size, text ? kWsOpText : kWsOpBinary)) return false;
  Flush();
  if (m_phase == Phase::kOpen && m_transport.HasQueuedSend() && !m_transport.FlushQueue()) {
    Lost();
    Fail();
  }
  return true;
}

// Waiting messages are handed out before the socket is touched, also after the connection has
// ended.
bool WebSocketClientImpl::Receive(const uint8_t** bytes, size_t* size, bool* text) {
  if (m_messages.empty()) Pump();
  if (m_messages.empty()) return false;
  // The swap keeps the bytes alive in m_current after the queue entry is removed, without a copy.
  // The next message taken replaces them.
  m_current.swap(m_messages.front().first);
  *text = m_messages.front().second;
  m_messages.pop_front();
  *bytes = m_current.data();
  *size = m_current.size();
  return true;
}

// ---- WebSocketClient ---------------------------------------------------------------

WebSocketClient::WebSocketClient(int32_t socket_id, const WebSocketURL& url, const char* protocol)
    : m_impl(std::make_unique<WebSocketClientImpl>(socket_id, url, protocol)) {}
// Defined here because unique_ptr needs the complete WebSocketClientImpl to delete it.
WebSocketClient::~WebSocketClient() = default;

int32_t WebSocketClient::Poll() {
  m_impl->Pump();
  return m_impl->State();
}

int32_t WebSocketClient::Wait(int32_t milliseconds) {
  const int64_t limit = milliseconds < 0 ? 60000 : milliseconds;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  // Bounded by the time: each turn waits up to 10 ms on the socket.
  for (;;) {
    // Polled before the clock is read, so a wait of 0 ms still moves the connection on once.
    const int32_t state = Poll();
    if (state != 0) return state;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return 0;
    // The remainder is cut to whole milliseconds, so 0.4 ms becomes 0; the poll below then waits 1
    // ms instead of spinning. With 37 ms left it waits at most 10.
    int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (left > 10) left = 10;
    pollfd p{m_impl->Fd(), m_impl->WantedEvents(), 0};
    pal::net::Poll(&p, 1, static_cast<int>(left < 1 ? 1 : left));
  }
}

bool WebSocketClient::Send(const uint8_t* bytes, size_t size, bool text) { return m_impl->Send(bytes, size, text); }
bool WebSocketClient::Receive(const uint8_t** bytes, size_t* size, bool* text) {
  return m_impl->Receive(bytes, size, text);
}
bool WebSocketClient::IsClosed() const { return m_impl->Closed(); }
int WebSocketClient::Fd() const { return m_impl->Fd(); }
size_t WebSocketClient::QueuedBytes() const { return m_impl->Queued(); }
