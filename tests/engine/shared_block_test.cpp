#include "engine/shared_block.h"

#include <gtest/gtest.h>

#include "support/own_arguments.h"
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/process_relaunch.h"
#include "engine/command_line.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "pal/console_output.h"
#include "pal/environment.h"
#include "pal/process.h"
#include "pal/shared_memory.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVariable = "KESTRELON_VESKER_BLOCK_HANDLE";
constexpr const char* kChildFlag = "--shared-block-test-child";
constexpr const char* kGrandchildFlag = "--shared-block-test-grandchild";

// ---- The relaunched engines of the chain test --------------------------------
//
// When this test binary is started with argv[1] == kChildFlag or
// kGrandchildFlag (argv[2] the report folder), it plays an engine of a
// game_change chain before any test runs: it opens the shared block (which it
// must inherit), appends what it saw to its report and writes its mark into
// the block. The child then relaunches the grandchild as a later engine would
// and ends; the grandchild just ends.

using testsupport::OwnArguments;

void EndNow(int code) { _exit(code); }
void NoPump() {}
void NoShutdown() {}

const bool g_engine_played = [] {
  std::vector<std::string> arguments = OwnArguments();
  if (arguments.size() < 3) return false;
  const bool child = arguments[1] == kChildFlag;
  if (!child && arguments[1] != kGrandchildFlag) return false;
  const std::string report_path = arguments[2] + (child ? "/child.txt" : "/grandchild.txt");
  std::FILE* report = std::fopen(report_path.c_str(), "w");
  if (report == nullptr) _exit(3);
  const bool opened = SharedVeskerBlock_Open();
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  std::fprintf(report, "opened=%d exists=%d owner=%d variable=%d self=%d\n", opened ? 1 : 0, block.exists ? 1 : 0,
               block.supervisor ? 1 : 0, getenv(kVariable) != nullptr ? 1 : 0,
               block.data->main_thread_id.load() == static_cast<uint32_t>(getpid()) ? 1 : 0);
  std::fprintf(report, "client_width=%d\n", block.data->client_width.load());
  std::fclose(report);
  if (child) {
    block.data->client_height.store(1111);
    const ProcessRelaunchHooks hooks{NoPump, NoShutdown, EndNow, 20};
    Process_SetRelaunchHooks(&hooks);
    Process_Relaunch("", (std::string(kGrandchildFlag) + " \"" + arguments[2] + "\"").c_str());
    _exit(4);  // a relaunch never returns here
  }
  block.data->window_height.store(2222);
  _exit(0);
}();

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the process-end hook saw.
int g_end_calls = 0;
int g_end_code = -1;
void RecordEnd(int32_t code) {
  ++g_end_calls;
  g_end_code = code;
}

int g_relaunch_exits = 0;
int g_relaunch_code = -1;
void RecordRelaunchExit(int code) {
  ++g_relaunch_exits;
  g_relaunch_code = code;
}

class SharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedVeskerBlock_Close();
    EngineGlobals_Reset();
    EngineSettings_Reset();
    CommandLine_Reset();
    Console_Reset();
    pal::Environment_Unset(kVariable);
    g_end_calls = 0;
    g_end_code = -1;
    previous_hook_ = Run_SetEndProcessHook(RecordEnd);
    previous_output_ = pal::InstallConsoleOutput(&out_);
  }
  void TearDown() override {
    pal::InstallConsoleOutput(previous_output_);
    Run_SetEndProcessHook(previous_hook_);
    pal::Environment_Unset(kVariable);
    SharedVeskerBlock_Close();
    EngineGlobals_Reset();
    EngineSettings_Reset();
    CommandLine_Reset();
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
  ProcessEndHook previous_hook_ = nullptr;
};

bool HasDefaults(const SharedVeskerBlockData& d) {
  return d.client_width == 640 && d.client_height == 480 && d.window_width == 640 && d.window_height == 480 &&
         d.min_width == -1 && d.max_width == -1 && d.min_height == -1 && d.max_height == -1 && d.window_active == 1 &&
         d.full_screen == 0 && d.exclusive_full_screen == 0 && d.window_handle == 0 && d.main_thread_id == 0;
}

