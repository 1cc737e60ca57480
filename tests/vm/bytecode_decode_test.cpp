// Decoding and preparation: instruction lengths, the index map, handler
// tables shared between code entries, the fast-handler choice, and the check
// that keeps malformed code out of the loop.
#include <gtest/gtest.h>

#include "interpreter_fixture.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter_stack.h"

namespace {

using interp_test::InterpreterTest;
using namespace vm;

// The two tables differ because an operand in the code and the value it leaves on the stack need
// not be the same size. Type 5 (v) takes a 4-byte operand word but a 16-byte stack slot, and type
// 6 takes 4 and 8. Types 8 to 15 have neither.
TEST(BytecodeTables, OperandSizesAndStackWidths) {
  const uint32_t operand[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t width[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t t = 0; t < 16; ++t) {
    EXPECT_EQ(VM_OperandSize(t), operand[t]) << t;
    EXPECT_EQ(VM_StackSlotSize(t), width[t]) << t;
  }
}

// Bit 30 says that an operand follows, and type 1 gives its size: push.d is 4 + 8 = 12 bytes.
// Without the bit the length stays at one word whatever the type.
TEST(BytecodeTables, InstructionLengthFollowsBit30AndType1) {
  EXPECT_EQ(Instr_Length(Instr_Make(OP_PUSH, TYPE_DOUBLE, 0, 0)), 12u);  // push.d
  EXPECT_EQ(Instr_Length(Instr_Make(OP_PUSH, TYPE_NONE, 0, 0)), 4u);     // bit 30, type 8
  EXPECT_EQ(Instr_Length(Instr_Make(OP_PUSH, TYPE_INT, 0, 0)), 8u);
  EXPECT_EQ(Instr_Length(Instr_Make(OP_PUSHV, TYPE_DOUBLE, 0, 0)), 4u);  // no bit 30
  EXPECT_EQ(Instr_Length(kBreakpointWord), 4u);
  EXPECT_EQ(Instr_BranchWords(Instr_MakeBranch(OP_B, 1)), 1);
  // The branch distance is a signed 23-bit field counted in words, so all ones sign-extend to -1
  // and -(1 << 22) is the farthest jump back.
  EXPECT_EQ(Instr_BranchWords(0xB67FFFFFu), -1);  // all 23 bits set
  EXPECT_EQ(Instr_BranchWords(Instr_MakeBranch(OP_B, -(1 << 22))), -(1 << 22));
}

class DecodeTest : public InterpreterTest {};

TEST_F(DecodeTest, IndexMapNumbersInstructionsAndMarksOperandWords) {
  const int32_t index = Game().AddCode("map", R"(
    push.d 1.0        ; 0: words 0-2
    push.i.e 3        ; 1: word 3
    push.i 7          ; 2: words 4-5
    popz.i            ; 3: word 6
    popz.d            ; 4: word 7
    exit.i            ; 5: word 8
  )");
  Game().Commit();
  VMBuffer* buffer = Game().Code(index)->m_buffer;
  buffer->PrepareInstructions();
  // A word that starts an instruction holds its number, and an operand word holds -1. The code is
  // nine words long; the tenth entry stands for the position just past the end and gives 6, the
  // number of the spare slot.
  const int32_t expected[] = {0, -1, -1, 1, 2, -1, 3, 4, 5, 6};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer->GetIndexMap()[i], expected[i]) << i;
  EXPECT_EQ(buffer->GetInstructionCount(), 6);
  EXPECT_EQ(buffer->GetHandlers()[6], nullptr);  // the spare slot
}

// The handler is picked from the whole instruction word and its operand. For call.i the id's range
// decides: 5 is a built-in and 100003 a script, while 499999 names its callee only at run time and
// so cannot have a direct handler.
TEST_F(DecodeTest, ChoosesTheFastHandlers) {
  const int32_t index = Game().AddCode("fast", R"(
    pop.v.v local.a        ; 0 DoPopLocalFast
    pop.v.v self.a         ; 1 Pop
    pop.i.v local.a        ; 2 Pop (type 1 is not v)
    conv.i.v               ; 3 DoConvIntToVar
    conv.i.v mode=1        ; 4 DoConv
    conv.i.d               ; 5 DoConv
    call.i 100003 0        ; 6 DoCallScriptIndex
    call.i 5 1             ; 7 DoCallBuiltin
    call.i 499999 1        ; 8 DoCall: the id comes from the stack
    call.i 500001 0        ; 9 DoCall: an extension
    call.v 0               ; 10 DoCall
    popv.v.v -7            ; 11 Pop (no operand)
    exit.i
  )");
  Game().Commit();
  VMHandler* h = Game().Code(index)->m_buffer->GetHandlers();
  EXPECT_EQ(h[0], DoPopLocalFast);
  EXPECT_EQ(h[1], Pop);
  EXPECT_EQ(h[2], Pop);
  EXPECT_EQ(h[3], DoConvIntToVar);
  EXPECT_EQ(h[4], DoConv);
  EXPECT_EQ(h[5], DoConv);
  EXPECT_EQ(h[6], DoCallScriptIndex);
  EXPECT_EQ(h[7], DoCallBuiltin);
  EXPECT_EQ(h[8], DoCall);
  EXPECT_EQ(h[9], DoCall);
  EXPECT_EQ(h[10], DoCall);
  EXPECT_EQ(h[11], Pop);
}

// Two code entries cut from one block have their own buffers but point at the same bytecode, so
// decoding is done once per bytecode and the handler table and index map are shared.
TEST_F(DecodeTest, EntriesOfOneBlockShareTheTables) {
  int32_t outer = -1;
  const int32_t block = Game().AddBlock("outer", R"(
      push.i.e 1
      conv.i.v
      ret.v
    inner:
      push.i.e 2
      conv.i.v
      ret.v
  )",
                                        {}, &outer);
  const int32_t inner = Game().AddEntry(block, "inner", "inner");
  Game().Commit();
  CCode* a = Game().Code(outer);
  CCode* b = Game().Code(inner);
  ASSERT_NE(a->m_buffer, b->m_buffer);
  EXPECT_EQ(a->m_buffer->m_bytecode, b->m_buffer->m_bytecode);
  // Three one-word instructions come before the label, so the inner entry starts at byte 12.
  EXPECT_EQ(b->m_entryOffset, 12u);

