// Particle drawing on the recording device: the quads with their corner
// texture coordinates and colours, the tints multiplied, the blend states
// switched per run and set back, the draw order, sprite animation, the
// global-space matrix; and the shape images and texture slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/embedded_images.h"
#include "gfx/render_states.h"
#include "particle/legacy_effects.h"
#include "particle/particle_assets.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/game_data.h"
#include "services/run_state.h"
#include "sprite/sprite.h"
#include "sprite/sprite_draw_fixture.h"
#include "support/recorded_batches.h"
#include "support/test_sprites.h"

namespace particle_test {
namespace {

// The tests draw into the recording device of the sprite fixture and read back vertices, batches
// and states. They share one system, sys_, and one disk-shaped type, type_, both made anew for
// each test.
class ParticleDrawTest : public sprite_test::SpriteDrawTest {
 protected:
  // The order matters. The base sets up the device before any texture is made, and layers must be
  // in use before ParticleSystem_Create, which otherwise has no layer to put the system on and
  // gives -1.
  void SetUp() override {
    SpriteDrawTest::SetUp();
    Particles_DestroyAll();
    Layer_SetLayersInUse(true);
    ParticleShapes_CreateTextures();
    sys_ = ParticleSystem_Create(-1, true, nullptr);
    type_ = ParticleType_Create();
    ParticleType_Get(type_)->shape = pt_shape_disk;
  }
  // The particle side is shut down first, while the device of the base fixture still exists,
  // because the shutdown frees the shape textures.
  void TearDown() override {
    Particles_Shutdown();
    LegacyEffects_Reset();
    SpriteDrawTest::TearDown();
  }
  // Gives 0 while the slot is empty or its GPU object is not made yet. That object comes later
  // than the texture, so the tests ask for the id after the draw.
  uint32_t TextureId(int32_t slot) {
    const Graphics::BackendTexture* t = ParticleShapes_Texture(slot);
    return t != nullptr && t->gpu != nullptr ? t->gpu->texture.id : 0;
  }
  // Both hold -1 until SetUp has made the system and the type.
  int32_t sys_ = -1, type_ = -1;
};

// The position is cut to whole pixels first: (10.7, 20.2) becomes (10, 20). The 64-pixel shape is
// centred there, so x runs from 10 - 32 = -22 to 42 and y from 20 - 32 = -12 to 52.
TEST_F(ParticleDrawTest, AShapeParticleIsA64PixelQuadOnItsTruncatedPosition) {
  ParticleSystem_CreateParticles(sys_, 10.7f, 20.2f, type_, 1);
  ParticleSystem_SetColour(sys_, 0xFF00FF, 0.5f);
  // The two tints multiply channel by channel. 0xFF00FF and 0xFFFF00 share only the top byte,
  // which leaves 0xFF0000, and the alphas give 0.5 * 0.5 = 0.25.
  ParticleSystem_Draw(sys_, 0xFFFF00, 0.5f);
  const std::vector<RecordedBatch> batches = RecordedBatches(Gpu());
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].texture, TextureId(pt_shape_disk));
  const std::vector<Vertex24>& v = batches[0].v24;
  // One quad is two triangles of three vertices, so two corners appear twice: vertices 2 and 3 are
  // the bottom right, 0 and 5 the top left.
  ASSERT_EQ(v.size(), 6u);
  const struct {
    int index;
    float x, y, u, vv;
  } corners[] = {{0, -22, -12, 0, 0}, {1, 42, -12, 1, 0}, {2, 42, 52, 1, 1},
                 {3, 42, 52, 1, 1},   {4, -22, 52, 0, 1}, {5, -22, -12, 0, 0}};
  // White particles, the caller's cyan and the system's magenta: blue.
  const uint32_t* c = GR_Draw_GetQuadColours(0xFF0000, 0.25);
  // The four corner colours, spread over the six vertices in the same order as the corners above.
  const uint32_t want[6] = {c[0], c[1], c[2], c[2], c[3], c[0]};
  for (const auto& k : corners) {
    EXPECT_EQ(v[k.index].x, k.x) << k.index;
    EXPECT_EQ(v[k.index].y, k.y) << k.index;
    EXPECT_EQ(v[k.index].u, k.u) << k.index;
    EXPECT_EQ(v[k.index].v, k.vv) << k.index;
    EXPECT_EQ(v[k.index].colour, want[k.index]) << k.index;
  }

