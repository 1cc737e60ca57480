; obj_controller's audio-group event (Other 72): the music's group is
; loaded, so the second room's music starts, looping:
;   music = audio_play_sound(snd_complete, 0, true);
;   show_debug_message("audio: {0} of group {1}, streaming {2}",
;                      async_load[? "type"], async_load[? "group_id"], audio_is_playing(music));
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i audio_play_sound 3
    pop.v.v self.music
    push.v self.music
    call.i audio_is_playing 1
    push.s "group_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "type"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "audio: {0} of group {1}, streaming {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
    exit.i
