// The GPU device the renderer's back end draws through: the device with its
// immediate context and the swap chain of the game window, in one interface.
//
// Objects are reached by small handles (0 = none). State objects are
// immutable descriptions made once and bound as a whole, the way the back
// end's state code builds and rebinds them; the device keeps no state of its
// own beyond what is bound.
//
// Conventions every implementation keeps:
// - Row 0 of every texture and render target is its top row. Uploads and
//   read-backs move tightly packed rows, top row first, as stored.
// - Clip space: x and y in -1..1 with y up, depth 0..1; texture coordinate
//   v = 0 is the top row. Only the copy to a window's default framebuffer
//   turns the picture for the window system.
// - Front faces are clockwise in the picture as shown.
// - A render target with a depth buffer has DEPTH24_STENCIL8; a target
//   without one has no stencil either.
//
// Three implementations: the null device ("no device": every call does
// nothing and frames report false), the recording device (CPU pixels for
// uploads, pixel writes and full clears; draws recorded, not rasterised;
// simulated device loss) and the OpenGL 4.5 core device over a GlContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GlContext;

namespace pal {

// Results of device calls, with the numeric codes the back end reports in
// its failure text.
enum class GpuResult : uint32_t {
  kOk = 0,
  kOccluded = 0x087A0001u,            // present or fullscreen refused: window covered
  kDeviceRemoved = 0x887A0005u,       // the device is gone
  kDeviceReset = 0x887A0007u,         // the device was reset
  kNotCurrentlyAvailable = 0x887A0022u,
  kInvalidArg = 0x80070057u,
  kOutOfMemory = 0x8007000Eu,
  kFail = 0x80004005u,
};
inline bool GpuSucceeded(GpuResult r) { return (static_cast<uint32_t>(r) & 0x80000000u) == 0; }

enum class GpuDeviceKind : uint8_t { kNull, kRecording, kOpenGl };

// Texel formats.
enum class GpuFormat : uint8_t {
  kUnknown,
  kRGBA8,      // 4 bytes: red, green, blue, alpha
  kR16F,       // 2 bytes
  kR32F,       // 4 bytes
  kBGRA4,      // 2 bytes, one 16-bit word: blue bits 0-3, green 4-7, red 8-11, alpha 12-15
  kR8,         // 1 byte
  kRG8,        // 2 bytes
  kRGBA16F,    // 8 bytes
  kRGBA32F,    // 16 bytes
  kBC1,        // block-compressed, 8 bytes per 4 x 4 block
  kBC2,        // 16 bytes per block
  kBC3,        // 16 bytes per block
};
// Bytes per texel (0 for the block formats).
int32_t GpuFormat_PixelSize(GpuFormat format);
bool GpuFormat_IsBlock(GpuFormat format);

// What a format is asked to support (bits of IsFormatSupported).
enum GpuFormatUsage : uint32_t {
  kGpuUsageTexture2D = 0x20,
  kGpuUsageRenderTarget = 0x4000,
  kGpuUsageBlendable = 0x8000,
  kGpuUsageSample = 0x200,
};

struct GpuTexture { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuBuffer { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuShader { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuInputLayout { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuBlendState { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuDepthStencilState { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuRasterizerState { uint32_t id = 0; explicit operator bool() const { return id != 0; } };
struct GpuSamplerState { uint32_t id = 0; explicit operator bool() const { return id != 0; } };

struct GpuTextureDesc {
  int32_t width = 0;
  int32_t height = 0;
  int32_t mip_levels = 1;   // 1 + the levels below the full size
  GpuFormat format = GpuFormat::kRGBA8;
  int32_t samples = 1;      // above 1: a multisampled render target, resolved on request
  bool render_target = false;
  bool depth_stencil = false;  // render targets: a DEPTH24_STENCIL8 buffer of the same size
};

// Blend factors, comparisons and stencil operations in the back end's own
// numbering (the values its render states carry).
enum class GpuBlend : int32_t {
  kZero = 1, kOne = 2, kSrcColour = 3, kInvSrcColour = 4, kSrcAlpha = 5, kInvSrcAlpha = 6,
  kDestAlpha = 7, kInvDestAlpha = 8, kDestColour = 9, kInvDestColour = 10, kSrcAlphaSat = 11,
  kBlendFactor = 14, kInvBlendFactor = 15,
};
enum class GpuCompare : int32_t {
  kNever = 1, kLess = 2, kEqual = 3, kLessEqual = 4, kGreater = 5, kNotEqual = 6,
  kGreaterEqual = 7, kAlways = 8,
};
enum class GpuStencilOp : int32_t {
  kKeep = 1, kZero = 2, kReplace = 3, kIncrSat = 4, kDecrSat = 5, kInvert = 6, kIncr = 7, kDecr = 8,
};
enum class GpuCull : uint8_t { kNone, kFront, kBack };
enum class GpuFill : uint8_t { kSolid, kWireframe };
enum class GpuAddress : uint8_t { kWrap, kClamp };
enum class GpuTopology : uint8_t { kPointList, kLineList, kLineStrip, kTriangleList, kTriangleStrip };

struct GpuBlendDesc {
  bool enable = false;
  GpuBlend src = GpuBlend::kOne;
  GpuBlend dest = GpuBlend::kZero;
  GpuBlend src_alpha = GpuBlend::kOne;
  GpuBlend dest_alpha = GpuBlend::kZero;
  uint8_t write_mask = 0xF;  // red 1, green 2, blue 4, alpha 8
  float factor[4] = {0, 0, 0, 0};
};

struct GpuDepthStencilDesc {
  bool depth_enable = false;
  bool depth_write = false;
  GpuCompare depth_compare = GpuCompare::kLessEqual;
  bool stencil_enable = false;
  uint8_t stencil_read_mask = 0xFF;
  uint8_t stencil_write_mask = 0xFF;
  GpuStencilOp fail = GpuStencilOp::kKeep;        // both faces
  GpuStencilOp depth_fail = GpuStencilOp::kKeep;
  GpuStencilOp pass = GpuStencilOp::kKeep;
  GpuCompare stencil_compare = GpuCompare::kAlways;
};

struct GpuRasterizerDesc {
  GpuFill fill = GpuFill::kSolid;
  GpuCull cull = GpuCull::kNone;
  bool scissor = true;
  bool depth_clip = true;
};

struct GpuSamplerDesc {
  bool min_linear = true;
  bool mag_linear = true;
  bool mip_linear = true;
  bool anisotropic = false;
  GpuAddress address_u = GpuAddress::kClamp;
  GpuAddress address_v = GpuAddress::kClamp;
  float lod_bias = 0.0f;
  int32_t max_anisotropy = 1;
  float min_lod = 0.0f;
  float max_lod = 3.402823466e38f;
};

// Vertex input semantics (the shader reflection's codes).
enum class GpuSemantic : uint8_t {
  kInvalid = 0, kPosition = 1, kColour = 2, kNormal = 3, kTexCoord = 4, kBlendWeight = 5,
  kBlendIndices = 6, kPointSize = 7, kTangent = 8, kBinormal = 9, kTessFactor = 10,
  kPositionT = 11, kFog = 12, kDepth = 13, kSample = 14,
};
enum class GpuVertexType : uint8_t { kFloat1, kFloat2, kFloat3, kFloat4, kUNorm4x8, kUInt4x8 };

struct GpuInputElement {
  GpuSemantic semantic = GpuSemantic::kPosition;
  uint32_t semantic_index = 0;
  GpuVertexType type = GpuVertexType::kFloat3;
  uint32_t offset = 0;
};

enum class GpuShaderStage : uint8_t { kVertex = 0, kPixel = 1 };

// The built-in shader programs the back end draws with when no game shader is
// applied; each device supplies them in its own shader language.
enum class GpuBuiltinShader : uint8_t {
  kColourVertex, kTexturedVertex, kUnlit3DVertex, kLit3DVertex, kColourPixel, kTexturedPixel,
};
struct GpuCode {
  const void* data = nullptr;
  size_t size = 0;
};

// Game shader texts linked into one program of both stages (the GL device;
// other devices make none). Attributes are bound to the locations of their
// semantics before the link; the uniform table is the linked program's
// active uniforms (samplers apart, each given the next texture stage).
enum class GpuUniformBase : uint8_t { kFloat, kInt, kMatrix };
struct GpuProgramAttribute {
  std::string name;
  GpuSemantic semantic = GpuSemantic::kPosition;
  uint32_t semantic_index = 0;
};
struct GpuProgramUniform {
  std::string name;  // array uniforms without their "[0]"
  GpuUniformBase base = GpuUniformBase::kFloat;
  int32_t rows = 1, columns = 1;
  int32_t elements = 0;  // 0: not an array
  int32_t location = -1;
};
struct GpuProgramSampler {
  std::string name;
  int32_t stage = 0;
};
struct GpuProgramInfo {
  std::vector<GpuProgramUniform> uniforms;
  std::vector<GpuProgramSampler> samplers;
  std::vector<GpuProgramAttribute> attributes;  // the active ones among those bound
};

enum class GpuBufferKind : uint8_t { kVertex, kConstant };
enum class GpuMap : uint8_t { kWriteDiscard, kWriteNoOverwrite };

struct GpuViewport {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;

