#include "sprite/nine_slice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "core/console.h"
#include "gfx/array_numbers.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "value/class_binding.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/held_object.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/ref_array.h"

namespace {

CScriptObject* s_prototype = nullptr;

// ---------------------------------------------------------------- properties

NineSlice* SettingsOf(CScriptObject* self) { return dynamic_cast<NineSlice*>(self); }

bool Indexed(int64_t index) { return index != ARRAY_INDEX_NONE; }

void NotAnArray() { Error_Raise("trying to index a property which is not an array"); }

template <int32_t NineSlice::*Field>
RValue* GetBorder(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  if (Indexed(args[0]->v64)) {
    NotAnArray();
    return result;
  }
  RValue_SetReal(result, static_cast<double>(s->*Field));
  return result;
}

template <int32_t NineSlice::*Field>
RValue* SetBorder(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  if (Indexed(args[1]->v64)) {
    NotAnArray();
    return result;
  }
  s->*Field = RValue_ToInt32(args[0]);
  s->cacheDirty = true;
  return result;
}

RValue* GetEnabled(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  if (Indexed(args[0]->v64)) {
    NotAnArray();
    return result;
  }
  RValue_SetReal(result, s->enabled ? 1.0 : 0.0);
  return result;
}

RValue* SetEnabled(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  if (Indexed(args[1]->v64)) {
    NotAnArray();
    return result;
  }
  s->enabled = RValue_ToBool(args[0]);
  return result;
}

bool ModeIndexValid(int64_t index) {
  if (index >= 0 && index < kNineSliceTileModes) return true;
  Error_Raise("trying to access index %d from an array with %d elements", static_cast<int32_t>(index),
              kNineSliceTileModes);
  return false;
}

RValue* GetTileMode(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  const int64_t index = args[0]->v64;
  if (!Indexed(index)) {
    const int32_t* m = s->tilemode;
    Array_CreateReals(result, kNineSliceTileModes, static_cast<double>(m[0]), static_cast<double>(m[1]),
                      static_cast<double>(m[2]), static_cast<double>(m[3]), static_cast<double>(m[4]));
    return result;
  }
  if (ModeIndexValid(index)) RValue_SetReal(result, static_cast<double>(s->tilemode[index]));
  return result;
}

RValue* SetTileMode(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  NineSlice* s = SettingsOf(self);
  if (s == nullptr) return result;
  const RValue* value = args[0];
  const int64_t index = args[1]->v64;
  if (Indexed(index)) {
    // Stored as given: a mode outside 0..4 draws as one copy.
    if (!ModeIndexValid(index)) return result;
    s->tilemode[index] = RValue_ToInt32(value);
    s->cacheDirty = true;
    return result;
  }
  if (RValue_GetKind(value) != VALUE_ARRAY) return result;
  RefArray* a = value->pRefArray;
  if (a == nullptr || (a->length > 0 && a->pElements == nullptr)) {
    Error_Raise("Invalid array passed to tilemode property");
    return result;
  }
  if (a->length < kNineSliceTileModes) {
    Error_Raise("Array passed to tilemode property is too small - should have %d elements", kNineSliceTileModes);
    return result;
  }
  // An element's valueOf may resize, empty or replace the array: each
  // element is read as the array stands at its turn, and nothing is stored
  // once one threw to a handler outside.
  int32_t modes[kNineSliceTileModes];
  const bool read = Gfx_ForEachArrayNumber(a, kNineSliceTileModes, [&modes](int32_t i, const RValue* element) {
    int32_t mode = RValue_ToInt32(element);
    if (mode < NINESLICE_TILE_STRETCH || mode > NINESLICE_TILE_HIDE) {
      DebugOutputConsole.Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                                mode);
      mode = NINESLICE_TILE_STRETCH;
    }
    modes[i] = mode;
  });
  if (!read) return result;
  std::copy(std::begin(modes), std::end(modes), s->tilemode);
  s->cacheDirty = true;
  return result;
}

