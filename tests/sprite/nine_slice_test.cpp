// Nine-slice sprites: the region geometry of a 32 x 32 frame with 8-pixel
// borders drawn larger and smaller, every tile mode, mirroring, origin,
// angle and colour, the geometry cache and what rebuilds it, the six
// properties with their errors (and a tile mode array changed by an
// element's valueOf), and the settings' life through the sprite's anchor
// object.
#include "sprite_draw_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/property_call.h"
#include "value/ref_array.h"

namespace {

using sprite_test::DrawnVertex;

// One drawn quad: destination edges and the source edges (frame pixels)
// shown at them (left/top first; a flipped copy has s0 > s1).
struct Rect {
  float x0, y0, x1, y1, s0x, s0y, s1x, s1y;
};
struct Span {
  float d0, d1, s0, s1;
};

class NineSliceTest : public sprite_test::SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    entry_ = Entry(0, 0, 32, 32, 0, 0, 32, 32);
    sprite_ = TestSprite_At(1, 32, 32);
    sprite_->tpes = {&entry_};
    settings_ = new NineSlice();
    settings_->left = settings_->top = settings_->right = settings_->bottom = 8;
    settings_->enabled = true;
    sprite_->SetNineSlice(settings_);
    GR_NoCulling = 1;  // frames are drawn beyond the small view too
  }

  // The quads of the vertices, two triangles each.
  std::vector<Rect> Quads(const std::vector<DrawnVertex>& v) const {
    std::vector<Rect> out;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
      Rect r{1e9f, 1e9f, -1e9f, -1e9f, 0, 0, 0, 0};
      for (size_t i = q; i < q + 6; ++i) {
        r.x0 = std::min(r.x0, v[i].x);
        r.y0 = std::min(r.y0, v[i].y);
        r.x1 = std::max(r.x1, v[i].x);
        r.y1 = std::max(r.y1, v[i].y);
      }
      for (size_t i = q; i < q + 6; ++i) {
        if (v[i].x == r.x0) r.s0x = v[i].u / tw_;
        if (v[i].x == r.x1) r.s1x = v[i].u / tw_;
        if (v[i].y == r.y0) r.s0y = v[i].v / th_;
        if (v[i].y == r.y1) r.s1y = v[i].v / th_;
      }
      out.push_back(r);
    }
    Sort(&out);
    return out;
  }
  static void Sort(std::vector<Rect>* rects) {
    std::sort(rects->begin(), rects->end(), [](const Rect& a, const Rect& b) {
      return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
    });
  }
  // Every column with every row.
  static std::vector<Rect> Grid(const std::vector<Span>& cols, const std::vector<Span>& rows) {
    std::vector<Rect> out;
    for (const Span& r : rows)
      for (const Span& c : cols) out.push_back(Rect{c.d0, r.d0, c.d1, r.d1, c.s0, r.s0, c.s1, r.s1});
    Sort(&out);
    return out;
  }
  static void ExpectRects(const std::vector<Rect>& got, std::vector<Rect> want, const std::string& what) {
    Sort(&want);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      const Rect &g = got[i], &w = want[i];
      const float a[8] = {g.x0, g.y0, g.x1, g.y1, g.s0x, g.s0y, g.s1x, g.s1y};
      const float b[8] = {w.x0, w.y0, w.x1, w.y1, w.s0x, w.s0y, w.s1x, w.s1y};
      for (int k = 0; k < 8; ++k) EXPECT_NEAR(a[k], b[k], 1e-3) << what << " quad " << i << " value " << k;
    }
  }
  // Draws the sprite at (0, 0) with the size through the scaled draw.
  std::vector<DrawnVertex> DrawAt(float w, float h) {
    sprite_->Draw(0, 0, 0, w / 32.0f, h / 32.0f, 0, 0xFFFFFF, 1);
    return Drawn();
  }

  // The property routines, as scripts reach them through the prototype.
  RValue* Property(const char* name) {
    return settings_->m_prototype->FindSlot(value_test::SlotIdFromName(name));
  }
  RValue Get(const char* name, int32_t index = ARRAY_INDEX_NONE) {
    RValue out;
    RValue_SetUndefined(&out);
    Property_CallGetter(Property(name), &out, settings_, index);
    return out;
  }
  void Set(const char* name, const RValue& value, int32_t index = ARRAY_INDEX_NONE) {
    Property_CallSetter(Property(name), &value, settings_, index);
  }

  TPE entry_;
  CSprite* sprite_ = nullptr;
  NineSlice* settings_ = nullptr;
};

