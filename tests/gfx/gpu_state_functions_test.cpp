// The gpu_* built-ins: argument rules, what each setter records in the
// render-state manager, the getters' presets, and the ds_map round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "gfx/graphics3d_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace {

using gfx3d_test::Graphics3DTest;

// Calls the gpu_* built-ins by name and compares what they leave in the render-state manager,
// mostly by state number and sometimes as a byte comparison of the whole block. States are held as
// 32-bit words, so expected floats are turned into their bit patterns first; 5.0f becomes
// 0x40A00000. Later tests pass structs whose valueOf runs an action held in a global, to see what
// a setter does when its argument changes the world or throws while being read. Those tests arm
// the action just before the call and clear the exception state after it.
uint32_t GpuFloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Both helpers read the manager directly, so a setter is checked without relying on the matching
// getter.
class GpuStateTest : public Graphics3DTest {
 protected:
  static uint32_t Render(uint32_t state) { return RenderStates().GetRenderState(state); }
  static uint32_t Sampler(uint32_t stage, uint32_t state) { return RenderStates().GetSamplerState(stage, state); }
};

TEST_F(GpuStateTest, WrongArgumentCountsRaiseTheirMessageAndChangeNothing) {
  struct Case {
    const char* name;
    int32_t argc;
    const char* message;
  };
  // The text is compared exactly, and the name inside it may differ from the one called:
  // gpu_set_colorwriteenable reports itself with the "colour" spelling, and
  // gpu_get_colourwriteenable as gpu_get_colorwriteenable_r.
  const Case cases[] = {
      {"gpu_set_blendenable", 2, "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
      {"gpu_set_zfunc", 0, "gpu_set_zfunc() - should be passed a single parameter"},
      {"gpu_set_fog", 3, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
      {"gpu_set_blendmode_ext", 3, "gpu_set_blendmode_ext() - should be passed two parameters"},
      {"gpu_set_colorwriteenable", 2, "gpu_set_colourwriteenable() - should be passed four parameters"},
      {"gpu_set_texfilter_ext", 1, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
      {"gpu_set_tex_max_aniso_ext", 1,
       "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
      {"gpu_get_blendenable", 1, "gpu_get_blendenable() - shouldn't take any arguments"},
      {"gpu_get_colourwriteenable", 1, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
      {"gpu_get_tex_max_aniso", 1, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
      {"gpu_get_texrepeat_ext", 0, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
      {"gpu_set_state", 0, "gpu_set_state() - wrong number of arguments - should take ds_map"},
  };
  for (const Case& c : cases) {
    // A copy of the whole block is compared byte for byte afterwards, so a write to any state is
    // caught, not just to the one the setter is named for.
    const StateBlock before = RenderStates().current;
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(3));
    Call(c.name, args);
    EXPECT_EQ(TakeRaised(), std::string(c.message) + "\n") << c.name;
    EXPECT_EQ(std::memcmp(&before, &RenderStates().current, sizeof before), 0) << c.name;
  }
}

TEST_F(GpuStateTest, FogIsOnlyStoredWhenEnabled) {
  // The values are read beforehand rather than assumed, so the disabled call is checked against
  // whatever the reset left.
  const uint32_t colour = Render(15), start = Render(17), end = Render(18);
  Call("gpu_set_fog", {Bool(false), Real(255), Real(0), Real(100)});
  EXPECT_EQ(Render(13), 0u);
  EXPECT_EQ(Render(15), colour);
  EXPECT_EQ(Render(17), start);
  EXPECT_EQ(Render(18), end);
  // The stored colour gains a full alpha byte: 0x0000FF becomes 0xFF0000FF, which the getter
  // returns as the real 4278190335.
  Call("gpu_set_fog", {Bool(true), Real(0x0000FF), Real(10), Real(20)});
  EXPECT_EQ(Render(15), 0xFF0000FFu);
  EXPECT_EQ(Reals(Call("gpu_get_fog")), (std::vector<double>{1, 4278190335.0, 10, 20}));
  // The array form, and an array of the wrong length.
  Call("gpu_set_fog", {ArrayOf({1, 0x00FF00, 5, 6})});
  EXPECT_EQ(Render(15), 0xFF00FF00u);
  EXPECT_EQ(Render(17), GpuFloatBits(5.0f));
  // The refused array would have put 3 in the start value; state 17 still holding 5 shows that
  // nothing was taken from it.
  Call("gpu_set_fog", {ArrayOf({1, 2, 3})});
  EXPECT_EQ(TakeRaised(), "gpu_set_fog() - invalid array (must be 4 values)\n");
  EXPECT_EQ(Render(17), GpuFloatBits(5.0f));
}

TEST_F(GpuStateTest, BlendModesAndTheirReadBack) {
  struct Case {
    double mode;
    uint32_t src, dest;
    double read_back;
  };
  // Mode 42 is not a known mode: it gets the same factors as mode 0 (5 and 6) and therefore reads
  // back as 0.
  const Case cases[] = {{0, 5, 6, 0}, {1, 5, 2, 1}, {2, 5, 4, 2}, {3, 1, 4, 3}, {42, 5, 6, 0}};
  for (const Case& c : cases) {
    Call("gpu_set_blendmode", {Real(c.mode)});
    EXPECT_EQ(Render(6), c.src) << c.mode;
    EXPECT_EQ(Render(7), c.dest) << c.mode;
    // A plain blend mode also writes its factors to the alpha pair, states 34 and 35, and leaves
    // the separate-alpha switch, state 33, at 0.
    EXPECT_EQ(Render(34), c.src) << c.mode;
    EXPECT_EQ(Render(35), c.dest) << c.mode;
    EXPECT_EQ(Render(33), 0u) << c.mode;
    EXPECT_EQ(CallReal("gpu_get_blendmode"), c.read_back) << c.mode;
  }
  // The longer array gives its first two; a shorter one is refused.
  Call("gpu_set_blendmode_ext", {ArrayOf({5, 2, 99})});
  EXPECT_EQ(Reals(Call("gpu_get_blendmode_ext")), (std::vector<double>{5, 2}));
  Call("gpu_set_blendmode_ext", {ArrayOf({5})});
  EXPECT_EQ(TakeRaised(), "gpu_set_blendmode_ext() - invalid array (must be 2 values)\n");
  Call("gpu_set_blendmode_ext", {Real(7)});
  EXPECT_EQ(TakeRaised(), "gpu_set_blendmode_ext() - invalid array (must be 2 values)\n");
  // Separate alpha factors: no mode, and the switch reads 1 in the map.
  Call("gpu_set_blendmode_ext_sepalpha", {Real(5), Real(6), Real(2), Real(1)});
  // The read-back finds no mode for separate alpha factors and answers -1, although the four
  // factors can still be read one by one.
  EXPECT_EQ(CallReal("gpu_get_blendmode"), -1);
  EXPECT_EQ(Reals(Call("gpu_get_blendmode_ext_sepalpha")), (std::vector<double>{5, 6, 2, 1}));
  const int32_t map = static_cast<int32_t>(CallReal("gpu_get_state"));
  {
    // The entry pointer belongs to the map, so the lock is held for as long as it is used. The
    // scope ends before DS_DestroyMap is called.
    DsLockGuard lock;
    RValue key = Str("sepalphaenable");
    const CDsMapEntry* e = DS_GetMap(map)->Find(&key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.val, 1.0);
    Drop(&key);
  }
  // gpu_get_state makes a new map that the caller has to destroy.
  DS_DestroyMap(map);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(GpuStateTest, ColourWriteMaskBothSpellings) {
  Call("gpu_set_colourwriteenable", {Real(1), Real(0), Real(1), Real(0)});
  // The four flags become bits 0 to 3 in argument order: 1, 0, 1, 0 gives 1 + 4 = 5, and the array
  // 0, 1, 0, 1 below gives 2 + 8 = 10.
  EXPECT_EQ(Render(24), 5u);
  EXPECT_EQ(Reals(Call("gpu_get_colourwriteenable")), (std::vector<double>{1, 0, 1, 0}));
  Call("gpu_set_colorwriteenable", {ArrayOf({0, 1, 0, 1})});
  EXPECT_EQ(Render(24), 10u);
  EXPECT_EQ(Reals(Call("gpu_get_colorwriteenable")), (std::vector<double>{0, 1, 0, 1}));
}

TEST_F(GpuStateTest, SamplerSettersReachEveryStageOrOne) {
  Call("gpu_set_texfilter", {Bool(true)});
  Call("gpu_set_tex_repeat", {Bool(true)});
  // The forms without a stage write all eight stages. Filtering sets states 0 and 1 to 1, while
  // repeat sets states 2 and 3 to 0; repeat off stores 1, as stage 3 shows below.
  for (uint32_t s = 0; s < 8; ++s) {
    EXPECT_EQ(Sampler(s, 0), 1u);
    EXPECT_EQ(Sampler(s, 1), 1u);
    EXPECT_EQ(Sampler(s, 2), 0u);
    EXPECT_EQ(Sampler(s, 3), 0u);
  }
  Call("gpu_set_tex_filter_ext", {Real(3), Bool(false)});
  Call("gpu_set_texrepeat_ext", {Real(3), Bool(false)});
  Call("gpu_set_tex_mip_bias_ext", {Real(3), Real(1.5)});
  EXPECT_EQ(Sampler(3, 0), 0u);
  EXPECT_EQ(Sampler(3, 2), 1u);
  // The neighbouring stage keeps its filter, so the _ext form touched stage 3 alone.
  EXPECT_EQ(Sampler(2, 0), 1u);
  EXPECT_EQ(CallReal("gpu_get_texfilter_ext", {Real(3)}), 0);
  EXPECT_EQ(CallReal("gpu_get_tex_repeat_ext", {Real(3)}), 0);
  EXPECT_EQ(CallReal("gpu_get_tex_mip_bias_ext", {Real(3)}), 1.5);
  // Stages outside 0 to 7: setters do nothing, getters give their preset.
  const StateBlock before = RenderStates().current;
  Call("gpu_set_tex_mip_filter_ext", {Real(9), Real(2)});
  Call("gpu_set_texfilter_ext", {Real(-1), Bool(false)});
  EXPECT_EQ(std::memcmp(&before, &RenderStates().current, sizeof before), 0);
  // The presets differ by getter: -1 for the mip filter and 0 for the texture filter. Neither
  // raises an error.
  EXPECT_EQ(CallReal("gpu_get_tex_mip_filter_ext", {Real(9)}), -1);
  EXPECT_EQ(CallReal("gpu_get_texfilter_ext", {Real(9)}), 0);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(GpuStateTest, AnisotropyOutsideOneToSixteenOnlyWritesALine) {
  Call("gpu_set_tex_max_aniso", {Real(4)});
  // The value 17 is reported as a line of output, not raised as a runtime error, and each stage
  // keeps the earlier 4.
  Call("gpu_set_tex_max_aniso", {Real(17)});
  EXPECT_TRUE(Reported("gpu_set_tex_max_aniso() - value must be between 1 and 16"));
  for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(Sampler(s, 8), 4u);
  // Stage 9 does not exist, so this call has no effect, and the next one changes stage 1 only.
  Call("gpu_set_tex_max_aniso_ext", {Real(9), Real(4)});
  Call("gpu_set_tex_max_aniso_ext", {Real(1), Real(12)});
  EXPECT_EQ(Sampler(1, 8), 12u);
  // Registered with one and two arguments, they accept none and one.
  EXPECT_EQ(CallReal("gpu_get_tex_max_aniso"), 4);
  EXPECT_EQ(CallReal("gpu_get_tex_max_aniso_ext", {Real(1)}), 12);
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(GpuStateTest, StateMapRoundTripRestoresEveryState) {
  // A distinct value in every state of the map, read back into a map.
  Call("gpu_set_fog", {Bool(true), Real(0x123456), Real(2.5), Real(7.25)});
  Call("gpu_set_blendmode_ext_sepalpha", {Real(2), Real(3), Real(4), Real(7)});
  Call("gpu_set_cullmode", {Real(1)});
  // Every stage gets its own values, bias 0 to 3.5 and anisotropy 1 to 8, so a map that mixed up
  // two stages would not restore the same block.
  for (int32_t s = 0; s < 8; ++s) {
    Call("gpu_set_tex_mip_bias_ext", {Real(s), Real(0.5 * s)});
    Call("gpu_set_tex_max_aniso_ext", {Real(s), Real(1 + s)});
  }
  const StateBlock wanted = RenderStates().current;
  const int32_t map = static_cast<int32_t>(CallReal("gpu_get_state"));
  {
    DsLockGuard lock;
    ASSERT_NE(DS_GetMap(map), nullptr);
    // The count pins the number of keys gpu_get_state writes; adding or removing a state in the
    // map changes it.
    EXPECT_EQ(DS_GetMap(map)->Count(), 98);
  }
  // With the states back at their defaults, a match below can only come from the map.
  RenderStates_Reset();
  Call("gpu_set_state", {Real(map)});
  EXPECT_EQ(std::memcmp(wanted.render, RenderStates().current.render, sizeof wanted.render), 0);
  EXPECT_EQ(std::memcmp(wanted.sampler, RenderStates().current.sampler, sizeof wanted.sampler), 0);
  DS_DestroyMap(map);
  // The index is now stale, and the setter must raise its message instead of reading a destroyed
  // map.
  Call("gpu_set_state", {Real(map)});
  EXPECT_EQ(TakeRaised(), "gpu_set_state() - ds_map index is invalid\n");
}

TEST_F(GpuStateTest, StateMapKeysWithBadStagesOrNoDigits) {
  // The first argument is the number of entries, and each entry is a key, a number and a string
  // pointer that is null for numbers. Numbers must be written as doubles, because variadic
  // arguments are not converted.
  const int32_t map = DS_CreateMap(3, "maxmip12", 3.0, nullptr, "mipfilter", 2.0, nullptr, "unknown", 1.0, nullptr);
  const StateBlock before = RenderStates().current;
  Call("gpu_set_state", {Real(map)});
  EXPECT_EQ(Sampler(0, 4), 2u);  // no digits: stage 0
  StateBlock expected = before;
  // The sampler words lie in one flat array, so index 4 is state 4 of stage 0. The expected block
  // differs from the old one in that word only, which also proves that the "unknown" key was
  // skipped.
  expected.sampler[4] = 2;
  EXPECT_EQ(std::memcmp(&expected, &RenderStates().current, sizeof expected), 0);  // stage 12 ignored
  DS_DestroyMap(map);
  EXPECT_EQ(TakeRaised(), "");
}

// What the valueOf of a struct value does while a setter reads it, and the
// number it gives.
std::function<void()> g_gpuNumberAction;
double g_gpuNumber = 0;

// Swapping the action out before running it makes it run once, however often the value is read,
// and leaves the global empty. Tests use that emptiness as proof that the setter read the struct.
// The number is written even after the action has flagged an exception, so a setter that ignores
// the flag would store it.
void GpuActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  std::function<void()> action;
  action.swap(g_gpuNumberAction);
  if (action) action();
  RValue_SetReal(result, g_gpuNumber);
}

// The array forms of the setters: the first element's valueOf empties the
// array (the others are read as they were given, not past the array) or
// throws to a handler outside (nothing is set).
TEST_F(GpuStateTest, ArrayValuesWhoseValueOfEmptiesTheArrayOrThrows) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<uint32_t> states;  // the render states set
    std::vector<uint32_t> set;     // what they hold after the call
  };
  // States 34 and 35 mirror the colour factors for gpu_set_blendmode_ext, while the separate form
  // fills them with its own last two values and turns state 33 on. The colour mask 1, 0, 1, 0 is
  // again 5.
  const Case cases[] = {
      {"gpu_set_fog", {1, 0x00FF00, 5, 6}, {13, 15, 17}, {1, 0xFF00FF00u, GpuFloatBits(5.0f)}},
      {"gpu_set_blendmode_ext", {2, 3}, {6, 7, 34, 35}, {2, 3, 2, 3}},
      {"gpu_set_blendmode_ext_sepalpha", {2, 3, 4, 7}, {6, 7, 34, 35, 33}, {2, 3, 4, 7, 1}},
      {"gpu_set_colourwriteenable", {1, 0, 1, 0}, {24}, {5}},
  };
  for (const Case& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (thrown ? " / thrown" : " / emptied"));
      RenderStates_Reset();
      std::vector<uint32_t> before;
      // Taken after the reset, these are the values a thrown read must leave in place.
      for (uint32_t state : c.states) before.push_back(Render(state));
      RValue values = ArrayOf({});
      for (double v : c.values) {
        RValue e = Real(v);
        Array_Push(values.pRefArray, &e);
      }
      RefArray* array = values.pRefArray;
      g_gpuNumber = c.values[0];
      // Only element 0 is a struct. Its number equals the plain value it replaces, so the expected
      // states are the same as for an ordinary array.
      array->pElements[0] = StructWithValueOf(GpuActingValueOf);
      if (thrown) {
        g_gpuNumberAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        // The array shrinks to nothing while the setter is in the middle of reading it; the later
        // elements must still arrive with their original values.
        g_gpuNumberAction = [array] { ASSERT_TRUE(Array_Resize(array, 0)); };
      }
      Call(c.name, {values});
      EXPECT_FALSE(g_gpuNumberAction) << "the struct's number was read";
      g_gpuNumberAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), thrown);
      // The flag is global, so without this the next case would start with an exception already
      // found.
      Exception_ResetState();
      std::vector<uint32_t> after;
      for (uint32_t state : c.states) after.push_back(Render(state));
      EXPECT_EQ(after, thrown ? before : c.set);
      EXPECT_EQ(TakeRaised(), "");
      Drop(&values);
    }
  }
}

// gpu_set_state reads the map's values after walking it: their valueOf
// destroys the map (the walk is done; every value is set) or throws to a
// handler outside (nothing more is set).
TEST_F(GpuStateTest, StateMapValuesWhoseValueOfDestroysTheMapOrThrows) {
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "destroyed");
    RenderStates_Reset();
    const StateBlock before = RenderStates().current;
    const int32_t map = DS_CreateMap(0);
    {
      DsLockGuard lock;
      CDsMap* m = DS_GetMap(map);
      ASSERT_NE(m, nullptr);
      // One struct serves all five keys. Since the action runs once, the first value read destroys
      // the map or throws, and any later read simply gives the number.
      RValue value = StructWithValueOf(GpuActingValueOf);
      for (const char* key : {"cullmode", "zfunc", "alphatestref", "srcblend", "magfilter3"}) {
        RValue k = Str(key);
        ASSERT_TRUE(m->Add(&k, &value));
        Drop(&k);
      }
      // The test gives up its own hold on the struct here, so that the map's destruction inside
      // valueOf really releases the values.
      Drop(&value);
    }
    g_gpuNumber = 2;
    if (thrown) {
      g_gpuNumberAction = [] { vm::g_exception_state.handler_found = true; };
    } else {
      g_gpuNumberAction = [map] { DS_DestroyMap(map); };
    }
    Call("gpu_set_state", {Real(map)});
    g_gpuNumberAction = nullptr;
    EXPECT_EQ(Exception_HandlerFound(), thrown);
    Exception_ResetState();
    if (thrown) {
      // The throw comes with the first value read, so the whole block must be untouched. The map
      // still exists on this path and is destroyed here; on the other path valueOf has already
      // done it.
      EXPECT_EQ(std::memcmp(&before, &RenderStates().current, sizeof before), 0);
      DS_DestroyMap(map);
    } else {
      for (uint32_t state : {8u, 9u, 10u, 6u}) EXPECT_EQ(Render(state), 2u) << state;
      // The digit in "magfilter3" selects stage 3, so its state 0 gets the value too.
      EXPECT_EQ(Sampler(3, 0), 2u);
    }
    EXPECT_EQ(TakeRaised(), "");
  }
}

