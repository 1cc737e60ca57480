; The demo's global-init code, run before the first room: what is to come.
    push.s "Gamekit demo: 3 seconds of game time in 2 rooms, a summary each second"
    conv.s.v
    call.i show_debug_message 1
    popz.v
; global.demo_phase = 0;   (0 running, 1 saved, 2 loaded back)
    push.i.e 0
    conv.i.v
    pop.v.v global.demo_phase
    exit.i
