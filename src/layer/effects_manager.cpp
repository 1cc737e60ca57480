/*
 * Builds the effect objects of room layers, steps them once a frame and pools the temporary
 * surfaces that filters draw through. Init walks the rooms and gives each layer with effect info
 * or a matching name prefix an FX object through CreateLayerEffect and CreateFX, listing the
 * layer's id in its room. Update and FilterHost_RunRoomEvent then work from that list in the
 * current room, calling the inner objects' named methods. The frame counter ties two things
 * together: it stops a second step in one frame and it ages released surfaces. Shutdown undoes all
 * this and lets Init run again.
 */
#include "layer/effects_manager.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "layer/effect_objects.h"
#include "world/layer_records.h"
#include "world/layer_scripts.h"
#include "world/layer_storage.h"
#include "value/helper_builtins.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/rvalue.h"
#include "vm/helper_functions.h"
#include "vm/script.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

EffectsManager g_EffectsManager;

namespace {

// The effect asset a layer named "effect_..." or "filter_..." stands for:
// its name behind an underscore.
std::string EffectAssetName(const char* layer_name) {
  // A layer named "filter_blur" gives "_filter_blur": the prefix stays part of the asset name.
  std::string name(1, '_');
  name += layer_name;
  return name;
}

// A null text, such as a layer without a name, has no prefix.
bool HasPrefix(const char* text, const char* prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// An effect struct's dispose hook: its own "cleanup" method.
void F_EffectStructDispose(RValue*, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  Struct_CallMethodByName(self, "cleanup", 0, nullptr);
}

// The application surface is left alone, since the pool does not own it. The flush comes first so
// that batched drawing still using the texture is submitted before the texture goes.
void FreePooledSurface(const TempSurface& entry) {
  if (entry.surface == GR_ApplicationSurface) return;
  Graphics::Flush();
  GR_Surface_ReleaseTexture(entry.surface);
  GR_Surface_Delete(entry.surface);
}

// Both halves are needed: the value makes the layer hold the effect, and the id in the room's list
// is what Update, Shutdown and the room events go by.
void StoreEffect(CRoom* room, CLayer* layer, FXObject* fx) {
  RValue value;
  RValue_SetObject(&value, fx);
  Layer_SetEffect(layer, &value);
  room->AddEffectLayer(layer->m_id);
}

}  // namespace

// Returns null for a null name, a missing constructor script or shader, a constructor that yields
// no object, or a description of another type. Parameters start at their defaults and the effect
// covers everything below it until a caller turns single-layer on.
FXObject* EffectsManager::CreateFX(const char* name) {
  if (name == nullptr) return nullptr;
  EffectDescription* description = GetDescription(name);
  CScriptObject* inner = nullptr;
  if (description->type == kEffectTypeEffect) {
    // For a script effect the description's shaderName holds the name of the constructor script,
    // not of a shader.
    const int32_t constructor = Script_FindId(description->shaderName != nullptr ? description->shaderName.get() : "");
    if (constructor < 0) return nullptr;
    // Constructors run as the engine's internal object at (0, 0), id 0; the
    // global object container keeps it alive.
    if (scriptInstance_ == nullptr) {
      scriptInstance_ = Instance_New(0.0f, 0.0f, 0, Object_InternalIndex(), false);
      if (scriptInstance_ != nullptr) Instance_Keep(scriptInstance_);
    }
    RValue made;
    RValue_SetUndefined(&made);
    RValue argument;
    RValue_SetInt32(&argument, constructor);
    F_NewZAVObject(&made, scriptInstance_, nullptr, 1, &argument);
    if (RValue_GetKind(&made) != VALUE_OBJECT || made.pObj == nullptr) {
      // A result that is no object may still hold a reference, such as a string or an array, which
      // has to be given back.
      if (RValue_IsRefKind(made.kind)) RValue_Free(&made);
      return nullptr;
    }
    inner = made.pObj;
    RValue dispose;
    RValue_SetObject(&dispose, JS_NewCppFunction(F_EffectStructDispose, 0));
    // Only script structs need this hook; a FilterHost is a native class with its own Release.
    inner->SetMemberValue("@@Dispose@@", &dispose, 0);
    auto* fx = new FXObject(inner, description);
    RValue_Free(&made);  // the FX object holds the struct from here
    fx->ResetParameters();
    fx->SetSingleLayer(false);
    return fx;
  }
  if (description->type == kEffectTypeFilter) {
    const int32_t shader = Shader_FindByName(description->shaderName != nullptr ? description->shaderName.get() : "");
    if (shader < 0) return nullptr;
    inner = new FilterHost(Shader_Get(shader), description);
    auto* fx = new FXObject(inner, description);
    fx->ResetParameters();
    fx->SetSingleLayer(false);
    return fx;
  }
  return nullptr;
}

// Does nothing when already initialised; Shutdown or Reset must come before a second run.
void EffectsManager::Init() {
  if (initialised_) return;
  // The instance effect constructors run as is made again, when the first
  // constructor runs (a game without script effects never makes one).
  if (scriptInstance_ != nullptr) Instance_LetGo(scriptInstance_);
  scriptInstance_ = nullptr;
  const int32_t rooms = Room_GetCount();
  for (int32_t i = 0; i < rooms; ++i) {
    CRoom* room = Room_Get(i);
    if (room == nullptr) continue;
    for (CLayer* layer = Room_Layers(room)->layers.first; layer != nullptr; layer = layer->m_next) {
      if (layer->m_effectInfo != nullptr) {
        CreateLayerEffect(room, layer);
      } else if (HasPrefix(layer->m_name, "effect_") || HasPrefix(layer->m_name, "filter_")) {
        GetDescription(EffectAssetName(layer->m_name).c_str());
        CreateLayerEffect(room, layer);
      }
    }
  }
  initialised_ = true;
}

// Effect info wins over the layer's name and replaces whatever effect the layer has. The name is
// only a fallback.
void EffectsManager::CreateLayerEffect(CRoom* room, CLayer* layer) {
  if (room == nullptr || layer == nullptr) return;
  if (const LayerEffectInfo* info = layer->m_effectInfo) {
    FXObject* fx = CreateFX(info->effectName);
    if (fx == nullptr) return;
    StoreEffect(room, layer, fx);
    // These values overwrite the defaults set by CreateFX; a parameter that the info does not list
    // keeps its default.
    for (int32_t i = 0; i < info->paramCount; ++i) {
      const LayerEffectParam& p = info->params[i];
      fx->SetParameterFromData(p.name, p.kind, p.count, p.values);
    }
    if (fx->inner != nullptr) fx->SetSingleLayer(info->affectsSingleLayerOnly != 0);
    return;
  }
  if (!(HasPrefix(layer->m_name, "effect_") || HasPrefix(layer->m_name, "filter_"))) return;
  // An effect already on the layer is not replaced by one derived from its name.
  if (RValue_GetKind(&layer->m_effect) != VALUE_UNDEFINED) return;
  FXObject* fx = CreateFX(EffectAssetName(layer->m_name).c_str());
  if (fx == nullptr) return;
  StoreEffect(room, layer, fx);
  if (fx->inner != nullptr) fx->SetSingleLayer(false);
}

void EffectsManager::Update() {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  // The list is read by index: a step may change it.
  for (size_t i = 0; i < room->m_effectLayers.size(); ++i) {
    CLayer* layer = LayerMap_Find(room, room->m_effectLayers[i]);
    if (layer == nullptr) continue;
    // A change of the enabled flag takes hold here, once per update, and also for layers that are
    // hidden.
    layer->m_effectEnabled = layer->m_effectEnabledPending;
    if (!layer->m_visible || !layer->m_effectEnabled) continue;
    FXObject* fx = FXObject_FromValue(&layer->m_effect);
    // Several layers may share one FX object; the first visible, enabled one steps it and the
    // others skip it in this frame.
    if (fx == nullptr || fx->lastStepFrame == frameCounter_) continue;
    fx->lastStepFrame = frameCounter_;
    if (fx->inner != nullptr) Struct_CallMethodByName(fx->inner, "step", 0, nullptr);
  }
  CollectTempSurfaces();
  ++frameCounter_;
}

// Effects are taken off the layers before the room lists are cleared, because the ids in those
// lists are the way to the layers.
void EffectsManager::Shutdown() {
  const int32_t rooms = Room_GetCount();
  RValue none;
  RValue_SetUndefined(&none);
  for (int32_t i = 0; i < rooms; ++i) {
    CRoom* room = Room_Get(i);
    if (room == nullptr) continue;
    for (int32_t id : room->m_effectLayers) {
      if (CLayer* layer = LayerMap_Find(room, id)) Layer_SetEffect(layer, &none);
    }
    room->ClearEffectLayers();
  }
  if (scriptInstance_ != nullptr) Instance_LetGo(scriptInstance_);
  scriptInstance_ = nullptr;
  for (const auto& entry : tempSurfaces_) {
    if (entry != nullptr) FreePooledSurface(*entry);
  }
  tempSurfaces_.clear();
  tempSurfaces_.shrink_to_fit();
  initialised_ = false;
}

// Reuses a free surface only at exactly the same size and only if it still exists; otherwise the
// pool grows by one. The id is returned even when creation failed, so callers must check it. Each
// acquired surface must go back through ReleaseTempSurface, or it stays in use and is not
// recycled.
int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
  for (const auto& entry : tempSurfaces_) {
    if (entry != nullptr && !entry->inUse && entry->width == width && entry->height == height &&
        GR_Surface_Find(entry->surface) != nullptr) {
      entry->inUse = true;
      return entry->surface;
    }
  }
  auto entry = std::make_unique<TempSurface>();
  entry->width = width;
  entry->height = height;
  entry->inUse = true;
  entry->surface = GR_Surface_Create(width, height, -1, 6);
  entry->releasedAt = -1;
  const int32_t surface = entry->surface;
  tempSurfaces_.push_back(std::move(entry));
  return surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
  for (const auto& entry : tempSurfaces_) {
    if (entry == nullptr || entry->surface != surface) continue;
    if (entry->inUse) {
      entry->inUse = false;
      entry->releasedAt = frameCounter_;
    } else {
      // A second release leaves releasedAt alone, so it does not prolong the surface's life.
      DebugOutputConsole.Output("Effects: temporary surface %d released while not in use\n", surface);
    }
  }
}

