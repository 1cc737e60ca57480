/*
 * Turns script calls about layers into reads and changes of the target room's layer records. A
 * handler typically stores its default result first, checks the argument count, resolves argument
 * 0 to a CLayer and then touches the record, so an early return leaves the default as the answer.
 * The float and script accessors share templates and helpers, with thin wrappers that only pick
 * the field and the name used in messages. Calls that can run script code in between, such as
 * destroying or adding instances, keep ids and look the records up again afterwards. The values
 * stored here are used later, when the layers are animated and drawn.
 */
#include "layer/layer_builtins.h"
#include "world/layer_scripts.h"

#include <cstdio>
#include <vector>

#include "core/console.h"
#include "core/ptr_array.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

// The count check of the family: the message and false on a mismatch.
bool LayerArgCountIs(int32_t argc, int32_t wanted, const char* name) {
  // Error_Raise may come back to its caller, so a handler has to return at once on false and must
  // not read its arguments.
  if (argc == wanted) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// The layer of argument 0 in the target room.
CLayer* TargetLayer(RValue* args) { return Layer_FindLayerArg(Layer_GetTargetRoom(), args, 0); }

// Two passes over the list: the first counts the matches so that the array is sized once, the
// second writes the ids in list order. With layers at depths 0, 0 and 100 and key 0, n is 2 and
// the array holds the first two ids.
void SetLayerIdArray(RValue* result, const CRoom* room, bool (*counts)(const CLayer*, int32_t), int32_t key) {
  int32_t n = 0;
  for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) {
    if (counts(l, key)) ++n;
  }
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  // The result takes the array before it is filled, so with no match, or when the resize fails,
  // the script still gets an array.
  RValue_SetArray(result, array);
  if (n == 0 || !Array_Resize(array, n)) return;
  int32_t i = 0;
  // The i < n bound keeps the writes inside the size set from the first pass.
  for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr && i < n; l = l->m_next) {
    if (counts(l, key)) RValue_SetReal(Array_ElementAt(array, i++), l->m_id);
  }
}


// An instance element given its instance, in a room that is not the current
// one: the old binding dropped, a new unbound element linked in.
void AddInstanceToOtherRoom(CRoom* room, CLayer* layer, int32_t instance_id) {
  // An instance has one element per room, so an earlier binding is taken off its layer before the
  // new one is made. The old layer is looked up by id in this room rather than used through the
  // element's pointer.
  if (CLayerInstanceElement* old = InstanceElementMap_Find(room, instance_id)) {
    if (old->m_layer != nullptr) {
      if (CLayer* from = Layer_FindById(room, old->m_layer->m_id)) Layer_RemoveInstanceById(room, from, instance_id);
    }
  }
  // The element carries only the instance's id, with no instance pointer set here. It needs its
  // own element id before it is linked in.
  CLayerInstanceElement* e = Layer_NewInstanceElement();
  if (e == nullptr) return;
  e->m_id = Layer_NewElementId();
  e->m_instanceId = instance_id;
  Layer_InsertElement(room, layer, e, false);
}

// Matches the object itself, its parent or a further ancestor. For object 7 with parent 5 and
// grandparent 2, asking for 2 fails on 7 and on 5, then succeeds through IsChildOf on 5. The first
// test needs no object definition; the later ones give false when one is not found.
bool ObjectCounts(const CInstance* instance, int32_t object_index) {
  if (instance->m_objectIndex == object_index) return true;
  const CObjectDef* object = Object_FindByIndex(instance->m_objectIndex);
  if (object == nullptr) return false;
  if (object->m_parentIndex == object_index) return true;
  const CObjectDef* parent = Object_FindByIndex(object->m_parentIndex);
  return parent != nullptr && parent->IsChildOf(object_index);
}

}  // namespace

CLayer* Layer_FindLayerArg(CRoom* room, const RValue* args, int index) {
  // The kind of the value decides, not its content: the string "12" is searched for as a name and
  // never as id 12.
  if (RValue_GetKind(args[index]) == VALUE_STRING) {
    const char* text = ZZGetString(args, index);
    if (text == nullptr || room == nullptr) return nullptr;
    return Layer_FindByName(room, text);
  }
  const int32_t id = ZZGetInt32(args, index);
  if (room == nullptr) return nullptr;
  return LayerMap_Find(room, id);
}

