// The http_* built-ins (io/http_rows.h): their checks, the request headers
// built from a ds_map, and the result steps that turn a finished request
// into its async map (subtype 62).
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "io/buffer_range.h"
#include "io/buffer_table.h"
#include "io/http_rows.h"
#include "io/load_save.h"
#include "net/http.h"
#include "net/http_functions.h"
#include "services/async_event.h"
#include "services/wallpaper_mode.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

// Turns script calls into asynchronous requests, and finished requests into the maps that scripts
// read later. A built-in that starts a request first sets its result to -1, reads and checks its
// arguments, then hands over a result step; the request's id replaces the -1 only when a request
// was made. The async pass later calls that step, which reads the receive buffer and builds the
// map. User data carries what the step needs across the wait: a heap-allocated path for a file, a
// buffer index for a response into a buffer, nothing for text. Reading an argument can run script
// code, so a thrown exception is looked for before anything starts.
constexpr const char* kNoText = nullptr;

// The common start: the wallpaper refusal, then error printing on.
void CommonStart(const char* name) {
  if (Wallpaper_IsActive()) Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
  Http_SetPrintErrors(true);
}

// Only these two schemes, written in small letters.
bool IsHttpUrl(const char* url) {
  return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

const char* UrlOf(const CAsyncEvent* request) { return request->m_pURL != nullptr ? request->m_pURL.get() : ""; }

// The bytes received, never more than the receive buffer holds.
int32_t ReceivedOf(const CAsyncEvent* request) {
  // The result can be used directly as a length: a missing buffer or a negative count gives 0, and
  // a count of 131080 against a buffer of 131072 bytes gives 131072.
  int32_t received = request->m_pReceiveBuffer != nullptr ? request->m_bytesReceived.load() : 0;
  if (received < 0) received = 0;
  if (received > request->m_bufferSize) received = request->m_bufferSize;
  return received;
}

// The index itself travels in the pointer, which is never followed. Nothing is allocated, so such
// a request needs no free callback, and the buffer is looked up anew when the request finishes.
void* IndexToUser(int32_t index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index)); }
int32_t UserToIndex(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// Deletes the path that F_HttpGetFile allocated, once its request is done with it. The cast must
// name the type that was allocated there.
void FreePath(CAsyncEvent* request) { delete static_cast<std::string*>(request->m_pUserData); }

// A call with fewer arguments than the built-in reads (a built-in called
// through a function value may be given any number) starts nothing.
bool HasArguments(const char* name, int32_t argc, int32_t needed) {
  if (argc >= needed) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// Whether the built-in must stop after reading its arguments [first, last]:
// reading a struct's text or number runs its toString or valueOf, script code
// that may have thrown to a handler outside (then no request starts).
bool ArgsThrew(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    // A found handler counts only together with an argument whose reading may have run code, so
    // plain numbers and texts never stop the call.
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

void SetId(RValue* result, const HttpRequest* request) {
  // Without a request the result keeps the -1 stored at the start of the built-in.
  if (request != nullptr) RValue_SetReal(result, request->m_id);
}

}  // namespace

// ---- Headers -----------------------------------------------------------------------

char* Http_BuildHeaders(int32_t map_index, int32_t* content_length, bool* no_cookies) {
  *no_cookies = false;
  // Works in two passes: the first reads the texts and settles the length and the cookie flag, the
  // second writes the lines. The caller owns the returned block and gives it to
  // MemoryManager::Free. A missing or empty map gives an empty text, a failed allocation null.
  std::string text;
  // The entries are held first and read as text after: the toString of a
  // struct key or value (or of one inside an array) is script code, which may
  // change or destroy the map being walked.
  std::deque<HeldValue> keys;
  // Filled in step with the keys, so the same index in both gives one entry.
  std::deque<HeldValue> values;
  {
    // The lock covers only the copying of the entries. It is released before any text is read, so
    // script code never runs under it here.
    DsLockGuard ds_lock;
    if (const CDsMap* map = DS_GetMap(map_index)) {
      for (const CDsMapEntry* e = map->FindFirst(); e != nullptr; e = map->FindNext(&e->key)) {
        keys.emplace_back(&e->key);
        values.emplace_back(&e->value);
      }
    }
  }
  if (!keys.empty()) {
    struct Line {
      std::string key;
      std::string value;
      bool is_string_key;
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < keys.size(); ++i) {
      const RValue* key = keys[i].Get();
      // The braces are evaluated left to right, and each text is copied into the line at once, so
      // the key's text is already held when reading the value runs script code.
      Line line{ZZGetString(key, 0), ZZGetString(values[i].Get(), 0), RValue_GetKind(key) == VALUE_STRING};
      // A toString that threw to a handler outside: no more script code runs
      // here (the caller starts no request).
      if (Exception_HandlerFound()) break;
      if (line.is_string_key && strcasecmp(line.key.c_str(), "Content-Length") == 0) {
        const int32_t n = std::atoi(line.value.c_str());
        // The smallest length wins, and -1 means none is known yet. For a buffer of 100 bytes an
        // entry of "40" gives 40 and one of "500" leaves 100; without a buffer body the first
        // entry is taken as it is.
        if (*content_length < 0 || n < *content_length) *content_length = n;
      }
      // A script that supplies its own cookies gets only those: the flag keeps the session's
      // cookies out of the request.
      if (line.is_string_key && strcasecmp(line.key.c_str(), "Cookie") == 0) *no_cookies = true;
      lines.push_back(std::move(line));
    }
    // The lines wait for the first pass to end because a later entry may still lower the length.
    // With 100 bytes of body and an entry of "500", the line written is "Content-Length: 100".
    for (const Line& line : lines) {
      // A line break inside a key or value would end the header early and turn the rest into a
      // header of its own. Only that entry is dropped; the others still go out.
      if (line.key.find_first_of("\r\n") != std::string::npos ||
          line.value.find_first_of("\r\n") != std::string::npos) {
        DebugOutputConsole.Output("http_request: header '%s' contains a line break, not sent\n", line.key.c_str());
        continue;
      }
      text += line.key;
      text += ": ";
      text += line.is_string_key && line.key == "Content-Length" ? std::to_string(*content_length) : line.value;
      text += "\r\n";
    }
  }
  auto* out = static_cast<char*>(MemoryManager::Alloc(text.size() + 1, __FILE__, __LINE__, false));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// ---- Result steps -------------------------------------------------------------------

int32_t Http_OnStringResult(CAsyncEvent* request, void*, int32_t* map_index) {
  const int32_t received = ReceivedOf(request);
  // The received bytes have no closing zero, so the length is given explicitly. The map takes the
  // body as a C string, which ends at the first zero byte. Status is 0 once at least one byte has
  // arrived, so an answer with an empty body gives -1 and only http_status shows that it came.
  std::string body(reinterpret_cast<const char*>(request->m_pReceiveBuffer.get()), static_cast<size_t>(received));
  *map_index = DS_CreateMap(6, "id", static_cast<double>(request->m_id), kNoText, "url", 0.0, UrlOf(request),
                            "result", 0.0, body.c_str(), "http_status", static_cast<double>(request->m_httpStatus),
                            kNoText, "response_headers", static_cast<double>(request->m_responseHeaders), kNoText,
                            "status", received > 0 ? 0.0 : -1.0, kNoText);
  return kAsyncSubtypeHttp;
}

// Copies the body into the buffer at its current position and moves the position past it. The
// map's "result" is the buffer's position afterwards, not text, and stays -1 when the buffer no
// longer exists.
int32_t Http_OnBufferResult(CAsyncEvent* request, void* user_data, int32_t* map_index) {
  const int32_t received = ReceivedOf(request);
  const int32_t index = UserToIndex(user_data);
  double position = -1;
  if (IBuffer* b = Buffer_Get(index)) {
    // Held over the copy, the seek and the count, so that other users of this lock see them change
    // together.
    std::lock_guard<std::recursive_mutex> lock(Buffer_Lock());
    if (received > 0) {
      const int64_t end = Buffer_CopyMemory(b, request->m_pReceiveBuffer.get(), received, 0, received,
                                            static_cast<int64_t>(b->Tell()), true, false, false);
      // A negative end means the copy failed, and the position then stays where it was.
      if (end >= 0) b->Seek(BUFFER_SEEK_START, end);
    }
    position = static_cast<double>(b->Tell());
    // Gives back the count F_HttpRequest took before it started the request. This happens even
    // when nothing was received, or a failed request would leave the buffer marked as pending.
    if (--b->m_pendingLoads < 0) {
      DebugOutputConsole.Output("Decrementing buffer ref count to less than zero\n");
      b->m_pendingLoads = 0;
    }
  }
  *map_index = DS_CreateMap(8, "id", static_cast<double>(request->m_id), kNoText, "url", 0.0, UrlOf(request),
                            "result", position, kNoText, "http_status", static_cast<double>(request->m_httpStatus),
                            kNoText, "response_headers", static_cast<double>(request->m_responseHeaders), kNoText,
                            "contentLength", static_cast<double>(received), kNoText, "sizeDownloaded",
                            static_cast<double>(received), kNoText, "status", received > 0 ? 0.0 : -1.0, kNoText);
  return kAsyncSubtypeHttp;
}

// Status tells whether the file was written, not whether the server was content: the body of a 404
// answer is written too. The path still belongs to the request here and is deleted by FreePath,
// not by this step.
int32_t Http_OnFileResult(CAsyncEvent* request, void* user_data, int32_t* map_index) {
  const auto* path = static_cast<const std::string*>(user_data);
  const int32_t received = ReceivedOf(request);
  // A request that got no response writes no file.
  const bool written = path != nullptr && request->m_httpStatus != 0 &&
                       LoadSave_WriteFile(path->c_str(), request->m_pReceiveBuffer.get(), static_cast<size_t>(received));
  *map_index = DS_CreateMap(6, "id", static_cast<double>(request->m_id), kNoText, "url", 0.0, UrlOf(request),
                            "result", 0.0, path != nullptr ? path->c_str() : "", "http_status",
                            static_cast<double>(request->m_httpStatus), kNoText, "response_headers",
                            static_cast<double>(request->m_responseHeaders), kNoText, "status",
                            written ? 0.0 : -1.0, kNoText);
  return kAsyncSubtypeHttp;
}

// ---- The built-ins ------------------------------------------------------------------

void F_HttpGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CommonStart("http_get");
  RValue_SetReal(result, -1);
  if (!HasArguments("http_get", argc, 1)) return;
  // This pointer needs no copy, as no further argument is read after it. The built-ins with
  // several arguments copy each text before they read the next.
  const char* url = ZZGetString(args, 0);
  if (ArgsThrew(args, 0, 0) || !IsHttpUrl(url)) return;
  SetId(result, Http_MakeGet(url, Http_OnStringResult, nullptr, nullptr));
}

void F_HttpPostString(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CommonStart("http_post_string");
  RValue_SetReal(result, -1);
  if (!HasArguments("http_post_string", argc, 2)) return;
  const std::string url = ZZGetString(args, 0);
  const std::string body = ZZGetString(args, 1);
  if (ArgsThrew(args, 0, 1) || !IsHttpUrl(url.c_str())) return;
  // The body is kept at the start of the request's receive buffer, so the transfer does not depend
  // on this local text.
  SetId(result, Http_MakePost(url.c_str(), body.c_str(), Http_OnStringResult, nullptr, nullptr));
}

void F_HttpGetFile(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CommonStart("http_get_file");
  RValue_SetReal(result, -1);
  if (!HasArguments("http_get_file", argc, 2)) return;
  const std::string url = ZZGetString(args, 0);
  const std::string file = ZZGetString(args, 1);
  if (ArgsThrew(args, 0, 1) || !IsHttpUrl(url.c_str())) return;
  char* mapped = LoadSave_MapToSaveArea(file.c_str());
  std::string path = mapped != nullptr ? mapped : "";
  // Freed as soon as it is copied, ahead of the checks, so that no return below has to do it.
  MemoryManager::Free(mapped);
  // A name the save-area policy refuses starts nothing.
  if (path.empty()) return;
  // The folders are made before the transfer starts, so the result step only has to write the
  // file.
  File_CreateDirectories(path.c_str());
  // The path is needed in a later async pass, long after this call's locals are gone, so it lives
  // on the heap.
  auto* user = new std::string(std::move(path));
  HttpRequest* request = Http_MakeGet(url.c_str(), Http_OnFileResult, FreePath, user);
  // FreePath runs only for a request that exists; without one the path would have no owner.
  if (request == nullptr) delete user;
  SetId(result, request);
}

// The fourth argument picks one of four forms: a non-empty text is sent as the body, a buffer with
// bytes is sent from its start, an empty buffer receives the response, and anything else sends no
// body. The choice is made in full only after the headers are built, since building them can
// change the length and the buffer.
void F_HttpRequest(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  CommonStart("http_request");
  RValue_SetReal(result, -1);
  if (!HasArguments("http_request", argc, 4)) return;
  const std::string url = ZZGetString(args, 0);
  const std::string method = ZZGetString(args, 1);
  const int32_t header_map = ZZGetInt32Saturated(args, 2);
  // Checked before the body is looked at, so that after a throw no more script code runs for the
  // fourth argument.
  if (ArgsThrew(args, 0, 2)) return;
  // Stays -1 until a length is known: a buffer with bytes sets it, then the header entries may
  // lower or supply it.
  int32_t content_length = -1;
  std::string body_text;
  bool text_body = false;
  int32_t buffer_index = -1;
  const RValue* body = &args[3];
  // An empty text does not count as a text body and takes the other branch.
  if (RValue_GetKind(body) == VALUE_STRING && *ZZGetString(args, 3) != '\0') {
    body_text = ZZGetString(args, 3);
    text_body = true;
  } else {
    if (RValue_GetKind(body) == VALUE_REF) {
      // A reference to another kind of resource may carry a number that is also a valid buffer
      // index, so the tag is compared before the index is used. The 4 in the message is args[3]
      // counted from one.
      if (RValue_RefTag(body) != kBufferRefTag) {
        const char* name = Builtin_CurrentName();
        Error_Raise("%s argument %d incorrect type (%s) expecting a %s", name != nullptr ? name : "Unknown Function", 4,
                    Ref_TypeName(RValue_RefTag(body)), "buffer");
        buffer_index = -1;
      } else {
        buffer_index = RValue_RefIndex(body);
      }
    } else {
      buffer_index = ZZGetInt32Saturated(args, 3);
    }
    if (ArgsThrew(args, 3, 3)) return;
    // The length must be known before the headers are built, as Http_BuildHeaders compares the
    // Content-Length entries with it.
    if (IBuffer* b = Buffer_Get(buffer_index); b != nullptr && b->UsedSize() != 0) {
      content_length = static_cast<int32_t>(b->UsedSize());
    }
  }
  bool no_cookies = false;
  char* headers = Http_BuildHeaders(header_map, &content_length, &no_cookies);
  // Frees the header text on every way out, the early return included, and keeps it alive through
  // the calls below.
  struct FreeHeaders {
    char* text;
    ~FreeHeaders() { MemoryManager::Free(text); }
  } free_headers{headers};
  // The headers' texts may have thrown to a handler outside too.
  if (Exception_HandlerFound() || !IsHttpUrl(url.c_str())) return;
  HttpRequest* request = nullptr;
  // Looked up again instead of reusing the earlier pointer: the script code run for the headers
  // may have deleted or resized the buffer.
  IBuffer* b = text_body ? nullptr : Buffer_Get(buffer_index);
  if (text_body) {
    // The length of -1 makes the request measure the text itself.
    request = Http_MakeRequest(url.c_str(), method.c_str(), headers, body_text.c_str(), Http_OnStringResult, nullptr,
                               nullptr, -1, no_cookies ? 1 : 0);
  } else if (b != nullptr && b->UsedSize() != 0) {
    // The smaller of the buffer's bytes and the header's length is sent.
    int64_t length = content_length;
    // The length was taken before the headers were read, so the size is compared again: 100 bytes
    // then and 30 now sends 30.
    if (length < 0 || length > static_cast<int64_t>(b->UsedSize())) length = static_cast<int64_t>(b->UsedSize());
    request = Http_MakeRequest(url.c_str(), method.c_str(), headers, b->DataPtr(), Http_OnStringResult, nullptr,
                               nullptr, static_cast<int32_t>(length), no_cookies ? 1 : 0);
  } else if (b != nullptr) {
    // An empty buffer takes the response.
    ++b->m_pendingLoads;
    // The count is raised before the request is made, so the buffer is already marked as pending
    // when the transfer begins. Http_OnBufferResult lowers it at the end; when no request was made
    // that step never runs, and the count is taken back here.
    request = Http_MakeRequest(url.c_str(), method.c_str(), headers, nullptr, Http_OnBufferResult, nullptr,
                               IndexToUser(buffer_index), 0, no_cookies ? 1 : 0);
    if (request == nullptr) --b->m_pendingLoads;
  } else {
    // Also reached when the index names no buffer, such as -1; the response then arrives as text.
    request = Http_MakeRequest(url.c_str(), method.c_str(), headers, nullptr, Http_OnStringResult, nullptr, nullptr, 0,
                               no_cookies ? 1 : 0);
  }
  SetId(result, request);
}

// Gives an empty text whatever was set before, since the setter below stores nothing. Neither of
// the two goes through CommonStart, so they leave error printing as it is.
void F_HttpGetRequestCrossorigin(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (Wallpaper_IsActive()) {
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", "http_get_request_crossorigin");
  }
  RValue_SetString(result, "");
}

void F_HttpSetRequestCrossorigin(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (Wallpaper_IsActive()) {
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", "http_set_request_crossorigin");
  }
}