  // Size 0.5 covers 32 x 32; a quarter turn moves the corners round.
  ParticleSystem_ClearParticles(sys_);
  // Clears the tint left from the first part, so that only the size and the angle differ from a
  // plain particle.
  ParticleSystem_SetColour(sys_, 0xFFFFFF, 1);
  ParticleType_SetSize(ParticleType_Get(type_), 0.5f, 0.5f, 0, 0);
  // With the minimum equal to the maximum, the random start angle can only be 90.
  ParticleType_Get(type_)->ang_min = ParticleType_Get(type_)->ang_max = 90;
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  const std::vector<sprite_test::DrawnVertex> turned = Drawn();
  ASSERT_EQ(turned.size(), 6u);
  // A quarter turn anticlockwise on a screen whose y points down sends (x, y) to (y, -x): (-16,
  // -16) goes to (-16, 16), and (16, -16) to (-16, -16). The tolerance takes up the rounding of
  // the sine and cosine.
  EXPECT_NEAR(turned[0].x, -16, 1e-4);  // top-left (-16, -16) turned
  EXPECT_NEAR(turned[0].y, 16, 1e-4);
  EXPECT_NEAR(turned[1].x, -16, 1e-4);  // top-right (16, -16)
  EXPECT_NEAR(turned[1].y, -16, 1e-4);
}

TEST_F(ParticleDrawTest, AdditiveRunsSwitchTheBlendStatesAndTheDrawSetsThemBack) {
  const int32_t additive = ParticleType_Create();
  ParticleType_Get(additive)->additive = true;
  // The additive particle stands between two normal ones, so the blend must be switched on and off
  // again within one draw. Particles sorted by type would give two runs instead of three.
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  ParticleSystem_CreateParticles(sys_, 0, 0, additive, 1);
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  uint32_t before[4];
  const uint32_t states[4] = {6, 7, 34, 35};
  // The states are read before the draw and compared after it, so the test does not depend on
  // which values they hold, only on their being put back.
  for (int i = 0; i < 4; ++i) before[i] = RenderStates().GetRenderState(states[i]);
  Gpu().ClearRecords();
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  // Batched vertices reach the device only when flushed. Without this the last run could be
  // missing from the three draws counted below.
  Graphics::Flush();
  const std::vector<pal::RecordedDraw> draws = Gpu().Draws();
  ASSERT_EQ(draws.size(), 3u) << "normal, additive, normal";
  // Additive blending adds the source on top of the full destination, so its destination factor is
  // one. The normal runs must use another.
  EXPECT_EQ(draws[1].blend_desc.dest, pal::GpuBlend::kOne);
  EXPECT_NE(draws[0].blend_desc.dest, pal::GpuBlend::kOne);
  EXPECT_NE(draws[2].blend_desc.dest, pal::GpuBlend::kOne);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RenderStates().GetRenderState(states[i]), before[i]) << states[i];
  Gpu().ClearRecords();
}

TEST_F(ParticleDrawTest, OldToNewPutsTheNewestOnTopAndABadShapeStopsTheEmitter) {
  for (float x : {0.0f, 100.0f, 200.0f}) ParticleSystem_CreateParticles(sys_, x, 0, type_, 1);
  // Lists the particles in the order they were drawn. Each quad has six vertices and the first is
  // its top-left corner, 32 left of the particle, so adding 32 gives back x.
  const auto firsts = [&] {
    std::vector<float> xs;
    const std::vector<sprite_test::DrawnVertex> v = Drawn();
    for (size_t i = 0; i < v.size(); i += 6) xs.push_back(v[i].x + 32);
    return xs;
  };
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  // Later quads cover earlier ones, so drawing from old to new leaves the newest on top.
  EXPECT_EQ(firsts(), (std::vector<float>{0, 100, 200}));
  ParticleSystem_SetDrawOrder(sys_, false);
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  EXPECT_EQ(firsts(), (std::vector<float>{200, 100, 0}));

  // Back to old first: the bad particle is the middle one, and only in this order does the
  // particle at 0 come before it and that at 200 after it.
  ParticleSystem_SetDrawOrder(sys_, true);
  const int32_t bad = ParticleType_Create();
  // The shapes are numbered 0 to 13, so 14 is the first number without an image.
  ParticleType_Get(bad)->shape = 14;
  // The type is changed on a living particle, which keeps its position and its place in the list.
  ParticleSystem_GetEmitter(sys_, 0)->particles[1].type = bad;
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  EXPECT_EQ(firsts(), (std::vector<float>{0})) << "shape 14 stops the rest of the emitter";
}

