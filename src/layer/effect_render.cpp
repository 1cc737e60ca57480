// A filter's work around the drawing of a layer, in the room's main Draw
// pass only.
//
// Single-layer filters (the host's "kzAffectsSingleLayerOnly" is true):
// LayerBegin redirects the layer into a cleared temporary surface with the
// view and projection the layer would have had; LayerEnd draws that surface
// through the filter's shader onto the previous target with premultiplied
// alpha. Between the two the host holds the surface, and the surface stack
// and the render-state stack are one entry deeper.
//
// Full filters: LayerBegin does nothing; LayerEnd draws the whole current
// target through the shader into a temporary surface and copies that back
// over the target.
//
// LayerEnd is balanced in itself: the render states, the shader, the draw
// depth, the matrices and the surface stack are as they were when it
// returns, also when an error raised on the way unwinds through it, and its
// temporary surfaces are back in the pool.
#include <cstring>
#include <vector>

#include "core/matrix.h"
#include "gfx/camera_manager.h"
#include "gfx/array_numbers.h"
#include "gfx/cameras.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"

namespace {

// Render-state numbers and values of the render-state manager.
enum : uint32_t {
  kStateZEnable = 1,
  kStateZWrite = 4,
  kStateSrcBlend = 6,
  kStateDestBlend = 7,
  kStateCull = 8,
  kStateBlendEnable = 12,
  kStateColourWriteMask = 24,
  kStateSeparateAlpha = 33,
  kStateAlphaSrcBlend = 34,
  kStateAlphaDestBlend = 35,
};
enum : uint32_t { kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendInvDestAlpha = 8 };
enum : uint32_t { kSamplerMag = 0, kSamplerMin = 1, kSamplerAddressU = 2, kSamplerAddressV = 3 };
enum : int32_t { kMatrixView = 0, kMatrixProjection = 1, kMatrixWorld = 2 };
// The host's built-in uniform handles, in the order of FilterHost::uniforms.
enum : int32_t { kVTime, kPTime, kSurfaceDimensions, kSurfaceTexelSize, kCamOffset, kPreMultiplyAlpha };

constexpr uint32_t kSpriteRefTag = 0x01000001u;
constexpr const char* kSingleLayerMember = "kzAffectsSingleLayerOnly";

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool InMainDrawPass() {
  const EventCurrent& e = Event_Current();
  return e.type == EVENT_DRAW && e.number == 0;
}

bool IsSingleLayer(FilterHost* host) {
  if (!host->HasMember(kSingleLayerMember)) return false;
  const RValue* v = host->GetMemberSlot(kSingleLayerMember);
  return v != nullptr && ZZGetBool(v, 0);
}

// The own member's value, or null when the host has no such member.
const RValue* MemberOf(FilterHost* host, const char* name) {
  return name != nullptr && host->HasMember(name) ? host->GetMemberSlot(name) : nullptr;
}

float InverseOrZero(float size) { return size > 0.0f ? 1.0f / size : 0.0f; }

// The default camera takes the view and projection and becomes the
// renderer's transform.
void ApplyDefaultCamera(const float view[16], const float projection[16]) {
  CCamera* camera = g_CameraManager.GetDefaultCamera();
  if (camera == nullptr) return;
  Matrix v, p;
  std::memcpy(v.m, view, sizeof v.m);
  std::memcpy(p.m, projection, sizeof p.m);
  camera->SetViewMat(v);
  camera->SetProjMat(p);
  camera->Apply();
}

void SetIdentityMatrices() { Graphics::SetMatrices(kIdentity, kIdentity, kIdentity); }

// Covers clip space exactly under identity matrices, the surface's top row
// at the top.
void DrawOverClipSpace(int32_t surface, float width, float height) {
  GR_Surface_DrawExt(surface, -1.0f, 1.0f, 2.0f / width, -2.0f / height, 0.0f, 0xFFFFFF, 1.0);
  Graphics::Flush();
}

// Sends the bytes when the current shader has the uniform.
void SetUniform(int32_t handle, const void* data, size_t bytes) {
  if (handle < 0) return;
  Shader* current = Shader_Current();
  if (current == nullptr) return;
  Graphics::SetShaderUniformData(Graphics::GetCompiledShader(current->native_index), handle, data, bytes);
}

void SetUniformPair(int32_t handle, float a, float b) {
  const float v[2] = {a, b};
  SetUniform(handle, v, sizeof v);
}

// The sprite a sampler parameter names; -1 (after the error) when the value
// names none.
int32_t SamplerSprite(const RValue* value) {
  const bool foreign_ref = RValue_GetKind(value) == VALUE_REF && RValue_RefTag(value) != kSpriteRefTag;
  const int64_t ref = ZZGetRef(value, 0, kSpriteRefTag, false);
  if (foreign_ref) return -1;
  const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  if (!Sprite_Exists(index)) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 1,
                "sprite", index, Sprite_GetCount());
    return -1;
  }
  return index;
}

