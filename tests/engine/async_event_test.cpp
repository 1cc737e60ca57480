// The async list and its per-frame pass on a small world: one object whose
// async events are native routines that record what async_load held, one
// running room with one instance of it. Posts come from the test thread and,
// in the threaded case, from eight threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/room_support.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "services/engine_globals.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "net/http_threads.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "vm/variable_names.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

constexpr int32_t kSystemEvent = kAsyncSubtypeSystem;  // 75

// A number stored under a key of a map; NaN when the map or key is missing.
double MapNumber(int32_t map_index, const char* key) {
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return std::nan("");
  RValue k;
  RValue_SetUndefined(&k);
  RValue_SetString(&k, key);
  const CDsMapEntry* entry = map->Find(&k);
  RValue_Free(&k);
  return entry != nullptr && RValue_GetKind(&entry->value) == VALUE_REAL ? entry->value.val
                                                                         : std::nan("");
}

bool MapExists(int32_t map_index) {
  DsLockGuard lock;
  return DS_GetMap(map_index) != nullptr;
}

int32_t NumberMap(double n) { return DS_CreateMap(1, "n", n, nullptr); }

class AsyncEventTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Variable_InitTables(0, 0);  // runtime errors become script exceptions
    Exception_ResetState();
    World_Reset();
    EventDispatch_Reset();
    Http_ResetThreads();
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    Run_PendingRoomChange = -1;
    object_ = Object_Create(0, "obj_listener");  // the world's table owns it
    Run_Room = &room_;
    instance_ = std::make_unique<CInstance>(100001, object_);
    TestRoom_AddActive(&room_, instance_.get());
  }
  void TearDown() override {
    Http_ResetThreads();
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    EventDispatch_Reset();
    room_.m_Active.Forget();  // the instance is the fixture's
    instance_.reset();
    World_Reset();
    Exception_ResetState();
    Variable_FreeTables();
    env_.reset();
    ValueTest::TearDown();
  }

  // The object's async event `subtype` runs `body` with async_load.
  void Listen(int32_t subtype, std::function<void(int32_t map)> body) {
    Event_SetCode(0, EVENT_OTHER, subtype,
                  [body](CScriptObject*, CScriptObject*) { body(AsyncLoadMapIndex); });
  }
  // Records the "n" of every system event's map.
  void RecordNumbers() {
    Listen(kSystemEvent, [this](int32_t map) { numbers_.push_back(MapNumber(map, "n")); });
  }

  // Records as RecordNumbers does, and each event below `last` posts the
  // next number.
  void RecordNumbersPostingUpTo(double last) {
    Listen(kSystemEvent, [this, last](int32_t map) {
      const double n = MapNumber(map, "n");
      numbers_.push_back(n);
      if (n < last) AsyncEvent_Post(NumberMap(n + 1), kSystemEvent);
    });
  }

  std::unique_ptr<error_test::ErrorEnvironment> env_;
  CObjectDef* object_ = nullptr;
  CRoom room_;
  std::unique_ptr<CInstance> instance_;
  std::vector<double> numbers_;
};

TEST_F(AsyncEventTest, TwoPostsFireInPostingOrderAndTheirMapsGo) {
  RecordNumbers();
  const int32_t first = NumberMap(1);
  const int32_t second = NumberMap(2);
  AsyncEvent_Post(first, kSystemEvent);
  AsyncEvent_Post(second, kSystemEvent);
  EXPECT_TRUE(numbers_.empty()) << "nothing fires before the pass";
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2}));
  EXPECT_FALSE(MapExists(first));
  EXPECT_FALSE(MapExists(second));
  EXPECT_EQ(AsyncEvent_Count(), 0);
  EXPECT_EQ(AsyncLoadMapIndex, -1);
  // Every record's response-header map went with it.
  EXPECT_EQ(DS_TableCount(DS_KIND_MAP) > 0, true);
  for (int32_t i = 0; i < DS_TableCount(DS_KIND_MAP); ++i) EXPECT_FALSE(MapExists(i)) << i;
}

