// The chunk dispatcher (LoadGameData): resets the asset stores, makes the
// global object and its container, and hands every chunk to its reader.
#include <algorithm>
#include <cstring>

#include "asset/tag_manager.h"
#include "skeleton/skeleton_sprite.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "engine/bytecode_upgrade.h"
#include "engine/code_check.h"
#include "engine/code_references.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "engine/game_data_internal.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "services/game_options.h"
#include "engine/languages.h"
#include "gfx/camera_manager.h"
#include "gfx/texture_groups.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"
#include "layer/effect_descriptions.h"
#include "particle/particle_assets.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_load.h"
#include "sprite/background.h"
#include "sprite/sprite_chunk.h"
#include "sprite/font_effects.h"
#include "sprite/font_table.h"
#include "sprite/sprite_table.h"
#include "value/gc.h"
#include "value/object_prototype.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "vm/variables.h"
#include "world/object_def.h"
#include "world/path.h"
#include "world/timeline.h"
#include "world/room_load.h"
#include "world/room_table.h"

namespace {

uint32_t Word(uint64_t offset) {
  uint32_t v = 0;
  CodeLoad_ReadU32(offset, &v);
  return v;
}

// GLOB / KZEN: u32 count, count code entry indices.
bool LoadCodeIndexList(const char* what, uint32_t data_offset, uint32_t size, GameDataList* out) {
  GameDataList list;
  if (!GameData_ReadList(what, data_offset, uint64_t{data_offset} + size, &list)) return false;
  const uint32_t code_count = static_cast<uint32_t>(CodeLoad_State().code_count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t index = GameData_ListWord(list, i) & 0x7FFFFFFFu;
    if (CodeLoad_State().bytecode_present && index >= code_count) {
      GameLoad_Error("%s: code entry %u does not exist (%u entries)", what, index, code_count);
      return false;
    }
  }
  *out = list;
  return true;
}

// EMBI: u32 version (1), u32 count, count {name, record} pairs.
bool LoadEmbeddedImages(uint32_t data_offset, uint32_t size) {
  GameDataInfo& info = GameData_Info();
  if (Word(data_offset) == 1) {
    GameDataList list;
    if (size < 8 || !CodeLoad_ReadU32(uint64_t{data_offset} + 4, &list.count) ||
        uint64_t{list.count} * 8 > size - 8) {
      GameLoad_Error("EMBI: the image list does not fit the chunk");
      return false;
    }
    EmbeddedImage* images = new EmbeddedImage[list.count > 0 ? list.count : 1];
    for (uint32_t i = 0; i < list.count; ++i) {
      const uint64_t pair = uint64_t{data_offset} + 8 + 8 * uint64_t{i};
      const uint32_t record = Word(pair + 4);
      if (!GameData_ReadString("EMBI", Word(pair), &images[i].name) ||
          !GameData_CheckRecord("EMBI", record, 4, true)) {
        delete[] images;
        return false;
      }
      images[i].record = record;
    }
    delete[] info.embedded_images;
    info.embedded_images = images;
    info.embedded_image_count = static_cast<int32_t>(list.count);
  }
  ParticleShapes_FindEmbedded();
  return true;
}

bool LoadTexturePages(uint32_t data_offset, uint32_t size) {
  // Each entry is 22 bytes or more of 16-bit fields (the 11th at offset 20).
  GameDataList list;
  if (!GameData_CheckListChunk("TPAG", data_offset, size, false, 22, &list)) return false;
  GameData_Info().texture_pages = list;
  TPAG_Register(list);
  return true;
}

// Step 2 and 3 of the dispatcher: the stores of a previous load go.
void ResetStores() {
  GameData_FreeAssets();
  GameOptions_ResetForLoad();
}

// Steps 5 to 8: the collector's generations, the root prototype, the global
// object and its object container; the worker starts once per process.
void SetupGlobals() {
  GC_BeginGameLoad();
  if (JS_ObjectPrototype() == nullptr) JS_SetObjectPrototype(JS_CreateObjectPrototype());
  const CodeLoadState& s = CodeLoad_State();
  const int32_t slots = std::max({s.global_count, s.named_count, 1});
  CScriptObject* global = ScriptObject_New(slots, static_cast<int32_t>(VALUE_UNSET),
                                           OBJECT_KIND_STRUCT);
  global->m_prototype = JS_ObjectPrototype();
  Variable_SetGlobalObject(global);
  Variable_SetGlobalCount(s.global_count);
  GC_SetupGlobals(global);
}

bool Dispatch(const GameDataChunk& chunk, bool* unknown) {
  const uint32_t id = chunk.id;
  const uint32_t at = chunk.data;
  const uint32_t size = chunk.size;
  const bool no_audio = Engine_Settings().no_audio;
  GameDataInfo& info = GameData_Info();
  if (id == ChunkId("GEN8")) {
    if (!GEN8_Load(at, size)) return false;
    // The room order and the two id counters of the general information.
    const GameHeaderData& h = GameHeader();
    RoomOrder_Load(h.room_order);
    InstanceID_SetLast(static_cast<int32_t>(h.last_instance_id));
    TileID_SetLast(static_cast<int32_t>(h.last_tile_id));
    // Games whose views draw through cameras start with one camera, the default.
    if (h.format2) {
      g_CameraManager.DestroyAll();
      Camera_DefaultID = g_CameraManager.CreateCamera()->id;
    }
    return true;
  }
  if (id == ChunkId("OPTN")) {
    // A layout version other than 2 is ignored; corrupt data is reported.
    const int errors = GameLoad_ErrorCount();
    return OPTN_Load(at, size) || GameLoad_ErrorCount() == errors;
  }
  if (id == ChunkId("LANG")) return LANG_Load(at, size);
  if (id == ChunkId("EXTN") || id == ChunkId("STRG") || id == ChunkId("VARI") ||
      id == ChunkId("DAFL") || id == ChunkId("HELP") || id == ChunkId("RASP") ||
      id == ChunkId("PSPS") || id == ChunkId("STAT")) {
    return true;
  }
  // Under "-noaudio" the audio chunks are skipped, and that is a success.
  if (id == ChunkId("SOND")) return no_audio || Audio_LoadSoundChunk(at, size);
  if (id == ChunkId("AGRP")) return no_audio || Audio_LoadGroupChunk(at, size);
  if (id == ChunkId("AUDO")) return no_audio || Audio_LoadAudioChunk(at, size);
  if (id == ChunkId("SPRT")) return Sprite_LoadChunk(at, size);
  if (id == ChunkId("BGND")) return BGND_Load(at, size);
  if (id == ChunkId("PATH")) return Path_Load(at, size);
  if (id == ChunkId("SCPT")) {
    const CodeLoadState& s = CodeLoad_State();
    if (Script_Load(s.base, s.size, at, size)) return true;
    GameLoad_Error("SCPT: the script table does not lie inside the file");
    return false;
  }
  if (id == ChunkId("GLOB")) {
    return LoadCodeIndexList("GLOB", at, size, &info.global_init) && GLOB_Load(at, size);
  }
  if (id == ChunkId("SHDR")) return SHDR_Load(at, size);
  if (id == ChunkId("FONT")) return Font_LoadChunk(at, size);
  if (id == ChunkId("TMLN")) return TimeLine_Load(at, size);
  if (id == ChunkId("OBJT")) return Object_Load(at, size);
  if (id == ChunkId("FEDS")) return FEDS_Load(at, size);
  if (id == ChunkId("ACRV")) return AnimCurve_LoadChunk(at, size);
  if (id == ChunkId("SEQN")) return Sequence_LoadChunk(at, size);
  if (id == ChunkId("TAGS")) return Tags_LoadChunk(at, size);
  if (id == ChunkId("ROOM")) {
    if (!Room_Load(at, size)) return false;
    // Run-time searches for a free camera slot start above the rooms' cameras.
    if (GameHeader().format2) g_CameraManager.SetFreeSlotHint(g_CameraManager.LookupCache());
    return true;
  }
  if (id == ChunkId("EMBI")) return LoadEmbeddedImages(at, size);
  if (id == ChunkId("TPAG")) return LoadTexturePages(at, size);
  if (id == ChunkId("TXTR")) return TXTR_Load(at, size);
  if (id == ChunkId("FEAT")) return GameData_SetFeatures(at, size);
  if (id == ChunkId("PSEM")) return ParticleEmitterAsset_LoadAll(at, size);
  if (id == ChunkId("PSYS")) return ParticleSystemAsset_LoadChunk(at, size);
  if (id == ChunkId("TGIN")) return TGIN_Load(at, size);
  if (id == ChunkId("KZEN")) return LoadCodeIndexList("KZEN", at, size, &info.game_end);
  if (id == ChunkId("FUNC")) return FUNC_LoadChunk(at, size);
  // The code is checked once its bytecode has the current encoding.
  if (id == ChunkId("CODE")) {
    if (!Bytecode_UpgradeAll(at, size) || !Code_CheckEntries()) return false;
    Code_ExpectCheck(size);
    return true;
  }
  if (id == ChunkId("NINE")) {
    OutputConsole.Output("Nine-slice resource type not handled yet\n");
    return true;
  }
  // The load fails after the walk; this is its one line.
  GameLoad_Error("unknown Chunk %s:%d", ChunkId_Name(id).text, static_cast<int>(id));
  *unknown = true;
  return true;
}

}  // namespace

