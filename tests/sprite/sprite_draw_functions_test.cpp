// The sprite drawing built-ins on the recording device: the frame each
// picks (the -1 rules), the sprite checks and the order of their messages,
// the refused sprite kinds, the values handed to the draws, the drawing
// instance around a draw and the tiled draws without a room.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alpha_bytes.h"
#include "sprite/graphic_functions.h"
#include "sprite/sprite_draw_functions.h"
#include "sprite_draw_fixture.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "vm/compare_epsilon.h"
#include "world/instance.h"
#include "world/room.h"

namespace sprite_draw_functions_test {

using sprite_test::DrawnVertex;
using sprite_test::Raised;

// Reference tags handed to Ref. The tests pair both with index 1, so where a call treats the two
// references differently, the tag alone is the cause.
constexpr uint32_t kSpriteTag = 0x01000001u;
constexpr uint32_t kFontTag = 0x01000007u;

// Finds a built-in's table row by exact name. An unknown name records a test failure and yields a
// placeholder row with a null handler, which Call's first assertion then catches before anything
// is called through it.
const BuiltinStandInRow& RowOf(const char* name) {
  for (const BuiltinStandInRow& row : SpriteDrawFunctions_Rows())
    if (std::strcmp(row.name, name) == 0) return row;
  // Static because the function returns a reference; a local row would be gone by the time the
  // caller read it.
  static const BuiltinStandInRow none{"<none>", 0, nullptr};
  ADD_FAILURE() << name << " has no row";
  return none;
}

// A 4-frame sprite 4 x 8 in slot 1 (slot 0 empty: a deleted sprite);
// frame i is the page's column 4i .. 4i + 4, so a quad's left texture
// coordinate names its frame.
class SpriteDrawFunctionsTest : public sprite_test::SpriteDrawTest {
 protected:
  // The base set-up runs first because Entry uses the texture page it creates.
  void SetUp() override {
    SpriteDrawTest::SetUp();
    // Source x is 4i and there is no offset inside the 4 x 8 frame. Frame 2 covers texels 8 to 12,
    // so its left texture coordinate is 8 x tw_.
    for (int16_t i = 0; i < 4; ++i) entries_[i] = Entry(static_cast<int16_t>(4 * i), 0, 4, 8, 0, 0, 4, 8);
    // Slot 0 is made and then deleted. The table still has two slots, which is why the reference
    // messages say "max is 2" although index 0 names no sprite.
    TestSprite_At(0);
    sprite_ = TestSprite_At(1, 4, 8);
    Sprite_Delete(0);
    sprite_->frameCount = 4;
    // The sprite stores the addresses of these fixture members, so entries_ has to stay alive and
    // in place for as long as the sprite can be drawn.
    sprite_->tpes = {&entries_[0], &entries_[1], &entries_[2], &entries_[3]};
    sprite_->boundingRadius = 5;
    instance_ = std::make_unique<CInstance>(0, nullptr);
    // The instance owns the sprite that most tests draw. draw_sprite_ext treats that match
    // specially, and DrawingInstanceIsSetOnlyAroundInstanceDraws changes this index to test the
    // other side.
    instance_->sprite_index = 1;
    GR_Draw_SetAlpha(1.0);
  }
  // Tests point these two globals at rooms and instances on their own stack, which no longer exist
  // when TearDown runs. They are cleared first, and the instance is released before the base class
  // takes the game down.
  void TearDown() override {
    Run_Room = nullptr;
    Draw_CurrentInstance = nullptr;
    instance_.reset();
    SpriteDrawTest::TearDown();
  }

  // Calls the built-in as the interpreter does (its record running), with
  // exactly the arguments given.
  void Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    // The argument count passed on is the size of args, not the row's argCount, which is how a
    // test can call with too few. A null handler ends Call through the assertion, but the calling
    // test carries on.
    const BuiltinStandInRow& row = RowOf(name);
    ASSERT_NE(row.handler, nullptr);
    const BuiltinFunction record{row.name, row.handler, row.argCount};
    // The record is declared before the scope that points at it, so it outlives the scope. The
    // built-in counts as running until Call returns.
    BuiltinRunningScope running(&record);
    RValue result;
    RValue_SetUndefined(&result);
    // With no arguments the handler gets a count of 0 and a null pointer.
    row.handler(&result, self, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
  }
  CScriptObject* Self() { return instance_.get(); }

