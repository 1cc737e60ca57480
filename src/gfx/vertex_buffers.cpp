// The vertex-buffer table, freezing and the submit path.
#include "gfx/vertex_buffers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "gfx/render_front.h"
#include "gfx/texture_table.h"
#include "gfx/texture_uvs.h"
#include "gfx/vertex_formats.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/rvalue.h"

namespace {

// A position in this table is the buffer's number, and a null entry is a free slot. The table owns
// the buffers, each allocated separately, so growing the vector does not move them.
std::vector<std::unique_ptr<Buffer_Vertex>> s_table;

// Clearing the pointer makes a second call do nothing. With no device, only the wrapper is freed.
void ReleaseGpu(Buffer_Vertex* b) {
  if (b->gpu == nullptr) return;
  if (b->gpu->buffer && Graphics::GpuDevice() != nullptr) Graphics::GpuDevice()->DestroyBuffer(b->gpu->buffer);
  delete b->gpu;
  b->gpu = nullptr;
}

// The texture a submit draws with; false when the number names no texture.
bool SubmitTexture(const RValue* value, Graphics::BackendTexture** out) {
  *out = nullptr;
  if (value == nullptr) return true;
  if (RValue_GetKind(value) == VALUE_PTR) {
    // A script's pointer is a handle, never dereferenced: a page entry is
    // looked up in the registry. A sprite frame without pages hands out its
    // texture id (or -1) in a pointer too.
    const int64_t handle = value->v64;
    if (handle == 0 || handle == -1) return true;
    TPE entry;
    // The registry is asked first; only a handle it does not know is read as a plain texture id.
    if (TextureHandle_FindEntry(handle, &entry)) {
      const Texture* t = GR_Texture_Get(entry.texture, false, false, false, true);
      if (t != nullptr) *out = t->backend;
      return true;
    }
    const auto id = static_cast<int32_t>(handle);
    // The range test looks at the full 64-bit handle, because the cast drops the high bits:
    // 4294967301 would otherwise pass as texture 5.
    if (handle < 0 || handle > INT32_MAX || !GR_Texture_EnsureLoaded(id, false, false, false, true)) {
      Error_Raise("vertex_submit: trying to use a texture that does not exist");
      return false;
    }
    const Texture* t = GR_Texture_Get(id, false, false, false, true);
    if (t != nullptr) *out = t->backend;
    return true;
  }
  const double d = RValue_GetKind(value) == VALUE_REAL ? value->val : static_cast<double>(value->v32);
  // A number outside the id range (or not a number) names no texture.
  const int32_t id = Real_ToInt32(d);
  if (id == -1) return true;
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) {
    Error_Raise("vertex_submit: trying to use a texture that does not exist");
    return false;
  }
  const Texture* t = GR_Texture_Get(id, false, false, false, true);
  if (t != nullptr) *out = t->backend;
  return true;
}

}  // namespace

// Counts slots, free ones included, so it bounds the valid numbers rather than telling how many
// buffers exist.
int32_t VertexBuffer_TableSize() { return static_cast<int32_t>(s_table.size()); }

int32_t VertexBuffer_Create(uint32_t size) {
  auto b = std::make_unique<Buffer_Vertex>();
  b->data.resize(size);
  b->capacity = size;
  size_t slot = 0;
  while (slot < s_table.size() && s_table[slot] != nullptr) ++slot;
  // The lowest free slot is taken, so a deleted number is handed out again. With all 32 slots in
  // use, slot is 32 and the table grows to 64.
  if (slot == s_table.size()) s_table.resize(s_table.empty() ? 32 : s_table.size() * 2);
  s_table[slot] = std::move(b);
  return static_cast<int32_t>(slot);
}

// Null means either a number outside the table or a free slot. The pointer is borrowed and dies
// with VertexBuffer_Delete or VertexBuffer_Reset.
Buffer_Vertex* VertexBuffer_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_table.size()) return nullptr;
  return s_table[static_cast<size_t>(index)].get();
}

bool VertexBuffer_Delete(int32_t index) {
  Buffer_Vertex* b = VertexBuffer_Get(index);
  if (b == nullptr) return false;
  ReleaseGpu(b);
  // The slot is emptied, not erased, so the other buffers keep their numbers.
  s_table[static_cast<size_t>(index)].reset();
  return true;
}

