// Layer drawing on the recording device: the walk from the greatest depth
// with the depth clamp and the forced depth, invisible layers, the fixed
// frame of a layer (effect hooks, shader, scripts) with the event globals
// around each step, the element loop's end at a deactivated instance, Draw
// events against the default sprite draw, sequence-drawn instances, the
// single-instance shortcut of the Draw-type events, the layer shader and
// the pre-draw clear; and the frame's balance when an exception passes.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "engine/builtin_variable_rows.h"
#include "services/game_data.h"
#include "gfx/shaders.h"
#include "layer/effect_objects.h"
#include "layer/layer_fixture.h"
#include "layer/layer_draw.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "world/layer_scripts.h"
#include "world/room_layers_load.h"
#include "sprite/sprite_draw_fixture.h"
#include "support/layer_support.h"
#include "support/recorded_batches.h"
#include "support/room_support.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "vm/builtin_variables.h"
#include "vm/script.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/world_load_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The one ordered record the tests compare, written by Draw events, layer scripts and effect
// hooks. It is reached through a function because the native handlers are plain functions and have
// no fixture to write to.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// "<what> L<event_object> t<event_type> n<event_number>"
std::string WithEvent(const std::string& what) {
  // Reads the event globals at the moment of the call, so a log line proves what they held while
  // the hook ran, not what they hold when the test looks.
  const EventCurrent& e = Event_Current();
  return what + " L" + std::to_string(e.object_index) + " t" + std::to_string(e.type) + " n" +
         std::to_string(e.number);
}

// What the native hooks do besides logging: nothing, or throw.
enum class Hook { kLog, kThrow };
// The three switches return a reference, so a test sets one by assigning to the call. SetUp puts
// them all back to kLog, which keeps a throwing hook from reaching the next test.
Hook& BeginScriptHook() {
  static Hook hook = Hook::kLog;
  return hook;
}
Hook& EndScriptHook() {
  static Hook hook = Hook::kLog;
  return hook;
}
Hook& LayerEndHook() {
  static Hook hook = Hook::kLog;
  return hook;
}

// The number tells the throws apart: the two layer scripts throw 1 and the effect's end hook
// throws 2.
[[noreturn]] void Throw(double value) {
  RValue v;
  RValue_SetReal(&v, value);
  throw ZZKZLException(v);
}

std::string ShaderNow() {
  const Shader* s = Shader_Current();
  return s != nullptr ? " shader" + std::to_string(s->id) : " noshader";
}

// The argument's v32 is read without conversion, so the layer id is expected as a 32-bit integer.
// A call without arguments logs -99.
void EffectBegin(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log().push_back(WithEvent("fx_begin(" + std::to_string(argc > 0 ? args[0].v32 : -99) + ")"));
}
void EffectEnd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log().push_back(WithEvent("fx_end(" + std::to_string(argc > 0 ? args[0].v32 : -99) + ")"));
  // The line is logged before the throw, so the log shows the hook was reached even when it fails.
  // The two script handlers below do the same.
  if (LayerEndHook() == Hook::kThrow) Throw(2);
}
void BeginScript(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Log().push_back(WithEvent("begin") + ShaderNow());
  if (BeginScriptHook() == Hook::kThrow) Throw(1);
}
void EndScript(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Log().push_back(WithEvent("end") + ShaderNow());
  if (EndScriptHook() == Hook::kThrow) Throw(1);
}

// Wraps a native function as a method value, so effects and layer scripts can be given to a layer
// without loading a game. Scripts named by index need loaded data and have their own fixture at
// the end.
RValue MethodValue(BuiltinHandler routine, int32_t argc) {
  RValue v;
  RValue_SetObject(&v, JS_NewCppFunction(routine, argc));
  return v;
}

