// Every command-line option tried on the real program: tests/engine/cli_game
// (its Create prints the parameter list, its Step ends the game at the third
// frame) run as a process with each option, with and without its argument,
// an empty argument, an argument with spaces, the argument missing at the
// end. Each run is bounded by a time-out that fails the case, runs in a
// folder of its own, and must leave there only the files the case names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct FileCheck {
  std::string name;  // relative to the case's folder
  std::string has;   // text the file holds ("" : the file exists)
  std::string lacks = "";
};

struct OptionCase {
  const char* label;
  // The arguments after "-game GAME"; "{dir}" is the case's folder and
  // "{second}" a second game that prints "second game" and ends with code 2.
  std::vector<std::string> args;
  int exit_code = 0;
  bool frames = true;  // the main loop runs (the Step's "frames 3")
  std::vector<std::string> output_has = {};
  std::vector<FileCheck> files = {};
  std::vector<std::string> folders = {};  // folders made before the run
  size_t log_failures = 0;                // "Cannot write the log file" lines
};

const std::vector<OptionCase>& Cases() {
  static const std::vector<OptionCase> cases = {
      {"no option", {}},
      {"headless", {"-headless"}, 0, false, {"param 3: [-headless]"}},
      {"debug after game", {"-debug"}},
      {"trace", {"-trace"}},
      {"vmtrace", {"-vmtrace"}},
      {"ext", {"-ext"}},
      {"noerrors", {"-noerrors"}},
      {"oldexec", {"-oldexec"}},
      {"noaudio", {"-noaudio"}},
      {"inawindow", {"-inawindow"}},
      {"minidump", {"-minidump"}},
      {"fullminidump", {"-fullminidump"}},
      {"outputdebugstring", {"-outputdebugstring"}},
      {"steam", {"-steam"}},
      {"software", {"-software"}},
      {"intel", {"-intel"}},
      {"audiodebug", {"-audiodebug"}},
      {"networkdebug", {"-networkdebug"}},
      {"vanillaGFX", {"-vanillaGFX"}},
      {"multivb", {"-multivb"}},
      {"novb", {"-novb"}},
      {"compresstextures", {"-compresstextures"}},
      {"manualvsync", {"-manualvsync"}},
      {"nodirectinput", {"-nodirectinput"}},
      {"runTest", {"-runTest"}},
      {"nosteamrestart", {"-nosteamrestart"}},
      {"wallpaper", {"-wallpaper"}},
      {"minidumpdir", {"-minidumpdir", "{dir}/dumps"}, 0, true, {"param 4: [{dir}/dumps]"}},
      {"minidumpdir at the end", {"-minidumpdir"}},
      {"dir", {"-dir", "somewhere"}, 0, true, {"param 4: [somewhere]"}},
      {"zzdebugpath", {"-zzdebugpath", "a path"}, 0, true, {"param 4: [a path]"}},
      {"exit", {"-exit", "{second}"}, 2, true, {"frames 3", "second game"}},
      {"exit at the end", {"-exit"}},
      {"sleepmargin", {"-sleepmargin", "5"}},
      {"sleepmargin not a number", {"-sleepmargin", "soon"}},
      {"sleepmargin at the end", {"-sleepmargin"}},
      {"monitor span", {"-monitor", "span"}},
      {"monitor main", {"-monitor", "main"}},
      {"monitor number", {"-monitor", "1"}},
      {"monitor at the end", {"-monitor"}},
      {"profiledump", {"-profiledump", "{dir}/profile.txt", "5"}, 0, true, {"param 5: [5]"}},
      {"profiledump at the end", {"-profiledump"}},
      {"output", {"-output", "{dir}/out.log"}, 0, true, {}, {{"out.log", "frames 3"}, {"out.log", "param 1: [-game]", "Get Header"}}},
      {"output with spaces", {"-output", "{dir}/log folder/out log.txt"}, 0, true, {"param 4: [{dir}/log folder/out log.txt]"},
       {{"log folder/out log.txt", "frames 3"}}, {"log folder"}},
      {"output empty", {"-output", ""}, 0, true, {"param 4: []"}},
      {"output at the end", {"-output"}},
      {"output in a missing folder", {"-output", "{dir}/missing/out.log"}, 0, true, {}, {}, {}, 1},
      {"output onto a folder", {"-output", "{dir}/taken"}, 0, true, {}, {}, {"taken"}, 1},
      {"debugoutput", {"-debugoutput", "{dir}/debug.log"}, 0, true, {}, {{"debug.log", "Get Header Information", "frames 3"}}},
      {"debugoutput headless", {"-debugoutput", "{dir}/debug.log", "-headless"}, 0, false, {},
       {{"debug.log", "Get Header Information"}}},
      {"debugoutput in a missing folder", {"-debugoutput", "{dir}/missing/debug.log", "-headless"}, 0, false, {}, {}, {}, 1},
      {"debugoutput at the end", {"-debugoutput"}},
      {"both logs", {"-output", "{dir}/out.log", "-debugoutput", "{dir}/debug.log"}, 0, true, {},
       {{"out.log", "frames 3", "Get Header"}, {"debug.log", "Get Header Information", "frames 3"}}},
      {"record at the end", {"-record"}},
      {"playback of a missing file", {"-playback", "{dir}/none.rec"}},
      {"playback at the end", {"-playback"}},
      {"unknown token", {"-nonsense", "-debugx", "plain"}, 0, true, {"param 3: [-nonsense]", "param 4: [-debugx]", "param 5: [plain]"}},
  };
  return cases;
}

