// The playing sequences hear the async-system event and the message
// broadcasts before the room's instances, and an instance created while a
// broadcast runs does not hear that broadcast (it hears the next one). A
// game of one looping sequence with a message at frame 2, an instance whose
// broadcast-message event creates another listener each time, run in the
// process for 75 turns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/clock.h"
#include "sequence/sequence_model.h"
#include "services/async_event.h"
#include "value/rvalue.h"

namespace {

const char* const kBroadcastGame = R"(name seq_broadcast
major 2
bytecode 17
window 64 48
speed 60
code gml_GlobalScript_seq_heard heard.asm
script seq_heard gml_GlobalScript_seq_heard
code gml_Object_obj_hear_Other_75 hear75.asm
code gml_Object_obj_hear_Other_76 hear76.asm
code gml_Object_obj_new_Other_76 new76.asm
object obj_hear
event 7 75 gml_Object_obj_hear_Other_75
event 7 76 gml_Object_obj_hear_Other_76
object obj_new
event 7 76 gml_Object_obj_new_Other_76
sequence seq_ping length 30 loop 1 speed 60 speed_type 0
seq_message 2 0 "ping"
seq_event 6 seq_heard
room room_first 64 48 60 format 2
layer Seq 1 assets 0
layer_sequence ping 0 0 0
layer Instances 2 instances 10
instance 10 10 obj_hear 100001
)";

std::string SayLine(const char* text) {
  return std::string("    push.s \"") + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popz.v\n";
}

std::vector<std::string>& BroadcastLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectBroadcastLine(const char* text) { BroadcastLines().emplace_back(text); }

class SequenceBroadcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    BroadcastLines().clear();
    Console_SetOutputCallback(CollectBroadcastLine);
    // A folder of this process's own: copies of the binary run side by side.
    std::string pattern = (std::filesystem::path(ENGINE_TEST_DATA_DIR) / "sequence_broadcast_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
};

TEST_F(SequenceBroadcastTest, SequencesHearFirstAndListenersMadeDuringABroadcastWaitForTheNext) {
  const std::pair<const char*, std::string> files[] = {
      {"game.txt", kBroadcastGame},
      {"heard.asm", SayLine("sequence heard") + "    exit.i\n"},
      {"hear75.asm", SayLine("instance heard 75") + "    exit.i\n"},
      // instance_create_depth(0, 0, 0, obj_new) each time it hears.
      {"hear76.asm", SayLine("instance heard 76") +
                         "    push.i.e 1\n    conv.i.v\n    push.i.e 0\n    conv.i.v\n    push.i.e 0\n    conv.i.v\n"
                         "    push.i.e 0\n    conv.i.v\n    call.i instance_create_depth 4\n    popz.v\n    exit.i\n"},
      {"new76.asm", SayLine("new heard 76") + "    exit.i\n"},
  };
  for (const auto& [name, text] : files) std::ofstream(dir_ / name) << text;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(gamekit::LoadGameDescription(dir_.string())).bytes;
  const std::string path = (dir_ / "seq_broadcast.win").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  struct Watch {
    int turn = 0;
    bool bound = false;
  } watch;
  VeskerRunOptions options;
  options.max_turns = 75;
  options.user = &watch;
  options.after_turn = [](void* user) {
    auto* w = static_cast<Watch*>(user);
    if (++w->turn != 1) return;
    // The broadcast member is the async-system member's method (the data
    // file binds only members 0-6); then an async-system event.
    Sequence* s = Sequence_Get(0);
    if (s == nullptr) return;
    RValue* method = s->GetMemberSlot("event_async_system");
    if (method == nullptr) return;
    s->SetMemberValue("event_broadcast_message", method, 0);
    w->bound = true;
    Run_PerformAsyncEvent(75);
  };
  std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  ASSERT_TRUE(watch.bound);

  std::vector<std::string> heard;
  for (const std::string& line : BroadcastLines()) {
    if (line.find("heard") != std::string::npos) heard.push_back(line.substr(0, line.find('\n')));
  }
  // First the async-system events: the test's, and any the engine posts
  // itself at start-up; the sequence hears each before the instance.
  size_t at = 0;
  int system_events = 0;
  while (at + 1 < heard.size() && heard[at + 1] == "instance heard 75") {
    EXPECT_EQ(heard[at], "sequence heard") << at;
    at += 2;
    ++system_events;
  }
  EXPECT_GE(system_events, 1);
  heard.erase(heard.begin(), heard.begin() + static_cast<long>(at));
  // Then three broadcasts (frames 2, 32 and 62 of the loop): before the
  // first no obj_new exists; the one made during it hears only the second,
  // and so on.
  const std::vector<std::string> want = {
      "sequence heard", "instance heard 76",
      "sequence heard", "instance heard 76", "new heard 76",
      "sequence heard", "instance heard 76", "new heard 76", "new heard 76",
  };
  std::string all;
  for (const std::string& line : BroadcastLines()) all += line;
  EXPECT_EQ(heard, want) << all;
}

}  // namespace
