// sprite_add_ext through the texture load manager: the file read (at once
// from the save area, on a worker from the bundle), the decode job, the
// frames trimmed to their opaque pixels, the hand-over in Update and the
// image-loaded events of success, abort and failure.
#include <cstdio>
#include <string>
#include <vector>

#include "gamekit/vector_payload.h"
#include "sprite/sprite_add_fixture.h"

namespace sprite_add_test {
namespace {

// Fixture for the tests that need the load manager. It adds only the start of streaming to the
// base fixture, and the last test in the file leaves it out on purpose.
class SpriteAddExtTest : public SpriteAddTest {
 protected:
  // The base set-up runs first, so that streaming starts on the state it prepares for each test.
  void SetUp() override {
    SpriteAddTest::SetUp();
    StartStreaming();
  }
};

// A 20 x 6 strip of two 10 x 6 frames: frame 0 opaque over columns 2..4 of
// rows 1..3, frame 1 over columns 13..18 of rows 0..4 (5..7 of its frame
// after its left edge).
std::vector<uint32_t> TwoFramePixels() {
  // The predicate is given strip coordinates, not frame coordinates. Frame 1 starts at x = 10, so
  // its opaque columns 15..17 are columns 5..7 within the frame. The two blocks differ in place
  // and height, so a mix-up of frames or of source and target offsets shows in the expected
  // values.
  return StripPixels(20, 6, [](int32_t x, int32_t y) {
    if (x < 10) return x >= 2 && x <= 4 && y >= 1 && y <= 3;
    return x >= 15 && x <= 17 && y >= 0 && y <= 4;
  });
}

// Runs the four pairings of save area or bundle with prefetch on or off through one set of checks,
// since the finished sprite must not depend on where the file came from or how it was read.
TEST_F(SpriteAddExtTest, AFileReachesTheSpriteThroughTheManagersSteps) {
  const Bytes png = PngOf(20, 6, TwoFramePixels());
  const struct {
    const char* name;
    bool in_bundle;
    bool prefetch;
  } cases[] = {
      {"saved.png", false, false},
      {"saved_prefetch.png", false, true},
      {"shipped.png", true, false},
      {"shipped_prefetch.png", true, true},
  };
  for (const auto& c : cases) {
    if (c.in_bundle) {
      WriteBundle(c.name, png);
    } else {
      WriteSave(c.name, png);
    }
    // Two frames with origin (3, 4). The index is returned before any pixels are in the sprite,
    // and the checks up to RunRequestsToTheEnd look at that interim state.
    const int32_t index = Sprite_AddExt(c.name, 2, 3, 4, c.prefetch);
    ASSERT_GE(index, 0) << c.name;
    char expected_name[64];
    std::snprintf(expected_name, sizeof expected_name, "__newsprite%d", index);
    // The generated name is built from the slot index and can already be looked up while the load
    // is pending.
    EXPECT_EQ(Sprite_Find(expected_name), index) << c.name;
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << "no frames until the data arrive: " << c.name;
    EXPECT_EQ(Manager().FindSpriteRequestId(index) >= 0, true) << c.name;
    ASSERT_TRUE(RunRequestsToTheEnd()) << c.name;

    // The events are taken inside the loop, so each case must account for exactly one of its own
    // and none carries over to the next.
    const std::vector<ImageEvent> events = TakeImageEvents();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].subtype, 60);
    EXPECT_EQ(events[0].filename, c.name);
    EXPECT_EQ(events[0].id, index);
    EXPECT_EQ(events[0].http_status, 200);
    EXPECT_EQ(events[0].status, 0);