// A surface released at frame 10 survives the collections at 10 and 11 (age 0 and 1) and is freed
// at 12. One used every frame is therefore reused, not created anew.
void EffectsManager::CollectTempSurfaces() {
  size_t i = 0;
  while (i < tempSurfaces_.size()) {
    std::unique_ptr<TempSurface>& entry = tempSurfaces_[i];
    const bool keep = entry != nullptr &&
                      (entry->inUse || frameCounter_ - entry->releasedAt <= 1) &&
                      GR_Surface_Find(entry->surface) != nullptr;
    if (keep) {
      ++i;
      continue;
    }
    if (entry != nullptr) FreePooledSurface(*entry);
    // The last entry fills the gap and `i` stays put, so the moved entry is checked next. Order in
    // the pool does not matter.
    entry = std::move(tempSurfaces_.back());
    tempSurfaces_.pop_back();
  }
}

// Unlike Shutdown, this touches neither the rooms' effects nor the graphics surfaces: it only
// drops the pool's entries and restarts the frame count.
void EffectsManager::Reset() {
  if (scriptInstance_ != nullptr) Instance_LetGo(scriptInstance_);
  scriptInstance_ = nullptr;
  tempSurfaces_.clear();
  frameCounter_ = 0;
  initialised_ = false;
}

// Hidden and disabled layers get the call too, unlike in Update, and an FX object shared by two
// layers gets it twice. The list's size is read again each round, as a called method may change
// it.
void FilterHost_RunRoomEvent(const char* method) {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  for (size_t i = 0; i < room->m_effectLayers.size(); ++i) {
    CLayer* layer = LayerMap_Find(room, room->m_effectLayers[i]);
    if (layer == nullptr) continue;
    FXObject* fx = FXObject_FromValue(&layer->m_effect);
    if (fx != nullptr && fx->inner != nullptr) Struct_CallMethodByName(fx->inner, method, 0, nullptr);
  }
}
