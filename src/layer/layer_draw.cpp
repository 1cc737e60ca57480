#include "layer/layer_draw.h"

#include <algorithm>

#include "core/console.h"
#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/shaders.h"
#include "gfx/view_area.h"
#include "gfx/window_helpers.h"
#include "layer/effect_objects.h"
#include "layer/element_draw.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/layer_storage.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/property.h"
#include "value/rvalue.h"
#include "vm/script.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_sprite.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int32_t kPreDrawSubtype = 76;
// Visible, and neither dead, deactivated nor waiting for its destruction.
constexpr uint32_t kDrawableMask =
    INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DESTROY_PENDING;
// A sequence that manages the instance and draws it: its track draws it.
constexpr uint32_t kDrawnBySequence = INSTANCE_FLAG_SEQUENCE_OWNED | INSTANCE_FLAG_SEQUENCE_DRAWN;
constexpr uint32_t kDestroyed = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING;

bool Drawable(const CInstance* instance) {
  return (instance->m_instanceFlags & kDrawableMask) == INSTANCE_FLAG_VISIBLE;
}
bool Deactivated(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0; }

float LayerDepth(const CLayer* layer) {
  if (Layer_GetForceDrawDepth()) return Layer_GetForcedDrawDepth();
  return std::clamp(static_cast<float>(layer->m_depth), -16000.0f, 16000.0f);
}

// Holds event_type, event_number and event_object at (Draw, subtype, layer
// id) while a layer's script or effect hook runs.
class LayerEventScope {
 public:
  LayerEventScope(int32_t layer_id, int32_t subtype) : current_(Event_Current()) {
    saved_type_ = current_.type;
    saved_number_ = current_.number;
    saved_object_ = current_.object_index;
    current_.type = EVENT_DRAW;
    current_.number = subtype;
    current_.object_index = layer_id;
  }
  ~LayerEventScope() {
    current_.type = saved_type_;
    current_.number = saved_number_;
    current_.object_index = saved_object_;
  }
  LayerEventScope(const LayerEventScope&) = delete;
  LayerEventScope& operator=(const LayerEventScope&) = delete;

 private:
  EventCurrent& current_;
  int32_t saved_type_ = 0;
  int32_t saved_number_ = 0;
  int32_t saved_object_ = -1;
};

// The layer scripts' instance stands on the layer (on-layer flag, layer id)
// while the layer's script runs.
class ScriptInstanceScope {
 public:
  ScriptInstanceScope(CInstance* instance, int32_t layer_id)
      : instance_(instance),
        saved_flag_(instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER),
        saved_layer_(instance->m_layerID) {
    instance_->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    instance_->m_layerID = layer_id;
  }
  ~ScriptInstanceScope() {
    instance_->m_instanceFlags = (instance_->m_instanceFlags & ~INSTANCE_FLAG_ON_LAYER) | saved_flag_;
    instance_->m_layerID = saved_layer_;
  }
  ScriptInstanceScope(const ScriptInstanceScope&) = delete;
  ScriptInstanceScope& operator=(const ScriptInstanceScope&) = delete;

 private:
  CInstance* instance_;
  uint32_t saved_flag_;
  int32_t saved_layer_;
};

// The instance being drawn (draw_self, the skeleton draw) while its Draw
// event runs.
class DrawingInstanceScope {
 public:
  explicit DrawingInstanceScope(CInstance* instance) { Draw_CurrentInstance = instance; }
  ~DrawingInstanceScope() { Draw_CurrentInstance = nullptr; }
  DrawingInstanceScope(const DrawingInstanceScope&) = delete;
  DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;
};

// The pre-draw event's clear of the window, at most once, just before the
// first event.
struct PreDrawClear {
  bool wanted = false;
  bool done = false;
  void BeforeEvent() {
    if (!wanted || done) return;
    done = true;
    GR_Draw_Clear(static_cast<uint32_t>(GR_Window_GetColour()) & 0xFFFFFFu);
  }
};

