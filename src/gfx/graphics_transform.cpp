// The transform state, viewport and scissor, the light table, the draw
// depth, and clears of the bound targets.
#include <algorithm>
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front.h"

namespace Graphics {
namespace {

// Keeps the transform state in one static record, s_t: five matrices, the viewport, eight lights,
// the ambient colour and the view flags. The matrix setters flush queued drawing, store the new
// matrix, rebuild the products and hand the set to the current shader. The light setters just
// change the record and mark the lights dirty; FillLightsBuffer packs them afterwards. Clear
// compares the stored viewport with the target's size to choose between a direct GPU clear and a
// drawn quad, and the quad path borrows the matrix setters and then puts the old matrices back.
struct Light {
  int32_t type = 0;
  bool enabled = false;
  float colour[4] = {0, 0, 0, 1};
  float vector[3] = {0, 0, 0};
  float range = 0;
};

constexpr Matrix kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct TransformState {
  // Slot 0 is view, 1 projection, 2 world, 3 world times view, and 4 that product times
  // projection. Slots 3 and 4 are derived, so they must be rebuilt whenever one of their factors
  // changes.
  Matrix m[5] = {kIdentity, kIdentity, kIdentity, kIdentity, kIdentity};
  int32_t viewport[4] = {0, 0, 0, 0};
  Light lights[8];
  float ambient[4] = {0, 0, 0, 1};
  ViewFlagsState flags;
};

Matrix Identity() { return kIdentity; }

// Constant-initialised, so its flags can be named before dynamic
// initialisation runs (Render_ViewChanged refers to one of them).
constinit TransformState s_t;
// Whether the device's scissor rectangle is the viewport's.
bool s_scissor_is_viewport = true;

void Upload() {
  // The five matrices lie back to back, 80 floats, so one call from the first float sends them
  // together. A negative location skips the upload.
  if (Shader* shader = Shader_Current(); shader != nullptr && shader->u_matrices >= 0)
    SetShaderUniformMatrices(shader->u_matrices, 5, &s_t.m[0].m[0]);
  DirtyWord() |= kDirtyMatrices;
}

// Red is the lowest byte; the top byte is ignored and alpha is fixed at 1, so 0x000080FF gives
// 1.0, 0.502, 0, 1.
void ColourFromWord(uint32_t c, float out[4]) {
  out[0] = static_cast<float>(c & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

}  // namespace

ViewFlagsState& ViewFlags() { return s_t.flags; }

// The derived products 3 and 4 can be read here although SetMatrix refuses them. An index outside
// 0 to 4 leaves out untouched.
void GetMatrix(int32_t index, float out[16]) {
  if (index < 0 || index > 4) return;
  std::memcpy(out, s_t.m[index].m, 64);
}

void SetMatrix(int32_t index, const float m[16]) {
  if (!HasDevice() || index < 0 || index > 2) return;
  // Vertices already queued belong to the old matrices, so they must go out before the state
  // changes.
  Flush();
  std::memcpy(s_t.m[index].m, m, 64);
  ++internal::g_transformSerial;
  // The order matters: slot 4 is built from slot 3, which has to be current first.
  Matrix_Multiply(&s_t.m[3], s_t.m[2], s_t.m[0]);
  Matrix_Multiply(&s_t.m[4], s_t.m[3], s_t.m[1]);
  Upload();
  if (index == 0 || index == 1) s_t.flags.view_projection_changed = true;
}

void SetMatrices(const float* world, const float* view, const float* projection) {
  if (!HasDevice()) return;
  Flush();
  if (world != nullptr) std::memcpy(s_t.m[2].m, world, 64);
  if (view != nullptr) std::memcpy(s_t.m[0].m, view, 64);
  if (projection != nullptr) std::memcpy(s_t.m[1].m, projection, 64);
  ++internal::g_transformSerial;
  if (view != nullptr || projection != nullptr) s_t.flags.view_projection_changed = true;
  // A new projection alone leaves world times view valid, so just the final product is rebuilt. A
  // null argument keeps the matrix already stored.
  if (world != nullptr || view != nullptr) Matrix_Multiply(&s_t.m[3], s_t.m[2], s_t.m[0]);
  Matrix_Multiply(&s_t.m[4], s_t.m[3], s_t.m[1]);
  Upload();
}

void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Stored before the device check, so GetViewport returns the new values even when there is no
  // device.
  s_t.viewport[0] = x;
  s_t.viewport[1] = y;
  s_t.viewport[2] = width;
  s_t.viewport[3] = height;
  if (!HasDevice()) return;
  pal::GpuViewport vp;
  vp.x = static_cast<float>(x);
  vp.y = static_cast<float>(y);
  vp.width = static_cast<float>(width);
  vp.height = static_cast<float>(height);
  GpuDevice()->SetViewport(vp);
  // The device takes edges, not a size: x 10 with width 100 gives a right edge of 110. Setting the
  // viewport thus replaces any earlier scissor.
  GpuDevice()->SetScissor(x, y, x + width, y + height);
  s_scissor_is_viewport = true;
}

void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!HasDevice()) return;
  GpuDevice()->SetScissor(x, y, x + width, y + height);
  const int32_t* v = s_t.viewport;
  s_scissor_is_viewport = x == v[0] && y == v[1] && width == v[2] && height == v[3];
}

