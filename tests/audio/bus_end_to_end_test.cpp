// A low-pass on the main bus end to end: a gamekit game puts
// audio_effect_create(4) (500 Hz) into audio_bus_main.effects[0] and plays
// white noise made by sox; the vesker program runs it with SDL's disk audio
// driver, and sox measures the energy above 4 kHz in what was written,
// against the same game without the effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"

namespace bus_end_to_end_test {

const char* const kGame = R"(name noise_game
display "Noise game"
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_noise_Create_0 create.asm
code gml_Object_obj_noise_Alarm_0 alarm.asm
sound noise.wav wav noise.wav
object obj_noise
event 0 0 gml_Object_obj_noise_Create_0
event 2 0 gml_Object_obj_noise_Alarm_0
room room_first 64 48 60
instance 10 10 obj_noise 100001
)";
// audio_bus_main.effects[0] = audio_effect_create(4);  (the low-pass, 500 Hz)
const char* const kEffect = R"(
    push.i.e 4
    conv.i.v
    call.i audio_effect_create 1
    push.v builtin.audio_bus_main
    push.i.e 0
    pop.v.v stacktop.effects[]
)";
// audio_play_sound(0, 1, false); alarm[0] = 90;
const char* const kPlay = R"(
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i audio_play_sound 3
    popz.v
    push.i.e 90
    conv.i.v
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
)";
const char* const kAlarm = R"(
    call.i game_end 0
    popz.v
    exit.i
)";

std::string Shell(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

double RmsOf(const std::string& stat) {
  std::smatch m;
  if (!std::regex_search(stat, m, std::regex("RMS\\s+amplitude:\\s+([0-9.eE+-]+)"))) return -1.0;
  return std::stod(m[1].str());
}

class BusEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "the vesker binary";
    if (std::system("command -v sox >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "sox";
    // A folder of this process's own: copies of the binary run side by side.
    dir_ = std::string(ENGINE_TEST_DATA_DIR) + "/bus_end_to_end.XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr) << dir_;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the game (with or without the effect); the RMS of the written
  // output above 4 kHz over the second after the noise began, or -1.
  double HighBandRms(bool filtered) {
    const std::string name = filtered ? "filtered" : "open";
    const std::string game_dir = dir_ + "/" + name;
    std::system(("mkdir -p '" + game_dir + "'").c_str());
    EXPECT_EQ(std::system(("sox -R -n -r 48000 -b 16 -c 1 '" + game_dir + "/noise.wav' synth 1.4 whitenoise vol 0.5")
                              .c_str()),
              0);
    std::ofstream(game_dir + "/game.txt") << kGame;
    std::ofstream(game_dir + "/create.asm") << (filtered ? kEffect : "") << kPlay;
    std::ofstream(game_dir + "/alarm.asm") << kAlarm;
    const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(game_dir));
    const std::string data = dir_ + "/" + name + ".win";
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(game.bytes.data()),
                                                 static_cast<std::streamsize>(game.bytes.size()));
    const std::string raw = dir_ + "/" + name + ".raw";
    const ProcessResult r = RunVesker(
        {"-game", data}, {.timeout_seconds = 60, .environment = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw + "'"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frames = bytes.size() / 8;
    size_t onset = frames;
    for (size_t i = 0; i < frames; ++i) {
      float left = 0.0f;
      std::memcpy(&left, bytes.data() + i * 8, 4);
      if (std::fabs(left) > 1e-4f) {
        onset = i;
        break;
      }
    }
    if (onset + 48000 > frames) {
      ADD_FAILURE() << name << ": no second of sound after the onset (" << frames << " frames)";
      return -1.0;
    }
    // The first 0.1 s after the onset let the filter settle.
    const std::string stat = Shell("sox -t raw -r 48000 -e floating-point -b 32 -c 2 '" + raw + "' -n trim " +
                                   std::to_string(onset + 4800) + "s 43200s remix 1 sinc 4000 stat 2>&1");
    const double rms = RmsOf(stat);
    EXPECT_GT(rms, 0.0) << stat;
    return rms;
  }

  std::string dir_;
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_F(BusEndToEndTest, ALowPassOnTheMainBusTakesTheHighBandDown) {
  const double open = HighBandRms(false);
  const double filtered = HighBandRms(true);
  ASSERT_GT(open, 0.0);
  ASSERT_GT(filtered, 0.0);
  const double drop = 20.0 * std::log10(open / filtered);
  EXPECT_GE(drop, 30.0) << "open " << open << ", filtered " << filtered;
  std::printf("energy above 4 kHz: %.1f dB below the open game\n", drop);
}

}  // namespace bus_end_to_end_test
