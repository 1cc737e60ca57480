// Room layers and their elements: the layer record, the common element head,
// the eight element records with their defaults, the background description,
// the 32-bit tile word, a layer's effect description and the process-wide
// counters and switches of the layer system.
//
// Records live in the free pools of world/layer_storage.h and are reset to the
// defaults below when they go back there, so a record taken from a pool
// always carries them. Links (m_next / m_prev) are set only by the list
// operations. Texts that point into the loaded game data are borrowed; every
// free of a name first asks GameData_InBlock.
#pragma once

#include <cstdint>

#include "world/layer_list.h"
#include "value/rvalue.h"

class CInstance;
class CLayer;
class CLayerGCProxy;

// ---- Element kinds --------------------------------------------------------------

enum LayerElementType : int32_t {
  eLayerElementType_Undefined = 0,
  eLayerElementType_Background = 1,
  eLayerElementType_Instance = 2,
  eLayerElementType_TileBatch = 3,  // reserved: nothing creates one
  eLayerElementType_Sprite = 4,
  eLayerElementType_Tilemap = 5,
  eLayerElementType_ParticleSystem = 6,
  eLayerElementType_Tile = 7,
  eLayerElementType_Sequence = 8,
};

// ---- Tile words -------------------------------------------------------------------
// Bits 0-18 tile index (0 the empty tile), 19-27 left alone, 28 mirror,
// 29 flip, 30 rotate; ANDed with the tilemap's mask and the global mask.
constexpr uint32_t kTileIndexMask = 0x7FFFFu;
constexpr uint32_t kTileMirrorBit = 0x10000000u;
constexpr uint32_t kTileFlipBit = 0x20000000u;
constexpr uint32_t kTileRotateBit = 0x40000000u;
constexpr uint32_t kTileDefaultMask = 0x7FFFFFFFu;
inline uint32_t TileData_Index(uint32_t word) { return word & kTileIndexMask; }
inline bool TileData_IsEmpty(uint32_t word) { return (word & kTileIndexMask) == 0; }

// ---- Effect descriptions ------------------------------------------------------------

enum : int32_t {
  eLayerEffectParam_Float = 1,
  eLayerEffectParam_Int = 2,
  eLayerEffectParam_Bool = 3,
  eLayerEffectParam_Texture = 4,
};

struct LayerEffectParam {
  char* name = nullptr;  // owned
  int32_t kind = 0;
  int32_t count = 0;
  void* values = nullptr;  // owned: floats, int32s, bytes or owned text pointers by kind
};

struct LayerEffectInfo {
  char* effectName = nullptr;  // owned
  int32_t paramCount = 0;
  LayerEffectParam* params = nullptr;  // owned array of paramCount
  uint8_t affectsSingleLayerOnly = 1;
};

// A new, empty description (memory manager); null when out of memory.
LayerEffectInfo* LayerEffectInfo_New();
// Frees every parameter's name and values, the array, the name and the record.
void LayerEffectInfo_Free(LayerEffectInfo* info);
void LayerEffectParam_FreeContents(LayerEffectParam* param);

// ---- Elements -------------------------------------------------------------------------

struct CLayerElement {
  int32_t m_type = eLayerElementType_Undefined;
  int32_t m_id = -1;
  uint8_t m_active = 0;
  const char* m_name = nullptr;  // borrowed (game data or the owning layer's name)
  CLayer* m_layer = nullptr;
  CLayerElement* m_next = nullptr;
  CLayerElement* m_prev = nullptr;
};

struct LayerBackgroundDesc {
  uint8_t visible = 0;
  uint8_t foreground = 0;
  int32_t spriteIndex = 0;
  uint8_t hTiled = 0;
  uint8_t vTiled = 0;
  float xScale = 0.0f;
  float yScale = 0.0f;
  uint8_t stretch = 0;
  uint32_t blend = 0;
  float alpha = 0.0f;
  float imageIndex = 0.0f;
  float imageSpeed = 0.0f;
  int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Background;
  LayerBackgroundDesc* m_background = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Instance;
  int32_t m_instanceId = -1;
  CInstance* m_instance = nullptr;  // bound while active
};