// Binds a sprite's first frame at a texture stage; its size goes to the
// parameter's "Dimensions" and "TexelSize" uniforms; the parameter's flags
// choose the stage's addressing and filtering.
void BindSampler(const FilterHost& host, int32_t i, const EffectParameter& parameter, const RValue* value) {
  const int32_t index = SamplerSprite(value);
  if (index < 0) return;
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr || sprite->type == SPRITE_TYPE_VECTOR || sprite->type == SPRITE_TYPE_SKELETON) return;
  const int32_t stage = host.parameterUniforms[i];
  Graphics::Flush();
  bool bind = true;
  Graphics::BackendTexture* texture = nullptr;
  if (sprite->frameCount > 0) {
    const TPE* page = sprite->tpes.empty() ? nullptr : sprite->tpes[0];
    const int32_t id = page != nullptr ? page->texture : (sprite->textures.empty() ? -1 : sprite->textures[0]);
    if (GR_Texture_EnsureLoaded(id, true, false, false, true)) {
      if (const Texture* t = GR_Texture_Get(id, true, false, false, true)) texture = t->backend;
    } else if (page != nullptr) {
      bind = false;  // the page comes later: the stage stays as it is
    }
  }
  if (bind && stage >= 0 && stage < kTextureStages) {
    g_renderStateManager.SetTexture(static_cast<uint32_t>(stage), texture);
    Graphics::SetTexture(stage, texture, false);
  }
  const float w = static_cast<float>(sprite->width), h = static_cast<float>(sprite->height);
  SetUniformPair(host.parameterDimensionUniforms[i], w, h);
  SetUniformPair(host.parameterTexelSizeUniforms[i], InverseOrZero(w), InverseOrZero(h));
  if (stage < 0 || stage >= kTextureStages) return;
  const uint32_t address = parameter.repeat ? 0u : 1u;
  const uint32_t filter = parameter.filter ? 1u : 0u;
  const auto s = static_cast<uint32_t>(stage);
  g_renderStateManager.SetSamplerState(s, kSamplerAddressU, address);
  g_renderStateManager.SetSamplerState(s, kSamplerAddressV, address);
  g_renderStateManager.SetSamplerState(s, kSamplerMag, filter);
  g_renderStateManager.SetSamplerState(s, kSamplerMin, filter);
}

// The description's parameters from the host's members, in description order.
void SetParameters(FilterHost* host) {
  const EffectDescription* d = host->description;
  if (d == nullptr || host->parameterUniforms == nullptr) return;
  for (int32_t i = 0; i < d->parameterCount; ++i) {
    const EffectParameter& p = d->parameters[i];
    const RValue* value = MemberOf(host, p.name != nullptr ? p.name.get() : nullptr);
    if (value == nullptr) continue;
    const int32_t handle = host->parameterUniforms[i];
    if (RValue_GetKind(value) == VALUE_ARRAY && value->pRefArray != nullptr) {
      RefArray* array = value->pRefArray;
      const int32_t n = Array_Length(array);
      if (handle < 0 || n <= 0) continue;
      // An element's valueOf may resize or empty the array: each element is
      // read as the array stands at its turn.
      if (p.kind == kEffectParamFloat) {
        std::vector<float> data(static_cast<size_t>(n));
        const bool read = Gfx_ForEachArrayNumber(array, n, [&](int32_t k, const RValue* element) {
          data[static_cast<size_t>(k)] = static_cast<float>(ZZGetReal(element, 0));
        });
        if (!read) return;
        Graphics::SetShaderUniformFArray(handle, n, data.data());
      } else if (p.kind == kEffectParamInt || p.kind == kEffectParamBool) {
        std::vector<int32_t> data(static_cast<size_t>(n));
        const bool read = Gfx_ForEachArrayNumber(
            array, n, [&](int32_t k, const RValue* element) { data[static_cast<size_t>(k)] = ZZGetInt32(element, 0); });
        if (!read) return;
        Graphics::SetShaderUniformIArray(handle, n, data.data());
      }
      continue;
    }
    switch (p.kind) {
      case kEffectParamFloat: {
        const float f = static_cast<float>(ZZGetReal(value, 0));
        SetUniform(handle, &f, sizeof f);
        break;
      }
      case kEffectParamInt:
      case kEffectParamBool: {
        const int32_t n = ZZGetInt32(value, 0);
        SetUniform(handle, &n, sizeof n);
        break;
      }
      case kEffectParamSampler: BindSampler(*host, i, p, value); break;
      default: break;
    }
  }
}

