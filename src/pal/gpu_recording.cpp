/*
 * Implements a GPU device that rasterises nothing and keeps in memory what it was asked to do.
 * Created objects live in tables keyed by id, and the ids come from one shared counter. The
 * binding calls gather state in bound_, and Draw copies that state into a record of its own, so
 * later binding changes do not alter earlier draws. Uploads and colour clears do change the stored
 * bytes, which the read calls copy out. The fail flags, the lost state and the queued results make
 * chosen calls fail or wait on demand.
 */
#include "pal/gpu_recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "pal/clock.h"

namespace pal {
namespace {

uint8_t UNorm8(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// Converts a 32-bit float to a 16-bit one by rebiasing the exponent from 127 to 15 and cutting the
// mantissa from 23 bits to 10 without rounding. For 1.5 the exponent becomes 15 and the mantissa
// 0x200, which gives 0x3E00.
uint16_t Half(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  // Magnitudes below 2^-14 become a signed zero; half subnormals are not produced.
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  // Magnitudes from 65536 up become infinity, and so does a NaN, because its mantissa is dropped.
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

// One texel of the format holding the colour.
std::vector<uint8_t> EncodeTexel(GpuFormat format, const float rgba[4]) {
  // At least one byte, because FillTexels steps by the texel's size and would never end on an
  // empty texel.
  std::vector<uint8_t> t(static_cast<size_t>(std::max(GpuFormat_PixelSize(format), 1)));
  switch (format) {
    case GpuFormat::kRGBA8:
      for (int i = 0; i < 4; ++i) t[i] = UNorm8(rgba[i]);
      break;
    case GpuFormat::kR8: t[0] = UNorm8(rgba[0]); break;
    case GpuFormat::kRG8: t[0] = UNorm8(rgba[0]); t[1] = UNorm8(rgba[1]); break;
    // Four bits a channel with blue lowest, then green, red and alpha on top, so opaque red is
    // 0xFF00.
    case GpuFormat::kBGRA4: {
      auto n = [&](float v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 15.0f)); };
      const uint16_t w = static_cast<uint16_t>(n(rgba[2]) | (n(rgba[1]) << 4) | (n(rgba[0]) << 8) | (n(rgba[3]) << 12));
      std::memcpy(t.data(), &w, 2);
      break;
    }
    // Float formats are stored as given, without clamping to 0..1.
    case GpuFormat::kR32F: std::memcpy(t.data(), rgba, 4); break;
    case GpuFormat::kRGBA32F: std::memcpy(t.data(), rgba, 16); break;
    case GpuFormat::kR16F: { const uint16_t h = Half(rgba[0]); std::memcpy(t.data(), &h, 2); break; }
    case GpuFormat::kRGBA16F:
      for (int i = 0; i < 4; ++i) { const uint16_t h = Half(rgba[i]); std::memcpy(t.data() + 2 * i, &h, 2); }
      break;
    // Formats without a case keep the zeroed texel, whatever the colour.
    default: break;
  }
  return t;
}

// Bytes of one mip level, each side halved per level but never below 1. Block formats round up to
// whole 4x4 blocks: level 1 of a 10x10 BC1 texture is 5x5 texels, so 2x2 blocks of 8 bytes, 32 in
// all.
size_t LevelBytes(const GpuTextureDesc& d, int32_t level) {
  const int64_t w = std::max(d.width >> level, 1);
  const int64_t h = std::max(d.height >> level, 1);
  if (GpuFormat_IsBlock(d.format)) {
    const int64_t block = d.format == GpuFormat::kBC1 ? 8 : 16;
    return static_cast<size_t>(((w + 3) / 4) * ((h + 3) / 4) * block);
  }
  return static_cast<size_t>(w * h * GpuFormat_PixelSize(d.format));
}

// An object of one of the device's tables by its id, null when absent.
template <typename Map>
auto* Lookup(Map& table, uint32_t id) {
  // A const table yields a const pointer, so the Find methods and the mutable lookups can share
  // this. The pointer refers to the stored object itself and must not be used after that object is
  // destroyed.
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

// Keeps an object under the next id and returns its handle.
template <typename Handle, typename Map, typename Value>
Handle Keep(Map& table, uint32_t* next_id, Value&& value) {
  // The device passes the same counter for every table, so textures, buffers and states do not
  // share numbers, and destroying an object does not free its id for the next one.
  const uint32_t id = (*next_id)++;
  table.emplace(id, std::forward<Value>(value));
  return Handle{id};
}

// Copies `rows` runs of `run` bytes from one image to another, each with its
// own row pitch: the shape of every upload, read-back and back-buffer copy.
void CopyRuns(uint8_t* dst, size_t dst_pitch, const uint8_t* src, size_t src_pitch, size_t run, int32_t rows) {
  // The row is widened to size_t before the multiplication, so large images do not overflow 32
  // bits. The two images must not overlap, as memcpy requires.
  for (int32_t row = 0; row < rows; ++row) {
    std::memcpy(dst + static_cast<size_t>(row) * dst_pitch, src + static_cast<size_t>(row) * src_pitch, run);
  }
}

// Every whole texel of the pixels set to the one given.
void FillTexels(std::vector<uint8_t>* pixels, const std::vector<uint8_t>& texel) {
  for (size_t i = 0; i + texel.size() <= pixels->size(); i += texel.size()) {
    std::memcpy(pixels->data() + i, texel.data(), texel.size());
  }
}

}  // namespace

RecordingGpuDevice::RecordingGpuDevice() = default;
RecordingGpuDevice::~RecordingGpuDevice() = default;

std::unique_ptr<RecordingGpuDevice> GpuDevice_CreateRecording() {
  return std::make_unique<RecordingGpuDevice>();
}

bool RecordingGpuDevice::IsFormatSupported(GpuFormat format, uint32_t usage) const {
  if (format == GpuFormat::kUnknown) return false;
  // Block formats can be sampled, but not rendered to or blended.
  if (GpuFormat_IsBlock(format)) return (usage & (kGpuUsageRenderTarget | kGpuUsageBlendable)) == 0;
  return true;
}

int32_t RecordingGpuDevice::MultisampleQualityLevels(GpuFormat, int32_t samples) const {
  if (samples <= 1) return 1;
  if (samples > 31) return 0;
  // The mask is made of the sample counts themselves: with 2 | 4 = 6, asking for 4 gives one level
  // and asking for 8 gives none.
  return (multisample_mask & static_cast<uint32_t>(samples)) != 0 ? 1 : 0;
}

GpuResult RecordingGpuDevice::CreateSwapChain(int32_t width, int32_t height, bool fullscreen) {
  if (lost_ != GpuResult::kOk) return GpuResult::kDeviceRemoved;
  // A second call only resizes; its fullscreen argument is not looked at.
  if (swap_chain_buffers_ > 0) return ResizeSwapChain(width, height);
  swap_chain_buffers_ = 1;
  back_width_ = std::max(width, 0);
  back_height_ = std::max(height, 0);
  // Four bytes a pixel, all zero at first. Negative sizes were raised to 0 above, so the product
  // cannot turn into a huge allocation.
  back_buffer_.assign(static_cast<size_t>(back_width_) * back_height_ * 4, 0);
  if (fullscreen) {
    // The occluded result comes after the swap chain is set up, so the chain exists and stays
    // windowed.
    if (fullscreen_result == GpuResult::kOccluded) return GpuResult::kOccluded;
    fullscreen_ = true;
  }
  return GpuResult::kOk;
}

GpuResult RecordingGpuDevice::ResizeSwapChain(int32_t width, int32_t height) {
  if (lost_ != GpuResult::kOk) return GpuResult::kDeviceRemoved;
  // The count is 1 after creation and 2 after a resize, which tells the two apart. The new back
  // buffer starts zeroed; the old picture is not carried over.
  swap_chain_buffers_ = 2;
  back_width_ = std::max(width, 0);
  back_height_ = std::max(height, 0);
  back_buffer_.assign(static_cast<size_t>(back_width_) * back_height_ * 4, 0);
  return GpuResult::kOk;
}

void RecordingGpuDevice::BackBufferSize(int32_t* width, int32_t* height) const {
  *width = back_width_;
  *height = back_height_;
}

GpuResult RecordingGpuDevice::SetFullscreenState(bool fullscreen) {
  if (!fullscreen) {
    fullscreen_ = false;
    return GpuResult::kOk;
  }
  // Leaving fullscreen always succeeds, but entering follows the configured result, and a failure
  // keeps the previous state.
  if (GpuSucceeded(fullscreen_result)) fullscreen_ = true;
  return fullscreen_result;
}

GpuResult RecordingGpuDevice::Present(int32_t interval) {
  // A lost device returns its own loss code, and the call is neither counted nor logged. Otherwise
  // the interval is logged even if the queued result is a failure. Each call uses up one queued
  // result, and an empty queue means kOk.
  if (lost_ != GpuResult::kOk) return lost_;
  ++presents_;
  present_intervals_.push_back(interval);
  if (present_results.empty()) return GpuResult::kOk;
  const GpuResult r = present_results.front();
  present_results.pop_front();
  return r;
}

bool RecordingGpuDevice::WaitForVBlank() {
  // Without an output the queued waits stay in place. With one, each call hands a single wait to
  // the clock, and an empty queue returns true at once.
  if (!has_output) return false;
  if (!vblank_waits.empty()) {
    const int64_t wait = vblank_waits.front();
    vblank_waits.pop_front();
    GetClock().InterceptSleep(wait);
  }
  return true;
}

bool RecordingGpuDevice::ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, void* out) {
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > back_width_ || y + height > back_height_)
    return false;
  // Output rows are packed at width * 4 bytes, while the source steps by the full back buffer
  // width. In a buffer 100 pixels wide, x 10 and y 2 start at byte (200 + 10) * 4 = 840.
  CopyRuns(static_cast<uint8_t*>(out), static_cast<size_t>(width) * 4,
           back_buffer_.data() + (static_cast<size_t>(y) * back_width_ + x) * 4, static_cast<size_t>(back_width_) * 4,
           static_cast<size_t>(width) * 4, height);
  return true;
}

