// The effect built-ins on a gamekit game with FEDS descriptions and their
// constructor scripts: FX objects made by name, parameters read and written (single
// values, arrays, snapshots, extra members), the single-layer setting, the
// count and FX-object messages, and effects on the target room's layers.
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "gamekit/chunk_room.h"
#include "layer/effect_descriptions.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "support/layer_support.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/script_object.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/layer_storage.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;

// Calls the fx_ and layer_ built-ins by name against a one-room game and compares their answers,
// their messages and the layer records they leave. EffectGame supplies the effect descriptions,
// scripts and layers, SetUp loads it and makes room 0 the target, and the tests then make FX
// objects with Fx, change them and put them on layers. An FX object is shared, so what one
// built-in stores the next one reads. Layers go on holding effects between calls, which is why
// TearDown takes them off before the base class has its turn.
constexpr const char* kGlowJson = R"({"name":"_effect_glow","type":"effect","parameters":[
    {"name":"g_Size","type":"float","elements":1,"default":2.5},
    {"name":"g_Tint","type":"float","elements":4,"defaults":[1,0.5,0,1]}]})";
// Without a parameters member, the built-ins that list parameters answer -1 for this effect.
constexpr const char* kPlainJson = R"({"name":"_effect_plain","type":"effect"})";

// Three effects are described but two get scripts; _effect_noscript is left without one, and
// fx_create then answers -1 for it.
gamekit::GameDesc EffectGame() {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  d.effects = {{"_effect_glow", kGlowJson}, {"_effect_plain", kPlainJson},
               {"_effect_noscript", R"({"name":"_effect_noscript","type":"effect"})"}};
  // The effects' constructor scripts (the scripts of their names).
  for (const char* name : {"_effect_glow", "_effect_plain"}) {
    gamekit::CodeBlockDesc code;
    // The script entry refers to its code block by name, so both use code.name, such as
    // gml_Script__effect_glow.
    code.name = std::string("gml_Script_") + name;
    code.listing = "exit.i\n";
    d.code.push_back(code);
    d.scripts.push_back({name, code.name, true});
  }
  // This refers into d.rooms, so no room may be added while it is in use.
  gamekit::RoomDesc& room = d.rooms.at(0);
  room.format_version = 2;
  // Layer 4 has no name and has to be reached by its id. Depths come out as 30, 40 and 90.
  for (auto [name, id] : {std::pair<const char*, int32_t>{"Front", 3}, {"", 4}, {"Back", 9}}) {
    gamekit::RoomLayerDesc l;
    l.name = name;
    l.id = id;
    l.depth = id * 10;
    room.layers.push_back(l);
  }
  return d;
}

class EffectBuiltinsTest : public AssetGameTest {
 protected:
  void SetUp() override {
    AssetGameTest::SetUp();
    ASSERT_TRUE(Load(EffectGame())) << GameLoad_LastError();
    Layer_SetTargetRoomIndex(0);
  }
  void TearDown() override {
    RValue none;
    RValue_SetUndefined(&none);
    // TearDown also runs after a failed SetUp, when there may be no room 0.
    if (CRoom* room = Room_Get(0)) {
      // Setting the undefined value takes the effect off a layer, which has to happen while the
      // room still exists.
      for (CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) Layer_SetEffect(l, &none);
    }
    Layer_SetTargetRoomIndex(-1);
    g_EffectsManager.Reset();
    AssetGameTest::TearDown();
  }
  RValue Fx(const char* name) {
    RValue fx = Call("fx_create", {Str(name)});
    EXPECT_NE(FXObject_FromValue(&fx), nullptr) << name;
    return fx;
  }
  static double RealOf(const RValue& v) {
    // An int32 keeps its number in v32; everything else is read from val, so pass neither an int64
    // nor an array.
    return RValue_GetKind(&v) == VALUE_INT32 ? v.v32 : v.val;
  }
  // The fallback text fails a comparison instead of reading a string pointer from another kind of
  // value.
  std::string Text(const RValue& v) { return v.kind == VALUE_STRING ? RefString_Text(v.pRefString) : "<not a string>"; }
  static CRoom* Room0() { return Room_Get(0); }
};

TEST_F(EffectBuiltinsTest, FxObjectsAreMadeByNameWithTheirDefaults) {
  const RValue fx = Fx("_effect_glow");
  EXPECT_EQ(Text(Call("fx_get_name", {fx})), "_effect_glow");
  EXPECT_EQ(Strings(Call("fx_get_parameter_names", {fx})), (std::vector<std::string>{"g_Size", "g_Tint"}));
  // g_Size has one element, so its default comes back as the number 2.5 and not as an array.
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("g_Size")})), 2.5);
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("g_size")})), -1.0) << "names match exactly";
  EXPECT_EQ(Real("fx_get_single_layer", {fx}), 0.0);
  const RValue plain = Fx("_effect_plain");
  EXPECT_EQ(RealOf(Call("fx_get_parameter_names", {plain})), -1.0) << "no parameters: -1, not an empty array";
  EXPECT_EQ(RealOf(Call("fx_get_parameters", {plain})), -1.0);
  EXPECT_EQ(RealOf(Call("fx_create", {Str("_effect_noscript")})), -1.0);
  // The missing script shows in the return value alone, without a message.
  EXPECT_EQ(Raised("fx_create", {Str("_effect_noscript")}), "");
  EXPECT_EQ(RealOf(Call("fx_create", {Str("_effect_unknown")})), -1.0);
}