// The image number moves with the drawing, not with the update: no step is made here.
TEST_F(ParticleDrawTest, AnimatedSpriteParticlesAdvanceOnePerDraw) {
  CSprite* sprite = TestSprite_At(0, 8, 8);
  sprite->frameCount = 4;
  CParticleType* t = ParticleType_Get(type_);
  t->sprite = 0;
  // Particles start at image 2, so the three draws leave 3, 4 and 5. The last is past the sprite's
  // 4 images, so the stored number is not wrapped to the frame count.
  t->frame = 2;
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  for (int k = 1; k <= 3; ++k) {
    ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
    EXPECT_EQ(ParticleSystem_GetEmitter(sys_, 0)->particles[0].image, 2 + k);
  }
  // With stretch on, the image follows from the particle's age instead of being counted up, so the
  // 5 left by the last draw is overwritten.
  t->stretch = true;
  ParticleSystem_GetEmitter(sys_, 0)->particles[0].age = 50;
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  // The start image plus the share of life gone by times the frame count: a particle of age 50 in
  // a life of 100 gives 2 + 50 * 4 / 100 = 4.
  EXPECT_FLOAT_EQ(ParticleSystem_GetEmitter(sys_, 0)->particles[0].image, 2 + 50 * 4 / 100.0f);
  sprite->frameCount = 0;
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty()) << "a sprite without images draws nothing";
}

TEST_F(ParticleDrawTest, AGlobalSpaceSystemEmitsThroughItsMatrixAndDrawsUnderTheIdentity) {
  ParticleSystem_SetGlobalSpace(sys_, true);
  // Positions are row vectors, with the translation in m[12] and m[13]. The system's (10, 0) gives
  // x = 10 * 0 - 0 * 1 + 100 = 100 and y = 10 * 1 + 0 * 0 + 50 = 60.
  float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1};  // a quarter turn, then (100, 50)
  ParticleSystem_SetMatrix(sys_, m);
  ParticleSystem_SetPosition(sys_, 10, 0);
  const int32_t e = ParticleSystem_CreateEmitter(sys_);
  // A region of size zero takes the chance out of the emitted position, leaving just the system's
  // position put through the matrix.
  ParticleSystem_SetEmitterRegion(sys_, e, 0, 0, 0, 0, EMITTER_RECTANGLE, DIST_LINEAR);
  ParticleSystem_EmitterBurst(sys_, e, type_, 1);
  const CParticle& p = ParticleSystem_GetEmitter(sys_, e)->particles[0];
  EXPECT_FLOAT_EQ(p.x, 100);
  EXPECT_FLOAT_EQ(p.y, 60);
  // M10 is -1 and M00 is 0, so atan2 gives -90 degrees, and the particle's direction is turned by
  // that much from 0.
  EXPECT_NEAR(p.direction, -90, 1e-4) << "turned with the matrix: atan2(M10, M00)";
  // A scale by 2 with an offset of 5, unlike the identity, so a draw that failed to put the
  // caller's world matrix back would show in the comparison.
  float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 5, 0, 1}, during[16], after[16];
  Graphics::SetMatrix(2, world);
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  Graphics::GetMatrix(2, after);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], world[i]) << i;
  const std::vector<sprite_test::DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The particle was already moved when it was emitted. Adding the system's x of 10 again would
  // put the left edge at 78 instead of 68.
  EXPECT_EQ(v[0].x, 100 - 32.0f) << "no system offset in global space";
  (void)during;
}

