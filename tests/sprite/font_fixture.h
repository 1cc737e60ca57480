// Fonts loaded from gamekit-made games (both loader passes, in-process), and
// the helpers the font tests share. The engine is reset after each test, which
// empties the font table and destroys the default font.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "pal/console_output.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "vm/code_load_state.h"

namespace font_test {

class FontLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Vesker_ResetEngine();
    Run_Headless = true;
    GameLoad_ResetErrors();
  }
  void TearDown() override {
    Font_Init();
    Vesker_ResetEngine();
    GameLoad_ResetErrors();
    pal::InstallConsoleOutput(previous_);
  }

  bool Load(const gamekit::GameDesc& desc) {
    bytes_ = gamekit::BuildGame(desc).bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }

  // A minimal game of that format version and major version with one
  // 64 x 32 page and one page entry on it.
  static gamekit::GameDesc GameWithPage(uint8_t format_version = 17, uint32_t major = 2) {
    gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
    d.header.bytecode_version = format_version;
    d.header.major_version = major;
    gamekit::TexturePageDesc page;
    page.width = 64;
    page.height = 32;
    d.texture_pages.push_back(page);
    gamekit::PageEntryDesc e;
    e.src_w = e.target_w = e.bound_w = 64;
    e.src_h = e.target_h = e.bound_h = 32;
    d.page_entries.push_back(e);
    return d;
  }

  const uint8_t* Base() const { return CodeLoad_State().base; }

  static gamekit::FontGlyphDesc Glyph(uint16_t ch, int16_t w, int16_t h, int16_t shift,
                                      std::vector<std::pair<uint16_t, int16_t>> kerning = {}) {
    gamekit::FontGlyphDesc g;
    g.ch = ch;
    g.x = static_cast<int16_t>(ch % 8 * 8);
    g.y = static_cast<int16_t>(ch / 8 % 4 * 8);
    g.w = w;
    g.h = h;
    g.shift = shift;
    g.offset = 1;
    g.kerning = std::move(kerning);
    return g;
  }

  // "fnt_a": 'A' (with a kerning pair after 'V'), 'V', 'g' (the tallest) and U+25AF.
  static gamekit::FontDesc SmallFont() {
    gamekit::FontDesc f;
    f.name = "fnt_a";
    f.typeface = "Test Sans";
    f.size = 12.0f;
    f.page_entry = 0;
    f.glyphs = {Glyph('A', 7, 9, 8, {{'T', -1}, {'V', -2}}), Glyph('V', 7, 9, 8), Glyph('g', 6, 12, 7),
                Glyph(0x25AF, 6, 10, 7)};
    return f;
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
  std::vector<uint8_t> bytes_;
};

}  // namespace font_test
