// Ogg Vorbis sounds: whole decoding against streaming on files that sox and
// oggenc make (and the sound theme's bell), the loop markers, the decoder's
// refusals of damaged data, the voice-to-thread mapping, a streamed voice
// played end to end through the polling fallback, and streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_groups.h"
#include "audio/audio_world.h"
#include "audio/ogg_audio.h"
#include "audio/audio_state.h"
#include "ds/ds_native.h"
#include "services/async_event.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder of sox/oggenc-made files.
class OggFiles {
 public:
  OggFiles() {
    std::string pattern = (fs::temp_directory_path() / "oggtest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    dir_ = pattern;
  }
  ~OggFiles() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  OggFiles(const OggFiles&) = delete;
  OggFiles& operator=(const OggFiles&) = delete;

  // An Ogg of `seconds` of a tone at `rate` with `channels` channels.
  std::string Make(const std::string& name, int rate, int channels, double seconds) {
    const std::string wav = dir_ + "/" + name + ".wav";
    const std::string ogg = dir_ + "/" + name + ".ogg";
    const std::string make = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                             wav + " synth " + std::to_string(seconds) + " sine 300-900 vol 0.5";
    const std::string encode = "oggenc -Q -o " + ogg + " " + wav;
    if (std::system(make.c_str()) != 0 || std::system(encode.c_str()) != 0) ADD_FAILURE() << "sox/oggenc failed";
    return ogg;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte the streaming fill gives, buffer after buffer.
std::vector<uint8_t> Streamed(const std::vector<uint8_t>& bytes, size_t* buffers) {
  SOggChannel c;
  c.Init(-1);
  c.SetMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<uint8_t> out;
  if (!c.OpenMemory(nullptr)) return out;
  c.totalFrames = ov_pcm_total(c.Decoder(), -1);
  *buffers = 0;
  for (int i = 0; i < 100000; ++i) {
    const int32_t half = i % 2;
    const int32_t n = c.FillBuffer(nullptr, c.alBuffers[half], false);
    if (n == 0) break;
    ++*buffers;
    out.insert(out.end(), c.decodeBuffers[half], c.decodeBuffers[half] + n);
  }
  return out;
}

// Ogg's page checksum (polynomial 0x04C11DB7, no reflection), rewritten
// after a test changes a page.
void Reseal(std::vector<uint8_t>* bytes, size_t page) {
  const size_t segments = (*bytes)[page + 26];
  size_t length = 27 + segments;
  for (size_t i = 0; i < segments; ++i) length += (*bytes)[page + 27 + i];
  for (int i = 0; i < 4; ++i) (*bytes)[page + 22 + static_cast<size_t>(i)] = 0;
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>((*bytes)[page + i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) (*bytes)[page + 22 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

size_t LastPage(const std::vector<uint8_t>& bytes) {
  size_t last = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, "OggS", 4) == 0) last = i;
  }
  return last;
}

using OggTest = AudioWorld;

// The streaming thread of a playing voice's channel (null for none).
SOggThread* ThreadOfVoice(int32_t id) {
  CSoundInstance* voice = Audio_GetSoundInstance(id);
  if (voice == nullptr) return nullptr;
  int32_t channel = 0;
  return OggAudio().GetThread(voice->sourceIndex, &channel);
}


TEST_F(OggTest, StreamingGivesTheSamplesOfWholeDecoding) {
  OggFiles files;
  struct Case {
    std::string path;
    int outChannels;
  };
  std::vector<Case> cases = {
      {files.Make("mono22", 22050, 1, 2.0), 1},
      {files.Make("stereo44", 44100, 2, 2.0), 2},
      {files.Make("stereo48", 48000, 2, 1.0), 2},
      {files.Make("surround51", 48000, 6, 1.0), 2},
      {files.Make("short", 44100, 2, 0.02), 2},
  };
  if (fs::exists("/usr/share/sounds/freedesktop/stereo/bell.oga")) {
    cases.push_back({"/usr/share/sounds/freedesktop/stereo/bell.oga", 2});
  } else if (std::getenv("ENGINE_TESTS_REQUIRE_ALL") != nullptr) {
    ADD_FAILURE() << "sound-theme-freedesktop is not installed";
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const std::vector<uint8_t> bytes = ReadAll(k.path);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> whole;
    int32_t channels = 0, rate = 0;
    ASSERT_TRUE(Ogg_DecodeWhole(bytes.data(), static_cast<uint32_t>(bytes.size()), "t", &whole, &channels, &rate));
    EXPECT_EQ(channels, k.outChannels);
    size_t buffers = 0;
    const std::vector<uint8_t> streamed = Streamed(bytes, &buffers);
    EXPECT_EQ(streamed.size(), whole.size());
    EXPECT_TRUE(streamed == whole);
    EXPECT_GT(whole.size(), 0u);
  }
}

TEST_F(OggTest, AMonoSecondDecodesWholeIntoOneSixteenBitBuffer) {
  OggFiles files;
  const std::vector<uint8_t> bytes = ReadAll(files.Make("second", 44100, 1, 1.0));
  const int32_t buffer = DecompressOgg(bytes.data(), static_cast<uint32_t>(bytes.size()), "second");
  ASSERT_GT(buffer, 0);
  int32_t size = 0, channels = 0, bits = 0;
  alGetBufferi(buffer, AL_SIZE, &size);
  alGetBufferi(buffer, AL_CHANNELS, &channels);
  alGetBufferi(buffer, AL_BITS, &bits);
  EXPECT_EQ(size, 88200);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(bits, 16);
  alDeleteBuffers(1, &buffer);
}

TEST_F(OggTest, ALoopEndInsideABufferGivesTwoMarkers) {
  OggFiles files;
  const std::vector<uint8_t> bytes = ReadAll(files.Make("loop", 44100, 2, 1.0));
  SOggChannel c;
  c.Init(-1);
  c.SetMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(c.OpenMemory(nullptr));
  c.totalFrames = ov_pcm_total(c.Decoder(), -1);
  c.SetLoopEnd(1000.0 / 44100.0);
  c.SetLoopStart(100.0 / 44100.0);
  EXPECT_EQ(c.loopEnd, 1000);
  EXPECT_EQ(c.loopStart, 100);
  EXPECT_EQ(c.FillBuffer(nullptr, c.alBuffers[0], true), kOggFillBytes);
  ASSERT_EQ(c.markers.size(), 1u);
  const std::vector<OggLoopMark>& marks = c.markers.back();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[0].frame, 0);
  EXPECT_EQ(marks[0].position, 0);
  EXPECT_EQ(marks[1].frame, 1000);
  EXPECT_EQ(marks[1].position, 100);
  // A loop start at or past the end becomes the end - 1.
  c.SetLoopStart(2000.0 / 44100.0);
  EXPECT_EQ(c.loopStart, 999);
}

// A channel open on an oggenc-made stereo 44,100 Hz file, beside the file's
// whole decoding.
struct OpenStereoChannel {
  OpenStereoChannel(OggFiles* files, const char* name, double seconds)
      : bytes(ReadAll(files->Make(name, 44100, 2, seconds))) {
    int32_t channels = 0, rate = 0;
    const bool decoded =
        Ogg_DecodeWhole(bytes.data(), static_cast<uint32_t>(bytes.size()), name, &whole, &channels, &rate);
    c.Init(-1);
    c.SetMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ready = decoded && c.OpenMemory(nullptr);
    if (ready) c.totalFrames = ov_pcm_total(c.Decoder(), -1);
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> whole;
  SOggChannel c;
  bool ready = false;
};

// The pieces after the first are decoded ahead in the same pass; a loop end
// set meanwhile still takes effect in the next buffer, whose samples after
// the jump are the stream's first.
TEST_F(OggTest, ALoopEndSetWhilePiecesAreDecodedAheadTakesEffectInTheNextBuffer) {
  OggFiles files;
  OpenStereoChannel open(&files, "ahead", 2.0);
  ASSERT_TRUE(open.ready);
  SOggChannel& c = open.c;
  const std::vector<uint8_t>& whole = open.whole;
  ASSERT_EQ(c.FillBuffer(nullptr, c.alBuffers[0], true), kOggFillBytes);
  constexpr int64_t kFrames = kOggFillBytes / 4;
  c.SetLoopEnd(static_cast<double>(kFrames + 1000) / 44100.0);
  ASSERT_EQ(c.FillBuffer(nullptr, c.alBuffers[1], true), kOggFillBytes);
  ASSERT_EQ(c.markers.size(), 2u);
  const std::vector<OggLoopMark>& marks = c.markers.back();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[0].frame, 0);
  EXPECT_EQ(marks[0].position, kFrames);
  EXPECT_EQ(marks[1].frame, 1000);
  EXPECT_EQ(marks[1].position, 0);
  const uint8_t* out = c.decodeBuffers[1];
  EXPECT_EQ(std::memcmp(out, whole.data() + kFrames * 4, 1000 * 4), 0) << "the frames before the loop end";
  EXPECT_EQ(std::memcmp(out + 1000 * 4, whole.data(), kOggFillBytes - 1000 * 4), 0) << "the stream's first frames";
}

// A voice's AL buffers play from the slots their pieces were decoded into:
// while one buffer is queued, the other's refills (and the decoding ahead
// they start) never write over its samples.
TEST_F(OggTest, RefillsNeverWriteOverTheOtherBuffersSamples) {
  OggFiles files;
  OpenStereoChannel open(&files, "slots", 3.0);
  ASSERT_TRUE(open.ready);
  SOggChannel& c = open.c;
  const std::vector<uint8_t>& whole = open.whole;
  ALCcontext_struct* context = alcGetCurrentContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(c.FillBuffer(nullptr, c.alBuffers[0], false), kOggFillBytes);
  ASSERT_EQ(c.FillBuffer(nullptr, c.alBuffers[1], false), kOggFillBytes);
  const ALbuffer_struct* held = AL_FindBuffer(context, c.alBuffers[1]);
  ASSERT_NE(held, nullptr);
  const void* heldData = held->data;
  const std::vector<uint8_t> heldBytes(static_cast<const uint8_t*>(heldData),
                                       static_cast<const uint8_t*>(heldData) + kOggFillBytes);
  EXPECT_EQ(std::memcmp(heldBytes.data(), whole.data() + kOggFillBytes, kOggFillBytes), 0);
  // Three stores' worth of pieces through the first buffer alone.
  for (int32_t i = 0; i < 3 * kOggAheadPieces; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(c.FillBuffer(nullptr, c.alBuffers[0], false), kOggFillBytes);
    const ALbuffer_struct* filled = AL_FindBuffer(context, c.alBuffers[0]);
    ASSERT_NE(filled, nullptr);
    EXPECT_NE(filled->data, heldData);
    const size_t at = static_cast<size_t>(i + 2) * kOggFillBytes;
    EXPECT_EQ(std::memcmp(filled->data, whole.data() + at, kOggFillBytes), 0);
    EXPECT_EQ(held->data, heldData);
    EXPECT_EQ(std::memcmp(held->data, heldBytes.data(), kOggFillBytes), 0);
  }
}

TEST_F(OggTest, DamagedDataIsRefusedWithItsMessage) {
  OggFiles files;
  const std::vector<uint8_t> good = ReadAll(files.Make("good", 22050, 1, 0.5));
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 3));
  std::vector<uint8_t> notVorbis = good;
  // The identification packet's "vorbis" word.
  for (size_t i = 0; i + 6 < notVorbis.size(); ++i) {
    if (std::memcmp(notVorbis.data() + i, "vorbis", 6) == 0) {
      notVorbis[i] = 'X';
      break;
    }
  }
  std::vector<uint8_t> garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> header(good.begin(), good.begin() + 40);
  // Two streams one after the other (chained): refused, the decoder's seeks
  // over mixed streams are not safe.
  std::vector<uint8_t> chained = good;
  const std::vector<uint8_t> other = ReadAll(files.Make("other", 22050, 1, 0.5));
  chained.insert(chained.end(), other.begin(), other.end());
  const struct {
    const std::vector<uint8_t>* bytes;
    const char* line;
  } refused[] = {
      {&notVorbis, "Error -132 opening ogg stream for bad"},
      {&garbage, "Error -132 opening ogg stream for bad"},
      {&header, "opening ogg stream for bad"},
      {&chained, "Error -137 opening ogg stream for bad"},
  };
  for (const auto& r : refused) {
    std::vector<uint8_t> out;
    int32_t channels = 0, rate = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Ogg_DecodeWhole(r.bytes->data(), static_cast<uint32_t>(r.bytes->size()), "bad", &out, &channels, &rate));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find(r.line), std::string::npos) << said;
  }
  // A truncated stream decodes what it holds and says the size differs.
  testing::internal::CaptureStdout();
  std::vector<uint8_t> out;
  int32_t channels = 0, rate = 0;
  Ogg_DecodeWhole(truncated.data(), static_cast<uint32_t>(truncated.size()), "cut", &out, &channels, &rate);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(said.find("Ogg unexpected decompressed size") != std::string::npos ||
              said.find("opening ogg stream for cut") != std::string::npos)
      << said;
  EXPECT_STREQ(Ogg_ErrorText(-132), "Bitstream/page/packet is not Vorbis data.");
  EXPECT_STREQ(Ogg_ErrorText(-138), "Bitstream is not seekable.");
  EXPECT_STREQ(Ogg_ErrorText(7), "Unknown return/error code.");
}