TEST_F(AsyncEventTest, DestroyingAsyncLoadInTheListenerIsSafeAndTheBufferStillGoes) {
  Listen(kSystemEvent, [](int32_t map) {
    RValue arg;
    RValue_SetReal(&arg, map);
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapDestroy(&result, nullptr, nullptr, 1, &arg);
  });
  const int32_t map = NumberMap(7);
  const int32_t buffer = Buffer_Create(16, 1, 1);
  ASSERT_NE(Buffer_Get(buffer), nullptr);
  AsyncEvent_PostWithBuffer(map, buffer, kSystemEvent);
  Run_ProcessAsyncEvents();
  EXPECT_FALSE(MapExists(map));
  EXPECT_EQ(Buffer_Get(buffer), nullptr) << "the posted buffer is freed all the same";
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

// A listener that deletes the event's buffer and makes one (which takes the
// freed slot) keeps its own; so does one whose slot a buffer posted twice
// names again. A buffer another part keeps is not the event's to free.
TEST_F(AsyncEventTest, ABufferTheListenerMakesInTheDeletedBuffersSlotIsKept) {
  std::vector<int32_t> made;
  Listen(kSystemEvent, [&made](int32_t map) {
    const int32_t posted = static_cast<int32_t>(MapNumber(map, "n"));
    if (!made.empty() || posted < 0) return;
    Buffer_Delete(posted);
    made.push_back(Buffer_Create(8, 1, 1));
  });
  const int32_t buffer = Buffer_Create(16, 1, 1);
  AsyncEvent_PostWithBuffer(NumberMap(buffer), buffer, kSystemEvent);
  AsyncEvent_PostWithBuffer(NumberMap(buffer), buffer, kSystemEvent);
  Run_ProcessAsyncEvents();
  ASSERT_EQ(made, (std::vector<int32_t>{buffer})) << "the new buffer takes the freed slot";
  ASSERT_NE(Buffer_Get(buffer), nullptr) << "neither event frees the listener's buffer";
  EXPECT_EQ(Buffer_Get(buffer)->Size(), 8u);
  EXPECT_EQ(Buffer_Get(buffer)->m_owner, nullptr);

  static const int kKeeper = 0;
  const int32_t kept = Buffer_Create(4, 1, 1);
  Buffer_Get(kept)->m_owner = &kKeeper;
  AsyncEvent_PostWithBuffer(NumberMap(-1), kept, kSystemEvent);
  Run_ProcessAsyncEvents();
  ASSERT_NE(Buffer_Get(kept), nullptr);
  EXPECT_EQ(Buffer_Get(kept)->m_owner, &kKeeper);

  // Posted buffers taken over from the list are nobody's again.
  const int32_t taken = Buffer_Create(4, 1, 1);
  AsyncEvent_PostWithBuffer(NumberMap(-1), taken, kSystemEvent);
  EXPECT_NE(Buffer_Get(taken)->m_owner, nullptr);
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_MapDestroyAt(d.map_index);
  EXPECT_EQ(Buffer_Get(taken)->m_owner, nullptr);
}

// A listener may make a buffer sound or a play-queue piece of the event's
// buffer (which then plays from its bytes) or start a load into it: the
// buffer then outlives the event, the script's to delete once that use ends.
TEST_F(AsyncEventTest, ABufferTheListenerPutToUseOutlivesTheEvent) {
  const struct {
    const char* use;
    std::function<void(int32_t buffer)> start;
    std::function<void(int32_t buffer)> end;
  } cases[] = {
      // What audio_create_buffer_sound and audio_queue_sound do to the buffer.
      {"a sound plays from it", [](int32_t b) { ++Buffer_Get(b)->m_useCount; },
       [](int32_t b) { --Buffer_Get(b)->m_useCount; }},
      {"a load will write into it",
       [](int32_t b) { BufferAsync_QueueLoad(b, "missing.bin", 0, -1, nullptr, nullptr, nullptr, false, nullptr); },
       [](int32_t) { Run_ProcessAsyncEvents(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use);
    Listen(kSystemEvent, [&c](int32_t map) { c.start(static_cast<int32_t>(MapNumber(map, "n"))); });
    const int32_t buffer = Buffer_Create(16, 1, 1);
    AsyncEvent_PostWithBuffer(NumberMap(buffer), buffer, kSystemEvent);
    Run_ProcessAsyncEvents();
    ASSERT_NE(Buffer_Get(buffer), nullptr);
    EXPECT_EQ(Buffer_Get(buffer)->m_owner, nullptr) << "the script's now";
    c.end(buffer);
    EXPECT_EQ(Buffer_Get(buffer)->m_useCount + Buffer_Get(buffer)->m_pendingLoads, 0);
    EXPECT_TRUE(Buffer_Delete(buffer));
  }
}

TEST_F(AsyncEventTest, AMapTheListenerMakesInTheDestroyedPayloadsSlotIsKept) {
  int32_t made = -1;
  Listen(kSystemEvent, [&made](int32_t map) {
    RValue arg;
    RValue_SetReal(&arg, map);
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapDestroy(&result, nullptr, nullptr, 1, &arg);
    made = NumberMap(9);
  });
  const int32_t map = NumberMap(7);
  AsyncEvent_Post(map, kSystemEvent);
  Run_ProcessAsyncEvents();
  ASSERT_EQ(made, map) << "the new map takes the freed slot";
  EXPECT_TRUE(MapExists(made)) << "the listener's own map is not the payload";
  EXPECT_EQ(MapNumber(made, "n"), 9);
}

TEST_F(AsyncEventTest, SubtypesBelowSixtyAndUnservedOnesFireNothingButTheirMapsGo) {
  std::vector<int32_t> fired;
  for (int32_t subtype : {7, 59, 65, 76, 80}) {
    Listen(subtype, [&fired, subtype](int32_t) { fired.push_back(subtype); });
  }
  std::vector<int32_t> maps;
  for (int32_t subtype : {7, 59, 65, 76, 80}) {
    maps.push_back(NumberMap(subtype));
    AsyncEvent_Post(maps.back(), subtype);
  }
  Run_ProcessAsyncEvents();
  EXPECT_EQ(fired, (std::vector<int32_t>{80}));
  for (int32_t map : maps) EXPECT_FALSE(MapExists(map)) << map;
}

TEST_F(AsyncEventTest, AnEventPostedByAListenerFiresInTheSamePass) {
  RecordNumbersPostingUpTo(3);
  AsyncEvent_Post(NumberMap(1), kSystemEvent);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

// Posts go after the last record wherever the last one left the list: the
// pass completing it behind a record that stays, the posted records taken
// over, the list reset, the only record unlinked.
TEST_F(AsyncEventTest, PostsAfterTheLastRecordLeftTheListFireInOrder) {
  auto stays = [] {
    auto* r = new CAsyncEvent(nullptr, 0, nullptr, nullptr, nullptr, false);
    r->m_state.store(kAsyncStateRunning);
    return r;
  };
  CAsyncEvent* waiting = stays();
  RecordNumbersPostingUpTo(3);
  AsyncEvent_Post(NumberMap(1), kSystemEvent);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(AsyncEvent_Count(), 1);

  AsyncEvent_Post(NumberMap(4), kSystemEvent);
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_MapDestroyAt(d.map_index);
  AsyncEvent_Post(NumberMap(5), kSystemEvent);
  ASSERT_TRUE(AsyncEvent_Unlink(waiting));
  delete waiting;
  AsyncEvent_Post(NumberMap(6), kSystemEvent);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2, 3, 5, 6}));

  CAsyncEvent* alone = stays();
  ASSERT_TRUE(AsyncEvent_Unlink(alone));
  delete alone;
  AsyncEvent_Post(NumberMap(7), kSystemEvent);
  stays();
  AsyncEvent_Reset();
  AsyncEvent_Post(NumberMap(8), kSystemEvent);
  AsyncEvent_Post(NumberMap(9), kSystemEvent);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2, 3, 5, 6, 8, 9}));
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