  // The frame of every drawn quad, in order.
  std::vector<int32_t> DrawnFrames() {
    // Each quad is six vertices, two triangles. Drawn returns what was drawn since the last call,
    // so calling this also uses up the records, and a second call in a row finds nothing.
    const std::vector<DrawnVertex> v = Drawn();
    std::vector<int32_t> frames;
    for (size_t i = 0; i + 5 < v.size(); i += 6) {
      // Vertices 3 and 5 repeat corners 2 and 0, so these four are the distinct corners. Taking
      // the smallest u finds the left edge whatever corner the quad starts from.
      const float left = std::min({v[i].u, v[i + 1].u, v[i + 2].u, v[i + 4].u});
      // For frame 2 the left edge is 8 x tw_; dividing by tw_ gives 8 and by the frame width 4
      // gives 2. Rounding absorbs the float error.
      frames.push_back(static_cast<int32_t>(std::lround(left / tw_ / 4.0f)));
    }
    return frames;
  }

  // Declared as a plain array so the addresses given to the sprite do not move.
  TPE entries_[4];
  CSprite* sprite_ = nullptr;
  std::unique_ptr<CInstance> instance_;
};

// Arguments: sprite, frame, then `rest` copies of a number.
std::vector<RValue> Args(RValue sprite, double frame, std::vector<double> rest) {
  // Entry k of rest becomes argument k + 2, after the sprite and the frame. Tests that replace one
  // argument rely on this offset.
  std::vector<RValue> args{sprite, Real(frame)};
  for (double d : rest) args.push_back(Real(d));
  return args;
}

TEST_F(SpriteDrawFunctionsTest, MinusOneFrameFollowsEachBuiltinsRule) {
  struct Case {
    const char* name;
    float image_index;
    std::vector<double> rest;
    int32_t frame;
  };
  // -0.5 tells the rules apart: the float frame keeps it (DrawSimple
  // truncates it to 0, Draw floors it to frame 3), the integer frame floors it
  // to -1 (frame 3); draw_sprite_pos passes -1 itself on (frame 3 whatever
  // the image index).
  const Case cases[] = {
      {"draw_sprite", -0.5f, {20, 20}, 0},
      {"draw_sprite", 2.7f, {20, 20}, 2},
      {"draw_sprite_ext", -0.5f, {20, 20, 1, 1, 0, 0xFFFFFF, 1}, 3},
      {"draw_sprite_ext", 1.2f, {20, 20, 1, 1, 0, 0xFFFFFF, 1}, 1},
      {"draw_sprite_part", -0.5f, {0, 0, 4, 8, 20, 20}, 3},
      {"draw_sprite_part", 2.7f, {0, 0, 4, 8, 20, 20}, 2},
      {"draw_sprite_part_ext", 1.9f, {0, 0, 4, 8, 20, 20, 1, 1, 0xFFFFFF, 1}, 1},
      {"draw_sprite_general", 2.2f, {0, 0, 4, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}, 2},
      {"draw_sprite_stretched", 1.5f, {20, 20, 8, 8}, 1},
      {"draw_sprite_stretched_ext", 2.5f, {20, 20, 8, 8, 0xFFFFFF, 1}, 2},
      {"draw_sprite_pos", 1.0f, {20, 20, 24, 20, 24, 28, 20, 28, 1}, 3},
  };
  // Each case passes frame -1 together with the instance, since the image index that replaces -1
  // comes from there. With four frames, a floored -0.5 becomes -1 and wraps to 3, while a
  // truncated one becomes 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " image_index " + std::to_string(c.image_index));
    instance_->image_index = c.image_index;
    Call(c.name, Args(Real(1), -1, c.rest), Self());
    // Comparing the whole list also checks that exactly one quad was drawn.
    EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{c.frame});
    EXPECT_EQ(Raised(), "");
  }
}

