// Sound records: names, storage kinds, the id space, attaching data, the
// queries by id and the sound length.
#include <gtest/gtest.h>

#include "audio/audio_world.h"

namespace {

// Checks how a sound entry becomes a stored record and how a number finds it again. The tests add
// sounds, either from a filled-in SoundEntryView or through the fixture's helpers, and then read
// the record back by the index the add returned. Several expectations use slot numbers that count
// up from 0 within a test, so an extra sound added earlier in one of them shifts the later ids.
// Tests that provoke printed lines capture stdout, and the capture has to be ended again in the
// same test.
class SoundRecordsTest : public AudioWorld {};

// The name ends before the last dot, so "a.b.ogg" keeps "a.b" and ".wav" gives an empty name,
// while the record keeps the whole file name.
TEST_F(SoundRecordsTest, NamesAreCutAtTheLastDot) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {{"snd_hit.wav", "snd_hit"}, {"a.b.ogg", "a.b"}, {"plain", "plain"}, {".wav", ""}, {"x.", "x"}};
  for (const auto& c : cases) {
    SoundEntryView view;
    view.fileName = c.file;
    const int32_t index = Audio_AddSoundAsset(view);
    EXPECT_STREQ(Audio_GetSoundName(index), c.name) << c.file;
    EXPECT_EQ(Audio_GetSoundAsset(index)->fileName, c.file);
  }
}

TEST_F(SoundRecordsTest, FlagsGiveTheStorageKind) {
  // The rows sit on the edges: 1 to 100 stream from compressed data, 102 is compressed without
  // streaming, 103 decodes on load, and 0, negative values, 101 and 104 set none of the three.
  const struct {
    int32_t flags;
    uint8_t streamed, compressed, decode;
  } cases[] = {{-5, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0},   {5, 1, 1, 0},   {99, 1, 1, 0},
               {100, 1, 1, 0}, {101, 0, 0, 0}, {102, 0, 1, 0}, {103, 0, 0, 1}, {104, 0, 0, 0}};
  for (const auto& c : cases) {
    SoundEntryView view;
    view.fileName = "s.wav";
    view.flags = c.flags;
    const CSoundAsset* s = Audio_GetSoundAsset(Audio_AddSoundAsset(view));
    EXPECT_EQ(s->streamed, c.streamed) << c.flags;
    EXPECT_EQ(s->compressed, c.compressed) << c.flags;
    EXPECT_EQ(s->decodeOnLoad, c.decode) << c.flags;
    // &c - cases is the row number. It doubles as the sound id because each row adds one sound and
    // frees none.
    EXPECT_EQ(Audio_GetType(static_cast<int32_t>(&c - cases)), c.streamed) << c.flags;
  }
}

