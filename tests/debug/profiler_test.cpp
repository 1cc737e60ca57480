// The profiler with a stepped clock: the call tree, the stream handed to the
// status reply, the dump file's lines, periodic dumps and the on switch.
#include <fstream>
#include <sstream>

#include "core/timing.h"
#include "debug/debugger_fixture.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "value/buffer.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace debug_test {
namespace {

// Drives the profiler on a fake clock, so each duration is an exact number the tests can check.
// Sample and Frame open and close nested samples and move g_fake_now by hand, and the tests then
// read the node tree through Profiler_State, the dump file or the stream. Profiler state, the
// clock and the log are shared through the base fixture and global functions, so each test calls
// Profiler_Init before its first frame. The last test swaps the hand-made samples for script calls
// run by the VM.
class ProfilerTest : public DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    Profiler_SetClock(FakeNow);
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/profiler_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    DebuggerTest::TearDown();
    std::string rm = "rm -rf '" + dir_ + "'";
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }
  // A sample of kind/index lasting `us` on the fake clock.
  static void Sample(int32_t kind, int32_t index, int64_t us) {
    // With recording off the clock stays put too, so a skipped sample adds no time to whatever
    // runs around it.
    if (!Profiler_IsRecording()) return;
    Profiler_BeginSample(kind, index);
    g_fake_now += us;
    Profiler_EndSample();
  }
  // One frame: script 3 calls built-in 7, script 4 calls built-in 7.
  static void Frame() {
    // One frame moves the clock by 100 + 300 + 50 + 10 = 460 us. The last 10 us lie inside the
    // frame but outside its samples.
    Profiler_StartFrame();
    Profiler_BeginSample(1, 3);
    Sample(0, 7, 100);
    Profiler_EndSample();
    Profiler_BeginSample(1, 4);
    Sample(0, 7, 300);
    Profiler_EndSample();
    Sample(6, 4, 50);
    g_fake_now += 10;
    Profiler_EndFrame();
  }
  // A file that can't be opened gives an empty list, which the periodic dump test uses to tell
  // whether a dump was written.
  std::vector<std::string> DumpLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  std::string dir_;
};

// Nodes belong to a call path while dump rows belong to an id, so built-in 7 has two nodes but one
// row, whose time is 2 * (100 + 300) = 800 us.
TEST_F(ProfilerTest, OneBuiltinFromTwoScriptsGivesTwoNodesAndOneDumpRow) {
  const std::string file = dir_ + "/profile.txt";
  // Recording runs here without a call to Profiler_SetEnabled; the tests that pass a null path
  // have to enable it themselves.
  Profiler_Init(file.c_str(), 0);
  for (int i = 0; i < 2; ++i) Frame();
  const Profiler& p = Profiler_State();
  int builtin_nodes = 0;
  // An id is the kind shifted left by 28 bits, or-ed with the index. Kind 0 with index 7 is
  // therefore plain 7, and script 3 can't be mistaken for it.
  for (const ProfilerNode& n : p.nodes) builtin_nodes += n.id == 7u ? 1 : 0;
  EXPECT_EQ(builtin_nodes, 2) << "one node under each script";
  EXPECT_EQ(p.frames, 2);
  Profiler_Dump();
  const std::vector<std::string> lines = DumpLines(file);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[1], "Frame Count:                   2");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6].substr(0, 4), "CALL");
  int builtin_rows = 0;
  std::vector<std::string> names;
  for (size_t i = 7; i < lines.size(); ++i) names.push_back(lines[i].substr(0, lines[i].find(' ')));
  // Counts each row without a name: the merged built-in and the two scripts make 3, and the fourth
  // row is the named step.
  for (const std::string& n : names) builtin_rows += n == "<?>" ? 1 : 0;
  // Rows sorted by time: the built-in (800 us) first, the scripts (no
  // names: "<?>") and "[HandleStep]".
  EXPECT_EQ(names.size(), 4u);
  EXPECT_NE(std::find(names.begin(), names.end(), "[HandleStep]"), names.end());
  EXPECT_EQ(builtin_rows, 3);
  EXPECT_TRUE(Logged("Dumping profile data to " + file + "\n"));
}

