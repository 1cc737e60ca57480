// The matrix, matrix-stack, lighting and flush built-ins, and the
// registrar's version rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "gfx/graphics3d_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace {

using gfx3d_test::Graphics3DTest;

// Calls the script built-ins by name through the fixture's Call and checks the values they return,
// the text they raise and the state they leave behind. That state is shared: the matrix stack, the
// light table, the back end's constants and the table of registered built-ins, so a test clears
// what it depends on before it measures. Tests that reach the back end call StartDevice first.
// Arrays a test makes with ArrayOf stay its own across several calls and are released with Drop at
// the end, while TakeRaised hands over the text raised since it was last asked.
class MatrixFunctionsTest : public Graphics3DTest {
 protected:
  // The layout used throughout is sixteen numbers row by row, with the translation in elements 12
  // to 14.
  static std::vector<double> Identity16() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  }
  // The size assertion leaves this helper before the loop could index past the end of want, but
  // the calling test goes on. The tolerance absorbs trigonometric rounding, since the cosine of 90
  // degrees need not come out as exactly 0.
  static void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " element " << i;
  }
};

// The nine arguments of matrix_build are position, rotation in degrees and scale, three numbers
// apiece. The expected matrices fix both the order in which these combine and the row-vector
// convention.
TEST_F(MatrixFunctionsTest, BuildersAndProducts) {
  ExpectNear(Reals(Call("matrix_build_identity")), Identity16(), "identity");
  // A positive z rotation turns the x axis towards -y.
  const auto rz = Reals(Call("matrix_build", {Real(0), Real(0), Real(0), Real(0), Real(0), Real(90), Real(1), Real(1),
                                              Real(1)}));
  // Elements up to index 5 are read next, so a result of another size has to stop the test here.
  ASSERT_EQ(rz.size(), 16u);
  ExpectNear({rz[0], rz[1], rz[4], rz[5]}, {0, -1, 1, 0}, "z rotation");
  // The move 1, 2, 3 arrives in the last row unscaled although the scales are 2, 3 and 4, so the
  // scale acts first and the translation after it.
  ExpectNear(Reals(Call("matrix_build", {Real(1), Real(2), Real(3), Real(0), Real(0), Real(0), Real(2), Real(3),
                                         Real(4)})),
             {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}, "scale and move");
  // The scales multiply columns: a 90-degree z turn with x scale 2.
  const auto rs = Reals(Call("matrix_build", {Real(0), Real(0), Real(0), Real(0), Real(0), Real(90), Real(2), Real(1),
                                              Real(1)}));
  // Unscaled, the four elements are 0, -1, 1, 0. The x scale of 2 multiplies column 0, so element
  // 4 becomes 2 while element 1 stays -1; scaling rows instead would give -2 and 1.
  ExpectNear({rs[0], rs[1], rs[4], rs[5]}, {0, -1, 2, 0}, "scaled columns");
  // T x S scales the translation.
  RValue t = ArrayOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  RValue s = ArrayOf({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  // The last row (5, 6, 7, 1) times a scale of 2 gives 10, 12, 14. With the factors swapped the
  // translation would stay 5, 6, 7, so this pins the argument order.
  ExpectNear(Reals(Call("matrix_multiply", {t, s})), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 12, 14, 1}, "T x S");
  RValue id = Call("matrix_build_identity");
  // With three coordinates the result has three numbers; a fourth argument is taken as w, and then
  // w comes back too.
  ExpectNear(Reals(Call("matrix_transform_vertex", {id, Real(1), Real(2), Real(3)})), {1, 2, 3}, "point");
  ExpectNear(Reals(Call("matrix_transform_vertex", {id, Real(1), Real(2), Real(3), Real(0)})), {1, 2, 3, 0}, "w 0");
  // An omitted w counts as 1, so the translation applies: 1 + 5, 2 + 6 and 3 + 7.
  ExpectNear(Reals(Call("matrix_transform_vertex", {t, Real(1), Real(2), Real(3)})), {6, 8, 10}, "moved point");
  // A short array reads no element past its end.
  RValue shortm = ArrayOf({1, 0});
  // The missing elements count as 0: x is 1 * 1, while y and z have nothing but zeros to add up.
  ExpectNear(Reals(Call("matrix_transform_vertex", {shortm, Real(1), Real(2), Real(3)})), {1, 0, 0}, "short");
  EXPECT_EQ(TakeRaised(), "");
  for (RValue* v : {&t, &s, &id, &shortm}) Drop(v);
}

// Every row is a call that must be refused with exactly its own message and a closing newline.
// Taking the raised text after each call keeps one row's message out of the next row's comparison.
TEST_F(MatrixFunctionsTest, ArgumentRules) {
  RValue m16 = Call("matrix_build_identity");
  RValue m15 = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  };
  // The indexes sit just outside the accepted ranges: 3 and -1 for matrices, 8 and -1 for lights.
  // The matrix rows separate a wrong type, such as a real, from an array of the wrong length, for
  // which m15 is one element short.
  const Case cases[] = {
      {"matrix_get", {Real(3)}, "Illegal matrix type"},
      {"matrix_get", {Real(-1)}, "Illegal matrix type"},
      {"matrix_set", {Real(3), m16}, "Illegal matrix type"},
      {"matrix_set", {Real(0), Real(1)}, "Illegal argument type, expecting matrix"},
      {"matrix_set", {Real(0), m15}, "Illegal matrix"},
      {"matrix_build", {Real(1), Real(2)}, "Illegal argument count or type"},
      {"matrix_build_projection_perspective", {Real(0), Real(1), Real(1), Real(10)},
       "matrix_build_projection_perspective() - can't have width or height of zero"},
      {"matrix_build_projection_perspective_fov", {Real(60), Real(0), Real(1), Real(10)},
       "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
      {"matrix_multiply", {m16}, "Illegal argument count expected 2 got 1"},
      {"matrix_multiply", {m16, Real(1)}, "Illegal argument type expected array"},
      {"matrix_multiply", {m16, m15}, "Illegal matrix expected array with 16 elements"},
      {"matrix_transform_vertex", {Real(1), Real(1), Real(2), Real(3)}, "Illegal argument type"},
      {"matrix_stack_set", {m16, m16}, "matrix_stack_set() - expects matrix"},
      {"matrix_stack_set", {m15}, "matrix_stack_set() - Illegal matrix"},
      {"draw_light_enable", {Real(8), Bool(true)}, "Light index out of range - must be between 0 and 7 (inclusive)"},
      {"draw_light_define_point", {Real(-1), Real(0), Real(0), Real(0), Real(1), Real(0)},
       "Light index out of range - must be between 0 and 7 (inclusive)"},
      {"draw_light_get", {}, "draw_light_get() - wrong number of arguments - should take light index"},
      {"draw_light_get", {Real(8)}, "draw_light_get() - light index out of range"},
  };
  for (const Case& c : cases) {
    Call(c.name, c.args);
    EXPECT_EQ(TakeRaised(), std::string(c.message) + "\n") << c.name;
  }
  // The refused enable of light 8 must not have landed on the first slot instead.
  EXPECT_EQ(GR_LightTable.enableFactor[0], 0.0f);
  Drop(&m16);
  Drop(&m15);
}

// The exact comparison is sound because small whole numbers survive the trip through float
// unchanged.
TEST_F(MatrixFunctionsTest, MatrixSetReachesTheBackEnd) {
  StartDevice();
  const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
  RValue w = MatrixValue(world);
  Call("matrix_set", {Real(2), w});
  EXPECT_EQ(Reals(Call("matrix_get", {Real(2)})), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}));
  EXPECT_EQ(TakeRaised(), "");
  Drop(&w);
}

