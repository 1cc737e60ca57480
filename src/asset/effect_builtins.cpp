// The effect built-ins: FX objects made by the effects manager, their
// parameters and single-layer setting, and the effects of the layers of
// the room the layer built-ins act on.
#include <cstring>

#include "asset/resource_handlers.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/room.h"

namespace {

// Lets scripts create FX objects, read and change their parameters, and attach them to layers of
// the target room. A built-in first presets its result, then checks the argument count, then
// resolves an FXObject through FxArg or a layer through LayerArg, so an early exit hands the
// preset back to the script. A bad FX argument raises a message, while a missing layer ends the
// call silently. The layer built-ins keep two records in step: the value in the layer's m_effect
// and the layer id registered with the room.
bool CountIs(int32_t argc, const RValue* args, int32_t wanted, const char* name) {
  if (argc == wanted && (wanted == 0 || args != nullptr)) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// The FX object of argument `arg`, or null after the FX message.
FXObject* FxArg(const RValue* args, int32_t arg, const char* message) {
  FXObject* fx = FXObject_FromValue(&args[arg]);
  if (fx == nullptr) Error_Raise("%s", message);
  return fx;
}

// The layer of argument 0 in the target room: a name (any letter case) or
// a layer id. Null when there is no room or no such layer, or when reading
// the id ran a struct's valueOf that threw to a handler outside (the
// built-in then stops).
CLayer* LayerArg(const RValue* args, CRoom** out_room) {
  // The room goes out before the null test, so a caller that gets a layer back can rely on a
  // non-null room as well.
  CRoom* room = Layer_GetTargetRoom();
  *out_room = room;
  if (room == nullptr) return nullptr;
  // A string is matched as a name even when it holds digits: "3" looks for a layer called 3, not
  // for layer id 3.
  if (RValue_GetKind(&args[0]) == VALUE_STRING) return Layer_FindByName(room, ZZGetString(args, 0));
  const int32_t id = ZZGetInt32(args, 0);
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT && Exception_HandlerFound()) return nullptr;
  return Layer_FindById(room, id);
}

}  // namespace

// The result stays -1 when CreateFX gives null, so a script can tell a failed creation from an FX
// object.
void F_FxCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 1, "fx_create")) return;
  if (FXObject* fx = g_EffectsManager.CreateFX(ZZGetString(args, 0))) RValue_SetObject(result, fx);
}

void F_FxGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 1, "fx_get_name")) return;
  const FXObject* fx = FxArg(args, 0, "fx_get_name() - parameter should be an FX object");
  if (fx == nullptr) return;
  // A valid FX object without a description or a name yields an empty text; -1 is left for a wrong
  // count or an argument that is not an FX object.
  const char* name = fx->description != nullptr && fx->description->name != nullptr ? fx->description->name.get() : "";
  RValue_SetString(result, name);
}

void F_FxGetParameterNames(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 1, "fx_get_parameter_names")) return;
  FXObject* fx = FxArg(args, 0, "fx_get_parameter_names() - parameter should be an FX object");
  if (fx == nullptr) return;
  // The names are gathered in a local value, so a failed GetParameterNames leaves the preset -1 in
  // the result.
  RValue names;
  if (fx->GetParameterNames(&names)) *result = names;
}

void F_FxGetParameter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 2, "fx_get_parameter")) return;
  FXObject* fx = FxArg(args, 0, "fx_get_parameter() - first parameter should be an FX object");
  // The inner test comes before the name is read, so an FX object without an inner part returns -1
  // without converting argument 1.
  if (fx == nullptr || fx->inner == nullptr) return;
  if (const RValue* value = fx->GetParameter(ZZGetString(args, 1))) RValue_Copy(result, value);
}

void F_FxGetParameters(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 1, "fx_get_parameters")) return;
  FXObject* fx = FxArg(args, 0, "fx_get_parameters() - parameter should be an FX object");
  if (fx == nullptr) return;
  RValue parameters;
  if (fx->GetParameterObject(&parameters)) *result = parameters;
}

