// The result callbacks of sprite downloads, handed finished requests made by
// the test (the downloads themselves: sprite_url_download_test.cpp): the image-loaded map of
// sprite_add and sprite_replace and the sprite loaded from the bytes, and
// the hand-over of sprite_add_ext's bytes to its load request.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sprite/sprite_add_fixture.h"

namespace sprite_add_test {
namespace {

// A finished download: the bytes in its receive buffer, its status. The
// record is taken out of the async list again at once.
struct FinishedDownload {
  // Copies the bytes into the record's own receive buffer, which is requested with exactly their
  // size. Empty input skips the copy, since there is nothing to read from, and still sets a
  // received count of 0.
  FinishedDownload(const char* url, const Bytes& bytes, int32_t status) {
    record = std::make_unique<CAsyncEvent>(url, bytes.empty() ? 0 : static_cast<int32_t>(bytes.size()), nullptr,
                                           nullptr, nullptr, false);
    AsyncEvent_Unlink(record.get());
    if (!bytes.empty()) std::memcpy(record->m_pReceiveBuffer.get(), bytes.data(), bytes.size());
    record->m_bytesReceived = static_cast<int32_t>(bytes.size());
    record->m_httpStatus = status;
  }
  std::unique_ptr<CAsyncEvent> record;
};

class SpriteUrlTest : public SpriteAddTest {
 protected:
  // The map the callback returned, read and destroyed.
  static ImageEvent ReadMap(int32_t map_index) { return ReadImageEventMap(map_index); }
};

TEST_F(SpriteUrlTest, ADownloadOfSpriteAddReportsAndLoadsTheSprite) {
  const Bytes png = PngOf(12, 4, StripPixels(12, 4, [](int32_t, int32_t) { return true; }));
  // The event status and the HTTP status are separate: a 404 reports 404 with event status 0, and
  // bytes that cannot be decoded also report 0. Only an empty body gives -1, so the sprite's frame
  // count is what shows a successful load.
  const struct {
    const char* label;
    Bytes bytes;
    int32_t status;
    double event_status;
    int32_t frames_after;
  } cases[] = {
      {"a PNG", png, 200, 0, 3},
      {"a failed request", png, 404, 0, 0},
      {"no bytes", Bytes{}, 200, -1, 0},
      {"bytes that are no image", Bytes{'<', 'h', 't', 'm', 'l', '>'}, 200, 0, 0},
  };
  for (const auto& c : cases) {
    const int32_t index = Sprite_AddEmpty();
    SpriteUrlContext context;
    context.spriteIndex = index;
    context.frameCount = 3;
    context.xoffset = 1;
    context.yoffset = 2;
    context.flags = kSpriteUrlTransparent | kSpriteUrlSmooth;
    FinishedDownload download("http://example.com/strip.png", c.bytes, c.status);
    // Cleared for each case, so the message searched for below cannot stem from an earlier one.
    ClearConsole();
    int32_t map = -1;
    EXPECT_EQ(Sprite_OnURLLoaded(download.record.get(), &context, &map), 60) << c.label;
    const ImageEvent e = ReadMap(map);
    EXPECT_EQ(e.filename, "http://example.com/strip.png") << c.label;
    EXPECT_EQ(e.id, index) << c.label;
    EXPECT_EQ(e.http_status, c.status) << c.label;
    EXPECT_EQ(e.status, c.event_status) << c.label;
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->frameCount, c.frames_after) << c.label;
    EXPECT_EQ(s->index, index) << c.label;
    if (c.frames_after > 0) {
      // 12 columns over the 3 frames named in the context give 4.
      EXPECT_EQ(s->width, 4) << c.label;
      EXPECT_TRUE(s->smooth) << c.label;
      EXPECT_EQ(s->xoffset, 1) << c.label;
    }
    // The decode message is expected only when the status is 200 and bytes arrived but no frames
    // came of them; the failed request carries a good PNG and must not log it.
    const bool undecodable = c.status == 200 && !c.bytes.empty() && c.frames_after == 0;
    EXPECT_EQ(Console().find("Failed to decode data in Sprite_Add http://example.com/strip.png") != std::string::npos,
              undecodable)
        << c.label;
  }
}

TEST_F(SpriteUrlTest, ADownloadForADeletedSpriteOnlyReports) {
  const int32_t index = Sprite_AddEmpty();
  ASSERT_TRUE(Sprite_Delete(index));
  SpriteUrlContext context;
  context.spriteIndex = index;
  // The image and the status are both good, so the missing slot is the only thing that can stop
  // the load. The map is still made, and the slot must stay empty.
  FinishedDownload download("https://example.com/a.png", PngOf(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFFu)), 200);
  int32_t map = -1;
  EXPECT_EQ(Sprite_OnURLLoaded(download.record.get(), &context, &map), 60);
  EXPECT_EQ(ReadMap(map).status, 0);
  EXPECT_EQ(Sprite_Get(index), nullptr);
}

TEST_F(SpriteUrlTest, ASpriteAddExtDownloadFeedsItsRequest) {
  // The manager has to exist before a request can be handed to it below.
  StartStreaming();
  const Bytes png = PngOf(8, 2, StripPixels(8, 2, [](int32_t x, int32_t) { return x % 4 == 1; }));
  const struct {
    const char* label;
    Bytes bytes;
    int32_t status;
    double event_status, http_status;
  } cases[] = {
      {"a PNG", png, 200, 0, 200},
      {"a failed request", png, 500, -4, 500},
      {"no bytes", Bytes{}, 200, -4, 200},
  };
  for (const auto& c : cases) {
    const int32_t index = Sprite_AddEmpty();
    auto* request = new SpriteLoadRequest;
    SpriteLoadRequest::Init(request, "http://example.com/b.png", index, 2, 0, 0, false);
    // Copied before the hand-over: once the manager's list owns the request it may be destroyed,
    // so the pointer is not used again.
    const int32_t id = request->id;
    Manager().ProcessSpriteRequest(request, true);  // the list owns it now
    // The context carries the id instead of a pointer, so a download that ends after its request
    // can find that out by a lookup.
    SpriteAddExtUrlContext context{id};
    FinishedDownload download("http://example.com/b.png", c.bytes, c.status);
    // Starts at a value other than -1 to prove that the callback writes it. No map is returned
    // here because the event comes later, from the manager.
    int32_t map = 7;
    EXPECT_EQ(SpriteAddExt_OnURLLoaded(download.record.get(), &context, &map), -1) << c.label;
    EXPECT_EQ(map, -1) << c.label;
    ASSERT_TRUE(RunRequestsToTheEnd()) << c.label;
    // Exactly one event per request, for failures too: a bad status or an empty body gives -4 and
    // leaves the sprite without frames.
    const std::vector<ImageEvent> events = TakeImageEvents();
    ASSERT_EQ(events.size(), 1u) << c.label;
    EXPECT_EQ(events[0].status, c.event_status) << c.label;
    EXPECT_EQ(events[0].http_status, c.http_status) << c.label;
    EXPECT_EQ(Sprite_Get(index)->frameCount, c.event_status == 0 ? 2 : 0) << c.label;
  }
  // A request that is gone: nothing happens.
  SpriteAddExtUrlContext gone{12345};
  // The bytes are a good PNG, so only the unknown id can make this call do nothing.
  FinishedDownload download("http://example.com/b.png", png, 200);
  int32_t map = 7;
  EXPECT_EQ(SpriteAddExt_OnURLLoaded(download.record.get(), &gone, &map), -1);
  EXPECT_EQ(map, -1);
}

}  // namespace
}  // namespace sprite_add_test