TEST_F(SpriteDrawFunctionsTest, FloatFrameNearMinusOneWithinTheEpsilonIsTheImageIndex) {
  instance_->image_index = 2.0f;
  // The tolerance is a global shared with other tests, so it is put back at the end. Keep to
  // EXPECT checks in this test body: a failing ASSERT would return early and leave the tighter
  // value in place.
  const double saved = vm::g_compare_epsilon;
  // The frame is 1e-6 away from -1, which the default tolerance accepts as -1, so image index 2 is
  // drawn. The tolerance of 1e-9 set below no longer accepts it.
  Call("draw_sprite", Args(Real(1), -1.000001, {20, 20}), Self());
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{2});
  vm::g_compare_epsilon = 1e-9;
  // Outside the tolerance the number is a frame of its own (wraps to 3).
  Call("draw_sprite", Args(Real(1), -1.000001, {20, 20}), Self());
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{3});
  vm::g_compare_epsilon = saved;
}

TEST_F(SpriteDrawFunctionsTest, ValuesReachTheDrawAsGiven) {
  GR_Draw_SetAlpha(0.5);
  // The draw alpha is set to a half so that the two sources of alpha can be told apart: built-ins
  // without an alpha argument use this byte with white, while those given alpha 1 must show 0xFF
  // instead.
  const uint32_t half = GR_AlphaToByte(0.5) << 24;
  struct Case {
    const char* name;
    std::vector<double> rest;
    uint32_t colour;  // of every corner
  };
  // Colours keep their byte order on the way to the vertex: 0x0000FF at alpha 1 arrives as
  // 0xFF0000FF, with alpha in the top byte and the given number below it.
  const Case cases[] = {
      {"draw_sprite_part", {0, 0, 4, 8, 20, 20}, half | 0xFFFFFF},
      {"draw_sprite_part_ext", {0, 0, 4, 8, 20, 20, 1, 1, 0x0000FF, 1}, 0xFF0000FFu},
      {"draw_sprite_stretched", {20, 20, 8, 8}, half | 0xFFFFFF},
      {"draw_sprite_stretched_ext", {20, 20, 8, 8, 0x00FF00, 1}, 0xFF00FF00u},
      {"draw_sprite_ext", {20, 20, 1, 1, 0, 0xFF0000, 1}, 0xFFFF0000u},
      {"draw_sprite_general", {0, 0, 4, 8, 20, 20, 1, 1, 0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 1}, 0xFF0000FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call(c.name, Args(Real(1), 2, c.rest), Self());
    const std::vector<DrawnVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    for (const DrawnVertex& p : v) EXPECT_EQ(p.colour, c.colour);
  }
  // draw_sprite_stretched spans the size asked for.
  Call("draw_sprite_stretched", Args(Real(1), 0, {10, 12, 16, 24}));
  // This call passes no instance, which is fine because a frame other than -1 does not need one.
  // From (10, 12) a size of 16 x 24 ends at 10 + 16 = 26 and 12 + 24 = 36.
  const std::vector<DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  float right = 0, bottom = 0;
  for (const DrawnVertex& p : v) {
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  EXPECT_FLOAT_EQ(right, 26.0f);
  EXPECT_FLOAT_EQ(bottom, 36.0f);
}

// An alpha outside 0..1 is limited to it; one that is not a number gives a
// transparent quad.
TEST_F(SpriteDrawFunctionsTest, AlphasOutsideTheUnitRangeGiveAByteInRange) {
  struct Form {
    const char* name;
    std::vector<double> before;  // the arguments before the alpha, after sprite and frame
  };
  const Form forms[] = {
      {"draw_sprite_ext", {20, 20, 1, 1, 0, 0x0000FF}},
      {"draw_sprite_part_ext", {0, 0, 4, 8, 20, 20, 1, 1, 0x0000FF}},
      {"draw_sprite_stretched_ext", {20, 20, 8, 8, 0x0000FF}},
      {"draw_sprite_general", {0, 0, 4, 8, 20, 20, 1, 1, 0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}},
  };
  for (const Form& f : forms) {
    for (const sprite_test::AlphaByte& a : sprite_test::kAlphasOutsideTheUnitRange) {
      SCOPED_TRACE(::testing::Message() << f.name << " alpha " << a.alpha);
      // Alpha is the last argument of all four built-ins, so it can simply be appended to the
      // others.
      std::vector<double> rest = f.before;
      rest.push_back(a.alpha);
      Call(f.name, Args(Real(1), 0, rest), Self());
      const std::vector<DrawnVertex> v = Drawn();
      ASSERT_EQ(v.size(), 6u);
      // Each form passes the colour 0x0000FF, so the low 24 bits are fixed and just the alpha byte
      // varies between rows.
      for (const DrawnVertex& p : v) EXPECT_EQ(p.colour, (a.byte << 24) | 0x0000FFu);
    }
  }
}

TEST_F(SpriteDrawFunctionsTest, BadSpritesRaiseTheirMessagesInOrder) {
  struct Case {
    const char* name;
    RValue sprite;
    const char* messages;
  };
  // A reference of the wrong type raises three lines: the type complaint, a range complaint for
  // the index -1 that results from it, and the draw's own message. The string must outlive the
  // table below, which keeps a pointer to its text.
  const std::string part_font =
      "draw_sprite_part argument 1 incorrect type (font) expecting a sprite\n"
      "draw_sprite_part argument 1 invalid reference to (sprite) - requested -1 max is 2\n"
      "Trying to draw non-existing sprite.\n";
  // draw_sprite and draw_sprite_ext go straight to the final message, while the others check the
  // reference first and add a line naming the argument. Index 2 is the first one past the end, as
  // the table holds slots 0 and 1.
  const Case cases[] = {
      {"draw_sprite", Real(-5), "Trying to draw non-existing sprite.\n"},
      {"draw_sprite", Real(0), "Trying to draw non-existing sprite.\n"},
      {"draw_sprite", Real(2), "Trying to draw non-existing sprite.\n"},
      {"draw_sprite_ext", Real(0), "Trying to draw non-existing sprite.\n"},
      {"draw_sprite_part", Real(-5),
       "draw_sprite_part argument 1 invalid reference to (sprite) - requested -5 max is 2\n"
       "Trying to draw non-existing sprite.\n"},
      {"draw_sprite_part", Real(0),
       "draw_sprite_part argument 1 invalid reference to (sprite) - requested 0 max is 2\n"
       "Trying to draw non-existing sprite.\n"},
      {"draw_sprite_part", Ref(kFontTag, 1), part_font.c_str()},
      {"draw_sprite_tiled", Real(7),
       "draw_sprite_tiled argument 1 invalid reference to (sprite) - requested 7 max is 2\n"
       "Trying to draw non-existing sprite.\n"},
      {"draw_sprite_pos", Real(0),
       "draw_sprite_pos argument 1 invalid reference to (sprite) - requested 0 max is 2\n"
       "Trying to draw non-existing sprite.\n"},
  };
  // The tiled draws return without checking anything when there is no room, so their rows need one
  // to reach the sprite check.
  CRoom room;
  Run_Room = &room;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raised().clear();
    // The first two arguments are the sprite and the frame; the rest are filled with ones so that
    // the call has its full count and the sprite is the only thing to complain of.
    const std::vector<double> rest(static_cast<size_t>(RowOf(c.name).argCount - 2), 1.0);
    Call(c.name, Args(c.sprite, 0, rest), Self());
    // Comparing the whole text checks the order of the lines and that no further line was raised.
    EXPECT_EQ(Raised(), c.messages);
    EXPECT_TRUE(Drawn().empty());
  }
}

TEST_F(SpriteDrawFunctionsTest, IndexOnlyDrawsTakeAnyReferencesIndex) {
  // draw_sprite looks at the index inside the reference and not at its tag, so a font reference
  // with index 1 draws sprite 1. draw_sprite_part refuses that same reference, as the test above
  // shows, and needs the sprite tag.
  Call("draw_sprite", Args(Ref(kFontTag, 1), 1, {20, 20}));
  EXPECT_EQ(Raised(), "");
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{1});
  Call("draw_sprite_part", Args(Ref(kSpriteTag, 1), 1, {0, 0, 4, 8, 20, 20}));
  EXPECT_EQ(Raised(), "");
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{1});
}

