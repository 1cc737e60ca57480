// gamekit's texture pages: PNG encoding through libpng's simplified writer,
// TXTR and TPAG.
#include "gamekit/texture_pages.h"

#include <png.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

#include "gamekit/chunk_assets.h"

namespace gamekit {

std::vector<uint8_t> EncodePagePng(const TexturePageDesc& page) {
  // The upper limit keeps the pixel buffer at or below 0x4000 * 0x4000 * 4 bytes, which is 1 GiB.
  if (page.width == 0 || page.height == 0 || page.width > 0x4000 || page.height > 0x4000) {
    throw WriterError("texture page: size " + std::to_string(page.width) + " x " + std::to_string(page.height));
  }
  const size_t count = size_t{page.width} * page.height;
  // Starts as transparent black, which is what pixels missing from a short list stay; surplus
  // pixels are ignored.
  std::vector<uint8_t> rgba(count * 4, 0);
  for (size_t i = 0; i < count && i < page.pixels.size(); ++i) {
    const uint32_t p = page.pixels[i];
    // Shifts keep the byte order the same on any host: 0x11223344 becomes 11 22 33 44.
    rgba[i * 4] = static_cast<uint8_t>(p >> 24);
    rgba[i * 4 + 1] = static_cast<uint8_t>(p >> 16);
    rgba[i * 4 + 2] = static_cast<uint8_t>(p >> 8);
    rgba[i * 4 + 3] = static_cast<uint8_t>(p);
  }
  png_image image;
  // libpng wants the structure cleared, its opaque pointer null included, and the version set
  // before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = page.width;
  image.height = page.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size needed. The row stride of 0 means tightly
  // packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    throw WriterError(std::string("texture page: ") + image.message);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw WriterError(std::string("texture page: ") + image.message);
  }
  // The second call stores the number of bytes it really wrote in size.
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
    // An external page still passes on its size, flags and file index; only the image is left
    // empty.
    if (!p.external) t.image = EncodePagePng(p);
    textures.push_back(std::move(t));
  }
  WriteTxtr(w, textures);
}

std::string TpagEntryLabel(size_t index) { return "tpag:" + std::to_string(index); }

void WriteTpag(DataWriter& w, const std::vector<PageEntryDesc>& entries) {
  w.BeginChunk("TPAG");
  w.U32(static_cast<uint32_t>(entries.size()));
  // These references come before their labels are placed, so entry i must use the same label text
  // in both loops.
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

// Writes the record offsets first, then each record followed directly by its four lists. The
// labels are kept in a vector because each serves the offset table, the record itself and, with a
// suffix, the lists.
void WriteTgin(DataWriter& w, const std::vector<TextureGroupDesc>& groups, int32_t version) {
  w.BeginChunk("TGIN");
  w.I32(version);
  w.U32(static_cast<uint32_t>(groups.size()));
  std::vector<std::string> labels;
  for (size_t i = 0; i < groups.size(); ++i) {
    labels.push_back(w.NewLabel("tgin"));
    w.Ref(labels.back());
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    const TextureGroupDesc& g = groups[i];
    w.Label(labels[i]);
    w.StringRef(g.name);
    // A set flag with an empty directory still writes a string reference, unlike the plain 0 of a
    // cleared flag.
    if (g.with_directory) w.StringRef(g.directory); else w.U32(0);
    w.StringRef(g.extension);
    w.I32(g.load_type);
    for (const char* list : {":textures", ":sprites", ":fonts", ":tilesets"}) w.Ref(labels[i] + list);
    // The vectors, these names and the references above must keep one order, or a list would be
    // written under another list's label.
    const std::vector<int32_t>* lists[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
    const char* names[4] = {":textures", ":sprites", ":fonts", ":tilesets"};
    for (int k = 0; k < 4; ++k) {
      w.Label(labels[i] + names[k]);
      w.I32(static_cast<int32_t>(lists[k]->size()));
      for (int32_t id : *lists[k]) w.I32(id);
    }
  }
  w.EndChunk();
}

std::string ExternalPageFileName(const std::vector<TextureGroupDesc>& groups, const std::vector<TexturePageDesc>& pages,
                                 size_t page) {
  for (const TextureGroupDesc& g : groups) {
    for (int32_t t : g.textures) {
      // Negative ids are dropped before the cast, which would turn them into huge positions.
      if (t < 0 || static_cast<size_t>(t) != page) continue;
      // With directory "tex", group "ui", extension ".png" and file index 2 the result is
      // "tex/ui_2.png". A listed page beyond the end of pages uses index 0.
      const std::string file = g.name + "_" + std::to_string(page < pages.size() ? pages[page].file_index : 0) +
                               g.extension;
      return g.with_directory && !g.directory.empty() ? g.directory + "/" + file : file;
    }
  }
  return "texture_" + std::to_string(page) + ".zztex";
}

void WritePageFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::error_code ignored;
  const std::string path = folder + "/" + name;
  const std::filesystem::path p(path);
  // A failure here is not reported at once: the folder is then missing, and opening the file below
  // fails and throws.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ignored);
  // Written under another name and renamed into place, so that a program
  // reading the file now sees the old one or the new one whole.
  const std::string temporary = path + ".part" + std::to_string(getpid());
  {
    // The inner block closes the stream before the rename. The process id in the temporary name
    // keeps two processes that write the same page apart.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::filesystem::remove(temporary, ignored);
      throw WriterError("cannot write " + path);
    }
  }
  // A successful rename clears the error code, so an earlier error left in it cannot cause a throw
  // below.
  std::filesystem::rename(temporary, path, ignored);
  if (ignored) {
    std::filesystem::remove(temporary, ignored);
    throw WriterError("cannot write " + path);
  }
}

}  // namespace gamekit