// A stage past the int range in a key is no stage: it sets nothing.
TEST_F(GpuStateTest, StateMapKeysWithStagesPastTheIntRange) {
  // Cut to 32 bits, 4294967296 would become stage 0 and -4294967295 stage 1. Both are valid
  // stages, so a narrowing parse would write the 7 there and the comparison would fail.
  const int32_t map = DS_CreateMap(2, "magfilter4294967296", 7.0, nullptr, "magfilter-4294967295", 7.0, nullptr);
  const StateBlock before = RenderStates().current;
  Call("gpu_set_state", {Real(map)});
  EXPECT_EQ(std::memcmp(&before, &RenderStates().current, sizeof before), 0);
  DS_DestroyMap(map);
  EXPECT_EQ(TakeRaised(), "");
}

// The setters of single values, once they set their values: a stage or
// value whose valueOf throws to a handler outside (giving 0) sets nothing.
TEST_F(GpuStateTest, ASetterWhoseNumberThrowsSetsNothing) {
  // The count in the last field limits where a struct is placed: gpu_set_texfilter_ext has two
  // arguments, but only its stage is read as a number.
  const struct {
    const char* name;
    std::vector<double> args;
    size_t numbers;  // the arguments read as numbers (the first ones; a bool runs no code)
  } cases[] = {
      {"gpu_set_blendenable", {1}, 1},          {"gpu_set_depth", {5}, 1},
      {"gpu_set_ztestenable", {1}, 1},          {"gpu_set_zfunc", {3}, 1},
      {"gpu_set_cullmode", {2}, 1},             {"gpu_set_blendmode", {1}, 1},
      {"gpu_set_alphatestref", {40}, 1},        {"gpu_set_texfilter_ext", {1, 1}, 1},
      {"gpu_set_texrepeat_ext", {1, 1}, 1},     {"gpu_set_tex_mip_filter", {2}, 1},
      {"gpu_set_tex_mip_bias_ext", {1, 0.5}, 2}, {"gpu_set_tex_max_aniso", {4}, 1},
      {"gpu_set_tex_max_aniso_ext", {1, 4}, 2},
  };
  for (const auto& c : cases) {
    // The struct takes each numeric position in turn, so a two-number setter such as
    // gpu_set_tex_mip_bias_ext is run once with a throwing stage and once with a throwing value.
    for (size_t struct_at = 0; struct_at < c.numbers; ++struct_at) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(struct_at));
      RenderStates_Reset();
      // The draw depth is checked through its own getter, apart from the state block, so it is
      // also reset separately.
      Graphics::SetDrawDepth(0.0f);
      std::vector<RValue> args;
      for (double a : c.args) args.push_back(Real(a));
      // The plain call first moves the state away from what a 0 would give. Blend mode 1, for
      // example, must still be in force after the throwing call; from a fresh reset, a wrongly
      // stored mode 0 could go unnoticed.
      Call(c.name, args);  // what a thrown 0 would change
      const StateBlock before = RenderStates().current;
      const double depth = CallReal("gpu_get_depth");
      g_gpuNumber = 0;
      g_gpuNumberAction = [] { vm::g_exception_state.handler_found = true; };
      args[struct_at] = StructWithValueOf(GpuActingValueOf);
      Call(c.name, args);
      EXPECT_FALSE(g_gpuNumberAction) << "the struct's number was read";
      g_gpuNumberAction = nullptr;
      EXPECT_TRUE(Exception_HandlerFound());
      Exception_ResetState();
      EXPECT_EQ(std::memcmp(&before, &RenderStates().current, sizeof before), 0);
      EXPECT_EQ(CallReal("gpu_get_depth"), depth);
      EXPECT_EQ(TakeRaised(), "");
      for (RValue& a : args) Drop(&a);
    }
  }
  // Zero lies outside 1 to 16, so an anisotropy setter that went on after the throw would have
  // written its range line.
  EXPECT_FALSE(Reported("value must be between")) << "no thrown value was taken for the anisotropy";
}

TEST_F(GpuStateTest, PushAndPopRestoreStates) {
  Call("gpu_set_cullmode", {Real(2)});
  Call("gpu_push_state");
  Call("gpu_set_cullmode", {Real(1)});
  Call("gpu_set_depth", {Real(12.5)});
  EXPECT_EQ(CallReal("gpu_get_depth"), 12.5);
  // The cull mode set between push and pop is discarded, and the 2 from before the push returns.
  Call("gpu_pop_state");
  EXPECT_EQ(CallReal("gpu_get_cullmode"), 2);
}

}  // namespace
