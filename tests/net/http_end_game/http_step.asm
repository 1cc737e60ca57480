; obj_http's Step: ten frames on, the game ends.
;   frames += 1; if (frames == 10) { show_debug_message("http: ending"); game_end(0); }
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    push.i.e 10
    set.i.v eq
    bf done
    push.s "http: ending"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.i.e 0
    conv.i.v
    call.i game_end 1
    popz.v
  done:
    exit.i