RecordingGpuDevice::Texture* RecordingGpuDevice::MutableTexture(GpuTexture texture) {
  return Lookup(textures_, texture.id);
}
const RecordingGpuDevice::Texture* RecordingGpuDevice::FindTexture(GpuTexture texture) const {
  return Lookup(textures_, texture.id);
}
const RecordingGpuDevice::Buffer* RecordingGpuDevice::FindBuffer(GpuBuffer buffer) const {
  return Lookup(buffers_, buffer.id);
}
const RecordingGpuDevice::Shader* RecordingGpuDevice::FindShader(GpuShader shader) const {
  return Lookup(shaders_, shader.id);
}
// These lookups give null for an id that was never handed out or whose object has been destroyed.
const GpuBlendDesc* RecordingGpuDevice::FindBlend(GpuBlendState s) const { return Lookup(blends_, s.id); }
const GpuDepthStencilDesc* RecordingGpuDevice::FindDepthStencil(GpuDepthStencilState s) const {
  return Lookup(depths_, s.id);
}
const GpuRasterizerDesc* RecordingGpuDevice::FindRasterizer(GpuRasterizerState s) const {
  return Lookup(rasters_, s.id);
}
const GpuSamplerDesc* RecordingGpuDevice::FindSampler(GpuSamplerState s) const { return Lookup(samplers_, s.id); }
const std::vector<GpuInputElement>* RecordingGpuDevice::FindInputLayout(GpuInputLayout l) const {
  return Lookup(layouts_, l.id);
}