TEST_F(ParticleDrawTest, TheImageTableHoldsTheShapesAsWhiteWithTheirAlpha) {
  // Entry 0 is the white image, 1 to 14 are the shapes, 15 is the font and 16 a PNG. Shape s
  // therefore stands at entry s + 1, an offset used throughout this test.
  ASSERT_EQ(EmbeddedImages_Count(), 17);
  struct Raw {
    uint32_t w, h;
    const uint8_t* px;
    // Pixels take four bytes each, row by row, with alpha as the fourth. x and y are not checked
    // against the size.
    uint8_t A(int x, int y) const { return px[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4 + 3]; }
  };
  // An image starts with a 16-byte header: the four letters, then width and height at offsets 4
  // and 8. They are copied out with memcpy because the byte pointer may not be aligned for a
  // uint32_t.
  const auto raw = [](int32_t entry) {
    const uint8_t* d = EmbeddedImages_GetData(entry);
    Raw r{};
    EXPECT_EQ(std::memcmp(d, "RAW ", 4), 0) << entry;
    std::memcpy(&r.w, d + 4, 4);
    std::memcpy(&r.h, d + 8, 4);
    r.px = d + 16;
    return r;
  };
  const Raw white = raw(0);
  for (uint32_t i = 0; i < 64 * 64 * 4; ++i) ASSERT_EQ(white.px[i], 0xFF);
  // The colour bytes must be 0xFF even where the alpha is 0, so that a particle's tint alone
  // decides its colour and the shape is held in the alpha alone.
  for (int32_t shape = 0; shape < 14; ++shape) {
    const Raw r = raw(shape + 1);
    ASSERT_EQ(r.w, 64u);
    ASSERT_EQ(r.h, 64u);
    for (uint32_t i = 0; i < 64 * 64; ++i) {
      ASSERT_EQ(r.px[i * 4], 0xFF) << shape;
      ASSERT_EQ(r.px[i * 4 + 1], 0xFF) << shape;
      ASSERT_EQ(r.px[i * 4 + 2], 0xFF) << shape;
    }
  }
  // Centre and edge alphas by the shapes' descriptions.
  const struct {
    int32_t shape;
    // A sample point with its lowest and highest allowed alpha, both included. It mostly lies near
    // the middle, where circle and ring must be empty, hence their 0 to 0.
    int cx, cy, centre_min, centre_max;
    // A second point that must be faint or empty, so it has only an upper bound. For the line it
    // lies off the stroke at (32, 10), not at the image's edge.
    int ex, ey, edge_max;
  } cases[] = {
      {pt_shape_pixel, 32, 32, 255, 255, 35, 32, 0},      {pt_shape_disk, 31, 31, 255, 255, 1, 1, 0},
      {pt_shape_square, 10, 10, 255, 255, 1, 1, 0},       {pt_shape_line, 32, 31, 255, 255, 32, 10, 0},
      {pt_shape_star, 32, 32, 1, 222, 1, 1, 0},           {pt_shape_circle, 32, 32, 0, 0, 1, 1, 0},
      {pt_shape_ring, 32, 32, 0, 0, 1, 1, 0},             {pt_shape_sphere, 32, 32, 200, 255, 1, 1, 0},
      {pt_shape_flare, 32, 32, 250, 255, 0, 32, 40},      {pt_shape_spark, 32, 32, 150, 255, 1, 1, 0},
      {pt_shape_explosion, 32, 32, 120, 230, 0, 0, 60},   {pt_shape_cloud, 32, 32, 0, 92, 0, 0, 30},
      {pt_shape_smoke, 32, 32, 150, 230, 0, 0, 30},       {pt_shape_snow, 32, 32, 255, 255, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const Raw r = raw(c.shape + 1);
    EXPECT_GE(r.A(c.cx, c.cy), c.centre_min) << ParticleShape_Name(c.shape);
    EXPECT_LE(r.A(c.cx, c.cy), c.centre_max) << ParticleShape_Name(c.shape);
    EXPECT_LE(r.A(c.ex, c.ey), c.edge_max) << ParticleShape_Name(c.shape);
  }
  const Raw pixel = raw(pt_shape_pixel + 1), ring = raw(pt_shape_ring + 1), circle = raw(pt_shape_circle + 1);
  // The samples step outwards from the full pixel at (32, 32): 118 beside it, 45 diagonally and 26
  // two pixels away. Four neighbours of each sort and the centre make 1 + 4 + 4 + 4 = 13, the
  // count of lit pixels checked below.
  EXPECT_EQ(pixel.A(33, 32), 118);
  EXPECT_EQ(pixel.A(32, 31), 118);
  EXPECT_EQ(pixel.A(31, 31), 45);
  EXPECT_EQ(pixel.A(34, 32), 26);
  int lit = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) lit += pixel.A(x, y) != 0;
  }
  EXPECT_EQ(lit, 13);
  // The ring is strong at 24 pixels from the centre and gone at 29, while its middle was found
  // empty above. The tolerance of 10 allows for small changes in how the shape is made.
  EXPECT_NEAR(ring.A(32 + 24, 32), 220, 10);
  EXPECT_EQ(ring.A(32 + 29, 32), 0);
  EXPECT_GT(circle.A(32 + 25, 32), 150);
  const Raw font = raw(15);
  EXPECT_EQ(font.w, 256u);
  EXPECT_EQ(font.h, 128u);
  // A PNG file begins with a byte that is no letter, followed by "PNG", so the comparison starts
  // one byte in.
  EXPECT_EQ(std::memcmp(EmbeddedImages_GetData(16) + 1, "PNG", 3), 0);

  for (int32_t slot = 0; slot < kParticleTextureSlots; ++slot) {
    EXPECT_EQ(ParticleShapes_Texture(slot) != nullptr, slot != 15) << slot;
  }
  // Counted before the shutdown, so that the check is on the difference and does not depend on
  // textures other code has made.
  const int32_t textures = Graphics::TextureCount();
  Particles_Shutdown();
  EXPECT_EQ(Graphics::TextureCount(), textures - 16) << "15 slots and the marker texture";
  // Asking for a slot after the shutdown must give null and not make the textures again.
  for (int32_t slot = 0; slot < kParticleTextureSlots; ++slot) EXPECT_EQ(ParticleShapes_Texture(slot), nullptr);
}

