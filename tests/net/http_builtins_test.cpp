// The http_* built-ins: the URL checks, the three ways a response comes back
// (a string, a buffer, a file), the header text built from a ds_map and its
// Content-Length and Cookie rules, the body argument's checks, and the rows
// that do nothing.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "io/buffer_table.h"
#include "net/http_fixture.h"
#include "net/http_functions.h"
#include "core/memory_manager.h"
#include "services/engine_settings.h"
#include "services/wallpaper_mode.h"
#include "support/struct_values.h"

namespace http_test {
namespace {

// HttpTest::SetUp empties the map, buffer and async event tables before each test, so an
// AsyncEvent_Count of 0 means that nothing this test called has started a request.
class HttpBuiltinsTest : public HttpTest {
 protected:
  // The buffer is made exactly as long as the bytes, so even a fixed one holds them all:
  // "0123456789" gives a size of 10. The returned index stays valid until TearDown resets the
  // buffer table.
  int32_t BufferOf(const std::string& bytes, int32_t kind) {
    const int32_t index = Buffer_Create(static_cast<int64_t>(bytes.size()), kind, 1);
    IBuffer* b = Buffer_Get(index);
    b->WriteBytes(bytes.data(), 1, static_cast<int64_t>(bytes.size()));
    return index;
  }
};

TEST_F(HttpBuiltinsTest, UrlsOfOtherSchemesStartNothing) {
  for (const char* url : {"HTTP://127.0.0.1/x", "Https://127.0.0.1/x", "ftp://127.0.0.1/x", ""}) {
    EXPECT_EQ(CallNum("http_get", {Str(url)}), -1) << url;
    EXPECT_EQ(CallNum("http_post_string", {Str(url), Str("a=1")}), -1) << url;
    EXPECT_EQ(CallNum("http_get_file", {Str(url), Str("out.txt")}), -1) << url;
    EXPECT_EQ(CallNum("http_request", {Str(url), Str("GET"), Num(-1), Num(-1)}), -1) << url;
  }
  // Checked once after the loop: a request left behind by one of the sixteen calls (four URLs,
  // four built-ins) would still be counted here.
  EXPECT_EQ(AsyncEvent_Count(), 0);
  EXPECT_TRUE(Http_PrintErrors()) << "every call switches error printing on";
}

// A buffer passed as the fourth argument of a GET is where the response goes. Writing starts at
// the buffer's current position. A grow buffer is enlarged to take the whole response, while a
// fixed one keeps its size and drops the rest.
TEST_F(HttpBuiltinsTest, AnEmptyBufferTakesTheResponseAtItsPosition) {
  const struct {
    const char* label;
    int32_t kind;
    int32_t size;
    int32_t position;
    // Where the stored data ends. The grow buffer of 4 bytes at position 2 takes all 100 bytes, so
    // 2 + 100 = 102; the fixed buffer of 10 at position 0 is full at 10.
    double result;
  } cases[] = {
      {"a grow buffer", BUFFER_KIND_GROW, 4, 2, 102},
      {"a fixed buffer takes what fits", BUFFER_KIND_FIXED, 10, 0, 10},
  };
  for (const auto& c : cases) {
    const int32_t buffer = Buffer_Create(c.size, c.kind, 1);
    IBuffer* b = Buffer_Get(buffer);
    // The seek has to come before the request, because the response is placed at the position and
    // not at the buffer's start.
    b->Seek(BUFFER_SEEK_START, c.position);
    const double id =
        CallNum("http_request", {Str(Server().Url("/sized/100")), Str("GET"), Num(-1), Num(buffer)});
    // The request marks the buffer as awaiting a load as soon as it is made. This is checked
    // before FinalEvent, which runs the async passes that bring the count back to 0.
    EXPECT_EQ(b->m_pendingLoads, 1) << c.label;
    const Event e = FinalEvent(id);
    // Keys() sorts the names, so the expected list is alphabetical and does not depend on the
    // map's own order.
    EXPECT_EQ(e.Keys(), (std::vector<std::string>{"contentLength", "http_status", "id", "response_headers", "result",
                                                  "sizeDownloaded", "status", "url"}))
        << c.label;
    EXPECT_EQ(e.Num("result"), c.result) << c.label;
    // The length reported is that of the whole response, even for the fixed buffer that stored
    // only 10 of the 100 bytes.
    EXPECT_EQ(e.Num("contentLength"), 100) << c.label;
    EXPECT_EQ(e["contentLength"], e["sizeDownloaded"]) << c.label;
    EXPECT_EQ(e["status"], "0") << c.label;
    EXPECT_EQ(b->m_pendingLoads, 0) << c.label;
    EXPECT_EQ(b->DataPtr()[c.position], 's') << c.label;
  }
  // A count that someone lowered already is not taken below zero.
  const int32_t buffer = Buffer_Create(4, BUFFER_KIND_GROW, 1);
  const double id = CallNum("http_request", {Str(Server().Url("/sized/3")), Str("GET"), Num(-1), Num(buffer)});
  // Must sit between the call, which raised the count to 1, and FinalEvent, whose passes lower it.
  // The completion then finds 0 and logs the message instead of going to -1.
  Buffer_Get(buffer)->m_pendingLoads = 0;
  FinalEvent(id);
  EXPECT_NE(Lines().find("Decrementing buffer ref count to less than zero"), std::string::npos);
}

// Http_BuildHeaders turns a map into "key: value" lines and adjusts two outputs on the way: the
// body length and the cookie flag. The first half checks it alone, the second checks what the
// server receives through http_request.
TEST_F(HttpBuiltinsTest, TheHeaderMapsContentLengthAndCookieRules) {
  // Built directly.
  const struct {
    const char* label;
    const char* key;
    const char* value;
    // The body length known before the headers are read, and the one left afterwards; -1 means
    // none. The smaller of header and body wins, so 3 against 10 gives 3, and 30 against 10 stays
    // 10 with the header text rewritten to match.
    int32_t length_in, length_out;
    const char* text;
    // Set when the map has its own cookie header, whatever the letter case of the key.
    bool no_cookies;
  } cases[] = {
      {"a smaller length wins", "Content-Length", "3", 10, 3, "Content-Length: 3\r\n", false},
      {"a larger one does not", "Content-Length", "30", 10, 10, "Content-Length: 10\r\n", false},
      {"no length yet", "Content-Length", "7", -1, 7, "Content-Length: 7\r\n", false},
      {"another letter case keeps its text", "content-length", "7 bytes", 10, 7, "content-length: 7 bytes\r\n", false},
      {"a cookie", "COOKIE", "a=b", -1, -1, "COOKIE: a=b\r\n", true},
      {"a line break", "X-A", "1\r\nX-B: 2", -1, -1, "", false},
  };
  for (const auto& c : cases) {
    // After the entry count come groups of key, number and string, closed by a nullptr. Here the
    // string is the entry's value and the 0.0 is not used.
    const int32_t map = DS_CreateMap(1, c.key, 0.0, c.value, nullptr);
    int32_t length = c.length_in;
    bool no_cookies = false;
    char* text = Http_BuildHeaders(map, &length, &no_cookies);
    EXPECT_STREQ(text, c.text) << c.label;
    EXPECT_EQ(length, c.length_out) << c.label;
    EXPECT_EQ(no_cookies, c.no_cookies) << c.label;
    MemoryManager::Free(text);
  }
  int32_t length = -1;
  // Starts as true so that the check below proves the flag is written even when the index names no
  // map.
  bool no_cookies = true;
  // An index without a map gives an empty text, not null, and the caller still has to free it.
  char* none = Http_BuildHeaders(12345, &length, &no_cookies);
  EXPECT_STREQ(none, "");
  EXPECT_FALSE(no_cookies);
  MemoryManager::Free(none);

  // Sent: the header's 3 of a buffer's 10 bytes.
  const int32_t map = DS_CreateMap(1, "Content-Length", 0.0, "3", nullptr);
  const int32_t buffer = BufferOf("0123456789", BUFFER_KIND_FIXED);
  const Event sent =
      FinalEvent(CallNum("http_request", {Str(Server().Url("/echo")), Str("POST"), Num(map), Num(buffer)}));
  // The length is the smaller of 3 and 10, so the body is cut to the buffer's first three bytes.
  EXPECT_EQ(EchoField(sent["result"], "body"), "012");
  EXPECT_EQ(EchoHeader(sent["result"], "Content-Length"), "3");
  // A whole buffer without the header.
  const Event whole =
      FinalEvent(CallNum("http_request", {Str(Server().Url("/echo")), Str("PUT"), Num(-1), Num(buffer)}));
  EXPECT_EQ(EchoField(whole["result"], "body"), "0123456789");
  EXPECT_EQ(EchoField(whole["result"], "method"), "PUT");
}

// What the toString of a header value does while the headers are built.
std::function<void()> g_headerTextAction;

void HeaderActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The guard is needed because calling an empty std::function throws, and the action is set only
  // while the headers are being built.
  if (g_headerTextAction) g_headerTextAction();
  RValue_SetString(result, "v");
}

TEST_F(HttpBuiltinsTest, AHeaderValueWhoseTextChangesTheMap) {
  // The toString of the first value destroys the map, or deletes the entry
  // after it, while the map is walked: every entry taken is still sent.
  const struct {
    const char* label;
    std::function<void(int32_t map)> action;
  } cases[] = {
      {"destroyed", [](int32_t map) { DS_MapDestroyAt(map); }},
      {"the next entry deleted",
       [](int32_t map) {
         RValue key;
         RValue_SetUndefined(&key);
         RValue_SetString(&key, "X-B");
         DS_GetMap(map)->Delete(&key);
         RValue_Free(&key);
       }},
  };
  for (const auto& c : cases) {
    const int32_t map = DS_CreateMap(2, "X-A", 0.0, "a", "X-B", 0.0, "b", nullptr);
    RValue key;
    RValue_SetUndefined(&key);
    CDsMap* m = DS_GetMap(map);
    // A ds_map keeps no insertion order, so the map itself is asked which entry is walked first.
    // The acting value goes there, so the other entry is still ahead when the action runs.
    const CDsMapEntry* first = m->FindFirst();
    ASSERT_NE(first, nullptr);
    // A copy, because the entry may be gone with the map by the time the key is compared below.
    RValue_Copy(&key, &first->key);
    const RValue acting = StructWithToString(HeaderActingToString);
    m->Replace(&key, &acting);
    // The action captures the loop's locals by reference, so it is cleared straight after the
    // build.
    g_headerTextAction = [&] { c.action(map); };
    int32_t length = -1;
    bool no_cookies = false;
    char* text = Http_BuildHeaders(map, &length, &no_cookies);
    g_headerTextAction = nullptr;
    const std::string sent = text != nullptr ? text : "";
    MemoryManager::Free(text);
    // Either walk order is accepted: the acting entry comes first with the text "v", and the other
    // follows with its original value although it was removed meanwhile.
    EXPECT_EQ(sent, RValue_GetStringOrEmpty(&key) == std::string("X-A") ? "X-A: v\r\nX-B: b\r\n" : "X-B: v\r\nX-A: a\r\n")
        << c.label;
    RValue_Free(&key);
    // The "destroyed" case has already removed the map, so only a surviving one is destroyed here.
    if (DS_GetMap(map) != nullptr) DS_MapDestroyAt(map);
  }
}

// The text or number a throwing argument gives, after it threw to a handler
// outside.
std::string g_thrownText;
double g_thrownNumber = 0;

// Sets the handler flag and then returns normally with a usable text. A built-in that did not look
// at the flag would carry on and start a real request.
void ThrowingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetString(result, g_thrownText.c_str());
}

