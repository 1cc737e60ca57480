// The recording GPU device, for tests and for headless runs that want the
// back end's bookkeeping without a GPU.
//
// Texture uploads, pixel writes and full clears update CPU pixels of the
// textures, render targets and the back buffer, so read-backs return what a
// device would; draws are recorded with everything bound at the time (and,
// when asked, a copy of the vertices they read), never rasterised. A test
// can make creations fail, script present results and vertical-blank waits,
// and simulate the loss of the device.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "pal/gpu_device.h"

namespace pal {

struct RecordedDraw {
  GpuTopology topology = GpuTopology::kTriangleList;
  uint32_t vertex_count = 0;
  uint32_t first_vertex = 0;
  GpuBuffer vertex_buffer;
  uint32_t stride = 0;
  uint32_t offset = 0;
  GpuInputLayout layout;
  GpuShader vertex_shader;
  GpuShader pixel_shader;
  GpuTexture textures[8];
  GpuSamplerState samplers[8];
  GpuBuffer vertex_constants[4];
  GpuBuffer pixel_constants[4];
  GpuBlendState blend;
  GpuDepthStencilState depth_stencil;
  uint32_t stencil_ref = 0;
  GpuRasterizerState rasterizer;
  GpuTexture targets[4];
  GpuTexture depth_target;
  GpuViewport viewport;
  int32_t scissor[4] = {0, 0, 0, 0};
  // The descriptions of the bound state objects at the time of the draw
  // (defaults when none is bound).
  GpuBlendDesc blend_desc;
  GpuDepthStencilDesc depth_desc;
  GpuRasterizerDesc raster_desc;
  GpuSamplerDesc sampler_descs[8];
  // The bytes the draw reads (vertex_count x stride from offset), when
  // vertices are recorded.
  std::vector<uint8_t> vertices;
};

struct RecordedClear {
  GpuTexture target;  // empty: the back buffer
  bool colour = false;
  float rgba[4] = {0, 0, 0, 0};
  float depth = 0;
  uint8_t stencil = 0;
};

class RecordingGpuDevice final : public GpuDevice {
 public:
  struct Texture {
    GpuTextureDesc desc;
    std::vector<std::vector<uint8_t>> levels;  // CPU pixels of each mip level
    int32_t resolves = 0;
    std::vector<int32_t> uploaded_levels;      // every level an update wrote, in order
  };
  struct Buffer {
    GpuBufferKind kind = GpuBufferKind::kVertex;
    bool dynamic = false;
    std::vector<uint8_t> bytes;
    std::vector<GpuMap> maps;  // every map, in order
    int32_t updates = 0;
    bool mapped = false;
  };
  struct Shader {
    GpuShaderStage stage = GpuShaderStage::kVertex;
    std::vector<uint8_t> code;
  };

  RecordingGpuDevice();
  ~RecordingGpuDevice() override;

  // --- What a test scripts -------------------------------------------------
  bool record_vertices = true;
  // Creations that fail (give null handles).
  bool fail_vertex_shaders = false;
  bool fail_pixel_shaders = false;
  bool fail_input_layouts = false;
  bool fail_buffers = false;
  bool fail_textures = false;
  // Results of the next presents (kOk once the queue is empty).
  std::deque<GpuResult> present_results;
  // Result of SetFullscreenState(true).
  GpuResult fullscreen_result = GpuResult::kOk;
  // The swap chain has an output to wait on (WaitForVBlank).
  bool has_output = true;
  // Durations of the next vertical-blank waits in microseconds; each is
  // served by the installed clock (a fake clock advances). Empty: no wait.
  std::deque<int64_t> vblank_waits;
  float refresh_rate = 60.0f;
  int32_t max_texture_size = 16384;
  // Multisample counts the device offers (the value n for n samples: 0x2, 0x4, ...).
  uint32_t multisample_mask = 0x2 | 0x4 | 0x8;
  // The device is lost from now on: presents and resizes answer the reason.
  void SimulateDeviceLoss(GpuResult reason = GpuResult::kDeviceRemoved) { lost_ = reason; }

