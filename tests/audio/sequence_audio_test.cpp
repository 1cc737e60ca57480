// A sequence's audio track through the audio front end on the offline
// device, pumped by the test with the frames: the Ogg tone (oggenc, from a
// sox tone) starts at the keyframe's frame, is paused with the instance
// and resumes on play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_world.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_track.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"
#include "world/layer_records.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> OggTone(double seconds) {
  std::string dir = (fs::temp_directory_path() / "seqaudio.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return {};
  const std::string wav = dir + "/tone.wav", ogg = dir + "/tone.ogg";
  const std::string make = "sox -q -n -r 44100 -c 1 -b 16 " + wav + " synth " + std::to_string(seconds) + " sine 440 vol 0.5";
  const std::string encode = "oggenc -Q -o " + ogg + " " + wav;
  std::vector<uint8_t> bytes;
  if (std::system(make.c_str()) == 0 && std::system(encode.c_str()) == 0) {
    std::ifstream in(ogg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return bytes;
}

class SequenceAudioTest : public AudioWorld {
 protected:
  void TearDown() override {
    SequenceInstances_Reset();
    TrackRegistry_Reset();
    AudioWorld::TearDown();
  }
  // One game frame: the element's update, then a frame of output.
  double FrameEnergy(CLayerSequenceElement* e) {
    SequenceElement_Update(nullptr, e, false);
    offline_.ClearOutput();
    Frame(800);
    return OutputEnergy();
  }
};

TEST_F(SequenceAudioTest, TheToneStartsAtItsKeyframeAndPausesWithTheInstance) {
  const std::vector<uint8_t> ogg = OggTone(2.0);
  ASSERT_FALSE(ogg.empty()) << "sox/oggenc failed";
  const int32_t sound = AddSound("tone.ogg", ogg, 102);
  Sequence* s = Sequence_Create();
  s->length = 200;
  s->playbackSpeed = 1;
  s->playbackSpeedType = 1;
  SequenceTrack* audio = SequenceTrack_New(eSTT_Audio);
  s->AppendTrack(audio);
  auto* d = new SequenceAudioKeyframeData();
  d->channel = 0;
  d->soundIndex = sound;
  d->playbackMode = 1;
  audio->keyframes->AddKeyframeWith(30, 120, false, 0, d);
  CLayerSequenceElement e;
  e.m_sequenceIndex = s->index;
  e.m_instanceIndex = SequenceInstance_New(s->index);
  SequenceInstance* instance = SequenceInstance_Get(e.m_instanceIndex);

  double before = 0.0;
  for (int i = 0; i < 28; ++i) before += FrameEnergy(&e);
  EXPECT_EQ(before, 0.0) << "silent before the keyframe";
  // The Ogg stream is decoded on a worker: its first samples come within a
  // bounded number of frames (and of wall time) once the keyframe starts.
  const auto sounding = [&](const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 120 && std::chrono::steady_clock::now() < give_up; ++i) {
      if (FrameEnergy(&e) > 1.0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << what;
    return false;
  };
  sounding("the tone from frame 30");
  SequenceInstance_Pause(instance);
  for (int i = 0; i < 3; ++i) FrameEnergy(&e);  // the pause takes effect
  double paused = 0.0;
  for (int i = 0; i < 10; ++i) paused += FrameEnergy(&e);
  EXPECT_LT(paused, 1e-6) << "paused with the instance";
  SequenceInstance_Play(instance);
  sounding("resumed on play");
  SequenceInstance_FreeForElement(nullptr, &e);
}

}  // namespace

// The same tone played by a game's sequence element through the real SDL
// back end with the disk driver: the tone is in the disk file (the driver
// runs in real time, so only its presence is checked).
namespace sequence_disk_test {

const char* const kGame = R"(name seq_tone
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_end_Create_0 create.asm
code gml_Object_obj_end_Alarm_0 alarm.asm
sound tone.ogg flags 102 wav tone.ogg
object obj_end
event 0 0 gml_Object_obj_end_Create_0
event 2 0 gml_Object_obj_end_Alarm_0
sequence seq_tone length 200 speed 60 speed_type 0
seq_track 0 AudioTrack tone
seq_key 15 150
seq_channel 0 0 -1 1
room room_first 64 48 60 format 2
layer Sounds 1 assets 0
layer_sequence tone 0 0 0
layer Instances 2 instances 10
instance 10 10 obj_end 100001
)";
// alarm[0] = 120;
const char* const kCreate = R"(
    push.i.e 120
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

class SequenceDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "the vesker binary";
    // A folder of this process's own: copies of the binary run side by side.
    dir_ = std::string(ENGINE_TEST_DATA_DIR) + "/sequence_disk.XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr) << dir_;
    std::filesystem::create_directory(dir_ + "/game");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_F(SequenceDiskTest, TheSequencesToneIsInTheDiskFile) {
  const std::string game_dir = dir_ + "/game";
  const std::vector<uint8_t> ogg = OggTone(1.5);
  ASSERT_FALSE(ogg.empty()) << "sox/oggenc failed";
  std::ofstream(game_dir + "/tone.ogg", std::ios::binary)
      .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
  const std::pair<const char*, const char*> files[] = {
      {"game.txt", kGame}, {"create.asm", kCreate}, {"alarm.asm", kAlarm}};
  for (const auto& [file, text] : files) std::ofstream(game_dir + "/" + file) << text;
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(game_dir));
  const std::string data = dir_ + "/tone.win";
  std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(game.bytes.data()),
                                               static_cast<std::streamsize>(game.bytes.size()));
  const std::string raw = dir_ + "/out.raw";
  const ProcessResult r = RunVesker(
      {"-game", data}, {.timeout_seconds = 60, .environment = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw + "'"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  float peak = 0.0f;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 8) {
    float left = 0.0f;
    std::memcpy(&left, bytes.data() + i, 4);
    peak = std::max(peak, std::fabs(left));
  }
  EXPECT_GT(peak, 0.05f) << "the tone is in the disk file (" << bytes.size() << " bytes)\n" << r.output;
}

}  // namespace sequence_disk_test
