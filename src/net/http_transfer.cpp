// HTTP transfers over the transfer library: the session, the three ways to
// start a request and the worker routines (see net/http.h). Each worker runs
// one blocking transfer on an easy handle of its own; the session's share
// holds the cookie jar all of them use.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/console.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "net/http.h"
#include "net/http_headers.h"
#include "net/http_threads.h"
#include "pal/curl_library.h"
#include "pal/tls_library.h"

namespace {

constexpr const char* kUserAgent = "Kestrelon HTTP";
constexpr long kMaxRedirects = 10;

bool g_print_errors = false;

std::mutex& LimitsLock() {
  static std::mutex lock;
  return lock;
}
HttpLimits& Limits() {
  static HttpLimits limits;
  return limits;
}

// ---- The session -------------------------------------------------------------------

struct Session {
  bool open = false;
  // Workers read this without a lock, so it must be set before the first of them starts and may be
  // cleared only after all have ended.
  CURLSH* share = nullptr;
};
Session g_session;
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

// libcurl calls this from the worker threads around its use of shared data. The access argument is
// ignored: a shared read takes the same exclusive lock as a write.
void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void*) {
  const int slot = static_cast<int>(data);
  if (slot >= 0 && slot < CURL_LOCK_DATA_LAST) g_share_locks[slot].lock();
}
void ShareUnlock(CURL*, curl_lock_data data, void*) {
  const int slot = static_cast<int>(data);
  if (slot >= 0 && slot < CURL_LOCK_DATA_LAST) g_share_locks[slot].unlock();
}

// ---- Starting requests ---------------------------------------------------------------

// Starts the request's thread, or leaves it waiting in `waiting_state`.
void StartOrWait(HttpRequest* request, HttpThreadRoutine routine, int32_t waiting_state) {
  // The state is written only when no thread took the request. On true a worker may already be
  // storing states of its own, or the failed start has stored the complete state, and a write here
  // would wipe that out.
  if (!Http_StartThread(request, routine)) request->m_state.store(waiting_state);
}

// A new request whose receive buffer starts with the body.
HttpRequest* NewRequestWithBody(HttpRequestKind kind, const char* url, const void* body, int32_t body_length,
                                AsyncProcessCallback process, AsyncFreeCallback free_callback, void* user_data) {
  if (body == nullptr || body_length < 0) body_length = 0;
  auto* request = new HttpRequest(kind, url, std::max(kHttpInitialBuffer, body_length), process, free_callback,
                                  user_data);
  if (body_length > 0) std::memcpy(request->m_pReceiveBuffer.get(), body, static_cast<size_t>(body_length));
  request->m_bodyLength = body_length;
  return request;
}

// ---- The transfer --------------------------------------------------------------------

void SetError(HttpRequest* request, const char* step, const std::string& reason) {
  std::string text = std::string(step) + ": " + reason + "\n";
  if (text.size() > kHttpErrorTextMax) text.resize(kHttpErrorTextMax);
  request->m_errorText = text;
}

// What one worker's transfer keeps between the library's callbacks.
struct Transfer {
  HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  // A copy made at the start, so limits changed during a transfer touch only later ones.
  HttpLimits limits;
  HttpHeaderBlock block{0};
  bool status_seen = false;  // a status line arrived
  bool block_open = false;   // a header block began and has not ended
  // When set, it replaces libcurl's own message, which would not name the real cause.
  std::string failure;       // our own reason, when a callback ended it
};

// The receive buffer grown to `capacity` bytes, the bytes received kept.
bool GrowBuffer(HttpRequest* request, int64_t capacity) {
  if (capacity <= request->m_bufferSize) return true;
  // Allocated without throwing, so a lack of memory ends this one transfer instead of raising an
  // exception in the worker; the old buffer is still in place then.
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (grown == nullptr) return false;
  // Only received bytes move over. A request body still in the buffer is not kept, which is why
  // RunTransfer gives libcurl a copy of it before the transfer begins.
  const int32_t received = request->m_bytesReceived.load();
  if (received > 0) std::memcpy(grown.get(), request->m_pReceiveBuffer.get(), static_cast<size_t>(received));
  request->m_pReceiveBuffer = std::move(grown);
  request->m_bufferSize = static_cast<int32_t>(capacity);
  return true;
}

