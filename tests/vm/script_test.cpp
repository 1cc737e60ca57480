// The script table: loading the SCPT chunk (and refusing bad ones), the
// lookups by number, name, code index and enclosing script, preparing
// (binding code, the function prototype, the global initialisation code),
// Script_Perform, and the code execution entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "debug/debugger.h"
#include "services/engine_globals.h"
#include "script_fixture.h"
#include "value/error.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/interpreter.h"
#include "world/instance.h"

namespace {

using interp_test::ExpectReal;
using interp_test::ScriptDef;

class ScriptTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    Run_PendingRoomChange = 0;
  }
  void TearDown() override {
    Run_PendingRoomChange = 0;
    ScriptGameTest::TearDown();
  }
};

TEST_F(ScriptTest, LoadsNumbersNamesAndEmptyEntries) {
  Scripts().Add("zav_Script_player_move", 0);  // 0
  Scripts().AddEmpty();                        // 1
  Scripts().Add("enemy", 1);                   // 2
  Scripts().Add("enemy", 2);                   // 3
  Scripts().AddUnnamed(3);                     // 4
  ASSERT_TRUE(Scripts().Load());

  EXPECT_EQ(Script_Count(), 5);
  EXPECT_TRUE(Script_Exists(0));
  EXPECT_TRUE(Script_Exists(100000));
  EXPECT_FALSE(Script_Exists(1));
  EXPECT_FALSE(Script_Exists(100001));
  EXPECT_FALSE(Script_Exists(5));
  EXPECT_FALSE(Script_Exists(-1));
  EXPECT_EQ(Script_Get(1), nullptr);
  EXPECT_EQ(Script_Get(5), nullptr);
  ASSERT_NE(Script_Get(3), nullptr);
  EXPECT_EQ(Script_Get(3)->m_codeIndex, 2);
  EXPECT_EQ(Script_Get(3)->m_code, nullptr);  // not prepared yet

  const struct {
    int32_t number;
    const char* full;
    const char* name;
  } names[] = {
      {0, "zav_Script_player_move", "player_move"},
      {100000, "<undefined>", "player_move"},  // GetFullName takes numbers only
      {1, "<undefined>", "<undefined>"},
      {2, "enemy", "enemy"},
      {100002, "<undefined>", "enemy"},
      {4, "<undefined>", "<undefined>"},  // a script without a name
      {7, "<undefined>", "<undefined>"},
  };
  for (const auto& n : names) {
    EXPECT_STREQ(Script_GetFullName(n.number), n.full) << n.number;
    EXPECT_STREQ(Script_GetName(n.number), n.name) << n.number;
  }

  EXPECT_EQ(Script_Find("enemy"), 3);  // the highest number wins
  EXPECT_EQ(Script_Find("player_move"), -1);  // exact names only
  EXPECT_EQ(Script_Find("zav_Script_player_move"), 0);
  EXPECT_EQ(Script_Find(""), -1);
  EXPECT_EQ(Script_FindId("player_move"), 100000);
  EXPECT_EQ(Script_FindId("zav_Script_player_move"), 100000);
  EXPECT_EQ(Script_FindId("enemy"), 100003);
  EXPECT_EQ(Script_FindId("nobody"), -1);

  cArray<int32_t> ids;
  ids.SetLength(1);
  ids.data[0] = 7;
  Script_ListIds(&ids);
  ASSERT_EQ(ids.length, 6u);
  EXPECT_EQ(ids.data[0], 7);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(ids.data[1 + i], 100000 + i);  // empty ones too
}

