// The character map reader: on every map of the system's fonts it reads, the
// codes FreeType's own walk gives with that map selected; hand-made tables
// outside the plain form are refused with nothing appended.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sprite/font_cmap.h"

namespace font_cmap_test {
namespace {

// Walks whichever map is selected on the face, so FT_Set_Charmap must come first. Glyph index 0
// ends the walk, not code 0, which can be a real character. Codes come in rising order and those
// without a glyph are left out.
std::vector<uint32_t> FreeTypeWalk(FT_Face face) {
  std::vector<uint32_t> codes;
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
    codes.push_back(static_cast<uint32_t>(c));
  return codes;
}

TEST(FontCmapTest, EveryPlainMapOfTheSystemFontsGivesFreeTypesWalk) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  int checked4 = 0, checked12 = 0;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable directory from throwing. The loop then ends
  // and the counters at the bottom fail the test if nothing was compared.
  for (std::filesystem::recursive_directory_iterator it("/usr/share/fonts", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path().string();
    // The length test comes first because size() - 4 would wrap around for a shorter path. The
    // match is case-sensitive and leaves out other extensions such as .ttc.
    if (path.size() < 4 || (path.compare(path.size() - 4, 4, ".ttf") != 0 && path.compare(path.size() - 4, 4, ".otf") != 0))
      continue;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) continue;
    FT_ULong length = 0;
    std::vector<uint8_t> table;
    // With a null buffer and length 0 FreeType reports the table's size; the second call then
    // fills a buffer of that size.
    if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, nullptr, &length) == 0) {
      table.resize(length);
      FT_Load_Sfnt_Table(face, TTAG_cmap, 0, table.data(), &length);
    }
    for (FT_Int m = 0; m < face->num_charmaps; ++m) {
      FT_CharMap map = face->charmaps[m];
      const FT_Long format = FT_Get_CMap_Format(map);
      if (format != 4 && format != 12) continue;
      // The reader finds its map by platform, encoding and format, while FreeType walks the
      // selected one, so both must be pointed at the same map here.
      ASSERT_EQ(FT_Set_Charmap(face, map), 0);
      std::vector<uint32_t> codes{7};  // appended to
      // A refusal is no failure, since a real font may hold a map outside the plain form. What the
      // reader does accept must match the walk exactly, in order and after the 7 already there.
      if (!FontCmap_ReadCodes(table.data(), table.size(), map->platform_id, map->encoding_id,
                              static_cast<uint32_t>(format), static_cast<uint32_t>(face->num_glyphs), codes))
        continue;
      (format == 4 ? checked4 : checked12)++;
      std::vector<uint32_t> expected{7};
      const std::vector<uint32_t> walk = FreeTypeWalk(face);
      expected.insert(expected.end(), walk.begin(), walk.end());
      EXPECT_EQ(codes, expected) << path << " map " << m << " format " << format;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  // The DejaVu faces carry both formats.
  EXPECT_GT(checked4, 0);
  // Without these counts a reader that refused every map would pass.
  EXPECT_GT(checked12, 0);
}

// Table builders: big-endian fields.
void Put16(std::vector<uint8_t>& t, uint32_t v) {
  // High byte first. Bits above the low 16 are dropped by the casts.
  t.push_back(static_cast<uint8_t>(v >> 8));
  t.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& t, uint32_t v) {
  Put16(t, v >> 16);
  Put16(t, v & 0xFFFF);
}

// One format-4 segment as raw field values. With offset 0 a code's glyph is code plus delta,
// modulo 65536; otherwise the offset leads to an entry of the glyph id array.
struct Segment {
  uint32_t start, end, delta, offset;
};

// A 'cmap' table of one record (3, 1) and one format-4 subtable, the
// glyph id array after the segments.
std::vector<uint8_t> Format4(const std::vector<Segment>& segments, const std::vector<uint32_t>& ids,
                             int lengthAdjust = 0) {
  std::vector<uint8_t> t;
  Put16(t, 0);
  Put16(t, 1);
  Put16(t, 3);
  Put16(t, 1);
  // The subtable starts at byte 12, after 4 bytes of header and one 8-byte record.
  Put32(t, 12);
  const size_t n = segments.size();
  // Seven header words and the pad word make 16 bytes, and each segment adds four words. Three
  // segments and three ids give 16 + 24 + 6 = 46.
  const size_t length = 16 + 8 * n + 2 * ids.size();
  Put16(t, 4);
  // lengthAdjust changes the stated length but not the bytes, so +2 claims 48 where 46 exist.
  Put16(t, static_cast<uint32_t>(static_cast<int>(length) + lengthAdjust));
  Put16(t, 0);
  // The format stores twice the segment count. The three search words after it stay 0, so the
  // accepted rows also show that the reader does not depend on them.
  Put16(t, static_cast<uint32_t>(2 * n));
  Put16(t, 0);
  Put16(t, 0);
  Put16(t, 0);
  // Format 4 keeps four parallel arrays, not one record per segment, with a pad word between the
  // end and start codes.
  for (const Segment& s : segments) Put16(t, s.end);
  Put16(t, 0);
  for (const Segment& s : segments) Put16(t, s.start);
  for (const Segment& s : segments) Put16(t, s.delta);
  for (const Segment& s : segments) Put16(t, s.offset);
  for (const uint32_t id : ids) Put16(t, id);
  return t;
}

// Glyph ids rise with the codes: code c maps to glyph + (c - start).
struct Group {
  uint32_t start, end, glyph;
};

// A recordCount above 1 writes that many identical records, all naming the one subtable.
std::vector<uint8_t> Format12(const std::vector<Group>& groups, uint32_t recordCount = 1) {
  std::vector<uint8_t> t;
  Put16(t, 0);
  Put16(t, recordCount);
  for (uint32_t r = 0; r < recordCount; ++r) {
    Put16(t, 3);
    Put16(t, 10);
    // The subtable follows the records: at byte 12 for one record, 20 for two.
    Put32(t, 4 + 8 * recordCount);
  }
  Put16(t, 12);
  Put16(t, 0);
  // 16 header bytes plus 12 per group, so two groups give 40.
  Put32(t, static_cast<uint32_t>(16 + 12 * groups.size()));
  Put32(t, 0);
  Put32(t, static_cast<uint32_t>(groups.size()));
  for (const Group& g : groups) {
    Put32(t, g.start);
    Put32(t, g.end);
    Put32(t, g.glyph);
  }
  return t;
}

TEST(FontCmapTest, PlainTablesGiveTheirCodesAndOthersAreRefused) {
  // Valid glyph ids are 0 to 99. The format 4 row with delta 90 reaches 32 + 90 = 122. The format
  // 12 row maps the 100 codes 0x20 to 0x83 from glyph 1, so its last one is 100, one too many.
  constexpr uint32_t kGlyphs = 100;
  // Segment 2's id array starts right after the four idRangeOffset words:
  // its offset is counted from its own word (two words before the end).
  const std::vector<Segment> plain4 = {{32, 34, 0x10000 - 31, 0}, {40, 42, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}};
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
    uint32_t platform, encoding, format;
    bool read;
    std::vector<uint32_t> codes;
  };
  // The closing 0xFFFF segment has delta 1, which wraps to glyph 0 and so adds no code; delta 2
  // makes it glyph 1 and the table is refused. In the id array row the codes 40 to 48 need nine
  // ids where two are present.
  const Case cases[] = {
      // 32..34 -> 1..3; 40 -> 0 (skipped), 41 -> 5 + 0, 42 -> 6.
      {"format 4", Format4(plain4, {0, 5, 6}), 3, 1, 4, true, {32, 33, 34, 41, 42}},
      {"format 4, code 0 to glyph 0 skipped",
       Format4({{0, 2, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}), 3, 1, 4, true, {1, 2}},
      {"format 4, segments out of order",
       Format4({{40, 42, 0, 0}, {32, 34, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, segments overlap",
       Format4({{32, 40, 0, 0}, {40, 42, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, start past end", Format4({{34, 32, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, glyph past the count", Format4({{32, 34, 90, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, id array past the table", Format4({{40, 48, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {1, 2}), 3, 1, 4,
       false, {}},
      {"format 4, odd id offset", Format4({{40, 40, 0, 3}, {0xFFFF, 0xFFFF, 1, 0}}, {1, 2}), 3, 1, 4, false, {}},
      {"format 4, no final segment", Format4({{32, 34, 0, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, 0xFFFF maps to a glyph", Format4({{0xFFFF, 0xFFFF, 2, 0}}, {}), 3, 1, 4, false, {}},
      {"format 4, length past the table", Format4(plain4, {0, 5, 6}, 2), 3, 1, 4, false, {}},
      {"format 4, truncated", [&] {
         auto t = Format4(plain4, {0, 5, 6});
         // 20 bytes keep the record and the first four subtable words, so the stated length of 46
         // is still there but the segments are gone.
         t.resize(20);
         return t;
       }(), 3, 1, 4, false, {}},
      // Group 1 starts at glyph 0: its first code has no glyph.
      {"format 12", Format12({{0x20, 0x22, 0}, {0x1F600, 0x1F601, 10}}), 3, 10, 12, true,
       {0x21, 0x22, 0x1F600, 0x1F601}},
      {"format 12, groups out of order", Format12({{0x30, 0x32, 1}, {0x20, 0x22, 5}}), 3, 10, 12, false, {}},
      {"format 12, groups overlap", Format12({{0x20, 0x30, 1}, {0x30, 0x32, 50}}), 3, 10, 12, false, {}},
      {"format 12, glyph past the count", Format12({{0x20, 0x83, 1}}), 3, 10, 12, false, {}},
      {"format 12, glyph id overflows", Format12({{0x20, 0x21, 0xFFFFFFFFu}}), 3, 10, 12, false, {}},
      {"format 12, code past U+10FFFF", Format12({{0x110000, 0x110001, 1}}), 3, 10, 12, false, {}},
      {"format 12, two records of the map", Format12({{0x20, 0x22, 1}}, 2), 3, 10, 12, false, {}},
      {"no record of the map", Format12({{0x20, 0x22, 1}}), 3, 1, 12, false, {}},
      {"another format asked", Format12({{0x20, 0x22, 1}}), 3, 10, 4, false, {}},
      {"format 6 asked", Format12({{0x20, 0x22, 1}}), 3, 10, 6, false, {}},
      {"record past the table", {0, 0, 0, 1, 0, 3, 0, 10, 0, 0, 0, 11}, 3, 10, 12, false, {}},
      {"header only", {0, 0, 0, 5}, 3, 10, 12, false, {}},
      {"empty", {}, 3, 10, 12, false, {}},
  };
  for (const Case& c : cases) {
    // The 99 stands for codes the caller already holds, which must survive both outcomes.
    std::vector<uint32_t> codes{99};
    // For the empty row data() may be null, with size 0.
    const bool read = FontCmap_ReadCodes(c.table.data(), c.table.size(), c.platform, c.encoding, c.format, kGlyphs,
                                         codes);
    EXPECT_EQ(read, c.read) << c.name;
    std::vector<uint32_t> expected{99};
    expected.insert(expected.end(), c.codes.begin(), c.codes.end());
    // A refused table leaves just the 99, even where its first segment or group was valid, so no
    // partial result may leak out.
    EXPECT_EQ(codes, expected) << c.name;
  }
}

}  // namespace
}  // namespace font_cmap_test