// The blank line of a header block: the status, the header map, the
// announced length, then state 3. False when the length is refused.
bool OnHeadersEnd(Transfer* t) {
  HttpRequest* request = t->request;
  const pal::CurlEntries& curl = pal::Curl();
  const int32_t line_status = t->block.StatusCode();
  // Returning early leaves the state as it was, so a 100 or 103 block does not look like the start
  // of the real answer.
  if (line_status >= 100 && line_status < 200) return true;  // an interim block
  long code = 0;
  if (curl.curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) code = line_status;
  request->m_httpStatus = static_cast<int32_t>(code);
  {
    DsLockGuard ds_lock;
    // This step runs for the block of a redirect as well, so the entries it left are dropped
    // before the next block is parsed.
    if (CDsMap* map = request->ResponseHeaders()) map->Clear();
  }
  request->ParseResponseHeaders(t->block.Text().c_str());
  curl_off_t length = -1;
  if (curl.curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  // An unknown length stays -1 and passes this test; WriteCallback then enforces the cap on the
  // bytes that arrive.
  if (length > t->limits.body_cap) {
    t->failure = "announced body of " + std::to_string(static_cast<long long>(length)) + " bytes is over the limit of " +
                 std::to_string(static_cast<long long>(t->limits.body_cap));
    return false;
  }
  request->m_contentLength.store(length >= 0 ? static_cast<int32_t>(length) : -1);
  // A body that would not fit with a byte to spare gets its buffer in one step: 5000 bytes
  // announced for a buffer of 5000 give 5001. Above presize_cap the buffer grows only as data
  // comes in, so a large announcement alone takes no memory.
  if (length >= 0 && length >= request->m_bufferSize && length <= t->limits.presize_cap) {
    if (!GrowBuffer(request, length + 1)) {
      t->failure = "out of memory";
      return false;
    }
  }
  // Comes last: a thread that sees this state can rely on the status, the headers and the length
  // being in place.
  request->m_state.store(kAsyncStateInProgress);
  return true;
}

// Feeds the piece to the block parser, which may stop in the middle at a blank line, so the loop
// goes on with the rest. A return other than the full byte count makes libcurl give up the
// transfer; each such path here has set t->failure first, directly or in OnHeadersEnd.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  if (Http_Stopping()) {
    t->failure = "stopped";
    return 0;
  }
  size_t offset = 0;
  while (offset < total) {
    size_t used = 0;
    const HttpHeaderBlock::Result result = t->block.Feed(data + offset, total - offset, &used);
    offset += used;
    if (t->block.HasStatusLine()) {
      // A response that breaks from here on keeps its status.
      t->status_seen = true;
      if (t->block.StatusCode() > 0) t->request->m_httpStatus = t->block.StatusCode();
    }
    if (result == HttpHeaderBlock::Result::kTooLarge) {
      t->failure = "header block over the limit of " + std::to_string(static_cast<long long>(t->limits.header_cap)) +
                   " bytes";
      return 0;
    }
    // Still true after the transfer, it means that the header text broke off before its blank
    // line; RunTransfer turns that into a failure.
    t->block_open = result == HttpHeaderBlock::Result::kMore && !t->block.Text().empty();
    if (result == HttpHeaderBlock::Result::kBlockEnd) {
      t->block_open = false;
      if (!OnHeadersEnd(t)) return 0;
    }
  }
  return total;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  HttpRequest* request = t->request;
  const size_t total = size * count;
  if (Http_Stopping()) {
    t->failure = "stopped";
    return 0;
  }
  const int64_t received = request->m_bytesReceived.load();
  int64_t take = static_cast<int64_t>(total);
  const bool over_cap = received + take > t->limits.body_cap;
  // Only the part that fits is kept: with a cap of 100 and 90 bytes received, a piece of 30 adds
  // 10, and the transfer then fails with those 100 bytes in the buffer.
  if (over_cap) take = t->limits.body_cap - received;
  const int64_t needed = received + take;
  if (needed > request->m_bufferSize) {
    // Grows by half each time, so many small pieces do not each cost a copy. The extra 1 gets a
    // size of 1 moving, since 1 * 3 / 2 is 1 again: for 5 bytes the size goes 1, 2, 3, 4, 6.
    int64_t capacity = std::max<int64_t>(request->m_bufferSize, 1);
    while (capacity < needed) capacity = capacity * 3 / 2 + (capacity < 2 ? 1 : 0);
    if (capacity > t->limits.body_cap) capacity = std::max(needed, t->limits.body_cap);
    if (!GrowBuffer(request, capacity)) {
      t->failure = "out of memory";
      return 0;
    }
  }
  if (take > 0) std::memcpy(request->m_pReceiveBuffer.get() + received, data, static_cast<size_t>(take));
  request->m_bytesReceived.store(static_cast<int32_t>(needed));
  if (over_cap) {
    t->failure = "body over the limit of " + std::to_string(static_cast<long long>(t->limits.body_cap)) + " bytes";
    return 0;
  }
  return total;
}

