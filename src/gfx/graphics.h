// The renderer's back end over the GPU device (pal/gpu_device.h): device and
// swap chain, frame and present, transforms and clears, pixel transfer,
// render states, built-in and game shaders, textures, the vertex batch and
// the render-target stack. Everything runs on the main thread.
//
// The back end never draws into the back buffer directly: frames go into
// the application render target, copied to the back buffer on present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "gfx/render_states.h"
#include "pal/gpu_device.h"

struct Shader;
struct VertexFormat;

namespace Graphics {

// ---------------------------------------------------------------- textures
// Texture flags.
constexpr uint32_t kTexNoScale = 0x2;
constexpr uint32_t kTexWantsMips = 0x10;
constexpr uint32_t kTexUnpacked = 0x80;
constexpr uint32_t kTexCreationFlag40 = 0x100;
constexpr uint32_t kTexHasDepth = 0x200;
// Device-record flags.
constexpr uint32_t kGpuResolvePending = 0x1;
constexpr uint32_t kGpuMultisampled = 0x2;
constexpr uint32_t kGpuMipEligible = 0x4;
constexpr uint32_t kGpuHasMips = 0x8;

struct BackendTextureGpu {
  pal::GpuTextureDesc desc;
  pal::GpuTexture texture;
  uint32_t flags = 0;
  uint32_t device_generation = 0;  // the device it was made on
};

// A texture's CPU copy: `rows` rows of `pitch` bytes that read as zero
// where nothing was written. Move-only; an empty block holds no memory.
//
// A plain block is zero-filled bytes from calloc, which clears only memory
// that was used before. A large block the C library maps anew is the
// kernel's zero pages, so its pages that are never written are never
// touched.
//
// A deferred block (Deferred) is not cleared when it is made: each row keeps
// the one span of its bytes that holds its value (zeroed or written since),
// and a row's other bytes are zeroed as Region or RegionToOverwrite first
// reach them, or all at once by data(). A glyph cache writes only its
// cells, so the rest of its page is cleared only when the whole page is read.
class TexelBlock {
 public:
  TexelBlock() = default;
  // size bytes in one row, all zero; a failed allocation reports and throws
  // std::bad_alloc (so do the other forms).
  explicit TexelBlock(size_t size);
  // rows x pitch bytes, all zero.
  TexelBlock(size_t rows, size_t pitch);
  // rows x pitch bytes that read as zero, zeroed as they are reached.
  static TexelBlock Deferred(size_t rows, size_t pitch);
  ~TexelBlock();
  TexelBlock(TexelBlock&& other) noexcept;
  TexelBlock& operator=(TexelBlock&& other) noexcept;
  TexelBlock(const TexelBlock&) = delete;
  TexelBlock& operator=(const TexelBlock&) = delete;

  // Every byte, zeroed where nothing was written (a deferred block's
  // remaining bytes are zeroed first: it is plain from then on).
  uint8_t* data() {
    if (spans_ != nullptr) Settle();
    return bytes_;
  }
  const uint8_t* data() const {
    if (spans_ != nullptr) Settle();
    return bytes_;
  }
  size_t size() const { return size_; }
  size_t pitch() const { return pitch_; }
  bool empty() const { return size_ == 0; }
  // Still holds bytes that were never zeroed nor written.
  bool deferred() const { return spans_ != nullptr; }
  // The first byte, with nothing zeroed: an address to keep, not to read
  // through (read through data() or Region).
  const uint8_t* address() const { return bytes_; }

  // Bytes [begin, end) of rows [top, bottom) ready to be read or changed
  // (those of them never zeroed nor written are zeroed now); returns the
  // first byte of row `top`. begin <= end <= pitch, top <= bottom <= rows.
  uint8_t* Region(size_t top, size_t bottom, size_t begin, size_t end) { return Reach(top, bottom, begin, end, false); }
  // The same for bytes the caller then writes every one of: they are not
  // zeroed first (only bytes between them and a row's span that holds its
  // value, which the span then takes in, are).
  uint8_t* RegionToOverwrite(size_t top, size_t bottom, size_t begin, size_t end) {
    return Reach(top, bottom, begin, end, true);
  }

