// Sprite load requests: the record, the manager's step through its states,
// the image-loaded event and its map keys, aborts and cancels, and the
// skeleton page reads and decodes (with stand-in skeleton hooks: the
// skeletal-animation subsystem is not built).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "support/wait_for.h"
#include "texture_streaming_fixture.h"

namespace texstream_test {
namespace {

// What the fake sprite hooks answer and saw.
struct FakeSprites {
  bool exists = true;
  bool load_result = true;
  int32_t loads = 0;
  SpriteLoadRequest* last = nullptr;
};
FakeSprites g_fake;

// Atomic because in one test a second thread steps the manager, and so calls FakeExists, while the
// test thread polls this counter.
std::atomic<int32_t> g_exists_asked{0};
bool FakeExists(int32_t index) {
  ++g_exists_asked;
  // A negative index never exists, whatever the test asked for.
  return g_fake.exists && index >= 0;
}
// Leaves the request's fileData untouched even when it answers success, so a test that attached
// bytes and reaches success has to free them itself.
bool FakeLoad(int32_t, SpriteLoadRequest* r) {
  ++g_fake.loads;
  g_fake.last = r;
  return g_fake.load_result;
}

std::atomic<int32_t> g_pages_read_jobs{0};
std::atomic<int32_t> g_pages_decoded_jobs{0};
std::atomic<int32_t> g_skeletons_destroyed{0};
// Counts the call but does not move the request on. A test that uses these jobs has to put the
// request into its next state by hand.
void FakePagesRead(void* user) {
  ++g_pages_read_jobs;
  (void)user;
}
void FakePagesDecoded(void* user) {
  ++g_pages_decoded_jobs;
  (void)user;
}
// Counts the call and frees nothing, since the pointer it gets is the address of a static int.
void FakeDestroySkeleton(CSkeletonSprite*) { ++g_skeletons_destroyed; }

// Something to point `skeleton` at: only its address is used.
int g_skeleton_stand_in = 0;
// The result must never be dereferenced: there is no CSkeletonSprite behind it, only an int.
CSkeletonSprite* FakeSkeleton() { return reinterpret_cast<CSkeletonSprite*>(&g_skeleton_stand_in); }

class SpriteLoadRequestTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    // The fakes are globals and outlive a test, so each test starts from the default answers and
    // zeroed counters.
    g_fake = FakeSprites{};
    g_pages_read_jobs = g_pages_decoded_jobs = g_skeletons_destroyed = g_exists_asked = 0;
  }
  void Hooks() {
    TextureLoadSpriteHooks h;
    h.exists = FakeExists;
    h.loadFromRequest = FakeLoad;
    TextureLoadManager_SetSpriteHooks(h);
  }
  // Without the jobs, a request that reaches a skeleton page step fails there. The destroy hook is
  // set either way, so a request that still holds the fake skeleton can be destroyed.
  void SkeletonHooks(bool with_jobs) {
    TextureLoadSkeletonHooks h;
    if (with_jobs) {
      h.pagesReadJob = FakePagesRead;
      h.pagesDecodedJob = FakePagesDecoded;
    }
    h.destroySkeleton = FakeDestroySkeleton;
    TextureLoadManager_SetSkeletonHooks(h);
  }
  // A new listed request.
  SpriteLoadRequest* Listed(const char* name = "strip.png", int32_t sprite = 3, int32_t frames = 2) {
    // On the heap because the manager deletes a listed request once it has reached its final
    // state.
    auto* r = new SpriteLoadRequest;
    SpriteLoadRequest::Init(r, name, sprite, frames, 1, 2, false);
    Manager().ProcessSpriteRequest(r, true);
    return r;
  }
  // Steps the request until the manager has deleted it; its last states.
  std::vector<int32_t> StepToTheEnd(SpriteLoadRequest* r) {
    std::vector<int32_t> states;
    // The id is copied first: the last Update deletes the request, and after that r must not be
    // touched.
    const int32_t id = r->id;
    // The limit of 10 ends the loop for a request that never leaves the list, such as one that
    // stays waiting. Callers that need the deletion look the id up afterwards.
    for (int i = 0; i < 10 && Manager().FindSpriteRequest(id) != nullptr; ++i) {
      // The state is read before each update, so a request put in kSprReqCreate that succeeds
      // gives kSprReqCreate, then kSprReqSuccess, and is gone after the second update.
      states.push_back(r->state.load());
      Manager().Update();
    }
    return states;
  }
};

