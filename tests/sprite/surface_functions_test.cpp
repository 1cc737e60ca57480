// The surface built-ins on the recording device: creation and resize limits
// with their messages, freeing while on the surface stack, the argument
// check, the queries, the draw forms, copies (a surface copied onto itself
// reads from a snapshot) and the messages of the read-backs; the pixel
// decoding of every surface format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "alpha_bytes.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/render_states.h"
#include "support/drawn_vertices.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "sprite/graphic_functions.h"
#include "surface_functions_fixture.h"
#include "value/exception.h"
#include "value/value_links.h"

namespace surface_recording_test {

using surface_test::kFontRefTag;
using surface_test::kMissing;
using surface_test::SurfaceRef;
using surface_test::Text;

// Runs the built-ins against a device that records its draws, so tests can ask which texture a
// draw read, which target it wrote and with what states. The recording base goes up first and down
// last, since the built-ins' tables are reset while its device is still there.
class SurfaceFunctionsTest : public gfx_test::RecordingTest, protected surface_test::SurfaceCalls {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    StartCalls();
    Start(64, 48);
  }
  void TearDown() override {
    StopCalls();
    RecordingTest::TearDown();
  }

  // Gives an empty handle when the surface has no texture on the device, for example after it was
  // freed.
  pal::GpuTexture GpuOf(int32_t id) {
    Graphics::BackendTexture* b = GR_Texture_GetBackend(GR_Surface_GetTexture(id));
    return b != nullptr && b->gpu != nullptr ? b->gpu->texture : pal::GpuTexture{};
  }
  // A current room of that size for the rest of the test.
  void RunRoom(int32_t w, int32_t h) {
    // The room is a member of the fixture, so StopCalls puts Run_Room back to null before it goes.
    room_.m_width = w;
    room_.m_height = h;
    Run_Room = &room_;
  }
  // Draws recorded into the surface since the last ClearRecords.
  std::vector<pal::RecordedDraw> DrawsInto(int32_t id) {
    std::vector<pal::RecordedDraw> out;
    // The test for 0 keeps an empty handle from GpuOf from matching draws that have no first
    // target.
    for (const pal::RecordedDraw& d : Gpu().Draws())
      if (d.targets[0].id != 0 && d.targets[0].id == GpuOf(id).id) out.push_back(d);
    return out;
  }

  CRoom room_;
};

TEST_F(SurfaceFunctionsTest, CreateChecksTheSizeAndTheFormat) {
  struct Case {
    std::vector<double> args;
    const char* error;  // null: a surface reference
    int32_t format;
  };
  // Without a third argument the format is 6. Codes 0, 7 and 16 lie outside the supported set of 6
  // and 9 to 15, and their message carries the code.
  const Case cases[] = {
      {{0, 10}, "Can't create a surface with either a width or height with a value less than or equal to zero", 0},
      {{10, -1}, "Can't create a surface with either a width or height with a value less than or equal to zero", 0},
      {{10, 10, 7}, "Surface can't be created with format 7\n", 0},
      {{10, 10, 16}, "Surface can't be created with format 16\n", 0},
      {{10, 10, 0}, "Surface can't be created with format 0\n", 0},
      {{10, 10}, nullptr, 6},
      {{12, 8, 12}, nullptr, 12},
      {{4, 4, 15}, nullptr, 15},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Real(a));
    // args is passed as a copy, and Call frees the values of that copy.
    const RValue& r = Call("surface_create", args);
    const std::string what = "surface_create with " + std::to_string(c.args.size()) + " arguments, w " +
                             std::to_string(c.args[0]);
    if (c.error != nullptr) {
      EXPECT_EQ(LastError(), c.error) << what;
      EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REAL)) << what;
      // The kind changes from undefined to number but the payload bits stay as they were, so the
      // raw 64 bits are compared.
      EXPECT_EQ(r.v64, 0) << what << ": marked a number, the payload as the call prepared it";
      continue;
    }
    EXPECT_EQ(Errors(), "") << what;
    ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REF)) << what;
    EXPECT_EQ(RValue_RefTag(&r), kSurfaceRefTag);
    const int32_t id = RValue_RefIndex(&r);
    EXPECT_TRUE(GR_Surface_Exists(id)) << what;
    EXPECT_EQ(Num("surface_get_width", {SurfaceRef(id)}), c.args[0]);
    // The width was asked for by reference, the height by the bare id, so both ways of naming a
    // surface are covered.
    EXPECT_EQ(Num("surface_get_height", {Real(id)}), c.args[1]) << "a plain number names a surface too";
    EXPECT_EQ(Num("surface_get_format", {SurfaceRef(id)}), c.format) << what;
  }
}

// Sizes, formats and ids past the 32-bit range, infinities and NaN never
// stand for the small number of their low word (2^32 + k keeps k): no 10 x
// 10 surface from a width of 2^32 + 10, no format 6 from 2^32 + 6, no
// surface named by 2^32 + its id.
TEST_F(SurfaceFunctionsTest, NumbersPastTheIntegerRangeNameNoSmallOne) {
  const double two32 = 4294967296.0;
  const double nan = std::nan("");
  const int32_t id = Create(8, 8);
  // The count shows a surface made by mistake even when the call's own result looks right.
  const int32_t before = Surface_Count();
  const struct {
    const char* name;
    std::vector<double> args;
    const char* error;  // "" when the call reports nothing
  } cases[] = {
      {"surface_create", {two32 + 10, 10}, ""},
      {"surface_create", {10, HUGE_VAL}, ""},
      {"surface_create", {10, -two32 + 10},
       "Can't create a surface with either a width or height with a value less than or equal to zero"},
      {"surface_create", {nan, 10},
       "Can't create a surface with either a width or height with a value less than or equal to zero"},
      {"surface_create", {10, 10, two32 + 6}, "Surface can't be created with format 2147483647\n"},
      {"surface_resize", {static_cast<double>(id), two32 + 20, 30}, "Invalid surface dimensions"},
      {"surface_resize", {static_cast<double>(id), 20, nan}, "Invalid surface dimensions"},
      {"surface_resize", {two32 + id, 20, 30}, "Surface does not exist"},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Real(a));
    const RValue& r = Call(c.name, args);
    const std::string what = std::string(c.name) + " " + std::to_string(c.args[0]) + ", " + std::to_string(c.args[1]);
    if (c.error[0] != '\0') {
      EXPECT_EQ(LastError(), c.error) << what;
    } else {
      EXPECT_EQ(Errors(), "") << what;
      ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REF)) << what;
      EXPECT_EQ(RValue_RefIndex(&r), -1) << what << ": too large for the device";
    }
    EXPECT_EQ(Surface_Count(), before) << what;
    // The surface whose id is the low word of the bad one must keep its 8 columns.
    EXPECT_EQ(Num("surface_get_width", {SurfaceRef(id)}), 8) << what;
  }
  // Taking the low word would have given 8 here and 1 below.
  EXPECT_EQ(Num("surface_get_width", {Real(two32 + id)}), -1);
  EXPECT_EQ(Num("surface_exists", {Real(two32 + id)}), 0);
}