 private:
  // The bytes [begin, end) of one row of a deferred block that hold their
  // value (none when begin == end).
  struct Span {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  void Allocate(size_t rows, size_t pitch, bool clear);
  uint8_t* Reach(size_t top, size_t bottom, size_t begin, size_t end, bool overwrite);
  void Settle() const;

  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t pitch_ = 0;
  // One span per row while the block is deferred; null once it is plain.
  mutable std::unique_ptr<Span[]> spans_;
};

struct BackendTexture {
  int32_t format = 6;
  int32_t width = 0;
  int32_t height = 0;
  int32_t mip_limit = 0;
  int32_t texture_id = -1;
  uint32_t flags = 0;
  bool render_target = false;
  BackendTextureGpu* gpu = nullptr;
  TexelBlock cpu_pixels;                // the CPU copy (empty for targets and packed images)
  const uint8_t* upload_pixels = nullptr;
  const uint8_t* packed = nullptr;      // the packed image block (not owned)
  size_t packed_size = 0;
  BackendTexture* next = nullptr;
};

struct TextureInfo {
  int32_t width = 0, height = 0, bits_per_pixel = 0, zero = 0, format = 0, extra = 0, format2 = 0;
};

pal::GpuFormat FormatFromCode(int32_t code);
int32_t GetFormatPixelSize(int32_t code);
// Creation flags: 0x2 render target (0x4 with depth), 0x20 marked for mips, 0x40,
// kCreateDeferredClear a CPU copy zeroed as it is reached (TexelBlock::Deferred).
constexpr uint32_t kCreateDeferredClear = 0x1000;
BackendTexture* CreateTexture(int32_t width, int32_t height, int32_t mip_limit, uint32_t flags, int32_t format);
BackendTexture* CreateTextureFromImage(const uint8_t* block, size_t size, TextureInfo* info, bool allow_scaling);
BackendTexture* CreateTextureFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height,
                                        TextureInfo* info, int32_t format);
bool CopySurface(BackendTexture* texture, int32_t width, int32_t height, const void* source, size_t bytes,
                 int32_t format);
bool UpdateTextureRegion(BackendTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void SetupD3DTexture(BackendTexture* texture, int32_t mip_kind, const uint8_t* pixels, int32_t width,
                     int32_t height);
void PrepareTexture(BackendTexture* texture, bool resolve, int32_t mip_kind, const uint8_t* pixels = nullptr,
                    int32_t width = 0, int32_t height = 0);
void ReleaseTexture(BackendTexture* texture);
void SetTexture(int32_t stage, BackendTexture* texture, bool force);
void ResetTextures();
void FlushTexture(BackendTexture* texture);
void FreeTexture(BackendTexture* texture);
void MakeWhiteTexture();
void MakeApplicationTarget();
BackendTexture* WhiteTexture();
BackendTexture* ApplicationTarget();
BackendTexture* StageTexture(int32_t stage);
// The number of back-end textures on the list.
int32_t TextureCount();
// Texture changes of the batch since the frame began (the overlay's FPS title).
int64_t TextureSwaps();
void ResetTextureSwaps();
// Texture messages (texture_debug_messages level).
void SetTextureMessages(int32_t level);
int32_t TextureMessages();

// ---------------------------------------------------------- render states
struct StateDesc {
  int32_t src_blend = 5, dest_blend = 6, src_blend_alpha = 5, dest_blend_alpha = 6;
  int32_t write_mask = 15;
  bool blend_enable = true;
  bool depth_enable = false;
  int32_t depth_compare = 4;
  bool depth_write = false;
  bool lighting = true;
  int32_t cull = 2;
  int32_t fill = 3;
  struct Sampler {
    int32_t mag = 1, min = 1, mip = 1, address_u = 1, address_v = 1;
    float min_lod = 0.0f, max_lod = 3.402823466e38f, lod_bias = 0.0f;
    int32_t max_anisotropy = 1;
  } samplers[8];
  bool alpha_test = false;
  int32_t alpha_ref = 0;
  bool fog = false;
  uint32_t fog_colour = 0xFFFFFFFF;
  float fog_start = 0.0f, fog_end = 1.0f;
  bool stencil_enable = false;
  int32_t stencil_ref = 0;
  int32_t stencil_read_mask = -1, stencil_write_mask = -1;
  int32_t stencil_compare = 8, stencil_fail = 1, stencil_depth_fail = 1, stencil_pass = 1;
};
constexpr uint32_t kDirtyMatrices = 0x1, kDirtyBlend = 0x2, kDirtyDepth = 0x4, kDirtyRaster = 0x8,
                   kDirtySamplers = 0xFF0, kDirtyPixelMaterial = 0x1000, kDirtyVertexMaterial = 0x2000,
                   kDirtyLights = 0x4000, kDirtyBuiltinConstants = 0x7001, kDirtyStates = 0x3FFE;

StateDesc& States();
bool DrawLighting();
uint32_t& DirtyWord();
void SetRenderState(int32_t state, uint32_t value);
void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
void ApplyStates(bool builtin_constants);
void ReleaseStateObjects();
void SaveStateBlock();
void RestoreStateBlock();
void ResetStateBlock();
// Whether a draw state since the last call, or the state now, would draw
// differently into the window than into a render target of its own: a
// depth or stencil test (the window has no depth-stencil buffer) or
// colour blended by the destination's alpha (the window may keep none).
// The record starts again after each call.
bool TakeWindowDifferingStates();
// Whether draws with these states (blend factors in the render states'
// numbering) show differently in the window than in a render target of
// their own: a depth or stencil test, or a colour blend by the
// destination's alpha.
bool StatesDrawDifferentlyIntoWindow(bool depth_test, bool stencil_test, bool blend, int32_t src_blend,
                                     int32_t dest_blend);
// The game's new-format flag (depth test and depth write are separate).
void SetNewFormatGame(bool on);
bool NewFormatGame();
// The translations of the state values into the device's.
int32_t ColourBlendFactor(int32_t v);
int32_t AlphaBlendFactor(int32_t v);
int32_t Comparison(int32_t v);
int32_t StencilOperation(int32_t v);
// The built-in constant buffers' CPU contents as last refreshed.
const uint8_t* BuiltinConstants(int32_t which, size_t* size);  // 0 matrices, 1 vertex material, 2 lights, 3 pixel material

// ------------------------------------------------------------- transforms
void GetMatrix(int32_t index, float out[16]);
void SetMatrix(int32_t index, const float m[16]);
void SetMatrices(const float* world, const float* view, const float* projection);
void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
void GetViewport(int32_t out[4]);
void Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
void SetLightDirectional(int32_t index, float x, float y, float z, uint32_t colour);
void SetLightPoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void EnableLight(int32_t index, bool on);
void SetAmbientColour(uint32_t colour);
void SetDrawDepth(float depth);
namespace internal {
// The draw depth (graphics_transform.cpp owns it), read inline by every draw.
extern float g_drawDepth;
// Advanced by every change of the world, view or projection matrix (what
// the sprite culling keeps from them is valid while it stays the same).
extern uint32_t g_transformSerial;
}  // namespace internal
inline float DrawDepth() { return internal::g_drawDepth; }
struct ViewFlagsState {
  bool view_projection_changed = false;
  bool views_changed = false;
  bool orthographic_camera = false;
};
ViewFlagsState& ViewFlags();

// ----------------------------------------------------------- vertex batch
constexpr int32_t kMaxBatchRun = 0x4000;
constexpr int32_t kRingBufferSize = 0x90000;
// The bytes of ring buffers kept from one frame to the next (16 buffers of
// the usual size); the end of a frame gives back the buffers beyond it.
constexpr int64_t kRingBudgetBytes = int64_t{16} * kRingBufferSize;

struct GPUVertexBuffer {
  GPUVertexBuffer* next = nullptr;
  uint32_t flags = 0;  // 2: dynamic
  pal::GpuBuffer buffer;
  uint32_t format = 0;
  int32_t stride = 0;
  int32_t write_offset = 0;
  int32_t size = 0;
  uint64_t last_use_frame = 0;
};

struct BatchStats {
  int32_t primitive_type = -1;
  uint32_t format = 0;
  int32_t stride = 0;
  int32_t vertex_count = 0;
  int32_t capacity = 0;
  int32_t memory_size = 0;
  uint64_t frame = 1;
  int32_t ring_buffers = 0;
  int64_t allocations = 0;
  int32_t batches_this_frame = 0;
  int64_t vertices_this_frame = 0;
  int64_t largest_frame = 0;
  int32_t largest_batch = 0;
};
const BatchStats& Batch();
int32_t FormatStride(uint32_t format);
namespace internal {
// The batch's append state (graphics_batch.cpp owns it). `room` is the
// vertices the memory holds at the current stride, within `capacity`.
struct BatchAppend {
  BatchStats stats;
  BackendTexture* texture = nullptr;
  uint8_t* memory = nullptr;
  int32_t room = 0;
  bool no_append = false;
  // The batch's vertices a caller has shown to lie inside the clip volume's
  // sides (MarkVertsInside), under the transform `inside_wvp`.
  int32_t inside_vertices = 0;
  float inside_wvp[16] = {};
};
extern BatchAppend g_batchAppend;
uint8_t* AllocVertsSlow(int32_t type, BackendTexture* texture, uint32_t format, int32_t count);
// AllocVerts' common case: the same type, texture and format, no state
// change pending, room left. A caller that asks first may append with
// AppendVerts and must then fill the space.
inline bool CanAppendVerts(int32_t type, BackendTexture* texture, uint32_t format, int32_t count) {
  const BatchAppend& b = g_batchAppend;
  const BatchStats& st = b.stats;
  return texture == b.texture && type == st.primitive_type && format == st.format && !b.no_append &&
         RenderStates().anyDirty == 0 && count <= b.room - st.vertex_count;
}
inline uint8_t* AppendVerts(int32_t count) {
  BatchStats& st = g_batchAppend.stats;
  ++st.allocations;
  uint8_t* out = g_batchAppend.memory + static_cast<size_t>(st.stride) * static_cast<size_t>(st.vertex_count);
  st.vertex_count += count;
  return out;
}
}  // namespace internal
// Space for `count` vertices of the batch. The common case appends inline;
// anything else ends the batch or grows its memory out of line.
inline uint8_t* AllocVerts(int32_t type, BackendTexture* texture, uint32_t format, int32_t count) {
  if (internal::CanAppendVerts(type, texture, format, count)) return internal::AppendVerts(count);
  return internal::AllocVertsSlow(type, texture, format, count);
}
void UnallocVerts(int32_t count);
// Says the batch's last `count` vertices lie within the rectangle (l, t) -
// (r, b) at depth `z`; when that rectangle lies inside the clip volume's
// sides under the current transform, the flush need not test them one by
// one. False (nothing marked) otherwise.
bool MarkVertsInside(int32_t count, float l, float t, float r, float b, float z);
void Flush();
void EndBatchFrame();
// `vertices`, when given, are the draw's vertices as the CPU wrote them (the
// batch's own memory).
void DrawBuffer(int32_t type, int32_t count, int32_t offset, uint32_t format, pal::GpuBuffer buffer,
                const uint8_t* vertices = nullptr);
void DrawVertexBuffer(int32_t type, int32_t count, uint32_t format, BackendTexture* texture, GPUVertexBuffer* vb);
bool CreateVertexBuffer(GPUVertexBuffer* vb, uint32_t format, int32_t vertex_count, uint32_t flags);
void UploadVertexBuffer(GPUVertexBuffer* vb, const void* data, size_t bytes);
void BuildInputElements(VertexFormat* format);
// Ring buffers, head first (for tests and the overlay).
std::vector<const GPUVertexBuffer*> RingBuffers();

// ------------------------------------------------------ render-target stack
constexpr int32_t kTargetLevels = 8;
bool PushTargets();
bool PopTargets();
bool SetTarget(int32_t slot, BackendTexture* texture);
void ApplyTargets();
void RemoveFromTargets(BackendTexture* texture);
int32_t TargetLevel();
BackendTexture* TargetSlot(int32_t level, int32_t slot);  // slot 4: depth
void SetTargetSlot(int32_t slot, BackendTexture* texture);  // the current level, no binding
// The rest of the frame draws straight into the window: a level whose only
// colour target is the application target or `stand_in` (the texture the
// room would be drawn into) binds the window's back buffer in its place,
// clears of it clear the window, pixel reads of it read the window, and
// the present shows the back buffer as it is instead of copying the
// application target into it. Only at level 0 of a frame, with the
// application target bound alone and `stand_in`, the application target
// and the back buffer all of one size, single-sampled; false, with nothing
// changed, otherwise. The next frame starts drawing into the application
// target again.
bool DrawIntoWindow(BackendTexture* stand_in);
// Ends drawing into the window in the middle of a frame (nothing when the
// frame does not): the picture drawn so far is copied from the back buffer
// into the application target and the stand-in, the targets are bound
// again, and the rest of the frame, its present included, goes as a frame
// drawn into the application target does. The copied picture's alpha is
// the window's, which may keep none (opaque), not what drawing into the
// textures would have left.
void StopDrawingIntoWindow();
// Whether this frame (or the last one, until the next begins) draws
// straight into the window.
bool DrawingIntoWindow();
// Whether drawing into `texture` draws into the window this frame.
bool DrawsIntoWindow(const BackendTexture* texture);
// Whether the application target was drawn into, read or copied from
// outside a frame drawn into the window, after such a frame (the game uses
// the screen between frames); it stays set until the back end is reset.
bool ScreenUsedOutsideTheFrame();
// After a frame drawn into the window, its picture copied from the back
// buffer into the application target (nothing otherwise): a frame drawn
// into the application target starts from what the window shows.
void BringBackApplicationTarget();

// ---------------------------------------------------------------- shaders
struct ShaderBlob {
  uint32_t header[13] = {};
  struct Buffer { std::string name; uint32_t slot = 0, size = 0; };
  struct Uniform {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, class_code = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Sampler { std::string name; uint32_t reg = 0, extra = 0; };
  struct Input { std::string name; uint32_t index = 0; };
  std::vector<Buffer> buffers;
  std::vector<Uniform> uniforms;
  std::vector<Sampler> samplers;
  std::vector<Sampler> fourth;
  std::vector<Input> inputs;
  std::vector<uint8_t> bytecode;
};
// Reads a blob; false (and nothing kept) when any offset, count or size
// falls outside the block.
bool ReadShaderBlob(const uint8_t* data, size_t size, ShaderBlob* out);

struct LayoutCache {
  struct Entry { uint32_t format = 0; pal::GpuInputLayout layout; };
  std::vector<Entry> entries;
  int32_t last = -1;
};

struct CompiledShader {
  pal::GpuShader vertex_shader, pixel_shader;
  ShaderBlob vertex_blob, pixel_blob;
  struct ConstantBuffer {
    uint32_t slot = 0, size = 0;
    int32_t stage = 0;
    std::vector<uint8_t> cpu;
    pal::GpuBuffer buffer;
    bool dirty = false;
  };
  std::vector<ConstantBuffer> buffers;
  struct SamplerEntry { std::string name; int32_t texture_stage = 0; int32_t stage = 0; };
  std::vector<SamplerEntry> samplers;
  struct UniformEntry {
    std::string name;
    int32_t buffer = 0;
    uint32_t offset = 0, size = 0, class_code = 0, columns = 0, rows = 0, elements = 0;
  };
  std::vector<UniformEntry> uniforms;
  struct InputEntry { int32_t semantic = 0; uint32_t index = 0; };
  std::vector<InputEntry> inputs;
  LayoutCache layouts;
  // A program linked from GLSL texts: vertex_shader is the program (it draws
  // both stages), the uniforms' bytes live in buffers[0] (no device buffer)
  // and each is sent to the program when set; program_uniforms runs
  // parallel to uniforms.
  bool glsl = false;
  std::string vertex_text, pixel_text;
  std::vector<pal::GpuProgramAttribute> attributes;
  std::vector<pal::GpuProgramUniform> program_uniforms;
};

int32_t SemanticCode(const std::string& name);
bool BuildShader(Shader* shader);
// The native index of a compiled shader made from two stage blobs; -1 when
// the vertex shader, -2 when the pixel shader cannot be made (the device's
// reason in *error when given).
int32_t CreateCompiledShader(const uint8_t* vertex_blob, size_t vertex_size, const uint8_t* pixel_blob,
                             size_t pixel_size, std::string* error = nullptr);
// A compiled shader linked from two GLSL texts: its native index, or -1
// (vertex text) / -2 (pixel text or the link) with the compiler's text in
// *error when it fails.
int32_t CreateGlslShader(const char* vertex_text, const char* pixel_text,
                         const std::vector<pal::GpuProgramAttribute>& attributes, std::string* error);
// The semantic of a vertex attribute named in a game's shader text
// ("in_Position", "in_Colour", "in_TextureCoord1", ...).
pal::GpuProgramAttribute ShaderAttribute(const char* name);
// The two forms a GLSL ES 1.00 text is tried in: as it is (given a
// "#version 100" line when it has none) and rewritten for the desktop
// core profile.
std::string GlslAsGiven(const char* text, bool pixel);
std::string GlslForDesktop(const char* text, bool pixel);
CompiledShader* GetCompiledShader(int32_t native_index);
int32_t CompiledShaderCount();
int32_t GetShaderUniform(Shader* shader, const char* name);
int32_t GetShaderSampler(Shader* shader, const char* name);
bool SetShaderUniformData(CompiledShader* cs, int32_t uniform, const void* data, size_t bytes);
bool SetShaderUniformF(int32_t uniform, int32_t count, const float values[4]);
bool SetShaderUniformI(int32_t uniform, int32_t count, const int32_t values[4]);
bool SetShaderUniformFArray(int32_t uniform, int32_t count, const float* data);
bool SetShaderUniformIArray(int32_t uniform, int32_t count, const int32_t* data);
bool SetShaderUniformMatrices(int32_t uniform, int32_t count, const float* data);
pal::GpuInputLayout GetInputLayout(uint32_t format, LayoutCache* cache, const CompiledShader::InputEntry* inputs,
                                   int32_t input_count, pal::GpuShader vertex_shader);
void ReleaseCompiledShaders();
void RecreateCompiledShader(CompiledShader* cs);
void DestroyCompiledShaders();
void CreateBuiltinShaders();
void ReleaseBuiltinShaders();

// ------------------------------------------------------- device and frames
// What the back end asks of the game window (filled by the window code; the
// defaults stand for a window-less run with a 1920 x 1080 display).
struct WindowLink {
  bool (*has_focus)() = nullptr;
  void (*display_size)(int32_t* width, int32_t* height) = nullptr;
  // Places the window's client area (centred unless keep_position).
  void (*place_window)(int32_t width, int32_t height, bool keep_position, bool fullscreen) = nullptr;
  void (*show_window)() = nullptr;
  // Gives the window the fullscreen style or back its windowed one.
  void (*set_style)(bool fullscreen) = nullptr;
  // A number naming the monitor the window is on now (the nearest one).
  int32_t (*window_monitor)() = nullptr;
};
void SetWindowLink(const WindowLink& link);

struct DeviceState {
  uint32_t option_word = 0;
  int32_t back_width = 0, back_height = 0;
  int32_t client_width = 0, client_height = 0;
  int32_t display_width = 640, display_height = 480;
  std::string adapter;
  int32_t max_texture_size = 2048;
  int32_t antialias = 0;
  bool vsync = false, interpolate = false, keep_aspect = false;
  bool device_removed = false, device_ready = false, resize_in_progress = false, keep_position = false;
  int32_t pending_width = -1, pending_height = -1;
  int32_t saved_width = -1, saved_height = -1;
  int32_t windowed_width = 0, windowed_height = 0;
  // The window block's flags and requested size.
  bool fullscreen_requested = false, fullscreen_active = false;
  int32_t requested_width = 0, requested_height = 0;
  uint32_t generation = 0;  // advanced with every device made
};
DeviceState& Device();
pal::GpuDevice* GpuDevice();
bool HasDevice();

bool Init(uint32_t option_word);
void CreateDevice();
void ResizeSwapChain(int32_t width, int32_t height, uint32_t option_word);
void CheckHResult(pal::GpuResult result, const char* call, const char* file, int32_t line);
void RecreateDevice();
void RestoreDeviceObjects();
void ReleaseDeviceObjects();
void ResizeWindow();
void GetDisplaySize(int32_t* width, int32_t* height);
void SetVSync(bool on);
int32_t SetAntialias(int32_t level);
void Shutdown();

struct FrameState {
  int32_t nesting = 0;
  bool show_window_pending = true;
  int32_t timing_method = 1;
  int32_t vsync_multiple = 0;
  bool vsync_timing_disabled = false;
  int32_t target_frame_rate = 60;
  float refresh_rate = 60.0f;
  float composition_rate = 60.0f;
  int64_t last_stamp = -1, previous_stamp = -1, drift = 0;
  int64_t wait_history[60] = {};
  int32_t write_index = 0, read_index = 0, long_waits = 0;
  int64_t vsync_wait_time = 0;
  int32_t reset_countdown = 0;
  int32_t last_monitor = -1;  // the monitor the window was on at the last present
};
FrameState& Frame();
// The compositor's refresh rate (0: the query fails) and the display
// setting's (0: unknown); the window code fills them, 0 by default.
void SetRefreshSources(float (*compositor)(), float (*display)());
void BeginFrame();
void EndFrame();
bool Present();
bool WaitForVSync();
void CopyAppTargetToBackBuffer();
void ClearVSyncHistory();

// -------------------------------------------------------- pixel transfer
// A new buffer of width x height pixels (the caller deletes it), or null.
std::unique_ptr<uint8_t[]> ReadSurfacePixels(BackendTexture* texture, int32_t x, int32_t y, int32_t width,
                                             int32_t height);
std::unique_ptr<uint8_t[]> ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format);
void WriteSurfacePixels(const void* pixels, BackendTexture* texture, int32_t width, int32_t height);
void CopyTextureRegion(BackendTexture* dest, int32_t x, int32_t y, BackendTexture* source, int32_t sx, int32_t sy,
                       int32_t width, int32_t height);
bool IsFormatSupported(int32_t code);
// Read-backs above this many bytes are refused.
constexpr uint64_t kMaxReadBytes = uint64_t{1} << 31;

// Brings the whole back end to its start state (tests, engine restart):
// shuts the device down and forgets every texture, shader and state.
void ResetAll();

}  // namespace Graphics

// The front end's entry points (start-up, frames, resets, shutdown).
// Starts graphics at the game's size, limited to the window's client area
// when there is a window, and makes the white texture.
bool GR_D3D_Init(uint32_t option_word, int32_t width, int32_t height);
// Frees the white texture, the surfaces and the vertex buffers' GPU buffers,
// then shuts the back end down.
void GR_D3D_Finish();
// The 1 x 1 opaque white texture as an entry of the texture table (made by
// GR_D3D_Init when there is none): its id (-1 when none) and record.
void GR_D3D_CreateWhiteTexture();
void GR_D3D_FreeWhiteTexture();
int32_t GR_D3D_WhiteTextureId();
struct Texture* GR_D3D_WhiteTextureRecord();
void GR_D3D_ResetStates();
void GR_D3D_StartFrame();
// present false: the renderer waits for the vertical blank instead.
void GR_D3D_EndFrame(bool present);
void GR_D3D_Reset();
void GR_D3D_SetRenderSize(int32_t width, int32_t height);
void GR_D3D_SetViewArea(float x, float y, float width, float height, float angle);
void GR_Window_ApplyRequestedSize();
// draw_enable_drawevent (on at start).
bool Render_DrawEnabled();
void Render_SetDrawEnabled(bool enabled);
// Counts of the entry points' calls (diagnostics; the main loop's tests read them).
struct FramePresentCounts {
  uint32_t start_frames = 0;
  uint32_t end_frames = 0;
  uint32_t presents = 0;
  uint32_t resets = 0;
  uint32_t size_applies = 0;
};
const FramePresentCounts& FramePresent_Counts();
void FramePresent_Reset();
// The multisample counts the device supports (bit n for n samples).
extern int32_t MultisampleMask;