void GameData_FreeAssets() {
  if (Script_Count() > 0) Script_Init();
  // The sprites first: their owned page records leave the registry before
  // it is reset.
  Sprite_Init();
  Font_Init();
  Background_Shutdown();
  Path_FreeAll();
  Object_Shutdown();
  TimeLine_FreeAll();
  Room_FreeAll();
  TextureGroups_Reset();
  Shader_FreeAll();
  GR_Texture_FreeAllWithBackends();
  TexturePages_Reset();
  // The sound records point into the game data: the audio system goes with it.
  Audio_Shutdown();
  SequenceChunks_Reset();
  Tags_Reset();
  EffectDescriptions_Reset();
  // The emitter assets own the types made while the data loads.
  Particles_DestroyAll();
  ParticleAssets_Reset();
  ParticleShapes_ResetEmbedded();
}

bool LoadGameData(uint8_t* block, size_t size) {
  TraceConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(block),
                       static_cast<unsigned>(size));
  ResetStores();
  SetupGlobals();
  // The skeletal runtime allocates through the memory manager from here on;
  // its error count starts again with the game.
  Skeleton_InstallRuntimeHooks();
  Skeleton_ResetErrors();
  if (block == nullptr) return false;
  if (block != CodeLoad_State().base || size != CodeLoad_State().size) {
    GameLoad_Error("LoadGameData: the block is not the loaded game data");
    return false;
  }

  GameDataChunkWalk walk(block, size);
  if (!walk.valid()) {
    GameLoad_Error("Error attempting to load wad file with unexpected size %d szFORM %d",
                   static_cast<int>(size), static_cast<int>(walk.size_word()));
    GC_EndGameLoad();
    return false;
  }
  bool unknown = false;
  bool corrupt = false;
  GameDataChunk chunk;
  while (walk.Next(&chunk)) {
    TraceConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", ChunkId_Name(chunk.id).text,
                         chunk.size, static_cast<double>(static_cast<float>(chunk.size) / 1048576.0f));
    if (chunk.size == 0) continue;
    if (!Dispatch(chunk, &unknown)) {
      corrupt = true;
      break;  // one clear report; nothing after corrupt data is trusted
    }
  }

  GameDataInfo& info = GameData_Info();
  info.fallback_image = -1;
  for (int32_t i = 0; i < info.embedded_image_count; ++i) {
    const char* name = info.embedded_images[i].name;
    if (name != nullptr && std::strstr(name, "fallbacktexture") != nullptr) {
      info.fallback_image = i;
      break;
    }
  }
  // The code as a whole, now that every reference in it is resolved.
  if (!unknown && !corrupt && !walk.failed() && !Code_CheckBytecode()) corrupt = true;
  Font_InitSDFShaders();
  GameData_SetTextureFallback();
  GC_EndGameLoad();
  return !unknown && !corrupt && !walk.failed();
}
