/*
 * Reads a window-sized area, from the origin of the current render target, back into memory, swaps
 * its channels and writes it as a PNG. An empty name, an unsupported format or an empty read-back
 * ends the call before any file is written.
 */
#include "engine/screenshot.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/shared_block_view.h"
#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/surfaces.h"
#include "value/error.h"

namespace {

constexpr int32_t kFormatRgba8 = 6;

}  // namespace

void Command_ScreenShot(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') {
    Error_Raise("Trying to save screen to empty image file name.");
    return;
  }
  const SharedVeskerBlockData& block = *SharedVeskerBlock_Get().data;
  const int32_t width = block.client_width.load();
  const int32_t height = block.client_height.load();
  Graphics::Flush();
  Graphics::BackendTexture* target = Graphics::TargetSlot(Graphics::TargetLevel(), 0);
  if (target == nullptr) target = Graphics::ApplicationTarget();
  // Without a target the read-back is still tried, and the format counts as RGBA8 so that the
  // check below lets it pass.
  const int32_t format = target != nullptr ? target->format : kFormatRgba8;
  std::unique_ptr<uint8_t[]> pixels = Graphics::ReadSurfacePixels(target, 0, 0, width, height);
  if (pixels == nullptr) return;
  if (format != kFormatRgba8) {
    Error_Raise("Command_ScreenShot() trying to save screen from surface with unsupported format %s",
                GR_Surface_FormatName(format));
    return;
  }
  // The device hands its pixels over as BGRA.
  uint8_t* p = pixels.get();
  // Widened before multiplying, so the product cannot overflow 32 bits.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i, p += 4) std::swap(p[0], p[2]);
  write_png_file(file_name, pixels.get(), width, height);
}