// Takes a single value or a run of values. With fx_set_parameter(fx, "tint", 1, 0, 0, 1) argc is
// 6, so an array of 6 - 2 = 4 elements is built and passed as one value. The result is -1 whether
// or not the parameter was set.
void F_FxSetParameter(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  // A lower bound replaces CountIs here because the number of values after the name may vary.
  if (argc < 3 || args == nullptr) {
    Error_Raise("fx_set_parameter() - wrong number of arguments");
    return;
  }
  FXObject* fx = FxArg(args, 0, "fx_set_parameter() - first parameter should be an FX object");
  if (fx == nullptr) return;
  const char* name = ZZGetString(args, 1);
  if (argc == 3) {
    // A lone value goes through unwrapped, so an array given as the third argument reaches
    // SetParameter as that array and not as an array inside another.
    fx->SetParameter(name, &args[2]);
    return;
  }
  RefArray* array = Array_Create();
  if (array == nullptr || !Array_Resize(array, argc - 2)) return;
  // Arguments 2 to argc - 1 land in elements 0 to argc - 3, which is exactly the size set above.
  for (int32_t i = 2; i < argc; ++i) RValue_Copy(Array_ElementAt(array, i - 2), &args[i]);
  RValue values;
  RValue_SetArray(&values, array);
  if (fx->inner != nullptr) fx->SetParameter(name, &values);
}

void F_FxSetParameters(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 2, "fx_set_parameters")) return;
  FXObject* fx = FxArg(args, 0, "fx_set_parameters() - first parameter should be an FX object");
  if (fx == nullptr) return;
  // Both the kind and the pointer are tested, since pObj is handed on below as the source of the
  // parameters.
  if (RValue_GetKind(&args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
    Error_Raise("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  if (fx->inner == nullptr || fx->description == nullptr) return;
  fx->SetParameters(args[1].pObj);
}

// The preset is 0 here and not -1, so a wrong count or a bad argument reads the same as a setting
// that is off.
void F_FxGetSingleLayer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!CountIs(argc, args, 1, "fx_get_single_layer")) return;
  const FXObject* fx = FxArg(args, 0, "fx_get_single_layer() - parameter should be an FX object");
  if (fx != nullptr && fx->GetSingleLayer()) RValue_SetReal(result, 1.0);
}

void F_FxSetSingleLayer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 2, "fx_set_single_layer")) return;
  FXObject* fx = FxArg(args, 0, "fx_set_single_layer() - first parameter should be an FX object");
  if (fx == nullptr) return;
  // The flag is converted before inner is tested, so a conversion with side effects still runs
  // when the setting is then dropped.
  const bool on = ZZGetBool(args, 1);
  if (fx->inner != nullptr) fx->SetSingleLayer(on);
}

void F_LayerSetFx(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 2, "layer_set_fx")) return;
  // The FX argument is checked before the layer is looked up, so a bad one raises its message even
  // when the layer does not exist.
  if (FxArg(args, 1, "layer_set_fx() - second parameter should be an FX object") == nullptr) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  if (layer == nullptr) return;
  Layer_SetEffect(layer, &args[1]);
  // Storing the value on the layer is half of the change; the room also has to register the id.
  // F_LayerClearFx undoes both halves.
  room->AddEffectLayer(layer->m_id);
}

void F_LayerGetFx(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 1, "layer_get_fx")) return;
  CRoom* room = nullptr;
  const CLayer* layer = LayerArg(args, &room);
  // A layer whose m_effect holds no FX object gives -1, the same answer as a missing layer.
  if (layer != nullptr && FXObject_FromValue(&layer->m_effect) != nullptr) RValue_Copy(result, &layer->m_effect);
}

void F_LayerClearFx(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  // The count message names layer_get_fx, as the game's scripts expect.
  if (!CountIs(argc, args, 1, "layer_get_fx")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  if (layer == nullptr) return;
  RValue none;
  RValue_SetUndefined(&none);
  Layer_SetEffect(layer, &none);
  // Mirrors AddEffectLayer in F_LayerSetFx; without it the room would still list a layer whose
  // effect is now undefined.
  room->RemoveEffectLayer(layer->m_id);
}

void F_LayerEnableFx(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!CountIs(argc, args, 2, "layer_enable_fx")) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  // The flag the effects manager takes on at its next step.
  if (layer != nullptr) layer->m_effectEnabledPending = ZZGetBool(args, 1) ? 1 : 0;
}

void F_LayerFxIsEnabled(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Enabled is the fallback: a missing layer or room reads as 1.
  RValue_SetReal(result, 1.0);
  if (!CountIs(argc, args, 1, "layer_fx_is_enabled")) return;
  CRoom* room = nullptr;
  const CLayer* layer = LayerArg(args, &room);
  // Reads the pending flag, so a layer_enable_fx call shows here at once, before the effects
  // manager has taken the flag on.
  if (layer != nullptr) RValue_SetReal(result, layer->m_effectEnabledPending != 0 ? 1.0 : 0.0);
}