    const CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, index);
    EXPECT_STREQ(s->name, expected_name);
    EXPECT_EQ(s->frameCount, 2) << c.name;
    EXPECT_EQ(s->width, 10);
    EXPECT_EQ(s->height, 6);
    EXPECT_EQ(s->xoffset, 3);
    EXPECT_EQ(s->yoffset, 4);
    EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_RECTANGLE);
    EXPECT_FALSE(s->transparent);
    ASSERT_EQ(s->textures.size(), 1u);
    const int32_t texture = s->textures[0];
    const Texture* record = GR_Texture_GetRecord(texture);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 20);
    // Only the prefetch cases require a GPU texture here. Without prefetch the test makes no claim
    // either way.
    if (c.prefetch) {
      EXPECT_NE(record->backend->gpu, nullptr) << "uploaded at once: " << c.name;
    }
    // One trimmed entry a frame on the one texture.
    ASSERT_EQ(s->tpes.size(), 2u);
    EXPECT_TRUE(s->tpesOwned);
    EXPECT_EQ(s->ownedTpeCount, 2);
    // Source positions are in the strip and target positions in the frame. For frame 1 the source
    // x is 15 and the target x is 15 - 10 = 5, with a width of 3 for columns 15..17 and a height
    // of 5 for rows 0..4.
    const struct {
      int16_t srcX, srcY, srcW, srcH, targetX, targetY;
    } want[2] = {{2, 1, 3, 3, 2, 1}, {15, 0, 3, 5, 5, 0}};
    for (int32_t i = 0; i < 2; ++i) {
      const TPE* e = s->tpes[static_cast<size_t>(i)];
      ASSERT_TRUE(TexturePages_IsValid(e));
      EXPECT_EQ(e->srcX, want[i].srcX) << i;
      EXPECT_EQ(e->srcY, want[i].srcY) << i;
      EXPECT_EQ(e->srcW, want[i].srcW) << i;
      EXPECT_EQ(e->srcH, want[i].srcH) << i;
      EXPECT_EQ(e->targetX, want[i].targetX) << i;
      EXPECT_EQ(e->targetY, want[i].targetY) << i;
      // The trimmed pixels are drawn unscaled, so target and source sizes agree, while the bound
      // size stays the full 10 x 6 frame.
      EXPECT_EQ(e->targetW, e->srcW) << i;
      EXPECT_EQ(e->targetH, e->srcH) << i;
      EXPECT_EQ(e->boundW, 10) << i;
      EXPECT_EQ(e->boundH, 6) << i;
      EXPECT_EQ(e->texture, texture) << i;
    }
    // The box holds every frame's opaque pixels.
    EXPECT_EQ(s->bbox_left, 2);
    // The edges are inclusive and joined over both frames: left min(2, 5) = 2, right max(4, 7) =
    // 7, top min(1, 0) = 0, bottom max(3, 4) = 4.
    EXPECT_EQ(s->bbox_right, 7);
    EXPECT_EQ(s->bbox_top, 0);
    EXPECT_EQ(s->bbox_bottom, 4);
    EXPECT_EQ(s->FrameTPE(1), s->tpes[1]);
  }
}

// A packed texture file of the size: the 12-byte header, then one run tag
// repeating the start pixel (opaque black) over the whole image.
Bytes PackedOf(uint16_t w, uint16_t h) {
  // Width and height are stored low byte first, so a width of 6 becomes the bytes 6, 0. The last
  // four header bytes stay zero.
  Bytes b = {'f', 'i', 'o', 'q', static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8),
             static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8), 0, 0, 0, 0};
  // The count shares its byte with the tag, so w * h must lie in 1..32, or it would spill into the
  // tag bits. For 6 x 2 the byte is 0x40 | 11 = 0x4B.
  b.push_back(static_cast<uint8_t>(0x40 | (w * h - 1)));  // 010nnnnn: n + 1 pixels (up to 32)
  return b;
}

// Three requests are pending together here, one for each format. The frame width is the image
// width divided by the frame count: 9 / 3 = 3 for the GIF and 6 / 3 = 2 for the packed file, while
// a count of 0 keeps the JPEG's full 12.
TEST_F(SpriteAddExtTest, AFrameCountOfZeroIsOneFrameAndJpegGifAndPackedFilesDecode) {
  WriteSave("photo.jpg", JpegOf(12, 7));
  WriteBundle("anim.gif", GifOf(9, 4));
  WriteSave("tiles.qoi", PackedOf(6, 2));
  const int32_t jpeg = Sprite_AddExt("photo.jpg", 0, 0, 0, false);
  const int32_t gif = Sprite_AddExt("anim.gif", 3, 0, 0, true);
  const int32_t packed = Sprite_AddExt("tiles.qoi", 3, 0, 0, false);
  ASSERT_GE(jpeg, 0);
  ASSERT_GE(gif, 0);
  ASSERT_GE(packed, 0);
  ASSERT_TRUE(RunRequestsToTheEnd());
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(Sprite_Get(packed)->frameCount, 3);
  EXPECT_EQ(Sprite_Get(packed)->width, 2);
  EXPECT_EQ(Sprite_Get(packed)->height, 2);
  // Checks each status without relying on the order in which the three requests finish.
  for (const ImageEvent& e : events) EXPECT_EQ(e.status, 0) << e.filename;
  EXPECT_EQ(Sprite_Get(jpeg)->frameCount, 1);
  EXPECT_EQ(Sprite_Get(jpeg)->width, 12);
  EXPECT_EQ(Sprite_Get(jpeg)->height, 7);
  EXPECT_EQ(Sprite_Get(gif)->frameCount, 3);
  EXPECT_EQ(Sprite_Get(gif)->width, 3);
  // Opaque everywhere: the entries are whole frames.
  const TPE* e = Sprite_Get(gif)->tpes[2];
  // Frame 2 starts at 2 * 3 = 6 in the 9-pixel strip.
  EXPECT_EQ(e->srcX, 6);
  EXPECT_EQ(e->srcW, 3);
  EXPECT_EQ(e->srcH, 4);
}