TEST_F(AsyncEventTest, AnExceptionInAListenerTakesTheUnhandledPathAndThePassGoesOn) {
  Listen(kSystemEvent, [this](int32_t map) {
    const double n = MapNumber(map, "n");
    numbers_.push_back(n);
    if (n == 1) Error_Raise("boom in async event");
  });
  Error_SetShowDialogs(false);
  const int32_t first = NumberMap(1);
  AsyncEvent_Post(first, kSystemEvent);
  AsyncEvent_Post(NumberMap(2), kSystemEvent);
  bool escaped = false;
  try {
    Run_ProcessAsyncEvents();
  } catch (const ZZKZLException&) {
    escaped = true;
  }
  EXPECT_FALSE(escaped);
  ASSERT_EQ(error_test::EndedWith().size(), 1u);
  EXPECT_EQ(error_test::EndedWith()[0], 1);
  EXPECT_EQ(numbers_, (std::vector<double>{1, 2}));
  EXPECT_FALSE(MapExists(first)) << "the failed event's record is cleaned up";
  EXPECT_EQ(AsyncEvent_Count(), 0);
  EXPECT_EQ(Event_Depth(), 0);
  // The locks were let go: another thread can post.
  std::thread([] { AsyncEvent_Post(-1, 7); }).join();
  EXPECT_EQ(AsyncEvent_Count(), 1);
}