TEST_F(SpriteDrawFunctionsTest, RefusedKindsRaiseTheDrawsOwnMessage) {
  struct Case {
    const char* name;
    int32_t kind;
    const char* message;  // "" none
  };
  // An empty message means that the kind is accepted without complaint. Whether such a call draws
  // anything is not checked here.
  const Case cases[] = {
      {"draw_sprite_pos", SPRITE_TYPE_VECTOR, "draw_sprite_pos: not supported for vector sprites"},
      {"draw_sprite_pos", SPRITE_TYPE_SKELETON, "draw_sprite_pos: not supported for skeleton based sprites"},
      {"draw_sprite_part", SPRITE_TYPE_VECTOR, "draw_sprite_part: not supported for vector sprites"},
      {"draw_sprite_part", SPRITE_TYPE_SKELETON, "draw_sprite_part: not supported for skeleton based sprites"},
      {"draw_sprite_part_ext", SPRITE_TYPE_VECTOR, "draw_sprite_part_ext: not supported for vector sprites"},
      {"draw_sprite_part_ext", SPRITE_TYPE_SKELETON,
       "draw_sprite_part_ext: not supported for skeleton based sprites"},
      {"draw_sprite_general", SPRITE_TYPE_VECTOR, "draw_sprite_general: not supported for vector sprites"},
      {"draw_sprite_general", SPRITE_TYPE_SKELETON, "draw_sprite_general: not supported for skeleton based sprites"},
      {"draw_sprite_stretched", SPRITE_TYPE_VECTOR, ""},
      {"draw_sprite_stretched", SPRITE_TYPE_SKELETON,
       "draw_sprite_stretched: not supported for skeleton based sprites"},
      {"draw_sprite_stretched_ext", SPRITE_TYPE_SKELETON,
       "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
      {"draw_sprite_tiled", SPRITE_TYPE_VECTOR, ""},
      {"draw_sprite_tiled", SPRITE_TYPE_SKELETON, "draw_sprite_tiled: not supported for skeleton based sprites"},
      {"draw_sprite_tiled_ext", SPRITE_TYPE_SKELETON,
       "draw_sprite_tiled_ext: not supported for skeleton based sprites"},
      {"draw_sprite", SPRITE_TYPE_SKELETON, ""},
      {"draw_sprite_ext", SPRITE_TYPE_VECTOR, ""},
  };
  // Needed for the tiled rows, which do nothing at all without a room.
  CRoom room;
  Run_Room = &room;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
    Raised().clear();
    // Just the kind changes; the sprite keeps its bitmap frames. A refusal therefore comes from
    // the kind and not from missing data.
    sprite_->type = c.kind;
    const std::vector<double> rest(static_cast<size_t>(RowOf(c.name).argCount - 2), 1.0);
    Call(c.name, Args(Real(1), 0, rest), Self());
    // The error hook in the fixture ends each message with a newline, so the expected text gets
    // one too.
    EXPECT_EQ(Raised(), *c.message != '\0' ? std::string(c.message) + "\n" : std::string());
  }
  // The sprite has bitmap data only, so its kind is put back before TearDown resets the sprites.
  sprite_->type = SPRITE_TYPE_BITMAP;
}

