; obj_dbg's Create: frames = 0 and a line for the test.
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
    push.s "dbg: create"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
