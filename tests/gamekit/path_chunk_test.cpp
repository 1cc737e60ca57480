// gamekit's PATH chunk: the slot list and each record's words where the
// engine reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"

namespace {

// Copies the word's bits through memcpy, because reading the storage through a float pointer would
// break C++ aliasing rules.
float F32At(const std::vector<uint8_t>& file, uint32_t at) {
  const uint32_t bits = gamekit::GetU32(file, at);
  float v = 0.0f;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The pointer aims into the vector's own buffer, so it holds only while the file bytes stay alive
// and unresized.
const char* TextAt(const std::vector<uint8_t>& file, uint32_t at) {
  return reinterpret_cast<const char*>(file.data() + at);
}

TEST(GamekitPath, TheChunkListsEverySlotAndEachRecordItsPoints) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  gamekit::PathDesc a;
  a.name = "pth_a";
  a.kind = 1;
  a.closed = false;
  a.precision = -2;  // written as given
  a.points = {{1.5f, -2.0f, 100.0f}, {30.0f, 40.0f, 25.0f}};
  gamekit::PathDesc gap;
  gap.empty_slot = true;
  gamekit::PathDesc b;
  b.name = "pth_b";
  desc.paths = {a, gap, b};
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const std::vector<uint8_t>& f = game.bytes;
  const gamekit::ChunkSpan* chunk = game.Chunk("PATH");
  ASSERT_NE(chunk, nullptr);
  const uint32_t list = chunk->data_offset;
  // The list is a count and then one offset per slot, so slot k sits at list + 4 + 4 * k: slot 1
  // at list + 8, slot 2 at list + 12.
  ASSERT_EQ(gamekit::GetU32(f, list), 3u);
  EXPECT_EQ(gamekit::GetU32(f, list + 8), 0u) << "the empty slot";

  const uint32_t ra = gamekit::GetU32(f, list + 4);
  ASSERT_GT(ra, list);
  // The last word read below starts at ra + 40 and ends at ra + 44.
  ASSERT_LT(ra + 44, f.size());
  EXPECT_STREQ(TextAt(f, gamekit::GetU32(f, ra)), "pth_a");
  EXPECT_EQ(gamekit::GetU32(f, ra + 4), 1u);
  EXPECT_EQ(gamekit::GetU32(f, ra + 8), 0u);
  EXPECT_EQ(static_cast<int32_t>(gamekit::GetU32(f, ra + 12)), -2);
  // Points follow this count at 12 bytes each, so the second starts at 20 + 12 = 32.
  EXPECT_EQ(gamekit::GetU32(f, ra + 16), 2u);
  EXPECT_EQ(F32At(f, ra + 20), 1.5f);
  EXPECT_EQ(F32At(f, ra + 24), -2.0f);
  EXPECT_EQ(F32At(f, ra + 28), 100.0f);
  EXPECT_EQ(F32At(f, ra + 32), 30.0f);
  EXPECT_EQ(F32At(f, ra + 36), 40.0f);
  EXPECT_EQ(F32At(f, ra + 40), 25.0f);

  const uint32_t rb = gamekit::GetU32(f, list + 12);
  EXPECT_STREQ(TextAt(f, gamekit::GetU32(f, rb)), "pth_b");
  EXPECT_EQ(gamekit::GetU32(f, rb + 4), 0u);
  EXPECT_EQ(gamekit::GetU32(f, rb + 8), 1u) << "closed by default";
  // Only the name of b was set, so these words are PathDesc's defaults.
  EXPECT_EQ(gamekit::GetU32(f, rb + 12), 4u);
  EXPECT_EQ(gamekit::GetU32(f, rb + 16), 0u);
}

}  // namespace
