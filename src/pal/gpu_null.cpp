// The null device ("no device"): every call does nothing and every creation
// gives a null handle, so the back end above it draws nothing.
#include "pal/gpu_device.h"

namespace pal {
namespace {

// Keeps no state at all, so the calls may come in any order and a Set or Update call has no later
// effect. Success codes here mean only that nothing went wrong, not that something was made.
class NullGpuDevice final : public GpuDevice {
 public:
  GpuDeviceKind Kind() const override { return GpuDeviceKind::kNull; }
  std::string AdapterDescription() const override { return "No device"; }
  // A positive size, although CreateTexture never makes a texture, so size limits derived from it
  // stay usable.
  int32_t MaxTextureSize() const override { return 2048; }
  bool IsFormatSupported(GpuFormat, uint32_t) const override { return false; }
  // Zero levels even for a single sample, where the recording device answers 1.
  int32_t MultisampleQualityLevels(GpuFormat, int32_t) const override { return 0; }
  GpuResult DeviceRemovedReason() const override { return GpuResult::kOk; }

  // Reports success while HasSwapChain stays false, so the result alone does not tell whether
  // there is a swap chain.
  GpuResult CreateSwapChain(int32_t, int32_t, bool) override { return GpuResult::kOk; }
  GpuResult ResizeSwapChain(int32_t, int32_t) override { return GpuResult::kOk; }
  bool HasSwapChain() const override { return false; }
  // Writes zeros so that the caller's variables are never left unset; both pointers must be valid.
  void BackBufferSize(int32_t* width, int32_t* height) const override { *width = 0; *height = 0; }
  GpuResult SetFullscreenState(bool) override { return GpuResult::kOk; }
  GpuResult Present(int32_t) override { return GpuResult::kOk; }
  // Returns at once without waiting, so a loop paced by this call alone would spin.
  bool WaitForVBlank() override { return false; }
  // A caller that turns the rate into a frame time has to handle the zero before dividing.
  float DisplayRefreshRate() const override { return 0.0f; }
  // The output memory is left untouched, so its contents mean nothing after the false.
  bool ReadBackBuffer(int32_t, int32_t, int32_t, int32_t, void*) override { return false; }
  bool BeginFrame() override { return false; }
  void EndFrame() override {}
  void Flush() override {}
  void Finish() override {}

  GpuTexture CreateTexture(const GpuTextureDesc&, const void*) override { return {}; }
  void DestroyTexture(GpuTexture) override {}
  void UpdateTexture(GpuTexture, int32_t, int32_t, int32_t, int32_t, int32_t, const void*, size_t) override {}
  bool ReadTexture(GpuTexture, int32_t, int32_t, int32_t, int32_t, void*) override { return false; }
  void ResolveTexture(GpuTexture) override {}

  GpuBuffer CreateBuffer(GpuBufferKind, size_t, bool) override { return {}; }
  void DestroyBuffer(GpuBuffer) override {}
  void UpdateBuffer(GpuBuffer, size_t, const void*, size_t) override {}
  // A caller must test for null before writing vertices or constants through the result.
  void* MapBuffer(GpuBuffer, GpuMap) override { return nullptr; }
  void UnmapBuffer(GpuBuffer) override {}

  GpuCode BuiltinShaderCode(GpuBuiltinShader) const override { return {}; }
  // The error string is not written, so the null handle is the only sign of failure.
  GpuShader CreateShader(GpuShaderStage, const void*, size_t, std::string*) override { return {}; }
  void DestroyShader(GpuShader) override {}
  GpuInputLayout CreateInputLayout(const GpuInputElement*, int32_t, GpuShader) override { return {}; }
  void DestroyInputLayout(GpuInputLayout) override {}

  GpuBlendState CreateBlendState(const GpuBlendDesc&) override { return {}; }
  GpuDepthStencilState CreateDepthStencilState(const GpuDepthStencilDesc&) override { return {}; }
  GpuRasterizerState CreateRasterizerState(const GpuRasterizerDesc&) override { return {}; }
  GpuSamplerState CreateSamplerState(const GpuSamplerDesc&) override { return {}; }
  void DestroyBlendState(GpuBlendState) override {}
  void DestroyDepthStencilState(GpuDepthStencilState) override {}
  void DestroyRasterizerState(GpuRasterizerState) override {}
  void DestroySamplerState(GpuSamplerState) override {}

  void SetBlendState(GpuBlendState) override {}
  void SetDepthStencilState(GpuDepthStencilState, uint32_t) override {}
  void SetRasterizerState(GpuRasterizerState) override {}
  void SetTexture(int32_t, GpuTexture) override {}
  void SetSampler(int32_t, GpuSamplerState) override {}
  void SetConstantBuffer(GpuShaderStage, int32_t, GpuBuffer) override {}
  void SetShaders(GpuShader, GpuShader) override {}
  void SetInputLayout(GpuInputLayout) override {}
  void SetVertexBuffer(GpuBuffer, uint32_t, uint32_t) override {}
  void SetRenderTargets(const GpuTexture*, int32_t, GpuTexture) override {}
  void SetViewport(const GpuViewport&) override {}
  void SetScissor(int32_t, int32_t, int32_t, int32_t) override {}

  void Draw(GpuTopology, uint32_t, uint32_t) override {}
  void ClearRenderTarget(GpuTexture, const float*) override {}
  void ClearDepthStencil(GpuTexture, float, uint8_t) override {}
};

}  // namespace

// Each call makes a separate device, owned by the caller through the pointer.
std::unique_ptr<GpuDevice> GpuDevice_CreateNull() { return std::make_unique<NullGpuDevice>(); }

}  // namespace pal
