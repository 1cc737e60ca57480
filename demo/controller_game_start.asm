; obj_controller's Game Start (once, in the first room).
;   show_debug_message("demo: game start at {0} frames a second", room_speed);
    push.v builtin.room_speed
    push.s "demo: game start at {0} frames a second"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
