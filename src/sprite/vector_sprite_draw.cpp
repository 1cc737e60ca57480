// Drawing vector sprites: one frame's objects turned into triangles of the
// vertex batch, masks kept in the stencil buffer, the mesh vertices
// transformed on the processor into static scratch buffers, and an optional
// anti-aliasing fringe around fills and lines.
//
// Render states touched (restored at the end of every draw): 4 depth write,
// 24 colour write mask, 25 stencil test, 28 stencil-pass operation, 29
// stencil comparison (3 equal, 8 always), 30 stencil reference; sampler
// states 2 and 3 (address u, v) of stage 0. Stencil operations: 1 keep,
// 7 increment, 8 decrement (both wrapping).
//
// Main thread only: the scratch buffers, the settings and the draw-item
// mask table are unguarded statics.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/matrix.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/vector_sprite.h"

namespace {

// Mesh indices are uint16_t, so with 65536 entries any index a mesh can hold falls inside a
// scratch buffer. Larger vertex counts have to be refused or cut before they are transformed.
constexpr int32_t kMaxPoints = 65536;
// An edge takes six vertices and a triangle three, so both limits are the largest whole number of
// primitives that stays under 16384 vertices: one more edge would give 16,386.
constexpr int32_t kMaxFringeEdgesPerCall = 2730;  // 16,380 vertices
constexpr int32_t kMaxTrianglesPerCall = 5461;    // 16,383 vertices
constexpr int32_t kTriangleList = 4;

enum : uint32_t {
  kStateDepthWrite = 4,
  kStateWriteMask = 24,
  kStateStencil = 25,
  kStateStencilPass = 28,
  kStateStencilCompare = 29,
  kStateStencilRef = 30,
};
enum : uint32_t { kSamplerAddressU = 2, kSamplerAddressV = 3 };
enum : uint32_t { kCompareEqual = 3, kCompareAlways = 8 };
enum : uint32_t { kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8 };
enum : uint32_t { kAddressWrap = 0, kAddressClamp = 1 };

struct Point {
  float x, y;
};
// One set of buffers serves each mesh in turn, and VectorHitTest writes s_fillPoints too. The
// contents hold for the current mesh alone, so a part has to be emitted before the next mesh is
// transformed.
Point s_fillPoints[kMaxPoints];
Point s_fillFringe[kMaxPoints];
Point s_linePoints[kMaxPoints];
Point s_lineFringe[kMaxPoints];

bool s_antialias = false;
float s_aaLevel = 1.0f;

// Position first and no texture coordinates: used for solid fills and lines when no shader is set.
struct Vertex16 {
  float x, y, z;
  uint32_t colour;
};
// Texture coordinates come first here, unlike Vertex16, so the two layouts can't be filled through
// common field offsets.
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// EmitPart passes 16 and 24 to the batch as strides while PutVertex advances by sizeof. Any
// padding would make the two disagree and shift each following vertex.
static_assert(sizeof(Vertex16) == 16 && sizeof(Vertex24) == 24);

Matrix Identity() {
  Matrix m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}
Matrix Translation(float x, float y) {
  Matrix m = Identity();
  m.m[12] = x;
  m.m[13] = y;
  return m;
}
Matrix Scaling(float x, float y) {
  Matrix m = Identity();
  m.m[0] = x;
  m.m[5] = y;
  return m;
}
// Products are written in order of application: a acts on the point first, then b. This fits
// Apply, which treats a point as a row vector and takes the translation from elements 12 and 13.
Matrix Mul(const Matrix& a, const Matrix& b) {
  Matrix out;
  Matrix_Multiply(&out, a, b);
  return out;
}
Matrix Mul(const Matrix& a, const Matrix& b, const Matrix& c) { return Mul(Mul(a, b), c); }

// T(-xorigin / 0.05, -yorigin / 0.05) x S(xscale x 0.05, yscale x 0.05) x R x T(x, y).
Matrix PlacementMatrix(float xorigin, float yorigin, float x, float y, float xscale, float yscale, float angle) {
  // Degrees to radians. The signs below turn (1, 0) at 90 degrees into (0, -1), which is upwards
  // where y grows downwards.
  const float r = angle * 0.017453292f;
  Matrix rot = Identity();
  rot.m[0] = std::cos(r);
  rot.m[1] = -std::sin(r);
  rot.m[4] = std::sin(r);
  rot.m[5] = std::cos(r);
  // The origin is given in pixels but subtracted while points are still in twentieths, hence the
  // division. With xorigin 10 the shift is -200, so a vertex at 200 lands on 0 and, after scaling
  // and rotation, exactly on x.
  return Mul(Mul(Translation(-xorigin / 0.05f, -yorigin / 0.05f), Scaling(xscale * 0.05f, yscale * 0.05f)), rot,
             Translation(x, y));
}

// Maps the gradient square -16384 .. 16384 onto 0 .. 1.
Matrix GradientBase() {
  // Worked ends: -16384 / 32768 + 0.5 = 0 and 16384 / 32768 + 0.5 = 1.
  Matrix m{};
  m.m[0] = m.m[5] = 1.0f / 32768.0f;
  m.m[10] = m.m[15] = 1.0f;
  m.m[12] = m.m[13] = 0.5f;
  return m;
}

// Uses the 2D affine part alone; z and w are ignored, so a matrix with perspective would give
// wrong points here.
inline Point Apply(const Matrix& m, float x, float y) {
  return {m.m[0] * x + m.m[4] * y + m.m[12], m.m[1] * x + m.m[5] * y + m.m[13]};
}

// Takes 64 bits so that the range check comes before the narrowing; a large sum ends at 255
// instead of wrapping.
inline int32_t Clamp255(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v)); }
// Each component must already be in 0..255, since a larger or negative one would spill into its
// neighbours. Both colour functions clamp first.
inline uint32_t Pack(const int32_t c[4]) {
  return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
         static_cast<uint32_t>(c[3]) << 24;
}