TEST_F(SurfaceFunctionsTest, ASurfaceLargerThanTheDeviceTakesFailsWithoutAMessage) {
  const int32_t before = Surface_Count();
  const RValue& r = Call("surface_create", {Real(20000), Real(16)});
  EXPECT_EQ(Errors(), "");
  ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REF));
  // The result is still a surface reference, but its index is -1, so a script has to check the
  // index and not the kind.
  EXPECT_EQ(RValue_RefIndex(&r), -1);
  EXPECT_EQ(Surface_Count(), before);
  // 16384 is the largest side the device takes; the 20000 above lies beyond it.
  EXPECT_GE(Create(16384, 1), 0) << "the device's own limit is accepted";
}

TEST_F(SurfaceFunctionsTest, CreationIsLoggedForTheDebugger) {
  // StopCalls puts this field and debugger_quiet back, so they do not reach other tests.
  GameHeader().format2 = true;
  const int32_t id = Create(10, 20);
  Call("surface_resize", {SurfaceRef(id), Real(30), Real(40)});
  Call("surface_free", {SurfaceRef(id)});
  std::vector<std::string> texts;
  for (const DebugLogMessage& m : Debug_LogQueue()) {
    EXPECT_EQ(m.category, 4) << m.text;
    texts.push_back(m.text);
  }
  // The queue keeps the order of the calls. The resize names the new size, and the id stays the
  // same through all three.
  EXPECT_EQ(texts, (std::vector<std::string>{"Create 10x20 surface (id " + std::to_string(id) + ")",
                                             "Resize surface to 30x40 (id " + std::to_string(id) + ")",
                                             "Free surface (id " + std::to_string(id) + ")"}));
  // The queue is emptied first, so what is checked below comes from the next Create alone.
  Debug_ResetState();
  GameHeader().debugger_quiet = 1;
  Create(4, 4);
  EXPECT_TRUE(Debug_LogQueue().empty()) << "a game that keeps the debugger quiet logs nothing";
}

TEST_F(SurfaceFunctionsTest, CreateExtIsRefused) {
  EXPECT_EQ(Num("surface_create_ext", {Text("name"), Real(4), Real(4)}), -1);
  EXPECT_EQ(LastError(), "surface_create_ext() not supported");
}

TEST_F(SurfaceFunctionsTest, ResizeKeepsItsLimits) {
  // The surface starts in format 12, so that the loss of the format on a resize can be seen.
  const int32_t id = Create(8, 8, 12);
  struct Case {
    int32_t w, h;
    bool accepted;
  };
  // A resize stops at 8192 a side, half of what the device lets surface_create have. The refused
  // sizes come first, while the surface still has its 8 x 8.
  for (const Case& c : {Case{8193, 10, false}, Case{10, 8193, false}, Case{0, 10, false}, Case{10, -3, false},
                        Case{8192, 8192, true}, Case{1, 1, true}, Case{20, 30, true}}) {
    const RValue& r = Call("surface_resize", {SurfaceRef(id), Real(c.w), Real(c.h)});
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
    if (!c.accepted) {
      EXPECT_EQ(LastError(), "Invalid surface dimensions") << what;
      // A refused resize leaves the result as Call set it before the call, where a refused
      // surface_create turns it into a number.
      EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_UNDEFINED)) << what << ": no result";
      continue;
    }
    EXPECT_EQ(Errors(), "") << what;
    EXPECT_EQ(r.val, 1) << what;
    EXPECT_EQ(Num("surface_get_width", {SurfaceRef(id)}), c.w) << what;
    EXPECT_EQ(Num("surface_get_height", {SurfaceRef(id)}), c.h) << what;
    // The old format is not carried over: the surface comes back as format 6 whatever it was.
    EXPECT_EQ(Num("surface_get_format", {SurfaceRef(id)}), 6) << what << ": re-made in rgba8unorm";
  }
  Call("surface_resize", {Real(99), Real(4), Real(4)});
  EXPECT_EQ(LastError(), "Surface does not exist");
}

TEST_F(SurfaceFunctionsTest, ResizingTheApplicationSurfaceIsLeftToTheRoomDrawing) {
  const int32_t app = Create(64, 48);
  // Naming the surface as the application surface is what sends the resize down the deferred path.
  GR_ApplicationSurface = app;
  GR_ApplicationSurfaceWidth = 64;
  GR_ApplicationSurfaceHeight = 48;
  // The call answers 1 although nothing has changed size yet; the wish is kept in
  // GR_ApplicationSurfaceResizeRequest for the room drawing to carry out.
  EXPECT_EQ(Num("surface_resize", {SurfaceRef(app), Real(320), Real(200)}), 1);
  EXPECT_TRUE(GR_ApplicationSurfaceResizeRequest.pending);
  EXPECT_EQ(GR_ApplicationSurfaceResizeRequest.width, 320);
  EXPECT_EQ(GR_ApplicationSurfaceResizeRequest.height, 200);
  EXPECT_EQ(Num("surface_get_width", {SurfaceRef(app)}), 64) << "not resized yet";
  Call("surface_free", {SurfaceRef(app)});
  EXPECT_TRUE(GR_Surface_Exists(app)) << "surface_free never frees the application surface";
}

TEST_F(SurfaceFunctionsTest, ASurfaceOnTheStackIsNeitherFreedNorResized) {
  const std::string in_use =
      "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
      "stack.";
  // Setting inner on top of outer puts one surface in each place the check has to look: inner is
  // the current target and outer is saved below it.
  const int32_t outer = Create(16, 16), inner = Create(8, 8);
  ASSERT_EQ(Num("surface_set_target", {SurfaceRef(outer)}), 1);
  ASSERT_EQ(Num("surface_set_target", {SurfaceRef(inner)}), 1);
  for (int32_t id : {inner, outer}) {
    Call("surface_free", {SurfaceRef(id)});
    EXPECT_EQ(LastError(), in_use) << "surface " << id << (id == outer ? " (saved on the stack)" : " (the target)");
    EXPECT_TRUE(GR_Surface_Exists(id));
  }
  const RValue& r = Call("surface_resize", {SurfaceRef(inner), Real(4), Real(4)});
  EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(LastError(),
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
            "surface stack.");
  // The refused resize must leave the target at its old size.
  EXPECT_EQ(Num("surface_get_width", {SurfaceRef(inner)}), 8);

  // Still usable: drawn into, then popped and freed.
  Call("draw_surface", {SurfaceRef(outer), Real(0), Real(0)});
  EXPECT_EQ(Errors(), "");
  // Each set needs its own reset, first for inner and then for outer; only then is inner off the
  // stack and can be freed.
  EXPECT_EQ(Num("surface_reset_target", {}), 1);
  EXPECT_EQ(Num("surface_reset_target", {}), 1);
  Call("surface_free", {SurfaceRef(inner)});
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(Num("surface_exists", {SurfaceRef(inner)}), 0);
  // A freed id answers like one that was never made: -1 for width and texture alike.
  EXPECT_EQ(Num("surface_get_width", {SurfaceRef(inner)}), -1) << "a freed surface";
  EXPECT_EQ(Num("surface_get_texture", {SurfaceRef(inner)}), -1);
}

