// Texture streaming: external pages of a gamekit game read from the bundle
// or the save area, asynchronously (stepped once a frame, reads and decodes on
// workers) and synchronously; the request lists, ids, cancellation, group
// loading and unloading, and the fallback sprite lending its texture.
#include <climits>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/frame_phases.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "sprite/sprite_texture_hooks.h"
#include "texture_streaming_fixture.h"

namespace texstream_test {
namespace {

// Adds one lookup to the shared streaming fixture. The tests load a small game, ask for a page or
// a group, and look at the manager's request lists before and after RunToTheEnd.
// StartManager(false) runs the manager without workers: synchronous loads still complete on the
// calling thread, while listed requests stay in their start state until something steps the
// manager.
class TextureStreamingTest : public StreamingTest {
 protected:
  // The first listed texture request for a table index, or null.
  static TextureLoadRequest* Listed(int32_t index) {
    // The request belongs to the manager's list and is deleted by a step after it finishes, so a
    // pointer returned here must not be used after RunToTheEnd.
    for (TextureLoadRequest* r = Manager().textureRequests.first; r != nullptr; r = r->next)
      if (r->textureIndex == index) return r;
    return nullptr;
  }
};

TEST_F(TextureStreamingTest, FileNamesFollowTheGroup) {
  gamekit::GameDesc d = Desc();
  // The description has to be changed before Load, because the names are worked out from the
  // loaded game's group data.
  d.texture_groups[kLevelGroup].with_directory = true;
  d.texture_groups[kLevelGroup].directory = "pages/lvl";
  d.texture_groups[kLevelGroup].extension = ".zzp";
  d.texture_groups[kDefaultGroup].with_directory = true;  // an empty directory counts as none
  ASSERT_TRUE(Load(d));
  // With a directory set, the name is the directory, a slash, the group's name, the page's place
  // in the group and the extension: "pages/lvl" + "/" + "level" + "_1" + ".zzp".
  EXPECT_EQ(TextureLoad_FileName(Record(kLevelPage1)), "pages/lvl/level_1.zzp");
  EXPECT_EQ(TextureLoad_FileName(Record(kEmbeddedPage)), "Default_0.png");
  EXPECT_EQ(TextureLoad_FileName(Record(kLoosePage)), "texture_3.zztex");
  // The other tests write their page files under PageFile's names. If gamekit and the engine
  // disagreed here, those tests would fail as if the files were missing.
  EXPECT_EQ(PageFile(kLevelPage1), "pages/lvl/level_1.zzp") << "gamekit names the file the engine looks for";
}

TEST_F(TextureStreamingTest, AsyncDrawLoadsTheWholeGroupFrameByFrame) {
  StartManager();
  LoadWithPageFiles();
  ASSERT_FALSE(IsReady(kLevelPage0));
  // Two draws of an unloaded page in one frame: one group request.
  EXPECT_EQ(GR_Texture_Get(Id(kLevelPage0)), nullptr) << "no fallback: nothing to draw yet";
  // The second draw has to find the request that the first one listed. Without that check every
  // frame spent waiting would add another load of the same group.
  EXPECT_EQ(GR_Texture_Get(Id(kLevelPage0)), nullptr);
  EXPECT_EQ(Manager().groupRequests.count, 1);
  EXPECT_EQ(Manager().textureRequests.count, 2) << "one request per page of the group";
  TextureLoadRequest* r = Listed(Id(kLevelPage0));
  ASSERT_NE(r, nullptr);
  // Drawing only lists the request. Nothing moves it out of the start state until the manager is
  // stepped, so this can be checked without racing a worker.
  EXPECT_EQ(r->state.load(), kTexReqStart);
  EXPECT_TRUE(r->prefetch) << "loads started by drawing make the GPU objects too";
  Manager().Update();
  // The Update hands the read to a worker, which may finish before this line runs. Both states are
  // therefore right, and testing for just one would make the test depend on timing.
  EXPECT_EQ(r->state.load() == kTexReqReading || r->state.load() == kTexReqDecode, true) << r->state.load();
  EXPECT_EQ(r->fileName, "level_0.png");
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusLoading);
  // From here on r may have been deleted, so the checks below go through the table records
  // instead.
  ASSERT_TRUE(RunToTheEnd());
  for (int32_t page : {kLevelPage0, kLevelPage1}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(IsReady(page));
    const Texture* t = Record(page);
    EXPECT_EQ(t->width, static_cast<int16_t>(desc_.texture_pages[page].width));
    EXPECT_EQ(t->height, static_cast<int16_t>(desc_.texture_pages[page].height));
    EXPECT_FLOAT_EQ(t->texelWidth, 1.0f / t->width);
    EXPECT_EQ(t->backend->texture_id, Id(page));
    EXPECT_NE(t->backend->gpu, nullptr) << "prefetched";
  }
  // Fetched, not merely loaded: requests started by drawing have prefetch set, so the group ends
  // with its GPU objects made.
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusFetched);
  EXPECT_NE(GR_Texture_Get(Id(kLevelPage1)), nullptr);
}

