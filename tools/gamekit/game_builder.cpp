/*
 * Turns a GameDesc into the bytes of one data file by running the chunk writers in a fixed order
 * on a single DataWriter. The code blocks go into a CodeSet before the first chunk, so scripts,
 * global init, game end and rooms can turn code names into indices long before the code chunks
 * themselves are written. Two further functions put external texture pages and audio groups into
 * files of their own beside the data file. The minimal-game helpers only fill in a small
 * description and pass it through the same BuildGame.
 */
#include "gamekit/game_builder.h"

#include <algorithm>

namespace gamekit {

const char* const kMinimalGameListing =
    "push.s \"Hello from gamekit\"\n"
    "conv.s.v\n"
    "call.i show_debug_message 1\n"
    "popz.v\n"
    "call.i game_end 0\n"
    "popz.v\n"
    "exit.i\n";

namespace {

// Unknown names throw instead of yielding -1, so a caller that wants "no code" has to test for the
// empty name first. `what` only words the message.
int32_t CodeIndex(const CodeSet& code, const std::string& name, const char* what) {
  const int32_t index = code.IndexOf(name);
  if (index < 0) throw WriterError(std::string("gamekit: ") + what + " names unknown code '" + name + "'");
  return index;
}

}  // namespace

BuiltGame BuildGame(const GameDesc& desc) {
  DataWriter w;
  const bool new_format = desc.header.bytecode_version >= 15;
  CodeSet code(w, new_format);
  for (const CodeBlockDesc& block : desc.code) code.Add(block);

  // A copy, since desc is const and two header fields are derived here. With three rooms of which
  // the second is an empty slot, an empty room_order becomes 0, 2.
  Gen8Desc header = desc.header;
  if (header.room_order.empty()) {
    for (size_t i = 0; i < desc.rooms.size(); ++i) {
      if (!desc.rooms[i].empty_slot) header.room_order.push_back(static_cast<uint32_t>(i));
    }
  }
  // The header's last instance id is at least every room instance's id, so
  // the first instance a script creates never takes a placed one's id.
  for (const RoomDesc& room : desc.rooms) {
    for (const RoomInstanceDesc& in : room.instances) {
      // Ids of 0 or below are skipped, because the cast to unsigned would turn a negative id into
      // a huge maximum.
      if (in.instance_id > 0) header.last_instance_id = std::max(header.last_instance_id, static_cast<uint32_t>(in.instance_id));
    }
  }
  WriteGen8(w, header);
  if (desc.with_options) WriteOptn(w, desc.options);
  if (desc.with_languages) WriteLang(w, desc.languages);
  if (!desc.features.empty()) WriteFeat(w, desc.features);
  // WriteSond gets a pointer to this copy, and the same vector goes to WriteAudo further down, so
  // both chunks work from one list.
  std::vector<SoundDesc> sounds = desc.sounds;
  if (!sounds.empty()) WriteSond(w, &sounds);
  WriteAgrp(w, desc.audio_groups);
  if (!desc.sprites.empty()) WriteSprt(w, desc.sprites, desc.header.major_version >= 2);
  if (!desc.backgrounds.empty()) WriteBgnd(w, desc.backgrounds);
  if (!desc.paths.empty()) WritePath(w, desc.paths);

  std::vector<ScriptDesc> scripts;
  for (const GameScriptDesc& s : desc.scripts) {
    ScriptDesc d;
    d.name = s.name;
    d.code_index = s.code.empty() ? -1 : CodeIndex(code, s.code, "script");
    d.static_mark = s.static_mark;
    scripts.push_back(d);
  }
  WriteScpt(w, scripts);
  std::vector<int32_t> glob;
  for (const std::string& name : desc.global_init) glob.push_back(CodeIndex(code, name, "global init"));
  WriteCodeIndexList(w, "GLOB", glob);
  if (!desc.game_end.empty()) {
    std::vector<int32_t> kzen;
    for (const std::string& name : desc.game_end) kzen.push_back(CodeIndex(code, name, "game end"));
    WriteCodeIndexList(w, "KZEN", kzen);
  }
  if (!desc.timelines.empty()) WriteTmln(w, desc.timelines);
  WriteObjt(w, desc.objects, desc.header.bytecode_version);
  // Curves and sequences before the rooms, whose sequence lists name them.
  if (!desc.anim_curves.empty()) WriteAcrv(w, desc.anim_curves);
  if (!desc.sequences.empty()) WriteSeqn(w, desc.sequences);
  std::vector<RoomDesc> rooms = desc.rooms;
  // Names and rooms pair up by position. A room with an empty name, or past the end of the name
  // list, keeps the creation_code it came with.
  for (size_t i = 0; i < rooms.size() && i < desc.room_creation_code.size(); ++i) {
    if (!desc.room_creation_code[i].empty()) {
      rooms[i].creation_code = CodeIndex(code, desc.room_creation_code[i], "room");
    }
  }
  WriteRoom(w, rooms);
  if (desc.page_entries.empty()) WriteEmptyList(w, "TPAG"); else WriteTpag(w, desc.page_entries);
  if (!desc.texture_groups.empty()) WriteTgin(w, desc.texture_groups);
  if (!desc.shaders.empty()) WriteShdr(w, desc.shaders);
  if (!desc.fonts.empty()) WriteFont(w, desc.fonts, desc.header.bytecode_version);
  if (!desc.effects.empty()) WriteFeds(w, desc.effects);
  if (!desc.embedded_images.empty()) WriteEmbi(w, desc.embedded_images);
  // Either list brings both chunks, so a game with emitters and no systems still gets a PSYS.
  if (!desc.particle_emitters.empty() || !desc.particle_systems.empty()) {
    WritePsem(w, desc.particle_emitters);
    WritePsys(w, desc.particle_systems);
  }
  if (!desc.tags.Empty()) WriteTags(w, desc.tags);
  if (!desc.extensions.empty()) WriteExtn(w, desc.extensions);
  code.WriteCode();
  code.WriteVari(desc.vari);
  code.WriteFunc();
  w.WriteStringPool();
  WriteTexturePages(w, desc.texture_pages);
  if (sounds.empty()) WriteEmptyList(w, "AUDO"); else WriteAudo(w, sounds);
  for (const ExtraChunk& c : desc.extra_chunks) w.RawChunk(c.id, c.data);

  BuiltGame out;
  out.bytes = w.Finish();
  out.chunks = w.Chunks();
  out.references = w.References();
  return out;
}

int32_t WriteExternalPageFiles(const std::string& folder, const GameDesc& desc) {
  int32_t written = 0;
  for (size_t i = 0; i < desc.texture_pages.size(); ++i) {
    const TexturePageDesc& page = desc.texture_pages[i];
    // Skipped pages still count in i, which is the page's position in the whole list and goes into
    // its file name.
    if (!page.external || page.pixels.empty()) continue;
    WritePageFile(folder, ExternalPageFileName(desc.texture_groups, desc.texture_pages, i), EncodePagePng(page));
    ++written;
  }
  return written;
}

int32_t WriteAudioGroupFiles(const std::string& folder, const GameDesc& desc) {
  int32_t written = 0;
  // Group 0 gets no file here: with three groups, only audiogroup1.dat and audiogroup2.dat can
  // appear.
  for (size_t g = 1; g < desc.audio_groups.size(); ++g) {
    bool any = false;
    for (const SoundDesc& s : desc.sounds) any = any || (!s.empty_slot && s.group == g && !s.data.empty());
    if (!any) continue;
    WritePageFile(folder, "audiogroup" + std::to_string(g) + ".dat",
                  AudioGroupFile(desc.sounds, static_cast<uint32_t>(g)));
    ++written;
  }
  return written;
}

// The script and the global init use the same code name, so BuildGame resolves both to one code
// entry.
GameDesc MinimalGameDesc(std::string_view global_init_listing) {
  GameDesc d;
  CodeBlockDesc main;
  main.name = "gml_GlobalScript_main";
  main.listing = std::string(global_init_listing);
  d.code.push_back(main);
  d.scripts.push_back({"main", main.name, false});
  d.global_init.push_back(main.name);
  d.rooms.push_back(RoomDesc{});
  return d;
}

BuiltGame BuildMinimalGame(std::string_view global_init_listing) {
  return BuildGame(MinimalGameDesc(global_init_listing));
}

}  // namespace gamekit
