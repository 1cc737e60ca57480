// The LANG chunk reader and language selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/memory_manager.h"
#include "services/game_load_error.h"
#include "engine/languages.h"
#include "gamekit/chunk_header.h"
#include "gamekit/data_writer.h"
#include "vm/code_load_state.h"

namespace {

// A file holding one LANG chunk written by gamekit, installed as the block.
class LangFile {
 public:
  // The string pool is written after the LANG chunk and before Finish, so the bytes hold both the
  // references and the strings they name.
  explicit LangFile(const gamekit::LangDesc& desc) {
    gamekit::DataWriter w;
    gamekit::WriteLang(w, desc);
    w.WriteStringPool();
    bytes_ = w.Finish();
    lang_ = *gamekit::FindChunk(w.Chunks(), "LANG");
    // Must come before base is taken below, because growing the vector can move its storage. The
    // added zero lies just past the block, as size is set to one less than the vector holds.
    bytes_.push_back(0);
    CodeLoad_Reset();
    // The block borrows bytes_, so whatever the loader points into it lives only as long as this
    // object.
    CodeLoad_State().base = bytes_.data();
    CodeLoad_State().size = bytes_.size() - 1;
  }
  // A destructor's body runs before its members are destroyed, so the reset happens while bytes_
  // is still allocated.
  ~LangFile() { CodeLoad_Reset(); }
  // Passes the chunk's data offset and size, so words changed through bytes() beforehand are what
  // the reader sees.
  bool Load() { return LANG_Load(lang_.data_offset, lang_.size); }
  const gamekit::ChunkSpan& span() const { return lang_; }
  // Meant for overwriting words in place: resizing the vector could move it and leave the
  // installed base pointing at freed memory.
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  gamekit::ChunkSpan lang_;
};

class LanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Languages_Reset();
    GameLoad_ResetErrors();
  }
  void TearDown() override {
    Languages_Reset();
    GameLoad_ResetErrors();
  }
  static std::string Current() {
    char* name = nullptr;
    char* region = nullptr;
    Language_GetCurrent(&name, &region);
    std::string out = name == nullptr ? "<none>" : std::string(name) + "/" + region;
    MemoryManager::Free(name);
    MemoryManager::Free(region);
    return out;
  }
  static gamekit::LangDesc Desc(const std::vector<std::pair<std::string, std::string>>& languages,
                                std::vector<std::string> entries = {"hello"}) {
    gamekit::LangDesc d;
    d.entries = std::move(entries);
    for (const auto& [name, region] : languages) {
      gamekit::LanguageDesc l;
      l.name = name;
      l.region = region;
      // One text per entry, built so that it shows its origin: language "fr" with entry "greeting"
      // gets "fr:greeting".
      for (const std::string& e : d.entries) l.texts.push_back(name + ":" + e);
      d.languages.push_back(l);
    }
    return d;
  }
};

TEST_F(LanguagesTest, NothingLoadedMeansNoCurrentLanguage) {
  EXPECT_EQ(Language_CurrentIndex(), -1);
  EXPECT_EQ(Current(), "<none>");
  Language_Select("en", "");  // nothing to select from: no effect
  EXPECT_EQ(Language_CurrentIndex(), -1);
}

TEST_F(LanguagesTest, LoadBuildsTheTableIntoTheBlock) {
  LangFile file(Desc({{"en", "US"}, {"fr", ""}}, {"greeting", "farewell"}));
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(Language_Count(), 2);
  EXPECT_EQ(Language_EntryCount(), 2);
  // Loading alone makes language 0 current; no Language_Select has been called yet.
  EXPECT_EQ(Language_CurrentIndex(), 0);
  EXPECT_STREQ(Language_EntryName(1), "farewell");
  EXPECT_STREQ(Language_Name(1), "fr");
  EXPECT_STREQ(Language_Region(0), "US");
  EXPECT_STREQ(Language_Text(1, 0), "fr:greeting");
  // The texts are not copied: they lie inside the block.
  const char* text = Language_Text(0, 1);
  const auto* base = reinterpret_cast<const char*>(CodeLoad_State().base);
  EXPECT_GE(text, base);
  EXPECT_LT(text, base + CodeLoad_State().size);
  // Valid indices are 0 and 1 for both arguments here, so 2 is the first one past the end and
  // gives null.
  EXPECT_EQ(Language_Text(2, 0), nullptr);
  EXPECT_EQ(Language_Text(0, 2), nullptr);
  EXPECT_EQ(Current(), "en/US");
}

