// The legacy high-score table: its file bytes (0xF0 padding, the size
// field), insertion, what is and is not saved, and reading damaged files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/high_score_table.h"
#include "io/file_system.h"

namespace {

namespace fs = std::filesystem;

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry as the file holds it, written out by hand.
void PutHighScoreEntry(std::vector<uint8_t>* out, const std::string& name, int32_t score) {
  PutLe32(out, static_cast<uint32_t>(name.size()));
  out->insert(out->end(), name.begin(), name.end());
  while ((out->size() % 4) != 0) out->push_back(0xF0);  // entries start 4-aligned
  PutLe32(out, static_cast<uint32_t>(score));
}

std::vector<uint8_t> HighScoreFile(const std::vector<std::pair<std::string, int32_t>>& entries) {
  std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
  PutLe32(&out, 0);
  for (const auto& [name, score] : entries) PutHighScoreEntry(&out, name, score);
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 4, &size, 4);
  return out;
}

class HighScoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HighScore_Reset();
    char pattern[] = "/tmp/hiscore_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    FileSystemRoots roots;
    roots.save = dir_ + "/";
    roots.bundle = dir_ + "/";
    roots.current = dir_;
    FileSystem::Engine().SetRootsOverride(roots);
  }
  void TearDown() override {
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    HighScore_Reset();
  }

  fs::path SavedFile() const { return fs::path(dir_) / kHighScoreFileName; }
  std::vector<uint8_t> ReadSaved() const {
    std::ifstream in(SavedFile(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void WriteSaved(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(SavedFile(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Places 1..10 named "old1".."old10" with scores 1000, 999, ...
  static void FillOld() {
    for (int32_t place = 1; place <= kHighScoreEntries; ++place)
      HighScore_SetEntry(place, ("old" + std::to_string(place)).c_str(), 1001 - place);
  }

  std::string dir_;
};

TEST_F(HighScoreTest, SavedFileHasTheMagicPaddedNamesAndItsOwnSize) {
  HighScore_SetEntry(1, "abc", 300);    // 3 bytes: one byte of padding
  HighScore_SetEntry(2, nullptr, 200);  // no name: length 0, nothing after it
  HighScore_SetEntry(3, "abcd", -5);    // a multiple of 4: no padding
  HighScore_SetEntry(4, "hello", 7);    // 5 bytes: three bytes of padding
  HighScore_Save(kHighScoreFileName);

  std::vector<uint8_t> expected = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
  const uint8_t first_entries[] = {
      3, 0, 0, 0, 'a', 'b', 'c', 0xF0, 0x2C, 0x01, 0, 0,                      // "abc", 300
      0, 0, 0, 0, 0xC8, 0, 0, 0,                                              // none, 200
      4, 0, 0, 0, 'a', 'b', 'c', 'd', 0xFB, 0xFF, 0xFF, 0xFF,                 // "abcd", -5
      5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0xF0, 0xF0, 0xF0, 7, 0, 0, 0,      // "hello", 7
  };
  expected.insert(expected.end(), std::begin(first_entries), std::end(first_entries));
  for (int i = 5; i <= 10; ++i) {
    const uint8_t nobody[] = {8, 0, 0, 0, '<', 'n', 'o', 'b', 'o', 'd', 'y', '>', 0, 0, 0, 0};
    expected.insert(expected.end(), std::begin(nobody), std::end(nobody));
  }
  expected[4] = static_cast<uint8_t>(expected.size());  // 8 + 48 + 6 x 16 = 152
  ASSERT_EQ(expected.size(), 152u);
  EXPECT_EQ(ReadSaved(), expected);
  EXPECT_EQ(HighScore_Encode(), expected);
}

TEST_F(HighScoreTest, InsertionKeepsTheOrderAndIgnoresAScoreNotAboveTheLast) {
  // Ten zeros: 100 goes to place 1 and every "<nobody>" moves down one.
  HighScore_Add("ace", 100);
  EXPECT_EQ(HighScore_GetName(1), "ace");
  EXPECT_EQ(HighScore_GetScore(1), 100);
  for (int32_t place = 2; place <= kHighScoreEntries; ++place) {
    EXPECT_EQ(HighScore_GetName(place), "<nobody>") << place;
    EXPECT_EQ(HighScore_GetScore(place), 0) << place;
  }
  EXPECT_TRUE(HighScore_Changed());

  // Equal to place 10 (and to every place): nothing moves, nothing changes.
  HighScore_Load(kHighScoreFileName);  // no file: only the changed flag is cleared
  FillOld();
  HighScore_Add("late", 991);  // place 10 holds 991
  EXPECT_FALSE(HighScore_Changed());
  EXPECT_EQ(HighScore_GetName(10), "old10");
  // Equal to place 3: goes below it.
  HighScore_Add("tie", 998);
  EXPECT_EQ(HighScore_GetName(3), "old3");
  EXPECT_EQ(HighScore_GetName(4), "tie");
  EXPECT_EQ(HighScore_GetName(10), "old9");
  EXPECT_TRUE(HighScore_Changed());

  std::string name = "x";
  int32_t score = 1;
  EXPECT_TRUE(HighScore_GetEntry(4, &name, &score));
  EXPECT_EQ(name, "tie");
  EXPECT_EQ(score, 998);
  EXPECT_FALSE(HighScore_GetEntry(0, &name, &score));
  EXPECT_FALSE(HighScore_GetEntry(11, &name, &score));
}

TEST_F(HighScoreTest, EmptyNameIsWrittenWithoutANameAndReadBackWithItsScore) {
  HighScore_Add("", 42);
  HighScore_Save(kHighScoreFileName);
  const std::vector<uint8_t> bytes = ReadSaved();
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 42, 0, 0, 0}));

  HighScore_Reset();
  HighScore_Load(kHighScoreFileName);
  EXPECT_EQ(HighScore_GetName(1), "");
  EXPECT_EQ(HighScore_GetScore(1), 42);
  EXPECT_EQ(HighScore_GetName(2), "<nobody>");
  EXPECT_FALSE(HighScore_Changed());
}

// A name of any length is cut to its first 1,024 characters (a character of
// several UTF-8 bytes stays whole), and the cut name is read back.
TEST_F(HighScoreTest, LongNamesAreCutToTheirFirst1024Characters) {
  ASSERT_EQ(kHighScoreNameMaxChars, 1024);
  std::string accented;
  for (int i = 0; i < 1500; ++i) accented += "\xC3\xA9";  // e-acute, two bytes
  const std::string four = std::string(1023, 'a') + "\xF0\x9F\x98\x80" + "tail";
  struct Case {
    std::string name;
    std::string kept;
  };
  const Case cases[] = {
      {std::string(1024, 'x'), std::string(1024, 'x')},
      {std::string(1 << 20, 'y'), std::string(1024, 'y')},
      {accented, accented.substr(0, 2048)},
      {four, four.substr(0, 1027)},
  };
  for (const Case& c : cases) {
    HighScore_Reset();
    HighScore_Add(c.name.c_str(), 7);
    EXPECT_EQ(HighScore_GetName(1), c.kept);
    HighScore_SetEntry(2, c.name.c_str(), 6);
    EXPECT_EQ(HighScore_GetName(2), c.kept);
    HighScore_Save(kHighScoreFileName);
    HighScore_Reset();
    HighScore_Load(kHighScoreFileName);
    EXPECT_EQ(HighScore_GetName(1), c.kept);
    EXPECT_EQ(HighScore_GetName(2), c.kept);
    EXPECT_EQ(HighScore_GetScore(2), 6);
  }
}

TEST_F(HighScoreTest, FilesThatFailTheHeaderChecksLeaveTheClearedTable) {
  std::vector<uint8_t> good = HighScoreFile({{"zed", 77}});
  std::vector<uint8_t> too_big = good;
  too_big[4] = static_cast<uint8_t>(good.size() + 1);  // claims one byte more than there is
  std::vector<uint8_t> bad_magic = good;
  bad_magic[3] = 'X';
  const std::vector<uint8_t> cases[] = {too_big, bad_magic, {'H', 'I', 'S'}, {}};
  for (const std::vector<uint8_t>& bytes : cases) {
    HighScore_Reset();
    HighScore_Add("dirty", 5);  // the flag is cleared by the load either way
    HighScore_Clear();
    WriteSaved(bytes);
    HighScore_Load(kHighScoreFileName);
    EXPECT_EQ(HighScore_GetName(1), "<nobody>") << bytes.size();
    EXPECT_EQ(HighScore_GetScore(1), 0) << bytes.size();
    EXPECT_FALSE(HighScore_Changed());
  }
  // The same file with a true size is read.
  WriteSaved(good);
  HighScore_Load(kHighScoreFileName);
  EXPECT_EQ(HighScore_GetName(1), "zed");
  EXPECT_EQ(HighScore_GetScore(1), 77);
}

TEST_F(HighScoreTest, ClearAloneIsNotSavedButWithALaterAdditionItIs) {
  HighScore_Load(kHighScoreFileName);
  HighScore_Clear();
  HighScore_SaveIfChanged(kHighScoreFileName);
  EXPECT_FALSE(fs::exists(SavedFile()));

  HighScore_Add("after clear", 9);
  HighScore_SaveIfChanged(kHighScoreFileName);
  ASSERT_TRUE(fs::exists(SavedFile()));
  EXPECT_FALSE(HighScore_Changed());
  HighScore_Reset();
  HighScore_Load(kHighScoreFileName);
  EXPECT_EQ(HighScore_GetName(1), "after clear");
  EXPECT_EQ(HighScore_GetScore(1), 9);
}

// A file whose entry at `bad_place` carries `length`; with `cut`, the file
// ends `cut` bytes after that length field (the size field says so too).
struct LengthGuardCase {
  const char* what;
  int32_t bad_place;
  int32_t length;
  int32_t cut;  // -1: the whole file
  // Places read from the file (new names), then the bad place (no name, its
  // old score), then the places that keep their old entries.
  int32_t places_read;
  bool bad_place_loses_name;
};

TEST_F(HighScoreTest, BadNameLengthsStopTheReadingAndKeepTheEntriesBefore) {
  const LengthGuardCase cases[] = {
      {"negative", 4, -1, -1, 3, true},
      {"most negative", 1, INT32_MIN, -1, 0, true},
      {"above 4096", 4, 4097, -1, 3, true},
      {"exactly 4096 is read", 4, 4096, -1, 10, false},
      {"name past the end", 4, 200, 20, 3, true},
      {"score past the end", 4, 4, 6, 3, true},
      {"file ends before a length", 4, 3, 0, 3, false},
  };
  for (const LengthGuardCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (int32_t place = 1; place <= kHighScoreEntries; ++place) {
      if (place != c.bad_place) {
        PutHighScoreEntry(&bytes, "new" + std::to_string(place), place);
        continue;
      }
      const size_t length_at = bytes.size();
      if (c.length >= 0) {
        PutHighScoreEntry(&bytes, std::string(static_cast<size_t>(c.length), 'n'), place);
      } else {
        PutLe32(&bytes, static_cast<uint32_t>(c.length));
        PutLe32(&bytes, static_cast<uint32_t>(place));
      }
      if (c.cut >= 0) {
        // The field still says c.length; the bytes after it stop early.
        bytes.resize(c.cut == 0 ? length_at : length_at + 4 + static_cast<size_t>(c.cut));
        break;
      }
    }
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 4, &size, 4);
    HighScore_Reset();
    FillOld();
    ASSERT_TRUE(HighScore_Decode(bytes.data(), bytes.size()));
    for (int32_t place = 1; place <= c.places_read; ++place) {
      if (place == c.bad_place) {
        EXPECT_EQ(HighScore_GetName(place), std::string(4096, 'n'));
        continue;
      }
      EXPECT_EQ(HighScore_GetName(place), "new" + std::to_string(place)) << place;
      EXPECT_EQ(HighScore_GetScore(place), place) << place;
    }
    for (int32_t place = c.places_read + 1; place <= kHighScoreEntries; ++place) {
      const bool lost = place == c.bad_place && c.bad_place_loses_name;
      EXPECT_EQ(HighScore_GetName(place), lost ? "" : "old" + std::to_string(place)) << place;
      EXPECT_EQ(HighScore_GetScore(place), 1001 - place) << place;
    }
  }
}

}  // namespace