// The depth is global, so the test clears the stack before counting and again before each new
// group of pushes.
TEST_F(MatrixFunctionsTest, MatrixStackDepthRules) {
  Call("matrix_stack_clear");
  EXPECT_EQ(CallReal("matrix_stack_is_empty"), 1);
  // Fifty pushes without an argument are accepted. The next one is refused and, unlike a push
  // refused for its matrix, leaves the depth alone.
  for (int32_t i = 0; i < 50; ++i) Call("matrix_stack_push");
  EXPECT_EQ(GR_MatrixStack.depth, 50);
  EXPECT_NE(CallReal("matrix_stack_is_empty"), 1);
  Call("matrix_stack_push");
  EXPECT_EQ(TakeRaised(), "matrix_stack_push() - stack is full\n");
  EXPECT_EQ(GR_MatrixStack.depth, 50);
  Call("matrix_stack_clear");
  // A refused matrix leaves the stack one deeper.
  RValue m15 = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Call("matrix_stack_push", {m15});
  EXPECT_EQ(TakeRaised(), "matrix_stack_push() - matrix not valid\n");
  // The depth goes from 0 to 1 although the matrix was refused, so a script that pairs this push
  // with a pop stays balanced.
  EXPECT_EQ(GR_MatrixStack.depth, 1);
  Call("matrix_stack_push", {Real(3)});
  EXPECT_EQ(TakeRaised(), "matrix_stack_push() - argument must be matrix\n");
  EXPECT_EQ(GR_MatrixStack.depth, 2);
  // A pushed matrix acts before the one below it.
  Call("matrix_stack_clear");
  RValue move = ArrayOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1});
  RValue scale = ArrayOf({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  Call("matrix_stack_set", {scale});
  Call("matrix_stack_push", {move});
  // The top is move times scale: the pushed translation of 5 is doubled to 10 by the scale below
  // it. The opposite order would leave 5.
  EXPECT_EQ(Reals(Call("matrix_stack_top")), (std::vector<double>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1}));
  // Popping below 0 gives depth 0 and the identity, silently.
  Call("matrix_stack_pop");
  // The pop above went from depth 1 to 0, where the scale matrix lies. This pop and the next go
  // below the bottom, which puts the identity in place of that scale.
  Call("matrix_stack_pop");
  Call("matrix_stack_pop");
  EXPECT_EQ(GR_MatrixStack.depth, 0);
  EXPECT_EQ(Reals(Call("matrix_stack_top")), Identity16());
  EXPECT_EQ(TakeRaised(), "");
  for (RValue* v : {&m15, &move, &scale}) Drop(v);
}