TEST_F(TextureStreamingTest, TwoDrawsOfALoosePageMakeOneRequest) {
  StartManager();
  LoadWithPageFiles();
  EXPECT_EQ(GR_Texture_Get(Id(kLoosePage)), nullptr);
  EXPECT_EQ(GR_Texture_Get(Id(kLoosePage)), nullptr);
  EXPECT_EQ(Manager().textureRequests.count, 1);
  // Drawing this page asks for the page alone, unlike a level page, whose draw brings in its whole
  // group.
  EXPECT_EQ(Manager().groupRequests.count, 0);
  EXPECT_EQ(Manager().FindTextureRequestId(Id(kLoosePage)), Listed(Id(kLoosePage))->id);
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_TRUE(IsReady(kLoosePage));
}

TEST_F(TextureStreamingTest, SynchronousLoadReadsTheSaveAreaBeforeTheBundle) {
  StartManager(false);
  LoadWithPageFiles();
  // The replacement is given another size, 3 x 5 against the bundle's 2 x 2, so that the record's
  // width and height show which of the two files was read.
  gamekit::TexturePageDesc other = Page(3, 5, 0x123456FFu, false);
  WriteSave(PageFile(kLoosePage), gamekit::EncodePagePng(other));
  // The third flag makes the load synchronous: the call returns only when the page is ready or has
  // failed, which is why it works without workers.
  EXPECT_TRUE(GR_Texture_EnsureLoaded(Id(kLoosePage), false, true, true, false));
  ASSERT_TRUE(IsReady(kLoosePage));
  EXPECT_EQ(Record(kLoosePage)->width, 3) << "the save area's file, not the bundle's 2 x 2";
  EXPECT_EQ(Record(kLoosePage)->height, 5);
  EXPECT_EQ(Manager().textureRequests.count, 0) << "a synchronous request is never listed";
}

TEST_F(TextureStreamingTest, RawBlockIsCreatedFromItsBytesSynchronously) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  // The block's own size, 6 x 2, differs from the page's declared width of 2, so the checks below
  // show that the record takes its size from the loaded bytes.
  WriteBundle(PageFile(kLoosePage), RawBlock(6, 2));
  EXPECT_TRUE(GR_Texture_EnsureLoaded(Id(kLoosePage), false, true, true, false));
  ASSERT_TRUE(IsReady(kLoosePage));
  EXPECT_EQ(Record(kLoosePage)->width, 6);
  EXPECT_EQ(Record(kLoosePage)->height, 2);
}