bool internal::ScissorIsViewport() { return s_scissor_is_viewport; }

void GetViewport(int32_t out[4]) { std::memcpy(out, s_t.viewport, sizeof s_t.viewport); }

// Bit 1 of flags asks for a colour clear and bit 2 for a depth clear; with neither set nothing
// happens.
void Clear(uint32_t colour, float depth, int32_t, uint32_t flags) {
  if (!HasDevice() || (flags & 3u) == 0) return;
  pal::GpuDevice& gpu = *GpuDevice();
  // The targets of the current level, made first when they are missing.
  pal::GpuTexture views[4];
  int32_t view_count = 0;
  BackendTexture* first = nullptr;
  const int32_t level = TargetLevel();
  for (int32_t slot = 0; slot < 4; ++slot) {
    BackendTexture* t = TargetSlot(level, slot);
    if (t == nullptr) continue;
    internal::BringBackApplicationTarget(t);
    if (DrawsIntoWindow(t)) {
      // Drawn as the window: the back buffer is cleared in its place.
      if (first == nullptr) first = t;
      continue;
    }
    PrepareTexture(t, false, -1);
    if (t->gpu == nullptr) continue;
    // Views are packed without gaps, so an index here is not a slot number: targets in slots 0 and
    // 2 become views 0 and 1.
    views[view_count++] = t->gpu->texture;
    if (first == nullptr) first = t;
  }
  BackendTexture* depth_tex = TargetSlot(level, 4);
  if (depth_tex != nullptr) PrepareTexture(depth_tex, false, -1);
  const bool has_depth = depth_tex != nullptr && depth_tex->gpu != nullptr && (depth_tex->flags & kTexHasDepth) != 0;
  // The first usable target gives the size to compare with; the client area stands in when there
  // is none.
  int32_t tw = Device().client_width, th = Device().client_height;
  if (first != nullptr) {
    tw = first->width;
    th = first->height;
  }
  const int32_t* vp = s_t.viewport;
  // A direct clear covers the whole target, so it is used just when the viewport does too. On a
  // 640 by 360 target, a viewport of 0, 0, 320, 360 takes the quad path instead.
  if (vp[0] == 0 && vp[1] == 0 && vp[2] == tw && vp[3] == th) {
    if ((flags & 1u) != 0) {
      const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 24) & 0xFF) / 255.0f};
      if (view_count == 0) {
        gpu.ClearRenderTarget({}, rgba);
      } else {
        for (int32_t i = 0; i < view_count; ++i) gpu.ClearRenderTarget(views[i], rgba);
      }
    }
    if ((flags & 2u) != 0 && has_depth) gpu.ClearDepthStencil(depth_tex->gpu->texture, 1.0f, 0);
    return;
  }
  // Viewport clear: a quad over the viewport with the matrices at identity.
  Matrix saved[5];
  std::memcpy(saved, s_t.m, sizeof saved);
  const Matrix id = Identity();
  // These calls also flush, so earlier drawing goes out before the render state is altered below.
  SetMatrix(2, id.m);
  SetMatrix(0, id.m);
  SetMatrix(1, id.m);
  SaveStateBlock();
  StateDesc& st = States();
  st.cull = 0;
  st.alpha_test = false;
  st.blend_enable = false;
  // A clear of depth alone still draws the quad, so the zero mask keeps its colour out of the
  // targets.
  st.write_mask = (flags & 1u) != 0 ? 15 : 0;
  if ((flags & 2u) != 0) {
    st.depth_enable = true;
    st.depth_compare = 8;
    st.depth_write = true;
  } else {
    st.depth_enable = false;
    if (!NewFormatGame()) st.depth_write = false;
  }
  DirtyWord() |= kDirtyBlend | kDirtyDepth | kDirtyRaster | kDirtyPixelMaterial;
  Shader* set_aside = Shader_Current();
  if (set_aside != nullptr) Shader_Apply(nullptr);
  auto draw_quad = [&]() {
    struct V { float x, y, z; uint32_t c; };
    // V is 16 bytes, three floats and a colour word, matching the size passed here; the copy below
    // fills four of them.
    auto* v = reinterpret_cast<V*>(AllocVerts(5, nullptr, 16, 4));
    const V quad[4] = {{-1, -1, depth, colour}, {-1, 1, depth, colour}, {1, -1, depth, colour}, {1, 1, depth, colour}};
    std::memcpy(v, quad, sizeof quad);
    // Flushing inside the lambda makes each quad land in the target bound at that moment, before
    // the loop binds the next one.
    Flush();
  };
  if (view_count <= 1) {
    draw_quad();
  } else {
    // Each bound colour target receives the quad, one at a time; the level's
    // own binding is restored afterwards.
    for (int32_t i = 0; i < view_count; ++i) {
      // The depth buffer is bound for the first quad alone, as one pass is enough to write it.
      gpu.SetRenderTargets(&views[i], 1, has_depth && i == 0 ? depth_tex->gpu->texture : pal::GpuTexture{});
      draw_quad();
    }
    ApplyTargets();
  }
  // Three matrices are enough to restore all five, because SetMatrices rebuilds the two products.
  SetMatrices(&saved[2].m[0], &saved[0].m[0], &saved[1].m[0]);
  RestoreStateBlock();
  if (set_aside != nullptr) Shader_Apply(set_aside);
}

