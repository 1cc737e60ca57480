/*
 * Holds the process-wide counters and switches of the layer system, and builds, resets and frees
 * layer records and their effect descriptions. The accessors work on one shared LayerGlobals
 * value, which Layer_ResetGlobals puts back to its defaults. A CLayer owns its effect description
 * and its name, unless that name lies in the game data. The destructor and Reset both release
 * these through FreeContents, but only Reset then restores the defaults, leaving the record ready
 * for reuse.
 */
#include "world/layer_records.h"
#include "services/run_state.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "services/game_data.h"
#include "world/layer_scripts.h"
#include "world/instance.h"

namespace {

LayerGlobals s_globals;

}  // namespace

LayerGlobals& Layer_Globals() { return s_globals; }

int32_t Layer_NewLayerId() {
  LayerGlobals& g = s_globals;
  // Starts above both the last id given and the highest data id, so a new layer cannot take the id
  // of a loaded one. With last 5 and highest data id 12 this gives 13, and the next call gives 14.
  g.lastLayerId = 1 + (g.lastLayerId > g.maxDataLayerId ? g.lastLayerId : g.maxDataLayerId);
  return g.lastLayerId;
}

// Returns the value before the increment, so the first element id after a reset is 0.
int32_t Layer_NewElementId() { return s_globals.nextElementId++; }
int32_t Layer_GetMaxDataLayerId() { return s_globals.maxDataLayerId; }
void Layer_SetMaxDataLayerId(int32_t id) { s_globals.maxDataLayerId = id; }
void Layer_RaiseMaxDataLayerId(int32_t id) {
  if (id > s_globals.maxDataLayerId) s_globals.maxDataLayerId = id;
}
int32_t Layer_GetTargetRoomIndex() { return s_globals.layerTargetRoom; }
void Layer_SetTargetRoomIndex(int32_t index) { s_globals.layerTargetRoom = index; }
uint32_t Layer_GetTilemapGlobalMask() { return s_globals.tilemapGlobalMask; }
void Layer_SetTilemapGlobalMask(uint32_t mask) { s_globals.tilemapGlobalMask = mask; }
CInstance* Layer_GetScriptInstance() { return s_globals.layerScriptInstance; }
void Layer_SetScriptInstance(CInstance* instance) { s_globals.layerScriptInstance = instance; }
bool Layer_GetForceDrawDepth() { return s_globals.forceDrawDepth != 0; }
void Layer_SetForceDrawDepth(bool on) { s_globals.forceDrawDepth = on ? 1 : 0; }
float Layer_GetForcedDrawDepth() { return s_globals.forcedDrawDepth; }
void Layer_SetForcedDrawDepth(float depth) {
  if (depth < -16000.0f) depth = -16000.0f;
  if (depth > 16000.0f) depth = 16000.0f;
  s_globals.forcedDrawDepth = depth;
}

void Layer_ResetGlobals() {
  // The layer scripts' instance leaves the object container with the
  // globals that name it, so the collector can release it.
  if (s_globals.layerScriptInstance != nullptr) Instance_LetGo(s_globals.layerScriptInstance);
  // Element ids start from 0 again here, so ids kept from before the reset can be given out a
  // second time.
  s_globals = LayerGlobals{};
  Layer_SetLayersInUse(true);
}

char* Layer_CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void Layer_FreeText(const char* text) {
  if (text == nullptr || GameData_InBlock(text)) return;
  MemoryManager::Free(const_cast<char*>(text));
}

// ---- Effect descriptions ------------------------------------------------------------

LayerEffectInfo* LayerEffectInfo_New() {
  void* p = MemoryManager::Alloc(sizeof(LayerEffectInfo), __FILE__, __LINE__, true);
  // Placement new applies the member defaults, such as affectsSingleLayerOnly = 1;
  // LayerEffectInfo_Free mirrors it with an explicit destructor call before freeing the memory.
  return p == nullptr ? nullptr : new (p) LayerEffectInfo();
}

void LayerEffectParam_FreeContents(LayerEffectParam* param) {
  if (param == nullptr) return;
  MemoryManager::Free(param->name);
  // Only texture values are an array of separately owned texts, which must be freed before the
  // array that points to them. The other kinds are one flat block.
  if (param->kind == eLayerEffectParam_Texture && param->values != nullptr) {
    char** texts = static_cast<char**>(param->values);
    for (int32_t i = 0; i < param->count; ++i) MemoryManager::Free(texts[i]);
  }
  MemoryManager::Free(param->values);
  *param = LayerEffectParam{};
}

void LayerEffectInfo_Free(LayerEffectInfo* info) {
  if (info == nullptr) return;
  MemoryManager::Free(info->effectName);
  for (int32_t i = 0; i < info->paramCount && info->params != nullptr; ++i) {
    LayerEffectParam_FreeContents(&info->params[i]);
  }
  MemoryManager::Free(info->params);
  info->~LayerEffectInfo();
  MemoryManager::Free(info);
}

// ---- Layers --------------------------------------------------------------------------

CLayer::CLayer() {
  RValue_SetReal(&m_beginScript, -1.0);
  RValue_SetReal(&m_endScript, -1.0);
  RValue_SetUndefined(&m_effect);
}

CLayer::~CLayer() {
  FreeContents();
  RValue_Free(&m_beginScript);
  RValue_Free(&m_endScript);
  RValue_Free(&m_effect);
}

void CLayer::FreeContents() {
  Layer_FreeText(m_name);
  m_name = nullptr;
  LayerEffectInfo_Free(m_effectInfo);
  m_effectInfo = nullptr;
  if (m_gcProxy != nullptr) {
    LayerGCProxy_Detach(m_gcProxy);
    m_gcProxy = nullptr;
  }
  m_elements = LayerElementList{};
}

// The defaults are written out by hand and must match the member initialisers in the class. A
// field added there but not here would carry its old value into the record's next use.
void CLayer::Reset() {
  FreeContents();
  RValue_Free(&m_beginScript);
  RValue_Free(&m_endScript);
  RValue_Free(&m_effect);
  m_id = -1;
  m_depth = 0;
  m_xOffset = m_yOffset = m_hSpeed = m_vSpeed = 0.0f;
  m_visible = 1;
  m_deleting = 0;
  m_dynamic = 0;
  RValue_SetReal(&m_beginScript, -1.0);
  RValue_SetReal(&m_endScript, -1.0);
  m_effectEnabled = 1;
  m_effectEnabledPending = 1;
  RValue_SetUndefined(&m_effect);
  m_shaderId = -1;
  m_effectSystem = -1;
  m_next = m_prev = nullptr;
}