TEST_F(SharedBlockTest, FirstEngineCreatesAMappedBlockWithTheDefaults) {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  SharedVeskerBlockData* local = block.data;
  ASSERT_TRUE(SharedVeskerBlock_Open());
  EXPECT_TRUE(block.exists);
  EXPECT_TRUE(block.supervisor);
  EXPECT_TRUE(block.forward_input);
  EXPECT_NE(block.data, local);
  EXPECT_TRUE(HasDefaults(*block.data));
  // The handle is an open descriptor that a child inherits (no close-on-exec).
  const int fd = static_cast<int>(block.handle);
  const int flags = fcntl(fd, F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_EQ(flags & FD_CLOEXEC, 0);
  EXPECT_EQ(out_.Stdout(), "");

  // Opening again in the same cycle keeps the block.
  block.data->client_width.store(800);
  ASSERT_TRUE(SharedVeskerBlock_Open());
  EXPECT_EQ(block.data->client_width.load(), 800);

  SharedVeskerBlock_Close();
  EXPECT_FALSE(block.exists);
  EXPECT_EQ(block.data, local);
  EXPECT_TRUE(HasDefaults(*block.data));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(SharedBlockTest, InheritedBlockIsMappedAndTheVariableRemoved) {
  pal::SharedMemory earlier;
  ASSERT_EQ(pal::SharedMemory_Create(sizeof(SharedVeskerBlockData), &earlier), 0);
  auto* shared = new (earlier.address) SharedVeskerBlockData{};
  shared->client_width.store(1024);
  shared->window_handle.store(0x1234567890ull);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%X", static_cast<unsigned>(earlier.fd));
  ASSERT_TRUE(pal::Environment_Set(kVariable, handle));

  ASSERT_TRUE(SharedVeskerBlock_Open());
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  EXPECT_TRUE(block.exists);
  EXPECT_FALSE(block.supervisor);
  EXPECT_EQ(block.handle, static_cast<uint64_t>(earlier.fd));
  EXPECT_FALSE(pal::Environment_Get(kVariable, nullptr));
  // The values of the earlier engine are kept, and both views are one block.
  EXPECT_EQ(block.data->client_width.load(), 1024);
  EXPECT_EQ(block.data->window_handle.load(), 0x1234567890ull);
  block.data->main_thread_id.store(77);
  EXPECT_EQ(shared->main_thread_id.load(), 77u);
  EXPECT_EQ(g_end_calls, 0);

  // The inherited descriptor is the chain's; closing here closes it too.
  earlier.fd = -1;
  pal::SharedMemory_Close(&earlier);
}

TEST_F(SharedBlockTest, UnusableInheritedHandleEndsTheProcessWithCodeOne) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const fs::path plain = fs::path(ENGINE_TEST_DATA_DIR) / "shared_block_plain.bin";
  {
    std::ofstream out(plain, std::ios::binary);
    out << std::string(64, 'p');
  }
  const int plain_fd = open(plain.c_str(), O_RDWR);
  ASSERT_GE(plain_fd, 0);
  pal::SharedMemory small;
  ASSERT_EQ(pal::SharedMemory_Create(8, &small), 0);

  char hex[3][16];
  std::snprintf(hex[0], sizeof hex[0], "%X", static_cast<unsigned>(pipe_ends[0]));
  std::snprintf(hex[1], sizeof hex[1], "%X", static_cast<unsigned>(plain_fd));
  std::snprintf(hex[2], sizeof hex[2], "%X", static_cast<unsigned>(small.fd));
  const std::string cases[] = {
      "",                      // set but empty
      "zz",                    // no hexadecimal number
      "3 ",                    // trailing blank
      "-1",                    // sign
      "7FFFFFFF",              // no such descriptor
      "FFFFFFFFFFFFFFFFFFFF",  // beyond any descriptor
      std::string(40, '1'),    // longer than the variable is read
      hex[0],                  // a pipe
      hex[1],                  // an ordinary file: never mapped as the block
      hex[2],                  // a memory file too small for the block
  };
  for (const std::string& text : cases) {
    SharedVeskerBlock_Close();
    out_.Clear();
    g_end_calls = 0;
    ASSERT_TRUE(pal::Environment_Set(kVariable, text.c_str()));
    EXPECT_FALSE(SharedVeskerBlock_Open()) << text;
    EXPECT_EQ(g_end_calls, 1) << text;
    EXPECT_EQ(g_end_code, 1) << text;
    EXPECT_EQ(out_.Stdout().rfind("Unable to map inherited SharedVeskerBlock (error ", 0), 0u) << text;
    EXPECT_FALSE(SharedVeskerBlock_Get().exists) << text;
  }
  // The plain file was left as it was.
  EXPECT_EQ(ReadFile(plain), std::string(64, 'p'));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  close(plain_fd);
  pal::SharedMemory_Close(&small);
}

TEST_F(SharedBlockTest, PrepareRestartBuildsTheNextCommandLine) {
  CommandLine_SetText("vesker -game first.win");
  EXPECT_FALSE(Vesker_PrepareRestart());
  EXPECT_STREQ(CommandLine_Text(), "vesker -game first.win");

  CommandLine_SetText("vesker -game first.win -exit \"/games/second game.win\"");
  Vesker_ParseCommandLine();
  Run_SetGameName("First");
  ASSERT_TRUE(Vesker_PrepareRestart());
  EXPECT_STREQ(CommandLine_Text(), "-game \"/games/second game.win\"");
  EXPECT_TRUE(Engine_Settings().exit_game.empty());
  EXPECT_STREQ(Run_GameName, "");
  // The next cycle parses it: the other game, and no further restart.
  Vesker_ParseCommandLine();
  EXPECT_EQ(Engine_Settings().game_file, "/games/second game.win");
  EXPECT_FALSE(Vesker_PrepareRestart());
}

TEST_F(SharedBlockTest, PrepareRestartRefusesAPathTooLongForTheCommandLine) {
  Engine_Settings().exit_game = std::string(4090, 'a');
  CommandLine_SetText("before");
  EXPECT_FALSE(Vesker_PrepareRestart());
  EXPECT_STREQ(CommandLine_Text(), "before");
  EXPECT_TRUE(Engine_Settings().exit_game.empty());
}

// Three engines: this test process creates the block and relaunches the
// child; the child inherits it and relaunches the grandchild; the grandchild
// inherits it too; the first engine follows the chain to its end.
TEST_F(SharedBlockTest, ThreeEngineChainSharesOneBlock) {
  std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "chain.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;

  ASSERT_TRUE(SharedVeskerBlock_Open());
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  block.data->client_width.store(900);
  g_relaunch_exits = 0;
  g_relaunch_code = -1;
  const ProcessRelaunchHooks hooks{NoPump, NoShutdown, RecordRelaunchExit, 20};
  Process_SetRelaunchHooks(&hooks);
  Process_Relaunch("", (std::string(kChildFlag) + " \"" + root.string() + "\"").c_str());
  Process_SetRelaunchHooks(nullptr);

  EXPECT_EQ(g_relaunch_exits, 1);
  EXPECT_EQ(g_relaunch_code, 0);
  EXPECT_FALSE(block.forward_input);
  EXPECT_EQ(ReadFile(root / "child.txt"), "opened=1 exists=1 owner=0 variable=0 self=1\nclient_width=900\n");
  EXPECT_EQ(ReadFile(root / "grandchild.txt"), "opened=1 exists=1 owner=0 variable=0 self=1\nclient_width=900\n");
  EXPECT_EQ(block.data->client_height.load(), 1111);
  EXPECT_EQ(block.data->window_height.load(), 2222);
  // The variable went to the children only.
  EXPECT_FALSE(pal::Environment_Get(kVariable, nullptr));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