TEST_F(SpriteAddExtTest, AMissingFileGivesMinusOneAndAMissingEvent) {
  // One sprite is kept beforehand, so a count of 1 afterwards shows that just the failed slot went
  // and the existing one stayed.
  Sprite_AddEmpty();
  EXPECT_EQ(Sprite_AddExt("absent.png", 1, 0, 0, false), -1);
  EXPECT_EQ(Sprite_GetCount(), 1) << "the new slot is dropped";
  // A null name fails without posting an event: the single event taken below belongs to
  // absent.png.
  EXPECT_EQ(Sprite_AddExt(nullptr, 1, 0, 0, false), -1);
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 60);
  EXPECT_EQ(events[0].filename, "absent.png");
  EXPECT_EQ(events[0].id, -1);
  EXPECT_EQ(events[0].http_status, 0);
  EXPECT_EQ(events[0].status, -3);
}

// Unlike a missing file, these files exist, so the call returns a valid index and the failure
// arrives later, as the event's status. The slot stays in place with no frames.
TEST_F(SpriteAddExtTest, FilesThatHoldNoImageEndTheRequestWithAFailureEvent) {
  WriteSave("text.png", Bytes{'h', 'e', 'l', 'l', 'o', '!'});
  WriteSave("empty.png", Bytes{});
  WriteBundle("bad.png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3, 4});  // the signature, then nothing a PNG holds
  WriteSave("skeleton.json", Bytes{'{', '}'});
  const struct {
    const char* name;
    double status;
  } cases[] = {
      {"text.png", -5},      // no decoder for it
      {"empty.png", -4},     // nothing read
      {"bad.png", -5},       // decodes to nothing
      {"skeleton.json", -3}, // a skeleton name without a directory names no skeleton files
  };
  for (const auto& c : cases) {
    const int32_t index = Sprite_AddExt(c.name, 1, 0, 0, false);
    ASSERT_GE(index, 0) << c.name;
    ASSERT_TRUE(RunRequestsToTheEnd()) << c.name;
    const std::vector<ImageEvent> events = TakeImageEvents();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].id, index) << c.name;
    EXPECT_EQ(events[0].status, c.status) << c.name;
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << c.name;
  }
}

// Covers both read paths, since the deletion meets a request whose file was read at once in one
// case and handed to a worker in the other.
TEST_F(SpriteAddExtTest, DeletingWhileLoadingAbortsWithOneEventAndLeavesTheSlotEmpty) {
  const Bytes png = PngOf(20, 6, TwoFramePixels());
  WriteSave("saved.png", png);
  WriteBundle("shipped.png", png);
  for (const char* name : {"saved.png", "shipped.png"}) {
    const int32_t index = Sprite_AddExt(name, 2, 0, 0, true);
    ASSERT_GE(index, 0) << name;
    // The deletion comes before the manager is stepped. The abort event is collected after the
    // requests have run to their end and still carries the deleted sprite's index.
    ASSERT_TRUE(Sprite_Delete(index)) << name;
    ASSERT_TRUE(RunRequestsToTheEnd()) << name;
    const std::vector<ImageEvent> events = TakeImageEvents();
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0].status, -2) << name;
    EXPECT_EQ(events[0].id, index) << name;
    EXPECT_EQ(Sprite_Get(index), nullptr) << name;
    EXPECT_EQ(Manager().FindSpriteRequestId(index), -1) << name;
  }
}

TEST_F(SpriteAddExtTest, DeletingAfterTheDecodeBeforeTheHandOverAborts) {
  WriteSave("saved.png", PngOf(20, 6, TwoFramePixels()));
  const int32_t index = Sprite_AddExt("saved.png", 2, 0, 0, false);
  ASSERT_GE(index, 0);
  // Wait for the decode without stepping the manager.
  const int32_t id = Manager().FindSpriteRequestId(index);
  ASSERT_GE(id, 0);
  bool decoded = false;
  // Polls up to 20000 times with 200 microseconds between tries, so a decode that never finishes
  // fails the test after some four seconds or more instead of hanging it.
  for (int i = 0; i < 20000 && !decoded; ++i) {
    {
      // The inner block ends the guard before the sleep, so the manager isn't held locked while
      // the decode is awaited.
      TextureLoadLock guard(&Manager());
      // The request is looked up by id on each pass, so no pointer to it is used after the lock is
      // released.
      const SpriteLoadRequest* r = Manager().FindSpriteRequest(id);
      ASSERT_NE(r, nullptr);
      decoded = r->state.load() == kSprReqCreate;
      if (decoded) {
        EXPECT_EQ(r->frameTPEs.size(), 2u) << "the staged frames wait for the hand-over";
      }
    }
    if (!decoded) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(Sprite_Delete(index));
  ASSERT_TRUE(RunRequestsToTheEnd());
  const std::vector<ImageEvent> events = TakeImageEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, -2);
  EXPECT_EQ(Sprite_Get(index), nullptr);
}