GpuTexture RecordingGpuDevice::CreateTexture(const GpuTextureDesc& desc, const void* pixels) {
  // Refused sizes and the forced failures all end in an empty handle and use up no id.
  if (fail_textures || lost_ != GpuResult::kOk || desc.width <= 0 || desc.height <= 0 ||
      desc.width > max_texture_size || desc.height > max_texture_size)
    return {};
  Texture t;
  t.desc = desc;
  // A mip count of 0 still makes one level, so levels[0] exists in every texture.
  const int32_t levels = std::max(desc.mip_levels, 1);
  for (int32_t l = 0; l < levels; ++l) t.levels.emplace_back(LevelBytes(desc, l), 0);
  if (pixels != nullptr && !t.levels[0].empty()) {
    // Only level 0 takes the initial pixels, which must be tightly packed and fill the whole
    // level; the other levels stay zero until UpdateTexture.
    std::memcpy(t.levels[0].data(), pixels, t.levels[0].size());
    t.uploaded_levels.push_back(0);
  }
  return Keep<GpuTexture>(textures_, &next_id_, std::move(t));
}

// Handles held in bound_ are not reset, so a draw after this still records the old id.
void RecordingGpuDevice::DestroyTexture(GpuTexture texture) { textures_.erase(texture.id); }

