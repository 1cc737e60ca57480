; The demo's global-init code, run before the first room: whether it plays
; in a window, and what is to come.
;   global.demo_play = environment_get_variable("DISPLAY") != "";
    push.s ""
    conv.s.v
    push.s "DISPLAY"
    conv.s.v
    call.i environment_get_variable 1
    set.v.v ne
    conv.b.v
    pop.v.v global.demo_play
;   if (global.demo_play) show_debug_message("Gamekit demo: ... until Escape ...");
;   else show_debug_message("Gamekit demo: 3 seconds of game time ...");
    push.v global.demo_play
    conv.v.b
    bf timed
    push.s "Gamekit demo: in a window until Escape; the arrow keys, a gamepad's d-pad or left stick move the player"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    b phase
  timed:
    push.s "Gamekit demo: 3 seconds of game time in 2 rooms, a summary each second"
    conv.s.v
    call.i show_debug_message 1
    popz.v
; global.demo_phase = 0;   (0 running, 1 saved, 2 loaded back)
  phase:
; global.demo_room = environment_get_variable("DEMO_ROOM");   ("physics": the
; game goes from the first room to the physics room)
    push.s "DEMO_ROOM"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v global.demo_room
    push.i.e 0
    conv.i.v
    pop.v.v global.demo_phase
    exit.i