const ClassPropertyRecord kProperties[] = {
    {"left", GetBorder<&NineSlice::left>, SetBorder<&NineSlice::left>},
    {"top", GetBorder<&NineSlice::top>, SetBorder<&NineSlice::top>},
    {"right", GetBorder<&NineSlice::right>, SetBorder<&NineSlice::right>},
    {"bottom", GetBorder<&NineSlice::bottom>, SetBorder<&NineSlice::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

// ------------------------------------------------------------------ anchor

// The collected object through which a sprite keeps its settings alive:
// object kind 7, in the game's object container while the sprite has
// settings; its marking marks the sprite's settings. The sprite detaches it
// before letting it go, so an anchor the collector has not swept yet never
// reads a sprite that changed or is gone.
class NineSliceAnchor : public HeldObject {
 public:
  explicit NineSliceAnchor(const CSprite* sprite) : sprite_(sprite) {}

  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override {
    if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
    if (sprite_ != nullptr && sprite_->nineSlice != nullptr) GC_PushMark(sprite_->nineSlice, false);
    return true;
  }
  void Detach() { sprite_ = nullptr; }

 private:
  const CSprite* sprite_;
};

// ------------------------------------------------------------------ geometry

using Point = NineSlice::Point;

// Where a frame's pixels lie on its texture: through the page entry, or the
// whole texture for a frame that is a texture of its own.
struct FrameSource {
  Texture* texture = nullptr;
  float srcX = 0, srcY = 0;
  float targetX = 0, targetY = 0, targetW = 0, targetH = 0;
  float rx = 1, ry = 1;  // page pixels per frame pixel

  float U(float p) const { return (srcX * rx + (p - targetX)) * texture->texelWidth / rx; }
  float V(float p) const { return (srcY * ry + (p - targetY)) * texture->texelHeight / ry; }
};

bool FetchFrame(const CSprite* sprite, int32_t frame, FrameSource* out) {
  const auto f = static_cast<size_t>(frame);
  if (sprite->HasPages()) {
    const TPE* tpe = f < sprite->tpes.size() ? sprite->tpes[f] : nullptr;
    if (tpe == nullptr) return false;
    out->texture = GR_Texture_Get(tpe->texture, false, false, false, true);
    if (out->texture == nullptr) return false;
    out->srcX = tpe->srcX;
    out->srcY = tpe->srcY;
    out->targetX = tpe->targetX;
    out->targetY = tpe->targetY;
    out->targetW = tpe->targetW;
    out->targetH = tpe->targetH;
    out->rx = tpe->srcW > 0 && tpe->targetW > 0 ? static_cast<float>(tpe->targetW) / tpe->srcW : 1.0f;
    out->ry = tpe->srcH > 0 && tpe->targetH > 0 ? static_cast<float>(tpe->targetH) / tpe->srcH : 1.0f;
    return true;
  }
  if (f >= sprite->textures.size()) return false;
  out->texture = GR_Texture_Get(sprite->textures[f], false, false, false, true);
  if (out->texture == nullptr) return false;
  out->targetW = static_cast<float>(sprite->width);
  out->targetH = static_cast<float>(sprite->height);
  return true;
}

// The four source edges (frame pixels) and destination edges (draw pixels,
// from 0) of one axis: frame size w, draw size d, borders a (start) and b
// (end). The borders are never scaled.
struct Axis {
  float s[4];
  float d[4];
};
Axis MakeAxis(float w, float d, float a, float b) {
  if (d >= a + b) return Axis{{0, a, w - b, w}, {0, a, d - b, d}};
  if (d >= a) return Axis{{0, a, w - b, w - b + (d - a)}, {0, a, a, d}};
  return Axis{{0, d, d, d}, {0, d, d, d}};
}

// Collects the triangles of the regions: frame-local positions (mirrored)
// and texture coordinates, two triangles per quad.
class Builder {
 public:
  Builder(const FrameSource& source, float mx, float my, std::vector<Point>* pos, std::vector<Point>* uv)
      : src_(source), mx_(mx), my_(my), pos_(pos), uv_(uv) {}

  // One quad: destination [dx0, dx1] x [dy0, dy1] showing the source
  // rectangle from (sx0, sy0) to (sx1, sy1) (reversed edges flip it), with
  // the source kept inside the page entry's image: a trimmed border shrinks
  // the destination in proportion.
  void Quad(float dx0, float dy0, float dx1, float dy1, float sx0, float sy0, float sx1, float sy1) {
    if (!Clip(&dx0, &dx1, &sx0, &sx1, src_.targetX, src_.targetX + src_.targetW)) return;
    if (!Clip(&dy0, &dy1, &sy0, &sy1, src_.targetY, src_.targetY + src_.targetH)) return;
    const float uL = src_.U(sx0), uR = src_.U(sx1), vT = src_.V(sy0), vB = src_.V(sy1);
    const Point tl{dx0 * mx_, dy0 * my_}, tr{dx1 * mx_, dy0 * my_}, br{dx1 * mx_, dy1 * my_},
        bl{dx0 * mx_, dy1 * my_};
    const Point ttl{uL, vT}, ttr{uR, vT}, tbr{uR, vB}, tbl{uL, vB};
    if ((mx_ > 0) == (my_ > 0)) {
      Put(tl, ttl), Put(tr, ttr), Put(bl, tbl);
      Put(bl, tbl), Put(tr, ttr), Put(br, tbr);
    } else {
      Put(bl, tbl), Put(tr, ttr), Put(tl, ttl);
      Put(br, tbr), Put(tr, ttr), Put(bl, tbl);
    }
  }

 private:
  // Cuts [d0, d1] where its source [s0, s1] leaves [lo, hi]; false when
  // nothing is left.
  static bool Clip(float* d0, float* d1, float* s0, float* s1, float lo, float hi) {
    if (!(*d1 > *d0) || *s1 == *s0) return false;
    const float ds = *s1 - *s0;
    float ta = (lo - *s0) / ds, tb = (hi - *s0) / ds;
    if (ta > tb) std::swap(ta, tb);
    const float a = std::max(ta, 0.0f), b = std::min(tb, 1.0f);
    if (!(b > a)) return false;
    const float dd = *d1 - *d0, os0 = *s0, od0 = *d0;
    if (a > 0.0f) {
      *d0 = od0 + dd * a;
      *s0 = os0 + ds * a;
    }
    if (b < 1.0f) {
      *d1 = od0 + dd * b;
      *s1 = os0 + ds * b;
    }
    return *d1 > *d0;
  }
  void Put(const Point& p, const Point& t) {
    pos_->push_back(p);
    uv_->push_back(t);
  }

  const FrameSource& src_;
  float mx_, my_;
  std::vector<Point>* pos_;
  std::vector<Point>* uv_;
};

// Copies of one region beyond this many are not drawn (a tiny source drawn
// huge would otherwise ask for unbounded memory).
constexpr double kMaxCopies = 262144.0;

// Region (row, column) -> index into `tilemode`; -1 for the corners.
constexpr int32_t kRegionMode[3][3] = {{-1, 1, -1}, {0, 4, 2}, {-1, 3, -1}};

void BuildRegions(Builder* b, const Axis& ax, const Axis& ay, const int32_t* modes) {
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t slot = kRegionMode[r][c];
      const int32_t mode = modes == nullptr || slot < 0 ? NINESLICE_TILE_STRETCH : modes[slot];
      if (mode == NINESLICE_TILE_HIDE) continue;
      const float sx0 = ax.s[c], sx1 = ax.s[c + 1], sy0 = ay.s[r], sy1 = ay.s[r + 1];
      const float dx0 = ax.d[c], dx1 = ax.d[c + 1], dy0 = ay.d[r], dy1 = ay.d[r + 1];
      const float sw = sx1 - sx0, sh = sy1 - sy0, dw = dx1 - dx0, dh = dy1 - dy0;
      if (!(sw > 0) || !(sh > 0) || !(dw > 0) || !(dh > 0)) continue;
      if (mode == NINESLICE_TILE_STRETCH) {
        b->Quad(dx0, dy0, dx1, dy1, sx0, sy0, sx1, sy1);
        continue;
      }
      const bool tiled = mode == NINESLICE_TILE_REPEAT || mode == NINESLICE_TILE_MIRROR;
      const double n = tiled ? std::ceil(static_cast<double>(dw) / sw) : 1.0;
      const double m = tiled ? std::ceil(static_cast<double>(dh) / sh) : 1.0;
      if (n * m > kMaxCopies) continue;
      const bool mirror = mode == NINESLICE_TILE_MIRROR;
      for (int32_t j = 0; j < static_cast<int32_t>(m); ++j) {
        const float y0 = dy0 + static_cast<float>(j) * sh;
        const float y1 = std::min(y0 + sh, dy1);
        const float fy = (y1 - y0) / sh;
        const bool flip_y = mirror && (j & 1) != 0;
        const float ty0 = flip_y ? sy1 : sy0, ty1 = flip_y ? sy1 - sh * fy : sy0 + sh * fy;
        for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
          const float x0 = dx0 + static_cast<float>(i) * sw;
          const float x1 = std::min(x0 + sw, dx1);
          const float fx = (x1 - x0) / sw;
          const bool flip_x = mirror && (i & 1) != 0;
          const float tx0 = flip_x ? sx1 : sx0, tx1 = flip_x ? sx1 - sw * fx : sx0 + sw * fx;
          b->Quad(x0, y0, x1, y1, tx0, ty0, tx1, ty1);
        }
      }
    }
  }
}