TEST_F(ProfilerTest, StreamDuringAFrameIsEmptyAndAfterItResetsTheProfile) {
  Profiler_Init(nullptr, 0);
  Profiler_SetEnabled(true);
  Frame();
  // A second frame is left open on purpose. The stream taken inside it is a lone zero and must not
  // reset the profile, so the later stream still reports both frames.
  Profiler_StartFrame();
  IBuffer during(64, BUFFER_KIND_GROW, 1);
  Profiler_WriteStream(&during);
  EXPECT_EQ(during.Tell(), 4u);
  // Starts at -1 so that the zero checked below can only come from the stream.
  int32_t zero = -1;
  std::memcpy(&zero, during.DataPtr(), 4);
  EXPECT_EQ(zero, 0);
  Profiler_EndFrame();
  IBuffer after(64, BUFFER_KIND_GROW, 1);
  Profiler_WriteStream(&after);
  Reader r(std::vector<uint8_t>(after.DataPtr(), after.DataPtr() + after.Tell()));
  EXPECT_EQ(r.S32(), 2) << "frames";
  r.F32();
  r.F32();
  r.F32();
  const int32_t nodes = r.S32();
  // The root, two scripts, a built-in under each script and the step sample: 6 nodes, each read
  // below as five values.
  EXPECT_EQ(nodes, static_cast<int32_t>(1 + 2 + 2 + 1));
  for (int32_t i = 0; i < nodes; ++i) {
    r.U32();
    r.U32();
    r.U32();
    r.S32();
    r.S32();
  }
  EXPECT_EQ(r.U32(), 0u) << "newer-format games record no frames";
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_EQ(Profiler_State().frames, 0) << "handed over: reset";
  // The root node outlives the reset; the tree is never without it.
  EXPECT_EQ(Profiler_State().nodes.size(), 1u);
}

TEST_F(ProfilerTest, PeriodicDumpEveryIntervalAndRetryAfterAFailedOpen) {
  const std::string file = dir_ + "/missing/profile.txt";
  Profiler_Init(file.c_str(), 1);
  // Frames end 600,460 us apart. The first end only starts the interval, the third is 1,200,920 us
  // later and dumps, and the fifth does so again, which makes two attempts. A failed open restarts
  // the interval as well, or the fourth frame would have tried too.
  for (int i = 0; i < 5; ++i) {
    Frame();
    g_fake_now += 600'000;
  }
  // First frame end sets the time; then a dump when more than 1 s passed.
  EXPECT_EQ(LoggedCount("...FAILED to open file\n"), 2);
  EXPECT_EQ(LoggedCount("Dumping profile data to"), 2);
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/missing'").c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    Frame();
    g_fake_now += 600'000;
  }
  EXPECT_FALSE(DumpLines(file).empty()) << "the next dump tried again";
}

TEST_F(ProfilerTest, OffOrSuspendedRecordsNothingAndTheNextFrameEmptiesTheStack) {
  Profiler_Init(nullptr, 0);
  Profiler_StartFrame();
  EXPECT_FALSE(Profiler_IsRecording()) << "not enabled";
  Profiler_SetEnabled(true);
  Profiler_StartFrame();
  EXPECT_TRUE(Profiler_IsRecording());
  Profiler_BeginSample(1, 2);
  Profiler_SetEnabled(false);  // mid-frame: the sample stays open
  EXPECT_FALSE(Profiler_IsRecording());
  // Switching off stops new samples but leaves the open one on the stack; the next
  // Profiler_StartFrame drops it, so a stale parent can't carry over.
  EXPECT_EQ(Profiler_State().stack.size(), 1u);
  Profiler_SetEnabled(true);
  Profiler_StartFrame();
  EXPECT_TRUE(Profiler_State().stack.empty());
  Profiler_SetSuspended(true);
  EXPECT_FALSE(Profiler_IsRecording());
  Profiler_StartFrame();
  EXPECT_FALSE(Profiler_IsRecording()) << "suspended";
}