void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, g_thrownNumber);
}

// A struct argument (or a header map's value) whose toString or valueOf
// throws to a handler outside, giving what the request needs: the built-in
// stops there and starts no request.
TEST_F(HttpBuiltinsTest, AnArgumentThatThrowsToAHandlerOutsideStartsNothing) {
  // A working route, so the thrown exception is the only reason for a request not to start.
  const std::string url = Server().Url("/sized/1");
  const int32_t buffer = BufferOf("body", 1);
  const RValue text = StructWithToString(ThrowingToString);
  const RValue number = StructWithValueOf(ThrowingValueOf);
  const int32_t headers = DS_CreateMap(1, "X-A", 0.0, "a", nullptr);
  RValue key;
  RValue_SetUndefined(&key);
  RValue_SetString(&key, "X-A");
  DS_GetMap(headers)->Replace(&key, &text);
  RValue_Free(&key);
  const struct {
    const char* name;
    std::vector<RValue> args;
    std::string text;  // what the toString gives
    // Each value would be acceptable without the throw: -1 stands for no header map, and the body
    // row gives the index of a real buffer.
    double number;     // what the valueOf gives
  } cases[] = {
      {"http_get", {text}, url, 0},
      {"http_post_string", {Str(url), text}, "a=1", 0},
      {"http_get_file", {Str(url), text}, "out.txt", 0},
      {"http_request", {text, Str("GET"), Num(-1), Num(-1)}, url, 0},
      {"http_request", {Str(url), Str("GET"), number, Num(-1)}, "", -1},
      {"http_request", {Str(url), Str("POST"), Num(-1), number}, "", static_cast<double>(buffer)},
      {"http_request", {Str(url), Str("GET"), Num(headers), Num(-1)}, "v", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(i));
    g_thrownText = c.text;
    g_thrownNumber = c.number;
    const double id = CallNum(c.name, c.args);
    // Shows that the struct's method really ran, so the -1 checked below does not come from some
    // earlier refusal.
    EXPECT_TRUE(Exception_HandlerFound());
    // The flag is global and would otherwise make the next case stop before its own argument
    // throws.
    Exception_ResetState();
    EXPECT_EQ(id, -1);
    EXPECT_EQ(AsyncEvent_Count(), 0) << "no request was made";
  }
  DS_MapDestroyAt(headers);
}