TEST_F(SurfaceFunctionsTest, AReferenceOfAnotherTypeIsRefused) {
  const int32_t id = Create(8, 8);
  // The font reference carries the id of a surface that exists, so a check of the number alone
  // would let it pass. The text starts with a space because the built-in's name is put before it.
  const std::string wrong = " argument 1 incorrect type (font) expecting a surface";
  EXPECT_EQ(Num("surface_exists", {Ref(kFontRefTag, id)}), 0);
  EXPECT_EQ(Errors(), "") << "surface_exists asks quietly";
  EXPECT_EQ(Num("surface_get_width", {Ref(kFontRefTag, id)}), -1);
  EXPECT_EQ(LastError(), "surface_get_width" + wrong);
  Call("surface_free", {Ref(kFontRefTag, id)});
  EXPECT_EQ(LastError(), "surface_free" + wrong);
  EXPECT_TRUE(GR_Surface_Exists(id));
  EXPECT_EQ(Num("surface_set_target", {Ref(kFontRefTag, id)}), 0);
  // The wrong type is reported once; no second message about a missing surface follows.
  EXPECT_EQ(surface_test::Raised().size(), 1u) << Errors();
  Call("surface_set_target_ext", {Real(1), Ref(kFontRefTag, id)});
  // The message counts arguments from 1, and here the surface is the second, after the slot.
  EXPECT_EQ(LastError(), "surface_set_target_ext argument 2 incorrect type (font) expecting a surface");
  Call("surface_copy", {SurfaceRef(id), Real(0), Real(0), Ref(kFontRefTag, id)});
  EXPECT_EQ(LastError(), "surface_copy argument 4 incorrect type (font) expecting a surface");
  Call("draw_surface", {Ref(kFontRefTag, id), Real(0), Real(0)});
  // Comparing the whole list, and not just the last entry, shows that the missing-surface message
  // stays away.
  EXPECT_EQ(Errors(), "draw_surface" + wrong + "\n") << "the type message only";
  Call("surface_free", {Real(-1)});
  EXPECT_EQ(Errors(), "") << "a negative id is ignored";
}

TEST_F(SurfaceFunctionsTest, TargetsAndTheDepthSwitch) {
  const int32_t a = Create(8, 8), b = Create(8, 8);
  EXPECT_EQ(Num("surface_get_target", {}), -1);
  EXPECT_EQ(Num("surface_set_target", {SurfaceRef(a)}), 1);
  EXPECT_EQ(Num("surface_get_target", {}), a);
  // This binds b to slot 1 beside a in slot 0, without a new entry on the stack, so the single
  // reset further down takes both away.
  EXPECT_EQ(Num("surface_set_target_ext", {Real(1), SurfaceRef(b)}), 1);
  // Slots 4 and -1 lie outside the range and answer -1 like the empty slots 2 and 3.
  for (int32_t slot : {0, 1, 2, 3, 4, -1}) {
    const double want = slot == 0 ? a : slot == 1 ? b : -1;
    EXPECT_EQ(Num("surface_get_target_ext", {Real(slot)}), want) << "slot " << slot;
  }
  EXPECT_EQ(Num("surface_reset_target", {}), 1);
  EXPECT_EQ(Num("surface_get_target", {}), -1);
  EXPECT_EQ(Num("surface_reset_target", {}), 0) << "nothing left to pop";
  EXPECT_NE(LastError(), "");
  // No surface 77 exists, so nothing is bound and the answer is 0.
  EXPECT_EQ(Num("surface_set_target", {Real(77)}), 0);

  EXPECT_EQ(Num("surface_get_depth_disable", {}), 0);
  Call("surface_depth_disable", {Bool(true)});
  EXPECT_EQ(Num("surface_get_depth_disable", {}), 1);
  // The flag is stored the other way round from what the script sets: disabling depth makes
  // GR_Surface_DepthEnabled false.
  EXPECT_FALSE(GR_Surface_DepthEnabled);
  Call("surface_depth_disable", {Real(0)});
  EXPECT_TRUE(GR_Surface_DepthEnabled);
}

TEST_F(SurfaceFunctionsTest, TheTextureIsA64BitInteger) {
  const int32_t id = Create(8, 8);
  const RValue& r = Call("surface_get_texture", {SurfaceRef(id)});
  ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_INT64));
  // The id is compared as the 64 raw bits, because val would read them as a floating-point number.
  EXPECT_EQ(r.v64, GR_Surface_GetTexture(id));
  EXPECT_EQ(Num("surface_get_texture", {Real(99)}), -1);
  // A missing surface has format 0, which is no format a surface can be made with, while its
  // texture is -1.
  EXPECT_EQ(Num("surface_get_format", {Real(99)}), 0);
}

TEST_F(SurfaceFunctionsTest, FormatSupportWithTheRecordingDevice) {
  for (int32_t code = -1; code <= 16; ++code) {
    // The same set as on the GL device, so scripts tested here and there see one answer.
    const double want = code == 6 || (code >= 9 && code <= 15) ? 1 : 0;
    EXPECT_EQ(Num("surface_format_is_supported", {Real(code)}), want) << "format " << code;
  }
}

