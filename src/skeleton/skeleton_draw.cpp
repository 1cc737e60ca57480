/*
 * Turns a posed skeleton into textured triangles in the renderer's batch, slot by slot in draw
 * order, and outlines bounding polygons with lines. The sprite, pose and time draws set y-down,
 * take a use hold, pose a state with Update and hand its skeleton to SkeletonDraw_Skeleton; the
 * collision draw poses likewise but passes the bounds to SkeletonDraw_Bounds. The blend switch,
 * the tint cache and the scratch buffer live at file level and carry over from one draw to the
 * next. Any state made for a draw has to be declared after the hold, so that it is destroyed
 * first.
 */
#include "skeleton/skeleton_draw.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/timing.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"

namespace {

constexpr int32_t kTriangleList = 4;
constexpr int32_t kLineList = 2;
constexpr uint32_t kFormat24 = 24;
constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// While this is off, SkeletonDraw_Skeleton neither reads nor writes the blend states, so slots
// blend with whatever is set at the time.
bool g_blendModes = false;

// What the tint uniform was last given and for which shader. It lets slots with equal tint share a
// batch, since a new value costs a flush. A uniform below 0 switches the tint step off.
struct TintCache {
  Shader* shader = nullptr;
  int32_t uniform = -1;
  float last[4] = {0, 0, 0, 0};
  // Starts true so that the first value is sent even when it equals the zeros in last: a slot
  // without a dark colour drawn at alpha 0 gives {0, 0, 0, 0}, which the comparison alone would
  // take as already sent.
  bool changed = true;
};
TintCache g_tint;

std::vector<float> g_scratch;

// Gives room for at least count floats, growing to the next power of two: 100 asks for 128.
// Growing may move the buffer and zeroes it, so a pointer from an earlier call must not be used
// after a later one.
float* Scratch(size_t count) {
  if (g_scratch.size() < count) {
    size_t n = 1;
    while (n < count) n <<= 1;
    g_scratch.assign(n, 0.0f);
  }
  return g_scratch.data();
}

// The low 8 bits of v truncated. NaN has no integer and every float at or
// past 2^63 in size is a multiple of 256: both give 0.
uint32_t Channel(float v) {
  constexpr float kTwo63 = 9223372036854775808.0f;
  // Written as a negated range test so that NaN, which fails both comparisons, takes the 0 branch
  // too. The cast below would be undefined for these values.
  if (!(v > -kTwo63 && v < kTwo63)) return 0;
  // Values out of byte range wrap instead of clamping: 300.7 becomes 300 and then 44, and -1
  // becomes 255.
  return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFFu;
}

}  // namespace

// Premultiplied alpha changes the source factor of modes 0 and 1 and nothing else. A mode outside
// 0 to 3 gets the pair of mode 0 without premultiplication, whatever the flag says.
SkeletonBlend Skeleton_BlendFactors(int32_t mode, bool premultiplied) {
  switch (mode) {
    case 0: return premultiplied ? SkeletonBlend{2, 6} : SkeletonBlend{5, 6};
    case 1: return premultiplied ? SkeletonBlend{2, 2} : SkeletonBlend{5, 2};
    case 2: return SkeletonBlend{9, 6};
    case 3: return SkeletonBlend{2, 4};
    default: return SkeletonBlend{5, 6};
  }
}

void Skeleton_SetBlendModesEnabled(bool on) { g_blendModes = on; }
bool Skeleton_BlendModesEnabled() { return g_blendModes; }

// A fresh TintCache also forgets the shader, so the next draw under a shader looks its uniform up
// again and sends the value anew.
void SkeletonDraw_Reset() {
  g_tint = TintCache{};
  g_scratch.clear();
  g_scratch.shrink_to_fit();
}

