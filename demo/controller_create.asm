; obj_controller's Create: its counters start and its alarm is set to go off
; after one second of game time; the guide's animations mix into each other.
;   frames = 0; seconds = 0; rooms = 0; alarm[0] = room_speed;
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
    push.i.e 0
    conv.i.v
    pop.v.v self.seconds
    push.i.e 0
    conv.i.v
    pop.v.v self.rooms
    push.v builtin.room_speed
    push.i.e 0
    pop.v.v self.alarm[]
;   walking = 0; moving = 0;
;   skeleton_animation_mix("idle", "walk", 0.2); skeleton_animation_mix("walk", "idle", 0.2);
;   (the controller shows the guide, a skeleton sprite, that idles and walks)
    push.i.e 0
    conv.i.v
    pop.v.v self.walking
    push.i.e 0
    conv.i.v
    pop.v.v self.moving
    push.d 0.2
    conv.d.v
    push.s "walk"
    conv.s.v
    push.s "idle"
    conv.s.v
    call.i skeleton_animation_mix 3
    popz.v
    push.d 0.2
    conv.d.v
    push.s "idle"
    conv.s.v
    push.s "walk"
    conv.s.v
    call.i skeleton_animation_mix 3
    popz.v
;   show_debug_message("demo: controller created as {0}", id);
    push.v self.id
    push.s "demo: controller created as {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
;   show_debug_message("demo: assets: player sprite {0}, {1} tagged bodies",
;       asset_get_index("spr_player"), array_length(tag_get_asset_ids("body", asset_object)));
    push.i.e 0
    conv.i.v
    push.s "body"
    conv.s.v
    call.i tag_get_asset_ids 2
    call.i array_length 1
    push.s "spr_player"
    conv.s.v
    call.i asset_get_index 1
    push.s "demo: assets: player sprite {0}, {1} tagged bodies"
    conv.s.v
    call.i show_debug_message 3
    popz.v
;   if (global.demo_phase == 1) {   (the game restarted after its save)
;     show_debug_message("demo: restarted, loading the saved game");
;     game_load("demo_save.dat");
;   }
    push.v global.demo_phase
    push.i.e 1
    set.i.v eq
    bf created
    push.s "demo: restarted, loading the saved game"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.s "demo_save.dat"
    conv.s.v
    call.i game_load 1
    popz.v
  created:
    exit.i