TEST_F(TextureStreamingTest, RawBlockWithPrefetchSkipsTheDecodeJob) {
  StartManager();
  ASSERT_TRUE(Load(Desc()));
  WriteBundle(PageFile(kLoosePage), RawBlock(6, 2));
  // False here means "not ready yet", not "failed": the load was asked for without waiting, and
  // the request stays listed.
  EXPECT_FALSE(GR_Texture_EnsureLoaded(Id(kLoosePage), false, true, false, false));
  TextureLoadRequest* r = Listed(Id(kLoosePage));
  ASSERT_NE(r, nullptr);
  // The loop below depends on this. After a read, a prefetching request goes to the decode state,
  // but a plain one goes straight to create and the loop would never see the state it waits for.
  ASSERT_TRUE(r->prefetch);
  // Only the start state waits on Update; once the read is queued the worker
  // moves the request on by itself, and an Update racing it could carry the
  // request past the decode step and free it under this loop.
  for (int i = 0; i < 20000 && r->state.load() != kTexReqDecode; ++i) {
    if (r->state.load() == kTexReqStart || r->state.load() == kTexReqNew) Manager().Update();
    // 20000 rounds of at least 100 microseconds bound the wait at two seconds or a little more. If
    // the read never ends, the assertion after the loop fails instead of the test hanging.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(r->state.load(), kTexReqDecode);
  // This single step picks the decoder. A block that needs none goes from decode straight to
  // create, without passing through a worker, so the state can be read here without a race.
  Manager().Update();
  EXPECT_EQ(r->decoder, kDecoderNone);
  EXPECT_EQ(r->state.load(), kTexReqCreate) << "no decode job for a RAW block";
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_TRUE(IsReady(kLoosePage));
  EXPECT_EQ(Record(kLoosePage)->width, 6);
  EXPECT_NE(Record(kLoosePage)->backend->gpu, nullptr) << "prefetched";
}

TEST_F(TextureStreamingTest, BytesInNoFormEndAsADecodeFailureLeavingTheRecord) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  WriteBundle(PageFile(kLoosePage), Bytes{'N', 'O', 'P', 'E', 1, 2, 3, 4});
  // The request is built by hand so that its final state can still be inspected. One made inside
  // GR_Texture_EnsureLoaded would be out of reach by the time the call returned.
  auto* r = new TextureLoadRequest;
  r->textureIndex = Id(kLoosePage);
  r->id = Manager().NextTextureRequestId();
  // With false as second argument the request is processed on this thread and never listed, so it
  // stays the test's to destroy and delete below.
  EXPECT_FALSE(Manager().ProcessTextureRequest(r, false));
  EXPECT_EQ(r->state.load(), kTexReqFinished) << "the synchronous path runs to its end in one call";
  const Texture* t = Record(kLoosePage);
  EXPECT_EQ(t->backend, nullptr);
  EXPECT_EQ(t->width, 2) << "the record keeps its declared size";
  // A file that cannot be read sets loadError to -1, as the missing-file test shows. Here the read
  // worked and only the decode failed, so the field stays 0.
  EXPECT_EQ(t->loadError, 0) << "a decode failure is no read failure";
  TextureLoadRequest::Destroy(r);
  delete r;
  EXPECT_FALSE(GR_Texture_EnsureLoaded(Id(kLoosePage), false, true, true, false));
}

TEST_F(TextureStreamingTest, MissingFileIsAReadFailureAndFailsTheGroup) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  WriteBundle(PageFile(kLevelPage0), PagePng(kLevelPage0));  // level_1.png is missing
  // The second argument asks for prefetch and the third for an asynchronous load, so this call
  // runs to its end. One missing page fails the group as a whole, yet the page that was read keeps
  // its image.
  EXPECT_FALSE(Manager().LoadGroup(kLevelGroup, false, false));
  EXPECT_TRUE(IsReady(kLevelPage0));
  EXPECT_EQ(Record(kLevelPage1)->loadError, -1);
  EXPECT_TRUE(TextureGroup_Get(kLevelGroup)->failed);
  EXPECT_FALSE(TextureGroup_Get(kLevelGroup)->loaded);
}

TEST_F(TextureStreamingTest, SynchronousGroupListingATextureOutsideTheTableEndsFailed) {
  StartManager(false);
  gamekit::GameDesc d = Desc();
  // 77 lies past the end of the texture table. No request for it can ever finish, so the group
  // must count it as failed rather than wait for it.
  d.texture_groups[kLevelGroup].textures = {kLevelPage0, 77};
  ASSERT_TRUE(Load(d));
  WriteBundle(PageFile(kLevelPage0), PagePng(kLevelPage0));
  EXPECT_FALSE(Manager().LoadGroup(kLevelGroup, false, false)) << "ends instead of waiting for ever";
  EXPECT_TRUE(IsReady(kLevelPage0));
  // Asynchronously the request ends too.
  Manager().UnloadGroup(kLevelGroup);
  // True only says that the group was queued. The bad index comes to light when the manager is
  // stepped, and one Update is enough to bring the group to its failed state.
  EXPECT_TRUE(Manager().LoadGroup(kLevelGroup, false, true));
  GroupLoadRequest* g = Manager().groupRequests.first;
  ASSERT_NE(g, nullptr);
  Manager().Update();
  EXPECT_EQ(g->state.load(), kGroupReqFailed);
  ASSERT_TRUE(RunToTheEnd());
}