TEST_F(ProfilerTest, OwnTimeIsTakenOffTheMeasurement) {
  Profiler_Init(nullptr, 0);
  Profiler_SetEnabled(true);
  Profiler_StartFrame();
  Sample(0, 1, 1000);
  Profiler_EndFrame();
  const Profiler& p = Profiler_State();
  // Node 0 is the root, so the only sample is node 1.
  ASSERT_EQ(p.nodes.size(), 2u);
  EXPECT_EQ(p.nodes[1].time, 1000u) << "the fake clock does not move inside the profiler";
  EXPECT_EQ(p.nodes[1].calls, 1u);
}

// fib(10) as a script (the argument read from its slot, the two calls by
// function id) and a main code calling it: every script call of the run is
// one sample, closed by its return, on the stepped clock and on the
// profiler's own one.
TEST_F(ProfilerTest, EveryScriptCallOfARunIsOneClosedSample) {
  gamekit::LoaderState state;
  gamekit::ScptBuilder scripts;
  scripts.Add("fib", 0);
  // The script has to be loaded before its code is added, and the code committed before
  // Script_Prepare, since the test reads the code index through the script's m_code.
  ASSERT_TRUE(scripts.Load());
  state.AddCode("fib",
                "push.v argslot.#0\npush.i.e 2\nset.i.v lt\nbf recurse\npush.v argslot.#0\nret.v\n"
                "recurse:\npush.v argslot.#0\npush.i.e 2\nsub.i.v\ncall.i fib 1\n"
                "push.v argslot.#0\npush.i.e 1\nsub.i.v\ncall.i fib 1\nadd.v.v\nret.v",
                gamekit::EntryOptions{.args = 1, .arg_flags = 4});
  const int32_t main = state.AddCode("fib_main", "push.i.e 10\nconv.i.v\ncall.i fib 1\nret.v");
  state.Commit();
  ASSERT_TRUE(Script_Prepare());
  const uint32_t fib = static_cast<uint32_t>(Script_Get(0)->m_code->m_codeIndex);
  // The second pass hands over a null clock, which selects the profiler's own.
  for (bool stepped : {true, false}) {
    SCOPED_TRACE(stepped ? "stepped clock" : "the profiler's clock");
    Profiler_SetClock(stepped ? FakeNow : nullptr);
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    const int64_t t0 = Timing_Microseconds();
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(main), nullptr, nullptr, &result, nullptr, 0, nullptr);
    const int64_t took = Timing_Microseconds() - t0;
    EXPECT_EQ(result.val, 55.0);
    const Profiler& p = Profiler_State();
    EXPECT_TRUE(p.stack.empty()) << p.stack.size() << " samples left open";
    // One node a depth (fib(10) down to fib(1)), 177 calls in all.
    ASSERT_EQ(p.nodes.size(), 11u);
    uint64_t calls = 0;
    for (size_t i = 1; i < p.nodes.size(); ++i) {
      EXPECT_EQ(p.nodes[i].id, (1u << 28) | fib);
      calls += p.nodes[i].calls;
    }
    // Below 2 the script returns its argument, otherwise it calls itself twice, so calls(n) = 1 +
    // calls(n-1) + calls(n-2), which is 177 for n = 10. Both calls at one depth share a node, as
    // they have the same parent and id.
    EXPECT_EQ(calls, 177u);
    EXPECT_EQ(p.nodes[1].calls, 1u);
    // The one extra microsecond leaves room for rounding between the two clocks.
    EXPECT_LE(static_cast<int64_t>(p.nodes[1].time), took + 1) << "the profiler's own time is taken off";
    Profiler_EndFrame();
    Profiler_Shutdown();
  }
  // The second pass left the null clock in place, so the fake one is put back before TearDown.
  Profiler_SetClock(FakeNow);
  Script_Free();
}

}  // namespace
}  // namespace debug_test