TEST_F(OggTest, VoicesMapOntoThreadsAndChannels) {
  Audio_SetChannelCount(128);
  ASSERT_EQ(Audio_SourceCount(), 128);
  COggAudio& ogg = OggAudio();
  EXPECT_EQ(ogg.VoiceCount(), 128);
  int32_t channel = -1;
  SOggThread* thread = ogg.GetThread(5, &channel);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Index(), 1);
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(thread->ChannelCount(), 32);
  EXPECT_EQ(thread->Channel(1)->source, AudioFront().sources[5]);
  Audio_StopAll(true);
  Audio_DeleteSources();
  Audio_GenerateSources(130);
  ASSERT_EQ(Audio_SourceCount(), 130);
  EXPECT_EQ(ogg.VoiceCount(), 128);
  EXPECT_EQ(ogg.GetThread(128, &channel), nullptr);
  EXPECT_EQ(ogg.GetThread(129, &channel), nullptr);
  EXPECT_EQ(ogg.FindChannel(129, -1), nullptr);
  EXPECT_NE(ogg.GetThread(124, &channel), nullptr);
  EXPECT_EQ(channel, 31);
}

namespace {

class OggVoiceTest : public OggTest {
 protected:
  void SetUp() override {
    Ogg_RefuseThreadsForTests(true);
    OggTest::SetUp();
  }
  void TearDown() override {
    OggTest::TearDown();
    Ogg_RefuseThreadsForTests(false);
  }
  // One game frame: output, tick, the main thread's Ogg poll.
  void OggFrame() {
    Frame(800);
    Audio_UpdateOggOnMainThread();
  }
  int32_t AddOgg(const std::vector<uint8_t>& bytes) { return AddSound("s.ogg", bytes, 102); }
};


// An audio group unloaded just after another Ogg sound took the voice of
// one of its sounds keeps its block until that voice's channel has let the
// old sound go: the voice already named the new sound, so the unload freed
// the block while the channel could still be decoding from it.
TEST_F(OggVoiceTest, AnAudioGroupWaitsForAChannelStillOnItsSoundAfterItsVoiceWasTaken) {
  OggFiles files;
  const std::vector<uint8_t> bytes = ReadAll(files.Make("member", 22050, 1, 2.0));
  const int32_t other = AddOgg(ReadAll(files.Make("other", 22050, 1, 2.0)));
  const int32_t filler = AddSound("filler.wav", TestWav(44100));
  const int32_t member = AddGroupOneOgg("member.ogg");
  AudioGroup_RefuseThreadsForTests(true);
  uint8_t* block = LoadGroupOne(bytes);
  ASSERT_NE(block, nullptr);
  Audio_Tick();
  AudioGroup_RefuseThreadsForTests(false);
  ASSERT_TRUE(AudioGroup_IsLoaded(1));
  const CSoundAsset* asset = Audio_GetSoundAsset(member);

  // The member plays on the first voice with the lowest priority; every
  // other voice is taken, so a higher priority takes the member's voice.
  ASSERT_GT(Play(member, 1.0, true), 0);
  for (int i = 1; i < Audio_VoiceLimit(); ++i) ASSERT_GT(Play(filler, 5.0, true), 0);
  OggFrame();
  ASSERT_GT(Play(other, 9.0, true), 0);
  ASSERT_TRUE(AudioGroup_Unload(1));
  Audio_Tick();
  EXPECT_EQ(asset->compressedData, block) << "the channel had not let the member go";
  OggFrame();
  Audio_Tick();
  EXPECT_EQ(asset->compressedData, nullptr);
  EXPECT_FALSE(AudioGroup_IsLoaded(1));
  Audio_UpdateNow();  // frees the block
  Audio_StopAll(true);
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
  AsyncEvent_Reset();
}

TEST_F(OggVoiceTest, AStreamedVoicePlaysThroughThePollingFallbackAndEndsOnce) {
  OggFiles files;
  const int32_t sound = AddOgg(ReadAll(files.Make("voice", 48000, 2, 0.5)));
  EXPECT_NEAR(Audio_GetSoundLength(sound), 0.5f, 0.01f);
  const int32_t id = Play(sound);
  ASSERT_GT(id, 0);
  TakeStopped();
  double energy = 0.0;
  int frames = 0;
  std::vector<AudioStoppedEvent> ended;
  for (; frames < 400 && ended.empty(); ++frames) {
    offline_.ClearOutput();
    OggFrame();
    energy += OutputEnergy();
    for (const AudioStoppedEvent& e : TakeStopped()) ended.push_back(e);
  }
  EXPECT_GT(energy, 1.0);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, id);
  EXPECT_EQ(ended[0].stopped, 0);
  // 0.5 s at 60 frames a second: some 30 frames, not a refill's hitch.
  EXPECT_GE(frames, 25);
  for (int i = 0; i < 5; ++i) OggFrame();
  EXPECT_TRUE(TakeStopped().empty());
  EXPECT_FALSE(Audio_IsPlaying(id));
}