TEST_F(SpriteLoadRequestTest, InitFillsTheRecord) {
  StartManager(false);
  auto* a = new SpriteLoadRequest;
  auto* b = new SpriteLoadRequest;
  SpriteLoadRequest::Init(a, "x.png", 7, -3, 4, 5, true);
  SpriteLoadRequest::Init(b, nullptr, 8, 2, 0, 0, false);
  // Ids come from a running counter in Init, so two requests filled in one after the other get
  // neighbouring ids.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->frameCount, 0) << "a negative frame count is stored as 0";
  EXPECT_EQ(a->spriteIndex, 7);
  EXPECT_EQ(a->xOrigin, 4);
  EXPECT_EQ(a->yOrigin, 5);
  EXPECT_TRUE(a->prefetch);
  EXPECT_EQ(a->fileName, "x.png");
  EXPECT_EQ(b->fileName, "");
  EXPECT_EQ(a->downloadStatus, 200);
  EXPECT_EQ(a->state.load(), kSprReqNew);
  EXPECT_EQ(a->skeleton, nullptr);
  // These two were never listed, so the manager will not delete them. Destroy releases what the
  // record holds, and delete then frees the record itself.
  SpriteLoadRequest::Destroy(a);
  SpriteLoadRequest::Destroy(b);
  delete a;
  delete b;
}

TEST_F(SpriteLoadRequestTest, NewRequestIsListedAndWaits) {
  StartManager(false);
  Hooks();
  SpriteLoadRequest* r = Listed();
  EXPECT_EQ(r->state.load(), kSprReqWaiting);
  EXPECT_EQ(Manager().spriteRequests.count, 1);
  EXPECT_EQ(Manager().FindSpriteRequest(r->id), r);
  // The two lookups go opposite ways: one from request id to record, the other from sprite index
  // to request id, with -1 when no request is for that sprite.
  EXPECT_EQ(Manager().FindSpriteRequestId(3), r->id);
  EXPECT_EQ(Manager().FindSpriteRequestId(4), -1);
  Manager().Update();
  Manager().Update();
  EXPECT_EQ(r->state.load(), kSprReqWaiting) << "the sprite-adding code moves it on";
  EXPECT_TRUE(TakeImageEvents().empty());
}

TEST_F(SpriteLoadRequestTest, EachEndPostsItsStatus) {
  StartManager(false);
  struct Case {
    const char* what;
    // The state is forced rather than reached, so each ending can be tested without a real
    // download or read.
    int32_t set_state;
    bool exists, load_result, abort, cancel;
    int32_t status;  // 1: no event
  };
  const Case cases[] = {
      {"made", kSprReqCreate, true, true, false, false, kSpriteLoadOk},
      {"no sprite", kSprReqCreate, false, true, false, false, kSpriteLoadNoData},
      {"making failed", kSprReqCreate, true, false, false, false, kSpriteLoadCreateFailed},
      {"read failed", kSprReqReadFailed, true, true, false, false, kSpriteLoadReadFailed},
      {"decode not queued", kSprReqQueueFailed, true, true, false, false, kSpriteLoadQueueFailed},
      {"aborted", kSprReqCreate, true, true, true, false, kSpriteLoadAborted},
      {"cancelled", kSprReqCreate, true, true, false, true, 1},
      {"no skeleton pages", kSprReqReadPages, true, true, false, false, kSpriteLoadNoData},
  };
  Hooks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also sets the load counter back to 0, so the count checked at the end of a case belongs to
    // that case alone.
    g_fake = FakeSprites{};
    g_fake.exists = c.exists;
    g_fake.load_result = c.load_result;
    SpriteLoadRequest* r = Listed("pics/a.png", 5);
    {
      // The flags and the state change under the manager's lock, so a step sees them all together
      // or not at all.
      TextureLoadLock guard(&Manager());
      // The aborted and cancelled cases still start in kSprReqCreate with hooks that would
      // succeed, which shows that the flags are looked at before the sprite is made.
      r->aborted = c.abort;
      r->cancelled = c.cancel;
      r->state.exchange(c.set_state);
    }
    const int32_t id = r->id;
    StepToTheEnd(r);
    EXPECT_EQ(Manager().FindSpriteRequest(id), nullptr) << "deleted in its final state";
    const std::vector<ImageEvent> events = TakeImageEvents();
    // 1 is this table's mark for a silent ending: a cancelled request is deleted like the others
    // but posts no event.
    if (c.status == 1) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 60);
    EXPECT_EQ(events[0].filename, "pics/a.png");
    EXPECT_EQ(events[0].id, 5);
    // The 200 is the value Init stored, which no case here changes. A failed read therefore still
    // reports it, and the failure shows only in status.
    EXPECT_EQ(events[0].http_status, 200);
    EXPECT_EQ(events[0].status, c.status);
    // The sprite is made once for "made" and "making failed". "No sprite" stops at the exists
    // question, and the failed reads never get as far as making it.
    EXPECT_EQ(g_fake.loads, c.set_state == kSprReqCreate && c.exists && !c.abort && !c.cancel ? 1 : 0);
  }
}

