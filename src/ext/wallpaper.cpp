#include "ext/wallpaper.h"

#include <json-c/json.h>

#include <cstring>
#include <memory>

#include "core/console.h"
#include "ext/wallpaper_link.h"
#include "gfx/game_window.h"
#include "io/json.h"
#include "value/error.h"
#include "value/held_value.h"
#include "value/object_container.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "world/event_dispatch.h"

namespace {

// The event type of both wallpaper events (other).
constexpr int32_t kOtherEvent = 7;
// Sections nested deeper than this are refused: a definition whose children
// lead back to the entry itself would otherwise never end.
constexpr int32_t kMaxSectionDepth = kJsonMaxDepth;

constexpr const char* kUpdateNotObject = "Error in LiveWallpaper config update. Expected object as argument.";

struct WallpaperState {
  std::string definition_message;  // {"type": "config_definition", ...}
  std::string initial_config;      // the values built from the definition
  std::string subscriptions_message;
  CScriptObject* config = nullptr;        // {"type": "config", "value": {...}}
  CScriptObject* subscription = nullptr;  // {"type": "subscription_data", "value": {...}}
};

WallpaperState g_state;

bool IsStruct(const RValue* v) {
  return v != nullptr && RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr &&
         v->pObj->m_objectKind != OBJECT_KIND_INSTANCE;
}

// The own member of that name, or null when the struct has none (or it is
// unset).
const RValue* Member(CScriptObject* obj, const char* name) {
  const int32_t id = Value_FindByName(name);
  if (id < 0) return nullptr;
  const RValue* cell = obj->FindSlot(id);
  if (cell == nullptr || RValue_GetKind(cell) == VALUE_UNSET) return nullptr;
  return cell;
}

// A struct {"type": type, "value": value}, kept by the object container.
CScriptObject* NewHolder(const char* type, CScriptObject* value) {
  RValue v;
  RValue_SetUndefined(&v);
  CScriptObject* holder = Struct_NewPlain(&v);
  if (holder == nullptr) return nullptr;
  holder->SetMemberString("type", type);
  holder->SetMemberObject("value", value, 0);
  ObjectContainer_Add(holder);
  return holder;
}

void DropHolder(CScriptObject** holder) {
  if (*holder != nullptr) ObjectContainer_Remove(*holder);
  *holder = nullptr;
}

// The "value" struct of a holder, or null.
CScriptObject* HeldStruct(CScriptObject* holder) {
  if (holder == nullptr) return nullptr;
  const RValue* value = Member(holder, "value");
  return IsStruct(value) ? value->pObj : nullptr;
}

std::string Text(json_object* tree) { return Json_ToText(tree, false); }

// {"type": type, "value": value}; the value tree is taken over.
std::string Message(const char* type, json_object* value) {
  JsonTree message(json_object_new_object());
  if (message == nullptr) {
    json_object_put(value);
    return "null";
  }
  json_object_object_add(message.get(), "type", json_object_new_string(type));
  json_object_object_add(message.get(), "value", value);
  return Text(message.get());
}

// ---- Building the configuration values from a definition ---------------------------

struct BuildError {
  std::string text;
};

bool BuildValues(const RValue* entries, CScriptObject* out, int32_t depth, BuildError* error);

// One entry of a definition array, added to `out`.
bool BuildEntry(const RValue* element, CScriptObject* out, int32_t depth, BuildError* error) {
  if (!IsStruct(element)) {
    error->text = "Error in LiveWallpaper config definition. Array members should be objects.";
    return false;
  }
  CScriptObject* entry = element->pObj;
  const RValue* type = Member(entry, "type");
  const RValue* name = Member(entry, "name");
  const RValue* value = Member(entry, "value");
  const RValue* children = Member(entry, "children");
  const bool named = name != nullptr && RValue_GetKind(name) == VALUE_STRING;
  const char* name_text = named ? RValue_GetStringOrEmpty(name) : "";
  const bool section = type != nullptr && RValue_GetKind(type) == VALUE_STRING &&
                       std::strcmp(RValue_GetStringOrEmpty(type), "section") == 0;
  if (section && children != nullptr) {
    if (RValue_GetKind(children) != VALUE_ARRAY) {
      error->text = "Error in LiveWallpaper config definition. Expected array in children property in section.";
      return false;
    }
    // A section without a name adds nothing (its children have no place).
    if (!named) return true;
    if (depth >= kMaxSectionDepth) {
      error->text = "Error in LiveWallpaper config definition. Sections nested too deep.";
      return false;
    }
    RValue nested;
    RValue_SetUndefined(&nested);
    CScriptObject* child = Struct_NewPlain(&nested);
    if (child == nullptr) return true;
    // Stored first, so the collector sees the child through `out`.
    out->SetMemberValue(name_text, &nested, 0);
    return BuildValues(children, child, depth + 1, error);
  }
  if (!named || value == nullptr) return true;
  RValue converted;
  RValue_SetUndefined(&converted);
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: RValue_SetReal(&converted, value->val); break;
    case VALUE_BOOL: RValue_SetReal(&converted, value->val != 0.0 ? 1.0 : 0.0); break;
    case VALUE_INT32: RValue_SetInt32(&converted, value->v32); break;
    case VALUE_INT64: RValue_SetInt64(&converted, value->v64); break;
    case VALUE_STRING: RValue_SetString(&converted, RValue_GetStringOrEmpty(value)); break;
    default: {
      char text[kErrorMessageSize];
      std::snprintf(text, sizeof text,
                    "Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.",
                    name_text, static_cast<int>(RValue_GetKind(value)));
      error->text = text;
      return false;
    }
  }
  out->SetMemberValue(name_text, &converted, 0);
  if (RValue_IsRefKind(converted.kind)) RValue_Free(&converted);
  return true;
}