// The skeleton must be posed already: world vertices are taken from its bones as they stand, then
// turned about (px, py). Each slot goes through the same steps: attachment to vertices, colour,
// tint, texture, clipping, then the batch.
void SkeletonDraw_Skeleton(CSkeletonSprite& sprite, skel::Skeleton& skeleton, uint32_t colour, float alpha,
                           float angle, float px, float py) {
  skel::setYDown(true);
  RenderStateManager& rs = RenderStates();
  uint32_t saved[4] = {0, 0, 0, 0};
  // Read once, so that saving the states here and restoring them at the end take the same branch.
  const bool blend_modes = g_blendModes;
  if (blend_modes) {
    saved[0] = rs.GetRenderState(6);
    saved[1] = rs.GetRenderState(7);
    saved[2] = rs.GetRenderState(34);
    saved[3] = rs.GetRenderState(35);
  }
  // Red is the low byte of the colour: 0x0000FF gives fr = 1 and fg = fb = 0.
  const float fr = static_cast<float>(colour & 0xFFu) / 255.0f;
  const float fg = static_cast<float>((colour >> 8) & 0xFFu) / 255.0f;
  const float fb = static_cast<float>((colour >> 16) & 0xFFu) / 255.0f;
  Shader* shader = Shader_Current();
  // The uniform is looked up when the shader differs from the cached one, not on each draw. With
  // no shader the index is -1.
  if (shader != g_tint.shader) {
    g_tint.shader = shader;
    g_tint.uniform = shader != nullptr ? Graphics::GetShaderUniform(shader, "kz_SpineTintBlackColour") : -1;
    g_tint.changed = true;
  }
  // The sign is turned because y grows downwards. At 90 degrees c is about 0 and s is -1, so a
  // point 10 to the right of the pivot lands 10 above it.
  const float theta = -angle * 3.1415927f / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float z = Graphics::DrawDepth();
  skel::SkeletonClipping* clipper = nullptr;
  const SkeletonPageTexture* last_page = nullptr;
  Texture* last_texture = nullptr;
  float su = 1, sv = 1, ou = 0, ov = 0;  // the last page's coordinates on its texture
  // Needed because last_page starts as null and a slot without an atlas page also has a null page:
  // without the flag that first slot would skip the texture lookup.
  bool looked_up = false;
  for (skel::Slot* slot : skeleton.drawOrder) {
    skel::Attachment* attachment = slot->attachment();
    if (attachment == nullptr) {
      // A slot that shows nothing may still be the one where the clip ends, so the clipper has to
      // hear of it, or the clip would run on over later slots.
      if (clipper != nullptr && clipper->isClipping()) clipper->clipEnd(*slot);
      continue;
    }
    if (blend_modes) {
      const SkeletonBlend f = Skeleton_BlendFactors(static_cast<int32_t>(slot->data.blendMode),
                                                    sprite.GetPremultipliedAlpha());
      rs.SetRenderState(6, f.source);
      rs.SetRenderState(34, f.source);
      rs.SetRenderState(7, f.destination);
      rs.SetRenderState(35, f.destination);
    }
    skel::Color ac;
    const float* vertices = nullptr;
    const float* uvs = nullptr;
    const uint16_t* indices = nullptr;
    size_t vertex_count = 0, index_count = 0;
    skel::AtlasRegion* region = nullptr;
    // Declared outside the switch because vertices points into it until the slot has been written.
    float corners[8];  // a region's world corners
    switch (attachment->type()) {
      case skel::AttachmentType::Region: {
        auto* r = static_cast<skel::RegionAttachment*>(attachment);
        ac = r->color;
        r->computeWorldVertices(*slot, corners, 0, 2);
        vertices = corners;
        uvs = r->uvs;
        // This pointer also marks an unclipped region: the write step below compares against it to
        // choose the four-corner path.
        indices = kQuadIndices;
        vertex_count = 4;
        index_count = 6;
        region = r->region;
        break;
      }
      case skel::AttachmentType::Mesh:
      case skel::AttachmentType::LinkedMesh: {
        auto* m = static_cast<skel::MeshAttachment*>(attachment);
        ac = m->color;
        // worldVerticesLength counts floats, two to a vertex, so 24 means 12 vertices. The scratch
        // buffer stays valid for this slot because the next request for it comes with a later
        // mesh.
        float* out = Scratch(static_cast<size_t>(m->worldVerticesLength));
        m->computeWorldVertices(*slot, 0, m->worldVerticesLength, out, 0, 2);
        vertices = out;
        uvs = m->uvs.data();
        indices = m->triangles.data();
        vertex_count = static_cast<size_t>(m->worldVerticesLength / 2);
        index_count = m->triangles.size();
        region = m->region;
        break;
      }
      case skel::AttachmentType::Clipping:
        // Opens a clip for the slots that follow. The continue matters: falling through would
        // reach the clipEnd at the foot of the loop with this same slot.
        clipper = sprite.Clipper();
        clipper->clipStart(*slot, *static_cast<skel::ClippingAttachment*>(attachment));
        continue;
      default:
        if (clipper != nullptr && clipper->isClipping()) clipper->clipEnd(*slot);
        continue;
    }
    const skel::Color& sc = slot->color;
    const skel::Color& kc = skeleton.color;
    // Slot, skeleton, attachment and draw colour are multiplied, then packed with red lowest and
    // alpha highest. A product of 2 gives 510, which Channel wraps to 254.
    const uint32_t packed = Channel(sc.r * kc.r * ac.r * fr * 255.0f) |
                            (Channel(sc.g * kc.g * ac.g * fg * 255.0f) << 8) |
                            (Channel(sc.b * kc.b * ac.b * fb * 255.0f) << 16) |
                            (Channel(sc.a * kc.a * ac.a * alpha * 255.0f) << 24);
    if (g_tint.shader != nullptr && g_tint.uniform >= 0) {
      const skel::Color dark = slot->hasDarkColor ? slot->darkColor : skel::Color{0, 0, 0, 0};
      // The dark colour is scaled by the draw colour, while the fourth value is the draw's alpha
      // and not the dark colour's own.
      const float value[4] = {fr * dark.r, fg * dark.g, fb * dark.b, alpha};
      if (g_tint.changed || std::memcmp(value, g_tint.last, sizeof value) != 0) {
        // Vertices already in the batch belong to the old tint, so they have to go out before the
        // uniform changes.
        Graphics::Flush();
        std::memcpy(g_tint.last, value, sizeof value);
        Graphics::SetShaderUniformFArray(g_tint.uniform, 4, value);
        g_tint.changed = false;
      }
    }
    // A region without a page, or no region at all, leaves page null, and the lookup below then
    // asks for texture -1.
    const auto* page = region != nullptr && region->page != nullptr
                           ? static_cast<const SkeletonPageTexture*>(region->page->rendererObject)
                           : nullptr;
    // Slots of one page follow each other: its texture and the place of its
    // coordinates are found once. Atlas coordinates are within the atlas
    // page: a page held by a page entry sits at its place on the game's
    // texture, and a texture whose back end is larger than its image uses
    // only its image's part.
    if (!looked_up || page != last_page) {
      looked_up = true;
      last_page = page;
      last_texture = GR_Texture_GetForDraw(page != nullptr ? page->Texture() : -1);
      su = 1, sv = 1, ou = 0, ov = 0;
      const Texture* t = last_texture;
      if (t != nullptr && page != nullptr && t->texelWidth > 0 && t->texelHeight > 0) {
        if (page->entry != nullptr) {
          // With a texelWidth of 1/1024, an entry 256 wide at x 512 gives su = 0.25 and ou = 0.5,
          // so an atlas u of 0.5 becomes 0.625.
          su = static_cast<float>(page->entry->srcW) * t->texelWidth;
          sv = static_cast<float>(page->entry->srcH) * t->texelHeight;
          ou = static_cast<float>(page->entry->srcX) * t->texelWidth;
          ov = static_cast<float>(page->entry->srcY) * t->texelHeight;
        } else {
          su = static_cast<float>(t->width) * t->texelWidth;
          sv = static_cast<float>(t->height) * t->texelHeight;
        }
      }
    }
    Texture* texture = last_texture;
    if (clipper != nullptr && clipper->isClipping()) {
      // From here the slot's arrays are the clipper's own, so even a region takes the general path
      // below, its indices no longer being kQuadIndices.
      clipper->clipTriangles(vertices, vertex_count, indices, index_count, uvs, 2);
      vertices = clipper->clippedVertices().data();
      uvs = clipper->clippedUVs().data();
      indices = clipper->clippedTriangles().data();
      vertex_count = clipper->clippedVertices().size() / 2;
      index_count = clipper->clippedTriangles().size();
    }
    // A slot clipped away entirely has no indices left and reserves nothing in the batch.
    if (vertex_count > 0 && index_count > 0 && texture != nullptr) {
      auto* v = reinterpret_cast<Vertex24*>(
          Graphics::AllocVerts(kTriangleList, texture->backend, kFormat24, static_cast<int32_t>(index_count)));
      // Vertices are not shared between triangles: one is written per index, so 12 triangles take
      // 36. Positions are turned about the pivot, and atlas coordinates are moved to the page's
      // place on the texture.
      auto put = [&](Vertex24& out, size_t k) {
        const float x0 = vertices[2 * k], y0 = vertices[2 * k + 1];
        out.u = ou + uvs[2 * k] * su;
        out.v = ov + uvs[2 * k + 1] * sv;
        out.colour = packed;
        out.x = px + (x0 - px) * c - (y0 - py) * s;
        out.y = py + (x0 - px) * s + (y0 - py) * c;
        out.z = z;
      };
      if (v == nullptr) {
        // No memory for the batch: the slot is not drawn.
      } else if (indices == kQuadIndices) {
        // A region: its four corners once, then the quad's two triangles,
        // each vertex stored field by field (a vertex put together first
        // would be read back before its parts are written).
        float cu[4], cv[4], cx[4], cy[4];
        for (size_t k = 0; k < 4; ++k) {
          const float x0 = vertices[2 * k], y0 = vertices[2 * k + 1];
          cu[k] = ou + uvs[2 * k] * su;
          cv[k] = ov + uvs[2 * k + 1] * sv;
          cx[k] = px + (x0 - px) * c - (y0 - py) * s;
          cy[k] = py + (x0 - px) * s + (y0 - py) * c;
        }
        for (size_t i = 0; i < 6; ++i) {
          const size_t k = kQuadIndices[i];
          v[i].u = cu[k];
          v[i].v = cv[k];
          v[i].colour = packed;
          v[i].x = cx[k];
          v[i].y = cy[k];
          v[i].z = z;
        }
      } else {
        for (size_t i = 0; i < index_count; ++i) put(v[i], indices[i]);
      }
    }
    // Comes after the slot is written, so the slot that ends a clip is itself still clipped.
    if (clipper != nullptr && clipper->isClipping()) clipper->clipEnd(*slot);
  }
  // Closes a clip whose end slot did not come up in the draw order. The clipper is the sprite's,
  // so an open clip would carry over into the sprite's next draw.
  if (clipper != nullptr && clipper->isClipping()) clipper->clipEnd();
  if (blend_modes) {
    rs.SetRenderState(6, saved[0]);
    rs.SetRenderState(7, saved[1]);
    rs.SetRenderState(34, saved[2]);
    rs.SetRenderState(35, saved[3]);
  }
}

