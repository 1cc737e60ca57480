// Back-end textures: CPU records, lazy preparation on the device (with mip
// levels made on the CPU), binding to the stages, flushing and freeing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/message_box.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/image_decode.h"
#include "gfx/render_front.h"
#include "gfx/render_states.h"
#include "gfx/texture_table.h"
#include "value/error.h"

namespace Graphics {
namespace {

// A texture's GPU objects were made or released: its group's fetched flag
// follows (only for the record that owns this back-end texture).
void GroupStatusChanged(const BackendTexture* t) {
  const Texture* record = GR_Texture_GetRecord(t->texture_id);
  if (record != nullptr && record->backend == t && !record->borrowed) GR_Texture_UpdateGroupStatus(t->texture_id);
}

constexpr const char* kTexturesFile = "Files/Graphics_API/DirectX11/TexturesM";
// 16384, compared with the size after decoding in SetupD3DTexture.
constexpr int32_t kMaxPreparedSide = 0x4000;

// Head of a singly linked list of all back-end textures, which owns them; new ones go in front.
BackendTexture* s_head = nullptr;
BackendTexture* s_white = nullptr;
BackendTexture* s_app_target = nullptr;
// What was asked for on each stage. Null means the white texture is bound there, or nothing if
// there is none.
BackendTexture* s_stage[8] = {};
int32_t s_texture_messages = 0;
int64_t s_texture_swaps = 0;

// memcpy because the header may lie at any alignment; the bytes are taken in the host's order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void LogTexture(const BackendTexture* t, const char* what) {
  if (t->texture_id == -1) return;
  // No texture groups yet (the texture table is the front half's): only the
  // "None" form, at the higher message level.
  if (s_texture_messages > 1)
    OutputConsole.Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->texture_id,
                         t->width, t->height);
}

// The next mip level from the previous one, per byte channel with truncation.
std::vector<uint8_t> HalveLevel(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t* nw, int32_t* nh) {
  *nw = std::max(w / 2, 1);
  *nh = std::max(h / 2, 1);
  std::vector<uint8_t> out(static_cast<size_t>(*nw) * *nh * 4);
  for (int32_t y = 0; y < *nh; ++y) {
    for (int32_t x = 0; x < *nw; ++x) {
      for (int32_t c = 0; c < 4; ++c) {
        uint32_t sum;
        // A level one pixel high or wide has no second row or column, so two neighbours are
        // averaged instead of four: 10 and 15 give 25 / 2 = 12.
        if (h == 1) {
          const int32_t x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
          sum = (src[static_cast<size_t>(x0) * 4 + c] + src[static_cast<size_t>(x1) * 4 + c]) / 2;
        } else if (w == 1) {
          const int32_t y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
          sum = (src[static_cast<size_t>(y0) * 4 + c] + src[static_cast<size_t>(y1) * 4 + c]) / 2;
        } else {
          // Averages a 2 by 2 block: 1, 2, 3 and 5 give 11 / 4 = 2. An odd last row or column is
          // left out, so a width of 5 gives 2 pixels made from columns 0 to 3.
          const size_t r0 = static_cast<size_t>(2 * y) * w, r1 = static_cast<size_t>(std::min(2 * y + 1, h - 1)) * w;
          const size_t c0 = static_cast<size_t>(2 * x), c1 = static_cast<size_t>(std::min(2 * x + 1, w - 1));
          sum = (src[(r0 + c0) * 4 + c] + src[(r0 + c1) * 4 + c] + src[(r1 + c0) * 4 + c] + src[(r1 + c1) * 4 + c]) / 4;
        }
        out[(static_cast<size_t>(y) * *nw + x) * 4 + c] = static_cast<uint8_t>(sum);
      }
    }
  }
  return out;
}

// Counts halvings of the longer side: 300 by 200 goes 300, 150, 75, 37, 18, 9, 4, 2, 1, which is 9
// levels. The limit counts levels beyond the first, so 2 allows 3 in all, and 0 sets no limit.
int32_t MipLevelsFor(int32_t w, int32_t h, int32_t mip_limit) {
  int32_t levels = 1;
  for (int32_t side = std::max(w, h); side > 1; side /= 2) ++levels;
  if (mip_limit > 0) levels = std::min(levels, mip_limit + 1);
  return levels;
}