// libcurl calls this regularly, also while no data moves, so a stalled transfer notices the stop
// too; a value other than 0 aborts it.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return Http_Stopping() ? 1 : 0; }

// Whether the header lines hold one of that name (any letter case).
bool HasHeader(const std::vector<std::string>& lines, const char* name) {
  const size_t n = std::strlen(name);
  for (const std::string& line : lines) {
    // The colon must follow the name directly, so "Accept-Encoding: gzip" does not count as
    // "Accept".
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':') return true;
  }
  return false;
}

// A method may hold only token characters (it is written into the request
// line as it is).
bool IsToken(const std::string& method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { pal::Curl().curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { pal::Curl().curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { pal::Curl().curl_url_cleanup(url); }
};

// The URL taken apart and put together again: encoded where it must be, an
// http URL to port 443 made https. Null (and the reason) when it is refused.
CURLU* CrackUrl(const char* url, std::string* reason) {
  const pal::CurlEntries& curl = pal::Curl();
  CURLU* handle = curl.curl_url();
  if (handle == nullptr) {
    *reason = "out of memory";
    return nullptr;
  }
  const CURLUcode rc =
      curl.curl_url_set(handle, CURLUPART_URL, url != nullptr ? url : "", CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) {
    *reason = curl.curl_url_strerror(rc);
    curl.curl_url_cleanup(handle);
    return nullptr;
  }
  char* scheme = nullptr;
  char* port = nullptr;
  // With flags of 0 the port is reported only when the URL spells it out. An http URL without a
  // port is therefore left alone, while one that says ":443" becomes https and keeps its port.
  if (curl.curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl.curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK && std::strcmp(scheme, "http") == 0 &&
      std::strcmp(port, "443") == 0) {
    curl.curl_url_set(handle, CURLUPART_SCHEME, "https", 0);
  }
  curl.curl_free(scheme);
  curl.curl_free(port);
  return handle;
}

int32_t RunTransfer(HttpRequest* request) {
  const pal::CurlEntries& curl = pal::Curl();
  Transfer t;
  t.request = request;
  {
    std::lock_guard<std::mutex> lock(LimitsLock());
    t.limits = Limits();
  }
  t.block = HttpHeaderBlock(static_cast<size_t>(t.limits.header_cap));
  const char* url = request->m_pURL != nullptr ? request->m_pURL.get() : "";

  std::string reason;
  // Declared before the easy handle and so destroyed after it: the easy handle refers to this URL
  // object, which must outlive the transfer.
  std::unique_ptr<CURLU, UrlDeleter> cracked(CrackUrl(url, &reason));
  if (cracked == nullptr) {
    DebugOutputConsole.Output("InternetCanonicalizeUrl: %s\n", reason.c_str());
    request->m_httpStatus = 0;
    SetError(request, "InternetConnect", reason);
    return -1;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl.curl_easy_init());
  if (easy == nullptr) {
    request->m_httpStatus = 0;
    SetError(request, "InternetConnect", "out of memory");
    return -1;
  }
  t.easy = easy.get();
  CURL* e = easy.get();
  curl.curl_easy_setopt(e, CURLOPT_CURLU, cracked.get());
  curl.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl.curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  // Both lists are needed: the first covers the URL itself, the second whatever a redirect points
  // to.
  curl.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl.curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.limits.connect_timeout_s));
  // Less than 1 byte per second over idle_timeout_s seconds ends the transfer. No limit is set on
  // the total time, so a slow but steady download can finish.
  curl.curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.idle_timeout_s));
  // libcurl calls the progress function only when this is 0; without it a stop would go unnoticed
  // while no data arrives.
  curl.curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl.curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl.curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl.curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // The library does not read the certificate file variable itself.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl.curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  }
  const bool cookies = request->m_kind != HttpRequestKind::kGeneral || !request->m_noCookies;
  if (cookies && g_session.share != nullptr) {
    curl.curl_easy_setopt(e, CURLOPT_SHARE, g_session.share);
    curl.curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }

  // The verb, the header lines and the body.
  std::vector<std::string> lines;
  bool is_get = true;
  bool send_body = false;
  switch (request->m_kind) {
    case HttpRequestKind::kGet:
      request->m_state.store(5);
      break;
    case HttpRequestKind::kPost:
      lines = {"Content-Type: application/x-www-form-urlencoded", "Accept: */*"};
      is_get = false;
      send_body = true;
      curl.curl_easy_setopt(e, CURLOPT_POST, 1L);
      request->m_state.store(5);
      break;
    case HttpRequestKind::kGeneral: {
      // An empty method counts as GET. The comparisons below are case-sensitive, so "get" without
      // a body is sent as a custom method.
      const std::string method = request->m_method.empty() ? std::string("GET") : request->m_method;
      if (!IsToken(method)) {
        request->m_httpStatus = 0;
        SetError(request, "HttpOpenRequest", "the method '" + method + "' is not a token");
        return -1;
      }
      lines = Http_SplitHeaderLines(request->m_headers.c_str());
      is_get = method == "GET";
      if (method == "POST") request->m_state.store(6);
      if (method == "GET") request->m_state.store(5);
      if (!is_get && !HasHeader(lines, "Accept")) lines.emplace_back("Accept: */*");
      send_body = request->m_bodyLength > 0 || method == "POST" || method == "PUT" || method == "PATCH";
      // A name with nothing after the colon tells libcurl to leave that header out; otherwise it
      // would label the body as a form by default.
      if (send_body && !HasHeader(lines, "Content-Type")) lines.emplace_back("Content-Type:");
      if (method == "HEAD") {
        curl.curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      } else if (send_body) {
        // CURLOPT_POST makes libcurl send a body; the custom verb then replaces only the word in
        // the request line. A PUT with 5 bytes thus goes out as a POST does, but named PUT.
        curl.curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (method != "POST") curl.curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      } else if (!is_get) {
        curl.curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      break;
    }
  }
  // For a GET without an Accept line of its own, the bare name suppresses libcurl's default one.
  if (is_get && !HasHeader(lines, "Accept")) lines.emplace_back("Accept:");
  // Suppresses the "Expect: 100-continue" that libcurl may add for larger bodies, which could cost
  // a wait for the server's go-ahead.
  lines.emplace_back("Expect:");
  if (send_body) {
    // The size must be set before the copy: libcurl copies that many bytes, and without it would
    // stop at the first zero byte of the body.
    curl.curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->m_bodyLength));
    // Copied now: the receive buffer that holds the body takes the response.
    curl.curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(request->m_pReceiveBuffer.get()));
  }
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* next = curl.curl_slist_append(list, line.c_str());
    if (next == nullptr) break;
    list = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> header_list(list);
  curl.curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  // Blocks this worker until the transfer ends; the callbacks above run inside this call on the
  // same thread, so t needs no lock.
  const CURLcode rc = curl.curl_easy_perform(e);
  if (rc == CURLE_OK && !t.block_open) return 0;
  // A connection closed inside the headers is no response.
  if (rc == CURLE_OK) t.failure = "the connection closed inside the response headers";
  const std::string why = t.failure.empty() ? std::string(curl.curl_easy_strerror(rc)) : t.failure;
  // The step named in the text shows how far the transfer got: before a status line the status is
  // forced to 0, after one the status already stored stays.
  if (!t.status_seen) {
    request->m_httpStatus = 0;
    SetError(request, "HttpSendRequest", why);
  } else {
    SetError(request, "InternetReadFile", why);
  }
  return -1;
}

}  // namespace