// Making the textures can be put off until something asks for one. The loop runs the same cycle
// for each kind of first query: request, query, request again, free.
TEST_F(ParticleDrawTest, TexturesAskedForAtFirstUseAreMadeByTheFirstQueryOnly) {
  const struct {
    const char* first_query;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*query)();
  } cases[] = {
      {"a shape slot", [] { (void)ParticleShapes_Texture(pt_shape_star); }},
      {"the empty slot", [] { (void)ParticleShapes_Texture(15); }},
      {"a slot out of range", [] { (void)ParticleShapes_Texture(-1); }},
      {"the marker", [] { (void)ParticleShapes_MarkerTexture(); }},
  };
  // SetUp has already made the textures, so they are freed to get a count without them, against
  // which the numbers below are measured.
  ParticleShapes_FreeTextures();
  const int32_t none = Graphics::TextureCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_query);
    ParticleShapes_CreateTexturesAtFirstUse();
    EXPECT_EQ(Graphics::TextureCount(), none) << "nothing made before a query";
    // Even a query that itself yields null, for slot 15 or -1, must make the whole set.
    c.query();
    EXPECT_EQ(Graphics::TextureCount(), none + 16) << "15 slots and the marker texture";
    for (int32_t slot = 0; slot < kParticleTextureSlots; ++slot) {
      EXPECT_EQ(ParticleShapes_Texture(slot) != nullptr, slot != 15) << slot;
    }
    EXPECT_NE(ParticleShapes_MarkerTexture(), nullptr);
    EXPECT_EQ(Graphics::TextureCount(), none + 16) << "made once";
    // A second request while the set exists starts the cycle over: the textures are dropped at
    // once and made again only by a new query.
    ParticleShapes_CreateTexturesAtFirstUse();
    EXPECT_EQ(Graphics::TextureCount(), none) << "the ones made are freed until the next query";
    // Freeing also cancels the request still waiting. Otherwise the queries in the next two checks
    // would make the textures again.
    ParticleShapes_FreeTextures();
    EXPECT_EQ(ParticleShapes_Texture(pt_shape_star), nullptr) << "freed before the first query: none made";
    EXPECT_EQ(ParticleShapes_MarkerTexture(), nullptr);
    EXPECT_EQ(Graphics::TextureCount(), none);
  }

  // The first draw of a shape particle makes them.
  ParticleShapes_CreateTexturesAtFirstUse();
  ParticleSystem_CreateParticles(sys_, 10, 20, type_, 1);
  ParticleSystem_Draw(sys_, 0xFFFFFF, 1);
  const std::vector<RecordedBatch> batches = RecordedBatches(Gpu());
  ASSERT_EQ(batches.size(), 1u);
  // Checked apart from the equality below, since TextureId gives 0 for a missing texture and two
  // zeros would compare equal.
  EXPECT_NE(TextureId(pt_shape_disk), 0u);
  EXPECT_EQ(batches[0].texture, TextureId(pt_shape_disk));
}