TEST_F(LanguagesTest, ZeroCountsGiveAnEmptyTable) {
  LangFile two_languages_no_entries(Desc({{"en", ""}, {"fr", ""}}, {}));
  ASSERT_TRUE(two_languages_no_entries.Load());
  // A zero entry count empties the language count as well, although the chunk lists two languages.
  EXPECT_EQ(Language_Count(), 0);
  EXPECT_EQ(Language_EntryCount(), 0);
  EXPECT_EQ(Language_CurrentIndex(), -1);

  LangFile no_languages(Desc({}, {"a", "b"}));
  ASSERT_TRUE(no_languages.Load());
  EXPECT_EQ(Language_CurrentIndex(), -1);

  // A negative count (as an int32) is "0 or below" too.
  LangFile negative(Desc({{"en", ""}}));
  // Offset 4 holds the language count, and 0xFFFFFFFF is -1 as an int32. This loads as an empty
  // table, while a positive count too large for the chunk is refused, as the corrupt cases below
  // show.
  gamekit::SetU32(negative.bytes(), negative.span().data_offset + 4, 0xFFFFFFFFu);
  ASSERT_TRUE(negative.Load());
  EXPECT_EQ(Language_Count(), 0);
  EXPECT_EQ(Language_CurrentIndex(), -1);
}

// The order of choice these cases pin down: the exact name and region, then the last language of
// that name with an empty region, then the first language of that name, then language 0.
TEST_F(LanguagesTest, SelectionTable) {
  struct Case {
    const char* name;
    const char* region;
    int32_t expected;
  };
  {
    LangFile file(Desc({{"en", "US"}, {"en", ""}, {"fr", ""}}));
    ASSERT_TRUE(file.Load());
    const Case cases[] = {
        {"en", "GB", 1},  // no exact match: the en with the empty region
        {"de", "", 0},    // no such name: language 0
        {"en", "US", 0},  // exact match
        {"fr", "CA", 2},
        {"fr", "", 2},
    };
    for (const Case& c : cases) {
      // This puts the selection at index 2, so a row expecting 0 or 1 passes only if the second
      // call really moves it.
      Language_Select("fr", "");  // move away first
      Language_Select(c.name, c.region);
      EXPECT_EQ(Language_CurrentIndex(), c.expected) << c.name << "/" << c.region;
    }
  }
  {
    LangFile file(Desc({{"en", "US"}, {"en", "GB"}}));
    ASSERT_TRUE(file.Load());
    // Starts from index 1, so the 0 expected below cannot be a leftover of the load.
    Language_Select("en", "GB");
    Language_Select("en", "AU");  // no empty region among the en: the first en
    EXPECT_EQ(Language_CurrentIndex(), 0);
  }
  {
    // Among several with an empty region the last one wins.
    LangFile file(Desc({{"pt", "BR"}, {"pt", ""}, {"pt", ""}}));
    ASSERT_TRUE(file.Load());
    Language_Select("pt", "PT");
    EXPECT_EQ(Language_CurrentIndex(), 2);
  }
}