TEST_F(ScriptTest, BadChunksFailTheLoadWithAnEmptyTable) {
  Scripts().Add("first", 0);
  Scripts().Add("second", 1);
  ASSERT_TRUE(Scripts().Load());
  const std::vector<uint8_t> good = Scripts().Image();
  const uint32_t chunk = Scripts().ChunkOffset();
  const uint32_t size = Scripts().ChunkSize();
  uint32_t record = 0;
  std::memcpy(&record, good.data() + chunk + 4, 4);
  uint32_t name = 0;
  std::memcpy(&name, good.data() + record, 4);

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    uint64_t chunk_offset;
    uint64_t chunk_size;
  };
  auto patched = [&](uint32_t at, uint32_t value) {
    std::vector<uint8_t> image = good;
    std::memcpy(image.data() + at, &value, 4);
    return image;
  };
  std::vector<uint8_t> unterminated = good;
  unterminated.resize(name + 3);  // the name runs to the end of the file
  const Case cases[] = {
      {"count larger than the chunk", patched(chunk, 3), chunk, size},
      {"huge count", patched(chunk, 0xFFFFFFFFu), chunk, size},
      {"record outside the file", patched(chunk + 4, static_cast<uint32_t>(good.size()) - 4), chunk,
       size},
      {"name outside the file", patched(record, 0x7FFFFFF0u), chunk, size},
      {"unterminated name", unterminated, chunk, size},
      {"chunk outside the file", good, good.size() - 2, 8},
      {"chunk too small", good, chunk, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Scripts().Load());
    ASSERT_EQ(Script_Count(), 2);
    Console_SetOutputCallback(interp_test::CollectLine);
    interp_test::Collected().clear();
    EXPECT_FALSE(Script_Load(c.image.data(), c.image.size(), c.chunk_offset, c.chunk_size));
    Console_SetOutputCallback(nullptr);
    EXPECT_NE(interp_test::Collected().find("Script_Load: "), std::string::npos);
    EXPECT_EQ(Script_Count(), 0);
    EXPECT_EQ(Script_Get(0), nullptr);
  }
}

TEST_F(ScriptTest, InitAndFreeEmptyTheTableAndSayWhatTheyFreed) {
  Scripts().Add("a", 0);
  Scripts().Add("b", 1);
  ASSERT_TRUE(Scripts().Load());
  std::string lines = interp_test::ErrorsOf([] { Script_Init(); });
  EXPECT_NE(lines.find("Script_Init called with Script_Main_number 2\n"), std::string::npos);
  EXPECT_EQ(Script_Count(), 0);
  EXPECT_STREQ(Script_GetName(0), "<undefined>");
  lines = interp_test::ErrorsOf([] { Script_Init(); });  // nothing to free: silent
  EXPECT_EQ(lines, "");

  ASSERT_TRUE(Scripts().Load());
  lines = interp_test::ErrorsOf([] { Script_Free(); });
  EXPECT_NE(lines.find("Script_Free called with 2 and global 0\n"), std::string::npos);
  EXPECT_EQ(Script_Count(), 0);
}

TEST_F(ScriptTest, PrepareBindsCodeAndTheLookupsByCodeFindIt) {
  Scripts().Add("outer", 0);
  Scripts().Add("nested", 1);    // a function defined inside "outer"
  Scripts().Add("unbound", 40);  // a code index the data does not have
  ASSERT_TRUE(Scripts().Load());
  const int32_t block =
      Game().AddBlock("outer", "push.d 1\nconv.d.v\nret.v\ninner:\npush.d 2\nconv.d.v\nret.v");
  Game().AddEntry(block, "nested", "inner");
  Game().Commit();
  ASSERT_TRUE(Script_Prepare());

  CScript* outer = Script_Get(0);
  CScript* nested = Script_Get(1);
  ASSERT_NE(outer->m_code, nullptr);
  ASSERT_NE(nested->m_code, nullptr);
  EXPECT_EQ(nested->m_code->m_entryOffset, 20u);  // push.d 12, conv 4, ret 4
  EXPECT_EQ(Script_FindEnclosing("nested"), outer);
  EXPECT_EQ(Script_FindEnclosing("outer"), outer);
  EXPECT_EQ(Script_FindEnclosing("nothing"), nullptr);

  EXPECT_EQ(Script_FindByCodeIndex(1), nested);
  EXPECT_EQ(Script_FindByCodeIndex(1), nested);  // from the cache
  EXPECT_EQ(Script_FindByCodeIndex(40), Script_Get(2));
  EXPECT_EQ(Script_FindByCodeIndex(9), nullptr);
  EXPECT_EQ(Script_FindByCodeIndex(9), nullptr);  // the miss is kept
  EXPECT_EQ(Script_FindByFunction(reinterpret_cast<const void*>(&Script_Count)), nullptr);

  // Freeing the table forgets the cached scripts.
  Script_Init();
  EXPECT_EQ(Script_FindByCodeIndex(1), nullptr);
}