namespace {

// Under a shader the line is written as two vertices on the white texture, with the current draw
// colour and the alpha in the top byte.
void DrawLine(float x1, float y1, float x2, float y2) {
  if (Shader_Current() == nullptr) {
    GR_Draw_Line(x1, y1, x2, y2);
    return;
  }
  Graphics::BackendTexture* white = Graphics::WhiteTexture();
  if (white == nullptr) return;
  const uint32_t colour = GR_Draw_GetColour() | (static_cast<uint32_t>(GR_Draw_GetAlphaByte()) << 24);
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(kLineList, white, kFormat24, 2));
  const float z = Graphics::DrawDepth();
  v[0] = Vertex24{0, 0, colour, x1, y1, z};
  v[1] = Vertex24{0, 0, colour, x2, y2, z};
}

}  // namespace

void SkeletonDraw_Bounds(const skel::SkeletonBounds& b) {
  DrawLine(b.minX, b.minY, b.minX, b.maxY);
  DrawLine(b.minX, b.maxY, b.maxX, b.maxY);
  DrawLine(b.maxX, b.maxY, b.maxX, b.minY);
  DrawLine(b.maxX, b.minY, b.minX, b.minY);
  for (size_t i = 0; i < b.count(); ++i) {
    const skel::PodArray<float>& p = b.polygonAt(i);
    const size_t n = p.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      // Joins the last point to the first: with 4 points, k = 3 gives m = 0. With no points the
      // loop does not run, so there is no remainder by zero.
      const size_t m = (k + 1) % n;
      DrawLine(p[2 * k], p[2 * k + 1], p[2 * m], p[2 * m + 1]);
    }
  }
}

