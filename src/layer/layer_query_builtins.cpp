// The target room, layer and element lists, layer names and depths, element
// queries and moves, and the forced draw depth.
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ptr_array.h"
#include "layer/layer_builtins.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/depth_change_queue.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

// Answers script calls about the layers and elements of the target room, and changes layer depths,
// an element's layer, the target room and the forced draw depth. The handlers that look something
// up store -1 first, then check the argument count, get the target room and find the layer or
// element, so a failed step leaves -1 for the script. Pointers to layers and elements are only
// good until script code runs. Where a later argument is a struct, the handlers that change a
// layer or element therefore find it again by its id before touching it.
constexpr uint32_t kLayerListSkipFlags = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING;

// Callers must return on false, since Error_Raise may come back here. The text goes through "%s",
// so a percent sign in a message is printed and not taken as a format.
bool QueryCountIs(int32_t argc, int32_t wanted, const char* message) {
  if (argc == wanted) return true;
  Error_Raise("%s", message);
  return false;
}

// Whether reading the value as a number may have run script code: a
// struct's valueOf, which may destroy the layer or element found before, or
// throw to a handler outside (then Exception_HandlerFound).
bool NumberMayHaveRunCode(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT; }

}  // namespace

// The index is stored without checking that it names a room. The handlers below test
// Layer_GetTargetRoom for null each time instead.
void F_LayerSetTargetRoom(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  (void)result;
  // Without an argument there is no index to read.
  if (argc < 1) {
    Error_Raise("layer_set_target_room() - wrong number of arguments");
    return;
  }
  Layer_SetTargetRoomIndex(ZZGetInt32(args, 0));
}

void F_LayerGetTargetRoom(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Layer_GetTargetRoomIndex());
}

// Goes through the same setter as F_LayerSetTargetRoom, so a script that passes -1 there gets the
// same effect.
void F_LayerResetTargetRoom(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Layer_SetTargetRoomIndex(-1);
}

// Two passes over the layer list: the first counts the layers that are not dynamic, the second
// writes their ids. With dynamic flags 0, 1, 0 the array gets size 2 and holds the ids of the
// first and third layer.
void F_LayerGetAll(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
  const CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  int32_t n = 0;
  for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) n += l->m_dynamic == 0;
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  // From here the result holds the array, so a room with no named layers gives the script an array
  // without ids and not -1.
  RValue_SetArray(result, array);
  if (n == 0 || !Array_Resize(array, n)) return;
  int32_t i = 0;
  for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr && i < n; l = l->m_next) {
    if (l->m_dynamic == 0) RValue_SetReal(Array_ElementAt(array, i++), l->m_id);
  }
}

void F_LayerGetAllElements(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 1, "layer_get_all_elements() - takes one argument")) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_get_all_elements() - can't find specified layer\n");
    return;
  }
  // An upper bound only: the loop may skip instance elements, and the array is cut to size at the
  // end.
  const int32_t n = layer->m_elements.count;
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  RValue_SetArray(result, array);
  if (n <= 0 || !Array_Resize(array, n)) return;
  int32_t written = 0;
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr && written < n; e = e->m_next) {
    if (e->m_type == eLayerElementType_Instance) {
      const CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_instance;
      // Instances that are dead or about to be destroyed are left out though their elements are
      // still linked. An instance element with no instance bound is listed.
      if (instance != nullptr && (instance->m_instanceFlags & kLayerListSkipFlags) != 0) continue;
    }
    RValue_SetReal(Array_ElementAt(array, written++), e->m_id);
  }
  // With 5 elements of which 2 were skipped, written is 3 and the array shrinks from 5 to 3, so no
  // unset entries remain at its end.
  if (written < n) Array_Resize(array, written);
}

void F_LayerGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) return;
  // An unnamed layer gives an empty string, which keeps -1 for the failed lookups.
  RValue_SetString(result, layer->m_name != nullptr ? layer->m_name : "");
}

// The result stays -1 on success too; a script can't tell from it whether the depth changed.
void F_LayerDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 2, "layer_depth() - wrong number of parameters")) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_depth() - can't find specified layer\n");
    return;
  }
  // Kept because reading the depth may run script code that destroys the layer, after which the
  // pointer can't be used even to get the id.
  const int32_t layer_id = layer->m_id;
  const int32_t depth = ZZGetInt32(args, 1);
  if (NumberMayHaveRunCode(&args[1])) {
    // The handler test comes first: with an exception on its way out nothing more is looked up or
    // changed. Otherwise the layer is found afresh, and one that is gone ends the call silently.
    if (Exception_HandlerFound() || (layer = Layer_FindById(room, layer_id)) == nullptr) return;
  }
  // An unchanged depth leaves the instances alone and queues none of them.
  if (depth == layer->m_depth) return;
  Layer_SetDepth(room, layer, depth, false);
  // The instances follow their layer: moving a layer from 100 to 50 gives each bound instance
  // depth 50. They are also put in DepthChangeQueue, at most once each, even if an earlier change
  // already queued them.
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_type != eLayerElementType_Instance) continue;
    CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_instance;
    if (instance == nullptr) continue;
    instance->depth = static_cast<float>(depth);
    PtrArray_AddUnique(&DepthChangeQueue, instance);
  }
}

