; The summary the controller calls through script_execute before it leaves
; the first room: the record it added and the room that holds it, then the
; player's language and the MD5 of the player's position text.
;   show_debug_message("demo: marker {0} added to {1}", argument0, room_get_name(argument1));
    push.v builtin.argument1
    call.i room_get_name 1
    push.v builtin.argument0
    push.s "demo: marker {0} added to {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
;   with (obj_player) show_debug_message("platform: language {0}, player at {1}, digest {2}",
;       os_get_language(), string("{0},{1}", x, y), md5_string_utf8(string("{0},{1}", x, y)));
    push.i.e 7
    pushenv player_done
  player:
    push.v self.y
    push.v self.x
    push.s "{0},{1}"
    conv.s.v
    call.i string 3
    call.i md5_string_utf8 1
    push.v self.y
    push.v self.x
    push.s "{0},{1}"
    conv.s.v
    call.i string 3
    call.i os_get_language 0
    push.s "platform: language {0}, player at {1}, digest {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
  player_done:
    popenv player
    exit.i