  // --- What a test reads ----------------------------------------------------
  const std::vector<RecordedDraw>& Draws() const { return draws_; }
  const std::vector<RecordedClear>& Clears() const { return clears_; }
  void ClearRecords() { draws_.clear(); clears_.clear(); }
  const Texture* FindTexture(GpuTexture texture) const;
  const Buffer* FindBuffer(GpuBuffer buffer) const;
  const Shader* FindShader(GpuShader shader) const;
  const GpuBlendDesc* FindBlend(GpuBlendState state) const;
  const GpuDepthStencilDesc* FindDepthStencil(GpuDepthStencilState state) const;
  const GpuRasterizerDesc* FindRasterizer(GpuRasterizerState state) const;
  const GpuSamplerDesc* FindSampler(GpuSamplerState state) const;
  const std::vector<GpuInputElement>* FindInputLayout(GpuInputLayout layout) const;
  size_t LiveTextures() const { return textures_.size(); }
  size_t LiveBuffers() const { return buffers_.size(); }
  int32_t Presents() const { return presents_; }
  const std::vector<int32_t>& PresentIntervals() const { return present_intervals_; }
  // 1 when made, 2 after the first resize (the swap chain's buffer count).
  int32_t SwapChainBuffers() const { return swap_chain_buffers_; }
  bool Fullscreen() const { return fullscreen_; }
  int32_t Frames() const { return frames_; }

  // --- GpuDevice ------------------------------------------------------------
  GpuDeviceKind Kind() const override { return GpuDeviceKind::kRecording; }
  std::string AdapterDescription() const override { return "Recording device"; }
  int32_t MaxTextureSize() const override { return max_texture_size; }
  bool IsFormatSupported(GpuFormat format, uint32_t usage) const override;
  int32_t MultisampleQualityLevels(GpuFormat format, int32_t samples) const override;
  GpuResult DeviceRemovedReason() const override { return lost_; }

  GpuResult CreateSwapChain(int32_t width, int32_t height, bool fullscreen) override;
  GpuResult ResizeSwapChain(int32_t width, int32_t height) override;
  bool HasSwapChain() const override { return swap_chain_buffers_ > 0; }
  void BackBufferSize(int32_t* width, int32_t* height) const override;
  GpuResult SetFullscreenState(bool fullscreen) override;
  GpuResult Present(int32_t interval) override;
  bool WaitForVBlank() override;
  float DisplayRefreshRate() const override { return refresh_rate; }
  bool ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, void* out) override;
  bool BeginFrame() override { ++frames_; return true; }
  void EndFrame() override {}
  void Flush() override {}
  void Finish() override {}