TEST_F(ScriptTest, PrepareMakesTheFunctionPrototypeOnce) {
  DeclareScripts({});
  BuildGame("exit.i");
  CScriptObject* proto = Script_FunctionPrototype();
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_STREQ(proto->m_className, "[[Method]]");
  EXPECT_EQ(proto->m_prototype, nullptr);
  EXPECT_NE(proto->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_TRUE(proto->HasMember("toString"));
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(Script_FunctionPrototype(), proto);
}

TEST_F(ScriptTest, AGameWithoutCodeEntriesCannotBindItsScripts) {
  DeclareScripts({{"lonely", "exit.i"}});
  Game().Commit();
  CodeLoad_State().bytecode_present = false;
  const std::string errors = ErrorsOf([] { EXPECT_FALSE(Script_Prepare()); });
  EXPECT_NE(errors.find("COMPILATION ERROR in Script: lonely\n"), std::string::npos) << errors;
  EXPECT_EQ(Script_Get(0)->m_code, nullptr);
}

// A built-in that adds its argument to the global "total" and can end the
// game.
double g_total = 0;
void F_Add(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc > 0) g_total += args[0].val;
}
void F_EndGame(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Run_PendingRoomChange = kRoomChangeEndGame;
}

TEST_F(ScriptTest, GlobalInitialisationRunsInOrderUntilTheGameEnds) {
  BuiltinFunction_Add("test_add", F_Add, 1);
  BuiltinFunction_Add("test_end_game", F_EndGame, 0);
  g_total = 0;
  DeclareScripts({});
  const int32_t first = Game().AddCode("init_1", "push.d 1\nconv.d.v\ncall.i test_add 1\nexit.i");
  const int32_t second = Game().AddCode("init_2", "push.d 10\nconv.d.v\ncall.i test_add 1\nexit.i");
  const int32_t ender = Game().AddCode("init_end", "call.i test_end_game 0\nexit.i");
  Game().Commit();

  const int32_t both[] = {first, second, first};
  Script_SetGlobalInit(both, 3);
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(g_total, 12);

  g_total = 0;
  const int32_t ending[] = {first, ender, second};
  Script_SetGlobalInit(ending, 3);
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(g_total, 1);  // the entry after the game's end did not run
  const std::string lines = interp_test::ErrorsOf([] { Script_Free(); });
  EXPECT_NE(lines.find("Script_Free called with 0 and global 3\n"), std::string::npos) << lines;
}

// Told to wait for the debugger, Prepare says so once and polls the link
// until it withdraws the request (the link holds it for two polls here) and
// the debugger is connected (at the fourth poll); only then does the global
// initialisation run. Not told to, it polls nothing.
int g_ticks = 0;
bool g_connected_at_init = false;
void F_NoteConnected(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  g_connected_at_init = Debug_Connected();
}

TEST_F(ScriptTest, PrepareWaitsForTheDebuggerWhenToldTo) {
  BuiltinFunction_Add("test_note_connected", F_NoteConnected, 0);
  DeclareScripts({});
  const int32_t init = Game().AddCode("init", "call.i test_note_connected 0\nexit.i");
  Game().Commit();
  Script_SetGlobalInit(&init, 1);
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    Debug_ResetState();
    g_ticks = 0;
    g_connected_at_init = false;
    Debug_State().wait_request = told;
    Debug_State().hold_wait = told;
    Debug_State().on_tick = [] {
      ++g_ticks;
      if (g_ticks == 2) Debug_State().hold_wait = false;
      if (g_ticks == 4) Debug_State().connected = true;
    };
    const std::string lines = interp_test::ErrorsOf([] { ASSERT_TRUE(Script_Prepare()); });
    EXPECT_EQ(lines.find("Waiting for debugger to connect...\n") != std::string::npos, told) << lines;
    EXPECT_EQ(g_ticks, told ? 4 : 0);
    EXPECT_EQ(g_connected_at_init, told);
    EXPECT_FALSE(Debug_WaitRequest());
  }
  Debug_ResetState();
}

TEST_F(ScriptTest, PerformRunsAScriptAndConsumesItsArguments) {
  DeclareScripts({{"echo", "push.v argslot.#1\nret.v", {.args = 2}},
                  {"blank", "exit.i"}});
  Scripts().AddEmpty();         // 2
  Scripts().Add("no_code", 40);  // 3
  ASSERT_TRUE(Scripts().Load());
  BuildGame("exit.i");
  // An empty bytecode block for "blank".
  Script_Get(1)->m_code->m_buffer->m_size = 0;

  RValue args[2]{};
  RValue_SetString(&args[0], "first");
  RValue_SetString(&args[1], "second");
  const ScriptArgumentList list{2, args};
  RValue result;
  RValue_SetUndefined(&result);
  RValue* const saved_args = VM_ArgumentPointer();
  EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 2, &result, &list));
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "second");
  EXPECT_EQ(RValue_GetKind(args[0]), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(args[1]), VALUE_UNDEFINED);
  EXPECT_EQ(VM_ArgumentPointer(), saved_args);

  // Nothing to run: true, and the result and arguments stay as they were.
  RValue_SetReal(&args[0], 5);
  for (int32_t number : {1, 3}) {
    EXPECT_TRUE(Script_Perform(number, nullptr, nullptr, 1, &result, &list));
    EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "second");
    ExpectReal(args[0], 5);
  }
  // No such script.
  for (int32_t number : {2, 4, 100004, -1}) {
    EXPECT_FALSE(Script_Perform(number, nullptr, nullptr, 1, &result, &list)) << number;
  }
  RValue_Free(&result);
}

