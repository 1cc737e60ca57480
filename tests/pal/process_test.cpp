/*
 * Starts real programs through pal::Process_Spawn and checks what reaches them and how they end. A
 * start gives a process id, a ProcessWatch is opened on that id, and Wait reports the end and the
 * exit code. A suspended start needs Process_Resume between opening the watch and waiting for the
 * end. Most cases run both ways, since both must report the same results and errors.
 */
#include "pal/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "pal/environment.h"

namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "process.XXXXXX").string();
    // mkdtemp fills in the X characters inside the string, so root_ is set only after it succeeds.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Runs the options to the end; returns the exit code (or -1000 - error
  // when the start failed).
  static int Run(const pal::SpawnOptions& options) {
    pal::ProcessId pid = 0;
    int error = pal::Process_Spawn(options, &pid);
    // The offset keeps start errors apart from exit codes, which are 0 to 255, and from the
    // initial -1. ENOENT is 2 on Linux, so a missing program gives -1002.
    if (error != 0) return -1000 - error;
    pal::ProcessWatch watch;
    EXPECT_TRUE(watch.Open(pid));
    int code = -1;
    EXPECT_EQ(watch.Wait(60000, &code), pal::ProcessWaitResult::kEnded);
    return code;
  }
  // The path names the file to run, while argv[0] is the name the program sees, so the caller
  // passes both.
  static pal::SpawnOptions Program(const char* path, std::vector<std::string> argv) {
    pal::SpawnOptions options;
    options.program = path;
    options.argv = std::move(argv);
    return options;
  }

  fs::path root_;
};

TEST_F(ProcessTest, ExitCodesAndStartFailures) {
  for (bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "suspended" : "running");
    pal::SpawnOptions t = Program("/bin/true", {"true"});
    pal::SpawnOptions f = Program("/bin/false", {"false"});
    pal::SpawnOptions missing = Program("/no/such/program", {"x"});
    t.suspended = f.suspended = missing.suspended = suspended;
    // Run() never resumes a process, so suspended programs that do start need their own sequence
    // here.
    if (suspended) {
      // Let them go as soon as they are stopped.
      for (pal::SpawnOptions* options : {&t, &f}) {
        pal::ProcessId pid = 0;
        ASSERT_EQ(pal::Process_Spawn(*options, &pid), 0);
        pal::ProcessWatch watch;
        ASSERT_TRUE(watch.Open(pid));
        ASSERT_TRUE(pal::Process_Resume(pid));
        int code = -1;
        EXPECT_EQ(watch.Wait(60000, &code), pal::ProcessWaitResult::kEnded);
        EXPECT_EQ(code, options == &t ? 0 : 1);
      }
    } else {
      EXPECT_EQ(Run(t), 0);
      EXPECT_EQ(Run(f), 1);
    }
    // Run() fits both rounds here: the spawn itself reports the missing program, so no process is
    // left waiting to be resumed.
    EXPECT_EQ(Run(missing), -1000 - ENOENT);
  }
  pal::ProcessId pid = 0;
  // Default options name no program.
  EXPECT_EQ(pal::Process_Spawn(pal::SpawnOptions{}, &pid), EINVAL);
}