std::vector<double>* g_callback_args = nullptr;
void F_RecordCallback(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args) {
  EXPECT_EQ(self, other);
  if (g_callback_args != nullptr && argc == 1) g_callback_args->push_back(args[0].val);
}

TEST_F(AsyncEventTest, QueuedCallbacksRunInOrderOnceAndAFailingOneIsUnhandled) {
  std::vector<double> args;
  g_callback_args = &args;
  BuiltinFunction_Add("test_record_callback", F_RecordCallback, 1);
  RValue callee;
  RValue_SetReal(&callee, BuiltinFunction_Find("test_record_callback"));
  RValue not_callable;
  RValue_SetUndefined(&not_callable);
  Error_SetShowDialogs(false);
  AsyncEvent_QueueCallback(&callee);
  AsyncEvent_QueueCallback(&not_callable);
  AsyncEvent_QueueCallback(&callee);
  EXPECT_EQ(AsyncEvent_QueuedCallbackCount(), 3);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(args, (std::vector<double>{0, 0})) << "both callable ones ran, each with 0";
  EXPECT_EQ(error_test::EndedWith().size(), 1u) << "the one that failed was unhandled";
  EXPECT_EQ(AsyncEvent_QueuedCallbackCount(), 0);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(args.size(), 2u) << "a callback runs once";
  g_callback_args = nullptr;
}