// ---- The code execution entry -------------------------------------------------------

TEST_F(ScriptTest, CodeExecuteRunsBytecodeYieldsConstantsAndHonoursTheSwitch) {
  DeclareScripts({});
  const int32_t main = BuildGame("push.d 3\nconv.d.v\nret.v");
  CCode* code = Game().Code(main);
  RValue result;
  RValue_SetUndefined(&result);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result, 0));
  ExpectReal(result, 3);

  Code_SetExecutionEnabled(false);  // "-oldexec"
  RValue_SetReal(&result, -1);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result, 0));
  ExpectReal(result, -1);
  Code_SetExecutionEnabled(true);

  // Kind 3: the constant replaces (and releases) what the result held.
  CCode constant(-1);
  constant.m_kind = 3;
  RValue_SetString(&constant.m_value, "constant");
  RValue_SetString(&result, "old");
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &constant, &result, 0));
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "constant");
  RValue_Free(&result);
  RValue_Free(&constant.m_value);

  // Kinds other than 1, 2 and 3 run nothing.
  constant.m_kind = 7;
  RValue_SetReal(&result, 8);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &constant, &result, 0));
  ExpectReal(result, 8);
}

// An event runner's run does what Code_ExecuteReport does with the same code:
// the switch, the error-pending flag, each kind (twice each: the bytecode's
// first run prepares it, the second takes the runner's shared stack).
TEST_F(ScriptTest, EventRunnerRunsWhatTheExecutionEntryRuns) {
  DeclareScripts({});
  const int32_t main = BuildGame("push.d 3\nconv.d.v\nret.v");
  CCode constant(-1);
  constant.m_kind = 3;
  RValue_SetString(&constant.m_value, "constant");
  CCode other_kind(-1);
  other_kind.m_kind = 7;
  struct Case {
    const char* name;
    CCode* code;
    bool enabled;
  };
  const Case cases[] = {
      {"bytecode", Game().Code(main), true},
      {"bytecode, execution off", Game().Code(main), false},
      {"a constant", &constant, true},
      {"another kind", &other_kind, true},
      {"no code", nullptr, true},
  };
  // The result's text and the error-pending flag after a run.
  auto outcome = [](RValue& result) {
    std::string text = RValue_GetKind(result) == VALUE_STRING
                           ? std::string(RValue_GetStringOrEmpty(&result))
                           : std::to_string(result.val);
    return text + (Error_Pending() ? " pending" : " clear");
  };
  for (const Case& c : cases) {
    for (int turn = 0; turn < 2; ++turn) {
      Code_SetExecutionEnabled(c.enabled);
      RValue entry_result;
      RValue_SetReal(&entry_result, -1);
      Error_SetPending(true);
      EXPECT_TRUE(Code_ExecuteReport(nullptr, nullptr, c.code, &entry_result, 0));
      const std::string expected = outcome(entry_result);
      RValue runner_result;
      RValue_SetReal(&runner_result, -1);
      Error_SetPending(true);
      {
        VMEventRunner runner;
        runner.Run(c.code, nullptr, nullptr, &runner_result);
      }
      EXPECT_EQ(outcome(runner_result), expected) << c.name << " turn " << turn;
      RValue_Free(&entry_result);
      RValue_Free(&runner_result);
    }
  }
  Code_SetExecutionEnabled(true);
  Error_SetPending(false);
  RValue_Free(&constant.m_value);
  EXPECT_EQ(VM_CurrentContext(), nullptr);
}

// A batch's runs go on from one run's exit to the next until the batch has
// no more, or until a switch that takes runs off the plain path is set (the
// debugger, the profiler, the trace and listing lines, the execution switch):
// then the run after which it was set is the batch's last. While the batch
// runs, the interpreter knows the running run's self as an instance (the
// member forms skip its kind then); before and after it, no object.
struct SwitchingBatch : VMEventBatch {
  CScriptObject* object = nullptr;
  int calls = 0;
  int set_at = 0;  // the call that sets the switch (0: none)
  void (*set)(bool on) = nullptr;
  int known = 0;  // calls made while self was the known instance
};