TEST_F(SpriteLoadRequestTest, SuccessHandsTheDataOver) {
  StartManager(false);
  Hooks();
  SpriteLoadRequest* r = Listed();
  {
    TextureLoadLock guard(&Manager());
    r->fileData = Block(Bytes(32, 1));
    r->fileSize = 32;
    r->state.exchange(kSprReqCreate);
  }
  // The first update makes the sprite and leaves the request in its success state; the second one
  // removes it.
  Manager().Update();
  EXPECT_EQ(r->state.load(), kSprReqSuccess);
  EXPECT_EQ(g_fake.last, r);
  // The sprite took the bytes (the fake leaves them with the test).
  uint8_t* taken = r->fileData;
  Manager().Update();
  EXPECT_EQ(Manager().spriteRequests.count, 0);
  // Deleting a successful request leaves fileData alone, because the sprite owns the bytes by
  // then. Were the request to free them too, this would be a double free.
  MemoryManager::Free(taken);
  ASSERT_EQ(TakeImageEvents().size(), 1u);
}

TEST_F(SpriteLoadRequestTest, DestroyFreesWhatWasNotHandedOver) {
  StartManager(false);
  SkeletonHooks(false);
  auto* r = new SpriteLoadRequest;
  SpriteLoadRequest::Init(r, "s.json", 1, 1, 0, 0, false);
  r->fileData = Block(Bytes(8, 1));
  r->fileSize = 8;
  r->pixels = Block(Bytes(16, 1));
  TPE e;
  // The list holds page entries as TPE pointers while TexturePages_Add returns bytes, hence the
  // casts.
  r->frameTPEs.push_back(reinterpret_cast<TPE*>(const_cast<uint8_t*>(TexturePages_Add(e))));
  // Kept aside because the record, and its list with it, is gone when the entry is checked.
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(r->frameTPEs[0]);
  r->skeleton = FakeSkeleton();
  r->atlasData = Block(Bytes(4, 1));
  r->jsonData = Block(Bytes(4, 1));
  // Each page list has one block and one null in opposite places, so Destroy has to pass over
  // empty slots in both.
  r->pageData = {Block(Bytes(4, 1)), nullptr};
  r->pagePixels = {nullptr, Block(Bytes(4, 1))};
  SpriteLoadRequest::Destroy(r);
  delete r;
  EXPECT_FALSE(TexturePages_IsValid(entry)) << "the frame's page entry is gone";
  EXPECT_EQ(g_skeletons_destroyed.load(), 1);
}