TEST_F(AsyncEventTest, ARecordInProgressFiresAnHttpProgressEventEveryPass) {
  std::vector<double> statuses;
  Listen(kAsyncSubtypeHttp, [&statuses](int32_t map) {
    statuses.push_back(MapNumber(map, "status"));
    EXPECT_EQ(MapNumber(map, "contentLength"), 100);
    EXPECT_EQ(MapNumber(map, "sizeDownloaded"), 40);
  });
  CAsyncEvent* request = new CAsyncEvent("http://example.invalid/a", 0,
                                         [](CAsyncEvent*, void*, int32_t*) { return 0; },
                                         nullptr, nullptr, true);
  request->m_state.store(kAsyncStateInProgress);
  request->m_contentLength.store(100);
  request->m_bytesReceived.store(40);
  Run_ProcessAsyncEvents();
  Run_ProcessAsyncEvents();
  EXPECT_EQ(statuses, (std::vector<double>{1, 1}));
  EXPECT_EQ(AsyncEvent_Count(), 1) << "the record stays until it completes";
  request->m_state.store(kAsyncStateComplete);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(statuses.size(), 2u) << "its process callback fired nothing";
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

TEST_F(AsyncEventTest, ResponseHeadersKeepTheFirstValueOfAKey) {
  CAsyncEvent* request = new CAsyncEvent(nullptr, 4, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(request->m_pReceiveBuffer[3], 0xFF);
  request->ParseResponseHeaders("Content-Type: text/plain\r\nno colon here\nX-A: 1\r\nX-A: 2\r\n");
  {
    DsLockGuard lock;
    CDsMap* map = DS_GetMap(request->m_responseHeaders);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Count(), 2);
    RValue key;
    RValue_SetUndefined(&key);
    RValue_SetString(&key, "X-A");
    const CDsMapEntry* entry = map->Find(&key);
    RValue_Free(&key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(RValue_GetStringOrEmpty(&entry->value), "1");
  }
  const int32_t headers = request->m_responseHeaders;
  ASSERT_TRUE(AsyncEvent_Unlink(request));
  delete request;
  EXPECT_FALSE(MapExists(headers));
}

// A listener given the response-header map's index (an HTTP result names it)
// may destroy it and make a map of its own, which takes the freed slot: the
// record neither fills nor destroys that map.
TEST_F(AsyncEventTest, AMapTheListenerMakesInTheResponseHeadersSlotIsNotTheRecords) {
  CAsyncEvent* request = new CAsyncEvent("http://example.invalid/a", 0,
                                         [](CAsyncEvent*, void*, int32_t*) { return 0; },
                                         nullptr, nullptr, true);
  const int32_t headers = request->m_responseHeaders;
  int32_t made = -1;
  Listen(kAsyncSubtypeHttp, [headers, &made](int32_t) {
    if (made >= 0) return;
    RValue arg;
    RValue_SetReal(&arg, headers);
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapDestroy(&result, nullptr, nullptr, 1, &arg);
    made = NumberMap(9);
  });
  request->m_state.store(kAsyncStateInProgress);
  Run_ProcessAsyncEvents();
  ASSERT_EQ(made, headers) << "the listener's map takes the freed slot";
  // Headers that arrive later (a redirect's) are not added to it.
  request->ParseResponseHeaders("X-Late: 1\r\n");
  {
    DsLockGuard lock;
    ASSERT_NE(DS_GetMap(made), nullptr);
    EXPECT_EQ(DS_GetMap(made)->Count(), 1);
  }
  request->m_state.store(kAsyncStateComplete);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(AsyncEvent_Count(), 0);
  EXPECT_TRUE(MapExists(made)) << "the record's end leaves the listener's map";
  EXPECT_EQ(MapNumber(made, "n"), 9);
}

// ---- HTTP worker threads ---------------------------------------------------------

// The transfers themselves, the eight-thread limit and the failure maps are
// tried against a loopback server in tests/net/http_transfer_test.cpp.
TEST_F(AsyncEventTest, AWaitingRecordThatIsNoHttpRequestCompletesWithoutAThread) {
  CAsyncEvent* request = new CAsyncEvent(nullptr, 0, nullptr, nullptr, nullptr, true);
  request->m_state.store(kAsyncStateWaitingPost);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(Http_ThreadCount(), 0);
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

// ---- Posting from many threads -----------------------------------------------------

// Eight threads post 1,000 events each while another thread runs passes (the
// game's main thread in a real run). Every event must arrive once, each
// thread's in its own order. A deadlock shows as the whole run not finishing
// within a generous bound; the test then fails and ends the process, since
// deadlocked threads can be neither joined nor left behind.
TEST_F(AsyncEventTest, EightThreadsPostingAThousandEventsEachDeliverEveryOne) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> delivered{0};
  Listen(kSystemEvent, [&](int32_t map) {
    const int thread = static_cast<int>(MapNumber(map, "thread"));
    const int sequence = static_cast<int>(MapNumber(map, "sequence"));
    if (thread >= 0 && thread < kThreads) seen[thread].push_back(sequence);
    delivered.fetch_add(1);
  });

  auto run = [&] {
    std::atomic<bool> posting_done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([t] {
        for (int i = 0; i < kPosts; ++i) {
          const int32_t map = DS_CreateMap(2, "thread", static_cast<double>(t), nullptr,
                                           "sequence", static_cast<double>(i), nullptr);
          AsyncEvent_Post(map, kSystemEvent);
        }
      });
    }
    std::thread pass([&] {
      while (!posting_done.load() || delivered.load() < kThreads * kPosts) {
        Run_ProcessAsyncEvents();
        if (posting_done.load() && AsyncEvent_Count() == 0) break;
      }
    });
    for (std::thread& poster : posters) poster.join();
    posting_done.store(true);
    pass.join();
  };
  std::future<void> finished = std::async(std::launch::async, run);
  if (finished.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    std::fprintf(stderr, "async posting deadlocked: %d of %d delivered\n", delivered.load(),
                 kThreads * kPosts);
    std::abort();
  }
  finished.get();
  EXPECT_EQ(delivered.load(), kThreads * kPosts);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts)) << t;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