  interp_test::ExpectReal(Run(outer), 1.0);
  // The buffer that ran first is the one registered for this bytecode. The later run of the inner
  // entry takes over its tables, and the prepared count stays at 1.
  EXPECT_EQ(VMBuffer::FindPrepared(a->m_buffer->m_bytecode), a->m_buffer);
  interp_test::ExpectReal(Run(inner), 2.0);
  EXPECT_EQ(a->m_buffer->m_handlers, b->m_buffer->m_handlers);
  EXPECT_EQ(a->m_buffer->m_indexMap, b->m_buffer->m_indexMap);
  EXPECT_EQ(Code_PreparedCount(), 1);

  // The first buffer going away leaves the shared tables to the other one.
  delete a;
  // The lookup no longer finds the bytecode once its registered buffer is gone, yet the remaining
  // buffer must still be able to run. The tables are therefore released with their last user, not
  // with the buffer that made them.
  EXPECT_EQ(VMBuffer::FindPrepared(b->m_buffer->m_bytecode), nullptr);
  interp_test::ExpectReal(Run(inner), 2.0);
  delete b;
  EXPECT_EQ(Code_PreparedCount(), 0);
}

// Distances count from the branch's own word. The path is word 1 to 2, 2 to 4, back to 3, then 3 +
// 3 = 6, which is conv.i.v; word 5 with the 99 is passed over.
TEST_F(DecodeTest, BranchesOfOneWordEitherWay) {
  // b +1 lands on the next instruction; b -1 on the word before the branch.
  RValue r = RunSource(R"(
      push.i.e 7
      b +1              ; to the next instruction
      b +2              ; over the next word
      b +3              ; (jumped to from below) over two words
      b -1              ; back one word: to 'b +3'
      push.i.e 99       ; skipped
      conv.i.v
      ret.v
  )");
  interp_test::ExpectReal(r, 7.0);
}