TEST_F(SoundRecordsTest, IdsPickTheirTable) {
  const int32_t a = AddTone("a.wav", 0.1);
  const int32_t b = AddTone("b.wav", 0.1);
  EXPECT_EQ(Audio_GetSoundAsset(-1), nullptr);
  EXPECT_EQ(Audio_GetSoundAsset(a), Audio_GetSoundAsset(400000 + a)) << "an instance id finds the asset of id mod 100000";
  EXPECT_EQ(Audio_GetSoundAsset(500000 + b), Audio_GetSoundAsset(b));
  testing::internal::CaptureStdout();
  // 150000 and 7 both miss their table and print one line each, hence the doubled text; the -1
  // above is asked before the capture starts.
  EXPECT_EQ(Audio_GetSoundAsset(150000), nullptr);
  EXPECT_EQ(Audio_GetSoundAsset(7), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid vector subscript\ninvalid vector subscript\n");
  // The rows pair the last id of one range with the first of the next: 200000 to 299999 are
  // queues, 300000 to 399999 are streams.
  const struct {
    int32_t id;
    bool queue, stream;
  } ids[] = {{199999, false, false}, {200000, true, false}, {299999, true, false},
             {300000, false, true},  {399999, false, true}, {400000, false, false}, {-1, false, false}};
  for (const auto& c : ids) {
    EXPECT_EQ(Audio_IsQueueId(c.id), c.queue) << c.id;
    EXPECT_EQ(Audio_IsStreamId(c.id), c.stream) << c.id;
  }
}

// Very many buffer sounds and queues: each creation takes the lowest free
// slot without walking the slots in use (a loop that makes a few hundred
// thousand of them ends), and a slot freed below is taken again first.
TEST_F(SoundRecordsTest, TablesOfVeryManySlotsTakeTheLowestFreeOne) {
  // More slots than the 100000 ids a queue or stream range spans, so the checks compare slots,
  // with the base taken off, and not id ranges.
  constexpr int32_t kMany = 300000;
  // Static, so the lambdas below can name it without a capture; a lambda with a capture would not
  // convert to the plain function pointers in Table.
  static const uint8_t kPcm[64] = {};
  struct Table {
    const char* what;
    int32_t (*create)();
    void (*free)(int32_t slot);
  };
  const Table tables[] = {
      {"buffer sounds", [] { return Audio_CreateBufferSound(kPcm, 0, 2, 8000, 0, 64, 0) - kSoundIdBuffer; },
       [](int32_t slot) { Audio_FreeBufferSound(kSoundIdBuffer + slot); }},
      {"queues", [] { return Audio_CreatePlayQueue(2, 8000, 0, false) - kSoundIdQueue; },
       [](int32_t slot) { Audio_FreePlayQueue(kSoundIdQueue + slot); }},
  };
  testing::internal::CaptureStdout();  // a line for each queue made
  for (const Table& t : tables) {
    SCOPED_TRACE(t.what);
    for (int32_t i = 0; i < kMany; ++i) ASSERT_EQ(t.create(), i);
    // Freed in the order 150000, 299999, 1 but expected back as 1, 150000, 299999, which neither a
    // last-freed nor a first-freed order would give. With the gaps filled, the next slot is
    // 300000.
    t.free(kMany / 2);
    t.free(kMany - 1);
    t.free(1);
    EXPECT_EQ(t.create(), 1);
    EXPECT_EQ(t.create(), kMany / 2);
    EXPECT_EQ(t.create(), kMany - 1);
    EXPECT_EQ(t.create(), kMany);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(SoundRecordsTest, DataGoesToTheFirstSoundOfItsGroupAndIndex) {
  SoundEntryView view;
  view.fileName = "first.wav";
  // The view is reused, so both sounds carry index 3 and only the order of adding tells them
  // apart.
  view.dataIndex = 3;
  const int32_t first = Audio_AddSoundAsset(view);
  view.fileName = "second.wav";
  const int32_t second = Audio_AddSoundAsset(view);
  const uint8_t bytes[8] = {};
  EXPECT_EQ(Audio_SetSoundData(0, 3, bytes, 8), Audio_GetSoundAsset(first));
  EXPECT_EQ(Audio_GetSoundAsset(second)->data, nullptr);
  EXPECT_EQ(Audio_SetSoundData(0, 9, bytes, 8), nullptr) << "an index no sound has is ignored";
  EXPECT_EQ(Audio_SetSoundData(1, 3, bytes, 8), nullptr) << "another group's sound";
}

TEST_F(SoundRecordsTest, QueriesByNameAndTheListOfIds) {
  const int32_t a = AddTone("twin.wav", 0.1);
  const int32_t b = AddTone("solo.wav", 0.1);
  const int32_t c = AddTone("twin.ogg", 0.1);
  EXPECT_EQ(Audio_FindSoundByName("twin"), c) << "the last of two sounds of one name";
  EXPECT_EQ(Audio_FindSoundByName("solo"), b);
  EXPECT_EQ(Audio_FindSoundByName("Solo"), -1);
  EXPECT_EQ(Audio_FindSoundByName(nullptr), -1);
  EXPECT_EQ(Audio_CountSounds(), 3);
  std::vector<int32_t> ids;
  Audio_ListSoundIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{a, b, c}));
  Audio_FreeSoundAsset(b);
  // The vector still holds the three earlier ids; getting exactly two back shows that the call
  // replaces the contents and does not append.
  Audio_ListSoundIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{a, c}));
  EXPECT_EQ(AddTone("again.wav", 0.1), b) << "the first free slot is taken again";
}

TEST_F(SoundRecordsTest, LengthComesFromTheBuffer) {
  // Length is frames over rate: 44100 / 44100 gives 1.0, and the two channels do not double it.
  // Below, 11025 frames at the default rate give 0.5.
  const int32_t stereo = AddSound("stereo.wav", TestWav(44100, 2, 44100));
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(stereo), 1.0f);
  EXPECT_FLOAT_EQ(Audio_GetSoundAsset(stereo)->length, 1.0f) << "stored";
  const int32_t half = AddSound("half.wav", TestWav(11025));
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(half), 0.5f);
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(12345), -1.0f);
}

TEST_F(SoundRecordsTest, BadSampleDataLeavesTheSoundSilent) {
  std::vector<uint8_t> junk = TestWav(100);
  // Only the four-byte tag is spoiled, so the rest is still a well-formed wav and the refusal
  // comes from the header.
  std::memcpy(junk.data(), "RIFX", 4);
  const int32_t bad = AddSound("bad.wav", junk);
  EXPECT_EQ(Audio_GetSoundAsset(bad)->alBuffer, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Play(bad), -1) << "a sound without a buffer plays nothing";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "and says nothing";
  EXPECT_TRUE(Audio_SoundExists(bad));
}

TEST_F(SoundRecordsTest, DamagedOggDataGivesNoBufferAndNoLength) {
  testing::internal::CaptureStdout();
  const int32_t ogg = AddSound("music.ogg", {'O', 'g', 'g', 'S'}, 102);
  const int32_t decoded = AddSound("decoded.ogg", {'O', 'g', 'g', 'S'}, 103);
  const int32_t wav = AddTone("after.wav", 0.1);
  // The two damaged sounds keep slots 0 and 1, so a failed decode does not shift the ids of sounds
  // added later.
  EXPECT_EQ(wav, 2);
  EXPECT_LE(Audio_GetSoundAsset(decoded)->alBuffer, 0);
  EXPECT_EQ(Play(decoded), -1);
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(ogg), 0.0f);
  // The streamed one takes a voice; its stream fails to open on the
  // streaming side, which ends the voice.
  EXPECT_GT(Play(ogg), 400000);
  EXPECT_GT(Play(wav), 400000);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Decoding ogg decoded.ogg ..."), std::string::npos) << said;
}

}  // namespace
