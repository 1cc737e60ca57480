; obj_cli's Step: frames += 1; at the third, show_debug_message("frames {0}",
; frames) and game_end().
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    push.i 3
    set.i.v ge
    bf running
    push.v self.frames
    push.s "frames {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    call.i game_end 0
    popz.v
  running:
    exit.i
