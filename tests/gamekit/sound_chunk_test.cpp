// gamekit's sounds: the sound and audio_group statements, and the SOND,
// AGRP and AUDO chunks they write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/chunk_sounds.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace sound_chunk_test {

namespace fs = std::filesystem;

// Checks sound declarations from description text to finished bytes: the parser fills a GameDesc,
// BuildGame turns it into one file image, and the test reads words back through U32. Offsets
// stored inside chunks count from the start of the whole file, so they index game.bytes directly.
// U32 does no bounds check, which is why the ASSERTs on chunk pointers and counts come before the
// reads that depend on them.
uint32_t U32(const std::vector<uint8_t>& bytes, uint32_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(GamekitSounds, StatementsGiveSoundsAndGroups) {
  const fs::path dir = fs::path(ENGINE_TEST_DATA_DIR) / "gamekit_sounds";
  fs::create_directories(dir);
  const std::vector<uint8_t> wav = gamekit::SynthesiseToneWav(300, 10);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the parser opens it.
  std::ofstream(dir / "given.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                             static_cast<std::streamsize>(wav.size()));
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "audio_group audiogroup_default\naudio_group music\n"
      "sound a.wav tone 440 100 rate 8000\n"
      "sound b.ogg flags 100 volume 0.5\n"
      "sound c.wav wav given.wav group 1 index 4\n",
      dir.string());
  ASSERT_EQ(desc.sounds.size(), 3u);
  EXPECT_EQ(desc.audio_groups, (std::vector<std::string>{"audiogroup_default", "music"}));
  // 8000 samples a second for 0.1 s is 800 samples of 2 bytes, which with the 44-byte header makes
  // 1644 bytes.
  EXPECT_EQ(desc.sounds[0].data.size(), 44u + 800 * 2) << "100 ms at 8000 Hz, 16-bit mono";
  EXPECT_EQ(desc.sounds[1].flags, 100);
  EXPECT_EQ(desc.sounds[1].volume, 0.5f);
  EXPECT_TRUE(desc.sounds[1].data.empty());
  EXPECT_EQ(desc.sounds[2].data, wav);
  EXPECT_EQ(desc.sounds[2].group, 1u);
  EXPECT_EQ(desc.sounds[2].data_index, 4);

  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const gamekit::ChunkSpan* sond = game.Chunk("SOND");
  const gamekit::ChunkSpan* audo = game.Chunk("AUDO");
  ASSERT_NE(sond, nullptr);
  ASSERT_NE(game.Chunk("AGRP"), nullptr);
  ASSERT_NE(audo, nullptr);
  ASSERT_EQ(U32(game.bytes, sond->data_offset), 3u);
  const uint32_t first = U32(game.bytes, sond->data_offset + 4);
  EXPECT_EQ(U32(game.bytes, first + 4), 101u) << "uncompressed by default";
  EXPECT_EQ(U32(game.bytes, first + 32), 0u) << "the first AUDO entry";
  const uint32_t name = U32(game.bytes, first + 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(game.bytes.data() + name), "a.wav");
  // Sound b has no data and sound c belongs to group 1, so one of the three sounds is left to
  // store here.
  ASSERT_EQ(U32(game.bytes, audo->data_offset), 1u) << "only group 0's data";
  const uint32_t entry = U32(game.bytes, audo->data_offset + 4);
  EXPECT_EQ(U32(game.bytes, entry), desc.sounds[0].data.size());
  // An entry is a length word followed by the WAV bytes, so the RIFF tag sits 4 bytes in.
  EXPECT_EQ(std::memcmp(game.bytes.data() + entry + 4, "RIFF", 4), 0);

  // Each text breaks one rule: no name, a path that climbs out of the directory, an absolute path,
  // a file that does not exist, an unknown word, a group without a name.
  for (const char* bad : {"sound\n", "sound x.wav wav ../up.wav\n", "sound x.wav wav /abs.wav\n",
                          "sound x.wav wav missing.wav\n", "sound x.wav loud\n", "audio_group\n"}) {
    EXPECT_THROW(gamekit::ParseGameDescription(bad, dir.string()), gamekit::DescriptionError) << bad;
  }
  fs::remove_all(dir);
}

}  // namespace sound_chunk_test