// Solid fills and lines: ((c x A) >> 8) x multiply >> 8 (signed) + add.
// The multiply and add come from the payload, so the sums are kept in 64
// bits (the same results wherever 32 bits do not overflow).
uint32_t SolidColour(uint32_t c, const int32_t a[4], const int32_t mul[4], const int32_t add[4]) {
  // Two shifts by 8 mean that 256 is the neutral multiply, while a tint of 255 loses a little: 200
  // x 255 >> 8 = 199, x 256 >> 8 = 199, and an add of 10 gives 209.
  int32_t out[4];
  for (int32_t k = 0; k < 4; ++k) {
    const int64_t ck = static_cast<int64_t>((c >> (8 * k)) & 0xFF);
    const int64_t scaled = (ck * a[k]) >> 8;
    out[k] = Clamp255(((scaled * mul[k]) >> 8) + add[k]);
  }
  return Pack(out);
}
// Gradient and bitmap fills: (A x multiply) >> 8 (unsigned, 32 bits) + add.
uint32_t TexturedColour(const int32_t a[4], const int32_t mul[4], const int32_t add[4]) {
  // No style colour enters here, because the texture supplies it and the vertex colour acts as the
  // tint. A tint of 255 with a multiply of 128 gives 32640 >> 8 = 127 before the add.
  int32_t out[4];
  for (int32_t k = 0; k < 4; ++k) {
    const uint32_t product = (static_cast<uint32_t>(a[k]) * static_cast<uint32_t>(mul[k])) >> 8;
    out[k] = Clamp255(static_cast<int64_t>(product) + add[k]);
  }
  return Pack(out);
}

// One part (fill or line) of a mesh ready to emit.
struct Part {
  // points and fringe run in parallel: the same index names a vertex and its pushed-out twin. They
  // point into the static buffers and the other arrays belong to the mesh, so a Part owns nothing
  // and must not outlive the mesh being drawn.
  const Point* points;
  const Point* fringe;
  const uint16_t* triangles;
  int32_t triangleCount;
  const uint16_t* edges;  // null: no fringe
  int32_t edgeCount;
  // inner colours the triangles and the near side of the fringe, outer the far side; the blend
  // between them across the fringe softens the edge.
  uint32_t inner, outer;
  Graphics::BackendTexture* texture;
  // Selects Vertex24 over Vertex16. It must be set for any part whose texture coordinates matter,
  // as the short layout has nowhere to put them.
  bool layout24;
  // 24-byte layout: constant coordinates, or the texture matrix applied to
  // the untransformed vertices (and their offsets x h for the fringe).
  bool mapped;
  float u, v;
  Matrix textureMatrix;
  // Kept beside the transformed points because texture coordinates are derived from shape
  // coordinates, not from screen positions.
  const float* vertices;
  int32_t vertexCount;
  const float* offsets;
  int32_t offsetCount;
  float fringe_h;
};

// Gives one vertex its texture coordinates: the part's constant pair, or the texture matrix
// applied to the shape-space vertex.
inline void UV(const Part& p, int32_t index, bool outer, float* u, float* v) {
  if (!p.mapped) {
    *u = p.u;
    *v = p.v;
    return;
  }
  float x = 0, y = 0;
  // An index past the stored vertices reads as the shape's origin rather than beyond the array.
  if (index < p.vertexCount) {
    x = p.vertices[2 * index];
    y = p.vertices[2 * index + 1];
  }
  // The outer ring moves by the same offset x h as in FringePoints, so the texture carries on
  // across the fringe instead of smearing its edge value.
  if (outer && index < p.offsetCount) {
    x += p.offsets[2 * index] * p.fringe_h;
    y += p.offsets[2 * index + 1] * p.fringe_h;
  }
  const Point t = Apply(p.textureMatrix, x, y);
  *u = t.x;
  *v = t.y;
}

inline void PutVertex(uint8_t*& dst, const Part& p, const Point& at, uint32_t colour, int32_t index, bool outer,
                      float z) {
  // dst is a reference and moves on by one vertex, so successive calls fill the block in order.
  // Copying through memcpy asks no alignment of the batch memory.
  if (p.layout24) {
    Vertex24 v;
    UV(p, index, outer, &v.u, &v.v);
    v.colour = colour;
    v.x = at.x;
    v.y = at.y;
    v.z = z;
    std::memcpy(dst, &v, sizeof v);
    dst += sizeof v;
  } else {
    const Vertex16 v{at.x, at.y, z, colour};
    std::memcpy(dst, &v, sizeof v);
    dst += sizeof v;
  }
}

// The fringe, then the triangles, in chunks that fit the batch.
void EmitPart(const Part& p) {
  // All vertices of a part share one format, texture and depth, which is why it can be split at
  // any primitive boundary. 6000 fringe edges, for instance, go out as 2730, 2730 and 540.
  const uint32_t format = p.layout24 ? 24 : 16;
  const float z = Graphics::DrawDepth();
  if (p.edges != nullptr) {
    for (int32_t start = 0; start < p.edgeCount; start += kMaxFringeEdgesPerCall) {
      const int32_t n = std::min(kMaxFringeEdgesPerCall, p.edgeCount - start);
      uint8_t* dst = Graphics::AllocVerts(kTriangleList, p.texture, format, n * 6);
      // Without a block the rest of the part is dropped, its triangles included; chunks already
      // written stay in the batch.
      if (dst == nullptr) return;
      for (int32_t e = start; e < start + n; ++e) {
        const int32_t i0 = p.edges[2 * e], i1 = p.edges[2 * e + 1];
        // Each edge becomes a quad of two triangles: inner 0, inner 1, outer 0, then outer 0,
        // inner 1, outer 1. Both share the diagonal from outer 0 to inner 1, so there is no gap
        // between them.
        PutVertex(dst, p, p.points[i0], p.inner, i0, false, z);
        PutVertex(dst, p, p.points[i1], p.inner, i1, false, z);
        PutVertex(dst, p, p.fringe[i0], p.outer, i0, true, z);
        PutVertex(dst, p, p.fringe[i0], p.outer, i0, true, z);
        PutVertex(dst, p, p.points[i1], p.inner, i1, false, z);
        PutVertex(dst, p, p.fringe[i1], p.outer, i1, true, z);
      }
    }
  }
  for (int32_t start = 0; start < p.triangleCount; start += kMaxTrianglesPerCall) {
    const int32_t n = std::min(kMaxTrianglesPerCall, p.triangleCount - start);
    uint8_t* dst = Graphics::AllocVerts(kTriangleList, p.texture, format, n * 3);
    if (dst == nullptr) return;
    for (int32_t t = start; t < start + n; ++t) {
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t i = p.triangles[3 * t + c];
        PutVertex(dst, p, p.points[i], p.inner, i, false, z);
      }
    }
  }
}

