/*
 * Writes background assets as a table of references followed by 4-aligned records, whose length
 * depends on the layout of each background: the record stops early for the shorter layouts.
 */
#include "gamekit/chunk_backgrounds.h"

namespace gamekit {


void WriteBgnd(DataWriter& w, const std::vector<BackgroundDesc>& backgrounds) {
  w.BeginChunk("BGND");
  w.U32(static_cast<uint32_t>(backgrounds.size()));
  std::vector<std::string> labels;
  for (const BackgroundDesc& b : backgrounds) {
    labels.push_back(w.NewLabel("bgnd"));
    if (b.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    const BackgroundDesc& b = backgrounds[i];
    if (b.empty_slot) continue;
    w.Align(4);
    w.Label(labels[i]);
    if (b.name.empty()) w.U32(0); else w.StringRef(b.name);
    w.U32(b.transparent ? 1 : 0);
    w.U32(b.smooth ? 1 : 0);
    w.U32(b.preload ? 1 : 0);
    if (b.page_entry < 0) w.U32(0); else w.Ref(TpagEntryLabel(static_cast<size_t>(b.page_entry)));
    if (b.layout == BackgroundLayout::kPlain) continue;
    w.I32(b.block_version);
    if (b.layout != BackgroundLayout::kTileSet) continue;
    for (int32_t v : {b.tile_width, b.tile_height, b.horizontal_separator, b.vertical_separator, b.columns,
                      b.frame_count, b.tile_count, b.mask_sprite}) {
      w.I32(v);
    }
    w.U64(static_cast<uint64_t>(b.frame_length));
    // A zero or negative count makes the product 0; cast directly, a negative one would become a
    // huge size.
    const size_t entries = b.tile_count > 0 && b.frame_count > 0
                               ? static_cast<size_t>(b.tile_count) * static_cast<size_t>(b.frame_count)
                               : 0;
    // Runs to the larger of the two lengths. With 2 tiles of 3 frames, 4 given frames are followed
    // by two zeros, while 8 given frames are all written.
    for (size_t k = 0; k < entries || k < b.frames.size(); ++k) w.U32(k < b.frames.size() ? b.frames[k] : 0);
  }
  w.EndChunk();
}

}  // namespace gamekit