// The new GPU buffer is made before the old one is released, so a failure returns -1 and leaves
// the buffer as it was.
int32_t VertexBuffer_Freeze(Buffer_Vertex* b) {
  if (b == nullptr) return -1;
  auto* gpu = new Graphics::GPUVertexBuffer;
  const bool made = Graphics::CreateVertexBuffer(gpu, static_cast<uint32_t>(b->contents_format_id),
                                                 static_cast<int32_t>(b->vertex_count), 0);
  if (!made || !gpu->buffer) {
    // The CPU copy stays: the buffer can still be drawn through the batch.
    if (gpu->buffer && Graphics::GpuDevice() != nullptr) Graphics::GpuDevice()->DestroyBuffer(gpu->buffer);
    delete gpu;
    return -1;
  }
  Graphics::UploadVertexBuffer(gpu, b->data.data(), std::min<size_t>(b->used, b->data.size()));
  ReleaseGpu(b);
  b->gpu = gpu;
  b->frozen = true;
  // Swapping with an empty vector gives the memory back, which clear() need not do. It has to
  // follow the upload, which reads these bytes.
  std::vector<uint8_t>().swap(b->data);
  return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t type, const RValue* texture_value) {
  Buffer_Vertex* b = VertexBuffer_Get(index);
  // A number outside the table raises an error, while a free slot inside it is skipped silently
  // below.
  if (index < 0 || index >= VertexBuffer_TableSize()) {
    Error_Raise("Vertex Submit being passed an invalid buffer index");
    return;
  }
  if (b == nullptr) return;
  Graphics::BackendTexture* texture = nullptr;
  if (!SubmitTexture(texture_value, &texture)) return;
  const auto format_id = static_cast<uint32_t>(b->contents_format_id);
  if (b->frozen && type != 6) {
    // A buffer whose GPU copy went with the device has no CPU copy to refill
    // it from: nothing to draw.
    if (b->gpu == nullptr) return;
    // Sends out what is already batched first, so this direct draw keeps its place in the order.
    Graphics::Flush();
    Graphics::DrawVertexBuffer(type, static_cast<int32_t>(b->vertex_count), format_id, texture, b->gpu);
    return;
  }
  const VertexFormat* f = VertexFormat_Find(format_id);
  // The stride is a divisor further down, so zero must stop here.
  if (f == nullptr || f->stride <= 0) {
    Error_Raise("vertex_submit: vertex format invalid");
    return;
  }
  // Without a shader both bits of 6 must be set: a mask of 7 passes, a mask of 2 does not.
  if (Shader_Current() == nullptr && (f->usage_mask & 6u) != 6u) {
    Error_Raise(
        "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
        "and colour)");
    return;
  }
  const auto stride = static_cast<uint32_t>(f->stride);
  // Never more than the bytes written (a conversion may claim more vertices
  // than the copy holds).
  const uint32_t n = std::min<uint32_t>(b->vertex_count, static_cast<uint32_t>(b->data.size()) / stride);
  if (n == 0) return;
  const uint8_t* src = b->data.data();
  // The product is taken in 64 bits so that a large buffer cannot wrap round and look small.
  if (static_cast<uint64_t>(n) * stride < static_cast<uint64_t>(Graphics::kRingBufferSize) &&
      n < static_cast<uint32_t>(Graphics::kMaxBatchRun)) {
    uint8_t* dst = Graphics::AllocVerts(type, texture, format_id, static_cast<int32_t>(n));
    if (dst != nullptr) std::memcpy(dst, src, static_cast<size_t>(n) * stride);
    return;
  }
  uint32_t multiple = 0;
  // Only types whose primitives share no vertices can be cut into runs; multiple is the vertex
  // count of one primitive.
  switch (type) {
    case 1: multiple = 1; break;
    case 2: multiple = 2; break;
    case 4: multiple = 3; break;
    default:
      DebugOutputConsole.Output("vertex_submit()::size exceeds maximum allowable size\n");
      return;
  }
  uint32_t run = std::min<uint32_t>(static_cast<uint32_t>(Graphics::kRingBufferSize) / stride,
                                    static_cast<uint32_t>(Graphics::kMaxBatchRun));
  // Rounds down to whole primitives: for type 4, a run of 100 becomes 99, and 240 vertices go out
  // as 99, 99 and 42.
  run -= run % multiple;
  // A run of zero would never advance the loop below.
  if (run == 0) return;
  for (uint32_t done = 0; done < n;) {
    const uint32_t count = std::min(n - done, run);
    uint8_t* dst = Graphics::AllocVerts(type, texture, format_id, static_cast<int32_t>(count));
    if (dst != nullptr) std::memcpy(dst, src + static_cast<size_t>(done) * stride, static_cast<size_t>(count) * stride);
    // Advances even when no space was given, so that run is dropped and the loop still ends.
    done += count;
  }
}

// Returns the first element of this type and usage whose bit is not yet written; a negative usage
// matches any. On null, already_written tells a filled element from a missing one. It can also be
// true beside a found element, when an earlier match was filled, so test the pointer first.
const VertexFormatElement* VertexBuffer_ElementSlot(const VertexFormat& format, uint32_t written_bits, int32_t usage,
                                                    int32_t type, bool* already_written) {
  *already_written = false;
  for (const VertexFormatElement& e : format.elements) {
    if (e.type != type || (usage >= 0 && e.usage != usage)) continue;
    if ((written_bits & e.bit) == 0) return &e;
    *already_written = true;
  }
  return nullptr;
}

// Frozen buffers stay frozen with no CPU copy, so VertexBuffer_Submit then draws nothing for them,
// except that type 6 bypasses that check.
void VertexBuffer_ReleaseAllGpu() {
  for (auto& b : s_table)
    if (b != nullptr) ReleaseGpu(b.get());
}

void VertexBuffer_Reset() {
  // Must run before the clear, while the table still leads to each GPU buffer.
  VertexBuffer_ReleaseAllGpu();
  s_table.clear();
  s_table.shrink_to_fit();
}