TEST_F(OggVoiceTest, SeeksWhilePausedStayPausedAndAnOffsetPastTheEndEndsAtOnce) {
  OggFiles files;
  const int32_t sound = AddOgg(ReadAll(files.Make("seek", 44100, 1, 2.0)));
  const int32_t id = Play(sound);
  for (int i = 0; i < 3; ++i) OggFrame();
  CSoundInstance* v = Audio_GetSoundInstance(id);
  ASSERT_NE(v, nullptr);
  Audio_PauseSound(id);
  EXPECT_EQ(StateOf(v), AL_PAUSED);
  Audio_SetTrackPosition(id, 1.5f);
  for (int i = 0; i < 3; ++i) OggFrame();
  EXPECT_EQ(StateOf(v), AL_PAUSED);
  EXPECT_NEAR(Audio_GetTrackPosition(id), 1.5f, 0.05f);
  Audio_StopSound(id);
  for (int i = 0; i < 6; ++i) OggFrame();
  TakeStopped();

  Audio_SetTrackPosition(sound, 1.9f);
  CAudioPlayParams p;
  p.sound = sound;
  p.offset = 5.0;
  const int32_t late = Audio_PlaySound(p);
  ASSERT_GT(late, 0);
  OggFrame();
  OggFrame();
  const std::vector<AudioStoppedEvent> ended = TakeStopped();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, late);
  EXPECT_FALSE(Audio_IsPlaying(late));
}

