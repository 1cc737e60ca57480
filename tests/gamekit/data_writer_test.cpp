// The data-file writer: exact framing and fix-ups, the string pool, and the
// chunk builders' layouts read back through the engine's checked reads.
#include "gamekit/data_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamekit/chunk_assets.h"
#include "gamekit/chunk_code.h"
#include "gamekit/chunk_header.h"
#include "gamekit/game_builder.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"

namespace {

using gamekit::BuiltGame;
using gamekit::ChunkSpan;
using gamekit::DataWriter;
using gamekit::GetU32;
using gamekit::WriterError;

// Points the engine's loaded-block record at a built file for the test's
// lifetime, so every read below goes through CodeLoad_* as the engine's do.
class LoadedFile {
 public:
  // The engine's record is shared state that holds a raw pointer into bytes_, so just one
  // LoadedFile may be alive at a time. The NUL is appended before data() is taken, as push_back
  // can move the buffer, and size leaves it out to state the file's real length.
  explicit LoadedFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    CodeLoad_Reset();
    bytes_.push_back(0);  // the loader's NUL after the last byte
    CodeLoad_State().base = bytes_.data();
    CodeLoad_State().size = bytes_.size() - 1;
  }
  ~LoadedFile() { CodeLoad_Reset(); }
  // EXPECT_TRUE does not stop the caller, so v is preset: a failed read must not hand back an
  // uninitialised value.
  uint32_t U32(uint64_t at) const {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(CodeLoad_ReadU32(at, &v)) << "read outside the file at " << at;
    return v;
  }
  // A null result is reported and then replaced by "", since building a std::string from a null
  // pointer is undefined.
  std::string Text(uint64_t at) const {
    const char* t = CodeLoad_TextAt(at);
    EXPECT_NE(t, nullptr) << "no text at " << at;
    return t != nullptr ? t : "";
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Throws instead of using ASSERT, which needs a void function; the test then fails with the
// chunk's name. The reference comes out of game, so keep game alive while using it.
const ChunkSpan& Chunk(const BuiltGame& game, const char* id) {
  const ChunkSpan* c = game.Chunk(id);
  if (c == nullptr) throw std::runtime_error(std::string("no chunk ") + id);
  return *c;
}

// ---- The writer itself -------------------------------------------------------

TEST(DataWriter, FramesChunksWithExactSizesAndTheFormSize) {
  DataWriter w;
  // Eight bytes of FORM header and eight of chunk header put the first data at 16. Seven data
  // bytes end at 23, so BBBB's size word is at 27 and its data at 31, with no padding; CCCC's data
  // then starts at 39.
  const uint32_t a = w.BeginChunk("AAAA");
  w.U8(1);
  w.U16(0x0302);
  w.U32(0x07060504);
  w.EndChunk();
  const uint32_t b = w.BeginChunk("BBBB");
  w.EndChunk();
  w.BeginChunk("CCCC");
  w.U64(0x0F0E0D0C0B0A0908ull);
  w.F32(1.0f);
  w.EndChunk();
  const std::vector<uint8_t> f = w.Finish();

  ASSERT_EQ(f.size(), 8u + (8 + 7) + 8 + (8 + 12));
  EXPECT_EQ(std::memcmp(f.data(), "FORM", 4), 0);
  EXPECT_EQ(GetU32(f, 4), f.size() - 8);
  EXPECT_EQ(a, 16u);
  EXPECT_EQ(std::memcmp(f.data() + 8, "AAAA", 4), 0);
  EXPECT_EQ(GetU32(f, 12), 7u);
  for (uint8_t i = 1; i <= 7; ++i) EXPECT_EQ(f[15 + i], i);  // little-endian bytes 1..7
  EXPECT_EQ(b, 31u);
  EXPECT_EQ(GetU32(f, 27), 0u);
  EXPECT_EQ(GetU32(f, 39), 0x0B0A0908u);
  EXPECT_EQ(GetU32(f, 47), 0x3F800000u);

  const auto& chunks = w.Chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].id, "AAAA");
  EXPECT_EQ(chunks[1].data_offset, 31u);
  EXPECT_EQ(chunks[1].size, 0u);
  EXPECT_EQ(chunks[2].End(), f.size());
}

