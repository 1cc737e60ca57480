// The run-time sprite tests' set-up: the back end on a recording device,
// a save area and a bundle of their own (io_test::IoRoots), image files
// written by the test (PNG through gamekit's page encoder, JPEG through
// libjpeg, GIF through giflib), and, for sprite_add_ext, the job manager's
// workers with the texture load manager. Everything is reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <gif_lib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/job_manager.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "support/image_events.h"
#include "gamekit/texture_pages.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "io/io_roots_fixture.h"
#include "net/http_threads.h"
#include "sprite/sprite.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "sprite/sprite_texture_hooks.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace sprite_add_test {

using Bytes = std::vector<uint8_t>;

// A w x h strip (0xRRGGBBAA words): opaque where `opaque` says so, else
// clear.
template <typename F>
std::vector<uint32_t> StripPixels(int32_t w, int32_t h, F opaque) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0u);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (opaque(x, y)) px[static_cast<size_t>(y) * w + x] = 0x20A0C0FFu;
  return px;
}

inline Bytes PngOf(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
  gamekit::TexturePageDesc page;
  page.width = static_cast<uint32_t>(w);
  page.height = static_cast<uint32_t>(h);
  page.pixels = pixels;
  return gamekit::EncodePagePng(page);
}

// An opaque grey RGB JPEG of the size.
inline Bytes JpegOf(int32_t w, int32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A GIF of the size, every pixel colour 1 of a two-colour map.
inline Bytes GifOf(int32_t w, int32_t h) {
  struct Sink {
    static int Write(GifFileType* g, const GifByteType* data, int len) {
      auto* out = static_cast<Bytes*>(g->UserData);
      out->insert(out->end(), data, data + len);
      return len;
    }
  };
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, Sink::Write, &error);
  const GifColorType colours[2] = {{0, 0, 0}, {200, 100, 50}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w), 1);
  for (int32_t y = 0; y < h; ++y) EGifPutLine(g, line.data(), w);
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

// One image-loaded event as its map said.
class SpriteAddTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Sprite_Init();
    Error_ResetState();
    Error_SetShowDialogs(false);
    AsyncEvent_Reset();
    roots_ = std::make_unique<io_test::IoRoots>();
  }
  void TearDown() override {
    // The workers first: nothing may still report to the manager.
    Http_ResetThreads();
    JobManager_Destroy();
    TextureLoadManager_Destroy();
    Sprite_Init();
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
    AsyncEvent_Reset();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Error_ResetState();
    roots_.reset();
    RecordingTest::TearDown();
  }

  // Workers and the texture load manager with the sprite hooks.
  void StartStreaming(uint32_t workers = 2) {
    JobManager_Startup(workers);
    ASSERT_NE(g_JobManager, nullptr);
    ASSERT_NE(TextureLoadManager_Create(), nullptr);
    TextureLoadManager_Get()->EnableLock();
    Sprite_InstallTextureLoadHooks();
  }
  static TextureLoadManager& Manager() { return *TextureLoadManager_Get(); }

  // Steps the manager once a frame until no sprite request is listed (the
  // workers finish in their own time; the wait is bounded).
  static bool RunRequestsToTheEnd() {
    for (int frame = 0; frame < 20000; ++frame) {
      {
        TextureLoadLock guard(&Manager());
        if (Manager().spriteRequests.count == 0) return true;
      }
      Manager().Update();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  void WriteSave(const std::string& name, const Bytes& bytes) const {
    io_test::IoRoots::Write(roots_->Root("save/" + name), std::string(bytes.begin(), bytes.end()));
  }
  void WriteBundle(const std::string& name, const Bytes& bytes) const {
    io_test::IoRoots::Write(roots_->Root("game/" + name), std::string(bytes.begin(), bytes.end()));
  }


  std::unique_ptr<io_test::IoRoots> roots_;
};

}  // namespace sprite_add_test