  virtual GpuDeviceKind Kind() const = 0;
  // The adapter's description text (system information).
  virtual std::string AdapterDescription() const = 0;
  // The driver's vendor text (GL_VENDOR); empty when the device has none.
  virtual std::string AdapterVendor() const { return std::string(); }
  // Largest texture side the device takes.
  virtual int32_t MaxTextureSize() const = 0;
  // True when a texture of the format can be used in every way of `usage`.
  virtual bool IsFormatSupported(GpuFormat format, uint32_t usage) const = 0;
  // Quality levels for a sample count of the format (0: not supported).
  virtual int32_t MultisampleQualityLevels(GpuFormat format, int32_t samples) const = 0;
  // GpuResult::kOk, or kDeviceRemoved / kDeviceReset once the device is lost.
  virtual GpuResult DeviceRemovedReason() const = 0;

  // --- Swap chain ---------------------------------------------------------
  // Makes the swap chain (first call) or resizes its buffers. The back buffer
  // is a window's default framebuffer, or an off-screen colour target of the
  // size when the device has no window.
  virtual GpuResult CreateSwapChain(int32_t width, int32_t height, bool fullscreen) = 0;
  virtual GpuResult ResizeSwapChain(int32_t width, int32_t height) = 0;
  virtual bool HasSwapChain() const = 0;
  virtual void BackBufferSize(int32_t* width, int32_t* height) const = 0;
  // Exclusive fullscreen on or off; kNotCurrentlyAvailable when refused.
  virtual GpuResult SetFullscreenState(bool fullscreen) = 0;
  // Shows the back buffer (interval 0 immediate, 1 wait for the vertical blank).
  virtual GpuResult Present(int32_t interval) = 0;
  // Waits for the display's vertical blank; false when the device has no
  // output to wait on.
  virtual bool WaitForVBlank() = 0;
  // The display's refresh rate in hertz, 0 when unknown.
  virtual float DisplayRefreshRate() const = 0;
  // Reads a rectangle of the back buffer, top row first (4 bytes a pixel,
  // red first); false when nothing could be read.
  virtual bool ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, void* out) = 0;
  // Called at the start and end of every engine frame; BeginFrame returns
  // false when nothing will be drawn (the null device).
  virtual bool BeginFrame() = 0;
  virtual void EndFrame() = 0;
  // Hands pending work to the device; Finish waits until it is done.
  virtual void Flush() = 0;
  virtual void Finish() = 0;