TEST_F(OggVoiceTest, AStreamThatDoesNotOpenReleasesItsVoice) {
  const int32_t stream = Audio_CreateStream("/nonexistent/file.ogg");
  EXPECT_EQ(stream, kSoundIdStream);
  const int32_t id = Play(stream);
  ASSERT_GT(id, 0);
  testing::internal::CaptureStdout();
  OggFrame();
  OggFrame();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not open Ogg file /nonexistent/file.ogg"),
            std::string::npos);
  EXPECT_FALSE(Audio_IsPlaying(id));
  EXPECT_EQ(Audio_DestroyStream(stream), 1);
  EXPECT_EQ(Audio_DestroyStream(stream), -1);
  EXPECT_EQ(Audio_DestroyStream(12), -1);
}

TEST_F(OggVoiceTest, StreamsPlayFromTheirFileAndGoOnceDestroyed) {
  OggFiles files;
  const std::string path = files.Make("stream", 22050, 2, 1.0);
  const int32_t stream = Audio_CreateStream(path.c_str());
  EXPECT_NEAR(Audio_GetSoundLength(stream), 1.0f, 0.01f);
  const int32_t id = Play(stream, 0.0, true);
  double energy = 0.0;
  for (int i = 0; i < 90; ++i) {
    offline_.ClearOutput();
    OggFrame();
    energy += OutputEnergy();
  }
  // Looping: still playing after 1.5 s of a 1 s stream.
  EXPECT_TRUE(Audio_IsPlaying(id));
  EXPECT_GT(energy, 1.0);
  EXPECT_EQ(Audio_DestroyStream(stream), 1);
  EXPECT_EQ(Audio_GetSoundAsset(stream), nullptr);
  for (int i = 0; i < 4; ++i) OggFrame();
  EXPECT_EQ(AudioFront().streams[0], nullptr);
  EXPECT_EQ(Audio_CreateStream(path.c_str()), kSoundIdStream);
}

