;   obj_controller's playback-ended event (Other 80): a sound has finished;
;   the bounce's prints a line (the music only ends when the game does).
;   if (async_load[? "asset_id"] != 0) exit;
    push.s "asset_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.i.e 0
    set.i.v eq
    bt bounce
    exit.i
  bounce:
;   show_debug_message("sound: the bounce ended: voice {0}, sound {1}, stopped {2}",
;                      async_load[? "sound_id"], async_load[? "asset_id"], async_load[? "was_stopped"]);
    push.s "was_stopped"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "asset_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "sound_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "sound: the bounce ended: voice {0}, sound {1}, stopped {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
    exit.i
