; The summary the controller calls through script_execute before it leaves
; the first room: the record it added and the room that holds it.
;   show_debug_message("demo: marker {0} added to {1}", argument0, room_get_name(argument1));
    push.v builtin.argument1
    call.i room_get_name 1
    push.v builtin.argument0
    push.s "demo: marker {0} added to {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