// What the valueOf of a struct element does while a matrix is read, and the
// number it gives.
std::function<void()> g_matrixElementAction;
double g_matrixElement = 0;

// Swapping the action out before running it makes it run once, even if the struct is read again,
// and leaves the global empty as proof that the read happened. The number is written after the
// action, so it is still delivered when the action has emptied the array that held the struct.
void MatrixActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  std::function<void()> action;
  action.swap(g_matrixElementAction);
  if (action) action();
  RValue_SetReal(result, g_matrixElement);
}

// A matrix whose first element is a struct: its valueOf empties the array
// (the elements gone read as 0, none read past the array), clears the
// matrix stack (a push still pushes onto what is left) or throws to a handler
// outside (the built-in then does nothing).
TEST_F(MatrixFunctionsTest, AMatrixElementWhoseValueOfEmptiesTheArrayOrThrows) {
  StartDevice();
  enum class Action { kEmpty, kClearStack, kThrow };
  struct Case {
    const char* name;
    Action action;
    // Builds the argument list from the matrix made for this row, because matrix_set wants a slot
    // number in front of it and the stack calls do not.
    std::function<std::vector<RValue>(const RValue& matrix)> args;
    std::function<std::vector<double>()> state;  // what the call changed
    std::vector<double> after;                   // empty: as before the call
  };
  // The struct gives 3 and empties the array while doing so, so the other fifteen elements read as
  // 0.
  const std::vector<double> e0 = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto world = [] { return Reals(Call("matrix_get", {Real(2)})); };
  // The depth is appended as a seventeenth number, so one comparison covers both the top matrix
  // and the depth.
  auto top = [] {
    std::vector<double> t = Reals(Call("matrix_stack_top"));
    t.push_back(GR_MatrixStack.depth);
    return t;
  };
  // Pushed onto the identity of a cleared stack, e0 stays e0, and the depth becomes 1.
  std::vector<double> pushed = e0;
  pushed.push_back(1);
  // In the row that clears the stack the array keeps its elements, so 3 replaces the first and 2
  // to 16 follow. The push then lands on an empty stack, hence the final 1.
  const Case cases[] = {
      {"matrix_set", Action::kEmpty, [](const RValue& m) { return std::vector<RValue>{Real(2), m}; }, world, e0},
      {"matrix_set", Action::kThrow, [](const RValue& m) { return std::vector<RValue>{Real(2), m}; }, world, {}},
      {"matrix_stack_set", Action::kEmpty, [](const RValue& m) { return std::vector<RValue>{m}; }, top,
       [&] {
         // matrix_stack_set overwrites the top without pushing, so the expected depth stays 0.
         std::vector<double> t = e0;
         t.push_back(0);
         return t;
       }()},
      {"matrix_stack_set", Action::kThrow, [](const RValue& m) { return std::vector<RValue>{m}; }, top, {}},
      {"matrix_stack_push", Action::kEmpty, [](const RValue& m) { return std::vector<RValue>{m}; }, top, pushed},
      {"matrix_stack_push", Action::kClearStack, [](const RValue& m) { return std::vector<RValue>{m}; }, top,
       {3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1}},
      {"matrix_stack_push", Action::kThrow, [](const RValue& m) { return std::vector<RValue>{m}; }, top, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(static_cast<int>(c.action)));
    Call("matrix_stack_clear");
    // Read afresh for each row, since slot 2 is not reset between them: the throwing matrix_set
    // row starts with the e0 left by the row before it.
    const std::vector<double> before = c.state();
    RValue matrix = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // The action captures this bare pointer, which stays valid because the matrix is dropped only
    // after the call.
    RefArray* elements = matrix.pRefArray;
    elements->pElements[0] = StructWithValueOf(MatrixActingValueOf);
    g_matrixElement = 3;
    switch (c.action) {
      case Action::kEmpty:
        g_matrixElementAction = [elements] { ASSERT_TRUE(Array_Resize(elements, 0)); };
        break;
      case Action::kClearStack:
        g_matrixElementAction = [] { Call("matrix_stack_clear"); };
        break;
      case Action::kThrow:
        // A throw to an outer handler is imitated by setting the flag directly; no message is
        // raised, so the raised text must still be empty afterwards.
        g_matrixElementAction = [] { vm::g_exception_state.handler_found = true; };
        break;
    }
    Call(c.name, c.args(matrix));
    EXPECT_FALSE(g_matrixElementAction) << "the struct's number was read";
    // If the struct was never read, the action would otherwise carry a pointer to this row's array
    // into the next row.
    g_matrixElementAction = nullptr;
    EXPECT_EQ(Exception_HandlerFound(), c.action == Action::kThrow);
    // The flag has to be checked before this reset, and the reset has to come before c.state(),
    // which calls built-ins again.
    Exception_ResetState();
    EXPECT_EQ(c.state(), c.after.empty() ? before : c.after);
    EXPECT_EQ(TakeRaised(), "");
    Drop(&matrix);
  }
  // The products and the vertex transform: an emptied matrix reads as
  // zeros past the struct, and one that threw gives no result.
  for (const char* name : {"matrix_multiply", "matrix_transform_vertex"}) {
    for (const Action action : {Action::kEmpty, Action::kThrow}) {
      SCOPED_TRACE(std::string(name) + " / " + std::to_string(static_cast<int>(action)));
      RValue matrix = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
      RefArray* elements = matrix.pRefArray;
      elements->pElements[0] = StructWithValueOf(MatrixActingValueOf);
      g_matrixElement = 3;
      if (action == Action::kEmpty) {
        g_matrixElementAction = [elements] { ASSERT_TRUE(Array_Resize(elements, 0)); };
      } else {
        g_matrixElementAction = [] { vm::g_exception_state.handler_found = true; };
      }
      // With the identity as second factor, the product shows exactly what was read from the first
      // matrix.
      RValue identity = ArrayOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
      const bool product = std::string(name) == "matrix_multiply";
      RValue r = product ? Call(name, {matrix, identity}) : Call(name, {matrix, Real(1), Real(1), Real(1)});
      g_matrixElementAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), action == Action::kThrow);
      Exception_ResetState();
      if (action == Action::kThrow) {
        EXPECT_NE(RValue_GetKind(&r), static_cast<uint32_t>(VALUE_ARRAY)) << "no result";
      } else {
        // The vertex (1, 1, 1) through e0 gives x = 3 * 1, and 0 for y and z.
        EXPECT_EQ(Reals(r), product ? e0 : (std::vector<double>{3, 0, 0}));
      }
      Drop(&r);
      Drop(&identity);
      Drop(&matrix);
    }
  }
}