// Builds a room by hand on top of the recording device. The instances belong to instances_, and
// the room and its layers merely refer to them, so a reset frees the layers and forgets the active
// list before it clears instances_.
class LayerDrawTest : public sprite_test::SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    World_Reset();
    EventDispatch_Reset();
    Layer_ResetGlobals();
    Shader_FreeAll();
    // The pending room change is global state from outside this test, so it is put aside here and
    // given back in TearDown.
    saved_change_ = Run_PendingRoomChange;
    Run_PendingRoomChange = -1;
    room_.m_width = 64;
    room_.m_height = 64;
    Run_Room = &room_;
    Log().clear();
    BeginScriptHook() = EndScriptHook() = LayerEndHook() = Hook::kLog;
    // A 4 x 4 sprite on the page for the default draws.
    entry_ = Entry(0, 0, 4, 4, 0, 0, 4, 4);
    sprite_ = TestSprite_At(0, 4, 4);
    sprite_->tpes = {&entry_};
    sprite_->boundingRadius = 4;
    // Type 3, number 1 and object 77 differ from what layer drawing sets, so EventGlobalsUntouched
    // can tell whether the old values were put back.
    Event_Current() = EventCurrent{};
    Event_Current().type = 3;
    Event_Current().number = 1;
    Event_Current().object_index = 77;
  }
  void TearDown() override {
    RValue none;
    RValue_SetUndefined(&none);
    // Effects are taken off while the layers still exist, because the next call frees the layers.
    for (CLayer* l = Room_Layers(&room_)->layers.first; l != nullptr; l = l->m_next) Layer_SetEffect(l, &none);
    Layer_FreeRoomLayers(&room_);
    Run_Room = nullptr;
    room_.m_Active.Forget();
    Layer_ResetGlobals();
    World_Reset();
    instances_.clear();
    EventDispatch_Reset();
    Event_ResetCurrent();
    Shader_FreeAll();
    Layer_SetForceDrawDepth(false);
    Run_PendingRoomChange = saved_change_;
    Log().clear();
    SpriteDrawTest::TearDown();
  }

  // The room without layers or instances and the layer globals, world,
  // event code and log reset, for the next case of a table.
  void FreshRoom() {
    // Effects, shaders and the event globals are left alone here. A test that gives its layers
    // effects has to take them off itself before it calls this.
    Layer_FreeRoomLayers(&room_);
    room_.m_Active.Forget();
    Layer_ResetGlobals();
    World_Reset();
    Run_Room = &room_;
    instances_.clear();
    EventDispatch_Reset();
    Log().clear();
  }

  // The layer is not dynamic, so it stays in the room even when a draw event takes its last
  // instance away.
  CLayer* AddLayer(int32_t id, int32_t depth) { return layer_support::MakeLayer(&room_, id, depth, false); }

  // An object whose Draw event of `subtype` logs "<tag> i<id> z<depth>".
  CObjectDef* ObjectLogging(int32_t index, int32_t subtype, const std::string& tag) {
    // An object that already exists is used again and merely gets new event code, so a test may
    // call this repeatedly for one index.
    CObjectDef* object = Object_FindByIndex(index);
    if (object == nullptr) object = Object_Create(index, ("obj_" + std::to_string(index)).c_str());
    // The tag is captured by value because the code outlives this call. The word "drawing" is
    // added when the instance is the current one being drawn, which holds in the plain Draw event
    // but not in the Draw-type events tested further down.
    Event_SetCode(index, EVENT_DRAW, subtype, [tag](CScriptObject* self, CScriptObject*) {
      auto* instance = static_cast<CInstance*>(self);
      Log().push_back(tag + " i" + std::to_string(instance->m_id) + " z" +
                      std::to_string(static_cast<int32_t>(Graphics::DrawDepth())) +
                      (Draw_CurrentInstance == instance ? " drawing" : ""));
    });
    return object;
  }
  CObjectDef* PlainObject(int32_t index) {
    CObjectDef* object = Object_FindByIndex(index);
    return object != nullptr ? object : Object_Create(index, ("obj_" + std::to_string(index)).c_str());
  }
  void BuildLists() {
    // Inheritance is resolved before the lists are built. The tests call this after they have
    // given the objects their events and before they draw.
    Object_ResolveInheritance();
    ObjectLists_Build();
  }

  // A visible instance of the object in the room, on the layer.
  CInstance* Place(int32_t id, CObjectDef* object, CLayer* layer, uint32_t flags = 0) {
    // The vector holds pointers, so the instances keep their addresses when it grows, and the
    // room, the layers and the tests can go on pointing at them.
    instances_.push_back(std::make_unique<CInstance>(id, object));
    CInstance* instance = instances_.back().get();
    instance->m_instanceFlags |= INSTANCE_FLAG_VISIBLE | flags;
    // Without a sprite an instance leaves no vertices, so a test sees its events alone unless it
    // sets a sprite itself.
    instance->sprite_index = -1;
    TestRoom_AddActive(&room_, instance);
    if (layer != nullptr) Layer_AddInstance(&room_, layer, instance);
    return instance;
  }

  // Gives the layer an effect whose inner struct has logging "layer_begin"
  // and "layer_end" methods.
  void GiveEffect(CLayer* layer) {
    RValue made;
    RValue_SetUndefined(&made);
    CScriptObject* inner = JS_NewObject(&made);
    inner->m_flags |= OBJFLAG_EXTENSIBLE;
    RValue begin = MethodValue(EffectBegin, 1);
    RValue end = MethodValue(EffectEnd, 1);
    inner->SetMemberValue("layer_begin", &begin, 0);
    inner->SetMemberValue("layer_end", &end, 0);
    auto* fx = new FXObject(inner, nullptr);
    // Released only after the FXObject has been built around the inner struct.
    RValue_Free(&made);
    RValue v;
    RValue_SetObject(&v, fx);
    Layer_SetEffect(layer, &v);
  }
  static void GiveScripts(CLayer* layer) {
    RValue begin = MethodValue(BeginScript, 0);
    RValue end = MethodValue(EndScript, 0);
    layer->SetBeginScript(&begin);
    layer->SetEndScript(&end);
  }
  // Layer 5 at the depth with the logging effect and scripts; drawer_ is an
  // object whose Draw event logs.
  CLayer* FramedLayer(int32_t depth) {
    // The event has to be set before the lists are built. This also fills drawer_, which stays
    // null until the call, so a test must make its layer before it places drawer_ on it.
    drawer_ = ObjectLogging(0, 0, "draw");
    BuildLists();
    CLayer* layer = AddLayer(5, depth);
    GiveEffect(layer);
    GiveScripts(layer);
    return layer;
  }
  static int32_t AddShader(const char* name) {
    ShaderEntry entry;
    entry.name = name;
    return Shader_Add(entry)->id;
  }
  // The layer's elements become the instances' elements in this order.
  void Relink(CLayer* layer, std::initializer_list<CInstance*> order) {
    // Adding instances puts the newest first, so a test that needs a certain drawing order
    // rewrites the links by hand. The order must name each instance of the layer: one left out
    // stays in the map but is no longer on the list.
    CLayerElement* prev = nullptr;
    layer->m_elements.first = nullptr;
    for (CInstance* i : order) {
      CLayerElement* e = InstanceElementMap_Find(&room_, i->m_id);
      // Returns from this helper only; the test itself would go on with a half-linked layer.
      ASSERT_NE(e, nullptr);
      e->m_prev = prev;
      e->m_next = nullptr;
      // The first element has nothing before it, so it becomes the head of the list instead of
      // being linked from a predecessor.
      if (prev != nullptr) prev->m_next = e; else layer->m_elements.first = e;
      prev = e;
    }
    // With an empty order this stores null, matching the head cleared above.
    layer->m_elements.last = prev;
  }
  static bool EventGlobalsUntouched() {
    const EventCurrent& e = Event_Current();
    return e.type == 3 && e.number == 1 && e.object_index == 77;
  }
  static CullRect Rect() { return CullRect{0, 0, 64, 64}; }

  CRoom room_;
  std::vector<std::unique_ptr<CInstance>> instances_;
  TPE entry_;
  CSprite* sprite_ = nullptr;
  CObjectDef* drawer_ = nullptr;
  int32_t saved_change_ = -1;
};

