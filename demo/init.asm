; The demo's global-init code, run before the first room: what is to come.
    push.s "Gamekit demo: 3 seconds of game time in 2 rooms, a summary each second"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
