// A sequence built entirely by script plays on a layer and moves the
// instance its instance track makes: a game whose one object's Create
// builds the sequence (sequence_create, an instance track, a position track
// of two keyframes, the first of them on a curve from animcurve_create)
// through the structs' properties and starts it with layer_sequence_create;
// its Step prints where the driven instance is, whether it is in a sequence
// and the head of the sequence instance it reads through sequence_instance.
// Run in the process for 30 turns.
#include <gtest/gtest.h>

#include <cstdio>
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

namespace script_sequence_game {
namespace {

const char* const kGame = R"(name seq_script
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_maker_Create_0 maker_create.asm
code gml_Object_obj_maker_Step_0 maker_step.asm
object obj_maker
event 0 0 gml_Object_obj_maker_Create_0
event 3 0 gml_Object_obj_maker_Step_0
object obj_driven
room room_first 256 256 60 format 2
layer Seq 1 assets 0
layer Instances 2 instances 10
instance 0 0 obj_maker 100001
)";

// self.VAR = FUNCTION(ARG) (ARG -1: no argument).
std::string Make(const char* var, const char* function, int arg = -1) {
  std::string s;
  if (arg >= 0) s += "    push.i.e " + std::to_string(arg) + "\n    conv.i.v\n";
  return s + "    call.i " + function + (arg >= 0 ? " 1\n" : " 0\n") + "    pop.v.v self." + var + "\n";
}
// self.VAR.PROPERTY = NUMBER.
std::string SetNumber(const char* var, const char* property, double value) {
  char number[64];
  std::snprintf(number, sizeof number, "%.17g", value);
  return std::string("    push.d ") + number + "\n    conv.d.v\n    push.v self." + var + "\n    pop.v.v stacktop." +
         property + "\n";
}
// self.VAR.PROPERTY = self.VALUE.
std::string SetVar(const char* var, const char* property, const char* value) {
  return std::string("    push.v self.") + value + "\n    push.v self." + var + "\n    pop.v.v stacktop." + property +
         "\n";
}
std::string SetString(const char* var, const char* property, const char* text) {
  return std::string("    push.s \"") + text + "\"\n    conv.s.v\n    push.v self." + var + "\n    pop.v.v stacktop." +
         property + "\n";
}
// self.ARRAY[INDEX] = self.VALUE.
std::string Element(const char* array, int index, const char* value) {
  return std::string("    push.v self.") + value + "\n    push.i.e " + std::to_string(index) + "\n    pop.v.v self." +
         array + "[]\n";
}
// A real keyframe data on the channel: its value, or the curve self.curve.
std::string RealData(const char* var, int channel, double value, bool curve) {
  std::string s = Make(var, "sequence_keyframedata_new", 3) + SetNumber(var, "channel", channel);
  return s + (curve ? SetVar(var, "curve", "curve") : SetNumber(var, "value", value));
}

std::string CreateListing() {
  std::string s;
  // The sequence: 30 frames, one a game frame, played once.
  s += Make("seq", "sequence_create") + SetNumber("seq", "length", 30) + SetNumber("seq", "playbackSpeedType", 1) +
       SetNumber("seq", "playbackSpeed", 1) + SetNumber("seq", "loopmode", 0);
  // The instance track: obj_driven over the whole sequence.
  s += Make("driven", "sequence_track_new", 14) + SetString("driven", "name", "driven");
  s += Make("d", "sequence_keyframedata_new", 14) + SetNumber("d", "channel", 0) + SetNumber("d", "objectIndex", 1);
  s += Make("k", "sequence_keyframe_new", 14) + SetNumber("k", "frame", 0) + SetNumber("k", "length", 30) +
       Element("k_channels", 0, "d") + SetVar("k", "channels", "k_channels");
  s += Element("driven_keys", 0, "k") + SetVar("driven", "keyframes", "driven_keys");
  // The curve: x from 10 to 110.
  s += Make("curve", "animcurve_create") + Make("ch", "animcurve_channel_new");
  s += Make("p0", "animcurve_point_new") + SetNumber("p0", "posx", 0) + SetNumber("p0", "value", 10);
  s += Make("p1", "animcurve_point_new") + SetNumber("p1", "posx", 1) + SetNumber("p1", "value", 110);
  s += Element("points", 0, "p0") + Element("points", 1, "p1") + SetVar("ch", "points", "points");
  s += Element("curve_channels", 0, "ch") + SetVar("curve", "channels", "curve_channels");
  // The position track: at frame 0 (20 frames) x on the curve and y 50,
  // at frame 20 (110, 90).
  s += Make("pos", "sequence_track_new", 3) + SetString("pos", "name", "position") +
       SetNumber("pos", "interpolation", 1);
  s += RealData("x0", 0, 0, true) + RealData("y0", 1, 50, false);
  s += Make("k0", "sequence_keyframe_new", 3) + SetNumber("k0", "frame", 0) + SetNumber("k0", "length", 20) +
       Element("k0_channels", 0, "x0") + Element("k0_channels", 1, "y0") + SetVar("k0", "channels", "k0_channels");
  s += RealData("x1", 0, 110, false) + RealData("y1", 1, 90, false);
  s += Make("k1", "sequence_keyframe_new", 3) + SetNumber("k1", "frame", 20) + SetNumber("k1", "length", 1) +
       Element("k1_channels", 0, "x1") + Element("k1_channels", 1, "y1") + SetVar("k1", "channels", "k1_channels");
  s += Element("pos_keys", 0, "k0") + Element("pos_keys", 1, "k1") + SetVar("pos", "keyframes", "pos_keys");
  s += Element("driven_tracks", 0, "pos") + SetVar("driven", "tracks", "driven_tracks");
  s += Element("seq_tracks", 0, "driven") + SetVar("seq", "tracks", "seq_tracks");
  // layer_sequence_create("Seq", 0, 0, seq)
  s += "    push.v self.seq\n    push.i.e 0\n    conv.i.v\n    push.i.e 0\n    conv.i.v\n"
       "    push.s \"Seq\"\n    conv.s.v\n    call.i layer_sequence_create 4\n    pop.v.v self.element\n";
  return s + "    exit.i\n";
}

// with (obj_driven) show_debug_message("driven {0},{1} in sequence {2} head {3}",
//                                      x, y, in_sequence, sequence_instance.headPosition);
const char* const kStepListing = R"(
    push.i.e 1
    pushenv done
  each:
    push.v self.sequence_instance
    push.v stacktop.headPosition
    push.v self.in_sequence
    push.v self.y
    push.v self.x
    push.s "driven {0},{1} in sequence {2} head {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
  done:
    popenv each
    exit.i
)";

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectLine(const char* text) { Lines().emplace_back(text); }

class ScriptSequenceGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
    // A folder of this process's own: copies of the binary run side by side.
    std::string pattern = (std::filesystem::path(ENGINE_TEST_DATA_DIR) / "script_sequence_game_XXXXXX").string();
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

TEST_F(ScriptSequenceGameTest, AScriptBuiltSequenceMovesTheInstanceItMakes) {
  std::ofstream(dir_ / "game.txt") << kGame;
  std::ofstream(dir_ / "maker_create.asm") << CreateListing();
  std::ofstream(dir_ / "maker_step.asm") << kStepListing;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(gamekit::LoadGameDescription(dir_.string())).bytes;
  ASSERT_FALSE(bytes.empty());
  const std::string path = (dir_ / "seq_script.win").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  VeskerRunOptions options;
  options.max_turns = 30;
  std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);

  std::vector<std::string> driven;
  std::string all;
  for (const std::string& line : Lines()) {
    all += line;
    if (line.rfind("driven ", 0) == 0) driven.push_back(line.substr(0, line.find('\n')));
  }
  ASSERT_GE(driven.size(), 25u) << all;
  // Each step shows the instance where the track put it at the head of
  // that step: x on the curve (10 + 5 a frame) and y 50 for 20 frames, then
  // the second keyframe's (110, 90) once the head reaches frame 20.
  std::vector<double> xs;
  for (const std::string& line : driven) {
    double x = 0, y = 0, head = 0;
    int in = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "driven %lf,%lf in sequence %d head %lf", &x, &y, &in, &head), 4) << line;
    if (head < 30) {
      EXPECT_EQ(in, 1) << line;  // under its keyframe
    }
    if (head < 20) {
      EXPECT_NEAR(x, 10 + 5 * head, 1e-3) << line;
      EXPECT_EQ(y, 50) << line;
    } else {
      EXPECT_EQ(x, 110) << line;
      EXPECT_EQ(y, 90) << line;
    }
    xs.push_back(x);
  }
  EXPECT_LT(xs.front(), 20) << all;
  EXPECT_EQ(xs.back(), 110) << all;
}