// The main thread polls only while a thread that could not start is set up:
// once the sources are made again and the new threads start, it stops.
TEST_F(OggVoiceTest, ThePollingFallbackEndsWithTheThreadThatCouldNotStart) {
  OggFiles files;
  const int32_t sound = AddOgg(ReadAll(files.Make("fallback", 44100, 2, 1.0)));
  ASSERT_GT(Play(sound), 0);
  OggFrame();
  EXPECT_TRUE(OggAudio().PollingMode());
  Audio_StopAll(true);
  Audio_DeleteSources();
  Ogg_RefuseThreadsForTests(false);
  Audio_GenerateSources(128);
  EXPECT_FALSE(OggAudio().PollingMode());
  const SOggThread* thread = ThreadOfVoice(Play(sound));
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->RunsThread());
  OggFrame();
  EXPECT_FALSE(OggAudio().PollingMode());
}

TEST_F(OggTest, TheStreamingThreadsPlayAVoiceToItsEnd) {
  OggFiles files;
  const int32_t sound = AddSound("t.ogg", ReadAll(files.Make("threaded", 44100, 2, 0.3)), 102);
  const int32_t id = Play(sound);
  ASSERT_GT(id, 0);
  TakeStopped();
  std::vector<AudioStoppedEvent> ended;
  double energy = 0.0;
  // Bounded: the threads pass every 16 ms; the output is pumped as fast as
  // they refill.
  for (int i = 0; i < 2000 && ended.empty(); ++i) {
    offline_.ClearOutput();
    Frame(400);
    energy += OutputEnergy();
    for (const AudioStoppedEvent& e : TakeStopped()) ended.push_back(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(energy, 1.0);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].instanceId, id);
  for (int i = 0; i < 20; ++i) {
    Audio_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(Audio_IsPlaying(id));
  EXPECT_TRUE(TakeStopped().empty());
}

// The streaming threads wait between passes for the mixer's signal or a
// request: a play request starts its voice at once, though the output has not
// moved, and a stop request ends it the same way.
TEST_F(OggTest, AStreamingThreadServesARequestWithoutWaitingForTheMixer) {
  OggFiles files;
  const int32_t sound = AddSound("w.ogg", ReadAll(files.Make("wake", 44100, 2, 2.0)), 102);
  const int32_t id = Play(sound, 0.0, true);
  ASSERT_GT(id, 0);
  CSoundInstance* voice = Audio_GetSoundInstance(id);
  ASSERT_NE(voice, nullptr);
  const SOggThread* thread = ThreadOfVoice(id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(thread->RunsThread());
  const int32_t source = voice->Source();
  // Bounded, and far below the pass an idle thread still makes. The thread
  // sets the source's state and then its queue, one call after the other:
  // the wait ends when both are as expected.
  auto waitFor = [source](int32_t state, int32_t buffers) {
    int32_t now = 0;
    int32_t queued = -1;
    for (int i = 0; i < 100; ++i) {
      alGetSourcei(source, AL_SOURCE_STATE, &now);
      alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
      if (now == state && queued == buffers) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "state " << now << ", " << queued << " buffers queued";
    return false;
  };
  EXPECT_TRUE(waitFor(AL_PLAYING, 2));
  Audio_StopSoundInstance(voice, true);
  EXPECT_TRUE(waitFor(AL_STOPPED, 0));
}

TEST_F(OggVoiceTest, APauseBeforeTheStreamStartsStartsItPaused) {
  OggFiles files;
  const int32_t sound = AddOgg(ReadAll(files.Make("paused", 22050, 1, 1.0)));
  const int32_t id = Play(sound);
  Audio_PauseSound(id);  // the play request is still pending
  OggFrame();
  OggFrame();
  CSoundInstance* v = Audio_GetSoundInstance(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(StateOf(v), AL_PAUSED);
  Audio_ResumeSound(id);
  EXPECT_EQ(StateOf(v), AL_PLAYING);
}

TEST_F(OggTest, HeadersAndGranulesThatLieAreRefused) {
  OggFiles files;
  const std::vector<uint8_t> good = ReadAll(files.Make("liar", 22050, 1, 4.0));
  // The identification header: "\x01vorbis", version (4 bytes), channels,
  // rate (4 bytes).
  size_t id = 0;
  for (size_t i = 0; i + 7 < good.size(); ++i) {
    if (good[i] == 1 && std::memcmp(good.data() + i + 1, "vorbis", 6) == 0) {
      id = i;
      break;
    }
  }
  ASSERT_GT(id, 0u);
  const struct {
    const char* what;
    size_t at;
    std::vector<uint8_t> value;
  } headers[] = {
      {"0 channels", id + 11, {0}},
      {"255 channels", id + 11, {255}},
      {"rate 0", id + 12, {0, 0, 0, 0}},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.what);
    std::vector<uint8_t> bytes = good;
    std::copy(h.value.begin(), h.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h.at));
    Reseal(&bytes, 0);
    std::vector<uint8_t> out;
    int32_t channels = 0, rate = 0;
    testing::internal::CaptureStdout();
    const bool decoded = Ogg_DecodeWhole(bytes.data(), static_cast<uint32_t>(bytes.size()), "liar", &out, &channels, &rate);
    const std::string said = testing::internal::GetCapturedStdout();
    // Refused, or (255 channels) decoded within its own size.
    if (decoded) {
      EXPECT_GT(rate, 0);
      EXPECT_LE(channels, 2);
    } else {
      EXPECT_NE(said.find("opening ogg stream for liar"), std::string::npos) << said;
    }
    EXPECT_EQ(DecompressOgg(bytes.data(), static_cast<uint32_t>(bytes.size()), "liar") > 0, decoded);
  }
  // A last granule position claiming 2^40 frames: no allocation of that.
  std::vector<uint8_t> huge = good;
  const size_t last = LastPage(huge);
  for (int i = 0; i < 8; ++i) huge[last + 6 + static_cast<size_t>(i)] = static_cast<uint8_t>((1ull << 40) >> (8 * i));
  Reseal(&huge, last);
  std::vector<uint8_t> out;
  int32_t channels = 0, rate = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Ogg_DecodeWhole(huge.data(), static_cast<uint32_t>(huge.size()), "huge", &out, &channels, &rate));
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("ERROR: failed to allocate buffer of"), std::string::npos) << said;
  EXPECT_TRUE(out.empty());
  // The stream's information is still read without harm.
  const int32_t sound = AddSound("huge.ogg", huge, 102);
  EXPECT_GE(Audio_GetSoundLength(sound), 0.0f);
}