void TransformPoints(const Matrix& m, const float* vertices, int32_t count, Point* out) {
  // The caller must keep count within kMaxPoints, as out is one of the fixed buffers.
  for (int32_t i = 0; i < count; ++i) out[i] = Apply(m, vertices[2 * i], vertices[2 * i + 1]);
}
void FringePoints(const Matrix& m, const Point* points, const float* offsets, int32_t count, float h, Point* out) {
  // An offset is a displacement, so only the linear part of the matrix applies to it; the
  // translation is already in points[i]. points must therefore have been transformed by the same
  // matrix, for at least count entries.
  for (int32_t i = 0; i < count; ++i) {
    const float ox = offsets[2 * i] * h, oy = offsets[2 * i + 1] * h;
    out[i] = {points[i].x + m.m[0] * ox + m.m[4] * oy, points[i].y + m.m[1] * ox + m.m[5] * oy};
  }
}

// A page entry's texture record, or null.
Texture* PageTexture(const CSprite& sprite, int32_t tpe_index, TPE** tpe_out) {
  *tpe_out = nullptr;
  // The index comes from the payload, so it is checked against the sprite's entries. tpe_out is
  // set once an entry is found, even if its texture is null, so callers test the returned texture
  // before using either.
  if (tpe_index < 0 || static_cast<size_t>(tpe_index) >= sprite.tpes.size()) return nullptr;
  TPE* tpe = sprite.tpes[static_cast<size_t>(tpe_index)];
  if (tpe == nullptr) return nullptr;
  *tpe_out = tpe;
  return GR_Texture_Get(tpe->texture, false, false, false, true);
}

// ------------------------------------------------------------ masking

struct MaskEntry {
  // Everything needed to draw the mask a second time is held by value. The decrement pass must
  // cover the same pixels as the increment pass, and the object given by DrawVectorItem is a local
  // that is gone by then.
  VectorObject object;
  Matrix frame;
  int32_t colourA[4];
  int32_t colourB[4];
};

// The states a draw records and restores.
struct SavedStates {
  uint32_t writeMask, stencilRef, stencilCompare, depthWrite, stencil, stencilPass, addressU, addressV;

  // Has to run before the first mask changes a state; TestEqual also reads the recorded write
  // masks during the draw.
  void Record() {
    const RenderStateManager& rs = RenderStates();
    writeMask = rs.GetRenderState(kStateWriteMask);
    stencilRef = rs.GetRenderState(kStateStencilRef);
    stencilCompare = rs.GetRenderState(kStateStencilCompare);
    depthWrite = rs.GetRenderState(kStateDepthWrite);
    stencil = rs.GetRenderState(kStateStencil);
    stencilPass = rs.GetRenderState(kStateStencilPass);
    addressU = rs.GetSamplerState(0, kSamplerAddressU);
    addressV = rs.GetSamplerState(0, kSamplerAddressV);
  }
  void Restore(bool samplers) const {
    RenderStateManager& rs = RenderStates();
    // With samplers false the addressing of stage 0 stays as the last fill set it; the draw-item
    // sequence ends that way.
    if (samplers) {
      rs.SetSamplerState(0, kSamplerAddressU, addressU);
      rs.SetSamplerState(0, kSamplerAddressV, addressV);
    }
    rs.SetRenderState(kStateStencilRef, stencilRef);
    rs.SetRenderState(kStateStencil, stencil);
    rs.SetRenderState(kStateStencilCompare, stencilCompare);
    rs.SetRenderState(kStateStencilPass, stencilPass);
    rs.SetRenderState(kStateWriteMask, writeMask);
    rs.SetRenderState(kStateDepthWrite, depthWrite);
  }
};

// A stack of open masks and the count of active ones.
struct MaskStack {
  // active goes up and down together with the entries, and it is the stencil value a pixel must
  // hold to lie inside all open masks. The stack borrows both the vector and the saved states.
  std::vector<MaskEntry>* entries;
  int32_t active = 0;
  const SavedStates* saved;
};

void WriteNothing(uint32_t stencil_pass) {
  RenderStateManager& rs = RenderStates();
  // The comparison is set to pass so that the mask's pixels change their count whatever they hold,
  // while colour and depth stay untouched. Drawing after this call is invisible until TestEqual or
  // a restore.
  rs.SetRenderState(kStateStencilCompare, kCompareAlways);
  rs.SetRenderState(kStateStencilPass, stencil_pass);
  rs.SetRenderState(kStateWriteMask, 0);
  rs.SetRenderState(kStateDepthWrite, 0);
}
void TestEqual(const MaskStack& st, uint32_t ref) {
  RenderStateManager& rs = RenderStates();
  // The write masks come from the recorded states rather than being switched fully on, so a caller
  // that had turned off a colour channel or depth writes keeps that choice inside masks. Keep
  // leaves the counts alone while content is drawn.
  rs.SetRenderState(kStateStencilRef, ref);
  rs.SetRenderState(kStateStencilCompare, kCompareEqual);
  rs.SetRenderState(kStateStencilPass, kOpKeep);
  rs.SetRenderState(kStateWriteMask, st.saved->writeMask);
  rs.SetRenderState(kStateDepthWrite, st.saved->depthWrite);
}

