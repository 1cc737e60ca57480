// Format helpers and the installed device factory.
#include "pal/gpu_device.h"

#include <utility>

namespace pal {

// Answers size and block questions about texel formats and decides which device a caller gets. An
// installed factory is held in one function-local static; a missing factory, or one that returns
// null, leads to the null device.
int32_t GpuFormat_PixelSize(GpuFormat format) {
  switch (format) {
    case GpuFormat::kRGBA8: return 4;
    case GpuFormat::kR16F: return 2;
    case GpuFormat::kR32F: return 4;
    case GpuFormat::kBGRA4: return 2;
    case GpuFormat::kR8: return 1;
    case GpuFormat::kRG8: return 2;
    case GpuFormat::kRGBA16F: return 8;
    case GpuFormat::kRGBA32F: return 16;
    default: return 0;
  }
}

bool GpuFormat_IsBlock(GpuFormat format) {
  return format == GpuFormat::kBC1 || format == GpuFormat::kBC2 || format == GpuFormat::kBC3;
}

namespace {
GpuDeviceFactory& Factory() {
  static GpuDeviceFactory factory;
  return factory;
}
}  // namespace

std::unique_ptr<GpuDevice> GpuDevice_CreateHeadless(bool force_null) {
  if (!force_null) {
    // A bare nullptr picks the raw-pointer overload, which makes its own off-screen context; a
    // null result falls through to the null device.
    if (std::unique_ptr<GpuDevice> gl = GpuDevice_CreateGl(nullptr)) return gl;
  }
  return GpuDevice_CreateNull();
}

void GpuDevice_InstallFactory(GpuDeviceFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<GpuDevice> GpuDevice_Make() {
  if (Factory()) {
    std::unique_ptr<GpuDevice> device = Factory()();
    if (device) return device;
  }
  return GpuDevice_CreateNull();
}

}  // namespace pal
