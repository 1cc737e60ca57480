// HTTP requests: the three ways to start one (a GET, a form POST and a
// general request), the request record they make and the limits a transfer
// keeps to.
//
// Each request is a record of the async list. A worker thread of the thread
// table (net/http_threads.h) runs its transfer, at most kHttpMaxThreads at
// once; a request started while they are all busy waits in the list (states
// 8, 9, 10) until the async pass starts it. The pass reaps finished threads,
// fires a progress event (subtype 62) each frame while the body downloads,
// then calls the caller's process callback with the finished request (its
// URL, receive buffer, received count, HTTP status, response-header map and
// the caller's user data) and the free callback.
//
// A request that failed carries an error text "<step>: <reason>\n", printed as
// "HttpError:%s\n" when the request is reaped while error printing is on.
// One that got no status line ends with HTTP status 0 and nothing received;
// one that broke later keeps its status, the bytes it got and the text.
#pragma once

#include <cstdint>
#include <string>

#include "services/async_event.h"

// What a request does.
enum class HttpRequestKind : int32_t { kGet, kPost, kGeneral };

class HttpRequest : public CAsyncEvent {
 public:
  // Linked at the head of the async list in state 1 with a new id and a
  // receive buffer of `buffer_size` bytes, each 0xFF.
  HttpRequest(HttpRequestKind kind, const char* url, int32_t buffer_size, AsyncProcessCallback process,
              AsyncFreeCallback free_callback, void* user_data);

  HttpRequestKind m_kind;
  // Bytes of request body at the start of the receive buffer.
  int32_t m_bodyLength = 0;
  // The last error ("" when none), at most kHttpErrorTextMax characters.
  std::string m_errorText;
  // A general request's verb and header text (lines split at CR LF), and
  // whether the session's cookies stay out of it.
  std::string m_method;
  std::string m_headers;
  bool m_noCookies = false;
};

constexpr size_t kHttpErrorTextMax = 512;
// The receive buffer a request starts with.
constexpr int32_t kHttpInitialBuffer = 131072;

// Starts a GET of the URL. The second argument is not read. True when a
// thread was started for it, false when it waits for one (or when no
// session could be opened: then no request was made).
bool Http_Get(const char* url, int32_t unused, AsyncProcessCallback process, AsyncFreeCallback free_callback,
              void* user_data);
// Starts a POST of the body text, sent form-encoded. The same result.
bool Http_Post(const char* url, const char* body, AsyncProcessCallback process, AsyncFreeCallback free_callback,
               void* user_data);
// Starts a request with the method, the header text (lines separated by
// CR LF) and the body: `body_length` bytes, or the body's text length when
// it is negative. A non-zero `no_cookies` keeps the session's cookies out.
// The same result.
bool Http_Request(const char* url, const char* method, const char* headers, const void* body,
                  AsyncProcessCallback process, AsyncFreeCallback free_callback, void* user_data,
                  int32_t body_length, int32_t no_cookies);

// The same three, giving the request made (null when none was: a missing URL
// or no session). Its id is read at once: the request is not completed
// before the next async pass.
HttpRequest* Http_MakeGet(const char* url, AsyncProcessCallback process, AsyncFreeCallback free_callback,
                          void* user_data);
HttpRequest* Http_MakePost(const char* url, const char* body, AsyncProcessCallback process,
                           AsyncFreeCallback free_callback, void* user_data);
HttpRequest* Http_MakeRequest(const char* url, const char* method, const char* headers, const void* body,
                              AsyncProcessCallback process, AsyncFreeCallback free_callback, void* user_data,
                              int32_t body_length, int32_t no_cookies);

// Whether a failed request's error text is printed when it is reaped. The
// HTTP built-ins and URL sprite loads switch it on; it stays on.
bool Http_PrintErrors();
void Http_SetPrintErrors(bool print);

// What a transfer keeps to. A body (received, or announced by its length)
// over body_cap bytes and a header block over header_cap fail the request;
// an announced length up to presize_cap sizes the receive buffer at once.
// A connect that takes connect_timeout_s seconds, and a transfer receiving
// nothing for idle_timeout_s seconds, fail.
struct HttpLimits {
  int64_t body_cap = int64_t{1} << 30;
  int64_t header_cap = int64_t{1} << 20;
  int64_t presize_cap = int64_t{64} << 20;
  int32_t connect_timeout_s = 60;
  int32_t idle_timeout_s = 60;
};
HttpLimits Http_Limits();
// Requests started afterwards keep to these (tests lower them).
void Http_SetLimits(const HttpLimits& limits);

// Opens the session when there is none: the transfer library and the
// cookie jar every request shares (in memory, for the process). False, with
// "InternetOpen: <reason>" on the debug console, when that fails. Main
// thread.
bool Http_OpenSession();
// Closes the session (after every worker has been joined).
void Http_CloseSession();
