// The back end on a recording device with one 64 x 64 opaque page texture,
// for the layer tests that check what drawing put in the vertex batch.
// Stop undoes everything Start did, so no table keeps the test's objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "pal/gpu_recording.h"
#include "sprite/background.h"
#include "support/recorded_batches.h"

namespace layer_test {

struct RecordingPage {
  // The device, the page and a view area over (0, 0, view_w, view_h).
  void Start(float view_w, float view_h) {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      gpu = device.get();
      return device;
    });
    GR_D3D_Init(0, 64, 64);
    ASSERT_TRUE(Graphics::HasDevice());
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    page = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), 6);
    ASSERT_GE(page, 0);
    GR_D3D_SetViewArea(0, 0, view_w, view_h, 0);
    Batches();
  }
  void Stop() {
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    gpu = nullptr;
    page = -1;
  }

  // An entry on the page: source (sx, sy, sw, sh) at (tx, ty) in a frame of
  // bw x bh.
  TPE Entry(int16_t sx, int16_t sy, int16_t sw, int16_t sh, int16_t tx, int16_t ty, int16_t bw, int16_t bh) const {
    TPE e;
    e.srcX = sx;
    e.srcY = sy;
    e.srcW = e.targetW = sw;
    e.srcH = e.targetH = sh;
    e.targetX = tx;
    e.targetY = ty;
    e.boundW = bw;
    e.boundH = bh;
    e.texture = static_cast<int16_t>(page);
    return e;
  }

  // Tile set `index`: 16 x 8 tiles four to a row, drawn through the entry
  // given or one untrimmed entry over the whole page; `tiles` tiles of
  // `frames` frames, entry e of the frame table holding tile image e.
  CBackground* TileSet(int32_t index, int32_t tiles, int32_t frames, const TPE* entry = nullptr) const {
    const TPE whole = Entry(0, 0, 64, 64, 0, 0, 64, 64);
    CBackground* set = Background_Insert(index, "tiles", entry != nullptr ? entry : &whole);
    set->tile_width = 16;
    set->tile_height = 8;
    set->tile_columns = 4;
    set->tile_count = tiles;
    set->frame_count = frames;
    std::vector<uint32_t> images(static_cast<size_t>(std::max(tiles, 0)) * static_cast<size_t>(std::max(frames, 0)));
    for (size_t e = 0; e < images.size(); ++e) images[e] = static_cast<uint32_t>(e);
    Background_InsertFrames(index, images);
    return Background_Get(index);
  }

  // The draws since the last call (the batch flushed first).
  std::vector<RecordedBatch> Batches() { return RecordedBatches(*gpu); }

  pal::RecordingGpuDevice* gpu = nullptr;
  int32_t page = -1;
};

}  // namespace layer_test
