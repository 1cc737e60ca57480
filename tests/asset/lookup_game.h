// The game of the lookup and tag tests: assets of most kinds, some sharing
// names across kinds, and the tags of a few.
#pragma once

#include <string>

#include "gamekit/game_builder.h"

namespace asset_test {

// Objects obj_a, shared, obj_b, obj_body (twice tagged "body"); sprites
// spr_box and spr_player, a sprite named "shared", spr_abc of 3 frames; sounds 0-7 (3 and 7
// both "snd_dup", 0 "snd_shadow"); tile set bg_tiles; paths pth_a and
// snd_shadow; scripts main, scr_dup (slots 1 and 2) and zav_Script_scr_pref;
// room room0; particle system psys_a.
inline gamekit::GameDesc LookupGameDesc() {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  for (const char* name : {"obj_a", "shared", "obj_b", "obj_body", "obj_body2"}) {
    gamekit::ObjectDesc o;
    o.name = name;
    d.objects.push_back(o);
  }
  for (const char* name : {"spr_box", "spr_player", "shared"}) {
    gamekit::SpriteStripDesc strip;
    strip.name = name;
    strip.width = 8;
    strip.height = 8;
    gamekit::AddSpriteStrip(d, strip);
  }
  gamekit::SpriteStripDesc abc;
  abc.name = "spr_abc";
  abc.width = 6;
  abc.height = 8;
  abc.frames = 3;
  gamekit::AddSpriteStrip(d, abc);
  for (int i = 0; i < 8; ++i) {
    gamekit::SoundDesc s;
    s.file_name = i == 3 || i == 7 ? "snd_dup.wav" : i == 0 ? "snd_shadow.wav" : "snd_" + std::to_string(i) + ".wav";
    d.sounds.push_back(s);
  }
  gamekit::BackgroundDesc bg;
  bg.name = "bg_tiles";
  d.backgrounds.push_back(bg);
  for (const char* name : {"pth_a", "snd_shadow"}) {
    gamekit::PathDesc p;
    p.name = name;
    d.paths.push_back(p);
  }
  d.scripts.push_back({"scr_dup", d.code[0].name, false});
  d.scripts.push_back({"scr_dup", d.code[0].name, false});
  d.scripts.push_back({"zav_Script_scr_pref", d.code[0].name, false});
  gamekit::ParticleSystemDesc ps;
  ps.name = "psys_a";
  d.particle_systems.push_back(ps);
  return d;
}

}  // namespace asset_test