// Tells whether the GPU object may stay for the mip kind asked for. A texture without one suits as
// well, because PrepareTexture handles that case separately.
bool Suits(const BackendTexture* t, int32_t kind) {
  if (kind == -1 || t->gpu == nullptr) return true;
  const uint32_t f = t->gpu->flags;
  switch (kind) {
    // A texture that cannot have mips is accepted without them; otherwise it would be released and
    // made again at every bind.
    case 1: return (f & kGpuHasMips) != 0 || (f & kGpuMipEligible) == 0;
    case 0: return (f & kGpuHasMips) == 0;
    case 2: return ((f & kGpuHasMips) != 0) == ((t->flags & kTexWantsMips) != 0);
    default: return true;
  }
}

}  // namespace

// Treated as a single row whose pitch is the whole size.
TexelBlock::TexelBlock(size_t size) { Allocate(1, size, true); }

TexelBlock::TexelBlock(size_t rows, size_t pitch) { Allocate(rows, pitch, true); }

// Leaves the memory uncleared and keeps a span per row of the bytes that are valid. Reach zeroes
// what it must as spans grow, and Settle zeroes the rest.
TexelBlock TexelBlock::Deferred(size_t rows, size_t pitch) {
  TexelBlock block;
  // Spans hold 32-bit offsets; a row too long for them is cleared at once.
  const bool spans = pitch <= UINT32_MAX;
  block.Allocate(rows, pitch, !spans);
  // Value-initialised spans start out empty, which marks the whole row as not yet valid.
  if (spans && !block.empty()) block.spans_.reset(new Span[rows]());
  return block;
}

// Expects a block that holds nothing, as an earlier pointer would be overwritten and lost. Zero
// rows or pitch leaves the block empty without an error.
void TexelBlock::Allocate(size_t rows, size_t pitch, bool clear) {
  if (rows == 0 || pitch == 0) return;
  const size_t size = rows * pitch;
  bytes_ = static_cast<uint8_t*>(clear ? std::calloc(1, size) : std::malloc(size));
  if (bytes_ == nullptr) {
    MemoryManager::ReportAllocationFailure(size);
    throw std::bad_alloc();
  }
  // Set only once the memory exists, so a failed allocation does not leave a size without bytes.
  size_ = size;
  pitch_ = pitch;
}

TexelBlock::~TexelBlock() { std::free(bytes_); }