struct MalformedCase {
  const char* name;
  const char* source;
};

// Each source breaks one rule of the check. In the one-word "b +2" the target is word 2, beyond
// even the end position at word 1. In "push.i 5, b -1" the branch sits at word 2 and aims at word
// 1, the operand of push.i.
TEST(Decode, MalformedInstructionsNeverReachTheLoop) {
  const MalformedCase cases[] = {
      {"truncated push.d", "push.i.e 1\n.word 0xC0000000"},
      {"truncated push.i", ".word 0xC0020000"},
      {"branch before the start", "b -1"},
      {"branch past the end", "b +2"},
      {"branch into an operand", "push.i 5\nb -1\nexit.i"},
      {"constant without its bytes", ".word 0x80000000"},
      {"push.l.v without operand", ".word 0x81050000"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    gamekit::LoaderState game;
    const int32_t index = game.AddCode("bad", c.source);
    game.Commit();
    // Only the execution is wrapped, so the message has to come from VM_Execute and not from
    // loading the entry.
    const std::string errors = interp_test::ErrorsOf([&] {
      RValue result;
      RValue_SetUndefined(&result);
      VM_Execute(game.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    });
    EXPECT_NE(errors.find("Malformed bytecode"), std::string::npos) << errors;
  }
}

// The size becomes 14 bytes instead of 12. The odd tail must neither get the entry refused nor
// change its result.
TEST_F(DecodeTest, ATrailingPartialWordIsNeverRun) {
  const int32_t index = Game().AddCode("partial", "push.i.e 4\nconv.i.v\nret.v");
  Game().Commit();
  CCode* code = Game().Code(index);
  code->m_buffer->m_size += 2;  // two stray bytes after the last word
  interp_test::ExpectReal(Run(index), 4.0);
}

TEST_F(DecodeTest, AnEntryOffsetInsideAnOperandIsRefused) {
  const int32_t index = Game().AddCode("entry", "push.i 5\nexit.i");
  Game().Commit();
  // Offset 4 is a multiple of four, so alignment alone would not refuse it; it has to be an
  // instruction's start as well.
  Game().Code(index)->m_entryOffset = 4;  // the operand word of push.i
  const std::string errors = ErrorsOf([&] { Run(index); });
  EXPECT_NE(errors.find("entry offset"), std::string::npos) << errors;
}

TEST_F(DecodeTest, CodeEntryFieldsFromTheNewerLayout) {
  const int32_t index = Game().AddCode(
      "fields", "exit.i", {.locals = 3, .args = 2, .arg_flags = 6, .static_mark = true});
  Game().Commit();
  CCode* code = Game().Code(index);
  EXPECT_STREQ(code->m_name, "fields");
  EXPECT_EQ(code->m_codeIndex, index);
  EXPECT_EQ(code->m_kind, 1);
  EXPECT_TRUE(code->m_active);
  EXPECT_EQ(RValue_GetKind(code->m_value), VALUE_UNSET);
  EXPECT_EQ(code->m_localsCount, 3u);
  EXPECT_EQ(code->m_argCount, 2);
  // The static mark joins the argument flags here, but the packed word below holds just the count
  // and the flags shifted by 13: 2 + 49152 = 49154.
  EXPECT_EQ(code->m_argFlags, 6u | CODE_ARGFLAG_STATIC);
  EXPECT_EQ(code->m_buffer->m_argWord, 2 | (6 << 13));
  EXPECT_EQ(code->m_source, nullptr);  // no debug data
  EXPECT_EQ(code->m_lineTable, nullptr);

  // An index outside the table still gives a usable object, with no name and no buffer. Its source
  // is an empty string, whereas a loaded entry without debug data has a null source, so readers of
  // m_source meet both.
  CCode past(99);  // an index past the code table
  EXPECT_EQ(past.m_name, nullptr);
  ASSERT_NE(past.m_source, nullptr);
  EXPECT_STREQ(past.m_source, "");
  EXPECT_EQ(past.m_buffer, nullptr);
}

// Runs the fixture with game data written in the older layout, where a code entry has no fields
// for locals, arguments or flags.
class OlderLayoutTest : public InterpreterTest {
 protected:
  gamekit::LoaderOptions Options() const override { return {.newer_layout = false}; }
};

// The 4 locals and 2 arguments asked for have no place in this layout, so they read back as 0 and
// the code still runs.
TEST_F(OlderLayoutTest, EntriesCarryNoHeaderFields) {
  const int32_t index =
      Game().AddCode("old", "push.i.e 6\nconv.i.v\nret.v", {.locals = 4, .args = 2});
  Game().Commit();
  CCode* code = Game().Code(index);
  EXPECT_EQ(code->m_localsCount, 0u);
  EXPECT_EQ(code->m_argCount, 0);
  EXPECT_EQ(code->m_argFlags, 0u);
  interp_test::ExpectReal(Run(index), 6.0);
  // The constructor takes the top bit of the index as the static mark and strips it, so
  // m_codeIndex is the plain index again.
  CCode marked(static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(index)));
  EXPECT_EQ(marked.m_argFlags, CODE_ARGFLAG_STATIC);  // only the index's top bit
  EXPECT_EQ(marked.m_codeIndex, index);
}

// New objects go to the front of the list, giving c, b, a. Counts are compared with the one taken
// at the start, since other code objects may already be linked.
TEST(CodeList, ObjectsLinkAndUnlink) {
  gamekit::LoaderState game;
  const int32_t before = Code_ListCount();
  auto* a = new CCode(0);
  auto* b = new CCode(1);
  auto* c = new CCode(2);
  EXPECT_EQ(Code_ListHead(), c);
  EXPECT_EQ(c->m_next, b);
  EXPECT_EQ(Code_ListCount(), before + 3);
  delete b;  // from the middle
  EXPECT_EQ(c->m_next, a);
  delete c;  // the head
  EXPECT_EQ(Code_ListHead(), a);
  EXPECT_EQ(Code_ListCount(), before + 1);
  delete a;
  EXPECT_EQ(Code_ListCount(), before);
}

// The double and the int64 fill the 16 bytes exactly without growth. The byte then needs a whole
// word, which forces the first doubling, and three words bring the used size to 16 + 12 = 28.
TEST(WordBuffer, TypedAppendsAndGrowth) {
  VMWordBuffer buffer(16);
  EXPECT_EQ(buffer.UsedSize(), 0);
  EXPECT_EQ(buffer.RoomLeft(), 16);
  buffer.AppendDouble(1.5);
  buffer.AppendInt64(-2);
  EXPECT_EQ(buffer.UsedSize(), 16);
  EXPECT_EQ(buffer.m_size, 16);
  buffer.AppendByte(0xAB);  // doubles to 32
  buffer.AppendFloat(2.0f);
  buffer.AppendInt(-7);
  EXPECT_EQ(buffer.m_size, 32);
  EXPECT_EQ(buffer.UsedSize(), 28);
  const uint8_t* p = buffer.m_bytecode;
  EXPECT_DOUBLE_EQ(Load_F64(p), 1.5);  // low half first
  EXPECT_EQ(Load_I64(p + 8), -2);
  EXPECT_EQ(Load_U32(p + 16), 0xABu);  // a byte is one zero-extended word
  EXPECT_FLOAT_EQ(Load_F32(p + 20), 2.0f);
  EXPECT_EQ(Load_I32(p + 24), -7);
  EXPECT_EQ(Load_U32(p + 28), 0u);  // growth leaves zeros
  // 28 used bytes plus 100 make 128, so doubling from 32 through 64 stops at an exact fit. Growth
  // may move the storage, so the pointer taken above must not be used past this call.
  EXPECT_TRUE(buffer.EnsureRoom(100));
  EXPECT_EQ(buffer.m_size, 128);
  EXPECT_EQ(Load_I32(buffer.m_bytecode + 24), -7);  // the used bytes moved with it
}

}  // namespace