const std::vector<Span> kStretched64 = {{0, 8, 0, 8}, {8, 56, 8, 24}, {56, 64, 24, 32}};
const std::vector<Span> kAtSize32 = {{0, 8, 0, 8}, {8, 24, 8, 24}, {24, 32, 24, 32}};

TEST_F(NineSliceTest, StretchedRegionsKeepTheBordersAtTheirSize) {
  struct Case {
    float size;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {64, kStretched64},                       // centre 48 x 48, scaled by 3
      {32, kAtSize32},                          // drawn at its size
      {12, {{0, 8, 0, 8}, {8, 12, 24, 28}}},  // the end border's first 4 pixels, no middle
      {6, {{0, 6, 0, 6}}},                      // only the top-left corner's first 6 x 6
  };
  for (const Case& c : cases) {
    const std::vector<DrawnVertex> v = DrawAt(c.size, c.size);
    EXPECT_EQ(v.size(), c.spans.size() * c.spans.size() * 6) << c.size;
    ExpectRects(Quads(v), Grid(c.spans, c.spans), "size " + std::to_string(c.size));
  }
  // The borders may also fill the whole frame: no middle is drawn then.
  settings_->left = settings_->right = 16;
  ExpectRects(Quads(DrawAt(64, 32)), Grid({{0, 16, 0, 16}, {48, 64, 16, 32}}, kAtSize32), "borders fill the frame");
}

TEST_F(NineSliceTest, TileModesFillTheirRegions) {
  // The regions of a 64 x 64 draw, with one region replaced.
  auto with = [](int row, int col, const std::vector<Rect>& region, const std::vector<Span>& cols,
                 const std::vector<Span>& rows) {
    std::vector<Rect> out;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        if (r == row && c == col) {
          out.insert(out.end(), region.begin(), region.end());
          continue;
        }
        const Span &x = cols[c], &y = rows[r];
        out.push_back(Rect{x.d0, y.d0, x.d1, y.d1, x.s0, y.s0, x.s1, y.s1});
      }
    return out;
  };
  struct Case {
    const char* what;
    int32_t slot, mode;
    float w, h;
    std::vector<Rect> want;
  };
  const std::vector<Span> cols60 = {{0, 8, 0, 8}, {8, 52, 8, 24}, {52, 60, 24, 32}};
  std::vector<Rect> mirrored;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const float x0 = 8.0f + 16.0f * i, y0 = 8.0f + 16.0f * j;
      const bool fx = (i & 1) != 0, fy = (j & 1) != 0;
      mirrored.push_back(Rect{x0, y0, x0 + 16, y0 + 16, fx ? 24.0f : 8.0f, fy ? 24.0f : 8.0f, fx ? 8.0f : 24.0f,
                              fy ? 8.0f : 24.0f});
    }
  const Case cases[] = {
      {"repeat on the top edge, width 64",
       1,
       NINESLICE_TILE_REPEAT,
       64,
       32,
       with(0, 1, {{8, 0, 24, 8, 8, 0, 24, 8}, {24, 0, 40, 8, 8, 0, 24, 8}, {40, 0, 56, 8, 8, 0, 24, 8}},
            kStretched64, kAtSize32)},
      {"repeat on the top edge, width 60: the last copy cut to 12",
       1,
       NINESLICE_TILE_REPEAT,
       60,
       32,
       with(0, 1, {{8, 0, 24, 8, 8, 0, 24, 8}, {24, 0, 40, 8, 8, 0, 24, 8}, {40, 0, 52, 8, 8, 0, 20, 8}}, cols60,
            kAtSize32)},
      {"mirror on the centre", 4, NINESLICE_TILE_MIRROR, 64, 64, with(1, 1, mirrored, kStretched64, kStretched64)},
      {"once on the centre", 4, NINESLICE_TILE_ONCE, 64, 64,
       with(1, 1, {{8, 8, 24, 24, 8, 8, 24, 24}}, kStretched64, kStretched64)},
      {"hide on the centre", 4, NINESLICE_TILE_HIDE, 64, 64, with(1, 1, {}, kStretched64, kStretched64)},
      {"a mode set out of range by index draws one copy", 0, 9, 64, 64,
       with(1, 0, {{0, 8, 8, 24, 0, 8, 8, 24}}, kStretched64, kStretched64)},
      {"repeat on the left edge, height 60",
       0,
       NINESLICE_TILE_REPEAT,
       32,
       60,
       with(1, 0, {{0, 8, 8, 24, 0, 8, 8, 24}, {0, 24, 8, 40, 0, 8, 8, 24}, {0, 40, 8, 52, 0, 8, 8, 20}}, kAtSize32,
            {{0, 8, 0, 8}, {8, 52, 8, 24}, {52, 60, 24, 32}})},
  };
  for (const Case& c : cases) {
    for (int32_t& m : settings_->tilemode) m = NINESLICE_TILE_STRETCH;
    settings_->tilemode[c.slot] = c.mode;
    settings_->cacheDirty = true;
    ExpectRects(Quads(DrawAt(c.w, c.h)), c.want, c.what);
  }
}