// The source is left empty, so its destructor frees a null pointer and not the memory that moved
// here.
TexelBlock::TexelBlock(TexelBlock&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      pitch_(std::exchange(other.pitch_, 0)),
      spans_(std::move(other.spans_)) {}

TexelBlock& TexelBlock::operator=(TexelBlock&& other) noexcept {
  // Without this test, assigning a block to itself would free the bytes it is about to keep.
  if (this != &other) {
    std::free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    pitch_ = std::exchange(other.pitch_, 0);
    spans_ = std::move(other.spans_);
  }
  return *this;
}

// Makes bytes begin to end of rows top to bottom valid, both ends exclusive. It returns the start
// of row top, so the caller adds begin itself. With overwrite set, the caller must write all the
// requested bytes, because they are not zeroed.
uint8_t* TexelBlock::Reach(size_t top, size_t bottom, size_t begin, size_t end, bool overwrite) {
  uint8_t* const first = bytes_ + top * pitch_;
  if (spans_ == nullptr || begin >= end) return first;
  const auto b = static_cast<uint32_t>(begin), e = static_cast<uint32_t>(end);
  uint8_t* p = first;
  for (size_t row = top; row < bottom; ++row, p += pitch_) {
    Span& s = spans_[row];
    if (s.begin >= s.end) {
      // The first touch of a row: nothing in it is valid yet, so the span becomes exactly the
      // request.
      if (!overwrite) std::memset(p + b, 0, e - b);
      s = {b, e};
      continue;
    }
    // The span grows to take the bytes in, with any gap between them; the
    // bytes it takes in are zeroed but for those the caller writes.
    if (b < s.begin) {
      // With a span of 40 to 60 and a request for 10 to 20, overwriting zeroes just the gap from
      // 20 to 40, while reading zeroes 10 to 40. The span then begins at 10.
      const uint32_t from = overwrite ? std::min(e, s.begin) : b;
      std::memset(p + from, 0, s.begin - from);
      s.begin = b;
    }
    if (e > s.end) {
      // The same on the right: for a span ending at 60 and a request for 80 to 90, overwriting
      // zeroes 60 to 80, reading zeroes 60 to 90.
      const uint32_t to = overwrite ? std::max(b, s.end) : e;
      std::memset(p + s.end, 0, to - s.end);
      s.end = e;
    }
  }
  return first;
}

// Completes a deferred clear by zeroing everything outside the spans. It needs spans_ to be
// present; Deferred makes them for non-empty blocks alone, so pitch_ is not zero in the division.
void TexelBlock::Settle() const {
  const size_t rows = size_ / pitch_;
  for (size_t row = 0; row < rows; ++row) {
    uint8_t* p = bytes_ + row * pitch_;
    const Span& s = spans_[row];
    if (s.begin >= s.end) {
      std::memset(p, 0, pitch_);
    } else {
      std::memset(p, 0, s.begin);
      std::memset(p + s.end, 0, pitch_ - s.end);
    }
  }
  // With the spans gone, Reach takes its short path and the block behaves like one cleared at the
  // start.
  spans_.reset();
}

// Codes 1 and 2 share a format, as do 3 and 4. Codes without a case, such as 7 and 8, give
// kUnknown.
pal::GpuFormat FormatFromCode(int32_t code) {
  switch (code) {
    case 1: case 2: return pal::GpuFormat::kBC1;
    case 3: case 4: return pal::GpuFormat::kBC2;
    case 5: return pal::GpuFormat::kBC3;
    case 6: return pal::GpuFormat::kRGBA8;
    case 9: return pal::GpuFormat::kR16F;
    case 10: return pal::GpuFormat::kR32F;
    case 11: return pal::GpuFormat::kBGRA4;
    case 12: return pal::GpuFormat::kR8;
    case 13: return pal::GpuFormat::kRG8;
    case 14: return pal::GpuFormat::kRGBA16F;
    case 15: return pal::GpuFormat::kRGBA32F;
    default: return pal::GpuFormat::kUnknown;
  }
}

BackendTexture* WhiteTexture() { return s_white; }
BackendTexture* ApplicationTarget() { return s_app_target; }
// Null stands both for an index out of range and for a stage without a texture of its own.
BackendTexture* StageTexture(int32_t stage) { return (stage >= 0 && stage < 8) ? s_stage[stage] : nullptr; }
void SetTextureMessages(int32_t level) { s_texture_messages = level; }
int32_t TextureMessages() { return s_texture_messages; }

int64_t TextureSwaps() { return s_texture_swaps; }
void ResetTextureSwaps() { s_texture_swaps = 0; }

int32_t TextureCount() {
  int32_t n = 0;
  for (BackendTexture* t = s_head; t != nullptr; t = t->next) ++n;
  return n;
}

// Makes the record and, for an ordinary texture, its CPU pixels; the GPU object comes later from
// PrepareTexture. With a width or height of zero or less, the record is still listed, but has no
// size or pixels.
BackendTexture* CreateTexture(int32_t width, int32_t height, int32_t mip_limit, uint32_t flags, int32_t format) {
  // Owned here until it is listed: a CPU copy that cannot be had throws.
  auto owned = std::make_unique<BackendTexture>();
  BackendTexture* t = owned.get();
  t->format = format;
  t->mip_limit = mip_limit;
  if ((flags & 0x20u) != 0) t->flags |= kTexWantsMips;
  if ((flags & 0x40u) != 0) t->flags |= kTexCreationFlag40;
  if (width > 0 && height > 0) {
    // A render target gets no CPU copy and its size is not clamped. The depth flag 0x4 has an
    // effect only together with 0x2.
    if ((flags & 0x2u) != 0) {
      t->render_target = true;
      t->mip_limit = 0;
      if ((flags & 0x4u) != 0) t->flags |= kTexHasDepth;
      t->width = width;
      t->height = height;
    } else {
      const int32_t max = Device().max_texture_size;
      t->width = std::min(width, max);
      t->height = std::min(height, max);
      const size_t pitch = static_cast<size_t>(t->width) * GetFormatPixelSize(format);
      const size_t rows = static_cast<size_t>(t->height);
      t->cpu_pixels = (flags & kCreateDeferredClear) != 0 ? TexelBlock::Deferred(rows, pitch) : TexelBlock(rows, pitch);
      // Points into cpu_pixels, which may still be uncleared; SetupD3DTexture calls data() before
      // it reads through this pointer.
      t->upload_pixels = t->cpu_pixels.address();
    }
  }
  t->next = s_head;
  s_head = owned.release();
  return t;
}

// Accepts a "RAW " block or an image kind known to the decoder, and returns null for anything
// else.
BackendTexture* CreateTextureFromImage(const uint8_t* block, size_t size, TextureInfo* info, bool allow_scaling) {
  if (block == nullptr || size < 4) return nullptr;
  int32_t width = 1, height = 1, format = 6;
  const uint8_t* upload = nullptr;
  if (std::memcmp(block, "RAW ", 4) == 0) {
    // The header and the pixels it announces must lie inside the block.
    if (size < 16) return nullptr;
    // The header is 16 bytes: the tag, width, height and kind, 4 bytes each; the pixels follow.
    const uint32_t w = ReadU32(block + 4), h = ReadU32(block + 8), kind = ReadU32(block + 12);
    format = kind == 1 ? 11 : 6;
    // Computed in 64 bits. A 256 by 256 picture in format 6 needs 262144 bytes after the header.
    // The size - 16 below cannot wrap, as shorter blocks were turned away above.
    const uint64_t need = uint64_t{w} * h * static_cast<uint64_t>(GetFormatPixelSize(format));
    if (w == 0 || h == 0 || w > 0x4000 || h > 0x4000 || need > size - 16) return nullptr;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    upload = block + 16;
  } else if (ImageDecode_Kind(block, size) != ImageKind::kNone) {
    // PNG, JPEG, GIF and packed images keep their bytes and are decoded when
    // their GPU objects are made; here only the header's size is read.
    if (!ImageDecode_Size(block, size, &width, &height)) return nullptr;
  } else {
    return nullptr;
  }
  auto* t = new BackendTexture;
  t->format = format;
  t->width = width;
  t->height = height;
  // The block is not copied: it must outlive the texture, since every new GPU object is made from
  // it.
  t->packed = block;
  t->packed_size = size;
  t->upload_pixels = upload;
  // Applies just to images that are decoded later; "RAW " pixels are used in place and do not go
  // through the decoder.
  if (upload == nullptr && !allow_scaling) t->flags |= kTexNoScale;
  t->next = s_head;
  s_head = t;
  if (info != nullptr) {
    *info = TextureInfo{};
    info->width = width;
    info->height = height;
    info->bits_per_pixel = format == 6 ? 32 : 16;
    info->format = format;
  }
  return t;
}

BackendTexture* CreateTextureFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height,
                                        TextureInfo* info, int32_t format) {
  // The texture is clamped to the device's limit, but CopySurface receives the original width,
  // which it needs to step through the source rows.
  const int32_t max = Device().max_texture_size;
  const int32_t w = std::min(width, max), h = std::min(height, max);
  if (info != nullptr) {
    *info = TextureInfo{};
    info->width = w;
    info->height = h;
    info->bits_per_pixel = GetFormatPixelSize(format) * 8;
    info->format = format;
    info->extra = -1;
    info->format2 = format;
  }
  BackendTexture* t = CreateTexture(w, h, 0, 0, format);
  CopySurface(t, width, height, pixels, bytes, format);
  return t;
}