TEST(DataWriter, ResolvesForwardAndBackwardReferencesToAbsoluteOffsets) {
  DataWriter w;
  w.BeginChunk("TEST");
  w.Label("before");
  w.U32(0xAAAAAAAA);
  w.Ref("after");        // forward
  w.Ref("before");       // backward
  w.Ref("after", 4);     // with an addend
  // RefAt patches a word that has already been written, so the word's offset is taken before the
  // placeholder 0 goes in.
  const uint32_t patched = w.Offset();
  w.U32(0);
  w.RefAt(patched, "before", -8);
  w.Label("after");
  w.U32(0xBBBBBBBB);
  w.EndChunk();
  const std::vector<uint8_t> f = w.Finish();

  // Five words lie between the labels, so after is 36. The addend is applied to the resolved
  // offset: after + 4 is 40 and before - 8 is 8.
  const uint32_t before = 16, after = before + 20;
  EXPECT_EQ(GetU32(f, before + 4), after);
  EXPECT_EQ(GetU32(f, before + 8), before);
  EXPECT_EQ(GetU32(f, before + 12), after + 4);
  EXPECT_EQ(GetU32(f, before + 16), before - 8);
  ASSERT_EQ(w.References().size(), 4u);
  EXPECT_EQ(w.References()[0].at, before + 4);
}

TEST(DataWriter, MisuseThrows) {
  {
    DataWriter w;
    w.BeginChunk("TEST");
    w.Ref("nowhere");
    w.EndChunk();
    // A reference to an undefined label is accepted until Finish, because up to then a forward
    // reference can still be met.
    EXPECT_THROW(w.Finish(), WriterError);
  }
  {
    DataWriter w;
    w.Label("x");
    EXPECT_THROW(w.Label("x"), WriterError);
  }
  {
    DataWriter w;
    w.BeginChunk("TEST");
    EXPECT_THROW(w.BeginChunk("NEST"), WriterError);
    EXPECT_THROW(w.Finish(), WriterError);  // still open
  }
  {
    DataWriter w;
    EXPECT_THROW(w.BeginChunk("TOOLONG"), WriterError);
    EXPECT_THROW(w.EndChunk(), WriterError);
  }
  {
    DataWriter w;
    w.BeginChunk("TEST");
    // StringRef just puts the text in the pool; without WriteStringPool there is no record for it
    // to point at.
    w.StringRef("pooled, but no STRG");
    w.EndChunk();
    EXPECT_THROW(w.Finish(), WriterError);
  }
}

TEST(DataWriter, StringReferencesPointFourBytesIntoSharedStrgRecords) {
  DataWriter w;
  w.BeginChunk("USES");
  w.StringRef("alpha");
  w.StringRef("");
  w.StringRef("alpha");  // shared with the first
  w.StringRef("gamma ray");
  w.EndChunk();
  // Equal texts share a slot, so the four references make three strings, numbered by first use:
  // alpha 0, the empty text 1, gamma ray 2.
  EXPECT_EQ(w.StringIndex("gamma ray"), 2);
  w.WriteStringPool();
  EXPECT_THROW(w.StringRef("late"), WriterError);
  EXPECT_EQ(w.StringIndex("alpha"), 0);  // known texts still answer
  const std::vector<uint8_t> f = w.Finish();

  LoadedFile file(f);
  const ChunkSpan& strg = w.Chunks()[1];
  ASSERT_EQ(strg.id, "STRG");
  EXPECT_EQ(strg.size % 4, 0u);
  ASSERT_EQ(file.U32(strg.data_offset), 3u);
  const char* expected[] = {"alpha", "", "gamma ray"};
  for (uint32_t i = 0; i < 3; ++i) {
    // A record is a length word, the characters and a NUL. The table holds the record's offset,
    // while StringRef gives the offset of the characters, four bytes further.
    const uint32_t record = file.U32(strg.data_offset + 4 + 4 * i);
    EXPECT_EQ(record % 4, 0u);
    EXPECT_EQ(file.U32(record), std::strlen(expected[i]));
    EXPECT_EQ(file.Text(record + 4), expected[i]);
    EXPECT_LE(record + 4 + std::strlen(expected[i]) + 1, strg.End());
  }
  const uint32_t uses = 16;
  EXPECT_EQ(file.U32(uses), file.U32(strg.data_offset + 4) + 4);
  EXPECT_EQ(file.U32(uses + 8), file.U32(uses));
  EXPECT_EQ(file.Text(file.U32(uses + 12)), "gamma ray");
  // The engine's own string-table read agrees.
  CodeLoad_State().string_count = 3;
  CodeLoad_State().string_table = strg.data_offset + 4;
  const char* text = nullptr;
  uint32_t length = 0;
  // Index 2 counts from string_table, which therefore has to point past the count word, at the
  // first record offset.
  ASSERT_TRUE(CodeLoad_StringEntry(2, &text, &length));
  EXPECT_EQ(std::string(text, length), "gamma ray");
}

TEST(DataWriter, ListChunksRejectsBrokenFraming) {
  std::vector<uint8_t> f = gamekit::BuildMinimalGame().bytes;
  EXPECT_NO_THROW(gamekit::ListChunks(f));
  std::vector<uint8_t> off_by_one = f;
  // The form size should be the file size less 8; less 7 claims a byte that is not there. In the
  // truncated copy the form size is right again, but the last chunk runs one byte past the end.
  gamekit::SetU32(off_by_one, 4, static_cast<uint32_t>(f.size() - 7));
  EXPECT_THROW(gamekit::ListChunks(off_by_one), WriterError);
  std::vector<uint8_t> truncated(f.begin(), f.end() - 1);
  gamekit::SetU32(truncated, 4, static_cast<uint32_t>(truncated.size() - 8));
  EXPECT_THROW(gamekit::ListChunks(truncated), WriterError);
  EXPECT_THROW(gamekit::ListChunks({'F', 'O'}), WriterError);
}