struct Geometry {
  Axis x, y;
  float mx, my;
};
Geometry MakeGeometry(const NineSlice& s, const CSprite* sprite, float width, float height) {
  const float w = static_cast<float>(sprite->width), h = static_cast<float>(sprite->height);
  auto border = [](int32_t v, float size) { return std::clamp(static_cast<float>(v), 0.0f, size); };
  return Geometry{MakeAxis(w, std::fabs(width), border(s.left, w), border(s.right, w)),
                  MakeAxis(h, std::fabs(height), border(s.top, h), border(s.bottom, h)), width < 0 ? -1.0f : 1.0f,
                  height < 0 ? -1.0f : 1.0f};
}

// The stretch path's scratch (nine quads at most; main thread only).
std::vector<Point>& ScratchPositions() {
  static std::vector<Point> v;
  return v;
}
std::vector<Point>& ScratchUVs() {
  static std::vector<Point> v;
  return v;
}

// Places the frame-local points (origin offsets ox, oy; angle in degrees)
// at (x, y) and writes them into the batch, at most 5461 triangles a run.
void Emit(const FrameSource& fs, const std::vector<Point>& pos, const std::vector<Point>& uv, float x, float y,
          float ox, float oy, float angle, uint32_t word) {
  const float z = Graphics::DrawDepth();
  const bool turned = angle != 0.0f;
  const float t = angle * 0.017453292f;
  const float c = turned ? std::cos(t) : 1.0f, s = turned ? std::sin(t) : 0.0f;
  constexpr size_t kRun = 5461 * 3;
  const size_t total = pos.size();
  for (size_t start = 0; start < total; start += kRun) {
    const size_t count = std::min(kRun, total - start);
    auto* v = reinterpret_cast<Vertex24*>(
        Graphics::AllocVerts(4, fs.texture->backend, 24, static_cast<int32_t>(count)));
    if (v == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
      const Point& p = pos[start + i];
      const float px = p.x - ox, py = p.y - oy;
      Vertex24 out{uv[start + i].x, uv[start + i].y, word, 0, 0, z};
      if (turned) {
        out.x = px * c + py * s + x;
        out.y = -px * s + py * c + y;
      } else {
        out.x = px + x;
        out.y = py + y;
      }
      std::memcpy(v + i, &out, sizeof out);
    }
  }
}