std::string Fill(std::string text, const std::string& dir, const std::string& second) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  for (size_t at; (at = text.find("{second}")) != std::string::npos;) text.replace(at, 8, second);
  return text;
}

std::set<std::string> FilesBeneath(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class CommandLineProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder of this process's own: copies of the binary run side by side.
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "command_line_process_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    root_ = pattern;
    game_ = (root_ / "cli_game.win").string();
    WriteBytes(game_, gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_TEST_SOURCE_DIR "/cli_game")).bytes);
    second_ = (root_ / "second.win").string();
    WriteBytes(second_, gamekit::BuildMinimalGame("push.s \"second game\"\nconv.s.v\ncall.i show_debug_message 1\n"
                                                  "popz.v\npush.d 2\nconv.d.v\ncall.i game_end 1\npopz.v\nexit.i\n")
                            .bytes);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }

  // Runs the program in `dir` (made empty first, with `folders` in it) with
  // "-game GAME" and args.
  ProcessResult RunIn(const fs::path& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& folders = {}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& f : folders) fs::create_directories(dir / f);
    std::vector<std::string> all = {"-game", game_};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    VeskerRunLimits limits;
    limits.timeout_seconds = 120;
    const ProcessResult r = RunVesker(all, limits);
    fs::current_path(previous);
    return r;
  }

  static inline fs::path root_;
  static inline std::string game_;
  static inline std::string second_;
};

TEST_F(CommandLineProcess, EveryOptionEndsByItselfWithItsEffect) {
  int index = 0;
  for (const OptionCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    const fs::path dir = root_ / ("case" + std::to_string(index++));
    const std::string d = dir.string();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Fill(a, d, second_));
    const ProcessResult r = RunIn(dir, args, c.folders);
    ASSERT_NE(r.exit_code, 124) << "timed out:\n" << r.output;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << r.output;
    if (c.exit_code != 1) {
      // Every token is in the parameter list, in order, after the program.
      EXPECT_NE(r.output.find("count " + std::to_string(args.size() + 3)), std::string::npos) << r.output;
      for (size_t k = 0; k < args.size() && k + 3 < 12; ++k) {
        EXPECT_NE(r.output.find("param " + std::to_string(k + 3) + ": [" + args[k] + "]"), std::string::npos)
            << "token " << k << "\n"
            << r.output;
      }
      EXPECT_EQ(r.output.find("frames 3") != std::string::npos, c.frames) << r.output;
    }
    for (const std::string& text : c.output_has) {
      EXPECT_NE(r.output.find(Fill(text, d, second_)), std::string::npos) << text << "\n" << r.output;
    }
    EXPECT_EQ(Count(r.output, "Cannot write the log file"), c.log_failures) << r.output;
    std::set<std::string> allowed(c.folders.begin(), c.folders.end());
    for (const FileCheck& f : c.files) {
      allowed.insert(f.name);
      const fs::path path = dir / f.name;
      ASSERT_TRUE(fs::is_regular_file(path)) << f.name << "\n" << r.output;
      const std::string text = ReadText(path);
      if (!f.has.empty()) {
        EXPECT_NE(text.find(f.has), std::string::npos) << f.name << " lacks " << f.has;
      } else {
        EXPECT_GT(text.size(), 0u) << f.name;
      }
      if (!f.lacks.empty()) {
        EXPECT_EQ(text.find(f.lacks), std::string::npos) << f.name << " has " << f.lacks;
      }
    }
    for (const std::string& name : FilesBeneath(dir)) {
      EXPECT_TRUE(allowed.count(name) != 0) << "the run wrote " << name;
    }
  }
}

// "-record" writes the input of every frame; "-playback" of that file runs
// the same frames and ends the same way.
TEST_F(CommandLineProcess, ARecordingPlaysBack) {
  const fs::path dir = root_ / "record";
  const ProcessResult recorded = RunIn(dir, {"-record", (dir / "input.rec").string()});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.output;
  ASSERT_TRUE(fs::is_regular_file(dir / "input.rec"));
  const fs::path copy = root_ / "input.rec";
  fs::copy_file(dir / "input.rec", copy, fs::copy_options::overwrite_existing);
  const ProcessResult played = RunIn(dir, {"-playback", copy.string()});
  EXPECT_EQ(played.exit_code, 0) << played.output;
  EXPECT_EQ(Count(played.output, "frames 3"), 1u) << played.output;
  EXPECT_TRUE(FilesBeneath(dir).empty()) << "playback writes nothing";
}

// With no game data file the program says so and exits 1, whatever else is
// on the line.
TEST_F(CommandLineProcess, NoGameExitsOne) {
  VeskerRunLimits limits;
  limits.timeout_seconds = 120;
  const ProcessResult r = RunVesker({"-headless", "-output"}, limits);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("No game data file"), std::string::npos) << r.output;
}

}  // namespace