// What LayerEnd saves before it changes anything, and puts back.
struct SavedDrawState {
  Shader* selected = Shader_Selected();
  Shader* current = Shader_Current();
  float depth = Graphics::DrawDepth();
  float world[16], view[16], projection[16];

  SavedDrawState() {
    Graphics::GetMatrix(kMatrixWorld, world);
    Graphics::GetMatrix(kMatrixView, view);
    Graphics::GetMatrix(kMatrixProjection, projection);
  }
  void Restore() const {
    g_renderStateManager.PopStates(true);
    Shader_Select(selected);
    Shader_Apply(current);
    Graphics::SetDrawDepth(depth);
    Graphics::SetMatrices(world, view, projection);
  }
};

}  // namespace

void FilterHost::LayerBegin(int32_t /*layer_id*/) {
  if (!InMainDrawPass() || !IsSingleLayer(this)) return;
  // A layer already redirected (begin twice without an end) stays as it is.
  if (temporarySurface != -1) return;
  int32_t width = 0, height = 0;
  const int32_t bound = GR_Surface_GetTarget();
  if (bound != -1) {
    width = GR_Surface_GetWidth(bound);
    height = GR_Surface_GetHeight(bound);
  } else {
    width = Graphics::Device().back_width;
    height = Graphics::Device().back_height;
  }
  // Without a surface the layer is drawn as it is, and nothing is pushed.
  const int32_t surface = g_EffectsManager.AcquireTempSurface(width, height);
  if (surface < 0 || !GR_Surface_Exists(surface)) return;

  Graphics::GetMatrix(kMatrixWorld, savedWorld);
  Graphics::GetMatrix(kMatrixView, savedView);
  float projection[16];
  Graphics::GetMatrix(kMatrixProjection, projection);
  // × diag(1, -1, 1, 1): the camera projection the back end's one came from.
  std::memcpy(layerProjection, projection, sizeof layerProjection);
  for (int32_t row = 0; row < 4; ++row) layerProjection[4 * row + 1] = -projection[4 * row + 1];

  bool targeted = false;
  try {
    targeted = GR_Surface_SetTarget(0, surface);
  } catch (...) {
    g_EffectsManager.ReleaseTempSurface(surface);
    throw;
  }
  if (!targeted) {
    g_EffectsManager.ReleaseTempSurface(surface);
    return;
  }
  temporarySurface = surface;
  GR_Draw_ClearAlpha(0, 0.0);
  Graphics::SetMatrix(kMatrixWorld, savedWorld);
  ApplyDefaultCamera(savedView, layerProjection);
  g_renderStateManager.PushStates();
  RenderStateManager& rs = g_renderStateManager;
  if (rs.GetRenderState(kStateSeparateAlpha) == 0 && rs.GetRenderState(kStateSrcBlend) == kBlendSrcAlpha &&
      rs.GetRenderState(kStateDestBlend) == kBlendInvSrcAlpha) {
    // The colours blend as before; the surface's alpha becomes
    // alpha_src × (1 − alpha_dst) + alpha_dst, ready for premultiplied use.
    rs.SetRenderState(kStateSeparateAlpha, 1);
    rs.SetRenderState(kStateAlphaSrcBlend, kBlendInvDestAlpha);
    rs.SetRenderState(kStateAlphaDestBlend, kBlendOne);
  }
}

