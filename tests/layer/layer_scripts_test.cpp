// A layer's script values, the collector proxy that keeps their objects
// alive, and the deep copy of an effect description.
#include "world/layer_scripts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "layer/layer_builtins.h"
#include "world/room_layers_load.h"
#include "world/layer_storage.h"
#include "support/layer_support.h"
#include "world/instance.h"
#include "world/room.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"
#include "value/gc_fixture.h"

namespace {

// Fixture around one layer that stands in no room. The tests store values in it directly and look
// at its collector proxy; each one calls StartGame itself.
class LayerScriptTest : public value_test::GCTest {
 protected:
  void TearDown() override {
    // A test that frees the layer itself must set layer_ to null, or it would be freed twice here.
    // The layer goes before the base TearDown, since its proxy belongs to the collector.
    if (layer_ != nullptr) Layer_FreeLayer(layer_);
    layer_ = nullptr;
    value_test::GCTest::TearDown();
  }
  static RValue Number(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // Wraps any script object, methods as well as structs.
  static RValue StructOf(CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    return v;
  }
  // Runs while the fixture is constructed, so the layer is allocated before SetUp and before
  // StartGame.
  CLayer* layer_ = Layer_AllocLayer();
};

TEST_F(LayerScriptTest, NumbersNeedNoProxyAndMethodsMakeOne) {
  StartGame(false);
  RValue minus_one = Number(-1);
  // -1 means no script: it is stored, but HasBeginScript stays false.
  layer_->SetBeginScript(&minus_one);
  EXPECT_EQ(layer_->m_gcProxy, nullptr);
  EXPECT_FALSE(layer_->HasBeginScript());
  RValue five = Number(5);
  layer_->SetBeginScript(&five);
  EXPECT_TRUE(layer_->HasBeginScript());

  CScriptObject* method = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_METHOD);
  RValue m = StructOf(method);
  layer_->SetEndScript(&m);
  ASSERT_NE(layer_->m_gcProxy, nullptr);
  EXPECT_EQ(layer_->m_gcProxy->m_objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_TRUE(layer_->HasEndScript());
  layer_->SetEndScript(&five);
  // Replacing the method by a number does not drop the proxy, so a non-null proxy is no sign that
  // the layer still holds an object.
  EXPECT_NE(layer_->m_gcProxy, nullptr) << "the proxy stays";
  EXPECT_TRUE(layer_->HasEndScript());
}

TEST_F(LayerScriptTest, AStringIsAnInvalidScriptReference) {
  StartGame(false);
  // Static because the hook is a plain function pointer: a lambda that captured a local could not
  // be converted to one. Being static it also outlives the test, hence the clear.
  static std::string raised;
  raised.clear();
  Thread_InitMainThread();
  ValueHooks hooks{};
  // Since the reporter returns, SetBeginScript carries on after the error and has to come back
  // normally.
  hooks.report_runtime_error = [](const char* text) { raised = text; };  // the reporter returns
  Value_InstallHooks(&hooks);
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "scr_none");
  layer_->SetBeginScript(&text);
  // The hooks are taken out before the test ends, so that later errors are not written into
  // raised.
  Value_InstallHooks(nullptr);
  Thread_ShutdownMainThread();
  EXPECT_NE(raised.find("layer_script_begin :: invalid script reference"), std::string::npos) << raised;
  RValue_Free(&text);
}

TEST_F(LayerScriptTest, AnEffectStructLivesWithItsLayer) {
  StartGame(false);
  CScriptObject* effect = NewObject();
  RValue v = StructOf(effect);
  Layer_SetEffect(layer_, &v);
  // No root is set up for the struct here except through the layer; the local RValue is not one.
  // Surviving repeated collections therefore shows the proxy at work.
  for (int i = 0; i < 3; ++i) {
    GC_CollectAll();
    ASSERT_TRUE(InTable(effect)) << "collection " << i;
  }
  // Fetched before the layer is freed. Afterwards the pointer serves just as a key for InTable and
  // is not followed.
  CLayerGCProxy* proxy = layer_->m_gcProxy;
  ASSERT_NE(proxy, nullptr);
  Layer_FreeLayer(layer_);
  layer_ = nullptr;
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_FALSE(InTable(effect)) << "collected once the layer is gone";
  EXPECT_FALSE(InTable(proxy));
}

TEST_F(LayerScriptTest, AFailedProxyAllocationStoresNoUnrootedStruct) {
  StartGame(false);
  CScriptObject* effect = NewObject();
  RValue v = StructOf(effect);
  // A countdown of 1 makes the next allocation fail, and 0 switches the failing off again. The
  // struct is created before this, so its own allocation is not the one that fails.
  MemoryManager::SetFailCountdown(1);  // the proxy's allocation
  Layer_SetEffect(layer_, &v);
  MemoryManager::SetFailCountdown(0);
  EXPECT_EQ(layer_->m_gcProxy, nullptr);
  // Without a proxy the collector would not see the struct through the layer and could free it,
  // leaving a dangling pointer. The setter stores undefined instead.
  EXPECT_EQ(layer_->m_effect.kind, static_cast<uint32_t>(VALUE_UNDEFINED))
      << "the struct is not kept where no root sees it";
  CScriptObject* method = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_METHOD);
  RValue m = StructOf(method);
  MemoryManager::SetFailCountdown(1);
  layer_->SetBeginScript(&m);
  MemoryManager::SetFailCountdown(0);
  // The same failure on a script falls back to the real -1, which reads as no script.
  EXPECT_EQ(layer_->m_beginScript.kind, static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(layer_->m_beginScript.val, -1.0);
  // With memory the same store works.
  Layer_SetEffect(layer_, &v);
  // The earlier failure leaves nothing behind that blocks a later store.
  EXPECT_NE(layer_->m_gcProxy, nullptr);
  EXPECT_EQ(layer_->m_effect.pObj, effect);
}

// layer_script_begin and layer_script_end make the one instance layer
// scripts run with, and only when a script is set; the object container
// keeps it through collections.
TEST_F(LayerScriptTest, TheScriptBuiltinsMakeTheScriptInstanceOnce) {
  StartGame(false);
  Layer_ResetGlobals();
  CRoom room;
  CRoom* const saved_room = Run_Room;
  // The handlers take a layer id but no room, so the local room is made current. The old one is
  // put back before the local goes out of scope.
  Run_Room = &room;
  layer_support::MakeLayer(&room, 3, 0, false);
  layer_support::MakeLayer(&room, 4, 10, false);
  // Calls a builtin as a script would, with both arguments as reals and no calling instances.
  const auto call = [](void (*handler)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*), double layer,
                       double script) {
    RValue args[2];
    RValue_SetReal(&args[0], layer);
    RValue_SetReal(&args[1], script);
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, 2, args);
  };
  call(F_LayerScriptBegin, 3, -1);
  EXPECT_EQ(Layer_GetScriptInstance(), nullptr) << "no script, no instance";
  call(F_LayerScriptEnd, 3, 7);
  CInstance* runner = Layer_GetScriptInstance();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->m_id, 0);
  // The instance is not linked into the room's active list, so a walk over that list does not meet
  // it.
  EXPECT_EQ(room.m_Active.m_pFirst, nullptr) << "not an instance of the room";
  call(F_LayerScriptBegin, 4, 8);
  EXPECT_EQ(Layer_GetScriptInstance(), runner) << "one instance serves every layer";
  // The -1 and the 7 went to different slots of layer 3, and creating the instance did not keep
  // the script from being stored.
  EXPECT_EQ(LayerMap_Find(&room, 3)->m_endScript.val, 7);
  EXPECT_EQ(LayerMap_Find(&room, 4)->m_beginScript.val, 8);
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_TRUE(InTable(runner)) << "the object container keeps it";
  // The layers go while their room is still in scope, and the reset drops the shared script
  // instance so that the next test starts without one.
  Layer_FreeRoomLayers(&room);
  Layer_ResetGlobals();
  Run_Room = saved_room;
}

