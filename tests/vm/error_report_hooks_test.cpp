// The runtime error headline reads the running event, its names and the
// shader build only through the interpreter's hook record: its defaults
// report a plain event of no object, and an entry left null keeps its
// default.
#include <gtest/gtest.h>

#include <string>

#include "value/error.h"
#include "vm/error_report_hooks.h"

namespace {

class ErrorReportHooksTest : public ::testing::Test {
 protected:
  // The record the engine's start-up installed, put back afterwards.
  void SetUp() override { saved_ = ErrorReport_Hooks(); }
  void TearDown() override { ErrorReport_InstallHooks(&saved_); }

  static std::string Headline() {
    char out[512];
    Error_BuildHeadline(out, sizeof(out), "boom", 1);
    return out;
  }

  static ErrorReportEvent g_event;
  static ErrorReportShader g_shader;

 private:
  ErrorReportHooks saved_{};
};

ErrorReportEvent ErrorReportHooksTest::g_event;
ErrorReportShader ErrorReportHooksTest::g_shader;

TEST_F(ErrorReportHooksTest, DefaultsReportAPlainEventOfNoObject) {
  ErrorReport_InstallHooks(nullptr);
  EXPECT_EQ(Headline(), "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nboom");
}

TEST_F(ErrorReportHooksTest, HeadlinesReadTheInstalledEntries) {
  ErrorReportHooks hooks{};
  hooks.current_event = [] { return g_event; };
  hooks.current_shader = [] { return g_shader; };
  hooks.room_name = [](int32_t index) { return index == 4 ? "rm_four" : "<undefined>"; };
  hooks.object_name = [](int32_t index) { return index == 2 ? "obj_two" : "<undefined>"; };
  ErrorReport_InstallHooks(&hooks);  // the key, mouse, other, async and timeline names stay default

  struct Case {
    ErrorReportEvent event;
    ErrorReportShader shader;
    const char* headline;
  };
  const Case cases[] = {
      {{.type = ERROR_EVENT_ROOM_CREATION, .room_index = 4}, {},
       "FATAL ERROR in Room Creation Code for room rm_four\n\n\nboom\n"},
      {{.type = ERROR_EVENT_SHADER}, {.shader_name = "sh_glow", .fragment_stage = true},
       "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n"},
      {{.type = ERROR_EVENT_SHADER}, {},
       "FATAL ERROR in Vertex Shader compilation\n\nShaderName: <undefined>\n\n\nboom\n"},
      {{.type = ERROR_EVENT_TIMELINE, .number = 7, .object_index = 1}, {},
       "ERROR in\naction number 1\nat time step7\nof time line <undefined>:\n\n\nboom"},
      {{.type = 5, .number = 'A', .object_index = 2}, {},
       "ERROR in\naction number 1\nof Keyboard Event for <undefined> Key\nfor object obj_two:\n\n\nboom"},
      {{.type = 2, .number = 3, .object_index = 2}, {},
       "ERROR in\naction number 1\nof Alarm Event for alarm 3\nfor object obj_two:\n\n\nboom"},
  };
  for (const Case& c : cases) {
    g_event = c.event;
    g_shader = c.shader;
    EXPECT_EQ(Headline(), c.headline) << "event type " << c.event.type;
  }
  g_event = {};
  g_shader = {};
}

}  // namespace
