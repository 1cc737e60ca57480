; The sign sequence's moment at frame 60 (its function, bound when the game
; is prepared):
;   show_debug_message("sequence: the sign's moment at frame 60");
    push.s "sequence: the sign's moment at frame 60"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