TEST_F(EffectBuiltinsTest, ParametersTakeOneValueOrAnArrayOfThem) {
  const RValue fx = Fx("_effect_glow");
  Call("fx_set_parameter", {fx, Str("g_Size"), Num(4)});
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("g_Size")})), 4.0);
  // g_Size is described with one element, yet a two-element array is taken: the length is not
  // compared with the description.
  const RValue list = StrArray({Num(7), Num(8)});
  Call("fx_set_parameter", {fx, Str("g_Size"), list});
  const RValue single = Call("fx_get_parameter", {fx, Str("g_Size")});
  ASSERT_EQ(RValue_GetKind(&single), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(single.pRefArray, list.pRefArray) << "three arguments store the value itself";
  // More than three arguments are gathered into an array: the values from the third on, here 0.1
  // to 0.4, become elements 0 to 3.
  Call("fx_set_parameter", {fx, Str("g_Tint"), Num(0.1), Num(0.2), Num(0.3), Num(0.4)});
  const RValue tint = Call("fx_get_parameter", {fx, Str("g_Tint")});
  ASSERT_EQ(RValue_GetKind(&tint), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(tint.pRefArray->length, 4);
  EXPECT_EQ(tint.pRefArray->pElements[3].val, 0.4);
  // An unknown name is ignored in both forms and adds no parameter.
  Call("fx_set_parameter", {fx, Str("nothing"), Num(1)});
  Call("fx_set_parameter", {fx, Str("nothing"), Num(1), Num(2)});
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("nothing")})), -1.0);
  EXPECT_EQ(Raised("fx_set_parameter", {fx, Str("g_Size")}), "fx_set_parameter() - wrong number of arguments");
  EXPECT_EQ(Raised("fx_set_parameter", {Num(3), Str("g_Size"), Num(1)}),
            "fx_set_parameter() - first parameter should be an FX object");
}

TEST_F(EffectBuiltinsTest, ParameterStructsAreSnapshots) {
  const RValue fx = Fx("_effect_glow");
  const RValue params = Call("fx_get_parameters", {fx});
  ASSERT_EQ(RValue_GetKind(&params), static_cast<uint32_t>(VALUE_OBJECT));
  // Points at the struct that params refers to, so the members written here are what
  // fx_set_parameters gets below.
  CScriptObject* copy = params.pObj;
  EXPECT_STREQ(copy->m_className, "EffectParameterObject");
  copy->SetMemberReal("g_Size", 9.0);
  copy->SetMemberReal("extra", 1.0);
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("g_Size")})), 2.5) << "until set back";
  EXPECT_EQ(Raised("fx_set_parameters", {fx, params}), "") << "extra members are ignored";
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("g_Size")})), 9.0);
  EXPECT_EQ(RealOf(Call("fx_get_parameter", {fx, Str("extra")})), -1.0);
  EXPECT_EQ(Raised("fx_set_parameters", {fx, Num(2)}),
            "fx_set_parameters() - second parameter should be a parameter struct");
  Call("fx_set_single_layer", {fx, Num(1)});
  EXPECT_EQ(Real("fx_get_single_layer", {fx}), 1.0);
  Call("fx_set_single_layer", {fx, Num(0)});
  EXPECT_EQ(Real("fx_get_single_layer", {fx}), 0.0);
}

