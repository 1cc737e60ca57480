; obj_dbg's Step: frames += 1; after 120 frames the game ends.
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    push.i.e 120
    set.i.v lt
    bt running
    push.s "dbg: done"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.d 0
    conv.d.v
    call.i game_end 1
    popz.v
  running:
    exit.i