void FilterHost::LayerEnd(int32_t /*layer_id*/) {
  if (!InMainDrawPass()) return;
  const bool single = temporarySurface != -1;
  // A single-layer filter whose begin did not redirect the layer (no
  // surface could be had) has nothing to draw: running it over the whole
  // target would filter every layer drawn so far.
  if (!single && IsSingleLayer(this)) return;
  if (GR_Surface_GetTarget() == -1) return;
  const int32_t source = single ? temporarySurface : GR_Surface_GetTarget();
  const float width = static_cast<float>(GR_Surface_GetWidth(source));
  const float height = static_cast<float>(GR_Surface_GetHeight(source));

  int32_t target = -1;
  if (single) {
    g_renderStateManager.PopStates(true);
    GR_Surface_ResetTarget();
    Graphics::SetMatrix(kMatrixWorld, savedWorld);
    ApplyDefaultCamera(savedView, layerProjection);
  } else {
    target = g_EffectsManager.AcquireTempSurface(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (target < 0 || !GR_Surface_Exists(target)) return;
  }

  const SavedDrawState saved;
  g_renderStateManager.PushStates();
  bool target_bound = false;
  // Gives back what this call holds; the draw state comes back with `saved`.
  auto release = [&] {
    if (target_bound && GR_Surface_GetTarget() == target) GR_Surface_ResetTarget();
    target_bound = false;
    if (single && temporarySurface != -1) {
      g_EffectsManager.ReleaseTempSurface(temporarySurface);
      temporarySurface = -1;
    }
    if (target >= 0) g_EffectsManager.ReleaseTempSurface(target);
    target = -1;
  };
  try {
    float cam_x = 0.0f, cam_y = 0.0f;
    if (const CCamera* camera = g_CameraManager.GetActiveCamera()) {
      cam_x = camera->view_x;
      cam_y = camera->view_y;
    }
    if (!single) {
      target_bound = GR_Surface_SetTarget(0, target);
      if (!target_bound) {
        release();
        saved.Restore();
        return;
      }
    }
    Shader_Select(shader);
    Shader_Apply();

    RenderStateManager& rs = g_renderStateManager;
    rs.SetRenderState(kStateZEnable, 0);
    rs.SetRenderState(kStateZWrite, 0);
    rs.SetRenderState(kStateBlendEnable, 0);
    rs.SetRenderState(kStateColourWriteMask, 0xFFFFFFFFu);
    rs.SetRenderState(kStateCull, 0);
    SetIdentityMatrices();

    const float seconds = static_cast<float>(static_cast<double>(elapsedTime) / 1000000.0);
    SetUniform(uniforms[kVTime], &seconds, sizeof seconds);
    SetUniform(uniforms[kPTime], &seconds, sizeof seconds);
    SetUniformPair(uniforms[kSurfaceDimensions], width, height);
    SetUniformPair(uniforms[kSurfaceTexelSize], InverseOrZero(width), InverseOrZero(height));
    SetUniformPair(uniforms[kCamOffset], cam_x, cam_y);
    const float premultiplied = single ? 1.0f : 0.0f;
    SetUniform(uniforms[kPreMultiplyAlpha], &premultiplied, sizeof premultiplied);
    SetParameters(this);

    if (single) {
      rs.SetRenderState(kStateBlendEnable, 1);
      rs.SetRenderState(kStateSeparateAlpha, 0);
      rs.SetRenderState(kStateSrcBlend, kBlendOne);
      rs.SetRenderState(kStateDestBlend, kBlendInvSrcAlpha);
      // The alpha factors the same as the colour's: the back end reads them
      // whether or not separate alpha blending is on.
      rs.SetRenderState(kStateAlphaSrcBlend, kBlendOne);
      rs.SetRenderState(kStateAlphaDestBlend, kBlendInvSrcAlpha);
    }
    Graphics::SetDrawDepth(0.0f);
    DrawOverClipSpace(source, width, height);

    if (!single) {
      // Back to the target the layer started with, which the filtered copy
      // replaces (blending is still off).
      GR_Surface_ResetTarget();
      target_bound = false;
      SetIdentityMatrices();
      Shader_Select(nullptr);
      Shader_Apply();
      DrawOverClipSpace(target, width, height);
    }
  } catch (...) {
    release();
    saved.Restore();
    throw;
  }
  release();
  saved.Restore();
}