  GpuTexture CreateTexture(const GpuTextureDesc& desc, const void* pixels) override;
  void DestroyTexture(GpuTexture texture) override;
  void UpdateTexture(GpuTexture texture, int32_t level, int32_t x, int32_t y, int32_t width,
                     int32_t height, const void* pixels, size_t row_pitch) override;
  bool ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t width, int32_t height,
                   void* out) override;
  void ResolveTexture(GpuTexture texture) override;

  GpuBuffer CreateBuffer(GpuBufferKind kind, size_t size, bool dynamic) override;
  void DestroyBuffer(GpuBuffer buffer) override;
  void UpdateBuffer(GpuBuffer buffer, size_t offset, const void* data, size_t size) override;
  void* MapBuffer(GpuBuffer buffer, GpuMap mode) override;
  void UnmapBuffer(GpuBuffer buffer) override;

  GpuCode BuiltinShaderCode(GpuBuiltinShader which) const override;
  GpuShader CreateShader(GpuShaderStage stage, const void* code, size_t size,
                         std::string* error) override;
  void DestroyShader(GpuShader shader) override;
  GpuInputLayout CreateInputLayout(const GpuInputElement* elements, int32_t count,
                                   GpuShader vertex_shader) override;
  void DestroyInputLayout(GpuInputLayout layout) override;

  GpuBlendState CreateBlendState(const GpuBlendDesc& desc) override;
  GpuDepthStencilState CreateDepthStencilState(const GpuDepthStencilDesc& desc) override;
  GpuRasterizerState CreateRasterizerState(const GpuRasterizerDesc& desc) override;
  GpuSamplerState CreateSamplerState(const GpuSamplerDesc& desc) override;
  void DestroyBlendState(GpuBlendState state) override { blends_.erase(state.id); }
  void DestroyDepthStencilState(GpuDepthStencilState state) override { depths_.erase(state.id); }
  void DestroyRasterizerState(GpuRasterizerState state) override { rasters_.erase(state.id); }
  void DestroySamplerState(GpuSamplerState state) override { samplers_.erase(state.id); }

  void SetBlendState(GpuBlendState state) override { bound_.blend = state; }
  void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencil_ref) override {
    bound_.depth_stencil = state;
    bound_.stencil_ref = stencil_ref;
  }
  void SetRasterizerState(GpuRasterizerState state) override { bound_.rasterizer = state; }
  void SetTexture(int32_t stage, GpuTexture texture) override {
    if (stage >= 0 && stage < 8) bound_.textures[stage] = texture;
  }
  void SetSampler(int32_t stage, GpuSamplerState sampler) override {
    if (stage >= 0 && stage < 8) bound_.samplers[stage] = sampler;
  }
  void SetConstantBuffer(GpuShaderStage stage, int32_t slot, GpuBuffer buffer) override;
  void SetShaders(GpuShader vertex, GpuShader pixel) override {
    bound_.vertex_shader = vertex;
    bound_.pixel_shader = pixel;
  }
  void SetInputLayout(GpuInputLayout layout) override { bound_.layout = layout; }
  void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) override {
    bound_.vertex_buffer = buffer;
    bound_.stride = stride;
    bound_.offset = offset;
  }
  void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) override;
  void SetViewport(const GpuViewport& viewport) override { bound_.viewport = viewport; }
  void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    bound_.scissor[0] = left;
    bound_.scissor[1] = top;
    bound_.scissor[2] = right;
    bound_.scissor[3] = bottom;
  }
  // The state a draw made now would record.
  const RecordedDraw& Bound() const { return bound_; }

  void Draw(GpuTopology topology, uint32_t vertex_count, uint32_t first_vertex) override;
  void ClearRenderTarget(GpuTexture target, const float rgba[4]) override;
  void ClearDepthStencil(GpuTexture target, float depth, uint8_t stencil) override;

 private:
  Texture* MutableTexture(GpuTexture texture);
  uint32_t next_id_ = 1;
  GpuResult lost_ = GpuResult::kOk;
  std::map<uint32_t, Texture> textures_;
  std::map<uint32_t, Buffer> buffers_;
  std::map<uint32_t, Shader> shaders_;
  std::map<uint32_t, std::vector<GpuInputElement>> layouts_;
  std::map<uint32_t, GpuBlendDesc> blends_;
  std::map<uint32_t, GpuDepthStencilDesc> depths_;
  std::map<uint32_t, GpuRasterizerDesc> rasters_;
  std::map<uint32_t, GpuSamplerDesc> samplers_;
  RecordedDraw bound_;
  std::vector<RecordedDraw> draws_;
  std::vector<RecordedClear> clears_;
  std::vector<uint8_t> back_buffer_;  // RGBA8
  int32_t back_width_ = 0;
  int32_t back_height_ = 0;
  int32_t swap_chain_buffers_ = 0;
  bool fullscreen_ = false;
  int32_t presents_ = 0;
  std::vector<int32_t> present_intervals_;
  int32_t frames_ = 0;
};

std::unique_ptr<RecordingGpuDevice> GpuDevice_CreateRecording();

}  // namespace pal
