// sprite_add, sprite_replace and sprite_add_ext of URLs served by the
// loopback HTTP server: PNG, GIF and JPEG files made by ImageMagick, a 404
// and a text that is no image. One instance of a small world hears the
// image-loaded events of sprite_add and sprite_replace.
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http.h"
#include "sprite/background.h"
#include "net/http_server_fixture.h"
#include "net/http_threads.h"
#include "sprite/sprite_add_fixture.h"
#include "support/room_support.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace sprite_add_test {
namespace {

// The suite shares one server and its three image files, while each test gets a fresh world and an
// empty events_. A test starts a load and then calls EventFor, which runs the async passes; the
// handler set in SetUp stores each event, and EventFor picks the one whose filename is the URL.
class SpriteUrlDownloadTest : public SpriteAddTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new http_test::HttpServer;
    for (const char* name : {"a.png", "a.gif", "a.jpg"}) {
      // The single quotes keep a directory name with spaces one word for the shell. The 48 x 32
      // size is what the tests expect back, with unequal sides so that a swap would show.
      const std::string command = "convert -size 48x32 xc:red '" + server_->FilesDir() + "/" + name + "'";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "ImageMagick could not make " << name;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    SpriteAddTest::SetUp();
    World_Reset();
    EventDispatch_Reset();
    object_ = Object_Create(0, "obj_image_listener");
    Run_Room = &room_;
    instance_ = std::make_unique<CInstance>(100001, object_);
    TestRoom_AddActive(&room_, instance_.get());
    // The handler captures this fixture, so TearDown resets the dispatcher before the fixture
    // goes. The map is read while the event runs, into an ImageEvent the test can look at later.
    Event_SetCode(0, EVENT_OTHER, 60, [this](CScriptObject*, CScriptObject*) {
      events_.push_back(ReadImageEventMap(AsyncLoadMapIndex, 60));
    });
  }
  void TearDown() override {
    Http_ResetThreads();
    AsyncEvent_Reset();
    Background_Shutdown();
    EventDispatch_Reset();
    // The room was given a bare pointer to an instance the fixture owns, so its list lets go
    // before the instance is destroyed.
    room_.m_Active.Forget();
    instance_.reset();
    World_Reset();
    Run_Room = nullptr;
    SpriteAddTest::TearDown();
  }
  static std::string Url(const std::string& path) { return server_->Url(path); }

  // Async passes until the image-loaded event of the URL has fired (bounded).
  // With the manager stepped too when streaming.
  ImageEvent EventFor(const std::string& url, bool step_manager = false) {
    // With 5 ms of sleep a turn, 4000 turns give a load at least 20 seconds before the test fails.
    for (int frame = 0; frame < 4000; ++frame) {
      Run_ProcessAsyncEvents();
      if (step_manager) Manager().Update();
      // events_ keeps growing during a test, so a URL loaded twice would match its first event
      // again.
      for (const ImageEvent& e : events_) {
        if (e.filename == url) return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no image-loaded event for " << url;
    // The failure above does not stop the test: the caller goes on with a default ImageEvent.
    return ImageEvent{};
  }

  inline static http_test::HttpServer* server_ = nullptr;
  CObjectDef* object_ = nullptr;
  CRoom room_;
  std::unique_ptr<CInstance> instance_;
  std::vector<ImageEvent> events_;
};

TEST_F(SpriteUrlDownloadTest, SpriteAddAndReplaceLoadImagesFromUrls) {
  for (const char* name : {"a.png", "a.gif", "a.jpg"}) {
    const std::string url = Url(std::string("/file/") + name);
    const int32_t index = Sprite_Add(url.c_str(), 1, false, false, 0, 0);
    ASSERT_GE(index, 0) << name;
    // No async pass has run for this URL yet; the first one comes in EventFor.
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << "nothing before the download ends";
    const ImageEvent e = EventFor(url);
    EXPECT_EQ(e.id, index) << name;
    EXPECT_EQ(e.http_status, 200) << name;
    EXPECT_EQ(e.status, 0) << name;
    EXPECT_EQ(Sprite_Get(index)->frameCount, 1) << name;
    EXPECT_EQ(Sprite_Get(index)->width, 48) << name;
    EXPECT_EQ(Sprite_Get(index)->height, 32) << name;
  }
  // sprite_replace answers false at once and loads later.
  const int32_t index = Sprite_AddEmpty();
  // The query makes this URL differ from the a.gif of the loop, whose event is still in events_
  // and would end the wait at once.
  const std::string url = Url("/file/a.gif?replace");
  EXPECT_FALSE(Sprite_Replace(index, url.c_str(), 1, false, false, 0, 0));
  EventFor(url);
  EXPECT_EQ(Sprite_Get(index)->width, 48);
  EXPECT_TRUE(Http_PrintErrors());
}

TEST_F(SpriteUrlDownloadTest, BackgroundsLoadFromUrlsToo) {
  const std::string url = Url("/file/a.png");
  const int32_t index = Background_Add(url.c_str(), false, false, false);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Background_Get(index)->bitmap, nullptr);
  const ImageEvent e = EventFor(url);
  EXPECT_EQ(e.id, index);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(Background_Get(index)->width, 48);
  EXPECT_EQ(Background_Get(index)->height, 32);
  const std::string text = Url("/echo");
  // True here says only that the replacement was taken on; that the text is no image comes out
  // later, on the console.
  EXPECT_TRUE(Background_Replace(index, text.c_str(), false, false, false));
  EventFor(text);
  EXPECT_NE(Console().find("Failed to decode background data in " + text), std::string::npos);
}

TEST_F(SpriteUrlDownloadTest, AMissingOrUndecodableImageLeavesTheSpriteEmpty) {
  const std::string missing = Url("/file/none.png");
  const int32_t a = Sprite_Add(missing.c_str(), 1, false, false, 0, 0);
  const ImageEvent e = EventFor(missing);
  // A failed request still ends in an event, so the wait finishes and the 404 can be read from it.
  EXPECT_EQ(e.http_status, 404);
  EXPECT_EQ(Sprite_Get(a)->frameCount, 0);
  const std::string text = Url("/echo");
  const int32_t b = Sprite_Add(text.c_str(), 1, false, false, 0, 0);
  EventFor(text);
  EXPECT_EQ(Sprite_Get(b)->frameCount, 0);
  EXPECT_NE(Console().find("Failed to decode data in Sprite_Add " + text), std::string::npos);
}

TEST_F(SpriteUrlDownloadTest, SpriteAddExtLoadsAUrlThroughItsRequest) {
  StartStreaming();
  for (const char* name : {"a.png", "a.jpg"}) {
    const std::string url = Url(std::string("/file/") + name);
    const int32_t index = Sprite_AddExt(url.c_str(), 1, 0, 0, false);
    ASSERT_GE(index, 0);
    // The streaming load is stepped by Manager().Update() between the async passes, hence the
    // second argument.
    const ImageEvent e = EventFor(url, true);
    EXPECT_EQ(e.status, 0) << name;
    EXPECT_EQ(e.http_status, 200) << name;
    EXPECT_EQ(Sprite_Get(index)->width, 48) << name;
    EXPECT_EQ(Sprite_Get(index)->height, 32) << name;
  }
}

}  // namespace
}  // namespace sprite_add_test