TEST_F(NineSliceTest, NegativeScalesMirrorTheWholeFrameAndKeepTheWinding) {
  for (bool tiled : {false, true}) {
    settings_->tilemode[4] = tiled ? NINESLICE_TILE_REPEAT : NINESLICE_TILE_STRETCH;
    for (float xs : {2.0f, -2.0f})
      for (float ys : {2.0f, -2.0f}) {
        sprite_->Draw(0, 100, 100, xs, ys, 0, 0xFFFFFF, 1);
        const std::vector<DrawnVertex> v = Drawn();
        ASSERT_FALSE(v.empty());
        for (size_t t = 0; t + 3 <= v.size(); t += 3) {
          const float cross =
              (v[t + 1].x - v[t].x) * (v[t + 2].y - v[t].y) - (v[t + 1].y - v[t].y) * (v[t + 2].x - v[t].x);
          EXPECT_GT(cross, 0.0f) << "triangle " << t / 3 << " at scale " << xs << ", " << ys;
        }
        if (xs < 0 && ys > 0 && !tiled) {
          // The corners keep their size, mirrored about the draw position:
          // the frame's left border lands at 92..100 showing 8 down to 0.
          const std::vector<Rect> q = Quads(v);
          ASSERT_EQ(q.size(), 9u);
          EXPECT_FLOAT_EQ(q[2].x0, 92);
          EXPECT_FLOAT_EQ(q[2].x1, 100);
          EXPECT_NEAR(q[2].s0x, 8, 1e-3);
          EXPECT_NEAR(q[2].s1x, 0, 1e-3);
          EXPECT_FLOAT_EQ(q[0].x0, 36);
          EXPECT_FLOAT_EQ(q[0].x1, 44);
        }
      }
  }
}