// Sends the effect's event (its inner struct's method, given the layer id)
// with the event globals of the layer's draw.
void FireEffectOn(FXObject* fx, int32_t layer_id, const char* method, int32_t subtype) {
  if (fx == nullptr || fx->inner == nullptr) return;
  LayerEventScope scope(layer_id, subtype);
  RValue id;
  RValue_SetInt32(&id, layer_id);
  Struct_CallMethodByName(fx->inner, method, 1, &id);
}

// One layer's frame around its elements or events. Begin: the effect's
// "layer_begin", the layer's shader, the begin script. End: the end script,
// the shader reset, the effect's "layer_end". When the frame is left
// without End having finished (an exception passing), the destructor undoes
// what Begin did: the shader is reset and the effect gets "layer_end"; the
// end script does not run.
class LayerFrame {
 public:
  LayerFrame(CLayer* layer, int32_t subtype, bool scripts)
      : layer_(layer), id_(layer->m_id), subtype_(subtype), scripts_(scripts) {}
  ~LayerFrame() {
    if (finished_) return;
    try {
      Finish();
    } catch (...) {
      // The exception that is passing is the one to report.
      DebugOutputConsole.Output("Layer %d: an error in \"layer_end\" while its drawing stopped was dropped\n",
                                layer_->m_id);
    }
  }
  LayerFrame(const LayerFrame&) = delete;
  LayerFrame& operator=(const LayerFrame&) = delete;

  void Begin() {
    // The effect that begins is the one that ends, also when the layer goes
    // meanwhile (its object lives on until the collector's next pass, which
    // never falls inside a frame's drawing).
    effect_ = layer_->m_effectEnabled ? FXObject_FromValue(&layer_->m_effect) : nullptr;
    Layer_FireEffectEvent(layer_, "layer_begin", subtype_);
    effect_begun_ = true;
    shader_id_ = layer_->m_shaderId;
    shader_step_ = true;
    Layer_SetShader(shader_id_);
    if (scripts_) Layer_RunScript(layer_->m_id, &layer_->m_beginScript, subtype_);
  }
  void End() {
    if (scripts_) Layer_RunScript(layer_->m_id, &layer_->m_endScript, subtype_);
    Finish();
  }
  // The layer was destroyed while it was drawn: the shader chosen at Begin
  // is reset and the effect that began gets "layer_end" (a filter gives back
  // the target it drew the layer into); the end script went with the layer.
  void Abandon() {
    finished_ = true;
    if (shader_step_) {
      shader_step_ = false;
      Layer_ResetShader(shader_id_);
    }
    if (effect_begun_) {
      effect_begun_ = false;
      FireEffectOn(effect_, id_, "layer_end", subtype_);
    }
  }

 private:
  void Finish() {
    finished_ = true;
    if (shader_step_) {
      // The layer's shader as it stands now is reset, and so is the one
      // chosen at Begin when a script has cleared the layer's since.
      shader_step_ = false;
      Layer_ResetShader(layer_->m_shaderId != -1 ? layer_->m_shaderId : shader_id_);
    }
    if (effect_begun_) {
      effect_begun_ = false;
      if (layer_->m_id == id_) {
        Layer_FireEffectEvent(layer_, "layer_end", subtype_);
      } else {
        // The end script destroyed the layer: the effect that began ends.
        FireEffectOn(effect_, id_, "layer_end", subtype_);
      }
    }
  }

  CLayer* layer_;
  int32_t id_;
  FXObject* effect_ = nullptr;
  int32_t subtype_;
  bool scripts_;
  bool effect_begun_ = false;
  bool shader_step_ = false;
  bool finished_ = false;
  int32_t shader_id_ = -1;
};

// ---- Layer_Draw ----------------------------------------------------------------

