// The shutdown's renderer steps on the recording device: the vertex formats
// and every texture (surface targets included) are freed, the textures
// before the scripts are.
#include <gtest/gtest.h>

#include <cstring>

#include "core/console.h"
#include "engine/vesker_startup.h"
#include "gfx/recording_fixture.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/vertex_formats.h"

namespace shutdown_test {

// What the texture tables held when the shutdown printed its script line.
struct AtScriptFree {
  bool seen = false;
  int32_t table = -1;
  int32_t backend = -1;
};
AtScriptFree g_at_script_free;

void WatchScriptFree(const char* text) {
  if (std::strstr(text, "Script_Free called") == nullptr) return;
  g_at_script_free.seen = true;
  g_at_script_free.table = GR_Texture_Count();
  g_at_script_free.backend = Graphics::TextureCount();
}

class ShutdownTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    RecordingTest::SetUp();
    g_at_script_free = AtScriptFree{};
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
    RecordingTest::TearDown();
  }
};

TEST_F(ShutdownTest, VertexFormatsAndTexturesAreFreedBeforeTheScripts) {
  Start(64, 48);
  ASSERT_TRUE(VertexFormat_Begin());
  ASSERT_TRUE(VertexFormat_AddElement(2, 1));
  const VertexFormat* format = VertexFormat_Commit();
  ASSERT_NE(format, nullptr);
  const uint32_t format_id = format->code;
  const int32_t texture = GR_Texture_Create(8, 8, false, false, 6);
  ASSERT_GE(texture, 0);
  const int32_t surface = GR_Surface_Create(16, 16, -1, 6);
  ASSERT_GE(surface, 0);
  // The back end's white texture and the application target stay with the
  // device; the table's entries (the texture, the surface and the white
  // texture entry) go with the table.
  ASSERT_NE(GR_D3D_WhiteTextureId(), -1);
  const int32_t standing = Graphics::TextureCount() - 3;
  ASSERT_GE(standing, 0);

  Console_SetOutputCallback(WatchScriptFree);
  Vesker_Shutdown();
  Console_SetOutputCallback(nullptr);

  EXPECT_FALSE(VertexFormat_Exists(format_id));
  ASSERT_TRUE(g_at_script_free.seen);
  EXPECT_EQ(g_at_script_free.table, 0) << "the texture table is empty before the scripts go";
  EXPECT_EQ(g_at_script_free.backend, standing) << "the texture's and the surface's back ends are freed";
  EXPECT_FALSE(GR_Surface_Exists(surface));
  EXPECT_EQ(Graphics::TextureCount(), 0);
}

}  // namespace shutdown_test
