// The renderer started on the recording device, as the drawing benches run
// it: a fresh graphics state, vertices not kept (only the draw calls), and
// the back end made at the given size.
#pragma once

#include <cstdint>
#include <memory>

#include "gfx/graphics.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"

inline void Bench_StartRecordingDevice(int32_t width, int32_t height) {
  Graphics::ResetAll();
  pal::GpuDevice_InstallFactory([] {
    auto device = pal::GpuDevice_CreateRecording();
    device->record_vertices = false;
    return std::unique_ptr<pal::GpuDevice>(std::move(device));
  });
  GR_D3D_Init(0, width, height);
}