void RecordingGpuDevice::UpdateTexture(GpuTexture texture, int32_t level, int32_t x, int32_t y,
                                       int32_t width, int32_t height, const void* pixels,
                                       size_t row_pitch) {
  Texture* t = MutableTexture(texture);
  if (t == nullptr || pixels == nullptr || level < 0 || level >= static_cast<int32_t>(t->levels.size()))
    return;
  // The rectangle is checked against the size of the chosen level: level 2 of a 64 wide texture
  // allows x + width up to 16.
  const int32_t lw = std::max(t->desc.width >> level, 1);
  const int32_t lh = std::max(t->desc.height >> level, 1);
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > lw || y + height > lh) return;
  // Logged only after the checks, so refused uploads leave no entry.
  t->uploaded_levels.push_back(level);
  if (GpuFormat_IsBlock(t->desc.format)) {
    // One row of blocks covers four pixel rows, so a height of 10 means 3 rows of row_pitch bytes.
    // The smaller size wins, which keeps the copy inside the level.
    std::memcpy(t->levels[level].data(), pixels, std::min(t->levels[level].size(), row_pitch * ((height + 3) / 4)));
    return;
  }
  const size_t bpp = static_cast<size_t>(GpuFormat_PixelSize(t->desc.format));
  // The stored level is tightly packed, while the source steps by the caller's row_pitch, which
  // may include padding.
  CopyRuns(t->levels[level].data() + (static_cast<size_t>(y) * lw + x) * bpp, static_cast<size_t>(lw) * bpp,
           static_cast<const uint8_t*>(pixels), row_pitch, static_cast<size_t>(width) * bpp, height);
}

bool RecordingGpuDevice::ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t width,
                                     int32_t height, void* out) {
  Texture* t = MutableTexture(texture);
  // Block formats are refused because single texels have no bytes of their own to copy. Reads come
  // from level 0, and the output rows are packed without padding.
  if (t == nullptr || GpuFormat_IsBlock(t->desc.format) || x < 0 || y < 0 || width <= 0 ||
      height <= 0 || x + width > t->desc.width || y + height > t->desc.height)
    return false;
  const size_t bpp = static_cast<size_t>(GpuFormat_PixelSize(t->desc.format));
  CopyRuns(static_cast<uint8_t*>(out), static_cast<size_t>(width) * bpp,
           t->levels[0].data() + (static_cast<size_t>(y) * t->desc.width + x) * bpp,
           static_cast<size_t>(t->desc.width) * bpp, static_cast<size_t>(width) * bpp, height);
  return true;
}

void RecordingGpuDevice::ResolveTexture(GpuTexture texture) {
  // Only counts the call; the stored pixels do not change.
  if (Texture* t = MutableTexture(texture)) ++t->resolves;
}

GpuBuffer RecordingGpuDevice::CreateBuffer(GpuBufferKind kind, size_t size, bool dynamic) {
  if (fail_buffers || lost_ != GpuResult::kOk || size == 0) return {};
  Buffer b;
  b.kind = kind;
  b.dynamic = dynamic;
  b.bytes.assign(size, 0);
  return Keep<GpuBuffer>(buffers_, &next_id_, std::move(b));
}

void RecordingGpuDevice::DestroyBuffer(GpuBuffer buffer) { buffers_.erase(buffer.id); }