  // --- Textures -------------------------------------------------------------
  // `pixels` (optional) fills level 0: tightly packed rows of the format.
  virtual GpuTexture CreateTexture(const GpuTextureDesc& desc, const void* pixels) = 0;
  virtual void DestroyTexture(GpuTexture texture) = 0;
  // Writes a rectangle of one mip level; row_pitch is the source's row stride.
  virtual void UpdateTexture(GpuTexture texture, int32_t level, int32_t x, int32_t y, int32_t width,
                             int32_t height, const void* pixels, size_t row_pitch) = 0;
  // Reads a rectangle of level 0 into tightly packed rows; false on failure.
  virtual bool ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t width, int32_t height,
                           void* out) = 0;
  // Copies a multisampled target's content into its sampled texture.
  virtual void ResolveTexture(GpuTexture texture) = 0;

  // --- Buffers -------------------------------------------------------------
  virtual GpuBuffer CreateBuffer(GpuBufferKind kind, size_t size, bool dynamic) = 0;
  virtual void DestroyBuffer(GpuBuffer buffer) = 0;
  // Replaces `size` bytes at `offset`.
  virtual void UpdateBuffer(GpuBuffer buffer, size_t offset, const void* data, size_t size) = 0;
  // Maps a dynamic buffer for writing; null on failure. WriteDiscard drops
  // the old content, WriteNoOverwrite promises not to touch bytes in use.
  virtual void* MapBuffer(GpuBuffer buffer, GpuMap mode) = 0;
  virtual void UnmapBuffer(GpuBuffer buffer) = 0;