TEST_F(HttpBuiltinsTest, AMapOrBufferPastThe32BitRangeIsNone) {
  // Cut to their low 32 bits these would name the map and the buffer made
  // here: neither its header nor its bytes are sent.
  const int32_t map = DS_CreateMap(1, "X-Past", 0.0, "sent", nullptr);
  const int32_t buffer = BufferOf("0123456789", BUFFER_KIND_FIXED);
  // This is 2 to the 32nd. Added to a small index it leaves the low 32 bits unchanged, and a
  // double holds the sum exactly.
  const double high = 4294967296.0;
  const Event sent = FinalEvent(
      CallNum("http_request", {Str(Server().Url("/echo")), Str("PUT"), Num(map + high), Num(buffer + high)}));
  EXPECT_EQ(EchoHeader(sent["result"], "X-Past"), "");
  EXPECT_EQ(EchoField(sent["result"], "body"), "");
  EXPECT_EQ(EchoField(sent["result"], "method"), "PUT");
  DS_MapDestroyAt(map);
}

TEST_F(HttpBuiltinsTest, FewerArgumentsThanTheBuiltInReadsStartNothing) {
  // A built-in called through a function value gets the arguments the call
  // gives; the missing ones are never read.
  const std::string url = Server().Url("/sized/1");
  const struct {
    const char* name;
    std::vector<RValue> args;
  } cases[] = {
      {"http_get", {}},
      {"http_post_string", {Str(url)}},
      {"http_get_file", {Str(url)}},
      {"http_request", {Str(url)}},
      {"http_request", {Str(url), Str("GET")}},
      {"http_request", {Str(url), Str("GET"), Num(-1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.args.size()));
    // Call passes exactly the values given: a read past them is out of
    // bounds.
    const std::string raised = convert_test::RaisedBy([&] { Call(c.name, c.args); });
    EXPECT_NE(raised.find(std::string(c.name) + "() - wrong number of arguments"), std::string::npos) << raised;
    EXPECT_EQ(AsyncEvent_Count(), 0) << "no request was made";
  }
}

// Arguments are counted from one in the message, so the body, the last of the four, is argument 4.
TEST_F(HttpBuiltinsTest, ABodyRefOfAnotherKindIsATypeError) {
  RValue map_ref;
  RValue_SetRef(&map_ref, 0x08000002, 0);
  const std::string raised = convert_test::RaisedBy(
      [&] { Call("http_request", {Str(Server().Url("/echo")), Str("POST"), Num(-1), map_ref}); });
  EXPECT_NE(raised.find("argument 4 incorrect type"), std::string::npos) << raised;
  EXPECT_NE(raised.find("expecting a buffer"), std::string::npos) << raised;
}

TEST_F(HttpBuiltinsTest, AFileResponseLandsInTheSaveAreaWithItsFolders) {
  const double id = CallNum("http_get_file", {Str(Server().Url("/sized/12")), Str("downloads/today/out.txt")});
  const Event e = FinalEvent(id);
  // A response saved to a file has no contentLength or sizeDownloaded, unlike one loaded into a
  // buffer.
  EXPECT_EQ(e.Keys(), (std::vector<std::string>{"http_status", "id", "response_headers", "result", "status", "url"}));
  EXPECT_EQ(e["status"], "0");
  // The result is the full path in the save area, not the relative name passed in. The folders
  // downloads and today are created on the way.
  EXPECT_EQ(e["result"], roots_->Root("save/downloads/today/out.txt"));
  EXPECT_EQ(io_test::IoRoots::Read(roots_->Root("save/downloads/today/out.txt")), std::string(12, 's'));
  // No response: no file.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  const Event failed = FinalEvent(CallNum("http_get_file", {Str(refused), Str("failed.txt")}));
  // A refused connection still ends in an event. Its status is "-1", and FinalEvent passes over
  // only "1", the status of progress events.
  EXPECT_EQ(failed["status"], "-1");
  EXPECT_EQ(io_test::IoRoots::Read(roots_->Root("save/failed.txt")), "(missing)");
}

TEST_F(HttpBuiltinsTest, TheCrossOriginRowsAndTheWallpaperRefusal) {
  const RValue origin = Call("http_get_request_crossorigin", {});
  EXPECT_EQ(RValue_GetKind(&origin), static_cast<uint32_t>(VALUE_STRING));
  EXPECT_STREQ(RValue_GetStringOrEmpty(&origin), "");
  Call("http_set_request_crossorigin", {Str("use-credentials")});
  EXPECT_EQ(AsyncEvent_Count(), 0);
  // Switched on only after the calls above have shown the normal behaviour. From here on both
  // built-ins raise an error instead of doing their work.
  WallpaperMode().active = true;
  for (const char* name : {"http_get", "http_get_request_crossorigin"}) {
    const std::string raised = convert_test::RaisedBy([&] {
      // Each built-in gets the arguments it needs, so the error raised cannot be the one about
      // their number.
      if (std::string(name) == "http_get") {
        Call(name, {Str(Server().Url("/sized/1"))});
      } else {
        Call(name, {});
      }
    });
    EXPECT_NE(raised.find(std::string("Error :: ") + name + " invalid in a Live Wallpaper"), std::string::npos)
        << raised;
  }
  // The mode is global to the process, so it is switched off again or later tests would have their
  // calls refused.
  WallpaperMode().active = false;
}

}  // namespace
}  // namespace http_test