void RecordingGpuDevice::UpdateBuffer(GpuBuffer buffer, size_t offset, const void* data, size_t size) {
  Buffer* b = Lookup(buffers_, buffer.id);
  // Compares against the space left instead of adding offset and size, which could wrap around. In
  // a 100 byte buffer, offset 90 leaves 10, so a size of 20 is refused and not counted as an
  // update.
  if (b == nullptr || data == nullptr || offset > b->bytes.size() || size > b->bytes.size() - offset) return;
  std::memcpy(b->bytes.data() + offset, data, size);
  ++b->updates;
}

void* RecordingGpuDevice::MapBuffer(GpuBuffer buffer, GpuMap mode) {
  Buffer* b = Lookup(buffers_, buffer.id);
  // Only a dynamic buffer can be mapped, and only once until UnmapBuffer. The mode is just logged:
  // the pointer leads straight into the stored bytes, so old contents remain in every mode and
  // writes show at once.
  if (b == nullptr || !b->dynamic || b->mapped) return nullptr;
  b->maps.push_back(mode);
  b->mapped = true;
  return b->bytes.data();
}

void RecordingGpuDevice::UnmapBuffer(GpuBuffer buffer) {
  if (Buffer* b = Lookup(buffers_, buffer.id)) b->mapped = false;
}

GpuCode RecordingGpuDevice::BuiltinShaderCode(GpuBuiltinShader which) const {
  // The code of a built-in shader is its readable name, which CreateShader stores like any other
  // bytes, so a recorded shader can be recognised. The list must follow the order of the enum, as
  // the value is used directly as an index.
  static const char* const kNames[] = {"colour vertex", "textured vertex", "unlit 3D vertex",
                                       "lit 3D vertex", "colour pixel", "textured pixel"};
  const char* name = kNames[static_cast<int>(which)];
  return GpuCode{name, std::strlen(name)};
}

GpuShader RecordingGpuDevice::CreateShader(GpuShaderStage stage, const void* code, size_t size,
                                           std::string* error) {
  // Each stage has its own failure flag, so one can be refused while the other still works. The
  // error pointer may be null.
  const bool fail = stage == GpuShaderStage::kVertex ? fail_vertex_shaders : fail_pixel_shaders;
  if (fail || lost_ != GpuResult::kOk || code == nullptr || size == 0) {
    if (error != nullptr) *error = "shader refused";
    return {};
  }
  Shader s;
  s.stage = stage;
  s.code.assign(static_cast<const uint8_t*>(code), static_cast<const uint8_t*>(code) + size);
  return Keep<GpuShader>(shaders_, &next_id_, std::move(s));
}

void RecordingGpuDevice::DestroyShader(GpuShader shader) { shaders_.erase(shader.id); }

GpuInputLayout RecordingGpuDevice::CreateInputLayout(const GpuInputElement* elements, int32_t count,
                                                     GpuShader vertex_shader) {
  // A layout needs a vertex shader that still exists. The elements are copied, so the caller's
  // array need not outlive the call.
  if (fail_input_layouts || count <= 0 || FindShader(vertex_shader) == nullptr) return {};
  return Keep<GpuInputLayout>(layouts_, &next_id_, std::vector<GpuInputElement>(elements, elements + count));
}

void RecordingGpuDevice::DestroyInputLayout(GpuInputLayout layout) { layouts_.erase(layout.id); }

GpuBlendState RecordingGpuDevice::CreateBlendState(const GpuBlendDesc& desc) {
  // State objects are created even on a lost device, and equal descriptions are not merged: asking
  // twice gives two handles.
  return Keep<GpuBlendState>(blends_, &next_id_, desc);
}
GpuDepthStencilState RecordingGpuDevice::CreateDepthStencilState(const GpuDepthStencilDesc& desc) {
  return Keep<GpuDepthStencilState>(depths_, &next_id_, desc);
}
GpuRasterizerState RecordingGpuDevice::CreateRasterizerState(const GpuRasterizerDesc& desc) {
  return Keep<GpuRasterizerState>(rasters_, &next_id_, desc);
}
GpuSamplerState RecordingGpuDevice::CreateSamplerState(const GpuSamplerDesc& desc) {
  return Keep<GpuSamplerState>(samplers_, &next_id_, desc);
}

