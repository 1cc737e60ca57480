/*
 * Turns a page entry's place on its page into the array a script receives. TextureUVs_SetResult
 * starts from the whole-texture default and lets ComputeUVs replace it only after PageSize has
 * found usable dimensions. Separately, the handle functions first filter a raw number by range and
 * then ask the page registry for the entry.
 */
#include "gfx/texture_uvs.h"

#include "value/script_object.h"

namespace {

void ComputeUVs(const TPE& e, int32_t page_width, int32_t page_height, double out[8]) {
  // Both sizes must be nonzero, which PageSize makes sure of. On a page 1024 wide, srcX 256 and
  // srcW 128 give a left of 0.25 and a right of 0.375.
  const float iw = 1.0f / static_cast<float>(page_width);
  const float ih = 1.0f / static_cast<float>(page_height);
  out[0] = static_cast<double>(static_cast<float>(e.srcX) * iw);
  out[1] = static_cast<double>(static_cast<float>(e.srcY) * ih);
  out[2] = static_cast<double>(static_cast<float>(e.srcX + e.srcW) * iw);
  out[3] = static_cast<double>(static_cast<float>(e.srcY + e.srcH) * ih);
  out[4] = static_cast<double>(e.targetX);
  out[5] = static_cast<double>(e.targetY);
  out[6] = e.boundW != 0 ? static_cast<double>(e.targetW) / static_cast<double>(e.boundW) : 1.0;
  out[7] = e.boundH != 0 ? static_cast<double>(e.targetH) / static_cast<double>(e.boundH) : 1.0;
}

bool PageSize(const TPE& entry, int32_t* page_width, int32_t* page_height) {
  const Texture* page = GR_Texture_Get(entry.texture, false, false, false, true);
  if (page == nullptr || page->backendWidth <= 0 || page->backendHeight <= 0) return false;
  *page_width = page->backendWidth;
  *page_height = page->backendHeight;
  return true;
}

}  // namespace

bool TextureHandle_IsPageEntry(int64_t handle) {
  const auto h = static_cast<uint64_t>(handle);
  // As an unsigned number -1 is the largest value and would pass the first comparison, so it is
  // excluded separately.
  return h > static_cast<uint64_t>(GR_Texture_Count()) && h != 0 && h != ~uint64_t{0};
}

bool TextureHandle_FindEntry(int64_t handle, TPE* out) {
  if (!TextureHandle_IsPageEntry(handle)) return false;
  const uint8_t* bytes = TexturePages_Find(static_cast<uint64_t>(handle));
  return bytes != nullptr && TexturePages_Read(bytes, out);
}

void TextureUVs_SetResult(RValue* result, const TPE* entry, bool rectangle_only) {
  double uv[8] = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0};
  int32_t w = 0, h = 0;
  if (entry != nullptr && PageSize(*entry, &w, &h)) ComputeUVs(*entry, w, h, uv);
  if (rectangle_only) {
    Array_CreateReals(result, 4, uv[0], uv[1], uv[2], uv[3]);
  } else {
    Array_CreateReals(result, 8, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], uv[6], uv[7]);
  }
}