// A refused call reads nothing past the check: an argument that would
// raise its own message stays unread.
TEST_F(SpriteDrawFunctionsTest, RefusedCallReadsNoFurtherArgument) {
  sprite_->type = SPRITE_TYPE_VECTOR;
  // Arguments 6 and 7 are the x and y of the draw. Made undefined below, they raise an error as
  // soon as they are read as numbers.
  std::vector<RValue> args = Args(Real(1), 0, {0, 0, 4, 8, 20, 20});
  RValue_SetUndefined(&args[6]);
  RValue_SetUndefined(&args[7]);
  Call("draw_sprite_part", args);
  EXPECT_EQ(Raised(), "draw_sprite_part: not supported for vector sprites\n");
  // The same arguments for a bitmap sprite are read, and complained of.
  sprite_->type = SPRITE_TYPE_BITMAP;
  // Raised text accumulates, so the refusal above has to go first or the check below would pass on
  // it.
  Raised().clear();
  Call("draw_sprite_part", args);
  EXPECT_NE(Raised(), "");
}

TEST_F(SpriteDrawFunctionsTest, DrawingInstanceIsSetOnlyAroundInstanceDraws) {
  CInstance other(0, nullptr);
  struct Case {
    const char* name;
    int32_t own_sprite;
    CInstance* before;
    CInstance* after;
  };
  // The second column is the instance's own sprite, compared with sprite 1 being drawn. The
  // outcome is visible only after the call: a restored pointer, an untouched one, or null after
  // draw_self.
  const Case cases[] = {
      {"draw_sprite_ext", 1, &other, &other},    // saved and restored
      {"draw_sprite_ext", 0, nullptr, nullptr},  // not the instance's sprite
      {"draw_sprite", 1, &other, &other},        // left alone
      {"draw_self", 1, &other, nullptr},         // none afterwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    instance_->sprite_index = c.own_sprite;
    Draw_CurrentInstance = c.before;
    // draw_self has no arguments, so argCount - 2 would be negative and turn into a huge size in
    // the cast; the lower limit of 0 prevents that.
    const std::vector<double> rest(static_cast<size_t>(std::max(RowOf(c.name).argCount - 2, 0)), 1.0);
    Call(c.name, RowOf(c.name).argCount == 0 ? std::vector<RValue>{} : Args(Real(1), 0, rest), Self());
    EXPECT_EQ(Draw_CurrentInstance, c.after);
    EXPECT_EQ(Raised(), "");
  }
}