TEST_F(ParticleDrawTest, TheWhiteSlotsPixelsOutliveItsMaking) {
  // A "RAW " texture uploads its pixels in place when its GPU object is made,
  // long after the textures were made.
  Graphics::BackendTexture* white = ParticleShapes_Texture(kParticleWhiteSlot);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(white->width, 64);
  EXPECT_EQ(white->height, 64);
  EXPECT_EQ(white->format, 6);
  EXPECT_TRUE(EmbeddedImages_Contains(white->upload_pixels)) << "the image table's bytes";
  // Makes the GPU object here, as a first draw would, with the pixels read from where
  // upload_pixels points. The bytes are compared only afterwards, so they must still be there and
  // unchanged.
  Graphics::PrepareTexture(white, false, 0, nullptr, 0, 0);
  EXPECT_NE(white->gpu, nullptr);
  for (int32_t i = 0; i < 64 * 64 * 4; ++i) ASSERT_EQ(white->upload_pixels[i], 0xFF) << i;
}

TEST_F(ParticleDrawTest, EmbeddedImagesReplaceShapesByCaseSensitiveSubstring) {
  // The array lives on the test's stack and the game data only borrows it, so the pointer must be
  // taken out again before the test ends.
  EmbeddedImage images[3];
  images[0].name = "MY_PT_SHAPE_DISK";
  // Both this name and the next contain the star's name, so the result shows that the table's
  // order decides and not how closely a name fits.
  images[1].name = "my_pt_shape_star_big";
  images[2].name = "other_pt_shape_star";
  GameDataInfo& info = GameData_Info();
  info.embedded_images = images;
  info.embedded_image_count = 3;
  ParticleShapes_FindEmbedded();
  EXPECT_EQ(ParticleShapes_ReplacementIndex(pt_shape_star), 1) << "the first match wins";
  EXPECT_EQ(ParticleShapes_ReplacementIndex(pt_shape_disk), -1) << "capitals replace nothing";
  // Puts the shared game data back before the local array goes, and forgets the matches found, so
  // that no later test sees a replacement index into it.
  info.embedded_images = nullptr;
  info.embedded_image_count = 0;
  ParticleShapes_ResetEmbedded();
}

