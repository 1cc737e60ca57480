// The sprite draw operations on the recording device: the frame each
// chooses (floor, truncation, wrapping, the embedded-sequence guard), the
// quads, texture coordinates and colours they hand on, culling against the
// view (and GR_NoCulling), the profiler's sections, the numbered error
// lines of refused frames and the nine-slice refusals.
#include <functional>

#include "sprite_draw_fixture.h"
#include "world/instance.h"
#include "world/instance_sprite.h"

namespace {

using sprite_test::DrawnVertex;

// A 4-frame sprite 4 x 8 with origin (2, 4); frame i is the page's column
// 4i .. 4i + 4, so a quad's left texture coordinate names its frame.
class SpriteDrawOpsTest : public sprite_test::SpriteDrawTest {
 protected:
  // The base set-up has to come first, as Entry refers to the page it creates. The sprite then
  // keeps pointers into entries_, which must outlive it.
  void SetUp() override {
    SpriteDrawTest::SetUp();
    for (int16_t i = 0; i < 4; ++i) entries_[i] = Entry(static_cast<int16_t>(4 * i), 0, 4, 8, 0, 0, 4, 8);
    sprite_ = TestSprite_At(0, 4, 8);
    sprite_->frameCount = 4;
    sprite_->tpes = {&entries_[0], &entries_[1], &entries_[2], &entries_[3]};
    // The origin is the centre of the 4 x 8 frame. The farthest corner is about 4.47 from it, so a
    // radius of 5 encloses the whole sprite.
    sprite_->xoffset = 2;
    sprite_->yoffset = 4;
    sprite_->boundingRadius = 5;
    instance_ = std::make_unique<CInstance>(0, nullptr);
  }
  void TearDown() override {
    // The instance goes before the base class takes the game down.
    instance_.reset();
    SpriteDrawTest::TearDown();
  }

  // The frame of one drawn quad (-1: nothing or more than one quad).
  int32_t DrawnFrame() {
    // Takes the first vertex as the left edge, which holds for the unmirrored quads drawn here: u
    // = 12 x tw_ gives 12 / 4 = frame 3.
    const std::vector<DrawnVertex> v = Drawn();
    if (v.size() != 6) return -1;
    return static_cast<int32_t>(std::lround(v[0].u / tw_ / 4.0f));
  }
  // Sets position and image index only; scale, blend and alpha keep whatever the test last gave
  // them.
  void PlaceInstance(float x, float y, float image) {
    instance_->x = x;
    instance_->y = y;
    instance_->image_index = image;
  }

