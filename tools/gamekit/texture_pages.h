// Texture pages for gamekit: a page is given as pixels (0xRRGGBBAA, rows from
// the top) and written into TXTR as a real PNG (libpng); the images on the
// pages are TPAG entries (eleven int16: the rectangle on the page, where it
// lands in its frame, the frame's size, and the page's TXTR index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct TexturePageDesc {
  uint32_t width = 1, height = 1;
  std::vector<uint32_t> pixels;  // width x height, 0xRRGGBBAA; missing ones 0
  bool external = false;         // no image in the file (data offset 0)
  uint32_t flags = 0, mips = 0, file_index = 0;
};

struct PageEntryDesc {
  int16_t src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  int16_t target_x = 0, target_y = 0, target_w = 0, target_h = 0;
  int16_t bound_w = 0, bound_h = 0;
  int16_t page = 0;  // the page's position in TXTR
};

// The page's pixels as an 8-bit RGBA PNG; throws WriterError when libpng fails.
std::vector<uint8_t> EncodePagePng(const TexturePageDesc& page);
// TXTR with each page's PNG (external pages without data).
void WriteTexturePages(DataWriter& w, const std::vector<TexturePageDesc>& pages);
// TPAG: u32 count, count offsets, 22-byte entries (each padded to 24);
// entry i is labelled TpagEntryLabel(i).
// The label of TPAG entry i: the records that point at an entry refer to it.
std::string TpagEntryLabel(size_t index);
void WriteTpag(DataWriter& w, const std::vector<PageEntryDesc>& entries);

// A texture group of TGIN: its pages (TXTR positions) and the assets whose
// images lie on them. load_type 0 is Default (pages inside the data file).
struct TextureGroupDesc {
  std::string name;
  bool with_directory = false;  // false: a directory offset of 0
  std::string directory;
  std::string extension = ".png";
  int32_t load_type = 0;
  std::vector<int32_t> textures, sprites, fonts, tilesets;
};
// TGIN: version, count, record offsets; each record {name, directory,
// extension (string references), load type, four list offsets}, each list
// {int32 count, ids}.
void WriteTgin(DataWriter& w, const std::vector<TextureGroupDesc>& groups, int32_t version = 1);

// The file a page is streamed from: "dir/name_N.ext" or "name_N.ext" for the
// first group listing the page (N its file_index), else "texture_T.zztex"
// with the page's TXTR position T.
std::string ExternalPageFileName(const std::vector<TextureGroupDesc>& groups, const std::vector<TexturePageDesc>& pages,
                                 size_t page);
// Writes a page file (or any file) at folder/name beside the data file, making
// the folders on the way; throws WriterError when it cannot.
void WritePageFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace gamekit
