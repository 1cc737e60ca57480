// Audio groups: loading a group from its "audiogroup%d.dat" file, the
// "audiogroup_load" event, progress, unloading when idle, the refusals and
// the file checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_groups.h"
#include "audio/audio_world.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "io/io_roots_fixture.h"
#include "services/async_event.h"
#include "value/ref_string.h"

namespace {

void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A group file: 8 header bytes, the "AUDO" chunk with n entries (an empty
// entry for a null one).
std::vector<uint8_t> GroupFile(const std::vector<const std::vector<uint8_t>*>& entries) {
  const size_t n = entries.size();
  std::vector<uint8_t> out(20 + 4 * n, 0);
  std::memcpy(out.data(), "FORMxxxx", 8);
  std::memcpy(out.data() + 8, "AUDO", 4);
  PutU32(&out, 16, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (entries[i] == nullptr) continue;
    PutU32(&out, 20 + 4 * i, static_cast<uint32_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + 4 + entries[i]->size());
    PutU32(&out, at, static_cast<uint32_t>(entries[i]->size()));
    std::memcpy(out.data() + at + 4, entries[i]->data(), entries[i]->size());
  }
  PutU32(&out, 12, static_cast<uint32_t>(out.size() - 16));
  return out;
}

std::string MapText(int32_t map_index, const char* key) {
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return "";
  RValue k;
  RValue_SetUndefined(&k);
  RValue_SetString(&k, key);
  const CDsMapEntry* entry = map->Find(&k);
  RValue_Free(&k);
  if (entry == nullptr) return "";
  if (RValue_GetKind(&entry->value) == VALUE_REAL) return std::to_string(static_cast<int>(entry->value.val));
  return RValue_GetKind(&entry->value) == VALUE_STRING ? RValue_GetStringOrEmpty(&entry->value) : "";
}

class AudioGroupTest : public AudioWorld {
 protected:
  void SetUp() override {
    AudioWorld::SetUp();
    AsyncEvent_Reset();
    roots_ = std::make_unique<io_test::IoRoots>();
    AudioGroup_Add("audiogroup_default");
    AudioGroup_Add("music");
    AudioGroup_Add("empty");
    wav_ = TestWav(2205);
    for (int i = 0; i < 3; ++i) {
      SoundEntryView view;
      const std::string name = "m" + std::to_string(i) + ".wav";
      view.fileName = name.c_str();
      view.flags = 101;
      view.group = 1;
      view.dataIndex = static_cast<uint32_t>(i);
      sounds_.push_back(Audio_AddSoundAsset(view));
    }
    Audio_PrepareSounds();
  }
  void TearDown() override {
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
    AsyncEvent_Reset();
    AudioGroup_RefuseThreadsForTests(false);
    AudioWorld::TearDown();
    roots_.reset();
  }
  void WriteGroup(int group, const std::vector<uint8_t>& bytes) {
    std::ofstream out(roots_->Root("game") + "/audiogroup" + std::to_string(group) + ".dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Updates until the group is loaded (bounded); the events posted.
  std::vector<AsyncPostedData> UpdateUntilLoaded(int group) {
    std::vector<AsyncPostedData> events;
    for (int i = 0; i < 200; ++i) {
      Pump();
      Audio_UpdateNow();
      for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
        if (d.subtype == 72) {
          events.push_back(d);
        } else {
          DS_DestroyMap(d.map_index);
        }
      }
      if (AudioGroup_IsLoaded(group) && !events.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return events;
  }

  std::unique_ptr<io_test::IoRoots> roots_;
  std::vector<uint8_t> wav_;
  std::vector<int32_t> sounds_;
};


TEST_F(AudioGroupTest, AGroupLoadsFromItsFileAndReportsOnce) {
  WriteGroup(1, GroupFile({&wav_, &wav_, &wav_}));
  EXPECT_TRUE(AudioGroup_IsLoaded(0));
  EXPECT_EQ(AudioGroup_LoadProgress(0), 100);
  EXPECT_FALSE(AudioGroup_Unload(0));
  EXPECT_FALSE(AudioGroup_RequestLoad(0));
  EXPECT_EQ(Play(sounds_[0]), -1);  // not loaded yet
  EXPECT_EQ(AudioGroup_LoadProgress(1), 0);
  EXPECT_TRUE(AudioGroup_RequestLoad(1));
  // A second load before the update is refused: no second file block.
  EXPECT_FALSE(AudioGroup_RequestLoad(1));
  const std::vector<AsyncPostedData> events = UpdateUntilLoaded(1);
  ASSERT_TRUE(AudioGroup_IsLoaded(1));
  EXPECT_FALSE(AudioGroup_RequestLoad(1));
  EXPECT_EQ(AudioGroup_LoadProgress(1), 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 72);
  EXPECT_EQ(MapText(events[0].map_index, "type"), "audiogroup_load");
  EXPECT_EQ(MapText(events[0].map_index, "group_id"), "1");
  for (const AsyncPostedData& d : events) DS_DestroyMap(d.map_index);
  std::vector<int32_t> assets;
  AudioGroup_ListAssets(1, &assets);
  EXPECT_EQ(assets, sounds_);
  EXPECT_EQ(AudioGroup_AssetCount(1), 3);
  const int32_t id = Play(sounds_[1]);
  EXPECT_GT(id, 0);

  // Unloading fades the voice and waits for it; plays are refused at once.
  EXPECT_TRUE(AudioGroup_Unload(1));
  testing::internal::CaptureStdout();
  EXPECT_EQ(Play(sounds_[2]), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Audio group for m2 (1) is not loaded"),
            std::string::npos);
  for (int i = 0; i < 6; ++i) Frame();
  EXPECT_FALSE(AudioGroup_IsLoaded(1));
  EXPECT_LE(Audio_GetSoundAsset(sounds_[1])->alBuffer, 0);
  // And it loads again from its file.
  EXPECT_TRUE(AudioGroup_RequestLoad(1));
  const std::vector<AsyncPostedData> again = UpdateUntilLoaded(1);
  EXPECT_EQ(again.size(), 1u);
  for (const AsyncPostedData& d : again) DS_DestroyMap(d.map_index);
}

// A load asked for while the group still unloads (its voice fading out)
// starts once the unload is over and reports as any load: the file read for
// it was attached at once and refused, so the call said true and the group
// stayed unloaded with no event.
TEST_F(AudioGroupTest, ALoadAskedForWhileTheGroupUnloadsStartsWhenTheUnloadEnds) {
  WriteGroup(1, GroupFile({&wav_, &wav_, &wav_}));
  ASSERT_TRUE(AudioGroup_RequestLoad(1));
  for (const AsyncPostedData& d : UpdateUntilLoaded(1)) DS_DestroyMap(d.map_index);
  ASSERT_TRUE(AudioGroup_IsLoaded(1));
  ASSERT_GT(Play(sounds_[0], 0, true), 0);
  ASSERT_TRUE(AudioGroup_Unload(1));
  EXPECT_TRUE(AudioGroup_RequestLoad(1));
  EXPECT_FALSE(AudioGroup_RequestLoad(1)) << "one file waits";
  Audio_UpdateNow();
  EXPECT_FALSE(AudioGroup_IsLoaded(1)) << "the voice still fades out";
  const std::vector<AsyncPostedData> events = UpdateUntilLoaded(1);
  ASSERT_TRUE(AudioGroup_IsLoaded(1));
  EXPECT_EQ(events.size(), 1u);
  for (const AsyncPostedData& d : events) DS_DestroyMap(d.map_index);
  for (const int32_t sound : sounds_) EXPECT_GT(Audio_GetSoundAsset(sound)->alBuffer, 0);
  EXPECT_GT(Play(sounds_[1]), 0);
}

TEST_F(AudioGroupTest, ProgressCountsEachSoundWithoutALoaderThread) {
  AudioGroup_RefuseThreadsForTests(true);
  WriteGroup(1, GroupFile({&wav_, nullptr, &wav_}));
  ASSERT_TRUE(AudioGroup_RequestLoad(1));
  testing::internal::CaptureStdout();
  Audio_UpdateNow();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Audio group 1 -> Loading..."), std::string::npos);
  EXPECT_TRUE(AudioGroup_IsLoading(1));
  EXPECT_EQ(AudioGroup_LoadProgress(1), 100);
  Audio_UpdateNow();
  EXPECT_TRUE(AudioGroup_IsLoaded(1));
  EXPECT_GT(Audio_GetSoundAsset(sounds_[0])->alBuffer, 0);
  EXPECT_LE(Audio_GetSoundAsset(sounds_[1])->alBuffer, 0);  // an entry offset of 0
}

TEST_F(AudioGroupTest, BadFilesAreRefusedWithTheirLines) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AudioGroup_RequestLoad(1));  // no file
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to load audiogroup1.dat"), std::string::npos);

  std::vector<uint8_t> wrong = GroupFile({&wav_});
  std::memcpy(wrong.data() + 8, "ABCD", 4);
  WriteGroup(1, wrong);
  ASSERT_TRUE(AudioGroup_RequestLoad(1));
  testing::internal::CaptureStdout();
  Audio_UpdateNow();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Format error loading audiogroup1.dat, id=44434241"),
            std::string::npos);
  EXPECT_FALSE(AudioGroup_IsLoading(1));

  // Entries running past the file give their sound no data, one line each.
  std::vector<uint8_t> cut = GroupFile({&wav_, &wav_, &wav_});
  PutU32(&cut, 24, 0xFFFFFFF0u);
  WriteGroup(1, cut);
  AudioGroup_RefuseThreadsForTests(true);
  ASSERT_TRUE(AudioGroup_RequestLoad(1));
  testing::internal::CaptureStdout();
  Audio_UpdateNow();
  Audio_UpdateNow();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("entry 1 does not fit"), std::string::npos);
  EXPECT_TRUE(AudioGroup_IsLoaded(1));
  EXPECT_LE(Audio_GetSoundAsset(sounds_[1])->alBuffer, 0);
  EXPECT_GT(Audio_GetSoundAsset(sounds_[2])->alBuffer, 0);

  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
  // A group without sounds reads its file but starts no load.
  WriteGroup(2, GroupFile({}));
  EXPECT_TRUE(AudioGroup_RequestLoad(2));
  Audio_UpdateNow();
  Audio_UpdateNow();
  EXPECT_FALSE(AudioGroup_IsLoaded(2));
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
    EXPECT_NE(d.subtype, 72) << "no event for an empty group";
    DS_DestroyMap(d.map_index);
  }
}