TEST_F(LayerDrawTest, LayersDrawFromTheGreatestDepthWithTheDepthClampedOrForced) {
  CObjectDef* object = ObjectLogging(0, 0, "draw");
  BuildLists();
  // The depths 20000 and -20000 lie outside the drawing range and are clamped to 16000 and -16000,
  // while 7 passes unchanged. The clamp affects only the depth drawn at, not the order of the
  // layers.
  Place(100001, object, AddLayer(1, -20000));
  Place(100002, object, AddLayer(2, 20000));
  Place(100003, object, AddLayer(3, 7));
  Layer_Draw();
  EXPECT_EQ(Log(), (Lines{"draw i100002 z16000 drawing", "draw i100003 z7 drawing", "draw i100001 z-16000 drawing"}));
  EXPECT_EQ(Draw_CurrentInstance, nullptr) << "the instance being drawn is cleared after its event";

  Log().clear();
  // A forced depth replaces the depth of all three layers, but they are still walked by their own
  // depths, so the order stays 100002, 100003, 100001. TearDown switches the forcing off again.
  Layer_SetForceDrawDepth(true);
  Layer_SetForcedDrawDepth(-3.0f);
  Layer_Draw();
  EXPECT_EQ(Log(), (Lines{"draw i100002 z-3 drawing", "draw i100003 z-3 drawing", "draw i100001 z-3 drawing"}));
}

TEST_F(LayerDrawTest, ALayerIsFramedInAFixedOrderWithTheEventGlobalsSetForEachHook) {
  const int32_t shader = AddShader("sh_layer");
  CLayer* layer = FramedLayer(10);
  layer->m_shaderId = shader;
  Place(100001, drawer_, layer);
  Layer_Draw();
  const std::string s = " shader" + std::to_string(shader);
  // While the hooks run, the object slot of the event globals holds the layer's id 5, with type 8
  // and the number of the event being drawn, 0 here. The begin and end scripts both see the
  // layer's shader, so it is set before the first and reset after the second.
  EXPECT_EQ(Log(), (Lines{"fx_begin(5) L5 t8 n0", "begin L5 t8 n0" + s, "draw i100001 z10 drawing", "end L5 t8 n0" + s,
                          "fx_end(5) L5 t8 n0"}));
  EXPECT_EQ(Shader_Current(), nullptr) << "the layer's shader is reset after it";
  // After the frame the globals are back at the values from SetUp.
  EXPECT_TRUE(EventGlobalsUntouched());
}

TEST_F(LayerDrawTest, AnInvisibleLayerRunsNoHookAndNoScript) {
  CLayer* layer = FramedLayer(0);
  Place(100001, drawer_, layer);
  // The layer keeps its effect, scripts and instance, so an empty log means that visibility is
  // checked before any of them.
  layer->m_visible = 0;
  Layer_Draw();
  EXPECT_TRUE(Log().empty());
  layer->m_effectEnabled = 0;
  layer->m_visible = 1;
  Layer_Draw();
  EXPECT_EQ(Log(), (Lines{"begin L5 t8 n0 noshader", "draw i100001 z0 drawing", "end L5 t8 n0 noshader"}))
      << "a disabled effect gets no hook, the scripts still run";
}