TEST_F(AsyncEventTest, TakeQueuedHandsThePostedMapsOver) {
  const int32_t map = NumberMap(3);
  AsyncEvent_Post(map, kSystemEvent);
  CAsyncEvent* other = AsyncEvent_Create(nullptr, nullptr);
  const std::vector<AsyncPostedData> taken = AsyncEvent_TakeQueued();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].map_index, map);
  EXPECT_TRUE(MapExists(map)) << "the map is the taker's now";
  EXPECT_EQ(AsyncEvent_Head(), other) << "records of other kinds stay";
}

TEST_F(AsyncEventTest, TakeQueuedWhileAnotherThreadPostsGetsEveryPostOnce) {
  constexpr int kPosts = 300;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) AsyncEvent_Post(-1, kSystemEvent);
    done = true;
  });
  size_t taken = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (taken < static_cast<size_t>(kPosts) && std::chrono::steady_clock::now() < until) {
    taken += AsyncEvent_TakeQueued().size();
    if (!done) std::this_thread::yield();
  }
  poster.join();
  taken += AsyncEvent_TakeQueued().size();
  EXPECT_EQ(taken, static_cast<size_t>(kPosts));
  EXPECT_EQ(AsyncEvent_Count(), 0);
}

// A lock that the pass's events may take holds its thread's posts back: they
// wait for the thread's outermost deferral to close, then fire in the order
// they were made, steps that build their maps late among them. Another
// thread's posts are not held back, and a step outside any deferral runs at
// once.
TEST_F(AsyncEventTest, DeferredPostsWaitForTheOutermostCloseAndKeepTheirOrder) {
  RecordNumbers();
  AsyncEvent_EndPostDeferral();  // none open: nothing happens
  EXPECT_FALSE(AsyncEvent_PostsDeferred());
  bool ran = false;
  AsyncEvent_PostAfterLocks([&] { ran = true; });
  EXPECT_TRUE(ran) << "no deferral open: the step runs at once";

  AsyncEvent_BeginPostDeferral();
  AsyncEvent_Post(NumberMap(1), kSystemEvent);
  AsyncEvent_PostAfterLocks([] { AsyncEvent_Post(NumberMap(2), kSystemEvent); });
  AsyncEvent_BeginPostDeferral();
  AsyncEvent_Post(NumberMap(3), kSystemEvent);
  AsyncEvent_EndPostDeferral();
  EXPECT_TRUE(AsyncEvent_PostsDeferred());
  // A step that opens a deferral of its own while the posts are let out.
  AsyncEvent_PostAfterLocks([] {
    AsyncEvent_BeginPostDeferral();
    AsyncEvent_Post(NumberMap(4), kSystemEvent);
    AsyncEvent_PostAfterLocks([] { AsyncEvent_Post(NumberMap(5), kSystemEvent); });
    AsyncEvent_EndPostDeferral();
  });
  AsyncEvent_Post(NumberMap(6), kSystemEvent);
  std::thread other([] { AsyncEvent_Post(NumberMap(100), kSystemEvent); });
  other.join();
  EXPECT_EQ(AsyncEvent_Count(), 1) << "only the other thread's post is in the list";
  AsyncEvent_EndPostDeferral();
  EXPECT_FALSE(AsyncEvent_PostsDeferred());
  EXPECT_EQ(AsyncEvent_Count(), 7);
  Run_ProcessAsyncEvents();
  EXPECT_EQ(numbers_, (std::vector<double>{100, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
