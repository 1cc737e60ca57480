// A game with texture groups for the streaming tests: gamekit writes TXTR
// (one embedded page, three external ones), TGIN (a Default group, a dynamic
// group "level" of two pages, an engine group and an empty group) and the
// external page files into a temporary bundle; the game is loaded on the
// recording device with the texture load manager made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "support/image_events.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gfx/graphics.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "io/io_roots_fixture.h"
#include "recording_fixture.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/code_load_state.h"

namespace texstream_test {

using Bytes = std::vector<uint8_t>;

// TXTR positions of the game's pages.
constexpr int32_t kEmbeddedPage = 0;  // in "Default"
constexpr int32_t kLevelPage0 = 1;    // "level", file index 0: level_0.png
constexpr int32_t kLevelPage1 = 2;    // "level", file index 1: level_1.png
constexpr int32_t kLoosePage = 3;     // no group: texture_3.zztex
// Group indices.
constexpr int32_t kDefaultGroup = 0;
constexpr int32_t kLevelGroup = 1;
constexpr int32_t kEngineGroup = 2;
constexpr int32_t kEmptyGroup = 3;

inline gamekit::TexturePageDesc Page(uint32_t w, uint32_t h, uint32_t rgba, bool external, uint32_t file_index = 0) {
  gamekit::TexturePageDesc p;
  p.width = w;
  p.height = h;
  p.pixels.assign(size_t{w} * h, rgba);
  p.external = external;
  p.file_index = file_index;
  return p;
}

// A w x h PNG file of one colour.
inline Bytes PngOf(uint32_t w, uint32_t h) { return gamekit::EncodePagePng(Page(w, h, 0x336699FFu, false)); }

// An uncompressed "RAW " block: tag, u32 width, height, kind 0 (RGBA8), pixels.
inline Bytes RawBlock(uint32_t w, uint32_t h) {
  Bytes b = {'R', 'A', 'W', ' '};
  for (uint32_t v : {w, h, 0u})
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  b.resize(b.size() + size_t{w} * h * 4, 0x7F);
  return b;
}

class StreamingTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    RecordingTest::SetUp();
    Start();
    AsyncEvent_Reset();
    roots_ = std::make_unique<io_test::IoRoots>();
  }
  void TearDown() override {
    // The workers first: nothing may still report to the manager.
    JobManager_Destroy();
    TextureLoadManager_Destroy();
    TakeImageEvents();
    AsyncEvent_Reset();
    Vesker_ResetEngine();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    TextureGroups_Reset();
    roots_.reset();
    RecordingTest::TearDown();
  }

  // The manager with its lock; with workers, file reads and decodes run on them.
  void StartManager(bool workers = true) {
    if (workers) {
      JobManager_Startup(4);
      ASSERT_NE(g_JobManager, nullptr);
    }
    TextureLoadManager_Create()->EnableLock();
  }
  static TextureLoadManager& Manager() { return *TextureLoadManager_Get(); }

  // The game's description; tests change it before Load.
  static gamekit::GameDesc Desc() {
    gamekit::GameDesc d = gamekit::MinimalGameDesc();
    d.texture_pages = {Page(4, 4, 0xFF0000FFu, false), Page(8, 4, 0, true, 0), Page(16, 8, 0, true, 1),
                       Page(2, 2, 0, true, 7)};
    gamekit::TextureGroupDesc def, level, engine, empty;
    def.name = "Default";
    def.textures = {kEmbeddedPage};
    def.sprites = {3, 5};
    level.name = "level";
    level.load_type = 1;
    level.textures = {kLevelPage0, kLevelPage1};
    level.fonts = {2};
    level.tilesets = {1, 4, 9};
    engine.name = "__ZZ__engine";
    engine.load_type = 1;
    empty.name = "empty";
    empty.load_type = 1;
    d.texture_groups = {def, level, engine, empty};
    return d;
  }
  bool Load(const gamekit::GameDesc& desc) {
    desc_ = desc;
    game_ = gamekit::BuildGame(desc);
    GameData_SetBlock(game_.bytes.data(), game_.bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  // Load(Desc()) with every external page's PNG file in the bundle.
  void LoadWithPageFiles() {
    ASSERT_TRUE(Load(Desc()));
    for (int32_t p : {kLevelPage0, kLevelPage1, kLoosePage}) WriteBundle(PageFile(p), PagePng(p));
  }
  std::string PageFile(int32_t page) const {
    return gamekit::ExternalPageFileName(desc_.texture_groups, desc_.texture_pages, static_cast<size_t>(page));
  }
  // The page's image as a PNG file, its size as described.
  Bytes PagePng(int32_t page) const {
    gamekit::TexturePageDesc p = desc_.texture_pages[static_cast<size_t>(page)];
    p.pixels.assign(size_t{p.width} * p.height, 0x00FF00FFu);
    return gamekit::EncodePagePng(p);
  }
  void WriteBundle(const std::string& name, const Bytes& bytes) const {
    gamekit::WritePageFile(roots_->Root("game"), name, bytes);
  }
  void WriteSave(const std::string& name, const Bytes& bytes) const {
    gamekit::WritePageFile(roots_->Root("save"), name, bytes);
  }

  // The table index of TXTR page i.
  static int32_t Id(int32_t page) { return TextureGroups_RemapTxtr(page); }
  static Texture* Record(int32_t page) { return GR_Texture_GetRecord(Id(page)); }
  static bool IsReady(int32_t page) {
    const Texture* t = Record(page);
    return t != nullptr && t->backend != nullptr && !t->borrowed;
  }

  // Steps the manager once a frame until no texture or group request is
  // listed (the workers finish in their own time; the wait is bounded).
  static bool RunToTheEnd() {
    for (int frame = 0; frame < 20000; ++frame) {
      {
        TextureLoadLock guard(&Manager());
        if (Manager().textureRequests.count == 0 && Manager().groupRequests.count == 0 &&
            Manager().spriteRequests.count == 0)
          return true;
      }
      Manager().Update();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }


  // A memory-manager copy of bytes (what a file read hands over).
  static uint8_t* Block(const Bytes& bytes) {
    auto* b = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, true));
    std::memcpy(b, bytes.data(), bytes.size());
    return b;
  }

  gamekit::GameDesc desc_;
  gamekit::BuiltGame game_;
  std::unique_ptr<io_test::IoRoots> roots_;
};

}  // namespace texstream_test
