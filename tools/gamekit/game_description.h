// gamekit's game description: a small text that names the game's header
// values, its code (assembly listings in files beside it), scripts, global
// init code, paths, backgrounds, timelines, objects and rooms, read into a
// GameDesc for BuildGame. tools/gamekit/README.md is its reference, with the
// event numbers and the colour formats.
//
// One statement a line; "#" at the start of a token begins a comment; a
// token with blanks is written in double quotes (\" and \\ inside). Numbers
// are decimal or 0x hexadecimal.
//
//   name demo                         game name (GEN8)
//   display "Gamekit demo"            display name
//   config Default                    configuration name
//   bytecode 17                       bytecode version (15+: new format)
//   major 2                           major version (2+: format-2 game)
//   game_id 42
//   window 640 480                    window width and height
//   speed 60                          game speed (frames per second)
//   info_flags 0x0
//   option_flags 0x20000210           OPTN flag word
//   window_colour 0x000000
//   constant NAME VALUE               OPTN constant
//   feature NAME                      FEAT entry
//   lang_entry NAME                   a LANG entry name (before any language)
//   language NAME REGION [TEXT...]    a language: one text per entry, in order
//                                     (write "" for an empty region)
//   code NAME FILE [args N] [locals N] [arg_flags N]
//                                     a code block assembled from FILE
//   entry BLOCK NAME LABEL [args N] [locals N] [arg_flags N]
//                                     a further entry into a block
//   script NAME CODE [static]         a script running code entry CODE
//   global_init CODE                  GLOB
//   game_end CODE                     KZEN
//   sprite NAME W H [frames N] [box|disc] [colour C...] [inset N] [png FILE]
//          [origin X Y] [collision rectangle|precise|rotated]
//          [bbox auto|full|manual L T R B] [masks frame|one|none]
//                                     a sprite (SPRT) whose frames are a
//                                     strip on a texture page of its own:
//                                     W x H frames holding a filled box or
//                                     disc (inset pixels from the edges) in
//                                     the colours (0xRRGGBBAA, one a frame,
//                                     cycled; default opaque white), or the
//                                     PNG file cut into N frames (its size
//                                     then decides W and H). Stored masks
//                                     (by default one a frame) and the
//                                     automatic box come from the alpha.
//   sound FILE [flags N] [volume V] [group G] [index N]
//         [wav WAV | tone HZ MS [rate R] | theme NAME]
//                                     a sound (SOND; its data in AUDO, or in
//                                     "audiogroupG.dat" beside the data file
//                                     for a group G above 0): a WAV file of
//                                     the game directory, a synthesised
//                                     16-bit mono tone or a sound of the
//                                     installed freedesktop sound theme
//   audio_group NAME                  an audio group (AGRP)
//   object NAME [solid] [invisible] [persistent] [depth N] [parent OBJECT]
//          [sprite SPRITE] [mask SPRITE]
//   event TYPE SUBTYPE CODE           an event of the last object; a
//                                     Collision event's (type 4) subtype is
//                                     the other object, by index or name
//   path NAME [straight|smooth] [closed|open] [precision N]
//                                     a path (PATH); by default straight,
//                                     closed, precision 4
//   point X Y [SPEED]                 a control point of the last path
//                                     (decimal numbers; speed 100 when not
//                                     given)
//   texture_page W H [external] [file N] [mips N] [flags N] [pixels P...]
//                                     a TXTR page written as a PNG of the
//                                     pixels (0xRRGGBBAA, rows from the top;
//                                     missing ones 0); external: no image
//   texture_group NAME [type N] [dir D] [ext E] [textures P...]
//         [sprites N...] [fonts N...] [tilesets N...]
//                                     a TGIN group (type 0 Default unless
//                                     given; extension ".png"); textures
//                                     are texture_page positions. External
//                                     pages with pixels are written beside
//                                     the data file as their group names them
//   page_entry PAGE X Y W H [target X Y W H] [bound W H]
//                                     a TPAG entry: the rectangle on page
//                                     PAGE (by default drawn at 0 0 W H in
//                                     a W x H frame)
//   background_asset NAME [entry E] [transparent] [smooth] [preload]
//         [plain|versioned] [version N]
//                                     a BGND background drawn through
//                                     page_entry E (none by default); its
//                                     record has the tile-set block (block
//                                     version 2 unless given); plain: the
//                                     20-byte record of major version 1;
//                                     versioned: the version word only
//   tile_set TW TH [separators H V] [columns N] [tiles N] [frames N]
//         [mask SPRITE] [frame_length US]
//                                     the tile-set block of the last
//                                     background_asset (frames: per tile)
//   tile_frames WORD...               entries of its frame table (appended;
//                                     missing ones 0)
//   timeline NAME                     a timeline (TMLN)
//   moment TIME CODE                  a moment of the last timeline
//   room NAME [W H [SPEED]] [code CODE] [persistent] [caption TEXT] [format N]
//                                     format 1 (default): no layer data;
//                                     2 and 3: the layers below (none: an
//                                     empty layer list)
//   instance X Y OBJECT ID            an instance record of the last room;
//                                     after an instance layer (below) the
//                                     instance also stands on that layer
//
// OBJECT is an object index, or the name of an object described above.
//   tile X Y BACKGROUND XO YO W H DEPTH ID
//                                     a tile record of the last room
//   background INDEX X Y [visible] [foreground] [stretch]
//                                     the next background slot of the last room
//   view X Y W H [port X Y W H] [border H V] [speed H V] [follow OBJECT]
//                                     a visible view of the last room (port
//                                     by default 0 0 W H; borders 32, speeds
//                                     -1, no object followed); a room with a
//                                     view has its views on
//
// Room layers (rooms of format 2 and 3), each statement for the last room
// and the last layer; "" for a name writes no name:
//   layer NAME ID TYPE DEPTH [offset X Y] [speed H V] [hidden] [effect_off]
//         [effect NAME]               TYPE: background, instances, assets,
//                                     tilemap, effect or a number
//   property KIND NAME [VALUE]        an effect property record: KIND float,
//                                     colour ("#FF000080"), texture
//                                     ("noise.png") or a number; without
//                                     VALUE the value offset is 0. Repeat
//                                     the name for an array.
//   layer_background SPRITE [hidden] [foreground] [htiled] [vtiled]
//         [stretch] [colour C] [frame F] [speed S] [speed_type T]
//   layer_instance ID                 an id on the instance layer (with no
//                                     instance record)
//   layer_tile X Y SPRITE SX SY W H [scale XS YS] [colour C]
//   layer_sprite NAME SPRITE X Y [scale XS YS] [colour C] [speed S]
//         [speed_type T] [frame F] [angle A]
//   layer_sequence NAME SEQUENCE X Y [scale XS YS] [colour C] [speed S]
//         [speed_type T] [head H] [angle A]
//   particle_emitter NAME [OPTIONS]  a PSEM emitter and its particle type
//   particle_system NAME [origin X Y] [new_to_old] [global] [emitters E...]
//                                     a PSYS asset (see README.md)
//   layer_particles NAME ASSET X Y [scale XS YS] [colour C] [angle A]
//   tilemap TILESET W H [WORD...]     the cells row by row (missing words 0)
//   tilemap_row WORD...               the next row of the last tilemap's cells
//                                     (row 0 first after its tilemap
//                                     statement; missing words 0)
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "gamekit/game_builder.h"

namespace gamekit {

// Thrown for a description that cannot be read; the text names the file
// and line.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The description's file name in a game directory.
constexpr const char* kDescriptionFile = "game.txt";

// Parses a description; listing files are read relative to `dir`.
// `source_name` names the text in error messages. Besides its own mistakes
// it refuses what the engine would refuse at load: an event naming unknown
// code or (Collision) an unknown object, and a listing's "call.i NAME" of a
// name that is neither a built-in function nor a script of the game (the
// error then names the listing's file and line).
GameDesc ParseGameDescription(std::string_view text, const std::string& dir,
                              const std::string& source_name = kDescriptionFile);
// Reads DIR/game.txt.
GameDesc LoadGameDescription(const std::string& dir);

}  // namespace gamekit