TEST_F(LanguagesTest, MissingArgumentsChangeNothing) {
  LangFile file(Desc({{"en", "US"}, {"fr", ""}}));
  ASSERT_TRUE(file.Load());
  // Selecting index 1 first matters: if a null argument fell back to language 0 or matched "en",
  // the index would change to 0.
  Language_Select("fr", "");
  Language_Select(nullptr, "");
  Language_Select("en", nullptr);
  EXPECT_EQ(Language_CurrentIndex(), 1);
  char* name = nullptr;
  Language_GetCurrent(&name, nullptr);  // one out pointer missing: nothing
  EXPECT_EQ(name, nullptr);
}

TEST_F(LanguagesTest, CorruptChunksFailCleanly) {
  struct Case {
    const char* what;
    // 0 means no overwrite. The word at offset 0 is not read, so no case needs to change it.
    uint32_t word;  // chunk-relative offset to overwrite
    uint32_t value;
    // Added to the size passed to LANG_Load; the file's bytes stay as they are.
    int32_t size_delta;
  };
  // Layout with 2 languages, 1 entry: 0 unread, 4 L, 8 E, 12 entry name,
  // 16 name0, 20 region0, 24 text0, 28 name1, 32 region1, 36 text1.
  const Case cases[] = {
      {"more languages than fit", 4, 3, 0},
      {"huge entry count", 8, 0x40000000u, 0},
      {"huge language count", 4, 0x7FFFFFFFu, 0},
      {"entry name outside the file", 12, 0xFFFFFF00u, 0},
      {"region outside the file", 20, 0x7FFFFFF0u, 0},
      {"last text outside the file", 36, 0x10000000u, 0},
      {"chunk one word short", 0, 1, -4},
      {"chunk shorter than its header", 0, 1, -32},
  };
  // The layout above takes 40 bytes: 12 of header, 4 for the entry name and 12 for each language.
  // Three languages would need 52, one word short leaves 36, and a delta of -32 leaves 8, less
  // than the header.
  for (const Case& c : cases) {
    LangFile file(Desc({{"en", "US"}, {"fr", ""}}));
    const uint32_t data = file.span().data_offset;
    if (c.word != 0) gamekit::SetU32(file.bytes(), data + c.word, c.value);
    GameLoad_ResetErrors();
    // The sum is done in signed 64 bits so that a negative delta subtracts before the result is
    // narrowed.
    const uint32_t size = static_cast<uint32_t>(static_cast<int64_t>(file.span().size) + c.size_delta);
    EXPECT_FALSE(LANG_Load(data, size)) << c.what;
    EXPECT_GE(GameLoad_ErrorCount(), 1) << c.what;
    // Holds even when the bad word is the very last text: a failed load leaves no partly built
    // table.
    EXPECT_EQ(Language_Count(), 0) << c.what;
    EXPECT_EQ(Language_CurrentIndex(), -1) << c.what;
  }
  // A chunk claimed to run past the block.
  LangFile file(Desc({{"en", ""}}));
  // The size given is that of the whole vector, so starting from the chunk's offset it ends beyond
  // the block.
  EXPECT_FALSE(LANG_Load(file.span().data_offset, static_cast<uint32_t>(file.bytes().size())));
  // In 32 bits this offset plus 64 wraps round to 0x30, which would look like an end inside the
  // file.
  EXPECT_FALSE(LANG_Load(0xFFFFFFF0u, 64));
}

TEST_F(LanguagesTest, ANullTextReferenceIsAcceptedAsNone) {
  LangFile file(Desc({{"en", "US"}}));
  // Offset 20 is region 0 in the layout of the corrupt cases, which one entry name gives here too.
  gamekit::SetU32(file.bytes(), file.span().data_offset + 20, 0);  // region 0: none
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(Language_Region(0), nullptr);
  Language_Select("en", "");  // a missing region compares as empty
  EXPECT_EQ(Language_CurrentIndex(), 0);
  // Language_Region gives null for the missing region, but Language_GetCurrent hands out an empty
  // string, which Current() relies on.
  EXPECT_EQ(Current(), "en/");
}

}  // namespace