TEST_F(OggVoiceTest, ANewSoundsLoopStartIsClampedAgainstItsOwnLoopEnd) {
  OggFiles files;
  const int32_t shortSound = AddOgg(ReadAll(files.Make("short_loop", 22050, 1, 0.5)));
  const int32_t longSound = AddOgg(ReadAll(files.Make("long_loop", 22050, 1, 2.0)));
  ASSERT_GT(Audio_GetSoundLength(longSound), 1.9f);
  Audio_SetLoopEnd(shortSound, 0.1);
  const int32_t first = Play(shortSound, 0.0, true);
  OggFrame();
  OggFrame();
  CSoundInstance* v = Audio_GetSoundInstance(first);
  ASSERT_NE(v, nullptr);
  SOggChannel* c = OggAudio().FindChannel(v->sourceIndex, -1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->loopEnd, 2205);
  Audio_StopSoundInstance(v, true);
  for (int i = 0; i < 3; ++i) OggFrame();
  // The same voice (and channel) plays the long sound from a loop start of
  // 1 s: not clamped to the short sound's loop end.
  Audio_SetLoopStart(longSound, 1.0);
  const int32_t second = Play(longSound, 0.0, true);
  OggFrame();
  OggFrame();
  CSoundInstance* w = Audio_GetSoundInstance(second);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(OggAudio().FindChannel(w->sourceIndex, -1), c);
  EXPECT_EQ(c->loopStart, 22050);
  EXPECT_EQ(c->loopEnd, c->totalFrames);
}

TEST_F(OggTest, SuspendWaitsForEveryStreamingThread) {
  OggFiles files;
  const int32_t sound = AddSound("s.ogg", ReadAll(files.Make("suspend", 22050, 1, 1.0)), 102);
  ASSERT_GT(Play(sound, 0.0, true), 0);
  testing::internal::CaptureStdout();
  Audio_Suspend();
  const std::string said = testing::internal::GetCapturedStdout();
  Audio_Resume();
  if (!OggAudio().Thread(0)->Polling()) {
    EXPECT_NE(said.find("Ogg thread 0 suspended"), std::string::npos) << said;
  }
  EXPECT_NE(said.find("Audio Suspended"), std::string::npos);
  Audio_StopAll(true);
}

}  // namespace

}  // namespace