// ---- Layers ------------------------------------------------------------------------

void F_LayerGetId(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Unlike the handlers that go through Layer_FindLayerArg, this one takes only a name. An unknown
  // name gives -1 without a message.
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 1, "layer_get_id")) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const char* name = ZZGetString(args, 0);
  if (name == nullptr) return;
  if (const CLayer* layer = Layer_FindByName(room, name)) RValue_SetReal(result, layer->m_id);
}

// The answer is an array in both outcomes: the ids of the matching layers, or a single -1 when
// nothing matches or there is no room. Only a wrong argument count gives a plain -1.
void F_LayerGetIdAtDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 1) {
    RValue_SetReal(result, -1);
    Error_Raise("layer_get_id_at_depth() - takes a single argument");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  const int32_t depth = room != nullptr ? ZZGetInt32(args, 0) : 0;
  // Layers with m_dynamic set are left out, even at the right depth. The lambda captures nothing,
  // so it can also be passed to SetLayerIdArray as a plain function pointer.
  auto at_depth = [](const CLayer* l, int32_t d) { return l->m_dynamic == 0 && l->m_depth == d; };
  bool any = false;
  if (room != nullptr) {
    // Stops at the first match; this pass only chooses between the two kinds of answer.
    for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr && !any; l = l->m_next) any = at_depth(l, depth);
  }
  if (!any) {
    Array_CreateReals(result, 1, -1.0);
    return;
  }
  SetLayerIdArray(result, room, at_depth, depth);
}

void F_LayerGetDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 1, "layer_get_depth")) return;
  const CLayer* layer = TargetLayer(args);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_get_depth() - layer not found in current room\n");
    return;
  }
  RValue_SetReal(result, layer->m_depth);
}

void F_LayerCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc < 1) {
    Error_Raise("layer_create() - must have at least 1 argument");
    return;
  }
  // The arguments are read before the room is tested, so a bad argument is reported even when
  // there is no room to create in.
  const int32_t depth = ZZGetInt32(args, 0);
  const char* name = argc >= 2 ? ZZGetString(args, 1) : nullptr;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = room != nullptr ? Layer_Create(room, depth, name) : nullptr;
  if (layer == nullptr) {
    Error_Raise("layer_create() - can't create layer");
    return;
  }
  // Without a name argument the layer is named after its id in hexadecimal: id 26 gives
  // "_layer_1a". This has to wait until Layer_Create has assigned the id.
  if (argc < 2) {
    // Sixteen bytes are exactly enough: 7 for "_layer_", up to 8 hexadecimal digits for a 32-bit
    // id, and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->m_id));
    // The layer owns its name, so the old text is freed first, and the new one is a copy because
    // the buffer ends with this block.
    Layer_FreeText(layer->m_name);
    layer->m_name = Layer_CopyText(text);
  }
  RValue_SetReal(result, layer->m_id);
}

// The result is -1 on success too, so it does not tell whether a layer was destroyed. With no
// target room the lookup gives null and ends in the same console line.
void F_LayerDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 1, "layer_destroy")) return;
  CRoom* room = Layer_GetTargetRoom();
  const CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_destroy() - layer not found in current room\n");
    return;
  }
  Layer_Destroy(room, layer->m_id);
}

void F_LayerDestroyInstances(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Error_Raise("layer_destroy_instances() - takes one argument");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_destroy_instances() - can't find specified layer\n");
    return;
  }
  // The instance elements that stand on the layer now, front to back. Only
  // these go: an instance a Destroy event puts on the layer stays, or each
  // one's Destroy event could make the next for ever.
  const int32_t layer_id = layer->m_id;
  // Ids are collected rather than element pointers, because an event run by one removal can take
  // away or move elements that are still to come.
  std::vector<int32_t> ids;
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_type == eLayerElementType_Instance) ids.push_back(e->m_id);
  }
  for (const int32_t id : ids) {
    // Destroying the instances may have run events that changed the room:
    // an element already gone, or moved to another layer, is passed over.
    CLayer* owner = nullptr;
    CLayerElement* found = Layer_FindElementById(room, id, &owner);
    if (found != nullptr && owner == layer) Layer_RemoveElement(room, layer, found, true);
    // An event may have destroyed the layer itself; its pointer must then not be used for the next
    // id, so the loop ends.
    if (Layer_FindById(room, layer_id) != layer) return;
  }
}

