// gamekit's texture pages: PNG encoding through libpng's simplified writer,
// TXTR and TPAG.
#include "gamekit/texture_pages.h"

#include <png.h>

#include <cstring>
#include <string>

#include "gamekit/chunk_assets.h"

namespace gamekit {

std::vector<uint8_t> EncodePagePng(const TexturePageDesc& page) {
  if (page.width == 0 || page.height == 0 || page.width > 0x4000 || page.height > 0x4000) {
    throw WriterError("texture page: size " + std::to_string(page.width) + " x " + std::to_string(page.height));
  }
  const size_t count = size_t{page.width} * page.height;
  std::vector<uint8_t> rgba(count * 4, 0);
  for (size_t i = 0; i < count && i < page.pixels.size(); ++i) {
    const uint32_t p = page.pixels[i];
    rgba[i * 4] = static_cast<uint8_t>(p >> 24);
    rgba[i * 4 + 1] = static_cast<uint8_t>(p >> 16);
    rgba[i * 4 + 2] = static_cast<uint8_t>(p >> 8);
    rgba[i * 4 + 3] = static_cast<uint8_t>(p);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = page.width;
  image.height = page.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    throw WriterError(std::string("texture page: ") + image.message);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw WriterError(std::string("texture page: ") + image.message);
  }
  out.resize(size);
  return out;
}

void WriteTexturePages(DataWriter& w, const std::vector<TexturePageDesc>& pages) {
  std::vector<TextureDesc> textures;
  for (const TexturePageDesc& p : pages) {
    TextureDesc t;
    t.flags = p.flags;
    t.mips = p.mips;
    t.width = p.width;
    t.height = p.height;
    t.group_index = p.file_index;
    if (!p.external) t.image = EncodePagePng(p);
    textures.push_back(std::move(t));
  }
  WriteTxtr(w, textures);
}

std::string TpagEntryLabel(size_t index) { return "tpag:" + std::to_string(index); }

void WriteTpag(DataWriter& w, const std::vector<PageEntryDesc>& entries) {
  w.BeginChunk("TPAG");
  w.U32(static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) w.Ref(TpagEntryLabel(i));
  for (size_t i = 0; i < entries.size(); ++i) {
    const PageEntryDesc& e = entries[i];
    w.Label(TpagEntryLabel(i));
    for (int16_t v : {e.src_x, e.src_y, e.src_w, e.src_h, e.target_x, e.target_y, e.target_w, e.target_h,
                      e.bound_w, e.bound_h, e.page}) {
      w.U16(static_cast<uint16_t>(v));
    }
    w.U16(0);
  }
  w.EndChunk();
}

}  // namespace gamekit