// With the owner's state, its own animation, skin and attachments are drawn, followed by the
// collision outline if that is switched on. Otherwise null names and a null state make
// SkeletonDraw_Pose build a temporary state in the default skin.
void SkeletonDraw_Sprite(const CSprite* sprite, CSkeletonSprite& data, float frame, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  skel::setYDown(true);
  // The pose's events may let the state or the sprite's skeleton go: both
  // stay until the draw ends.
  const SkeletonUseHold hold;
  // The owner's own state, when it shows this sprite (another skeleton
  // sprite drawn in its Draw event gets a pose of its own).
  CInstance* owner = Skeleton_GetOwnerInstance();
  CSkeletonInstance* state =
      owner != nullptr && Sprite_Get(owner->sprite_index) == sprite ? owner->GetSkeletonInstance() : nullptr;
  if (state != nullptr && state->Skeleton() != nullptr) {
    state->Update(frame, x, y, xscale, yscale, angle, owner, nullptr);
    // The pivot is read from the skeleton after Update, so it belongs to the pose being drawn.
    SkeletonDraw_Skeleton(data, *state->Skeleton(), colour, alpha, angle, state->Skeleton()->x,
                          state->Skeleton()->y);
    if (state->drawCollision && state->Bounds() != nullptr) SkeletonDraw_Bounds(*state->Bounds());
    return;
  }
  SkeletonDraw_Pose(data, nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
}

// A state passed in is changed for good: the animation and skin set here stay on it after the
// draw. The two null names differ, since a null animation keeps what is playing while a null skin
// puts the default one back.
void SkeletonDraw_Pose(CSkeletonSprite& data, const char* animation, const char* skin, float frame, float x,
                       float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                       CSkeletonInstance* state) {
  skel::setYDown(true);
  const SkeletonUseHold hold;  // before the temporary state: it goes first
  CSkeletonInstance temporary(state == nullptr ? &data : nullptr);
  CSkeletonInstance* s = state != nullptr ? state : &temporary;
  if (s->Skeleton() == nullptr) return;
  const skel::Animation* before = s->CurrentAnimation();
  if (animation != nullptr) {
    // Setting the animation when the name is already playing would start it over on each draw.
    if (s->GetTrackAnimationName(0) != animation) s->SetAnimation(animation, 0, true, nullptr);
  }
  // Without a name the animation playing stays (a temporary state plays the
  // first one from when it was made).
  if (skin != nullptr) {
    if (s->GetSkinName() != skin) s->SetSkin(skin);
  } else {
    s->SetSkin(nullptr);
  }
  // Compares the animation itself before and after, so a name that changed nothing does not mark
  // the state.
  if (s->CurrentAnimation() != before) s->MarkDirty();
  s->Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
  SkeletonDraw_Skeleton(data, *s->Skeleton(), colour, alpha, angle, s->Skeleton()->x, s->Skeleton()->y);
}

void SkeletonDraw_AtTime(CSkeletonSprite& data, const char* animation, const char* skin, float seconds, float x,
                         float y, float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  skel::setYDown(true);
  const SkeletonUseHold hold;  // before the state: it goes first
  CSkeletonInstance s(&data);
  if (s.Skeleton() == nullptr) return;
  if (animation != nullptr) s.SetAnimation(animation, 0, true, nullptr);
  s.SetSkin(skin);
  float frame = 0;
  const skel::Animation* a = s.CurrentAnimation();
  const double fps = Timing_GetFPS() > 0 ? Timing_GetFPS() : 30.0;
  // The duration cancels out, leaving seconds times fps rounded to the nearest frame: 0.5 seconds
  // of a 2 second animation at 60 gives 0.25 * 120 = 30. An empty or missing animation stays on
  // frame 0.
  if (a != nullptr && a->duration() > 0) {
    const double d = a->duration() * fps;
    frame = static_cast<float>(std::floor(seconds / a->duration() * d + 0.5));
  }
  // The animation rate here is the game speed: a sprite of that speed.
  CSprite rate;
  rate.playbackSpeedType = 1;
  s.Update(frame, x, y, xscale, yscale, angle, nullptr, &rate);
  SkeletonDraw_Skeleton(data, *s.Skeleton(), colour, alpha, angle, s.Skeleton()->x, s.Skeleton()->y);
}

// Draws lines and no triangles, in the current draw colour, which the caller has to set first.
// Without bounds nothing is drawn.
void SkeletonDraw_Collision(CSkeletonSprite& data, const char* animation, float frame, float x, float y,
                            float xscale, float yscale, float angle, const CSprite* sprite) {
  skel::setYDown(true);
  const SkeletonUseHold hold;  // before the state: it goes first
  CSkeletonInstance s(&data);
  if (s.Skeleton() == nullptr) return;
  if (animation != nullptr) s.SetAnimation(animation, 0, true, nullptr);
  s.SetSkin(nullptr);
  s.Update(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  if (s.Bounds() != nullptr) SkeletonDraw_Bounds(*s.Bounds());
}