CScriptObject* NextOfSwitchingBatch(VMEventBatch* batch) {
  auto* const b = static_cast<SwitchingBatch*>(batch);
  ++b->calls;
  if (vm::g_interp.known_instance == reinterpret_cast<uintptr_t>(b->object)) ++b->known;
  if (b->calls == b->set_at) b->set(true);
  return b->calls < 10 ? b->object : nullptr;
}

TEST_F(ScriptTest, BatchRunsStopOnceASwitchTakesRunsOffThePlainPath) {
  DeclareScripts({});
  CCode* const code = Game().Code(BuildGame("exit.i"));
  // A batch gives instances only.
  CInstance instance(100001, nullptr);
  CScriptObject* const self = &instance;
  CScriptObject* const owner = Array_State().currentArrayOwner;
  struct Case {
    const char* name;
    void (*set)(bool on);
    int calls;  // the batch's calls for a next instance
  };
  const Case cases[] = {
      {"no switch", nullptr, 10},
      {"the debugger", [](bool on) { Debug_State().attached = on; }, 3},
      {"the profiler", [](bool on) { Debug_State().profiling = on; }, 3},
      {"trace lines", [](bool on) { VM_SetTrace(on); }, 3},
      {"the listing", [](bool on) { VM_SetListing(on); }, 3},
      {"execution off", [](bool on) { Code_SetExecutionEnabled(!on); }, 3},
  };
  for (const Case& c : cases) {
    VMEventRunner runner;
    runner.Run(code, self, self, nullptr);  // prepares the code
    SwitchingBatch batch;
    batch.next = NextOfSwitchingBatch;
    batch.object = self;
    batch.set_at = c.set != nullptr ? 3 : 0;
    batch.set = c.set;
    runner.Run(code, self, self, nullptr, &batch);
    if (c.set != nullptr) c.set(false);
    EXPECT_EQ(batch.calls, c.calls) << c.name;
    EXPECT_EQ(batch.known, c.calls) << c.name;
    EXPECT_EQ(vm::g_interp.known_instance, vm::kNoKnownInstance) << c.name;
  }
  EXPECT_EQ(VM_CurrentContext(), nullptr);
  // The runs made the struct the array owner; it goes with the test.
  Array_State().currentArrayOwner = owner;
}

TEST_F(ScriptTest, StaticStructsAndMethodText) {
  DeclareScripts({});
  const int32_t main = BuildGame("exit.i");
  CCode* code = Game().Code(main);
  CScriptObject* statics = CCode_GetStaticStruct(code);
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(CCode_GetStaticStruct(code), statics);
  EXPECT_STREQ(statics->m_className, "[[Method]]");
  EXPECT_NE(statics->m_flags & OBJFLAG_EXTENSIBLE, 0u);
  EXPECT_EQ(CCode_GetStaticStruct(nullptr), nullptr);

  RValue method;
  CMethod* m = RValue_NewMethod(&method);
  RValue text;
  RValue_SetUndefined(&text);
  JS_Method_ToString(&text, m);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "function");
  m->m_name = "foo";
  JS_Method_ToString(&text, m);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "function foo");
  JS_Method_ToString(&text, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "function");
  RValue_Free(&text);
}

TEST_F(ScriptTest, TheCodeTableGrowsAndAnswersOnlyItsSlots) {
  DeclareScripts({});
  const int32_t main = BuildGame("push.d 4\nconv.d.v\nret.v");
  const int32_t slot = Code_Register(main);
  const int32_t none = Code_Register(-1);
  for (int i = 0; i < 10; ++i) Code_Register(main);
  EXPECT_EQ(Code_TableCount(), 12);
  ASSERT_NE(Code_Get(slot), nullptr);
  EXPECT_EQ(Code_Get(slot)->m_codeIndex, main);
  EXPECT_EQ(Code_Get(none), nullptr);
  EXPECT_EQ(Code_Get(12), nullptr);
  EXPECT_EQ(Code_Get(-1), nullptr);
  RValue result;
  RValue_SetUndefined(&result);
  Code_Execute(nullptr, nullptr, Code_Get(slot), &result, 0);
  ExpectReal(result, 4);

  Code_SetArgumentRelative(1);
  EXPECT_TRUE(Code_GetArgumentRelative());
  Code_SetArgumentRelative(2);
  EXPECT_FALSE(Code_GetArgumentRelative());
}

}  // namespace