bool BuildValues(const RValue* entries, CScriptObject* out, int32_t depth, BuildError* error) {
  RefArray* array = entries->pRefArray;
  if (array == nullptr) return true;
  for (int32_t i = 0; i < array->length; ++i) {
    // The array is read afresh each turn: nothing here runs script code,
    // but the length is the array's own.
    if (!BuildEntry(&array->pElements[i], out, depth, error)) return false;
  }
  return true;
}

// Replaces the "value" struct of a holder and fires the event.
void ReplaceValue(CScriptObject* holder, const RValue* value, int32_t event) {
  holder->SetMemberObject("value", value->pObj, 0);
  DispatchEventAll(kOtherEvent, event);
}

}  // namespace

// ---- The built-ins -------------------------------------------------------------------

void F_WallpaperSetConfig(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Error_Raise("Error in LiveWallpaper config definition. Expected array.");
    return;
  }
  // 2. The new values, kept by a holder of their own while they are built.
  RValue values;
  RValue_SetUndefined(&values);
  CScriptObject* built = Struct_NewPlain(&values);
  if (built == nullptr) return;
  HeldValue hold(&values);
  BuildError error;
  if (!BuildValues(&args[0], built, 0, &error)) {
    // The new struct is left to the collector; the previous state stays.
    Error_Raise("%s", error.text.c_str());
    Error_Raise("Error parsing LiveWallpaper initial config.");
    return;
  }
  JsonTree definition(Json_FromValue(&args[0]));
  JsonTree initial(Json_FromValue(&values));
  // 3-5.
  DropHolder(&g_state.config);
  g_state.definition_message = Message("config_definition", definition.release());
  g_state.initial_config = Text(initial.get());
  g_state.config = NewHolder("config", built);
  // 6.
  DispatchEventAll(kOtherEvent, kWallpaperConfigEvent);
  // 7.
  Wallpaper_SendMessage(g_state.definition_message);
  Wallpaper_SendMessage(Wallpaper_ConfigMessage());
}