TEST_F(ProcessTest, WorkingFolderAndArgumentsReachTheChild) {
  for (bool suspended : {false, true}) {
    // A shell would split "a b" and expand "$(c)"; files with exactly these names prove that the
    // arguments arrive untouched. The last name differs by round, because the first two files
    // already exist in the second round and only "s" can show whether the suspended program ran
    // early.
    pal::SpawnOptions touch = Program("/usr/bin/touch", {"touch", "a b", "$(c)", suspended ? "s" : "r"});
    touch.working_folder = root_.string();
    touch.suspended = suspended;
    pal::ProcessId pid = 0;
    ASSERT_EQ(pal::Process_Spawn(touch, &pid), 0);
    pal::ProcessWatch watch;
    ASSERT_TRUE(watch.Open(pid));
    if (suspended) {
      // Stopped before the program runs: nothing happens until resumed.
      EXPECT_EQ(watch.Wait(100), pal::ProcessWaitResult::kRunning);
      EXPECT_FALSE(fs::exists(root_ / "s"));
      ASSERT_TRUE(pal::Process_Resume(pid));
    }
    int code = -1;
    EXPECT_EQ(watch.Wait(60000, &code), pal::ProcessWaitResult::kEnded);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(root_ / "a b"));
    EXPECT_TRUE(fs::exists(root_ / "$(c)"));
    EXPECT_TRUE(fs::exists(root_ / (suspended ? "s" : "r")));

    pal::SpawnOptions nowhere = Program("/bin/true", {"true"});
    nowhere.working_folder = (root_ / "missing").string();
    nowhere.suspended = suspended;
    // A working folder that does not exist fails the start with ENOENT, just as a missing program
    // does.
    EXPECT_EQ(Run(nowhere), -1000 - ENOENT);
  }
}

TEST_F(ProcessTest, EnvironmentIsTheGivenOneOrThisProcesses) {
  const std::vector<std::string> given = {"PAL_PROCESS_TEST=given"};
  // printenv exits with 0 when the variable is set and 1 when it is not, so the exit code alone
  // tells what the child received.
  pal::SpawnOptions printenv = Program("/usr/bin/printenv", {"printenv", "PAL_PROCESS_TEST"});
  EXPECT_EQ(Run(printenv), 1);  // not set
  ASSERT_TRUE(pal::Environment_Set("PAL_PROCESS_TEST", "inherited"));
  EXPECT_EQ(Run(printenv), 0);
  // Removed from this process first, so the next success can only come from the given list.
  pal::Environment_Unset("PAL_PROCESS_TEST");
  // The options hold just a pointer, so the list must outlive the spawns that use it.
  printenv.environment = &given;
  EXPECT_EQ(Run(printenv), 0);
  printenv.suspended = true;
  pal::ProcessId pid = 0;
  ASSERT_EQ(pal::Process_Spawn(printenv, &pid), 0);
  pal::ProcessWatch watch;
  ASSERT_TRUE(watch.Open(pid));
  ASSERT_TRUE(pal::Process_Resume(pid));
  int code = -1;
  EXPECT_EQ(watch.Wait(60000, &code), pal::ProcessWaitResult::kEnded);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, SearchPathFindsProgramsByName) {
  pal::SpawnOptions options = Program("true", {"true"});
  EXPECT_EQ(Run(options), -1000 - ENOENT);  // a relative path without the search
  options.search_path = true;
  EXPECT_EQ(Run(options), 0);
}

TEST_F(ProcessTest, WatchOfAProcessThatIsGone) {
  pal::ProcessId pid = 0;
  ASSERT_EQ(pal::Process_Spawn(Program("/bin/true", {"true"}), &pid), 0);
  pal::ProcessWatch watch;
  ASSERT_TRUE(watch.Open(pid));
  // Waiting to the end also collects the child, which is what makes the same id fail to open
  // below.
  EXPECT_EQ(watch.Wait(60000), pal::ProcessWaitResult::kEnded);
  // Collected: the id names nothing any more.
  EXPECT_FALSE(watch.Open(pid));
  EXPECT_FALSE(watch.Open(0));
  EXPECT_FALSE(pal::Process_Resume(0));
  // A watch of nothing reports an end at once.
  EXPECT_EQ(watch.Wait(0), pal::ProcessWaitResult::kEnded);
}

TEST_F(ProcessTest, ProgramPathAndOwnId) {
  std::string path;
  ASSERT_TRUE(pal::Process_GetProgramPath(&path));
  EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(pal::Process_CurrentId(), getpid());
  EXPECT_FALSE(pal::Process_GetProgramPath(nullptr));
}

}  // namespace