void RecordingGpuDevice::SetConstantBuffer(GpuShaderStage stage, int32_t slot, GpuBuffer buffer) {
  // Slots outside 0..3 are ignored, since they would write past the bound arrays.
  if (slot < 0 || slot >= 4) return;
  if (stage == GpuShaderStage::kVertex) {
    bound_.vertex_constants[slot] = buffer;
  } else {
    bound_.pixel_constants[slot] = buffer;
  }
}

void RecordingGpuDevice::SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) {
  // All four targets are rewritten, so none lingers from an earlier call: a count of 2 sets the
  // first two and empties the others. Entries past the fourth are ignored.
  for (int i = 0; i < 4; ++i) bound_.targets[i] = (colour != nullptr && i < count) ? colour[i] : GpuTexture{};
  bound_.depth_target = depth;
}

void RecordingGpuDevice::Draw(GpuTopology topology, uint32_t vertex_count, uint32_t first_vertex) {
  // The record starts as a copy of the bound handles and then takes the state descriptions by
  // value, so it can still be read after those objects are destroyed. A handle that finds nothing
  // leaves the description it was copied with.
  RecordedDraw d = bound_;
  d.vertices.clear();
  d.topology = topology;
  d.vertex_count = vertex_count;
  d.first_vertex = first_vertex;
  if (const GpuBlendDesc* b = FindBlend(bound_.blend)) d.blend_desc = *b;
  if (const GpuDepthStencilDesc* ds = FindDepthStencil(bound_.depth_stencil)) d.depth_desc = *ds;
  if (const GpuRasterizerDesc* r = FindRasterizer(bound_.rasterizer)) d.raster_desc = *r;
  for (int i = 0; i < 8; ++i)
    if (const GpuSamplerDesc* s = FindSampler(bound_.samplers[i])) d.sampler_descs[i] = *s;
  if (record_vertices) {
    if (const Buffer* b = FindBuffer(bound_.vertex_buffer)) {
      // With offset 16, stride 20 and first vertex 3, the data starts at byte 76, and 6 vertices
      // take 120 bytes. A range past the end of the buffer stores no vertices, but the draw is
      // still recorded.
      const size_t start = bound_.offset + static_cast<size_t>(first_vertex) * bound_.stride;
      const size_t bytes = static_cast<size_t>(vertex_count) * bound_.stride;
      if (start <= b->bytes.size() && bytes <= b->bytes.size() - start)
        d.vertices.assign(b->bytes.begin() + static_cast<std::ptrdiff_t>(start),
                          b->bytes.begin() + static_cast<std::ptrdiff_t>(start + bytes));
    }
  }
  draws_.push_back(std::move(d));
}

void RecordingGpuDevice::ClearRenderTarget(GpuTexture target, const float rgba[4]) {
  RecordedClear c;
  c.target = target;
  c.colour = true;
  std::memcpy(c.rgba, rgba, sizeof c.rgba);
  // Logged before the target is looked up, so a clear of an unknown or block-format texture still
  // appears in the list.
  clears_.push_back(c);
  // An empty handle stands for the back buffer, which is held as RGBA8. The fill covers all of it,
  // whatever viewport or scissor is set.
  if (!target) {
    FillTexels(&back_buffer_, EncodeTexel(GpuFormat::kRGBA8, rgba));
    return;
  }
  Texture* t = MutableTexture(target);
  if (t == nullptr || GpuFormat_IsBlock(t->desc.format) || t->levels.empty()) return;
  FillTexels(&t->levels[0], EncodeTexel(t->desc.format, rgba));
}

void RecordingGpuDevice::ClearDepthStencil(GpuTexture target, float depth, uint8_t stencil) {
  // Only logged: no depth or stencil values are written to the texture, and the colour flag is not
  // set, which marks it off from a colour clear.
  RecordedClear c;
  c.target = target;
  c.depth = depth;
  c.stencil = stencil;
  clears_.push_back(c);
}

}  // namespace pal