TEST_F(SpriteDrawFunctionsTest, DrawSelfDrawsTheInstanceAsItStands) {
  instance_->x = 20;
  instance_->y = 24;
  instance_->image_index = 2.5f;
  instance_->image_xscale = 2.0f;
  instance_->image_blend = 0x00FF00;
  instance_->image_alpha = 1.0f;
  Call("draw_self", {}, Self());
  const std::vector<DrawnVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The start values lie outside any drawn position, so the first vertex replaces them.
  float left = 1e9f, right = -1e9f, u = 1e9f;
  for (const DrawnVertex& p : v) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    u = std::min(u, p.u);
    EXPECT_EQ(p.colour, 0xFF00FF00u);
  }
  // The sprite has no origin offset, so it starts at x = 20; the x scale of 2 makes the 4-wide
  // frame 8 wide, ending at 28. Image index 2.5 draws frame 2.
  EXPECT_FLOAT_EQ(left, 20.0f);
  EXPECT_FLOAT_EQ(right, 28.0f);
  EXPECT_EQ(std::lround(u / tw_ / 4.0f), 2);
  // A deleted own sprite, and a caller that is no instance.
  instance_->sprite_index = 0;
  Call("draw_self", {}, Self());
  Call("draw_self", {}, nullptr);
  EXPECT_EQ(Raised(),
            "Trying to draw non-existing sprite.\n"
            "draw_self() must be called in an instance context\n");
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawFunctionsTest, TiledDrawsCoverTheRoomAndNeedOne) {
  // Without a room nothing is checked, not even a bad sprite.
  Call("draw_sprite_tiled", Args(Real(-3), 0, {0, 0}), Self());
  Call("draw_sprite_tiled_ext", Args(Real(-3), 0, {0, 0, 1, 1, 0, 1}), Self());
  EXPECT_EQ(Raised(), "");
  EXPECT_TRUE(Drawn().empty());

  // The room is on the stack and Run_Room keeps pointing at it until TearDown clears it.
  CRoom room;
  room.m_width = 12;
  room.m_height = 16;
  Run_Room = &room;
  GR_Draw_SetAlpha(0.5);
  Call("draw_sprite_tiled", Args(Real(1), 1, {0, 0}), Self());
  std::vector<DrawnVertex> v = Drawn();
  // 4 x 8 tiles over 12 x 16: at least 3 x 2 cells, all of frame 1.
  ASSERT_GE(v.size(), 6u * 6u);
  float right = 0, bottom = 0;
  for (const DrawnVertex& p : v) {
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
    EXPECT_EQ(p.colour, (GR_AlphaToByte(0.5) << 24) | 0xFFFFFFu);
  }
  EXPECT_GE(right, 12.0f);
  EXPECT_GE(bottom, 16.0f);
  Call("draw_sprite_tiled_ext", Args(Real(1), 1, {0, 0, 2, 2, 0x0000FF, 1}), Self());
  v = Drawn();
  // At scale 2 a tile is 8 x 16, so a 12 x 16 room needs at least two across and one down, which
  // is two quads. The alpha argument of 1 replaces the draw alpha of a half set above.
  ASSERT_GE(v.size(), 6u * 2u);
  for (const DrawnVertex& p : v) EXPECT_EQ(p.colour, 0xFF0000FFu);
  EXPECT_EQ(Raised(), "");
}