TEST_F(EffectBuiltinsTest, CountsAndFxObjectsAreChecked) {
  const RValue fx = Fx("_effect_glow");
  // Messages are compared whole. Layer 3 exists, so in the layer_set_fx row with two numbers the
  // FX argument is the one at fault.
  struct Case {
    const char* builtin;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"fx_create", {}, "fx_create() - wrong number of arguments"},
      {"fx_get_name", {Num(1)}, "fx_get_name() - parameter should be an FX object"},
      {"fx_get_name", {fx, fx}, "fx_get_name() - wrong number of arguments"},
      {"fx_get_parameter_names", {Num(1)}, "fx_get_parameter_names() - parameter should be an FX object"},
      {"fx_get_parameter", {Num(1), Num(1)}, "fx_get_parameter() - first parameter should be an FX object"},
      {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
      {"fx_get_parameters", {Num(1)}, "fx_get_parameters() - parameter should be an FX object"},
      {"fx_get_single_layer", {Num(1)}, "fx_get_single_layer() - parameter should be an FX object"},
      {"fx_set_single_layer", {Num(1), Num(1)}, "fx_set_single_layer() - first parameter should be an FX object"},
      {"fx_set_parameters", {fx}, "fx_set_parameters() - wrong number of arguments"},
      {"layer_set_fx", {Num(3), Num(1)}, "layer_set_fx() - second parameter should be an FX object"},
      {"layer_set_fx", {Num(3)}, "layer_set_fx() - wrong number of arguments"},
      {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
      {"layer_clear_fx", {}, "layer_get_fx() - wrong number of arguments"},
      {"layer_enable_fx", {Num(3)}, "layer_enable_fx() - wrong number of arguments"},
      {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
  };
  for (Case& c : cases) EXPECT_EQ(Raised(c.builtin, c.args), c.message) << c.builtin;
}

TEST_F(EffectBuiltinsTest, LayersFoundByNameInAnyCaseOrById) {
  const RValue fx = Fx("_effect_glow");
  // fRONT finds the layer Front, whose id is 3.
  Call("layer_set_fx", {Str("fRONT"), fx});
  const CLayer* front = Layer_FindById(Room0(), 3);
  EXPECT_EQ(FXObject_FromValue(&front->m_effect), FXObject_FromValue(&fx));
  // The room lists the ids of layers that carry an effect, without repeats: setting layer 3 a
  // second time leaves one 3.
  EXPECT_EQ(Room0()->m_effectLayers, (std::vector<int32_t>{3}));
  Call("layer_set_fx", {Num(3), fx});
  EXPECT_EQ(Room0()->m_effectLayers, (std::vector<int32_t>{3})) << "once";
  Call("layer_set_fx", {Num(9), fx});
  const RValue got = Call("layer_get_fx", {Str("front")});
  EXPECT_EQ(FXObject_FromValue(&got), FXObject_FromValue(&fx));
  EXPECT_EQ(RealOf(Call("layer_get_fx", {Num(4)})), -1.0);
  EXPECT_EQ(RealOf(Call("layer_get_fx", {Str("nowhere")})), -1.0);
  // Layer 4 was never given an effect, so clearing it must not disturb the entries for 3 and 9.
  Call("layer_clear_fx", {Num(4)});
  EXPECT_EQ(Room0()->m_effectLayers, (std::vector<int32_t>{3, 9})) << "a layer without an effect leaves the list";
  EXPECT_EQ(RValue_GetKind(&Layer_FindById(Room0(), 4)->m_effect), static_cast<uint32_t>(VALUE_UNDEFINED));
  Call("layer_clear_fx", {Num(3)});
  EXPECT_EQ(Room0()->m_effectLayers, (std::vector<int32_t>{9}));
  EXPECT_EQ(RealOf(Call("layer_get_fx", {Num(3)})), -1.0);
  EXPECT_EQ(Real("layer_fx_is_enabled", {Str("Back")}), 1.0);
  Call("layer_enable_fx", {Str("BACK"), Num(0)});
  EXPECT_EQ(Real("layer_fx_is_enabled", {Num(9)}), 0.0);
  EXPECT_EQ(Layer_FindById(Room0(), 9)->m_effectEnabledPending, 0);
  // A layer that is not found counts as enabled, so an answer of 1 does not prove that the layer
  // exists.
  EXPECT_EQ(Real("layer_fx_is_enabled", {Str("nowhere")}), 1.0);
  EXPECT_EQ(Real("layer_fx_is_enabled", {Str("")}), 1.0) << "unnamed layers are skipped";
}


// A struct's valueOf that throws to a handler outside as the layer id is
// read: the built-in touches no layer (the 0 the thrown read gives names
// layer 0 here).
void ThrowingLayerId(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Stands for a throw caught outside the built-in: the test sees this flag through
  // Exception_HandlerFound afterwards.
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

TEST_F(EffectBuiltinsTest, ALayerIdWhoseValueOfThrowsTouchesNoLayer) {
  // Its id is the 0 that the throwing valueOf returns, so a built-in that carried on would change
  // this very layer.
  CLayer* zero = layer_support::MakeLayer(Room0(), 0, 5, true);
  const RValue fx = Fx("_effect_glow");
  const RValue other = Fx("_effect_plain");
  Call("layer_set_fx", {Num(0), fx});
  ASSERT_EQ(FXObject_FromValue(&zero->m_effect), FXObject_FromValue(&fx));
  // Each row would leave a trace on layer 0 if it went through: another effect, no effect, or the
  // enabled value cleared.
  const struct {
    const char* name;
    std::vector<RValue> after_layer;
  } cases[] = {
      {"layer_set_fx", {other}},
      {"layer_clear_fx", {}},
      {"layer_enable_fx", {Num(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RValue> args{StructWithValueOf(ThrowingLayerId)};
    args.insert(args.end(), c.after_layer.begin(), c.after_layer.end());
    Call(c.name, args);
    EXPECT_TRUE(Exception_HandlerFound());
    // Without the reset, the flag from this row would satisfy the check in the next one.
    Exception_ResetState();
    EXPECT_EQ(FXObject_FromValue(&zero->m_effect), FXObject_FromValue(&fx));
    EXPECT_EQ(zero->m_effectEnabledPending, 1);
  }
}

}  // namespace
