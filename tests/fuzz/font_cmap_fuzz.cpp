// libFuzzer target of the character map reader: the first four bytes pick
// the map (platform, encoding, format 4 or 12) and the face's glyph count,
// the rest is the 'cmap' table. A table that reads must give codes in
// ascending order, each below U+110000; a refusal appends nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sprite/font_cmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t platform = data[0] & 3u;
  const uint32_t encoding = data[1] & 15u;
  const uint32_t format = (data[2] & 1u) != 0 ? 12 : 4;
  const uint32_t glyphCount = 1u + data[3] * 97u;
  // A block of exactly the table's size, so a read past it is caught.
  std::vector<uint8_t> table(data + 4, data + size);
  std::vector<uint32_t> codes{0xFFFFFFFFu};
  const bool read = FontCmap_ReadCodes(table.data(), table.size(), platform, encoding, format, glyphCount, codes);
  if (!read && codes.size() != 1) std::abort();
  if (codes.size() > 0x110001) std::abort();
  for (size_t i = 1; i < codes.size(); ++i) {
    if (codes[i] >= 0x110000 || (i > 1 && codes[i] <= codes[i - 1])) std::abort();
  }
  return 0;
}