// What a struct argument's valueOf does before it gives its number.
std::function<void()> g_spriteDrawAction;
// The number the struct converts to. It is a global, like the action, because the valueOf handler
// is a plain function and cannot capture anything.
double g_spriteDrawNumber = 0;

// The action runs before the number is given, and a number is given even when the action has
// marked an exception. The built-in must therefore check for the exception itself after reading
// the argument.
void SpriteDrawValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_spriteDrawAction) g_spriteDrawAction();
  RValue_SetReal(result, g_spriteDrawNumber);
}

// A number argument read after the sprite check whose valueOf deletes the
// sprite, or throws to a handler outside: the draw stops without touching
// the freed sprite and without drawing; one that does neither draws.
TEST_F(SpriteDrawFunctionsTest, ANumberWhoseValueOfDeletesTheSpriteOrThrowsDrawsNothing) {
  struct Case {
    const char* name;
    std::vector<double> rest;
    size_t at;  // the argument the struct stands for (its number as given)
  };
  // Most rows put the struct in the last argument, so everything before it has been read when the
  // action runs. The exceptions are x in draw_sprite_ext and the colour in
  // draw_sprite_stretched_ext.
  const Case cases[] = {
      {"draw_sprite", {20, 20}, 3},
      {"draw_sprite_ext", {20, 20, 1, 1, 0, 0xFFFFFF, 1}, 2},
      {"draw_sprite_ext", {20, 20, 1, 1, 0, 0xFFFFFF, 1}, 8},
      {"draw_sprite_pos", {20, 20, 24, 20, 24, 28, 20, 28, 1}, 10},
      {"draw_sprite_part", {0, 0, 4, 8, 20, 20}, 7},
      {"draw_sprite_part_ext", {0, 0, 4, 8, 20, 20, 1, 1, 0xFFFFFF, 1}, 11},
      {"draw_sprite_general", {0, 0, 4, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}, 15},
      {"draw_sprite_stretched", {20, 20, 8, 8}, 5},
      {"draw_sprite_stretched_ext", {20, 20, 8, 8, 0xFFFFFF, 1}, 6},
      {"draw_sprite_tiled", {0, 0}, 3},
      {"draw_sprite_tiled_ext", {0, 0, 1, 1, 0xFFFFFF, 1}, 7},
  };
  CRoom room;
  // The room is exactly one 4 x 8 tile in size.
  room.m_width = 4;
  room.m_height = 8;
  Run_Room = &room;
  // kNone is the control: it shows that the struct is a valid argument and that the same call
  // draws when nothing interferes.
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.name) + " argument " + std::to_string(c.at) + " action " +
                   std::to_string(static_cast<int>(action)));
      // The delete action frees the sprite and leaves sprite_ dangling, so the next round builds
      // it again just as SetUp did.
      if (!Sprite_Exists(1)) {
        sprite_ = TestSprite_At(1, 4, 8);
        sprite_->frameCount = 4;
        sprite_->tpes = {&entries_[0], &entries_[1], &entries_[2], &entries_[3]};
        sprite_->boundingRadius = 5;
      }
      std::vector<RValue> args = Args(Real(1), 1, c.rest);
      // The struct stands for the number the row already has there, so the draw itself is
      // unchanged: at 3, for instance, it takes rest[1].
      g_spriteDrawNumber = c.rest[c.at - 2];
      args[c.at] = StructWithValueOf(SpriteDrawValueOf);
      if (action == Action::kDelete) {
        g_spriteDrawAction = [] { Sprite_Delete(1); };
      } else if (action == Action::kThrow) {
        // Setting the flag stands in for a throw whose handler lies outside the built-in.
        g_spriteDrawAction = [] { vm::g_exception_state.handler_found = true; };
      }
      Raised().clear();
      Call(c.name, args, Self());
      // Cleared after each round because the kNone round sets no action and would otherwise repeat
      // the previous one.
      g_spriteDrawAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), action == Action::kThrow);
      // Must follow the check above, which reads this state. Left set, it would make the next
      // round look as if it had thrown.
      Exception_ResetState();
      EXPECT_EQ(Raised(), "");
      EXPECT_EQ(Sprite_Exists(1), action != Action::kDelete);
      if (action == Action::kNone) {
        EXPECT_FALSE(DrawnFrames().empty());
      } else {
        EXPECT_TRUE(Drawn().empty());
      }
    }
  }
}