// Draws an instance element; false when the element loop ends here (a
// deactivated instance: the rest of the layer's instances are too).
bool DrawInstanceElement(CLayerInstanceElement* element) {
  CInstance* instance = element->m_instance;
  if (instance == nullptr) return true;
  if (Deactivated(instance)) return false;
  const uint32_t flags = instance->m_instanceFlags;
  if (!Drawable(instance) || (flags & kDrawnBySequence) == kDrawnBySequence) return true;
  CObjectDef* object = instance->m_pObject;
  if (object == nullptr) return true;
  if (object->HasEvent(EVENT_DRAW, 0)) {
    DrawingInstanceScope drawing(instance);
    DispatchEvent(instance, instance, EVENT_DRAW, 0);
    return true;
  }
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (sprite == nullptr) return true;
  if ((flags & INSTANCE_FLAG_PLAIN_DRAW) != 0) {
    Instance_DrawSpriteSimple(sprite, instance);
  } else {
    Instance_DrawSprite(sprite, instance);
  }
  return true;
}

void DrawElement(CLayer* layer, CLayerElement* element) {
  switch (element->m_type) {
    case eLayerElementType_Background:
      Layer_DrawBackground(layer, static_cast<CLayerBackgroundElement*>(element));
      break;
    case eLayerElementType_TileBatch:
      Layer_DrawTileBatch(layer, static_cast<CLayerTileBatchElement*>(element));
      break;
    case eLayerElementType_Sprite:
      Layer_DrawSpriteElement(layer, static_cast<CLayerSpriteElement*>(element));
      break;
    case eLayerElementType_Tilemap:
      Layer_DrawTilemap(layer, static_cast<const CLayerTilemapElement*>(element), 0.0f, 0.0f, 0.0f);
      break;
    case eLayerElementType_ParticleSystem:
      Layer_DrawOwnedElement(layer, element);
      break;
    case eLayerElementType_Tile:
      Layer_DrawTileElement(layer, static_cast<CLayerTileElement*>(element));
      break;
    case eLayerElementType_Sequence:
      Layer_DrawOwnedElement(layer, element);
      break;
    default: break;
  }
}

// Whether a layer drawn under that id is still the room's: a script or an
// event run while it is drawn may destroy it. Layer and element records go
// back to their pools, which keep them (reset: id -1, no layer) until the
// room's layers are freed, so a record is still readable after it went.
bool StillStands(const CLayer* layer, int32_t id) { return layer->m_id == id; }

// The element after `e` in the walk of `layer`: `next`, taken before `e` was
// drawn, unless it has left the layer meanwhile (destroyed or moved), then
// the one now after `e` when `e` stayed; none otherwise.
CLayerElement* NextOnLayer(const CLayer* layer, const CLayerElement* e, CLayerElement* next) {
  if (next == nullptr || next->m_layer == layer) return next;
  return e->m_layer == layer ? e->m_next : nullptr;
}

// The layer drawn after `layer` (whose draw may have destroyed it): its
// previous layer now when it stands, else the one that was before it when
// that one stands; none otherwise.
CLayer* PreviousAfterDraw(const CLayer* layer, bool stands, CLayer* before, int32_t before_id) {
  if (stands) return layer->m_prev;
  return before != nullptr && StillStands(before, before_id) ? before : nullptr;
}

// Ends the frame of the layer whose id was `id`: abandoned when the layer was
// destroyed meanwhile, ended otherwise. False when the layer no longer stands
// (also when its frame's end destroyed it).
bool FinishFrame(LayerFrame* frame, const CLayer* layer, int32_t id) {
  if (!StillStands(layer, id)) {
    frame->Abandon();
    return false;
  }
  frame->End();
  return StillStands(layer, id);
}

// Draws the layer; false when it was destroyed while it was drawn.
bool DrawLayer(CLayer* layer) {
  const int32_t id = layer->m_id;
  Graphics::SetDrawDepth(LayerDepth(layer));
  LayerFrame frame(layer, 0, true);
  frame.Begin();
  // The next element is taken first: an element may take itself away.
  for (CLayerElement* e = layer->m_elements.first; e != nullptr && StillStands(layer, id);) {
    CLayerElement* next = e->m_next;
    if (e->m_type == eLayerElementType_Instance) {
      if (!DrawInstanceElement(static_cast<CLayerInstanceElement*>(e))) break;
    } else {
      DrawElement(layer, e);
    }
    e = NextOnLayer(layer, e, next);
  }
  return FinishFrame(&frame, layer, id);
}