// ---- Header chunks ----------------------------------------------------------

TEST(Gen8Builder, PlacesTheRoomOrderWhereEachVersionReadsIt) {
  struct Case {
    uint8_t version;
    uint32_t count_at;
  };
  // Each pair is a bytecode version and the byte offset of the room count within GEN8. The
  // versions sit on both sides of each step, such as 9 at 100 and 10 at 104.
  const Case cases[] = {{0, 44},   {7, 44},   {8, 100},  {9, 100},  {10, 104}, {11, 112},
                        {12, 120}, {13, 124}, {14, 128}, {15, 128}, {17, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE("bytecode version " + std::to_string(c.version));
    EXPECT_EQ(gamekit::Gen8_RoomOrderOffset(c.version), c.count_at);
    for (uint32_t major : {1u, 2u}) {
      DataWriter w;
      gamekit::Gen8Desc d;
      d.bytecode_version = c.version;
      d.major_version = major;
      d.room_order = {2, 0, 1};
      d.game_speed = 30.0f;
      gamekit::WriteGen8(w, d);
      w.WriteStringPool();
      LoadedFile file(w.Finish());
      const ChunkSpan& gen8 = w.Chunks()[0];
      const uint32_t base = gen8.data_offset;
      const bool speed = c.version >= 14 && major >= 2;
      // The 16 bytes are the count and three room indices. Version 14 and up with major version 2
      // adds 44 more, whose last word, at +40, is the game speed as a float.
      EXPECT_EQ(gen8.size, c.count_at + 16 + (speed ? 44u : 0u));
      EXPECT_EQ(file.U32(base + c.count_at), 3u);
      EXPECT_EQ(file.U32(base + c.count_at + 4), 2u);
      EXPECT_EQ(file.U32(base + c.count_at + 12), 1u);
      if (speed) {
        uint32_t bits = file.U32(base + c.count_at + 16 + 40);
        float f = 0;
        std::memcpy(&f, &bits, 4);
        EXPECT_EQ(f, 30.0f);
      }
      uint8_t version = 0;
      std::memcpy(&version, CodeLoad_State().base + base + 1, 1);
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(file.Text(file.U32(base + 40)), "gamekit_game");
      EXPECT_EQ(file.Text(file.U32(base + 8)), "Default");
      EXPECT_EQ(file.U32(base + 20), 1u);  // game id
      // Guarded because in the shorter layouts the same offset means something else: at version 7
      // offset 44 is the room count, 3 here, and not the major version. The guards below work
      // alike: offset 100 is the room count at versions 8 and 9 but a text at 10.
      if (c.version >= 8) {
        EXPECT_EQ(file.U32(base + 44), major);
        EXPECT_EQ(file.U32(base + 60), 640u);
        EXPECT_EQ(file.U32(base + 64), 480u);
      }
      if (c.version >= 10) {
        EXPECT_EQ(file.Text(file.U32(base + 100)), "gamekit game");
      }
      if (c.version >= 12) {
        EXPECT_EQ(file.U32(base + 112), 0xFFFFFFFFu);
      }
      if (c.version >= 14) {
        EXPECT_EQ(file.U32(base + 124), 6502u);
      }
    }
  }
}

TEST(OptnBuilder, WritesBothLayoutsWithTheirConstantLists) {
  for (bool new_layout : {true, false}) {
    SCOPED_TRACE(new_layout ? "new layout" : "old layout");
    DataWriter w;
    gamekit::OptnDesc d;
    d.new_layout = new_layout;
    d.layout_version = 3;
    d.flags = 0x123456789ull;
    d.window_colour = 0x00FF00;
    d.old_freeze = 1;
    d.constants = {{"@@DrawColour", "0xFF0000"}, {"answer", "42"}};
    gamekit::WriteOptn(w, d);
    w.WriteStringPool();
    LoadedFile file(w.Finish());
    const uint32_t base = w.Chunks()[0].data_offset;
    const uint32_t count_at = new_layout ? 60 : 140;
    EXPECT_EQ(w.Chunks()[0].size, count_at + 4 + 16);
    EXPECT_EQ(file.U32(base + count_at), 2u);
    EXPECT_EQ(file.Text(file.U32(base + count_at + 4)), "@@DrawColour");
    EXPECT_EQ(file.Text(file.U32(base + count_at + 8)), "0xFF0000");
    EXPECT_EQ(file.Text(file.U32(base + count_at + 16)), "42");
    if (new_layout) {
      // The first word differs between the layouts: -1 in the new one, 0 in the old one as built
      // here.
      EXPECT_EQ(static_cast<int32_t>(file.U32(base)), -1);
      EXPECT_EQ(file.U32(base + 4), 3u);
      EXPECT_EQ(file.U32(base + 8), 0x23456789u);
      EXPECT_EQ(file.U32(base + 12), 0x1u);
      EXPECT_EQ(file.U32(base + 20), 0x00FF00u);
    } else {
      EXPECT_EQ(file.U32(base), 0u);
      EXPECT_EQ(file.U32(base + 16), 1u);  // show cursor
      EXPECT_EQ(file.U32(base + 32), 0x00FF00u);
      EXPECT_EQ(file.U32(base + 60), 1u);  // Alt+Enter
      EXPECT_EQ(file.U32(base + 88), 1u);  // freeze
      EXPECT_EQ(file.U32(base + 128), 0u);
    }
  }
}

TEST(LangBuilder, WritesEntryNamesThenOneRecordPerLanguage) {
  DataWriter w;
  gamekit::LangDesc d;
  d.entries = {"hello", "bye"};
  d.languages = {{"en", "US", {"Hello", "Bye"}}, {"fr", "", {"Bonjour"}}};
  gamekit::WriteLang(w, d);
  w.WriteStringPool();
  LoadedFile file(w.Finish());
  const uint32_t base = w.Chunks()[0].data_offset;
  // Three header words and two entry names, then for each language two names and one text per
  // entry: 12 + 8 + 2 * 16 = 52 bytes.
  EXPECT_EQ(w.Chunks()[0].size, 12u + 4 * 2 + 2 * 4 * (2 + 2));
  EXPECT_EQ(file.U32(base + 4), 2u);
  EXPECT_EQ(file.U32(base + 8), 2u);
  EXPECT_EQ(file.Text(file.U32(base + 16)), "bye");
  // French is the second record, after 20 bytes of header and entry names and 16 of English. It
  // has one text for two entries; the other is filled in as "" so that the records keep one size.
  const uint32_t fr = base + 20 + 16;
  EXPECT_EQ(file.Text(file.U32(fr)), "fr");
  EXPECT_EQ(file.Text(file.U32(fr + 4)), "");
  EXPECT_EQ(file.Text(file.U32(fr + 8)), "Bonjour");
  EXPECT_EQ(file.Text(file.U32(fr + 12)), "");  // a missing text is empty
}

// ---- Code chunks --------------------------------------------------------------

// Two blocks that share names: "x" three times (over both blocks), "count"
// once, the function "helper" twice and "show_debug_message" once.
gamekit::GameDesc TwoBlockGame(uint8_t version) {
  gamekit::GameDesc d;
  d.header.bytecode_version = version;
  d.code.push_back({"first", R"(
      push.v self.x
      pop.v.v self.x
      call.i helper 0
      popz.v
      push.s "shared text"
      conv.s.v
      call.i show_debug_message 1
      popz.v
      exit.i
  )", -1, 0, 0, {}});
  d.code.push_back({"second", R"(
      push.g.v count
      call.i helper 0
      popz.v
      push.v self.x
      popz.v
      exit.i
  )", -1, 0, 0, {}});
  d.scripts = {{"helper", "second", false}};
  d.global_init = {"first"};
  d.rooms.push_back(gamekit::RoomDesc{});
  return d;
}

// The chain of a name as the loader walks it: offsets of the occurrences.
std::vector<uint32_t> WalkVariableChain(const LoadedFile& file, uint32_t first, uint32_t count, bool new_format) {
  // The first offset must be that of an instruction. Its operand word, four bytes on, holds the
  // signed distance to the next occurrence below some kind bits; shifting left and back by 4 (new)
  // or 3 (old) drops those bits and extends the sign. In the new format 0xA0000010 gives a step of
  // 16. The last occurrence's distance is read too, but leads nowhere that is used.
  std::vector<uint32_t> at;
  uint32_t here = first;
  for (uint32_t k = 0; k < count; ++k) {
    at.push_back(here);
    const uint32_t word = file.U32(here + 4);
    const int32_t distance = new_format ? static_cast<int32_t>(word << 4) >> 4 : static_cast<int32_t>(word << 3) >> 3;
    here += static_cast<uint32_t>(distance);
  }
  return at;
}

TEST(CodeBuilder, NewFormatChainsLeadFromEachVariRecordThroughItsOccurrences) {
  const BuiltGame game = gamekit::BuildGame(TwoBlockGame(17));
  LoadedFile file(game.bytes);
  const ChunkSpan& vari = Chunk(game, "VARI");
  const ChunkSpan& code = Chunk(game, "CODE");
  ASSERT_EQ(vari.size, 12u + 2 * 20);
  EXPECT_EQ(file.U32(vari.data_offset), 2u);      // globals: one per record
  EXPECT_EQ(file.U32(vari.data_offset + 4), 2u);  // instance variables
  EXPECT_EQ(file.U32(vari.data_offset + 8), 8u);
  struct Expect {
    const char* name;
    uint32_t count;
    uint8_t opcodes[3];
  };
  // In code order x is pushed and popped in "first" and pushed again in "second", so its chain
  // crosses from one block into the next; push.g.v gives count a different opcode.
  const Expect expect[] = {{"x", 3, {vm::OP_PUSH, vm::OP_POP, vm::OP_PUSH}}, {"count", 1, {vm::OP_PUSHGLB}}};
  for (uint32_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(expect[r].name);
    const uint32_t rec = vari.data_offset + 12 + 20 * r;
    EXPECT_EQ(file.Text(file.U32(rec)), expect[r].name);
    ASSERT_EQ(file.U32(rec + 12), expect[r].count);
    const std::vector<uint32_t> at = WalkVariableChain(file, file.U32(rec + 16), expect[r].count, true);
    for (uint32_t k = 0; k < at.size(); ++k) {
      EXPECT_GE(at[k], code.data_offset);
      EXPECT_LT(at[k] + 8, code.End());
      EXPECT_EQ(file.U32(at[k]) >> 24, expect[r].opcodes[k]) << "occurrence " << k;
      // The kind bits above the chain stay as assembled.
      EXPECT_NE(file.U32(at[k] + 4) & vm::VARREF_SCOPE_IMM, 0u);
    }
  }
}

TEST(CodeBuilder, NewFormatFunctionChainsRunOverOperandWords) {
  const BuiltGame game = gamekit::BuildGame(TwoBlockGame(17));
  LoadedFile file(game.bytes);
  const ChunkSpan& func = Chunk(game, "FUNC");
  ASSERT_EQ(file.U32(func.data_offset), 2u);
  const uint32_t helper = func.data_offset + 4;
  EXPECT_EQ(file.Text(file.U32(helper)), "helper");
  ASSERT_EQ(file.U32(helper + 4), 2u);
  // This chain starts at the operand word, not at the instruction as a variable chain does, so the
  // opcode is one word back. The whole operand is the distance to the next operand, with no bits
  // to mask.
  uint32_t operand = file.U32(helper + 8);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(file.U32(operand - 4) >> 24, vm::OP_CALL) << "occurrence " << k;
    operand += file.U32(operand);
  }
  EXPECT_EQ(file.Text(file.U32(helper + 12)), "show_debug_message");
  EXPECT_EQ(file.U32(helper + 16), 1u);
  // The local-name tables follow: one per block, no locals here.
  const uint32_t locals = helper + 24;
  EXPECT_EQ(file.U32(locals), 2u);
  EXPECT_EQ(file.Text(file.U32(locals + 8)), "first");
  // After its count the table has, per block, one word and the block's name; with no locals
  // nothing else follows, so the chunk ends after 2 * 8 bytes.
  EXPECT_EQ(locals + 4 + 2 * 8, func.End());
}

TEST(CodeBuilder, NewerLayoutEntriesLeadToTheirBytecodeAndEntryOffsets) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  // The -1 has the local count taken from the listing, here a and b, while 3 and 4 are the two
  // argument fields. The entry inner_fn starts at the label inner and carries its own 5, 1 and 2.
  d.code.push_back({"outer", R"(
      push.i.e 1
      pop.v.v local.a
    inner:
      push.l.v b
      ret.v
  )", -1, 3, 4, {{"inner_fn", "inner", 5, 1, 2}}});
  const BuiltGame game = gamekit::BuildGame(d);
  LoadedFile file(game.bytes);
  const ChunkSpan& code = Chunk(game, "CODE");
  // CodeLoad_CodeEntryOffset looks entries up through the engine's record, so the count and the
  // table's offset, just past the count word, are filled in first. Entry 0 is the block that
  // MinimalGameDesc brings along.
  CodeLoad_State().code_count = static_cast<int32_t>(file.U32(code.data_offset));
  CodeLoad_State().code_table = code.data_offset + 4;
  ASSERT_EQ(CodeLoad_State().code_count, 3);

  uint32_t outer = 0, inner = 0;
  ASSERT_TRUE(CodeLoad_CodeEntryOffset(1, &outer));
  ASSERT_TRUE(CodeLoad_CodeEntryOffset(2, &inner));
  EXPECT_EQ(file.Text(file.U32(outer)), "outer");
  EXPECT_EQ(file.Text(file.U32(inner)), "inner_fn");
  EXPECT_EQ(file.U32(outer + 4), 6u * 4);  // pop.v has an operand, push.l.v too
  uint16_t locals = 0, args = 0;
  ASSERT_TRUE(CodeLoad_ReadU16(outer + 8, &locals));
  ASSERT_TRUE(CodeLoad_ReadU16(outer + 10, &args));
  EXPECT_EQ(locals, 2u);  // a and b
  // Two fields share the 16 bits, 13 low bits and 3 above them, so 3 and 4 pack to 0x8003.
  EXPECT_EQ(args, 3u | (4u << 13));
  ASSERT_TRUE(CodeLoad_ReadU16(inner + 8, &locals));
  ASSERT_TRUE(CodeLoad_ReadU16(inner + 10, &args));
  EXPECT_EQ(locals, 5u);
  EXPECT_EQ(args, 1u | (2u << 13));
  int32_t rel_outer = 0, rel_inner = 0;
  ASSERT_TRUE(CodeLoad_ReadS32(outer + 12, &rel_outer));
  ASSERT_TRUE(CodeLoad_ReadS32(inner + 12, &rel_inner));
  // The stored distance is relative to its own field at +12, not to the record or the file. The
  // two entries lie at different places, so different distances must land on the same block.
  const uint32_t bytecode = outer + 12 + static_cast<uint32_t>(rel_outer);
  EXPECT_EQ(inner + 12 + static_cast<uint32_t>(rel_inner), bytecode);  // one shared block
  EXPECT_EQ(file.U32(bytecode) >> 24, vm::OP_PUSHI);
  EXPECT_EQ(file.U32(outer + 16), 0u);
  // push.i.e takes 4 bytes and pop.v.v 8, so the label inner is 12 bytes into the block, where
  // push.l.v stands.
  EXPECT_EQ(file.U32(inner + 16), 12u);
  EXPECT_EQ(file.U32(bytecode + 12) >> 24, vm::OP_PUSHLOC);
  EXPECT_LE(bytecode + 24, code.End());
}

// The old opcode numbering back to the current one (the loader's table).
uint32_t UpgradeWord(uint32_t word) {
  // The low five bits of the opcode are mapped and the upper three stay. Old 17 to 22 were one
  // opcode per comparison and all become 21, with the kind, old - 16, in bits 8 to 15: old 19
  // becomes 21 with kind 3.
  static const uint8_t kNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
  const uint32_t old = (word >> 24) & 31u;
  uint32_t w = (word & ~(31u << 24)) | (uint32_t{kNew[old]} << 24);
  if (kNew[old] == 21) w = (w & ~0xFF00u) | ((old - 16) << 8);
  return w;
}

TEST(CodeBuilder, OldOpcodeNumberingRoundTripsThroughTheUpgradeTable) {
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t low = op & 31u;
    // Opcode 21 can be converted only with a valid comparison kind, so those words carry kind 3;
    // the 5 in the low byte shows that the operand survives the trip.
    const uint32_t word = (op << 24) | (low == 21 ? 0x0300u : 0u) | 0x0005u;
    // The current numbers 1 to 4 do not appear in the table above, and neither does 30, so no old
    // number could lead back to them.
    if (low >= 1 && low <= 4) {
      EXPECT_THROW(gamekit::Bytecode_DowngradeWord(word), WriterError) << op;
    } else if (low == 30) {
      EXPECT_THROW(gamekit::Bytecode_DowngradeWord(word), WriterError) << op;
    } else {
      EXPECT_EQ(UpgradeWord(gamekit::Bytecode_DowngradeWord(word)), word) << op;
    }
  }
  // Kinds 1 to 6 belong to old 17 to 22; kind 0 would give 16, which upgrades to 20.
  EXPECT_THROW(gamekit::Bytecode_DowngradeWord(0x15000000u), WriterError);  // comparison kind 0
}

TEST(CodeBuilder, OldFormatWritesTwelveByteRecordsAndOldEntries) {
  gamekit::GameDesc d;
  d.header.bytecode_version = 14;
  d.code.push_back({"main", R"(
      push.v self.x
      pop.v.v self.x
      call.i helper 0
      call.i helper 0
      exit.i
  )", -1, 0, 0, {}});
  d.rooms.push_back(gamekit::RoomDesc{});
  const BuiltGame game = gamekit::BuildGame(d);
  LoadedFile file(game.bytes);

  const ChunkSpan& vari = Chunk(game, "VARI");
  ASSERT_EQ(vari.size, 12u);
  EXPECT_EQ(file.Text(file.U32(vari.data_offset)), "x");
  ASSERT_EQ(file.U32(vari.data_offset + 4), 2u);
  const std::vector<uint32_t> at = WalkVariableChain(file, file.U32(vari.data_offset + 8), 2, false);
  EXPECT_EQ(UpgradeWord(file.U32(at[0])) >> 24, vm::OP_PUSH);
  EXPECT_EQ(UpgradeWord(file.U32(at[1])) >> 24, vm::OP_POP);

  const ChunkSpan& func = Chunk(game, "FUNC");
  ASSERT_EQ(func.size, 12u);  // no count word, no local names
  ASSERT_EQ(file.U32(func.data_offset + 4), 2u);
  // Unlike in the newer format, the first occurrence is the instruction itself, and the distance
  // in the operand at call + 4 runs from instruction to instruction.
  const uint32_t call = file.U32(func.data_offset + 8);  // the instruction
  EXPECT_EQ(UpgradeWord(file.U32(call)) >> 24, vm::OP_CALL);
  EXPECT_EQ(UpgradeWord(file.U32(call + file.U32(call + 4))) >> 24, vm::OP_CALL);

  const ChunkSpan& code = Chunk(game, "CODE");
  const uint32_t entry = file.U32(code.data_offset + 4);
  EXPECT_EQ(file.Text(file.U32(entry)), "main");
  // Push, pop and the two calls take two words each and exit.i one. The bytecode follows the
  // entry's two words directly, so it starts at entry + 8 and its 36 bytes reach the chunk's end.
  EXPECT_EQ(file.U32(entry + 4), 9u * 4);
  EXPECT_EQ(UpgradeWord(file.U32(entry + 8)) >> 24, vm::OP_PUSH);
  EXPECT_EQ(entry + 8 + 36, code.End());

  // A write reference has no place in an old-format operand.
  gamekit::GameDesc bad = d;
  // "[ref]" sets bit 28 (its kind is 0x30000000), which in the old format belongs to the 29-bit
  // distance, so the two would collide.
  bad.code[0].listing = "push.v self.x[ref]\nexit.i";
  EXPECT_THROW(gamekit::BuildGame(bad), WriterError);
  // Nor do shared blocks.
  bad = d;
  // Copying d again has restored the valid listing, so the extra entry alone causes this error.
  bad.code[0].entries.push_back({"sub", "x", 0, 0, 0});
  EXPECT_THROW(gamekit::BuildGame(bad), WriterError);
}

// ---- Asset chunks and the whole game ------------------------------------------

TEST(GameBuilder, MinimalGameHasEveryChunkAndOnlyReferencesInsideTheFile) {
  const BuiltGame game = gamekit::BuildMinimalGame();
  const char* order[] = {"GEN8", "OPTN", "SCPT", "GLOB", "OBJT", "ROOM", "TPAG",
                         "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO"};
  ASSERT_EQ(game.chunks.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(game.chunks[i].id, order[i]);
  EXPECT_EQ(game.chunks.back().End(), game.bytes.size());

  LoadedFile file(game.bytes);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(game.references.empty());
  for (const gamekit::RefPosition& r : game.references) {
    const uint32_t target = file.U32(r.at);
    EXPECT_LT(target, game.bytes.size()) << "reference at " << r.at;
    if (r.kind == gamekit::RefKind::kString) {
      EXPECT_NE(CodeLoad_TextAt(target), nullptr);
      // A string reference points at the characters, so the length word of its record is four
      // bytes before.
      EXPECT_EQ(file.U32(target - 4), std::strlen(CodeLoad_TextAt(target)));
    }
  }

  const ChunkSpan& glob = Chunk(game, "GLOB");
  EXPECT_EQ(glob.size, 8u);
  EXPECT_EQ(file.U32(glob.data_offset + 4), 0u);  // code index 0
  const ChunkSpan& scpt = Chunk(game, "SCPT");
  const uint32_t script = file.U32(scpt.data_offset + 4);
  EXPECT_EQ(file.Text(file.U32(script)), "main");
  EXPECT_EQ(file.U32(script + 4), 0u);
  const ChunkSpan& gen8 = Chunk(game, "GEN8");
  EXPECT_EQ(file.U32(gen8.data_offset + 128), 1u);  // the room order: room 0
  EXPECT_EQ(file.U32(gen8.data_offset + 132), 0u);
  EXPECT_EQ(file.U32(Chunk(game, "OBJT").data_offset), 0u);
  EXPECT_EQ(file.U32(Chunk(game, "TXTR").data_offset), 0u);
  // The global-init code names both built-ins it calls.
  const ChunkSpan& func = Chunk(game, "FUNC");
  EXPECT_EQ(file.U32(func.data_offset), 2u);
  EXPECT_EQ(file.Text(file.U32(func.data_offset + 4)), "show_debug_message");
  EXPECT_EQ(file.Text(file.U32(func.data_offset + 16)), "game_end");
}

TEST(GameBuilder, RoomRecordsCarryTheirFieldsAndEmptyLists) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  d.rooms.clear();
  gamekit::RoomDesc a;
  a.name = "first";
  a.caption = "The first";
  a.width = 320;
  a.height = 200;
  a.speed = 30;
  a.persistent = true;
  a.instances.push_back({16, 32, 0, 100005, -1, -1});
  gamekit::RoomDesc gap;
  gap.empty_slot = true;
  gamekit::RoomDesc b;
  b.name = "second";
  d.rooms = {a, gap, b};
  d.room_creation_code = {"gml_GlobalScript_main"};
  const BuiltGame game = gamekit::BuildGame(d);
  LoadedFile file(game.bytes);
  const ChunkSpan& room = Chunk(game, "ROOM");
  ASSERT_EQ(file.U32(room.data_offset), 3u);
  EXPECT_EQ(file.U32(room.data_offset + 8), 0u);  // the empty slot
  const uint32_t r = file.U32(room.data_offset + 4);
  EXPECT_EQ(file.Text(file.U32(r)), "first");
  EXPECT_EQ(file.Text(file.U32(r + 4)), "The first");
  EXPECT_EQ(file.U32(r + 8), 320u);
  EXPECT_EQ(file.U32(r + 12), 200u);
  EXPECT_EQ(file.U32(r + 16), 30u);
  EXPECT_EQ(file.U32(r + 20), 1u);
  // Index 0 is a real code block, so "no creation code" needs another value: the second room
  // stores -1 in the same field.
  EXPECT_EQ(file.U32(r + 32), 0u);  // creation code: code index 0
  // An empty list is still written: the field leads to a count of 0 and is not itself 0.
  for (uint32_t list : {40u, 44u, 52u}) EXPECT_EQ(file.U32(file.U32(r + list)), 0u);
  const uint32_t instances = file.U32(r + 48);
  ASSERT_EQ(file.U32(instances), 1u);
  const uint32_t inst = file.U32(instances + 4);
  EXPECT_EQ(file.U32(inst + 4), 32u);
  EXPECT_EQ(file.U32(inst + 12), 100005u);
  EXPECT_EQ(static_cast<int32_t>(file.U32(inst + 16)), -1);
  EXPECT_EQ(file.U32(r + 88), 0u);
  const uint32_t second = file.U32(room.data_offset + 12);
  EXPECT_EQ(static_cast<int32_t>(file.U32(second + 32)), -1);
  // The room order leaves the empty slot out.
  const ChunkSpan& gen8 = Chunk(game, "GEN8");
  // The order stores room indices, so its second entry is 2, with the gap at 1 still counted.
  EXPECT_EQ(file.U32(gen8.data_offset + 128), 2u);
  EXPECT_EQ(file.U32(gen8.data_offset + 136), 2u);
}

TEST(GameBuilder, ObjectRecordsFollowTheVersionsPhysicsBlock) {
  struct Case {
    uint8_t version;
    uint32_t events_at;
  };
  for (const Case c : {Case{17, 84}, Case{8, 72}, Case{5, 36}}) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    DataWriter w;
    gamekit::ObjectDesc o;
    o.name = "obj_player";
    o.solid = true;
    o.depth = -10;
    // Each event is a type, a subtype and a code index. They are given out of type order, yet each
    // must end up in its own type's list.
    o.events = {{3, 0, 7}, {3, 2, 8}, {0, 0, 6}};
    gamekit::WriteObjt(w, {o}, c.version);
    w.WriteStringPool();
    LoadedFile file(w.Finish());
    const uint32_t base = w.Chunks()[0].data_offset;
    ASSERT_EQ(file.U32(base), 1u);
    const uint32_t rec = file.U32(base + 4);
    EXPECT_EQ(file.Text(file.U32(rec)), "obj_player");
    EXPECT_EQ(file.U32(rec + 16), 1u);
    EXPECT_EQ(static_cast<int32_t>(file.U32(rec + 20)), -10);
    const uint32_t table = rec + c.events_at;
    ASSERT_EQ(file.U32(table), 15u);
    // The table has one list offset per event type, so type 3 is at table + 4 + 12. From there the
    // path is list, event, action: the second event's offset at +8 in the list, the action's
    // offset at +8 in the event, and the code index at +32 in the action.
    const uint32_t step = file.U32(table + 4 + 3 * 4);
    ASSERT_EQ(file.U32(step), 2u);
    const uint32_t second = file.U32(step + 8);
    EXPECT_EQ(file.U32(second), 2u);  // subtype
    EXPECT_EQ(file.U32(second + 4), 1u);
    EXPECT_EQ(file.U32(file.U32(second + 8) + 32), 8u);  // the action's code index
    EXPECT_EQ(file.U32(file.U32(table + 4 + 4)), 0u);  // no destroy events
  }
}

TEST(GameBuilder, BadDescriptionsThrow) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  d.global_init = {"missing"};
  EXPECT_THROW(gamekit::BuildGame(d), WriterError);
  d = gamekit::MinimalGameDesc("push.i.e\n");
  EXPECT_THROW(gamekit::BuildGame(d), gamekit::AsmError);
  d = gamekit::MinimalGameDesc();
  // Code blocks are referred to by name, so a second block with the same name is refused.
  d.code.push_back(d.code[0]);
  EXPECT_THROW(gamekit::BuildGame(d), WriterError);
}

}  // namespace