TEST_F(TextureStreamingTest, RequestIdsWrapToZero) {
  StartManager(false);
  // Texture, group and sprite requests each have their own counter. An id of INT32_MAX is still
  // handed out, and the next one is 0, since a plain increment would overflow a signed integer.
  // The group counter starts one lower to show the last ordinary step before the wrap.
  Manager().SetNextRequestIds(INT32_MAX, INT32_MAX - 1, INT32_MAX);
  EXPECT_EQ(Manager().NextTextureRequestId(), INT32_MAX);
  EXPECT_EQ(Manager().NextTextureRequestId(), 0);
  EXPECT_EQ(Manager().NextGroupRequestId(), INT32_MAX - 1);
  EXPECT_EQ(Manager().NextGroupRequestId(), INT32_MAX);
  EXPECT_EQ(Manager().NextGroupRequestId(), 0);
  EXPECT_EQ(Manager().NextSpriteRequestId(), INT32_MAX);
  EXPECT_EQ(Manager().NextSpriteRequestId(), 0);
}

TEST_F(TextureStreamingTest, CancellingAGroupCancelsItsTexturesAndBack) {
  StartManager(false);
  LoadWithPageFiles();
  // No worker runs and nothing has been stepped, so both texture requests are still unread when
  // the cancellation reaches them.
  ASSERT_TRUE(Manager().LoadGroup(kLevelGroup, false, true));
  ASSERT_EQ(Manager().textureRequests.count, 2);
  GroupLoadRequest* g = Manager().groupRequests.first;
  ASSERT_NE(g, nullptr);
  Manager().CancelGroupRequests(kLevelGroup);
  for (TextureLoadRequest* r = Manager().textureRequests.first; r != nullptr; r = r->next) EXPECT_TRUE(r->cancelled);
  EXPECT_TRUE(g->cancelled);
  // This run deletes the cancelled requests, so g is dangling afterwards and has to be fetched
  // again for the second half.
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_FALSE(IsReady(kLevelPage0)) << "cancelled before any read";
  EXPECT_FALSE(IsReady(kLevelPage1));

  // One texture request cancelled: its group's request is cancelled too,
  // the group's other texture requests are not.
  ASSERT_TRUE(Manager().LoadGroup(kLevelGroup, false, true));
  g = Manager().groupRequests.first;
  // Cancelling works upward but not sideways: the group can no longer complete, so its request
  // goes too, while the other page keeps loading until CancelAll.
  Manager().CancelTextureRequests(Id(kLevelPage0));
  EXPECT_TRUE(g->cancelled);
  EXPECT_TRUE(Listed(Id(kLevelPage0))->cancelled);
  EXPECT_FALSE(Listed(Id(kLevelPage1))->cancelled);
  Manager().CancelAll();
  EXPECT_TRUE(Listed(Id(kLevelPage1))->cancelled);
  ASSERT_TRUE(RunToTheEnd());
}

TEST_F(TextureStreamingTest, LoadAndUnloadGroupMessagesAndResults) {
  StartManager(false);
  LoadWithPageFiles();
  struct Case {
    const char* what;
    bool (*call)();
    bool result;
    const char* message;
  };
  // The result and the message are separate matters: loading a Default group prints a complaint
  // but still answers true, while unloading one answers false. "Level" is not found although
  // "level" exists, so names are matched with case.
  const Case cases[] = {
      {"load a bad index", [] { return Manager().LoadGroup(9, false, false); }, false,
       "TextureLoadManager::LoadGroup(): Texture group with index 9 not found\n"},
      {"load a Default group", [] { return Manager().LoadGroup(kDefaultGroup, false, false); }, true,
       "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Default\" "
       "is of type Default\n"},
      {"load an unknown name", [] { return Manager().LoadGroupByName("Level", false, false); }, false,
       "TextureLoadManager::LoadGroup(): Texture group Level not found\n"},
      {"unload a bad index", [] { return Manager().UnloadGroup(-1); }, false,
       "TextureLoadManager::UnloadGroup(): Texture group with index -1 not found\n"},
      {"unload a Default group", [] { return Manager().UnloadGroupByName("Default"); }, false,
       "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded\n"},
      {"unload an unknown name", [] { return Manager().UnloadGroupByName("nope"); }, false,
       "TextureLoadManager::UnloadGroup(): Texture group nope not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without clearing, a message left by an earlier row could satisfy the search for this one.
    ClearConsole();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }

  EXPECT_TRUE(Manager().LoadGroupByName("level", false, false));
  EXPECT_TRUE(TextureGroup_Get(kLevelGroup)->loaded);
  EXPECT_TRUE(IsReady(kLevelPage0));
  EXPECT_TRUE(Manager().LoadGroup(kLevelGroup, false, true)) << "already loaded";
  EXPECT_EQ(Manager().groupRequests.count, 0) << "no request for a loaded group";
  // A loaded group has its images but not yet its GPU objects, so a prefetch still has work to do
  // and lists a request. Repeating it while that request is listed answers false and adds nothing.
  EXPECT_TRUE(Manager().LoadGroup(kLevelGroup, true, true)) << "prefetch of a group not fetched";
  EXPECT_EQ(Manager().groupRequests.count, 1);
  EXPECT_FALSE(Manager().LoadGroup(kLevelGroup, true, true)) << "the same request is listed already";
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_TRUE(TextureGroup_Get(kLevelGroup)->fetched);

  EXPECT_TRUE(Manager().UnloadGroupByName("level"));
  EXPECT_FALSE(IsReady(kLevelPage0));
  EXPECT_FALSE(IsReady(kLevelPage1));
  EXPECT_NE(Record(kLevelPage0), nullptr) << "a TXTR page keeps its slot";
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusUnloaded);
  EXPECT_TRUE(Manager().LoadGroup(kLevelGroup, false, false)) << "and loads again";
  EXPECT_TRUE(IsReady(kLevelPage1));
}