HttpRequest::HttpRequest(HttpRequestKind kind, const char* url, int32_t buffer_size, AsyncProcessCallback process,
                         AsyncFreeCallback free_callback, void* user_data)
    : CAsyncEvent(url, buffer_size, process, free_callback, user_data, false), m_kind(kind) {
  // Starts as running, so that it does not count as waiting before StartOrWait has decided.
  m_state.store(kAsyncStateRunning);
}

bool Http_PrintErrors() { return g_print_errors; }
void Http_SetPrintErrors(bool print) { g_print_errors = print; }

HttpLimits Http_Limits() {
  std::lock_guard<std::mutex> lock(LimitsLock());
  return Limits();
}

void Http_SetLimits(const HttpLimits& limits) {
  std::lock_guard<std::mutex> lock(LimitsLock());
  Limits() = limits;
}

// Once open, this returns at once. After a failure everything is undone and open stays false, so
// the next request tries again.
bool Http_OpenSession() {
  if (g_session.open) return true;
  const pal::CurlEntries& curl = pal::Curl();
  const CURLcode rc = curl.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    DebugOutputConsole.Output("InternetOpen: %s\n", curl.curl_easy_strerror(rc));
    return false;
  }
  CURLSH* share = curl.curl_share_init();
  CURLSHcode sc = share != nullptr ? CURLSHE_OK : CURLSHE_NOMEM;
  if (sc == CURLSHE_OK) sc = curl.curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLock);
  if (sc == CURLSHE_OK) sc = curl.curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareUnlock);
  if (sc == CURLSHE_OK) sc = curl.curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  if (sc != CURLSHE_OK) {
    DebugOutputConsole.Output("InternetOpen: %s\n", curl.curl_share_strerror(sc));
    if (share != nullptr) curl.curl_share_cleanup(share);
    curl.curl_global_cleanup();
    return false;
  }
  g_session.share = share;
  g_session.open = true;
  return true;
}

