// The load-time bytecode check through the loader: hand-made bad code is
// refused when the file loads, with one line naming the code entry, the
// offset and the fault; code the interpreter runs loads as before.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "engine/code_check.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "vm/bytecode_check.h"
#include "vm/code_load_state.h"

namespace {

void Quiet(const char*) {}

class BytecodeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Console_SetOutputCallback(Quiet);
    GameLoad_ResetErrors();
  }
  void TearDown() override {
    vm::Bytecode_SetCheckEnabled(true);
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }

  // Loads a game whose global initialisation code is `listing`.
  bool Load(const std::string& listing) {
    const gamekit::BuiltGame game = gamekit::BuildMinimalGame(listing);
    GameData_SetBlock(game.bytes.data(), game.bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
};

struct BadCode {
  const char* what;
  const char* listing;
  const char* message;  // the part of the load error that names the fault
};

// Each listing is the whole of the entry "gml_GlobalScript_main".
const BadCode kBadCode[] = {
    {"unknown opcode", ".word 0x01000000\nexit.i\n", "offset 0: unknown opcode 0x01"},
    {"bad type nibble", "push.i.e 1\n.word 0x07AA0000\nexit.i\n",
     "offset 4: conv has an invalid type field"},
    {"operand past the entry", "exit.i\n.word 0xC0000000\n",
     "offset 4: push.d needs 12 bytes; the entry ends after 4"},
    {"branch into an operand", ".word 0xB6000002\npush.d 0.5\npopz.d\nexit.i\n",
     "offset 0: b jumps to offset 8, inside an instruction"},
    {"branch out of the entry", ".word 0xB6000100\nexit.i\n",
     "offset 0: b jumps to offset 1024, outside the entry (8 bytes)"},
    {"stack underflow", "popz.v\nexit.i\n",
     "offset 0: stack underflow: popz.v takes a variable (the value discarded) from an empty "
     "stack"},
    {"mismatched join",
     "push.i.e 1\nbf skip\npush.i.e 2\nconv.i.v\nskip:\nexit.i\n",
     "offset 16: the stack holds 16 bytes on one way here and 0 on another"},
    {"double consumed as a variable", "push.d 0.5\ncall.i draw_set_alpha 1\npopz.v\nexit.i\n",
     "offset 12: call.i takes a variable (an argument) where the stack holds a double"},
    {"variable taken as a string", "push.i.e 1\nconv.i.v\npopz.s\nexit.i\n",
     "offset 8: popz.s takes a string (the value discarded) where the stack holds a variable"},
    {"with frame taken as a value", "push.i.e -1\npushenv done\nbody:\npopz.v\ndone:\npopenv body\n",
     "offset 8: popz.v takes a variable (the value discarded) where the stack holds a with-block "
     "frame"},
    {"variable id out of range", "push.v self.#5000000\npopz.v\nexit.i\n",
     "offset 0: push.v names variable 5000000"},
    {"function id out of range", ".word 0xD9020000\n.word 99999\npopz.v\nexit.i\n",
     "offset 0: call.i calls function 99999"},
    {"script id out of range", ".word 0xD9020000\n.word 150000\npopz.v\nexit.i\n",
     "offset 0: call.i calls function 150000"},
    {"string id out of range", ".word 0xC0060000\n.word 5000\npopz.s\nexit.i\n",
     "offset 0: push.s names string 5000"},
    {"pushed variable without its operand", ".word 0x80000000\nexit.i\n",
     "offset 0: pushv.d has no operand to push"},
    // Jumps back: a loop that grows the stack each time round, and code
    // reached only by a jump back from later code.
    {"loop growing the stack", "top:\npush.i.e 1\npush.i.e 1\nbt top\nexit.i\n",
     "offset 0: the stack holds 0 bytes on one way here and 4 on another"},
    {"wrong kind in code reached only by a jump back",
     "b start\nbody:\npopz.s\nexit.i\nstart:\npush.i.e 1\nconv.i.v\nb body\n",
     "offset 4: popz.s takes a string (the value discarded) where the stack holds a variable"},
};

TEST_F(BytecodeCheckTest, BadCodeIsRefusedAtLoadWithItsMessage) {
  for (const BadCode& c : kBadCode) {
    SCOPED_TRACE(c.what);
    GameLoad_ResetErrors();
    EXPECT_FALSE(Load(c.listing));
    const std::string error = GameLoad_LastError();
    EXPECT_EQ(GameLoad_ErrorCount(), 1) << error;
    EXPECT_EQ(error.rfind("CODE: code entry gml_GlobalScript_main, ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    Vesker_ResetEngine();
    Run_Headless = true;
  }
}

// Hostile code that would make the walk itself costly (a deep stack carried
// over many branches) is refused within the walk's bound.
TEST_F(BytecodeCheckTest, TheWalkIsBounded) {
  std::string listing;
  for (int i = 0; i < 6000; ++i) listing += "push.i.e 1\n";
  for (int i = 0; i < 6000; ++i) {
    listing += "push.i.e 0\nbf l" + std::to_string(i) + "\nl" + std::to_string(i) + ":\n";
  }
  listing += "exit.i\n";
  EXPECT_FALSE(Load(listing));
  EXPECT_NE(std::string(GameLoad_LastError()).find("too deep at too many branches to check"),
            std::string::npos)
      << GameLoad_LastError();
}

// Code whose stack the walk follows to the end, and code whose effects are
// known only at run time, both load.
TEST_F(BytecodeCheckTest, CodeTheInterpreterRunsLoads) {
  const char* const kGood[] = {
      // A loop whose depth is the same each time round.
      "push.i.e 0\nconv.i.v\npop.v.v global.i\ntop:\npush.v global.i\npush.i 10\nset.i.v lt\n"
      "bf done\npush.v global.i\npush.i.e 1\nadd.i.v\npop.v.v global.i\nb top\ndone:\nexit.i\n",
      // A with-block over all instances, left early from its body.
      "push.i.e -3\npushenv done\nbody:\npush.i.e 1\nbf next\npopenv.f0\nb out\nnext:\n"
      "done:\npopenv body\nout:\nexit.i\n",
      // A scope taken from the stack: what it takes is known only when it runs.
      "push.v self.x\nconv.v.i\npush.v stack.y\npopz.v\nexit.i\n",
      // dup of two ints, an array element read, a swap of variables.
      "push.i.e 1\npush.i.e 2\ndup.i 1\npopz.i\npopz.i\npopz.i\npopz.i\nexit.i\n",
      "push.i.e 0\nconv.i.v\npush.i.e 1\nconv.i.v\ndup.v 0x8801\npopz.v\npopz.v\nexit.i\n",
      // Code reached only by a jump back from later code.
      "b start\nbody:\npopz.v\nexit.i\nstart:\npush.i.e 1\nconv.i.v\nb body\n",
      // A loop whose way back brings another kind of the same width (a
      // string where a double came in): left to the run time.
      "push.d 0.5\ntop:\npopz.d\npush.s \"a\"\npush.i.e 1\nbt top\npopz.s\nexit.i\n",
      // Two ways into one point with different scope constants.
      "push.i.e 1\nbf other\npush.i.e -1\nb join\nother:\npush.i.e -2\njoin:\n"
      "push.v stack.x\npopz.v\nexit.i\n",
      // A returned value and a falling off the end with items left.
      "push.i.e 3\nconv.i.v\nret.v\n",
      "push.i.e 3\n",
  };
  for (const char* listing : kGood) {
    SCOPED_TRACE(listing);
    GameLoad_ResetErrors();
    EXPECT_TRUE(Load(listing)) << GameLoad_LastError();
    Vesker_ResetEngine();
    Run_Headless = true;
  }
}

// The entry offset of a code entry (read from the file) must be an
// instruction start: an offset inside a word is refused, not walked from
// the next instruction on.
TEST(BytecodeCheckEntry, TheEntryOffsetMustBeAnInstructionStart) {
  const uint32_t words[] = {0x840F0001u /* push.i.e 1 */, 0x9E020000u /* popz.i */,
                            0x9D020000u /* exit.i */};
  uint8_t code[sizeof words];
  std::memcpy(code, words, sizeof words);
  const vm::BytecodeLimits limits;
  struct Case {
    uint32_t entry;
    const char* message;  // "" when the entry is sound
  } cases[] = {{0, ""},
               {8, ""},
               {12, ""},
               {4, "stack underflow: popz.i takes an int"},
               {1, "the entry offset 1 is not an instruction start"},
               {6, "the entry offset 6 is not an instruction start"},
               {11, "the entry offset 11 is not an instruction start"},
               {16, "the entry offset 16 is not an instruction start"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    vm::BytecodeFault fault;
    const bool ok = vm::Bytecode_Check(code, sizeof code, c.entry, limits, &fault);
    EXPECT_EQ(ok, *c.message == '\0') << fault.message;
    if (!ok) {
      EXPECT_NE(std::string(fault.message).find(c.message), std::string::npos) << fault.message;
    }
  }
}

// With the check switched off (the load bench's reference), bad code loads
// and is left to the interpreter's own checks.
TEST_F(BytecodeCheckTest, TheSwitchTurnsTheCheckOff) {
  vm::Bytecode_SetCheckEnabled(false);
  EXPECT_TRUE(Load("popz.v\nexit.i\n")) << GameLoad_LastError();
}

// A game of 40 entries of 8 KB (320 KB of code, checked on several
// threads), those of `bad_entries` starting with an unknown opcode.
std::vector<uint8_t> BulkGame(const std::vector<int>& bad_entries) {
  std::string good;
  for (int i = 0; i < 1000; ++i) good += "push.i.e 1\npopz.i\n";
  good += "exit.i\n";
  const std::string bad = ".word 0x01000000\nexit.i\n";
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  for (int n = 0; n < 40; ++n) {
    gamekit::CodeBlockDesc block;
    block.name = "gml_Script_bulk" + std::to_string(n);
    const bool is_bad = std::find(bad_entries.begin(), bad_entries.end(), n) != bad_entries.end();
    block.listing = is_bad ? bad : good;
    desc.code.push_back(block);
  }
  return gamekit::BuildGame(desc).bytes;
}

bool LoadBulkGame(const std::vector<uint8_t>& bytes) {
  Vesker_ResetEngine();
  Run_Headless = true;
  GameLoad_ResetErrors();
  GameData_SetBlock(bytes.data(), bytes.size());
  return Code_Load() && LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
}

// Much code is checked on several threads; the fault said is still the one
// of the first failing entry in the file's order, whichever thread meets it
// first, and a load with no bad entry loads.
TEST_F(BytecodeCheckTest, WithManyEntriesTheFirstBadEntryInOrderIsNamed) {
  struct Case {
    std::vector<int> bad_entries;
    const char* named;  // "" when the load succeeds
  } cases[] = {{{20, 30}, "gml_Script_bulk20"}, {{30}, "gml_Script_bulk30"}, {{39, 0}, "gml_Script_bulk0"}, {{}, ""}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = BulkGame(c.bad_entries);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(c.named) + " run " + std::to_string(run));
      const bool loaded = LoadBulkGame(bytes);
      if (*c.named == '\0') {
        EXPECT_TRUE(loaded) << GameLoad_LastError();
        continue;
      }
      EXPECT_FALSE(loaded);
      EXPECT_EQ(GameLoad_ErrorCount(), 1);
      EXPECT_EQ(std::string(GameLoad_LastError()),
                std::string("CODE: code entry ") + c.named + ", offset 0: unknown opcode 0x01 (word 0x01000000)");
    }
  }
}

}  // namespace

namespace {

// The processor time all of this process's threads take while this one
// sleeps for `span`.
std::chrono::milliseconds ProcessTimeWhileSleeping(std::chrono::milliseconds span) {
  const auto used = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = used();
  std::this_thread::sleep_for(span);
  return std::chrono::duration_cast<std::chrono::milliseconds>(used() - before);
}

// The threads that share a large check wait for it on their processors
// only a short while after the code chunk is met (a few milliseconds of
// processor time in all): with no job coming, and once a job is done, they
// block. Waiting without end would take the helpers' whole 300 ms each.
TEST_F(BytecodeCheckTest, TheCheckHelpersBlockWithoutWork) {
  using std::chrono::milliseconds;
  Code_ExpectCheck(1u << 20);  // no job follows
  EXPECT_LT(ProcessTimeWhileSleeping(milliseconds(300)), milliseconds(150));
  const std::vector<uint8_t> bytes = BulkGame({});
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(LoadBulkGame(bytes)) << GameLoad_LastError();
    EXPECT_LT(ProcessTimeWhileSleeping(milliseconds(300)), milliseconds(150));
  }
}

}  // namespace