// Describes the light without switching it on; that is left to EnableLight. An index outside 0 to
// 7 is ignored.
void SetLightDirectional(int32_t index, float x, float y, float z, uint32_t colour) {
  if (index < 0 || index > 7) return;
  Light& l = s_t.lights[index];
  l.type = 0;
  l.vector[0] = x;
  l.vector[1] = y;
  l.vector[2] = z;
  ColourFromWord(colour, l.colour);
  DirtyWord() |= kDirtyLights;
}

void SetLightPoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (index < 0 || index > 7) return;
  Light& l = s_t.lights[index];
  l.type = 1;
  l.vector[0] = x;
  l.vector[1] = y;
  l.vector[2] = z;
  l.range = range;
  ColourFromWord(colour, l.colour);
  DirtyWord() |= kDirtyLights;
}

void EnableLight(int32_t index, bool on) {
  if (index < 0 || index > 7) return;
  s_t.lights[index].enabled = on;
  DirtyWord() |= kDirtyLights;
}

void SetAmbientColour(uint32_t colour) {
  ColourFromWord(colour, s_t.ambient);
  DirtyWord() |= kDirtyLights;
}

void SetDrawDepth(float depth) { internal::g_drawDepth = std::clamp(depth, -16000.0f, 16000.0f); }

namespace internal {
constinit float g_drawDepth = 0;
constinit uint32_t g_transformSerial = 0;

void ResetTransformState() {
  // Assigned in place, so a reference from ViewFlags or a pointer from Matrices stays valid and
  // sees the reset values.
  s_t = TransformState{};
  s_scissor_is_viewport = true;
  g_drawDepth = 0;
  ++g_transformSerial;
}

// The lights buffer's 528 bytes (ambient, 8 directional, 8 point slots).
void FillLightsBuffer(float out[132]) {
  std::memcpy(out, s_t.ambient, 16);
  for (int i = 0; i < 8; ++i) {
    // After 4 ambient floats come 64 for directional and 64 for point lights, 8 per light. Light 2
    // has its directional slot at float 20 and its point slot at 84.
    float* dir = out + 4 + i * 8;
    float* pt = out + 68 + i * 8;
    // Both slots of each light get this black entry first, so a disabled light, or the slot of the
    // other type, never keeps old contents.
    const float placeholder[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    std::memcpy(dir, placeholder, 32);
    std::memcpy(pt, placeholder, 32);
    const Light& l = s_t.lights[i];
    if (!l.enabled) continue;
    float* slot = l.type == 0 ? dir : (l.type == 1 ? pt : nullptr);
    if (slot == nullptr) continue;
    slot[0] = l.vector[0];
    slot[1] = l.vector[1];
    slot[2] = l.vector[2];
    slot[3] = l.range;
    std::memcpy(slot + 4, l.colour, 16);
  }
}
const Matrix* Matrices() { return s_t.m; }
}  // namespace internal

}  // namespace Graphics
