/*
 * Turns a script argument into a loaded texture, trying the number first as a texture id and then
 * as a registered page entry.
 */
#include "gfx/texture_handle_arg.h"

#include <cstdint>

#include "gfx/texture_table.h"
#include "value/arg_getters.h"

TextureArgKind TextureArg(const RValue* args, int index, Texture** out) {
  *out = nullptr;
  const int64_t v = ZZGetPtrOrInt(args, index);
  if (v == -1) return TextureArgKind::kNone;
  if (v >= 0 && v <= INT32_MAX && GR_Texture_EnsureLoaded(static_cast<int32_t>(v), false, false, false, true)) {
    *out = GR_Texture_Get(static_cast<int32_t>(v), false, false, false, true);
    return *out != nullptr ? TextureArgKind::kTexture : TextureArgKind::kNone;
  }
  // Stops negatives below -1 and in-range ids that would not load before the page lookup: with 10
  // textures, 7 ends here and 5000 goes on.
  if (v < GR_Texture_Count()) return TextureArgKind::kNone;
  TPE entry;
  const uint8_t* bytes = TexturePages_Find(static_cast<uint64_t>(v));
  if (bytes == nullptr || !TexturePages_Read(bytes, &entry)) return TextureArgKind::kNone;
  if (!GR_Texture_EnsureLoaded(entry.texture, false, false, false, true)) return TextureArgKind::kUnloadableEntry;
  *out = GR_Texture_Get(entry.texture, false, false, false, true);
  return *out != nullptr ? TextureArgKind::kTexture : TextureArgKind::kUnloadableEntry;
}