void F_WallpaperSetSubscriptions(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY || args[0].pRefArray == nullptr) {
    Error_Raise("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
    return;
  }
  // 1. The copy.
  RValue copy;
  RValue_SetUndefined(&copy);
  RValue_SetArray(&copy, Array_Copy(args[0].pRefArray, 0, 2147483647));
  HeldValue hold(&copy);
  RefArray* names = copy.pRefArray;
  const int32_t count = names != nullptr ? names->length : 0;
  JsonTree list(json_object_new_array());
  for (int32_t i = 0; i < count; ++i) {
    const RValue* member = &names->pElements[i];
    if (RValue_GetKind(member) != VALUE_STRING) {
      Error_Raise("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
      return;
    }
    const char* name = RValue_GetStringOrEmpty(member);
    // 2. Every "desktop_mouse" installs the desktop mouse hook.
    if (std::strcmp(name, "desktop_mouse") == 0) {
      OutputConsole.Output("LiveWallpaper: mouse input enabled\n");
      Window_HookMouseInput();
    }
    if (list != nullptr) json_object_array_add(list.get(), json_object_new_string(name));
  }
  // 3.
  JsonTree value(json_object_new_object());
  if (value != nullptr) {
    json_object_object_add(value.get(), "subscriber", json_object_new_string("win_vesker"));
    json_object_object_add(value.get(), "subscriptions", list.release());
  }
  g_state.subscriptions_message = Message("subscriptions", value.release());
  // 4.
  RValue empty;
  RValue_SetUndefined(&empty);
  CScriptObject* data = Struct_NewPlain(&empty);
  if (data != nullptr) {
    DropHolder(&g_state.subscription);
    g_state.subscription = NewHolder("subscription_data", data);
  }
  // 5.
  Wallpaper_SendMessage(g_state.subscriptions_message);
}

// ---- The variables -------------------------------------------------------------------

bool Wallpaper_GetConfig(CInstance*, int32_t, RValue* result) {
  CScriptObject* value = HeldStruct(g_state.config);
  if (value == nullptr) return false;
  RValue_SetObject(result, value);
  return true;
}

bool Wallpaper_GetSubscriptionData(CInstance*, int32_t, RValue* result) {
  CScriptObject* value = HeldStruct(g_state.subscription);
  if (value == nullptr) return false;
  RValue_SetObject(result, value);
  return true;
}

// ---- What the companion sends ------------------------------------------------------

void Wallpaper_ApplyConfigUpdate(const RValue* value) {
  if (g_state.config == nullptr) return;
  if (!IsStruct(value)) {
    Error_Raise("%s", kUpdateNotObject);
    return;
  }
  if (HeldStruct(g_state.config) == nullptr) return;
  ReplaceValue(g_state.config, value, kWallpaperConfigEvent);
}

void Wallpaper_ApplySubscriptionData(const RValue* value) {
  if (g_state.subscription == nullptr) return;
  if (!IsStruct(value)) {
    Error_Raise("%s", kUpdateNotObject);
    return;
  }
  ReplaceValue(g_state.subscription, value, kWallpaperSubscriptionEvent);
}

void Wallpaper_ApplyConfigReset() {
  // Before the game offered a configuration there is nothing to go back to
  // (and no text to parse): nothing, rather than an error the game cannot
  // catch.
  if (g_state.config == nullptr) return;
  JsonTree tree(Json_Parse(g_state.initial_config.c_str()));
  if (tree == nullptr) {
    Error_Raise("JSON parse error of LiveWallpaper config update.");
    return;
  }
  HeldValue value;
  Json_ToValue(value.Get(), tree.get());
  Wallpaper_ApplyConfigUpdate(value.Get());
}

const std::string& Wallpaper_DefinitionMessage() { return g_state.definition_message; }

std::string Wallpaper_ConfigMessage() {
  CScriptObject* value = HeldStruct(g_state.config);
  if (value == nullptr) return std::string();
  RValue v;
  RValue_SetObject(&v, value);
  return Message("config", Json_FromValue(&v));
}

const std::string& Wallpaper_SubscriptionsMessage() { return g_state.subscriptions_message; }

bool Wallpaper_HasConfig() { return g_state.config != nullptr; }

void Wallpaper_Reset() {
  // The container that kept the holders may be gone already (game end):
  // they are forgotten, not removed.
  g_state = WallpaperState{};
}