TEST_F(LayerDrawTest, ADeactivatedInstanceEndsTheElementLoopButNotTheLayersFrame) {
  CLayer* layer = FramedLayer(0);
  CInstance* a = Place(100001, drawer_, layer);
  CInstance* b = Place(100002, drawer_, layer);
  CInstance* c = Place(100003, drawer_, layer);
  // The deactivated instance in front of one still drawable.
  Relink(layer, {a, b, c});
  // The loop stops at b rather than skipping it, so c is not drawn although it is active and
  // visible. The end script and the end hook still run.
  b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  Layer_Draw();
  EXPECT_EQ(Log(), (Lines{"fx_begin(5) L5 t8 n0", "begin L5 t8 n0 noshader", "draw i100001 z0 drawing",
                          "end L5 t8 n0 noshader", "fx_end(5) L5 t8 n0"}));
}

TEST_F(LayerDrawTest, AnInstanceThatLeavesItsLayerInItsDrawEventDoesNotStopTheLayer) {
  CObjectDef* object = PlainObject(0);
  Event_SetCode(0, EVENT_DRAW, 0, [this](CScriptObject* self, CScriptObject*) {
    auto* instance = static_cast<CInstance*>(self);
    Log().push_back("draw i" + std::to_string(instance->m_id));
    // The element the loop stands on is taken off the list during its own event, so the loop
    // cannot rely on that element to find 100002 afterwards.
    if (instance->m_id == 100001) Layer_RemoveInstanceFromItsLayer(&room_, instance);
  });
  BuildLists();
  CLayer* layer = AddLayer(5, 0);
  CInstance* a = Place(100001, object, layer);
  CInstance* b = Place(100002, object, layer);
  Relink(layer, {a, b});
  Layer_Draw();
  EXPECT_EQ(Log(), (Lines{"draw i100001", "draw i100002"}));
  EXPECT_EQ(layer_test::ElementOrder(layer), "i100002");
}