// One object of the sequence: masks whose clip depth lies below it end,
// a mask object opens a mask, any other is drawn where the stencil holds
// the number of active masks.
void StepObject(CSprite* sprite, MaskStack& st, const VectorObject& object, const Matrix& frame,
                const Matrix& gradient_base, const int32_t colour_a[4], const int32_t colour_b[4], bool antialias) {
  std::vector<MaskEntry>& entries = *st.entries;
  for (size_t i = 0; i < entries.size();) {
    // A mask reaches objects up to and including its clip depth: with clipDepth 5, an object at
    // depth 5 is still masked and one at 6 ends the mask. This runs before the object is drawn,
    // whether or not it is a mask itself.
    if (entries[i].object.clipDepth < object.depth) {
      WriteNothing(kOpDecrement);
      // The reference is valid only until the erase below. The mask is redrawn without a fringe,
      // as when it was opened; a fringe on one pass alone would leave wrong counts around its
      // edge.
      const MaskEntry& e = entries[i];
      sprite->DrawVectorObject(&e.object, e.frame, gradient_base, e.colourA, e.colourB, false);
      // The test uses the count as it will be after this mask: with two open and one ending,
      // content now needs the value 1.
      TestEqual(st, static_cast<uint32_t>(st.active - 1));
      --st.active;
      // The next entry slides into slot i, so the index does not advance here.
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (object.clipDepth > 0) {
    // Opening a mask adds one to each pixel it covers. With two nested masks the overlap holds 2
    // and the rest 1 or 0, so testing for 2 leaves the overlap alone. This counts on the stencil
    // being 0 where no mask is open.
    MaskEntry e;
    e.object = object;
    e.frame = frame;
    std::memcpy(e.colourA, colour_a, sizeof e.colourA);
    std::memcpy(e.colourB, colour_b, sizeof e.colourB);
    entries.push_back(e);
    ++st.active;
    RenderStates().SetRenderState(kStateStencil, 1);
    WriteNothing(kOpIncrement);
    sprite->DrawVectorObject(&object, frame, gradient_base, colour_a, colour_b, false);
    TestEqual(st, static_cast<uint32_t>(st.active));
  } else {
    // Once the last mask has ended the stencil test is still on, comparing with 0. Switching it
    // off lets unmasked objects draw whatever the stencil holds.
    if (st.active == 0) RenderStates().SetRenderState(kStateStencil, 0);
    sprite->DrawVectorObject(&object, frame, gradient_base, colour_a, colour_b, antialias);
  }
}

// Removes every open mask with a decrement pass.
void CloseMasks(CSprite* sprite, MaskStack& st, const Matrix& gradient_base) {
  std::vector<MaskEntry>& entries = *st.entries;
  // Undoes the counts of masks that no later object ended, so the stencil goes back to what it
  // held before. Colour and depth writes are left off afterwards, so the caller has to restore the
  // saved states next.
  if (st.active > 0) {
    WriteNothing(kOpDecrement);
    for (const MaskEntry& e : entries)
      sprite->DrawVectorObject(&e.object, e.frame, gradient_base, e.colourA, e.colourB, false);
  }
  entries.clear();
  st.active = 0;
}

// Splits the colour into two tints: a for the body and b for the outer ring, equal except that b
// has alpha 0, so the fringe fades out. The top byte of colour is ignored, as alpha comes
// separately.
void ColoursFrom(uint32_t colour, double alpha, int32_t a[4], int32_t b[4]) {
  int32_t al = 0;
  // A NaN fails this comparison and leaves alpha at 0, since converting it to an integer would be
  // undefined. Fractions are cut: 0.5 gives 127.5 and so 127.
  if (alpha == alpha) {
    const double scaled = alpha * 255.0;
    al = scaled > 255.0 ? 255 : (scaled < 0.0 ? 0 : static_cast<int32_t>(scaled));
  }
  a[0] = b[0] = static_cast<int32_t>(colour & 0xFF);
  a[1] = b[1] = static_cast<int32_t>((colour >> 8) & 0xFF);
  a[2] = b[2] = static_cast<int32_t>((colour >> 16) & 0xFF);
  a[3] = al;
  b[3] = 0;
}

// Static so that its capacity is reused from draw to draw; no entry is meant to survive the end of
// DrawVector.
std::vector<MaskEntry> s_frameMasks;
// The draw-item sequence's masks and states, kept across calls.
std::vector<MaskEntry> s_itemMasks;
// DrawVectorItem copies this into a MaskStack and writes it back after each step, so that it goes
// on matching the size of s_itemMasks between calls.
int32_t s_itemActive = 0;
SavedStates s_itemStates{};

}  // namespace

// ------------------------------------------------------------- settings

void VectorSprite_SetAntiAlias(bool on) { s_antialias = on; }
bool VectorSprite_AntiAlias() { return s_antialias; }
void VectorSprite_SetAALevel(float level) {
  // NaN becomes 0, because std::clamp would let it through and it would then spread into each
  // fringe offset.
  s_aaLevel = level == level ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
}
float VectorSprite_AALevel() { return s_aaLevel; }
void VectorSprite_ResetDrawState() {
  s_antialias = false;
  s_aaLevel = 1.0f;
  s_itemMasks.clear();
  s_itemActive = 0;
  s_frameMasks.clear();
}

// -------------------------------------------------------------- drawing

void CSprite::DrawVector(int32_t image, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, double alpha) {
  if (vectorItems.empty() || vectorTimeline == nullptr) return;
  const VectorTimeline* tl = vectorTimeline;
  if (tl->frameCount <= 0 || tl->frames == nullptr) return;
  SavedStates saved;
  // Recorded ahead of any change. The return for a frame without objects further down needs no
  // restore, as nothing has been set by then.
  saved.Record();
  const VectorFrame& frame = tl->frames[Sprite_WrapFrame(image, tl->frameCount)];
  int32_t colour_a[4], colour_b[4];
  ColoursFrom(colour, alpha, colour_a, colour_b);
  const Matrix transform = PlacementMatrix(xorigin, yorigin, x, y, xscale, yscale, angle);
  const Matrix gradient_base = GradientBase();
  if (frame.objectCount <= 0 || frame.objects == nullptr) return;

  // A frame opens at most one mask per object, so this capacity spares the vector from growing in
  // the middle of a draw.
  if (s_frameMasks.capacity() < static_cast<size_t>(frame.objectCount))
    s_frameMasks.reserve(static_cast<size_t>(frame.objectCount));
  s_frameMasks.clear();
  MaskStack st{&s_frameMasks, 0, &saved};
  // Objects are taken in stored order: a mask affects just those that come after it, and the depth
  // of each object decides which masks end.
  for (int32_t i = 0; i < frame.objectCount; ++i)
    StepObject(this, st, frame.objects[i], transform, gradient_base, colour_a, colour_b, s_antialias);
  // Closing comes before restoring, because the decrement passes set their own states and would
  // otherwise leave colour writes off for whatever is drawn next.
  CloseMasks(this, st, gradient_base);
  saved.Restore(true);
}

void CSprite::DrawVectorObject(const VectorObject* object, const Matrix& frame, const Matrix& gradient_base,
                               const int32_t colour_a[4], const int32_t colour_b[4], bool antialias) {
  if (object == nullptr) return;
  // The object's own matrix acts first, in shape units; the frame matrix then turns the result
  // into placed pixels.
  const Matrix transform = Mul(object->matrix, frame);
  float h = 0.0f;
  // Finds h, the length in shape units that covers the wanted fringe width on screen, by
  // projecting the shape's origin and one unit step along each axis.
  if (antialias) {
    Matrix wvp;
    Graphics::GetMatrix(4, wvp.m);
    const Matrix m = Mul(transform, wvp);
    int32_t viewport[4];
    Graphics::GetViewport(viewport);
    const float z = Graphics::DrawDepth();
    Point p[3];
    const float src[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int32_t i = 0; i < 3; ++i) {
      const float sx = src[i][0], sy = src[i][1];
      const float cx = sx * m.m[0] + sy * m.m[4] + z * m.m[8] + m.m[12];
      const float cy = sx * m.m[1] + sy * m.m[5] + z * m.m[9] + m.m[13];
      const float cw = sx * m.m[3] + sy * m.m[7] + z * m.m[11] + m.m[15];
      // A zero w would divide by zero, so such a point is used undivided.
      const float inv = cw != 0.0f ? 1.0f / cw : 1.0f;
      p[i] = {cx * inv * static_cast<float>(viewport[2]), cy * inv * static_cast<float>(viewport[3])};
    }
    const float d1 = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
    const float d2 = std::hypot(p[2].x - p[0].x, p[2].y - p[0].y);
    // Clip space spans 2 across the viewport, so the distances measured come out doubled and are
    // halved here. Taking the longer axis keeps the fringe from exceeding the set width under
    // uneven scaling.
    const float d = 0.5f * std::max(d1, d2);
    // At 0.05 pixels per shape unit d is 0.05, so h is 20 units, one pixel, at level 1. A shape
    // squashed to nothing falls back to 1 unit.
    h = (d > 0.0f ? 1.0f / d : 1.0f) * s_aaLevel;
  }
  Graphics::BackendTexture* texture = nullptr;
  float u = 0.0f, v = 0.0f;
  bool textured = false;
  // The first page entry gives solid parts one constant texel, its top left corner.
  if (!tpes.empty() && tpes[0] != nullptr) {
    if (Texture* t = GR_Texture_Get(tpes[0]->texture, false, false, false, true)) {
      texture = t->backend;
      u = static_cast<float>(tpes[0]->srcX) * t->texelWidth;
      v = static_cast<float>(tpes[0]->srcY) * t->texelHeight;
      // With a shader set, solid parts too are sent in the 24-byte layout with a texture;
      // otherwise they go out untextured in the short one.
      textured = Shader_Current() != nullptr;
    }
  }
  // An object without an item draws nothing, but StepObject has already counted it if it is a
  // mask. Such a mask covers no pixels, so what it clips is hidden.
  if (object->hasItem == 0) return;
  if (object->itemIndex < 0 || static_cast<size_t>(object->itemIndex) >= vectorItems.size()) return;
  DrawVectorShape(vectorItems[static_cast<size_t>(object->itemIndex)], transform, h, antialias, textured,
                  gradient_base, colour_a, colour_b, object->multiply, object->add, object->outerAdd, texture, u, v);
}

void CSprite::DrawVectorShape(const VectorItem* item, const Matrix& transform, float fringe, bool antialias,
                              bool textured, const Matrix& gradient_base, const int32_t colour_a[4],
                              const int32_t colour_b[4], const int32_t multiply[4], const int32_t add[4],
                              const int32_t outer_add[4], Graphics::BackendTexture* texture, float u, float v) {
  // The type is checked before the downcast. A bitmap item draws nothing on its own; it is reached
  // as the fill of a shape.
  if (item == nullptr || item->type != VECTOR_ITEM_SHAPE) return;
  const auto* shape = static_cast<const VectorShape*>(item);
  if (shape->subshapeCount < 1 || shape->subshapes == nullptr) return;
  RenderStateManager& rs = RenderStates();
  const Matrix& m = transform;

  for (int32_t s = 0; s < shape->subshapeCount; ++s) {
    const VectorSubshape& sub = shape->subshapes[s];
    // Set when a page texture can't be had. It ends the remaining meshes of this subshape, along
    // with the current mesh's line, while later subshapes are still drawn.
    bool skip_subshape = false;
    for (int32_t mi = 0; mi < sub.meshCount && sub.meshes != nullptr && !skip_subshape; ++mi) {
      const VectorMesh& mesh = sub.meshes[mi];

      // ---- fill
      if (mesh.fillStyleIndex >= 0 && mesh.fillTriangleCount != 0) {
        // A mesh too large for the buffers is skipped whole: the continue passes over its line as
        // well.
        if (mesh.fillVertexCount > kMaxPoints) {
          DebugOutputConsole.Output("SWF subshape has too many verts!!\n");
          continue;
        }
        TransformPoints(m, mesh.fillVertices, mesh.fillVertexCount, s_fillPoints);
        const bool fringe_on = antialias && mesh.fillOffsetCount > 0;
        if (fringe_on) {
          if (mesh.fillOffsetCount > kMaxPoints) {
            DebugOutputConsole.Output("SWF subshape has too many aa verts!!\n");
            continue;
          }
          // Limited to the vertex count because FringePoints reads s_fillPoints, which holds this
          // mesh's points only that far.
          FringePoints(m, s_fillPoints, mesh.fillOffsets, std::min(mesh.fillOffsetCount, mesh.fillVertexCount),
                       fringe, s_fillFringe);
        }
        // An index outside the table, like a null entry, gives no style; the fill is then left out
        // and the line still drawn.
        const VectorFillStyle* style = mesh.fillStyleIndex < sub.fillCount && sub.fills != nullptr
                                           ? sub.fills[mesh.fillStyleIndex]
                                           : nullptr;
        Part p{};
        p.points = s_fillPoints;
        p.fringe = s_fillFringe;
        p.triangles = mesh.fillTriangles;
        p.triangleCount = mesh.fillTriangleCount;
        p.edges = antialias && mesh.fillEdgeCount != 0 ? mesh.fillEdges : nullptr;
        p.edgeCount = mesh.fillEdgeCount;
        p.vertices = mesh.fillVertices;
        p.vertexCount = mesh.fillVertexCount;
        p.offsets = mesh.fillOffsets;
        p.offsetCount = mesh.fillOffsetCount;
        p.fringe_h = fringe;
        bool draw = false;
        // The style colour goes into the vertices. The outer colour differs through the zero alpha
        // of colour_b and the separate outer add.
        if (style != nullptr && style->type == VECTOR_FILL_SOLID) {
          p.inner = SolidColour(style->colour, colour_a, multiply, add);
          p.outer = SolidColour(style->colour, colour_b, multiply, outer_add);
          p.layout24 = textured;
          p.texture = textured ? texture : nullptr;
          p.u = u;
          p.v = v;
          draw = true;
        } else if (style != nullptr && style->type == VECTOR_FILL_GRADIENT) {
          if (style->tpeIndex >= 0) {
            TPE* tpe = nullptr;
            Texture* t = PageTexture(*this, style->tpeIndex, &tpe);
            if (t == nullptr) {
              skip_subshape = true;
              continue;
            }
            p.texture = t->backend;
            const float tw = t->texelWidth, th = t->texelHeight;
            // The gradient's 0..1 range is squeezed onto the entry's texels and moved to its place
            // on the page. With srcX 10, srcW 256 and a page 1024 wide, 0 maps to 10/1024 and 1 to
            // 265/1024, the start of the last column.
            p.textureMatrix =
                Mul(Mul(style->matrix, gradient_base),
                    Scaling(static_cast<float>(tpe->srcW - 1) * tw, static_cast<float>(tpe->srcH - 1) * th),
                    Translation(static_cast<float>(tpe->srcX) * tw, static_cast<float>(tpe->srcY) * th));
          } else {
            p.texture = style->texture;
            p.textureMatrix = Mul(style->matrix, gradient_base);
          }
          // Clamping continues the end colours where a shape reaches beyond the gradient square;
          // wrapping would start a style's own texture over again.
          rs.SetSamplerState(0, kSamplerAddressU, kAddressClamp);
          rs.SetSamplerState(0, kSamplerAddressV, kAddressClamp);
          // A style whose texture was not made has a null pointer here, and its fill is left out.
          draw = p.texture != nullptr;
        } else if (style != nullptr && style->type == VECTOR_FILL_BITMAP && style->bitmapItem >= 0 &&
                   static_cast<size_t>(style->bitmapItem) < vectorItems.size() &&
                   vectorItems[static_cast<size_t>(style->bitmapItem)] != nullptr &&
                   vectorItems[static_cast<size_t>(style->bitmapItem)]->type == VECTOR_ITEM_BITMAP) {
          const auto* bitmap = static_cast<const VectorBitmap*>(vectorItems[static_cast<size_t>(style->bitmapItem)]);
          if (bitmap->tpeIndex >= 0) {
            TPE* tpe = nullptr;
            Texture* t = PageTexture(*this, bitmap->tpeIndex, &tpe);
            if (t == nullptr) {
              skip_subshape = true;
              continue;
            }
            p.texture = t->backend;
            // The entry may be stored on the page at a different size from the image it stands
            // for, so this is the ratio of stored to full size; a zero bound counts as unscaled.
            const float sx = tpe->boundW != 0 ? static_cast<float>(tpe->srcW) / static_cast<float>(tpe->boundW) : 1.0f;
            const float sy = tpe->boundH != 0 ? static_cast<float>(tpe->srcH) / static_cast<float>(tpe->boundH) : 1.0f;
            const float ix = sx != 0.0f ? 1.0f / sx : 1.0f, iy = sy != 0.0f ? 1.0f / sy : 1.0f;
            // The page position is divided by the ratio because the scaling that follows
            // multiplies it back. With srcW 64, boundW 128 and srcX 10 the shift is 20, and image
            // pixel 30 becomes (30 + 20) x 0.5 = 25, which is 10 + 15.
            p.textureMatrix = Mul(style->matrix,
                                  Translation(static_cast<float>(tpe->srcX) * ix, static_cast<float>(tpe->srcY) * iy),
                                  Scaling(sx * t->texelWidth, sy * t->texelHeight));
          } else {
            p.texture = bitmap->texture;
            const float w = bitmap->width > 0 ? 1.0f / static_cast<float>(bitmap->width) : 1.0f;
            const float hh = bitmap->height > 0 ? 1.0f / static_cast<float>(bitmap->height) : 1.0f;
            // The style matrix yields bitmap pixels, so dividing by the size brings them to 0..1.
            // Sizes of zero or below are treated as 1.
            p.textureMatrix = Mul(style->matrix, Scaling(w, hh));
          }
          // Bit 1 has no say in the addressing: kinds 0 and 2 repeat, 1 and 3 clamp, and any
          // higher bit clamps too.
          const uint32_t address = (style->bitmapKind & ~2) != 0 ? kAddressClamp : kAddressWrap;
          rs.SetSamplerState(0, kSamplerAddressU, address);
          rs.SetSamplerState(0, kSamplerAddressV, address);
          draw = p.texture != nullptr;
        }
        // style can be read here since draw becomes true only in branches that have checked it for
        // null.
        if (draw && style->type != VECTOR_FILL_SOLID) {
          p.inner = TexturedColour(colour_a, multiply, add);
          p.outer = TexturedColour(colour_b, multiply, outer_add);
          p.layout24 = true;
          p.mapped = true;
        }
        if (draw) EmitPart(p);
      }

      // ---- line
      if (mesh.lineColourIndex >= 0 && mesh.lineTriangleCount != 0) {
        // An index beyond the colour table leaves out the line; the fill has already been emitted.
        if (mesh.lineColourIndex >= sub.lineCount || sub.lineColours == nullptr) continue;
        const uint32_t c = sub.lineColours[mesh.lineColourIndex];
        // Unlike a fill, a line with too many vertices is cut to the buffer instead of being
        // refused. 16-bit indices can't reach past that point anyway.
        const int32_t vertex_count = std::min(mesh.lineVertexCount, kMaxPoints);
        TransformPoints(m, mesh.lineVertices, vertex_count, s_linePoints);
        if (antialias && mesh.lineOffsetCount > 0) {
          const int32_t offsets = std::min({mesh.lineOffsetCount, kMaxPoints, vertex_count});
          FringePoints(m, s_linePoints, mesh.lineOffsets, offsets, fringe, s_lineFringe);
        }
        // A line is built like a solid fill: one colour for the whole mesh, with the same constant
        // texel when a shader is set.
        Part p{};
        p.points = s_linePoints;
        p.fringe = s_lineFringe;
        p.triangles = mesh.lineTriangles;
        p.triangleCount = mesh.lineTriangleCount;
        p.edges = antialias && mesh.lineEdgeCount != 0 ? mesh.lineEdges : nullptr;
        p.edgeCount = mesh.lineEdgeCount;
        p.inner = SolidColour(c, colour_a, multiply, add);
        p.outer = SolidColour(c, colour_b, multiply, outer_add);
        p.layout24 = textured;
        p.texture = textured ? texture : nullptr;
        p.u = u;
        p.v = v;
        EmitPart(p);
      }
    }
  }
}

bool CSprite::VectorHitTest(int32_t id, float x, float y, float angle, float xscale, float yscale, float px,
                            float py) const {
  const VectorItem* item = FindVectorItem(id);
  if (item == nullptr || item->type != VECTOR_ITEM_SHAPE) return false;
  const auto* shape = static_cast<const VectorShape*>(item);
  // Built with the origin at 0, 0, so px and py must be in the same pixel space as x and y.
  const Matrix m = PlacementMatrix(0.0f, 0.0f, x, y, xscale, yscale, angle);
  for (int32_t s = 0; s < shape->subshapeCount && shape->subshapes != nullptr; ++s) {
    const VectorSubshape& sub = shape->subshapes[s];
    for (int32_t mi = 0; mi < sub.meshCount && sub.meshes != nullptr; ++mi) {
      const VectorMesh& mesh = sub.meshes[mi];
      // Fills alone can be hit, so a shape made of lines is not found.
      if (mesh.fillStyleIndex < 0 || mesh.fillTriangleCount == 0) continue;
      const int32_t count = std::min(mesh.fillVertexCount, kMaxPoints);
      TransformPoints(m, mesh.fillVertices, count, s_fillPoints);
      for (int32_t t = 0; t < mesh.fillTriangleCount; ++t) {
        const Point& a = s_fillPoints[mesh.fillTriangles[3 * t]];
        const Point& b = s_fillPoints[mesh.fillTriangles[3 * t + 1]];
        const Point& c = s_fillPoints[mesh.fillTriangles[3 * t + 2]];
        // Solves for the point as a + bu x (c - a) + bv x (b - a). For a (0, 0), b (10, 0), c (0,
        // 10) and the point (2, 3), bu is 0.3 and bv 0.2, which is inside.
        const float v0x = c.x - a.x, v0y = c.y - a.y, v1x = b.x - a.x, v1y = b.y - a.y;
        const float v2x = px - a.x, v2y = py - a.y;
        const float d00 = v0x * v0x + v0y * v0y, d01 = v0x * v1x + v0y * v1y, d02 = v0x * v2x + v0y * v2y;
        const float d11 = v1x * v1x + v1y * v1y, d12 = v1x * v2x + v1y * v2y;
        const float denom = d00 * d11 - d01 * d01;
        // A triangle with no area has no solution and would divide by zero.
        if (denom == 0.0f) continue;
        const float inv = 1.0f / denom;
        const float bu = (d11 * d02 - d01 * d12) * inv, bv = (d00 * d12 - d01 * d02) * inv;
        // The last test is strict: points on the two edges meeting at a count as hits, while those
        // on the edge from b to c do not, unless a neighbouring triangle takes them.
        if (bu >= 0.0f && bv >= 0.0f && bu + bv < 1.0f) return true;
      }
    }
  }
  return false;
}

void CSprite::DrawVectorItem(int32_t id, int32_t depth, int32_t clip_depth, float xorigin, float yorigin, float x,
                             float y, float xscale, float yscale, float angle, uint32_t colour, uint32_t add,
                             double alpha) {
  const Matrix gradient_base = GradientBase();
  // One sequence is a call with id -1, then the items in drawing order, then a call with -2. The
  // first records the states that masks read their write masks from, so items must not come before
  // it.
  if (id == -1) {
    s_itemStates.Record();
    return;
  }
  // st works on a copy of the count but directly on the static entries, so each path that changes
  // the count must also update s_itemActive.
  MaskStack st{&s_itemMasks, s_itemActive, &s_itemStates};
  if (id == -2) {
    CloseMasks(this, st, gradient_base);
    s_itemActive = 0;
    s_itemStates.Restore(false);
    return;
  }
  int32_t index = -1;
  for (size_t i = 0; i < vectorItems.size(); ++i) {
    if (vectorItems[i] != nullptr && vectorItems[i]->id == id) {
      index = static_cast<int32_t>(i);
      break;
    }
  }
  // An unknown id draws nothing and leaves the open masks as they are, whatever its depth. Where
  // ids repeat, the first item in the table is the one drawn.
  if (index < 0) return;
  // A stand-alone object is made up so that StepObject can treat it like one of the timeline. A
  // multiply of 256 is neutral, since x 256 >> 8 returns the value.
  VectorObject object{};
  object.hasItem = 1;
  object.itemIndex = index;
  object.depth = depth;
  object.clipDepth = clip_depth;
  for (int32_t k = 0; k < 4; ++k) object.multiply[k] = 256;
  // The alpha component of both adds stays 0, so the fringe's outer ring remains fully
  // transparent; the top byte of add is ignored.
  object.add[0] = object.outerAdd[0] = static_cast<int32_t>(add & 0xFF);
  object.add[1] = object.outerAdd[1] = static_cast<int32_t>((add >> 8) & 0xFF);
  object.add[2] = object.outerAdd[2] = static_cast<int32_t>((add >> 16) & 0xFF);
  object.matrix = Identity();
  int32_t colour_a[4], colour_b[4];
  ColoursFrom(colour, alpha, colour_a, colour_b);
  const Matrix transform = PlacementMatrix(xorigin, yorigin, x, y, xscale, yscale, angle);
  StepObject(this, st, object, transform, gradient_base, colour_a, colour_b, s_antialias);
  s_itemActive = st.active;
}

void CSprite::DrawTiledVector(int32_t frame, float x, float y, float xscale, float yscale, bool tile_x, bool tile_y,
                              float left, float top, float w, float h, uint32_t colour, double alpha) {
  // A zero scale gives tiles without size, which would then be divided by below.
  if (xscale == 0.0f || yscale == 0.0f) return;
  const float tw = std::fabs(xscale) * static_cast<float>(width);
  const float th = std::fabs(yscale) * static_cast<float>(height);
  // Distance from a tile's left edge to the sprite's origin. A negative scale mirrors the tile:
  // width 100, xoffset 20 and xscale -1 give -20 + 100 = 80.
  const float ox = static_cast<float>(xoffset) * xscale + (xscale < 0.0f ? tw : 0.0f);
  const float oy = static_cast<float>(yoffset) * yscale + (yscale < 0.0f ? th : 0.0f);
  if (!tile_x) left = 0.0f;
  if (!tile_y) top = 0.0f;
  float cx = x - left - ox, cy = y - top - oy;
  // fmod keeps the sign of its input, so the width is added and the remainder taken again to land
  // in 0..tw: -30 with tiles of 100 gives 70.
  if (tw > 0.0f && !(cx >= 0.0f && cx < tw)) cx = std::fmod(std::fmod(cx, tw) + tw, tw);
  if (th > 0.0f && !(cy >= 0.0f && cy < th)) cy = std::fmod(std::fmod(cy, th) + th, th);
  // An untiled axis keeps the given position, as the bitmap tiled draw does.
  const float sx = tile_x ? ox + left + (cx > 0.0f ? cx - tw : cx) : x;
  const float sy = tile_y ? oy + top + (cy > 0.0f ? cy - th : cy) : y;
  if ((tile_x && !(tw > 0.0f)) || (tile_y && !(th > 0.0f))) return;
  // The extra column makes up for the part of the first tile that lies before the area. For w 250
  // and tiles of 100, four tiles starting at -30 reach 370.
  const double columns_f = tile_x ? std::ceil(static_cast<double>(w) / tw) + 1.0 : 1.0;
  const double rows_f = tile_y ? std::ceil(static_cast<double>(h) / th) + 1.0 : 1.0;
  // Written as negated comparisons so that NaN is refused as well. The limit on the product bounds
  // the number of draws and also keeps both counts within 32 bits for the casts.
  if (!(columns_f >= 1.0) || !(rows_f >= 1.0) || columns_f * rows_f > 1e7) return;
  const int32_t columns = static_cast<int32_t>(columns_f), rows = static_cast<int32_t>(rows_f);
  // Each tile is a complete DrawVector call that records and restores the states itself, so the
  // cost grows with the number of tiles. Tiles are placed without rotation.
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j)
      DrawVector(frame, static_cast<float>(xoffset), static_cast<float>(yoffset), sx + static_cast<float>(j) * tw,
                 sy + static_cast<float>(i) * th, xscale, yscale, 0.0f, colour, alpha);
}
