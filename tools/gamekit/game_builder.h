// gamekit's one-call builder of a whole game data file from a description:
// GEN8, OPTN, LANG, FEAT, SPRT, BGND, PATH, SCPT, GLOB, KZEN, TMLN, OBJT, ACRV, SEQN, ROOM, TPAG,
// TGIN, SHDR, FONT, FEDS, EMBI, PSEM, PSYS, TAGS, CODE, VARI, FUNC, STRG, TXTR and AUDO, in that order (the optional ones
// only when described), with every reference fixed up.
//
//   std::vector<uint8_t> file = gamekit::BuildMinimalGame().bytes;
//
// BuildMinimalGame() makes the smallest valid game: one room, one code entry
// run as global-init code (by default it prints "Hello from gamekit" with
// show_debug_message and ends with game_end()), and one script naming it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamekit/chunk_assets.h"
#include "gamekit/chunk_backgrounds.h"
#include "gamekit/chunk_code.h"
#include "gamekit/chunk_curves.h"
#include "gamekit/chunk_extensions.h"
#include "gamekit/chunk_fonts.h"
#include "gamekit/chunk_header.h"
#include "gamekit/chunk_particles.h"
#include "gamekit/chunk_sequences.h"
#include "gamekit/chunk_shaders.h"
#include "gamekit/chunk_sounds.h"
#include "gamekit/chunk_sprites.h"
#include "gamekit/data_writer.h"
#include "gamekit/texture_pages.h"

namespace gamekit {

struct GameScriptDesc {
  std::string name;
  std::string code;  // the code entry it runs (by name); "" = an empty slot
  bool static_mark = false;
};

struct ExtraChunk {
  std::string id;
  std::vector<uint8_t> data;
};

struct GameDesc {
  Gen8Desc header;              // room_order empty: every room, in order
  bool with_options = true;
  OptnDesc options;
  bool with_languages = false;
  LangDesc languages;
  std::vector<std::string> features;  // FEAT when not empty
  std::vector<BackgroundDesc> backgrounds;  // BGND when not empty (page entries index page_entries)
  std::vector<PathDesc> paths;        // PATH when not empty
  std::vector<EffectDefDesc> effects;  // FEDS when not empty
  std::vector<ParticleEmitterDesc> particle_emitters;  // PSEM when not empty
  std::vector<ParticleSystemDesc> particle_systems;    // PSYS when emitters or systems
  std::vector<EmbeddedImageDesc> embedded_images;      // EMBI when not empty
  std::vector<AnimCurveDesc> anim_curves;              // ACRV when not empty
  std::vector<SequenceDesc> sequences;                 // SEQN (after ACRV, before ROOM) when not empty
  std::vector<CodeBlockDesc> code;
  std::vector<GameScriptDesc> scripts;
  std::vector<std::string> global_init;  // code entry names (GLOB)
  std::vector<std::string> game_end;     // code entry names (KZEN, when not empty)
  std::vector<SpriteDesc> sprites;    // SPRT when not empty
  std::vector<ObjectDesc> objects;
  std::vector<TimelineDesc> timelines;  // TMLN when not empty
  std::vector<TexturePageDesc> texture_pages;  // TXTR (PNG pages)
  std::vector<PageEntryDesc> page_entries;     // TPAG
  std::vector<TextureGroupDesc> texture_groups;  // TGIN (before TXTR) when not empty
  std::vector<RoomDesc> rooms;  // room creation_code is a code index; see room_creation_code
  std::vector<std::string> room_creation_code;  // per room: a code entry name ("" none)
  std::vector<ShaderDesc> shaders;  // SHDR when not empty
  std::vector<FontDesc> fonts;      // FONT when not empty (layout by header.bytecode_version)
  VariCounts vari;
  std::vector<SoundDesc> sounds;           // SOND (and AUDO's entries) when not empty
  std::vector<std::string> audio_groups;   // AGRP when not empty
  TagsDesc tags;                          // TAGS when not empty
  std::vector<ExtPackageDesc> extensions;  // EXTN when not empty
  std::vector<ExtraChunk> extra_chunks;  // written raw, after everything else
};

struct BuiltGame {
  std::vector<uint8_t> bytes;
  std::vector<ChunkSpan> chunks;
  std::vector<RefPosition> references;
  const ChunkSpan* Chunk(std::string_view id) const { return FindChunk(chunks, id); }
};

// The new format follows from header.bytecode_version (15 and higher).
// Throws AsmError for a bad listing, WriterError for a bad description (an
// unknown code name, ...).
BuiltGame BuildGame(const GameDesc& desc);
// Writes every external page that has pixels as a PNG file in the folder of
// the data file, under the name the engine streams it from
// (ExternalPageFileName); the number of files written.
int32_t WriteExternalPageFiles(const std::string& folder, const GameDesc& desc);
// Writes "audiogroup%d.dat" into the folder for every audio group after the
// first that has sounds with data; the number of files written.
int32_t WriteAudioGroupFiles(const std::string& folder, const GameDesc& desc);

// The default global-init listing of the minimal game.
extern const char* const kMinimalGameListing;
// The minimal game's description (change it, then BuildGame).
GameDesc MinimalGameDesc(std::string_view global_init_listing = kMinimalGameListing);
BuiltGame BuildMinimalGame(std::string_view global_init_listing = kMinimalGameListing);

}  // namespace gamekit