// Must run after the last worker has ended, since a share cannot be freed while an easy handle
// uses it. It undoes Http_OpenSession in reverse order; a second call does nothing.
void Http_CloseSession() {
  if (!g_session.open) return;
  const pal::CurlEntries& curl = pal::Curl();
  curl.curl_share_cleanup(g_session.share);
  g_session.share = nullptr;
  curl.curl_global_cleanup();
  g_session.open = false;
}

HttpRequest* Http_MakeGet(const char* url, AsyncProcessCallback process, AsyncFreeCallback free_callback,
                          void* user_data) {
  // On null nothing was created and neither callback is called, so user_data stays with the
  // caller.
  if (url == nullptr || !Http_OpenSession()) return nullptr;
  auto* request = new HttpRequest(HttpRequestKind::kGet, url, kHttpInitialBuffer, process, free_callback, user_data);
  StartOrWait(request, Http_GetThread, kAsyncStateWaitingGet);
  return request;
}

HttpRequest* Http_MakePost(const char* url, const char* body, AsyncProcessCallback process,
                           AsyncFreeCallback free_callback, void* user_data) {
  if (url == nullptr || !Http_OpenSession()) return nullptr;
  const size_t length = body != nullptr ? std::strlen(body) : 0;
  HttpRequest* request = NewRequestWithBody(HttpRequestKind::kPost, url, body,
                                            static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)), process,
                                            free_callback, user_data);
  StartOrWait(request, Http_PostThread, kAsyncStateWaitingPost);
  return request;
}

