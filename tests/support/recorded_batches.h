// The batches the recording device saw drawn, each with its topology, the
// texture on stage 0 and its vertices read back in the back end's 16-byte
// {x, y, z, colour} or 24-byte {u, v, colour, x, y, z} layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "pal/gpu_recording.h"

struct RecordedBatch {
  pal::GpuTopology topology = pal::GpuTopology::kTriangleList;
  uint32_t texture = 0;  // the device id of the stage-0 texture
  uint32_t stride = 0;
  std::vector<Vertex16> v16;  // filled for 16-byte vertices
  std::vector<Vertex24> v24;  // filled for 24-byte vertices
};

// Flushes the batch, returns every draw since the records were last cleared
// and clears the records.
inline std::vector<RecordedBatch> RecordedBatches(pal::RecordingGpuDevice& gpu) {
  Graphics::Flush();
  std::vector<RecordedBatch> out;
  for (const pal::RecordedDraw& d : gpu.Draws()) {
    RecordedBatch b;
    b.topology = d.topology;
    b.texture = d.textures[0].id;
    b.stride = d.stride;
    const size_t n = d.stride == 0 ? 0 : d.vertices.size() / d.stride;
    if (n > 0 && d.stride == sizeof(Vertex16)) {
      b.v16.resize(n);
      std::memcpy(b.v16.data(), d.vertices.data(), n * sizeof(Vertex16));
    } else if (n > 0 && d.stride == sizeof(Vertex24)) {
      b.v24.resize(n);
      std::memcpy(b.v24.data(), d.vertices.data(), n * sizeof(Vertex24));
    }
    out.push_back(std::move(b));
  }
  gpu.ClearRecords();
  return out;
}

// The device id of the back end's white texture (0 before the device is made).
inline uint32_t WhiteTextureId() {
  const Graphics::BackendTexture* white = Graphics::WhiteTexture();
  return white != nullptr && white->gpu != nullptr ? white->gpu->texture.id : 0;
}