TEST_F(MatrixFunctionsTest, LightsInTheTableAndTheBackEnd) {
  StartDevice();
  Call("draw_light_define_direction", {Real(0), Real(0), Real(0), Real(2), Real(0xFFFFFF)});
  // The direction (0, 0, 2) is stored normalised and negated, as (0, 0, -1). Since -0.0f equals
  // 0.0f, the comparison does not test the sign of the zeros.
  EXPECT_EQ(std::vector<float>(GR_LightTable.direction[0], GR_LightTable.direction[0] + 4),
            (std::vector<float>{-0.0f, -0.0f, -1.0f, 1.0f}));
  Call("draw_light_define_point", {Real(1), Real(10), Real(20), Real(30), Real(100), Real(0x0000FF)});
  EXPECT_EQ(std::vector<float>(GR_LightTable.colour[1], GR_LightTable.colour[1] + 4),
            (std::vector<float>{1, 0, 0, 1}));
  // The first number is the enabled flag, still 0 here; then, after one more number, come the
  // position, the 100 given with it and the colour. The colour returns with a full top byte:
  // 0xFF0000FF is 4278190335.
  EXPECT_EQ(Reals(Call("draw_light_get", {Real(1)})), (std::vector<double>{0, 1, 10, 20, 30, 100, 4278190335.0}));
  Call("draw_light_enable", {Real(1), Bool(true)});
  EXPECT_EQ(Reals(Call("draw_light_get", {Real(1)}))[0], 1.0);
  // The back end's lights buffer: the point light's slot holds its position.
  Graphics::ApplyStates(true);
  size_t size = 0;
  const auto* lights = reinterpret_cast<const float*>(Graphics::BuiltinConstants(2, &size));
  ASSERT_NE(lights, nullptr);
  ASSERT_GE(size, 528u);
  EXPECT_EQ(std::vector<float>(lights + 68 + 8, lights + 68 + 12), (std::vector<float>{10, 20, 30, 100}));
  // The ambient colour keeps its own top byte; the back end's is opaque.
  Call("draw_light_define_ambient", {Real(0x000080)});
  // The result is plain 0x80, whereas draw_light_get returns its colour with the top byte filled.
  EXPECT_EQ(CallReal("draw_light_get_ambient"), 128);
  Graphics::ApplyStates(true);
  lights = reinterpret_cast<const float*>(Graphics::BuiltinConstants(2, &size));
  EXPECT_FLOAT_EQ(lights[0], 128.0f / 255.0f);  // red: the low byte
  EXPECT_FLOAT_EQ(lights[3], 1.0f);
  Call("draw_set_lighting", {Bool(true)});
  EXPECT_EQ(CallReal("draw_get_lighting"), 1);
  EXPECT_EQ(RenderStates().GetRenderState(21), 1u);
  EXPECT_EQ(TakeRaised(), "");
}

