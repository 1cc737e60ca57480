; obj_overlay's Create: the debug overlay shown from the start.
;   show_debug_overlay(true);
    push.i.e 1
    conv.i.v
    call.i show_debug_overlay 1
    popz.v
    exit.i