// A sprite argument whose valueOf adds the sprite it then names: the sprite
// is drawn, with no reference error (the sprite count was taken before the
// read, and refused the new sprite).
TEST_F(SpriteDrawFunctionsTest, ASpriteWhoseValueOfAddsItIsDrawn) {
  CRoom room;
  room.m_width = 4;
  room.m_height = 8;
  Run_Room = &room;
  // With slots 0 and 1 in the table the count is 2, so the number names the first slot past the
  // end. It becomes valid only when the action adds the sprite there, during the conversion.
  g_spriteDrawNumber = Sprite_GetCount();
  g_spriteDrawAction = [this] {
    CSprite* added = TestSprite_At(static_cast<int32_t>(g_spriteDrawNumber), 4, 8);
    added->frameCount = 1;
    added->tpes = {&entries_[0]};
  };
  // The 0 is a placeholder that the struct replaces on the next line.
  std::vector<RValue> args = Args(Real(0), 0, {20, 20, 24, 20, 24, 28, 20, 28, 1});
  args[0] = StructWithValueOf(SpriteDrawValueOf);
  Raised().clear();
  Call("draw_sprite_pos", args, Self());
  // The action holds the fixture's this pointer, so it must not remain in the global after the
  // test.
  g_spriteDrawAction = nullptr;
  EXPECT_EQ(Raised(), "");
  EXPECT_FALSE(DrawnFrames().empty());
}

TEST_F(SpriteDrawFunctionsTest, TooFewArgumentsAreReportedNotRead) {
  for (const BuiltinStandInRow& row : SpriteDrawFunctions_Rows()) {
    // A built-in without arguments cannot be given too few.
    if (row.argCount == 0) continue;
    SCOPED_TRACE(row.name);
    Raised().clear();
    // The tiled draws need a room before they check anything. It lives for one pass of the loop,
    // so Run_Room is cleared again before it goes.
    CRoom room;
    Run_Room = &room;
    // Sprite 1 exists, so the complaint has to be about the argument count and not about the
    // sprite.
    Call(row.name, {Real(1)}, Self());
    Run_Room = nullptr;
    EXPECT_NE(Raised().find("expects"), std::string::npos) << Raised();
  }
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace sprite_draw_functions_test