  // --- Shaders -------------------------------------------------------------
  virtual GpuCode BuiltinShaderCode(GpuBuiltinShader which) const = 0;
  // Null with the compiler's text in *error (when given) on failure.
  virtual GpuShader CreateShader(GpuShaderStage stage, const void* code, size_t size,
                                 std::string* error) = 0;
  virtual void DestroyShader(GpuShader shader) = 0;
  // A program of the two texts (see GpuProgramAttribute). Null on failure
  // with *failed_stage 0 (vertex text) or 1 (pixel text or the link) and the
  // compiler's text in *error. The program is a vertex shader handle for
  // CreateInputLayout and DestroyShader; SetShaders with it as the vertex
  // shader draws with the whole program (the pixel shader is not read).
  virtual GpuShader CreateProgram(const char* vertex_text, const char* pixel_text,
                                  const GpuProgramAttribute* attributes, int32_t attribute_count,
                                  GpuProgramInfo* info, std::string* error, int32_t* failed_stage) {
    (void)vertex_text, (void)pixel_text, (void)attributes, (void)attribute_count, (void)info, (void)error;
    if (failed_stage != nullptr) *failed_stage = 0;
    return {};
  }
  // Sets a uniform of a program from CreateProgram: `count` elements (1 for
  // a plain uniform) of rows x columns values each, ints for kInt, else floats.
  virtual void SetProgramUniform(GpuShader program, const GpuProgramUniform& uniform, int32_t count,
                                 const void* values) {
    (void)program, (void)uniform, (void)count, (void)values;
  }
  // Null when the elements do not match the vertex shader's inputs.
  virtual GpuInputLayout CreateInputLayout(const GpuInputElement* elements, int32_t count,
                                           GpuShader vertex_shader) = 0;
  virtual void DestroyInputLayout(GpuInputLayout layout) = 0;

  // --- State objects --------------------------------------------------------
  virtual GpuBlendState CreateBlendState(const GpuBlendDesc& desc) = 0;
  virtual GpuDepthStencilState CreateDepthStencilState(const GpuDepthStencilDesc& desc) = 0;
  virtual GpuRasterizerState CreateRasterizerState(const GpuRasterizerDesc& desc) = 0;
  virtual GpuSamplerState CreateSamplerState(const GpuSamplerDesc& desc) = 0;
  virtual void DestroyBlendState(GpuBlendState state) = 0;
  virtual void DestroyDepthStencilState(GpuDepthStencilState state) = 0;
  virtual void DestroyRasterizerState(GpuRasterizerState state) = 0;
  virtual void DestroySamplerState(GpuSamplerState state) = 0;

  // --- Binding --------------------------------------------------------------
  virtual void SetBlendState(GpuBlendState state) = 0;
  virtual void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencil_ref) = 0;
  virtual void SetRasterizerState(GpuRasterizerState state) = 0;
  // Pixel-stage texture and sampler of stage 0-7.
  virtual void SetTexture(int32_t stage, GpuTexture texture) = 0;
  virtual void SetSampler(int32_t stage, GpuSamplerState sampler) = 0;
  virtual void SetConstantBuffer(GpuShaderStage stage, int32_t slot, GpuBuffer buffer) = 0;
  virtual void SetShaders(GpuShader vertex, GpuShader pixel) = 0;
  virtual void SetInputLayout(GpuInputLayout layout) = 0;
  virtual void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) = 0;
  // Up to four colour targets and the depth buffer of `depth` (a render
  // target made with depth_stencil). All empty: the back buffer.
  virtual void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) = 0;
  virtual void SetViewport(const GpuViewport& viewport) = 0;
  // Scissor rectangle, right and bottom exclusive.
  virtual void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;

  // --- Drawing --------------------------------------------------------------
  virtual void Draw(GpuTopology topology, uint32_t vertex_count, uint32_t first_vertex) = 0;
  // Full clears of a whole target (the back buffer when `target` is empty),
  // regardless of viewport, scissor and write masks.
  virtual void ClearRenderTarget(GpuTexture target, const float rgba[4]) = 0;
  virtual void ClearDepthStencil(GpuTexture target, float depth, uint8_t stencil) = 0;
};

// The null device: every call does nothing, creations give null handles.
std::unique_ptr<GpuDevice> GpuDevice_CreateNull();
// The OpenGL 4.5 core device drawing through `context` (made current here;
// the device keeps the pointer, the caller keeps it alive), or through an
// off-screen context it owns when `context` is null. Null when the context
// is missing, fails or lacks GL 4.5.
std::unique_ptr<GpuDevice> GpuDevice_CreateGl(GlContext* context);
std::unique_ptr<GpuDevice> GpuDevice_CreateGl(std::unique_ptr<GlContext> owned_context);
// The device of a run without a display: the GL device on an off-screen
// EGL context when one can be made, else the null device; force_null
// skips the GL attempt.
std::unique_ptr<GpuDevice> GpuDevice_CreateHeadless(bool force_null);
// The recording device is declared in gpu_recording.h.

// Where the back end gets a device from (at start-up and after a device
// loss). The program installs its choice; without one the back end uses
// the null device.
using GpuDeviceFactory = std::function<std::unique_ptr<GpuDevice>()>;
void GpuDevice_InstallFactory(GpuDeviceFactory factory);
// Makes a device with the installed factory (the null device without one).
std::unique_ptr<GpuDevice> GpuDevice_Make();

}  // namespace pal
