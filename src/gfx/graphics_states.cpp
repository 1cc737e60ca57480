// The state description of the fixed pipeline, the dirty word, the state
// objects made from them before a draw, and the built-in constant buffers.
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"

namespace Graphics {
namespace {

// Device handles built from s_desc. ApplyStates destroys a state object before making its
// replacement, while the constant buffers are made once and then updated in place until
// ReleaseStateObjects drops them.
struct LiveStates {
  pal::GpuBlendState blend;
  pal::GpuDepthStencilState depth;
  pal::GpuRasterizerState raster;
  pal::GpuSamplerState samplers[8];
  pal::GpuBuffer constants[4];  // matrices, vertex material, lights, pixel material
};

StateDesc s_desc;
// Follows render state 21 together with s_desc.lighting, but ResetStateBlock sets just the field
// in s_desc, so the two can differ.
bool s_draw_lighting = true;
// Starts with all bits set so that the first ApplyStates with a device builds every object.
// Sampler stages take the bits 0x10 << stage, so stage 3 is 0x80.
uint32_t s_dirty = 0xFFFFFFFFu;
LiveStates s_live;
// One level deep: a second SaveStateBlock overwrites the first.
StateDesc s_saved_desc;
bool s_saved_lighting = true;
bool s_new_format = false;
// A state applied since the last TakeWindowDifferingStates that draws
// differently into the window.
bool s_window_differing_seen = false;

bool DrawsDifferentlyIntoWindow(const StateDesc& d) {
  return StatesDrawDifferentlyIntoWindow(d.depth_enable, d.stencil_enable, d.blend_enable, d.src_blend,
                                         d.dest_blend);
}
// Rows are as long as the largest buffer; kConstantSizes tells how much of a row counts.
uint8_t s_constants_cpu[4][528] = {};
// Matrices are 3 * 64 = 192 bytes, the vertex material four 4-byte values, the lights 132 floats =
// 528. The pixel material fills 24 of its 32 bytes.
constexpr size_t kConstantSizes[4] = {192, 16, 528, 32};

// Float states arrive as raw bits in an integer: 0x3F800000 becomes 1.0f. A numeric cast would
// give a wholly different value.
float AsFloat(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Fills the CPU copy, makes the buffer on first use, uploads it and binds it. The device pointer
// is not tested here: the caller must have checked HasDevice, as ApplyStates does.
void RefreshConstants(int32_t which) {
  pal::GpuDevice* gpu = GpuDevice();
  uint8_t* cpu = s_constants_cpu[which];
  // Bytes that a case does not write must read as zero, such as the last 8 of the pixel material.
  std::memset(cpu, 0, sizeof s_constants_cpu[which]);
  switch (which) {
    case 0: {
      const Matrix* m = internal::Matrices();
      std::memcpy(cpu, m[2].m, 64);
      std::memcpy(cpu + 64, m[3].m, 64);
      Matrix wvp;
      // The product is computed at refresh time, so a change to either factor reaches the shader
      // only once kDirtyMatrices is set.
      Matrix_Multiply(&wvp, m[3], m[1]);
      std::memcpy(cpu + 128, wvp.m, 64);
      break;
    }
    case 1: {
      // Flags go up as 32-bit integers, since a bool would fill just one byte of the 4-byte slot.
      const int32_t lighting = s_desc.lighting ? 1 : 0, fog = s_desc.fog ? 1 : 0;
      const float range = s_desc.fog_end - s_desc.fog_start;
      // The reciprocal saves the shader a division: start 100 and end 300 give 1 / 200 = 0.005. An
      // empty or reversed range gives 1 and so avoids dividing by zero.
      const float rcp = range > 0 ? 1.0f / range : 1.0f;
      std::memcpy(cpu, &lighting, 4);
      std::memcpy(cpu + 4, &fog, 4);
      std::memcpy(cpu + 8, &s_desc.fog_start, 4);
      std::memcpy(cpu + 12, &rcp, 4);
      break;
    }
    case 2: {
      float lights[132];
      internal::FillLightsBuffer(lights);
      std::memcpy(cpu, lights, 528);
      break;
    }
    case 3: {
      const int32_t fog = s_desc.fog ? 1 : 0, alpha_test = s_desc.alpha_test ? 1 : 0;
      // The lowest byte is the first component: 0x0000FF80 gives 128 / 255 = 0.502, then 1.0, then
      // 0.
      const float col[3] = {static_cast<float>(s_desc.fog_colour & 0xFF) / 255.0f,
                            static_cast<float>((s_desc.fog_colour >> 8) & 0xFF) / 255.0f,
                            static_cast<float>((s_desc.fog_colour >> 16) & 0xFF) / 255.0f};
      const float ref = static_cast<float>(s_desc.alpha_ref) / 255.0f;
      std::memcpy(cpu, &fog, 4);
      std::memcpy(cpu + 4, col, 12);
      std::memcpy(cpu + 16, &alpha_test, 4);
      std::memcpy(cpu + 20, &ref, 4);
      break;
    }
    default: return;
  }
  if (!s_live.constants[which]) s_live.constants[which] = gpu->CreateBuffer(pal::GpuBufferKind::kConstant, kConstantSizes[which], false);
  // On failure nothing is uploaded or bound, but the CPU copy already holds the new values.
  if (!s_live.constants[which]) {
    CheckHResult(pal::GpuResult::kOutOfMemory, "GR_D3D_Device->CreateBuffer", "Files/Graphics_API/DirectX11/StateManagerM", 0);
    return;
  }
  gpu->UpdateBuffer(s_live.constants[which], 0, cpu, kConstantSizes[which]);
  // The pixel material is the one buffer for the pixel stage and sits in its slot 0; the others
  // use their own index as the vertex slot.
  if (which == 3) {
    gpu->SetConstantBuffer(pal::GpuShaderStage::kPixel, 0, s_live.constants[3]);
  } else {
    gpu->SetConstantBuffer(pal::GpuShaderStage::kVertex, which, s_live.constants[which]);
  }
}

}  // namespace

StateDesc& States() { return s_desc; }
bool DrawLighting() { return s_draw_lighting; }
uint32_t& DirtyWord() { return s_dirty; }
void SetNewFormatGame(bool on) { s_new_format = on; }
bool NewFormatGame() { return s_new_format; }

// Gives the CPU copy as the last refresh left it, not the current s_desc. An index out of range
// returns null and leaves *size unwritten.
const uint8_t* BuiltinConstants(int32_t which, size_t* size) {
  if (which < 0 || which > 3) return nullptr;
  *size = kConstantSizes[which];
  return s_constants_cpu[which];
}

// Values outside the accepted set fall back to 1, so 0, 12 and 13 all become 1 and the cast to
// GpuBlend gets a listed value.
int32_t ColourBlendFactor(int32_t v) {
  return ((v >= 2 && v <= 11) || v == 14 || v == 15) ? v : 1;
}

// Four factors are replaced for the alpha channel: 3 becomes 5, 4 becomes 6, 9 becomes 7 and 10
// becomes 8. The rest pass as they are or fall back to 1.
int32_t AlphaBlendFactor(int32_t v) {
  switch (v) {
    case 2: case 5: case 6: case 7: case 8: case 11: case 14: case 15: return v;
    case 3: return 5;
    case 4: return 6;
    case 9: return 7;
    case 10: return 8;
    default: return 1;
  }
}

// Anything outside 1 to 7 becomes 8, so both 0 and 9 give 8.
int32_t Comparison(int32_t v) { return (v >= 1 && v <= 7) ? v : 8; }
int32_t StencilOperation(int32_t v) { return (v >= 2 && v <= 8) ? v : 1; }

// Records the value and marks the group it belongs to; the device sees nothing until ApplyStates.
// The old value is not compared, so setting the same value again still causes a rebuild. Unknown
// states are ignored.
void SetRenderState(int32_t state, uint32_t value) {
  const bool on = value != 0;
  const int32_t v = static_cast<int32_t>(value);
  switch (state) {
    case 1:
      s_desc.depth_enable = on;
      // Outside the new format, switching the depth test also switches depth writes, so a separate
      // choice through state 4 must come after state 1 to last.
      if (!s_new_format) s_desc.depth_write = on;
      s_dirty |= kDirtyDepth;
      break;
    case 2: s_desc.fill = v; s_dirty |= kDirtyRaster; break;
    case 4: s_desc.depth_write = on; s_dirty |= kDirtyDepth; break;
    case 5: s_desc.alpha_test = on; s_dirty |= kDirtyPixelMaterial; break;
    case 6: s_desc.src_blend = v; s_dirty |= kDirtyBlend; break;
    case 7: s_desc.dest_blend = v; s_dirty |= kDirtyBlend; break;
    case 8: s_desc.cull = v; s_dirty |= kDirtyRaster; break;
    case 9: s_desc.depth_compare = v; s_dirty |= kDirtyDepth; break;
    case 10: s_desc.alpha_ref = v; s_dirty |= kDirtyPixelMaterial; break;
    case 12: s_desc.blend_enable = on; s_dirty |= kDirtyBlend; break;
    // The fog flag is stored in both material buffers, so both must be refreshed.
    case 13: s_desc.fog = on; s_dirty |= kDirtyPixelMaterial | kDirtyVertexMaterial; break;
    case 15: s_desc.fog_colour = value; s_dirty |= kDirtyPixelMaterial; break;
    case 17: s_desc.fog_start = AsFloat(value); s_dirty |= kDirtyVertexMaterial; break;
    case 18: s_desc.fog_end = AsFloat(value); s_dirty |= kDirtyVertexMaterial; break;
    case 21: s_desc.lighting = on; s_draw_lighting = on; s_dirty |= kDirtyVertexMaterial; break;
    case 24: s_desc.write_mask = v; s_dirty |= kDirtyBlend; break;
    case 25: s_desc.stencil_enable = on; s_dirty |= kDirtyDepth; break;
    case 26: s_desc.stencil_fail = v; s_dirty |= kDirtyDepth; break;
    case 27: s_desc.stencil_depth_fail = v; s_dirty |= kDirtyDepth; break;
    case 28: s_desc.stencil_pass = v; s_dirty |= kDirtyDepth; break;
    case 29: s_desc.stencil_compare = v; s_dirty |= kDirtyDepth; break;
    // The reference is not part of the depth-stencil object but is passed when that object is
    // bound, hence the depth bit.
    case 30: s_desc.stencil_ref = v; s_dirty |= kDirtyDepth; break;
    case 31: s_desc.stencil_read_mask = v; s_dirty |= kDirtyDepth; break;
    case 32: s_desc.stencil_write_mask = v; s_dirty |= kDirtyDepth; break;
    case 34: s_desc.src_blend_alpha = v; s_dirty |= kDirtyBlend; break;
    case 35: s_desc.dest_blend_alpha = v; s_dirty |= kDirtyBlend; break;
    default: break;
  }
}

// The value is kept even for a stage without a texture, but the stage is marked only when one is
// bound. SetTexture marks it later, when an empty stage receives a texture.
void SetSamplerState(int32_t stage, int32_t state, uint32_t value) {
  if (stage < 0 || stage > 7) return;
  StateDesc::Sampler& s = s_desc.samplers[stage];
  const int32_t v = static_cast<int32_t>(value);
  switch (state) {
    case 0: s.mag = v; break;
    case 1: s.min = v; break;
    case 2: s.address_u = v; break;
    case 3: s.address_v = v; break;
    case 4: s.mip = v; break;
    case 5: s.min_lod = AsFloat(value); break;
    case 6: s.max_lod = AsFloat(value); break;
    case 7: s.lod_bias = AsFloat(value); break;
    case 8: s.max_anisotropy = v; break;
    default: return;
  }
  if (StageTexture(stage) != nullptr) s_dirty |= 0x10u << stage;
}

// A depth or stencil test is enough by itself; blend factors count only while blending is on. With
// blending on, factors 5 and 6 give false, 5 and 7 give true.
bool StatesDrawDifferentlyIntoWindow(bool depth_test, bool stencil_test, bool blend, int32_t src_blend,
                                     int32_t dest_blend) {
  const auto reads_destination_alpha = [](int32_t factor) { return factor == 7 || factor == 8 || factor == 11; };
  return depth_test || stencil_test ||
         (blend && (reads_destination_alpha(src_blend) || reads_destination_alpha(dest_blend)));
}

// Reads and clears the flag, yet also tests the current s_desc, so a state that is set but not yet
// applied is reported, and one that stays set is reported again.
bool TakeWindowDifferingStates() {
  const bool seen = s_window_differing_seen || DrawsDifferentlyIntoWindow(s_desc);
  s_window_differing_seen = false;
  return seen;
}

void ApplyStates(bool builtin_constants) {
  // Without a device the dirty bits stay, and the changes are applied once there is one.
  if (s_dirty == 0 || !HasDevice()) return;
  pal::GpuDevice& gpu = *GpuDevice();
  // The test depends on blend and depth fields alone, so other changes need no look. It has to run
  // before the dirty word is cleared below.
  if ((s_dirty & (kDirtyBlend | kDirtyDepth)) != 0 && DrawsDifferentlyIntoWindow(s_desc))
    s_window_differing_seen = true;
  if (builtin_constants) {
    if (s_dirty & kDirtyMatrices) RefreshConstants(0);
    if (s_dirty & kDirtyVertexMaterial) RefreshConstants(1);
    if (s_dirty & kDirtyLights) RefreshConstants(2);
    if (s_dirty & kDirtyPixelMaterial) RefreshConstants(3);
  }
  if (s_dirty & kDirtyBlend) {
    gpu.DestroyBlendState(s_live.blend);
    pal::GpuBlendDesc d;
    d.enable = s_desc.blend_enable;
    d.src = static_cast<pal::GpuBlend>(ColourBlendFactor(s_desc.src_blend));
    d.dest = static_cast<pal::GpuBlend>(ColourBlendFactor(s_desc.dest_blend));
    d.src_alpha = static_cast<pal::GpuBlend>(AlphaBlendFactor(s_desc.src_blend_alpha));
    d.dest_alpha = static_cast<pal::GpuBlend>(AlphaBlendFactor(s_desc.dest_blend_alpha));
    // Four channels, one bit each; higher bits are dropped.
    d.write_mask = static_cast<uint8_t>(s_desc.write_mask & 0xF);
    s_live.blend = gpu.CreateBlendState(d);
    gpu.SetBlendState(s_live.blend);
  }
  if (s_dirty & kDirtyDepth) {
    gpu.DestroyDepthStencilState(s_live.depth);
    pal::GpuDepthStencilDesc d;
    d.depth_enable = s_desc.depth_enable;
    d.depth_write = s_desc.depth_write;
    d.depth_compare = static_cast<pal::GpuCompare>(Comparison(s_desc.depth_compare));
    d.stencil_enable = s_desc.stencil_enable;
    d.stencil_read_mask = static_cast<uint8_t>(s_desc.stencil_read_mask & 0xFF);
    d.stencil_write_mask = static_cast<uint8_t>(s_desc.stencil_write_mask & 0xFF);
    d.fail = static_cast<pal::GpuStencilOp>(StencilOperation(s_desc.stencil_fail));
    d.depth_fail = static_cast<pal::GpuStencilOp>(StencilOperation(s_desc.stencil_depth_fail));
    d.pass = static_cast<pal::GpuStencilOp>(StencilOperation(s_desc.stencil_pass));
    d.stencil_compare = static_cast<pal::GpuCompare>(Comparison(s_desc.stencil_compare));
    s_live.depth = gpu.CreateDepthStencilState(d);
    gpu.SetDepthStencilState(s_live.depth, static_cast<uint32_t>(s_desc.stencil_ref));
  }
  if (s_dirty & kDirtyRaster) {
    gpu.DestroyRasterizerState(s_live.raster);
    pal::GpuRasterizerDesc d;
    // Both 1 and 2 give wireframe, and any other value, such as the 3 set by ResetStateBlock,
    // gives solid.
    d.fill = (s_desc.fill == 1 || s_desc.fill == 2) ? pal::GpuFill::kWireframe : pal::GpuFill::kSolid;
    d.cull = s_desc.cull == 1 ? pal::GpuCull::kFront : (s_desc.cull == 2 ? pal::GpuCull::kBack : pal::GpuCull::kNone);
    s_live.raster = gpu.CreateRasterizerState(d);
    gpu.SetRasterizerState(s_live.raster);
  }
  if (s_dirty & kDirtySamplers) {
    for (int32_t stage = 0; stage < 8; ++stage) {
      // A stage whose bit is clear keeps its sampler object.
      if ((s_dirty & (0x10u << stage)) == 0) continue;
      gpu.DestroySamplerState(s_live.samplers[stage]);
      const StateDesc::Sampler& s = s_desc.samplers[stage];
      pal::GpuSamplerDesc d;
      // The mip setting is three-way: 2 asks for anisotropic filtering, 1 for linear blending
      // between levels, and other values for neither.
      d.anisotropic = s.mip == 2;
      d.min_linear = s.min == 1;
      d.mag_linear = s.mag == 1;
      d.mip_linear = s.mip == 1;
      d.address_u = s.address_u != 0 ? pal::GpuAddress::kClamp : pal::GpuAddress::kWrap;
      d.address_v = s.address_v != 0 ? pal::GpuAddress::kClamp : pal::GpuAddress::kWrap;
      d.lod_bias = s.lod_bias;
      d.max_anisotropy = s.max_anisotropy;
      d.min_lod = s.min_lod;
      d.max_lod = s.max_lod;
      s_live.samplers[stage] = gpu.CreateSamplerState(d);
      gpu.SetSampler(stage, s_live.samplers[stage]);
    }
  }
  // A draw without the built-in constants leaves their bits pending. If the matrices changed
  // before it, kDirtyMatrices survives and the next draw that uses them refreshes buffer 0.
  s_dirty = builtin_constants ? 0 : (s_dirty & kDirtyBuiltinConstants);
}

// Without a device the handles are merely forgotten. The dirty word is not touched, so
// ResetStateDesc sets it afterwards to have everything made again.
void ReleaseStateObjects() {
  if (pal::GpuDevice* gpu = GpuDevice()) {
    gpu->DestroyBlendState(s_live.blend);
    gpu->DestroyDepthStencilState(s_live.depth);
    gpu->DestroyRasterizerState(s_live.raster);
    for (auto& s : s_live.samplers) gpu->DestroySamplerState(s);
    for (auto& b : s_live.constants) gpu->DestroyBuffer(b);
  }
  s_live = LiveStates{};
}

void SaveStateBlock() {
  s_saved_desc = s_desc;
  s_saved_lighting = s_draw_lighting;
}

void RestoreStateBlock() {
  s_desc = s_saved_desc;
  // What differs from the restored description is not tracked, so the whole kDirtyStates group is
  // marked.
  s_dirty |= kDirtyStates;
  s_draw_lighting = s_saved_lighting;
}

// Resets just the fields named here: fog, alpha test, stencil, depth write and samplers keep their
// values.
void ResetStateBlock() {
  s_dirty |= kDirtyStates;
  s_desc.src_blend = s_desc.src_blend_alpha = 2;
  s_desc.dest_blend = s_desc.dest_blend_alpha = 1;
  s_desc.lighting = true;
  s_desc.blend_enable = false;
  s_desc.depth_enable = true;
  s_desc.fill = 3;
  s_desc.cull = 0;
}

namespace internal {
void ResetStateDesc() {
  // Must come before s_live is used again, while the old handles are still known and can be
  // destroyed.
  ReleaseStateObjects();
  s_desc = StateDesc{};
  s_saved_desc = StateDesc{};
  s_draw_lighting = s_saved_lighting = true;
  s_dirty = 0xFFFFFFFFu;
  s_new_format = false;
  s_window_differing_seen = false;
  std::memset(s_constants_cpu, 0, sizeof s_constants_cpu);
}
}  // namespace internal

}  // namespace Graphics
