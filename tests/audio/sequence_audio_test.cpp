// A sequence's audio track through the audio front end on the offline
// device, pumped by the test with the frames: the Ogg tone (oggenc, from a
// sox tone) starts at the keyframe's frame, is paused with the instance
// and resumes on play.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_world.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_track.h"
#include "sequence/sequence_instances_stand_in.h"
#include "sequence/sequence_playback.h"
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
    SequenceInstances_StandInReset();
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
  SequenceInstanceRecord* instance = SequenceInstance_Get(e.m_instanceIndex);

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