uint32_t ColourWord(uint32_t colour, double alpha) {
  const double scaled = alpha * 255.0;
  int32_t a;
  if (!(scaled >= 0.0)) {
    a = 0;
  } else if (scaled >= 256.0) {
    a = 255;
  } else {
    a = std::min(static_cast<int32_t>(scaled), 255);
  }
  return (static_cast<uint32_t>(a) << 24) | (colour & 0xFFFFFFu);
}

}  // namespace

// ------------------------------------------------------------------ NineSlice

NineSlice::NineSlice() : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = kNineSliceObjectKind;
  CScriptObject::BindClass(this, &s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                           static_cast<int32_t>(std::size(kProperties)));
}

NineSlice::~NineSlice() = default;

void NineSlice::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void NineSlice::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

bool NineSlice::Tiles() const {
  for (int32_t m : tilemode)
    if (m != NINESLICE_TILE_STRETCH) return true;
  return false;
}

void NineSlice::RebuildCache(float width, float height, int32_t frame, const CSprite* sprite) {
  cacheWidth = width;
  cacheHeight = height;
  cacheFrame = frame;
  cacheSprite = sprite->index;
  cacheDirty = false;
  cachePositions.clear();
  cacheUVs.clear();
  FrameSource fs;
  if (!FetchFrame(sprite, frame, &fs)) {
    cacheDirty = true;  // nothing to build from; try again next time
    return;
  }
  const Geometry g = MakeGeometry(*this, sprite, width, height);
  Builder b(fs, g.mx, g.my, &cachePositions, &cacheUVs);
  BuildRegions(&b, g.x, g.y, tilemode);
}

