// HTTP transfers against the loopback server: what a finished request holds
// (status, bytes, buffer growth, headers sent and received, cookies), the
// progress events, the eight-thread limit, hostile responses and failures,
// and stopping transfers at reset.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "engine/vesker_startup.h"
#include "net/http_fixture.h"

namespace http_test {
namespace {

// What a request held when its process callback ran.
struct Finished {
  int32_t status = -2;
  int32_t received = -1;
  int32_t buffer_size = 0;
  int32_t content_length = 0;
  std::string bytes;
  std::string error;
  bool done = false;
};
Finished g_finished;
std::atomic<int> g_completed{0};

int32_t Capture(CAsyncEvent* record, void*, int32_t* map_index) {
  *map_index = -1;
  g_finished.status = record->m_httpStatus;
  g_finished.received = record->m_bytesReceived.load();
  g_finished.buffer_size = record->m_bufferSize;
  g_finished.content_length = record->m_contentLength.load();
  g_finished.bytes.assign(reinterpret_cast<const char*>(record->m_pReceiveBuffer.get()),
                          static_cast<size_t>(std::max(0, g_finished.received)));
  if (auto* r = dynamic_cast<HttpRequest*>(record)) g_finished.error = r->m_errorText;
  g_finished.done = true;
  g_completed.fetch_add(1);
  return -1;
}

class HttpTransferTest : public HttpTest {
 protected:
  // A GET through Http_Get, its request as the capture saw it.
  Finished Get(const std::string& url, int ms = 20000) {
    g_finished = Finished{};
    Http_Get(url.c_str(), -1, Capture, nullptr, nullptr);
    EXPECT_TRUE(FramesUntil([] { return g_finished.done; }, ms)) << url;
    return g_finished;
  }
};

TEST_F(HttpTransferTest, ResponsesGiveTheirStatusBytesAndHeaders) {
  const struct {
    const char* label;
    std::string url;
    int32_t status;
    std::string body;
  } cases[] = {
      {"a 404 with a body", Server().Url("/status/404"), 404, "status 404 body"},
      {"a chunked body", Server().Url("/chunked"), 200, "hello chunked world"},
      {"a redirect chain", Server().Url("/redirect/3"), 200, "arrived"},
      {"https", Server().TlsUrl("/sized/5"), 200, "sssss"},
      {"a body with its length", Server().Url("/sized/300000"), 200, std::string(300000, 's')},
  };
  for (const auto& c : cases) {
    const double id = CallNum("http_get", {Str(c.url)});
    const Event e = FinalEvent(id);
    EXPECT_EQ(e.Keys(), (std::vector<std::string>{"http_status", "id", "response_headers", "result", "status", "url"}))
        << c.label;
    EXPECT_EQ(e["url"], c.url) << c.label;
    EXPECT_EQ(e.Num("http_status"), c.status) << c.label;
    EXPECT_EQ(e["result"], c.body) << c.label;
    EXPECT_EQ(e["status"], "0") << c.label;
    // The last block's headers only: a redirect's are dropped.
    EXPECT_EQ(e.Header("Location"), "<none>") << c.label;
    EXPECT_NE(e.Header("Server"), "<none>") << c.label;
  }
  const Finished sized = Get(Server().Url("/sized/300000"));
  EXPECT_EQ(sized.content_length, 300000);
  EXPECT_EQ(sized.buffer_size, 300001) << "an announced length sizes the buffer at once";
}

TEST_F(HttpTransferTest, TheBufferGrowsByHalfWhenABodyWithoutALengthPassesIt) {
  const Finished exact = Get(Server().Url("/bytes/131072"));
  EXPECT_EQ(exact.received, 131072);
  EXPECT_EQ(exact.buffer_size, 131072);
  EXPECT_EQ(exact.content_length, -1);
  const Finished one_more = Get(Server().Url("/bytes/131073"));
  EXPECT_EQ(one_more.received, 131073);
  EXPECT_EQ(one_more.buffer_size, 196608);
  EXPECT_EQ(one_more.bytes, std::string(131073, 'b'));
}

TEST_F(HttpTransferTest, ATrickleFiresProgressEveryFrameThenTheResult) {
  const double id = CallNum("http_get", {Str(Server().Url("/trickle/20"))});
  const Event final_event = FinalEvent(id);
  EXPECT_EQ(final_event["result"].size(), 20u * 1024u);
  const std::vector<Event> all = EventsOf(id);
  ASSERT_GE(all.size(), 5u) << "progress maps while the body came in";
  double last = -1;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const Event& p = all[i];
    EXPECT_EQ(p.Keys(), (std::vector<std::string>{"contentLength", "id", "sizeDownloaded", "status", "url"}));
    EXPECT_EQ(p["status"], "1");
    EXPECT_EQ(p.Num("contentLength"), 20 * 1024);
    EXPECT_GE(p.Num("sizeDownloaded"), last);
    last = p.Num("sizeDownloaded");
  }
  EXPECT_GT(last, 0);
  EXPECT_LT(all.front().Num("sizeDownloaded"), all[all.size() - 2].Num("sizeDownloaded"));
  EXPECT_EQ(all.back()["status"], "0");
}

TEST_F(HttpTransferTest, RequestsSendTheirVerbsHeadersAndBodies) {
  // A form POST.
  const Event post = FinalEvent(CallNum("http_post_string", {Str(Server().Url("/echo")), Str("a=1&b=two")}));
  EXPECT_EQ(EchoField(post["result"], "method"), "POST");
  EXPECT_EQ(EchoField(post["result"], "body"), "a=1&b=two");
  EXPECT_EQ(EchoHeader(post["result"], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(EchoHeader(post["result"], "Accept"), "*/*");
  EXPECT_EQ(EchoHeader(post["result"], "User-Agent"), "Kestrelon HTTP");
  EXPECT_EQ(post["result"].find("Accept-Encoding"), std::string::npos);
  EXPECT_EQ(post["result"].find("Expect"), std::string::npos);
  // A GET asks for no type.
  const Event get = FinalEvent(CallNum("http_get", {Str(Server().Url("/echo"))}));
  EXPECT_EQ(EchoField(get["result"], "method"), "GET");
  EXPECT_EQ(EchoHeader(get["result"], "Accept"), "");
  EXPECT_EQ(EchoHeader(get["result"], "User-Agent"), "Kestrelon HTTP");
  // A PUT with a header map and a text body.
  const int32_t headers = DS_CreateMap(2, "X-Thing", 0.0, "forty two", "Bad\r\nHeader", 0.0, "x", nullptr);
  const Event put = FinalEvent(
      CallNum("http_request", {Str(Server().Url("/echo")), Str("PUT"), Num(headers), Str("the body")}));
  EXPECT_EQ(EchoField(put["result"], "method"), "PUT");
  EXPECT_EQ(EchoField(put["result"], "body"), "the body");
  EXPECT_EQ(EchoHeader(put["result"], "X-Thing"), "forty two");
  EXPECT_EQ(EchoHeader(put["result"], "Accept"), "*/*");
  EXPECT_EQ(EchoHeader(put["result"], "Content-Type"), "");
  EXPECT_EQ(put["result"].find("Bad"), std::string::npos);
  EXPECT_NE(Lines().find("http_request: header 'Bad\r\nHeader' contains a line break, not sent"), std::string::npos);
  // A method that is no token is refused before anything is sent.
  const Event odd = FinalEvent(
      CallNum("http_request", {Str(Server().Url("/echo")), Str("GET /x HTTP/1.1\r\n"), Num(-1), Num(-1)}));
  EXPECT_EQ(odd["http_status"], "0");
  EXPECT_EQ(odd["status"], "-1");
}

// The server's count of requests it holds reaches `count` (bounded).
bool HeldReaches(int count) {
  for (int i = 0; i < 1000; ++i) {
    if (std::atoi(RawBody(RawGet(HttpTest::Server().port(), "/held")).c_str()) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(HttpTransferTest, APutStaysInStateOneUntilItsHeadersArrive) {
  const int before = std::atoi(RawBody(RawGet(Server().port(), "/held")).c_str());
  g_finished = Finished{};
  HttpRequest* r = Http_MakeRequest(Server().Url("/hold").c_str(), "PUT", "", "body", Capture, nullptr, nullptr, -1, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(HeldReaches(before + 1));
  EXPECT_EQ(r->m_state.load(), kAsyncStateRunning) << "sent, no headers yet";
  RawGet(Server().port(), "/release/1");
  EXPECT_TRUE(FramesUntil([] { return g_finished.done; }));
  EXPECT_EQ(g_finished.bytes, "held");
}

TEST_F(HttpTransferTest, CookiesComeBackUnlessTheRequestBringsItsOwn) {
  FinalEvent(CallNum("http_get", {Str(Server().Url("/setcookie/mint"))}));
  const Event back = FinalEvent(CallNum("http_get", {Str(Server().Url("/cookie"))}));
  EXPECT_EQ(back["result"], "flavour=mint");
  const int32_t headers = DS_CreateMap(1, "cookie", 0.0, "mine=1", nullptr);
  const Event own =
      FinalEvent(CallNum("http_request", {Str(Server().Url("/cookie")), Str("GET"), Num(headers), Num(-1)}));
  EXPECT_EQ(own["result"], "mine=1");
}

TEST_F(HttpTransferTest, NineGetsRunEightAtOnceAndTheNinthWaits) {
  const int before = std::atoi(RawBody(RawGet(Server().port(), "/held")).c_str());
  g_completed.store(0);
  std::vector<HttpRequest*> requests;
  for (int i = 0; i < 9; ++i) {
    requests.push_back(Http_MakeGet(Server().Url("/hold").c_str(), Capture, nullptr, nullptr));
    ASSERT_NE(requests.back(), nullptr);
  }
  EXPECT_EQ(Http_ThreadCount(), 8);
  HttpRequest* ninth = requests[8];
  EXPECT_EQ(ninth->m_state.load(), kAsyncStateWaitingGet);
  ASSERT_TRUE(HeldReaches(before + 8));
  Run_ProcessAsyncEvents();
  EXPECT_EQ(ninth->m_state.load(), kAsyncStateWaitingGet) << "no thread is free";
  // One ends: the ninth starts (its record is still in the list while it
  // runs, so reading it is safe until it completes).
  RawGet(Server().port(), "/release/1");
  EXPECT_TRUE(FramesUntil([&] { return g_completed.load() >= 1; }));
  EXPECT_TRUE(HeldReaches(before + 9)) << "the ninth request reached the server";
  RawGet(Server().port(), "/release/8");
  EXPECT_TRUE(FramesUntil([] { return g_completed.load() == 9; }));
  EXPECT_TRUE(FramesUntil([] { return Http_ThreadCount() == 0 && AsyncEvent_Count() == 0; }));
}

TEST_F(HttpTransferTest, HostileResponsesFailWithinTheirLimits) {
  HttpLimits limits;
  limits.body_cap = 1 << 20;
  limits.idle_timeout_s = 1;
  Http_SetLimits(limits);
  Http_SetPrintErrors(true);
  const struct {
    const char* label;
    const char* route;
    int32_t status;
    const char* step;
    bool bytes;
  } cases[] = {
      {"a length of a terabyte", "/huge-length", 200, "InternetReadFile: ", false},
      {"an endless body", "/endless", 200, "InternetReadFile: ", true},
      {"a header line of 2 MB", "/big-header", 200, "InternetReadFile: ", false},
      {"a malformed status line", "/bad-status", 0, "HttpSendRequest: ", false},
      {"a close inside the headers", "/cut-headers", 200, "InternetReadFile: ", false},
      {"a server that never answers", "/silent/5", 0, "HttpSendRequest: ", false},
      {"redirects past the limit", "/redirect/40", 302, "InternetReadFile: ", false},
      {"a chunk size past any length", "/bad-chunk", 200, "InternetReadFile: ", true},
      {"a chunk size that is no number", "/neg-chunk", 200, "InternetReadFile: ", false},
      {"header lines without end", "/endless-headers", 200, "InternetReadFile: ", false},
  };
  for (const auto& c : cases) {
    value_test::TestNames().lines.clear();
    const Finished f = Get(Server().Url(c.route));
    EXPECT_EQ(f.status, c.status) << c.label;
    EXPECT_EQ(f.error.rfind(c.step, 0), 0u) << c.label << ": " << f.error;
    EXPECT_EQ(f.received > 0, c.bytes) << c.label;
    EXPECT_LE(f.received, limits.body_cap) << c.label;
    EXPECT_LE(f.buffer_size, limits.body_cap + 1) << c.label;
    EXPECT_NE(Lines().find(std::string("HttpError:") + c.step), std::string::npos) << c.label;
  }
}

TEST_F(HttpTransferTest, FailedRequestsEndWithStatusZeroAndPrintOnlyOnceAsked) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  const Finished quiet = Get(refused);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.received, 0);
  EXPECT_EQ(quiet.error.rfind("HttpSendRequest: ", 0), 0u) << quiet.error;
  EXPECT_EQ(Lines().find("HttpError:"), std::string::npos) << "error printing is off";
  const Event e = FinalEvent(CallNum("http_get", {Str(refused)}));
  EXPECT_EQ(e["http_status"], "0");
  EXPECT_EQ(e["status"], "-1");
  EXPECT_NE(Lines().find("HttpError:HttpSendRequest: "), std::string::npos);
  // A certificate nobody trusts is refused (the system's store does not
  // hold the test's own).
  const std::string trusted = std::getenv("SSL_CERT_FILE") != nullptr ? std::getenv("SSL_CERT_FILE") : "";
  unsetenv("SSL_CERT_FILE");
  const Finished untrusted = Get(Server().TlsUrl("/sized/5"));
  setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_EQ(untrusted.received, 0);
  EXPECT_EQ(untrusted.error.rfind("HttpSendRequest: ", 0), 0u) << untrusted.error;
  // A redirect to another scheme is refused.
  const Finished ftp = Get(Server().Url("/redirect-ftp"));
  EXPECT_EQ(ftp.status, 302);
  EXPECT_EQ(ftp.received, 0);
  EXPECT_FALSE(ftp.error.empty());
}

TEST_F(HttpTransferTest, AThreadThatCannotStartStillReportsItsRequest) {
  Http_SetThreadCreationFails(true);
  const double id = CallNum("http_get", {Str(Server().Url("/sized/3"))});
  EXPECT_NE(Lines().find("Create Http Thread: "), std::string::npos);
  const Event e = FinalEvent(id);
  EXPECT_EQ(e["id"], Number(id));
  EXPECT_EQ(e["http_status"], "0");
  EXPECT_EQ(e["status"], "-1");
}

TEST_F(HttpTransferTest, AResetStopsRunningTransfersAndJoinsEveryThread) {
  for (int i = 0; i < 10; ++i) Http_Get(Server().Url("/silent").c_str(), -1, Capture, nullptr, nullptr);
  EXPECT_EQ(Http_ThreadCount(), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  Http_ResetThreads();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Http_ThreadCount(), 0);
  EXPECT_LT(took, std::chrono::seconds(3));
  AsyncEvent_Reset();
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

// The engine's restart path (the reset of a new cycle) with transfers
// running against a server that never answers and requests waiting.
TEST_F(HttpTransferTest, AnEngineRestartStopsTheTransfersFirst) {
  for (int i = 0; i < 10; ++i) Http_Get(Server().Url("/silent").c_str(), -1, Capture, nullptr, nullptr);
  EXPECT_EQ(Http_ThreadCount(), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  Vesker_ResetCycle();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Http_ThreadCount(), 0);
  EXPECT_EQ(AsyncEvent_Count(), 0);
  EXPECT_FALSE(Http_PrintErrors());
}

// An HTTPS worker leaves none of its TLS state behind, however the process's
// thread-local keys are numbered. In a fresh process (the binary run again
// for this test alone) the engine's thread slot is freed after the TLS
// library started and before it first made random bytes, as a test's
// teardown or an engine reset frees it: the key of the library's private
// generator per thread then takes that number, below the key of the
// library's thread-exit destructor. The process ends through exit, so the
// leak check at exit (sanitizer tree) fails it if a worker's generator was
// lost with its thread.
using HttpTransferDeathTest = HttpTransferTest;

TEST_F(HttpTransferDeathTest, AnHttpsWorkerFreesItsTlsStateWhenTheThreadSlotWasFreedFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EXPECT_TRUE(Http_OpenSession());
        Thread_ShutdownMainThread();
        const Finished first = Get(Server().TlsUrl("/sized/5"));
        const Finished second = Get(Server().TlsUrl("/sized/3"));
        Http_ResetThreads();
        Thread_InitMainThread();
        TearDownTestSuite();  // this process's own server
        std::fprintf(stderr, "statuses %d %d, bytes %s %s\n", first.status, second.status, first.bytes.c_str(),
                     second.bytes.c_str());
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "statuses 200 200, bytes sssss sss");
}

// An unknown host, asked inside a network namespace of its own (unshare -rn)
// so that no configured resolver is reached: the test runs itself there.
class HttpNoNetworkTest : public HttpTest {
 protected:
  static void SetUpTestSuite() {}  // no server: there is no loopback there
  static void TearDownTestSuite() {}
};

TEST_F(HttpNoNetworkTest, AnUnknownHostEndsWithStatusZeroAndItsError) {
  if (std::getenv("HTTP_TEST_NO_NETWORK") == nullptr) {
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
      if (std::getenv("ENGINE_TESTS_REQUIRE_ALL") != nullptr) FAIL() << "unshare -rn is not allowed here";
      GTEST_SKIP() << "unshare -rn is not allowed here";
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string log = roots_->Root("namespace.log");
    const std::string command = std::string("unshare -rn env HTTP_TEST_NO_NETWORK=1 '") + self +
                                "' --gtest_filter=HttpNoNetworkTest.AnUnknownHostEndsWithStatusZeroAndItsError >'" +
                                log + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << io_test::IoRoots::Read(log);
    return;
  }
  const Event e = FinalEvent(CallNum("http_get", {Str("http://no-such-host.invalid/x")}));
  EXPECT_EQ(e["http_status"], "0");
  EXPECT_EQ(e["status"], "-1");
  EXPECT_EQ(e["result"], "");
  EXPECT_NE(Lines().find("HttpError:HttpSendRequest: "), std::string::npos) << Lines();
}

}  // namespace
}  // namespace http_test