// Every draw form of a missing surface reports it once and draws nothing.
TEST_F(SurfaceFunctionsTest, DrawingAMissingSurfaceDrawsNothing) {
  // The tiled forms return early when there is no room, so they need one to get as far as the
  // check.
  RunRoom(64, 48);
  struct Case {
    const char* name;
    int32_t argc;
  };
  for (const Case& c : {Case{"draw_surface", 3}, Case{"draw_surface_ext", 8}, Case{"draw_surface_stretched", 5},
                        Case{"draw_surface_stretched_ext", 7}, Case{"draw_surface_part", 7},
                        Case{"draw_surface_part_ext", 11}, Case{"draw_surface_general", 15},
                        Case{"draw_surface_tiled", 3}, Case{"draw_surface_tiled_ext", 7}}) {
    // The list has exactly as many arguments as the form takes; all are 1 except the id 42, which
    // no surface has.
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(1));
    args[0] = Real(42);
    Call(c.name, args);
    EXPECT_EQ(Errors(), std::string(kMissing) + "\n") << c.name;
    // The batch is looked at and not the recorded draws, so vertices waiting for a flush would
    // count too.
    EXPECT_EQ(Graphics::Batch().vertex_count, 0) << c.name;
  }
  Run_Room = nullptr;
  Call("draw_surface_tiled", {Ref(kFontRefTag, 1), Real(0), Real(0)});
  Call("draw_surface_tiled_ext", {Real(42), Real(0), Real(0), Real(1), Real(1), Real(0), Real(1)});
  EXPECT_EQ(Errors(), "") << "without a room the tiled forms do nothing, not even the check";
}

TEST_F(SurfaceFunctionsTest, TheDrawFormsDrawTheSurfaceTexture) {
  const int32_t id = Create(16, 16);
  RunRoom(64, 48);
  struct Case {
    const char* name;
    std::vector<double> rest;
  };
  const Case cases[] = {
      {"draw_surface", {3, 4}},
      {"draw_surface_ext", {3, 4, 2, 2, 45, 0xFF0000, 0.5}},
      {"draw_surface_stretched", {0, 0, 32, 8}},
      {"draw_surface_stretched_ext", {0, 0, 32, 8, 0xFF, 1}},
      {"draw_surface_part", {2, 2, 4, 4, 10, 10}},
      {"draw_surface_part_ext", {2, 2, 4, 4, 10, 10, 2, 2, 0xFF, 1}},
      {"draw_surface_general", {2, 2, 4, 4, 10, 10, 1, 1, 30, 0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, 1}},
      {"draw_surface_tiled", {0, 0}},
      {"draw_surface_tiled_ext", {0, 0, 1, 1, 0xFFFFFF, 1}},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args{SurfaceRef(id)};
    for (double v : c.rest) args.push_back(Real(v));
    // Vertices still waiting from the case before are sent first and then dropped with the
    // records, so they cannot count for this one.
    Graphics::Flush();
    Gpu().ClearRecords();
    Call(c.name, args);
    // The draw forms gather quads in a batch; without this flush the recorder might have nothing
    // to show yet.
    Graphics::Flush();
    EXPECT_EQ(Errors(), "") << c.name;
    int32_t sampled = 0;
    // Draws are counted by the texture they sample. One is enough, since the number differs by
    // form and the tiled ones draw many.
    for (const pal::RecordedDraw& d : Gpu().Draws()) sampled += d.textures[0].id == GpuOf(id).id ? 1 : 0;
    EXPECT_GT(sampled, 0) << c.name;
  }
}

// An alpha outside 0..1 is limited to it; one that is not a number gives a
// transparent quad.
TEST_F(SurfaceFunctionsTest, AlphasOutsideTheUnitRangeGiveAByteInRange) {
  const int32_t id = Create(16, 16);
  RunRoom(16, 16);
  struct Form {
    const char* name;
    std::vector<double> before;  // the arguments between the surface and the alpha
    uint32_t rgb;                // the colour bits of the vertices
  };
  const Form forms[] = {
      {"draw_surface_ext", {3, 4, 1, 1, 0, 0x0000FF}, 0x0000FF},
      {"draw_surface_stretched_ext", {0, 0, 32, 8, 0x0000FF}, 0x0000FF},
      {"draw_surface_part_ext", {2, 2, 4, 4, 10, 10, 1, 1, 0x0000FF}, 0x0000FF},
      {"draw_surface_general", {2, 2, 4, 4, 10, 10, 1, 1, 0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}, 0x0000FF},
      {"draw_surface_tiled_ext", {0, 0, 1, 1, 0x0000FF}, 0xFF0000},  // stored with red and blue swapped
  };
  for (const Form& f : forms) {
    for (const sprite_test::AlphaByte& a : sprite_test::kAlphasOutsideTheUnitRange) {
      SCOPED_TRACE(::testing::Message() << f.name << " alpha " << a.alpha);
      std::vector<RValue> args{SurfaceRef(id)};
      for (double v : f.before) args.push_back(Real(v));
      args.push_back(Real(a.alpha));
      // The result is dropped on purpose: this call takes what was drawn earlier out of the way,
      // so the next one returns the vertices of this form alone.
      DrawnVertices24(Gpu());
      Call(f.name, args);
      EXPECT_EQ(Errors(), "");
      const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu());
      ASSERT_FALSE(v.empty());
      // The alpha byte sits above the 24 colour bits. All vertices are checked because
      // draw_surface_general takes a colour for each corner.
      for (const DrawnVertex24& p : v) EXPECT_EQ(p.colour, (a.byte << 24) | f.rgb);
    }
  }
}

// Tiles cover the room from the tile at (x, y) outwards, and only the room.
TEST_F(SurfaceFunctionsTest, TiledFormsCoverTheRoom) {
  const int32_t id = Create(16, 16);
  RunRoom(64, 48);
  struct Case {
    double x, y, scale;
    int32_t tiles;
  };
  // Tiles of 16 fill 64 x 48 as 4 x 3 = 12. An x of 8 needs one more column starting at -8, so 5 x
  // 3 = 15, and y of 8 one more row, 5 x 4 = 20. At scale 2 a tile is 32 wide, giving 2 columns
  // and, as 48 / 32 = 1.5, 2 rows.
  for (const Case& c : {Case{0, 0, 1, 12}, Case{8, 0, 1, 15}, Case{8, 8, 1, 20}, Case{0, 0, 2, 4}}) {
    Graphics::Flush();
    Gpu().ClearRecords();
    // The plain form takes no scale, so the scaled case goes through the extended one.
    if (c.scale == 1) {
      Call("draw_surface_tiled", {SurfaceRef(id), Real(c.x), Real(c.y)});
    } else {
      Call("draw_surface_tiled_ext",
           {SurfaceRef(id), Real(c.x), Real(c.y), Real(c.scale), Real(c.scale), Real(0xFFFFFF), Real(1)});
    }
    Graphics::Flush();
    int32_t tiles = 0;
    for (const pal::RecordedDraw& d : Gpu().Draws())
      if (d.textures[0].id == GpuOf(id).id && d.vertex_count == 6) ++tiles;  // one quad a tile
    EXPECT_EQ(tiles, c.tiles) << "at " << c.x << ", " << c.y << " scale " << c.scale;
  }
}

