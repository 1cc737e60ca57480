// The vertices of the 24-byte layout {u, v, colour, x, y, z} that the
// recording device saw drawn, read back for the drawing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/graphics.h"
#include "pal/gpu_recording.h"

struct DrawnVertex24 {
  float u, v;
  uint32_t colour;
  float x, y;
};

// Flushes the batch, returns every vertex drawn since the records were last
// cleared (with each draw's topology when asked) and clears the records.
inline std::vector<DrawnVertex24> DrawnVertices24(pal::RecordingGpuDevice& gpu,
                                                  std::vector<pal::GpuTopology>* topologies = nullptr) {
  Graphics::Flush();
  std::vector<DrawnVertex24> out;
  for (const auto& d : gpu.Draws()) {
    if (topologies != nullptr) topologies->push_back(d.topology);
    for (uint32_t i = 0; i < d.vertex_count; ++i) {
      const uint8_t* p = d.vertices.data() + static_cast<size_t>(i) * 24;
      DrawnVertex24 q{};
      std::memcpy(&q.u, p, 4);
      std::memcpy(&q.v, p + 4, 4);
      std::memcpy(&q.colour, p + 8, 4);
      std::memcpy(&q.x, p + 12, 4);
      std::memcpy(&q.y, p + 16, 4);
      out.push_back(q);
    }
  }
  gpu.ClearRecords();
  return out;
}
