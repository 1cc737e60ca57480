// The file policy away from the main thread: names mapped by several
// threads at once through the engine's own folder source (the save prefix
// worked out on first use), and the job manager's whole-file reads of the
// bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "services/game_paths.h"
#include "services/platform_services.h"
#include "io/file_system.h"
#include "io/io_roots_fixture.h"
#include "io/load_save.h"
#include "pal/environment.h"

namespace {

namespace fs = std::filesystem;

// The engine's folders over a temporary tree: $XDG_DATA_HOME, the game's
// name and its data file's path, all put back afterwards.
class EngineFolderSourceTest : public ::testing::Test {
 protected:
  // Points the engine's own folder lookup at a fresh temporary tree. The environment is changed
  // before the path state is reset, and the game's name and data path are set last.
  void SetUp() override {
    // had_xdg_ keeps "was not set" apart from "was set to empty", so TearDown can restore either.
    had_xdg_ = pal::Environment_Get("XDG_DATA_HOME", &xdg_);
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "engine_roots.XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The canonical form has no links in it, so expected paths can be compared as plain text.
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/xdg");
    fs::create_directories(root_ + "/game");
    pal::Environment_Set("XDG_DATA_HOME", (root_ + "/xdg").c_str());
    // Drops any override, so that the engine's own folder source is what gets tested.
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    LoadSave_ClearAllowLists();
    GamePaths_Reset();
    PlatformServices_Reset();
    Run_SetGameName("Thread Game");
    // No data.win is written; the folder in its path is what counts as the bundle.
    GameFilePath_Set((root_ + "/game/data.win").c_str());
  }
  void TearDown() override {
    // The job manager goes first, before the folders its reads use are reset and removed.
    JobManager_Destroy();
    GamePaths_Reset();
    PlatformServices_Reset();
    Run_SetGameName(nullptr);
    if (had_xdg_) {
      pal::Environment_Set("XDG_DATA_HOME", xdg_.c_str());
    } else {
      pal::Environment_Unset("XDG_DATA_HOME");
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(root_, ec);
  }

  std::string Save(const std::string& name) const { return root_ + "/xdg/Thread Game/" + name; }
  std::string Bundle(const std::string& name) const { return root_ + "/game/" + name; }

  std::string root_;
  std::string xdg_;
  bool had_xdg_ = false;
};

TEST_F(EngineFolderSourceTest, ThreadsMapThroughTheEngineFoldersAtOnce) {
  ASSERT_EQ(FileSystem::Engine().MapToSaveArea("first.dat"), Save("first.dat"));
  ASSERT_EQ(FileSystem::Engine().MapToBundle("first.dat"), Bundle("first.dat"));
  // The prefix is worked out again by whichever thread maps first.
  Win32_ResetSavePrePend();
  constexpr int kThreads = 4;
  constexpr int kNames = 400;
  // One counter per thread, sized before any thread starts, so no lock is needed. The main thread
  // reads them after the joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &wrong] {
      for (int i = 0; i < kNames; ++i) {
        // Mixes both separators: t0\sub/5.sav must map to the same path as t0/sub/5.sav.
        const std::string name = "t" + std::to_string(t) + "\\sub/" + std::to_string(i) + ".sav";
        const std::string plain = "t" + std::to_string(t) + "/sub/" + std::to_string(i) + ".sav";
        if (FileSystem::Engine().MapToSaveArea(name) != Save(plain)) ++wrong[t];
        if (FileSystem::Engine().MapToBundle(name) != Bundle(plain)) ++wrong[t];
        if (!FileSystem::Engine().MapToSaveArea("../" + name).empty()) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_STREQ(Win32_GetSavePrePend(), (root_ + "/xdg/Thread Game/").c_str());
}

// The callbacks of LoadSave_LoadFileAsync, collected by name.
struct AsyncReads {
  // Guards pending and results, which the callbacks change and the test reads.
  std::mutex m;
  std::condition_variable cv;
  int pending = 0;
  struct Result {
    bool block = false;
    size_t size = 0;
    std::string bytes;
    bool terminated = false;  // a 0 after the data
    bool on_worker = false;
  };
  std::map<std::string, Result> results;
  // Taken when the object is made, so it must be made on the test's own thread for on_worker to
  // mean anything.
  std::thread::id main = std::this_thread::get_id();
};

// Passed as the callback's user pointer, so it must stay alive and in place until its read has
// reported.
struct AsyncReadRequest {
  AsyncReads* reads;
  std::string name;
};

void CollectRead(char* block, size_t size, void* user) {
  auto* request = static_cast<AsyncReadRequest*>(user);
  AsyncReads::Result r;
  r.block = block != nullptr;
  r.size = size;
  if (block != nullptr) {
    r.bytes.assign(block, size);
    // Looks one byte past the data, so the loader has to provide size + 1 bytes. For an empty file
    // that is block[0].
    r.terminated = block[size] == '\0';
  }
  r.on_worker = std::this_thread::get_id() != request->reads->main;
  // The block belongs to the callback, which frees it after copying the bytes out.
  MemoryManager::Free(block);
  std::lock_guard<std::mutex> lock(request->reads->m);
  request->reads->results[request->name] = r;
  --request->reads->pending;
  // Signalled with the lock still held, so the waiting test can't see pending at 0 and destroy the
  // condition variable before this call is done.
  request->reads->cv.notify_all();
}

TEST_F(EngineFolderSourceTest, JobManagerReadsWholeBundleFiles) {
  const std::string big(200000, 'q');
  io_test::IoRoots::Write(Bundle("levels/a.txt"), "alpha");
  io_test::IoRoots::Write(Bundle("empty.bin"), "");
  io_test::IoRoots::Write(Bundle("big.bin"), big);
  io_test::IoRoots::Write(Save("only_saved.txt"), "saved");  // not in the bundle
  // With no job manager the call must refuse outright: CollectRead would dereference the null user
  // pointer if it ran.
  EXPECT_FALSE(LoadSave_LoadFileAsync("levels/a.txt", CollectRead, nullptr)) << "no job manager yet";

  JobManager_Startup(3);
  ASSERT_NE(g_JobManager, nullptr);
  const struct {
    const char* name;
    bool block;
    std::string bytes;
  } cases[] = {
      {"levels/a.txt", true, "alpha"},
      {"levels\\a.txt", true, "alpha"},
      {"empty.bin", true, ""},
      {"big.bin", true, big},
      {"missing.txt", false, ""},
      {"only_saved.txt", false, ""},
      {"../game/levels/a.txt", false, ""},
  };
  AsyncReads reads;
  std::vector<AsyncReadRequest> requests;
  requests.reserve(std::size(cases));
  for (const auto& c : cases) requests.push_back({&reads, c.name});
  {
    std::lock_guard<std::mutex> lock(reads.m);
    // Set before the first request goes out, since a worker may count down at once.
    reads.pending = static_cast<int>(requests.size());
  }
  // True means the read was accepted, not that the file exists: missing.txt and the ../ name get
  // their failure through the callback. Addresses are taken only now that the vector has stopped
  // growing.
  for (AsyncReadRequest& r : requests) ASSERT_TRUE(LoadSave_LoadFileAsync(r.name.c_str(), CollectRead, &r)) << r.name;
  {
    std::unique_lock<std::mutex> lock(reads.m);
    // The time limit turns a lost callback into a test failure instead of a hang.
    ASSERT_TRUE(reads.cv.wait_for(lock, std::chrono::seconds(60), [&] { return reads.pending == 0; }));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AsyncReads::Result& r = reads.results.at(c.name);
    EXPECT_EQ(r.block, c.block);
    // Failed reads expect size 0, as their expected bytes are empty. An empty file has size 0 too,
    // so the block tells the two apart.
    EXPECT_EQ(r.size, c.bytes.size());
    EXPECT_TRUE(r.on_worker);
    if (c.block) {
      EXPECT_EQ(r.bytes, c.bytes);
      EXPECT_TRUE(r.terminated);
    }
  }
  // A null name or null callback is refused at the call, even with the job manager running.
  EXPECT_FALSE(LoadSave_LoadFileAsync(nullptr, CollectRead, nullptr));
  EXPECT_FALSE(LoadSave_LoadFileAsync("levels/a.txt", nullptr, nullptr));
}

}  // namespace