TEST_F(TextureStreamingTest, FreeingAPageClearsItsGroupsLoadedFlag) {
  StartManager(false);
  LoadWithPageFiles();
  ASSERT_TRUE(Manager().LoadGroup(kLevelGroup, false, false));
  ASSERT_TRUE(TextureGroup_Get(kLevelGroup)->loaded);
  // One missing page is enough to clear the flag, though the other is still loaded. A flag left
  // set would make the next LoadGroup take the group as loaded and never bring the page back.
  GR_Texture_Free(Id(kLevelPage1));
  EXPECT_FALSE(TextureGroup_Get(kLevelGroup)->loaded);
  EXPECT_NE(Record(kLevelPage1), nullptr);
}

TEST_F(TextureStreamingTest, ImplicitLoadingOffLoadsOnlyWhenForced) {
  StartManager(false);
  LoadWithPageFiles();
  Manager().implicitLoading = false;
  EXPECT_EQ(GR_Texture_Get(Id(kLoosePage)), nullptr);
  EXPECT_EQ(Manager().textureRequests.count, 0);
  // The first flag is noWait and makes the answer true although no image is there yet. The second
  // is force and gets past implicitLoading being off.
  EXPECT_TRUE(GR_Texture_EnsureLoaded(Id(kLoosePage), true, true, false, false)) << "noWait answers true";
  EXPECT_EQ(Manager().textureRequests.count, 1) << "force asks for it anyway";
}

TEST_F(TextureStreamingTest, FallbackSpriteLendsItsFirstFrameUntilThePageArrives) {
  StartManager();
  LoadWithPageFiles();
  Sprite_InstallTextureLoadHooks();
  Bytes pixels(2 * 2 * 4, 0x55);
  const int32_t lender = GR_Texture_CreateFromData(2, 2, pixels.data(), pixels.size(), 6);
  const int32_t sprite = Sprite_AddEmpty();
  CSprite* s = Sprite_Get(sprite);
  s->frameCount = 1;
  // The sprite is filled in by hand with a single frame whose texture is the lender. The manager
  // takes the picture to lend from that first frame.
  s->textures = {lender};
  Manager().fallbackSprite = sprite;
  Texture* t = GR_Texture_Get(Id(kLoosePage));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  EXPECT_EQ(t->backend, GR_Texture_GetRecord(lender)->backend);
  EXPECT_EQ(GR_Texture_GetBackend(Id(kLoosePage)), nullptr) << "a borrowed texture is none of its own";
  // The page arrives: its own image replaces the lent one.
  ASSERT_TRUE(RunToTheEnd());
  // t may still be read after the load because a TXTR page keeps its record. Only the image behind
  // it is exchanged, and the lender keeps its own.
  EXPECT_FALSE(t->borrowed);
  EXPECT_NE(t->backend, nullptr);
  EXPECT_NE(t->backend, GR_Texture_GetRecord(lender)->backend);
  // The sprite and the manager were set up by hand, so they are put back by hand; -1 means no
  // fallback sprite.
  s->textures.clear();
  s->frameCount = 0;
  Manager().fallbackSprite = -1;
}