// Moves an instance onto a layer: the target is checked, the instance is taken off its present
// layer, then added. For a room other than the running one, only an element naming the instance is
// recorded.
void F_LayerAddInstance(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 2, "layer_add_instance")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  // The layer is null here when there is no target room or no match. This test must refuse null,
  // since the next step reads the layer's id.
  if (!Layer_TakesNewElements(layer)) {
    Error_Raise("layer_add_instance() - could not find specified layer in current room");
    return;
  }
  const int32_t layer_id = layer->m_id;
  const int32_t id = ZZGetInt32(args, 1);
  // Reading a struct as a number runs its valueOf, script code that may
  // destroy the layer or throw to a handler outside: the layer is found again.
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) {
    // Script code run by the conversion threw to an outer handler, so the call stops before
    // changing anything.
    if (Exception_HandlerFound()) return;
    layer = LayerMap_Find(room, layer_id);
    if (!Layer_TakesNewElements(layer)) {
      Error_Raise("layer_add_instance() - could not find specified layer in current room");
      return;
    }
  }
  // Outside the running room the id is not checked against the live instances.
  if (room != Run_Room) {
    AddInstanceToOtherRoom(room, layer, id);
    return;
  }
  CInstance* instance = Instance_FindByID(id);
  if (instance == nullptr) {
    Error_Raise("layer_add_instance() - could not find specified instance");
    return;
  }
  // The old binding goes first, so that the instance does not stand on two layers at once.
  if (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) {
    if (CLayer* from = LayerMap_Find(room, instance->m_layerID)) {
      Layer_RemoveInstance(room, from, instance);
    } else {
      // The flag names a layer this room does not have, so there is no element to remove and the
      // binding is cleared directly.
      instance->m_layerID = -1;
      instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    }
  }
  // The old layer may have gone with its last element; the target is looked
  // up again by its id.
  Layer_AddInstance(room, LayerMap_Find(room, layer->m_id) == layer ? layer : nullptr, instance);
}

void F_LayerHasInstance(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (!LayerArgCountIs(argc, 2, "layer_has_instance")) return;
  const CLayer* layer = TargetLayer(args);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_has_instance() - could not find specified layer in current room\n");
    return;
  }
  const int32_t which = ZZGetInt32(args, 1);
  // The size of the number chooses its meaning: 100000 and above is looked up as an instance id,
  // while 99999 and below is compared as an object index with the instances on the layer.
  if (which >= 100000) {
    const CInstance* instance = Instance_FindByID(which);
    if (instance == nullptr) {
      DebugOutputConsole.Output("layer_has_instance() - could not find specified instance\n");
      return;
    }
    // Both tests are needed: m_layerID counts only while the on-layer flag is set.
    RValue_SetBool(result, (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 &&
                               instance->m_layerID == layer->m_id);
    return;
  }
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_type != eLayerElementType_Instance) continue;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_instance;
    // Elements without a bound instance are passed over, and one match is enough to end the
    // search.
    if (instance != nullptr && ObjectCounts(instance, which)) {
      RValue_SetBool(result, true);
      return;
    }
  }
}

void F_LayerSetVisible(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 2, "layer_set_visible")) return;
  CLayer* layer = TargetLayer(args);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_set_visible() - could not find specified layer in current room\n");
    return;
  }
  // Stored as exactly 0 or 1. Drawing skips a hidden layer whole, including its scripts, shader
  // and effect events.
  layer->m_visible = ZZGetBool(args, 1) ? 1 : 0;
}

void F_LayerGetVisible(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (!LayerArgCountIs(argc, 1, "layer_get_visible")) return;
  const CLayer* layer = TargetLayer(args);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_get_visible() - could not find specified layer in current room\n");
    return;
  }
  // Given as the number 0 or 1. A missing layer also gives 0, the same as a hidden one.
  RValue_SetReal(result, layer->m_visible != 0 ? 1 : 0);
}

void F_LayerExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (!LayerArgCountIs(argc, 1, "layer_exists")) return;
  // Silent on a missing layer, since absence is an ordinary answer here.
  if (TargetLayer(args) != nullptr) RValue_SetReal(result, 1);
}