// Copies the overlap of source and texture from the top left corner into the CPU copy, then into
// the GPU texture if there is one. An empty texture or source size counts as success.
bool CopySurface(BackendTexture* t, int32_t width, int32_t height, const void* source, size_t bytes, int32_t format) {
  if (t == nullptr || t->width == 0 || t->height == 0 || width <= 0 || height <= 0) return true;
  if (format != t->format) {
    DebugOutputConsole.Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  const size_t b = static_cast<size_t>(GetFormatPixelSize(format));
  const int32_t rows = std::min(t->height, height), cols = std::min(t->width, width);
  // Just the rows to be copied must be present, but at the full source width, because that is the
  // distance from one row to the next.
  if (source == nullptr || bytes < b * rows * static_cast<size_t>(width)) {
    DebugOutputConsole.Output(
        "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = t->cpu_pixels.data();
  const size_t tpitch = static_cast<size_t>(t->width) * b;
  for (int32_t y = 0; y < rows; ++y) std::memcpy(dst + y * tpitch, src + y * width * b, cols * b);
  // Edge fill for filtering.
  if (width < t->width) {
    // Repeats the last column once, so that filtering at the picture's edge does not mix in unset
    // texels: a 100-wide picture in a 128-wide texture gets column 100 from column 99.
    for (int32_t y = 0; y < rows; ++y) std::memcpy(dst + y * tpitch + cols * b, dst + y * tpitch + (cols - 1) * b, b);
  }
  if (height < t->height) {
    // One pixel longer when a column was added above, so the corner is filled too. This is why the
    // columns must be done before the row.
    const size_t n = std::min<size_t>(static_cast<size_t>(cols + (width < t->width ? 1 : 0)), t->width) * b;
    std::memcpy(dst + rows * tpitch, dst + (rows - 1) * tpitch, n);
  }
  if (t->gpu != nullptr && HasDevice())
    GpuDevice()->UpdateTexture(t->gpu->texture, 0, 0, 0, t->width, t->height, dst, tpitch);
  return true;
}

bool UpdateTextureRegion(BackendTexture* t, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (t == nullptr || t->cpu_pixels.empty()) return false;
  // Without a GPU object there is nothing to update: the next preparation uploads the whole CPU
  // copy.
  if (t->gpu == nullptr || !HasDevice()) return true;
  // Clips the region to the texture: x = -4 with width 10 leaves columns 0 to 5.
  const int32_t l = std::max(x, 0), top = std::max(y, 0);
  const int32_t r = std::min(x + width, t->width), bottom = std::min(y + height, t->height);
  if (r <= l || bottom <= top) return true;
  const size_t b = static_cast<size_t>(GetFormatPixelSize(t->format));
  // Rows are packed without gaps, so the upload pitch is the region's width and not the texture's.
  std::vector<uint8_t> block(static_cast<size_t>(r - l) * (bottom - top) * b);
  // Only the region of a deferred copy is reached.
  const uint8_t* src = t->cpu_pixels.Region(top, bottom, l * b, r * b) + l * b;
  for (int32_t row = top; row < bottom; ++row, src += t->cpu_pixels.pitch())
    std::memcpy(block.data() + (row - top) * (r - l) * b, src, (r - l) * b);
  GpuDevice()->UpdateTexture(t->gpu->texture, 0, l, top, r - l, bottom - top, block.data(), (r - l) * b);
  return true;
}

// Builds the GPU object from one of four sources: the CPU copy, pixels passed by the caller, "RAW
// " pixels in place, or a fresh decode. t->gpu must be null on entry, because it is overwritten at
// the end; PrepareTexture releases the old one first.
void SetupD3DTexture(BackendTexture* t, int32_t mip_kind, const uint8_t* pixels, int32_t width, int32_t height) {
  if (t == nullptr || !HasDevice()) return;
  pal::GpuDevice& gpu = *GpuDevice();
  const uint8_t* src = nullptr;
  // A decoded image lives until the GPU texture holds it.
  std::unique_ptr<uint8_t, void (*)(void*)> decoded(nullptr, MemoryManager::Free);
  std::string decode_error;
  int32_t w = t->width, h = t->height;
  if (t->packed == nullptr) {
    // The CPU copy goes up whole: a deferred one is zeroed where it was not yet.
    if (!t->cpu_pixels.empty()) t->cpu_pixels.data();
    src = t->upload_pixels;
  } else if (pixels != nullptr) {
    src = pixels;
    w = width;
    h = height;
  } else if (t->upload_pixels != nullptr) {
    src = t->upload_pixels;  // "RAW " pixels in place
  } else {
    // The decoder sets w and h, so the GPU size can differ from the record's when scaling is
    // allowed.
    decoded.reset(ImageDecode_Any(t->packed, t->packed_size, &w, &h, (t->flags & kTexNoScale) == 0, &decode_error));
    src = decoded.get();
    // Returns with t->gpu still null; SetTexture then binds white in its place.
    if (src == nullptr) {
      DebugOutputConsole.Output("SetupD3DTexture: the texture's image could not be decoded\n");
      if (!decode_error.empty()) Error_Raise("%s", decode_error.c_str());
      return;
    }
  }
  // A target is a texture without pixels: with a source, it would be made as an ordinary one.
  const bool target = src == nullptr && t->render_target;
  if (w > kMaxPreparedSide || h > kMaxPreparedSide) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                  "maximum allowable dimension (%d)\n",
                  t->width, t->height, kMaxPreparedSide);
    ShowMessageBox(text);
    return;
  }
  if (w <= 0 || h <= 0) return;
  auto* rec = new BackendTextureGpu;
  rec->device_generation = Device().generation;
  const pal::GpuFormat format = FormatFromCode(t->format);
  if (format == pal::GpuFormat::kRGBA8 && !target) rec->flags |= kGpuMipEligible;
  int32_t levels = 1;
  // Kind 1 gives mips to any eligible texture, kind 2 to those created with the wish for them;
  // other kinds make one level.
  if (((rec->flags & kGpuMipEligible) != 0 && mip_kind == 1) || (mip_kind == 2 && (t->flags & kTexWantsMips) != 0))
    levels = MipLevelsFor(w, h, t->mip_limit);
  // Without pixels there is nothing to make smaller levels from.
  if (format == pal::GpuFormat::kRGBA8 && !target && src == nullptr) levels = 1;
  pal::GpuTextureDesc& d = rec->desc;
  d.width = w;
  d.height = h;
  d.mip_levels = levels;
  d.format = format;
  d.render_target = target;
  d.depth_stencil = target && (t->flags & kTexHasDepth) != 0;
  // Multisampling is used only if the device reports a quality level for this format and count;
  // otherwise the target stays single-sampled.
  if (target && Device().antialias > 1 && gpu.MultisampleQualityLevels(format, Device().antialias) > 0) {
    d.samples = Device().antialias;
    rec->flags |= kGpuMultisampled;
  }
  rec->texture = gpu.CreateTexture(d, src);
  if (!rec->texture) CheckHResult(pal::GpuResult::kOutOfMemory, "GR_D3D_Device->CreateTexture2D", kTexturesFile, 0);
  if (rec->texture && src != nullptr && levels > 1 && (rec->flags & kGpuMipEligible) != 0) {
    // Each level is made from the one before, so the copy is replaced on every round. Four bytes
    // per pixel holds because only kRGBA8 is eligible.
    std::vector<uint8_t> level(src, src + static_cast<size_t>(w) * h * 4);
    int32_t lw = w, lh = h;
    for (int32_t l = 1; l < levels && (lw > 1 || lh > 1); ++l) {
      int32_t nw, nh;
      level = HalveLevel(level, lw, lh, &nw, &nh);
      lw = nw;
      lh = nh;
      gpu.UpdateTexture(rec->texture, l, 0, 0, lw, lh, level.data(), static_cast<size_t>(lw) * 4);
    }
    rec->flags |= kGpuHasMips;
  }
  t->gpu = rec;
  // Pairs the log messages: "unpacked" appears once until ReleaseTexture clears the flag and logs
  // "flushed".
  if ((t->flags & kTexUnpacked) == 0) {
    t->flags |= kTexUnpacked;
    LogTexture(t, "unpacked");
  }
  GroupStatusChanged(t);
}

// Ensures a GPU object of the current device that suits mip_kind; -1 accepts whatever exists. A
// null texture or a missing device makes it do nothing.
void PrepareTexture(BackendTexture* t, bool resolve, int32_t mip_kind, const uint8_t* pixels, int32_t width,
                    int32_t height) {
  if (t == nullptr || !HasDevice()) return;
  // Done before Suits, which looks at flags alone and would accept a record of an older device.
  if (t->gpu != nullptr && t->gpu->device_generation != Device().generation) ReleaseTexture(t);
  if (!Suits(t, mip_kind)) {
    ReleaseTexture(t);
    SetupD3DTexture(t, mip_kind, pixels, width, height);
  } else if (t->gpu == nullptr) {
    SetupD3DTexture(t, mip_kind, pixels, width, height);
  }
  // Both bits are needed: the texture is multisampled and was bound as a target since its last
  // resolve. Clearing the pending bit avoids a second resolve for later binds.
  if (resolve && t->gpu != nullptr && (t->gpu->flags & (kGpuResolvePending | kGpuMultisampled)) ==
                                          (kGpuResolvePending | kGpuMultisampled)) {
    GpuDevice()->ResolveTexture(t->gpu->texture);
    t->gpu->flags &= ~kGpuResolvePending;
  }
}

// Drops the GPU object but keeps the record and its pixels or image, so PrepareTexture can build
// it again.
void ReleaseTexture(BackendTexture* t) {
  if (t == nullptr || t->gpu == nullptr) return;
  if ((t->flags & kTexUnpacked) != 0) {
    t->flags &= ~kTexUnpacked;
    LogTexture(t, "flushed");
  }
  // A record of an older device is only forgotten: its device is gone.
  if (GpuDevice() != nullptr && t->gpu->device_generation == Device().generation)
    GpuDevice()->DestroyTexture(t->gpu->texture);
  delete t->gpu;
  t->gpu = nullptr;
  GroupStatusChanged(t);
}

// Binds a texture to a stage, preparing it first. Unless forced, it skips a texture already there
// and, above target level 0, refuses one that is a current target. ApplyTargets forces the call to
// take targets off their stages.
void SetTexture(int32_t stage, BackendTexture* t, bool force) {
  if (stage < 0 || stage > 7) return;
  if (!force) {
    if (s_stage[stage] == t) return;
    if (TargetLevel() > 0 && t != nullptr) {
      if (TargetSlot(TargetLevel(), 4) == t) {
        DebugOutputConsole.Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      for (int32_t slot = 0; slot < 4; ++slot) {
        if (TargetSlot(TargetLevel(), slot) == t) {
          DebugOutputConsole.Output("Trying to set texture that is also bound as surface - bailing...\n");
          return;
        }
      }
    }
  }
  if (!HasDevice()) return;
  // SetSamplerState does not mark an empty stage, so its sampler may be out of date. This must
  // look at the old entry, before the next line replaces it.
  if (s_stage[stage] == nullptr && t != nullptr) DirtyWord() |= 0x10u << stage;
  s_stage[stage] = t;
  auto bind_white = [&]() {
    if (s_white != nullptr) {
      PrepareTexture(s_white, true, -1);
      GpuDevice()->SetTexture(stage, s_white->gpu != nullptr ? s_white->gpu->texture : pal::GpuTexture{});
    } else {
      GpuDevice()->SetTexture(stage, {});
    }
  };
  if (t == nullptr) {
    bind_white();
  } else {
    // Sampler state 9 of stage 0 decides the mip kind for all stages.
    PrepareTexture(t, true, static_cast<int32_t>(RenderStates().GetSamplerState(0, 9)));
    if (t->gpu != nullptr) {
      GpuDevice()->SetTexture(stage, t->gpu->texture);
    } else {
      bind_white();
      // The stage is recorded as empty, so asking for the same texture again tries once more
      // instead of returning early.
      s_stage[stage] = nullptr;
    }
  }
  ++s_texture_swaps;
}

// Empties the stages even without a device. Unlike SetTexture it counts no swaps.
void ResetTextures() {
  for (int32_t stage = 0; stage < 8; ++stage) {
    s_stage[stage] = nullptr;
    if (!HasDevice()) continue;
    if (s_white != nullptr) {
      PrepareTexture(s_white, true, -1);
      GpuDevice()->SetTexture(stage, s_white->gpu != nullptr ? s_white->gpu->texture : pal::GpuTexture{});
    } else {
      GpuDevice()->SetTexture(stage, {});
    }
  }
}

// Frees the device side while the record stays listed and usable. The batch and the targets let go
// of the texture before its GPU object is destroyed.
void FlushTexture(BackendTexture* t) {
  if (t == nullptr) return;
  internal::ForgetBatchTexture(t);
  RemoveFromTargets(t);
  ReleaseTexture(t);
}

// Removes a texture for good, after clearing the references held by the batch, render states,
// targets, stages and list.
void FreeTexture(BackendTexture* t) {
  if (t == nullptr) return;
  // The batch's flush binds the texture again: before the states forget it.
  internal::ForgetBatchTexture(t);
  RenderStates().RemoveTexture(t);
  // The application target may be freed while bound; any other texture still bound as a colour
  // target on the stack raises an error and stays alive.
  if (t != s_app_target) {
    // Levels above the current one are what earlier pushes left behind, not
    // the stack: a surface set and reset again is free to go.
    for (int32_t level = 0; level <= TargetLevel(); ++level) {
      for (int32_t slot = 0; slot < 4; ++slot) {
        if (TargetSlot(level, slot) == t) {
          Error_Raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
          return;
        }
      }
    }
  }
  RemoveFromTargets(t);
  for (int32_t stage = 0; stage < 8; ++stage) {
    if (s_stage[stage] == t) {
      RenderStates().SetTexture(static_cast<uint32_t>(stage), nullptr);
      SetTexture(stage, nullptr, false);
      // SetTexture returns before storing anything when there is no device, so the entry is
      // cleared here as well to avoid a dangling pointer.
      s_stage[stage] = nullptr;
    }
  }
  ReleaseTexture(t);
  // Walks the links themselves and not the nodes, so removing the head needs no special case.
  for (BackendTexture** p = &s_head; *p != nullptr; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  if (t == s_white) s_white = nullptr;
  if (t == s_app_target) s_app_target = nullptr;
  delete t;
}

void MakeWhiteTexture() {
  // Format 6 has four one-byte channels, so filling with 0xFF makes each of them 1.0. The GPU
  // object is made when the texture is first bound.
  s_white = CreateTexture(16, 16, 0, 0, 6);
  std::memset(s_white->cpu_pixels.data(), 0xFF, s_white->cpu_pixels.size());
}

void MakeApplicationTarget() {
  // At least 1 by 1, because CreateTexture makes no render target for a size of zero.
  const int32_t w = std::max(Device().client_width, 1), h = std::max(Device().client_height, 1);
  s_app_target = CreateTexture(w, h, 0, 0x2 | 0x4 | 0x40, 6);
  PrepareTexture(s_app_target, true, -1);
}

namespace internal {
void ForEachTexture(const std::function<void(BackendTexture*)>& fn) {
  for (BackendTexture* t = s_head; t != nullptr;) {
    // Read before the call, so fn may free the texture it is given; it must not free the one that
    // follows.
    BackendTexture* next = t->next;
    fn(t);
    t = next;
  }
}

// Frees the whole list without unbinding stages on the device or clearing target slots; it just
// forgets the stage entries.
void ResetTextureList() {
  while (s_head != nullptr) {
    BackendTexture* t = s_head;
    s_head = t->next;
    ReleaseTexture(t);
    delete t;
  }
  s_white = s_app_target = nullptr;
  std::fill(std::begin(s_stage), std::end(s_stage), nullptr);
  s_texture_messages = 0;
}
}  // namespace internal

}  // namespace Graphics