TEST(LayerEffectInfoTest, ACopyOwnsEveryTextAndValue) {
  LayerEffectInfo* source = LayerEffectInfo_New();
  source->effectName = Layer_CopyText("_filter_tint");
  source->paramCount = 2;
  source->params = static_cast<LayerEffectParam*>(MemoryManager::Alloc(2 * sizeof(LayerEffectParam)));
  LayerEffectParam& tex = source->params[0];
  tex.name = Layer_CopyText("g_Texture");
  tex.kind = eLayerEffectParam_Texture;
  tex.count = 2;
  // The kind decides how values must be copied: a texture parameter holds pointers to owned texts,
  // so copying the array alone would share them, while a float parameter holds plain numbers.
  tex.values = MemoryManager::Alloc(2 * sizeof(char*));
  static_cast<char**>(tex.values)[0] = Layer_CopyText("spr_a");
  static_cast<char**>(tex.values)[1] = Layer_CopyText("spr_b");
  LayerEffectParam& tint = source->params[1];
  tint.name = Layer_CopyText("g_Tint");
  tint.kind = eLayerEffectParam_Float;
  tint.count = 3;
  tint.values = MemoryManager::Alloc(3 * sizeof(float));
  static_cast<float*>(tint.values)[2] = 0.5f;
  source->affectsSingleLayerOnly = 0;

  LayerEffectInfo* copy = LayerEffectInfo_New();
  ASSERT_TRUE(LayerEffectInfo_Copy(copy, source));
  // Had the copy shared a text or an array, this would free it under the source, and the second
  // copy would read freed memory.
  LayerEffectInfo_Free(copy);  // the source must not notice
  copy = LayerEffectInfo_New();
  ASSERT_TRUE(LayerEffectInfo_Copy(copy, source));
  // The source goes before the checks, so whatever they read has to belong to the copy.
  LayerEffectInfo_Free(source);
  EXPECT_STREQ(copy->effectName, "_filter_tint");
  ASSERT_EQ(copy->paramCount, 2);
  EXPECT_EQ(copy->affectsSingleLayerOnly, 0);
  EXPECT_STREQ(static_cast<char**>(copy->params[0].values)[1], "spr_b");
  EXPECT_EQ(copy->params[1].count, 3);
  EXPECT_EQ(static_cast<float*>(copy->params[1].values)[2], 0.5f);
  LayerEffectInfo_Free(copy);
}

}  // namespace