namespace {

// The setters and getters of one float field, silent on a missing layer.
template <float CLayer::*Field>
void SetLayerFloat(RValue* result, int32_t argc, RValue* args, const char* name) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 2, name)) return;
  CLayer* layer = TargetLayer(args);
  if (layer == nullptr) return;
  // The value is read only once the layer is found. The field is a float, so 0.1 is kept as the
  // nearest single-precision value, about 0.100000001.
  layer->*Field = ZZGetFloat(args, 1);
}

// The default is 0 here, not the -1 of the setters, so a missing layer reads like one with no
// offset or speed.
template <float CLayer::*Field>
void GetLayerFloat(RValue* result, int32_t argc, RValue* args, const char* name) {
  RValue_SetReal(result, 0);
  if (!LayerArgCountIs(argc, 1, name)) return;
  const CLayer* layer = TargetLayer(args);
  if (layer != nullptr) RValue_SetReal(result, layer->*Field);
}

void SetLayerScript(RValue* result, int32_t argc, RValue* args, bool begin) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 2, begin ? "layer_script_begin" : "layer_script_end")) return;
  CLayer* layer = TargetLayer(args);
  if (layer == nullptr) return;
  if (begin) {
    layer->SetBeginScript(&args[1]);
  } else {
    layer->SetEndScript(&args[1]);
  }
  // Tested after the store, so clearing a script does not create the instance. Draw events check
  // for this instance to decide whether layer scripts run; without it they could skip a script
  // that has just been set.
  if (begin ? layer->HasBeginScript() : layer->HasEndScript()) Layer_EnsureScriptInstance();
}

void GetLayerScript(RValue* result, int32_t argc, RValue* args, bool begin) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 1, begin ? "layer_get_script_begin" : "layer_get_script_end")) return;
  const CLayer* layer = TargetLayer(args);
  if (layer == nullptr) return;
  // The result gets the stored value itself, a script number or a method, and the script is not
  // run.
  RValue_Copy(result, begin ? &layer->m_beginScript : &layer->m_endScript);
}

}  // namespace

// The field is bound at compile time as a template argument; the name serves only the argument
// count message.
void F_LayerX(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerFloat<&CLayer::m_xOffset>(r, argc, a, "layer_x");
}
void F_LayerY(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerFloat<&CLayer::m_yOffset>(r, argc, a, "layer_y");
}
void F_LayerGetX(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerFloat<&CLayer::m_xOffset>(r, argc, a, "layer_get_x");
}
void F_LayerGetY(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerFloat<&CLayer::m_yOffset>(r, argc, a, "layer_get_y");
}
void F_LayerHSpeed(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerFloat<&CLayer::m_hSpeed>(r, argc, a, "layer_hspeed");
}
void F_LayerVSpeed(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerFloat<&CLayer::m_vSpeed>(r, argc, a, "layer_vspeed");
}
void F_LayerGetHSpeed(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerFloat<&CLayer::m_hSpeed>(r, argc, a, "layer_get_hspeed");
}
void F_LayerGetVSpeed(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerFloat<&CLayer::m_vSpeed>(r, argc, a, "layer_get_vspeed");
}
// The begin script runs after the layer's shader has been selected and before its elements are
// drawn.
void F_LayerScriptBegin(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerScript(r, argc, a, true);
}
// The end script runs before the shader is reset, and not at all when the layer was destroyed
// during its drawing.
void F_LayerScriptEnd(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetLayerScript(r, argc, a, false);
}
void F_LayerGetScriptBegin(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerScript(r, argc, a, true);
}
void F_LayerGetScriptEnd(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetLayerScript(r, argc, a, false);
}

void F_LayerShader(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 2, "layer_shader")) return;
  CLayer* layer = TargetLayer(args);
  if (layer == nullptr) return;
  // The id is stored unchecked. At draw time -1 means no shader, and an id that names no shader
  // raises an error then.
  layer->m_shaderId = ZZGetInt32(args, 1);
}

// A result of -1 means either that the layer has no shader or that the layer was not found.
void F_LayerGetShader(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!LayerArgCountIs(argc, 1, "layer_get_shader")) return;
  const CLayer* layer = TargetLayer(args);
  if (layer != nullptr) RValue_SetReal(result, layer->m_shaderId);
}