// What holds script-built sequence objects: a game with one data-file
// sequence whose Create makes a loose track, and a sequence by script with a
// track stored in it, keeps weak references to them and to the data-file
// sequence, drops every other reference and asks for a collection; the
// second step prints which are alive, destroys the script's sequence and
// asks again; the fourth step prints again.
const char* const kHoldersGame = R"(name seq_holders
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_keeper_Create_0 keeper_create.asm
code gml_Object_obj_keeper_Step_0 keeper_step.asm
sprite spr_dot 4 4 box colour 0xFF0000FF
sequence seq_data length 10 speed 1 speed_type 1
seq_track 0 GraphicTrack dot
seq_key 0 10
seq_channel 0 spr_dot
object obj_keeper
event 0 0 gml_Object_obj_keeper_Create_0
event 3 0 gml_Object_obj_keeper_Step_0
room room_first 64 64 60 format 2
layer Instances 1 instances 10
instance 0 0 obj_keeper 100001
)";

// self.WEAK = weak_ref_create(self.VAR); self.VAR = 0.
std::string WeakAndDrop(const char* var, const char* weak) {
  return std::string("    push.v self.") + var + "\n    call.i weak_ref_create 1\n    pop.v.v self." + weak +
         "\n    push.i.e 0\n    conv.i.v\n    pop.v.v self." + var + "\n";
}

std::string HoldersCreateListing() {
  std::string s = "    push.i.e 0\n    conv.i.v\n    pop.v.v self.turn\n";
  s += Make("loose", "sequence_track_new", 3) + WeakAndDrop("loose", "w_loose");
  s += Make("seq", "sequence_create") + Make("held", "sequence_track_new", 3) + Element("seq_tracks", 0, "held") +
       SetVar("seq", "tracks", "seq_tracks");
  s += "    push.v self.seq\n    call.i weak_ref_create 1\n    pop.v.v self.w_seq\n";
  s += WeakAndDrop("held", "w_held") + "    push.i.e 0\n    conv.i.v\n    pop.v.v self.seq_tracks\n";
  s += Make("data", "sequence_get", 0) + WeakAndDrop("data", "w_data");
  return s + "    call.i gc_collect 0\n    popz.v\n    exit.i\n";
}

// show_debug_message(LABEL + " loose {0} seq {1} held {2} data {3} exists {4}", ...).
std::string PrintAlive(const char* label) {
  std::string s = "    push.i.e 0\n    conv.i.v\n    call.i sequence_exists 1\n";
  for (const char* weak : {"w_data", "w_held", "w_seq", "w_loose"}) {
    s += std::string("    push.v self.") + weak + "\n    call.i weak_ref_alive 1\n";
  }
  return s + "    push.s \"" + label + " loose {0} seq {1} held {2} data {3} exists {4}\"\n    conv.s.v\n" +
         "    call.i show_debug_message 6\n    popz.v\n";
}

std::string HoldersStepListing() {
  std::string s = "    push.v self.turn\n    push.i.e 1\n    add.i.v\n    pop.v.v self.turn\n";
  s += "    push.v self.turn\n    push.i.e 2\n    set.i.v eq\n    bf later\n";
  s += PrintAlive("collected:");
  s += "    push.v self.seq\n    call.i sequence_destroy 1\n    popz.v\n";
  s += "    push.i.e 0\n    conv.i.v\n    pop.v.v self.seq\n    call.i gc_collect 0\n    popz.v\n";
  s += "  later:\n    push.v self.turn\n    push.i.e 4\n    set.i.v eq\n    bf done\n";
  s += PrintAlive("destroyed:");
  return s + "  done:\n    exit.i\n";
}

// A loose track goes with the next collection; a script's sequence lives in
// the sequence table with the track it holds until sequence_destroy, then
// both go; the data-file sequence is never freed.
TEST_F(ScriptSequenceGameTest, TheCollectorFreesScriptObjectsNothingHolds) {
  std::ofstream(dir_ / "game.txt") << kHoldersGame;
  std::ofstream(dir_ / "keeper_create.asm") << HoldersCreateListing();
  std::ofstream(dir_ / "keeper_step.asm") << HoldersStepListing();
  const std::vector<uint8_t> bytes = gamekit::BuildGame(gamekit::LoadGameDescription(dir_.string())).bytes;
  ASSERT_FALSE(bytes.empty());
  const std::string path = (dir_ / "seq_holders.win").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  VeskerRunOptions options;
  options.max_turns = 6;
  std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);

  std::string all;
  for (const std::string& line : Lines()) all += line;
  EXPECT_NE(all.find("collected: loose 0 seq 1 held 1 data 1 exists 1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("destroyed: loose 0 seq 0 held 0 data 1 exists 1\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("ERROR"), std::string::npos) << all;
}

}  // namespace
}  // namespace script_sequence_game