// A plain function gets no fixture, so it reaches the room through Run_Room and names the layer by
// its fixed id.
void DestroyLayerFive(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { Layer_Destroy(Run_Room, 5); }

// A Draw event may destroy the layer being drawn, or take the next element
// off it, and the layer's end script may destroy it. The walk goes on with
// what is still there: the rest of the layer after an element taken away,
// and the layers after a destroyed one; never through records that went
// back to their pools.
TEST_F(LayerDrawTest, ADrawEventThatDestroysItsLayerOrTheNextElementLeavesTheWalkWhole) {
  enum class Act { kDestroyLayer, kTakeNextAway, kEndScriptDestroysLayer };
  struct Case {
    const char* what;
    Act act;
    bool general;  // the Draw-type event walk rather than the layer draw
    Lines drawn;
  };
  const Case cases[] = {
      {"destroys its own layer", Act::kDestroyLayer, false, {"draw i100001", "draw i100004"}},
      {"destroys its own layer, event walk", Act::kDestroyLayer, true, {"draw i100001", "draw i100004"}},
      {"takes the next instance off the layer", Act::kTakeNextAway, false,
       {"draw i100001", "draw i100003", "draw i100004"}},
      {"takes the next instance off the layer, event walk", Act::kTakeNextAway, true,
       {"draw i100001", "draw i100003", "draw i100004"}},
      {"the layer's end script destroys it", Act::kEndScriptDestroysLayer, false,
       {"draw i100001", "draw i100002", "draw i100003", "draw i100004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRoom();
    // Assigned only after the event code is set, which is why the code captures it by reference
    // and sees the instance once drawing starts.
    CInstance* next = nullptr;
    CObjectDef* object = PlainObject(0);
    // Subtype 0 goes through Layer_Draw and 64 through the dispatch of Draw-type events. These are
    // separate walks, so the same damage is tried on both.
    const int32_t subtype = c.general ? 64 : 0;
    Event_SetCode(0, EVENT_DRAW, subtype, [this, &c, &next](CScriptObject* self, CScriptObject*) {
      auto* instance = static_cast<CInstance*>(self);
      Log().push_back("draw i" + std::to_string(instance->m_id));
      // Only the first instance does the damage; the others merely log that they were reached.
      if (instance->m_id != 100001) return;
      if (c.act == Act::kDestroyLayer) {
        Layer_Destroy(&room_, instance->m_layerID);
      } else if (c.act == Act::kTakeNextAway) {
        Layer_RemoveInstanceFromItsLayer(&room_, next);
      }
    });
    BuildLists();
    CLayer* drawn = AddLayer(5, 10);
    CLayer* after = AddLayer(6, 0);
    CInstance* a = Place(100001, object, drawn);
    next = Place(100002, object, drawn);
    CInstance* b = Place(100003, object, drawn);
    Place(100004, object, after);
    // The victim stands directly after the instance that acts, so it is exactly the element the
    // loop would go to next.
    Relink(drawn, {a, next, b});
    if (c.act == Act::kEndScriptDestroysLayer) {
      RValue end = MethodValue(DestroyLayerFive, 0);
      drawn->SetEndScript(&end);
    }
    if (c.general) {
      Layer_DispatchDrawEvent(Rect(), subtype);
    } else {
      Layer_Draw();
    }
    // When layer 5 is destroyed by its first instance, 100002 and 100003 go undrawn and the walk
    // moves on to layer 6. When the end script destroys it, all three have been drawn by then.
    EXPECT_EQ(Log(), c.drawn);
    // Layer 5 survives only in the case that takes a single instance away.
    EXPECT_EQ(LayerMap_Find(&room_, 5) == nullptr, c.act != Act::kTakeNextAway);
    EXPECT_NE(LayerMap_Find(&room_, 6), nullptr);
  }
}

// The effect that began a layer's frame ends it also when the layer is
// destroyed in between (a filter gives back the target it drew the layer
// into), with the layer's id and event globals.
TEST_F(LayerDrawTest, ALayerDestroyedWhileItIsDrawnStillEndsItsEffect) {
  struct Case {
    const char* what;
    bool by_end_script;
    Lines log;
  };
  const Case cases[] = {
      {"by a Draw event", false, {"fx_begin(5) L5 t8 n0", "draw i100001", "fx_end(5) L5 t8 n0", "draw i100002"}},
      {"by its end script", true,
       {"fx_begin(5) L5 t8 n0", "draw i100001", "fx_end(5) L5 t8 n0", "draw i100002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RValue none;
    RValue_SetUndefined(&none);
    // FreshRoom does not take effects off, so the layers left by the case before lose theirs here,
    // while they still exist.
    for (CLayer* l = Room_Layers(&room_)->layers.first; l != nullptr; l = l->m_next) Layer_SetEffect(l, &none);
    FreshRoom();
    CObjectDef* object = PlainObject(0);
    Event_SetCode(0, EVENT_DRAW, 0, [this, &c](CScriptObject* self, CScriptObject*) {
      auto* instance = static_cast<CInstance*>(self);
      Log().push_back("draw i" + std::to_string(instance->m_id));
      // Happens between the two effect hooks, so the end hook has to run for a layer that can no
      // longer be found.
      if (!c.by_end_script && instance->m_id == 100001) Layer_Destroy(&room_, instance->m_layerID);
    });
    BuildLists();
    CLayer* drawn = AddLayer(5, 10);
    CLayer* after = AddLayer(6, 0);
    // Only layer 5 gets the effect, so an end hook logged with the wrong id would stand out; layer
    // 6 adds nothing but its draw line.
    GiveEffect(drawn);
    if (c.by_end_script) {
      RValue end = MethodValue(DestroyLayerFive, 0);
      drawn->SetEndScript(&end);
    }
    Place(100001, object, drawn);
    Place(100002, object, after);
    Layer_Draw();
    // Both cases expect the same lines, because the destroying end script logs nothing itself.
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(LayerMap_Find(&room_, 5), nullptr);
    EXPECT_TRUE(EventGlobalsUntouched());
  }
}

TEST_F(LayerDrawTest, AnInstanceIsDrawnByItsDrawEventOrElseByItsSprite) {
  struct Case {
    const char* what;
    bool event;
    uint32_t flags;
    bool logged;
    // A sprite drawn by default leaves 6 vertices, the two triangles of one rectangle. Zero means
    // that the default draw did not run.
    size_t vertices;
    bool visible = true;
  };
  const Case cases[] = {
      {"a Draw event alone draws it", true, 0, true, 0},
      {"its sprite draws it", false, 0, false, 6},
      {"its sprite draws it with the plain transform", false, INSTANCE_FLAG_PLAIN_DRAW, false, 6},
      {"managed and drawn by a sequence: its track draws it", false,
       INSTANCE_FLAG_SEQUENCE_OWNED | INSTANCE_FLAG_SEQUENCE_DRAWN, false, 0},
      {"managed by a sequence that does not draw it", true, INSTANCE_FLAG_SEQUENCE_OWNED, true, 0},
      {"invisible", true, 0, false, 0, false},
      {"waiting for its destruction", true, INSTANCE_FLAG_DESTROY_PENDING, false, 0},
  };
  int32_t id = 100001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layer_FreeRoomLayers(&room_);
    room_.m_Active.Forget();
    World_Reset();
    instances_.clear();
    Run_Room = &room_;
    Log().clear();
    CObjectDef* object = c.event ? ObjectLogging(0, 0, "draw") : PlainObject(0);
    BuildLists();
    CInstance* instance = Place(id++, object, AddLayer(5, 9));
    // The sequence-drawn bit is cleared before the row's flags are added, so it is set only when
    // the row asks for it.
    instance->m_instanceFlags = (instance->m_instanceFlags & ~INSTANCE_FLAG_SEQUENCE_DRAWN) | c.flags;
    if (!c.visible) instance->m_instanceFlags &= ~INSTANCE_FLAG_VISIBLE;
    // All rows have a sprite, those with a Draw event too. Zero vertices there shows that the
    // event replaces the default draw and does not add to it.
    instance->sprite_index = 0;
    instance->x = 20;
    instance->y = 20;
    Layer_Draw();
    EXPECT_EQ(!Log().empty(), c.logged);
    size_t vertices = 0;
    for (const RecordedBatch& b : RecordedBatches(Gpu())) {
      // Vertices are summed over all batches, so the count does not depend on how the drawing was
      // split up.
      vertices += b.v24.size();
      for (const Vertex24& v : b.v24) EXPECT_EQ(v.z, 9.0f) << "drawn at the layer's depth";
    }
    EXPECT_EQ(vertices, c.vertices);
  }
}

TEST_F(LayerDrawTest, AShaderOfMinusOneLeavesTheCurrentShaderAndAnIllegalOneIsReported) {
  const int32_t mine = AddShader("sh_mine");
  CObjectDef* object = ObjectLogging(0, 0, "draw");
  BuildLists();
  CLayer* layer = AddLayer(5, 0);
  GiveScripts(layer);
  Place(100001, object, layer);
  // The layer has no shader of its own, so the one selected here must be seen by both scripts and
  // still be selected afterwards.
  Shader_SetByIndex(mine);
  Layer_Draw();
  const std::string s = " shader" + std::to_string(mine);
  EXPECT_EQ(Log(), (Lines{"begin L5 t8 n0" + s, "draw i100001 z0 drawing", "end L5 t8 n0" + s}));
  EXPECT_EQ(Shader_Selected(), Shader_Get(mine)) << "not reset after the layer";

  Log().clear();
  // No shader has this id. The error is reported without stopping the draw, so the layer's scripts
  // and its instance still run.
  layer->m_shaderId = 42;
  Layer_Draw();
  EXPECT_NE(sprite_test::Raised().find("Illegal shader handle"), std::string::npos);
  // Stops the test if the count is wrong, because the next check reads the first entry.
  ASSERT_EQ(Log().size(), 3u) << "the layer is still drawn";
  EXPECT_EQ(Log()[0], "begin L5 t8 n0" + s) << "with the shader that was current";
}

// ---- The Draw-type events -------------------------------------------------------

TEST_F(LayerDrawTest, OneObjectWithOneInstanceGetsItsEventThroughItsOwnLayerOnly) {
  CObjectDef* object = ObjectLogging(0, 72, "begin_event");
  BuildLists();
  CLayer* a = AddLayer(1, 0);
  CLayer* b = AddLayer(2, 100);
  GiveEffect(a);
  GiveEffect(b);
  Place(100001, object, a);
  // Both layers are visible and have effects, but a single instance is due for the event, so only
  // its own layer 1 is framed. The odd rectangle makes it visible below that the culling rectangle
  // was taken over.
  Layer_DispatchDrawEvent(CullRect{1, 2, 3, 4}, 72);
  EXPECT_EQ(Log(), (Lines{"fx_begin(1) L1 t8 n72", "begin_event i100001 z0", "fx_end(1) L1 t8 n72"}));
  EXPECT_EQ(GR_CullRect.left, 1.0f);
  EXPECT_EQ(GR_CullRect.bottom, 4.0f);
  EXPECT_TRUE(EventGlobalsUntouched());

  Log().clear();
  // The second instance ends the shortcut: now both layers are walked and layer 2 at depth 100
  // comes first.
  Place(100002, object, b);
  Layer_DispatchDrawEvent(Rect(), 72);
  EXPECT_EQ(Log(), (Lines{"fx_begin(2) L2 t8 n72", "begin_event i100002 z100", "fx_end(2) L2 t8 n72",
                          "fx_begin(1) L1 t8 n72", "begin_event i100001 z0", "fx_end(1) L1 t8 n72"}))
      << "two instances: every visible layer, greatest depth first";
}

TEST_F(LayerDrawTest, TheShortcutLooksPastADestroyedFirstInstanceAndYieldsToLayerScripts) {
  CObjectDef* object = ObjectLogging(0, 64, "gui");
  PlainObject(1);
  BuildLists();
  CLayer* a = AddLayer(1, 0);
  CLayer* b = AddLayer(2, 100);
  GiveScripts(b);
  // The first instance of the object is dead, so the shortcut has to go on to the second to find
  // its layer. Instance 100003 belongs to an object without this event and does not count.
  Place(100001, object, a, INSTANCE_FLAG_DEAD);
  Place(100002, object, b);
  Place(100003, PlainObject(1), a);
  Layer_DispatchDrawEvent(Rect(), 64);
  EXPECT_EQ(Log(), (Lines{"gui i100002 z100"})) << "the living sibling gets it; no layer scripts yet";

  Log().clear();
  // Layer 2 had its scripts all along, but the shortcut ran none of them. Once the instance that
  // runs layer scripts exists, the full walk is taken and the same event is framed by them.
  ASSERT_NE(Layer_EnsureScriptInstance(), nullptr);
  Layer_DispatchDrawEvent(Rect(), 64);
  EXPECT_EQ(Log(), (Lines{"begin L2 t8 n64 noshader", "gui i100002 z100", "end L2 t8 n64 noshader"}));
}

TEST_F(LayerDrawTest, ThePreDrawEventClearsOnceJustBeforeItsFirstEventAndLeavesTheDepth) {
  // Clears seen by the recording device when each step ran.
  static pal::RecordingGpuDevice* gpu = nullptr;
  // The handlers below are lambdas without captures, so they reach the device through this static
  // pointer. It is valid only during this test and is set back to null at the end.
  gpu = &Gpu();
  Object_Create(0, "obj_pre");
  Event_SetCode(0, EVENT_DRAW, 76, [](CScriptObject* self, CScriptObject*) {
    Log().push_back("pre i" + std::to_string(static_cast<CInstance*>(self)->m_id) + " clears" +
                    std::to_string(gpu->Clears().size()) + " z" +
                    std::to_string(static_cast<int32_t>(Graphics::DrawDepth())));
  });
  BuildLists();
  CLayer* a = AddLayer(1, 0);
  CLayer* b = AddLayer(2, 100);
  RValue begin = MethodValue([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    Log().push_back("begin clears" + std::to_string(gpu->Clears().size()));
  }, 0);
  b->SetBeginScript(&begin);
  Place(100001, Object_FindByIndex(0), a);
  Place(100002, Object_FindByIndex(0), b);
  Graphics::SetDrawDepth(123.0f);
  // Pending drawing is sent off first and the records are emptied, so the clear counts in the log
  // start from zero.
  Graphics::Flush();
  Gpu().ClearRecords();
  // The flag asks for a clear and the result tells whether one was done: true here, but false
  // without the flag or when no event ran.
  EXPECT_TRUE(Layer_DispatchPreDrawEvent(Rect(), true));
  // The begin script of layer 2 sees no clear yet, the first event sees one, and the second event
  // still sees one. Both events see depth 123, not the 100 or 0 of their layers.
  EXPECT_EQ(Log(), (Lines{"begin clears0", "pre i100002 clears1 z123", "pre i100001 clears1 z123"}))
      << "the layer scripts run in the pre-draw walk; one clear, after the begin script";
  EXPECT_EQ(Graphics::DrawDepth(), 123.0f);

  Log().clear();
  Gpu().ClearRecords();
  EXPECT_FALSE(Layer_DispatchPreDrawEvent(Rect(), false));
  // The begin script and both events ran as before; only the clear was left out.
  EXPECT_EQ(Log().size(), 3u);
  EXPECT_TRUE(Gpu().Clears().empty());

  a->m_visible = b->m_visible = 0;
  EXPECT_FALSE(Layer_DispatchPreDrawEvent(Rect(), true)) << "no event, no clear";
  EXPECT_TRUE(Gpu().Clears().empty());
  gpu = nullptr;
}

// ---- Balance when an exception passes ------------------------------------------

TEST_F(LayerDrawTest, AnExceptionLeavingALayerStillResetsItsShaderAndEndsItsEffect) {
  struct Case {
    const char* what;
    Hook begin, end, layer_end;
    Lines log;
    double thrown;
  };
  const int32_t shader = AddShader("sh_layer");
  const std::string s = " shader" + std::to_string(shader);
  const Case cases[] = {
      {"the begin script throws", Hook::kThrow, Hook::kLog, Hook::kLog,
       {"fx_begin(5) L5 t8 n0", "begin L5 t8 n0" + s, "fx_end(5) L5 t8 n0"}, 1},
      {"the end script throws", Hook::kLog, Hook::kThrow, Hook::kLog,
       {"fx_begin(5) L5 t8 n0", "begin L5 t8 n0" + s, "end L5 t8 n0" + s, "fx_end(5) L5 t8 n0"}, 1},
      {"layer_end throws again while the first passes", Hook::kThrow, Hook::kLog, Hook::kThrow,
       {"fx_begin(5) L5 t8 n0", "begin L5 t8 n0" + s, "fx_end(5) L5 t8 n0"}, 1},
  };
  // The same layer serves all the cases without being rebuilt, so a frame left open by one would
  // disturb the log of the next. It holds no instances, which leaves the log to the hooks and
  // scripts.
  CLayer* layer = AddLayer(5, 0);
  CLayer* below = AddLayer(6, 100);
  layer->m_shaderId = shader;
  GiveEffect(layer);
  GiveScripts(layer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    // The three switches are set anew for each row, so a throw asked for by one does not carry
    // over to the next.
    BeginScriptHook() = c.begin;
    EndScriptHook() = c.end;
    LayerEndHook() = c.layer_end;
    double thrown = 0;
    try {
      Layer_Draw();
      // Reached only if Layer_Draw returned normally, which would mean the exception had been
      // swallowed.
      ADD_FAILURE() << "the exception passes on";
    } catch (const ZZKZLException& e) {
      thrown = e.value.val;
    }
    // In the last case the end hook throws 2 while 1 is already on its way. The first exception is
    // the one that arrives, and the second is dropped.
    EXPECT_EQ(thrown, c.thrown);
    // A begin script that throws skips the end script, but the end hook of the effect runs in
    // every case.
    EXPECT_EQ(Log(), c.log);
    // Neither a current nor a selected shader may remain, or whatever is drawn next would use the
    // layer's.
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Shader_Selected(), nullptr);
    EXPECT_TRUE(EventGlobalsUntouched());
    CInstance* scripts = Layer_GetScriptInstance();
    ASSERT_NE(scripts, nullptr);
    // The instance that runs the scripts is put on the layer for the call, and it must be taken
    // off again even when the script throws.
    EXPECT_EQ(scripts->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  }
  (void)below;
}

}  // namespace

// ---- Layer scripts given as script indices ---------------------------------------

namespace {

// Loads a small game and runs a compiled script from it, because a script index means nothing
// without loaded code.
class LayerScriptIndexTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    Thread_InitMainThread();
    // self.layer and the event globals for the script.
    BuiltinVariableRows_Install();
    // Comes after the rows are installed, so that the names used in the listing below can be
    // resolved.
    Variable_BuiltIn_Init();
  }
  void TearDown() override {
    Layer_FreeRoomLayers(&room_);
    Run_Room = nullptr;
    Layer_ResetGlobals();
    WorldLoadTest::TearDown();
  }
  CRoom room_;
  // Builds the listing that prints one value: push it, pass it to show_debug_message as the single
  // argument, then pop the call's result so that the stack is level again.
  static std::string Print(const std::string& push) {
    return push + "\ncall.i show_debug_message 1\npopz.v\n";
  }
  // Lines printed since the last call, without their line ends.
  static Lines Printed() {
    Lines out;
    for (std::string line : world_test::Lines()) {
      while (!line.empty() && line.back() == '\n') line.pop_back();
      // Keeps a line unless it starts with this text. The search is tied to position 0, so the
      // same words later in a line do not drop it.
      if (line.rfind("CreateColPairs", 0) != 0) out.push_back(line);
    }
    world_test::Lines().clear();
    return out;
  }
};

TEST_F(LayerScriptIndexTest, TheScriptRunsWithTheLayerScriptInstanceStandingOnTheLayer) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::CodeBlockDesc block;
  block.name = "zav_Script_scr_layer";
  // Prints four values in a fixed order: the layer the script stands on, then the event type,
  // number and object.
  block.listing = Print("push.v self.layer") + Print("push.v builtin.event_type") +
                  Print("push.v builtin.event_number") + Print("push.v builtin.event_object") + "exit.i\n";
  desc.code.push_back(block);
  desc.scripts.push_back({"scr_layer", "zav_Script_scr_layer", false});
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  ASSERT_TRUE(PrepareGame());
  const int32_t script = Script_Find("scr_layer");
  ASSERT_GE(script, 0);
  // Throws away what loading printed, so the next call returns the script's lines alone.
  Printed();
  // self.layer shows a layer of the running room to a script on it.
  Run_Room = &room_;
  layer_support::MakeLayer(&room_, 5, 0, false);
  layer_support::MakeLayer(&room_, 9, 10, false);

  Event_Current().type = 3;
  Event_Current().number = 1;
  Event_Current().object_index = 77;
  RValue none;
  RValue_SetReal(&none, -1.0);
  // The value -1 stands for no script. It returns before the instance that runs layer scripts is
  // made.
  Layer_RunScript(5, &none, 72);
  EXPECT_EQ(Layer_GetScriptInstance(), nullptr) << "-1 runs nothing and makes nothing";

  RValue value;
  RValue_SetReal(&value, script);
  Layer_RunScript(5, &value, 72);
  // The layer and the event object are both 5, because the object slot carries the layer's id; 8
  // is the draw type and 72 the number passed in.
  EXPECT_EQ(Printed(), (Lines{"5", "8", "72", "5"}));
  CInstance* instance = Layer_GetScriptInstance();
  ASSERT_NE(instance, nullptr) << "made on first use";
  EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  // The script printed layer 5 while it ran, so the instance stood on the layer only for the call
  // and has none now.
  EXPECT_EQ(instance->m_layerID, -1);
  EXPECT_EQ(Event_Current().type, 3);
  EXPECT_EQ(Event_Current().number, 1);
  EXPECT_EQ(Event_Current().object_index, 77);

  // Another layer and another number show that nothing is kept from the first run except the
  // instance itself.
  Layer_RunScript(9, &value, 0);
  EXPECT_EQ(Printed(), (Lines{"9", "8", "0", "9"}));
  EXPECT_EQ(Layer_GetScriptInstance(), instance) << "the same instance again";
}

}  // namespace