TEST_F(SpriteLoadRequestTest, SkeletonPagesAreReadThenDecoded) {
  StartManager();
  Hooks();
  SkeletonHooks(true);
  // The three pages take three ways: a real 2 x 3 image in the save area, five bytes in the bundle
  // that are no image, and a name that exists nowhere.
  WriteSave("hero.png", PngOf(2, 3));
  WriteBundle("hero2.png", Bytes{'x', 'y', 'z', 'w', 1});
  // Static, so the names are still there whenever the manager reads them through pageNames.
  static const char* const kNames[] = {"hero.png", "hero2.png", "missing.png"};
  SpriteLoadRequest* r = Listed("hero.json", 2, 1);
  {
    TextureLoadLock guard(&Manager());
    r->skeleton = FakeSkeleton();
    r->pageNames = kNames;
    r->pageCount = 3;
    r->state.exchange(kSprReqReadPages);
  }
  Manager().Update();
  EXPECT_EQ(r->state.load(), kSprReqPagesReading);
  // The read step makes one slot for each page, so an index means the same page in kNames and in
  // all the page lists.
  ASSERT_EQ(r->pageData.size(), 3u);
  EXPECT_NE(r->pageData[0], nullptr) << "the save area's page is read at once";
  // pending counts the reads still out. Once it is 0 the pages-read job runs, once for the whole
  // request and not once for each page.
  ASSERT_TRUE(WaitFor([&] { return r->pending.load() == 0; }));
  EXPECT_TRUE(WaitFor([] { return g_pages_read_jobs.load() == 1; }));
  {
    TextureLoadLock guard(&Manager());
    EXPECT_EQ(r->pageSizes[1], 5) << "the bundle's page came through the reader";
    EXPECT_EQ(r->pageData[2], nullptr) << "a missing page stays empty";
    r->state.exchange(kSprReqDecodePages);  // what the pages-read job does
  }
  Manager().Update();
  EXPECT_EQ(r->state.load(), kSprReqPagesDecoding) << "a page of no known kind gets no job; the rest wait";
  ASSERT_TRUE(WaitFor([] { return g_pages_decoded_jobs.load() == 1; })) << "runs after every decode of the token";
  {
    TextureLoadLock guard(&Manager());
    EXPECT_NE(r->pagePixels[0], nullptr);
    // The size comes from the decoded image, 2 wide and 3 high. The five-byte page keeps null
    // pixels and does not hold up the follow-up job.
    EXPECT_EQ(r->pageWidths[0], 2);
    EXPECT_EQ(r->pageHeights[0], 3);
    EXPECT_EQ(r->pagePixels[1], nullptr);
    r->state.exchange(kSprReqCreate);
  }
  // Cancels by sprite index, 2 here, not by request id. The request stands in kSprReqCreate, and
  // the cancel still wins over making the sprite.
  Manager().CancelSpriteRequests(2);
  StepToTheEnd(r);
  EXPECT_TRUE(TakeImageEvents().empty()) << "a cancelled request posts nothing";
  EXPECT_EQ(g_skeletons_destroyed.load(), 1) << "the record was never handed over";
}

TEST_F(SpriteLoadRequestTest, WithoutTheSkeletonJobsTheRequestFailsAndLatePagesAreFreed) {
  StartManager();
  Hooks();
  SkeletonHooks(false);
  for (const char* name : {"p0.png", "p1.png", "p2.png"}) WriteBundle(name, PngOf(2, 2));
  static const char* const kNames[] = {"p0.png", "p1.png", "p2.png"};
  SpriteLoadRequest* r = Listed("boss.json", 6, 1);
  {
    // The readers' callbacks wait for the lock: the request is gone before they store.
    TextureLoadLock guard(&Manager());
    r->skeleton = FakeSkeleton();
    r->pageNames = kNames;
    r->pageCount = 3;
    r->state.exchange(kSprReqReadPages);
    // Called directly, with the lock already held. The manager takes the same lock in its steps,
    // so this relies on a thread being able to take it again.
    Manager().ProcessSpriteRequest(r, true);
    EXPECT_EQ(r->state.load(), kSprReqReadFailed) << "no pages-read job to queue";
    Manager().Update();
    Manager().Update();
    EXPECT_EQ(Manager().spriteRequests.count, 0);
  }
  // The late reader callbacks run now that the lock is free. Waiting for them keeps them from
  // running on into the teardown.
  ASSERT_TRUE(WaitFor([] { return g_JobManager->GetPendingTaskCount() == 0; }));
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].filename, "boss.json");
  EXPECT_EQ(events[0].status, kSpriteLoadReadFailed);
  // Decoding without the follow-up job fails before any decode starts.
  SpriteLoadRequest* d = Listed("d.json", 1, 1);
  {
    TextureLoadLock guard(&Manager());
    d->skeleton = FakeSkeleton();
    // The read step that sizes these lists is skipped, so they are filled by hand with one slot
    // each to match pageCount.
    d->pageCount = 1;
    d->pageData = {nullptr};
    d->pageSizes = {0};
    d->pagePixels = {nullptr};
    d->pageWidths = {0};
    d->pageHeights = {0};
    d->state.exchange(kSprReqDecodePages);
  }
  StepToTheEnd(d);
  const std::vector<ImageEvent> more = TakeImageEvents();
  ASSERT_EQ(more.size(), 1u);
  // A missing pages-read job and a missing pages-decoded job end in different statuses, read
  // failed above and queue failed here.
  EXPECT_EQ(more[0].status, kSpriteLoadQueueFailed);
}