// Types and systems holding numbers no sensible script gives (NaN,
// infinities, the float and integer extremes) in every field the update and
// the draw read: particles are made, stepped and drawn (shape and sprite
// types, both draw orders, global space) without a crash or an undefined
// conversion.
TEST_F(ParticleDrawTest, HostileNumbersStepAndDrawDefined) {
  // The double 3.4e38 lies just under the largest float, so it is finite itself but overflows once
  // doubled. 1e-45f, in the list below, becomes the smallest float above zero.
  const float inf = HUGE_VALF, nan = NAN, big = 3.4e38f;
  const float floats[] = {nan, inf, -inf, big, -big, 1e-45f};
  const int32_t ints[] = {INT32_MIN, INT32_MAX, -1, 0};
  CSprite* sprite = TestSprite_At(0, 8, 8);
  sprite->frameCount = 4;
  // Every float is paired with every int, 6 * 4 = 24 rounds, and the trace names the pair that
  // failed. There are no value checks: the round passes if it runs through.
  for (const float f : floats) {
    for (const int32_t n : ints) {
      SCOPED_TRACE(testing::Message() << f << " " << n);
      CParticleType* t = ParticleType_Get(type_);
      // Sets the type back first, so that a field not written below does not carry over from the
      // round before.
      ParticleType_Clear(type_);
      float* fields[] = {&t->size_xmin,  &t->size_xmax,  &t->size_ymin,  &t->size_ymax,  &t->size_xincr,
                         &t->size_yincr, &t->size_xwiggle, &t->size_ywiggle, &t->xscale,  &t->yscale,
                         &t->speed_min,  &t->speed_max,  &t->speed_incr, &t->speed_wiggle, &t->dir_min,
                         &t->dir_max,    &t->dir_incr,   &t->dir_wiggle, &t->grav_amount, &t->grav_dir,
                         &t->ang_min,    &t->ang_max,    &t->ang_incr,   &t->ang_wiggle,  &t->alpha1,
                         &t->alpha2,     &t->alpha3};
      for (float* field : fields) *field = f;
      t->ang_relative = true;
      // The int also picks the colour mode: -1 takes HSV, 0 takes RGB and the two extremes take
      // the three-colour mode, so the loop covers three modes without one of its own.
      t->colour_mode = n == -1 ? COLOUR_MODE_HSV : n == 0 ? COLOUR_MODE_RGB : COLOUR_MODE_THREE;
      for (int32_t& c : t->colour_params) c = n;
      // INT32_MIN is swapped for 1 here, so that round gives lives between 1 and INT32_MAX. The
      // other ints are used as they are, 0 and -1 included.
      t->life_min = n == INT32_MIN ? 1 : n;
      t->life_max = INT32_MAX;
      t->frame = n;
      t->random = n == 0;
      // Only the round with -1 uses the sprite. The others have no sprite and go through the shape
      // images.
      t->sprite = n == -1 ? 0 : -1;
      t->stretch = n == INT32_MAX;
      ParticleSystem_SetColour(sys_, n, f);
      ParticleSystem_SetPosition(sys_, f, f);
      ParticleSystem_SetAngle(sys_, f);
      ParticleSystem_SetDrawOrder(sys_, n >= 0);
      ParticleSystem_SetGlobalSpace(sys_, n == INT32_MAX);
      // The same number fills the turning part and the translation. The matrix counts only in
      // global space, which is on for INT32_MAX alone.
      const float m[16] = {f, f, 0, 0, f, f, 0, 0, 0, 0, 1, 0, f, f, 0, 1};
      ParticleSystem_SetMatrix(sys_, m);
      ParticleSystem_CreateParticlesColour(sys_, f, f, type_, n, 3);
      const int32_t e = ParticleSystem_CreateEmitter(sys_);
      // The left edge is f and the right one -f, so for the positive values the region is turned
      // inside out.
      ParticleSystem_SetEmitterRegion(sys_, e, f, -f, f, f, EMITTER_ELLIPSE, DIST_INVGAUSSIAN);
      ParticleSystem_EmitterBurst(sys_, e, type_, 4);
      // Drawn after each of three updates, so that values already grown or turned into NaN by one
      // step are fed to the next.
      for (int step = 0; step < 3; ++step) {
        ParticleSystem_Update(sys_);
        ParticleSystem_Draw(sys_, static_cast<uint32_t>(n), f);
      }
      // Clears the system, so that particles made under one pair of numbers are not stepped with
      // the next.
      ParticleSystem_Clear(sys_, false);
    }
  }
}

}  // namespace
}  // namespace particle_test