// A surface copied onto itself is drawn from a snapshot, so no draw reads
// the texture it writes; the snapshot is freed and the states come back.
TEST_F(SurfaceFunctionsTest, ASurfaceCopiedOntoItselfReadsASnapshot) {
  const int32_t a = Create(8, 8), b = Create(8, 8);
  // A copy switches blending off while it draws. State 12 is set to 1 beforehand, so that its
  // return can be checked afterwards.
  RenderStates().SetRenderState(12, 1);
  Graphics::Flush();
  // Counted once both surfaces exist, so a snapshot that is not freed makes the number grow.
  const int32_t textures = Graphics::TextureCount();
  struct Case {
    const char* name;
    int32_t dest, source;
    std::vector<double> rest;
  };
  // The last case copies between two different surfaces: it needs no snapshot and must sample the
  // source's own texture.
  const Case cases[] = {{"surface_copy", a, a, {}},
                        {"surface_copy_part", a, a, {0, 0, 4, 4}},
                        {"surface_copy", b, a, {}}};
  for (const Case& c : cases) {
    Gpu().ClearRecords();
    std::vector<RValue> args{SurfaceRef(c.dest), Real(1), Real(0), SurfaceRef(c.source)};
    for (double v : c.rest) args.push_back(Real(v));
    // There is no flush between this call and the check, so the copy must have sent its quad
    // itself.
    Call(c.name, args);
    EXPECT_EQ(Errors(), "") << c.name;
    const std::vector<pal::RecordedDraw> into = DrawsInto(c.dest);
    ASSERT_EQ(into.size(), 1u) << c.name;
    EXPECT_NE(into[0].textures[0].id, GpuOf(c.dest).id) << c.name << ": the copy never samples its own target";
    // The pixels have to replace what is there, alpha included, which they do with blending off.
    EXPECT_FALSE(into[0].blend_desc.enable) << c.name;
    if (c.dest != c.source) {
      EXPECT_EQ(into[0].textures[0].id, GpuOf(c.source).id);
    }
    EXPECT_EQ(Graphics::TextureCount(), textures) << c.name << ": no snapshot is left behind";
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(RenderStates().GetRenderState(12), 1u) << "the blend state comes back";
  }
}

// With the back end's target levels used up by the script's own targets, a
// copy cannot bind another destination: it reports the full stack and leaves
// the stack as the script had it, so each of the script's resets still pairs
// with one of its sets.
TEST_F(SurfaceFunctionsTest, ACopyThatCannotBindItsDestinationLeavesTheStackAsItWas) {
  std::vector<int32_t> targets;
  // Seven targets fill the stack, as in the self-copy test on the GL device.
  for (int32_t i = 0; i < 7; ++i) {
    targets.push_back(Create(4, 4));
    ASSERT_EQ(Num("surface_set_target", {SurfaceRef(targets.back())}), 1) << i;
  }
  // Making surfaces needs no target level, so these two can still be created now.
  const int32_t dest = Create(4, 4), source = Create(4, 4);
  for (const char* name : {"surface_copy", "surface_copy_part"}) {
    std::vector<RValue> args{SurfaceRef(dest), Real(0), Real(0), SurfaceRef(source)};
    // Only the partial form takes the four numbers of a source rectangle.
    if (std::string(name) == "surface_copy_part")
      for (double v : {0, 0, 2, 2}) args.push_back(Real(v));
    Gpu().ClearRecords();
    Call(name, args);
    // The comparison takes in all errors, so the full stack must be reported exactly once.
    EXPECT_EQ(Errors(),
              "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().\n")
        << name;
    EXPECT_TRUE(DrawsInto(dest).empty()) << name;
    // Seven entries with the same one on top: a copy that popped after its failed push would have
    // taken away one of the script's targets.
    EXPECT_EQ(GR_Surface_StackDepth(), 7) << name;
    EXPECT_EQ(GR_Surface_GetTarget(), targets.back()) << name;
  }
  // A copy onto the current target still reads a snapshot, drawn at the
  // borrowed top level, whose targets come back afterwards.
  const int32_t top = targets.back();
  // The draws of the loop are dropped, so the one counted below is the copy onto the top surface.
  Gpu().ClearRecords();
  Call("surface_copy", {SurfaceRef(top), Real(1), Real(0), SurfaceRef(top)});
  EXPECT_EQ(Errors(), "");
  const std::vector<pal::RecordedDraw> into = DrawsInto(top);
  ASSERT_EQ(into.size(), 1u);
  EXPECT_NE(into[0].textures[0].id, GpuOf(top).id) << "the copy never samples its own target";
  EXPECT_EQ(GR_Surface_StackDepth(), 7);
  // The front end's stack would look right even if the back end had kept another texture bound, so
  // the slot itself is compared.
  EXPECT_EQ(Graphics::TargetSlot(Graphics::TargetLevel(), 0), GR_Texture_GetBackend(GR_Surface_GetTexture(top)));
  // The targets come back in the reverse order of setting, down from index 6, which shows that
  // none was lost or exchanged on the way.
  for (int32_t i = 6; i >= 0; --i) {
    EXPECT_EQ(GR_Surface_GetTarget(), targets[static_cast<size_t>(i)]);
    EXPECT_EQ(Num("surface_reset_target", {}), 1) << i;
  }
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(Graphics::TargetLevel(), 0);
  // An eighth reset has nothing left to undo and says so.
  Call("surface_reset_target", {});
  EXPECT_EQ(LastError(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(SurfaceFunctionsTest, ACopyNeedsBothSurfaces) {
  const int32_t a = Create(8, 8);
  Gpu().ClearRecords();
  // First the source is missing and then the destination; either one alone must stop the copy
  // before it draws.
  Call("surface_copy", {SurfaceRef(a), Real(0), Real(0), Real(50)});
  EXPECT_EQ(Errors(), std::string(kMissing) + "\n");
  Call("surface_copy_part", {Real(50), Real(0), Real(0), SurfaceRef(a), Real(0), Real(0), Real(4), Real(4)});
  EXPECT_EQ(Errors(), std::string(kMissing) + "\n");
  // The records were cleared before the first of the two calls, so this covers both.
  EXPECT_TRUE(Gpu().Draws().empty());
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
}

TEST_F(SurfaceFunctionsTest, OnlyRgba8SurfacesAreSaved) {
  const int32_t r8 = Create(4, 4, 12);
  Call("surface_save", {SurfaceRef(r8), Text("a.png")});
  // The message names the built-in's handler and spells out both formats.
  EXPECT_EQ(LastError(), "F_SurfaceSave: surface format is surface_r8unorm but must be surface_rgba8unorm");
  Call("surface_save_part", {SurfaceRef(r8), Text("a.png"), Real(0), Real(0), Real(2), Real(2)});
  EXPECT_EQ(LastError(), "F_SurfaceSavePart: surface format is surface_r8unorm but must be surface_rgba8unorm");
  Call("surface_save", {Real(31), Text("a.png")});
  // No surface 31 exists, so the call ends with the missing-surface message and never gets to a
  // format.
  EXPECT_EQ(LastError(), kMissing);
}

// surface_save and surface_save_part read the file name after finding the
// surface: the name's toString (script code) may free the surface, or throw
// to a handler outside, and the save then reads nothing of what went.
std::function<void()> g_surfaceTextAction;

// Runs the action of the current test in the middle of the built-in's argument reading, then still
// returns a good file name, so a save that carried on would have all it needs.
void SurfaceActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_surfaceTextAction) g_surfaceTextAction();
  RValue_SetString(result, "surface_text_save.png");
}

// A struct's toString is found by its name: the names resolve as in a game.
class SurfaceTextArgumentTest : public SurfaceFunctionsTest {
 protected:
  void SetUp() override {
    SurfaceFunctionsTest::SetUp();
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  void TearDown() override {
    // Taken out again before the base TearDown, in the reverse order of SetUp.
    Value_SetNameResolvers(nullptr, nullptr);
    SurfaceFunctionsTest::TearDown();
  }
};

TEST_F(SurfaceTextArgumentTest, AFileNameWhoseTextFreesTheSurfaceOrThrowsSavesNothing) {
  for (const bool thrown : {false, true}) {
    for (const char* name : {"surface_save", "surface_save_part"}) {
      SCOPED_TRACE(std::string(name) + (thrown ? " thrown" : " freed"));
      const int32_t id = Create(4, 4);
      if (thrown) {
        // Setting the flag is all it takes to look like a throw; the surface itself stays.
        g_surfaceTextAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        // The id is captured by value, because the action runs later, from inside the built-in.
        // The free goes below surface_free and its checks.
        g_surfaceTextAction = [id] { GR_Surface_Free(id, false); };
      }
      std::vector<RValue> args = {SurfaceRef(id), StructWithToString(SurfaceActingToString)};
      if (std::string(name) == "surface_save_part") {
        for (double d : {0.0, 0.0, 2.0, 2.0}) args.push_back(Real(d));
      }
      Call(name, std::move(args));
      g_surfaceTextAction = nullptr;
      // A freed surface is reported as missing. A throw stays quiet, because the error then
      // belongs to the script's handler.
      EXPECT_EQ(Errors(), thrown ? "" : std::string(kMissing) + "\n");
      // The surface is gone only in the round that freed it; a throw must leave it alone.
      EXPECT_EQ(GR_Surface_Exists(id), thrown);
      EXPECT_EQ(Exception_HandlerFound(), thrown);
      Exception_ResetState();
      EXPECT_NE(access("surface_text_save.png", F_OK), 0);
    }
  }
}

// The built-ins that find their surface and then read numbers: a number's
// valueOf (script code) frees the surface, or throws to a handler outside.
// The call then neither reads the freed surface nor goes on: a freed one is
// reported as missing, a throw ends the call quietly; nothing is drawn,
// copied or saved.
double g_surfaceNumber = 0;

// Gives back the number the test put in g_surfaceNumber, so apart from the action the struct is as
// good an argument as the plain number it stands for.
void SurfaceActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_surfaceTextAction) g_surfaceTextAction();
  RValue_SetReal(result, g_surfaceNumber);
}