// The async pass holds the async-list and ds locks while the game's events
// run, and those events take the manager's lock (a download that completes
// hands its bytes to its request). A step that posts must not hold the
// manager's lock while its event waits for the pass's locks: the next request
// is stepped, and the lock is free, while the first request's event waits.
TEST_F(SpriteLoadRequestTest, AStepsEventWaitsForThePassWithoutTheManagersLock) {
  StartManager(false);
  Hooks();
  SpriteLoadRequest* first = Listed("first.png", 4);
  SpriteLoadRequest* second = Listed("second.png", 5);
  {
    TextureLoadLock guard(&Manager());
    first->state.exchange(kSprReqNoData);   // posts status -3
    second->state.exchange(kSprReqCreate);  // asks whether its sprite exists
  }
  std::atomic<bool> updated{false};
  std::atomic<bool> lock_taken{false};
  // Plain bools are enough for these two: only the test thread writes and reads them.
  bool second_stepped = false;
  bool lock_free = false;
  std::thread updater;
  std::thread taker;
  {
    // The test thread plays the pass: it holds both locks while the update runs on another thread.
    AsyncListLockGuard list_lock;
    DsLockGuard ds_lock;
    updater = std::thread([&] {
      Manager().Update();
      updated = true;
    });
    // Only the second request asks the exists hook, so a count above 0 proves that the update went
    // past the first one.
    second_stepped = WaitFor([] { return g_exists_asked.load() > 0; });
    // Tried on its own thread, so that if the lock is held the wait times out and the test fails
    // instead of hanging.
    taker = std::thread([&] {
      TextureLoadLock guard(&Manager());
      lock_taken = true;
    });
    lock_free = WaitFor([&] { return lock_taken.load(); });
    EXPECT_FALSE(updated.load()) << "the event is posted only once the pass's locks are free";
  }
  // The joins must come after the block above. The update cannot finish while this thread holds
  // the pass's locks, so joining inside it would deadlock.
  updater.join();
  taker.join();
  EXPECT_TRUE(second_stepped) << "the update stopped at the first request's event";
  EXPECT_TRUE(lock_free) << "the update held the manager's lock while its event waited for the pass";
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 60);
  EXPECT_EQ(events[0].filename, "first.png");
  EXPECT_EQ(events[0].id, 4);
  EXPECT_EQ(events[0].http_status, 200);
  EXPECT_EQ(events[0].status, kSpriteLoadNoData);
  // The second request has been made but its own event is still to come, which is why only one
  // event was found above.
  EXPECT_EQ(second->state.load(), kSprReqSuccess);
  StepToTheEnd(second);
  ASSERT_EQ(TakeImageEvents().size(), 1u);
}

// Several requests ending in one update post their events in list order,
// once the update lets go of the lock; a caller holding the lock around the
// update gets them when it lets go.
TEST_F(SpriteLoadRequestTest, EventsOfOneUpdateComeInListOrderAfterTheLock) {
  StartManager(false);
  Hooks();
  SpriteLoadRequest* a = Listed("a.png", 1);
  SpriteLoadRequest* b = Listed("b.png", 2);
  SpriteLoadRequest* c = Listed("c.png", 3);
  {
    TextureLoadLock guard(&Manager());
    // Each request gets a different failing state, so a mixed-up order would show in the statuses
    // as well as in the names.
    a->state.exchange(kSprReqCreateFailed);
    b->state.exchange(kSprReqAborted);
    c->state.exchange(kSprReqReadFailed);
    // Must come out as the event's http_status, while the other two requests keep the 200 from
    // Init.
    c->downloadStatus = 404;
    // The update's own hold on the lock is nested in the guard, so its release is not the last one
    // and the events stay back until the guard ends.
    Manager().Update();
    EXPECT_TRUE(AsyncEvent_Queued().empty()) << "nothing is posted while the lock is held";
  }
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].filename, "a.png");
  EXPECT_EQ(events[0].status, kSpriteLoadCreateFailed);
  EXPECT_EQ(events[1].filename, "b.png");
  EXPECT_EQ(events[1].id, 2);
  EXPECT_EQ(events[1].status, kSpriteLoadAborted);
  EXPECT_EQ(events[2].filename, "c.png");
  EXPECT_EQ(events[2].http_status, 404);
  EXPECT_EQ(events[2].status, kSpriteLoadReadFailed);
}

}  // namespace
}  // namespace texstream_test