namespace {

// The element an id names in the target room; the console lines of the
// element queries when there is none.
CLayerElement* QueriedElement(RValue* args, int index, const char* name, CRoom** out_room) {
  CRoom* room = Layer_GetTargetRoom();
  *out_room = room;
  if (room == nullptr) {
    DebugOutputConsole.Output("%s() - room is invalid\n", name);
    return nullptr;
  }
  // The id is converted before the search begins, so no element pointer is held while a struct's
  // valueOf runs.
  CLayerElement* element = Layer_FindElementById(room, ZZGetInt32(args, index));
  // The miss is logged here, so callers only have to return on null.
  if (element == nullptr) DebugOutputConsole.Output("%s() - can't find specified element\n", name);
  return element;
}

}  // namespace

void F_LayerGetElementLayer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
  CRoom* room = nullptr;
  const CLayerElement* element = QueriedElement(args, 0, "layer_get_element_layer", &room);
  if (element == nullptr) return;
  if (element->m_layer == nullptr) {
    DebugOutputConsole.Output("layer_get_element_layer() - element is not on a valid layer\n");
    return;
  }
  RValue_SetReal(result, element->m_layer->m_id);
}

void F_LayerGetElementType(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
  CRoom* room = nullptr;
  const CLayerElement* element = QueriedElement(args, 0, "layer_get_element_type", &room);
  if (element != nullptr) RValue_SetReal(result, element->m_type);
}

void F_LayerElementMove(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!QueryCountIs(argc, 2, "layer_element_move() - takes two parameters")) return;
  CRoom* room = nullptr;
  CLayerElement* element = QueriedElement(args, 0, "layer_element_move", &room);
  if (element == nullptr) return;
  // Saved for the second lookup below, as reading the target id may free the element.
  const int32_t element_id = element->m_id;
  const int32_t target_id = ZZGetInt32(args, 1);
  if (NumberMayHaveRunCode(&args[1])) {
    if (Exception_HandlerFound()) return;
    element = Layer_FindElementById(room, element_id);
    if (element == nullptr) {
      DebugOutputConsole.Output("layer_element_move() - can't find specified element\n");
      return;
    }
  }
  // Looked up after both numbers are read, so the target can't be destroyed between this line and
  // its use. The target is taken by id only.
  CLayer* target = LayerMap_Find(room, target_id);
  if (target == nullptr) {
    DebugOutputConsole.Output("layer_element_move() - can't find target layer\n");
    return;
  }
  // Already there: the element keeps its place in the layer's order.
  if (element->m_layer == target) return;
  // Elements are chained through their own m_next, so the element must leave the old list before
  // it is inserted in another; otherwise both lists would share its links.
  if (CLayer* from = element->m_layer) {
    from->m_elements.Remove(element);
  }
  CInstance* instance = nullptr;
  if (element->m_type == eLayerElementType_Instance) {
    instance = static_cast<CLayerInstanceElement*>(element)->m_instance;
    if (instance != nullptr) {
      // The instance records its layer too. Id and flag must agree with the element, or later code
      // that goes by the instance's layer id would search the wrong layer.
      instance->m_layerID = target->m_id;
      instance->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    }
  }
  Layer_InsertElement(room, target, element, false);
  element->m_layer = target;
  // Comes last because it needs the element linked and the instance's layer id set. It then picks
  // the head or the end of the layer by whether the instance is deactivated.
  if (instance != nullptr) Layer_RepositionInstance(room, instance);
}

void F_LayerForceDrawDepth(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!QueryCountIs(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
  // Both arguments are read before either setting is stored, so an exception thrown out of a read
  // leaves the old pair intact.
  const bool force = ZZGetBool(args, 0);
  const int32_t depth = ZZGetInt32(args, 1);
  Layer_SetForceDrawDepth(force);
  Layer_SetForcedDrawDepth(static_cast<float>(depth));
}

void F_LayerIsDrawDepthForced(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Layer_GetForceDrawDepth() ? 1 : 0);
}

// Gives the stored depth whether or not forcing is on; F_LayerIsDrawDepthForced tells which.
void F_LayerGetForcedDepth(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Layer_GetForcedDrawDepth());
}