  TPE entries_[4];
  CSprite* sprite_ = nullptr;
  std::unique_ptr<CInstance> instance_;
};

TEST_F(SpriteDrawOpsTest, EachOperationChoosesItsFrame) {
  struct Case {
    const char* what;
    std::function<void(CSprite*, CInstance*)> draw;
    int32_t frame;
  };
  // Whole frame numbers wrap into the four frames: 9 becomes 1, 5 becomes 1, and -2 becomes 2.
  // Fractions show the rounding first: 6.9 is cut to 6 and wraps to 2, and -0.5 gives 3 when
  // floored but 0 when truncated.
  const Case cases[] = {
      {"Draw 2.7 (floor)", [](CSprite* s, CInstance*) { s->Draw(2.7, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, 2},
      {"Draw -0.5 (floor -1)", [](CSprite* s, CInstance*) { s->Draw(-0.5, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, 3},
      {"Draw 9 (modulo)", [](CSprite* s, CInstance*) { s->Draw(9, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, 1},
      {"DrawSimple -0.5 (truncated 0)", [](CSprite* s, CInstance*) { s->DrawSimple(-0.5, 20, 20); }, 0},
      {"DrawSimple -1", [](CSprite* s, CInstance*) { s->DrawSimple(-1, 20, 20); }, 3},
      {"DrawSimple 6.9", [](CSprite* s, CInstance*) { s->DrawSimple(6.9, 20, 20); }, 2},
      {"DrawInstance 2.7", [](CSprite* s, CInstance* i) { i->image_index = 2.7f; Instance_DrawSprite(s, i); }, 2},
      {"DrawInstance -0.5 (truncated)", [](CSprite* s, CInstance* i) { i->image_index = -0.5f; Instance_DrawSprite(s, i); },
       0},
      {"DrawInstanceSimple -1",
       [](CSprite* s, CInstance* i) { i->image_index = -1.0f; Instance_DrawSpriteSimple(s, i); }, 3},
      {"DrawStretched -1", [](CSprite* s, CInstance*) { s->DrawStretched(-1, 20, 20, 8, 8, 0xFFFFFF, 1); }, 3},
      {"DrawPart 5", [](CSprite* s, CInstance*) { s->DrawPart(5, 0, 0, 4, 8, 20, 20, 1, 1, 0xFFFFFF, 1); }, 1},
      {"DrawGeneral -2",
       [](CSprite* s, CInstance*) {
         s->DrawGeneral(-2, 0, 0, 4, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
       },
       2},
  };
  // Well inside the view, so culling cannot hide a quad. The instance rows set their own image
  // index.
  PlaceInstance(20, 20, 0);
  for (const Case& c : cases) {
    c.draw(sprite_, instance_.get());
    EXPECT_EQ(DrawnFrame(), c.frame) << c.what;
  }
}

TEST_F(SpriteDrawOpsTest, NoFramesOrANegativeImageWithASequenceDrawNothing) {
  int dummy = 0;
  // Any non-null pointer makes the sprite count as having a sequence. This one points at an int,
  // so it may be tested against null but not followed, and it is taken out again below.
  sprite_->sequence = reinterpret_cast<Sequence*>(&dummy);
  sprite_->DrawSimple(-1, 20, 20);
  sprite_->Draw(-0.5, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  sprite_->DrawStretched(-1, 20, 20, 8, 8, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  // The instance draws have no such guard.
  PlaceInstance(20, 20, -1);
  Instance_DrawSprite(sprite_, instance_.get());
  // Image index -1 wraps to the last frame, just as it does without a sequence.
  EXPECT_EQ(DrawnFrame(), 3);
  sprite_->sequence = nullptr;

  // With no frames there is nothing to wrap a frame number into, so every draw has to stop before
  // choosing one. Such a sprite is not an error and leaves no line on the console.
  sprite_->frameCount = 0;
  PlaceInstance(20, 20, 0);
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  sprite_->DrawSimple(0, 20, 20);
  Instance_DrawSprite(sprite_, instance_.get());
  Instance_DrawSpriteSimple(sprite_, instance_.get());
  sprite_->DrawPos(0, 0, 0, 4, 0, 4, 4, 0, 4, 1);
  sprite_->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(LinesWith("Error attempting"), 0);
}

TEST_F(SpriteDrawOpsTest, QuadsCarryPositionTextureCoordinatesAndColour) {
  // Origin (2, 4) scaled by (2, 3) about (10, 20); red at half alpha.
  sprite_->Draw(1, 10, 20, 2, 3, 0, 0x0000FF, 0.5);
  // Vertex 0 is the top-left corner and vertex 2 the bottom-right one, so these two give the whole
  // rectangle.
  std::vector<DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 6);   // 10 - 2 x 2
  EXPECT_FLOAT_EQ(v[0].y, 8);   // 20 - 4 x 3
  EXPECT_FLOAT_EQ(v[2].x, 14);  // + 4 x 2
  EXPECT_FLOAT_EQ(v[2].y, 32);  // + 8 x 3
  EXPECT_FLOAT_EQ(v[0].u, 4 * tw_);
  EXPECT_FLOAT_EQ(v[2].u, 8 * tw_);
  EXPECT_FLOAT_EQ(v[2].v, 8 * th_);
  // Half of 255 is 127.5, which is cut to 127, or 0x7F.
  for (const DrawnVertex& d : v) EXPECT_EQ(d.colour, 0x7F0000FFu);

  // Degrees become radians: a quarter turn takes the top-left corner's
  // offset (-4, -12) to (-12, 4).
  sprite_->Draw(0, 10, 20, 2, 3, 90, 0xFFFFFF, 1);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // 10 - 12 = -2 and 20 + 4 = 24. The comparison is approximate because the corner goes through a
  // sine and cosine.
  EXPECT_NEAR(v[0].x, -2, 1e-4);
  EXPECT_NEAR(v[0].y, 24, 1e-4);

  // The instance draw reads the instance's fields.
  PlaceInstance(10, 20, 1);
  // The same position and scale as the first draw, so the corners must match it; only the frame
  // number, colour and alpha now come from the instance.
  instance_->image_xscale = 2;
  instance_->image_yscale = 3;
  instance_->image_blend = 0x00FF00;
  instance_->image_alpha = 1;
  Instance_DrawSprite(sprite_, instance_.get());
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 6);
  EXPECT_FLOAT_EQ(v[2].y, 32);
  EXPECT_EQ(v[0].colour, 0xFF00FF00u);

  // The simple forms: at (x - xoffset, y - yoffset), unscaled, the draw
  // alpha in white.
  GR_Draw_SetAlpha(0.5);
  sprite_->DrawSimple(2, 10, 20);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 8);
  EXPECT_FLOAT_EQ(v[0].y, 16);
  EXPECT_FLOAT_EQ(v[2].x, 12);
  EXPECT_FLOAT_EQ(v[2].y, 24);
  // Allows 126 to 128, so the check does not depend on how a half is rounded.
  EXPECT_NEAR(static_cast<double>(v[0].colour >> 24), 127.0, 1.0);
  EXPECT_EQ(v[0].colour & 0xFFFFFFu, 0xFFFFFFu);
}

TEST_F(SpriteDrawOpsTest, StretchedDrawsScaleToTheSizeAndIgnoreTheOrigin) {
  // The origin (2, 4) would shift an ordinary draw, but here the corner stays at (10, 20). The
  // scale is the size over the frame's size, 8 / 4 and 32 / 8, so the far corner is (18, 52).
  sprite_->DrawStretched(0, 10, 20, 8, 32, 0xFFFFFF, 1);  // xscale 2, yscale 4
  const std::vector<DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 10);
  EXPECT_FLOAT_EQ(v[0].y, 20);
  EXPECT_FLOAT_EQ(v[2].x, 18);
  EXPECT_FLOAT_EQ(v[2].y, 52);
  // A width of zero or a negative height gives no quad at all, rather than an empty or mirrored
  // one.
  sprite_->DrawStretched(0, 10, 20, 0, 32, 0xFFFFFF, 1);
  sprite_->DrawStretched(0, 10, 20, 8, -1, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawOpsTest, DrawPosStretchesTheSourceRectangleOverFourCorners) {
  GR_Draw_SetColour(0x00FF00);  // the corners are white whatever the draw colour
  // Frame 6 wraps to 2, whose source covers texels 8 to 12 across and 0 to 8 down.
  sprite_->DrawPos(6, 1, 2, 30, 3, 28, 40, 0, 35, 1);  // frame 2
  const std::vector<DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // Columns are x, y and the texture position in texels, scaled by tw_ and th_ below. The corners
  // run clockwise from the top left; rows 3 and 5 repeat rows 2 and 0 to close the second
  // triangle.
  const float want[6][4] = {{1, 2, 8, 0}, {30, 3, 12, 0}, {28, 40, 12, 8}, {28, 40, 12, 8}, {0, 35, 8, 8}, {1, 2, 8, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].u, want[i][2] * tw_) << i;
    EXPECT_FLOAT_EQ(v[i].v, want[i][3] * th_) << i;
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu) << i;
  }
}

TEST_F(SpriteDrawOpsTest, SpritesBeyondAViewPlaneAreCulledUnlessCullingIsOff) {
  struct Case {
    const char* what;
    std::function<void(CSprite*, CInstance*)> draw;
    bool drawn;
  };
  // The view is 0..64 square; the radius is 5.
  const Case cases[] = {
      {"Draw 10 beyond the left edge", [](CSprite* s, CInstance*) { s->Draw(0, -10, 20, 1, 1, 0, 0xFFFFFF, 1); }, false},
      {"Draw within its radius", [](CSprite* s, CInstance*) { s->Draw(0, -4, 20, 1, 1, 0, 0xFFFFFF, 1); }, true},
      {"Draw with its radius scaled by 3",
       [](CSprite* s, CInstance*) { s->Draw(0, -10, 20, 1, 3, 0, 0xFFFFFF, 1); }, true},
      {"Draw below the bottom edge", [](CSprite* s, CInstance*) { s->Draw(0, 20, 70, 1, 1, 0, 0xFFFFFF, 1); }, false},
      {"DrawSimple ignores the scale", [](CSprite* s, CInstance*) { s->DrawSimple(0, -10, 20); }, false},
      {"DrawInstance",
       [](CSprite* s, CInstance* i) {
         // 80 - 5 = 75 is past the right edge at 64.
         i->x = 80;
         Instance_DrawSprite(s, i);
       },
       false},
      {"DrawInstanceSimple",
       [](CSprite* s, CInstance* i) {
         i->x = 80;
         Instance_DrawSpriteSimple(s, i);
       },
       false},
      {"DrawGeneral: the middle of its rectangle",
       [](CSprite* s, CInstance*) {
         // The rectangle runs from -20 to -16, wholly left of the view. In the next case a scale
         // of 6 makes it 24 wide, so it ends at 4 and has to be drawn.
         s->DrawGeneral(0, 0, 0, 4, 8, -20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
       },
       false},
      {"DrawGeneral scaled into view",
       [](CSprite* s, CInstance*) {
         s->DrawGeneral(0, 0, 0, 4, 8, -20, 20, 6, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
       },
       true},
      {"DrawStretched is never culled", [](CSprite* s, CInstance*) { s->DrawStretched(0, -100, 20, 4, 8, 0xFFFFFF, 1); },
       true},
  };
  for (bool no_culling : {false, true}) {
    // With culling off every row must give its quad, which shows that the missing ones were culled
    // and not refused for another reason. The fixture's TearDown sets the switch back to 0.
    GR_NoCulling = no_culling ? 1 : 0;
    for (const Case& c : cases) {
      // Some rows move the instance out of view, so its position is renewed before each one.
      instance_->x = 20;
      instance_->y = 20;
      c.draw(sprite_, instance_.get());
      EXPECT_EQ(Drawn().size(), (c.drawn || no_culling) ? 6u : 0u) << c.what << (no_culling ? " (no culling)" : "");
    }
  }
  EXPECT_EQ(LinesWith("Error attempting"), 0) << "a culled sprite reports nothing";
}

TEST_F(SpriteDrawOpsTest, CullingFollowsAViewMatrixSetDirectly) {
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Drawn().size(), 6u);
  // What matrix_set(matrix_view, ...) does: a view of x -100 .. -36.
  Matrix view, projection;
  // Only the view matrix is handed on below; the projection stays as it was. Culling has to pick
  // up the new matrix without a call to GR_D3D_SetViewArea: x = 20 is now outside, and -70 is
  // inside.
  GR_Build2DViewMatrices(-100, 0, 64, 64, 0, &view, &projection);
  Graphics::SetMatrix(0, view.m);
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  sprite_->Draw(0, -70, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawOpsTest, CullingTransformsTheSphereByTheWorldMatrix) {
  // A world matrix scaling by 2: the centre and the radius (5) both double.
  Matrix world{};
  // The three diagonal elements scale x, y and z; the last one stays 1 so that positions are not
  // divided. Since y = 20 becomes 40, still in view, x alone decides each case.
  world.m[0] = world.m[5] = world.m[10] = 2;
  world.m[15] = 1;
  Graphics::SetMatrix(2, world.m);
  sprite_->Draw(0, -6, 20, 1, 1, 0, 0xFFFFFF, 1);  // at -12, reaching -2
  EXPECT_TRUE(Drawn().empty());
  sprite_->Draw(0, -4, 20, 1, 1, 0, 0xFFFFFF, 1);  // at -8, reaching +2
  EXPECT_EQ(Drawn().size(), 6u);
  sprite_->Draw(0, 35, 20, 1, 1, 0, 0xFFFFFF, 1);  // at 70, reaching 60
  EXPECT_EQ(Drawn().size(), 6u);
  sprite_->Draw(0, 40, 20, 1, 1, 0, 0xFFFFFF, 1);  // at 80, reaching 70
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawOpsTest, RefusedFramesReportTheirOperationAndPath) {
  // The two strings are the number expected in the error line when the frame comes from the page
  // entries or from the textures. An empty string means a line without a number, and null means no
  // line at all.
  struct Case {
    std::function<void(CSprite*, CInstance*)> draw;
    const char* page_line;
    const char* texture_line;
  };
  const Case cases[] = {
      {[](CSprite* s, CInstance*) { s->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1); }, "", ""},
      {[](CSprite* s, CInstance* i) { Instance_DrawSprite(s, i); }, "(3)", "(4)"},
      {[](CSprite* s, CInstance*) { s->DrawSimple(0, 20, 20); }, "(7)", "(6)"},
      {[](CSprite* s, CInstance* i) { Instance_DrawSpriteSimple(s, i); }, "(9)", "(8)"},
      {[](CSprite* s, CInstance*) { s->DrawStretched(0, 20, 20, 8, 8, 0xFFFFFF, 1); }, "(10)",
       "(11)"},
      {[](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 4, 8, 20, 20, 1, 1, 0xFFFFFF, 1); }, "(12)",
       "(13)"},
      {[](CSprite* s, CInstance*) {
         s->DrawGeneral(0, 0, 0, 4, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
       },
       "(14)", "(15)"},
      {[](CSprite* s, CInstance*) { s->DrawTiled(0, 20, 20, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1); },
       "(16)", "(17)"},
      {[](CSprite* s, CInstance*) { s->DrawPos(0, 0, 0, 4, 0, 4, 4, 0, 4, 1); }, "(5)", nullptr},
  };
  PlaceInstance(20, 20, 0);
  // The page entries go first because the second round clears them, which sends the draws to the
  // sprite's textures instead. There, -1 names no texture.
  for (bool pages : {true, false}) {
    if (pages) {
      sprite_->tpes = {nullptr, nullptr, nullptr, nullptr};  // a data-file entry whose offset was 0
    } else {
      sprite_->tpes.clear();
      sprite_->textures = {-1, -1, -1, -1};
    }
    for (const Case& c : cases) {
      const char* want = pages ? c.page_line : c.texture_line;
      value_test::TestNames().lines.clear();
      c.draw(sprite_, instance_.get());
      EXPECT_TRUE(Drawn().empty());
      if (want == nullptr) {
        EXPECT_TRUE(value_test::TestNames().lines.empty());
        continue;
      }
      // Exactly one line per refused draw, so a draw may not report both paths.
      ASSERT_EQ(value_test::TestNames().lines.size(), 1u) << want;
      // The number, if there is one, is followed by a space and then the sprite's name. Only the
      // start of the console line is compared, so more text may follow.
      const std::string line =
          std::string("Error attempting to draw sprite ") + (*want != 0 ? std::string(want) + " " : "") + sprite_->name;
      EXPECT_EQ(value_test::TestNames().lines[0].find(line), 0u) << value_test::TestNames().lines[0];
    }
  }
}

TEST_F(SpriteDrawOpsTest, NineSliceSpritesRefuseTheDrawsThatCannotCutThem) {
  // The sprite is handed this object and the test keeps the pointer, changing enabled through it
  // further down. It is not deleted here.
  auto* settings = new NineSlice();
  settings->enabled = true;
  sprite_->SetNineSlice(settings);
  const std::function<void(CSprite*)> draws[] = {
      [](CSprite* s) { s->DrawPos(0, 0, 0, 4, 0, 4, 4, 0, 4, 1); },
      [](CSprite* s) { s->DrawPart(0, 0, 0, 4, 8, 20, 20, 1, 1, 0xFFFFFF, 1); },
      [](CSprite* s) { s->DrawGeneral(0, 0, 0, 4, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
      [](CSprite* s) { s->DrawTiled(0, 20, 20, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1); },
  };
  for (const auto& draw : draws) {
    sprite_test::Raised().clear();
    draw(sprite_);
    // The whole text is compared, so each draw must complain exactly once.
    EXPECT_EQ(sprite_test::Raised(),
              "This function can't be used to draw sprites that have nine-slice drawing enabled\n");
  }
  EXPECT_TRUE(Drawn().empty());
  // Disabled settings do not refuse.
  settings->enabled = false;
  // The settings are still attached; with enabled off, DrawPos works as for a plain sprite.
  sprite_test::Raised().clear();
  sprite_->DrawPos(0, 0, 0, 4, 0, 4, 4, 0, 4, 1);
  EXPECT_EQ(sprite_test::Raised(), "");
  EXPECT_EQ(Drawn().size(), 6u);
}

// The profiler's sections: kind 6, 15 for the scaled draws, 16 for the
// simple ones, always closed.
std::vector<std::string>& Samples() {
  // A function-local static, so that the profiler callbacks below can reach the list without
  // capturing anything.
  static std::vector<std::string> samples;
  return samples;
}

TEST_F(SpriteDrawOpsTest, ProfilerSectionsOpenAndCloseAroundEachDraw) {
  Samples().clear();
  Debug_State().profiling = true;
  Debug_State().on_sample_begin = [](int32_t kind, int32_t index) {
    Samples().push_back("begin " + std::to_string(kind) + " " + std::to_string(index));
  };
  Debug_State().on_sample_end = [] { Samples().push_back("end"); };
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  sprite_->Draw(0, -50, 20, 1, 1, 0, 0xFFFFFF, 1);  // culled: closed all the same
  sprite_->DrawSimple(0, 20, 20);
  PlaceInstance(20, 20, 0);
  Instance_DrawSprite(sprite_, instance_.get());
  Instance_DrawSpriteSimple(sprite_, instance_.get());
  sprite_->DrawStretched(0, 20, 20, 8, 8, 0xFFFFFF, 1);  // no section
  // Two scaled draws, one simple draw, then the two instance draws; DrawStretched adds nothing.
  // Each begin is followed directly by its end, so sections do not nest.
  EXPECT_EQ(Samples(), (std::vector<std::string>{"begin 6 15", "end", "begin 6 15", "end", "begin 6 16", "end",
                                                 "begin 6 15", "end", "begin 6 16", "end"}));
  Samples().clear();
  sprite_->frameCount = 0;
  // Without frames, Draw returns before it opens a section, while DrawSimple opens one and still
  // has to close it. That leaves a single pair, of kind 16's.
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  sprite_->DrawSimple(0, 20, 20);
  EXPECT_EQ(Samples(), (std::vector<std::string>{"begin 6 16", "end"}));
  // The callbacks stay installed, so an empty list shows that the flag alone turns the sections
  // off.
  Debug_State().profiling = false;
  Samples().clear();
  sprite_->frameCount = 4;
  sprite_->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(Samples().empty());
}

TEST_F(SpriteDrawOpsTest, ASkeletonSpriteWithoutSkeletonDataDrawsNothing) {
  // (tests/skeleton draws skeletons.) The instance draws hand their
  // instance over and take it back.
  sprite_->type = SPRITE_TYPE_SKELETON;
  PlaceInstance(500, 500, 0);
  Instance_DrawSprite(sprite_, instance_.get());
  sprite_->Draw(0, 500, 500, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  // It was null before the draw, so null afterwards means the instance did not stay behind as the
  // current one.
  EXPECT_EQ(Draw_CurrentInstance, nullptr);
  sprite_->type = SPRITE_TYPE_BITMAP;
}

}  // namespace