// A request cancelled once its frames are decoded ends without an event
// and frees the frames it staged (the leak checker sees any it keeps).
TEST_F(SpriteAddExtTest, CancellingAfterTheDecodeFreesTheStagedFrames) {
  WriteSave("saved.png", PngOf(20, 6, TwoFramePixels()));
  const int32_t index = Sprite_AddExt("saved.png", 2, 0, 0, false);
  ASSERT_GE(index, 0);
  const int32_t id = Manager().FindSpriteRequestId(index);
  ASSERT_GE(id, 0);
  bool decoded = false;
  for (int i = 0; i < 20000 && !decoded; ++i) {
    {
      TextureLoadLock guard(&Manager());
      SpriteLoadRequest* r = Manager().FindSpriteRequest(id);
      ASSERT_NE(r, nullptr);
      decoded = r->state.load() == kSprReqCreate;
      if (decoded) {
        ASSERT_EQ(r->frameTPEs.size(), 2u);
        // Cancelled under the same lock that saw the create state, so the request can't move on
        // between the check and the cancel.
        Manager().CancelSpriteRequest(r);
      }
    }
    if (!decoded) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(RunRequestsToTheEnd());
  // This is where cancelling differs from deleting the sprite: no -2 event is posted, and the slot
  // survives without frames.
  EXPECT_TRUE(TakeImageEvents().empty());
  EXPECT_EQ(Manager().FindSpriteRequestId(index), -1);
  ASSERT_NE(Sprite_Get(index), nullptr);
  EXPECT_EQ(Sprite_Get(index)->frameCount, 0);
}

// Vector files bypass the request queue, so success and failure are both known when the call
// returns. The mixed-case extension shows that its case doesn't matter.
TEST_F(SpriteAddExtTest, AVectorFileLoadsAtOnce) {
  gamekit::VectorPayloadDesc d;
  d.items.push_back(gamekit::SolidShape(1, 0xFF0000FFu, {0, 0, 200, 0, 0, 200}, {0, 1, 2}));
  gamekit::VectorFrameDesc frame;
  frame.objects.push_back(gamekit::VectorObjectDesc{});
  d.frames.push_back(frame);
  WriteSave("shape.Zzs", gamekit::BuildVectorPayload(d));
  WriteSave("bad.zzs", Bytes{1, 2});
  const int32_t index = Sprite_AddExt("shape.Zzs", 1, 0, 0, false);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Get(index)->type, SPRITE_TYPE_VECTOR);
  EXPECT_EQ(Manager().FindSpriteRequestId(index), -1) << "no request";
  EXPECT_EQ(Sprite_AddExt("bad.zzs", 1, 0, 0, false), -1);
  const std::vector<ImageEvent> events = TakeImageEvents();
  // The one event is the failure's; the vector file that loaded posted none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].filename, "bad.zzs");
  EXPECT_EQ(events[0].id, -1);
  EXPECT_EQ(events[0].status, -4);
}

// The downloads themselves are tried against a loopback server in
// sprite_url_download_test.cpp.
TEST_F(SpriteAddExtTest, AUrlMakesItsSlotAndARequestThatWaitsForTheDownload) {
  // A loopback address keeps the test off the network, and the requests are not run to their end,
  // so only the state right after the call is checked.
  const int32_t index = Sprite_AddExt("https://127.0.0.1:9/a.png", 1, 0, 0, false);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Get(index)->frameCount, 0);
  EXPECT_NE(Manager().FindSpriteRequestId(index), -1);
  EXPECT_TRUE(TakeImageEvents().empty());
}

// A plain TEST without the fixture, so nothing starts the manager, and the test must set up and
// clear the shared sprite and event state itself.
TEST(SpriteAddExtWithoutManager, AFileCannotStartWithoutTheManager) {
  io_test::IoRoots roots;
  // The file does exist, so the -1 below can't be put down to a missing file.
  io_test::IoRoots::Write(roots.Root("save/a.png"), "\x89PNG....");
  AsyncEvent_Reset();
  Sprite_Init();
  EXPECT_EQ(Sprite_AddExt("a.png", 1, 0, 0, false), -1);
  EXPECT_EQ(Sprite_GetCount(), 0);
  // Each queued event refers to a map by index, which has to be destroyed before the reset drops
  // the queue.
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
  AsyncEvent_Reset();
  Sprite_Init();
}

}  // namespace
}  // namespace sprite_add_test
