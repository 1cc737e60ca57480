// The textured quad's placement and its common-case append, inline for the
// draws that write a page entry's quad without a call (GR_TPE_DrawExt and
// sprite drawing's common case). Everything else about textured quads is
// in textured_quads.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"

namespace textured_quads_internal {

struct Quad {
  float x[4], y[4];  // TL, TR, BR, BL
};

// Corners at local offsets about the anchor, rotated unless the angle is
// below the threshold. Inline with the write, so a draw's corners stay in
// registers from here to the batch.
[[gnu::always_inline]] inline Quad Place(float x, float y, float L, float T, float R, float B, float angle,
                                         float threshold) {
  if (std::fabs(angle) < threshold) {
    // Two sums per axis, each corner taking its own (no loop for the
    // vectoriser to keep or drop by what surrounds the call).
    const float xl = x + L, xr = x + R, yt = y + T, yb = y + B;
    return Quad{{xl, xr, xr, xl}, {yt, yt, yb, yb}};
  }
  const float px[4] = {L, R, R, L}, py[4] = {T, T, B, B};
  Quad q;
  const float s = std::sin(angle), c = std::cos(angle);
  for (int i = 0; i < 4; ++i) {
    q.x[i] = x + c * px[i] + s * py[i];
    q.y[i] = y - s * px[i] + c * py[i];
  }
  return q;
}

// Triangles TL-TR-BR and BR-BL-TL at depth z into six vertices of the batch.
[[gnu::always_inline]] inline void Write(Vertex24* v, const Quad& q, float uL, float vT, float uR, float vB,
                                         uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float z) {
  // Each corner from its values, not read back from the batch (a read of
  // what was just written in pieces stalls).
  const Vertex24 tl{uL, vT, c0, q.x[0], q.y[0], z}, tr{uR, vT, c1, q.x[1], q.y[1], z},
      br{uR, vB, c2, q.x[2], q.y[2], z}, bl{uL, vB, c3, q.x[3], q.y[3], z};
  v[0] = tl;
  v[1] = tr;
  v[2] = br;
  v[3] = br;
  v[4] = bl;
  v[5] = tl;
}

// The entry's quad corners about (x, y) and its UVs on the page.
struct EntryQuad {
  Quad q;
  float uL, vT, uR, vB;
};
[[gnu::always_inline]] inline EntryQuad PlaceEntry(const TPE* tpe, const Texture* t, float xorigin, float yorigin,
                                                   float x, float y, float xscale, float yscale, float angle) {
  const float L = (tpe->targetX - xorigin) * xscale, T = (tpe->targetY - yorigin) * yscale;
  return {Place(x, y, L, T, L + tpe->targetW * xscale, T + tpe->targetH * yscale, angle, 0.001f),
          tpe->srcX * t->texelWidth, tpe->srcY * t->texelHeight, (tpe->srcX + tpe->srcW) * t->texelWidth,
          (tpe->srcY + tpe->srcH) * t->texelHeight};
}

// GR_TPE_DrawExt's common case: a ready page, white at the kept alpha, a
// target of nonzero size, no rotation, room in the batch's run. Writes the
// quad and answers true then; otherwise writes nothing and answers false
// (the caller takes GR_TPE_DrawExt, which draws every case).
[[gnu::always_inline]] inline bool AppendEntryQuad(const TPE* tpe, float xorigin, float yorigin, float x, float y,
                                                   float xscale, float yscale, float angle, uint32_t colour,
                                                   double alpha) {
  Texture* t = tpe != nullptr ? GR_Texture_ReadyForDraw(tpe->texture) : nullptr;
  const uint32_t* c = primitives_internal::CachedWhite(colour, alpha);
  if (t == nullptr || c == nullptr || tpe->targetW == 0 || tpe->targetH == 0 || !(std::fabs(angle) < 0.001f) ||
      !Graphics::internal::CanAppendVerts(4, t->backend, 24, 6)) [[unlikely]]
    return false;
  const EntryQuad e = PlaceEntry(tpe, t, xorigin, yorigin, x, y, xscale, yscale, angle);
  Write(reinterpret_cast<Vertex24*>(Graphics::internal::AppendVerts(6)), e.q, e.uL, e.vT, e.uR, e.vB, c[0], c[1],
        c[2], c[3], Graphics::DrawDepth());
  return true;
}

}  // namespace textured_quads_internal