HttpRequest* Http_MakeRequest(const char* url, const char* method, const char* headers, const void* body,
                              AsyncProcessCallback process, AsyncFreeCallback free_callback, void* user_data,
                              int32_t body_length, int32_t no_cookies) {
  if (url == nullptr || !Http_OpenSession()) return nullptr;
  // A negative length means a text body, measured up to its zero byte; binary data needs its real
  // length. A null body ends up as length 0 in NewRequestWithBody.
  if (body != nullptr && body_length < 0) {
    body_length = static_cast<int32_t>(std::min<size_t>(std::strlen(static_cast<const char*>(body)), INT32_MAX));
  }
  HttpRequest* request =
      NewRequestWithBody(HttpRequestKind::kGeneral, url, body, body_length, process, free_callback, user_data);
  // These fields must be filled before StartOrWait, as the worker may read them at once.
  request->m_method = method != nullptr ? method : "";
  request->m_headers = headers != nullptr ? headers : "";
  request->m_noCookies = no_cookies != 0;
  StartOrWait(request, Http_RequestThread, kAsyncStateWaitingRequest);
  return request;
}

// A request started when it did not have to wait.
bool Http_Get(const char* url, int32_t, AsyncProcessCallback process, AsyncFreeCallback free_callback,
              void* user_data) {
  const HttpRequest* r = Http_MakeGet(url, process, free_callback, user_data);
  // False has two meanings: the request was refused, or it exists and waits for a free thread, in
  // which case its callbacks may still come.
  return r != nullptr && r->m_state.load() != kAsyncStateWaitingGet;
}

bool Http_Post(const char* url, const char* body, AsyncProcessCallback process, AsyncFreeCallback free_callback,
               void* user_data) {
  const HttpRequest* r = Http_MakePost(url, body, process, free_callback, user_data);
  return r != nullptr && r->m_state.load() != kAsyncStateWaitingPost;
}

bool Http_Request(const char* url, const char* method, const char* headers, const void* body,
                  AsyncProcessCallback process, AsyncFreeCallback free_callback, void* user_data,
                  int32_t body_length, int32_t no_cookies) {
  const HttpRequest* r = Http_MakeRequest(url, method, headers, body, process, free_callback, user_data,
                                          body_length, no_cookies);
  return r != nullptr && r->m_state.load() != kAsyncStateWaitingRequest;
}

namespace {

// A worker's whole transfer (its handles freed on return), then the TLS
// library's state of the worker's thread, which is about to end.
int32_t RunWorker(HttpRequest* request) {
  // The order matters: freeing the handles can still use TLS state of this thread, so that state
  // goes last.
  const int32_t result = RunTransfer(request);
  pal::Crypto_StopThread();
  return result;
}

}  // namespace

// The three routines do the same: RunTransfer chooses by m_kind, not by the routine that was
// started.
int32_t Http_GetThread(HttpRequest* request) { return RunWorker(request); }
int32_t Http_PostThread(HttpRequest* request) { return RunWorker(request); }
int32_t Http_RequestThread(HttpRequest* request) { return RunWorker(request); }