// One block of prepared tile draw records of the reserved tile-batch element.
struct LayerTileBlock {
  static constexpr int32_t kRecords = 32;
  struct Record {
    const void* tile = nullptr;  // the tile of the batch's array it draws
  };
  Record records[kRecords];
  int32_t count = 0;
  LayerTileBlock* m_next = nullptr;
  LayerTileBlock* m_prev = nullptr;
};

struct CLayerTileBatchElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_TileBatch;
  int32_t* m_tiles = nullptr;  // owned: count followed by the tiles
  int32_t m_tileCount = 0;
  // The block list: first, last, count, delete mode 1 (see LinkedList).
  LayerTileBlock* m_blocksFirst = nullptr;
  LayerTileBlock* m_blocksLast = nullptr;
  int32_t m_blocksCount = 0;
  int32_t m_blocksDeleteMode = 1;
};

struct CLayerSpriteElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Sprite;
  int32_t m_spriteIndex = -1;
  float m_headPosition = 0.0f;
  float m_headDirection = 1.0f;
  float m_imageIndex = 0.0f;
  float m_imageSpeed = 1.0f;
  int32_t m_speedType = 0;
  float m_xScale = 1.0f;
  float m_yScale = 1.0f;
  float m_angle = 0.0f;
  uint32_t m_blend = 0xFFFFFFFFu;
  float m_alpha = 1.0f;
  float m_x = 0.0f;
  float m_y = 0.0f;
};

struct CLayerTilemapElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Tilemap;
  int32_t m_tileSetIndex = -1;
  float m_x = 0.0f;
  float m_y = 0.0f;
  int32_t m_width = 0;
  int32_t m_height = 0;
  float m_frame = 0.0f;
  uint32_t* m_tiles = nullptr;  // width x height words; owned unless in the game data
  uint32_t m_mask = kTileDefaultMask;
};

struct CLayerParticleSystemElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_ParticleSystem;
  int32_t m_systemId = -1;
  int32_t m_assetIndex = -1;
  float m_xScale = 1.0f;
  float m_yScale = 1.0f;
  float m_angle = 0.0f;
  uint32_t m_blend = 0xFFFFFFu;
  float m_alpha = 1.0f;
  float m_x = 0.0f;
  float m_y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Tile;
  uint8_t m_visible = 0;
  int32_t m_spriteIndex = -1;
  float m_x = 0.0f;
  float m_y = 0.0f;
  int32_t m_width = 0;
  int32_t m_height = 0;
  float m_xScale = 1.0f;
  float m_yScale = 1.0f;
  float m_angle = 0.0f;
  uint32_t m_blend = 0xFFFFFFFFu;
  float m_alpha = 1.0f;
  int32_t m_sourceX = 0;
  int32_t m_sourceY = 0;
};

struct CLayerSequenceElement : CLayerElement {
  static constexpr int32_t kType = eLayerElementType_Sequence;
  int32_t m_sequenceIndex = -1;
  int32_t m_instanceIndex = -1;
  float m_speedScale = 1.0f;
  int32_t m_speedType = 0;
  float m_xScale = 1.0f;
  float m_yScale = 1.0f;
  float m_angle = 0.0f;
  uint32_t m_blend = 0xFFFFFFFFu;
  float m_alpha = 1.0f;
  float m_x = 0.0f;
  float m_y = 0.0f;
  float m_headPosition = 0.0f;
  uint64_t m_overrideMask = 0;
};

// The placement that the drawn element kinds (sprite, tile, particle system
// and sequence elements) each carry: position, scale, angle, blend and alpha.
template <typename To, typename From>
inline void LayerElement_CopyPlacement(To* to, const From& from) {
  to->m_x = from.m_x;
  to->m_y = from.m_y;
  to->m_xScale = from.m_xScale;
  to->m_yScale = from.m_yScale;
  to->m_angle = from.m_angle;
  to->m_blend = from.m_blend;
  to->m_alpha = from.m_alpha;
}