TEST_F(SurfaceTextArgumentTest, ANumberWhoseValueOfFreesTheSurfaceOrThrowsEndsTheCall) {
  RunRoom(64, 48);
  // None of the ordinary arguments in the table is -1 or -2, so these two values can mark the
  // places where a surface goes.
  constexpr double S = -1, T = -2;  // the surface, and the second surface of a copy
  struct Case {
    const char* name;
    std::vector<double> args;
    size_t at;      // the argument the struct stands for
    size_t freed;   // the argument naming the surface its valueOf frees
  };
  // The struct usually takes the last place, so the surface goes after all other arguments have
  // been read; a check made only at the start would miss it. The copy rows free the destination in
  // one and the source in the other, since both must be looked at again.
  const Case cases[] = {
      {"draw_surface", {S, 3, 4}, 2, 0},
      {"draw_surface_ext", {S, 3, 4, 2, 2, 45, 0xFF0000, 0.5}, 7, 0},
      {"draw_surface_stretched", {S, 0, 0, 32, 8}, 4, 0},
      {"draw_surface_stretched_ext", {S, 0, 0, 32, 8, 0xFF, 1}, 6, 0},
      {"draw_surface_part", {S, 2, 2, 4, 4, 10, 10}, 6, 0},
      {"draw_surface_part_ext", {S, 2, 2, 4, 4, 10, 10, 2, 2, 0xFF, 1}, 10, 0},
      {"draw_surface_general", {S, 2, 2, 4, 4, 10, 10, 1, 1, 30, 0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, 1}, 14, 0},
      {"draw_surface_tiled", {S, 0, 0}, 2, 0},
      {"draw_surface_tiled_ext", {S, 0, 0, 1, 1, 0xFFFFFF, 1}, 6, 0},
      {"surface_getpixel", {S, 1, 1}, 2, 0},
      {"surface_getpixel_ext", {S, 1, 1}, 1, 0},
      {"surface_copy", {S, 0, 0, T}, 1, 0},
      {"surface_copy", {S, 0, 0, T}, 2, 3},
      {"surface_copy_part", {S, 0, 0, T, 0, 0, 4, 4}, 7, 0},
      {"surface_copy_part", {S, 0, 0, T, 0, 0, 4, 4}, 6, 3},
  };
  for (const Case& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + " argument " + std::to_string(c.at) + (thrown ? " thrown" : " freed"));
      const int32_t first = Create(16, 16), second = Create(16, 16);
      std::vector<RValue> args;
      // Turns the markers into references to this round's surfaces; the rest become plain numbers.
      for (double v : c.args) args.push_back(v == S ? SurfaceRef(first) : v == T ? SurfaceRef(second) : Real(v));
      const int32_t freed = c.args[c.freed] == S ? first : second;
      // The struct yields the number that stood in its place, so the call would be an ordinary one
      // if the action did nothing. For draw_surface that is the y of 4.
      g_surfaceNumber = c.args[c.at];
      args[c.at] = StructWithValueOf(SurfaceActingValueOf);
      if (thrown) {
        g_surfaceTextAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        g_surfaceTextAction = [freed] { GR_Surface_Free(freed, false); };
      }
      // Old vertices are sent and forgotten, so a draw recorded from here on comes from the call
      // under test.
      Graphics::Flush();
      Gpu().ClearRecords();
      const RValue r = Call(c.name, std::move(args));
      g_surfaceTextAction = nullptr;
      // Vertices left in the batch by a call that went too far would come out here and fail the
      // check for no draws.
      Graphics::Flush();
      EXPECT_EQ(Errors(), thrown ? "" : std::string(kMissing) + "\n");
      EXPECT_EQ(GR_Surface_Exists(freed), thrown);
      EXPECT_EQ(Exception_HandlerFound(), thrown);
      Exception_ResetState();
      EXPECT_TRUE(Gpu().Draws().empty());
      if (std::string(c.name).find("getpixel") != std::string::npos) {
        // A pixel read that was cut short answers 0 in both rounds.
        EXPECT_EQ(r.val, 0);
      }
      // The first or second surface may already be gone, depending on the round. The ones left are
      // freed, so the many rounds do not pile them up.
      if (GR_Surface_Exists(first)) Call("surface_free", {SurfaceRef(first)});
      if (GR_Surface_Exists(second)) Call("surface_free", {SurfaceRef(second)});
    }
  }
  // surface_save_part's rectangle.
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "surface_save_part thrown" : "surface_save_part freed");
    const int32_t id = Create(4, 4);
    // The struct stands for the height, the last number read, and 2 makes a rectangle that fits
    // the 4 x 4 surface.
    g_surfaceNumber = 2;
    if (thrown) {
      g_surfaceTextAction = [] { vm::g_exception_state.handler_found = true; };
    } else {
      g_surfaceTextAction = [id] { GR_Surface_Free(id, false); };
    }
    Call("surface_save_part", {SurfaceRef(id), Text("surface_number_save.png"), Real(0), Real(0), Real(2),
                               StructWithValueOf(SurfaceActingValueOf)});
    g_surfaceTextAction = nullptr;
    EXPECT_EQ(Errors(), thrown ? "" : std::string(kMissing) + "\n");
    EXPECT_EQ(Exception_HandlerFound(), thrown);
    Exception_ResetState();
    if (GR_Surface_Exists(id)) Call("surface_free", {SurfaceRef(id)});
  }
}