void NineSlice::Draw(float x, float y, float width, float height, float angle, uint32_t colour, double alpha,
                     int32_t frame, CSprite* sprite, bool ignore_origin) {
  if (sprite == nullptr || sprite->type != SPRITE_TYPE_BITMAP || sprite->frameCount <= 0) return;
  if (sprite->width <= 0 || sprite->height <= 0 || !std::isfinite(width) || !std::isfinite(height)) return;
  frame = Sprite_WrapFrame(frame, sprite->frameCount);
  FrameSource fs;
  if (!FetchFrame(sprite, frame, &fs)) return;
  // The origin scales with the whole size, not through the border geometry;
  // taken at every draw, so a cached build serves draws with and without it.
  const float ox = ignore_origin ? 0.0f : static_cast<float>(sprite->xoffset) * width / sprite->width;
  const float oy = ignore_origin ? 0.0f : static_cast<float>(sprite->yoffset) * height / sprite->height;
  const uint32_t word = ColourWord(colour, alpha);
  if (!Tiles()) {
    std::vector<Point>& pos = ScratchPositions();
    std::vector<Point>& uv = ScratchUVs();
    pos.clear();
    uv.clear();
    const Geometry g = MakeGeometry(*this, sprite, width, height);
    Builder b(fs, g.mx, g.my, &pos, &uv);
    BuildRegions(&b, g.x, g.y, nullptr);
    Emit(fs, pos, uv, x, y, ox, oy, angle, word);
    return;
  }
  if (cacheDirty || cacheWidth != width || cacheHeight != height || cacheFrame != frame ||
      cacheSprite != sprite->index)
    RebuildCache(width, height, frame, sprite);
  cacheOriginX = ox;
  cacheOriginY = oy;
  Emit(fs, cachePositions, cacheUVs, x, y, ox, oy, angle, word);
}

// ------------------------------------------------------------------ sprite

void CSprite::SetNineSlice(NineSlice* settings) {
  nineSlice = settings;
  if (settings != nullptr) {
    if (nineSliceObject == nullptr) {
      auto* anchor = new (std::nothrow) NineSliceAnchor(this);
      if (anchor == nullptr) return;
      nineSliceObject = anchor;
      ObjectContainer_Add(anchor);
    }
    GC_WriteBarrier(nineSliceObject, settings);
    return;
  }
  if (nineSliceObject != nullptr) {
    // Once the game's container is gone the collector may have freed the
    // anchor already: it is only forgotten then.
    if (ObjectContainer_Global() != nullptr) {
      static_cast<NineSliceAnchor*>(nineSliceObject)->Detach();
      ObjectContainer_Remove(nineSliceObject);
    }
    nineSliceObject = nullptr;
  }
}