TEST_F(TextureStreamingTest, CallbacksForVanishedRequestsFreeWhatTheyWereHanded) {
  StartManager(false);
  // Nothing listed with these ids: the blocks must be freed (the leak check sees it).
  Manager().OnTextureFileRead(Block(Bytes(64, 1)), 64, 12345);
  // Decoded blocks are four bytes a pixel: 2 x 2 needs 16 and, below, 1 x 1 needs 4. Each callback
  // takes over its block even when no request has the id.
  Manager().OnTextureDecoded(Block(Bytes(16, 2)), 2, 2, 12345);
  Manager().OnSpritePageRead(Block(Bytes(8, 3)), 8, 777, 0);
  Manager().OnSpritePageDecoded(Block(Bytes(4, 4)), 1, 1, 777, 0);
}

TEST_F(TextureStreamingTest, ReadCallbackMovesTheRequestOn) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  struct Case {
    const char* what;
    bool prefetch;
    int32_t size;
    int32_t state;
  };
  // A filled read leads to create, or to decode when prefetch is set. A null block of size 0
  // counts as a failed read, whatever the request wanted.
  for (const Case& c : {Case{"plain", false, 8, kTexReqCreate}, Case{"prefetch", true, 8, kTexReqDecode},
                        Case{"empty", false, 0, kTexReqReadFailed}}) {
    SCOPED_TRACE(c.what);
    auto* r = new TextureLoadRequest;
    r->textureIndex = Id(kLoosePage);
    r->prefetch = c.prefetch;
    r->id = Manager().NextTextureRequestId();
    Manager().ProcessTextureRequest(r, true);  // listed
    // The callback finds the request by id in the list and expects it to be reading. There is no
    // worker to bring it there, so the state is set directly.
    r->state.exchange(kTexReqReading);
    Manager().OnTextureFileRead(c.size > 0 ? Block(Bytes(8, 9)) : nullptr, c.size, r->id);
    EXPECT_EQ(r->state.load(), c.state);
    EXPECT_EQ(r->fileSize, c.size);
    Manager().textureRequests.Remove(r);
  }
}

TEST_F(TextureStreamingTest, ResetKeepsOnlyRequestsWhoseBuffersAreStillBeingRead) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  auto* waiting = new TextureLoadRequest;
  waiting->textureIndex = Id(kLoosePage);
  waiting->id = Manager().NextTextureRequestId();
  Manager().ProcessTextureRequest(waiting, true);
  // Forced to look as if a worker were decoding from its buffer. The second request stays in its
  // start state, where nobody else is using its memory.
  waiting->state.exchange(kTexReqDecoding);
  auto* idle = new TextureLoadRequest;
  idle->textureIndex = Id(kLevelPage0);
  idle->id = Manager().NextTextureRequestId();
  Manager().ProcessTextureRequest(idle, true);
  Manager().fallbackSprite = 4;
  // The idle request is gone after this call and must not be touched. The decoding one has to
  // stay, since its buffer is in use, but it is cancelled and loses its target so that the late
  // result cannot reach a record.
  TextureLoadManager_Reset();
  ASSERT_EQ(Manager().textureRequests.count, 1);
  EXPECT_EQ(Manager().textureRequests.first, waiting);
  EXPECT_TRUE(waiting->cancelled);
  EXPECT_EQ(waiting->target, nullptr);
  EXPECT_EQ(Manager().fallbackSprite, -1);
  // The decode arrives; the request ends without touching any record.
  Manager().OnTextureDecoded(Block(Bytes(16, 1)), 2, 2, waiting->id);
  ASSERT_TRUE(RunToTheEnd());
}

}  // namespace
}  // namespace texstream_test

namespace texstream_test {
namespace {

TEST_F(StreamingTest, TheDrawPhaseStepsTheManagerOnceAFrame) {
  StartManager(false);
  LoadWithPageFiles();
  auto* r = new TextureLoadRequest;
  r->textureIndex = Id(kLoosePage);
  r->id = Manager().NextTextureRequestId();
  Manager().ProcessTextureRequest(r, true);
  ASSERT_EQ(r->state.load(), kTexReqStart);
  // Each Run_Draw is one step of the manager: the first takes the request from start to read
  // failure, the second finishes and deletes it. So r may be read between the two calls but not
  // after the second.
  Run_Draw();
  // No workers: the read cannot start, so the step ends the request as a read failure.
  EXPECT_EQ(r->state.load(), kTexReqReadFailed);
  Run_Draw();
  EXPECT_EQ(Manager().textureRequests.count, 0) << "finished and deleted";
  EXPECT_EQ(Record(kLoosePage)->loadError, -1);
}

}  // namespace
}  // namespace texstream_test