// ---- Layers ----------------------------------------------------------------------------

// The element list of a layer: first, last, count, delete mode (1).
using LayerElementList = LinkedList<CLayerElement>;

class CLayer {
 public:
  CLayer();
  ~CLayer();
  CLayer(const CLayer&) = delete;
  CLayer& operator=(const CLayer&) = delete;

  int32_t m_id = -1;
  int32_t m_depth = 0;
  float m_xOffset = 0.0f;
  float m_yOffset = 0.0f;
  float m_hSpeed = 0.0f;
  float m_vSpeed = 0.0f;
  uint8_t m_visible = 1;
  uint8_t m_deleting = 0;
  // An unnamed layer made for a depth; destroyed when its last element goes.
  uint8_t m_dynamic = 0;
  char* m_name = nullptr;  // owned unless it lies in the game data
  RValue m_beginScript;    // number -1: none
  RValue m_endScript;
  uint8_t m_effectEnabled = 1;
  uint8_t m_effectEnabledPending = 1;
  RValue m_effect;  // undefined: none
  LayerEffectInfo* m_effectInfo = nullptr;  // owned
  int32_t m_shaderId = -1;
  int32_t m_effectSystem = -1;  // the legacy effects' particle system of the layer
  LayerElementList m_elements;
  CLayer* m_next = nullptr;  // towards higher depth
  CLayer* m_prev = nullptr;
  CLayerGCProxy* m_gcProxy = nullptr;

  // Frees the name (unless borrowed), the effect description, lets go of the
  // collector proxy and forgets the element list (the elements are the
  // caller's: they went back to their pools before).
  void FreeContents();
  // FreeContents, the script values released, every field at its default.
  void Reset();

  // Script values (world/layer_scripts.cpp).
  void SetBeginScript(const RValue* value);
  void SetEndScript(const RValue* value);
  bool HasBeginScript() const;
  bool HasEndScript() const;
};

// ---- Process-wide state -------------------------------------------------------------------

struct LayerGlobals {
  int32_t nextElementId = 0;
  int32_t lastLayerId = 0;
  int32_t maxDataLayerId = 0;
  int32_t layerTargetRoom = -1;
  uint32_t tilemapGlobalMask = kTileDefaultMask;
  CInstance* layerScriptInstance = nullptr;
  uint8_t forceDrawDepth = 0;
  float forcedDrawDepth = 0.0f;
};
LayerGlobals& Layer_Globals();

// Sets g_LastLayerId to 1 + max(last, highest data id) and returns it.
int32_t Layer_NewLayerId();
int32_t Layer_NewElementId();
int32_t Layer_GetMaxDataLayerId();
void Layer_SetMaxDataLayerId(int32_t id);
// Raises the highest data layer id to `id` when that is greater.
void Layer_RaiseMaxDataLayerId(int32_t id);
int32_t Layer_GetTargetRoomIndex();
void Layer_SetTargetRoomIndex(int32_t index);
uint32_t Layer_GetTilemapGlobalMask();
void Layer_SetTilemapGlobalMask(uint32_t mask);
CInstance* Layer_GetScriptInstance();
void Layer_SetScriptInstance(CInstance* instance);
bool Layer_GetForceDrawDepth();
void Layer_SetForceDrawDepth(bool on);
float Layer_GetForcedDrawDepth();
// Stored clamped to -16000..16000.
void Layer_SetForcedDrawDepth(float depth);
// Layer_LayersInUse is services/run_state.h's (the views read it too).

// The counters and switches back to their initial values (engine shutdown and
// tests). The pools keep their records; the layer scripts' instance is let go.
void Layer_ResetGlobals();

// A memory-manager copy of a text (null for null).
char* Layer_CopyText(const char* text);
// Frees a text unless it lies in the game data image.
void Layer_FreeText(const char* text);