// ---- The Draw-type events -----------------------------------------------------

struct EventWalk {
  int32_t subtype = 0;
  bool scripts = false;    // the layers' begin and end scripts run
  bool set_depth = false;  // the layer's depth becomes the draw depth
  PreDrawClear* clear = nullptr;
};

void DispatchTo(CInstance* instance, const EventWalk& walk) {
  if (walk.clear != nullptr) walk.clear->BeforeEvent();
  DispatchEvent(instance, instance, EVENT_DRAW, walk.subtype);
}

bool HasTheEvent(const CInstance* instance, int32_t subtype) {
  return instance->m_pObject != nullptr && instance->m_pObject->HasEvent(EVENT_DRAW, subtype);
}

// One layer of the general walk; false when it was destroyed meanwhile.
bool WalkLayer(CLayer* layer, const EventWalk& walk) {
  const int32_t id = layer->m_id;
  LayerFrame frame(layer, walk.subtype, walk.scripts);
  frame.Begin();
  if (walk.set_depth && StillStands(layer, id)) Graphics::SetDrawDepth(LayerDepth(layer));
  // Instances come first in a layer's list, the deactivated ones last.
  for (CLayerElement* e = layer->m_elements.first;
       e != nullptr && e->m_type == eLayerElementType_Instance && StillStands(layer, id);) {
    CLayerElement* next = e->m_next;
    CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
    if (instance != nullptr) {
      if (Deactivated(instance)) break;
      if (Drawable(instance) && HasTheEvent(instance, walk.subtype)) DispatchTo(instance, walk);
    }
    e = NextOnLayer(layer, e, next);
  }
  return FinishFrame(&frame, layer, id);
}

void GeneralWalk(CRoom* room, const EventWalk& walk) {
  for (CLayer* layer = Room_Layers(room)->layers.last; layer != nullptr;) {
    CLayer* before = layer->m_prev;
    const int32_t before_id = before != nullptr ? before->m_id : -1;
    const bool stands = !layer->m_visible || WalkLayer(layer, walk);
    layer = PreviousAfterDraw(layer, stands, before, before_id);
  }
}

// The first own instance of the object that is not destroyed; the search
// goes past destroyed ones, so that an instance destroyed earlier in the
// frame does not hide its living siblings from the event.
CInstance* FirstLiveInstance(const CObjectDef* object) {
  for (const CInstanceNode* n = object->m_instances.first; n != nullptr; n = n->next) {
    if (n->instance != nullptr && (n->instance->m_instanceFlags & kDestroyed) == 0) return n->instance;
  }
  return nullptr;
}

// The event for a single object with a single instance goes through that
// instance's layer alone.
void DispatchToSingle(CRoom* room, CInstance* instance, const EventWalk& walk) {
  CLayer* layer = LayerMap_Find(room, instance->m_layerID);
  if (layer == nullptr || !layer->m_visible) return;
  const int32_t id = layer->m_id;
  LayerFrame frame(layer, walk.subtype, walk.scripts);
  frame.Begin();
  if (StillStands(layer, id) && !Deactivated(instance) && Drawable(instance) && HasTheEvent(instance, walk.subtype)) {
    if (walk.set_depth) Graphics::SetDrawDepth(LayerDepth(layer));
    DispatchTo(instance, walk);
  }
  FinishFrame(&frame, layer, id);
}

