; The demo's global-init code: a greeting, a small sum kept in a global,
; and the end of the game.
    push.s "Hello from the gamekit demo"
    conv.s.v
    call.i show_debug_message 1
    popz.v

; global.total = 2 + 3; then it is printed
    push.d 2
    push.d 3
    add.d.d
    pop.v.d global.total
    push.s "2 + 3 is"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.v global.total
    call.i show_debug_message 1
    popz.v

    push.s "Goodbye"
    conv.s.v
    call.i show_debug_message 1
    popz.v

    call.i game_end 0
    popz.v
    exit.i