TEST_F(NineSliceTest, OriginAngleAndColourPlaceAndPaintTheFrame) {
  sprite_->xoffset = 16;
  sprite_->yoffset = 8;
  for (bool tiled : {false, true}) {
    settings_->tilemode[4] = tiled ? NINESLICE_TILE_REPEAT : NINESLICE_TILE_STRETCH;
    const std::string what = tiled ? "tiled" : "stretched";
    // The origin scales with the whole size: (32, 16) at twice the size.
    sprite_->Draw(0, 100, 50, 2, 2, 0, 0x123456, 0.5);
    std::vector<Rect> q = Quads(Drawn());
    ASSERT_FALSE(q.empty());
    EXPECT_FLOAT_EQ(q[0].x0, 68) << what;
    EXPECT_FLOAT_EQ(q[0].y0, 34) << what;
    // The stretched draw of the same size puts the top-left corner at (x, y)
    // (a cached build serves both).
    sprite_->DrawStretched(0, 100, 50, 64, 64, 0xFFFFFF, 1);
    q = Quads(Drawn());
    ASSERT_FALSE(q.empty());
    EXPECT_FLOAT_EQ(q[0].x0, 100) << what;
    EXPECT_FLOAT_EQ(q[0].y0, 50) << what;
    // A quarter turn about the origin: the frame's corner (0, 0), at (-32,
    // -16) from the origin, lands at (x - 16, y + 32).
    sprite_->Draw(0, 100, 50, 2, 2, 90, 0xFFFFFF, 1);
    const std::vector<DrawnVertex> v = Drawn();
    bool found = false;
    for (const DrawnVertex& d : v) found |= std::fabs(d.x - 84) < 1e-3 && std::fabs(d.y - 82) < 1e-3;
    EXPECT_TRUE(found) << what;
  }
  struct Paint {
    uint32_t colour;
    double alpha;
    uint32_t word;
  };
  for (const Paint& p : {Paint{0x123456, 0.5, 0x7F123456u}, Paint{0xFF123456, 2.0, 0xFF123456u},
                         Paint{0x00FF00, -1.0, 0x0000FF00u}}) {
    sprite_->Draw(0, 100, 50, 2, 2, 0, p.colour, p.alpha);
    for (const DrawnVertex& d : Drawn()) ASSERT_EQ(d.colour, p.word) << p.alpha;
  }
}