void DispatchThroughLayers(const CullRect& rect, EventWalk walk) {
  GR_CullRect = rect;
  GR_MarkLocalCullRectStale();
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  if (Layer_GetScriptInstance() != nullptr) {
    walk.scripts = true;
    GeneralWalk(room, walk);
    return;
  }
  const int32_t count = EventList_Count(EVENT_DRAW, walk.subtype);
  const int32_t* objects = EventList_Items(EVENT_DRAW, walk.subtype);
  for (int32_t i = 0; i < count && objects != nullptr; ++i) {
    const CObjectDef* object = Object_FindByIndex(objects[i]);
    if (object == nullptr) continue;
    CInstance* first = FirstLiveInstance(object);
    if (first == nullptr) continue;
    if (count == 1 && object->m_instances.count == 1) {
      DispatchToSingle(room, first, walk);
    } else {
      GeneralWalk(room, walk);
    }
    return;
  }
}

// A script's result, freed however the script ends.
struct ScriptResult {
  RValue value;
  ScriptResult() { RValue_SetUndefined(&value); }
  ~ScriptResult() { RValue_Free(&value); }
  ScriptResult(const ScriptResult&) = delete;
  ScriptResult& operator=(const ScriptResult&) = delete;
};

bool IsMethod(const RValue* value) {
  return RValue_GetKind(value) == VALUE_OBJECT && value->pObj != nullptr &&
         value->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

bool IsScriptNumber(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

}  // namespace

void Layer_Draw() {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  for (CLayer* layer = Room_Layers(room)->layers.last; layer != nullptr;) {
    CLayer* before = layer->m_prev;
    const int32_t before_id = before != nullptr ? before->m_id : -1;
    const bool stands = !layer->m_visible || DrawLayer(layer);
    layer = PreviousAfterDraw(layer, stands, before, before_id);
  }
  Graphics::Flush();
}

void Layer_DispatchDrawEvent(const CullRect& rect, int32_t subtype) {
  EventWalk walk;
  walk.subtype = subtype;
  walk.set_depth = true;
  DispatchThroughLayers(rect, walk);
}

bool Layer_DispatchPreDrawEvent(const CullRect& rect, bool clear) {
  PreDrawClear cleared;
  cleared.wanted = clear;
  EventWalk walk;
  walk.subtype = kPreDrawSubtype;
  walk.scripts = true;
  walk.clear = &cleared;
  DispatchThroughLayers(rect, walk);
  return cleared.done;
}

void Layer_SetShader(int32_t shader_id) {
  if (shader_id == -1) return;
  if (!Shader_Exists(shader_id)) {
    Error_Raise("Illegal shader handle");
    return;
  }
  Shader_Select(Shader_Get(shader_id));
  if (Shader_Pending()) Shader_Apply();
}

void Layer_ResetShader(int32_t shader_id) {
  if (shader_id == -1) return;
  Shader_Reset();
}

void Layer_FireEffectEvent(CLayer* layer, const char* method, int32_t subtype) {
  if (layer == nullptr || method == nullptr || !layer->m_effectEnabled) return;
  FireEffectOn(FXObject_FromValue(&layer->m_effect), layer->m_id, method, subtype);
}

void Layer_RunScript(int32_t layer_id, const RValue* script, int32_t subtype) {
  if (script == nullptr) return;
  LayerEventScope scope(layer_id, subtype);
  if (IsMethod(script)) {
    auto* self = static_cast<CInstance*>(g_CameraManager.ScriptInstance());
    // Before a room has made the camera scripts' instance, the method runs
    // with the layer scripts' instance rather than with none.
    if (self == nullptr) self = Layer_EnsureScriptInstance();
    if (self == nullptr) return;
    ScriptResult result;
    JS_Call(self, self, &result.value, script->pObj, 0, nullptr);
    return;
  }
  if (!IsScriptNumber(script)) return;
  RValue number = *script;
  const int32_t index = ZZGetInt32(&number, 0);
  if (index == -1) return;
  CInstance* instance = Layer_EnsureScriptInstance();
  if (instance == nullptr) return;
  ScriptInstanceScope standing(instance, layer_id);
  ScriptResult result;
  Script_Perform(index, instance, instance, 0, &result.value, nullptr);
}