// The surface calls that make, free, resize or set a surface as the target,
// given a struct whose valueOf (giving the surface, or a size) throws to a
// handler outside: they make and change no surface, neither that one nor
// surface 0 (the number the thrown read gives), push nothing and raise no
// error of their own.
TEST_F(SurfaceTextArgumentTest, ASurfaceCallWhoseValueOfThrowsMakesOrChangesNothing) {
  const int32_t zero = Create(8, 8);
  // The test rests on this id: a thrown read yields the number 0, so a call that used it would hit
  // this very surface.
  ASSERT_EQ(zero, 0);
  const int32_t id = Create(8, 8);
  g_surfaceTextAction = [] { vm::g_exception_state.handler_found = true; };
  struct Case {
    const char* name;
    std::vector<double> args;
    size_t at;
  };
  // The struct stands once for the surface and once for a later number, so a throw is caught at
  // either place. In surface_set_target_ext the slot comes first, which puts the surface at index
  // 1.
  const Case cases[] = {
      {"surface_free", {double(id)}, 0},
      {"surface_set_target", {double(id)}, 0},
      {"surface_set_target_ext", {1, double(id)}, 1},
      {"surface_resize", {double(id), 4, 4}, 0},
      {"surface_resize", {double(id), 4, 4}, 2},
      {"surface_create", {8, 8}, 0},
      {"surface_create", {8, 8, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" argument ") + std::to_string(c.at));
    std::vector<RValue> args;
    for (double v : c.args) args.push_back(Real(v));
    // The value returned along with the throw is a valid id or size, so the call would succeed if
    // it did not look at the flag.
    g_surfaceNumber = c.args[c.at];
    args[c.at] = StructWithValueOf(SurfaceActingValueOf);
    Call(c.name, std::move(args));
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_EQ(Errors(), "");
    // Surface 0 is checked beside the named one; existence and the width of 8 together rule out a
    // free and a resize.
    for (const int32_t s : {zero, id}) {
      ASSERT_TRUE(GR_Surface_Exists(s)) << s;
      EXPECT_EQ(GR_Surface_GetWidth(s), 8) << s;
    }
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    // The ids so far are 0 and 1, so a surface made by a case would take the next one.
    EXPECT_FALSE(GR_Surface_Exists(id + 1)) << "no surface made";
  }
  // The action is a global that other tests share, so it is cleared at the end.
  g_surfaceTextAction = nullptr;
}

TEST_F(SurfaceFunctionsTest, PixelReadsOfMissingOrForeignSurfaces) {
  EXPECT_EQ(Num("surface_getpixel_ext", {Real(5), Real(0), Real(0)}), 0);
  EXPECT_EQ(LastError(), kMissing);
  // A texture of no surface format (made below the built-ins).
  const int32_t odd = GR_Surface_Create(4, 4, -1, 7);
  // surface_create refuses format 7, yet the lower call makes a surface with it. The read then
  // finds a surface but no way to decode it, and answers 0 with a message of its own.
  ASSERT_GE(odd, 0);
  EXPECT_EQ(Num("surface_getpixel", {Real(odd), Real(0), Real(0)}), 0);
  EXPECT_EQ(LastError(), "F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format surface_unknown");
}

// A handler reached with fewer arguments than it reads reports it and
// reads none past the end (ASan checks the reads).
TEST_F(SurfaceFunctionsTest, ShortArgumentListsAreReportedNotRead) {
  // The count is fixed so that a built-in added to the table or taken from it is noticed here.
  ASSERT_EQ(SurfaceFunctions_Rows().size(), 36u);
  RunRoom(64, 48);  // the tiled forms look at their arguments only in a room
  for (const BuiltinStandInRow& row : SurfaceFunctions_Rows()) {
    // A negative count marks a built-in that takes a varying number of arguments; those are taken
    // to need two.
    const int32_t needed = row.argCount < 0 ? 2 : row.argCount;
    if (needed == 0) continue;
    // One argument short, in a buffer of exactly that size, so a read of the last expected one
    // falls past its end. For a count of 1 the list is empty and Call passes a null pointer.
    std::vector<RValue> args(static_cast<size_t>(needed - 1), Real(0));
    Call(row.name, args);
    // This one is refused as unsupported whatever it is given, so its message says nothing about
    // the count. It is still called, for the reads.
    if (std::strcmp(row.name, "surface_create_ext") == 0) continue;
    EXPECT_NE(LastError().find("expects"), std::string::npos) << row.name << ": " << Errors();
  }
}

// ------------------------------------------------------- pixel decoding

template <typename T>
void Put(std::vector<uint8_t>* bytes, T value) {
  // The old size is where the new value goes. The bytes are copied because that place need not be
  // aligned for T, and they keep the machine's byte order.
  const size_t at = bytes->size();
  bytes->resize(at + sizeof(T));
  std::memcpy(bytes->data() + at, &value, sizeof(T));
}

TEST_F(SurfaceFunctionsTest, EveryFormatDecodesAsTheBuiltInsShowIt) {
  // An empty channels list marks a format that decodes to one number; otherwise four channels are
  // expected.
  struct Case {
    int32_t format;
    std::vector<uint8_t> bytes;
    double number;               // formats read as one number
    std::vector<double> channels;  // formats read as an array
  };
  std::vector<Case> cases;
  cases.push_back({6, {0x11, 0x22, 0x33, 0x80}, 0x80332211u, {}});
  // With all bits set the result must be the positive 4294967295; read as a signed word it would
  // be -1.
  cases.push_back({6, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0, {}});
  // blue 0x1, green 0x2, red 0xF, alpha 0x8 -> each n x 17
  cases.push_back({11, {0x21, 0x8F}, static_cast<double>((0x88u << 24) | (0x11u << 16) | (0x22u << 8) | 0xFFu), {}});
  cases.push_back({12, {0xAB}, 0xAB, {}});
  // The low byte comes first, so 34 12 reads as 0x1234.
  cases.push_back({13, {0x34, 0x12}, 0x1234, {}});
  {
    Case c{9, {}, 0, {-2.5, 0, 0, 0}};
    // Sign bit set, exponent 16 - 15 = 1 and fraction 256/1024 make -(1.25 * 2) = -2.5. The
    // channels the format lacks come back as 0, alpha included.
    Put<uint16_t>(&c.bytes, 0xC100);
    cases.push_back(c);
  }
  {
    Case c{10, {}, 0, {0.125, 0, 0, 0}};
    Put<float>(&c.bytes, 0.125f);
    cases.push_back(c);
  }
  {
    Case c{14, {}, 0, {1, 0.5, -2, 65504}};
    // The four halves are 1, 0.5, -2 and the largest finite one, (2 - 1/1024) * 2^15 = 65504.
    for (uint16_t h : {uint16_t{0x3C00}, uint16_t{0x3800}, uint16_t{0xC000}, uint16_t{0x7BFF}}) Put(&c.bytes, h);
    cases.push_back(c);
  }
  {
    Case c{15, {}, 0, {1.5, -3, 0.25, 1e20f}};
    // Full floats are not limited to the range 0 to 1: negative and very large values come through
    // as they are.
    for (float f : {1.5f, -3.0f, 0.25f, 1e20f}) Put(&c.bytes, f);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    RValue r;
    // The 7 is no expected result, so a decoder that answered true without writing would be found
    // out.
    RValue_SetReal(&r, 7);
    ASSERT_TRUE(GR_Surface_DecodePixel(c.format, c.bytes.data(), &r)) << c.format;
    if (c.channels.empty()) {
      ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REAL)) << c.format;
      EXPECT_EQ(r.val, c.number) << c.format;
      continue;
    }
    ASSERT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_ARRAY)) << c.format;
    // Formats read as an array give four entries even when they store a single channel.
    ASSERT_EQ(Array_Length(r.pRefArray), 4) << c.format;
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(Array_ElementAt(r.pRefArray, i)->val, c.channels[static_cast<size_t>(i)]) << c.format << "[" << i << "]";
  }
  RValue r;
  RValue_SetReal(&r, 7);
  // Sixteen bytes are as many as the widest format needs, four floats, so the buffer is long
  // enough for any pixel.
  const uint8_t any[16] = {};
  EXPECT_FALSE(GR_Surface_DecodePixel(7, any, &r));
  // An unknown format answers false and leaves the caller's value alone; the 7 from above is still
  // there.
  EXPECT_EQ(r.val, 7) << "untouched";
}

// Only a script that was given the application surface's id can read the
// surface: being handed it by surface_get_target(_ext) or naming it in a
// surface function marks it handed out, for good; other surfaces and other
// calls do not.
TEST_F(SurfaceFunctionsTest, TheApplicationSurfaceIsMarkedHandedOutOnlyWhenAScriptGetsOrNamesItsId) {
  // call gets the ids of the application surface and of another one, because both are made anew
  // for each case.
  struct Case {
    const char* what;
    bool app_set;  // the application surface is the current target
    std::function<void(int32_t app, int32_t other)> call;
    bool handed_out;
  };
  const Case cases[] = {
      {"surface_get_target while it is the target", true, [this](int32_t, int32_t) { Num("surface_get_target", {}); },
       true},
      {"surface_get_target_ext while it is the target", true,
       [this](int32_t, int32_t) { Num("surface_get_target_ext", {Real(0)}); }, true},
      {"surface_get_target with no target set", false, [this](int32_t, int32_t) { Num("surface_get_target", {}); },
       false},
      {"its id as a number", false, [this](int32_t app, int32_t) { Num("surface_get_width", {Real(app)}); }, true},
      {"its id as a reference", false,
       [this](int32_t app, int32_t) { Num("surface_get_texture", {surface_test::SurfaceRef(app)}); }, true},
      {"another surface's id", false,
       [this](int32_t, int32_t other) { Num("surface_get_width", {surface_test::SurfaceRef(other)}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
    // The reset takes the mark of the case before away, which nothing else in the loop does.
    Surfaces_Reset();
    const int32_t other = Create(8, 8);
    // Made below the built-ins, so no script has been given its id through surface_create.
    const int32_t app = GR_Surface_Create(64, 48, -1, 6);
    ASSERT_GE(app, 0);
    GR_ApplicationSurface = app;
    if (c.app_set) {
      ASSERT_TRUE(GR_Surface_SetTarget(0, app));
    }
    // Making the surface, naming it as the application surface and binding it as the target must
    // not set the mark by themselves.
    EXPECT_FALSE(GR_ApplicationSurfaceHandedOut);
    c.call(app, other);
    EXPECT_EQ(GR_ApplicationSurfaceHandedOut, c.handed_out);
    while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
    // With the stack empty this call hands out no surface, so it neither sets the mark nor takes
    // it back.
    Num("surface_get_target", {});
    EXPECT_EQ(GR_ApplicationSurfaceHandedOut, c.handed_out) << "stays as it was";
  }
  Surfaces_Reset();
  EXPECT_FALSE(GR_ApplicationSurfaceHandedOut) << "until the surfaces are reset";
}

}  // namespace surface_recording_test