// A group file of very many entries, for a game of very many sounds, gives
// each sound its entry in one walk of the sounds: every entry walked them
// all, so the load took entries x sounds steps (for these, 10^10).
TEST_F(AudioGroupTest, AFileOfVeryManyEntriesAttachesInOneWalkOfTheSounds) {
  constexpr uint32_t kEntries = 1000000, kSounds = 10000;
  AudioGroup_Add("many");
  std::vector<int32_t> many;
  for (uint32_t i = 0; i < kSounds; ++i) {
    SoundEntryView view;
    const std::string name = "x" + std::to_string(i) + ".wav";
    view.fileName = name.c_str();
    view.flags = 101;
    view.group = 3;
    view.dataIndex = i * (kEntries / kSounds);
    many.push_back(Audio_AddSoundAsset(view));
  }
  Audio_PrepareSounds();
  std::vector<const std::vector<uint8_t>*> entries(kEntries, nullptr);
  entries[kEntries / kSounds] = &wav_;  // the second sound's
  WriteGroup(3, GroupFile(entries));
  AudioGroup_RefuseThreadsForTests(true);
  ASSERT_TRUE(AudioGroup_RequestLoad(3));
  const std::vector<AsyncPostedData> events = UpdateUntilLoaded(3);
  ASSERT_TRUE(AudioGroup_IsLoaded(3));
  EXPECT_EQ(events.size(), 1u);
  for (const AsyncPostedData& d : events) DS_DestroyMap(d.map_index);
  EXPECT_GT(Audio_GetSoundAsset(many[1])->alBuffer, 0);
  EXPECT_EQ(Audio_GetSoundAsset(many[0])->data, nullptr);
  EXPECT_EQ(Audio_GetSoundAsset(many[2])->data, nullptr);
}

TEST_F(AudioGroupTest, GainsMultiplyTheirVoicesAndNamesAreKept) {
  EXPECT_STREQ(AudioGroup_Name(1), "music");
  EXPECT_EQ(AudioGroup_Name(3), nullptr);
  EXPECT_FLOAT_EQ(AudioGroup_Gain(7), 1.0f);
  AudioGroup_SetGain(1, -2.0f, 0.0f);
  EXPECT_FLOAT_EQ(AudioGroup_Gain(1), 0.0f);
  AudioGroup_SetGain(1, 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(AudioGroup_Gain(1), 0.5f);
}

}  // namespace