// All three colour bytes run through all 256 values, because 255 - byte and byte ^ 0x5A are
// permutations. For byte 1 the word is 0x5BFE01 and must come back as 0xFF5BFE01. The table holds
// colours as floats, so a conversion that lost one step would show here.
TEST_F(MatrixFunctionsTest, EveryColourByteSurvivesTheLightTable) {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    const uint32_t word = byte | (255 - byte) << 8 | (byte ^ 0x5A) << 16;
    Call("draw_light_define_point", {Real(2), Real(0), Real(0), Real(0), Real(1), Real(word)});
    ASSERT_EQ(Reals(Call("draw_light_get", {Real(2)}))[6], static_cast<double>(word | 0xFF000000u)) << byte;
  }
}

TEST_F(MatrixFunctionsTest, OlderGamesGetOnlyTheMatrixAndFlushRows) {
  struct Case {
    uint32_t version;
    int32_t rows;
    bool has_stack, has_lights, has_gpu;
  };
  // The order matters: the index checks after the loop read the table left by the version 2 row.
  const Case cases[] = {{1, 12, false, false, false}, {2, 102, true, true, true}};
  for (const Case& c : cases) {
    // The fixture has already registered the family, and leftover rows would shift both the count
    // and the indexes.
    BuiltinFunction_Clear();  // the fixture registers the family again for the next test
    GameHeader().major_version = c.version;
    EXPECT_EQ(Graphics3D_FunctionCount(), c.rows) << c.version;
    Graphics3D_InitFunctions();
    EXPECT_EQ(BuiltinFunction_Count(), c.rows) << c.version;
    EXPECT_GE(BuiltinFunction_Find("matrix_get"), 0) << c.version;
    // Index 11 is the last of the 12 rows an old game gets, and it is the same for version 2, so
    // the common rows must stay at the front of the table.
    EXPECT_EQ(BuiltinFunction_Find("draw_flush"), 11) << c.version;
    EXPECT_EQ(BuiltinFunction_Find("matrix_stack_push") >= 0, c.has_stack) << c.version;
    EXPECT_EQ(BuiltinFunction_Find("draw_light_enable") >= 0, c.has_lights) << c.version;
    EXPECT_EQ(BuiltinFunction_Find("gpu_get_texrepeat_ext") >= 0, c.has_gpu) << c.version;
  }
  // The second spellings close the table.
  EXPECT_EQ(BuiltinFunction_Find("gpu_set_colorwriteenable"), 92);
  // The last index of the 102 rows.
  EXPECT_EQ(BuiltinFunction_Find("gpu_get_texrepeat_ext"), 101);
  BuiltinFunction_Clear();
}

// The flush drops the GPU side of a texture but leaves the BackendTexture itself readable. The
// texture is prepared first so that there is something to release.
TEST_F(MatrixFunctionsTest, TextureFlushReleasesAllButTheWindowTarget) {
  StartDevice();
  Graphics::BackendTexture* t = Graphics::CreateTexture(8, 8, 0, 0, 6);
  Graphics::PrepareTexture(t, false, -1);
  ASSERT_NE(t->gpu, nullptr);
  Call("draw_texture_flush");
  EXPECT_EQ(t->gpu, nullptr);
  ASSERT_NE(Graphics::ApplicationTarget(), nullptr);
  EXPECT_NE(Graphics::ApplicationTarget()->gpu, nullptr);
  EXPECT_EQ(CallReal("draw_flush"), 0);
}

}  // namespace