TEST_F(NineSliceTest, TheCacheIsRebuiltWhenItsKeyOrTheSettingsChange) {
  settings_->tilemode[1] = NINESLICE_TILE_REPEAT;
  TPE second = Entry(0, 0, 32, 32, 0, 0, 32, 32);
  sprite_->frameCount = 2;
  sprite_->tpes = {&entry_, &second};
  CSprite* other = TestSprite_At(2, 32, 32);
  other->tpes = {&entry_};
  other->SetNineSlice(settings_);

  EXPECT_TRUE(settings_->cacheDirty);
  DrawAt(64, 64);
  EXPECT_FALSE(settings_->cacheDirty);
  EXPECT_EQ(settings_->cacheWidth, 64.0f);
  EXPECT_EQ(settings_->cacheSprite, 1);
  EXPECT_EQ(settings_->cacheFrame, 0);
  EXPECT_EQ(settings_->CacheCount(), 11 * 6);  // 8 regions + 3 copies

  // A marked first point shows whether a draw used the kept triangles.
  auto mark = [this] { settings_->cachePositions[0].x = 999; };
  auto kept = [](const std::vector<DrawnVertex>& v) {
    for (const DrawnVertex& d : v)
      if (d.x == 999) return true;
    return false;
  };
  mark();
  EXPECT_TRUE(kept(DrawAt(64, 64))) << "same key";
  EXPECT_FALSE(kept(DrawAt(60, 64))) << "new size";
  mark();
  sprite_->Draw(1, 0, 0, 60 / 32.0f, 2, 0, 0xFFFFFF, 1);
  EXPECT_FALSE(kept(Drawn())) << "new frame";
  EXPECT_EQ(settings_->cacheFrame, 1);
  mark();
  other->Draw(0, 0, 0, 60 / 32.0f, 2, 0, 0xFFFFFF, 1);
  EXPECT_FALSE(kept(Drawn())) << "another sprite";
  EXPECT_EQ(settings_->cacheSprite, 2);
  mark();
  RValue on;
  RValue_SetReal(&on, 1);
  Set("enabled", on);
  other->Draw(0, 0, 0, 60 / 32.0f, 2, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(kept(Drawn())) << "enabled leaves the cache";
  for (const char* border : {"left", "top", "right", "bottom"}) {
    mark();
    RValue eight;
    RValue_SetReal(&eight, 8);
    Set(border, eight);
    EXPECT_TRUE(settings_->cacheDirty) << border;
    other->Draw(0, 0, 0, 60 / 32.0f, 2, 0, 0xFFFFFF, 1);
    EXPECT_FALSE(kept(Drawn())) << border;
  }
  mark();
  RValue one;
  RValue_SetReal(&one, 1);
  Set("tilemode", one, 4);
  EXPECT_TRUE(settings_->cacheDirty);
  other->SetNineSlice(nullptr);
}

TEST_F(NineSliceTest, PropertiesReadAndWriteTheSettings) {
  EXPECT_EQ(settings_->m_objectKind, 20);
  EXPECT_STREQ(settings_->m_className, "NineSlice");
  ASSERT_NE(settings_->m_prototype, nullptr);
  EXPECT_STREQ(settings_->m_prototype->m_className, "NineSlicePrototype");

  settings_->cacheDirty = false;
  RValue v;
  RValue_SetReal(&v, 5.7);
  Set("right", v);
  EXPECT_EQ(settings_->right, 5);
  EXPECT_TRUE(settings_->cacheDirty);
  EXPECT_EQ(Get("right").val, 5.0);
  RValue_SetReal(&v, 0);
  Set("enabled", v);
  EXPECT_FALSE(settings_->enabled);
  EXPECT_EQ(Get("enabled").val, 0.0);

  // An index on a plain field is refused and changes nothing.
  sprite_test::Raised().clear();
  RValue_SetReal(&v, 3);
  Set("left", v, 0);
  EXPECT_EQ(settings_->left, 8);
  RValue ignored = Get("top", 1);
  EXPECT_EQ(sprite_test::Raised(),
            "trying to index a property which is not an array\ntrying to index a property which is not an array\n");

  // "tilemode": one entry by index, or the whole array.
  Set("tilemode", v, 2);
  EXPECT_EQ(settings_->tilemode[2], 3);
  EXPECT_EQ(Get("tilemode", 2).val, 3.0);
  sprite_test::Raised().clear();
  Set("tilemode", v, 5);
  ignored = Get("tilemode", -1);
  EXPECT_EQ(sprite_test::Raised(),
            "trying to access index 5 from an array with 5 elements\n"
            "trying to access index -1 from an array with 5 elements\n");

  RValue modes = value_test::ValueTest::ArrayOf({0, 5, 1, 1, 1});
  value_test::TestNames().lines.clear();
  Set("tilemode", modes);
  EXPECT_EQ(LinesWith("Invalid mode (5) passed to tilemode property in nineslice, defaulting to stretch mode"), 1);
  EXPECT_EQ(std::vector<int32_t>(settings_->tilemode, settings_->tilemode + 5), (std::vector<int32_t>{0, 0, 1, 1, 1}));

  sprite_test::Raised().clear();
  RValue small = value_test::ValueTest::ArrayOf({1, 1});
  Set("tilemode", small);
  EXPECT_EQ(sprite_test::Raised(), "Array passed to tilemode property is too small - should have 5 elements\n");
  RValue_SetReal(&v, 2);
  Set("tilemode", v);  // not an array: ignored
  EXPECT_EQ(settings_->tilemode[1], 0);

  // Each read is a new array; changing it leaves the settings alone.
  RValue a = Get("tilemode");
  RValue b = Get("tilemode");
  ASSERT_EQ(RValue_GetKind(&a), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_NE(a.pRefArray, b.pRefArray);
  ASSERT_EQ(a.pRefArray->length, 5);
  EXPECT_EQ(a.pRefArray->pElements[2].val, 1.0);
  RValue_SetReal(&a.pRefArray->pElements[2], 4);
  EXPECT_EQ(settings_->tilemode[2], 1);
}

// Reading a tile mode runs a struct's valueOf, code that may empty, shrink
// or reallocate the array: the later modes are read as the array stands
// then (0 past its end), and a valueOf that throws to a handler outside
// leaves the modes as they were.
TEST_F(NineSliceTest, ATileModeArrayChangedByAnElementsValueOfIsReadAsItStands) {
  enum class Change { kEmpty, kShrinkToTwo, kReallocate, kThrow };
  const struct {
    Change change;
    std::vector<int32_t> modes;
  } cases[] = {
      {Change::kEmpty, {2, 0, 0, 0, 0}},
      {Change::kShrinkToTwo, {2, 3, 0, 0, 0}},
      {Change::kReallocate, {2, 3, 3, 3, 3}},
      {Change::kThrow, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    for (int32_t& m : settings_->tilemode) m = NINESLICE_TILE_STRETCH;
    settings_->cacheDirty = false;
    RValue modes = value_test::ValueTest::ArrayOf({0, 3, 3, 3, 3});
    RValue hostile = StructWithValueOf(test_values::ActingValueOf);
    RValue_Copy(&modes.pRefArray->pElements[0], &hostile);
    RefArray* a = modes.pRefArray;
    int calls = 0;
    test_values::g_valueOfNumber = 2.0;
    test_values::g_valueOfAction = [a, &c, &calls] {
      ++calls;
      switch (c.change) {
        case Change::kEmpty: Array_Resize(a, 0); break;
        case Change::kShrinkToTwo: Array_Resize(a, 2); break;
        case Change::kReallocate: Array_Resize(a, 4096); break;
        case Change::kThrow: vm::g_exception_state.handler_found = true; break;
      }
    };
    Set("tilemode", modes);
    test_values::g_valueOfAction = nullptr;
    Exception_ResetState();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::vector<int32_t>(settings_->tilemode, settings_->tilemode + 5), c.modes);
    EXPECT_EQ(settings_->cacheDirty, c.change != Change::kThrow);
    RValue_Free(&hostile);
    RValue_Free(&modes);
  }
}

TEST_F(NineSliceTest, ASpriteKeepsItsSettingsAliveUntilItLetsThemGo) {
  CScriptObject* anchor = sprite_->nineSliceObject;
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->m_objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_TRUE(ObjectContainer_Contains(anchor));
  GC_CollectAll();
  ASSERT_TRUE(InTable(settings_)) << "only the sprite refers to the settings";

  // Replacing the settings keeps the one anchor.
  auto* replacement = new NineSlice();
  sprite_->SetNineSlice(replacement);
  EXPECT_EQ(sprite_->nineSliceObject, anchor);
  GC_CollectAll();
  EXPECT_FALSE(InTable(settings_));
  settings_ = nullptr;
  ASSERT_TRUE(InTable(replacement));

  // Clearing the sprite lets the anchor and the settings go.
  sprite_->Clear();
  EXPECT_EQ(sprite_->nineSlice, nullptr);
  EXPECT_EQ(sprite_->nineSliceObject, nullptr);
  EXPECT_FALSE(ObjectContainer_Contains(anchor));
  GC_CollectAll();
  EXPECT_FALSE(InTable(replacement));
  EXPECT_FALSE(InTable(anchor));
}

TEST_F(NineSliceTest, ADrawWithoutATextureDrawsNothing) {
  sprite_->tpes = {nullptr};
  sprite_->Draw(0, 0, 0, 2, 2, 0, 0xFFFFFF, 1);
  settings_->tilemode[4] = NINESLICE_TILE_REPEAT;
  sprite_->Draw(0, 0, 0, 2, 2, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(LinesWith("Error attempting"), 0);
  // Only bitmap sprites are cut.
  sprite_->tpes = {&entry_};
  settings_->Draw(0, 0, 64, 64, 0, 0xFFFFFF, 1, 0, nullptr, false);
  sprite_->type = SPRITE_TYPE_VECTOR;
  settings_->Draw(0, 0, 64, 64, 0, 0xFFFFFF, 1, 0, sprite_, false);
  sprite_->type = SPRITE_TYPE_BITMAP;
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace
